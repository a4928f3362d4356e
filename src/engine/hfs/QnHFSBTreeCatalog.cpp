// Catalog index and leaf nodes of HFS and HFS+: record checks, conversion
// to host order and the getters of the folder, file and thread records.
#include <algorithm>
#include <cmath>
#include <map>

#include "engine/hfs/QnHFSBTreeInternal.h"
#include "engine/hfs/QnHFSUnicode.h"

using namespace hfsbtree;

namespace {

// Recognises catalog index and leaf nodes of HFS and HFS+, turns their big-endian records into
// host order in place and answers questions about single records. For each node class,
// CanInitFromObject tests type, size and records in disk order, and InitFromObject hands the node
// and that answer to InitScannable. RecordsToIntelByteOrder then converts the records, and the
// getters rely on it, as they read multi-byte fields as host values. The leaf getters reach a
// record through DataOf, which filters by record type, so a wrong index or type gives zero, an
// empty name or a blank structure instead of foreign bytes.
constexpr uint8_t CDR_FOLDER = 1, CDR_FILE = 2, CDR_FOLDER_THREAD = 3, CDR_FILE_THREAD = 4;
// HFS nodes must be exactly 512 bytes and HFS+ nodes at least 4096, so the size test alone keeps
// one node from passing as both formats.
constexpr uint32_t HFS_CATALOG_NODE_SIZE = 512, HFSPLUS_MIN_CATALOG_NODE_SIZE = 4096;

// Offsets inside the HFS records (after the key).
namespace HFSRec {
constexpr size_t dirVal = 4, dirDirID = 6, dirCrDat = 10, dirMdDat = 14, dirBkDat = 18, dirUsrInfo = 22,
                 dirFndrInfo = 38;
// The data fork has three extents of 4 bytes here, so those of the resource fork start at 74 + 3 *
// 4 = 86.
constexpr size_t filTyp = 3, filUsrWds = 4, filFlNum = 20, filLgLen = 26, filRLgLen = 36, filCrDat = 44,
                 filMdDat = 48, filBkDat = 52, filFndrInfo = 56, filExtRec = 74, filRExtRec = 86;
constexpr size_t thdParID = 10, thdCName = 14;
// These count from the start of the record, not from the end of the key. The length byte of the
// name is at 6 and its characters start at 7.
constexpr size_t keyParID = 2, keyCName = 6, indexPointer = 38;
}  // namespace HFSRec

// Offsets inside the HFS+ records (after the key); folders and files share
// the leading fields.
namespace PlusRec {
// A stored fork takes 80 bytes, which puts the resource fork at 88 + 80 = 168.
constexpr size_t valence = 4, itemID = 8, createDate = 12, contentModDate = 16, attributeModDate = 20,
                 accessDate = 24, backupDate = 28, permissions = 32, userInfo = 48, finderInfo = 64,
                 textEncoding = 80, dataFork = 88, resourceFork = 168;
// Threads have a layout of their own: offset 12, the creation date of a folder or file, falls on
// the second character of a thread's name. The getters therefore test the record type before they
// read a field.
constexpr size_t thdParentID = 4, thdNameLen = 8, thdName = 10;
}  // namespace PlusRec

// The HFS leaf check lets only types 1 to 4 through, so for a checked HFS record the default case
// means 4.
TCatLeafItemType ItemTypeOf(uint32_t Type) {
    switch (Type) {
        case CDR_FOLDER:
            return itDir;
        case CDR_FILE:
            return itFile;
        case CDR_FOLDER_THREAD:
            return itDirThd;
        default:
            return itFileThd;
    }
}

bool IsThread(uint32_t Type) { return Type == CDR_FOLDER_THREAD || Type == CDR_FILE_THREAD; }

// Host-order UTF-16 characters; leading NUL characters (those of the private
// metadata folder) become "_" so that the name can be shown and saved.
WideString HostName(const uint8_t* Chars, uint32_t Length) {
    WideString name(Length, u'\0');
    for (uint32_t i = 0; i < Length; ++i) name[i] = HostValue<char16_t>(Chars + 2 * i);
    // Stops at the first character that is not NUL, so a later NUL survives for the name getters
    // to reject: NUL NUL A becomes __A, while A NUL B keeps its NUL.
    for (char16_t& c : name) {
        if (c != 0) break;
        c = u'_';
    }
    return name;
}

// A length-prefixed Mac Roman name.
WideString MacName(const uint8_t* Str) { return HFSMacRomanToWide(Str + 1, std::min<uint8_t>(Str[0], 31)); }

void SwapNameInPlace(uint8_t* Chars, uint32_t Length) {
    for (uint32_t i = 0; i < Length; ++i) SwapAt<uint16_t>(Chars + 2 * i);
}

// Turns an HFS+ catalog key into host order; answers its size.
int32_t SwapPlusKey(uint8_t* Key) {
    // The sizes are worked out before the swaps below, while the fields they come from are still
    // big-endian.
    const int32_t keySize = PlusKeySize(BE16(Key));
    // A kept file record's name length may run past its key.
    const uint32_t nameLen = std::min<uint32_t>(BE16(Key + 6), uint32_t(std::max(keySize - 8, 0) / 2));
    SwapAt<uint16_t>(Key);
    SwapAt<uint32_t>(Key + 2);
    SwapAt<uint16_t>(Key + 6);
    // With a key of 16 bytes at most (16 - 8) / 2 = 4 characters are swapped, whatever length is
    // stored. Going further would reverse bytes of the record data, which the caller converts
    // separately. The stored length itself is kept, so GetkeyName can still see that it does not
    // fit.
    SwapNameInPlace(Key + 8, nameLen);
    return keySize;
}

// The fork of a record that is not a file: no size, the runs left as they
// were.
void NoFork(TForkStream& Fork) {
    Fork.Size = 0;
    Fork.ClustersCnt = 0;
}

// ---- record checks (disk order) ----

bool HFSCatIndexRecordIsValid(const void* Record, int32_t Length, int32_t& RecordSize, int64_t, uint32_t MaxNode) {
    const auto* p = static_cast<const uint8_t*>(Record);
    int32_t keySize = 0;
    if (!HFSIsCatKeyValid(p, true, Length, keySize) || Length < keySize + 4) return false;
    // The pointer is still big-endian here. With MaxNode 1000 the highest child accepted is 999.
    // RecordSize is set only after this test, so a refused record leaves the caller's value as it
    // was.
    if (BE32(p + keySize) >= MaxNode) return false;
    RecordSize = keySize + 4;
    return true;
}

// Accepts a record when its key is valid, its type is known and the fields of that type lie within
// Length. The size answered covers key and data together. The two unnamed parameters are not used;
// they keep the signature equal to that of the other record checks.
bool HFSCatLeafRecordIsValid(const void* Record, int32_t Length, int32_t& RecordSize, int64_t, uint32_t) {
    const auto* p = static_cast<const uint8_t*>(Record);
    int32_t keySize = 0;
    if (!HFSIsCatKeyValid(p, false, Length, keySize) || keySize + 1 >= Length) return false;
    const uint8_t* d = p + keySize;
    int32_t size = 0;
    switch (d[0]) {
        case CDR_FOLDER:
            // Length is tested first, so the ID is not read beyond the record. A folder ID of 0 is
            // refused.
            if (Length < keySize + int32_t(sizeof(THFSBTCatDirRec)) || BE32(d + HFSRec::dirDirID) == 0)
                return false;
            size = sizeof(THFSBTCatDirRec);
            break;
        case CDR_FILE:
            if (Length < keySize + int32_t(sizeof(THFSBTCatFileRec)) || d[HFSRec::filTyp] != 0) return false;
            size = sizeof(THFSBTCatFileRec);
            break;
        case CDR_FOLDER_THREAD:
        case CDR_FILE_THREAD: {
            // The name's length byte is at offset 14, so 15 bytes of data must be present before
            // it can be read.
            if (Length < keySize + 15 || BE32(d + HFSRec::thdParID) == 0) return false;
            // When the record is too short for the full 14 + 32 = 46 bytes, the size is the used
            // part rounded up to an even count: 4 or 5 characters give 20, 6 or 7 give 22.
            const int32_t nameLen = d[HFSRec::thdCName];
            // The name's characters must lie inside the record as well.
            if (nameLen == 0 || Length < keySize + 15 + nameLen || !HFSIsStr31Valid(d + HFSRec::thdCName))
                return false;
            // A thread record keeps the whole 32 bytes of its name field;
            // counting only the name's characters would leave a scan at an
            // odd offset, where no further record of the node is found.
            size = Length >= keySize + int32_t(sizeof(THFSBTCatThdRec)) ? int32_t(sizeof(THFSBTCatThdRec))
                                                                         : (15 + nameLen + 1) & ~1;
            break;
        }
        default:
            return false;
    }
    RecordSize = keySize + size;
    return true;
}

// The HFS+ file records of a converted leaf node as forks.
template <class F>
void ForEachPlusFile(const THFSPlusBTCatLeafNode& Node, F&& Each) {
    // The callback gets the index of the record, not a fork, and fetches what it needs itself.
    // GetItemType reads host order, so the node must be converted before this runs.
    for (int32_t i = 0; i < Node.GetCount(); ++i) {
        if (Node.GetItemType(i) != itFile) continue;
        Each(i);
    }
}

}  // namespace

