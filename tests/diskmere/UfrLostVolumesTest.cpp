// The lost partitions page over a real lost-volume search: a disk made by
// sfdisk with two FAT volumes at the cylinder positions the search reads,
// its partition table then zeroed, presented by a device map; testdisk's
// search of the same image names the volumes the list must show. The
// session worker runs for real; its scan step only records what it was
// asked for and comes back as cancelled, so that the worker waits at the
// page again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../ui/UITestSupport.h"
#include "ModuleDialogsTestSupport.h"
#include "PageGrabs.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UfmDiskProperties.h"
#include "diskmere/UfmOptionsDlg.h"
#include "diskmere/UfrLostVolumes.h"
#include "engine/EngineTestSupport.h"
#include "engine/QnEngine.h"
#include "engine/base/QnUtils.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/hfsadapter/QnHFSAdapter.h"
#include "engine/recognizers/RMP3.h"
#include "engine/startup/QnEngineStartup.h"
#include "session/QnClient.h"
#include "support/TestSupport.h"
#include "support/Testdisk.h"
#include "ui/Grab.h"
#include "ui/Input.h"

using namespace diskmere;

namespace {

constexpr int64_t kVolumeSectors = 16000;
constexpr int64_t kStarts[] = {63, 32130};  // a track into cylinder 0, and cylinder 2
constexpr const char* kLabels[] = {"ALPHA", "BETA"};

// What the worker's scan step was asked for.
struct TScanCall {
    int32_t Disk = -1;
    bool Quick = false;
    TRawFilesCheckersArray Checkers;
    TFSAdaptersList Adapters;
};

// The real engine steps, except that a scan is recorded and cancelled; after
// the lost-volume search AfterSearch may change the drive tree.
class TRecordingEngine : public TQnSessionEngine {
public:
    bool LostVolumesSearch(TEngine& Engine, const TItemID& ItemID, const TEngineProgress& OnProgress) override {
        const bool ok = TQnSessionEngine::LostVolumesSearch(Engine, ItemID, OnProgress);
        if (AfterSearch) AfterSearch(Engine);
        return ok;
    }
    TQuickScanDriveResult QuickScanDrive(TEngine& Engine, const TItemID& ItemID, bool& Cancelled,
                                         const TEngineProgress&, const TOnGotRunListEvent&,
                                         const TRawFilesCheckersArray* RawFilesCheckers,
                                         const TFSAdaptersList& Adapters) override {
        Record(Engine, ItemID, true, RawFilesCheckers, Adapters);
        Cancelled = true;
        return qsdrOk;
    }
    bool ScanDrive(TEngine& Engine, const TItemID& ItemID, bool& Cancelled, const TEngineProgress&,
                   const TRawFilesCheckersArray* RawFilesCheckers, const TFSAdaptersList& Adapters) override {
        Record(Engine, ItemID, false, RawFilesCheckers, Adapters);
        Cancelled = true;
        return true;
    }
    std::vector<TScanCall> TakeScans() {
        std::lock_guard<std::mutex> guard(FLock);
        return std::move(FScans);
    }
    std::function<void(TEngine&)> AfterSearch;

private:
    void Record(TEngine& Engine, const TItemID& ItemID, bool Quick, const TRawFilesCheckersArray* Checkers,
                const TFSAdaptersList& Adapters) {
        std::lock_guard<std::mutex> guard(FLock);
        FScans.push_back({Engine.GetDrives()->GetItemIndexById(ItemID), Quick,
                          Checkers ? *Checkers : TRawFilesCheckersArray{}, Adapters});
    }
    std::mutex FLock;
    std::vector<TScanCall> FScans;
};

uint32_t Rgb(const TGrabbedImage& Image, TPoint P) { return Image.Pixel(P.X, P.Y) & 0xFFFFFF; }
uint32_t RgbOf(TColor Bgr) { return ((Bgr & 0xFF) << 16) | (Bgr & 0xFF00) | ((Bgr >> 16) & 0xFF); }

// Pixels of a rectangle of Image whose every channel is above (Light) or
// below 0x60.
int32_t CountPixels(const TGrabbedImage& Image, const TRect& R, bool Light) {
    int32_t n = 0;
    for (int32_t y = R.Top; y < R.Bottom; ++y)
        for (int32_t x = R.Left; x < R.Right; ++x) {
            const uint32_t c = Image.Pixel(x, y);
            const uint32_t lo = std::min({(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF});
            const uint32_t hi = std::max({(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF});
            n += Light ? lo > 0xF0 : hi < 0x60;
        }
    return n;
}

class LostVolumesPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InitializeEngineClasses();
        Common = new TdmCommon(nullptr);
        Dir = new qntest::TempDir();
        if (!qntest::HaveTool("sfdisk") || !qntest::HaveTool("mkfs.fat") || !qntest::HaveTool("mcopy")) return;
        std::string script = "set -e; cd " + qntest::ShellQuote(Dir->Path()) +
                             "; export MTOOLS_SKIP_CHECK=1; truncate -s 24M disk.img;"
                             " printf 'label: dos\\nstart=63, size=16000, type=1\\nstart=32130, size=16000, type=1\\n'"
                             " | sfdisk -q disk.img; echo found > found.txt;";
        for (int i = 0; i < 2; ++i) {
            const std::string img = std::string(kLabels[i]) + ".img";
            script += " mkfs.fat -F 12 -n " + std::string(kLabels[i]) + " -C " + img + " 8000 >/dev/null;"
                      " mcopy -i " + img + " found.txt ::/FOUND.TXT;"
                      " dd if=" + img + " of=disk.img bs=512 seek=" + std::to_string(kStarts[i]) +
                      " conv=notrunc status=none;";
        }
        // The partition table goes: the volumes are lost.
        script += " dd if=/dev/zero of=disk.img bs=512 count=1 conv=notrunc status=none";
        qntest::RunOrFail(script);
        Made = true;
    }
    static void TearDownTestSuite() {
        delete Common;
        Common = nullptr;
        delete Dir;
        Dir = nullptr;
    }
    void SetUp() override {
        if (!Made) GTEST_SKIP() << "needs sfdisk, mkfs.fat and mtools";
        qntest::Settle();
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(0, 0, 600, 420);
        Form->Show();
        MapDisk();
        Client.SetEngineSeam(Seam);
        Client.OnNewJobPosition = [this](TQnClient*, int32_t P) {
            Positions.push_back(P);
            if (Page) Page->Release();
            Page = nullptr;
            if (P != JP_SelectingLostVolume) return;
            Page = new TfrLostVolumes(Form.get());
            Page->SetAlign(alClient);
            Page->SetParent(Form.get());
            Page->AttachClient(&Client);
        };
        Client.OnEngineAvalable = [this](TQnClient*, int32_t P, TEngine* E) {
            EngineAt = P;
            if (Page) Page->EngineAvailable(P, E);
        };
        Client.OnEngineIsNotAvalable = [this](TQnClient*, int32_t, TEngine*) {
            EngineAt = -1;
            if (Page) Page->EngineNotAvailable();
        };
    }
    void TearDown() override {
        Client.CloseSession();
        Form.reset();
        Map.reset();
        qntest::Settle();
        qntest::RestoreTestServices();
    }
    void MapDisk() {
        Map.reset();
        Map = std::make_unique<enginetest::TDeviceMapScope>(
            *Dir, std::vector<std::string>{"drive 0 disk.img model=LostDisk serial=L-118"});
    }
    // Waits until the worker offers the engine at position P.
    bool WaitAt(int32_t P) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            Application()->ProcessMessages();
            if (EngineAt == P && !Positions.empty() && Positions.back() == P &&
                (P != JP_SelectingLostVolume || Page))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    TDrives& Drives() { return *Client.GetEngine()->GetDrives(); }
    int32_t PhysicalDisk() {
        for (int32_t i = 0; i < Drives().GetCount(); ++i)
            if (Drives().GetItemType(i) == INDEX_PHYSICAL) return i;
        return -1;
    }
    // A new session searched the disk for lost volumes and waits at the page.
    bool SearchLostVolumes() {
        if (!Client.StartNewSession(Dir->File("temp.qnb")) || !WaitAt(JP_SelectingDrive)) return false;
        Disk = PhysicalDisk();
        if (Disk < 0) return false;
        Positions.clear();
        Client.MoveForward_Scan(Disk, scLostVolumesScan, {}, {});
        return WaitAt(JP_SelectingLostVolume);
    }
    // Node Index of the list, focused and selected as a click makes it.
    TVirtualNode* Focus(int32_t Index) {
        TVirtualNode* n = Page->DrivesList->GetFirst();
        for (int32_t i = 0; n && i < Index; ++i) n = n->NextSibling;
        Page->DrivesList->SetFocusedNode(n);
        Page->DrivesList->SetSelected(n, true);
        return n;
    }
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> out;
        for (const TBoxRequest& b : qntest::Boxes().Shown) out.push_back(b.Text);
        return out;
    }

