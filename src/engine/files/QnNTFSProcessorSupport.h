// What the NTFS processor's steps share: the progress of one step and the
// handling of reader arrays.
#pragma once

#include <cstdint>

#include "engine/base/QnEngineProgress.h"
#include "engine/ntfs/QnNTfsFileReader.h"

namespace ntfsprocessor {

// One step's progress: (Code, Max, 0) first, a running position, (Code,
// Max, Max) last. Each call answers the cancel flag, which is looked at
// also when no handler is assigned.
class TStepProgress {
public:
    TStepProgress(int32_t Code, int64_t Max, const TEngineProgress& OnProgress, bool& Cancel);
    bool Start();
    bool Step(int64_t Units = 1);
    bool Finish();

private:
    bool Report();
    int32_t FCode;
    int64_t FMax;
    int64_t FPos = 0;
    const TEngineProgress& FOnProgress;
    bool& FCancel;
};

// Frees every reader of A and empties it.
void FreeReaders(TNTFSFileReaderArray& A);
// Removes the empty places, keeping the order.
void Compact(TNTFSFileReaderArray& A);

}  // namespace ntfsprocessor
