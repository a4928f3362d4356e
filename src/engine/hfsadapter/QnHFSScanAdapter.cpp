// The HFS scan adapter: counters and roots, the classification of the
// sectors the built-in scan leaves, the file names of catalog leaves, the
// live-volume test and the quick scan of the extents and catalog files.
#include <algorithm>
#include <cstring>
#include <map>

#include "engine/base/QnByteOrder.h"
#include "engine/base/QnStreams64.h"
#include "engine/base/QnUtils.h"
#include "engine/files/QnFilesStreams.h"
#include "engine/hfs/QnHFSBTreeInternal.h"
#include "engine/hfs/QnHFSUnicode.h"
#include "engine/hfsadapter/QnHFSScanResult.h"
#include "engine/scan/QnScanResultRaw.h"
#include "platform/CodePages.h"

namespace {

// RecognizeSector tests for a node only when this many bytes are in memory, and ScanFile sizes its
// reads by it. FileSystemScan refuses a buffer that is smaller.
constexpr uint32_t NODE_TEST_BYTES = HFS_BTREE_NODE_BUFFER_SIZE;  // a node test reads this much
constexpr uint32_t MAX_TESTED_NODE_RECORDS = 2977;
constexpr uint32_t LOOSE_RECORD_MAX_NODE = 4000000;
constexpr uint32_t HEADER_OFFSET = 1024;  // of the MDB and the volume header in the volume
constexpr uint32_t HEADER_BYTES = 512;
constexpr uint32_t CATALOG_FILE_ID = 4;
constexpr uint32_t ROOT_FOLDER_ID = 2;
constexpr uint32_t ROOT_PARENT_ID = 1;
constexpr int LABEL_NODES = 10;

bool Sig(const uint8_t* P, char A, char B) { return P[0] == uint8_t(A) && P[1] == uint8_t(B); }
// HX is the signature of HFSX, the variant that allows case-sensitive names. It is handled as HFS+
// throughout.
bool PlusSig(const uint8_t* P) { return Sig(P, 'H', '+') || Sig(P, 'H', 'X'); }

template <class T>
T HostCopy(const uint8_t* P) {
    // The structures lie big-endian and possibly unaligned in a sector buffer, so the bytes are
    // copied first and swapped in the copy. The buffer keeps its disk order, which the later AddTo
    // and Assign calls rely on when they are given the raw bytes.
    T r;
    std::memcpy(&r, P, sizeof r);
    ToIntelByteOrder(r);
    return r;
}

uint64_t Blocks(const TRunList& Runs) {
    // The sum is 64 bits wide because several 32-bit run sizes can add up to more than 32 bits
    // hold.
    uint64_t n = 0;
    for (const TRunListRecord& r : Runs) n += r.Size;
    return n;
}

// 2^CeilLog2(Ceil(Size / (B × blocks))): the sectors of one block, rounded
// up to a power of two; 0 when it cannot be told.
uint16_t ClusterSizeEstimate(const TForkStream& Fork, uint32_t BytesPerSector) {
    // One block says nothing about its size, since a tiny file may fill any part of it. From two
    // blocks on, a file that reaches into its last block fills more than half of its space, so
    // rounding up to a power of two finds the block size.
    if (Fork.ClustersCnt < 2 || BytesPerSector == 0 || Fork.Size <= 0) return 0;
    const uint64_t per = uint64_t(BytesPerSector) * Fork.ClustersCnt;
    // With 10000 bytes in 3 blocks and 512-byte sectors, per is 1536 and q is 7, which rounds up
    // to 8 sectors or 4096 bytes.
    const uint64_t q = (uint64_t(Fork.Size) + per - 1) / per;
    // 0x8000 is the largest power of two the 16-bit result can hold.
    if (q > 0x8000) return 0;
    return uint16_t(1u << CeilLog2(uint32_t(q)));
}

// The sectors of one block of an HFS volume, from a file record of its
// catalog: the data fork's physical length is a whole number of blocks (the
// block need not be a power of two), so that length over the blocks of the
// record's extents gives the block exactly; 0 when the two do not divide.
// A file with more extents than the record holds may give a multiple.
uint16_t HFSClusterSize(const THFSBTCatCmmnLeafNode& Node, int32_t Index, const TForkStream& Fork,
                        uint32_t BytesPerSector) {
    const uint64_t blocks = Blocks(Fork.RunList);
    const uint8_t* r = Node.GetRecordRawData(Index);
    if (blocks == 0 || BytesPerSector == 0 || r == nullptr) return 0;
    // The record's data begins after the key, whose size follows from its first byte. The next
    // test makes sure a whole file record fits behind it before it is read.
    const uint32_t data = uint32_t(hfsbtree::HFSKeySize(r[0]));
    if (uint64_t(data) + sizeof(THFSBTCatFileRec) > Node.GetRecordSize(Index)) return 0;
    const auto file = hfsbtree::RecordAt<THFSBTCatFileRec>(r + data);
    const uint64_t per = blocks * BytesPerSector;
    // A physical length of 36864 bytes in 6 blocks with 512-byte sectors gives per = 3072 and q =
    // 12. ClusterSizeEstimate would have rounded that to 16.
    if (file.filPyLen % per != 0) return 0;
    const uint64_t q = file.filPyLen / per;
    return q == 0 || q > 0x8000 ? 0 : uint16_t(q);
}

TRAWFileHFSFileRecord FileRecord(uint32_t Sector, const TForkStream& Fork, uint16_t ClustSize) {
    TRAWFileHFSFileRecord r;
    r.Sector = Sector;
    r.ClustSize = ClustSize;
    // A fork without runs gets block 0 here. ProcessFileNames builds a record only for forks that
    // have runs, so the 0 does not reach the tree from there.
    r.FirstLCN = Fork.RunList.empty() ? 0 : Fork.RunList.front().LCN;
    r.MaxLCN = ForkMaxRunListLCN(Fork);
    return r;
}

void AddTo(TSR_Nodes* Root, uint32_t Sector, uint32_t BytesPerSector, const void* Data) {
    // RootOf answers null for a class that has no root, and such a node is then dropped here
    // without a record.
    if (Root != nullptr) Root->Add(Sector, BytesPerSector, Data);
}

bool IsCatalogLeaf(THFSBTNodeClass C) { return C == btnCatLeaf || C == btnCatLeafPlus; }

}  // namespace