    static TdmCommon* Common;
    static qntest::TempDir* Dir;
    static bool Made;
    std::unique_ptr<enginetest::TDeviceMapScope> Map;
    std::shared_ptr<TRecordingEngine> Seam = std::make_shared<TRecordingEngine>();
    TQnClient Client;
    std::unique_ptr<TForm> Form;
    TfrLostVolumes* Page = nullptr;
    std::vector<int32_t> Positions;
    int32_t EngineAt = -1;
    int32_t Disk = -1;
};
TdmCommon* LostVolumesPage::Common = nullptr;
qntest::TempDir* LostVolumesPage::Dir = nullptr;
bool LostVolumesPage::Made = false;

const std::string kNotFound =
    "Source disk for the following lost partitions is not found, make sure it is still exists in the system.";
const std::string kOneNotFound =
    "Source disk for the following lost partition is not found, make sure it is still exists in the system.";

}  // namespace

TEST(DefaultRawCheckers, EveryRegisteredRecogniserButMp3InOrder) {
    InitializeEngineClasses();
    const TRawFilesCheckersArray& registered = RawFileCheckers();
    TRawFileChecker* mp3 = FindCheckerByClass<TMP3Checker>();
    ASSERT_NE(mp3, nullptr);
    TRawFilesCheckersArray expected = registered;
    expected.erase(std::find(expected.begin(), expected.end(), mp3));
    TRawFilesCheckersArray got{mp3};  // emptied first
    GetDefaultRawCheckers(got);
    EXPECT_EQ(got, expected);

    // Test registrations around real recognisers: MP3 instances (and an
    // instance of a class derived from it) go wherever they stand.
    class TOtherMp3 : public TMP3Checker {};
    TMP3Checker first, last;
    TOtherMp3 derived;
    TRawFileChecker* a = registered.front();
    TRawFileChecker* b = registered.back();
    struct TCase {
        TRawFilesCheckersArray Registered;
        TRawFilesCheckersArray Default;
    };
    const TCase cases[] = {
        {{&first, a, b, &last}, {a, b}},
        {{b, &derived, a}, {b, a}},
        {{&first, &last}, {}},
        {{}, {}},
    };
    for (const TCase& c : cases) {
        TRawFilesCheckersArray out{a};
        DefaultRawCheckersOf(c.Registered, out);
        EXPECT_EQ(out, c.Default);
    }
}

