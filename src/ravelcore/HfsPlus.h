// An HFS+ (or HFSX) volume on the assembled volume. The load does not walk
// the B-trees from their roots: it visits every allocation block once, the
// special files' extents first (the volume header gives them), then every
// block left. Catalog and extents-overflow nodes are checked and parsed as
// they come; every other block is only marked visited. Catalog records
// become items; a complete item goes to the store, an incomplete one waits,
// keyed by its catalog node id, for the records that complete it.
// Values on disk are big-endian (Apple's TN1150 layout).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include "platform/Types.h"
#include "ravelcore/FileObject.h"
#include "ravelcore/FileSystemObject.h"
#include "ravelcore/SectorRunList.h"

namespace ravelcore {

// Kinds of the areas a load visits.
inline constexpr uint32_t HFS_AREA_BLOCK = 0;       // one run of blocks not visited yet
inline constexpr uint32_t HFS_AREA_ALLOCATION = 3;  // allocation file
inline constexpr uint32_t HFS_AREA_EXTENTS = 4;     // extents overflow file: parsed
inline constexpr uint32_t HFS_AREA_CATALOG = 5;     // catalog file: parsed
inline constexpr uint32_t HFS_AREA_ATTRIBUTES = 6;  // attributes file
inline constexpr uint32_t HFS_AREA_STARTUP = 7;     // startup file

// The volume header's place in the sectors at the search position.
inline constexpr uint32_t HFS_HEADER_OFFSET = 1024;
inline constexpr uint32_t HFS_HEADER_SIZE = 512;
// Catalog node ids below the first user id are the root's parent, the root
// and the special files.
inline constexpr uint32_t HFS_ROOT_FOLDER_ID = 2;
inline constexpr uint32_t HFS_FIRST_USER_ID = 16;
// The catalog file's own id: its overflow extents are catalog nodes too.
inline constexpr uint32_t HFS_CATALOG_FILE_ID = 4;

// Status codes of SaveFile.
inline constexpr int32_t HFS_SAVE_NOT_CREATED = 3;  // not created, or not written whole
inline constexpr int32_t HFS_SAVE_WRITTEN = 5;
inline constexpr int32_t HFS_SAVE_NO_MEMORY = 6;    // no transfer buffer; for a read also: a block without place
inline constexpr int32_t HFS_SAVE_INCOMPLETE = 8;   // a part of the data fork could not be read
// Bytes moved per read and write of a save.
inline constexpr uint64_t HFS_SAVE_CHUNK = 0x400000;

// The sectors at a search position (at least 1,536 bytes) hold an HFS+ or
// HFSX volume header at 1,024.
bool IsHfsPlusVolume(const uint8_t* buffer, uint32_t size, uint32_t sectorSize);
// Signature "H+" or "HX"; dates set and in order; a block size that is a
// power of two from 512 to 65,536; a volume of at least 1 MiB with fewer
// free blocks than blocks; files or folders; each special file's block
// count matching its size and its first extent inside the volume.
bool IsHfsPlusVolumeHeader(const uint8_t* header, uint32_t size, uint32_t sectorSize);

// B-tree node checks on node bytes of the given size.
bool IsNodeEmpty(const uint8_t* node, size_t size);
bool IsNodeDescriptorValid(const uint8_t* node, size_t size);
bool IsNodeOffsetTableValid(const uint8_t* node, size_t size);
// The header record of a header node.
bool IsHeaderRecordValid(const uint8_t* node, size_t size);

// HFS+ names: each code unit to host order, every precomposed character
// the HFS+ table lists replaced by its decomposition.
class CHfsCharConverter {
public:
    // The unit (as stored, big-endian) in host order, or its decomposition;
    // valid until the next call.
    const WideChar* Lookup(const uint8_t* unit);
    // An HFSUniStr255 (big-endian length, then the units) into out; no more
    // units are read than available bytes hold behind the length.
    void ConvertHfsName(const uint8_t* name, size_t available, WideString& out);

private:
    WideString m_oResult;
};
// Valid while the library is loaded.
CHfsCharConverter& HfsCharConverter();

struct tag_hfsarea {
    uint32_t first = 0;
    uint32_t count = 0;
    uint32_t kind = 0;
};

class CHfsPlusFileSystem : public CFileSystemObject {
public:
    explicit CHfsPlusFileSystem(int32_t initialId = 0);
    ~CHfsPlusFileSystem() override;

    // The volume's first sector and its blocks in sectors.
    bool GetExtent(uint64_t& firstSector, uint64_t& length) override;
    // Adds the volume's folders and files to the store. False for a refused
    // header, unless the reader is forced: it then goes on with what the
    // header holds.
    bool LoadFileSystem(uint64_t* position, const uint8_t* bootSector, uint32_t bufferSize,
                        uint32_t sectorSize) override;
    // No test of its own: false, nothing counted.
    bool Test(int32_t depth, uint64_t startSector, const uint8_t* bootSector, char* goodText, int32_t* goodCount,
              char* badText, int32_t* badCount) override;

