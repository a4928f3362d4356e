// The partition search object: its stored form (golden bytes of version 2,
// older versions with their defaults, the children found again by class
// code), the options and what they recompute, the passes of CalcPrtParams,
// and the pipeline of SearchPartitions watched through spy stages: which
// stages run, cancel, exceptions, the RAW fallback and quick scans.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "PartitionsTestSupport.h"
#include "engine/partitions/QnPartitionsCombinations.h"
#include "engine/base/QnEngineProgress.h"
#include "engine/partitions/QnPartitionsFAT.h"
#include "engine/scan/QnScanResultFind.h"
#include "support/TestSupport.h"

using namespace prttest;

namespace {

class PartitionsTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterClasses(); }
};

// ---- stored forms ----

struct TStoredPartitions {
    // The bytes stand in the order they are stored. The zeros at 0, 2 and 7 belong to the
    // extensive search, the estimated FAT places and the forced RAW recovery. The initial values
    // equal what Clear sets, so a form built without changes describes the default options.
    uint8_t Options[8] = {0, 1, 0, 1, 1, 1, 1, 0};
    bool VolumeScan = false;
    uint32_t DiskSectors = 0, LastSector = 0;
    uint8_t MediaByte = 0;
    Bytes DiskId;
    uint8_t Defaults[4] = {0, 0, 0, 0};
    std::string Name;
    bool DoneQuickScan = false;
    TQSFileSystemInfo QSInfo;
    uint32_t BytesPerSector = 512;
};

// The two ids differ in every byte, so a writer or reader that swapped them would be noticed.
const Bytes kScanId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const Bytes kPrtId = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0};

// Builds the expected bytes by hand, independent of the writer under test. Each version appends to
// the one before, so an older form is a prefix of a newer one; a new field has to go at the end,
// behind its own version check. DiskId and Name carry their length in front because they vary in
// size.
Bytes StoredPartitions(const TStoredPartitions& P, int Version) {
    Bytes b = Cat({{1}, LE({0}), Bytes(P.Options, P.Options + 8), {uint8_t(P.VolumeScan)}, LE({P.DiskSectors, P.LastSector}),
                   {P.MediaByte}, LE({P.DiskId.size()}), P.DiskId, kScanId, kPrtId, Bytes(P.Defaults, P.Defaults + 4)});
    if (Version >= 1) {
        b = Cat({b, LE({P.Name.size()}), Bytes(P.Name.begin(), P.Name.end()), {uint8_t(P.DoneQuickScan)},
                 LE({P.QSInfo.FileSystem}),
                 LE({P.QSInfo.Fields[0], P.QSInfo.Fields[1], P.QSInfo.Fields[2], P.QSInfo.Fields[3], P.QSInfo.Fields[4],
                     P.QSInfo.Fields[5], P.QSInfo.Fields[6]})});
    }
    if (Version >= 2) b = Cat({b, LE({P.BytesPerSector})});
    return b;
}

// The callback answers Version for every class, so the bytes must all be of that version. Besides
// loading, the helper checks that the reader used up the whole form, which shows a field read with
// the wrong width or under the wrong version.
template <class T = TPartitions>
std::unique_ptr<T> LoadedPartitions(const Bytes& B, uint16_t Version) {
    auto p = NewStatic<T>();
    TMemoryStream64 s(B);
    p->LoadFromStream(s, [&](const TStaticClass&) { return Version; });
    EXPECT_EQ(s.GetPosition(), s.GetSize());
    return p;
}

TEST_F(PartitionsTest, StoredFormOfVersionTwoByteForByte) {
    TStoredPartitions f;
    f.Options[0] = 1, f.Options[2] = 1, f.Options[7] = 1;
    f.VolumeScan = true;
    f.DiskSectors = 0x01020304, f.LastSector = 0x01020300, f.MediaByte = 0xF0;
    f.DiskId = {9, 8, 7};
    // Setting just the second and fourth of the default-use options tells neighbours apart: FAT1
    // must come back false while FAT2 and the MFT filter come back true.
    f.Defaults[1] = f.Defaults[3] = 1;
    f.Name = "Disk 1";
    f.DoneQuickScan = true;
    f.QSInfo.FileSystem = qsfsFAT16;
    for (uint32_t i = 0; i < 7; ++i) f.QSInfo.Fields[i] = 100 + i;
    f.BytesPerSector = 4096;
    const Bytes golden = StoredPartitions(f, 2);
    auto p = LoadedPartitions(golden, 2);
    EXPECT_TRUE(p->ExtensiveSearch() && p->GetUseBootRecords() && p->GetCalcEstimatedFATPlaces());
    EXPECT_TRUE(p->ForceRAWRecovery() && p->VolumeScan() && p->DoneQuickScan());
    EXPECT_EQ(p->DiskSectors(), 0x01020304u);
    EXPECT_EQ(p->LastSector(), 0x01020300u);
    EXPECT_EQ(p->MediaByte(), 0xF0);
    EXPECT_EQ(p->DiskId(), (TItemID{9, 8, 7}));
    EXPECT_EQ(p->ScanResultId(), GUIDFromBytes(kScanId.data()));
    EXPECT_EQ(p->PartitionsId(), GUIDFromBytes(kPrtId.data()));
    EXPECT_FALSE(p->GetDefaultUseFAT1());
    EXPECT_TRUE(p->GetDefaultUseFAT2() && p->GetDefaultUseMFTAsFilesFilter());
    EXPECT_EQ(p->DiskFriendlyName(), "Disk 1");
    EXPECT_EQ(p->QuickScanInfo(), f.QSInfo);
    EXPECT_EQ(p->BytesPerSector(), 4096u);
    EXPECT_EQ(Stored(*p), golden);
    EXPECT_EQ(TPartitions::StaticClass().GetVersion(), 2);
    EXPECT_EQ(TPartitions::StaticClass().GetClassCode(), 62);
    EXPECT_EQ(p->GetClassDescription(), "Partitions");
}

// The form is filled with values unlike the defaults, so each version shows which of them it
// carries. Version 0 loses the name, the quick scan and the sector size; version 1 loses the
// sector size alone, which falls back to 512.
TEST_F(PartitionsTest, OlderVersionsLoadWithTheirDefaults) {
    TStoredPartitions f;
    f.Name = "named";
    f.DoneQuickScan = true;
    f.QSInfo.FileSystem = qsfsNTFS;
    f.QSInfo.Fields[0] = 63;
    f.BytesPerSector = 2048;
    for (int version : {0, 1}) {
        SCOPED_TRACE(version);
        auto p = LoadedPartitions(StoredPartitions(f, version), uint16_t(version));
        EXPECT_EQ(p->BytesPerSector(), 512u);
        EXPECT_EQ(p->DiskFriendlyName(), version == 0 ? "" : "named");
        EXPECT_EQ(p->DoneQuickScan(), version == 1);
        EXPECT_EQ(p->QuickScanInfo().Fields[0], version == 0 ? 0u : 63u);
    }
    // Cut anywhere, a stored form raises and does not crash.
    const Bytes full = StoredPartitions(f, 2);
    // The cuts begin with an empty stream and move on by seven bytes, so the end of the data falls
    // within different fields.
    for (size_t n = 0; n < full.size(); n += 7) {
        auto p = NewStatic<TPartitions>();
        TMemoryStream64 s(Bytes(full.begin(), full.begin() + long(n)));
        EXPECT_THROW(p->LoadFromStream(s, [](const TStaticClass&) { return uint16_t(2); }), Exception) << n;
    }
}

