// Extents-overflow index and leaf nodes of HFS and HFS+.
#include <algorithm>

#include "engine/hfs/QnHFSBTreeInternal.h"

using namespace hfsbtree;

namespace {

// Recognises and reads the index and leaf nodes of the extents-overflow tree in the HFS and HFS+
// layouts. A node is judged while its records are still big-endian, either whole through
// CanInitFromObject or record by record through IsValidRecord during a scan. Once it is accepted,
// RecordsToIntelByteOrder turns key fields, child pointers and extents to host order in place. The
// getters read those converted bytes, so they give right values only after that step. It must run
// once per record, since a second swap would restore disk order.
constexpr uint32_t HFS_EXTENTS_NODE_SIZE = 512, HFSPLUS_MIN_EXTENTS_NODE_SIZE = 512;
// Each size is the key plus its payload: for HFS 8 + 4 with a child pointer and 8 + 3 × 4 with
// three extents, for HFS+ 12 + 4 and 12 + 8 × 8 with eight extents.
constexpr size_t HFS_EXT_RECORD = 12, HFS_EXT_LEAF_RECORD = 20, PLUS_EXT_RECORD = 16, PLUS_EXT_LEAF_RECORD = 76;

// Key fields: HFS xkrFkType 1, xkrFNum 2, xkrFABN 6, then the pointer or the
// extents at 8; HFS+ forkType 2, fileID 4, startBlock 8, then 12.
namespace HFSKey {
constexpr size_t forkType = 1, fileID = 2, startBlock = 6, data = 8;
}
namespace PlusKey {
constexpr size_t forkType = 2, fileID = 4, startBlock = 8, data = 12;
}

bool HFSExtIndexRecordIsValid(const void* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                              uint32_t MaxNode) {
    const auto* p = static_cast<const uint8_t*>(Record);
    // The sign is tested before the cast, because -1 would become 4294967295 and look like ample
    // room to the key check.
    if (Length < 0 || !HFSIsExtKeyValid(p, uint32_t(Length), Bound)) return false;
    const uint32_t child = BE32(p + HFSKey::data);
    // Node 0 holds the tree's header, so an index record cannot point to it. MaxNode itself still
    // passes.
    if (child == 0 || child > MaxNode) return false;
    RecordSize = HFS_EXT_RECORD;
    return true;
}

// Used only while scanning, through IsValidRecord; whole HFS+ nodes are tested with
// PlusExtKeyPlausible instead.
bool PlusExtIndexRecordIsValid(const void* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                               uint32_t MaxNode) {
    const auto* p = static_cast<const uint8_t*>(Record);
    if (Length < 0 || !HFSPlusIsExtKeyValid(p, uint32_t(Length), Bound)) return false;
    const uint32_t child = BE32(p + PlusKey::data);
    if (child == 0 || child > MaxNode) return false;
    RecordSize = PLUS_EXT_RECORD;
    return true;
}

// The last parameter is unnamed because a leaf has no child to bound; it stays so that the
// function fits TRecordCheck.
bool HFSExtLeafRecordIsValid(const void* Record, int32_t Length, int32_t& RecordSize, int64_t Bound, uint32_t) {
    const auto* p = static_cast<const uint8_t*>(Record);
    // The signed comparison also refuses a negative Length, and it guarantees the four extent
    // bytes read next.
    if (Length < int32_t(HFS_EXT_LEAF_RECORD) || !HFSIsExtKeyValid(p, uint32_t(Length), Bound)) return false;
    // Only the first extent must be filled, with a nonzero start and count. The other two may be
    // empty, which is where GetRunList stops.
    if (BE16(p + HFSKey::data) == 0 || BE16(p + HFSKey::data + 2) == 0) return false;
    RecordSize = HFS_EXT_LEAF_RECORD;
    return true;
}

bool PlusExtLeafRecordIsValid(const void* Record, int32_t Length, int32_t& RecordSize, int64_t Bound, uint32_t) {
    const auto* p = static_cast<const uint8_t*>(Record);
    if (Length < int32_t(PLUS_EXT_LEAF_RECORD) || !HFSPlusIsExtKeyValid(p, uint32_t(Length), Bound)) return false;
    const uint32_t start = BE32(p + PlusKey::data), count = BE32(p + PlusKey::data + 4);
    // Looks at the first of the eight extents only. With a Bound of 1000, starts 2 to 1000 and
    // counts 1 to 1000 pass.
    if (start <= 1 || start > Bound || count == 0 || count > Bound) return false;
    RecordSize = PLUS_EXT_LEAF_RECORD;
    return true;
}

// The HFS+ key tests the node classes apply to whole nodes: the first
// record of an index may cover block 0 of a fork.
bool PlusExtKeyPlausible(const uint8_t* p, uint32_t Length, uint32_t MinLength, int64_t SectorsCount) {
    // The length comes first so that short-circuiting keeps the later reads inside the record. The
    // key length of 10 leaves out its own two bytes: 2 for fork type and padding, 4 for the file
    // ID, 4 for the start block, which puts the payload at 12.
    return Length >= MinLength && BE16(p) == 10 && (p[PlusKey::forkType] == 0 || p[PlusKey::forkType] == 0xFF) &&
           BE32(p + PlusKey::fileID) != 0 && BE32(p + PlusKey::startBlock) < SectorsCount;
}

// Any nonzero byte counts as the resource fork, not just 0xFF.
TForkType ForkTypeOf(uint8_t Type) { return Type != 0 ? fkResource : fkData; }

}  // namespace

