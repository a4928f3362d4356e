/*
 * Gives the engine the factories of the HFS scan, partition and file-tree adapters, and enters the
 * adapter class in the engine's registry at most once.
 */
#include "engine/hfsadapter/QnHFSAdapter.h"

#include <algorithm>
#include <mutex>

#include "engine/hfsadapter/QnHFSFilesProcessing.h"
#include "engine/hfsadapter/QnHFSPartitions.h"
#include "engine/hfsadapter/QnHFSScanResult.h"

static_assert(ADAPTER_ID_HFS == HFS_SCAN_ADAPTER_ID);

TScanAdapterClass THFSAdapter::ScanAdapterClass() const { return &THFSScanFSAdapter::Make; }

TPartitionsAdapterClass THFSAdapter::PartitionsAdapterClass() const { return &THFSPartitionsAdapter::Make; }

TFilesProcessingAdapterClass THFSAdapter::FilesProcessingAdapterClass() const { return &THFSFilesFSAdapter::Make; }

void RegisterHFSAdapter() {
    static std::once_flag once;
    std::call_once(once, [] {
        const TCustomFSAdapterClass c = FSAdapterClassOf<THFSAdapter>();
        // The once flag covers repeated calls of this function; the search covers a class that is
        // already in the list by another way.
        if (std::find(FSAdapters.begin(), FSAdapters.end(), c) == FSAdapters.end()) RegisterFSAdapterClass(c);
    });
}
