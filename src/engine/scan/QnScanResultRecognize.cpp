// The classification of one sector: boot area, NTFS structures by their
// magic, FAT tables and folders, $AttrDef and $UpCase pieces, then the raw
// signatures.
#include <cstring>
#include <vector>

#include "engine/base/QnByteOrder.h"
#include "engine/fat/QnFATfsChecks.h"
#include "engine/ntfs/QnNTfsChecks.h"
#include "engine/ntfs/QnNTfsFileReader.h"
#include "engine/scan/QnScanResult.h"

namespace {

// A structure of Size bytes at the sector: in place when the buffer holds
// it, else read from the item. Empty Data: it could not be had.
struct TStructure {
    uint8_t* Data = nullptr;
    std::vector<uint8_t> Separate;
};

}  // namespace

bool TScanResult::RecognizeSector(uint32_t Sector, TRecognitionContextData& Context) {
    uint8_t* const b = Context.pData;
    const uint32_t bps = FBytesPerSector;
    const int64_t d = FDiskSectors;
    const int64_t inMemory = int64_t(Context.DataSizeInSectors) * bps;
    // A sector of zeros is neither a FAT folder (its entries are all free)
    // nor a piece of $AttrDef (no entry starts with '$').
    const bool zeros = Context.Zeros == szZero && bps == 512;
    // Nor is it anything else the tests below look for, but a FAT table
    // when the media byte's table starts with zeros and a piece of $UpCase
    // when one is all zeros. When neither, and no raw-file checker has
    // anything to look at, it is passed over at once: most sectors are such.
    if (zeros && (Context.FATBeginning & 0x00FFFFFF) != 0) {
        uint16_t piece = 0;
        const TRawFileIdentifier* identifier = Context.IgnoreRAWRecovery ? nullptr : FRawFiles->GetIdentifier();
        if (!IsUpCaseTablePart(b, true, piece) &&
            (identifier == nullptr || identifier->NothingToIdentify(b, int32_t(inMemory))))
            return false;
    }
    bool taken = false;

    // The structure of Size bytes at this sector; false: the scan was
    // cancelled during its read (the sector is dropped).
    auto structure = [&](uint32_t Size, TStructure& S) {
        if (Size <= inMemory) {
            S.Data = b;
            return true;
        }
        if (Context.DiskStream == nullptr) return true;
        S.Separate = ReadSectorsToNewBuffer(*Context.DiskStream, Sector, bps, Size);
        if (FCancel) return false;
        if (S.Separate.size() >= Size) S.Data = S.Separate.data();
        return true;
    };

    if (LE16(b + 510) == 0xAA55) {
        if (IsPartitionTableValid(b, Sector, d)) {
            FPartitionTables->Add(Sector, bps, b);
            ++FCounters[scPartitionTables];
            taken = true;
        } else if (IsFAT32BootRecordValid(b, bps, d)) {
            FFAT32BootRecords->Add(Sector, bps, b);
            ++FCounters[scFATBootRecords];
            taken = true;
        } else if (IsFSInfoSectorValid(b, d)) {
            FFSInfo->Add(Sector, bps, b);
            taken = true;
        } else if (IsNTFSBootRecordValid(b, int32_t(bps), d)) {
            FNTFSBootRecords->Add(Sector, bps, b);
            ++FCounters[scNTFSBootRecords];
            taken = true;
        } else if (IsFAT16BootRecordValid(b, bps, d)) {
            FFAT16BootRecords->Add(Sector, bps, b);
            ++FCounters[scFATBootRecords];
            taken = true;
        } else if (IsFAT12BootRecordValid(b, bps, d)) {
            FFAT12BootRecords->Add(Sector, bps, b);
            ++FCounters[scFATBootRecords];
            taken = true;
        }
    }

    if (!taken) {
        if (std::memcmp(b, "RCRD", 4) == 0) {
            if (IsNTRCRDRecordValid(b)) {
                FRCRDRecords->Add(Sector, bps, b);
                taken = true;
            }
        } else if (std::memcmp(b, "FILE", 4) == 0) {
            const uint32_t size = LE32(b + 28);
            if (size >= 512 && size <= NTFS_MAX_FILE_RECORD_SIZE) {
                TStructure rec;
                if (!structure(size, rec)) return false;
                if (rec.Data != nullptr && IsNTFILERecordValid(rec.Data, d, size)) {
                    ++FCounters[scNTFSFileRecords];
                    TNTFSFileReader reader;
                    reader.InitFromValidNTFSFileRecord(Sector, bps, rec.Data, size, nullptr, false, false);
                    const uint64_t baseRecord = LE48(rec.Data + 32);
                    const uint16_t baseSequence = LE16(rec.Data + 38);
                    if (baseRecord != 0 || baseSequence != 0) {
                        if (uint32_t(baseRecord) > 23 && baseSequence != 0)
                            FNTFSExtendedRecords->Add(Sector, bps, rec.Data);
                    } else if (IsNTFSSystemFileRecord(rec.Data, int32_t(size))) {
                        TNTFSSysFileAddRecord data{Context.DiskStream, rec.Data, &FCancel, &FExtensionsRead};
                        FNTFSSysFiles->Add(Sector, bps, &data);
                    } else if (reader.GetFolder()) {
                        FNTFSFolders->Add(Sector, bps, rec.Data);
                    } else {
                        ++FCounters[scNTFSFiles];
                        if (reader.GetDeleted()) ++FCounters[scNTFSDeletedFiles];
                        FRawFiles->CheckNTFSFileExtension(Sector, bps, reader);
                        FNTFSFiles->Add(Sector, bps, rec.Data);
                    }
                    if (Context.OnNTFSFileRecord != nullptr) Context.OnNTFSFileRecord(Context.Context, reader);
                    taken = true;
                }
            }
        } else if (std::memcmp(b, "RSTR", 4) == 0) {
            if (IsNTRSTRRecordValid(b)) {
                FRSTRRecords->Add(Sector, bps, b);
                taken = true;
            }
        } else if (std::memcmp(b, "INDX", 4) == 0) {
            const uint64_t size = uint64_t(LE32(b + 32)) + 24;
            if (size >= 512 && size <= 65536) {
                TStructure buf;
                if (!structure(uint32_t(size), buf)) return false;
                if (buf.Data != nullptr && IsNTINDXBufferValid(buf.Data, d, uint32_t(size))) {
                    FINDXRecords->Add(Sector, bps, buf.Data);
                    taken = true;
                }
            }
        }
    }

    bool answer = taken;
    if (!taken) {
        const bool checkDate = FNeedToCheckDateOfFileDescriptors, checkTime = FNeedToCheckTimeOfFileDescriptors;
        if ((LE32(b) & 0x00FFFFFF) == (Context.FATBeginning & 0x00FFFFFF)) {
            FFATTables->Add(Sector, bps, b);
        } else if (!zeros && IsFATFolderSector(b, checkDate, checkTime, bps, d)) {
            if (IsFATFolderFirstSector(b)) {
                ++FCounters[scFATFolders];
                FFATFolders->Add(Sector, bps, b);
                answer = true;
            } else {
                ++FCounters[scFATFolderParts];
                FFATFoldersMeat->Add(Sector, bps, b);
            }
            for (uint32_t at = 0; at + 32 <= bps; at += 32) {
                const uint8_t* entry = b + at;
                const int32_t r = CheckFATFileDescriptor(entry, checkDate, checkTime, bps, d);
                if (r == FAT_ENTRY_VALID) {
                    if (entry[11] & 0x10) continue;
                    ++FCounters[scFATFiles];
                    if (entry[0] == 0xE5) ++FCounters[scFATDeletedFiles];
                    FRawFiles->CheckFATFileExtension(bps, entry);
                } else if (r == FAT_ENTRY_EMPTY || (r == FAT_ENTRY_INVALID && entry[0] != FAT_DELETED_MARK)) {
                    break;
                }
            }
        } else if (!zeros && IsAttrDefTablePart(b)) {
            FAttrDefParts->Add(Sector, bps, b);
            answer = true;
        } else {
            uint16_t piece = 0;
            const bool known = Context.Zeros != szUnknown && bps == 512;
            if (known ? IsUpCaseTablePart(b, zeros, piece) : IsUpCaseTablePart(b, piece)) {
                FUpCaseTables->Add(Sector, bps, b);
                answer = true;
            }
        }
    }

    if (!Context.IgnoreRAWRecovery)
        FRawFiles->CheckBufferAndAdd(Sector, bps, FCounters[scFileSignatures], Context.DiskStream,
                                     FDiskSectors, int32_t(inMemory), b);
    return answer;
}