TEST_F(LostVolumesPage, ListsTheFoundVolumesAsTestdiskFindsThem) {
    ASSERT_TRUE(SearchLostVolumes()) << ::testing::PrintToString(Positions);
    EXPECT_EQ(Positions, (std::vector<int32_t>{JP_LostVolumesScan, JP_SavingState, JP_SelectingLostVolume}));

    // The peer finds both volumes where they were made.
    std::vector<qntest::TTestdiskVolume> peer;
    if (qntest::HaveTool("testdisk")) {
        qntest::TempDir logDir;
        // It lists a volume once for each way it met it.
        for (const qntest::TTestdiskVolume& v : qntest::TestdiskSearch(Dir->File("disk.img"), "dos", logDir))
            if (std::none_of(peer.begin(), peer.end(), [&](const auto& p) { return p.Start == v.Start; }))
                peer.push_back(v);
        std::sort(peer.begin(), peer.end(), [](const auto& a, const auto& b) { return a.Start < b.Start; });
        ASSERT_EQ(peer.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(peer[i].Start, kStarts[i]);
            EXPECT_EQ(peer[i].Sectors, kVolumeSectors);
            EXPECT_EQ(peer[i].Label, kLabels[i]);
        }
    } else {
        for (int i = 0; i < 2; ++i) peer.push_back({kStarts[i], kVolumeSectors, "FAT12", kLabels[i]});
    }

    // One node per lost volume in device-index order, with the drive tree's
    // name and size.
    std::vector<int32_t> indexes;
    std::string expected;
    for (TVirtualNode* n = Page->DrivesList->GetFirst(); n; n = n->NextSibling) {
        const TLostVolumeNode* data = Page->DrivesList->GetNodeData<TLostVolumeNode>(n);
        indexes.push_back(data->Index);
        EXPECT_EQ(Drives().GetItemType(data->Index), INDEX_LOST_VOLUME);
        EXPECT_EQ(data->Caption, Drives().GetFriendlyName(data->Index));
    }
    for (const qntest::TTestdiskVolume& p : peer)
        expected += "    " + p.Label + " (Lost, FAT12) | " + FormatByteSize(p.Sectors * 512) + "\n";
    EXPECT_EQ(Page->DrivesList->DumpRows(), expected);
    ASSERT_EQ(indexes.size(), 2u);
    EXPECT_LT(indexes[0], indexes[1]);
    EXPECT_EQ(Page->GetSourceDisk(), Disk);
    EXPECT_EQ(Page->MainTopLabel->GetCaption(),
              "The following lost partitions were found during the quick scan on disk \"" +
                  Drives().GetFriendlyName(Disk) + "\"");
    EXPECT_NE(Page->MainTopLabel->GetCaption().find("LostDisk"), std::string::npos);
    for (TTwButton* b : {Page->ScanButton, Page->FullScanButton, Page->OptionsButton, Page->BackButton})
        EXPECT_TRUE(b->GetEnabled()) << b->GetCaption();

    // The second volume selected while the list has the focus, then while a
    // button has it.
    TVirtualNode* second = Focus(1);
    Page->DrivesList->SetFocus();
    Form->Repaint();
    qntest::Settle();
    diskmeretest::SaveGrab(Form.get(), "lost-volumes");
    ASSERT_TRUE(GrabControlToPNG(Form.get(), ::testing::TempDir() + "UfrLostVolumes.png"));
    const TGrabbedImage focused = GrabControl(Page);
    // Points of the list's client area (the header sits above it) in the page.
    auto inPage = [&](int32_t X, int32_t Y) { return Page->ScreenToClient(Page->DrivesList->ClientToScreen({X, Y})); };
    const TRect row = Page->DrivesList->GetDisplayRect(second);
    const TRect firstRow = Page->DrivesList->GetDisplayRect(Page->DrivesList->GetFirst());
    const TPoint headerLine = inPage(300, -2), headerEdge = inPage(300, -1);
    const TPoint selectedRight = inPage(row.Left + 280, row.Top + 4);
    const TPoint plainRow = inPage(firstRow.Left + 280, firstRow.Top + 4);
    const TPoint panel{Page->RightPanel->GetLeft() + 4, Page->RightPanel->GetTop() + 4};
    const TPoint textFrom = inPage(50, row.Top), textTo = inPage(200, row.Bottom);
    const TRect text{textFrom.X, textFrom.Y, textTo.X, textTo.Y};
    EXPECT_EQ(row.Height(), 48);
    EXPECT_EQ(Rgb(focused, selectedRight), RgbOf(10646870));
    EXPECT_EQ(Rgb(focused, plainRow), 0xFFFFFFu);
    EXPECT_EQ(Rgb(focused, panel), RgbOf(PageColor));
    EXPECT_EQ(Rgb(focused, headerLine), RgbOf(HeaderLineColor));
    EXPECT_EQ(Rgb(focused, headerEdge), RgbOf(HeaderEdgeColor));
    EXPECT_GT(CountPixels(focused, text, true), 20);  // white text on the selection
    bool ghosted = false;
    int32_t image = -1;
    Page->DrivesListGetImageIndex(Page->DrivesList, second, ikSelected, 0, ghosted, image);
    EXPECT_EQ(image, 17);

    Page->BackButton->SetFocus();
    Form->Repaint();
    qntest::Settle();
    diskmeretest::SaveGrab(Form.get(), "lost-volumes-unfocused");
    const TGrabbedImage unfocused = GrabControl(Page);
    EXPECT_EQ(Rgb(unfocused, selectedRight), RgbOf(15325647));
    EXPECT_EQ(CountPixels(unfocused, text, true), 0);
    EXPECT_GT(CountPixels(unfocused, text, false), 20);  // black text
    image = -1;
    Page->DrivesListGetImageIndex(Page->DrivesList, second, ikSelected, 0, ghosted, image);
    EXPECT_EQ(image, 28);
    Page->DrivesListGetImageIndex(Page->DrivesList, second, ikNormal, 0, ghosted, image);
    EXPECT_EQ(image, 6);

    // Without the engine the list is empty and the buttons are off; the
    // engine again fills it once.
    TEngine* engine = Page->GetEngine();
    Page->EngineNotAvailable();
    EXPECT_EQ(Page->DrivesList->GetRootNodeCount(), 0u);
    EXPECT_EQ(Page->GetEngine(), nullptr);
    for (TTwButton* b : {Page->ScanButton, Page->FullScanButton, Page->OptionsButton, Page->BackButton})
        EXPECT_FALSE(b->GetEnabled()) << b->GetCaption();
    Page->EngineAvailable(JP_SelectingLostVolume, engine);
    Page->EngineAvailable(JP_SelectingLostVolume, engine);
    EXPECT_EQ(Page->DrivesList->DumpRows(), expected);
}

