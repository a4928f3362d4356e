#include "engine/hfsadapter/QnHFSFilesProcessing.h"

// The folder tree, the cross-link search, the raw files and the volume
// nodes are built from the records the reading steps leave; until they are,
// a build makes no volume and the records are freed with the adapter.
void THFSFilesFSAdapter::BuildVolumes(TStream64&, TScanResult&, int64_t&, int64_t) {}
