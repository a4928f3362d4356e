// The HFS scan adapter over images made by the real tools: the whole-disk
// scan of an xorriso -hfsplus image (Apple map and HFS+) and of an hformat
// volume filled with hcopy, read as 512- and as 4096-byte sectors and
// compared with a Python walk of the same images; the quick scan of the
// HFS+ volume beside sleuthkit's blkls, also inside an HFS wrapper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <map>
#include <set>
#include <sstream>

#include "engine/base/QnStreams64.h"
#include "engine/hfs/HfsTestSupport.h"
#include "engine/hfsadapter/QnHFSScanResult.h"
#include "engine/scan/QnScanResultFind.h"
#include "support/TestSupport.h"
#include "HfsScanTestSupport.h"

using namespace hfsscantest;

namespace {

// The counters, read when the scan frees its adapters.
std::array<int32_t, 5> gCounters;
class TRecordingAdapter : public THFSScanFSAdapter {
public:
    using THFSScanFSAdapter::THFSScanFSAdapter;
    ~TRecordingAdapter() override {
        for (int32_t i = 0; i < 5; ++i) gCounters[size_t(i)] = GetCounterValue(i);
    }
};
std::unique_ptr<TCustomScanAdapter> MakeRecording(TScanResult* R) { return std::make_unique<TRecordingAdapter>(*R); }

struct TScanned {
    std::unique_ptr<TScanResult> R = NewStatic<TScanResult>();
    std::array<int32_t, 5> Counters{};
};

std::unique_ptr<TScanned> ScanImage(const Bytes& Image, uint32_t B) {
    auto s = std::make_unique<TScanned>();
    TMemoryStream64 stream(Image);
    gCounters = {};
    s->R->Scan(uint32_t(Image.size() / B), B, {1}, "hfs", 0xF8, false, stream, true, true, {}, nullptr,
               {&MakeRecording}, 0, 0xFFFFFFFF);
    s->Counters = gCounters;
    return s;
}

// The items of the root of exactly class T (a subclass does not count).
template <class T>
std::vector<void*> Items(TStaticTree* Owner, std::vector<uint32_t>* Sectors = nullptr) {
    std::vector<void*> out;
    for (int32_t i = 0; Owner != nullptr && i < Owner->GetChildrensCount(); ++i) {
        auto* c = Owner->GetChildren(i);
        if (&c->ClassType() != &T::StaticClass()) continue;
        TScanResultFindItem w;
        for (void* p = ScanResultFindFirstItem(static_cast<TSR_Nodes*>(c), w); p != nullptr;
             p = ScanResultFindNextItem(w)) {
            out.push_back(p);
            if (Sectors != nullptr) Sectors->push_back(w.ItemsArray->GetSector(w.ItemIndex));
        }
    }
    return out;
}

std::vector<uint32_t> RootSectors(TSR_Nodes* Root) {
    std::vector<uint32_t> out;
    TScanResultFindItem w;
    for (void* p = Root == nullptr ? nullptr : ScanResultFindFirstItem(Root, w); p != nullptr; p = ScanResultFindNextItem(w))
        out.push_back(w.ItemsArray->GetSector(w.ItemIndex));
    return out;
}

template <class T>
std::set<uint32_t> SectorSet(TStaticTree* Owner) {
    std::vector<uint32_t> s;
    Items<T>(Owner, &s);
    return {s.begin(), s.end()};
}

// Where a structure at byte Offset is recorded with sectors of B bytes: at
// the start of a sector, or (headers only) 1024 bytes into a larger one.
bool Recorded(uint64_t Offset, uint32_t B, bool Header) {
    return Offset % B == 0 || (Header && B > 1024 && Offset % B == 1024);
}

// A header whose allocation block is smaller than the sector describes no
// volume of such sectors and is not taken.
std::set<uint32_t> Expected(const std::map<uint64_t, uint32_t>& Headers, uint32_t B) {
    std::set<uint32_t> out;
    for (const auto& [o, block] : Headers)
        if (Recorded(o, B, true) && block >= B) out.insert(uint32_t(o / B));
    return out;
}

struct TNodeExpectation {
    std::map<std::string, std::set<uint32_t>> ByClass;  // recorded sectors by class name
    int32_t Counted = 0;
};

// A node is recorded when a sector starts with it; the nodes right after it
// in the same sector are counted as well.
TNodeExpectation ExpectedNodes(const TWalk& W, uint32_t B) {
    TNodeExpectation e;
    for (const auto& [offset, node] : W.Nodes) {
        if (offset % B != 0) continue;
        e.ByClass[node.first].insert(uint32_t(offset / B));
        ++e.Counted;
        for (uint64_t at = offset + node.second; at + 512 <= offset + B;) {
            const auto next = W.Nodes.find(at);
            if (next == W.Nodes.end()) break;
            ++e.Counted;
            at += next->second.second;
        }
    }
    return e;
}

void CheckNodes(TScanResult& R, const TWalk& W, uint32_t B) {
    const TNodeExpectation want = ExpectedNodes(W, B);
    auto check = [&](const char* Name, const std::set<uint32_t>& Got) {
        const auto it = want.ByClass.find(Name);
        EXPECT_EQ(Got, it == want.ByClass.end() ? std::set<uint32_t>{} : it->second) << Name;
    };
    check("header", SectorSet<TSR_HFSBTHeaderNodes>(&R));
    check("map", SectorSet<TSR_HFSBTMapNodes>(&R));
    check("catindex", SectorSet<TSR_HFSBTCatalogIndexNodes>(&R));
    check("catleaf", SectorSet<TSR_HFSBTCatalogNodes>(&R));
    check("extindex", SectorSet<TSR_HFSBTExtentsIndexNodes>(&R));
    check("extleaf", SectorSet<TSR_HFSBTExtentsNodes>(&R));
    check("catindex+", SectorSet<TSR_HFSPlusBTCatalogIndexNodes>(&R));
    check("catleaf+", SectorSet<TSR_HFSPlusBTCatalogNodes>(&R));
    check("extindex+", SectorSet<TSR_HFSPlusBTExtentsIndexNodes>(&R));
    check("extleaf+", SectorSet<TSR_HFSPlusBTExtentsNodes>(&R));
}

std::u16string HexName(const std::string& Hex) {
    std::u16string out;
    for (size_t i = 0; i + 4 <= Hex.size(); i += 5) out.push_back(char16_t(std::stoul(Hex.substr(i, 4), nullptr, 16)));
    return out;
}

// "size/blocks/start:count,..." of the walk: the first start and the last block.
std::pair<uint32_t, uint32_t> FirstAndLast(const std::string& Data) {
    uint32_t first = 0, last = 0;
    bool any = false;
    for (const auto& [start, count] : DataRuns(Data)) {
        if (!any) first = start;
        any = true;
        last = std::max(last, start + count - 1);
    }
    return {first, last};
}

TSR_RawFileType* JpegType(TScanResult& R) {
    for (int32_t i = 0; R.RawFiles() != nullptr && i < R.RawFiles()->GetChildrensCount(); ++i)
        if (auto* t = dynamic_cast<TSR_RawFileType*>(R.RawFiles()->GetChildren(i)); t && t->FDescription == "JPEG images")
            return t;
    return nullptr;
}

}  // namespace