TEST_F(PartitionsTest, ClearSetsTheDefaultsAndKeepsTheDefaultUseOptions) {
    TStoredPartitions f;
    // Each option is turned to the opposite of its default, so a value that Clear forgot to reset
    // would fail a check.
    for (uint8_t& o : f.Options) o = uint8_t(1 - o);
    f.VolumeScan = true, f.DiskSectors = 7, f.Name = "x";
    for (uint8_t& d : f.Defaults) d = 1;
    auto p = LoadedPartitions(StoredPartitions(f, 2), 2);
    // The list child gives the object a cached pointer. Clear has to drop that pointer with the
    // child, or PartitionsList() would point to freed memory.
    NewStaticChild<TSR_PartitionsList>(*p);
    p->UpdatePointers();
    p->Clear();
    EXPECT_EQ(p->GetChildrensCount(), 0);
    EXPECT_EQ(p->PartitionsList(), nullptr);
    EXPECT_FALSE(p->ExtensiveSearch() || p->GetCalcEstimatedFATPlaces() || p->ForceRAWRecovery() || p->VolumeScan());
    EXPECT_TRUE(p->GetUseBootRecords() && p->GetUseNTFilesForVolumeSizeDetection() &&
                p->GetUsePartTabsForVolumeSizeDetection() && p->GetNeedToCheckDateOfFileDescriptors() &&
                p->GetNeedToCheckTimeOfFileDescriptors());
    EXPECT_EQ(p->DiskSectors(), 0u);
    EXPECT_EQ(p->DiskFriendlyName(), "");
    EXPECT_EQ(p->PartitionsId(), TGUID{});
    EXPECT_TRUE(p->GetDefaultUseFAT1() && p->GetDefaultUseFAT2() && p->GetDefaultUseMFT() &&
                p->GetDefaultUseMFTAsFilesFilter());
    EXPECT_TRUE(p->GetReady());
}

// A whole tree goes through the general writer and reader, so nodes come back by their class codes
// and TPartitions has to find its list, criteria and FAT tables among its children again.
TEST_F(PartitionsTest, ChildrenAreFoundAgainByClassCodeAfterLoad) {
    auto p = NewStatic<TPartitions>();
    NewStaticChild<TSR_Nodes>(*p);  // another code: ignored
    auto* list = NewStaticChild<TSR_PartitionsList>(*p);
    auto* fat = NewStaticChild<TSR_FATPartition>(*list);
    fat->InitValues(1, FAT_PRT_FROM_BOOT32, {}, 63, 1000, 77, 3);
    fat->FSecondClust = 1234, fat->FSectPerClust = 8, fat->FMaxClustersFromFATs = 99;
    auto* raw = NewStaticChild<TSR_RAWPartition>(*list);
    raw->FZeroLCN = 5, raw->FSectPerClust = 1, raw->FBoot.TotalSectors = -1;
    auto* crit = NewStaticChild<TSL_LayerCriterions>(*p);
    crit->Initialize({{1, 2, 3, 4, 5, 6, 7, 0x55}, {-1, 0.5, 0, 0, 0, 0, 1e300, 0xFFFFFFFF}});
    FillSectors(NewStaticChild<TSR_FATTables>(*p), {10, 20});
    TMemoryStream64 s;
    TStaticWriter(s).Write(*p);
    s.SetPosition(0);
    std::unique_ptr<TStaticTree> back = TStaticReader(s).Read();
    auto* q = dynamic_cast<TPartitions*>(back.get());
    ASSERT_NE(q, nullptr);
    ASSERT_NE(q->PartitionsList(), nullptr);
    ASSERT_NE(q->Criterions(), nullptr);
    ASSERT_NE(q->FATTables(), nullptr);
    EXPECT_EQ(q->Criterions()->FCriterions, crit->FCriterions);
    ASSERT_EQ(q->PartitionsList()->PartitionsCount(), 2);
    auto* fat2 = dynamic_cast<TSR_FATPartition*>(q->PartitionsList()->GetPartitions(0));
    ASSERT_NE(fat2, nullptr);
    EXPECT_EQ(Stored(*fat2), Stored(*fat));
    // The logarithm is not part of the stored form, so loading must derive it from the 8 sectors
    // per cluster: 2^3 = 8.
    EXPECT_EQ(fat2->FSectPerClust_Log2, 3u);
    EXPECT_NE(dynamic_cast<TSR_RAWPartition*>(q->PartitionsList()->GetPartitions(1)), nullptr);
    EXPECT_EQ(Stored(*q->PartitionsList()->GetPartitions(1)), Stored(*raw));
}

TEST_F(PartitionsTest, FATCandidateOfVersionZeroHasNoFATClusterCount) {
    TSR_FATPartition fat;
    fat.FMaxClustersFromFATs = 7;
    Bytes v1 = Stored(fat);
    // FMaxClustersFromFATs is the last stored field and four bytes wide, so cutting four bytes
    // from a current form gives a version 0 form.
    Bytes v0(v1.begin(), v1.end() - 4);
    auto loaded = NewStatic<TSR_FATPartition>();
    TMemoryStream64 s(v0);
    loaded->LoadFromStream(s, [](const TStaticClass&) { return uint16_t(0); });
    EXPECT_EQ(s.GetPosition(), s.GetSize());
    EXPECT_EQ(loaded->FMaxClustersFromFATs, 0u);
}

TEST_F(PartitionsTest, ALyingCriteriaCountEndsInAReadError) {
    auto c = NewStatic<TSL_LayerCriterions>();
    // The stream ends right after a number that promises 2,147,483,647 records. The load has to
    // fail in the reader; running out of memory would raise another type and fail the test.
    TMemoryStream64 s(LE({0x7FFFFFFF}));
    EXPECT_THROW(c->LoadFromStream(s, [](const TStaticClass&) { return uint16_t(0); }), Exception);
}

// ---- options and CalcPrtParams ----

struct TCalcLog {
    std::vector<std::pair<std::string, int64_t>> Calls;
};

// A candidate that answers CalcParameters from a script: it succeeds on its
// Succeed-th call (0: never) and then sets Limit to its start.
class TScriptedCandidate : public TSR_NTFSPartition {
public:
    std::string Name;
    int Succeed = 1;
    int Calls = 0;
    TCalcLog* Log = nullptr;
    // Logs Limit as it was on entry, before changing it. Limit is passed by reference from
    // candidate to candidate: success moves it to this one's start, failure leaves it for the
    // caller to lower.
    bool CalcParameters(TPartitions*, int64_t& Limit, bool) override {
        Log->Calls.push_back({Name, Limit});
        // The comparison is for one exact call, so Succeed = 2 fails the first call and a Succeed
        // of 0 fails every call. After its success a further call would fail again.
        if (++Calls != Succeed) return false;
        Limit = FZeroLCN;
        return true;
    }
};