TEST_F(LostVolumesPage, ShowFilesFullScanAndBack) {
    ASSERT_TRUE(SearchLostVolumes());
    const std::vector<TScanCall> none = Seam->TakeScans();
    EXPECT_TRUE(none.empty());
    TRawFilesCheckersArray defaults;
    GetDefaultRawCheckers(defaults);
    const TFSAdaptersList hfs{FSAdapterClassOf<THFSAdapter>()};

    // Nothing focused: a box, and the worker stays.
    Positions.clear();
    Page->ScanButton->Click();
    Page->DrivesListDblClick(Page->DrivesList);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Select lost partition please.", "Select lost partition please."}));
    EXPECT_EQ(qntest::Boxes().Shown[0].Flags, MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(qntest::Boxes().Shown[0].Caption, Application()->Title);
    qntest::Settle();
    EXPECT_TRUE(Positions.empty());

    // "Show Files" on the second volume: a quick scan of that volume.
    Focus(1);
    const int32_t volume = Page->DrivesList->GetNodeData<TLostVolumeNode>(Page->DrivesList->GetFocusedNode())->Index;
    Page->ScanButton->Click();
    ASSERT_TRUE(WaitAt(JP_SelectingLostVolume));
    EXPECT_EQ(Positions, (std::vector<int32_t>{JP_Scan, JP_SelectingLostVolume}));
    EXPECT_EQ(Client.GetSelectedDriveIndex(), volume);
    EXPECT_EQ(Client.GetLastScanType(), scQuickScan);
    std::vector<TScanCall> scans = Seam->TakeScans();
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].Disk, volume);
    EXPECT_TRUE(scans[0].Quick);
    EXPECT_EQ(scans[0].Checkers, defaults);
    EXPECT_EQ(scans[0].Adapters, hfs);

    // "Full Scan" on the page shown again: the session names the volume
    // now, and the disk it was found on is scanned whole.
    Positions.clear();
    EXPECT_EQ(Page->GetSourceDisk(), Disk);
    Page->FullScanButton->Click();
    ASSERT_TRUE(WaitAt(JP_SelectingLostVolume));
    scans = Seam->TakeScans();
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].Disk, Disk);
    EXPECT_EQ(Client.GetSelectedDriveIndex(), Disk);
    EXPECT_FALSE(scans[0].Quick);
    EXPECT_EQ(Client.GetLastScanType(), scWholeScan);
    EXPECT_TRUE(BoxTexts().empty());

    // The advanced settings of the session's engine.
    bool options = false;
    diskmeretest::WhileShown<TfmOptionsDlg>([&](TfmOptionsDlg*) { options = true; });
    Page->OptionsButton->Click();
    EXPECT_TRUE(options);

    // Back to the devices list at once.
    Positions.clear();
    Page->BackButton->Click();
    ASSERT_TRUE(WaitAt(JP_SelectingDrive));
    EXPECT_EQ(Positions, (std::vector<int32_t>{JP_DrivesEnum, JP_SavingState, JP_SelectingDrive}));
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(LostVolumesPage, RightClickSelectsAVolumeAndPropertiesShowsIt) {
    ASSERT_TRUE(SearchLostVolumes());
    TBaseVirtualTree* list = Page->DrivesList;
    TVirtualNode* second = list->GetFirst()->NextSibling;
    const TRect row = list->GetDisplayRect(second);
    struct TMenuSeen {
        bool ShowFiles = true, Properties = true;
    };
    // Below the rows with nothing focused: both items off.
    TMenuSeen empty;
    diskmeretest::Later([&] {
        empty = {Page->MShowFiles->Enabled, Page->MProperties->Enabled};
        Page->PopupMenu->CloseMenu();
    });
    Mouse()->MoveTo(list, 100, list->GetContentHeight() + 20);
    Mouse()->Click(mbRight);
    qntest::Settle();
    EXPECT_FALSE(empty.ShowFiles);
    EXPECT_FALSE(empty.Properties);
    EXPECT_EQ(list->GetFocusedNode(), nullptr);

    // On the second volume: it is selected, and Properties shows it.
    TMenuSeen on;
    std::string description, top;
    diskmeretest::Later([&] {
        on = {Page->MShowFiles->Enabled, Page->MProperties->Enabled};
        diskmeretest::WhileShown<TfmDiskProperties>([&](TfmDiskProperties* d) {
            description = d->DescriptionLabel->GetCaption();
            const std::string dump = d->JvInspector->DumpText();
            top = dump.substr(0, dump.find('\n'));
            d->ModalResult = mrOk;
        });
        Page->MProperties->Click();
    });
    Mouse()->MoveTo(list, 100, row.Top + 10);
    Mouse()->Click(mbRight);
    qntest::Settle();
    EXPECT_EQ(list->GetFocusedNode(), second);
    EXPECT_TRUE(list->GetSelected(second));
    EXPECT_TRUE(on.ShowFiles);
    EXPECT_TRUE(on.Properties);
    EXPECT_EQ(description, "Lost Partition");
    EXPECT_NE(top.find("BETA"), std::string::npos) << top;
    EXPECT_TRUE(Seam->TakeScans().empty());
}

