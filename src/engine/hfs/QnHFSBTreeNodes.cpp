// The generic B-tree node, the header and map nodes, the scanning of damaged
// nodes and the recognisers that choose a node's class.
#include "engine/hfs/QnHFSBTreeNodes.h"

#include <array>

#include "engine/hfs/QnHFSBTreeInternal.h"

using namespace hfsbtree;

namespace {

// Turns raw bytes into B-tree nodes and picks the class that fits them. An intact node is loaded
// through its offset table into a generic node with records in disk order, then offered to the
// classes for its type; the one that accepts copies it and converts it. Index and leaf nodes can
// instead be scanned for records without the table, and the class that finds more records wins.
// All classes share one store: FData holds the record bytes and FRecords an offset and size for
// each.
constexpr std::array<uint32_t, 7> NODE_SIZES = {512, 1024, 2048, 4096, 8192, 16384, 32768};
constexpr uint32_t MAX_NODE_RECORDS = 8188;
constexpr uint8_t ND_INDEX = 0, ND_HEADER = 1, ND_MAP = 2, ND_LEAF = 0xFF;

THFSBTreeNodeType NodeTypeOf(uint8_t ndType) {
    switch (ndType) {
        case ND_INDEX:
            return ntIndex;
        case ND_HEADER:
            return ntHeader;
        case ND_MAP:
            return ntMap;
        // Any other byte counts as a leaf, so a caller that needs one of the four known kinds must
        // test the byte first, as CanInitFromBuffer does.
        default:
            return ntLeaf;
    }
}

// The offset-table entry I of a node of Size bytes (entry 0 in the last two
// bytes).
uint16_t OffsetEntry(const uint8_t* Node, uint32_t Size, uint32_t I) { return BE16(Node + Size - 2 * (I + 1)); }

// Gives each class a creator of the same function type, returning the base pointer, so that it can
// sit in a TCandidate.
template <class T>
std::unique_ptr<THFSBTreeNode> Make() {
    return std::make_unique<T>();
}

// Accepts judges a generic node without building anything; Create then makes an empty node that
// still has to be filled with InitFromObject.
struct TCandidate {
    bool (*Accepts)(const THFSBTreeNode&, uint32_t, int64_t);
    std::unique_ptr<THFSBTreeNode> (*Create)();
};

// The classes asked in turn for each node type; the first that accepts wins.
const std::vector<TCandidate>& CandidatesOf(THFSBTreeNodeType Type) {
    // The tables are built on the first call and live until the program ends, so the returned
    // reference stays valid. Order matters: a node that two classes would accept goes to the
    // earlier one.
    static const std::vector<TCandidate> index = {
        {THFSPlusBTCatIndexNode::CanInitFromObject, Make<THFSPlusBTCatIndexNode>},
        {THFSBTCatIndexNode::CanInitFromObject, Make<THFSBTCatIndexNode>},
        {THFSPlusBTExtIndexNode::CanInitFromObject, Make<THFSPlusBTExtIndexNode>},
        {THFSBTExtIndexNode::CanInitFromObject, Make<THFSBTExtIndexNode>},
    };
    static const std::vector<TCandidate> header = {{THFSBTHeaderNode::CanInitFromObject, Make<THFSBTHeaderNode>}};
    static const std::vector<TCandidate> map = {{THFSBTreeMapNode::CanInitFromObject, Make<THFSBTreeMapNode>}};
    static const std::vector<TCandidate> leaf = {
        {THFSPlusBTCatLeafNode::CanInitFromObject, Make<THFSPlusBTCatLeafNode>},
        {THFSBTCatLeafNode::CanInitFromObject, Make<THFSBTCatLeafNode>},
        {THFSPlusBTExtLeafNode::CanInitFromObject, Make<THFSPlusBTExtLeafNode>},
        {THFSBTExtLeafNode::CanInitFromObject, Make<THFSBTExtLeafNode>},
    };
    switch (Type) {
        case ntIndex:
            return index;
        case ntHeader:
            return header;
        case ntMap:
            return map;
        default:
            return leaf;
    }
}

// The four classes a damaged index or leaf node may belong to, filled by
// scanning the node.
std::unique_ptr<THFSBTreeNode> ScanAs(std::unique_ptr<THFSBTreeScannableNode> Node, const uint8_t* Buffer,
                                      uint32_t NodeSize, int64_t SectorsCount) {
    // Scanning starts just behind the 14-byte descriptor. If no record is found, the node is
    // destroyed here and null tells MoreRecords to pass over it.
    if (!Node->PopulateFromScan(Buffer, NodeSize, HFS_NODE_DESCRIPTOR_SIZE, SectorsCount)) return nullptr;
    return Node;
}

// The one with more records; the first on a tie.
std::unique_ptr<THFSBTreeNode> MoreRecords(std::unique_ptr<THFSBTreeNode> A, std::unique_ptr<THFSBTreeNode> B) {
    // Either side may be null; if both are, the result is null.
    if (!A) return B;
    if (!B) return A;
    return B->GetRecordsCount() > A->GetRecordsCount() ? std::move(B) : std::move(A);
}

}  // namespace

