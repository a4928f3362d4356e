// The real FAT and NTFS processors behind TFiles: each turns the selected
// candidates of the partition search into the records its processor reads
// and builds their volumes under the files root.
#pragma once

#include "engine/QnFilesProcessingRoot.h"

// The processors TFiles calls; the engine's start-up installs them.
TFilesProcessors EngineFilesProcessors();
void InstallFilesProcessors();

void ProcessFATCandidates(TFiles& Files, TStream64& Stream, TScanResult& ScanResult, TPartitions& Partitions,
                          const TEngineProgress& OnProgress, bool& Cancel);
void ProcessNTFSCandidates(TFiles& Files, TStream64& Stream, TScanResult& ScanResult, TPartitions& Partitions,
                           const TEngineProgress& OnProgress, bool& Cancel);
