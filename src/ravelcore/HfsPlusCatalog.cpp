// HFS+ B-tree nodes: their checks, the catalog's records as items, and the
// hand-over of items to the store.
#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "platform/Time.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/HfsPlus.h"
#include "ravelcore/UniversalFileSystem.h"

namespace ravelcore {

namespace {

// Node descriptor.
constexpr size_t kDescriptorSize = 14;
constexpr size_t kNodeKind = 8;
constexpr size_t kNodeHeight = 9;
constexpr size_t kNumRecords = 10;
constexpr size_t kNodeReserved = 12;
// Stored on disk as the byte 0xFF. Node kinds are therefore read through a cast to int8_t; as an
// unsigned byte, 255 would not equal -1.
constexpr int8_t kLeafNode = -1;
constexpr int8_t kIndexNode = 0;
constexpr int8_t kHeaderNode = 1;
constexpr int8_t kMapNode = 2;

// Header record, at 14 of the header node.
constexpr size_t kHeaderRecordSize = 106;
// Offsets from here to kReserved3 count from the start of the header record, not of the node: the
// node size lies at 14 + 18 = 32 of the node.
constexpr size_t kNodeSize = 18;
constexpr size_t kMaxKeyLength = 20;
constexpr size_t kReserved1 = 30;
constexpr size_t kBtreeType = 36;
constexpr size_t kKeyCompareType = 37;
constexpr size_t kAttributes = 38;
constexpr size_t kReserved3 = 42;

// Catalog records.
constexpr int16_t kFolderRecord = 1;
constexpr int16_t kFileRecord = 2;
constexpr int16_t kFolderThread = 3;
constexpr int16_t kFileThread = 4;
constexpr size_t kFolderRecordSize = 88;
constexpr size_t kFileRecordSize = 248;
// Type, reserved field, parent id and name length: 2 + 2 + 4 + 2 bytes. The name's units follow.
constexpr size_t kThreadHeaderSize = 10;
constexpr size_t kCatalogId = 8;
constexpr size_t kCreateDate = 12;
constexpr size_t kContentModDate = 16;
constexpr size_t kAttributeModDate = 20;
constexpr size_t kAccessDate = 24;
constexpr size_t kAdminFlags = 40;
constexpr size_t kRecordReserved = 84;
constexpr size_t kDataFork = 88;
constexpr size_t kResourceFork = 168;
// Counted from the start of the fork data, behind the logical size and the total block count,
// which is read at 12.
constexpr size_t kForkExtents = 16;
constexpr size_t kThreadParent = 4;
constexpr size_t kThreadName = 8;
constexpr size_t kExtentCount = 8;

// Extents overflow keys: keyLength, forkType, pad, fileID, startBlock.
constexpr size_t kExtentKeyForkType = 2;
constexpr size_t kExtentKeyPad = 3;
constexpr size_t kExtentKeyStartBlock = 8;
constexpr size_t kExtentRecordAt = 12;
// Eight extents of 8 bytes, a 4-byte start block and a 4-byte block count each.
constexpr size_t kExtentRecordSize = 64;

// A complete item: every field but the streams bit and those above it.
constexpr uint32_t kCompleteMask = 0xDFF;

// The bytes of a key's name: what the key holds behind its length and parent.
size_t KeyNameBytes(size_t keyBytes) { return keyBytes > 6 ? keyBytes - 6 : 0; }

constexpr uint32_t kNodeSizes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768};
constexpr uint32_t kKeyLengths[] = {6, 7, 10, 69, 74, 512, 516, 4096};

template <size_t N>
bool OneOf(uint32_t value, const uint32_t (&set)[N]) {
    for (const uint32_t v : set)
        if (v == value) return true;
    return false;
}

// The i-th entry of the offset table, counted from the node's end.
uint16_t TableEntry(const uint8_t* node, size_t size, size_t i) { return ReadBigEndianU16(node + size - 2 * (i + 1)); }

// No extent with exactly one of start and count zero, none in use after an
// empty one, each below the limit when one is given.
bool AreExtentsOrdered(const uint8_t* extents, uint64_t limit) {
    // Once an unused extent is seen, a used one behind it refuses the list: counts 5, 3, 0, 0
    // pass, 5, 0, 3 do not. A limit of 0 switches the range test off.
    bool ended = false;
    for (size_t i = 0; i < kExtentCount; ++i) {
        const uint32_t start = ReadBigEndianU32(extents + 8 * i);
        const uint32_t count = ReadBigEndianU32(extents + 8 * i + 4);
        if ((start == 0) != (count == 0)) return false;
        if (count == 0) {
            ended = true;
            continue;
        }
        if (ended) return false;
        if (limit != 0 && (start >= limit || count >= limit)) return false;
    }
    return true;
}

// Fewer than three of: modified before created, attributes changed before
// created, no creation date, accessed before created.
bool AreDatesPlausible(const uint8_t* record) {
    // The dates are unsigned, so with a creation date of 0 no other date can be earlier and the
    // sum is 1. A record is thus refused only when it has a creation date and all three other
    // dates lie before it.
    const uint32_t created = ReadBigEndianU32(record + kCreateDate);
    const int odd = (ReadBigEndianU32(record + kContentModDate) < created) +
                    (ReadBigEndianU32(record + kAttributeModDate) < created) + (created == 0) +
                    (ReadBigEndianU32(record + kAccessDate) < created);
    return odd < 3;
}

}  // namespace

