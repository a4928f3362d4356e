// The raw candidate of a whole drive given to the NTFS processor directly:
// kept apart from RecoveryBench.cpp, because the processor's record and the
// partition candidates (which the engine root's header brings) each define
// the selection bit.
#include "engine/files/QnNTFSProcessor.h"

void PlaceRawFilesOfWholeDrive(TStaticTree* Files, TStream64& Stream, TScanResult* ScanResult, uint32_t Sectors,
                               int64_t MaxRAWFileSize, bool UseBootRecords, bool& Cancel) {
    TNTFSPartitionInfo raw;
    raw.FPartitionNumber = 1;
    raw.FFlags = PRT_SELECTED;
    raw.FSectPerClust = 1;
    raw.FTotalClusters = Sectors;
    raw.FVolumeSize = Sectors;
    raw.Raw = true;
    TNTFSProcessor processor;
    processor.ProcessNTFSPartitions(Files, Stream, Cancel, {}, MaxRAWFileSize, {&raw}, UseBootRecords, ScanResult);
}
