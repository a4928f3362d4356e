// The engine root: its four parts, its options and their stored form, the
// binding of the parts after a load, and the steps over a drive of the device
// map, from the enumeration to a saved and reloaded session.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/QnEngine.h"
#include "engine/base/QnStreams64.h"
#include "engine/files/QnFilesFSNodes.h"
#include "support/TestSupport.h"

using Bytes = std::vector<uint8_t>;
using enginetest::TDeviceMapScope;

namespace {

Bytes OwnData(TEngine& E) {
    TMemoryStream s;
    E.SaveToStream(s);
    return s.Bytes();
}

// Every option of the engine, read back as one list in stored order.
std::vector<int64_t> Options(const TEngine& E) {
    return {E.GetCheckDateOfFileDescriptors(),
            E.GetCheckTimeOfFileDescriptors(),
            E.GetExtensiveSearch(),
            E.GetUseBootRecords(),
            E.GetCalcEstimatedFATPlaces(),
            E.GetUseNTFilesForVolumeSizeDetection(),
            E.GetUsePartTabsForVolumeSizeDetection(),
            E.GetForceRAWRecovery(),
            E.GetFATReadWholeCluster(),
            E.GetMaxRAWFileSize(),
            E.GetDefaultUseFAT1(),
            E.GetDefaultUseFAT2(),
            E.GetDefaultUseMFT(),
            E.GetDefaultUseMFTAsFilesFilter(),
            E.GetFATSpecialXPDelFilesCase()};
}

// Every option away from its default.
void FlipAll(TEngine& E) {
    E.SetCheckDateOfFileDescriptors(!E.GetCheckDateOfFileDescriptors());
    E.SetCheckTimeOfFileDescriptors(!E.GetCheckTimeOfFileDescriptors());
    E.SetExtensiveSearch(!E.GetExtensiveSearch());
    E.SetUseBootRecords(!E.GetUseBootRecords());
    E.SetCalcEstimatedFATPlaces(!E.GetCalcEstimatedFATPlaces());
    E.SetUseNTFilesForVolumeSizeDetection(!E.GetUseNTFilesForVolumeSizeDetection());
    E.SetUsePartTabsForVolumeSizeDetection(!E.GetUsePartTabsForVolumeSizeDetection());
    E.SetForceRAWRecovery(!E.GetForceRAWRecovery());
    E.SetFATReadWholeCluster(!E.GetFATReadWholeCluster());
    E.SetMaxRAWFileSize(0x0123456789ABCDEFll);
    E.SetDefaultUseFAT1(!E.GetDefaultUseFAT1());
    E.SetDefaultUseFAT2(!E.GetDefaultUseFAT2());
    E.SetDefaultUseMFT(!E.GetDefaultUseMFT());
    E.SetDefaultUseMFTAsFilesFilter(!E.GetDefaultUseMFTAsFilesFilter());
    E.SetFATSpecialXPDelFilesCase(!E.GetFATSpecialXPDelFilesCase());
}

std::unique_ptr<TEngine> ReadEngine(const Bytes& Tree) {
    TMemoryStream64 s(Tree);
    std::unique_ptr<TStaticTree> t = TStaticReader(s).Read();
    auto* e = dynamic_cast<TEngine*>(t.get());
    if (e == nullptr) return nullptr;
    t.release();
    return std::unique_ptr<TEngine>(e);
}

// A partition list that records the nets the ranking gets. It keeps the
// class of its base, so that the engine binds it by code 62.
class TNetsSpyPartitions : public TPartitions {
public:
    TStream* Logical = nullptr;
    TStream* Physical = nullptr;
    int Calls = 0;

protected:
    void SearchGoodCombinationsAndInitializeSubitems(TNTFSPossiblePartitions&, TFATPossiblePartitions&,
                                                     const TEngineProgress&, TStream* LogicalNet,
                                                     TStream* PhysicalNet, TScanResult*,
                                                     TPartitionsAdapters&) override {
        Logical = LogicalNet;
        Physical = PhysicalNet;
        ++Calls;
    }
};

}  // namespace

