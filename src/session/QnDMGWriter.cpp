/*
 * Builds a disk image that holds one HFS+ volume, written front to back as files are saved.
 * TDMGWriter puts a placeholder set of headers at the start, then appends fork data at
 * FCurCluster, the first unused volume block, while TDMGCatalog keeps the folder and file records
 * in a balanced tree in memory. A TDMGFileStream passes bytes to the writer and adds their count
 * to the catalog node's fork size. Finalize appends the catalog, through TCatalogWriter, then the
 * extents tree and the bitmap, and rewrites the headers with the final counts.
 */
#include "session/QnDMGWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/hfs/QnHFS.h"
#include "engine/hfs/QnHFSUnicode.h"
#include "platform/ByteOrder.h"
#include "platform/CodePages.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Time.h"

namespace {

constexpr uint32_t BlockSize = 512;
constexpr uint32_t VolumeStart = 64;       // image sector of volume block 0
constexpr int64_t FirstForkByte = 0x8600;  // image sector 67 = volume block 3
constexpr uint32_t RootFolderID = 2;
// Stands as the parent in the root folder's own key. SetCurrentFolder checks against RootFolderID,
// so it cannot step up to this ID.
constexpr uint32_t RootParentID = 1;
constexpr uint32_t NodeSize = TCatalogWriter::NodeSize;
// Bits of the header node's map record and of each map node's record.
constexpr uint32_t HeaderMapNodes = 3840 * 8;
constexpr uint32_t MapNodeNodes = 4076 * 8;
// 16 blocks of 512 bytes are 8192 bytes, room for the two nodes that Finalize gives the extents
// tree.
constexpr uint32_t ExtentsFileBlocks = 16;

uint32_t HFSNow() { return static_cast<uint32_t>(DateTimeToHFSDate(NowUTC())); }

// Rounds up: 0 bytes take 0 blocks, 512 take 1 and 513 take 2.
int64_t BlocksOf(int64_t Bytes) { return (Bytes + BlockSize - 1) / BlockSize; }

// Names must be decomposed the same way for storing and for lookup, or an accented name would miss
// its own record.
WideString HFSName(const std::string& Name) {
    WideString decomposed;
    HFSUnicodeDecompose(Utf8ToUtf16(Name), decomposed);
    return decomposed;
}

// Text that fills the field is cut at Size and gets no terminating zero; a shorter one is padded
// with zeros.
void SetText(char* Field, size_t Size, const char* Text) {
    std::memset(Field, 0, Size);
    std::memcpy(Field, Text, std::min(Size, std::strlen(Text)));
}

// Writes the fork with a single extent, so its blocks must be contiguous in the image. The writer
// ensures this by allowing one open stream at a time and appending at the end.
void PutFork(uint8_t* To, uint32_t StartBlock, int64_t Size) {
    const uint32_t blocks = static_cast<uint32_t>(BlocksOf(Size));
    PutBE64(To, static_cast<uint64_t>(Size));
    PutBE32(To + 8, 0);  // clump size
    PutBE32(To + 12, blocks);
    // An empty fork has no extent at all.
    PutBE32(To + 16, blocks ? StartBlock : 0);
    PutBE32(To + 20, blocks);
}

// Offsets of a node's records, from its end downwards, the last one being
// the free space.
void PutOffsets(uint8_t* Node, std::initializer_list<uint16_t> Offsets) {
    size_t at = NodeSize;
    for (uint16_t o : Offsets) {
        at -= 2;
        PutBE16(Node + at, o);
    }
}

// Swaps a copy, so the caller's header stays in host byte order.
void PutHeaderRecord(uint8_t* Node, const THFSBTHeaderRec& Header) {
    THFSBTHeaderRec disk = Header;
    ToIntelByteOrder(disk);
    std::memcpy(Node + HFS_NODE_DESCRIPTOR_SIZE, &disk, sizeof disk);
}

// Sets the first Count bits of Size bytes, most significant bit first.
void SetFirstBits(uint8_t* Bits, size_t Size, uint64_t Count) {
    const uint64_t whole = std::min<uint64_t>(Count / 8, Size);
    std::memset(Bits, 0xFF, whole);
    if (whole < Size && Count % 8) Bits[whole] = static_cast<uint8_t>(0xFF00 >> (Count % 8));
}

}  // namespace

// ---- TCatalogNode ----

int32_t TCatalogNode::Compare(TAVLNode* Node) {
    const auto* other = static_cast<const TCatalogNode*>(Node);
    if (FParentID != other->FParentID) return FParentID < other->FParentID ? -1 : 1;
    return HFSFastUnicodeCompareBuf(FName.data(), other->FName.data(), static_cast<int32_t>(FName.size()),
                                    static_cast<int32_t>(other->FName.size()));
}

// The name is cut to the limit, so two names that differ only past it give the same key.
void TCatalogNode::SetKey(uint32_t ParentID, const WideString& Name) {
    FParentID = ParentID;
    FName = Name.substr(0, MaxNameLength);
}

// Must agree byte for byte with what PutLeafRecord writes, because the writer uses it to decide
// whether a record still fits. A thread's data is 10 fixed bytes and 2 for each name unit: 18
// bytes for a name of four.
size_t TCatalogNode::LeafRecordSize() const {
    size_t data = 0;
    switch (Data.itemType) {
    case ctFolder: data = sizeof(THFSPlusBTCatDirRec); break;
    case ctFile: data = sizeof(THFSPlusBTCatFileRec); break;
    default: data = 10 + 2 * Data.thdNodeName.size(); break;
    }
    return 2 + KeyLength() + data;
}

