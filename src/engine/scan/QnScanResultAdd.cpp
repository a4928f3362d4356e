// What each array keeps of the structure the classification hands it, and
// the completion of NTFS metadata-file records from their extension records.
#include <algorithm>
#include <map>
#include <set>

#include "engine/base/QnByteOrder.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/ntfs/QnNTfsChecks.h"
#include "engine/scan/QnScanResultNodes.h"
#include "platform/CodePages.h"

std::vector<uint8_t> ReadSectorsToNewBuffer(TStream64& DiskStream, uint32_t Sector, uint32_t BytesPerSector,
                                            uint32_t Size) {
    if (BytesPerSector == 0) return {};
    const uint64_t sectors = (uint64_t(Size) + BytesPerSector - 1) / BytesPerSector;
    if (sectors > uint64_t(INT32_MAX) || BytesPerSector > uint32_t(INT32_MAX)) return {};
    std::vector<uint8_t> block(size_t(sectors * BytesPerSector));
    if (sectors > 0)
        ReadSectors(DiskStream, Sector, int32_t(BytesPerSector), int32_t(sectors), block.data(), 1, nullptr);
    return block;
}

void TSL_DiskPointersArray::Add(uint32_t Sector, uint32_t, const void*) { FItems.push_back(Sector); }

// ---- partition tables and boot sectors ----

void TSL_PartitionTablesArray::Add(uint32_t Sector, uint32_t, const void* Data) {
    const auto* b = static_cast<const uint8_t*>(Data);
    TPartitionTable t;
    t.Sector = Sector;
    uint32_t* ends[4][2] = {{&t.S1, &t.E1}, {&t.S2, &t.E2}, {&t.S3, &t.E3}, {&t.S4, &t.E4}};
    for (int k = 0; k < 4; ++k) {
        const uint8_t* e = b + 446 + 16 * k;
        const uint8_t type = e[4];
        if (type == 5 || type == 15) {
            // An extended entry names the next table, not a partition.
            *ends[k][0] = *ends[k][1] = Sector;
        } else {
            *ends[k][0] = Sector + LE32(e + 8);
            *ends[k][1] = Sector + LE32(e + 8) + LE32(e + 12);
        }
    }
    FItems.push_back(t);
}

void TSL_FATBootRecordsArray::Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) {
    const auto* b = static_cast<const uint8_t*>(Data);
    const uint8_t sectPerCluster = b[13];
    // Neither count can be formed without them: the sector is not a boot
    // record the report could describe.
    if (sectPerCluster == 0 || BytesPerSector == 0) return;
    const uint32_t total = LE16(b + 19) != 0 ? LE16(b + 19) : LE32(b + 32);
    const uint32_t fatSize = LE16(b + 22) != 0 ? LE16(b + 22) : LE32(b + 36);
    const uint32_t rootDirSectors = (uint32_t(LE16(b + 17)) * 32 + BytesPerSector - 1) / BytesPerSector;
    const uint32_t clusters = (total - LE16(b + 14) - uint32_t(b[16]) * fatSize - rootDirSectors) / sectPerCluster;

    TFATBootRecord r;
    r.Sector = Sector;
    r.SectPerCluster = sectPerCluster;
    r.ReservedSectors = LE16(b + 14);
    r.NofFAT = b[16];
    if (clusters < 65525) {
        r.Root = LE16(b + 17) | 0x80000000u;
        r.SectorsPerFAT = LE16(b + 22);
        r.SectorsCnt = LE16(b + 19) != 0 ? LE16(b + 19) : LE32(b + 32);
        r.SerialNumber = LE32(b + 39);
    } else {
        r.Root = LE32(b + 44);
        r.SectorsPerFAT = LE32(b + 36);
        r.SectorsCnt = LE32(b + 32);
        r.SerialNumber = LE32(b + 67);
    }
    FItems.push_back(r);
}

void TSL_NTFSBootRecordsArray::Add(uint32_t Sector, uint32_t, const void* Data) {
    const auto* b = static_cast<const uint8_t*>(Data);
    TNTFSBootRecord_ r;
    r.Sector = Sector;
    r.SectPerCluster = b[13];
    r.TotalSectors = int64_t(LE64(b + 40));
    r.MFT_LCN = int64_t(LE64(b + 48));
    r.MFTMirr_LCN = int64_t(LE64(b + 56));
    r.ClustPerFileRec = LE32(b + 64);
    r.ClustPerIndxBlock = LE32(b + 68);
    r.SerialNumber = int64_t(LE64(b + 72));
    FItems.push_back(r);
}

void TSL_FATFoldersArray::Add(uint32_t Sector, uint32_t, const void* Data) {
    const auto* b = static_cast<const uint8_t*>(Data);
    FItems.push_back({Sector, (uint32_t(LE16(b + 20)) << 16) | LE16(b + 26)});
}

// ---- NTFS pieces ----