TEST(HFSScanImages, WholeDiskScanRecordsWhatThePythonWalkFinds) {
    QN_REQUIRE_HFS_TOOLS();
    for (const std::string& image : {Images().Plus(), Images().Hfs()}) {
        const Bytes bytes = qntest::ReadFileBytes(image);
        const TWalk walk = Walk(image);
        ASSERT_FALSE(walk.Nodes.empty()) << image;
        for (const uint32_t B : {512u, 4096u}) {
            SCOPED_TRACE(image + " with sectors of " + std::to_string(B));
            auto s = ScanImage(bytes, B);
            TScanResult& r = *s->R;
            EXPECT_EQ(SectorSet<TSR_HFSPlusVHs>(&r), Expected(walk.Vh, B));
            EXPECT_EQ(SectorSet<TSR_HFSMDBs>(&r), Expected(walk.Mdb, B));
            EXPECT_EQ(s->Counters[hfsCntVolumeHeaders], int32_t(Expected(walk.Vh, B).size()));
            EXPECT_EQ(s->Counters[hfsCntMDB], int32_t(Expected(walk.Mdb, B).size()));
            CheckNodes(r, walk, B);
            const TNodeExpectation nodes = ExpectedNodes(walk, B);
            EXPECT_EQ(s->Counters[hfsCntBTreeNodes], nodes.Counted);
            if (B == 4096 && image == Images().Hfs()) {
                // 512-byte nodes: eight a sector, the first recorded, all counted.
                size_t recorded = 0;
                for (const auto& [cls, sectors] : nodes.ByClass) recorded += sectors.size();
                EXPECT_GT(recorded, 2u);
                EXPECT_GT(size_t(nodes.Counted), 2 * recorded);
            }
            if (B == 512) {
                // The map entries with their fields, and the descriptor map.
                std::map<uint64_t, std::string> pm;
                std::vector<uint32_t> sectors;
                const auto items = Items<TSR_ApplePartitions>(&r, &sectors);
                for (size_t i = 0; i < items.size(); ++i) {
                    const auto& e = *static_cast<TApplePartitionSRRecord*>(items[i]);
                    std::string name = e.PrtName, type = e.PrtType;
                    std::replace(name.begin(), name.end(), ' ', '_');
                    pm[uint64_t(sectors[i]) * 512] = std::to_string(e.PrtStart) + " " +
                                                      std::to_string(e.PrtSectorsCnt) + " " + name + " " + type;
                }
                EXPECT_EQ(pm, walk.Pm);
                EXPECT_EQ(s->Counters[hfsCntPartitionStructs], int32_t(walk.Pm.size()));
                // xorriso's descriptor map claims far more blocks than the
                // image has (0xEB02FFFF): such a map is not taken.
                std::set<uint32_t> ddm;
                for (const auto& [o, claimed] : walk.Ddm)
                    if (claimed <= bytes.size() + 256 * 512) ddm.insert(uint32_t(o / 512));
                EXPECT_EQ(SectorSet<TSR_AppleDriversDescriptors>(&r), ddm);
                // Every file record of the catalog leaves is counted once.
                EXPECT_EQ(s->Counters[hfsCntFiles], int32_t(walk.Files.size()));
                EXPECT_TRUE(Items<TSR_HFSPlusBTCatalogRecords>(&r).empty());
            }
        }
    }
}