TScriptedCandidate* AddScripted(TSR_PartitionsList& List, TCalcLog& Log, const std::string& Name, uint32_t Start,
                                int Succeed, bool Selected = true) {
    auto* c = NewStaticChild<TScriptedCandidate>(List);
    c->Name = Name, c->Succeed = Succeed, c->Log = &Log, c->FZeroLCN = Start;
    c->InitValues(1, Selected ? PRT_SELECTED : 0, {}, 0, 0, 1, -1);
    return c;
}

// Loading a stored form sets the disk length without a scan result or a search. The list is added
// empty and made known by UpdatePointers, ready for scripted candidates.
std::unique_ptr<TPartitions> PartitionsOfDisk(uint32_t DiskSectors) {
    TStoredPartitions f;
    f.DiskSectors = DiskSectors;
    auto p = LoadedPartitions(StoredPartitions(f, 2), 2);
    NewStaticChild<TSR_PartitionsList>(*p);
    p->UpdatePointers();
    return p;
}

// The list order is A, B, C, but the calls go by start sector, highest first: 300, 200, 100. Each
// placed candidate's start becomes the end available to the next lower one, and a failed one is
// tried again in a further pass against the whole disk.
TEST_F(PartitionsTest, CalcPrtParamsPlacesCandidatesFromTheTopInPasses) {
    auto p = PartitionsOfDisk(1000);
    TCalcLog log;
    auto* list = p->PartitionsList();
    AddScripted(*list, log, "A", 300, 1);
    AddScripted(*list, log, "B", 100, 1);
    AddScripted(*list, log, "C", 200, 2);
    AddScripted(*list, log, "unselected", 900, 1, false);
    p->CalcPrtParams();
    // Pass 1: A places itself under 1000, C fails under 300 and lowers the
    // limit by 128, B goes under 172; pass 2: C alone under the whole disk.
    const std::vector<std::pair<std::string, int64_t>> want = {{"A", 1000}, {"C", 300}, {"B", 172}, {"C", 1000}};
    EXPECT_EQ(log.Calls, want);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(list->GetPartitions(i)->GetSelected());
}

// 100 - 128 would be negative, so B is asked with 0. C succeeds there, stays selected and is left
// out of the second pass. As that pass places neither A nor B, the passes end and both are
// deselected.
TEST_F(PartitionsTest, CalcPrtParamsDeselectsWhatNoPassCanPlace) {
    auto p = PartitionsOfDisk(100);
    TCalcLog log;
    auto* list = p->PartitionsList();
    auto* a = AddScripted(*list, log, "A", 50, 0);
    auto* b = AddScripted(*list, log, "B", 40, 0);
    auto* c = AddScripted(*list, log, "C", 30, 1);
    p->CalcPrtParams();
    // The limit never goes below 0; the second pass places nothing, and the
    // deselection does not start the calculation again.
    const std::vector<std::pair<std::string, int64_t>> want = {{"A", 100}, {"B", 0}, {"C", 0}, {"A", 100}, {"B", 0}};
    EXPECT_EQ(log.Calls, want);
    EXPECT_FALSE(a->GetSelected() || b->GetSelected());
    EXPECT_TRUE(c->GetSelected());
}

// The candidate never succeeds, so a calculation consists of one logged call, after which it is
// deselected. That makes the log count calculations, provided the candidate is selected again
// before each round.
TEST_F(PartitionsTest, SizingOptionsRecomputeOnlyWhenTheyChange) {
    auto p = PartitionsOfDisk(1000);
    TCalcLog log;
    AddScripted(*p->PartitionsList(), log, "A", 10, 0);
    const std::vector<std::function<void(bool)>> setters = {
        [&](bool v) { p->SetUseBootRecords(v); }, [&](bool v) { p->SetCalcEstimatedFATPlaces(v); },
        [&](bool v) { p->SetUseNTFilesForVolumeSizeDetection(v); },
        [&](bool v) { p->SetUsePartTabsForVolumeSizeDetection(v); }};
    // These are the values the stored form's defaults give, in the order of the setters; setting
    // them again must not start a calculation.
    const bool current[] = {true, false, true, true};
    for (size_t i = 0; i < setters.size(); ++i) {
        SCOPED_TRACE(i);
        auto* c = static_cast<TScriptedCandidate*>(p->PartitionsList()->GetPartitions(0));
        c->AddFlags(PRT_SELECTED);
        log.Calls.clear();
        setters[i](current[i]);
        EXPECT_TRUE(log.Calls.empty());
        setters[i](!current[i]);
        EXPECT_EQ(log.Calls.size(), 1u);
    }
    EXPECT_FALSE(p->GetUseBootRecords());
    // Date and time checks only store.
    log.Calls.clear();
    p->SetNeedToCheckDateOfFileDescriptors(false);
    EXPECT_TRUE(log.Calls.empty());
}

TEST_F(PartitionsTest, DefaultUseOptionsReachEveryCandidateOfTheirKind) {
    auto p = PartitionsOfDisk(1000);
    auto* fat = NewStaticChild<TSR_FATPartition>(*p->PartitionsList());
    // FAT1 is known at 32 and FAT2 is not, so the stored flag and the answer of the getter can
    // differ.
    fat->FFirstFat = 32, fat->FSecondFat = 0;
    auto* ntfs = NewStaticChild<TSR_NTFSPartition>(*p->PartitionsList());
    auto* withMFT = NewStaticChild<TSR_NTFSPartition>(*p->PartitionsList());
    withMFT->FMFT = 100;
    p->SetDefaultUseFAT1(true);
    p->SetDefaultUseFAT2(true);
    p->SetDefaultUseMFT(true);
    p->SetDefaultUseMFTAsFilesFilter(true);
    EXPECT_TRUE(fat->GetUseFirstFAT());
    EXPECT_FALSE(fat->GetUseSecondFAT());  // flag set, but no second copy known
    EXPECT_EQ(fat->Flags() & (FAT_PRT_USE_FAT1 | FAT_PRT_USE_FAT2), FAT_PRT_USE_FAT1 | FAT_PRT_USE_FAT2);
    EXPECT_FALSE(ntfs->GetUseMFT() || ntfs->GetUseMFTasFilesFilter());  // no $MFT record
    EXPECT_TRUE(withMFT->GetUseMFT() && withMFT->GetUseMFTasFilesFilter());
    p->SetDefaultUseFAT1(false);
    EXPECT_FALSE(fat->GetUseFirstFAT());
}

// ---- the pipeline ----

// Spy partitions adapter: a fixed number of candidates, optionally cancels.
struct TAdapterLog {
    // Alive counts adapters constructed minus destroyed, which lets the fixture see one that was
    // not freed, even after an exception.
    std::vector<std::string> Calls;
    int Alive = 0;
};
// The adapters are made by a plain function that receives the owner and nothing else, so what a
// test wants to tell them or learn from them goes through these globals. PipelineTest resets them
// before each test.
TAdapterLog* gAdapterLog = nullptr;
int gAdapterCandidates = 0;
bool gAdapterCancels = false;
bool gAdapterQuickScan = false;