    // The item's data fork from offset; zeros where it cannot be read. Always 0.
    int32_t ReadFileData(uint64_t itemIndex, uint32_t objectId, uint64_t offset, uint64_t count,
                         void* buffer) override;
    // The item's data fork to target (other forks are passed over): 1 with
    // status 5 when written whole, else 0 with status 3, 6 or 8.
    int32_t SaveFile(CFileObject item, WideString target, int32_t* status) override;
    // count bytes of the data fork from offset into buffer, a block at a
    // time. True when a part failed: a block that does not read stays zero
    // and the rest is read (status 8); at the first block without a place
    // the read stops (status 6). mapped gets the bytes read before that block.
    bool ReadItemData(const CFileObject& item, uint64_t offset, uint64_t count, uint8_t* buffer, int32_t* status,
                      uint64_t* mapped = nullptr);
    bool SaveStream(const CFileObject& item, const CPhysicalRunList& stream, const WideString& target,
                    int32_t* status);

    // Takes the block size and count from an "H+" or "HX" header whose block
    // size is sound, marks every block unvisited and queues the special
    // files' extents, cut at the end of the assembled volume.
    void ParseVolumeHeader(const uint8_t* header);
    // The next chunk to visit: a node of a parsed special file, the rest of
    // another area, or the next run of unvisited blocks. False when none is left.
    bool GetNextChunk(uint32_t& first, uint32_t& count, uint32_t& kind);
    bool ReadBlocks(uint32_t first, uint32_t count, uint8_t* buffer);
    // Removes the blocks from the unvisited ones and their sectors from
    // those the volume manager still searches.
    void MarkVisited(uint64_t first, uint64_t count);

    void ProcessCatalogNode(uint32_t first, uint32_t count, const uint8_t* node, size_t size);
    void ProcessExtentsNode(uint32_t first, uint32_t count, const uint8_t* node, size_t size);
    bool IsCatalogLeafValid(const uint8_t* node, size_t size) const;
    bool IsExtentsLeafValid(const uint8_t* node, size_t size) const;
    // The records of a leaf in storage order, each to its builder.
    void ProcessCatalogLeaf(const uint8_t* node, size_t size);
    // "%d %b %Y %H:%M:%S" of a date (big-endian seconds since 1904, UTC).
    WideString FormatHfsDate(const uint8_t* date) const;
    void AddOrMergeItem(CFileObject& item);
    // The records of an extents leaf, in the order of its offset table.
    void ProcessExtentsLeaf(const uint8_t* node, size_t size);
    // The catalog's overflow extents: their blocks not visited yet are read
    // as catalog nodes.
    void QueueCatalogOverflow(const uint8_t* extents);
    // After the walk: a file still waiting for overflow records that has a
    // name, a parent and a data fork goes to the store as it is; the rest
    // is dropped.
    void HandOverPendingFiles();
    // A file's length added to the progress; lengths are the volume's own
    // bytes, so the sum stops at the largest position instead of overflowing.
    void AddToProgress(int64_t Length) {
        const int64_t n = Length > 0 ? Length : 0;
        m_iProgressPos = n > INT64_MAX - m_iProgressPos ? INT64_MAX : m_iProgressPos + n;
    }

    uint64_t m_iProgressMax = 0;
    std::deque<tag_hfsarea> m_oPendingAreas;
    CSectorRunList m_oUnvisitedBlocks;
    uint64_t m_iAppleTimeBase = 0;
    std::map<uint32_t, std::unique_ptr<CFileObject>> m_oPendingItems;
    std::set<uint32_t> m_oAddedIds;
    int32_t m_iFileCount = 0;
    int32_t m_iFolderCount = 0;
    int64_t m_iProgressPos = 0;
    uint64_t m_iStartSector = 0;
    uint32_t m_iSectorSize = 512;
    uint32_t m_iBlockSize = 4096;
    uint32_t m_iTotalBlocks = 0;
    uint32_t m_iCatalogNodeSize = 8192;
    uint32_t m_iExtentsNodeSize = 4096;

private:
    // Key and record of a catalog leaf, each with the bytes behind it.
    void AddFolderRecord(const uint8_t* key, const uint8_t* record, size_t keyBytes);
    void AddFileRecord(const uint8_t* key, const uint8_t* record, size_t keyBytes);
    void AddFolderThread(const uint8_t* key, const uint8_t* record, size_t recordBytes);
    void AddFileThread(const uint8_t* key, const uint8_t* record, size_t recordBytes);
    // File system, not deleted, parent, object id, kind and folder mark, and
    // the name (an HFSUniStr255 in the bytes given).
    void StartItem(CFileObject& item, uint32_t parent, uint32_t object, bool folder, const uint8_t* name,
                   size_t nameBytes) const;
    // Whether the fork data (80 bytes) is consistent in blocks of the volume.
    bool IsForkValid(const uint8_t* fork) const;
    // Whether the record at offset of a leaf is sound; its end in next.
    bool IsCatalogRecordValid(const uint8_t* node, size_t size, size_t offset, size_t& next) const;
    // A new node size taken from a header node shortens the chunk: the
    // blocks behind the header node go back to the front of the queue.
    void RequeueBehindHeader(uint32_t first, uint32_t count, uint32_t kind, uint32_t nodeSize);

    std::unique_ptr<uint8_t[]> m_pNode;
    size_t m_iNodeCapacity = 0;
};

// Registers the HFS+ kind: type 8, its factory and the probe.
void RegisterHfsPlusFileSystem(CFileSystemKinds& kinds);

}  // namespace ravelcore