// Writes 8 + 2 * n bytes for a name of n units: the key length, which does not count its own two
// bytes, the parent ID, the name length and the name.
void TCatalogNode::PutKey(uint8_t* To) const {
    PutBE16(To, KeyLength());
    PutBE32(To + 2, FParentID);
    PutBE16(To + 6, static_cast<uint16_t>(FName.size()));
    for (size_t i = 0; i < FName.size(); ++i) PutBE16(To + 8 + 2 * i, static_cast<uint16_t>(FName[i]));
}

// The buffer must hold LeafRecordSize() bytes. The data part is cleared first, so the fields not
// set below go to disk as zeros.
void TCatalogNode::PutLeafRecord(uint8_t* To) const {
    PutKey(To);
    uint8_t* r = To + 2 + KeyLength();
    std::memset(r, 0, LeafRecordSize() - 2 - KeyLength());
    const TCatalogSharedData& d = Data;
    PutBE16(r, d.itemType);
    switch (d.itemType) {
    case ctFolder:
        PutBE32(r + 4, d.foldValence);
        PutBE32(r + 8, d.itemID);
        PutBE32(r + 12, d.itemCDate);
        PutBE32(r + 16, d.itemMDate);
        PutBE16(r + 42, 0x41FF);  // a folder, every permission
        PutBE16(r + 56, d.itemFinderFlags);
        PutBE16(r + 72, d.itemFinderExtFlags);
        break;
    case ctFile:
        PutBE16(r + 2, 2);  // its thread record exists
        PutBE32(r + 8, d.itemID);
        PutBE32(r + 12, d.itemCDate);
        PutBE32(r + 16, d.itemMDate);
        PutBE16(r + 42, 0x81FF);  // a regular file, every permission
        // Type and creator are copied as they lie in memory, without a byte swap, unlike the
        // numbers around them.
        std::memcpy(r + 48, &d.fileType, 4);
        std::memcpy(r + 52, &d.fileCreator, 4);
        PutBE16(r + 56, d.itemFinderFlags);
        PutBE16(r + 72, d.itemFinderExtFlags);
        // Each fork description takes 80 bytes, so the resource fork follows at 88 + 80 = 168. The
        // sizes are those reached when the catalog is written, after the streams have added to
        // them.
        PutFork(r + 88, d.fileDataCluster, d.fileDataSize);
        PutFork(r + 168, d.fileResCluster, d.fileResSize);
        break;
    default:
        PutBE32(r + 4, d.thdParentID);
        PutBE16(r + 8, static_cast<uint16_t>(d.thdNodeName.size()));
        for (size_t i = 0; i < d.thdNodeName.size(); ++i)
            PutBE16(r + 10 + 2 * i, static_cast<uint16_t>(d.thdNodeName[i]));
        break;
    }
}

// ---- TDMGCatalog ----

TDMGCatalog::TDMGCatalog(const WideString& RootName) {
    auto root = std::make_unique<TCatalogNode>(RootParentID, RootName);
    root->Data.itemType = ctFolder;
    root->Data.itemID = RootFolderID;
    root->Data.itemCDate = root->Data.itemMDate = HFSNow();
    root->Data.itemFinderExtFlags = 0x8000;
    FRootNode = Add(std::move(root));
    AddThread(ctFolderThread, RootFolderID, RootParentID, RootName);
}

TDMGCatalog::~TDMGCatalog() = default;

TCatalogNode* TDMGCatalog::Find(uint32_t ParentID, const WideString& Name) {
    TCatalogNode key(ParentID, Name);
    return static_cast<TCatalogNode*>(FTree.Find(&key));
}

// A thread is keyed by the item's own ID and an empty name, which lets an ID alone lead to the
// item's parent and name.
TCatalogNode* TDMGCatalog::FindThread(uint32_t ID) { return Find(ID, WideString()); }

// On a duplicate key the tree keeps its old node, the new one is destroyed and the result is null.
// Otherwise ownership passes to the tree, and the returned pointer is only borrowed.
TCatalogNode* TDMGCatalog::Add(std::unique_ptr<TCatalogNode> Node) {
    if (FTree.Insert(Node.get()) != Node.get()) return nullptr;
    RecordAdded(*Node);
    return Node.release();
}

void TDMGCatalog::AddThread(uint8_t Type, uint32_t ID, uint32_t ParentID, const WideString& Name) {
    auto thread = std::make_unique<TCatalogNode>(ID, WideString());
    thread->Data.itemType = Type;
    thread->Data.thdParentID = ParentID;
    // Cut to the same limit as a key's name, so that ChangeValence can find the item again from
    // its thread.
    thread->Data.thdNodeName = Name.substr(0, TCatalogNode::MaxNameLength);
    Add(std::move(thread));
}

// The folder is known by ID but stored under parent and name, so this takes two lookups: the
// thread gives the key, and the key gives the folder record. If either is missing, nothing
// changes.
void TDMGCatalog::ChangeValence(uint32_t FolderID, int32_t By) {
    const TCatalogNode* thread = FindThread(FolderID);
    if (thread == nullptr || thread->Data.itemType != ctFolderThread) return;
    TCatalogNode* folder = Find(thread->Data.thdParentID, thread->Data.thdNodeName);
    if (folder != nullptr && folder->Data.itemType == ctFolder)
        folder->Data.foldValence = static_cast<uint32_t>(static_cast<int64_t>(folder->Data.foldValence) + By);
}