class TSpyPartitionsAdapter : public TCustomPartitionsAdapter {
public:
    explicit TSpyPartitionsAdapter(TPartitions* Owner) : TCustomPartitionsAdapter(Owner) { ++gAdapterLog->Alive; }
    ~TSpyPartitionsAdapter() override { --gAdapterLog->Alive; }
    // A positive count makes the search believe the adapter found candidates, although no node is
    // made; that suffices to hold back the RAW fallback.
    int32_t GetPartitionsCount() const override { return gAdapterCandidates; }
    double GetMaxDWeight() const override { return 0; }
    double GetDWeight(int32_t) const override { return 0; }
    uint32_t GetVisibleWeight(int32_t) const override { return 0; }
    void SetVisibleWeight(int32_t, uint32_t) override {}
    uint32_t GetZeroCluster(int32_t) const override { return 0; }
    uint32_t GetFlags(int32_t) const override { return 0; }
    void SetFlags(int32_t, uint32_t) override {}
    uint32_t AdapterId() const override { return 0x5350; }
    void SearchPartitions(TScanResult&, bool& Cancel, const TEngineProgress&) override {
        gAdapterLog->Calls.push_back("adapter");
        if (gAdapterCancels) Cancel = true;
    }
    int64_t CalcCriterion(TCriterionsRecord&, int32_t, int64_t, int32_t) override { return -1; }
    void SetPrtBitmapIndex(int32_t, int32_t) override {}
    void CreatePartitionNode(TSR_PartitionsList&, int32_t, int32_t) override {}
    // Returning false lets the next adapter be asked. A positive answer adds one selected
    // candidate with locked parameters, as the quick scans of NTFS and FAT do.
    bool InitializePrtFromQuickScan(TSR_PartitionsList& List, TScanResult&) override {
        gAdapterLog->Calls.push_back("adapter quick scan");
        if (!gAdapterQuickScan) return false;
        auto* n = NewStaticChild<TSR_NTFSPartition>(List);
        n->InitValues(1, PRT_LAYER1 | PRT_SELECTED | PRT_PARAMS_LOCKED, {}, 0, 100, MAX_VISIBLE_WEIGHT, -1);
        return true;
    }
};
std::unique_ptr<TCustomPartitionsAdapter> MakeSpyAdapter(TPartitions* Owner) {
    return std::make_unique<TSpyPartitionsAdapter>(Owner);
}

// TPartitions whose stages report to a log; Hooks run inside a named stage
// (to cancel, raise or add records); the ranking keeps what it was given and,
// when asked, makes a node of every record as the ranking would.
class TSpyPartitions : public TPartitions {
public:
    std::vector<std::string> Calls;
    std::map<std::string, std::function<void(TSpyPartitions&)>> Hooks;
    // Read by Answer, which the stages "fat folders" and "ntfs boot" call; a number under another
    // name has no effect.
    std::map<std::string, int> Finds;  // stage -> records it answers
    bool RankingMakesNodes = false;
    std::vector<uint32_t> RankedNTFS;  // (ZC, SPC, Flags) of each NTFS record ranked
    std::vector<uint32_t> RankedFAT;   // (SC, SPC) of each FAT record ranked
    bool Ranked = false;
    TPartitionsAdapterClasses AdapterClasses;

protected:
    // The name is logged before the hook runs, so a stage that cancels or throws still appears in
    // Calls.
    void Stage(const std::string& Name) {
        Calls.push_back(Name);
        if (auto h = Hooks.find(Name); h != Hooks.end()) h->second(*this);
    }
    template <class TList>
    void Answer(const std::string& Name, TList& Result) {
        // A stage without an entry in Finds reads as 0 and adds nothing. Each record gets a
        // cluster size of 1, as a candidate without one fails its calculation.
        for (int i = 0; i < Finds[Name]; ++i) {
            Result.push_back(std::make_unique<typename TList::value_type::element_type>());
            Result.back()->SPC = 1;
        }
    }
    void GetAdapterClasses(TPartitionsAdapterClasses& Classes) override { Classes = AdapterClasses; }
    // The real stage runs first, and its progress reports are what the progress test sees. Answer
    // comes last, so the made-up records are added to the stage's own result, and a hook that
    // throws prevents them.
    void GetFromFATFolders(TScanResult& S, TFATPossiblePartitions& R) override {
        TPartitions::GetFromFATFolders(S, R);
        Stage("fat folders");
        Answer("fat folders", R);
    }
    void GetFromFATBootRecords(TScanResult& S, TFATPossiblePartitions& R) override {
        TPartitions::GetFromFATBootRecords(S, R);
        Stage("fat boot");
    }
    void FATGetFromFiles(TScanResult& S, TFATPossiblePartitions& R) override {
        TPartitions::FATGetFromFiles(S, R);
        Stage("fat files");
    }
    void MergeFATPartitions(TFATPossiblePartitions& A, TFATPossiblePartitions& B, TFATPossiblePartitions& C,
                            TScanResult& S, TFATPossiblePartitions& R) override {
        TPartitions::MergeFATPartitions(A, B, C, S, R);
        Stage("fat merge");
    }
    // The NTFS stages do not call the base class: apart from the boot records that Finds asks for,
    // they report and leave their lists empty.
    void GetFromNTFSBootRecords(TScanResult&, TNTFSPossiblePartitions& R) override {
        Stage("ntfs boot");
        Answer("ntfs boot", R);
    }
    void GetFromMFT(TScanResult&, TNTFSPossiblePartitions&) override { Stage("ntfs mft"); }
    void GetFromFoldersIndexes(TScanResult&, TNTFSPossiblePartitions&) override { Stage("ntfs indx"); }
    void GetFromLogFile(TScanResult&, TNTFSPossiblePartitions&) override { Stage("ntfs log"); }
    void GetFromFiles(TScanResult&, TNTFSPossiblePartitions&) override { Stage("ntfs files"); }
    // Passes the boot record list through, the one list of the five that Finds can fill. SlowRan
    // is turned into a different stage name, so a test can see whether the merge was told that the
    // slow stages had run.
    void MergeNTFSPartitions(TNTFSPossiblePartitions& A, TNTFSPossiblePartitions&, TNTFSPossiblePartitions&,
                             TNTFSPossiblePartitions&, TNTFSPossiblePartitions&, bool SlowRan, TScanResult&,
                             TNTFSPossiblePartitions& R) override {
        Stage(SlowRan ? "ntfs merge after slow" : "ntfs merge");
        R = std::move(A);
    }
    void PredefinedCases(TFATPossiblePartitions& F, TScanResult& S) override {
        Stage("floppies");
        TPartitions::PredefinedCases(F, S);
    }
    void SearchGoodCombinationsAndInitializeSubitems(TNTFSPossiblePartitions& N, TFATPossiblePartitions& F,
                                                     const TEngineProgress&, TStream*, TStream*, TScanResult*,
                                                     TPartitionsAdapters&) override {
        Stage("ranking");
        Ranked = true;
        // Each NTFS record adds three numbers and each FAT record two, so a single RAW record
        // shows as {0, 1, PRT_RAW_PARTITION}.
        for (auto& r : N) RankedNTFS.insert(RankedNTFS.end(), {r->ZC, r->SPC, r->Flags});
        for (auto& r : F) RankedFAT.insert(RankedFAT.end(), {r->SC, r->SPC});
        // With nothing to rank no list node is made, and PartitionsList() stays null.
        if (!RankingMakesNodes || (N.empty() && F.empty())) return;
        auto* list = NewStaticChild<TSR_PartitionsList>(*this);
        int number = 0;
        for (auto& r : N) {
            // Both branches convert to a TSR_NTFSPartition pointer, the base of the RAW node, so
            // the fields are filled the same way while the node keeps its own class.
            auto* node = (r->Flags & PRT_RAW_PARTITION) != 0 ? NewStaticChild<TSR_RAWPartition>(*list)
                                                             : NewStaticChild<TSR_NTFSPartition>(*list);
            node->InitializeFromPossiblePartition(*r, ++number);
        }
        for (auto& r : F) NewStaticChild<TSR_FATPartition>(*list)->InitializeFromPossiblePartition(*r, ++number);
    }
    void InitializePartitionsFromQuickScan(TScanResult& S, TPartitionsAdapters& A) override {
        Stage("quick scan");
        TPartitions::InitializePartitionsFromQuickScan(S, A);
    }
};

