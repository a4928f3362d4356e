// Lost volumes: the search for FAT, NTFS, HFS and HFS+ volumes at the
// cylinder starts of a disk, the check of one candidate sector, and the
// housekeeping of the lost volumes kept under TST_LostVolumes.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

#include "engine/base/QnByteOrder.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/drives/QnDrivesLost.h"
#include "engine/fat/QnFATfsChecks.h"
#include "engine/hfs/QnHFS.h"
#include "engine/ntfs/QnNTfsChecks.h"
#include "platform/CodePages.h"

namespace {

// Looks for volumes that no longer appear in the drive tree and keeps those it finds as index
// entries under a TST_LostVolumes node. ScanForLostVolumes probes sectors derived from a 255-head,
// 63-sector geometry, while AddLostVolume probes a single given sector; both leave the decision to
// CheckLostVolume. That check takes a boot record or HFS header as real only when a label can be
// read through it, then drops volumes already known. A full search collects its finds apart and
// swaps them in at the end, and the remaining methods clear the entries or tie them to their disks
// again.
constexpr uint32_t kHeads = 255;
constexpr uint32_t kSectorsPerTrack = 63;
constexpr int64_t kCylinder = int64_t{kHeads} * kSectorsPerTrack;  // 16065 sectors

// The smallest buffer a candidate is read into: the boot checks read 512
// bytes, the HFS checks 512 bytes at offset 1024.
constexpr size_t kMinBuffer = 2048;

bool IsLostVolumeDiskKind(int32_t Kind) {
    return Kind == INDEX_PHYSICAL || Kind == INDEX_LDM || Kind == INDEX_USER || Kind == INDEX_DISK_IMAGE ||
           Kind == INDEX_DISK_COPY;
}

// The clock-seeded generator every tree shares unless one is given its own
// random source.
uint8_t DefaultRandomByte() {
    // Initialisation of function statics is thread-safe in C++11 and later, but drawing from the
    // generator changes its state, so each draw takes the lock.
    static std::mutex lock;
    static std::mt19937 generator(
        static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    std::lock_guard<std::mutex> guard(lock);
    // The distribution works on int because the standard does not allow uniform_int_distribution
    // with 8-bit types.
    return static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(generator));
}

// Whether the first FAT entry of a sector marks the start of a FAT.
bool IsFirstFATSector(const uint8_t* Sector) {
    // A FAT begins with the media byte followed by set bits. F8 FF FF 0F reads as 0x0FFFFFF8 and
    // passes the first mask, which ignores the top byte; F0 FF FF 0F reads as 0x0FFFFFF0 and
    // passes the second, which ignores only the top four bits.
    const uint32_t v = LE32(Sector);
    return (v & 0x00FFFFFFu) == 0x00FFFFF8u || (v & 0x0FFFFFFFu) == 0x0FFFFFF0u;
}

}  // namespace

// ---- queries ----

bool TDrives::CanScanForLostVolumes(int32_t Index) const {
    return GetItem(Index) != nullptr && IsLostVolumeDiskKind(GetItemType(Index));
}

// Cleared lost volumes stay in FIndex as INDEX_DELETED entries, so the count goes by type and not
// by position.
int32_t TDrives::GetLostVolumesCount() const {
    return static_cast<int32_t>(std::count_if(FIndex.begin(), FIndex.end(), [](const TDriveIndexEntry& e) {
        return e.DiskType == INDEX_LOST_VOLUME;
    }));
}

std::string TDrives::NewLostVolumeIdentity() {
    uint8_t bytes[16];
    for (uint8_t& b : bytes) b = FLostVolumeRandom ? FLostVolumeRandom() : DefaultRandomByte();
    return GUIDToString(GUIDFromBytes(bytes));
}

// ---- the search ----

