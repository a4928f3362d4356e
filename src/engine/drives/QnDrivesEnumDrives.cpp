// The whole device enumeration, stage by stage.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/base/QnByteOrder.h"
#include "engine/base/QnUtils.h"
#include "engine/drives/QnDrivesApple.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/hfs/QnHFS.h"

namespace {


// Rebuilds the tree of devices and volumes and the flat index through which sectors are read.
// TDrives::EnumDrives collects physical drives and opened images, indexes them with their disk
// copies and the user volumes, corrects sector sizes from Apple driver maps and then runs the
// partition scans. The order matters: reads go by index number, so a disk must be indexed before
// it is read, and the scans need the corrected sector size. Afterwards volumes move under their
// disks, the index is rebuilt, and labels and drive letters are gathered.
char UpperFirst(const std::string& s) { return static_cast<char>(std::toupper(static_cast<unsigned char>(s[0]))); }

// A bootable hybrid image starts its driver map with an x86 jump, which
// lands on the map's block count, so the map fails its own check. Its
// signature and block size still hold; when the partition map at that block
// size is valid, that block size is the one the map counts in.
bool HybridAppleMapBlockSize(TDrives& Drives, int32_t Index, const uint8_t* Descriptor) {
    if (Descriptor[0] != 'E' || Descriptor[1] != 'R') return false;
    const uint32_t blockSize = BE16(Descriptor + 2);
    const uint32_t ss = uint32_t(Drives.GetSectorSize(Index));
    // Only a block size that is a larger whole multiple of the current sector size is of interest
    // here; an equal one would change nothing.
    if (blockSize < 512 || !IsPowerOfTwo(blockSize) || ss == 0 || blockSize <= ss || blockSize % ss != 0)
        return false;
    const uint32_t ratio = blockSize / ss;
    const int64_t blocks = Drives.GetSectorsCount(Index) / ratio;
    if (blocks < 2) return false;
    std::vector<uint8_t> entry(blockSize);
    // Reads block 1 in the larger size. With 2048-byte blocks on 512-byte sectors the ratio is 4,
    // so sectors 4 to 7 are read and the entry is checked against a quarter of the sector count.
    return Drives.ReadSectors(Index, ratio, ratio, entry.data()) && IsApplePartitionValid(entry.data(), blocks);
}

}  // namespace

void TDrives::OpenDiskImages(const TOnOpenDiskImageError& OnOpenDiskImageError) {
    // The handler may remove images (the one it was asked about among them),
    // which frees them and moves the children after them: each image is
    // found again by its identity, and the ones already tried are passed over.
    std::vector<const TST_DiskImage*> tried;
    // Compares addresses without following the pointer, so it can be asked about an image that the
    // handler has already freed.
    auto indexOf = [this](const TST_DiskImage* Image) {
        for (int32_t i = 0; i < GetChildrensCount(); ++i)
            if (GetChildren(i) == Image) return i;
        return -1;
    };
    for (int32_t i = 0; i < GetChildrensCount(); ++i) {
        auto* image = dynamic_cast<TST_DiskImage*>(GetChildren(i));
        if (image == nullptr || std::find(tried.begin(), tried.end(), image) != tried.end()) continue;
        tried.push_back(image);
        std::string error;
        bool retry = true;
        // Without a handler a failed image is tried once and left closed. With one, the attempts
        // go on until Open succeeds, the handler clears retry or the image is removed.
        while (!image->Open(error) && OnOpenDiskImageError && retry) {
            OnOpenDiskImageError(*this, *image, error, retry);
            const int32_t at = indexOf(image);
            if (at < 0) {
                // Removed: the walk starts over and skips what it tried.
                i = -1;
                break;
            }
            // The handler may have removed earlier siblings, so the walk continues from the
            // image's present position.
            i = at;
        }
    }
}