TEST(HFSScanImages, JournalFileAndRawTypesByExtension) {
    QN_REQUIRE_HFS_TOOLS();
    for (const std::string& image : {Images().Plus(), Images().Hfs()}) {
        SCOPED_TRACE(image);
        const bool plus = image == Images().Plus();
        const TWalk walk = Walk(image);
        auto s = ScanImage(qntest::ReadFileBytes(image), 512);
        std::set<std::vector<uint32_t>> journal, jpeg, wantJournal, wantJpeg;
        for (const TWalk::TFile& f : walk.Files) {
            const std::u16string name = HexName(f.Name);
            const auto [first, last] = FirstAndLast(f.Data);
            const std::vector<uint32_t> rec = {uint32_t(f.Node / 512), first, last};
            if (plus && f.Parent == 2 && name == u".journal")
                wantJournal.insert(rec);
            else if (name.ends_with(u".jpg"))
                wantJpeg.insert(rec);
        }
        for (void* p : Items<TSR_HFSPlusJournalClusters>(s->R.get())) {
            const auto& r = *static_cast<TRAWFileHFSFileRecord*>(p);
            journal.insert({r.Sector, r.FirstLCN, r.MaxLCN});
            // 9000 bytes in five blocks of 2048: four sectors a block.
            EXPECT_EQ(r.ClustSize, 4);
        }
        TSR_RawFileType* type = JpegType(*s->R);
        ASSERT_NE(type, nullptr);
        for (void* p : Items<TSR_RawFileHFSFiles>(type)) {
            const auto& r = *static_cast<TRAWFileHFSFileRecord*>(p);
            jpeg.insert({r.Sector, r.FirstLCN, r.MaxLCN});
            // HFS: the physical length over the record's blocks.
            if (!plus) {
                EXPECT_EQ(r.ClustSize, walk.Mdb.begin()->second / 512);
            }
        }
        EXPECT_EQ(journal, wantJournal);
        EXPECT_EQ(jpeg, wantJpeg);
        EXPECT_EQ(wantJournal.size(), plus ? 1u : 0u);
        EXPECT_EQ(wantJpeg.size(), 1u);
    }
}