bool TDrives::ScanForLostVolumes(int32_t DiskIndex, uint32_t StartSector, uint32_t EndSector,
                                 TEngineProgress OnProgress) {
    if (!CanScanForLostVolumes(DiskIndex)) return false;
    const int64_t total = GetSectorsCount(DiskIndex);
    bool cancel = false;
    // What the search finds is kept apart until it has run to its end, so
    // that a cancelled search leaves the earlier lost volumes as they were.
    std::vector<std::unique_ptr<TSL_SimpleVolume>> found;
    // Handing over found has two effects in IsKnownLostVolumeStart: a volume found earlier in this
    // search is not taken twice, and the lost volumes of a previous search do not hide anything.
    auto check = [&](int64_t Sector) {
        // A candidate beyond the end of the item does not exist.
        if (Sector < 0 || Sector >= total || Sector > INT64_C(0xFFFFFFFF)) return;
        if (auto volume = CheckLostVolume(DiskIndex, static_cast<uint32_t>(Sector), &cancel, nullptr, &found)) {
            found.push_back(std::move(volume));
        }
    };

    check(StartSector);
    if (!cancel) {
        uint32_t sector = 0, head = 0;
        int64_t cylinder = 0;
        LBAToCHS(StartSector, kHeads, kSectorsPerTrack, sector, head, cylinder);
        // Starts in the first cylinder whose track 1 is not yet behind StartSector's head. Sector
        // 63 is head 1 of cylinder 0, so c begins at 63; sector 200 is head 3, so c begins at
        // 16065 + 63 = 16128.
        if (head > 1) ++cylinder;
        int64_t c = kCylinder * cylinder + kSectorsPerTrack;
        if (c < total) {
            const int64_t e = std::min<int64_t>(EndSector, total);
            int64_t lastCylinder = 0;
            LBAToCHS(e, kHeads, kSectorsPerTrack, sector, head, lastCylinder);
            // An end on head 0 does not reach that cylinder's second track. An EndSector of 32130
            // is head 0 of cylinder 2, so the last cylinder becomes 1 and last is 16128.
            if (head == 0 && lastCylinder > 0) --lastCylinder;
            const int64_t last = kCylinder * lastCylinder + kSectorsPerTrack;
            const int64_t max = last - StartSector;
            if (OnProgress) OnProgress(EP_SCAN_LOST_VOLUMES, max, 0, std::string(), cancel);
            while (!cancel && c <= last) {
                // Each round probes the cylinder's first sector and then the sector one track
                // later, for example 16065 and 16128. The comparison leaves out a first sector
                // that is StartSector itself, already probed above, or lies before it.
                if (c - kSectorsPerTrack > StartSector) check(c - kSectorsPerTrack);
                if (cancel) break;
                check(c);
                if (cancel) break;
                c += kCylinder;
                if (OnProgress) OnProgress(EP_SCAN_LOST_VOLUMES, max, c - StartSector, std::string(), cancel);
            }
        }
    }
    // The result is true for a cancelled search as well; false means only that the item cannot be
    // searched. A caller that needs to know about a cancel must remember it from its own callback.
    if (!cancel) CommitLostVolumes(found);
    return true;
}

void TDrives::AddLostVolume(int32_t DiskIndex, uint32_t Sector, bool* Cancel, const TOnVolumeFound& OnVolumeFound) {
    // With no list of finds passed, lost volumes already in the index count as known, so adding
    // the same start again yields nothing unless the new volume is larger.
    std::unique_ptr<TSL_SimpleVolume> volume = CheckLostVolume(DiskIndex, Sector, Cancel, OnVolumeFound, nullptr);
    if (!volume) return;
    TStaticRootChanging changing(*this);
    auto* lost = FindDirectChild<TST_LostVolumes>();
    if (lost == nullptr) lost = NewStaticChild<TST_LostVolumes>(*this);
    Append(INDEX_LOST_VOLUME, AttachStatic(std::move(volume), *lost));
}

void TDrives::CommitLostVolumes(std::vector<std::unique_ptr<TSL_SimpleVolume>>& Volumes) {
    TStaticRootChanging changing(*this);
    // Clearing comes before the new node is made, since it removes every TST_LostVolumes child. It
    // also runs for an empty list: a completed search without finds leaves no lost volumes behind.
    ClearLostVolumes();
    if (Volumes.empty()) return;
    auto* lost = NewStaticChild<TST_LostVolumes>(*this);
    for (std::unique_ptr<TSL_SimpleVolume>& volume : Volumes) {
        Append(INDEX_LOST_VOLUME, AttachStatic(std::move(volume), *lost));
    }
    Volumes.clear();
}

// ---- one candidate ----

