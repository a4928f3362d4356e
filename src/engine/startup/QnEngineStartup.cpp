#include "engine/startup/QnEngineStartup.h"

#include "engine/QnEngine.h"
#include "engine/QnFilesProcessors.h"
#include "engine/base/QnBaseClasses.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/files/QnFilesNodes.h"
#include "engine/hfsadapter/QnHFSAdapter.h"
#include "engine/hfsadapter/QnHFSFiles.h"
#include "engine/hfsadapter/QnHFSPartitions.h"
#include "engine/hfsadapter/QnHFSScanResult.h"
#include "engine/ntfs/QnNTfsFileReader.h"
#include "engine/partitions/QnPartitions.h"
#include "engine/images/QnDiskCopy.h"
#include "engine/raid/QnRAIDReconstruction.h"
#include "engine/recognizers/QnRawRecoveryAll.h"
#include "engine/scan/QnScanResultNodes.h"

void InitializeEngineClasses() {
    // One line per library, in the libraries' order; a new library adds its
    // call here.
    RegisterBaseClasses();
    RegisterDrivesClasses();
    RegisterImagesClasses();
    RegisterRAIDClasses();
    RegisterFileTreeClasses();
    RegisterScanClasses();
    RegisterPartitionsClasses();
    RegisterHFSScanResultClasses();
    RegisterHFSPartitionsClasses();
    RegisterHFSFilesClasses();
    RegisterEngineRootClasses();
    // The files root builds FAT and NTFS volumes through these processors.
    InstallFilesProcessors();
    // HFS and HFS+ plug into the scan, the partition search and the files
    // root through the file-system adapter registry.
    RegisterHFSAdapter();
    // The FILE record reader sits below the drive tree; it reads sectors
    // through the drive tree's retrying, cancellable read once one is given.
    SetNTFSReadSectorsProc([](TStream64& Disk, uint32_t Sector, int32_t BytesPerSector, int32_t Count, void* Buffer,
                              int32_t Repeat, bool* Cancel) {
        ReadSectors(Disk, Sector, BytesPerSector, Count, Buffer, Repeat, Cancel);
    });
    InitializeAllRecognizers();
}