// The block size of an HFS file record is its data fork's physical length
// over the blocks of its extents, and nothing when the two do not divide.
TEST(HFSScanImages, HFSFileRecordsTakeTheBlockSizeFromThePhysicalLength) {
    QN_REQUIRE_HFS_TOOLS();
    const Bytes image = qntest::ReadFileBytes(Images().Hfs());
    const TWalk walk = Walk(Images().Hfs());
    const uint32_t block = walk.Mdb.begin()->second;
    const TWalk::TFile* photo = nullptr;
    for (const TWalk::TFile& f : walk.Files)
        if (HexName(f.Name) == u"picture.jpg") photo = &f;
    ASSERT_NE(photo, nullptr);
    uint32_t blocks = 0;
    for (const auto& [start, count] : DataRuns(photo->Data)) blocks += count;
    ASSERT_GT(blocks, 0u);
    // The record: key (length byte, reserved byte, parent, name), padded to
    // even, then the file record with filPyLen 30 bytes in.
    const std::string name = "\x0bpicture.jpg";
    const auto at = std::search(image.begin() + long(photo->Node), image.end(), name.begin(), name.end());
    ASSERT_NE(at, image.end());
    const size_t key = size_t(at - image.begin()) - 6;
    const size_t physical = key + ((image[key] + 2) & ~1u) + 30;
    ASSERT_EQ(hfstest::Get32(image.data(), physical), blocks * block);
    struct TRow {
        uint32_t Physical;
        uint16_t Want;
    } const rows[] = {
        {blocks * block, uint16_t(block / 512)},
        {blocks * 1536, 3},  // blocks need not be a power of two
        {blocks * block + 512, 0},
        {blocks * block - 1, 0},
        {0, 0},
        {blocks * 512 * 0x8001u, 0},  // more sectors a block than any volume has
    };
    for (const TRow& row : rows) {
        Bytes img = image;
        hfstest::Put32(img, physical, row.Physical);
        auto s = ScanImage(img, 512);
        TSR_RawFileType* type = JpegType(*s->R);
        ASSERT_NE(type, nullptr);
        const auto items = Items<TSR_RawFileHFSFiles>(type);
        ASSERT_EQ(items.size(), 1u) << row.Physical;
        EXPECT_EQ(static_cast<TRAWFileHFSFileRecord*>(items[0])->ClustSize, row.Want) << row.Physical;
    }
}

// ---- the quick scan of a live volume ----

namespace {

struct TQuick {
    bool Answer = false;
    TRunList Used;
    std::vector<TRunList> Reported;
    std::unique_ptr<TScanResult> R = NewStatic<TScanResult>();
    TSL_HFSQuickScanInfo* Info = nullptr;
    int64_t LastPosition = 0, LastMax = 0;
};

// FileSystemScan as the scan core calls it, with its 256-sector buffer;
// CancelAt > 0 cancels at that progress position.
std::unique_ptr<TQuick> QuickScan(const Bytes& Volume, uint32_t B, int64_t CancelAt = 0) {
    auto q = std::make_unique<TQuick>();
    q->R->CreateRoots(nullptr);
    TMemoryStream64 stream(Volume);
    THFSScanFSAdapter a(*q->R);
    a.CreateScanResultSubnodes();
    std::vector<uint8_t> buffer(size_t(BLOCK_READ_LENGTH) * B);
    bool cancel = false;
    TEngineProgress progress = [&](int32_t Step, int64_t Max, int64_t Position, const std::string&, bool& C) {
        EXPECT_EQ(Step, EP_QUICK_SCAN_HFS_FILES);
        EXPECT_LE(Position, Max);
        q->LastPosition = Position;
        q->LastMax = Max;
        if (CancelAt > 0 && Position >= CancelAt) C = true;
    };
    TOnGotRunListEvent onRunList = [&](TFileRunListType Kind, uint32_t Id, const TRunList& RL) {
        EXPECT_EQ(Kind, frltAdapterFile);
        EXPECT_EQ(Id, HFS_SCAN_ADAPTER_ID);
        q->Reported.push_back(RL);
    };
    q->Answer = a.FileSystemScan(stream, B, int64_t(Volume.size() / B), buffer.data(), uint32_t(buffer.size()),
                                 progress, onRunList, &cancel, q->Used);
    q->Info = q->R->FindDirectChild<TSL_HFSQuickScanInfo>();
    return q;
}

std::set<uint32_t> Units(const TRunList& Runs, uint32_t PerUnit) {
    std::set<uint32_t> out;
    for (const TRunListRecord& r : Runs)
        for (uint32_t s = r.LCN; s < r.LCN + r.Size; ++s) out.insert(s / PerUnit);
    return out;
}

// The blocks sleuthkit calls unallocated.
std::set<uint32_t> Blkls(const std::string& Image) {
    std::set<uint32_t> out;
    std::istringstream lines(qntest::RunOrFail("blkls -A -l " + qntest::ShellQuote(Image)));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && std::isdigit(uint8_t(line[0])) && line.ends_with("|f")) out.insert(uint32_t(std::stoul(line)));
    return out;
}