namespace hfsbtree {

bool AllRecordsValid(const THFSBTreeNode& Node, TRecordCheck Check, int64_t Bound, uint32_t MaxNode) {
    // Without this an empty node would pass, as the loop would find nothing to refuse.
    if (Node.GetRecordsCount() < 1) return false;
    for (int32_t i = 0; i < Node.GetRecordsCount(); ++i) {
        int32_t size = 0;
        // The size the check reports is dropped here; only a scan needs it, to know how far to
        // move on.
        if (!Check(Node.GetRecordRawData(i), int32_t(Node.GetRecordSize(i)), size, Bound, MaxNode)) return false;
    }
    return true;
}

}  // namespace hfsbtree

// ---- THFSBTreeNode ----

const uint8_t* THFSBTreeNode::GetRecordRawData(int32_t Index) const {
    // The low 16 bits of an entry are an offset into FData, the high 16 the record's size. The
    // pointer holds only until FData grows or is reassigned.
    return ValidIndex(Index) ? FData.data() + (FRecords[size_t(Index)] & 0xFFFF) : nullptr;
}

uint32_t THFSBTreeNode::GetRecordSize(int32_t Index) const {
    return ValidIndex(Index) ? FRecords[size_t(Index)] >> 16 : 0;
}

// Counts from the start of FData, not of the node. For a node loaded through its table, add 14 to
// get the position on disk; scanned records are packed together, so their offsets say nothing
// about where they were found.
uint32_t THFSBTreeNode::GetRecordOffset(int32_t Index) const {
    return ValidIndex(Index) ? FRecords[size_t(Index)] & 0xFFFF : 0;
}

bool THFSBTreeNode::CanInitFromObject(const THFSBTreeNode&, uint32_t, int64_t) { return true; }

// Takes the node as it stands and leaves the records in disk order, unlike the typed classes,
// which check and convert.
bool THFSBTreeNode::InitFromObject(const THFSBTreeNode& Node, uint32_t, int64_t) {
    CopyFrom(Node);
    return true;
}

void THFSBTreeNode::CopyFrom(const THFSBTreeNode& Node) {
    // The InitFromBuffer methods of the typed classes load into themselves and then pass *this, so
    // there is nothing to copy.
    if (&Node == this) return;
    FForwardLink = Node.FForwardLink;
    FBackwardLink = Node.FBackwardLink;
    FNodeType = Node.FNodeType;
    FNodeLevel = Node.FNodeLevel;
    FNodeSize = Node.FNodeSize;
    FData = Node.FData;
    FRecords = Node.FRecords;
}

uint16_t THFSBTreeNode::GetSectorsPerCluster(uint32_t) const { return 0; }

// The record count at offset 10 is not kept; GetRecordsCount reflects the records actually stored,
// which may differ after a scan.
void THFSBTreeNode::InitHeader(const uint8_t* Buffer, uint32_t NodeSize) {
    FForwardLink = BE32(Buffer);
    FBackwardLink = BE32(Buffer + 4);
    FNodeType = NodeTypeOf(Buffer[8]);
    FNodeLevel = Buffer[9];
    FNodeSize = NodeSize;
}

bool THFSBTreeNode::AddRecord(const uint8_t* Data, uint32_t Size) {
    // Offset and size each have 16 bits in FRecords, so the total may not pass 65535: with 65530
    // bytes stored, 5 more fit and 12 are refused.
    if (FData.size() + Size > 0xFFFF) return false;
    FRecords.push_back(uint32_t(FData.size()) | (Size << 16));
    FData.insert(FData.end(), Data, Data + Size);
    return true;
}

