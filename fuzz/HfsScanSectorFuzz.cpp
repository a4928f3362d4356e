// Drives the HFS scan adapter over the input as a drive item: the first
// byte chooses the sector size (512 << (byte & 3)), the second whether the
// live-volume test and the quick scan run too; the rest is the item. Every
// sector goes through RecognizeSector with exactly the sectors that follow
// it in memory, so a read past them is caught. The result has the roots
// and raw-file types of a real scan, so named catalog files are placed. The quick scan's used space
// must lie inside the item, sorted and merged; the result's report must
// parse as XML, and the roots must write a tree that reads back to the same
// bytes.
#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "StoredTreeCheck.h"
#include "engine/base/QnStreams64.h"
#include "engine/hfsadapter/QnHFSScanResult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 2) return 0;
    const uint32_t B = 512u << (Data[0] & 3);
    const bool quick = (Data[1] & 1) != 0;
    const size_t sectors = (Size - 2) / B;
    if (sectors == 0 || sectors > 4096) return 0;
    // The item in a buffer of its own size: what follows a sector in memory
    // ends where the item ends.
    const std::vector<uint8_t> item(Data + 2, Data + 2 + sectors * B);

    auto result = NewStatic<TScanResult>();
    // The roots a scan makes, with a type for every registered recogniser,
    // so that catalog file records whose names carry a known extension
    // (and the block size read from their forks) are taken as raw files.
    result->CreateRoots(nullptr);
    THFSScanFSAdapter adapter(*result);
    adapter.CreateScanResultSubnodes();
    for (size_t i = 0; i < sectors; ++i) {
        TRecognitionContextData c;
        c.pData = const_cast<uint8_t*>(item.data()) + i * B;
        c.DataSizeInSectors = int32_t(sectors - i);
        c.DiskStreamSectorsCnt = int64_t(sectors);
        adapter.RecognizeSector(uint32_t(i), B, c);
        FUZZ_CHECK(adapter.ToSkipSectors() >= 0);
    }
    for (int32_t i = 0; i < adapter.GetCountersCount(); ++i) FUZZ_CHECK(adapter.GetCounterValue(i) >= 0);

    if (quick) {
        TMemoryStream64 stream(item);
        std::string label, fs;
        adapter.IsYourPartition(stream, B, 0, uint32_t(sectors), true, &label, &fs);
        std::vector<uint8_t> buffer(size_t(256) * B);
        bool cancel = false;
        TRunList used;
        const bool ok = adapter.FileSystemScan(stream, B, int64_t(sectors), buffer.data(), uint32_t(buffer.size()), {},
                                               {}, &cancel, used);
        if (!ok) FUZZ_CHECK(used.empty());
        for (size_t i = 0; i < used.size(); ++i) {
            FUZZ_CHECK(used[i].Size > 0);
            FUZZ_CHECK(uint64_t(used[i].LCN) + used[i].Size <= sectors);
            if (i > 0) FUZZ_CHECK(used[i].LCN > uint64_t(used[i - 1].LCN) + used[i - 1].Size);
        }
    }
    TStaticReport report;
    result->WriteReport(report);
    TMemoryStream64 text;
    report.SaveToStream(text);
    pugi::xml_document doc;
    FUZZ_CHECK(doc.load_buffer(text.Bytes().data(), text.Bytes().size()));
    ReadStableTree(WriteTree(*result));
    return 0;
}