// ---- HFS extents index ----

bool THFSBTExtIndexNode::CanInitFromObject(const THFSBTreeNode& Node, uint32_t, int64_t SectorsCount) {
    // Node must still be in disk order, as the record check reads big-endian fields. HalfSectors
    // bounds the child numbers: 2000 sectors allow children 1 to 1000.
    return Node.GetNodeType() == ntIndex && Node.GetNodeSize() == HFS_EXTENTS_NODE_SIZE &&
           AllRecordsValid(Node, HFSExtIndexRecordIsValid, SectorsCount, HalfSectors(SectorsCount));
}

bool THFSBTExtIndexNode::InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount) {
    // The test is evaluated before InitScannable copies or swaps anything, so Node may be this
    // very object, as it is when InitFromBuffer calls here.
    return InitScannable(Node, CanInitFromObject(Node, BytesPerSector, SectorsCount));
}

bool THFSBTExtIndexNode::IsValidRecord(const uint8_t* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                                       uint32_t MaxNode) const {
    // The hook CollectRecords calls at each offset; sharing the function with CanInitFromObject
    // keeps scanned and whole nodes under one rule.
    return HFSExtIndexRecordIsValid(Record, Length, RecordSize, Bound, MaxNode);
}

void THFSBTExtIndexNode::RecordsToIntelByteOrder(int32_t FromIndex) {
    // Starting at FromIndex lets a scan append to a node that already holds converted records:
    // with 5 present, it passes 5 and the old ones are not swapped back. Key length and fork type
    // are single bytes and need no swap.
    for (int32_t i = std::max(FromIndex, 0); i < GetRecordsCount(); ++i) {
        uint8_t* r = RecordData(i);
        SwapAt<uint32_t>(r + HFSKey::fileID);
        SwapAt<uint16_t>(r + HFSKey::startBlock);
        SwapAt<uint32_t>(r + HFSKey::data);
    }
}

uint32_t THFSBTExtIndexNode::GetFileId(int32_t Index) const {
    // A bad index gives 0 instead of reading through the null pointer that GetRecordRawData would
    // return.
    return ValidIndex(Index) ? HostValue<uint32_t>(GetRecordRawData(Index) + HFSKey::fileID) : 0;
}
TForkType THFSBTExtIndexNode::GetForkType(int32_t Index) const {
    return ValidIndex(Index) ? ForkTypeOf(GetRecordRawData(Index)[HFSKey::forkType]) : fkData;
}
uint32_t THFSBTExtIndexNode::GetStartCluster(int32_t Index) const {
    return ValidIndex(Index) ? HostValue<uint16_t>(GetRecordRawData(Index) + HFSKey::startBlock) : 0;
}
uint32_t THFSBTExtIndexNode::GetDataId(int32_t Index) const {
    return ValidIndex(Index) ? HostValue<uint32_t>(GetRecordRawData(Index) + HFSKey::data) : 0;
}

// ---- HFS+ extents index ----

bool THFSPlusBTExtIndexNode::CanInitFromObject(const THFSBTreeNode& Node, uint32_t, int64_t SectorsCount) {
    // An empty node is refused here, since the loop below would otherwise accept it without having
    // tested anything.
    if (Node.GetNodeType() != ntIndex || Node.GetRecordsCount() < 1 ||
        Node.GetNodeSize() < HFSPLUS_MIN_EXTENTS_NODE_SIZE)
        return false;
    const uint32_t maxChild = HalfSectors(SectorsCount);
    for (int32_t i = 0; i < Node.GetRecordsCount(); ++i) {
        const uint8_t* p = Node.GetRecordRawData(i);
        if (!PlusExtKeyPlausible(p, Node.GetRecordSize(i), PLUS_EXT_RECORD, SectorsCount)) return false;
        const uint32_t child = BE32(p + PlusKey::data);
        // Stricter than the scan's check by one: with 2000 sectors maxChild is 1000, and child
        // 1000 is refused here but passes PlusExtIndexRecordIsValid.
        if (child == 0 || child >= maxChild) return false;
    }
    return true;
}