std::unique_ptr<TCustomScanAdapter> THFSScanFSAdapter::Make(TScanResult* Owner) {
    if (Owner == nullptr) return nullptr;
    return std::make_unique<THFSScanFSAdapter>(*Owner);
}

// ---- counters ----

std::string THFSScanFSAdapter::GetCounterName(int32_t Index) const {
    // The index is the hfsCnt number that GetCounterValue switches on, so the names, the XML tags
    // and those constants must keep the same order.
    static const char* const names[] = {"HFS Files", "HFS MDB", "HFS+ Volume Headers", "Apple Partitions",
                                        "HFS(+) B-Tree Nodes"};
    return Index >= 0 && Index < 5 ? names[Index] : "";
}

std::string THFSScanFSAdapter::GetCounterXMLTag(int32_t Index) const {
    static const char* const tags[] = {"CNT_HFS_Files", "CNT_HFS_MDB", "CNT_HFS_Volume_Headers",
                                       "CNT_Apple_Partitions", "CNT_HFS_BTree_Nodes"};
    return Index >= 0 && Index < 5 ? tags[Index] : "";
}

int32_t THFSScanFSAdapter::GetCounterValue(int32_t Index) const {
    // Relaxed loads are enough because each counter is read on its own and no other data depends
    // on it. A reader may see counters that are not from the same instant.
    switch (Index) {
        case hfsCntFiles:
            return FFilesCount.load(std::memory_order_relaxed);
        case hfsCntMDB:
            return FMDBSCount.load(std::memory_order_relaxed);
        case hfsCntVolumeHeaders:
            return FVHCount.load(std::memory_order_relaxed);
        case hfsCntPartitionStructs:
            return FPrtsCount.load(std::memory_order_relaxed);
        case hfsCntBTreeNodes:
            return FBtreeCount.load(std::memory_order_relaxed);
        default:
            return 0;
    }
}

// ---- roots ----

void THFSScanFSAdapter::CreateScanResultSubnodes() {
    // The node class is deduced from the type of the field, so declaring the field decides what is
    // created. The fields are plain pointers to children of the scan result.
    auto make = [&]<class T>(T*& Field) { Field = NewStaticChild<T>(FOwner); };
    make(FAppleDriversDescriptors);
    make(FApplePartitions);
    make(FMDBs);
    make(FVHs);
    make(FJournalHeaders);
    make(FJournalClusters);
    make(FHeaderNodes);
    make(FMapNodes);
    make(FCatalogNodes);
    make(FCatalogIndexNodes);
    make(FExtentsNodes);
    make(FExtentsIndexNodes);
    make(FPlusCatalogNodes);
    make(FPlusCatalogIndexNodes);
    make(FPlusCatalogRecords);
    make(FPlusExtentsNodes);
    make(FPlusExtentsIndexNodes);
    // Each raw file type present at this moment gets a child for HFS file records.
    // ProcessFileNames looks that child up by class code and does not create one, so the types
    // must exist before this call, or their files are counted but not recorded.
    if (TSR_RawFiles* raw = FOwner.RawFiles())
        for (int32_t i = 0; i < raw->GetChildrensCount(); ++i)
            if (auto* type = dynamic_cast<TSR_RawFileType*>(raw->GetChildren(i)))
                NewStaticChild<TSR_RawFileHFSFiles>(*type);
}

// Every class RecognizeSector lets through must have a case here, or its nodes would be counted
// without being recorded.
TSR_CommonHFSBTreeNodes* THFSScanFSAdapter::RootOf(THFSBTNodeClass Class) const {
    switch (Class) {
        case btnHeader:
            return FHeaderNodes;
        case btnMap:
            return FMapNodes;
        case btnCatIndex:
            return FCatalogIndexNodes;
        case btnCatIndexPlus:
            return FPlusCatalogIndexNodes;
        case btnCatLeaf:
            return FCatalogNodes;
        case btnCatLeafPlus:
            return FPlusCatalogNodes;
        case btnExtIndex:
            return FExtentsIndexNodes;
        case btnExtIndexPlus:
            return FPlusExtentsIndexNodes;
        case btnExtLeaf:
            return FExtentsNodes;
        case btnExtLeafPlus:
            return FPlusExtentsNodes;
        default:
            return nullptr;
    }
}

// ---- sector classification ----

// Volume headers and MDBs at Data; with AllKinds also partition map
// entries, journal headers and driver descriptor maps.
bool THFSScanFSAdapter::RecognizeHeaders(uint32_t Sector, uint32_t B, const uint8_t* Data, int64_t S, bool AllKinds) {
    // The two-byte signature is compared first, so the full check against the volume's size runs
    // for few sectors. The first kind that matches ends the search, and a sector is recorded under
    // one kind at most.
    if (PlusSig(Data) && IsHFSPlusVolumeHeaderValid(Data, B, S)) {
        ++FVHCount;
        AddTo(FVHs, Sector, B, Data);
        return true;
    }
    if (Sig(Data, 'B', 'D') && IsHFSMDBValid(Data, B, S)) {
        ++FMDBSCount;
        AddTo(FMDBs, Sector, B, Data);
        return true;
    }
    // Callers that look 1024 bytes into a large sector stop here, because the kinds below are
    // sought only at the start of a sector.
    if (!AllKinds) return false;
    if (Sig(Data, 'P', 'M') && IsApplePartitionValid(Data, S)) {
        ++FPrtsCount;
        AddTo(FApplePartitions, Sector, B, Data);
        return true;
    }
    static const uint8_t journal[8] = {'J', 'N', 'L', 'x', 0x12, 0x34, 0x56, 0x78};
    // No further check follows for this kind, so all eight bytes must match in exactly this order.
    // Only the position is recorded, without data, and no counter goes up.
    if (std::memcmp(Data, journal, sizeof journal) == 0) {
        AddTo(FJournalHeaders, Sector, B, nullptr);
        return true;
    }
    if (Sig(Data, 'E', 'R') && IsAppleDriversDescriptorValid(Data, B, S)) {
        AddTo(FAppleDriversDescriptors, Sector, B, nullptr);
        return true;
    }
    return false;
}

