// Volumes from the partition maps of the indexed items: the MBR walk, the
// GPT, and the file-system test that decides what becomes a volume.
#include "engine/drives/QnDrivesPartitions.h"

#include <cstring>
#include <vector>

#include "engine/drives/QnDrivesApple.h"
#include "engine/fat/QnFATfsChecks.h"
#include "engine/hfs/QnHFS.h"
#include "engine/ntfs/QnNTfsChecks.h"
#include "engine/base/QnByteOrder.h"
#include "platform/CodePages.h"

namespace {



}  // namespace

// The disk of index item Index as the walkers see it. Sector numbers beyond
// the 32-bit read path are refused, never cut short.
static TPartitionDisk DiskOf(TDrives& Drives, int32_t Index) {
    TPartitionDisk d;
    d.Index = Index;
    // Both callers skip items with sectors under 512 bytes before they come here, so the signed
    // size is positive and the cast keeps its value.
    d.SectorSize = static_cast<uint32_t>(Drives.GetSectorSize(Index));
    d.SectorsCount = Drives.GetSectorsCount(Index);
    // ReadSectors fills a bad sector with zeros and still answers true, so a walker sees an
    // unreadable sector as an empty one; false is left for cases such as a position that does not
    // exist. The tree is held by reference, so the returned disk must not outlive it.
    d.Read = [&Drives, Index](int64_t Sector, void* Buffer) {
        if (Sector < 0 || Sector > int64_t{UINT32_MAX}) return false;
        return Drives.ReadSectors(Index, static_cast<uint32_t>(Sector), 1, Buffer);
    };
    d.Log = [&Drives](const std::string& Line) { Drives.EnumLogWriteLn(Line); };
    return d;
}

// The callback's answer matters for a disk without a table: it then becomes the result of the
// walk, so ValidMBR also turns true when the whole disk was recognized as one volume.
void TDrives::GetMBRVolumes(TST_SimpleVolumes& Volumes, TAppleRAIDMembersList& Members) {
    EnumLogWriteLn("MBR enum");
    for (int32_t i = 0; i < GetCount(); ++i) {
        if (GetSectorSize(i) < 512) continue;
        EnumLogWriteLn("Disk: " + IntToStr(i));
        EnumLogWriteLn("SectorsCount: " + IntToStr(GetSectorsCount(i)));
        const TPartitionDisk disk = DiskOf(*this, i);
        const bool ok = WalkMBRPartitions(disk, [&](const TPartitionRecord& p) {
            TSL_SimpleVolume* v = CreateVolumeFromPartition(i, Volumes, Members, p.Start, p.Count, p.Scheme);
            // A disk offered whole arrives as psUnknown with record number 0; its volume keeps the
            // PartitionIndex it was created with.
            if (v != nullptr && p.Scheme == psMBR) v->PartitionIndex = p.RecordNo;
            return v != nullptr;
        });
        if (GetItemType(i) == INDEX_PHYSICAL) static_cast<TST_PhysicalDrive*>(GetItem(i))->ValidMBR = ok;
    }
}

// Looks for a header whatever the MBR pass found. The MBR walk leaves out type 0xEE, so the
// protective entry of a GPT disk is not offered there as one large partition.
void TDrives::GetGPTVolumes(TST_SimpleVolumes& Volumes, TAppleRAIDMembersList& Members) {
    EnumLogWriteLn("GPT enum");
    for (int32_t i = 0; i < GetCount(); ++i) {
        if (GetSectorSize(i) < 512) continue;
        EnumLogWriteLn("Disk: " + IntToStr(i));
        EnumLogWriteLn("SectorsCount: " + IntToStr(GetSectorsCount(i)));
        const TPartitionDisk disk = DiskOf(*this, i);
        TGPTHeaderInfo header;
        if (!FindGPTHeader(disk, header)) continue;
        if (GetItemType(i) == INDEX_PHYSICAL) {
            auto* drive = static_cast<TST_PhysicalDrive*>(GetItem(i));
            // Set once a header holds and before any entry is read, so a disk whose entries yield
            // no volume is still marked as GPT.
            drive->HasGPT = true;
            drive->GPTID = header.DiskGUID;
        }
        WalkGPTEntries(disk, header, [&](const TPartitionRecord& p) {
            TSL_SimpleVolume* v = CreateVolumeFromPartition(i, Volumes, Members, p.Start, p.Count, psGPT);
            if (v != nullptr) v->PartitionIndex = p.RecordNo;
            return v != nullptr;
        });
    }
}