namespace {

// Dates and Finder flags of a new or reopened item: the saver's when it
// gives them, else the missing dates become now.
void ApplyAttributes(TCatalogSharedData& D, const THFSCommonInfo* Attributes) {
    if (Attributes != nullptr) {
        D.itemCDate = Attributes->CrDate;
        D.itemMDate = Attributes->ModDate;
        // Only the bits in the mask get through: flags of 0x0401 become 0x0400.
        D.itemFinderFlags = Attributes->FinderFlags & 0x040E;
        D.itemFinderExtFlags = Attributes->FinderExtFlags & 0x8100;
        return;
    }
    const uint32_t now = HFSNow();
    if (D.itemCDate == 0) D.itemCDate = now;
    if (D.itemMDate == 0) D.itemMDate = now;
}

}  // namespace

// A folder takes two records, its own and its thread, and adds one to its parent's valence.
// DeleteFolder undoes these three steps, so a change here needs its counterpart there.
bool TDMGCatalog::CreateFolder(uint32_t ParentID, const WideString& Name, const THFSCommonInfo* Attributes) {
    if (Find(ParentID, Name) != nullptr) return true;
    auto folder = std::make_unique<TCatalogNode>(ParentID, Name);
    folder->Data.itemType = ctFolder;
    folder->Data.itemID = FNextFreeID;
    // A default that must come before ApplyAttributes, which replaces it when the caller gives
    // attributes.
    folder->Data.itemFinderExtFlags = 0x8000;
    ApplyAttributes(folder->Data, Attributes);
    const uint32_t id = FNextFreeID++;
    Add(std::move(folder));
    AddThread(ctFolderThread, id, ParentID, Name);
    ChangeValence(ParentID, 1);
    ++FTotalFoldersCount;
    return true;
}

// Opens one fork of a file for writing, creating the file if needed. The second fork of the same
// file finds the existing node, so it adds no thread, count or valence. A name held by a folder is
// refused, and so is an empty name, which finds the current folder's own thread.
bool TDMGCatalog::OpenFile(uint32_t ParentID, const WideString& Name, TCatalogNode*& Node, uint32_t& CurCluster,
                           TForkType ForkType, const THFSCommonInfo* Attributes, uint32_t FileType,
                           uint32_t FileCreator) {
    TCatalogNode* file = Find(ParentID, Name);
    if (file != nullptr && file->Data.itemType != ctFile) return false;
    if (file == nullptr) {
        auto fresh = std::make_unique<TCatalogNode>(ParentID, Name);
        fresh->Data.itemType = ctFile;
        fresh->Data.itemID = FNextFreeID;
        fresh->Data.itemFinderExtFlags = 0x8000;
        const uint32_t id = FNextFreeID++;
        file = Add(std::move(fresh));
        AddThread(ctFileThread, id, ParentID, Name);
        ChangeValence(ParentID, 1);
        ++FTotalFilesCount;
    }
    TCatalogSharedData& d = file->Data;
    uint32_t& start = ForkType == fkData ? d.fileDataCluster : d.fileResCluster;
    int64_t& size = ForkType == fkData ? d.fileDataSize : d.fileResSize;
    // A fork written before starts again at the end: its old blocks are left
    // behind, so that what is written now cannot land anywhere but where the
    // fork points.
    if (size > 0) FFreeSpace.push_back({start, static_cast<uint32_t>(BlocksOf(size))});
    // The stream adds what it writes to this size, so it has to start from zero.
    size = 0;
    start = CurCluster;
    // The first nonzero type and creator stay; opening the other fork later cannot change them.
    if (FileType != 0 && d.fileType == 0) d.fileType = FileType;
    if (FileCreator != 0 && d.fileCreator == 0) d.fileCreator = FileCreator;
    ApplyAttributes(d, Attributes);
    Node = file;
    return true;
}

// Only an empty folder can go, as its children would otherwise keep a parent ID that leads
// nowhere. The thread goes first because its key needs the ID held in the folder node, which the
// second step deletes. Remove hands the node back, and it is freed here.
bool TDMGCatalog::DeleteFolder(uint32_t ParentID, const WideString& Name) {
    TCatalogNode* folder = Find(ParentID, Name);
    if (folder == nullptr || folder->Data.itemType != ctFolder || folder->Data.foldValence != 0) return false;
    TCatalogNode threadKey(folder->Data.itemID, WideString());
    delete FTree.Remove(&threadKey);
    TCatalogNode key(ParentID, Name);
    delete FTree.Remove(&key);
    ChangeValence(ParentID, -1);
    --FTotalFoldersCount;
    return true;
}

// Size is that of the data fork alone and stays untouched when the result is false.
bool TDMGCatalog::FileExists(uint32_t ParentID, const WideString& Name, int64_t& Size) {
    const TCatalogNode* n = Find(ParentID, Name);
    if (n == nullptr || n->Data.itemType != ctFile) return false;
    Size = n->Data.fileDataSize;
    return true;
}

bool TDMGCatalog::FolderExists(uint32_t ParentID, const WideString& Name, uint32_t& ID) {
    const TCatalogNode* n = Find(ParentID, Name);
    if (n == nullptr || n->Data.itemType != ctFolder) return false;
    ID = n->Data.itemID;
    return true;
}

// Returns 0 for an ID without a folder thread, and 1 for the root.
uint32_t TDMGCatalog::ParentID(uint32_t FolderID) {
    const TCatalogNode* thread = FindThread(FolderID);
    return thread != nullptr && thread->Data.itemType == ctFolderThread ? thread->Data.thdParentID : 0;
}