// Headers are tried first, then whole B-tree nodes, then loose catalog records. State is carried
// between calls in FToSkipSectors, the sectors the last node still covers, and LastNodeSize, which
// tells ScanFile how much to read next. Sectors therefore have to arrive in ascending order for
// the skipping to be right.
bool THFSScanFSAdapter::RecognizeSector(uint32_t Sector, uint32_t B, TRecognitionContextData& Context) {
    // The reset comes before every early return, so a nonzero value after the call means that this
    // very sector held a node.
    LastNodeSize = 0;
    const uint8_t* p = Context.pData;
    if (p == nullptr || B < HEADER_BYTES || Context.DataSizeInSectors < 1) return false;
    // A sector of zeros holds no signature and no node records: all that it
    // does is count as one of the sectors a node spans.
    if (Context.Zeros == szZero && B == 512) {
        // Without this step the count would lag behind, and real sectors after the node would be
        // skipped in place of the empty ones.
        if (FToSkipSectors > 0) --FToSkipSectors;
        return false;
    }
    const int64_t S = Context.DiskStreamSectorsCnt;
    // Headers are looked for even inside the range a node claims, so a node with a wrong size
    // cannot hide a volume header or an MDB.
    if (RecognizeHeaders(Sector, B, p, S, true)) return true;
    // The MDB and the volume header lie 1024 bytes into a volume. With sectors of 1536 bytes or
    // more they fall into the volume's first sector and not at the start of one.
    if (B >= HEADER_OFFSET + HEADER_BYTES && RecognizeHeaders(Sector, B, p + HEADER_OFFSET, S, false)) return true;
    if (FToSkipSectors > 0) {
        --FToSkipSectors;
        return false;
    }

    const int64_t inMemory = int64_t(Context.DataSizeInSectors) * B;
    // Byte 8 of a node descriptor is the node kind and the word at 10 its record count. The kinds
    // are 0 for index, 1 for header, 2 for map and 0xFF, that is -1, for leaf. This cheap test
    // keeps most sectors from the full recognition.
    const uint8_t type = p[8];
    const uint32_t records = BE16(p + 10);
    if ((type <= 2 || type == 0xFF) && records != 0 && records <= MAX_TESTED_NODE_RECORDS &&
        inMemory >= NODE_TEST_BYTES) {
        std::unique_ptr<THFSBTreeNode> node = HFSRecognizeBTreeNode(p, B, S);
        TSR_CommonHFSBTreeNodes* root = nullptr;
        // The upper bound relies on the order of the enumeration: btnExtLeafPlus has to stay the
        // last class that has a root.
        if (node != nullptr && node->NodeClass() != btnUnknown && node->NodeClass() <= btnExtLeafPlus) {
            root = RootOf(node->NodeClass());
            AddTo(root, Sector, B, node.get());
            if (IsCatalogLeaf(node->NodeClass()))
                ProcessFileNames(Sector, B, static_cast<const THFSBTCatCmmnLeafNode&>(*node));
            if (FQuickScan) QuickScanProcessNode(*node);
            ++FBtreeCount;
            const uint32_t size = node->GetNodeSize();
            // The current sector is already done, hence the minus one: a node of 8192 bytes in
            // 512-byte sectors leaves 15 to skip. A node no larger than the sector leaves none.
            FToSkipSectors = size > B ? int32_t(size / B - 1) : 0;
            LastNodeSize = int32_t(size);
            // A later node may start almost a whole sector further in, so a full test length must
            // still be in memory beyond this sector.
            if (size < B && inMemory - B >= NODE_TEST_BYTES) ProcessFurtherNodes(Sector, B, p, S, size);
            return true;
        }
    }
    // The quick scan takes whole nodes only. The search for loose records below is left to the
    // full scan.
    if (FQuickScan) return false;
    return SearchCatalogRecords(Sector, B, Context);
}

// The nodes after the first one in a sector larger than the nodes: counted
// and read, not recorded.
void THFSScanFSAdapter::ProcessFurtherNodes(uint32_t Sector, uint32_t B, const uint8_t* Data, int64_t S,
                                            uint32_t FirstSize) {
    // The walk steps by each node's own size and ends at the first place that is no node, so
    // nothing behind a damaged node is read. With 4096-byte sectors and 1024-byte nodes it visits
    // offsets 1024, 2048 and 3072.
    for (uint32_t at = FirstSize; at + HEADER_BYTES <= B;) {
        std::unique_ptr<THFSBTreeNode> node = HFSRecognizeBTreeNode(Data + at, B, S);
        if (node == nullptr || node->NodeClass() == btnUnknown || node->NodeClass() > btnExtLeafPlus) break;
        ++FBtreeCount;
        if (IsCatalogLeaf(node->NodeClass()))
            ProcessFileNames(Sector, B, static_cast<const THFSBTCatCmmnLeafNode&>(*node));
        if (FQuickScan) QuickScanProcessNode(*node);
        FToSkipSectors = 0;
        LastNodeSize = int32_t(node->GetNodeSize());
        at += node->GetNodeSize();
    }
}