THFSPlusVolumeHeader HeaderOf(const Bytes& Volume) {
    THFSPlusVolumeHeader h;
    std::memcpy(&h, Volume.data() + 1024, sizeof h);
    ToIntelByteOrder(h);
    return h;
}

}  // namespace

TEST(HFSQuickScan, FreeSpaceIsWhatSleuthkitCallsUnallocatedBesideTheVolumesOwnAreas) {
    QN_REQUIRE_HFS_TOOLS();
    QN_REQUIRE_TOOL("blkls");
    const Bytes volume = PlusVolume();
    qntest::TempDir dir;
    qntest::WriteFileBytes(dir.File("volume.img"), volume);
    const THFSPlusVolumeHeader h = HeaderOf(volume);
    const uint32_t spb = h.vhBlockSize / 512;

    auto q = QuickScan(volume, 512);
    ASSERT_TRUE(q->Answer);
    ASSERT_FALSE(q->Used.empty());
    for (size_t i = 1; i < q->Used.size(); ++i)
        EXPECT_GT(q->Used[i].LCN, q->Used[i - 1].LCN + q->Used[i - 1].Size);  // sorted and merged
    // Every block the walk uses is allocated for sleuthkit, every block
    // sleuthkit calls unallocated is free, and a block free for the walk but
    // allocated for sleuthkit belongs to no file of the catalog: ifind names
    // no owner (the volume headers, blocks the maker reserved) or one of the
    // allocation, startup or attributes files (ids 6, 7, 8).
    const std::set<uint32_t> used = Units(q->Used, spb), unallocated = Blkls(dir.File("volume.img"));
    int32_t freeAllocated = 0;
    for (uint32_t b = 0; b < h.vhTotalBlocks; ++b) {
        SCOPED_TRACE(b);
        if (used.contains(b)) {
            EXPECT_FALSE(unallocated.contains(b));
        } else if (!unallocated.contains(b)) {
            ++freeAllocated;
            std::string owner = qntest::RunOrFail("ifind -d " + std::to_string(b) + " " +
                                                  qntest::ShellQuote(dir.File("volume.img")));
            owner.erase(owner.find_last_not_of("\n") + 1);
            EXPECT_TRUE(owner == "Inode not found" || owner == "6" || owner == "7" || owner == "8") << owner;
        }
    }
    EXPECT_LE(freeAllocated, 4);  // the two header blocks, the bitmap, one spare
    EXPECT_FALSE(used.contains(h.vhAllocationFile.extents[0].LCN));

    // What was reported is what was used.
    TSpaceCollector c;
    for (const TRunList& rl : q->Reported) c.AddRunList(rl);
    TRunList reported;
    c.GetSpace(reported);
    EXPECT_EQ(reported, q->Used);

    ASSERT_NE(q->Info, nullptr);
    EXPECT_TRUE(q->Info->HFSPlus);
    EXPECT_FALSE(q->Info->HasWrapper);
    EXPECT_EQ(q->Info->ZeroLCN, 0u);
    EXPECT_EQ(q->Info->SectorsPerCluster, spb);
    EXPECT_EQ(q->Info->TotalClusters, h.vhTotalBlocks);
    EXPECT_EQ(q->Info->CreationDate, h.vhDateCreated);
    EXPECT_EQ(q->Info->FirstVH.Sector, 2u);
    // Progress ran over the extents and catalog sectors.
    EXPECT_EQ(q->LastPosition, q->LastMax);
    EXPECT_EQ(uint64_t(q->LastMax), uint64_t(h.vhExtentsFile.totalBlocks + h.vhCatalogFile.totalBlocks) * spb);
}

