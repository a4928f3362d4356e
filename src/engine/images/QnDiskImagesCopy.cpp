// CopyDisk: the image writer reading a drive-tree item.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/images/QnDiskImages.h"
#include "platform/Devices.h"
#include "platform/Volumes.h"

namespace {

void CollectSourceFiles(const TDrives& Drives, int32_t Index, std::vector<std::string>& Files, int32_t Depth);

// A volume device of the system and the drives under it.
void CollectVolumeDevice(const std::string& Name, std::vector<std::string>& Files) {
    TVolumeRecord volume;
    if (Name.empty() || !FindVolume(Name, volume)) return;
    Files.push_back(volume.DevicePath);
    std::vector<uint32_t> drives = volume.UnderlyingDrives;
    if (volume.OnPhysicalDrive) drives.push_back(volume.DiskNumber);
    for (const uint32_t d : drives) {
        TPhysicalDriveInfo info;
        if (GetPhysicalDrive(d, info)) Files.push_back(info.SourcePath);
    }
}

// The files and devices whose bytes an item is read from: an image's files,
// a physical drive's device (or mapped image file), a volume device and the
// drives under it, and for a volume, a set or a copy those of every disk
// below it.
void CollectSourceFiles(const TDrives& Drives, int32_t Index, std::vector<std::string>& Files, int32_t Depth) {
    if (Depth > MAX_DISK_NESTING) return;
    const TStaticLeaf* n = Drives.GetItem(Index);
    if (n == nullptr) return;
    switch (Drives.GetItemType(Index)) {
        case INDEX_DISK_IMAGE: {
            const auto* image = static_cast<const TST_DiskImage*>(n);
            Files.push_back(image->FMainFile);
            Files.insert(Files.end(), image->FFilesList.begin(), image->FFilesList.end());
            break;
        }
        case INDEX_PHYSICAL: {
            TPhysicalDriveInfo info;
            if (GetPhysicalDrive(static_cast<const TST_PhysicalDrive*>(n)->DriveId, info)) Files.push_back(info.SourcePath);
            break;
        }
        case INDEX_SIMPLE:
        case INDEX_LOST_VOLUME: {
            const auto* v = static_cast<const TSL_SimpleVolume*>(n);
            if (v->DiskAssigned) CollectSourceFiles(Drives, v->DiskIndex, Files, Depth + 1);
            CollectVolumeDevice(v->LogicalName.empty() ? v->GUIDName : v->LogicalName, Files);
            break;
        }
        case INDEX_LDM:
        case INDEX_USER: {
            const auto* v = static_cast<const TST_LDMVolume*>(n);
            for (int32_t c = 0; c < v->GetComponentsCount(); ++c) {
                const TST_LDMComponent* comp = v->GetComponents(c);
                for (int32_t p = 0; comp != nullptr && p < comp->GetPartitionsCount(); ++p) {
                    const TSL_LDMPartition* part = comp->GetPartitions(p);
                    if (part != nullptr && part->DiskAssigned) CollectSourceFiles(Drives, part->DiskNo, Files, Depth + 1);
                }
            }
            CollectVolumeDevice(v->LogicalName.empty() ? v->GUIDName : v->LogicalName, Files);
            break;
        }
        case INDEX_FTNT4: {
            const auto* v = static_cast<const TST_NT4FTVolume*>(n);
            for (int32_t i = 0; i < v->GetMembersCount(); ++i) {
                const TSL_NT4FTMember* m = v->GetMembers(i);
                if (m != nullptr && m->Partition.DiskAssigned)
                    CollectSourceFiles(Drives, m->Partition.DiskNo, Files, Depth + 1);
            }
            CollectVolumeDevice(v->LogicalName, Files);
            break;
        }
        case INDEX_DISK_COPY: {
            const auto* copy = static_cast<const TAbstractDiskCopy*>(n);
            if (copy->GetParentDiskAssigned()) CollectSourceFiles(Drives, copy->GetParentDiskIndex(), Files, Depth + 1);
            break;
        }
        default: break;
    }
}

}  // namespace

TCopyDiskResult TDiskImageWriter::CopyDisk(std::string& FileName, bool Compressed, TDrives& Drives,
                                           const TItemID& ItemID, uint32_t StartSector, uint32_t SectorsCount,
                                           int64_t MaxFileSize) {
    FLastImageFiles.clear();
    const int32_t diskIndex = Drives.GetItemIndexById(ItemID);
    if (diskIndex < 0) return sdrDiskNotFound;
    // The run must lie on the item: sectors past its end do not exist.
    if (int64_t{StartSector} + SectorsCount > Drives.GetSectorsCount(diskIndex)) return cdrFailed;

    TDiskImageSource source;
    source.FriendlyName = Drives.GetFriendlyName(diskIndex);
    source.DiskSectorsCount = Drives.GetSectorsCount(diskIndex);
    source.DiskHeads = Drives.GetHeads(diskIndex);
    source.DiskSectorsPerTrack = Drives.GetSectorsPerTrack(diskIndex);
    source.BytesPerSector = static_cast<uint32_t>(Drives.GetSectorSize(diskIndex));
    source.ReadSectors = [&Drives, diskIndex](uint32_t Sector, uint32_t Count, void* Buffer, bool* Cancel) {
        // The drive tree fills sectors that stay unreadable with zeros and
        // answers false only when the cancel flag stopped it.
        return Drives.ReadSectors(diskIndex, Sector, Count, Buffer, Cancel);
    };
    std::vector<std::string> sourceFiles;
    CollectSourceFiles(Drives, diskIndex, sourceFiles, 0);
    source.IsSourcePath = [&](const std::string& Path) {
        const int32_t cmp = Drives.ComparePathWithDrive(Path, diskIndex);
        if (cmp == DRCMP_SAME || cmp == DRCMP_INTERSECTION) return true;
        for (const std::string& f : sourceFiles)
            if (!f.empty() && IsSameFile(Path, f)) return true;
        return false;
    };
    return CopySectors(FileName, Compressed, source, StartSector, SectorsCount, MaxFileSize);
}