// Finds the node size from the content, as the caller does not know it. Sizes up to 32768 are
// probed, so Buffer must have that many readable bytes. NodeSize is written only on success.
bool THFSBTreeNode::CanInitFromBuffer(const uint8_t* Buffer, uint32_t& NodeSize, int64_t Bound) {
    const uint8_t type = Buffer[8];
    if (type != ND_INDEX && type != ND_HEADER && type != ND_MAP && type != ND_LEAF) return false;
    // Both links must lie below Bound, so a Bound of 0 or less refuses every node.
    if (BE32(Buffer) >= Bound || BE32(Buffer + 4) >= Bound) return false;
    const uint32_t records = BE16(Buffer + 10);
    if (records == 0 || records >= MAX_NODE_RECORDS || BE16(Buffer + 12) != 0) return false;
    for (const uint32_t size : NODE_SIZES) {
        const uint32_t last = size - 1;
        // The last byte is the low half of offset entry 0, which must be 14. The size must also
        // leave over 4 bytes per record, for its data and its table entry: 200 records need last
        // above 814, so 512 is skipped and 1024 is tried.
        if (Buffer[last] != HFS_NODE_DESCRIPTOR_SIZE || last <= 4 * records + HFS_NODE_DESCRIPTOR_SIZE) continue;
        if (OffsetEntry(Buffer, size, 0) != HFS_NODE_DESCRIPTOR_SIZE) continue;
        // The table holds records + 1 offsets (the last one names the free
        // space), so no record may reach into it.
        const uint32_t limit = size - 2 * (records + 1);
        // Offsets must rise strictly, so no record is empty. For 512 bytes and 2 records the limit
        // is 506: 14, 26, 38 pass, 14, 26, 26 do not. The final offset may equal the limit, which
        // means no free space.
        uint32_t previous = HFS_NODE_DESCRIPTOR_SIZE;
        bool ordered = true;
        for (uint32_t i = 1; i <= records && ordered; ++i) {
            const uint32_t offset = OffsetEntry(Buffer, size, i);
            ordered = offset > previous && offset <= limit;
            previous = offset;
        }
        if (ordered) {
            // Sizes are tried in ascending order, so the smallest that fits is taken.
            NodeSize = size;
            return true;
        }
    }
    return false;
}

bool THFSBTreeNode::InitFromBuffer(const uint8_t* Buffer, uint32_t, int64_t SectorsCount) {
    uint32_t size = 0;
    if (!CanInitFromBuffer(Buffer, size, SectorsCount)) return false;
    InitHeader(Buffer, size);
    const uint32_t records = BE16(Buffer + 10);
    const uint32_t freeSpace = OffsetEntry(Buffer, size, records);
    // Keeps only the bytes from the first record to the free space; descriptor, free space and
    // offset table are left out.
    FData.assign(Buffer + HFS_NODE_DESCRIPTOR_SIZE, Buffer + freeSpace);
    FRecords.clear();
    FRecords.reserve(records);
    for (uint32_t i = 0; i < records; ++i) {
        const uint32_t start = OffsetEntry(Buffer, size, i), end = OffsetEntry(Buffer, size, i + 1);
        // Offsets are rebased to FData. Records at node offsets 14 to 26 and 26 to 38 become
        // 0x000C0000 and 0x000C000C: size 12 at 0, then size 12 at 12.
        FRecords.push_back((start - HFS_NODE_DESCRIPTOR_SIZE) | ((end - start) << 16));
    }
    return true;
}

// ---- THFSBTHeaderNode ----

bool THFSBTHeaderNode::CanInitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount) {
    if (Node.GetNodeType() != ntHeader || Node.GetRecordsCount() < 3 ||
        Node.GetRecordSize(0) < sizeof(THFSBTHeaderRec) || Node.GetNodeSize() == 0)
        return false;
    // Works on a converted copy, so Node stays in disk order for the InitFromObject that follows.
    THFSBTHeaderRec h = RecordAt<THFSBTHeaderRec>(Node.GetRecordRawData(0));
    ToIntelByteOrder(h);
    // A header whose fields do not describe this tree is still a header; only
    // a consistent one must also have consistent leaf links.
    const uint32_t n = h.bthNNodes;
    if (h.bthNodeSize != Node.GetNodeSize() || n == 0 || h.bthRoot >= n || h.bthNRecs >= n || h.bthFNode >= n ||
        h.bthLNode >= n || h.bthFree >= n || n >= MaxNodeOf(SectorsCount, BytesPerSector, Node.GetNodeSize()))
        return true;
    // Leaf records and the first and last leaf links must be all zero or all nonzero: 10 records
    // with bthFNode 0 are refused.
    return (h.bthNRecs == 0 && h.bthFNode == 0 && h.bthLNode == 0) ||
           (h.bthNRecs > 0 && h.bthFNode > 0 && h.bthLNode > 0);
}

