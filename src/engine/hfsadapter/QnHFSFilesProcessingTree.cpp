#include "engine/hfsadapter/QnHFSFilesProcessing.h"
#include "engine/hfsadapter/QnHFSFilesTree.h"

// The folder tree, the cross-link search, the raw files and the volume
// nodes, from the records the reading steps leave.
void THFSFilesFSAdapter::BuildVolumes(TStream64& Stream, TScanResult& ScanResult, int64_t& CurPos, int64_t Max) {
    bool noCancel = false;
    bool& cancel = FCancel != nullptr ? *FCancel : noCancel;
    THFSTreeBuilder builder(*this, FOwner, FOnProgress, cancel);
    builder.BuildTree(CurPos, Max);
    if (cancel) return;
    builder.SearchCrosslinks(CurPos, Max);
    if (cancel) return;
    builder.ProcessRawFiles(Stream, ScanResult, CurPos, Max);
    if (cancel) return;
    builder.CreateStaticNodes(CurPos, Max);
}