// ---- HFS catalog index ----

bool THFSBTCatIndexNode::CanInitFromObject(const THFSBTreeNode& Node, uint32_t, int64_t SectorsCount) {
    // Judges the node in disk order, cheap tests first: the records are walked only when type and
    // size already match.
    return Node.GetNodeType() == ntIndex && Node.GetNodeSize() == HFS_CATALOG_NODE_SIZE &&
           AllRecordsValid(Node, HFSCatIndexRecordIsValid, 0,
                           MaxNodeOf(SectorsCount, HFS_CATALOG_NODE_SIZE, Node.GetNodeSize()));
}

bool THFSBTCatIndexNode::InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount) {
    // A failed test does not return early; InitScannable receives the node along with the answer.
    return InitScannable(Node, CanInitFromObject(Node, BytesPerSector, SectorsCount));
}

// Uses the same check as CanInitFromObject, so a record examined singly is held to the same rules
// as the records of a whole node.
bool THFSBTCatIndexNode::IsValidRecord(const uint8_t* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                                       uint32_t MaxNode) const {
    return HFSCatIndexRecordIsValid(Record, Length, RecordSize, Bound, MaxNode);
}

// Swaps the records from FromIndex to the end; a negative index counts as 0. A second pass over a
// record would put its fields back into disk order, so each may go through once, and FromIndex
// lets a caller leave out those already converted.
void THFSBTCatIndexNode::RecordsToIntelByteOrder(int32_t FromIndex) {
    for (int32_t i = std::max(FromIndex, 0); i < GetRecordsCount(); ++i) {
        uint8_t* r = RecordData(i);
        r[1] = 0;  // ckrResrv1
        SwapAt<uint32_t>(r + HFSRec::keyParID);
        SwapAt<uint32_t>(r + HFSKeySize(r[0]));
    }
}