bool TDrives::IsKnownLostVolumeStart(int32_t DiskIndex, int64_t Start, int64_t Size,
                                     const std::vector<std::unique_ptr<TSL_SimpleVolume>>* Found) const {
    // A known volume hides a candidate only if it is at least as large. With 1000 sectors known at
    // sector 63, a candidate of 800 there is dropped, while one of 1200 is still reported.
    auto covers = [&](const TSL_SimpleVolume& v) {
        return v.DiskAssigned && v.DiskIndex == DiskIndex && v.VolumeStart == Start && v.VolumeSize >= Size;
    };
    if (Found != nullptr) {
        for (const auto& v : *Found) {
            if (covers(*v)) return true;
        }
    }
    // A disk copy may hold again what its source holds.
    if (GetItemType(DiskIndex) == INDEX_DISK_COPY) return false;
    for (const TDriveIndexEntry& e : FIndex) {
        if (e.DiskClass == nullptr) continue;
        // During a search the earlier lost volumes are about to be replaced.
        if (e.DiskType == INDEX_SIMPLE || (e.DiskType == INDEX_LOST_VOLUME && Found == nullptr)) {
            if (covers(*static_cast<const TSL_SimpleVolume*>(e.DiskClass))) return true;
        }
    }
    return false;
}

// Works in stages: rule out known set members, read the sector, try NTFS, then FAT, then HFS and
// HFS+, and finally compare with known volumes and ask the callback. Null covers refusals and read
// failures alike. The volume returned belongs to the caller and is not yet in the tree or the
// index.
std::unique_ptr<TSL_SimpleVolume> TDrives::CheckLostVolume(
    int32_t DiskIndex, uint32_t Sector, bool* Cancel, const TOnVolumeFound& OnVolumeFound,
    const std::vector<std::unique_ptr<TSL_SimpleVolume>>* Found) {
    if (!CanScanForLostVolumes(DiskIndex)) return nullptr;

    // The start of a known member of a dynamic-disk, user or NT 4.0 set is
    // no lost volume. A dynamic-disk partition lies at its start inside the
    // disk's data area.
    for (const TDriveIndexEntry& e : FIndex) {
        if (e.DiskClass == nullptr) continue;
        if (e.DiskType == INDEX_LDM || e.DiskType == INDEX_USER) {
            const auto* volume = static_cast<const TST_LDMVolume*>(e.DiskClass);
            for (int32_t c = 0; c < volume->GetComponentsCount(); ++c) {
                const TST_LDMComponent* component = volume->GetComponents(c);
                for (int32_t p = 0; p < component->GetPartitionsCount(); ++p) {
                    const TSL_LDMPartition* part = component->GetPartitions(p);
                    if (part == nullptr || !part->DiskAssigned || part->DiskNo != DiskIndex) continue;
                    // With a data area that begins at sector 63, a partition whose Start is 0
                    // rules out sector 63 as well as sector 0.
                    if (part->Data.Start == Sector || part->Data.Start + part->DiskLogicalStart == Sector) return nullptr;
                }
            }
        } else if (e.DiskType == INDEX_FTNT4) {
            const auto* volume = static_cast<const TST_NT4FTVolume*>(e.DiskClass);
            for (int32_t m = 0; m < volume->GetMembersCount(); ++m) {
                const TSL_NT4FTMember* member = volume->GetMembers(m);
                // Start is held in bytes here, unlike the sector number of a dynamic-disk
                // partition: 32256 / 512 gives sector 63.
                if (member != nullptr && member->Partition.DiskAssigned && member->Partition.DiskNo == DiskIndex &&
                    member->Partition.Start / 512 == Sector) {
                    return nullptr;
                }
            }
        }
    }

    const int32_t ss = GetSectorSize(DiskIndex);
    const int64_t total = GetSectorsCount(DiskIndex);
    if (ss <= 0 || Sector >= total) return nullptr;
    const size_t bufferSize = std::max<size_t>(static_cast<size_t>(ss), kMinBuffer);
    // Reads one sector into a zeroed buffer of at least kMinBuffer bytes.
    auto readSector = [&](int64_t At, std::vector<uint8_t>& Buffer) {
        // Clearing the whole buffer makes bytes beyond a short sector read as zeros and not as
        // remains of the previous candidate.
        Buffer.assign(bufferSize, 0);
        return At >= 0 && At < total && At <= INT64_C(0xFFFFFFFF) &&
               ReadSectors(DiskIndex, static_cast<uint32_t>(At), 1, Buffer.data(), Cancel);
    };
    std::vector<uint8_t> buffer;
    if (!readSector(Sector, buffer)) return nullptr;
    const uint8_t* b = buffer.data();

    auto volume = NewStatic<TSL_SimpleVolume>();
    TLostVolumeInfo info;
    bool confirmed = false;
    // Sectors from the candidate to the real volume start. It stays 0 unless the candidate proves
    // to be a FAT32 backup boot sector or an HFS header block.
    int64_t shift = 0;

    if (IsNTFSBootRecordValid(b, ss, total)) {
        volume->Sys = "NTFS";
        volume->VolumeSize = LE64(b + 40);
        volume->SerialNumber = LE32(b + 72);
        std::string label;
        // Without a readable label the boot record alone is not enough: confirmed stays false and
        // the HFS checks below get their turn.
        if (lostvolumes::ReadLabelNTFSFromBoot(*this, DiskIndex, Sector, b, label, Cancel)) {
            confirmed = true;
            volume->Name = label;
        }
        info.VolumeType = LOSTVOLUMETYPE_NTFS;
        info.SectorsCount = volume->VolumeSize;
        info.SizeInBytes = volume->VolumeSize * ss;
    } else {
        const bool fat32 = IsFAT32BootRecordValid(b, ss, total);
        const bool fat16 = !fat32 && IsFAT16BootRecordValid(b, ss, total);
        const bool fat12 = !fat32 && !fat16 && IsFAT12BootRecordValid(b, ss, total);
        int64_t rootSector = 0;
        uint32_t rootSectors = 0;
        std::string bootLabel;
        bool fatOk = false;
        if (fat32) {
            const uint32_t reserved = LE16(b + 14);
            fatOk = true;
            // The backup boot sector lies 6 sectors after the first one, so a candidate before
            // sector 6 cannot be a backup and needs no look at the FAT.
            if (Sector >= 6) {
                // The first FAT follows the reserved sectors; when it is not
                // there, the sector found is the backup boot sector.
                std::vector<uint8_t> fat;
                if (reserved <= 6) {
                    fatOk = false;
                } else if (readSector(int64_t{Sector} + reserved, fat) && IsFirstFATSector(fat.data())) {
                    shift = 0;
                } else if (readSector(int64_t{Sector} + reserved - 6, fat) && IsFirstFATSector(fat.data())) {
                    // With 32 reserved sectors and a volume at 63, the FAT starts at 95. For the
                    // backup at 69 the first try reads 101, which normally lies within the FAT;
                    // the second reads 69 + 32 - 6 = 95 and matches, so the start becomes 69 - 6 =
                    // 63.
                    shift = -6;
                } else {
                    fatOk = false;
                }
            }
            if (fatOk) {
                volume->Sys = "FAT32";
                volume->SerialNumber = LE32(b + 67);
                volume->VolumeSize = LE32(b + 32);
                bootLabel = Trim(std::string(reinterpret_cast<const char*>(b + 71), 11));
                const int64_t dataStart = int64_t{LE32(b + 36)} * b[16] + LE16(b + 14);
                // Cluster numbers begin at 2. With 32 reserved sectors, two FATs of 1000 sectors
                // and 8 sectors per cluster, dataStart is 2032, and a root directory in cluster 5
                // begins 3 * 8 = 24 sectors later, at 2056 from the volume start.
                rootSector = (int64_t{LE32(b + 44)} - 2) * b[13] + dataStart + Sector;
                rootSectors = b[13];
                info.VolumeType = LOSTVOLUMETYPE_FAT32;
                info.SizeInBytes = (volume->VolumeSize - dataStart) * ss;
            }
        } else if (fat16 || fat12) {
            fatOk = true;
            volume->Sys = fat16 ? "FAT16" : "FAT12";
            volume->SerialNumber = LE32(b + 39);
            // The 16-bit sector count is 0 when the volume is too large for it; the 32-bit field
            // then holds the size.
            volume->VolumeSize = LE16(b + 19) != 0 ? LE16(b + 19) : LE32(b + 32);
            // Rounds the root directory up to whole sectors. 512 entries of 32 bytes on 512-byte
            // sectors give (512 + 16384 - 1) / 512 = 32.
            rootSectors = static_cast<uint32_t>((uint64_t(ss) + uint64_t{LE16(b + 17)} * 32 - 1) / uint64_t(ss));
            bootLabel = Trim(std::string(reinterpret_cast<const char*>(b + 43), 11));
            const int64_t system = LE16(b + 14) + int64_t{b[16]} * LE16(b + 22);
            rootSector = system + Sector;
            info.VolumeType = fat16 ? LOSTVOLUMETYPE_FAT16 : LOSTVOLUMETYPE_FAT12;
            info.SizeInBytes = (volume->VolumeSize - system - rootSectors) * ss;
        }
        if (fatOk) {
            std::string label;
            // The shift is needed because rootSector was worked out from the candidate, which may
            // be the backup. A root directory that reads but has no label still confirms the
            // volume, and the label from the boot record is used instead.
            if (lostvolumes::ReadLabelFAT(*this, DiskIndex, rootSector + shift, rootSectors, label, Cancel)) {
                confirmed = true;
                volume->Name = !label.empty() ? label : bootLabel;
            }
            info.SectorsCount = volume->VolumeSize;
        }
    }

    if (!confirmed) {
        // HFS keeps its master directory block or volume header 1024 bytes
        // after the volume start: inside the candidate sector on a disk of
        // larger sectors; otherwise either the candidate holds it (the volume
        // began just before) or the volume begins at the candidate and holds
        // it a little further on.
        volume->Sys.clear();
        // A boot record that passed its check but led to no label has already filled these fields,
        // and its values must not leak into an HFS result.
        volume->Name.clear();
        volume->VolumeSize = 0;
        volume->SerialNumber = 0;
        info = TLostVolumeInfo();
        struct TPlace {
            int64_t BlockSector;
            int64_t VolumeStart;
        };
        std::vector<TPlace> places;
        if (ss > 1024) {
            places.push_back({Sector, Sector});
        } else {
            // For 512-byte sectors k is 2. Candidate 65 is tried as the header of a volume at 63,
            // and candidate 63 as a volume start with its header in sector 65. For 1024-byte
            // sectors k is 1.
            const int64_t k = 1024 / ss;
            places.push_back({Sector, int64_t{Sector} - k});
            places.push_back({int64_t{Sector} + k, Sector});
        }
        std::vector<uint8_t> other;
        for (const TPlace& place : places) {
            if (place.VolumeStart < 0) continue;
            const uint8_t* block = nullptr;
            if (place.BlockSector == Sector) {
                block = ss > 1024 ? b + 1024 : b;
            } else {
                if (Cancel != nullptr && *Cancel) break;
                if (!readSector(place.BlockSector, other)) continue;
                block = other.data();
            }
            // An HFS volume that only wraps an embedded HFS+ volume carries that volume's
            // signature at offset 124 of its master directory block, so it is not taken as plain
            // HFS.
            const uint16_t embedded = BE16(block + 124);
            if (IsHFSMDBValid(block, ss, total) && embedded != 0x482B && embedded != 0x4858) {  // "H+", "HX"
                THFSMasterDirectoryBlock mdb;
                // Byte order is changed in a copy, which is also properly aligned; the raw sector
                // stays as it was read for the other place.
                std::memcpy(&mdb, block, sizeof mdb);
                ToIntelByteOrder(mdb);
                std::string label;
                if (lostvolumes::ReadLabelHFS(*this, DiskIndex, false, &mdb, place.VolumeStart, label, Cancel)) {
                    confirmed = true;
                    volume->Sys = "HFS";
                    volume->Name = label;
                    // The first allocation block is counted in 512-byte
                    // units, whatever the sector size; the volume ends in
                    // the sector that holds the end of its last block.
                    volume->VolumeSize = (int64_t{mdb.drAlBlSt} * 512 + int64_t{mdb.drNmAlBlks} * mdb.drAlBlkSiz + ss - 1) / ss;
                    volume->SerialNumber = mdb.drCrDate;
                    info.VolumeType = LOSTVOLUMETYPE_HFS;
                    info.SizeInBytes = int64_t{mdb.drNmAlBlks} * mdb.drAlBlkSiz;
                    info.hfsFilesCount = mdb.drFilCnt;
                    info.hfsFoldersCount = mdb.drDirCnt;
                    info.hfsCreateDate = mdb.drCrDate;
                    info.hfsLastModDate = mdb.drLsMod;
                    info.hfsBytesFree = int64_t{mdb.drFreeBks} * mdb.drAlBlkSiz;
                }
            } else if (IsHFSPlusVolumeHeaderValid(block, ss, total)) {
                THFSPlusVolumeHeader vh;
                std::memcpy(&vh, block, sizeof vh);
                ToIntelByteOrder(vh);
                std::string label;
                if (lostvolumes::ReadLabelHFS(*this, DiskIndex, true, &vh, place.VolumeStart, label, Cancel)) {
                    confirmed = true;
                    volume->Sys = "HFS+";
                    volume->Name = label;
                    volume->VolumeSize = int64_t{vh.vhBlockSize / static_cast<uint32_t>(ss)} * vh.vhTotalBlocks;
                    volume->SerialNumber = vh.vhDateCreated;
                    info.VolumeType = LOSTVOLUMETYPE_HFSPlus;
                    info.SizeInBytes = int64_t{vh.vhTotalBlocks} * vh.vhBlockSize;
                    info.hfsFilesCount = vh.vhFileCount;
                    info.hfsFoldersCount = vh.vhFolderCount;
                    info.hfsCreateDate = vh.vhDateCreated;
                    info.hfsLastModDate = vh.vhDateModified;
                    info.hfsBytesFree = int64_t{vh.vhFreeBlocks} * vh.vhBlockSize;
                }
            }
            if (confirmed) {
                // Makes the start computed below equal place.VolumeStart. The first place that is
                // confirmed wins.
                shift = place.VolumeStart - Sector;
                info.SectorsCount = volume->VolumeSize;
                break;
            }
        }
    }
    if (!confirmed) return nullptr;

    const int64_t start = int64_t{Sector} + shift;
    // Runs before the callback, so that the user of the callback is not asked about a volume that
    // is already listed.
    if (IsKnownLostVolumeStart(DiskIndex, start, volume->VolumeSize, Found)) return nullptr;
    if (OnVolumeFound) {
        info.Sector = start;
        info.VolumeLabel = volume->Name;
        bool accept = true, go = true;
        OnVolumeFound(info, accept, go);
        // Stopping and accepting are separate answers. Cancel is set before the refusal returns,
        // so a stop takes effect for a refused volume too, and an accepted one is still handed
        // back.
        if (Cancel != nullptr) *Cancel = !go;
        if (!accept) return nullptr;
    }

    volume->LogicalName.clear();
    volume->GUIDName = NewLostVolumeIdentity();
    volume->NTLogical = false;
    volume->VolumeStart = start;
    volume->SectorSize = ss;
    volume->DeviceSectorSize = GetDeviceSectorSize(DiskIndex);
    volume->NotMounted = true;
    volume->DiskIndex = DiskIndex;
    // DiskIndex is a position that can change, whereas DiskId lets UpdateLostVolumes find the same
    // disk again.
    volume->DiskId = GetItemIdByIndex(DiskIndex);
    volume->DiskAssigned = true;
    volume->DiskName = GetFriendlyName(DiskIndex);
    volume->ntDevice_RemovableMedia = GetIsRemovable(DiskIndex);
    return volume;
}

