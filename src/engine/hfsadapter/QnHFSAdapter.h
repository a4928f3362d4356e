// The file-system adapter that plugs HFS and HFS+ into the engine: the scan,
// the partition search and the file-tree step make their HFS adapters
// through it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/QnEngineAdapters.h"

// The identity of the HFS adapters; the scan, partitions and files adapters
// answer the same value.
constexpr uint32_t ADAPTER_ID_HFS = 749230283;  // 0x2CA858CB

class THFSAdapter : public TCustomFSAdapter {
public:
    uint32_t AdapterId() const override { return ADAPTER_ID_HFS; }
    std::string FileSystem() const override { return "HFS, HFS+"; }
    TScanAdapterClass ScanAdapterClass() const override;
    TPartitionsAdapterClass PartitionsAdapterClass() const override;
    TFilesProcessingAdapterClass FilesProcessingAdapterClass() const override;
};

// Appends THFSAdapter to the engine's adapter registry; a second call does
// nothing.
void RegisterHFSAdapter();