TEST(Engine, NewEngineHasFourEmptyPartsAndTheDefaults) {
    auto e = NewStatic<TEngine>();
    ASSERT_EQ(e->GetChildrensCount(), 4);
    EXPECT_EQ(e->GetChildren(0), e->GetDrives());
    EXPECT_EQ(e->GetChildren(1), e->GetScanResult());
    EXPECT_EQ(e->GetChildren(2), e->GetPartitions());
    EXPECT_EQ(e->GetChildren(3), e->GetFiles());
    for (int32_t i = 0; i < 4; ++i) {
        ASSERT_NE(e->GetChildren(i), nullptr);
        EXPECT_EQ(e->GetChildren(i)->GetOwner(), e.get());
        EXPECT_EQ(e->GetChildren(i)->GetChildrensCount(), 0);
    }
    EXPECT_EQ(e->GetMaxRAWFileSize(), 50000000);
    EXPECT_EQ(TEngine::StaticClass().GetClassCode(), 63);
    EXPECT_EQ(TEngine::StaticClass().GetVersion(), 1);
    EXPECT_EQ(e->GetClassDescription(), "Engine");

    // The root's five bytes, nine options, the raw-file limit, the four
    // default-use options, the XP case.
    const Bytes want = {0x01, 0, 0, 0, 0, 0x01, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01,
                        0x80, 0xF0, 0xFA, 0x02, 0, 0, 0, 0, 0x01, 0x01, 0x01, 0x01, 0x00};
    EXPECT_EQ(OwnData(*e), want);

    // Clear brings a changed engine back to the same bytes and new parts.
    FlipAll(*e);
    TScanResult* oldScan = e->GetScanResult();
    e->Clear();
    EXPECT_EQ(OwnData(*e), want);
    EXPECT_EQ(e->GetChildrensCount(), 4);
    EXPECT_NE(e->GetScanResult(), nullptr);
    (void)oldScan;
}

TEST(Engine, StoredFormOfEveryVersion) {
    // Version 0 has no XP case: 21 option bytes, the flag then false.
    {
        auto e = NewStatic<TEngine>();
        e->SetFATSpecialXPDelFilesCase(true);
        const Bytes v0 = {0x01, 0, 0, 0, 0, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x01, 0x00,
                          0x40, 0x42, 0x0F, 0x00, 0, 0, 0, 0, 0x00, 0x01, 0x00, 0x01};
        TMemoryStream s(v0);
        e->LoadFromStream(s, [](const TStaticClass&) -> uint16_t { return 0; });
        EXPECT_EQ(s.GetPosition(), int32_t(v0.size()));
        EXPECT_EQ(Options(*e), (std::vector<int64_t>{0, 0, 1, 0, 1, 0, 1, 1, 0, 1000000, 0, 1, 0, 1, 0}));
        // The parts go: the stored ones follow in the tree stream.
        EXPECT_EQ(e->GetChildrensCount(), 0);
        EXPECT_EQ(e->GetDrives(), nullptr);
        EXPECT_EQ(e->GetFiles(), nullptr);
    }
    // Every option flipped survives the whole tree's round trip, and the
    // parts are bound again by their codes.
    {
        auto e = NewStatic<TEngine>();
        FlipAll(*e);
        const std::vector<int64_t> flipped = Options(*e);
        const Bytes tree = enginetest::WriteTree(*e);
        auto back = ReadEngine(tree);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(Options(*back), flipped);
        ASSERT_EQ(back->GetChildrensCount(), 4);
        EXPECT_EQ(back->GetDrives(), back->GetChildren(0));
        EXPECT_EQ(back->GetScanResult(), back->GetChildren(1));
        EXPECT_EQ(back->GetPartitions(), back->GetChildren(2));
        EXPECT_EQ(back->GetFiles(), back->GetChildren(3));
        EXPECT_EQ(enginetest::WriteTree(*back), tree);
    }
    // A short stream is refused with the stream's error.
    {
        auto e = NewStatic<TEngine>();
        Bytes own = OwnData(*e);
        own.pop_back();
        TMemoryStream s(own);
        EXPECT_THROW(e->LoadFromStream(s, [](const TStaticClass&) -> uint16_t { return 1; }), EReadError);
    }
}