bool IsNodeEmpty(const uint8_t* node, size_t size) { return IsZeroBuffer(node, size); }

bool IsNodeDescriptorValid(const uint8_t* node, size_t size) {
    // The size test comes first because the reads below need the whole 14-byte descriptor.
    if (size < kDescriptorSize || ReadBigEndianU16(node + kNodeReserved) != 0) return false;
    const int8_t kind = int8_t(node[kNodeKind]);
    const uint8_t height = node[kNodeHeight];
    switch (kind) {
        // A header node holds exactly three records and stands outside the levels of the tree,
        // hence height 0. Leaves are level 1.
        case kHeaderNode: return height == 0 && ReadBigEndianU16(node + kNumRecords) == 3;
        case kLeafNode: return height == 1;
        case kIndexNode:
        case kMapNode: return height != 0;
        default: return false;
    }
}

bool IsNodeOffsetTableValid(const uint8_t* node, size_t size) {
    if (size < kDescriptorSize) return false;
    // The table has one entry more than the node has records; the extra one gives the start of the
    // free space. Two records mean three entries, in the last 6 bytes of the node.
    const size_t entries = size_t(ReadBigEndianU16(node + kNumRecords)) + 1;
    if (2 * entries + kDescriptorSize > size) return false;
    uint16_t previous = 0;
    for (size_t i = 0; i < entries; ++i) {
        const uint16_t offset = TableEntry(node, size, i);
        // Offsets must rise strictly, so no record is empty and none overlaps the one before it.
        if (offset == 0 || offset <= previous) return false;
        if (i == 0 && offset != kDescriptorSize) return false;
        // An entry may not point behind its own slot. In a node of 4,096 bytes with 3 records the
        // last entry lies at 4,088 and may be 4,088 at most, which is a node without free space.
        if (offset > size - 2 * i - 2) return false;
        previous = offset;
    }
    return true;
}

bool IsHeaderRecordValid(const uint8_t* node, size_t size) {
    // The descriptor and the record together need 14 + 106 = 120 bytes; the reads below stay
    // inside them.
    if (size < kDescriptorSize + kHeaderRecordSize) return false;
    const uint8_t* r = node + kDescriptorSize;
    if (ReadBigEndianU16(r + kReserved1) != 0) return false;
    if (!IsZeroBuffer(r + kReserved3, 64)) return false;
    if (!OneOf(ReadBigEndianU16(r + kNodeSize), kNodeSizes)) return false;
    if (!OneOf(ReadBigEndianU16(r + kMaxKeyLength), kKeyLengths)) return false;
    if (r[kBtreeType] != 0) return false;
    const uint8_t compare = r[kKeyCompareType];
    if (compare != 0 && compare != 0xBC && compare != 0xCF) return false;
    // Only the three lowest attribute bits may be set: 6 passes, 8 does not.
    return (ReadBigEndianU32(r + kAttributes) & ~uint32_t(7)) == 0;
}

