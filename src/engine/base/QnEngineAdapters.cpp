/*
 * Start-up code appends adapter classes to one shared list, and the two query functions walk it,
 * ask each entry for its partition or file-processing factory, and rebuild the caller's vector in
 * registration order.
 */
#include "engine/base/QnEngineAdapters.h"

constinit TFSAdaptersList FSAdapters;

void RegisterFSAdapterClass(TCustomFSAdapterClass AClass) {
    // A missing class would fail only later, inside a scan.
    if (AClass) FSAdapters.push_back(AClass);
}

void GetPartitionsAdapterClasses(TPartitionsAdapterClasses& Classes) {
    Classes.clear();
    Classes.reserve(FSAdapters.size());
    for (TCustomFSAdapterClass adapter : FSAdapters) Classes.push_back(adapter->PartitionsAdapterClass());
}

void GetFilesProcessingAdapterClasses(TFilesProcessingAdapterClasses& Classes) {
    Classes.clear();
    Classes.reserve(FSAdapters.size());
    for (TCustomFSAdapterClass adapter : FSAdapters)
        Classes.push_back(adapter->FilesProcessingAdapterClass());
}