TEST(HFSQuickScan, AnHFSWrapperGivesTheEmbeddedVolume) {
    QN_REQUIRE_HFS_TOOLS();
    const Bytes volume = PlusVolume();
    qntest::TempDir dir;
    qntest::WriteFileBytes(dir.File("volume.img"), volume);
    const uint32_t startBlock = 3;
    qntest::RunOrFail("python3 " + qntest::ShellQuote(Fixture("hfs_structures.py")) + " --wrap " +
                      qntest::ShellQuote(dir.File("volume.img")) + " " + qntest::ShellQuote(dir.File("wrap.img")) +
                      " " + std::to_string(startBlock));
    const Bytes wrapped = qntest::ReadFileBytes(dir.File("wrap.img"));
    const uint32_t zero = 8 + startBlock * 8;  // first block at sector 8, blocks of 8 sectors

    auto plain = QuickScan(volume, 512);
    auto q = QuickScan(wrapped, 512);
    ASSERT_TRUE(q->Answer);
    ASSERT_NE(q->Info, nullptr);
    EXPECT_TRUE(q->Info->HasWrapper);
    EXPECT_TRUE(q->Info->HFSPlus);
    EXPECT_EQ(q->Info->ZeroLCN, zero);
    EXPECT_EQ(q->Info->WrapperMDB.Sector, 2u);
    EXPECT_EQ(q->Info->WrapperMDB.EmbedSigWord, 0x2B48);  // "H+" as stored
    EXPECT_EQ(q->Info->WrapperMDB.EmbedExtent.xdrStABN, startBlock);
    EXPECT_EQ(q->Info->WrapperMDB.VolumeLabel, "Wrapper");
    EXPECT_EQ(q->Info->FirstVH.Sector, zero + 2);
    TRunList shifted = plain->Used;
    for (TRunListRecord& r : shifted) r.LCN += zero;
    EXPECT_EQ(q->Used, shifted);

    // The live-volume test sees through the wrapper too, and names the root.
    THFSScanFSAdapter a(*q->R);
    TMemoryStream64 stream(wrapped);
    std::string label, fs;
    EXPECT_TRUE(a.IsYourPartition(stream, 512, 0, uint32_t(wrapped.size() / 512), true, &label, &fs));
    EXPECT_EQ(label, "TESTHFS");
    EXPECT_EQ(fs, "HFS+");
}

TEST(HFSQuickScan, IsYourPartitionNamesTheVolumeFromItsCatalog) {
    QN_REQUIRE_HFS_TOOLS();
    auto r = NewStatic<TScanResult>();
    THFSScanFSAdapter a(*r);
    struct TRow {
        Bytes Image;
        const char* Label;
        const char* FS;
    };
    const TRow rows[] = {{PlusVolume(), "TESTHFS", "HFS+"},
                         {qntest::ReadFileBytes(Images().Hfs()), "Test Vol", "HFS"},
                         {Bytes(65536, 0), "", ""}};
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.FS);
        TMemoryStream64 stream(row.Image);
        const bool live = *row.FS != 0;
        std::string label = "old", fs = "old";
        EXPECT_EQ(a.IsYourPartition(stream, 512, 0, uint32_t(row.Image.size() / 512), true, &label, &fs), live);
        EXPECT_EQ(label, row.Label);
        EXPECT_EQ(fs, row.FS);
        // The scan core's form: the whole item, no texts.
        std::string t1 = "x", t2 = "y";
        TCustomScanAdapter& base = a;
        EXPECT_EQ(base.IsYourPartition(stream, 512, int64_t(row.Image.size() / 512), 0, t1, t2), live);
        EXPECT_EQ(t1, "");
    }
}