// Checks one fork's 80 bytes against themselves: the logical size must fit in the fork's total
// blocks, and the eight extents held here may not exceed that total. They may fall short of it,
// since a fragmented fork continues in the extents overflow file. Needs a block size other than 0.
bool CHfsPlusFileSystem::IsForkValid(const uint8_t* fork) const {
    const uint64_t logical = ReadBigEndianU64(fork);
    const uint32_t total = ReadBigEndianU32(fork + 12);
    // Rounds up without an addition to the size, which could overflow for a damaged value. With
    // blocks of 4,096 bytes, a size of 10,000 gives 2 + 1 = 3 blocks.
    if (logical / m_iBlockSize + (logical % m_iBlockSize != 0) > total) return false;
    uint64_t sum = 0;
    for (size_t i = 0; i < kExtentCount; ++i) {
        sum += ReadBigEndianU32(fork + kForkExtents + 8 * i + 4);
        if (sum > total) return false;
    }
    // The limit 0 leaves only the pairing and order tests; extents are not compared with the
    // volume's block count here.
    return AreExtentsOrdered(fork + kForkExtents, 0);
}

// Checks the key and record at offset and works out from their own lengths where the next key
// starts. IsCatalogLeafValid compares that end with the offset table, so two independent
// descriptions of the node must agree. next is set only on success.
bool CHfsPlusFileSystem::IsCatalogRecordValid(const uint8_t* node, size_t size, size_t offset, size_t& next) const {
    if (offset + 8 > size) return false;
    const uint8_t* key = node + offset;
    const uint16_t keyLength = ReadBigEndianU16(key);
    if (ReadBigEndianU32(key + 2) == 0) return false;
    // The key length leaves out its own two bytes and covers the parent id (4), the name length
    // (2) and the name's units. A name of 3 units gives 12, and the record starts 14 bytes behind
    // the key's start.
    if (keyLength != 2 * size_t(ReadBigEndianU16(key + 6)) + 6) return false;
    const size_t at = offset + keyLength + 2;
    if (at + 2 > size) return false;
    const uint8_t* r = node + at;
    const int16_t type = ReadBigEndianI16(r);
    size_t length = 0;
    if (type == kFolderThread || type == kFileThread) {
        if (at + kThreadHeaderSize > size) return false;
        if (ReadBigEndianU16(r + 2) != 0 || ReadBigEndianU32(r + kThreadParent) == 0) return false;
        // A thread's length depends on its name: 3 units make 10 + 6 = 16 bytes. The name length
        // may be read because the ten header bytes were tested just before.
        length = kThreadHeaderSize + 2 * size_t(ReadBigEndianU16(r + kThreadName));
        if (at + length > size) return false;
    } else if (type == kFolderRecord) {
        length = kFolderRecordSize;
        if (at + length > size) return false;
        if (ReadBigEndianU32(r + kRecordReserved) != 0 || r[kAdminFlags] >= 8) return false;
        if (!AreDatesPlausible(r)) return false;
    } else if (type == kFileRecord) {
        length = kFileRecordSize;
        if (at + length > size) return false;
        if (ReadBigEndianU32(r + 4) != 0 || ReadBigEndianU32(r + kRecordReserved) != 0) return false;
        if (!IsForkValid(r + kDataFork) || !IsForkValid(r + kResourceFork)) return false;
        // A copied file keeps its older modification date, and the access
        // date may be a second before the creation: dates refuse a file
        // only as they refuse a folder.
        if (!AreDatesPlausible(r)) return false;
        const uint32_t created = ReadBigEndianU32(r + kCreateDate);
        if (r[kAdminFlags] >= 8) return false;
        // One of the three oddities is tolerated, two refuse the record.
        const int odd = (ReadBigEndianU16(r + 62) != 0) + (ReadBigEndianU16(r + 74) != 0) + (created == 0);
        if (odd > 1) return false;
    } else {
        return false;
    }
    next = at + length;
    return true;
}