struct TSearchOptions {
    bool Extensive = false;
    bool ForceRAW = false;
    bool DefaultUseFAT1 = false, DefaultUseFAT2 = false;
};

// Names the options the tests vary and fixes the rest of the long positional call, with boot
// records on and the estimated FAT places off.
void Search(TPartitions& P, TScanResult* S, const TSearchOptions& O = {}, const TEngineProgress& Progress = {}) {
    P.SearchPartitions(S, O.Extensive, true, false, true, true, O.ForceRAW, true, true, O.DefaultUseFAT1,
                       O.DefaultUseFAT2, false, false, nullptr, nullptr, Progress);
}

class PipelineTest : public PartitionsTest {
protected:
    void SetUp() override {
        PartitionsTest::SetUp();
        gAdapterLog = &FAdapterLog;
        gAdapterCandidates = 0;
        gAdapterCancels = gAdapterQuickScan = false;
    }
    // Runs after the test's local objects are gone, so every adapter must have been destroyed by
    // then.
    void TearDown() override { EXPECT_EQ(FAdapterLog.Alive, 0); }
    std::unique_ptr<TSpyPartitions> Spy() {
        auto p = NewStatic<TSpyPartitions>();
        p->AdapterClasses = {&MakeSpyAdapter};
        return p;
    }
    TAdapterLog FAdapterLog;
};

// These run in every reconstruction that is not cancelled or broken off; the slower log file and
// files stages may follow them.
const std::vector<std::string> kAllFastStages = {"fat folders", "fat boot", "fat files", "fat merge",
                                                 "ntfs boot",   "ntfs mft", "ntfs indx"};