// The name is Mac Roman, one byte per character, so it reads the same before and after conversion.
// An index out of range gives an empty name.
WideString THFSBTCatIndexNode::GetKey(int32_t Index) const {
    return ValidIndex(Index) ? MacName(GetRecordRawData(Index) + HFSRec::keyCName) : WideString();
}

uint32_t THFSBTCatIndexNode::GetParentNodeId(int32_t Index) const {
    return ValidIndex(Index) ? HostValue<uint32_t>(GetRecordRawData(Index) + HFSRec::keyParID) : 0;
}

uint32_t THFSBTCatIndexNode::GetNodePointer(int32_t Index) const {
    return ValidIndex(Index) ? HostValue<uint32_t>(GetRecordRawData(Index) + HFSRec::indexPointer) : 0;
}

// ---- HFS+ catalog index ----

bool THFSPlusBTCatIndexNode::CanInitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector,
                                               int64_t SectorsCount) {
    // HFS+ volumes choose their node size, so this is a minimum and not an exact match. The limit
    // for child pointers is derived from the node's real size and the sector size of the item.
    return Node.GetNodeType() == ntIndex && Node.GetNodeSize() >= HFSPLUS_MIN_CATALOG_NODE_SIZE &&
           AllRecordsValid(Node, HFSPlusCatIndexRecordIsValid, 0,
                           MaxNodeOf(SectorsCount, BytesPerSector, Node.GetNodeSize()));
}

bool THFSPlusBTCatIndexNode::InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector,
                                            int64_t SectorsCount) {
    return InitScannable(Node, CanInitFromObject(Node, BytesPerSector, SectorsCount));
}

bool THFSPlusBTCatIndexNode::IsValidRecord(const uint8_t* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                                           uint32_t MaxNode) const {
    return HFSPlusCatIndexRecordIsValid(Record, Length, RecordSize, Bound, MaxNode);
}

void THFSPlusBTCatIndexNode::RecordsToIntelByteOrder(int32_t FromIndex) {
    for (int32_t i = std::max(FromIndex, 0); i < GetRecordsCount(); ++i) {
        uint8_t* r = RecordData(i);
        // HFS+ index keys vary in length, so the child pointer has no fixed offset. SwapPlusKey
        // converts the key and answers its size, which is where the pointer starts.
        SwapAt<uint32_t>(r + SwapPlusKey(r));
    }
}

WideString THFSPlusBTCatIndexNode::GetKey(int32_t Index) const {
    if (!ValidIndex(Index)) return {};
    const uint8_t* r = GetRecordRawData(Index);
    return HostName(r + 8, HostValue<uint16_t>(r + 6));
}

