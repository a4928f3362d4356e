// CopyDisk: the image writer reading a drive-tree item.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/images/QnDiskImages.h"
#include "platform/Devices.h"

namespace {

// The files and devices whose bytes an item is read from: an image's files,
// a physical drive's device (or mapped image file), and for a volume those
// of its disk.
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

bool SameFile(const std::string& A, const std::string& B) {
    struct stat a {}, b {};
    return ::stat(A.c_str(), &a) == 0 && ::stat(B.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
            if (!f.empty() && SameFile(Path, f)) return true;
        return false;
    };
    return CopySectors(FileName, Compressed, source, StartSector, SectorsCount, MaxFileSize);
}