std::vector<std::string> Stages(std::initializer_list<std::vector<std::string>> Parts) {
    std::vector<std::string> out;
    for (const auto& p : Parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(PipelineTest, SlowNTFSStagesRunOnlyWhenAskedOrWhenNothingFastWasFound) {
    struct TCase {
        bool Extensive;
        int FastFinds;
        bool SlowRuns;
    } cases[] = {{false, 1, false}, {true, 1, true}, {false, 0, true}, {true, 0, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Extensive << " " << c.FastFinds);
        auto scan = MakeScanResult();
        auto p = Spy();
        FAdapterLog.Calls.clear();
        // Made-up boot records are what the fast stages find here. With none, the slow stages run
        // even when not asked for; with one, they run just in the row that sets Extensive.
        p->Finds["ntfs boot"] = c.FastFinds;
        Search(*p, scan.get(), {.Extensive = c.Extensive});
        const auto want =
            c.SlowRuns ? Stages({kAllFastStages, {"ntfs log", "ntfs files", "ntfs merge after slow", "floppies", "ranking"}})
                       : Stages({kAllFastStages, {"ntfs merge", "floppies", "ranking"}});
        EXPECT_EQ(p->Calls, want);
        EXPECT_EQ(FAdapterLog.Calls, std::vector<std::string>{"adapter"});
        EXPECT_TRUE(p->GetReady());
        EXPECT_NE(p->PartitionsId(), TGUID{});
    }
}

TEST_F(PipelineTest, CancelInAFATStageSkipsTheRestButRecomputesTheSelection) {
    auto scan = MakeScanResult();
    // A raw file is present, so a search that found nothing would normally turn to RAW recovery; a
    // cancelled one must not.
    AddRawType(*scan->RawFiles(), {100}, {5});
    auto p = Spy();
    TCalcLog log;
    p->Hooks["fat folders"] = [&](TSpyPartitions& P) {
        P.CancelFlag() = true;
        // A selected candidate made now shows whether CalcPrtParams ran.
        auto* list = NewStaticChild<TSR_PartitionsList>(P);
        // A candidate that cannot be placed logs one call per calculation, so one entry means
        // CalcPrtParams ran exactly once after the cancel.
        AddScripted(*list, log, "A", 10, 0);
        // Without this call the new list is not known to CalcPrtParams, and the log would stay
        // empty.
        P.UpdatePointers();
    };
    Search(*p, scan.get());
    EXPECT_EQ(p->Calls, std::vector<std::string>{"fat folders"});
    EXPECT_TRUE(FAdapterLog.Calls.empty());
    EXPECT_FALSE(p->Ranked);
    EXPECT_FALSE(p->ForceRAWRecovery());
    EXPECT_EQ(log.Calls.size(), 1u);
    EXPECT_TRUE(p->GetReady());
}

TEST_F(PipelineTest, AnAdapterThatCancelsStopsTheOtherAdaptersAndTheRanking) {
    auto scan = MakeScanResult();
    auto p = Spy();
    // Two adapters are registered so that the single entry in the log proves the second was
    // skipped.
    p->AdapterClasses = {&MakeSpyAdapter, &MakeSpyAdapter};
    gAdapterCancels = true;
    Search(*p, scan.get());
    EXPECT_EQ(FAdapterLog.Calls, std::vector<std::string>{"adapter"});
    EXPECT_FALSE(p->Ranked);
}

// The stages lie at the beginning, in the middle and at the end of the run, when different lists
// and adapters exist. In the first case the throw comes before Answer, so the three made-up
// records exist just in the other two.
TEST_F(PipelineTest, AnExceptionFreesEverythingAndEndsTheChange) {
    for (const char* stage : {"fat folders", "ntfs mft", "ranking"}) {
        SCOPED_TRACE(stage);
        auto scan = MakeScanResult();
        auto p = Spy();
        p->Finds["fat folders"] = 3;
        p->Hooks[stage] = [](TSpyPartitions&) { throw Exception("stage failed"); };
        EXPECT_THROW(Search(*p, scan.get()), Exception);
        // The object must not be left in the middle of a change; the adapters are checked in
        // TearDown.
        EXPECT_TRUE(p->GetReady());
    }
}

TEST_F(PipelineTest, AStageThatRaisesLeavesItsListEmpty) {
    auto scan = MakeScanResult();
    Fill<TSL_FATFoldersArray>(scan->FATFolders(), std::vector<TFATFolder>{{1000, 10}, {1008, 12}});
    TFATPossiblePartitions list;
    // An entry from before the call checks that the stage does not leave old contents behind
    // either.
    list.push_back(std::make_unique<TFATPossiblePartition>());
    TEngineProgress progress = [](int32_t, int64_t Max, int64_t Position, const std::string&, bool&) {
        // Throwing at the last position hits the stage after it has gone through the folders, when
        // its list may already hold results.
        if (Position == Max) throw Exception("at the end");
    };
    bool cancel = false;
    // The context holds pointers to the callback and the cancel flag, so both locals must outlive
    // the call.
    TPartitionsStageContext c;
    c.OnProgress = &progress, c.Cancel = &cancel, c.DiskSectors = 100000;
    EXPECT_THROW(GetFromFATFolders(scan->FATFolders(), c, list), Exception);
    EXPECT_TRUE(list.empty());
}

TEST_F(PipelineTest, NothingFoundAndNoRawFilesGivesNoRAWCandidateAndNoList) {
    auto scan = MakeScanResult();
    scan->CleanupNodesAfterScan();
    ASSERT_TRUE(scan->RawFiles() == nullptr || scan->RawFiles()->GetChildrensCount() == 0);
    auto p = Spy();
    Search(*p, scan.get());
    EXPECT_TRUE(p->Ranked);
    EXPECT_TRUE(p->RankedNTFS.empty() && p->RankedFAT.empty());
    // The RAW fallback is switched on because nothing was found, yet without raw files there is no
    // RAW record to rank, so the ranking gets two empty lists.
    EXPECT_TRUE(p->ForceRAWRecovery());
    EXPECT_EQ(p->PartitionsList(), nullptr);
}

TEST_F(PipelineTest, NothingFoundWithRawFilesGivesOneSelectedRAWCandidate) {
    auto scan = MakeScanResult();
    AddRawType(*scan->RawFiles(), {100, 200}, {});
    auto p = Spy();
    p->RankingMakesNodes = true;
    Search(*p, scan.get());
    // A RAW candidate after a normal scan has no volume to go by: it starts at sector 0 with one
    // sector a cluster.
    EXPECT_EQ(p->RankedNTFS, (std::vector<uint32_t>{0, 1, PRT_RAW_PARTITION}));
    ASSERT_NE(p->PartitionsList(), nullptr);
    ASSERT_EQ(p->PartitionsList()->PartitionsCount(), 1);
    auto* raw = dynamic_cast<TSR_RAWPartition*>(p->PartitionsList()->GetPartitions(0));
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(raw->GetSelected());
}

TEST_F(PipelineTest, AdapterCandidatesKeepTheRAWFallbackAway) {
    auto scan = MakeScanResult();
    AddRawType(*scan->RawFiles(), {100}, {});
    auto p = Spy();
    gAdapterCandidates = 2;
    Search(*p, scan.get());
    EXPECT_FALSE(p->ForceRAWRecovery());
    EXPECT_TRUE(p->RankedNTFS.empty());
}

TEST_F(PipelineTest, ForcedRAWRecoveryRunsNoReconstruction) {
    auto scan = MakeScanResult();
    AddRawType(*scan->RawFiles(), {100}, {});
    auto p = Spy();
    Search(*p, scan.get(), {.ForceRAW = true});
    // Even the fast stages, the adapters and the merges are left out; the ranking still runs,
    // since it is what turns the RAW record into a node.
    EXPECT_EQ(p->Calls, std::vector<std::string>{"ranking"});
    EXPECT_TRUE(FAdapterLog.Calls.empty());
    EXPECT_EQ(p->RankedNTFS, (std::vector<uint32_t>{0, 1, PRT_RAW_PARTITION}));
}

TEST_F(PipelineTest, WithoutAScanResultOnlyTheOptionsAreStored) {
    auto p = Spy();
    Search(*p, nullptr, {.Extensive = true, .DefaultUseFAT2 = true});
    EXPECT_TRUE(p->Calls.empty());
    EXPECT_TRUE(p->ExtensiveSearch() && p->GetDefaultUseFAT2());
    EXPECT_NE(p->PartitionsId(), TGUID{});
    EXPECT_EQ(p->DiskSectors(), 0u);
}

TEST_F(PipelineTest, TheScanIdentityIsCopied) {
    TScanIdentity id;
    // LastSector is not DiskSectors - 1 and the sector size is not 512, so a value computed or
    // defaulted instead of copied is noticed.
    id.DiskSectors = 5000, id.BytesPerSector = 4096, id.LastSector = 4000, id.MediaByte = 0xF0, id.VolumeScan = true;
    id.Name = "USB stick";
    auto scan = MakeScanResult(id);
    auto p = Spy();
    Search(*p, scan.get());
    EXPECT_EQ(p->DiskSectors(), 5000u);
    EXPECT_EQ(p->BytesPerSector(), 4096u);
    EXPECT_EQ(p->LastSector(), 4000u);
    EXPECT_EQ(p->MediaByte(), 0xF0);
    EXPECT_TRUE(p->VolumeScan());
    EXPECT_EQ(p->DiskFriendlyName(), "USB stick");
    EXPECT_EQ(p->DiskId(), (TItemID{1, 2, 3}));
    EXPECT_EQ(p->ScanResultId(), scan->ScanId());
    // The id belongs to the search and not to the scan: a second run over the same scan must give
    // a new one.
    TGUID first = p->PartitionsId();
    Search(*p, scan.get());
    EXPECT_NE(p->PartitionsId(), first);
}

// ---- quick scans ----

TEST_F(PipelineTest, QuickScanOfNTFSGivesOneLockedSelectedCandidate) {
    TScanIdentity id;
    id.DoneQuickScan = true;
    id.QuickScanInfo.FileSystem = qsfsNTFS;
    // The zero cluster lies at 2048 and the $MFT 32 sectors further, at 2080. The quick scan info
    // set here gives no size of a file record; the $MFT record added at that sector is where this
    // test states it, as 2.
    id.QuickScanInfo.ntfsZeroLCN() = 2048, id.QuickScanInfo.ntfsSPC() = 8;
    id.QuickScanInfo.ntfsTotalClusters() = 10000, id.QuickScanInfo.ntfsMFTSector() = 2048 + 32;
    auto scan = MakeScanResult(id);
    TNTFSSysFile mft;
    mft.Sector = 2048 + 32, mft.SectPerFile = 2, mft.FileName = "$MFT";
    Fill<TSL_NTFSSysFilesArray>(scan->NTFSSysFiles(), std::vector<TNTFSSysFile>{mft});
    auto p = Spy();
    Search(*p, scan.get());
    // Without forced RAW recovery a quick scan replaces all the stages, including the ranking.
    EXPECT_EQ(p->Calls, std::vector<std::string>{"quick scan"});
    ASSERT_NE(p->PartitionsList(), nullptr);
    ASSERT_EQ(p->PartitionsList()->PartitionsCount(), 1);
    auto* n = dynamic_cast<TSR_NTFSPartition*>(p->PartitionsList()->GetPartitions(0));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Flags() & (PRT_LAYER1 | PRT_SELECTED | PRT_PARAMS_LOCKED),
              PRT_LAYER1 | PRT_SELECTED | PRT_PARAMS_LOCKED);
    EXPECT_EQ(n->VisibleWeight(), MAX_VISIBLE_WEIGHT);
    EXPECT_EQ(n->FZeroLCN, 2048u);
    EXPECT_EQ(n->FMFT, 2048u + 32);
    EXPECT_EQ(n->FSectPerFile, 2u);
    EXPECT_TRUE(n->GetUseMFT());
    // The volume of the quick scan: 10000 clusters of 8 sectors.
    EXPECT_EQ(n->FTotalClusters, 10000u);
    EXPECT_EQ(n->VolumeStart(), 2048u);
    EXPECT_EQ(n->VolumeSize(), 80000u);
    EXPECT_TRUE(n->GetParamsLocked());
}

TEST_F(PipelineTest, QuickScanOfFATCarriesItsFATCopies) {
    for (bool useDefaults : {false, true}) {
        TScanIdentity id;
        id.DoneQuickScan = true;
        id.QuickScanInfo.FileSystem = qsfsFAT32;
        // The places fit together: 32 + 3984 = 4016 is the second FAT, 4016 + 3984 = 8000 the
        // first data sector.
        id.QuickScanInfo.fatSecondCluster() = 8000, id.QuickScanInfo.fatSPC() = 8;
        id.QuickScanInfo.fatFirstFAT() = 32, id.QuickScanInfo.fatSecondFAT() = 4016;
        id.QuickScanInfo.fatTotalClusters() = 11000, id.QuickScanInfo.fatFATSize() = 3984;
        auto scan = MakeScanResult(id);
        auto p = Spy();
        Search(*p, scan.get(), {.DefaultUseFAT1 = useDefaults, .DefaultUseFAT2 = useDefaults});
        ASSERT_NE(p->PartitionsList(), nullptr);
        auto* f = dynamic_cast<TSR_FATPartition*>(p->PartitionsList()->GetPartitions(0));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->FSecondClust, 8000u);
        EXPECT_EQ(f->FSectPerClust, 8u);
        EXPECT_EQ(f->FFirstFat, 32u);
        EXPECT_EQ(f->FSecondFat, 4016u);
        EXPECT_EQ(f->FFatSize, 3984u);
        EXPECT_EQ(f->Flags() & (FAT_PRT_FOUND_FAT1 | FAT_PRT_FOUND_FAT2), FAT_PRT_FOUND_FAT1 | FAT_PRT_FOUND_FAT2);
        // Found and used are separate: both copies are marked as found in either round, but used
        // just when the default options ask for it.
        EXPECT_EQ(f->GetUseFirstFAT() && f->GetUseSecondFAT(), useDefaults);
        EXPECT_TRUE(f->GetParamsLocked() && f->GetSelected());
    }
}