uint32_t THFSPlusBTCatIndexNode::GetParentNodeId(int32_t Index) const {
    return ValidIndex(Index) ? HostValue<uint32_t>(GetRecordRawData(Index) + 2) : 0;
}

uint32_t THFSPlusBTCatIndexNode::GetNodePointer(int32_t Index) const {
    if (!ValidIndex(Index)) return 0;
    const uint8_t* r = GetRecordRawData(Index);
    // The key length is read with HostValue because conversion has already swapped it; SwapPlusKey
    // reads the same bytes with BE16.
    return HostValue<uint32_t>(r + PlusKeySize(HostValue<uint16_t>(r)));
}

// ---- common leaf ----

uint32_t THFSBTCatCmmnLeafNode::GetMaxRunListLCN() const {
    // Stays 0 when the node has no file record or its forks have no runs, so 0 does not tell an
    // absent answer from block 0.
    uint32_t best = 0;
    for (int32_t i = 0; i < GetCount(); ++i) {
        if (GetItemType(i) != itFile) continue;
        TForkStream fork;
        GetfileDataFork(i, fork);
        best = std::max(best, ForkMaxRunListLCN(fork));
        // One object serves both forks. Emptying the run list lets the resource fork start from
        // the same state as the data fork, without the runs of the fork before it.
        fork.RunList.clear();
        GetfileResFork(i, fork);
        best = std::max(best, ForkMaxRunListLCN(fork));
    }
    return best;
}

// ---- HFS catalog leaf ----

bool THFSBTCatLeafNode::CanInitFromObject(const THFSBTreeNode& Node, uint32_t, int64_t SectorsCount) {
    // Leaf records have no child pointer, so the node limit is passed as 0 and the record check
    // ignores it.
    return Node.GetNodeType() == ntLeaf && Node.GetNodeSize() == HFS_CATALOG_NODE_SIZE &&
           AllRecordsValid(Node, HFSCatLeafRecordIsValid, SectorsCount, 0);
}

bool THFSBTCatLeafNode::InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount) {
    return InitScannable(Node, CanInitFromObject(Node, BytesPerSector, SectorsCount));
}

bool THFSBTCatLeafNode::IsValidRecord(const uint8_t* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                                      uint32_t MaxNode) const {
    return HFSCatLeafRecordIsValid(Record, Length, RecordSize, Bound, MaxNode);
}

void THFSBTCatLeafNode::RecordsToIntelByteOrder(int32_t FromIndex) {
    for (int32_t i = std::max(FromIndex, 0); i < GetRecordsCount(); ++i) {
        uint8_t* r = RecordData(i);
        SwapAt<uint32_t>(r + HFSRec::keyParID);
        uint8_t* d = r + HFSKeySize(r[0]);
        // The type is a single byte here, so it can be read at any point of the conversion. The
        // HFS+ version has to take more care.
        switch (d[0]) {
            case CDR_FOLDER:
                ConvertAt<THFSBTCatDirRec>(d);
                break;
            case CDR_FILE:
                ConvertAt<THFSBTCatFileRec>(d);
                break;
            // Both kinds of thread share one layout. Their names are single bytes and have no
            // order to change.
            default:
                SwapAt<uint32_t>(d + HFSRec::thdParID);
                break;
        }
    }
}

// Finds the data behind the key of record Index, or nullptr when the index is out of range or the
// type does not match. Type 0 accepts whatever record is there, and CDR_FOLDER_THREAD accepts file
// threads too, because both have the same fields. The pointer leads into the node's own record
// data, so the caller must not free it or keep it longer than the node.
const uint8_t* THFSBTCatLeafNode::DataOf(int32_t Index, uint8_t Type) const {
    if (!ValidIndex(Index)) return nullptr;
    const uint8_t* r = GetRecordRawData(Index);
    const uint8_t* d = r + HFSKeySize(r[0]);
    if (Type == 0) return d;
    if (Type == CDR_FOLDER_THREAD) return IsThread(d[0]) ? d : nullptr;
    return d[0] == Type ? d : nullptr;
}

TCatLeafItemType THFSBTCatLeafNode::GetItemType(int32_t Index) const {
    const uint8_t* d = DataOf(Index, 0);
    // An index out of range also answers itFileThd, so a caller that needs to know the difference
    // has to check the index itself.
    return d ? ItemTypeOf(d[0]) : itFileThd;
}

uint32_t THFSBTCatLeafNode::GetkeyParentID(int32_t Index) const {
    return ValidIndex(Index) ? HostValue<uint32_t>(GetRecordRawData(Index) + HFSRec::keyParID) : 0;
}