// Tests the boot sector for NTFS, FAT32, FAT16 and FAT12 in that order, then the sector at byte
// 1024 for HFS and HFS+. The first match creates the volume in Volumes; without one the answer is
// null and Volumes gains nothing.
TSL_SimpleVolume* TDrives::CreateVolumeFromPartition(int32_t Index, TST_SimpleVolumes& Volumes,
                                                     TAppleRAIDMembersList& Members, int64_t Start, int64_t Count,
                                                     TSLPartitionScheme Scheme) {
    const int32_t ss = GetSectorSize(Index);
    // An MBR entry may carry a count of 0, so this is an ordinary case and not only a guard.
    if (ss < 512 || Start < 0 || Count <= 0) return nullptr;
    const int64_t total = GetSectorsCount(Index);
    auto read = [&](int64_t Sector, uint8_t* Buffer) {
        return Sector >= 0 && Sector <= int64_t{UINT32_MAX} &&
               ReadSectors(Index, static_cast<uint32_t>(Sector), 1, Buffer);
    };
    std::vector<uint8_t> first(static_cast<size_t>(ss), 0);
    TSL_SimpleVolume* volume = nullptr;
    auto newVolume = [&](int64_t S, int64_t N) {
        EnumLogWriteLn("Creating volume:");
        EnumLogWriteLn("disk index: " + IntToStr(Index));
        EnumLogWriteLn("start sector: " + IntToStr(S));
        EnumLogWriteLn("sectors count: " + IntToStr(N));
        EnumLogWriteLn("sector size: " + IntToStr(ss));
        EnumLogWriteLn("device sector size: " + IntToStr(GetDeviceSectorSize(Index)));
        TSL_SimpleVolume* v = NewStaticChild<TSL_SimpleVolume>(Volumes);
        const int32_t dss = GetDeviceSectorSize(Index) > 0 ? GetDeviceSectorSize(Index) : ss;
        v->VolumeStart = S;
        // The size is kept in device sectors while VolumeStart stays in the disk's logical ones.
        // Multiplying first matters: 8000 sectors of 512 bytes on a 4096-byte device give 1000,
        // whereas 512 / 4096 alone would be 0.
        v->VolumeSize = N * ss / dss;
        v->SectorSize = ss;
        v->DeviceSectorSize = dss;
        v->NotMounted = true;
        v->DiskIndex = Index;
        v->DiskId = GetItemIdByIndex(Index);
        // This flag makes DoReadAligned read the volume through the disk at DiskIndex, offset by
        // VolumeStart, instead of opening a volume device.
        v->DiskAssigned = true;
        v->DiskName = GetFriendlyName(Index);
        v->PartitionScheme = Scheme;
        if (GetItemType(Index) == INDEX_PHYSICAL) {
            const auto* d = static_cast<const TST_PhysicalDrive*>(GetItem(Index));
            v->ntAdapter_InfoOk = d->ntAdapter_InfoOk;
            v->ntAdapter_MaximumTransferLength = d->ntAdapter_MaximumTransferLength;
            v->ntAdapter_AlignmentMask = d->ntAdapter_AlignmentMask;
            v->ntAdapter_AdapterUsesPio = d->ntAdapter_AdapterUsesPio;
            v->ntAdapter_BusType = d->ntAdapter_BusType;
            v->ntDevice_RemovableMedia = d->ntDevice_RemovableMedia;
        }
        return v;
    };

    const bool firstRead = read(Start, first.data());
    if (firstRead) {
        const uint8_t* b = first.data();
        if (IsNTFSBootRecordValid(b, ss, Count)) {
            volume = newVolume(Start, Count);
            volume->SerialNumber = LE32(b + 72);
            volume->Sys = "NTFS";
        } else if (IsFAT32BootRecordValid(b, static_cast<uint32_t>(ss), Count)) {
            volume = newVolume(Start, Count);
            // The FAT32 boot record has 28 more bytes ahead of its serial number than FAT12 and
            // FAT16, hence 67 here and 39 below.
            volume->SerialNumber = LE32(b + 67);
            volume->Sys = "FAT32";
        } else if (IsFAT16BootRecordValid(b, static_cast<uint32_t>(ss), Count)) {
            volume = newVolume(Start, Count);
            volume->SerialNumber = LE32(b + 39);
            volume->Sys = "FAT16";
        } else if (IsFAT12BootRecordValid(b, static_cast<uint32_t>(ss), Count)) {
            volume = newVolume(Start, Count);
            volume->SerialNumber = LE32(b + 39);
            volume->Sys = "FAT12";
        }
    } else {
        // The buffer goes to the RAID check even after a failed read, so whatever that read left
        // in it is cleared.
        std::fill(first.begin(), first.end(), 0);
    }
    CheckPartitionForAppleRAID(Index, first.data(), Members, Start, Count);

    // The HFS structures lie 1024 bytes into the partition.
    const int64_t hfsSector = 1024 / ss;
    const size_t hfsOffset = static_cast<size_t>(1024 % ss);
    std::vector<uint8_t> hfs(static_cast<size_t>(ss), 0);
    if (volume == nullptr && read(Start + hfsSector, hfs.data())) {
        const uint8_t* h = hfs.data() + hfsOffset;
        int64_t S = Start, N = Count;
        bool haveSector = true;
        if (IsHFSMDBValid(h, static_cast<uint32_t>(ss), N)) {
            THFSMasterDirectoryBlock mdb;
            std::memcpy(&mdb, h, sizeof mdb);
            // The validity tests take the raw big-endian bytes at h; only the copy is swapped, and
            // the label reader is given that copy.
            ToIntelByteOrder(mdb);
            const uint16_t embed = mdb.drExFields.Embedded.drEmbedSigWord;
            if (embed == 0x482B || embed == 0x4858) {  // "H+", "HX"
                EnumLogWriteLn("MDB wrapper.");
                // Sectors per allocation block. With 512-byte sectors, 4096-byte blocks give 8;
                // for S = 64, drAlBlSt = 16 and an extent of 1000 blocks from block 10, the
                // embedded volume starts at 64 + 16 + 80 = 160 and holds 8000 sectors. A block
                // smaller than a sector gives 0 and is refused below.
                const int64_t perBlock = mdb.drAlBlkSiz / static_cast<uint32_t>(ss);
                const int64_t embS = S + mdb.drAlBlSt + perBlock * mdb.drExFields.Embedded.drEmbedExtent.xdrStABN;
                const int64_t embN = perBlock * mdb.drExFields.Embedded.drEmbedExtent.xdrNumABlks;
                if (perBlock > 0 && embN > 0 && embS + embN <= Start + Count && embS + embN <= total) {
                    S = embS;
                    N = embN;
                    // Reads into the same buffer, so h now points at the embedded volume's header
                    // for the HFS+ test below.
                    haveSector = read(S + hfsSector, hfs.data());
                } else {
                    EnumLogWriteLn("Embedded volume lies outside its partition");
                    haveSector = false;
                }
            } else {
                volume = newVolume(S, N);
                // The creation date serves as the serial number for HFS, and likewise for HFS+.
                volume->SerialNumber = mdb.drCrDate;
                volume->Sys = "HFS";
                TryExtractVolumeLabelHFS(Index, false, volume->Name, &mdb, S);
            }
        }
        // Reached by a bare HFS+ partition and by an embedded one. For the latter S and N have
        // been narrowed, so the volume starts inside its wrapper.
        if (volume == nullptr && haveSector && IsHFSPlusVolumeHeaderValid(h, static_cast<uint32_t>(ss), N)) {
            THFSPlusVolumeHeader vh;
            std::memcpy(&vh, h, sizeof vh);
            ToIntelByteOrder(vh);
            volume = newVolume(S, N);
            volume->SerialNumber = vh.vhDateCreated;
            volume->Sys = "HFS+";
            TryExtractVolumeLabelHFS(Index, true, volume->Name, &vh, S);
        }
    }

    if (volume != nullptr) {
        EnumLogWriteLn("Volume recognized.");
    } else {
        EnumLogWriteLn("Not recognized.");
        EnumLogDumpSector(static_cast<uint32_t>(Start + hfsSector), hfs.data());
        if (read(Start, first.data())) EnumLogDumpSector(static_cast<uint32_t>(Start), first.data());
    }
    return volume;
}