TEST_F(PipelineTest, QuickScanByAnAdapterAsksTheAdapters) {
    for (bool answers : {false, true}) {
        SCOPED_TRACE(answers);
        TScanIdentity id;
        id.DoneQuickScan = true;
        id.QuickScanInfo.FileSystem = qsfsAdapter;
        auto scan = MakeScanResult(id);
        auto p = Spy();
        p->AdapterClasses = {&MakeSpyAdapter, &MakeSpyAdapter};
        gAdapterQuickScan = answers;
        FAdapterLog.Calls.clear();
        Search(*p, scan.get());
        // The adapters' own search does not run for a quick scan.
        EXPECT_EQ(FAdapterLog.Calls.size(), answers ? 1u : 2u);
        EXPECT_EQ(p->PartitionsList() != nullptr, answers);
        EXPECT_EQ(p->GetChildrensCount(), answers ? 1 : 0);
    }
}

// An adapter's description of the volume it quick-scanned.
class TTestAdapterQSInfo : public TSL_AdapterQuickScanInfo {
public:
    uint32_t GetZeroLCN() const override { return 40; }
    uint32_t GetSectorsPerCluster() const override { return 4; }
};

TEST_F(PipelineTest, ForcedRAWRecoveryAfterAQuickScanTakesTheVolumeGeometry) {
    // Raw clusters count from 0 while FAT data begins at cluster 2, so ZC lies two clusters below
    // the FAT data start: 600 - 2 * 4 = 592 and 33 - 2 = 31. In the FAT32 row 1 - 16 would be
    // negative and becomes 0. An adapter's scan without its info falls back to 0 and 1.
    struct TCase {
        uint8_t FileSystem;
        uint32_t F0, F1;
        bool AdapterInfo;
        uint32_t ZC, SPC;
    } cases[] = {
        {qsfsNTFS, 63, 8, false, 63, 8},       {qsfsFAT16, 600, 4, false, 592, 4},
        {qsfsFAT12, 33, 1, false, 31, 1},      {qsfsFAT32, 1, 8, false, 0, 8},
        {qsfsAdapter, 0, 0, true, 40, 4},      {qsfsAdapter, 0, 0, false, 0, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.FileSystem) << " " << c.F0);
        TScanIdentity id;
        id.DoneQuickScan = true;
        id.QuickScanInfo.FileSystem = c.FileSystem;
        id.QuickScanInfo.Fields[0] = c.F0, id.QuickScanInfo.Fields[1] = c.F1;
        auto scan = MakeScanResult(id);
        AddRawType(*scan->RawFiles(), {100}, {});
        if (c.AdapterInfo) NewStaticChild<TTestAdapterQSInfo>(*scan);
        auto p = Spy();
        Search(*p, scan.get(), {.ForceRAW = true});
        EXPECT_EQ(p->Calls, std::vector<std::string>{"ranking"});
        EXPECT_EQ(p->RankedNTFS, (std::vector<uint32_t>{c.ZC, c.SPC, PRT_RAW_PARTITION}));
    }
}

TEST_F(PipelineTest, ProgressReachesTheFATStagesInTheirOrder) {
    auto scan = MakeScanResult();
    std::vector<int32_t> codes;
    TEngineProgress progress = [&](int32_t Code, int64_t, int64_t, const std::string&, bool&) {
        // Runs of the same code are reduced to one entry, so the result shows the order of the
        // stages and not how often each reports.
        if (codes.empty() || codes.back() != Code) codes.push_back(Code);
    };
    auto p = Spy();
    Search(*p, scan.get(), {}, progress);
    EXPECT_EQ(codes, (std::vector<int32_t>{EP_PRT_FROM_FAT_FOLDERS, EP_PRT_FROM_FAT_BOOTR, EP_PRT_FROM_FAT_FILES,
                                           EP_PRT_FAT_MERGE, EP_PRT_FAT_SIGNATURES_CLUSTERS_COMPARE}));
}

}  // namespace