TEST_F(LostVolumesPage, SourceDiskGoneBeforeThePageStartsNothing) {
    // Between the search and the page the disk leaves the device map and
    // the devices are enumerated again; the lost volumes stay.
    Seam->AfterSearch = [this](TEngine& Engine) {
        std::ofstream(Dir->File("devices.map"), std::ios::trunc).close();
        Engine.EnumerateDrives(nullptr);
    };
    ASSERT_TRUE(SearchLostVolumes());
    EXPECT_EQ(Page->DrivesList->GetRootNodeCount(), 2u);
    EXPECT_EQ(Page->GetSourceDisk(), -1);
    EXPECT_EQ(Page->MainTopLabel->GetCaption(), kNotFound);

    Positions.clear();
    Focus(0);
    Page->ScanButton->Click();
    Page->FullScanButton->Click();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kOneNotFound, kOneNotFound}));
    for (const TBoxRequest& b : qntest::Boxes().Shown) EXPECT_EQ(b.Flags, MB_OK | MB_ICONERROR);
    qntest::Settle();
    EXPECT_TRUE(Positions.empty());
    EXPECT_TRUE(Seam->TakeScans().empty());
}

// Lost volumes of two disks, as the drive tree keeps them across
// enumerations: each volume answers for its own disk, and the disk the
// session searched is the source even where another disk's volume is
// listed last.
TEST_F(LostVolumesPage, VolumesOfTwoDisksEachKeepTheirOwnDisk) {
    qntest::RunOrFail("cp " + qntest::ShellQuote(Dir->File("disk.img")) + " " + qntest::ShellQuote(Dir->File("other.img")));
    Map.reset();  // a scope ending after the next began would unset it
    Map = std::make_unique<enginetest::TDeviceMapScope>(
        *Dir, std::vector<std::string>{"drive 0 disk.img model=LostDisk serial=L-118",
                                       "drive 1 other.img model=OtherDisk serial=O-2"});
    auto drives = NewStatic<TDrives>();
    drives->EnumDrives();
    std::vector<int32_t> disks;
    for (int32_t i = 0; i < drives->GetCount(); ++i)
        if (drives->GetItemType(i) == INDEX_PHYSICAL) disks.push_back(i);
    ASSERT_EQ(disks.size(), 2u);
    ASSERT_TRUE(drives->ScanForLostVolumes(disks[0], 0, static_cast<uint32_t>(drives->GetSectorsCount(disks[0]) - 1),
                                           nullptr));
    drives->AddLostVolume(disks[1], static_cast<uint32_t>(kStarts[0]), nullptr, nullptr);

    auto volumeDisks = [&] {
        std::vector<int32_t> out;
        for (const TLostVolumeNode& r : LostVolumeRows(*drives)) out.push_back(LostVolumeDisk(*drives, r.Index));
        return out;
    };
    EXPECT_EQ(volumeDisks(), (std::vector<int32_t>{disks[0], disks[0], disks[1]}));
    const int32_t firstVolume = LostVolumeRows(*drives).front().Index;
    struct TCase {
        int32_t Searched;
        int32_t Source;
    };
    for (const TCase& c : {TCase{disks[0], disks[0]}, TCase{firstVolume, disks[0]}, TCase{-1, disks[1]}})
        EXPECT_EQ(LostVolumesSourceDisk(*drives, c.Searched), c.Source) << c.Searched;
    EXPECT_EQ(LostVolumesTitle(*drives, disks[1]),
              "The following lost partitions were found during the quick scan on disk \"" +
                  drives->GetFriendlyName(disks[1]) + "\"");

    // The other disk goes.
    Map.reset();
    Map = std::make_unique<enginetest::TDeviceMapScope>(
        *Dir, std::vector<std::string>{"drive 0 disk.img model=LostDisk serial=L-118"});
    drives->EnumDrives();
    int32_t disk = -1;
    for (int32_t i = 0; i < drives->GetCount(); ++i)
        if (drives->GetItemType(i) == INDEX_PHYSICAL) disk = i;
    ASSERT_GE(disk, 0);
    EXPECT_EQ(volumeDisks(), (std::vector<int32_t>{disk, disk, -1}));
    EXPECT_EQ(LostVolumesSourceDisk(*drives, disk), disk);
    EXPECT_EQ(LostVolumesSourceDisk(*drives, -1), -1);
    EXPECT_EQ(LostVolumesTitle(*drives, -1), kNotFound);

    // A count from a stored tree that no disk holds: the size does not wrap.
    const int32_t last = LostVolumeRows(*drives).back().Index;
    static_cast<TSL_SimpleVolume*>(drives->GetItem(last))->VolumeSize = INT64_MAX / 2;
    EXPECT_EQ(LostVolumeRows(*drives).back().Capacity, FormatByteSize(INT64_MAX));
}