// ---- housekeeping ----

void TDrives::ClearLostVolumes() {
    TStaticRootChanging changing(*this);
    for (TDriveIndexEntry& e : FIndex) {
        if (e.DiskType == INDEX_LOST_VOLUME) {
            // Entries are marked and not erased, because positions in the index are stored
            // elsewhere, such as DiskNo and DiskIndex, and erasing would shift them. The pointer
            // is cleared before its volume is freed below.
            e.DiskType = INDEX_DELETED;
            e.DiskClass = nullptr;
        }
    }
    // Goes backwards, since detaching a child moves those after it.
    for (int32_t i = GetChildrensCount() - 1; i >= 0; --i) {
        TStaticLeaf* child = GetChildren(i);
        if (child != nullptr && dynamic_cast<TST_LostVolumes*>(child) != nullptr) {
            DeleteIndexEntriesOf(*child);
            DetachStaticLeaf(*child);
        }
    }
    // The cached device may belong to an entry that was just deleted, in which case it must be
    // closed.
    if (FLastFloppyIndex >= 0 && GetItem(FLastFloppyIndex) == nullptr) CloseCachedDevice();
}

void TDrives::UpdateLostVolumes() {
    TStaticRootChanging changing(*this);
    auto* lost = FindDirectChild<TST_LostVolumes>();
    if (lost == nullptr) return;
    for (int32_t i = 0; i < lost->GetVolumesCount(); ++i) {
        TSL_SimpleVolume* volume = lost->GetVolumes(i);
        if (volume == nullptr) continue;
        const int32_t position = GetItemIndexById(volume->DiskId);
        // A volume whose disk is gone stays listed but unassigned, and IsKnownLostVolumeStart then
        // ignores it. Its DiskIndex keeps the old position and must not be used while DiskAssigned
        // is false.
        volume->DiskAssigned = position >= 0 && IsLostVolumeDiskKind(GetItemType(position));
        if (volume->DiskAssigned) volume->DiskIndex = position;
    }
}