// Keeps the largest record sizes seen, from which EstimatedExtraSize counts how many records fit a
// node at worst.
void TDMGCatalog::RecordAdded(const TCatalogNode& Node) {
    FMaxRecordSize = std::max<uint32_t>(FMaxRecordSize, static_cast<uint32_t>(Node.LeafRecordSize()));
    FMaxIndexRecordSize = std::max<uint32_t>(FMaxIndexRecordSize, static_cast<uint32_t>(Node.IndexRecordSize()));
    ++FTotalRecordsCount;
}

// Estimates the catalog and bitmap from the largest records. With 1000 records of at most 270
// bytes and index records of 26, a node takes 4080 / 272 = 15 records, which makes 67 leaves. One
// index node and the header bring that to 69, the extra tenth to 76, or 311296 bytes. The bitmap
// then adds one bit per block.
int64_t TDMGCatalog::EstimatedExtraSize(int64_t Blocks) const {
    const int64_t leafPerNode = std::max<int64_t>(1, 4080 / (FMaxRecordSize + 2));
    const int64_t leaves = (FTotalRecordsCount + leafPerNode - 1) / leafPerNode;
    const int64_t indexPerNode = std::max<int64_t>(1, 4080 / (FMaxIndexRecordSize + 2));
    int64_t nodes = leaves + (leaves + 1 + indexPerNode - 1) / indexPerNode + 1;
    // A map node has 32608 bits but spends one on itself, leaving 32607 for others.
    if (nodes > HeaderMapNodes) nodes += (nodes - HeaderMapNodes + 32606) / 32607;
    // A tenth more, rounded to the nearest whole node, halves to even.
    int64_t tenth = nodes / 10;
    const int64_t rest = nodes % 10;
    if (rest > 5 || (rest == 5 && (tenth & 1))) ++tenth;
    const int64_t catalogBytes = (nodes + tenth) * NodeSize;
    return catalogBytes + (catalogBytes / BlockSize + Blocks) / 8;
}

// The writer relies on ascending keys and keeps pointers to nodes until Finalize, so the tree must
// not change in between.
int64_t TDMGCatalog::WriteCatalog(TStream64& Stream) {
    TCatalogWriter writer(Stream);
    FTree.Iterate([&](TAVLNode* Node, void*, bool&) { writer.WriteNode(*static_cast<TCatalogNode*>(Node)); }, nullptr);
    return writer.Finalize();
}

// TotalBlocks comes in without the bitmap and goes out with it. Each bitmap block covers 4096
// blocks and adds one to map. With 4096 coming in, the first pass makes 4097 and fills its block;
// the second makes 4098 and sets 2 bits. Another pass happens only once the block before is full,
// so earlier blocks stay right as the total grows.
int64_t TDMGCatalog::WriteAllocation(TStream64& Stream, int64_t& TotalBlocks) {
    constexpr int64_t BlocksPerBitmapBlock = BlockSize * 8;
    uint8_t bits[BlockSize];
    int64_t covered = 0, bytes = 0;
    while (covered < TotalBlocks) {
        ++TotalBlocks;  // this bitmap block
        std::memset(bits, 0, sizeof bits);
        SetFirstBits(bits, sizeof bits, static_cast<uint64_t>(std::min(BlocksPerBitmapBlock, TotalBlocks - covered)));
        if (Stream.Write64(bits, sizeof bits) != static_cast<int64_t>(sizeof bits))
            throw EWriteError("Cannot write to DMG file");
        bytes += sizeof bits;
        covered += BlocksPerBitmapBlock;
    }
    return bytes;
}

// ---- TCatalogWriter ----

TCatalogWriter::TCatalogWriter(TStream64& Stream) : FStream(Stream), FHeaderPos(Stream.GetPosition()) {
    const std::vector<uint8_t> header(NodeSize, 0);
    Append(header.data(), header.size());
    FLevels.resize(1);
    StartNode(0);
}

// Restores the position afterwards, so that Append carries on at the end of the tree.
void TCatalogWriter::WriteAt(int64_t Position, const void* Data, size_t Size) {
    const int64_t back = FStream.GetPosition();
    if (FStream.Seek64(Position, soFromBeginning) != Position ||
        FStream.Write64(Data, static_cast<int64_t>(Size)) != static_cast<int64_t>(Size) ||
        FStream.Seek64(back, soFromBeginning) != back)
        throw EWriteError("Cannot write to DMG file");
}

void TCatalogWriter::Append(const void* Data, size_t Size) {
    if (FStream.Write64(Data, static_cast<int64_t>(Size)) != static_cast<int64_t>(Size))
        throw EWriteError("Cannot write to DMG file");
}

// Clears the buffer for the next node but leaves PrevNumber and PrevPos alone, as FlushLevel needs
// them to link the new node to its left neighbour.
void TCatalogWriter::StartNode(size_t Level) {
    TLevel& l = FLevels[Level];
    l.Node.assign(NodeSize, 0);
    l.FreeOffset = HFS_NODE_DESCRIPTOR_SIZE;
    l.Records = 0;
    l.First = nullptr;
    l.Node[8] = Level == 0 ? 0xFF : 0x00;  // leaf or index node
    l.Node[9] = static_cast<uint8_t>(Level + 1);
    PutOffsets(l.Node.data(), {l.FreeOffset});
}

// The record needs 2 bytes more for its offset. An empty node has its table at 4094 and its free
// space at 14, so it takes a record of up to 4078 bytes.
bool TCatalogWriter::Fits(const TLevel& L, size_t Size) const {
    const size_t table = NodeSize - 2 * (static_cast<size_t>(L.Records) + 1);
    return table >= L.FreeOffset && table - L.FreeOffset >= Size + 2;
}