// Walks the records by their own lengths and accepts the leaf only as a whole: a single unsound
// record refuses it, and ProcessCatalogLeaf then does not run.
bool CHfsPlusFileSystem::IsCatalogLeafValid(const uint8_t* node, size_t size) const {
    // The offset table is read from the end of a node of the catalog's node size.
    const size_t nodeBytes = std::min<size_t>(size, m_iCatalogNodeSize);
    if (nodeBytes < kDescriptorSize) return false;
    const size_t records = ReadBigEndianU16(node + kNumRecords);
    // Makes room for all entries the loop reads, the free-space entry after the last record
    // included.
    if (2 * (records + 1) + kDescriptorSize > nodeBytes) return false;
    size_t offset = kDescriptorSize;
    for (size_t i = 0; i < records; ++i) {
        size_t next = 0;
        if (!IsCatalogRecordValid(node, nodeBytes, offset, next)) return false;
        // Entry i + 1 is where record i must end. A first record with an 8-byte key and a 16-byte
        // thread starts at 14 and ends at 38, so entry 1 must be 38. For the last record this is
        // the free-space entry.
        if (next != TableEntry(node, nodeBytes, i + 1)) return false;
        offset = next;
    }
    return true;
}

// The bytes of the node at the chunk's start: the tree's node size as known,
// or for a header node the size its header record gives (its offset table
// ends there, not at the end of a chunk read with the size assumed before).
static size_t NodeBytes(const uint8_t* node, size_t size, uint32_t nodeSize) {
    size_t bytes = std::min<size_t>(size, nodeSize);
    if (size >= kDescriptorSize + kHeaderRecordSize && int8_t(node[kNodeKind]) == kHeaderNode) {
        const uint16_t declared = ReadBigEndianU16(node + kDescriptorSize + kNodeSize);
        // A declared size larger than the chunk is not used, as the table would lie behind the
        // bytes read. In an 8,192-byte chunk whose header declares 4,096, the offset table is
        // looked for at the end of the first 4,096 bytes.
        if (OneOf(declared, kNodeSizes) && declared <= size) bytes = declared;
    }
    return bytes;
}

// Takes one chunk of the catalog file through the checks, cheapest first, and acts on two kinds. A
// header node sets the node size for the chunks that follow, a leaf gives its records to
// ProcessCatalogLeaf. Index and map nodes have no further effect, since leaves are found by
// visiting blocks and not by following pointers.
void CHfsPlusFileSystem::ProcessCatalogNode(uint32_t first, uint32_t count, const uint8_t* node, size_t size) {
    // Marked before any check, so that a refused or throwing node does not come back later as an
    // unvisited block.
    MarkVisited(first, count);
    try {
        if (IsNodeEmpty(node, size) || !IsNodeDescriptorValid(node, size)) return;
        const size_t bytes = NodeBytes(node, size, m_iCatalogNodeSize);
        if (!IsNodeOffsetTableValid(node, bytes)) return;
        const int8_t kind = int8_t(node[kNodeKind]);
        if (kind == kHeaderNode) {
            if (!IsHeaderRecordValid(node, bytes)) return;
            m_iCatalogNodeSize = ReadBigEndianU16(node + kDescriptorSize + kNodeSize);
            // The whole chunk was marked visited above; without requeuing, the nodes behind a
            // shorter header node would be passed over.
            RequeueBehindHeader(first, count, HFS_AREA_CATALOG, m_iCatalogNodeSize);
        } else if (kind == kLeafNode) {
            if (IsCatalogLeafValid(node, bytes)) ProcessCatalogLeaf(node, bytes);
        }
    } catch (const std::exception&) {
        // the node ends here; the load goes on
    }
}