WideString THFSBTCatLeafNode::GetkeyName(int32_t Index) const {
    return ValidIndex(Index) ? MacName(GetRecordRawData(Index) + HFSRec::keyCName) : WideString();
}

namespace {

// A field of a folder (DirOffset) or a file (FileOffset) record.
uint32_t DirOrFileField(const uint8_t* Dir, const uint8_t* File, size_t DirOffset, size_t FileOffset) {
    // Callers pass the answers of two DataOf calls. A record has one type, so at most one of them
    // is set; for a thread or a bad index both are null and the field reads as 0.
    if (Dir) return HostValue<uint32_t>(Dir + DirOffset);
    if (File) return HostValue<uint32_t>(File + FileOffset);
    return 0;
}

}  // namespace

uint32_t THFSBTCatLeafNode::GetcreateDate(int32_t Index) const {
    return DirOrFileField(DataOf(Index, CDR_FOLDER), DataOf(Index, CDR_FILE), HFSRec::dirCrDat, HFSRec::filCrDat);
}

uint32_t THFSBTCatLeafNode::GetcontentModDate(int32_t Index) const {
    return DirOrFileField(DataOf(Index, CDR_FOLDER), DataOf(Index, CDR_FILE), HFSRec::dirMdDat, HFSRec::filMdDat);
}

uint32_t THFSBTCatLeafNode::GetbackupDate(int32_t Index) const {
    return DirOrFileField(DataOf(Index, CDR_FOLDER), DataOf(Index, CDR_FILE), HFSRec::dirBkDat, HFSRec::filBkDat);
}

uint32_t THFSBTCatLeafNode::GetitemID(int32_t Index) const {
    return DirOrFileField(DataOf(Index, CDR_FOLDER), DataOf(Index, CDR_FILE), HFSRec::dirDirID, HFSRec::filFlNum);
}

uint32_t THFSBTCatLeafNode::GetfolderValence(int32_t Index) const {
    const uint8_t* d = DataOf(Index, CDR_FOLDER);
    // HFS stores this count in 16 bits, HFS+ in 32; the wider return type serves both.
    return d ? HostValue<uint16_t>(d + HFSRec::dirVal) : 0;
}

void THFSBTCatLeafNode::GetfileDataFork(int32_t Index, TForkStream& Fork) const {
    const uint8_t* d = DataOf(Index, CDR_FILE);
    if (!d) return NoFork(Fork);
    const auto file = RecordAt<THFSBTCatFileRec>(d);
    // The length is that of the whole fork, but the record has room for only three extents. HFS
    // keeps the others of a fragmented file in its extents overflow file, so these runs may cover
    // less than the length.
    ConvertHFSFork(file.filLgLen, file.filExtRec, Fork);
}

void THFSBTCatLeafNode::GetfileResFork(int32_t Index, TForkStream& Fork) const {
    const uint8_t* d = DataOf(Index, CDR_FILE);
    if (!d) return NoFork(Fork);
    const auto file = RecordAt<THFSBTCatFileRec>(d);
    ConvertHFSFork(file.filRLgLen, file.filRExtRec, Fork);
}

THFSFInfo THFSBTCatLeafNode::GetFileInfo(int32_t Index) const {
    const uint8_t* d = DataOf(Index, CDR_FILE);
    return d ? RecordAt<THFSFInfo>(d + HFSRec::filUsrWds) : THFSFInfo{};
}

THFSPlusFXInfo THFSBTCatLeafNode::GetfileExInfo(int32_t Index) const {
    // Starts out blank, and just two members are filled in below, as the HFS record has no
    // counterpart to supply for the others.
    THFSPlusFXInfo info{};
    const uint8_t* d = DataOf(Index, CDR_FILE);
    if (!d) return info;
    // HFS has no extended Finder flags: they are marked as not valid.
    info.fdFinderFlags = 0x8000;
    info.fdPutAway = RecordAt<THFSFXInfo>(d + HFSRec::filFndrInfo).fdPutAway;
    return info;
}

THFSDInfo THFSBTCatLeafNode::GetfolderInfo(int32_t Index) const {
    const uint8_t* d = DataOf(Index, CDR_FOLDER);
    return d ? RecordAt<THFSDInfo>(d + HFSRec::dirUsrInfo) : THFSDInfo{};
}

THFSPlusDXInfo THFSBTCatLeafNode::GetfolderExInfo(int32_t Index) const {
    THFSPlusDXInfo info{};
    const uint8_t* d = DataOf(Index, CDR_FOLDER);
    if (!d) return info;
    const auto hfs = RecordAt<THFSDXInfo>(d + HFSRec::dirFndrInfo);
    info.frScrollX = hfs.frScrollX;
    info.frScrollY = hfs.frScrollY;
    // The same mark that GetfileExInfo sets for files: the extended flags are not valid.
    info.frFlags = 0x8000;
    info.frPutAway = hfs.frPutAway;
    return info;
}