void TSL_UpCaseTablesArray::Add(uint32_t Sector, uint32_t, const void* Data) {
    uint16_t piece = 0;
    IsUpCaseTablePart(static_cast<const uint8_t*>(Data), piece);
    FItems.push_back({Sector, piece});
}

void TSL_LogRecordsArray::Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) {
    if (BytesPerSector == 0) return;
    const auto* b = static_cast<const uint8_t*>(Data);
    TLogFileSector r;
    r.Sector = Sector;
    r.SectorsCnt = uint8_t((int32_t(LE16(b + 6)) - 1) * 512 / int32_t(BytesPerSector));
    if (b[0] == 'R' && b[1] == 'S' && b[2] == 'T' && b[3] == 'R') {
        // The restart area's offset is at most 100 on a checked page, so the
        // low half of the log size lies inside the first sector.
        const uint32_t logSize = LE32At(b, 512, size_t(LE16(b + 24)) + 24);
        r.AllocSize = uint32_t((uint64_t(logSize) + BytesPerSector - 1) / BytesPerSector);
    }
    FItems.push_back(r);
}

void TSL_INDXArray::Add(uint32_t Sector, uint32_t, const void* Data) {
    const auto* b = static_cast<const uint8_t*>(Data);
    TINDXPointer r;
    r.Sector = Sector;
    r.Size = LE32(b + 32) + 24;
    r.vcn = LE32(b + 16);

    // Prior: the parent folder most entries name, the first seen of equal
    // counts. The walk stays inside the block's allocated bytes.
    const size_t blockSize = size_t(uint64_t(LE32(b + 32)) + 24);
    const uint32_t inUse = LE32(b + 28);
    std::map<uint32_t, size_t> slot;
    std::vector<std::pair<uint32_t, uint32_t>> counts;  // parent, count, in order of first sight
    uint64_t walked = LE16(b + 24);
    while (walked < inUse) {
        const size_t at = size_t(walked) + 24;
        if (!FieldFits(blockSize, at, 82)) break;
        const uint16_t length = LE16(b + at + 8);
        if (LE16(b + at + 12) & 2 || length < 82) break;
        const uint32_t parent = LE32(b + at + 16);
        const auto [it, fresh] = slot.emplace(parent, counts.size());
        if (fresh) counts.push_back({parent, 0});
        ++counts[it->second].second;
        walked += length;
    }
    uint32_t best = 0;
    for (const auto& [parent, count] : counts)
        if (count > best) {
            best = count;
            r.Prior = parent;
        }
    FItems.push_back(r);
}

namespace {

// The allocated size of a checked FILE record, the bytes Add may read.
uint32_t FileRecordBytes(const uint8_t* Rec) { return std::min(LE32(Rec + 28), NTFS_MAX_FILE_RECORD_SIZE); }

}  // namespace

void TSL_NTFSFoldersArray::Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) {
    const auto* rec = static_cast<const uint8_t*>(Data);
    TNTFSFileReader reader;
    reader.InitFromValidNTFSFileRecord(Sector, BytesPerSector, rec, FileRecordBytes(rec), nullptr, false, false);
    TNTFSFolder f;
    f.Sector = Sector;
    f.ClustSize = reader.GetClustSize();
    f.Self_number = reader.GetSelfNo();
    reader.GetIndexBuffersRunList(f.INDX_buffers);
    FItems.push_back(std::move(f));
}

namespace {

bool SizesFromData(const WideString& Name) {
    const WideString upper = WideUpperCase(Name);
    return upper == u"$BITMAP" || upper == u"$BADCLUS";
}

// The sectors of the extension records the attribute list names, each once,
// in order of first appearance. A record before the base one lies below it
// on disk; a sector outside the item, or one no sector number holds, is
// passed over.
std::vector<uint32_t> ExtensionRecordSectors(const TNTFSAttrList& AttrList, uint32_t Sector, uint32_t SelfNumber,
                                             uint32_t FileRecSize, uint64_t ItemSectors) {
    std::vector<uint32_t> sectors;
    if (FileRecSize == 0) return sectors;
    std::set<uint32_t> seen;
    for (const TNTFSFileAttr& a : AttrList) {
        if (a.FileRef == SelfNumber) continue;
        const int64_t e = int64_t(Sector) + int64_t(FileRecSize) * (int64_t(a.FileRef) - int64_t(SelfNumber));
        if (e < 0 || e > int64_t(UINT32_MAX) || uint64_t(e) + FileRecSize > ItemSectors) continue;
        if (seen.insert(uint32_t(e)).second) sectors.push_back(uint32_t(e));
    }
    return sectors;
}

// Sectors per cluster from the first whole non-resident stream whose size
// and cluster count agree on a power of two up to 128; 0 when none does.
uint32_t ClusterSizeFromStreams(const std::vector<TNTFSReaderDataStream>& Streams, uint32_t BytesPerSector) {
    constexpr uint8_t skipped = NTFS_DATA_STREAM_RESIDENT | NTFS_DATA_STREAM_CORRUPTED | NTFS_DATA_STREAM_ATTRLIST;
    if (BytesPerSector == 0) return 0;
    for (const TNTFSReaderDataStream& d : Streams) {
        if (d.Flags & skipped) continue;
        // LastVCN + 1 wraps to 0 in 32 bits: the division fails and ends the search.
        const uint64_t clusters = uint32_t(d.LastVCN + 1);
        if (clusters == 0) return 0;
        const uint64_t sectors = uint64_t(d.GetRealSize()) / BytesPerSector;
        const uint64_t size = sectors / clusters;
        const bool power = size != 0 && size <= 128 && (size & (size - 1)) == 0;
        if (power && sectors % clusters == 0) return uint32_t(size);
    }
    return 0;
}

}  // namespace

