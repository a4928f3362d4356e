// Hands a structure read from the input to the Add of the array that keeps
// it, after the check the sector classification runs on it, the way the
// classification sizes it (a whole record or index block, a sector at least).
// The first byte chooses the array and the sector size; the rest is the
// structure, and for a metadata file also the disk its extension records are
// read from. The root's report must parse as XML, and the root must store
// and load again to the same bytes.
#include <pugixml.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "engine/base/QnByteOrder.h"
#include "engine/base/QnStreams64.h"
#include "engine/ntfs/QnNTfs.h"
#include "engine/scan/QnScanResultNodes.h"

namespace {

constexpr int64_t VolumeSectors = 1 << 20;

std::vector<uint8_t> Write(TStaticTree& Tree) {
    TMemoryStream64 s;
    TStaticWriter(s).Write(Tree);
    return s.Bytes();
}

void Check(TSR_Nodes& Root) {
    TStaticReport report;
    Root.WriteReport(report);
    TMemoryStream64 s;
    report.SaveToStream(s);
    const std::vector<uint8_t> text = s.Bytes();
    pugi::xml_document doc;
    FUZZ_CHECK(doc.load_buffer(text.data(), text.size()));
    const std::vector<uint8_t> first = Write(Root);
    TMemoryStream64 in(first);
    std::unique_ptr<TStaticTree> again = TStaticReader(in).Read();
    FUZZ_CHECK(again != nullptr && Write(*again) == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1 || Size > 4 * NTFS_MAX_FILE_RECORD_SIZE) return 0;
    const uint8_t kind = Data[0] % 10;
    const uint32_t bytesPerSector = 512u << ((Data[0] / 10) % 4);
    // At least a sector, as every sector the scan classifies.
    std::vector<uint8_t> buf(Data + 1, Data + Size);
    if (buf.size() < bytesPerSector) buf.resize(bytesPerSector);
    const uint32_t size = uint32_t(buf.size());
    const uint32_t sector = kind == 9 ? 0 : 3;

    std::unique_ptr<TSR_Nodes> root;
    auto add = [&](std::unique_ptr<TSR_Nodes> Root, const void* Structure) {
        Root->Add(sector, bytesPerSector, Structure);
        root = std::move(Root);
    };
    // A record or block is handed over whole: the classification reads what
    // its header claims beyond the data at hand.
    auto whole = [&](size_t Bytes) {
        if (buf.size() < Bytes) buf.resize(Bytes);
    };
    switch (kind) {
        case 0: add(NewStatic<TSR_PartitionTables>(), buf.data()); break;
        case 1: add(NewStatic<TSR_FAT16BootRecords>(), buf.data()); break;
        case 2: add(NewStatic<TSR_FAT32BootRecords>(), buf.data()); break;
        case 3:
            if (!IsNTFSBootRecordValid(buf.data(), int32_t(bytesPerSector), VolumeSectors)) return 0;
            add(NewStatic<TSR_NTFSBootRecords>(), buf.data());
            break;
        case 4: add(NewStatic<TSR_FATFolders>(), buf.data()); break;
        case 5: {
            uint16_t piece = 0;
            if (!IsUpCaseTablePart(buf.data(), piece)) return 0;
            add(NewStatic<TSR_UpCaseTables>(), buf.data());
            break;
        }
        case 6:
            if (!IsNTRSTRRecordValid(buf.data()) && !IsNTRCRDRecordValid(buf.data())) return 0;
            add(NewStatic<TSR_RSTRRecords>(), buf.data());
            break;
        case 7:
            if (!IsNTINDXBufferValid(buf.data(), VolumeSectors, size)) return 0;
            whole(size_t(LE32(buf.data() + 32)) + 24);
            add(NewStatic<TSR_INDXRecords>(), buf.data());
            break;
        case 8:
        case 9: {
            if (!IsNTFILERecordValid(buf.data(), VolumeSectors, size)) return 0;
            // The disk of a metadata file's extension records is the input
            // itself, the record at the sector the root is given.
            TMemoryStream64 disk(std::vector<uint8_t>(Data + 1, Data + Size));
            whole(std::min<size_t>(LE32(buf.data() + 28), NTFS_MAX_FILE_RECORD_SIZE));
            if (kind == 8) {
                add(NewStatic<TSR_NTFSFolders>(), buf.data());
            } else {
                const TNTFSSysFileAddRecord record{&disk, buf.data(), nullptr};
                add(NewStatic<TSR_NTFSSysFiles>(), &record);
            }
            break;
        }
    }
    if (root != nullptr) Check(*root);
    return 0;
}