// The caller has checked Fits. The slot that held the free-space offset becomes the record's, and
// a new slot below it takes over. After a first record of 100 bytes, 4094 holds 14 and 4092 holds
// 114.
void TCatalogWriter::PutRecord(TLevel& L, const uint8_t* Record, size_t Size) {
    std::memcpy(L.Node.data() + L.FreeOffset, Record, Size);
    PutBE16(L.Node.data() + NodeSize - 2 * (L.Records + 1), L.FreeOffset);
    L.FreeOffset = static_cast<uint16_t>(L.FreeOffset + Size);
    ++L.Records;
    PutBE16(L.Node.data() + NodeSize - 2 * (L.Records + 1), L.FreeOffset);
    PutBE16(L.Node.data() + 10, L.Records);
}

// Nodes must come in ascending key order, for records are only ever appended.
void TCatalogWriter::WriteNode(const TCatalogNode& Node) {
    uint8_t record[2 + 516 + sizeof(THFSPlusBTCatFileRec) + 2 * TCatalogNode::MaxNameLength];
    const size_t size = Node.LeafRecordSize();
    Node.PutLeafRecord(record);
    if (!Fits(FLevels[0], size)) {
        // StartNode clears First, so the pointer is taken before. It points into the catalog, not
        // into the node buffer, and stays good after the flush.
        const TCatalogNode* first = FLevels[0].First;
        const uint32_t number = FlushLevel(0);
        UpdateIndex(1, *first, number);
        StartNode(0);
    }
    PutRecord(FLevels[0], record, size);
    if (FLevels[0].Records == 1) FLevels[0].First = &Node;
    ++FLeafRecordsCount;
}

// A node gets its number when it is written, which keeps numbers in step with positions in the
// stream. Nodes of different levels mix, so neighbours are tied by links. The forward link goes
// out as 0 and is patched when the next node of the level is written: if leaf 2 follows leaf 1,
// node 1 then points to 2.
uint32_t TCatalogWriter::FlushLevel(size_t Level) {
    const uint32_t number = FNodesCount++;
    const int64_t position = FStream.GetPosition();
    {
        TLevel& l = FLevels[Level];
        PutBE32(l.Node.data(), 0);
        PutBE32(l.Node.data() + 4, l.PrevNumber);
        Append(l.Node.data(), l.Node.size());
        // A negative PrevPos means that this level has no earlier node to patch.
        if (l.PrevPos >= 0) {
            uint8_t link[4];
            PutBE32(link, number);
            WriteAt(l.PrevPos, link, sizeof link);
        }
        l.PrevNumber = number;
        l.PrevPos = position;
    }
    FLastWritten = number;
    if (Level == 0) FLastLeaf = number;
    return number;
}

// Adds the child's first key and number to the level above it. A full index node is flushed and
// entered one level higher by recursion, which adds levels as the tree grows. The resize can move
// the TLevel objects, so no reference to one may be held across this call.
void TCatalogWriter::UpdateIndex(size_t Level, const TCatalogNode& First, uint32_t Child) {
    if (Level >= FLevels.size()) {
        FLevels.resize(Level + 1);
        StartNode(Level);
    }
    uint8_t record[2 + 516 + 4];
    const size_t size = First.IndexRecordSize();
    First.PutKey(record);
    PutBE32(record + size - 4, Child);
    if (!Fits(FLevels[Level], size)) {
        const TCatalogNode* first = FLevels[Level].First;
        const uint32_t number = FlushLevel(Level);
        UpdateIndex(Level + 1, *first, number);
        StartNode(Level);
    }
    PutRecord(FLevels[Level], record, size);
    if (FLevels[Level].Records == 1) FLevels[Level].First = &First;
}

int64_t TCatalogWriter::Finalize() {
    // Full nodes went out as they filled, each with its index record above;
    // now the last node of every level, from the leaves up.
    for (size_t level = 0; level < FLevels.size(); ++level) {
        if (FLevels[level].Records == 0) continue;
        const TCatalogNode* first = FLevels[level].First;
        const uint32_t number = FlushLevel(level);
        if (level + 1 < FLevels.size()) UpdateIndex(level + 1, *first, number);
    }
    // The top level's one node went out last.
    const uint32_t root = FLastWritten;
    const uint32_t treeNodes = FNodesCount;

    // Map nodes for the nodes the header's map record cannot hold; they map
    // themselves too.
    uint32_t mapNodes = 0;
    // Each added map node raises the number to be mapped. 30720 tree nodes need none and 63327
    // need one, but 63328 need two, as the first has no bit left for itself.
    if (treeNodes > HeaderMapNodes)
        while (static_cast<uint64_t>(HeaderMapNodes) + static_cast<uint64_t>(MapNodeNodes) * mapNodes <
               static_cast<uint64_t>(treeNodes) + mapNodes)
            ++mapNodes;
    const uint32_t totalNodes = treeNodes + mapNodes;
    std::vector<uint8_t> node(NodeSize);
    for (uint32_t i = 0; i < mapNodes; ++i) {
        std::fill(node.begin(), node.end(), 0);
        const uint32_t number = treeNodes + i;
        PutBE32(node.data(), i + 1 < mapNodes ? number + 1 : 0);
        PutBE32(node.data() + 4, i > 0 ? number - 1 : 0);
        node[8] = 2;  // map node
        node[9] = 0;
        PutBE16(node.data() + 10, 1);
        const uint64_t from = static_cast<uint64_t>(HeaderMapNodes) + static_cast<uint64_t>(MapNodeNodes) * i;
        // The last map node is usually part filled: with 30721 tree nodes it sets 2 bits, for the
        // last tree node and itself.
        SetFirstBits(node.data() + 14, 4076, std::min<uint64_t>(MapNodeNodes, totalNodes - from));
        PutOffsets(node.data(), {14, 4090});
        Append(node.data(), node.size());
    }
    FNodesCount = totalNodes;

    std::fill(node.begin(), node.end(), 0);
    // The header's forward link starts the chain of map nodes, which follow the tree directly.
    PutBE32(node.data(), mapNodes ? treeNodes : 0);
    node[8] = 1;  // header node
    PutBE16(node.data() + 10, 3);
    THFSBTHeaderRec h{};
    h.bthDepth = static_cast<uint16_t>(FLevels.size());
    h.bthRoot = root;
    h.bthNRecs = FLeafRecordsCount;
    h.bthFNode = 1;
    h.bthLNode = FLastLeaf;
    h.bthNodeSize = NodeSize;
    h.bthKeyLen = 516;
    h.bthNNodes = totalNodes;
    h.bthFree = 0;
    h.bthCompareType = 0xCF;
    h.bthAttrs = 6;  // big keys, variable-length index keys
    PutHeaderRecord(node.data(), h);
    SetFirstBits(node.data() + 248, 3840, std::min<uint64_t>(totalNodes, HeaderMapNodes));
    PutOffsets(node.data(), {14, 120, 248, 4088});
    // Written last, then the position returns to the end of the tree, where the next structure is
    // to follow.
    WriteAt(FHeaderPos, node.data(), node.size());
    return static_cast<int64_t>(totalNodes) * NodeSize;
}