// Walks the records by length, as IsCatalogLeafValid did, and hands each to the builder of its
// type. The bounds are tested again here, and the first record that does not fit ends the walk:
// without its length the next key cannot be found.
void CHfsPlusFileSystem::ProcessCatalogLeaf(const uint8_t* node, size_t size) {
    const size_t nodeBytes = std::min<size_t>(size, m_iCatalogNodeSize);
    if (nodeBytes < kDescriptorSize) return;
    const int16_t records = ReadBigEndianI16(node + kNumRecords);
    size_t offset = kDescriptorSize;
    size_t recordSize = 0;
    // Bytes to leave for the offset table: 2 for the free-space entry, and 2 more for each record
    // reached. At the last of 3 records it is 8, the whole table of 4 entries.
    size_t allowance = 2;
    for (int16_t i = 0; i < records && offset + 8 < nodeBytes; ++i) {
        const uint8_t* key = node + offset;
        const size_t keySize = size_t(ReadBigEndianU16(key)) + 2;
        if (offset + keySize + 2 > nodeBytes) break;
        const uint8_t* record = key + keySize;
        const int16_t type = ReadBigEndianI16(record);
        if (type == kFolderRecord) recordSize = kFolderRecordSize;
        else if (type == kFileRecord) recordSize = kFileRecordSize;
        else if (type == kFolderThread || type == kFileThread) {
            if (offset + keySize + kThreadHeaderSize > nodeBytes) break;
            recordSize = kThreadHeaderSize + 2 * size_t(ReadBigEndianU16(record + kThreadName));
        }
        // A record may end where the offset table begins: a full node's last
        // record does.
        allowance += 2;
        if (offset + keySize + recordSize + allowance > nodeBytes) break;
        // Folder and file records take their name from the key and so get the key's size. Threads
        // carry the name in the record and get the record's size.
        switch (type) {
            case kFolderRecord: AddFolderRecord(key, record, keySize); break;
            case kFileRecord: AddFileRecord(key, record, keySize); break;
            case kFolderThread: AddFolderThread(key, record, recordSize); break;
            case kFileThread: AddFileThread(key, record, recordSize); break;
            default: break;
        }
        offset += keySize + recordSize;
    }
}

void CHfsPlusFileSystem::StartItem(CFileObject& item, uint32_t parent, uint32_t object, bool folder,
                                   const uint8_t* name, size_t nameBytes) const {
    item.SetFileSystemId(m_iFsId);
    item.SetIsDeleted(false);
    item.SetParentId(parent);
    item.SetObjectId(object);
    item.SetFileType(folder ? STREAM_DIRECTORY : STREAM_DATA);
    item.SetIsFolder(folder);
    WideString text;
    // nameBytes includes the two bytes of the name length; it keeps a false length from reading
    // units beyond the key or record.
    HfsCharConverter().ConvertHfsName(name, nameBytes, text);
    item.SetName(text);
}

void CHfsPlusFileSystem::AddFolderRecord(const uint8_t* key, const uint8_t* r, size_t keyBytes) {
    CFileObject item;
    // The parent id and the name come from the key, the folder's own id from the record. Threads
    // have the two ids the other way round.
    StartItem(item, ReadBigEndianU32(key + 2), ReadBigEndianU32(r + kCatalogId), true, key + 6, KeyNameBytes(keyBytes));
    item.SetLength(0);
    item.SetDateTime(FormatHfsDate(r + kContentModDate));
    // A folder has no forks, so the run-list mark is set by hand, with no stream attached.
    item.OrValidMask(FOV_RUN_LISTS | FOV_COMPLETE);
    item.SetBytesPerFsCluster(m_iBlockSize);
    item.UpdateCompleteFlag();
    AddOrMergeItem(item);
}