// Catalog records of an HFS+ leaf whose descriptor or offset table is gone:
// two valid records in a row at an even offset make the sector a partial
// leaf. The records may run into the next sector, so one must be in memory.
bool THFSScanFSAdapter::SearchCatalogRecords(uint32_t Sector, uint32_t B, const TRecognitionContextData& Context) {
    // A key may start in the last bytes of the sector and a record may run past it, so the reads
    // below need the next sector in memory.
    if (Context.DataSizeInSectors < 2) return false;
    const uint8_t* d = Context.pData;
    // A record's key length is its first word: none starts in a sector of
    // zeros (which the whole-disk pass may have found already).
    const bool zeros = Context.Zeros != szUnknown && B == 512 ? Context.Zeros == szZero
                                                              : B % 512 == 0 && IsZeroSectors(d, B / 512);
    if (zeros) return false;
    const int64_t S = Context.DiskStreamSectorsCnt;
    const int64_t inMemory = int64_t(Context.DataSizeInSectors) * B;
    // An empty leaf that serves only to reach the record check; nothing is stored in it.
    const THFSPlusBTCatLeafNode probe;
    for (uint32_t p = 0; p < B; p += 2) {
        const uint8_t* r = d + p;
        // This is the high byte of the name length. HFS+ names have at most 255 characters, so it
        // is zero in any real key, and the test rejects most offsets at once.
        if (r[6] != 0) continue;
        const uint32_t keyLength = BE16(r), nameLength = BE16(r + 6);
        // The key length leaves out its own two bytes and covers a 4-byte parent ID, a 2-byte name
        // length and 2 bytes per character. A 9-character name gives 24, an empty one 6.
        if ((keyLength & 1) != 0 || keyLength != 2 * nameLength + 6) continue;
        int32_t first = 0, second = 0;
        if (!probe.IsValidRecord(r, int32_t(std::min<int64_t>(B, inMemory - p)), first, S, LOOSE_RECORD_MAX_NODE))
            continue;
        // The first record's length tells where the second must begin. One match may be chance, so
        // the second has to be valid too, and both must end inside the loaded data.
        const int64_t next = int64_t(p) + first;
        if (next >= inMemory ||
            !probe.IsValidRecord(d + next, int32_t(std::min<int64_t>(B, inMemory - next)), second, S,
                                 LOOSE_RECORD_MAX_NODE))
            continue;
        auto leaf = std::make_unique<THFSPlusBTCatLeafNode>();
        // The records collected do not depend on where the search stands:
        // a sector that gives none here gives none further on.
        if (!leaf->PopulateFromSector(d, B, S) || leaf->GetRecordsCount() < 1) return false;
        ProcessFileNames(Sector, B, *leaf);
        AddTo(FPlusCatalogRecords, Sector, B, leaf.get());
        return true;
    }
    return false;
}

void THFSScanFSAdapter::ProcessFileNames(uint32_t Sector, uint32_t B, const THFSBTCatCmmnLeafNode& Node) {
    const bool plus = Node.NodeClass() == btnCatLeafPlus;
    for (int32_t i = 0; i < Node.GetCount(); ++i) {
        if (Node.GetItemType(i) != itFile) continue;
        // Every file record counts, also those whose name belongs to no known type or whose fork
        // has no blocks.
        ++FFilesCount;
        TForkStream fork;
        Node.GetfileDataFork(i, fork);
        const WideString name = Node.GetkeyName(i);
        const bool hasBlocks = !fork.RunList.empty() && (!plus || fork.ClustersCnt > 0);
        // The journal of an HFS+ volume is a file of this name in the root folder. Its blocks go
        // to the journal list as evidence for the volume's position, and it is never matched
        // against the file types.
        if (plus && Node.GetkeyParentID(i) == ROOT_FOLDER_ID && name == u".journal") {
            if (hasBlocks) {
                const TRAWFileHFSFileRecord r = FileRecord(Sector, fork, ClusterSizeEstimate(fork, B));
                AddTo(FJournalClusters, Sector, B, &r);
            }
            continue;
        }
        TFileTypeCheckers types;
        // A record without blocks cannot be compared with a signature hit, as it has no first
        // block to place.
        if (!FindRawFileTypes(name, types) || !hasBlocks) continue;
        const TRAWFileHFSFileRecord r =
            FileRecord(Sector, fork, plus ? ClusterSizeEstimate(fork, B) : HFSClusterSize(Node, i, fork, B));
        for (const TFileTypeChecker& t : types) {
            auto* type = static_cast<TSR_RawFileType*>(t.Data);
            if (type == nullptr) continue;
            for (int32_t j = 0; j < type->GetChildrensCount(); ++j) {
                TStaticLeaf* child = type->GetChildren(j);
                // This is the child CreateScanResultSubnodes made. A name can match several types,
                // and the same record is then added under each.
                if (child->ClassType().GetClassCode() != CLSCD_HFSRawFilesClusters) continue;
                static_cast<TSR_RawFileHFSFiles*>(child)->Add(Sector, B, &r);
                break;
            }
        }
    }
}

// ---- quick scan ----

