// Runs the signature identification with every registered recogniser over
// the input taken as a scanned item of 512-byte sectors, each sector seeing
// only the rest of the input (copied into a block of exactly its size, so a
// read past its end is caught), and checks every found file against the
// item. The first byte also sets how many sectors the item claims beyond the
// input, so that sized rules meet both small and very large items. Then every
// recogniser reads the input as a found file for its sub-type and name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "engine/recognizers/QnRawRecovery.h"
#include "engine/recognizers/QnRawRecoveryIdentifier.h"
#include "FuzzCheck.h"

namespace {

constexpr uint32_t kSector = 512;

void CheckFound(const TIdentifiedFileType& f, uint32_t lastSector, uint32_t diskSectors) {
    FUZZ_CHECK(f.Checker != nullptr);
    FUZZ_CHECK(f.Data == f.Checker);
    const TRawItem& item = f.Item;
    switch (item.Kind) {
    case rikBeginningOnly:
        FUZZ_CHECK(item.FileSize == 0);
        FUZZ_CHECK(item.RunsCount == 0 && item.RunList == nullptr);
        FUZZ_CHECK(item.Beginning <= lastSector);
        break;
    case rikBeginningAndLength: {
        FUZZ_CHECK(item.FileSize > 0);
        FUZZ_CHECK(item.Beginning <= lastSector);
        const uint64_t sectors = static_cast<uint64_t>(item.FileSize) / kSector;
        const std::string kind = f.Checker->Description();
        if (kind == "TIFF Images") {
            // TIFF gives a length without runs exactly when the file runs
            // past the item.
            FUZZ_CHECK(item.Beginning + (static_cast<uint64_t>(item.FileSize) + kSector - 1) / kSector > diskSectors);
        } else if (kind != "Fuji Raw File (RAF) images" && kind != "Compound Storage files") {
            // The header's size of a RAF and the table's estimate of an
            // unconfirmed compound document are reported as they stand;
            // every other sized file fits the item, in whole sectors at least.
            FUZZ_CHECK(sectors < diskSectors);
        }
        break;
    }
    case rikRunListAndLength:
        FUZZ_CHECK(item.FileSize >= 0);
        FUZZ_CHECK(item.RunsCount >= 0);
        FUZZ_CHECK(item.RunsCount == 0 || item.RunList != nullptr);
        for (int32_t r = 0; r < item.RunsCount; ++r)
            FUZZ_CHECK(static_cast<uint64_t>(item.RunList[r].Sector) + item.RunList[r].Count <= diskSectors);
        break;
    default:
        FUZZ_CHECK(false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    const TRawFilesCheckersArray& checkers = RawFileCheckers();

    // The signature tree is built once: a scan drains the identifier
    // completely (checked below), and each recogniser starts every input
    // afresh through its own Prepare.
    static TRawFileIdentifier identifier;
    static const bool prepared = [&] {
        for (TRawFileChecker* c : checkers) identifier.AddChecker(c, c);
        identifier.Prepare();
        return true;
    }();
    (void)prepared;
    for (TRawFileChecker* c : checkers) c->Prepare();

    std::unique_ptr<uint8_t[]> image(new uint8_t[size]);
    std::copy(data, data + size, image.get());
    TMemoryStream64 disk;
    disk.Write64(data, static_cast<int64_t>(size));
    disk.Seek64(0, soFromBeginning);

    const uint32_t sectors = static_cast<uint32_t>((size + kSector - 1) / kSector);
    const uint64_t claimed = static_cast<uint64_t>(sectors) + (1ull << (data[0] & 31));
    const uint32_t diskSectors = static_cast<uint32_t>(std::min<uint64_t>(claimed, UINT32_MAX));

    TIdentifiedFileType found;
    for (uint32_t s = 0; s < sectors; ++s) {
        const size_t offset = static_cast<size_t>(s) * kSector;
        if (identifier.IdentifyFileType(s, image.get() + offset, static_cast<int32_t>(size - offset), diskSectors,
                                        kSector, &disk, found))
            CheckFound(found, s, diskSectors);
        else
            FUZZ_CHECK(found.Checker == nullptr && found.Item.Beginning == s);
    }
    // Every pending file and every file still followed comes out, and then no more.
    size_t drained = 0;
    while (identifier.Finalize(found)) {
        CheckFound(found, sectors, diskSectors);
        FUZZ_CHECK(++drained <= (static_cast<size_t>(sectors) + 1) * checkers.size());
    }

    // Reading a damaged file for its sub-type or name answers, never raises.
    for (TRawFileChecker* c : checkers) {
        WideString name;
        disk.Seek64(0, soFromBeginning);
        const int32_t subType = c->DetermineSubType(&disk, name);
        FUZZ_CHECK(subType >= -1 && subType < c->SubTypesCount());
        if (c->CanTryToExtractFileName()) {
            disk.Seek64(0, soFromBeginning);
            c->ExtractFileName(&disk);
        }
    }
    return 0;
}