void CHfsPlusFileSystem::AddFileRecord(const uint8_t* key, const uint8_t* r, size_t keyBytes) {
    CFileObject item;
    StartItem(item, ReadBigEndianU32(key + 2), ReadBigEndianU32(r + kCatalogId), false, key + 6, KeyNameBytes(keyBytes));
    // The length is the data fork's, the stream that is saved.
    const int64_t dataSize = int64_t(ReadBigEndianU64(r + kDataFork));
    const int64_t resourceSize = int64_t(ReadBigEndianU64(r + kResourceFork));
    item.SetLength(dataSize);
    item.SetDateTime(FormatHfsDate(r + kContentModDate));
    item.SetHfsForkExtents(STREAM_DATA, dataSize, r + kDataFork + kForkExtents);
    // An empty resource fork adds no stream.
    if (resourceSize != 0) item.SetHfsForkExtents(STREAM_RESOURCE, resourceSize, r + kResourceFork + kForkExtents);
    item.SetBytesPerFsCluster(m_iBlockSize);
    item.UpdateCompleteFlag();
    AddOrMergeItem(item);
}

// Builds a folder from its thread alone. A thread key holds the folder's own id where other keys
// hold the parent, and the parent stands in the record.
void CHfsPlusFileSystem::AddFolderThread(const uint8_t* key, const uint8_t* r, size_t recordBytes) {
    CFileObject item;
    StartItem(item, ReadBigEndianU32(r + kThreadParent), ReadBigEndianU32(key + 2), true, r + kThreadName,
              recordBytes - kThreadName);
    item.SetLength(0);
    // A thread has no date. The empty one is set so that the item can count as whole without the
    // folder record.
    item.SetDateTime(WideString());
    item.OrValidMask(FOV_RUN_LISTS | FOV_COMPLETE);
    item.SetBytesPerFsCluster(m_iBlockSize);
    AddOrMergeItem(item);
}

// A file thread gives only ids, kind and name. Length, date and extents come from the file record,
// so this item waits in m_oPendingItems unless the file was already added.
void CHfsPlusFileSystem::AddFileThread(const uint8_t* key, const uint8_t* r, size_t recordBytes) {
    CFileObject item;
    StartItem(item, ReadBigEndianU32(r + kThreadParent), ReadBigEndianU32(key + 2), false, r + kThreadName,
              recordBytes - kThreadName);
    item.SetBytesPerFsCluster(m_iBlockSize);
    AddOrMergeItem(item);
}

// Tests the first record only, at 14 of the node: it needs 14 + 12 + 64 = 90 bytes.
// ProcessExtentsLeaf tests the later records one by one.
bool CHfsPlusFileSystem::IsExtentsLeafValid(const uint8_t* node, size_t size) const {
    const size_t key = kDescriptorSize;
    if (key + kExtentRecordAt + kExtentRecordSize > size) return false;
    const uint8_t* k = node + key;
    if (k[kExtentKeyPad] != 0) return false;
    if (k[kExtentKeyForkType] != 0x00 && k[kExtentKeyForkType] != 0xFF) return false;
    if (!OneOf(ReadBigEndianU16(k), kKeyLengths)) return false;
    // With a block count of 0 any start block is refused here, before AreExtentsOrdered could take
    // that 0 as "no limit".
    if (ReadBigEndianU32(k + kExtentKeyStartBlock) >= m_iTotalBlocks) return false;
    return AreExtentsOrdered(k + kExtentRecordAt, m_iTotalBlocks) && m_iTotalBlocks != 0;
}

void CHfsPlusFileSystem::ProcessExtentsNode(uint32_t first, uint32_t count, const uint8_t* node, size_t size) {
    MarkVisited(first, count);
    try {
        if (IsNodeEmpty(node, size) || !IsNodeDescriptorValid(node, size)) return;
        const size_t bytes = NodeBytes(node, size, m_iExtentsNodeSize);
        const int8_t kind = int8_t(node[kNodeKind]);
        if (kind == kHeaderNode && !IsHeaderRecordValid(node, bytes)) return;
        if (kind == kLeafNode && !IsExtentsLeafValid(node, bytes)) return;
        // The table check must come before ProcessExtentsLeaf, which finds its records through the
        // table.
        if (!IsNodeOffsetTableValid(node, bytes)) return;
        if (kind == kHeaderNode) {
            m_iExtentsNodeSize = ReadBigEndianU16(node + kDescriptorSize + kNodeSize);
            RequeueBehindHeader(first, count, HFS_AREA_EXTENTS, m_iExtentsNodeSize);
        }
        if (kind == kLeafNode) ProcessExtentsLeaf(node, bytes);
    } catch (const std::exception&) {
        // the node ends here; the load goes on
    }
}