TEST(HFSQuickScan, ACancelledWalkAnswersFalseSoThatTheCoreStops) {
    QN_REQUIRE_HFS_TOOLS();
    const Bytes volume = PlusVolume();
    auto q = QuickScan(volume, 512, 5);
    EXPECT_FALSE(q->Answer);
    EXPECT_TRUE(q->Used.empty());
    EXPECT_EQ(q->LastPosition, 5);

    // Through the scan core: the cancelled quick scan classifies no free
    // space and does not claim the item was scanned.
    auto r = NewStatic<TScanResult>();
    TMemoryStream64 stream(volume);
    bool sawFreeSpace = false;
    TEngineProgress progress = [&](int32_t Step, int64_t, int64_t Position, const std::string&, bool& C) {
        if (Step == EP_QUICK_SCAN_FREE_SPACE) sawFreeSpace = true;
        if (Step == EP_QUICK_SCAN_HFS_FILES && Position >= 5) C = true;
    };
    EXPECT_FALSE(r->QuickScan(uint32_t(volume.size() / 512), 512, {1}, "hfs", 0xF8, stream, true, true, progress,
                              {}, nullptr, {&THFSScanFSAdapter::Make}, 0));
    EXPECT_FALSE(sawFreeSpace);
    EXPECT_TRUE(r->DoneQuickScan());
    EXPECT_FALSE(r->WholeDiskScanned());
}

TEST(HFSQuickScan, TheCoreQuickScanClassifiesOnlyWhatTheWalkLeftFree) {
    QN_REQUIRE_HFS_TOOLS();
    const Bytes volume = PlusVolume();
    auto r = NewStatic<TScanResult>();
    TMemoryStream64 stream(volume);
    int64_t freeSectors = -1;
    TEngineProgress progress = [&](int32_t Step, int64_t Max, int64_t, const std::string&, bool&) {
        if (Step == EP_QUICK_SCAN_FREE_SPACE) freeSectors = Max;
    };
    ASSERT_TRUE(r->QuickScan(uint32_t(volume.size() / 512), 512, {1}, "hfs", 0xF8, stream, true, true, progress, {},
                             nullptr, {&THFSScanFSAdapter::Make}, 0));
    EXPECT_TRUE(r->WholeDiskScanned());
    EXPECT_EQ(r->QuickScanInfo().FileSystem, qsfsAdapter);
    auto* info = r->FindDirectChild<TSL_HFSQuickScanInfo>();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->SectorsPerCluster, HeaderOf(volume).vhBlockSize / 512);
    const auto q = QuickScan(volume, 512);
    uint64_t used = 0;
    for (const TRunListRecord& rr : q->Used) used += rr.Size;
    EXPECT_EQ(uint64_t(freeSectors), volume.size() / 512 - used);
    // The walk recorded the catalog nodes it read.
    EXPECT_FALSE(SectorSet<TSR_HFSPlusBTCatalogNodes>(r.get()).empty());
}

TEST(HFSQuickScan, AnHFSVolumeUsesItsFilesAndItsTwoBTreeFiles) {
    QN_REQUIRE_HFS_TOOLS();
    const Bytes image = qntest::ReadFileBytes(Images().Hfs());
    const TWalk walk = Walk(Images().Hfs());
    THFSMasterDirectoryBlock m;
    std::memcpy(&m, image.data() + 1024, sizeof m);
    ToIntelByteOrder(m);
    const uint32_t spb = m.drAlBlkSiz / 512;
    // The sectors of the files the walk lists, of the catalog and of the
    // extents file, in blocks counted from the first block's sector.
    std::set<uint32_t> want;
    auto add = [&](uint32_t Start, uint32_t Count) {
        for (uint32_t s = 0; s < Count * spb; ++s) want.insert(m.drAlBlSt + Start * spb + s);
    };
    for (const TWalk::TFile& f : walk.Files) {
        std::istringstream runs(f.Data.substr(f.Data.rfind('/') + 1));
        for (std::string run; std::getline(runs, run, ',');)
            if (run != "-") add(uint32_t(std::stoul(run)), uint32_t(std::stoul(run.substr(run.find(':') + 1))));
    }
    for (const auto* e : {m.drCTExtRec, m.drXTExtRec})
        for (int i = 0; i < 3; ++i) add(e[i].xdrStABN, e[i].xdrNumABlks);

    auto q = QuickScan(image, 512);
    ASSERT_TRUE(q->Answer);
    EXPECT_EQ(Units(q->Used, 1), want);
    ASSERT_NE(q->Info, nullptr);
    EXPECT_FALSE(q->Info->HFSPlus);
    EXPECT_EQ(q->Info->ZeroLCN, m.drAlBlSt);
    EXPECT_EQ(q->Info->SectorsPerCluster, spb);
    EXPECT_EQ(q->Info->FirstMDB.VolumeLabel, "Test Vol");
    EXPECT_EQ(q->Info->FirstMDB.Sector, 2u);
}