bool THFSPlusBTExtIndexNode::InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector,
                                            int64_t SectorsCount) {
    return InitScannable(Node, CanInitFromObject(Node, BytesPerSector, SectorsCount));
}

bool THFSPlusBTExtIndexNode::IsValidRecord(const uint8_t* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                                           uint32_t MaxNode) const {
    return PlusExtIndexRecordIsValid(Record, Length, RecordSize, Bound, MaxNode);
}

void THFSPlusBTExtIndexNode::RecordsToIntelByteOrder(int32_t FromIndex) {
    // The 16-bit key length at offset 0 is not swapped, so it stays big-endian even in a converted
    // record.
    for (int32_t i = std::max(FromIndex, 0); i < GetRecordsCount(); ++i) {
        uint8_t* r = RecordData(i);
        SwapAt<uint32_t>(r + PlusKey::fileID);
        SwapAt<uint32_t>(r + PlusKey::startBlock);
        SwapAt<uint32_t>(r + PlusKey::data);
    }
}

uint32_t THFSPlusBTExtIndexNode::GetFileId(int32_t Index) const {
    return ValidIndex(Index) ? HostValue<uint32_t>(GetRecordRawData(Index) + PlusKey::fileID) : 0;
}
TForkType THFSPlusBTExtIndexNode::GetForkType(int32_t Index) const {
    return ValidIndex(Index) ? ForkTypeOf(GetRecordRawData(Index)[PlusKey::forkType]) : fkData;
}
uint32_t THFSPlusBTExtIndexNode::GetStartCluster(int32_t Index) const {
    // 0 is also a real answer, because an index record may cover block 0, so a caller must check
    // the index itself to tell the two apart.
    return ValidIndex(Index) ? HostValue<uint32_t>(GetRecordRawData(Index) + PlusKey::startBlock) : 0;
}
uint32_t THFSPlusBTExtIndexNode::GetDataId(int32_t Index) const {
    return ValidIndex(Index) ? HostValue<uint32_t>(GetRecordRawData(Index) + PlusKey::data) : 0;
}

// ---- HFS extents leaf ----

bool THFSBTExtLeafNode::CanInitFromObject(const THFSBTreeNode& Node, uint32_t, int64_t SectorsCount) {
    // The leaf check ignores its MaxNode argument, hence the 0.
    return Node.GetNodeType() == ntLeaf && Node.GetNodeSize() == HFS_EXTENTS_NODE_SIZE &&
           AllRecordsValid(Node, HFSExtLeafRecordIsValid, SectorsCount, 0);
}

bool THFSBTExtLeafNode::InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount) {
    return InitScannable(Node, CanInitFromObject(Node, BytesPerSector, SectorsCount));
}

bool THFSBTExtLeafNode::IsValidRecord(const uint8_t* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                                      uint32_t MaxNode) const {
    return HFSExtLeafRecordIsValid(Record, Length, RecordSize, Bound, MaxNode);
}

void THFSBTExtLeafNode::RecordsToIntelByteOrder(int32_t FromIndex) {
    for (int32_t i = std::max(FromIndex, 0); i < GetRecordsCount(); ++i) {
        uint8_t* r = RecordData(i);
        SwapAt<uint32_t>(r + HFSKey::fileID);
        SwapAt<uint16_t>(r + HFSKey::startBlock);
        // Three 4-byte extents at offsets 8, 12 and 16, ending at the record's 20 bytes. Each is
        // converted as a unit because start and count are separate 16-bit fields.
        for (size_t e = 0; e < 3; ++e) ConvertAt<THFSExtentRecord16>(r + HFSKey::data + 4 * e);
    }
}

