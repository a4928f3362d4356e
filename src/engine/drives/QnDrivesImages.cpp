// Disk images in the drive tree: adding an image node, opening it through
// the reader the image unit supplies, and routing its sector reads there.
#include "engine/drives/QnDrivesInterface.h"

namespace {
// One set of services is shared by all image nodes. As long as OpenReader is unset, Open fails
// with a message.
TDiskImageServices gDiskImageServices;
}  // namespace

void SetDiskImageServices(TDiskImageServices Services) { gDiskImageServices = std::move(Services); }
const TDiskImageServices& GetDiskImageServices() { return gDiskImageServices; }

// Exception and std::bad_alloc end up as text in ErrorMsg with a false result. The old reader is
// dropped first, so a failed reopening leaves the node closed.
bool TST_DiskImage::Open(std::string& ErrorMsg) {
    ErrorMsg.clear();
    FReader.reset();
    bool result = false;
    try {
        if (!gDiskImageServices.OpenReader) throw EFOpenError("Cannot open file " + FMainFile);
        std::vector<std::string> list;
        // The reader stays local until all its figures have been copied. If one of the calls
        // throws, FReader remains null and ReadSectors refuses to work.
        std::unique_ptr<TAbstractDiskImageReader> reader =
            gDiskImageServices.OpenReader(FMainFile, FIgnoreIntegrityErrors, list);
        FFilesList = list;
        FDiskSectorsCount = reader->GetDiskSectorsCount();
        FDiskSectorsPerTrack = reader->GetDiskSectorsPerTrack();
        FDiskHeads = reader->GetDiskHeads();
        FDiskBytesPerSector = reader->GetDiskBytesPerSector();
        FSectorSize = reader->GetDiskBytesPerSector();
        FImageSectorsCount = reader->GetSectorsCount();
        FImageStartSector = reader->GetStartSector();
        FDiskFriendlyName = reader->GetDiskFriendlyName();
        FImageGUID = reader->GetDiskImageGUID();
        // The product is made in 64 bits, and a geometry of zero gives 0 cylinders instead of a
        // division by zero. 255 heads with 63 sectors make 16065, so 16065000 sectors are 1000
        // cylinders.
        const uint64_t track = uint64_t{FDiskHeads} * FDiskSectorsPerTrack;
        FDiskCylinders = track != 0 ? static_cast<uint32_t>(static_cast<uint64_t>(FDiskSectorsCount) / track) : 0;
        FGotImageInfo = true;
        FReader = std::move(reader);
        result = true;
    } catch (const Exception& e) {
        ErrorMsg = e.what();
    } catch (const std::bad_alloc&) {
        ErrorMsg = "Out of memory";
    }
    FOpened = result;
    return result;
}

bool TST_DiskImage::ReadSectors(uint32_t FirstSector, uint32_t Count, void* Buffer) {
    if (!FReader) {
        LastReadError = "Disk Image is not opened for reading.";
        LastReadErrorSector = FirstSector;
        return false;
    }
    if (FReader->ReadSectors(Buffer, FirstSector, Count)) return true;
    // The reader's error details are copied to the node, so callers need not reach the reader
    // itself.
    LastReadError = FReader->LastReadError;
    LastReadErrorSector = FReader->LastReadErrorSector;
    return false;
}

// Records only the file name and the flag. Open must succeed on the returned node before its
// sectors can be read.
TST_DiskImage* TDrives::AddDiskImage(const std::string& MainFile, bool IgnoreIntegrityErrors) {
    TStaticRootChanging changing(*this);
    auto* image = NewStaticChild<TST_DiskImage>(*this);
    image->FMainFile = MainFile;
    image->FIgnoreIntegrityErrors = IgnoreIntegrityErrors;
    return image;
}