bool THFSBTHeaderNode::InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount) {
    if (!CanInitFromObject(Node, BytesPerSector, SectorsCount)) return false;
    CopyFrom(Node);
    // Only record 0 is converted; the other records keep the bytes they had on disk. This must
    // come after the check, which expects disk order.
    ConvertAt<THFSBTHeaderRec>(RecordData(0));
    return true;
}

bool THFSBTHeaderNode::InitFromBuffer(const uint8_t* Buffer, uint32_t BytesPerSector, int64_t SectorsCount) {
    return THFSBTreeNode::InitFromBuffer(Buffer, BytesPerSector, SectorsCount) &&
           InitFromObject(*this, BytesPerSector, SectorsCount);
}

THFSBTHeaderRec THFSBTHeaderNode::GetHeaderRec() const {
    // A node that was never filled has no record 0, so the caller gets a zeroed header instead of
    // a read through null.
    if (GetRecordSize(0) < sizeof(THFSBTHeaderRec)) return THFSBTHeaderRec{};
    return RecordAt<THFSBTHeaderRec>(GetRecordRawData(0));
}

// ---- THFSBTreeMapNode ----

bool THFSBTreeMapNode::CanInitFromObject(const THFSBTreeNode& Node, uint32_t, int64_t) {
    // The 20 bytes are the 14-byte descriptor, two 2-byte offset entries and 2 bytes left free: a
    // 512-byte node must hold one record of 492.
    return Node.GetNodeType() == ntMap && Node.GetRecordsCount() == 1 && Node.GetRecordSize(0) + 20 == Node.GetNodeSize();
}

bool THFSBTreeMapNode::InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount) {
    if (!CanInitFromObject(Node, BytesPerSector, SectorsCount)) return false;
    CopyFrom(Node);
    return true;
}

bool THFSBTreeMapNode::InitFromBuffer(const uint8_t* Buffer, uint32_t BytesPerSector, int64_t SectorsCount) {
    return THFSBTreeNode::InitFromBuffer(Buffer, BytesPerSector, SectorsCount) &&
           InitFromObject(*this, BytesPerSector, SectorsCount);
}

// ---- THFSBTreeScannableNode ----

bool THFSBTreeScannableNode::InitFromBuffer(const uint8_t* Buffer, uint32_t BytesPerSector, int64_t SectorsCount) {
    // The base call loads the records in disk order, then InitFromObject checks and converts them
    // in place. If that refuses, the result is false but the raw records remain loaded.
    return THFSBTreeNode::InitFromBuffer(Buffer, BytesPerSector, SectorsCount) &&
           InitFromObject(*this, BytesPerSector, SectorsCount);
}

// Accepted is the class's own verdict, reached on disk-order records; on false this node keeps
// what it held.
bool THFSBTreeScannableNode::InitScannable(const THFSBTreeNode& Node, bool Accepted) {
    if (!Accepted) return false;
    CopyFrom(Node);
    RecordsToIntelByteOrder(0);
    return true;
}

// Tries a record at each even offset from From up to To, without using the offset table. A record
// must start before To but may run on up to Readable. After a hit the search resumes behind that
// record, so IsValidRecord must set a positive size whenever it returns true.
bool THFSBTreeScannableNode::CollectRecords(const uint8_t* Buffer, uint32_t From, uint32_t To, uint32_t Readable,
                                            uint32_t NodeSize, int64_t SectorsCount) {
    const uint32_t maxNode = HalfSectors(SectorsCount);
    const int32_t first = GetRecordsCount();
    for (uint32_t p = From; p < To;) {
        int32_t size = 0;
        if (IsValidRecord(Buffer + p, int32_t(Readable - p), size, SectorsCount, maxNode) &&
            AddRecord(Buffer + p, uint32_t(size)))
            p += uint32_t(size);
        else
            p += 2;
    }
    // With nothing new found, links, type and earlier records stay as they were.
    if (GetRecordsCount() == first) return false;
    InitHeader(Buffer, NodeSize);
    // Records are checked and stored in disk order, then converted together; starting at first
    // spares those converted by an earlier call.
    RecordsToIntelByteOrder(first);
    return true;
}