// ---- TDMGFileStream ----

TDMGFileStream::TDMGFileStream(TDMGWriter* Owner, TForkType ForkType, TCatalogNode* Node)
    : FOwner(Owner), FNode(Node), FForkType(ForkType) {
    FOwner->StreamCreated();
}

TDMGFileStream::~TDMGFileStream() {
    try {
        FOwner->StreamGone();
    } catch (...) {
        // The image's next write or its finalisation reports the failure.
    }
}

int64_t TDMGFileStream::Read64(void*, int64_t) { throw EStreamError("Invalid operation on write-only stream"); }

int64_t TDMGFileStream::Seek64(int64_t, uint16_t) { throw EStreamError("Invalid operation on write-only stream"); }

// The fork size grows by the bytes that really went out, so a short write leaves a size matching
// the data. An exception turns into a count of 0 for the caller.
int64_t TDMGFileStream::Write64(const void* Buffer, int64_t Count) {
    try {
        const int64_t written = FOwner->StreamWrite(Buffer, Count);
        if (written > 0) (FForkType == fkData ? FNode->Data.fileDataSize : FNode->Data.fileResSize) += written;
        return written;
    } catch (...) {
        return 0;
    }
}

// ---- TDMGWriter ----

TDMGWriter::TDMGWriter(const std::string& FileName, const std::string& RootName) {
    FCatalog = std::make_unique<TDMGCatalog>(Utf8ToUtf16(RootName));
    FDMGStream = std::make_unique<TFileStream64>(FileName, fmCreate);

    std::memset(&FDrvDesc, 0, sizeof FDrvDesc);
    FDrvDesc.sbSig = 0x4552;  // "ER"
    FDrvDesc.sbBlkSize = BlockSize;

    std::memset(&FPMapPM, 0, sizeof FPMapPM);
    FPMapPM.pmSig = 0x504D;  // "PM"
    FPMapPM.pmMapBlkCnt = 2;
    FPMapPM.pmPyPartStart = 1;
    // The map entry covers sectors 1 to 63, up to where the volume begins.
    FPMapPM.pmPartBlkCnt = 63;
    SetText(FPMapPM.pmPartName, sizeof FPMapPM.pmPartName, "Apple");
    SetText(FPMapPM.pmParType, sizeof FPMapPM.pmParType, "Apple_partition_map");
    FPMapPM.pmDataCnt = 63;
    FPMapPM.pmPartStatus = 3;

    std::memset(&FPMapHFS, 0, sizeof FPMapHFS);
    FPMapHFS.pmSig = 0x504D;
    FPMapHFS.pmMapBlkCnt = 2;
    FPMapHFS.pmPyPartStart = VolumeStart;
    SetText(FPMapHFS.pmPartName, sizeof FPMapHFS.pmPartName, "Apple_HFS_Untitled1");
    SetText(FPMapHFS.pmParType, sizeof FPMapHFS.pmParType, "Apple_HFS");
    FPMapHFS.pmPartStatus = 0x40000013;
    std::memcpy(FPMapHFS.pmDriverSignature, "goon", 4);

    std::memset(&FVH, 0, sizeof FVH);
    FVH.vhSignature = 0x482B;  // "H+"
    FVH.vhVersion = 4;
    FVH.vhAttributes = 0x8180;  // hardware-locked, unmounted, software-locked
    std::memcpy(FVH.vhLastMountedVersion, "10.0", 4);
    FVH.vhDateCreated = FVH.vhDateModified = static_cast<uint32_t>(DateTimeToHFSDate(Now()));
    FVH.vhBlockSize = BlockSize;
    FVH.vhRsrcClumpSize = FVH.vhDataClumpSize = 65536;
    FVH.vhNextCatalogID = FCatalog->GetNextFreeID();
    FVH.vhWriteCount = 1;
    FVH.vhEncodingsBitmap = 1;

    // Sets FCurCluster to 3: blocks 0 to 2 hold the volume's start and its header.
    SetSectorsCount(3 + VolumeStart);
    FlushHeaders();
    // FlushHeaders went back to where it began, position 0, so the stream must be moved past the
    // headers.
    if (FDMGStream->Seek64(FirstForkByte, soFromBeginning) != FirstForkByte)
        throw EWriteError("Cannot write to DMG file");
}