// HFS catalog records store no owner, group or mode, so the answer is blank whatever the index.
THFSPlusBSDInfo THFSBTCatLeafNode::GetBSDInfo(int32_t) const { return THFSPlusBSDInfo{}; }

uint32_t THFSBTCatLeafNode::GetthdParentID(int32_t Index) const {
    // By the rule in DataOf, this request finds file threads as well as folder threads.
    const uint8_t* d = DataOf(Index, CDR_FOLDER_THREAD);
    return d ? HostValue<uint32_t>(d + HFSRec::thdParID) : 0;
}

WideString THFSBTCatLeafNode::GetthdNodeName(int32_t Index) const {
    const uint8_t* d = DataOf(Index, CDR_FOLDER_THREAD);
    return d ? MacName(d + HFSRec::thdCName) : WideString();
}

// ---- HFS+ catalog leaf ----

namespace {

// A leaf record as the files processing takes it: a valid one, or a file
// record whose name is unusable but whose data is whole.
bool PlusLeafRecordUsable(const void* Record, int32_t Length, int32_t& RecordSize, int64_t Bound, uint32_t MaxNode) {
    // The strict check comes first and the chain stops at the first check that accepts, so
    // RecordSize comes from that one. The other two let in records with unusable names, file
    // threads and folder threads included, which is why GetkeyName and GetthdNodeName test the
    // characters again.
    return HFSPlusCatLeafRecordIsValid(Record, Length, RecordSize, Bound, MaxNode) ||
           HFSPlusFileRecordWithUnusableName(Record, Length, RecordSize) ||
           HFSPlusThreadRecordWithUnusableName(Record, Length, RecordSize);
}

}  // namespace

bool THFSPlusBTCatLeafNode::CanInitFromObject(const THFSBTreeNode& Node, uint32_t, int64_t SectorsCount) {
    // Uses the tolerant record check, so that one file or thread with an unusable name does not
    // cost the whole node.
    return Node.GetNodeType() == ntLeaf && Node.GetNodeSize() >= HFSPLUS_MIN_CATALOG_NODE_SIZE &&
           AllRecordsValid(Node, PlusLeafRecordUsable, SectorsCount, 0);
}

bool THFSPlusBTCatLeafNode::InitFromObject(const THFSBTreeNode& Node, uint32_t BytesPerSector, int64_t SectorsCount) {
    return InitScannable(Node, CanInitFromObject(Node, BytesPerSector, SectorsCount));
}

bool THFSPlusBTCatLeafNode::IsValidRecord(const uint8_t* Record, int32_t Length, int32_t& RecordSize, int64_t Bound,
                                          uint32_t MaxNode) const {
    return PlusLeafRecordUsable(Record, Length, RecordSize, Bound, MaxNode);
}

void THFSPlusBTCatLeafNode::RecordsToIntelByteOrder(int32_t FromIndex) {
    for (int32_t i = std::max(FromIndex, 0); i < GetRecordsCount(); ++i) {
        uint8_t* r = RecordData(i);
        // The key goes first because its size is needed to find the data behind it.
        uint8_t* d = r + SwapPlusKey(r);
        // The type has 16 bits and is swapped along with the rest, so it must be read before that:
        // a folder's 1 would read as 256 afterwards.
        switch (BE16(d)) {
            case CDR_FOLDER:
                ConvertAt<THFSPlusBTCatDirRec>(d);
                break;
            case CDR_FILE:
                ConvertAt<THFSPlusBTCatFileRec>(d);
                break;
            default: {
                // Taken before its field is swapped. Read as big-endian afterwards, a length of 5
                // would come out as 1280 and the swap would run far past the name.
                const uint32_t threadNameLen = BE16(d + PlusRec::thdNameLen);
                SwapAt<uint16_t>(d);
                SwapAt<uint32_t>(d + PlusRec::thdParentID);
                SwapAt<uint16_t>(d + PlusRec::thdNameLen);
                SwapNameInPlace(d + PlusRec::thdName, threadNameLen);
                break;
            }
        }
    }
}