void THFSScanFSAdapter::QuickScanProcessNode(const THFSBTreeNode& Node) {
    // Only leaves of the two files matter here; index, header and map nodes fall through both
    // casts. Both forks of a file are passed on because both occupy space.
    if (const auto* leaf = dynamic_cast<const THFSBTCatCmmnLeafNode*>(&Node)) {
        for (int32_t i = 0; i < leaf->GetCount(); ++i) {
            if (leaf->GetItemType(i) != itFile) continue;
            TForkStream fork;
            leaf->GetfileDataFork(i, fork);
            ProcessFileRunList(fork.RunList);
            TForkStream resource;
            leaf->GetfileResFork(i, resource);
            ProcessFileRunList(resource.RunList);
        }
    } else if (const auto* ext = dynamic_cast<const THFSBTCommonExtLeafNode*>(&Node)) {
        for (int32_t i = 0; i < ext->GetCount(); ++i) {
            TRunList runs;
            ext->GetRunList(i, runs);
            // The copy must be taken before ProcessFileRunList, which turns runs into sectors in
            // place. FileSystemScan needs these in blocks to continue the catalog's run list.
            if (ext->GetFileId(i) == CATALOG_FILE_ID) FCatRLs.push_back({ext->GetStartCluster(i), runs});
            ProcessFileRunList(runs);
        }
    }
}

// Blocks become sectors of the item. A run that starts past the item is
// dropped and one that ends past it is cut at its end: a lying record adds
// no space the item does not have.
void THFSScanFSAdapter::ProcessFileRunList(TRunList& RunList) {
    TRunList sectors;
    for (const TRunListRecord& r : RunList) {
        if (r.Size == 0) continue;
        // With FZC 20 and FSPC 8, a run of 5 blocks at block 100 becomes 40 sectors at 820. In an
        // item of 850 sectors it is cut to 30. The arithmetic is 64-bit, so a large block number
        // cannot wrap around to a low sector.
        const uint64_t start = uint64_t(r.LCN) * FSPC + FZC;
        if (int64_t(start) >= FQuickScanSectors) continue;
        const uint64_t count = std::min<uint64_t>(uint64_t(r.Size) * FSPC, uint64_t(FQuickScanSectors) - start);
        sectors.push_back({uint32_t(start), uint32_t(count)});
    }
    // The caller's list is replaced, so whoever still needs the blocks has to pass a copy.
    RunList = std::move(sectors);
    if (RunList.empty()) return;
    if (FSpaceCollector) FSpaceCollector->AddRunList(RunList);
    if (FOnRunList) FOnRunList(frltAdapterFile, AdapterId(), RunList);
}

// What the two file passes of the quick scan share.
struct THFSScanFSAdapter::TFilePass {
    TStream64& DiskStream;
    uint32_t B;
    int64_t S;
    uint8_t* Buffer;
    uint32_t BufferSize;
    const TEngineProgress& OnProgress;
    bool* pCancel;
    int64_t Position = 0;
    uint64_t ExtentsSectors = 0;
    uint64_t CatalogBlocks = 0;

    bool Cancelled() const { return pCancel != nullptr && *pCancel; }
    // Reports one more sector done; false when the scan is to stop.
    bool Step(uint32_t SPC) {
        ++Position;
        if (OnProgress) {
            bool cancel = Cancelled();
            // The total is worked out anew on each call, because CatalogBlocks can grow once the
            // extents file has shown further runs of the catalog.
            OnProgress(EP_QUICK_SCAN_HFS_FILES, int64_t(SPC * CatalogBlocks + ExtentsSectors), Position, {}, cancel);
            // The answer is stored in the shared flag as well, so that the reads that were given
            // the same pointer see it.
            if (cancel && pCancel != nullptr) *pCancel = true;
            return !cancel;
        }
        return !Cancelled();
    }
};

// Reads a B-tree file (Runs in blocks) sector by sector through the
// classification; false when the scan was cancelled.
bool THFSScanFSAdapter::ScanFile(TFilePass& Pass, const TRunList& Runs) {
    // FZC and FSPC must be set before this call, and FSPC must not be zero, since it divides
    // below.
    const uint32_t B = Pass.B;
    // The file ends at the first run that leaves the item.
    TRunList runs;
    uint64_t blocks = 0;
    for (const TRunListRecord& r : Runs) {
        const uint64_t start = uint64_t(FZC) + uint64_t(r.LCN) * FSPC;
        if (r.Size == 0 || int64_t(start) >= Pass.S) break;
        // Only whole blocks inside the item are kept: with 1000 sectors, a start at 980 and 8
        // sectors per block, 2 blocks fit.
        const uint64_t fit = std::min<uint64_t>(r.Size, (uint64_t(Pass.S) - start) / FSPC);
        if (fit == 0) break;
        runs.push_back({r.LCN, uint32_t(fit)});
        blocks += fit;
        // Later runs may not follow a shortened one. They would move to lower file offsets, and
        // nodes would be put together from the wrong sectors.
        if (fit < r.Size) break;
    }
    // Nothing to read is no cancellation, so the scan goes on with the next file.
    if (blocks == 0) return true;

    const uint64_t sectors = blocks * FSPC;
    // The stream joins the runs into one file, so a node that crosses from one run to the next is
    // still read whole.
    TQnRunListFileStream file(WideString(), 0, 0, 0, &Pass.DiskStream, false, FZC, FSPC, runs, false,
                              int64_t(sectors * B), B);
    TBufferedReadStream64 buffered(&file, int32_t(Pass.BufferSize));
    const uint32_t chunkSectors = std::max<uint32_t>(1, NODE_TEST_BYTES / B);
    const uint32_t chunk = chunkSectors * B;

    TRecognitionContextData context;
    context.pData = Pass.Buffer;
    // The context promises a full chunk at each call, however little was read. That is why the
    // rest of the buffer has to be zeroed.
    context.DataSizeInSectors = int32_t(chunkSectors);
    context.DiskStream = &Pass.DiskStream;
    context.DiskStreamSectorsCnt = Pass.S;
    std::memset(Pass.Buffer, 0, chunk);
    for (uint64_t z = 0; z < sectors; ++z) {
        if (FToSkipSectors > 0) {
            // The skipping is done here without reading, so RecognizeSector finds the count at
            // zero when it is called from this loop.
            --FToSkipSectors;
        } else {
            // Until a node is found a whole chunk is read. Afterwards the last node's size is
            // enough: 8192-byte nodes need 8192 bytes each. A sector that is no node sets
            // LastNodeSize to 0, and the next read is a full chunk again.
            const uint32_t want = LastNodeSize < 1 ? chunk : std::max<uint32_t>(uint32_t(LastNodeSize), B);
            const int64_t offset = int64_t(z * B);
            int64_t got = 0;
            if (buffered.Seek64(offset, soFromBeginning) == offset) got = buffered.Read64(Pass.Buffer, want);
            // The sector itself must arrive; what lies past the end of the
            // file reads as zeros, so that the nodes of the file's last
            // 32 KiB are recognised too.
            if (got >= int64_t(B)) {
                if (got < int64_t(want)) std::memset(Pass.Buffer + got, 0, size_t(want - got));
                // The node is recorded under its real sector on the disk, not under its place in
                // the file.
                RecognizeSector(file.OffsetToSector(offset), B, context);
                // The next read will be short and would leave bytes of this node behind it, which
                // the node test could take for part of the next one.
                if (LastNodeSize > 0) std::memset(Pass.Buffer, 0, chunk);
            }
        }
        // Skipped and unreadable sectors count as well, so the position keeps pace with the total.
        if (!Pass.Step(FSPC)) return false;
    }
    return true;
}