TDMGWriter::~TDMGWriter() = default;

// For structures that must be complete: a short write throws, whereas StreamWrite reports it in
// its count.
void TDMGWriter::WriteAll(const void* Data, int64_t Size) {
    if (FDMGStream->Write64(Data, Size) != Size) throw EWriteError("Cannot write to DMG file");
}

bool TDMGWriter::CreateFolder(const std::string& Name, const THFSCommonInfo* Attributes) {
    if (Name.empty()) return false;
    const WideString name = HFSName(Name);
    uint32_t id = 0;
    if (FCatalog->FolderExists(FCurFolderID, name, id)) return true;
    return FCatalog->CreateFolder(FCurFolderID, name, Attributes);
}

bool TDMGWriter::FolderExists(const std::string& Name) {
    uint32_t id = 0;
    return FCatalog->FolderExists(FCurFolderID, HFSName(Name), id);
}

bool TDMGWriter::FileExistsEx(const std::string& Name, int64_t& Size) {
    return FCatalog->FileExists(FCurFolderID, HFSName(Name), Size);
}

// Moves one level at a time, with no path parsing. Going up from the root succeeds and stays
// there. On failure the current folder is unchanged.
bool TDMGWriter::SetCurrentFolder(const std::string& Name) {
    if (Name.empty()) return false;
    if (Name == ".") return true;
    if (Name == "..") {
        if (FCurFolderID != RootFolderID) {
            const uint32_t parent = FCatalog->ParentID(FCurFolderID);
            if (parent >= RootFolderID) FCurFolderID = parent;
        }
        return true;
    }
    uint32_t id = 0;
    if (!FCatalog->FolderExists(FCurFolderID, HFSName(Name), id)) return false;
    FCurFolderID = id;
    return true;
}

bool TDMGWriter::RemoveFolder(const std::string& Name) { return FCatalog->DeleteFolder(FCurFolderID, HFSName(Name)); }

std::unique_ptr<TDMGFileStream> TDMGWriter::CreateFileStream(const std::string& Name, TForkType ForkType,
                                                             const THFSCommonInfo* Attributes, uint32_t FileType,
                                                             uint32_t FileCreator) {
    // Forks are appended at the image's end in one extent each, so two open streams would mix
    // their blocks.
    if (FStreamBusy) throw EFCreateError("Too many streams opened");
    TCatalogNode* node = nullptr;
    uint32_t cluster = FCurCluster;
    if (!FCatalog->OpenFile(FCurFolderID, HFSName(Name), node, cluster, ForkType, Attributes, FileType,
                            FileCreator))
        throw EFCreateError("Cannot create file \"" + Name + "\"");
    SetSectorsCount(static_cast<int64_t>(FCurCluster) + VolumeStart);
    // The fork's data goes exactly where its extent starts.
    const int64_t at = (static_cast<int64_t>(FCurCluster) + VolumeStart) * BlockSize;
    if (FDMGStream->Seek64(at, soFromBeginning) != at) throw EFCreateError("Cannot create file \"" + Name + "\"");
    return std::make_unique<TDMGFileStream>(this, ForkType, node);
}

// Adds up the image so far, the new data, and the catalog and bitmap. The 9216 bytes equal the 16
// blocks of the extents file and the two blocks that close the volume.
int64_t TDMGWriter::EstimateSize(int64_t DataSize) const {
    return DataSize + (static_cast<int64_t>(FCurCluster) + VolumeStart) * BlockSize +
           FCatalog->EstimatedExtraSize(BlocksOf(DataSize) + FCurCluster) + 9216;
}

// Count is in image sectors, including the 64 before the volume: 67 gives 3 volume blocks and
// makes block 3 the next free one. The headers change in memory only, until FlushHeaders.
void TDMGWriter::SetSectorsCount(int64_t Count) {
    FDrvDesc.sbBlkCount = static_cast<uint32_t>(Count);
    const uint32_t blocks = static_cast<uint32_t>(Count - VolumeStart);
    FPMapHFS.pmPartBlkCnt = FPMapHFS.pmDataCnt = FVH.vhTotalBlocks = blocks;
    FCurCluster = blocks;
}

void TDMGWriter::StreamCreated() { FStreamBusy = true; }

// With 100 bytes in the first fork the position is 34404. That rounds up to 34816, so 412 zeros
// follow and FCurCluster becomes 4.
void TDMGWriter::StreamGone() {
    FStreamBusy = false;
    // The fork's last block is padded, and the next fork starts on a block
    // even when the padding could not be written.
    const int64_t position = FDMGStream->GetPosition();
    const int64_t end = BlocksOf(position) * BlockSize;
    if (end > position) {
        const std::vector<uint8_t> zeros(static_cast<size_t>(end - position), 0);
        FDMGStream->Write64(zeros.data(), static_cast<int64_t>(zeros.size()));
        FDMGStream->Seek64(end, soFromBeginning);
    }
    SetSectorsCount(end / BlockSize);
}

// Writes in parts of at most 1 GiB and stops at the first short one, returning what was written.
// The sector count is rounded up to a whole block, but the stream position is not, so the next
// write continues in the same block.
int64_t TDMGWriter::StreamWrite(const void* Buffer, int64_t Count) {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    int64_t done = 0;
    while (done < Count) {
        const int64_t part = std::min<int64_t>(Count - done, 1 << 30);
        const int64_t n = FDMGStream->Write64(p + done, part);
        if (n <= 0) break;
        done += n;
        if (n < part) break;
    }
    SetSectorsCount(BlocksOf(FDMGStream->GetPosition()));
    return done;
}