// Follows the same rules for Type as the HFS version. Key length and type are 16-bit host values
// here, so the result is right only after RecordsToIntelByteOrder.
const uint8_t* THFSPlusBTCatLeafNode::DataOf(int32_t Index, uint16_t Type) const {
    if (!ValidIndex(Index)) return nullptr;
    const uint8_t* r = GetRecordRawData(Index);
    const uint8_t* d = r + PlusKeySize(HostValue<uint16_t>(r));
    const uint16_t type = HostValue<uint16_t>(d);
    if (Type == 0) return d;
    if (Type == CDR_FOLDER_THREAD) return IsThread(type) ? d : nullptr;
    return type == Type ? d : nullptr;
}

namespace {

// The folder or file record of Data, the fields they share.
const uint8_t* FolderOrFile(const uint8_t* Data) {
    if (!Data) return nullptr;
    const uint16_t type = HostValue<uint16_t>(Data);
    return type == CDR_FOLDER || type == CDR_FILE ? Data : nullptr;
}

// Folders and files keep these fields at the same offset, so one offset is enough where HFS needs
// two. A thread or a bad index gives 0, which a caller cannot tell from a stored 0.
uint32_t SharedField(const uint8_t* Data, size_t Offset) {
    const uint8_t* d = FolderOrFile(Data);
    return d ? HostValue<uint32_t>(d + Offset) : 0;
}

}  // namespace

TCatLeafItemType THFSPlusBTCatLeafNode::GetItemType(int32_t Index) const {
    const uint8_t* d = DataOf(Index, 0);
    return d ? ItemTypeOf(HostValue<uint16_t>(d)) : itFileThd;
}

uint32_t THFSPlusBTCatLeafNode::GetkeyParentID(int32_t Index) const {
    return ValidIndex(Index) ? HostValue<uint32_t>(GetRecordRawData(Index) + 2) : 0;
}

WideString THFSPlusBTCatLeafNode::GetkeyName(int32_t Index) const {
    if (!ValidIndex(Index)) return {};
    const uint8_t* r = GetRecordRawData(Index);
    // The key length counts the parent ID (4), the name length (2) and the characters, but not its
    // own two bytes: 4 characters give 2 * 4 + 6 = 14. The comparison runs before HostName, so
    // characters outside the key are not read. An empty name passes it and looks to the caller
    // just like an unusable one.
    const uint32_t length = HostValue<uint16_t>(r + 6);
    // An unusable name (one past its key, a NUL after a character, a
    // non-character) is no name: the record's item is named elsewhere.
    if (2 * length + 6 != HostValue<uint16_t>(r)) return {};
    WideString name = HostName(r + 8, length);  // leading NULs already shown as "_"
    for (char16_t c : name)
        if (c == 0 || c == 0xFFFF || c == 0xFFFE) return {};
    return name;
}

uint32_t THFSPlusBTCatLeafNode::GetcreateDate(int32_t Index) const {
    return SharedField(DataOf(Index, 0), PlusRec::createDate);
}
uint32_t THFSPlusBTCatLeafNode::GetcontentModDate(int32_t Index) const {
    return SharedField(DataOf(Index, 0), PlusRec::contentModDate);
}
uint32_t THFSPlusBTCatLeafNode::GetattributeModDate(int32_t Index) const {
    return SharedField(DataOf(Index, 0), PlusRec::attributeModDate);
}
uint32_t THFSPlusBTCatLeafNode::GetaccessDate(int32_t Index) const {
    return SharedField(DataOf(Index, 0), PlusRec::accessDate);
}
uint32_t THFSPlusBTCatLeafNode::GetbackupDate(int32_t Index) const {
    return SharedField(DataOf(Index, 0), PlusRec::backupDate);
}
uint32_t THFSPlusBTCatLeafNode::GettextEncoding(int32_t Index) const {
    return SharedField(DataOf(Index, 0), PlusRec::textEncoding);
}
uint32_t THFSPlusBTCatLeafNode::GetitemID(int32_t Index) const {
    return SharedField(DataOf(Index, 0), PlusRec::itemID);
}

uint32_t THFSPlusBTCatLeafNode::GetfolderValence(int32_t Index) const {
    const uint8_t* d = DataOf(Index, CDR_FOLDER);
    return d ? HostValue<uint32_t>(d + PlusRec::valence) : 0;
}

void THFSPlusBTCatLeafNode::GetfileDataFork(int32_t Index, TForkStream& Fork) const {
    const uint8_t* d = DataOf(Index, CDR_FILE);
    if (!d) return NoFork(Fork);
    // The fork is already in host order, as ConvertHFSPlusFork expects, because the conversion of
    // the file record includes its forks.
    ConvertHFSPlusFork(RecordAt<THFSPlusForkData>(d + PlusRec::dataFork), Fork);
}