bool THFSScanFSAdapter::FileSystemScan(TStream64& DiskStream, uint32_t B, int64_t SectorsCount, uint8_t* Buffer,
                                       uint32_t BufferSize, const TEngineProgress& OnProgress,
                                       const TOnGotRunListEvent& OnRunList, bool* pCancel, TRunList& UsedSpace) {
    // The list is filled only at the very end, so a failed or cancelled scan leaves it empty.
    UsedSpace.clear();
    FZC = 0;
    FSPC = 1;
    FCatRLs.clear();
    bool localCancel = false;
    // With a flag of its own in place of a null pointer, a stop asked for by the progress callback
    // is still noticed when the caller passes none.
    bool* cancel = pCancel != nullptr ? pCancel : &localCancel;
    if (OnProgress) {
        bool c = *cancel;
        OnProgress(EP_QUICK_SCAN_HFS_FILES, 10, 0, {}, c);
        if (c) *cancel = true;
    }
    if (*cancel) return false;
    // The header lies at byte 1024. That is sector 2, offset 0 with 512-byte sectors, sector 1,
    // offset 0 with 1024, and sector 0, offset 1024 with 4096.
    const uint32_t offset = B > HEADER_OFFSET ? HEADER_OFFSET : 0;
    if (B < HEADER_BYTES || offset + HEADER_BYTES > B || Buffer == nullptr ||
        BufferSize < std::max<uint32_t>(NODE_TEST_BYTES, B) || SectorsCount <= 0 || SectorsCount > 0xFFFFFFFFll)
        return false;
    const int64_t S = SectorsCount;
    const uint32_t headerSector = HEADER_OFFSET / B;

    // The node joins the tree before anything is recognised, so the failure path below has to
    // detach it again.
    auto* info = NewStaticChild<TSL_HFSQuickScanInfo>(FOwner);
    auto readHeader = [&](uint64_t Sector) {
        // Clearing first means that a sector outside the item leaves zeros and not the header read
        // before, which could otherwise be accepted a second time.
        std::memset(Buffer, 0, B);
        if (int64_t(Sector) < S) ReadSectors(DiskStream, uint32_t(Sector), int32_t(B), 1, Buffer, 1, cancel);
    };
    readHeader(headerSector);
    const uint8_t* header = Buffer + offset;
    bool recognised = false;
    uint64_t volumeStart = 0;
    TForkStream catalog, extents;
    if (IsHFSMDBValid(header, B, S)) {
        const auto m = HostCopy<THFSMasterDirectoryBlock>(header);
        // An HFS+ signature in this field means that the HFS volume is only a wrapper around an
        // embedded HFS+ volume.
        if (PlusSig(header + offsetof(THFSMasterDirectoryBlock, drExFields))) {
            info->HasWrapper = true;
            AssignMDB(headerSector, B, info->WrapperMDB, header);
            // The embedded volume starts at the wrapper's first allocation block plus the blocks
            // before the embedded extent. With drAlBlSt 16, 8 sectors per block and a start at
            // block 5 that is sector 56. The new header is read to the same buffer, and the test
            // below sees it.
            volumeStart = m.drAlBlSt + uint64_t(m.drAlBlkSiz / B) * m.drExFields.Embedded.drEmbedExtent.xdrStABN;
            readHeader(volumeStart + headerSector);
        } else {
            recognised = true;
            FZC = m.drAlBlSt;
            FSPC = m.drAlBlkSiz / B;
            info->HFSPlus = false;
            info->CreationDate = m.drCrDate;
            info->TotalClusters = m.drNmAlBlks;
            ConvertHFSFork(m.drCTFlSize, m.drCTExtRec, catalog);
            ConvertHFSFork(m.drXTFlSize, m.drXTExtRec, extents);
            AssignMDB(headerSector, B, info->FirstMDB, header);
        }
    }
    if (!recognised && IsHFSPlusVolumeHeaderValid(header, B, S)) {
        const auto h = HostCopy<THFSPlusVolumeHeader>(header);
        recognised = true;
        // Block 0 of HFS+ is the start of the volume itself, while HFS counts its blocks from
        // drAlBlSt.
        FZC = uint32_t(volumeStart);
        FSPC = h.vhBlockSize / B;
        info->HFSPlus = true;
        info->CreationDate = h.vhDateCreated;
        info->TotalClusters = h.vhTotalBlocks;
        ConvertHFSPlusFork(h.vhCatalogFile, catalog);
        ConvertHFSPlusFork(h.vhExtentsFile, extents);
        AssignVH(uint32_t(volumeStart + headerSector), B, info->FirstVH, header);
    }
    // A block smaller than a sector gives FSPC 0, which ScanFile would divide by.
    if (!recognised || FSPC == 0) {
        DetachStaticLeaf(*info).reset();
        return false;
    }
    info->ZeroLCN = FZC;
    info->SectorsPerCluster = FSPC;

    struct TQuickScanEnd {
        THFSScanFSAdapter& A;
        // This runs on every way out, cancellation included. Otherwise a later ordinary scan would
        // still treat its nodes as those of a quick scan and call a callback that belongs to this
        // call.
        ~TQuickScanEnd() {
            A.FQuickScan = false;
            A.FOnRunList = nullptr;
            A.FSpaceCollector.reset();
        }
    } end{*this};
    FSpaceCollector = std::make_unique<TSpaceCollector>();
    FOnRunList = OnRunList;
    FQuickScan = true;
    FQuickScanSectors = S;
    FToSkipSectors = 0;
    LastNodeSize = 0;

    TFilePass pass{DiskStream, B, S, Buffer, BufferSize, OnProgress, cancel};
    pass.ExtentsSectors = Blocks(extents.RunList) * FSPC;
    pass.CatalogBlocks = Blocks(catalog.RunList);
    if (!extents.RunList.empty()) {
        // The space of the file itself is reported from a copy, because ScanFile needs the
        // original runs in blocks.
        TRunList own = extents.RunList;
        ProcessFileRunList(own);
        // The extents file has to come first: reading it fills FCatRLs, without which only the
        // catalog runs named in the header would be known.
        if (!ScanFile(pass, extents.RunList)) return false;
    }

    // The catalog's further extents, each taken once, in the order of the
    // blocks they continue.
    std::multimap<uint32_t, size_t> byStart;
    for (size_t i = 0; i < FCatRLs.size(); ++i) byStart.emplace(FCatRLs[i].StartCluster, i);
    // Each record is found by the number of blocks that precede it. If the header lists 100
    // blocks, the record starting at 100 is taken; if it adds 50, the next is sought at 150. A gap
    // ends the chain. Erasing the used record guarantees an end even when it adds nothing.
    for (uint64_t counted = pass.CatalogBlocks; counted <= 0xFFFFFFFFu;) {
        const auto it = byStart.find(uint32_t(counted));
        if (it == byStart.end()) break;
        counted += AddRunList(catalog.RunList, FCatRLs[it->second].RunList);
        byStart.erase(it);
    }
    pass.CatalogBlocks = Blocks(catalog.RunList);

    if (pass.CatalogBlocks > 0) {
        LastNodeSize = 0;
        // A node at the end of the extents file may have left a skip count, which would swallow
        // the first sectors of the catalog, its header node among them.
        FToSkipSectors = 0;
        TRunList own = catalog.RunList;
        ProcessFileRunList(own);
        if (!ScanFile(pass, catalog.RunList)) return false;
    }
    FSpaceCollector->GetSpace(UsedSpace);
    return true;
}

