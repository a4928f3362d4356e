// Quick-scans a disk given by its non-empty sectors: the input is the disk's
// size in sectors (32 bits; the top bit asks for the Standard recovery mode,
// which leaves the free space unclassified), then any number of (32-bit
// sector number, 512 bytes) records; every other sector reads as zeros. The
// walk of whatever file system the first sector describes must end, its
// used and free space must fit the disk, and the result must report as XML
// and store and load again to the same bytes.
#include <pugixml.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "engine/base/QnByteOrder.h"
#include "engine/base/QnStreams64.h"
#include "engine/scan/QnScanResult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 4) return 0;
    // Large enough for a FAT32 volume, small enough to stay quick.
    const uint32_t sectors = std::clamp<uint32_t>(LE32(Data) & 0x7FFFFFFF, 1, 70000);
    const int32_t mode = (LE32(Data) & 0x80000000u) != 0 ? 1 : 0;
    std::vector<uint8_t> image(size_t(sectors) * 512);
    for (size_t at = 4; at + 4 + 512 <= Size; at += 4 + 512) {
        const uint32_t s = LE32(Data + at);
        if (s < sectors) std::memcpy(&image[size_t(s) * 512], Data + at + 4, 512);
    }
    TMemoryStream64 disk(std::move(image));
    auto result = NewStatic<TScanResult>();
    int64_t freeMax = -1;
    int64_t lastPos = 0;
    TEngineProgress progress = [&](int32_t Step, int64_t Max, int64_t Pos, const std::string& Comment, bool&) {
        FUZZ_CHECK(Pos >= 0 && Pos <= Max);
        if (Step == EP_QUICK_SCAN_FREE_SPACE) {
            FUZZ_CHECK(Max <= sectors && Pos >= lastPos);
            FUZZ_CHECK(Pos == 0 || Comment.size() == 4);
            if (Comment.size() == 4) FUZZ_CHECK(LE32(reinterpret_cast<const uint8_t*>(Comment.data())) < sectors);
            freeMax = Max;
            lastPos = Pos;
        }
    };
    TOnGotRunListEvent onRunList = [&](TFileRunListType Kind, uint32_t Reserved, const TRunList& RunList) {
        FUZZ_CHECK(Kind <= frltAdapterFolder && Reserved == 0);
        for (const TRunListRecord& r : RunList) FUZZ_CHECK(r.LCN == 0 || uint64_t(r.LCN) < sectors);
    };
    const bool answer = result->QuickScan(sectors, 512, {1}, "fuzz & <disk>", 0xF8, disk, true, true, progress,
                                          onRunList, nullptr, {}, mode);
    FUZZ_CHECK(!result->WholeDiskScanned() || answer);
    FUZZ_CHECK(!answer || result->DoneQuickScan());
    if (freeMax >= 0) FUZZ_CHECK(answer);

    TStaticReport report;
    result->WriteReport(report);
    TMemoryStream64 text;
    report.SaveToStream(text);
    pugi::xml_document doc;
    FUZZ_CHECK(doc.load_buffer(text.Bytes().data(), text.Bytes().size()));

    TMemoryStream64 stored;
    TStaticWriter(stored).Write(*result);
    const std::vector<uint8_t> first = stored.Bytes();
    TMemoryStream64 in(first);
    std::unique_ptr<TStaticTree> back = TStaticReader(in).Read();
    TMemoryStream64 again;
    TStaticWriter(again).Write(*back);
    FUZZ_CHECK(again.Bytes() == first);
    return 0;
}
