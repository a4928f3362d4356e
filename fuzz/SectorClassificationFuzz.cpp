// Scans the input as a disk of 512-byte sectors with every registered
// recogniser: each sector is classified behind its look-ahead, structures
// reaching past the buffer are read from the input, and the scan result's
// report must parse as XML and store and load again to the same bytes.
#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "engine/base/QnStreams64.h"
#include "engine/scan/QnScanResult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    // Bounded work: at most 64 sectors, a whole number of them.
    const size_t sectors = std::min<size_t>(Size / 512, 64);
    if (sectors == 0) return 0;
    TMemoryStream64 disk(std::vector<uint8_t>(Data, Data + sectors * 512));
    auto result = NewStatic<TScanResult>();
    result->ReadAhead = (Data[0] & 1) != 0;
    result->Scan(uint32_t(sectors), 512, {1}, "fuzz & <disk>", 0xF8, false, disk, true, true, {}, nullptr, {}, 0,
                 0xFFFFFFFF);
    FUZZ_CHECK(result->LastSector() == sectors);
    FUZZ_CHECK(result->WholeDiskScanned());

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