// ---- live-volume test ----

bool THFSScanFSAdapter::IsYourPartition(TStream64& DiskStream, uint32_t BytesPerSector, int64_t Sectors, uint32_t,
                                        std::string& Text1, std::string& Text2) {
    Text1.clear();
    Text2.clear();
    // Sector numbers are 32-bit in the overload called below, so a larger size is refused and not
    // cut short.
    if (Sectors <= 0 || Sectors > 0xFFFFFFFFll) return false;
    return IsYourPartition(DiskStream, BytesPerSector, 0, uint32_t(Sectors), false, &Text1, &Text2);
}

namespace {

// The name of the root folder, found from the catalog's root node down the
// first records of the index nodes (ten nodes at most). Runs in sectors.
std::string RootFolderName(TStream64& DiskStream, uint32_t B, const TRunList& Runs, uint64_t Size, int64_t Bound) {
    if (Runs.empty()) return {};
    const uint32_t sectors = std::max<uint32_t>(1, NODE_TEST_BYTES / B);
    std::vector<uint8_t> buffer(std::max<size_t>(size_t(sectors) * B, NODE_TEST_BYTES), 0);
    // The header node is the first node of the file, so it is read straight from the first run,
    // before the node size is known.
    ReadSectors(DiskStream, Runs.front().LCN, int32_t(B), int32_t(sectors), buffer.data(), 1, nullptr);
    std::unique_ptr<THFSBTreeNode> first = HFSRecognizeBTreeNode(buffer.data(), B, Bound);
    const auto* header = dynamic_cast<const THFSBTHeaderNode*>(first.get());
    if (header == nullptr) return {};
    const uint32_t nodeSize = header->GetbthNodeSize();
    // The size comes from the disk and is used as a step and a read length below, so it must be a
    // power of two that fits the buffer.
    if (nodeSize < 512 || nodeSize > NODE_TEST_BYTES || !IsPowerOfTwo(nodeSize)) return {};
    const uint64_t held = Blocks(Runs) * B;
    // Only the runs passed in can be read, so the smaller of the two sizes is the limit. A node
    // beyond it gives an empty name.
    const int64_t fileSize = int64_t(std::min(Size, held));
    TQnRunListFileStream file(WideString(), 0, 0, 0, &DiskStream, false, 0, 1, Runs, false, fileSize, B);
    uint32_t node = header->GetbthRoot();
    // The fixed number of steps also ends the walk when damaged index nodes point back at each
    // other.
    for (int i = 0; i < LABEL_NODES; ++i) {
        const int64_t at = int64_t(node) * nodeSize;
        if (at + nodeSize > fileSize) return {};
        // A read near the end of the file can be shorter than the node test, and bytes of the
        // previous node must not stand behind it.
        std::fill(buffer.begin(), buffer.end(), 0);
        if (file.Seek64(at, soFromBeginning) != at) return {};
        file.Read64(buffer.data(), std::min<int64_t>(NODE_TEST_BYTES, fileSize - at));
        std::unique_ptr<THFSBTreeNode> n = HFSRecognizeBTreeNode(buffer.data(), B, Bound);
        if (n == nullptr) return {};
        if (const auto* index = dynamic_cast<const THFSBTCommnCatIndexNode*>(n.get())) {
            if (index->GetCount() < 1) return {};
            // Catalog keys are ordered by parent ID first, and the root folder's parent ID 1 is
            // the lowest in use. The first pointer at each level therefore leads to the leaf that
            // holds it.
            node = index->GetNodePointer(0);
            continue;
        }
        const auto* leaf = dynamic_cast<const THFSBTCatCmmnLeafNode*>(n.get());
        if (leaf == nullptr) return {};
        for (int32_t r = 0; r < leaf->GetCount(); ++r)
            if (leaf->GetkeyParentID(r) == ROOT_PARENT_ID && leaf->GetItemType(r) == itDir &&
                leaf->GetitemID(r) == ROOT_FOLDER_ID)
                return WideToAnsi(leaf->GetkeyName(r));
        return {};
    }
    return {};
}

// Runs of blocks as sectors: start × SPC + Zero; the list ends at the first
// run that does not fit 32-bit sector numbers.
TRunList BlocksToSectors(const TRunList& Runs, uint32_t SPC, uint64_t Zero) {
    TRunList out;
    for (const TRunListRecord& r : Runs) {
        const uint64_t start = Zero + uint64_t(r.LCN) * SPC, count = uint64_t(r.Size) * SPC;
        // The list ends here and does not skip the run, because leaving one out would shift all
        // later file offsets.
        if (count == 0 || start + count > 0xFFFFFFFFu) break;
        out.push_back({uint32_t(start), uint32_t(count)});
    }
    return out;
}

}  // namespace

