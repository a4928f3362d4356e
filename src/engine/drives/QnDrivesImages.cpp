// Disk images in the drive tree: adding an image node and routing its
// sector reads to the reader the image unit opened.
#include "engine/drives/QnDrivesInterface.h"

bool TST_DiskImage::ReadSectors(uint32_t FirstSector, uint32_t Count, void* Buffer) {
    if (!FReader) {
        LastReadError = "Disk Image is not opened for reading.";
        LastReadErrorSector = FirstSector;
        return false;
    }
    if (FReader->ReadSectors(Buffer, FirstSector, Count)) return true;
    LastReadError = FReader->LastReadError;
    LastReadErrorSector = FReader->LastReadErrorSector;
    return false;
}

TST_DiskImage* TDrives::AddDiskImage(const std::string& MainFile, bool IgnoreIntegrityErrors) {
    TStaticRootChanging changing(*this);
    auto* image = NewStaticChild<TST_DiskImage>(*this);
    image->FMainFile = MainFile;
    image->FIgnoreIntegrityErrors = IgnoreIntegrityErrors;
    return image;
}
