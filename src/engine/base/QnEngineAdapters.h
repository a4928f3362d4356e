// The registry of file-system adapters, through which file systems beyond the
// built-in FAT and NTFS plug into scanning, partition search and file
// extraction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TScanResult;
class TPartitions;
class TFiles;
class TCustomScanAdapter;
class TCustomPartitionsAdapter;
class TCustomFilesProcessingAdapter;

// Class references of the three adapter kinds: each makes an instance of its
// class with the given owner.
using TScanAdapterClass = std::unique_ptr<TCustomScanAdapter> (*)(TScanResult* Owner);
using TPartitionsAdapterClass = std::unique_ptr<TCustomPartitionsAdapter> (*)(TPartitions* Owner);
using TFilesProcessingAdapterClass =
    std::unique_ptr<TCustomFilesProcessingAdapter> (*)(TFiles* AOwner);

using TScanAdapterClasses = std::vector<TScanAdapterClass>;
using TPartitionsAdapterClasses = std::vector<TPartitionsAdapterClass>;
using TFilesProcessingAdapterClasses = std::vector<TFilesProcessingAdapterClass>;

// Describes one file system. It has no state and is used only through its
// class: the class reference is the one constant instance of the class
// (FSAdapterClassOf), and these operations stand for its class functions.
class TCustomFSAdapter {
public:
    virtual ~TCustomFSAdapter() = default;
    virtual uint32_t AdapterId() const = 0;
    virtual std::string FileSystem() const = 0;
    virtual TScanAdapterClass ScanAdapterClass() const = 0;
    virtual TPartitionsAdapterClass PartitionsAdapterClass() const = 0;
    virtual TFilesProcessingAdapterClass FilesProcessingAdapterClass() const = 0;
};

using TCustomFSAdapterClass = const TCustomFSAdapter*;
using TFSAdaptersList = std::vector<TCustomFSAdapterClass>;

// The class reference of adapter class TAdapter.
template <class TAdapter>
TCustomFSAdapterClass FSAdapterClassOf() {
    static const TAdapter Class;
    return &Class;
}

// The registered adapter classes in registration order. Adapters register
// while the program starts, before any engine exists, and are only read
// afterwards; constant initialisation makes the list usable from any other
// unit's start-up code.
extern constinit TFSAdaptersList FSAdapters;

// Appends AClass to FSAdapters; a class registered twice is listed twice.
void RegisterFSAdapterClass(TCustomFSAdapterClass AClass);
// One entry per registered adapter, its PartitionsAdapterClass, in order.
void GetPartitionsAdapterClasses(TPartitionsAdapterClasses& Classes);
// One entry per registered adapter, its FilesProcessingAdapterClass, in order.
void GetFilesProcessingAdapterClasses(TFilesProcessingAdapterClasses& Classes);