void THFSPlusBTCatLeafNode::GetfileResFork(int32_t Index, TForkStream& Fork) const {
    const uint8_t* d = DataOf(Index, CDR_FILE);
    if (!d) return NoFork(Fork);
    ConvertHFSPlusFork(RecordAt<THFSPlusForkData>(d + PlusRec::resourceFork), Fork);
}

THFSFInfo THFSPlusBTCatLeafNode::GetFileInfo(int32_t Index) const {
    const uint8_t* d = DataOf(Index, CDR_FILE);
    return d ? RecordAt<THFSFInfo>(d + PlusRec::userInfo) : THFSFInfo{};
}

THFSPlusFXInfo THFSPlusBTCatLeafNode::GetfileExInfo(int32_t Index) const {
    const uint8_t* d = DataOf(Index, CDR_FILE);
    return d ? RecordAt<THFSPlusFXInfo>(d + PlusRec::finderInfo) : THFSPlusFXInfo{};
}

THFSDInfo THFSPlusBTCatLeafNode::GetfolderInfo(int32_t Index) const {
    const uint8_t* d = DataOf(Index, CDR_FOLDER);
    // Files and folders use the same 16 bytes at userInfo for different structures, so the type
    // asked of DataOf decides how they may be read.
    return d ? RecordAt<THFSDInfo>(d + PlusRec::userInfo) : THFSDInfo{};
}

THFSPlusDXInfo THFSPlusBTCatLeafNode::GetfolderExInfo(int32_t Index) const {
    const uint8_t* d = DataOf(Index, CDR_FOLDER);
    return d ? RecordAt<THFSPlusDXInfo>(d + PlusRec::finderInfo) : THFSPlusDXInfo{};
}

THFSPlusBSDInfo THFSPlusBTCatLeafNode::GetBSDInfo(int32_t Index) const {
    // Folders and files both have permissions at this offset, so either is accepted and only
    // threads are turned away.
    const uint8_t* d = FolderOrFile(DataOf(Index, 0));
    return d ? RecordAt<THFSPlusBSDInfo>(d + PlusRec::permissions) : THFSPlusBSDInfo{};
}

uint32_t THFSPlusBTCatLeafNode::GetthdParentID(int32_t Index) const {
    const uint8_t* d = DataOf(Index, CDR_FOLDER_THREAD);
    return d ? HostValue<uint32_t>(d + PlusRec::thdParentID) : 0;
}

WideString THFSPlusBTCatLeafNode::GetthdNodeName(int32_t Index) const {
    const uint8_t* d = DataOf(Index, CDR_FOLDER_THREAD);
    if (!d) return {};
    WideString name = HostName(d + PlusRec::thdName, HostValue<uint16_t>(d + PlusRec::thdNameLen));
    // An unusable name, as the key names: no name.
    for (char16_t c : name)
        if (c == 0 || c == 0xFFFF || c == 0xFFFE) return {};
    return name;
}

// Estimates the allocation block size, in sectors, from the files of this node. Each file with at
// least two blocks votes for the power of two that its size and block count suggest, and the value
// with the most votes wins. The answer is 0 when the sector size is 0 or no file can vote.
uint16_t THFSPlusBTCatLeafNode::GetSectorsPerCluster(uint32_t BytesPerSector) const {
    if (BytesPerSector == 0) return 0;
    std::map<uint32_t, int> votes;
    ForEachPlusFile(*this, [&](int32_t i) {
        TForkStream fork;
        GetfileDataFork(i, fork);
        // A file of one block may fill any part of it, so it says little about the block's size.
        // From two blocks on, a file without spare blocks fills more than half of its space, which
        // is enough for the rounding below.
        if (fork.ClustersCnt < 2) return;
        // For 5000 bytes in 2 blocks with 512-byte sectors this is 5000 / 1024 = 4.9, rounded up
        // to 5.
        const double ratio = std::ceil(double(fork.Size) / (double(BytesPerSector) * fork.ClustersCnt));
        // A block holds at most 2^15 sectors of the answer's Word.
        const uint32_t sectors = ratio < 1 ? 0 : ratio > 32768 ? 32768 : uint32_t(ratio);
        // Rounding up to a power of two makes up for the unfilled part of the last block: the 5
        // sectors of the example become a vote for 8.
        ++votes[1u << CeilLog2(sectors)];
    });
    uint32_t best = 0;
    int bestCount = 0;
    for (const auto& [value, count] : votes)
        if (count >= bestCount) {  // ascending values: the larger wins a tie
            // The map walks its keys in ascending order, which the tie rule depends on: with three
            // votes each for 4 and 8, the later 8 replaces 4.
            best = value;
            bestCount = count;
        }
    // The highest possible vote is 32768, so the narrowing loses nothing.
    return uint16_t(best);
}
