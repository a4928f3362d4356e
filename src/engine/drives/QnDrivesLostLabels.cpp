// Confirming a lost volume from its metadata: the FAT root folder, the NTFS
// $MFT and $Volume records, the HFS master directory block and the HFS+
// catalog's root folder.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/QnByteOrder.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/drives/QnDrivesLost.h"
#include "engine/fat/QnFATfsChecks.h"
#include "engine/hfs/QnHFS.h"
#include "engine/hfs/QnHFSUnicode.h"
#include "engine/ntfs/QnNTfsChecks.h"
#include "platform/CodePages.h"

namespace lostvolumes {

namespace {

// Count sectors from Sector, which must lie inside the item and within the
// 32-bit sector numbers of the read path.
bool ReadRun(TDrives& Drives, int32_t Index, int64_t Sector, uint32_t Count, std::vector<uint8_t>& Buffer,
             bool* Cancel) {
    const int32_t ss = Drives.GetSectorSize(Index);
    const int64_t total = Drives.GetSectorsCount(Index);
    if (ss <= 0 || Count == 0 || Sector < 0 || Sector + Count > total || Sector + Count - 1 > INT64_C(0xFFFFFFFF)) {
        return false;
    }
    Buffer.assign(static_cast<size_t>(Count) * static_cast<size_t>(ss), 0);
    return Drives.ReadSectors(Index, static_cast<uint32_t>(Sector), Count, Buffer.data(), Cancel);
}

// Little-endian UTF-16 to UTF-8.
std::string Utf16LEToUtf8(const uint8_t* P, size_t Chars) {
    WideString w;
    for (size_t i = 0; i < Chars; ++i) w.push_back(static_cast<WideChar>(LE16(P + 2 * i)));
    return Utf16ToUtf8(w);
}

std::string Utf16BEToUtf8(const uint8_t* P, size_t Chars) {
    WideString w;
    for (size_t i = 0; i < Chars; ++i) w.push_back(static_cast<WideChar>(BE16(P + 2 * i)));
    return Utf16ToUtf8(w);
}

// ---- NTFS ----

// The resident value of the attributes of Type in a record whose fix-ups are
// undone, visited in record order; Visit answers whether to go on.
template <class F>
void ForEachResidentValue(const uint8_t* Rec, uint32_t Size, uint32_t Type, F Visit) {
    const uint32_t used = std::min(LE32(Rec + 0x18), Size);
    uint32_t at = LE16(Rec + 0x14);
    // Every attribute is at least 24 bytes long, so the walk ends.
    while (at + 24 <= used) {
        const uint8_t* a = Rec + at;
        const uint32_t type = LE32(a);
        const uint32_t length = LE32(a + 4);
        if (type == 0xFFFFFFFFu || length < 24 || length > used - at) return;
        if (type == Type && a[8] == 0) {
            const uint32_t valueLength = LE32(a + 16);
            const uint32_t valueOffset = LE16(a + 20);
            if (valueOffset <= length && valueLength <= length - valueOffset) {
                if (!Visit(a + valueOffset, valueLength)) return;
            }
        }
        at += length;
    }
}

bool RecordHasName(const uint8_t* Rec, uint32_t Size, const std::string& Name) {
    bool found = false;
    ForEachResidentValue(Rec, Size, 0x30, [&](const uint8_t* v, uint32_t n) {
        if (n < 0x42) return true;
        const uint32_t chars = v[0x40];
        if (0x42 + 2 * chars <= n && Utf16LEToUtf8(v + 0x42, chars) == Name) found = true;
        return !found;
    });
    return found;
}

}  // namespace

bool ReadLabelNTFSFromBoot(TDrives& Drives, int32_t Index, int64_t VolumeStart, const uint8_t* Boot,
                           std::string& Label, bool* Cancel) {
    // The file-record size: clusters, or a power of two when negative.
    const int8_t perRecord = static_cast<int8_t>(Boot[0x40]);
    const uint64_t cluster = uint64_t{LE16(Boot + 11)} * Boot[13];
    const uint64_t recordSize = perRecord > 0 ? cluster * static_cast<uint64_t>(perRecord)
                                : perRecord > -31 ? (uint64_t{1} << -perRecord)
                                                  : 0;
    if (recordSize > NTFS_MAX_FILE_RECORD_SIZE) return false;
    const int64_t mft = VolumeStart + int64_t{LE32(Boot + 48)} * Boot[13];
    return ReadLabelNTFS(Drives, Index, mft, static_cast<uint32_t>(recordSize), Label, Cancel);
}

bool ReadLabelNTFS(TDrives& Drives, int32_t Index, int64_t MftSector, uint32_t RecordSize, std::string& Label,
                   bool* Cancel) {
    const int32_t ss = Drives.GetSectorSize(Index);
    if (ss <= 0 || RecordSize < 512 || RecordSize > NTFS_MAX_FILE_RECORD_SIZE || RecordSize % 512 != 0) return false;
    const int64_t volumeSectors = Drives.GetSectorsCount(Index);
    // Record N lies RecordSize x N bytes after the start of $MFT; several
    // records may share a large sector.
    auto readRecord = [&](uint32_t Number, std::vector<uint8_t>& Rec) {
        const int64_t byte = MftSector * ss + static_cast<int64_t>(RecordSize) * Number;
        const int64_t sector = byte / ss;
        const uint32_t within = static_cast<uint32_t>(byte % ss);
        const uint32_t count = static_cast<uint32_t>((within + RecordSize + ss - 1) / ss);
        std::vector<uint8_t> buffer;
        if (!ReadRun(Drives, Index, sector, count, buffer, Cancel)) return false;
        Rec.assign(buffer.begin() + within, buffer.begin() + within + RecordSize);
        return IsNTFILERecordValid(Rec.data(), volumeSectors, RecordSize);
    };
    std::vector<uint8_t> rec;
    if (!readRecord(0, rec) || !RecordHasName(rec.data(), RecordSize, "$MFT")) return false;
    if (!readRecord(3, rec)) return false;
    std::string name;
    ForEachResidentValue(rec.data(), RecordSize, 0x60, [&](const uint8_t* v, uint32_t n) {
        name = Utf16LEToUtf8(v, n / 2);
        return false;
    });
    Label = name;
    return true;
}

// ---- FAT ----

bool ReadLabelFAT(TDrives& Drives, int32_t Index, int64_t RootSector, uint32_t Count, std::string& Label,
                  bool* Cancel) {
    const int32_t ss = Drives.GetSectorSize(Index);
    Count = std::min<uint32_t>(Count, 128);
    std::vector<uint8_t> buffer;
    if (ss <= 0 || !ReadRun(Drives, Index, RootSector, Count, buffer, Cancel)) return false;
    const uint32_t size = static_cast<uint32_t>(buffer.size());
    const int64_t units = Drives.GetSectorsCount(Index);
    // The root's first sector tells whether this is a root at all; an odd
    // entry further on does not undo that.
    if (size < static_cast<uint32_t>(ss) ||
        !IsFATFolderSector(buffer.data(), false, false, static_cast<uint32_t>(ss), units))
        return false;
    // The label is the root's live label entry before the directory's end.
    std::string label;
    for (uint32_t at = 0; at + FAT_DIR_ENTRY_SIZE <= size; at += FAT_DIR_ENTRY_SIZE) {
        const uint8_t* e = buffer.data() + at;
        const int32_t code = CheckFATFileDescriptor(e, false, false, static_cast<uint32_t>(ss), units);
        if (code == FAT_ENTRY_EMPTY) break;
        const bool isLabel = (code == FAT_ENTRY_VALID && e[0] != FAT_DELETED_MARK && (e[11] & 0x08) != 0) ||
                           IsFATLabelWithCluster(e, false, false, static_cast<uint32_t>(ss), units);
        if (isLabel) {
            label = Utf16ToUtf8(OemToWide(Trim(std::string(reinterpret_cast<const char*>(e), 11))));
            break;
        }
    }
    Label = label;
    return true;
}

// ---- HFS and HFS+ ----

namespace {

// Bytes of the HFS+ catalog, addressed by their offset in the file and read
// through its extents.
class TCatalogReader {
public:
    TCatalogReader(TDrives& Drives, int32_t Index, const THFSPlusVolumeHeader& Header, int64_t VolumeStart,
                   bool* Cancel)
        : FDrives(Drives), FIndex(Index), FHeader(Header), FVolumeStart(VolumeStart), FCancel(Cancel) {
        FSectorSize = static_cast<uint32_t>(std::max(Drives.GetSectorSize(Index), 0));
    }