TEST(Engine, StreamMissingAPartLoadsWithThatFieldEmpty) {
    auto e = NewStatic<TEngine>();
    std::unique_ptr<TScanResult> scan = DetachStatic(*e->GetScanResult());
    // The detached part is still named by the field until the next load;
    // the stored tree does not hold it.
    const Bytes tree = enginetest::WriteTree(*e);
    auto back = ReadEngine(tree);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetChildrensCount(), 3);
    EXPECT_NE(back->GetDrives(), nullptr);
    EXPECT_EQ(back->GetScanResult(), nullptr);
    EXPECT_NE(back->GetPartitions(), nullptr);
    EXPECT_NE(back->GetFiles(), nullptr);
    // The steps that need the missing part answer as for a missing item.
    bool cancelled = true;
    EXPECT_FALSE(back->ScanDrive({1}, cancelled, {}, nullptr, {}));
    EXPECT_EQ(back->QuickScanDrive({1}, cancelled, {}, {}, nullptr, {}), qsdrDriveNotFound);
    EXPECT_TRUE(cancelled);
    back->SearchPartitions(nullptr, nullptr, {});
    EXPECT_FALSE(back->ProcessPartitions(cancelled, {}));
    EXPECT_TRUE(cancelled);
}

TEST(Engine, ReadErrorHandlerReachesTheDriveTree) {
    auto e = NewStatic<TEngine>();
    int calls = 0;
    e->SetOnDiskSectorReadError([&](TDrives&, int32_t, TStaticLeaf*, uint32_t, const std::string&, bool,
                                    TOnReadSectorErrorAction&) { ++calls; });
    ASSERT_TRUE(e->GetDrives()->OnReadSectorError);
    // A new drive tree made by Clear gets it too, and a loaded one is bound
    // with it.
    e->Clear();
    ASSERT_TRUE(e->GetDrives()->OnReadSectorError);
    TOnReadSectorErrorAction a = rseaIgnore;
    e->GetDrives()->OnReadSectorError(*e->GetDrives(), 0, nullptr, 0, "", false, a);
    EXPECT_EQ(calls, 1);
    auto back = ReadEngine(enginetest::WriteTree(*e));
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->GetDrives()->OnReadSectorError);
    back->SetOnDiskSectorReadError(e->GetOnDiskSectorReadError());
    ASSERT_TRUE(back->GetDrives()->OnReadSectorError);
    back->GetDrives()->OnReadSectorError(*back->GetDrives(), 0, nullptr, 0, "", false, a);
    EXPECT_EQ(calls, 2);
}

TEST(Engine, StepsOnAnUnknownItemChangeNothing) {
    auto e = NewStatic<TEngine>();
    const TItemID unknown = {9, 9, 9};
    for (bool before : {false, true}) {
        bool cancelled = before;
        EXPECT_EQ(e->QuickScanDrive(unknown, cancelled, {}, {}, nullptr, {}), qsdrDriveNotFound);
        EXPECT_EQ(cancelled, before);
        EXPECT_FALSE(e->ScanDrive(unknown, cancelled, {}, nullptr, {}));
        EXPECT_EQ(cancelled, before);
        EXPECT_FALSE(e->LostVolumesSearch(unknown, {}));
        // The candidates name no item: no build, Cancelled untouched.
        EXPECT_FALSE(e->ProcessPartitions(cancelled, {}));
        EXPECT_EQ(cancelled, before);
    }
    EXPECT_EQ(e->GetScanResult()->GetChildrensCount(), 0);
    EXPECT_EQ(e->GetFiles()->GetChildrensCount(), 0);
}