void TDMGWriter::FlushHeaders() {
    const int64_t back = FDMGStream->GetPosition();
    if (FDMGStream->Seek64(0, soFromBeginning) != 0) throw EWriteError("Cannot write to DMG file");
    // Copies are swapped, so the members stay in host order for later changes and a second flush.
    TAppleDriversDescriptor ddm = FDrvDesc;
    TApplePartition map = FPMapPM, hfs = FPMapHFS;
    THFSPlusVolumeHeader vh = FVH;
    ToIntelByteOrder(ddm);
    ToIntelByteOrder(map);
    ToIntelByteOrder(hfs);
    ToIntelByteOrder(vh);
    WriteAll(&ddm, sizeof ddm);
    WriteAll(&map, sizeof map);
    WriteAll(&hfs, sizeof hfs);
    // These zeros fill sectors 3 to 65, which puts the volume header in sector 66, volume block 2.
    const std::vector<uint8_t> zeros(63 * BlockSize, 0);
    WriteAll(zeros.data(), static_cast<int64_t>(zeros.size()));
    WriteAll(&vh, sizeof vh);
    if (FDMGStream->Seek64(back, soFromBeginning) != back) throw EWriteError("Cannot write to DMG file");
}

// Runs once; a later call returns at once, even if the first one threw. The steps depend on their
// order: each structure starts at the FCurCluster left by the one before, while the stream
// position moves along with it.
void TDMGWriter::Finalize() {
    if (FFinalized) return;
    FFinalized = true;
    const auto blockPos = [](int64_t Block) { return (Block + VolumeStart) * BlockSize; };
    if (FDMGStream->Seek64(blockPos(FCurCluster), soFromBeginning) != blockPos(FCurCluster))
        throw EWriteError("Cannot write to DMG file");

    // 1. The catalog.
    const uint32_t catalogStart = FCurCluster;
    const int64_t catalogBytes = FCatalog->WriteCatalog(*FDMGStream);
    const uint32_t catalogBlocks = static_cast<uint32_t>(BlocksOf(catalogBytes));
    FVH.vhCatalogFile.logicalSize = catalogBytes;
    FVH.vhCatalogFile.totalBlocks = catalogBlocks;
    FVH.vhCatalogFile.extents[0] = {catalogStart, catalogBlocks};
    SetSectorsCount(static_cast<int64_t>(catalogStart) + catalogBlocks + VolumeStart);

    // 2. An empty extents B-tree: its header node and one free node.
    std::vector<uint8_t> extents(ExtentsFileBlocks * BlockSize, 0);
    extents[8] = 1;  // header node
    PutBE16(extents.data() + 10, 3);
    THFSBTHeaderRec h{};
    h.bthNodeSize = NodeSize;
    h.bthKeyLen = 10;
    h.bthNNodes = 2;
    h.bthFree = 1;
    h.bthClumpSize = 4087808;
    h.bthAttrs = 2;  // big keys
    PutHeaderRecord(extents.data(), h);
    // Marks node 0 as used and node 1 as free, in line with the counts of 2 nodes and 1 free in
    // the header.
    extents[248] = 0x80;
    PutOffsets(extents.data(), {14, 120, 248, 4088});
    const uint32_t extentsStart = FCurCluster;
    WriteAll(extents.data(), static_cast<int64_t>(extents.size()));
    FVH.vhExtentsFile.logicalSize = static_cast<int64_t>(extents.size());
    FVH.vhExtentsFile.totalBlocks = ExtentsFileBlocks;
    FVH.vhExtentsFile.extents[0] = {extentsStart, ExtentsFileBlocks};
    SetSectorsCount(static_cast<int64_t>(extentsStart) + ExtentsFileBlocks + VolumeStart);

    // 3. The allocation bitmap: every block in use, its own and the two
    // after it included.
    const uint32_t bitmapStart = FCurCluster;
    // From FCurCluster 100 this gives 102, and WriteAllocation makes it 103: the bitmap in block
    // 100, the alternate header in 101 and the last block in 102.
    int64_t totalBlocks = static_cast<int64_t>(FCurCluster) + 2;
    const int64_t bitmapBytes = FCatalog->WriteAllocation(*FDMGStream, totalBlocks);
    FVH.vhAllocationFile.logicalSize = bitmapBytes;
    FVH.vhAllocationFile.totalBlocks = static_cast<uint32_t>(bitmapBytes / BlockSize);
    FVH.vhAllocationFile.extents[0] = {bitmapStart, static_cast<uint32_t>(bitmapBytes / BlockSize)};
    SetSectorsCount(totalBlocks + VolumeStart);

    // 4. The counts, and the headers again.
    FVH.vhFileCount = static_cast<uint32_t>(FCatalog->GetTotalFilesCount());
    FVH.vhFolderCount = static_cast<uint32_t>(FCatalog->GetTotalFoldersCount());
    FVH.vhNextCatalogID = FCatalog->GetNextFreeID();
    FlushHeaders();

    // 5. The alternate volume header and the last block.
    THFSPlusVolumeHeader vh = FVH;
    ToIntelByteOrder(vh);
    WriteAll(&vh, sizeof vh);
    const std::vector<uint8_t> zeros(BlockSize, 0);
    WriteAll(zeros.data(), static_cast<int64_t>(zeros.size()));
}