// Reaches each record through the offset table and not by adding up lengths, so an unsound record
// is skipped alone and the ones behind it are still read.
void CHfsPlusFileSystem::ProcessExtentsLeaf(const uint8_t* node, size_t size) {
    if (size < kDescriptorSize) return;
    const size_t records = ReadBigEndianU16(node + kNumRecords);
    if (2 * records + kDescriptorSize > size) return;
    for (size_t i = 0; i < records; ++i) {
        const size_t offset = TableEntry(node, size, i);
        if (offset < kDescriptorSize || offset + kExtentRecordAt + kExtentRecordSize > size) continue;
        const uint8_t* key = node + offset;
        const uint8_t forkType = key[kExtentKeyForkType];
        if (key[kExtentKeyPad] != 0 || (forkType != 0x00 && forkType != 0xFF)) continue;
        const uint32_t fileId = ReadBigEndianU32(key + 4);
        const uint32_t startBlock = ReadBigEndianU32(key + kExtentKeyStartBlock);
        const uint8_t* extents = key + kExtentRecordAt;
        // The catalog's id is below the first user id, so AddOrMergeItem drops the item built from
        // this record; queuing the blocks is what the record is used for.
        if (fileId == HFS_CATALOG_FILE_ID && forkType == 0x00) QueueCatalogOverflow(extents);
        // The record continues the fork at its key's start block. The kind
        // of item is left to the file record: an overflow record does not
        // know it.
        CFileObject item;
        item.SetFileSystemId(m_iFsId);
        item.SetObjectId(fileId);
        item.SetIsFolder(false);
        item.SetIsDeleted(false);
        item.SetBytesPerFsCluster(m_iBlockSize);
        WideString name;
        CFileObject::GetStreamName(forkType == 0x00 ? STREAM_DATA : STREAM_RESOURCE, name);
        // The start block counts within the fork: if the file record's eight extents cover 100
        // blocks, the first overflow record has 100 here. It places the extents in the stream even
        // when records arrive out of order.
        item.AddHfsExtentsToStream(name, extents, startBlock);
        item.OrValidMask(FOV_RUN_LISTS);
        AddOrMergeItem(item);
    }
}

void CHfsPlusFileSystem::QueueCatalogOverflow(const uint8_t* extents) {
    // Only blocks not visited yet are queued, and they leave the unvisited
    // ones at once: a block is read as a catalog node once however many
    // records name it.
    for (size_t i = 0; i < kExtentCount; ++i) {
        // Both values are widened to 64 bits, so their sum below cannot wrap.
        const uint64_t start = ReadBigEndianU32(extents + 8 * i);
        const uint64_t count = ReadBigEndianU32(extents + 8 * i + 4);
        if (count == 0) break;
        // Cut at the end of the volume. For an extent starting behind that end, no run passes the
        // from < to test.
        const uint64_t end = std::min<uint64_t>(start + count, m_iTotalBlocks);
        // The runs are collected first because RemoveRange changes the list the loop is walking.
        std::vector<std::pair<uint64_t, uint64_t>> runs;
        const auto& parts = m_oUnvisitedBlocks.Parts();
        // Finds the first unvisited part that ends behind start; the parts must be sorted and end
        // positions are exclusive. With 0 to 100 and 200 to 300 unvisited, an extent of 200 blocks
        // at 50 gives the runs 50 to 100 and 200 to 250.
        auto it = std::upper_bound(parts.begin(), parts.end(), start,
                                   [](uint64_t value, const tag_runlistpart& part) { return value < part.iEndPos; });
        for (; it != parts.end() && it->iStartPos < end; ++it) {
            const uint64_t from = std::max<uint64_t>(it->iStartPos, start);
            const uint64_t to = std::min<uint64_t>(it->iEndPos, end);
            if (from < to) runs.emplace_back(from, to - from);
        }
        for (const auto& [from, length] : runs) {
            m_oUnvisitedBlocks.RemoveRange(from, length);
            m_oPendingAreas.push_back({uint32_t(from), uint32_t(length), HFS_AREA_CATALOG});
        }
    }
}