namespace {

// ---- the seeds of the partition-search fuzz target ----

// Stored trees that reach every stage: a scan result with FAT evidence of
// every kind, quick scans of NTFS and FAT, and a partitions tree with
// candidates. With QN_PARTITIONS_SEEDS set to a folder they are written there.
std::vector<std::pair<std::string, Bytes>> FuzzSeeds() {
    std::vector<std::pair<std::string, Bytes>> seeds;
    const auto tree = [](TStaticTree& T) {
        TMemoryStream64 s;
        TStaticWriter(s).Write(T);
        return s.Bytes();
    };
    {
        TScanIdentity id;
        id.DiskSectors = 200063;
        auto scan = MakeScanResult(id);
        // The first three folders fit four sectors a cluster with cluster 2 at 292: (5 - 2) * 4 +
        // 292 = 304. The last two fit one sector a cluster with cluster 2 at 3999.
        Fill<TSL_FATFoldersArray>(scan->FATFolders(),
                                  std::vector<TFATFolder>{{300, 4}, {304, 5}, {312, 7}, {4000, 3}, {4001, 4}});
        // This volume agrees with the first three folders: FATs at 63 + 1 = 64 and 64 + 98 = 162,
        // then 512 root entries in 32 sectors, and data from 292. Its 100000 sectors end at
        // 100063.
        Fill<TSL_FATBootRecordsArray>(scan->FAT16BootRecords(),
                                      std::vector<TFATBootRecord>{Boot(63, 4, 1, 0x80000200, 98, 100000)});
        // The second record lies six sectors above the first with the same contents, as a FAT32
        // backup boot record does. The volume fills the rest of the disk up to 200063.
        Fill<TSL_FATBootRecordsArray>(scan->FAT32BootRecords(),
                                      std::vector<TFATBootRecord>{Boot(100063, 1, 32, 2, 780, 100000),
                                                                  Boot(100069, 1, 32, 2, 780, 100000)});
        Fill<TSL_FATBootRecordsArray>(scan->FAT12BootRecords(),
                                      std::vector<TFATBootRecord>{Boot(0, 1, 1, 0x800000E0, 9, 2880)});
        // The FAT copies of both volumes: 64 and 162, then 100063 + 32 = 100095 and 100095 + 780 =
        // 100875.
        FillSectors(scan->FATTables(), {64, 162, 100095, 100875});
        Fill<TSL_PartitionTablesArray>(scan->PartitionTables(),
                                       std::vector<TPartitionTable>{{0, 63, 100063, 100063, 200063, 0, 0, 0, 0}});
        const std::vector<uint32_t> clusters = {3, 5, 9, 10, 17, 30};
        std::vector<uint32_t> sigs;
        // Signatures are placed where their clusters lie in the FAT16 volume: cluster 3 at 296,
        // cluster 30 at 404.
        for (uint32_t c : clusters) sigs.push_back((c - 2) * 4 + 292);
        AddRawType(*scan->RawFiles(), sigs, clusters);
        seeds.emplace_back("scan-fat-evidence", tree(*scan));
    }
    {
        // More boot records than the layouts take (14), of volumes that
        // overlap their neighbours by less and more than 63 sectors.
        TScanIdentity id;
        id.DiskSectors = 400000;
        auto scan = MakeScanResult(id);
        std::vector<TNTFSBootRecord_> ntfs;
        for (uint32_t k = 0; k < 12; ++k) {
            TNTFSBootRecord_ b;
            b.Sector = 2048 + 30000 * k, b.SectPerCluster = k % 3 == 0 ? 1 : 8;
            // The lengths cycle through 29980, 30020, 30060 and 30100 while the volumes stand
            // 30000 apart, so the next one is missed by 20 sectors or overlapped by 20, 60 or 100.
            // The cast keeps the sum signed.
            b.TotalSectors = 30000 + 40 * int64_t(k % 4) - 20, b.MFT_LCN = 4, b.MFTMirr_LCN = 2;
            b.ClustPerFileRec = 0xF6, b.ClustPerIndxBlock = 1, b.SerialNumber = 0x5000 + k;
            ntfs.push_back(b);
        }
        Fill<TSL_NTFSBootRecordsArray>(scan->NTFSBootRecords(), ntfs);
        // The FAT32 volume begins right where a thirteenth NTFS one would, 2048 + 12 * 30000 =
        // 362048, and its backup record follows at 362054.
        Fill<TSL_FATBootRecordsArray>(scan->FAT32BootRecords(),
                                      std::vector<TFATBootRecord>{Boot(362048, 1, 32, 2, 280, 36000),
                                                                  Boot(362054, 1, 32, 2, 280, 36000)});
        Fill<TSL_FATBootRecordsArray>(scan->FAT16BootRecords(),
                                      std::vector<TFATBootRecord>{Boot(330000, 4, 1, 0x80000200, 40, 40000)});
        seeds.emplace_back("scan-layouts", tree(*scan));
    }
    for (uint8_t fs : {uint8_t(qsfsNTFS), uint8_t(qsfsFAT32), uint8_t(qsfsAdapter)}) {
        TScanIdentity id;
        id.DoneQuickScan = true;
        id.QuickScanInfo.FileSystem = fs;
        const uint32_t fields[7] = {2048, 8, 10000, 2080, 11000, 3984, 2};
        std::copy(fields, fields + 7, id.QuickScanInfo.Fields);
        auto scan = MakeScanResult(id);
        AddRawType(*scan->RawFiles(), {3000}, {});
        seeds.emplace_back("scan-quick-" + std::to_string(fs), tree(*scan));
    }
    {
        auto p = NewStatic<TPartitions>();
        auto* list = NewStaticChild<TSR_PartitionsList>(*p);
        auto* fat = NewStaticChild<TSR_FATPartition>(*list);
        fat->InitValues(1, FAT_PRT_FROM_BOOT16 | PRT_SELECTED, {}, 0, 0, 5, 0);
        fat->FSecondClust = 292, fat->FSectPerClust = 4, fat->FFirstFat = 64, fat->FSecondFat = 162;
        auto* ntfs = NewStaticChild<TSR_NTFSPartition>(*list);
        ntfs->InitValues(2, NTFS_PRT_FROM_FIRST_BOOT | PRT_SELECTED, {}, 0, 0, 7, 1);
        ntfs->FZeroLCN = 100063, ntfs->FSectPerClust = 8, ntfs->FBoot.TotalSectors = 99999;
        NewStaticChild<TSR_RAWPartition>(*list)->InitValues(3, PRT_RAW_PARTITION, {}, 0, 0, 1, -1);
        // The mask 3 has bits 0 and 1 set, the numbers that the FAT and NTFS candidates get as the
        // last argument of InitValues; the RAW one gets -1.
        NewStaticChild<TSL_LayerCriterions>(*p)->Initialize({{1, 2, 3, 4, 5, 6, 7, 3}});
        seeds.emplace_back("partitions-list", tree(*p));
    }
    return seeds;
}

TEST_F(PartitionsTest, FuzzSeedsReadBackAsTheyWereWritten) {
    for (const auto& [name, bytes] : FuzzSeeds()) {
        SCOPED_TRACE(name);
        TMemoryStream64 s(bytes);
        std::unique_ptr<TStaticTree> back = TStaticReader(s).Read();
        ASSERT_NE(back, nullptr);
        TMemoryStream64 again;
        TStaticWriter(again).Write(*back);
        EXPECT_EQ(again.Bytes(), bytes);
        if (name == "scan-layouts") {
            // It reaches the ranking with more candidates than the layouts take.
            auto p = NewStatic<TPartitions>();
            // If the tree were not a scan result, the cast would give null, for which a search
            // stores the options and makes no list, so the check below would stop the test.
            p->SearchPartitions(dynamic_cast<TScanResult*>(back.get()), false, true, false, true, true, false, true,
                                true, false, false, false, false, nullptr, nullptr, {});
            ASSERT_NE(p->PartitionsList(), nullptr);
            EXPECT_GT(p->PartitionsList()->PartitionsCount(), MAX_INDEXED_PARTITIONS);
            ASSERT_NE(p->Criterions(), nullptr);
            EXPECT_GT(p->Criterions()->CriterionsCount(), 1000);
        }
        if (const char* dir = std::getenv("QN_PARTITIONS_SEEDS")) qntest::WriteFileBytes(std::string(dir) + "/" + name, bytes);
    }
}

}  // namespace