uint32_t THFSBTExtLeafNode::GetFileId(int32_t Index) const {
    return ValidIndex(Index) ? HostValue<uint32_t>(GetRecordRawData(Index) + HFSKey::fileID) : 0;
}
TForkType THFSBTExtLeafNode::GetForkType(int32_t Index) const {
    return ValidIndex(Index) ? ForkTypeOf(GetRecordRawData(Index)[HFSKey::forkType]) : fkData;
}
uint32_t THFSBTExtLeafNode::GetStartCluster(int32_t Index) const {
    return ValidIndex(Index) ? HostValue<uint16_t>(GetRecordRawData(Index) + HFSKey::startBlock) : 0;
}
void THFSBTExtLeafNode::GetRunList(int32_t Index, TRunList& RunList) const {
    // Cleared before the index test, so a bad index leaves an empty list and not the caller's
    // previous runs.
    RunList.clear();
    if (!ValidIndex(Index)) return;
    const uint8_t* r = GetRecordRawData(Index);
    for (size_t e = 0; e < 3; ++e) {
        const auto x = RecordAt<THFSExtentRecord16>(r + HFSKey::data + 4 * e);
        // The first empty extent ends the list: counts 5, 0, 7 yield one run, and the 7 is not
        // looked at.
        if (x.xdrNumABlks == 0) break;
        RunList.push_back(TRunListRecord{x.xdrStABN, x.xdrNumABlks});
    }
}

// ---- HFS+ extents leaf ----

bool THFSPlusBTExtLeafNode::CanInitFromObject(const THFSBTreeNode& Node, uint32_t, int64_t SectorsCount) {
    if (Node.GetNodeType() != ntLeaf || Node.GetRecordsCount() < 1 || Node.GetNodeSize() < HFSPLUS_MIN_EXTENTS_NODE_SIZE)
        return false;
    for (int32_t i = 0; i < Node.GetRecordsCount(); ++i) {
        const uint8_t* p = Node.GetRecordRawData(i);
        // Tests keys only. Unlike PlusExtLeafRecordIsValid, it does not look at the extents, so a
        // whole node can be accepted with an extent that the scan would refuse.
        if (!PlusExtKeyPlausible(p, Node.GetRecordSize(i), PLUS_EXT_LEAF_RECORD, SectorsCount)) return false;
        // A fork's first eight extents are kept in its catalog record and each covers at least one
        // block, so an overflow record cannot start before block 8.
        if (BE32(p + PlusKey::startBlock) < 8) return false;
    }
    return true;
}

bool THFSPlusBTExtLeafNode::InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount) {
    return InitScannable(Node, CanInitFromObject(Node, BytesPerSector, SectorsCount));
}

bool THFSPlusBTExtLeafNode::IsValidRecord(const uint8_t* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                                          uint32_t MaxNode) const {
    return PlusExtLeafRecordIsValid(Record, Length, RecordSize, Bound, MaxNode);
}

void THFSPlusBTExtLeafNode::RecordsToIntelByteOrder(int32_t FromIndex) {
    for (int32_t i = std::max(FromIndex, 0); i < GetRecordsCount(); ++i) {
        uint8_t* r = RecordData(i);
        SwapAt<uint32_t>(r + PlusKey::fileID);
        SwapAt<uint32_t>(r + PlusKey::startBlock);
        // Eight extents of 8 bytes fill offsets 12 to 75. As in the index node, the key length
        // keeps its disk order.
        for (size_t e = 0; e < 8; ++e) ConvertAt<TRunListRecord>(r + PlusKey::data + 8 * e);
    }
}

uint32_t THFSPlusBTExtLeafNode::GetFileId(int32_t Index) const {
    return ValidIndex(Index) ? HostValue<uint32_t>(GetRecordRawData(Index) + PlusKey::fileID) : 0;
}
TForkType THFSPlusBTExtLeafNode::GetForkType(int32_t Index) const {
    return ValidIndex(Index) ? ForkTypeOf(GetRecordRawData(Index)[PlusKey::forkType]) : fkData;
}
uint32_t THFSPlusBTExtLeafNode::GetStartCluster(int32_t Index) const {
    return ValidIndex(Index) ? HostValue<uint32_t>(GetRecordRawData(Index) + PlusKey::startBlock) : 0;
}
void THFSPlusBTExtLeafNode::GetRunList(int32_t Index, TRunList& RunList) const {
    RunList.clear();
    if (!ValidIndex(Index)) return;
    const uint8_t* r = GetRecordRawData(Index);
    for (size_t e = 0; e < 8; ++e) {
        const auto x = RecordAt<TRunListRecord>(r + PlusKey::data + 8 * e);
        // Fewer than eight runs come back when an empty extent is met; the runs keep their order
        // on disk, which is their order within the fork.
        if (x.Size == 0) break;
        RunList.push_back(x);
    }
}