// The panel keeps the right edge, full height until the frame is shorter
// than its buttons need; the title wraps left of it and the list fills the
// rest down to the panel's bottom.
TEST_F(LostVolumesPage, LayoutFollowsTheFrame) {
    auto* page = new TfrLostVolumes(Form.get());
    page->SetParent(Form.get());
    page->MainTopLabel->SetCaption(
        "The following lost partitions were found during the quick scan on disk \"A disk with a rather long "
        "name that needs more than one line\"");
    page->FrameResize(page);
    const int32_t gap = page->DrivesList->GetLeft();
    EXPECT_EQ(gap, 8);
    const int32_t least = page->OptionsButton->GetTop() + 2 * page->OptionsButton->GetHeight() + gap + 8;
    struct TCase {
        int32_t Width, Height;
        int32_t PanelHeight;
    };
    int32_t wideTitle = 0;
    for (const TCase& c : {TCase{584, 403, 403}, TCase{584, least + 1, least + 1}, TCase{584, least - 60, least},
                           TCase{440, 403, 403}}) {
        page->SetBounds(0, 0, c.Width, c.Height);
        const std::string at = std::to_string(c.Width) + "x" + std::to_string(c.Height);
        const TRect panel = page->RightPanel->GetBoundsRect();
        const TRect title = page->MainTopLabel->GetBoundsRect();
        const TRect list = page->DrivesList->GetBoundsRect();
        const TRect back = page->BackButton->GetBoundsRect();
        EXPECT_EQ(panel.Right, page->GetClientWidth()) << at;
        EXPECT_EQ(panel.Width(), 184) << at;
        EXPECT_EQ(panel.Height(), c.PanelHeight) << at;
        EXPECT_EQ(panel.Top, -page->VertScrollBar.GetPosition()) << at;
        EXPECT_EQ(back.Bottom, panel.Height() - gap) << at;
        EXPECT_EQ(title.Right, panel.Left - gap) << at;
        EXPECT_EQ(list.Left, gap) << at;
        EXPECT_EQ(list.Top, title.Bottom + gap) << at;
        EXPECT_EQ(list.Right, panel.Left) << at;
        EXPECT_EQ(list.Bottom, panel.Bottom) << at;
        if (c.Width == 584 && c.Height == 403) wideTitle = title.Height();
        if (c.Width == 440) EXPECT_GT(title.Height(), wideTitle) << "the title wraps to more lines";
    }
    // A short frame scrolls: the panel moves with the content.
    page->SetBounds(0, 0, 584, least - 60);
    page->VertScrollBar.SetPosition(40);
    page->FrameResize(page);
    diskmeretest::SaveGrab(page, "lost-volumes-short");
    EXPECT_EQ(page->RightPanel->GetTop(), -page->VertScrollBar.GetPosition());
    EXPECT_GT(page->VertScrollBar.GetPosition(), 0);
    EXPECT_EQ(page->RightPanel->GetHeight(), least);
}