    bool Read(uint64_t Offset, uint32_t Length, uint8_t* Out) {
        const uint32_t bs = FHeader.vhBlockSize;
        if (FSectorSize == 0 || bs < FSectorSize || bs % FSectorSize != 0) return false;
        const THFSPlusForkData& fork = FHeader.vhCatalogFile;
        if (fork.logicalSize < 0 || Offset + Length > static_cast<uint64_t>(fork.logicalSize)) return false;
        std::vector<uint8_t> sector;
        while (Length > 0) {
            // The extent that holds the byte, then its sector on the disk.
            const uint64_t block = Offset / bs;
            uint64_t first = 0;
            int64_t physicalBlock = -1;
            for (const TRunListRecord& extent : fork.extents) {
                if (block < first + extent.Size) {
                    physicalBlock = static_cast<int64_t>(extent.LCN + (block - first));
                    break;
                }
                first += extent.Size;
            }
            if (physicalBlock < 0) return false;
            const uint64_t byte = static_cast<uint64_t>(physicalBlock) * bs + Offset % bs;
            const uint32_t within = static_cast<uint32_t>(byte % FSectorSize);
            const uint32_t part = std::min(Length, FSectorSize - within);
            if (!ReadRun(FDrives, FIndex, FVolumeStart + static_cast<int64_t>(byte / FSectorSize), 1, sector, FCancel)) {
                return false;
            }
            std::memcpy(Out, sector.data() + within, part);
            Out += part;
            Offset += part;
            Length -= part;
        }
        return true;
    }

private:
    TDrives& FDrives;
    int32_t FIndex;
    const THFSPlusVolumeHeader& FHeader;
    int64_t FVolumeStart;
    bool* FCancel;
    uint32_t FSectorSize = 0;
};

bool CatalogRootFolderName(TCatalogReader& Catalog, std::string& Name) {
    uint8_t head[HFS_NODE_DESCRIPTOR_SIZE + 106];
    if (!Catalog.Read(0, sizeof head, head)) return false;
    if (static_cast<int8_t>(head[8]) != 1) return false;  // a header node
    const uint32_t nodeSize = BE16(head + 32);
    uint32_t node = BE32(head + 16);
    const uint32_t totalNodes = BE32(head + 36);
    if (nodeSize < 512 || nodeSize > 32768 || (nodeSize & (nodeSize - 1)) != 0 || node == 0) return false;
    std::vector<uint8_t> buffer(nodeSize);
    const uint8_t* n = buffer.data();
    // The tree is at most a few levels deep; a loop in the child pointers ends here.
    for (int depth = 0; depth < 10; ++depth) {
        if (node >= totalNodes || !Catalog.Read(static_cast<uint64_t>(node) * nodeSize, nodeSize, buffer.data())) {
            return false;
        }
        const int8_t kind = static_cast<int8_t>(n[8]);
        const uint32_t records = BE16(n + 10);
        if (records == 0 || 2 * (records + 1) > nodeSize - HFS_NODE_DESCRIPTOR_SIZE) return false;
        const uint32_t rec = BE16(n + nodeSize - 2);  // record 0
        if (rec < HFS_NODE_DESCRIPTOR_SIZE || rec + 2 > nodeSize) return false;
        const uint32_t keyLength = BE16(n + rec);
        const uint32_t data = rec + 2 + keyLength;
        if (kind == 0) {  // an index node: follow record 0
            if (data + 4 > nodeSize) return false;
            node = BE32(n + data);
            continue;
        }
        if (kind != -1) return false;
        // A leaf: the first record is the root folder, parent 1, folder 2.
        if (keyLength < 6 || data + 12 > nodeSize) return false;
        const uint32_t parent = BE32(n + rec + 2);
        const uint32_t chars = BE16(n + rec + 6);
        if (8 + 2 * chars > keyLength + 2) return false;
        if (parent != 1 || BE16(n + data) != 1 || BE32(n + data + 8) != 2) return false;
        Name = Utf16BEToUtf8(n + rec + 8, chars);
        return true;
    }
    return false;
}

}  // namespace

std::string MacRomanToUtf8(const uint8_t* Text, size_t Length) {
    WideString wide = HFSMacRomanToWide(Text, Length);
    // Control characters have no place in a label.
    for (auto& c : wide) {
        if (c < 0x20 || c == 0x7F) c = u'?';
    }
    return Utf16ToUtf8(wide);
}

bool ReadLabelHFS(TDrives& Drives, int32_t Index, bool IsHFSPlus, const void* Header, int64_t VolumeStart,
                  std::string& Label, bool* Cancel) {
    if (!IsHFSPlus) {
        const auto* mdb = static_cast<const THFSMasterDirectoryBlock*>(Header);
        const uint32_t length = std::min<uint32_t>(mdb->drVN[0], sizeof mdb->drVN - 1);
        Label = Trim(MacRomanToUtf8(mdb->drVN + 1, length));
        return true;
    }
    const auto* vh = static_cast<const THFSPlusVolumeHeader*>(Header);
    TCatalogReader catalog(Drives, Index, *vh, VolumeStart, Cancel);
    std::string name;
    if (!CatalogRootFolderName(catalog, name)) return false;
    Label = name;
    return true;
}

}  // namespace lostvolumes