void TDrives::EnumDrives(const TOnOpenDiskImageError& OnOpenDiskImageError) {
    CloseCachedDevice();
    TurnToNonVirtual();
    TStaticRootChanging changing(*this);
    EnumLogStart();
    EnumLogWriteLn("Enumerating devices...");
    // Clears the results of the previous run before the new containers are added below.
    ClearNonUserItems();

    TST_PhysicalDrives* drives = NewStaticChild<TST_PhysicalDrives>(*this);
    TST_NT4RegistryVolumes* nt4 = NewStaticChild<TST_NT4RegistryVolumes>(*this);
    TST_SimpleVolumes* simple = NewStaticChild<TST_SimpleVolumes>(*this);
    TST_LDMGroups* ldm = NewStaticChild<TST_LDMGroups>(*this);
    TAppleRAIDMembersList members;
    UsedDriveLetters.clear();

    // This platform presents itself as Windows NT 5 or later.
    W2kXPHardwareEnum(*drives);

    EnumLogWriteLn("Opening disk images");
    OpenDiskImages(OnOpenDiskImageError);

    EnumLogWriteLn("Making device index");
    std::vector<uint8_t> buffer(65536, 0);
    // Fills the shared buffer, which lookForDiskCopy and the signature read below then use, so no
    // other read may come in between. Sectors larger than the buffer are refused.
    auto readFirstSector = [&](int32_t Index) {
        const int32_t size = GetSectorSize(Index);
        return size > 0 && size_t(size) <= buffer.size() && ReadSectors(Index, 0, 1, buffer.data());
    };
    // A disk whose sector 0 carries the disk-copy header gets the copy as its child.
    auto lookForDiskCopy = [&](TStaticTree& Disk, int32_t Index) {
        const auto& findDiskCopy = GetDiskImageServices().FindDiskCopy;
        if (!findDiskCopy) return;
        if (auto copy = findDiskCopy(*this, Index, buffer.data())) AttachStatic(std::move(copy), Disk);
    };
    FIndex.clear();
    for (int32_t i = 0; i < drives->GetDrivesCount(); ++i) {
        TST_PhysicalDrive* d = drives->GetDrives(i);
        Append(INDEX_PHYSICAL, d);
        // The new entry is the last one, so its position is the count less one. It is set before
        // the read because readFirstSector addresses the disk by this number.
        d->InternalIndex = GetCount() - 1;
        if (readFirstSector(d->InternalIndex)) {
            // Bytes 440 to 443 of a master boot record hold the disk signature.
            d->Signature = LE32(&buffer[440]);
            lookForDiskCopy(*d, d->InternalIndex);
        } else {
            d->Signature = 0;
        }
    }
    for (int32_t i = 0; i < GetChildrensCount(); ++i) {
        auto* image = dynamic_cast<TST_DiskImage*>(GetChildren(i));
        if (image == nullptr || !image->FOpened) continue;
        Append(INDEX_DISK_IMAGE, image);
        image->FInternalIndex = GetCount() - 1;
        if (readFirstSector(image->FInternalIndex)) lookForDiskCopy(*image, image->FInternalIndex);
    }
    // Appending copies makes the index grow during the loop. The count is fixed beforehand so that
    // drives and images are searched, but not the copies just added.
    const int32_t disks = GetCount();
    for (int32_t i = 0; i < disks; ++i) {
        auto* disk = static_cast<TStaticTree*>(FIndex[static_cast<size_t>(i)].DiskClass);
        for (int32_t c = 0; c < disk->GetChildrensCount(); ++c) {
            if (auto* copy = dynamic_cast<TAbstractDiskCopy*>(disk->GetChildren(c))) {
                Append(INDEX_DISK_COPY, copy);
                copy->SetInternalIndex(GetCount() - 1);
            }
        }
    }
    if (auto* userGroups = FindDirectChild<TST_UserGroups>()) {
        for (int32_t g = 0; g < userGroups->GetGroupsCount(); ++g) {
            TST_LDMGroup* group = userGroups->GetGroups(g);
            for (int32_t v = 0; group != nullptr && v < group->GetVolumesCount(); ++v) {
                if (TST_LDMVolume* volume = group->GetVolume(v)) {
                    Append(INDEX_USER, volume);
                    volume->InternalIndex = GetCount() - 1;
                }
            }
        }
    }
    UpdateUserItems();

    // An Apple driver map in sector 0 gives the block size its partition map counts in.
    for (int32_t i = 0; i < GetCount(); ++i) {
        if (GetSectorSize(i) < 512 || !ReadSectors(i, 0, 1, buffer.data())) continue;
        if (!IsAppleDriversDescriptorValid(buffer.data(), static_cast<uint32_t>(GetSectorSize(i)), GetSectorsCount(i)) &&
            !HybridAppleMapBlockSize(*this, i, buffer.data())) {
            continue;
        }
        const int32_t blockSize = BE16(buffer.data() + 2);
        // The change is needed only where the map counts in another size, such as 2048-byte blocks
        // on a disk read in 512-byte sectors.
        if (blockSize == GetSectorSize(i)) continue;
        TStaticLeaf* node = GetItem(i);
        // Disk copies keep their sector size, as the assignments below cover drives, LDM volumes
        // and images.
        if (GetItemType(i) == INDEX_DISK_COPY) continue;
        EnumLogWriteLn("Changing sector size for disk " + std::to_string(i) + " to " + std::to_string(blockSize));
        if (auto* d = dynamic_cast<TST_PhysicalDrive*>(node)) d->SectorSize = blockSize;
        else if (auto* u = dynamic_cast<TST_LDMVolume*>(node)) u->SectorSize = blockSize;
        else if (auto* image = dynamic_cast<TST_DiskImage*>(node)) image->FSectorSize = static_cast<uint32_t>(blockSize);
    }
    buffer.clear();

    ReadLDMGroups(*ldm, *drives);
    GetMBRVolumes(*simple, members);
    GetApplePartitionMapVolumes(*simple, members);
    GetGPTVolumes(*simple, members);
    // Runs after the three partition scans because they all add to members, and the parts of one
    // set can lie on different disks.
    ProcessAppleRAIDMembers(members, *simple, *ldm);

    EnumLogWriteLn("Logical devices enum...");
    WinLogicalEnum(drives, *simple, *ldm);

    for (int32_t v = 0; v < simple->GetVolumesCount(); ++v) {
        TSL_SimpleVolume* volume = simple->GetVolumes(v);
        if (volume == nullptr || !volume->DiskAssigned) continue;
        const int32_t kind = GetItemType(volume->DiskIndex);
        if (kind == INDEX_DISK_IMAGE) volume->LogicalName = "Image";
        if (kind == INDEX_DISK_COPY) volume->LogicalName = "Copy";
    }
    // The volumes are gathered first and moved afterwards, because changing owners during the walk
    // could shift the positions in simple that it relies on.
    std::vector<TSL_SimpleVolume*> assigned;
    for (int32_t v = 0; v < simple->GetVolumesCount(); ++v) {
        TSL_SimpleVolume* volume = simple->GetVolumes(v);
        if (volume != nullptr && volume->DiskAssigned) assigned.push_back(volume);
    }
    for (TSL_SimpleVolume* volume : assigned) {
        if (auto* disk = dynamic_cast<TStaticTree*>(GetItem(volume->DiskIndex))) volume->SetOwner(disk);
    }
    // Volumes were added and moved since the index was filled, so it is rebuilt before the passes
    // below go through it.
    CreateIndex(false);

    for (int32_t i = 0; i < GetCount(); ++i) {
        std::string sys, label;
        switch (GetItemType(i)) {
            case INDEX_SIMPLE: {
                auto* v = static_cast<TSL_SimpleVolume*>(GetItem(i));
                // Volumes with both a file system and a name are left alone. Otherwise the file
                // system is determined afresh, while an existing name is kept: the label found
                // fills in an empty one. The other two volume kinds follow the same rule.
                if (!v->Sys.empty() && !v->Name.empty()) break;
                v->Sys.clear();
                TryExtractVolumeLabel(i, 0, v->Sys, label);
                if (v->Name.empty()) v->Name = label;
                break;
            }
            case INDEX_LDM:
            case INDEX_USER: {
                auto* v = static_cast<TST_LDMVolume*>(GetItem(i));
                if (!v->Sys.empty() && !v->VolLabel.empty()) break;
                v->Sys.clear();
                TryExtractVolumeLabel(i, 0, v->Sys, label);
                if (v->VolLabel.empty()) v->VolLabel = label;
                break;
            }
            case INDEX_FTNT4: {
                auto* v = static_cast<TST_NT4FTVolume*>(GetItem(i));
                if (!v->Sys.empty() && !v->Name.empty()) break;
                v->Sys.clear();
                TryExtractVolumeLabel(i, 0, v->Sys, label);
                if (v->Name.empty()) v->Name = label;
                break;
            }
            default: break;
        }
    }
    for (int32_t i = 0; i < GetCount(); ++i) {
        switch (GetItemType(i)) {
            case INDEX_SIMPLE: {
                const auto* v = static_cast<TSL_SimpleVolume*>(GetItem(i));
                // The test for an empty name comes first because UpperFirst looks at the first
                // character.
                if (!v->LogicalName.empty()) UsedDriveLetters += UpperFirst(v->LogicalName);
                break;
            }
            case INDEX_LDM: {
                const auto* v = static_cast<TST_LDMVolume*>(GetItem(i));
                // A name counts here only if the logical volume was found, so letters that are
                // merely recorded are not marked as used.
                if (v->LogicalFound && !v->LogicalName.empty()) UsedDriveLetters += UpperFirst(v->LogicalName);
                break;
            }
            case INDEX_FTNT4: {
                const auto* v = static_cast<TST_NT4FTVolume*>(GetItem(i));
                if (v->LetterAssigned && !v->LogicalName.empty()) UsedDriveLetters += UpperFirst(v->LogicalName);
                break;
            }
            default: break;
        }
    }

    bool freed = false;
    // Containers that ended up without children are taken out of the tree, which includes simple
    // when its volumes have all moved under their disks.
    for (TStaticTree* container : {static_cast<TStaticTree*>(drives), static_cast<TStaticTree*>(nt4),
                                   static_cast<TStaticTree*>(simple), static_cast<TStaticTree*>(ldm)}) {
        if (container->GetChildrensCount() == 0) {
            DetachStaticLeaf(*container);
            freed = true;
        }
    }
    // Detaching changes the tree, so the index is made again before UpdateLostVolumes runs.
    if (freed) CreateIndex(false);
    UpdateLostVolumes();
    EnumLogDone();
}