bool THFSBTreeScannableNode::PopulateFromScan(const uint8_t* Buffer, uint32_t NodeSize, uint32_t StartOffset,
                                              int64_t SectorsCount) {
    // An odd start is rounded down, 15 to 14, so that the steps of 2 stay on even offsets.
    return CollectRecords(Buffer, StartOffset & ~1u, NodeSize, NodeSize, NodeSize, SectorsCount);
}

bool THFSBTreeScannableNode::PopulateFromSector(const uint8_t* Buffer, uint32_t Size, int64_t SectorsCount) {
    // Records start in the first Size bytes, but one that begins near the end may continue into
    // the next Size, so Buffer must hold twice Size. Records found earlier are kept, so repeated
    // calls accumulate.
    return CollectRecords(Buffer, 0, Size, 2 * Size, Size, SectorsCount);
}

// ---- recognisers ----

std::unique_ptr<THFSBTreeNode> HFSRecognizeBTreeNode(const uint8_t* Buffer, uint32_t BytesPerSector,
                                                     int64_t SectorsCount) {
    uint32_t size = 0;
    if (!THFSBTreeNode::CanInitFromBuffer(Buffer, size, SectorsCount)) return nullptr;
    auto generic = std::make_unique<THFSBTreeNode>();
    if (!generic->InitFromBuffer(Buffer, BytesPerSector, SectorsCount)) return nullptr;
    // Null is returned only when Buffer holds no whole node. If no class accepts, the generic node
    // itself is returned, with its records still in disk order.
    for (const TCandidate& c : CandidatesOf(generic->GetNodeType())) {
        if (!c.Accepts(*generic, BytesPerSector, SectorsCount)) continue;
        auto node = c.Create();
        if (node->InitFromObject(*generic, BytesPerSector, SectorsCount)) return node;
        return generic;
    }
    return generic;
}

std::unique_ptr<THFSBTreeNode> HFSScanBTreeNode(const uint8_t* Buffer, uint32_t BytesPerSector, bool& WholeNode,
                                                int64_t SectorsCount) {
    uint32_t size = 0;
    WholeNode = THFSBTreeNode::CanInitFromBuffer(Buffer, size, SectorsCount);
    const uint8_t type = Buffer[8];
    if (!WholeNode) {
        // A damaged header or map node is given up, because only index and leaf records can be
        // found by scanning.
        if (type != ND_INDEX && type != ND_LEAF) return nullptr;
        // With the offset table in doubt, the size is taken from its first entry alone: the
        // smallest size whose last two bytes are 0 and 14.
        for (const uint32_t candidate : NODE_SIZES)
            if (Buffer[candidate - 2] == 0 && Buffer[candidate - 1] == HFS_NODE_DESCRIPTOR_SIZE) {
                size = candidate;
                break;
            }
        if (size == 0) return nullptr;
    }
    // Reached for these types only if the node is whole, so the offset table can be used.
    if (type == ND_HEADER || type == ND_MAP) return HFSRecognizeBTreeNode(Buffer, BytesPerSector, SectorsCount);
    std::unique_ptr<THFSBTreeNode> plusCat, cat, plusExt, ext;
    // Whole index and leaf nodes are scanned too, so even for them the class is chosen by how many
    // records it finds.
    if (type == ND_INDEX) {
        plusCat = ScanAs(std::make_unique<THFSPlusBTCatIndexNode>(), Buffer, size, SectorsCount);
        cat = ScanAs(std::make_unique<THFSBTCatIndexNode>(), Buffer, size, SectorsCount);
        plusExt = ScanAs(std::make_unique<THFSPlusBTExtIndexNode>(), Buffer, size, SectorsCount);
        ext = ScanAs(std::make_unique<THFSBTExtIndexNode>(), Buffer, size, SectorsCount);
    } else {
        plusCat = ScanAs(std::make_unique<THFSPlusBTCatLeafNode>(), Buffer, size, SectorsCount);
        cat = ScanAs(std::make_unique<THFSBTCatLeafNode>(), Buffer, size, SectorsCount);
        plusExt = ScanAs(std::make_unique<THFSPlusBTExtLeafNode>(), Buffer, size, SectorsCount);
        ext = ScanAs(std::make_unique<THFSBTExtLeafNode>(), Buffer, size, SectorsCount);
    }
    // Ties go to the earlier class in the order HFS+ catalog, HFS catalog, HFS+ extents, HFS
    // extents: counts 3, none, 5, 5 pick the HFS+ extents node. If no class finds a record the
    // result is null, even with WholeNode true.
    return MoreRecords(MoreRecords(std::move(plusCat), std::move(cat)), MoreRecords(std::move(plusExt), std::move(ext)));
}
