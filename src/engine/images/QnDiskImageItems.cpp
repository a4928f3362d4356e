// What the image unit supplies to the drive tree: the readers of image
// nodes and the disk copies found on its disks.
#include <cstring>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"
#include "engine/images/QnDiskCopy.h"
#include "engine/images/QnDiskImages.h"

void LinkRawDiskImageReader();

namespace {

std::unique_ptr<TAbstractDiskImageReader> OpenDiskImageReader(const std::string& MainFile,
                                                              bool IgnoreIntegrityErrors,
                                                              std::vector<std::string>& FilesList) {
    LinkRawDiskImageReader();
    const TDiskImageReaderClass& readerClass = FindDiskImageReaderClass(MainFile);
    if (!readerClass.ReadFilesList(MainFile, FilesList)) throw EFOpenError("Cannot open file " + MainFile);
    return readerClass.Create(FilesList, IgnoreIntegrityErrors);
}

// A disk whose sector 0 carries the disk-copy header holds a copy.
std::unique_ptr<TAbstractDiskCopy> FindDiskCopy(TDrives& Drives, int32_t Index, const uint8_t* Sector0) {
    if (std::memcmp(Sector0, DiskCopyHeaderGUID, sizeof DiskCopyHeaderGUID) != 0) return nullptr;
    auto copy = NewStatic<TST_DiskCopy>();
    if (!copy->Initialize(Drives, Index)) return nullptr;
    return copy;
}

}  // namespace

void RegisterDiskImageServices() { SetDiskImageServices({&OpenDiskImageReader, &FindDiskCopy}); }
