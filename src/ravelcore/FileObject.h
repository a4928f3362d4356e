// The universal file object: one record through which every volume, folder
// and file that a reader finds travels to the item store and on to the
// command layer. A reader fills one field at a time; each setter marks its
// field valid in a mask, so that two descriptions of one item can be merged
// field by field.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Time.h"
#include "platform/Types.h"
#include "ravelcore/PhysicalRunList.h"

namespace ravelcore {

// No item: an entry not in a table, or a lookup that found nothing.
inline constexpr uint32_t POS_INVALID_ITEM = 0x7FFFFFF8;
// No parent: the parent of a top-level item.
inline constexpr uint32_t POS_NO_PARENT = 0x7FFFFFF9;

// Bits of iValidMask.
inline constexpr uint32_t FOV_FILE_SYSTEM_ID = 0x001;
inline constexpr uint32_t FOV_PARENT_ID = 0x002;
inline constexpr uint32_t FOV_OBJECT_ID = 0x004;
inline constexpr uint32_t FOV_LENGTH = 0x008;
inline constexpr uint32_t FOV_FILE_TYPE = 0x010;
inline constexpr uint32_t FOV_IS_FOLDER = 0x020;
inline constexpr uint32_t FOV_IS_DELETED = 0x040;
inline constexpr uint32_t FOV_DATE_TIME = 0x080;
inline constexpr uint32_t FOV_NAME = 0x100;
inline constexpr uint32_t FOV_RUN_LISTS = 0x200;
inline constexpr uint32_t FOV_BYTES_PER_CLUSTER = 0x400;
inline constexpr uint32_t FOV_COMPLETE = 0x800;

// Fork kinds of GetStreamName.
inline constexpr uint32_t STREAM_DIRECTORY = 1;
inline constexpr uint32_t STREAM_DATA = 2;
inline constexpr uint32_t STREAM_RESOURCE = 3;

// What a file system says about an item. Only the NTFS reader fills the
// fields after oRunLists (and iRecordFlags, iReserved2, iReserved4), in a
// record of its own; items that reach the store keep their first values.
// The reserved fields are kept and copied, never read.
struct tag_fsobjectinfo {
    struct {
        int32_t iFileSystemId = -1;
        uint32_t iParentId = POS_NO_PARENT;
        uint32_t iObjectId = POS_INVALID_ITEM;
        int64_t iLength = -1;
        uint32_t oFileType = 0;
        bool bIsFolder = false;
        bool bIsDeleted = false;
        WideString oDateTime;
        WideString oName;
    } oFileInfo;
    int64_t iReserved1 = -1;
    uint8_t iRecordFlags = 0;
    std::vector<CPhysicalRunList> oRunLists;
    int64_t iReserved2 = -1;
    uint32_t iValidMask = 0;
    uint8_t iReserved3 = 0;
    int64_t iFsRecordNumber = -1;
    SYSTEMTIME oCreationTime = AllBitsSet();
    SYSTEMTIME oAccessTime = AllBitsSet();
    SYSTEMTIME oModificationTime = AllBitsSet();
    uint32_t iFsRecordNumber32 = 0xFFFFFFFF;
    uint8_t iReserved4 = 0;

    static constexpr SYSTEMTIME AllBitsSet() {
        return SYSTEMTIME{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    }
};

// The part of a file object that the item store keeps for each item.
struct tag_fileobject_item {
    uint32_t m_iStoreParentId = POS_NO_PARENT;  // item index of the parent in the store's table
    uint32_t m_iStoreItemId = POS_INVALID_ITEM; // the item's own index there
    int64_t iHandle = 0;                        // the user interface's values, kept with the item
    uint32_t bIsUnrolled = 0;
    int64_t iSelection = 0;
    tag_fsobjectinfo m_oFileInfo;
};

class CFileObject : public tag_fileobject_item {
public:
    CFileObject() = default;
    CFileObject(const CFileObject&) = default;
    CFileObject& operator=(const CFileObject&) = default;

    uint32_t m_iItemId = POS_INVALID_ITEM;      // id in the filtered tree, given when handed out
    uint32_t m_iParentItemId = POS_NO_PARENT;   // the parent's id there
    uint32_t iBytesPerFsCluster = 0;            // the unit of the stream runs

    void SetFileSystemId(int32_t id);
    void SetParentId(uint32_t id);
    void SetObjectId(uint32_t id);
    void SetLength(int64_t length);
    void SetFileType(uint32_t type);
    void SetIsFolder(bool folder);
    void SetIsDeleted(bool deleted);
    void SetDateTime(const WideString& text);
    void SetName(const WideString& name);
    // 0 is reported as an internal error and stored all the same.
    void SetBytesPerFsCluster(uint32_t iBytesPerFsCluster);
    // Appends a copy of each run list.
    void AddRunLists(const std::vector<CPhysicalRunList>& runLists);

    void OrValidMask(uint32_t bits) { m_oFileInfo.iValidMask |= bits; }
    void SetValidMask(uint32_t mask) { m_oFileInfo.iValidMask = mask; }
    uint32_t GetValidMask() const { return m_oFileInfo.iValidMask; }

    // Takes a store entry's item part: ids, view state, what the file system
    // said and the mask; the streams become a copy of the entry's. The fields
    // only the NTFS reader fills are not taken.
    void AssignFromEntry(const tag_fileobject_item& entry);
    // Every field of the source; its streams are appended to these.
    void AssignFrom(CFileObject source);
    // Takes the fields this object does not know yet; a field known on both
    // sides with another value keeps this object's value and is reported.
    // Streams are merged.
    void MergeFrom(CFileObject oSrcFileInfo);

    // Whether the stream's parts map all of its data from cluster 0 without a gap.
    bool IsRunListComplete(const CPhysicalRunList& runList) const;
    // Sets FOV_COMPLETE for a folder, or a file of known length whose every
    // stream (at least one) is complete.
    void UpdateCompleteFlag();

    // Streams by name.
    static void GetStreamName(uint32_t kind, WideString& name);
    // Replaces the stream of the same name, or appends one whose data size is not 0.
    void SetStream(const CPhysicalRunList& runList);
    // A stream named after the kind with the extent record's parts.
    void SetHfsForkExtents(uint32_t kind, int64_t dataSize, const uint8_t* descriptors);
    void SetHfsForkExtents(uint32_t kind, const uint8_t* descriptors);
    // Adds an extent record's parts to the named stream (made when missing)
    // from logical block firstBlock on: an overflow extent record continues
    // the fork at its key's start block.
    void AddHfsExtentsToStream(const WideString& name, const uint8_t* descriptors, uint64_t firstBlock = 0);
    // Each source stream is merged into the first own stream of its name that
    // was present before, or appended.
    void MergeStreams(const std::vector<CPhysicalRunList>& streams);
    bool MapStreamPosition(const WideString& name, uint64_t logical, uint64_t wanted, uint64_t& physical,
                           uint64_t& count) const;
};

// The two part lists in logical order, the destination's part first when two
// start at the same cluster; duplicates and overlaps stay.
TSectorsList MergeParts(const TSectorsList& destination, const TSectorsList& source);
// The most parts a stream reaches through merges that do not come in order.
inline constexpr size_t MaxMergedParts = 8192;

}  // namespace ravelcore