bool THFSScanFSAdapter::IsYourPartition(TStream64& DiskStream, uint32_t B, uint32_t PrtStart, uint32_t PrtSize,
                                        bool NeedExtraInfo, std::string* ExtraVolumeLabel, std::string* ExtraFSType) {
    if (ExtraVolumeLabel != nullptr) ExtraVolumeLabel->clear();
    if (ExtraFSType != nullptr) ExtraFSType->clear();
    const uint32_t offset = B > HEADER_OFFSET ? HEADER_OFFSET : 0;
    if (B < HEADER_BYTES || offset + HEADER_BYTES > B || PrtSize == 0) return false;
    std::vector<uint8_t> buffer(B, 0);
    uint64_t start = PrtStart, size = PrtSize;
    // The lambda reads start by reference, so the second call, after the wrapper has moved it,
    // fetches the embedded volume's header.
    auto readHeader = [&] {
        std::fill(buffer.begin(), buffer.end(), 0);
        const uint64_t at = start + HEADER_OFFSET / B;
        if (at <= 0xFFFFFFFFu) ReadSectors(DiskStream, uint32_t(at), int32_t(B), 1, buffer.data(), 1, nullptr);
    };
    readHeader();
    const uint8_t* header = buffer.data() + offset;
    bool answer = false;
    std::string label, fs;
    TForkStream catalog;
    if (IsHFSMDBValid(header, B, int64_t(size))) {
        const auto m = HostCopy<THFSMasterDirectoryBlock>(header);
        const uint32_t spb = m.drAlBlkSiz / B;
        if (PlusSig(header + offsetof(THFSMasterDirectoryBlock, drExFields))) {
            start += m.drAlBlSt + uint64_t(spb) * m.drExFields.Embedded.drEmbedExtent.xdrStABN;
            // Start and size both change to those of the embedded extent, since the HFS+ header is
            // checked against its own volume and not the wrapper's.
            size = uint64_t(spb) * m.drExFields.Embedded.drEmbedExtent.xdrNumABlks;
            readHeader();
        } else {
            answer = true;
            // The name is a Pascal string: the first byte is its length. The length is capped at
            // the field, so a damaged byte cannot make the conversion read past it.
            label = WideToAnsi(HFSMacRomanToWide(m.drVN + 1, std::min<size_t>(m.drVN[0], sizeof m.drVN - 1)));
            fs = "HFS";
            ConvertHFSFork(m.drCTFlSize, m.drCTExtRec, catalog);
            // The MDB counts from the start of the volume, while the reads use sectors of the
            // whole stream, hence PrtStart in the sum.
            catalog.RunList = BlocksToSectors(catalog.RunList, spb, uint64_t(PrtStart) + m.drAlBlSt);
        }
    }
    if (!answer && IsHFSPlusVolumeHeaderValid(header, B, int64_t(size))) {
        const auto h = HostCopy<THFSPlusVolumeHeader>(header);
        answer = true;
        // The HFS+ volume header holds no name. It comes from the root folder in the catalog, and
        // the label stays empty if that is not found.
        label.clear();
        fs = "HFS+";
        ConvertHFSPlusFork(h.vhCatalogFile, catalog);
        catalog.RunList = BlocksToSectors(catalog.RunList, h.vhBlockSize / B, start);
    }
    if (answer && NeedExtraInfo) {
        if (!catalog.RunList.empty()) {
            const std::string root = RootFolderName(DiskStream, B, catalog.RunList, uint64_t(std::max<int64_t>(catalog.Size, 0)),
                                                    int64_t(start + size));
            // The root folder's name takes precedence. When the walk fails, an HFS volume keeps
            // the name from its MDB.
            if (!root.empty()) label = root;
        }
        if (ExtraVolumeLabel != nullptr) *ExtraVolumeLabel = label;
        if (ExtraFSType != nullptr) *ExtraFSType = fs;
    }
    return answer;
}