TEST(Engine, LostVolumesSearchRefusesItemsItCannotNumber) {
    auto e = NewStatic<TEngine>();
    auto* drives = NewStaticChild<TST_PhysicalDrives>(*e->GetDrives());
    auto* big = NewStaticChild<TST_PhysicalDrive>(*drives);
    big->NTInterface = "\\\\.\\PhysicalDrive7";
    big->SectCnt = int64_t{1} << 32;
    auto* empty = NewStaticChild<TST_PhysicalDrive>(*drives);
    empty->NTInterface = "\\\\.\\PhysicalDrive8";
    empty->SectCnt = 0;
    auto* last = NewStaticChild<TST_PhysicalDrive>(*drives);
    last->NTInterface = "\\\\.\\PhysicalDrive9";
    last->SectCnt = int64_t{0xFFFFFFFF};
    e->GetDrives()->CreateIndex(false);
    ASSERT_EQ(e->GetDrives()->GetCount(), 3);
    int reports = 0;
    TEngineProgress count = [&](int32_t, int64_t, int64_t, const std::string&, bool& Cancel) {
        ++reports;
        Cancel = true;
    };
    try {
        e->LostVolumesSearch(e->GetDrives()->GetItemIdByIndex(0), count);
        ADD_FAILURE() << "an item of 2^32 sectors was searched";
    } catch (const Exception& x) {
        EXPECT_NE(std::string(x.what()).find("2^32 sectors"), std::string::npos) << x.what();
    }
    EXPECT_EQ(reports, 0);
    // An empty item is not searched at all.
    EXPECT_FALSE(e->LostVolumesSearch(e->GetDrives()->GetItemIdByIndex(1), count));
    EXPECT_EQ(reports, 0);
    // 2^32 - 1 sectors still fit: the search starts (and is cancelled at
    // its first report).
    e->LostVolumesSearch(e->GetDrives()->GetItemIdByIndex(2), count);
    EXPECT_GT(reports, 0);
}

TEST(Engine, SearchPartitionsPassesEveryOptionAndEachNetToItsLevel) {
    auto e = NewStatic<TEngine>();
    std::unique_ptr<TPartitions> plain = DetachStatic(*e->GetPartitions());
    auto* spy = NewStaticChild<TNetsSpyPartitions>(*e);
    e->OnAfterLoad();
    ASSERT_EQ(e->GetPartitions(), spy);
    TMemoryStream physical, logical;
    // Four runs over the bits of each option's number tell any two options
    // apart, so a swapped argument shows.
    for (int bit = 0; bit < 4; ++bit) {
        SCOPED_TRACE(bit);
        auto on = [bit](int Option) { return ((Option >> bit) & 1) != 0; };
        e->SetExtensiveSearch(on(1));
        e->SetUseBootRecords(on(2));
        e->SetCalcEstimatedFATPlaces(on(3));
        e->SetUseNTFilesForVolumeSizeDetection(on(4));
        e->SetUsePartTabsForVolumeSizeDetection(on(5));
        e->SetForceRAWRecovery(on(6));
        e->SetCheckDateOfFileDescriptors(on(7));
        e->SetCheckTimeOfFileDescriptors(on(8));
        e->SetDefaultUseFAT1(on(9));
        e->SetDefaultUseFAT2(on(10));
        e->SetDefaultUseMFT(on(11));
        e->SetDefaultUseMFTAsFilesFilter(on(12));
        spy->Calls = 0;
        e->SearchPartitions(&physical, &logical, {});
        EXPECT_EQ(spy->Calls, 1);
        EXPECT_EQ(spy->Logical, &logical);
        EXPECT_EQ(spy->Physical, &physical);
        EXPECT_EQ(spy->ExtensiveSearch(), on(1));
        EXPECT_EQ(spy->GetUseBootRecords(), on(2));
        EXPECT_EQ(spy->GetCalcEstimatedFATPlaces(), on(3));
        EXPECT_EQ(spy->GetUseNTFilesForVolumeSizeDetection(), on(4));
        EXPECT_EQ(spy->GetUsePartTabsForVolumeSizeDetection(), on(5));
        // An empty scan result falls back to raw recovery, so only a forced
        // one shows here; a swap with another option shows in that option.
        if (on(6)) EXPECT_TRUE(spy->ForceRAWRecovery());
        EXPECT_EQ(spy->GetNeedToCheckDateOfFileDescriptors(), on(7));
        EXPECT_EQ(spy->GetNeedToCheckTimeOfFileDescriptors(), on(8));
        EXPECT_EQ(spy->GetDefaultUseFAT1(), on(9));
        EXPECT_EQ(spy->GetDefaultUseFAT2(), on(10));
        EXPECT_EQ(spy->GetDefaultUseMFT(), on(11));
        EXPECT_EQ(spy->GetDefaultUseMFTAsFilesFilter(), on(12));
    }
}