WideString CHfsPlusFileSystem::FormatHfsDate(const uint8_t* date) const {
    // Seconds become units of 100 ns, the scale of a FILETIME: one hour is 3,600 * 10,000,000. The
    // cast comes first because the product does not fit in 32 bits. A date that cannot be
    // converted gives an empty text.
    const uint64_t time = uint64_t(ReadBigEndianU32(date)) * 10000000ULL + m_iAppleTimeBase;
    SYSTEMTIME st{};
    if (!FileTimeToSystemTime(UInt64ToFileTime(time), st)) return {};
    st.wMilliseconds = 0;
    TDateTime value = 0;
    if (!TrySystemTimeToDateTime(st, value)) return {};
    return LostFolderDateText(value);
}

// Receives the items of all record builders and decides by object id. A whole item goes to the
// store once, a part for an id already stored is dropped, and any other part is merged with what
// waits under its id or starts waiting itself. Records of one file may therefore arrive in any
// order.
void CHfsPlusFileSystem::AddOrMergeItem(CFileObject& item) {
    item.SetBytesPerFsCluster(m_iBlockSize);
    item.UpdateCompleteFlag();
    const uint32_t mask = item.GetValidMask();
    tag_fsobjectinfo& info = item.m_oFileInfo;
    const uint32_t id = info.oFileInfo.iObjectId;
    // Drops the special files and the root folder itself; the line below ties the root's children
    // to POS_ROOT instead.
    if (id < HFS_FIRST_USER_ID) return;
    if ((mask & FOV_PARENT_ID) && info.oFileInfo.iParentId == HFS_ROOT_FOLDER_ID) info.oFileInfo.iParentId = POS_ROOT;
    if ((mask & kCompleteMask) == kCompleteMask) {
        // A folder's thread and its record both describe it whole: the
        // store gets it once.
        if (!m_oAddedIds.insert(id).second) return;
        if (info.oFileInfo.bIsFolder) {
            ++m_iFolderCount;
        } else {
            ++m_iFileCount;
            AddToProgress(info.oFileInfo.iLength);
        }
        UniversalFileSystem().AddFileObject(item);
        // Parts that waited for this id are no longer needed.
        m_oPendingItems.erase(id);
        return;
    }
    if (m_oAddedIds.count(id) != 0) return;
    const auto found = m_oPendingItems.find(id);
    if (found != m_oPendingItems.end()) {
        CFileObject& pending = *found->second;
        pending.MergeFrom(item);
        // An overflow record's stream does not know the fork's size: the
        // file record's does.
        for (CPhysicalRunList& stream : pending.m_oFileInfo.oRunLists) {
            // Covers an overflow record that came before its file record: the waiting stream has
            // size 0 and takes the size of the stream with the same name in the new item. If that
            // size is 0 too, the stream stays open for a later record.
            if (stream.GetDataSize() != 0) continue;
            for (const CPhysicalRunList& other : item.m_oFileInfo.oRunLists)
                if (other.GetName() == stream.GetName()) stream.SetDataSize(other.GetDataSize());
        }
        // Run again after the merge and the sizes, as both can change whether the item is whole.
        pending.UpdateCompleteFlag();
        if ((pending.GetValidMask() & kCompleteMask) == kCompleteMask) {
            // Ownership moves to a local before the entry is erased, so the item outlives its
            // place in the map while the call below counts and stores it.
            const std::unique_ptr<CFileObject> whole = std::move(found->second);
            m_oPendingItems.erase(found);
            AddOrMergeItem(*whole);
        }
        return;
    }
    auto pending = std::make_unique<CFileObject>();
    // The caller's item is a local of its builder and ends with it, so the map keeps an object of
    // its own.
    pending->AssignFrom(item);
    m_oPendingItems[id] = std::move(pending);
}

}  // namespace ravelcore
