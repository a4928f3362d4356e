// Opening a disk-image node of the drive tree.
#include <vector>

#include "engine/drives/QnDrivesInterface.h"
#include "engine/images/QnDiskImages.h"

void LinkRawDiskImageReader();

bool TST_DiskImage::Open(std::string& ErrorMsg) {
    LinkRawDiskImageReader();
    ErrorMsg.clear();
    FReader.reset();
    bool result = false;
    try {
        const TDiskImageReaderClass& readerClass = FindDiskImageReaderClass(FMainFile);
        std::vector<std::string> list;
        if (!readerClass.ReadFilesList(FMainFile, list)) throw EFOpenError("Cannot open file " + FMainFile);
        std::unique_ptr<TAbstractDiskImageReader> reader = readerClass.Create(list, FIgnoreIntegrityErrors);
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