void TSL_NTFSSysFilesArray::Add(uint32_t Sector, uint32_t BytesPerSector, const void* Data) {
    const auto& in = *static_cast<const TNTFSSysFileAddRecord*>(Data);
    const uint32_t recordBytes = FileRecordBytes(in.Buffer);
    TNTFSSysFile f;
    f.Sector = Sector;

    auto reader = std::make_unique<TNTFSFileReader>();
    reader->InitFromValidNTFSFileRecord(Sector, BytesPerSector, in.Buffer, recordBytes, &f.AttrList, true, false);
    const bool fromData = SizesFromData(reader->GetName());
    if (fromData) {
        reader = std::make_unique<TNTFSFileReader>();
        f.AttrList.clear();
        reader->InitFromValidNTFSFileRecord(Sector, BytesPerSector, in.Buffer, recordBytes, &f.AttrList, false,
                                            false);
    }

    f.Self_number = reader->GetSelfNo();
    if (f.Self_number == 0) {
        // Old records do not carry their number: a metadata file's is fixed.
        const uint8_t index = GetNTFSSystemFileIndex(reader->GetName());
        f.Self_number = index == 255 ? 0xFFFFFFFF : index;
        if (index != 255) reader->SetSelfNo(index);
    }

    const uint64_t itemSectors =
        in.DiskStream != nullptr && BytesPerSector != 0 ? uint64_t(in.DiskStream->GetSize()) / BytesPerSector : 0;
    if (!f.AttrList.empty() && f.Self_number != 0xFFFFFFFF && in.DiskStream != nullptr) {
        for (uint32_t e :
             ExtensionRecordSectors(f.AttrList, Sector, f.Self_number, reader->GetFileRecSize(), itemSectors)) {
            // On a sound volume each extension record belongs to one base
            // record; crafted lists naming the same records again cost no
            // further reads, nor merge one record into many. A stale record
            // naming another's extension does not use it up for its own base.
            TNTFSExtensionRead* known = nullptr;
            if (in.ExtensionsRead != nullptr) {
                const auto found = in.ExtensionsRead->find(e);
                if (found != in.ExtensionsRead->end()) {
                    known = &found->second;
                    if (known->Taken || known->BaseFile != f.Self_number || known->BaseSeq != reader->GetSeqNumber())
                        continue;
                }
            }
            TNTFSFileReader ext;
            const bool read =
                ext.InitFromStream(e, BytesPerSector, *in.DiskStream, nullptr, !fromData, in.pCancel, false);
            const bool ours = read && ext.GetBASE_Seq() == reader->GetSeqNumber() && ext.GetBASE_File() == f.Self_number;
            if (ours) reader->AddExtendedRecord(ext);
            if (in.ExtensionsRead != nullptr) {
                TNTFSExtensionRead& entry = known != nullptr ? *known : (*in.ExtensionsRead)[e];
                if (read) {
                    entry.BaseFile = ext.GetBASE_File();
                    entry.BaseSeq = ext.GetBASE_Seq();
                } else {
                    entry.BaseFile = 0xFFFFFFFF;
                }
                // A second read that finds the record changed also ends it.
                entry.Taken = ours || known != nullptr;
            }
            if (in.pCancel != nullptr && *in.pCancel) break;
        }
    }

    reader->GetIndexBuffersRunList(f.INDX_buffers);
    reader->CustomizeDataStreams(uint32_t(itemSectors), reader->GetClustSize() != 0 ? reader->GetClustSize() : 128,
                                 BytesPerSector);

    f.FileName = WideToAnsi(reader->GetName());
    f.SequenceNumber = reader->GetSeqNumber();
    f.SectPerFile = reader->GetFileRecSize();
    f.Flags = uint16_t(reader->GetFlags());
    f.ClustSize = reader->GetClustSize();
    f.Self_number = reader->GetSelfNo();
    for (int32_t i = 0; i < reader->GetDataStreamsCount(); ++i) f.DataStreams.push_back(reader->GetDataStreams(i));

    // $Bitmap and $BadClus are sized by their data, which tells nothing of
    // the clusters they span.
    if (f.ClustSize == 0 && !fromData) f.ClustSize = ClusterSizeFromStreams(f.DataStreams, BytesPerSector);
    FItems.push_back(std::move(f));
}