TEST(Engine, RecreateFilesHandsOutTheOldTree) {
    auto e = NewStatic<TEngine>();
    TFiles* first = e->GetFiles();
    std::unique_ptr<TFiles> a = e->RecreateFiles();
    std::unique_ptr<TFiles> b = e->RecreateFiles();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a.get(), first);
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(e->GetFiles(), b.get());
    for (TFiles* f : {a.get(), b.get()}) {
        EXPECT_EQ(f->GetOwner(), nullptr);
        EXPECT_EQ(f->GetRoot(), nullptr);
    }
    int files = 0;
    for (int32_t i = 0; i < e->GetChildrensCount(); ++i)
        if (dynamic_cast<TFiles*>(e->GetChildren(i)) != nullptr) {
            ++files;
            EXPECT_EQ(e->GetChildren(i), e->GetFiles());
        }
    EXPECT_EQ(files, 1);
    EXPECT_EQ(e->GetChildrensCount(), 4);
}

// The whole session over a drive of the device map: an sfdisk disk with a
// mkfs.fat and a mkntfs volume is enumerated, scanned and searched; the
// engine is saved and read back to the same bytes, and its report is XML.
TEST(Engine, SessionOverADeviceMapDriveSavesAndLoadsEqual) {
    for (const char* tool : {"sfdisk", "mkfs.fat", "mmd", "mcopy", "mkntfs", "ntfscp", "convert"})
        QN_REQUIRE_TOOL(tool);
    qntest::TempDir dir;
    qntest::RunOrFail("sh " + qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/scan/make_scan_disk.sh") +
                      " " + qntest::ShellQuote(dir.Path()) + " 2>/dev/null");
    TDeviceMapScope map(dir, {"drive 0 " + dir.File("disk.img") + " model=EngineDisk serial=ENG-31"});

    auto e = NewStatic<TEngine>();
    e->EnumerateDrives(nullptr);
    TDrives& drives = *e->GetDrives();
    int32_t disk = -1;
    for (int32_t i = 0; i < drives.GetCount(); ++i)
        if (drives.GetItemType(i) == INDEX_PHYSICAL) disk = i;
    ASSERT_GE(disk, 0);
    EXPECT_EQ(drives.GetSectorsCount(disk), 72 * 2048);
    const TItemID id = drives.GetItemIdByIndex(disk);

    bool cancelled = true;
    ASSERT_TRUE(e->ScanDrive(id, cancelled, {}, nullptr, {}));
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(e->GetScanResult()->WholeDiskScanned());
    EXPECT_EQ(e->GetScanResult()->DiskId(), id);
    EXPECT_EQ(e->GetScanResult()->FAT32BootRecords()->GetChildrensCount() > 0 ||
                  e->GetScanResult()->NTFSBootRecords()->GetChildrensCount() > 0,
              true);

    std::ifstream physical(std::string(QN_NETS_DIR) + "/PHYSICAL.NNF", std::ios::binary);
    std::ifstream logical(std::string(QN_NETS_DIR) + "/LOGICAL.NNF", std::ios::binary);
    TMemoryStream physicalNet(Bytes(std::istreambuf_iterator<char>(physical), {}));
    TMemoryStream logicalNet(Bytes(std::istreambuf_iterator<char>(logical), {}));
    ASSERT_GT(physicalNet.GetSize(), 0);
    ASSERT_GT(logicalNet.GetSize(), 0);
    e->SearchPartitions(&physicalNet, &logicalNet, {});
    EXPECT_EQ(e->GetPartitions()->DiskId(), id);
    EXPECT_EQ(e->GetPartitions()->ScanResultId(), e->GetScanResult()->ScanId());

    // The file-tree step opens the item the candidates came from.
    cancelled = true;
    EXPECT_TRUE(e->ProcessPartitions(cancelled, {}));
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(e->GetFiles()->GetDiskId(), id);
    EXPECT_EQ(e->GetFiles()->GetScanResultId(), e->GetScanResult()->ScanId());

    const Bytes tree = enginetest::WriteTree(*e);
    if (const char* seeds = std::getenv("QN_ENGINE_SEEDS")) qntest::WriteFileBytes(std::string(seeds) + "/session", tree);
    auto back = ReadEngine(tree);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(enginetest::WriteTree(*back), tree);
    ASSERT_NE(back->GetDrives(), nullptr);
    EXPECT_EQ(back->GetDrives()->GetItemIndexById(id), disk);
    EXPECT_EQ(back->GetScanResult()->ScanId(), e->GetScanResult()->ScanId());
    EXPECT_EQ(back->GetFiles()->GetFilesId(), e->GetFiles()->GetFilesId());

    // The report: the parts' elements in child order, one XML document (the
    // drive tree and the candidates write none of their own yet).
    for (TEngine* engine : {e.get(), back.get()}) {
        TStaticReport report;
        report.WriteLn("<Session>");
        engine->WriteReport(report);
        report.WriteLn("</Session>");
        std::string text;
        for (const std::string& line : report.Strings()) text += line + "\r\n";
        pugi::xml_document doc;
        const pugi::xml_parse_result parsed = doc.load_string(text.c_str());
        ASSERT_TRUE(parsed) << parsed.description();
        std::vector<std::string> parts;
        for (pugi::xml_node n : doc.child("Session").children()) parts.push_back(n.name());
        EXPECT_EQ(parts, (std::vector<std::string>{"ScanResult", "Files"}));
        EXPECT_EQ(doc.child("Session").child("Files").child("diskInfo").child("diskID").text().get(),
                  ItemIdToHexStr(id));
    }
}

// Stored sessions that reach every part: the default engine, one with every
// option changed and a part missing, and one whose files root holds a FAT
// volume with a path too long to save. With QN_ENGINE_SEEDS set to a folder
// they are written there (seeds of the engine fuzz target).
TEST(Engine, StoredSessionsReadBackEqual) {
    std::vector<std::pair<std::string, Bytes>> seeds;
    auto plain = NewStatic<TEngine>();
    seeds.emplace_back("default", enginetest::WriteTree(*plain));

    auto flipped = NewStatic<TEngine>();
    FlipAll(*flipped);
    std::unique_ptr<TPartitions> gone = DetachStatic(*flipped->GetPartitions());
    seeds.emplace_back("flipped-no-partitions", enginetest::WriteTree(*flipped));

    auto withFiles = NewStatic<TEngine>();
    auto* volume = NewStaticChild<TSR_FATVolume>(*withFiles->GetFiles());
    auto* root = NewStaticChild<TST_FATFolder>(*volume);
    root->SetName(u"Root");
    volume->UpdatePointers();
    auto* folder = NewStaticChild<TST_FATFolder>(*root);
    folder->SetName(std::u16string(150, u'F'));
    auto* file = NewStaticChild<TSL_FATFile>(*folder);
    file->SetName(std::u16string(120, u'n') + u".jpeg");
    seeds.emplace_back("files-long-path", enginetest::WriteTree(*withFiles));

    for (const auto& [name, tree] : seeds) {
        SCOPED_TRACE(name);
        auto back = ReadEngine(tree);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(enginetest::WriteTree(*back), tree);
        if (const char* dir = std::getenv("QN_ENGINE_SEEDS")) qntest::WriteFileBytes(std::string(dir) + "/" + name, tree);
    }
    auto back = ReadEngine(seeds[1].second);
    EXPECT_EQ(back->GetPartitions(), nullptr);
    EXPECT_EQ(Options(*back), Options(*flipped));
    // The long path is shortened in the loaded tree as in a new build.
    auto files = ReadEngine(seeds[2].second);
    bool cancel = false;
    files->GetFiles()->TruncateNames(cancel, {});
    auto* loadedFolder = static_cast<TST_FATFolder*>(files->GetFiles()->GetVolume(0)->GetRootFolder()->GetChildren(0));
    auto* loadedFile = static_cast<TSL_FATFile*>(loadedFolder->GetChildren(0));
    WideString path;
    loadedFile->GetPath(true, path);
    EXPECT_EQ(path.size(), 251u);
    // The longer of folder and file gives way, the folder on a tie; the
    // file keeps its extension.
    WideString folderName, fileName;
    loadedFolder->GetName(folderName);
    loadedFile->GetName(fileName);
    EXPECT_EQ(folderName, std::u16string(122, u'F'));
    EXPECT_EQ(fileName, std::u16string(118, u'n') + u".jpeg");
}
