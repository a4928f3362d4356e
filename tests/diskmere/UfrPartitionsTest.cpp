// The partitions page. Its tables (cell texts, colours, the options cell,
// the layout items) are checked over candidates made here; the page itself
// over real sessions: the worker scans a disk of a device map for real,
// searches its partitions and waits at the page, which then shows, checks
// and changes the engine tree's candidates. The recovery disks of
// tools/make_recovery_disks.py give the candidates of real FAT, NTFS and
// HFS+ volumes, which must be the volumes the builder's manifest lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../engine/recovery/RecoverySupport.h"
#include "../ui/UITestSupport.h"
#include "ModuleDialogsTestSupport.h"
#include "PageGrabs.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UfmOptionsDlg.h"
#include "diskmere/UfrLostVolumes.h"
#include "diskmere/UfrPartitions.h"
#include "engine/EngineTestSupport.h"
#include "engine/QnEngine.h"
#include "engine/base/QnUtils.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/files/QnFilesFSNodes.h"
#include "engine/hfsadapter/QnHFSAdapter.h"
#include "engine/hfsadapter/QnHFSPartitions.h"
#include "engine/images/QnDiskImages.h"
#include "engine/partitions/QnPartitions.h"
#include "engine/startup/QnEngineStartup.h"
#include "platform/FormatText.h"
#include "session/QnClient.h"
#include "support/TestSupport.h"
#include "ui/Grab.h"
#include "ui/Input.h"

using namespace diskmere;

namespace {

uint32_t Rgb(const TGrabbedImage& Image, TPoint P) { return Image.Pixel(P.X, P.Y) & 0xFFFFFF; }
uint32_t RgbOf(TColor Bgr) { return ((Bgr & 0xFF) << 16) | (Bgr & 0xFF00) | ((Bgr >> 16) & 0xFF); }

std::string RankText(const TSR_Partition& P) { return FormatFloat("##0.00%", P.GetRank() / 100); }

// ---- the tables, over candidates made here ----

TEST(PartitionsPageTables, CellTextsColoursAndLayoutItems) {
    InitializeEngineClasses();
    auto fat = NewStatic<TSR_FATPartition>();
    fat->InitValues(3, FAT_PRT_FROM_BOOT16 | FAT_PRT_FAT16 | PRT_LAYER1, {}, 2048, 12288, 4000, -1);
    fat->FBoot.SectorsCnt = 12288;
    fat->FFilesWeight = 1234567;
    fat->FFoldersWeight = 12;
    auto ntfs = NewStatic<TSR_NTFSPartition>();
    ntfs->InitValues(1, NTFS_PRT_FROM_FIRST_BOOT | PRT_LAYER2, {}, 63, 2000000, 1, -1);
    ntfs->FFilesWeight = 0;
    ntfs->FFoldersWeight = 1000;
    auto raw = NewStatic<TSR_RAWPartition>();
    raw->InitValues(2, 0, {}, 0, 100, 0, -1);
    raw->FFilesWeight = 5;
    raw->FFoldersWeight = 6;
    auto hfs = NewStatic<TSR_HFSPartition>();
    hfs->InitValues(4, 0, {}, 64, 4096, 100, -1);
    hfs->FFSType = ptHFSPlus;
    hfs->FFilesMatch = 77;
    auto plain = NewStatic<TSR_Partition>();
    plain->InitValues(5, PRT_LAYER1 | PRT_LAYER2, {}, 10, 20, 10, -1);

    struct TRow {
        const TSR_Partition* P;
        std::vector<std::string> Cells;  // columns 0 .. 5
        TColor Column0;                  // the first column of a row without the focus
        uint8_t Kind;
    };
    const TRow rows[] = {
        {fat.get(), {"Partition 3 " + fat->GetFileSystemStr(), FormatByteSize(12288 * 512), RankText(*fat), "",
                     "1,234,567", "12"}, RGB(0, 160, 0), 2},
        {ntfs.get(), {"Partition 1 NTFS", FormatByteSize(2000000LL * 512), "0.00%", "", "0", "1,000"},
         RGB(160, 109, 0), 0},
        {raw.get(), {"Partition 2 RAW", FormatByteSize(100 * 512), "0.00%", "", "5", "6"}, clBlack, 0},
        {hfs.get(), {"Partition 4 HFS+", FormatByteSize(4096 * 512), RankText(*hfs), "", "77", ""}, clBlack, 0},
        {plain.get(), {"Partition 5 Unknown", FormatByteSize(20 * 512), RankText(*plain), "", "", ""},
         RGB(0, 160, 0), 0},
    };
    EXPECT_EQ(fat->GetFileSystemStr(), "FAT 16");
    EXPECT_EQ(RankText(*fat), FormatFloat("0.00", fat->GetRank()) + "%");
    for (const TRow& r : rows) {
        for (TColumnIndex c = 0; c < 6; ++c) EXPECT_EQ(PartitionCellText(*r.P, c, 512), r.Cells[size_t(c)]) << c;
        EXPECT_EQ(PartitionTextColor(*r.P, 0, false, true), r.Column0) << r.Cells[0];
        EXPECT_EQ(PartitionTextColor(*r.P, 0, true, true), clWhite);
        EXPECT_EQ(PartitionTextColor(*r.P, 0, true, false), clBlack);
        for (TColumnIndex c = 1; c < 6; ++c) EXPECT_EQ(PartitionTextColor(*r.P, c, false, true), clBlack);
        EXPECT_EQ(PartitionLayoutKind(*r.P), r.Kind) << r.Cells[0];
        EXPECT_EQ(PartitionLayoutHint(*r.P, 512), r.Cells[1] + ", " + r.Cells[0].substr(12) + ",\r\nRank: " + r.Cells[2]);
    }
    // The FAT kinds by their flags; a size past 64 bits stays the largest.
    const std::pair<uint32_t, uint8_t> kinds[] = {{FAT_PRT_FAT32, 1}, {FAT_PRT_FAT16, 2}, {0, 3}};
    for (const auto& [flags, kind] : kinds) {
        auto f = NewStatic<TSR_FATPartition>();
        f->InitValues(1, flags, {}, 0, 1, 1, -1);
        EXPECT_EQ(PartitionLayoutKind(*f), kind);
    }
    auto huge = NewStatic<TSR_NTFSPartition>();
    huge->InitValues(1, 0, {}, 0, 0xFFFFFFFFu, 1, -1);
    EXPECT_EQ(PartitionCellText(*huge, 1, 0xFFFFFFFFu), FormatByteSize(INT64_MAX));
    EXPECT_EQ(PartitionCellText(*huge, 1, 512), FormatByteSize(0xFFFFFFFFLL * 512));
}

TEST(PartitionsPageTables, OptionBoxesAndTheirClicks) {
    InitializeEngineClasses();
    // The box: a square of the cell's height, shrunk by a fifth of its side.
    TRect cell{100, 40, 198, 62};
    EXPECT_EQ(OptionCheckBoxRect(cell), (TRect{104, 44, 118, 58}));
    EXPECT_EQ(cell, (TRect{122, 40, 198, 62}));

    auto fat = NewStatic<TSR_FATPartition>();
    fat->InitValues(1, FAT_PRT_FROM_BOOT16 | FAT_PRT_USE_FAT1 | FAT_PRT_USE_FAT2, {}, 0, 100, 1, -1);
    fat->FFirstFat = 1;
    fat->FSecondFat = 9;
    const TRect at{100, 40, 198, 62};
    std::vector<TPartitionOptionBox> boxes = PartitionOptionBoxes(*fat, at, 25);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Label, "FAT1");
    EXPECT_EQ(boxes[0].Box, (TRect{104, 44, 118, 58}));
    EXPECT_EQ(boxes[0].LabelRect, (TRect{122, 40, 198, 62}));
    EXPECT_TRUE(boxes[0].Checked);
    // After "FAT1" the cell moves on by its width.
    EXPECT_EQ(boxes[1].Label, "FAT2");
    EXPECT_EQ(boxes[1].Box, (TRect{151, 44, 165, 58}));
    EXPECT_EQ(boxes[1].LabelRect.Left, 169);

    // Edges count; the label and the gaps do not.
    struct TClick {
        TPoint P;
        bool Hit;
        TPartitionOption Option;
    };
    const TClick clicks[] = {{{104, 44}, true, poFirstFAT}, {{118, 58}, true, poFirstFAT},
                             {{111, 51}, true, poFirstFAT}, {{103, 51}, false, poFirstFAT},
                             {{119, 51}, false, poFirstFAT}, {{111, 59}, false, poFirstFAT},
                             {{130, 51}, false, poFirstFAT}, {{151, 44}, true, poSecondFAT},
                             {{165, 58}, true, poSecondFAT}, {{175, 51}, false, poFirstFAT}};
    for (const TClick& c : clicks) {
        TPartitionOption option = poCatalogOnly;
        EXPECT_EQ(PartitionOptionAt(boxes, c.P, option), c.Hit) << c.P.X << "," << c.P.Y;
        if (c.Hit) EXPECT_EQ(option, c.Option);
    }
    TogglePartitionOption(*fat, poFirstFAT);
    EXPECT_FALSE(fat->GetUseFirstFAT());
    EXPECT_TRUE(fat->GetUseSecondFAT());
    TogglePartitionOption(*fat, poSecondFAT);
    EXPECT_FALSE(fat->GetUseSecondFAT());

    // Only the copies that were placed have a box.
    fat->FFirstFat = 0;
    boxes = PartitionOptionBoxes(*fat, at, 25);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Label, "FAT2");
    EXPECT_EQ(boxes[0].Box.Left, 104);
    fat->FSecondFat = 0;
    EXPECT_TRUE(PartitionOptionBoxes(*fat, at, 25).empty());

    // NTFS with its $MFT, not RAW.
    auto ntfs = NewStatic<TSR_NTFSPartition>();
    ntfs->InitValues(1, 0, {}, 0, 100, 1, -1);
    EXPECT_TRUE(PartitionOptionBoxes(*ntfs, at, 25).empty());
    ntfs->FMFT = 16;
    boxes = PartitionOptionBoxes(*ntfs, at, 25);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Label, "$MFT Only");
    EXPECT_FALSE(boxes[0].Checked);
    TogglePartitionOption(*ntfs, poMFTOnly);
    EXPECT_TRUE(ntfs->GetUseMFTasFilesFilter());
    auto raw = NewStatic<TSR_RAWPartition>();
    raw->InitValues(1, 0, {}, 0, 100, 1, -1);
    raw->FMFT = 16;
    EXPECT_TRUE(PartitionOptionBoxes(*raw, at, 25).empty());

    // HFS: only a volume header or MDB of its own gives the catalog box.
    auto hfs = NewStatic<TSR_HFSPartition>();
    hfs->InitValues(1, HFS_PRT_HAS_HFS_WRAPPER | HFS_PRT_HAS_PARTITION_RECORD, {}, 0, 100, 1, -1);
    EXPECT_EQ(hfs->GetValidItems(), (1u << viWrapperMDB) | (1u << viPrtRecord));
    EXPECT_TRUE(PartitionOptionBoxes(*hfs, at, 25).empty());
    for (uint32_t flag : {HFS_PRT_FROM_MDB, HFS_PRT_HAS_TWO_MDB, HFS_PRT_FROM_FIRST_VH, HFS_PRT_FROM_SECOND_VH}) {
        auto h = NewStatic<TSR_HFSPartition>();
        h->InitValues(1, flag, {}, 0, 100, 1, -1);
        boxes = PartitionOptionBoxes(*h, at, 25);
        ASSERT_EQ(boxes.size(), 1u) << flag;
        EXPECT_EQ(boxes[0].Label, "Catalog only");
        TogglePartitionOption(*h, poCatalogOnly);
        EXPECT_TRUE(h->GetFilesFromBTreeOnly());
    }
}

// ---- the page over real sessions ----

class PartitionsPage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InitializeEngineClasses();
        Common = new TdmCommon(nullptr);
        Dir = new qntest::TempDir();
        if (!qntest::HaveTool("sfdisk") || !qntest::HaveTool("mkfs.fat") || !qntest::HaveTool("mcopy")) return;
        // Two FAT volumes, for the page's own paths.
        qntest::RunOrFail("set -e; cd " + qntest::ShellQuote(Dir->Path()) +
                          "; export MTOOLS_SKIP_CHECK=1; truncate -s 16M small.img;"
                          " printf 'label: dos\\nstart=2048, size=12288, type=6\\nstart=16384, size=12288, type=6\\n'"
                          " | sfdisk -q small.img; echo hello > a.txt;"
                          " for s in 2048 16384; do rm -f v.img; mkfs.fat -F 12 -C v.img 6144 >/dev/null;"
                          " mcopy -i v.img a.txt ::/A.TXT; dd if=v.img of=small.img bs=512 seek=$s conv=notrunc"
                          " status=none; done");
        Made = true;
    }
    static void TearDownTestSuite() {
        delete Common;
        Common = nullptr;
        delete Dir;
        Dir = nullptr;
    }
    void SetUp() override {
        qntest::Settle();
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(0, 0, 760, 480);
        Form->Show();
        Client.OnNewJobPosition = [this](TQnClient*, int32_t P) {
            Positions.push_back(P);
            if (Page) Page->Release();
            Page = nullptr;
            if (P != JP_SelectingPartitions) return;
            Page = new TfrPartitions(Form.get());
            Page->SetAlign(alClient);
            Page->SetParent(Form.get());
            Page->AttachClient(&Client);
            ++PagesMade;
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
    bool WaitAt(int32_t P) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            Application()->ProcessMessages();
            if (EngineAt == P && !Positions.empty() && Positions.back() == P && (P != JP_SelectingPartitions || Page))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    TDrives& Drives() { return *Client.GetEngine()->GetDrives(); }
    TPartitions& Partitions() { return *Client.GetEngine()->GetPartitions(); }
    int32_t FirstOfType(int32_t Type) {
        for (int32_t i = 0; i < Drives().GetCount(); ++i)
            if (Drives().GetItemType(i) == Type) return i;
        return -1;
    }
    // A session over Image (a device-map drive) that waits at the drives page.
    bool StartAtDrives(const std::string& Image) {
        Map = std::make_unique<enginetest::TDeviceMapScope>(
            *Dir, std::vector<std::string>{"drive 0 " + Image + " model=PrtDisk serial=P-129"});
        return Client.StartNewSession(Dir->File("temp.qnb")) && WaitAt(JP_SelectingDrive);
    }
    // The whole scan of item Index and the partition search: the page shows.
    bool ScanToPage(int32_t Index) {
        if (Index < 0) return false;
        TRawFilesCheckersArray checkers;
        GetDefaultRawCheckers(checkers);
        Client.MoveForward_Scan(Index, scWholeScan, checkers, {FSAdapterClassOf<THFSAdapter>()});
        return WaitAt(JP_SelectingPartitions);
    }
    bool ToPage(const std::string& Image) { return StartAtDrives(Image) && ScanToPage(FirstOfType(INDEX_PHYSICAL)); }
    std::vector<TSR_Partition*> Candidates() {
        std::vector<TSR_Partition*> out;
        const TSR_PartitionsList* list = Partitions().PartitionsList();
        for (int32_t i = 0; list && i < list->PartitionsCount(); ++i)
            if (TSR_Partition* p = list->GetPartitions(i)) out.push_back(p);
        return out;
    }
    std::vector<TSR_Partition*> Listed() {
        std::vector<TSR_Partition*> out;
        for (TVirtualNode* n = Page->PartitionsList->GetFirst(); n; n = n->NextSibling)
            out.push_back(Page->NodePartition(n));
        return out;
    }
    TVirtualNode* NodeOf(const TSR_Partition* P) {
        for (TVirtualNode* n = Page->PartitionsList->GetFirst(); n; n = n->NextSibling)
            if (Page->NodePartition(n) == P) return n;
        return nullptr;
    }
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> out;
        for (const TBoxRequest& b : qntest::Boxes().Shown) out.push_back(b.Text);
        return out;
    }
    // Replaces the candidates with plain ones of the partitions tests'
    // kind, one per entry: its layer flags.
    void BuildCandidates(const std::vector<uint32_t>& Layers) {
        TSR_PartitionsList* list = Partitions().PartitionsList();
        list->Clear();
        for (size_t i = 0; i < Layers.size(); ++i)
            NewStaticChild<TSR_Partition>(*list)->InitValues(int32_t(i + 1), Layers[i], {}, uint32_t(2048 + 4096 * i),
                                                             4000, 1000, -1);
        Page->EngineAvailable(JP_SelectingPartitions, nullptr);
    }
    void Paint() {
        Form->Repaint();
        Application()->ProcessMessages();
    }
    // Clicks a point of the list's client area.
    void ClickList(TPoint P) {
        Mouse()->MoveTo(Page->PartitionsList, P.X, P.Y);
        Mouse()->Click(mbLeft);
        Mouse()->MoveTo({0, 0});
        Application()->ProcessMessages();
    }
    TPoint CheckBoxOf(TVirtualNode* Node) {
        const TRect r = Page->PartitionsList->GetDisplayRect(Node);
        for (int32_t x = 0; x < 60; ++x)
            if (Page->PartitionsList->GetHitTestInfoAt(x, r.Top + r.Height() / 2).HitPositions & hiOnItemCheckbox)
                return {x + 2, r.Top + r.Height() / 2};
        return {-1, -1};
    }

    static TdmCommon* Common;
    static qntest::TempDir* Dir;
    static bool Made;
    std::unique_ptr<enginetest::TDeviceMapScope> Map;
    TQnClient Client;
    std::unique_ptr<TForm> Form;
    TfrPartitions* Page = nullptr;
    int32_t PagesMade = 0;
    std::vector<int32_t> Positions;
    int32_t EngineAt = -1;
};
TdmCommon* PartitionsPage::Common = nullptr;
qntest::TempDir* PartitionsPage::Dir = nullptr;
bool PartitionsPage::Made = false;

#define QN_REQUIRE_SMALL_DISK() \
    if (!Made) GTEST_SKIP() << "needs sfdisk, mkfs.fat and mtools"

// The manifest's name of a file system as the page writes it.
std::string ShownFileSystem(const std::string& Fs) {
    if (Fs.rfind("FAT", 0) == 0) return "FAT " + Fs.substr(3);
    return Fs;
}

class RecoveryDiskPage : public PartitionsPage, public ::testing::WithParamInterface<const char*> {};

TEST_P(RecoveryDiskPage, ListsTheCandidatesChecksTheRealVolumesAndLaysThemOut) {
    const std::string image = GetParam();
    QN_REQUIRE_RECOVERY_DISK(image);
    const recovery::TDisk& disk = *recovery::Disks(image).Find(image);
    ASSERT_TRUE(ToPage(disk.Image)) << ::testing::PrintToString(Positions);

    // Every candidate in order, each node pointing at its own.
    const std::vector<TSR_Partition*> candidates = Candidates();
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(Listed(), candidates);
    const int64_t diskSectors = int64_t(std::filesystem::file_size(disk.Image) / 512);
    EXPECT_EQ(Page->GetDiskSectors(), uint64_t(diskSectors));
    EXPECT_EQ(Page->GetBytesPerSector(), 512u);

    // Checked on the first visit: the layer-1 candidates, which are the
    // manifest's volumes.
    std::vector<std::pair<int64_t, int64_t>> checked, volumes;
    std::string expected;
    int32_t selected = 0;
    for (TSR_Partition* p : candidates) {
        const bool layer1 = (p->Layer() & (1u << plLayer1)) != 0;
        EXPECT_EQ(p->GetSelected(), layer1) << p->PartitionNumber();
        EXPECT_EQ(Page->PartitionsList->GetCheckState(NodeOf(p)), layer1 ? csCheckedNormal : csUncheckedNormal);
        std::string fs = PartitionFileSystemText(*p);
        if (layer1) {
            ++selected;
            const auto v = std::find_if(disk.Volumes.begin(), disk.Volumes.end(),
                                        [&](const recovery::TVolume& V) { return V.Start == p->VolumeStart(); });
            if (v != disk.Volumes.end()) {
                fs = ShownFileSystem(v->Fs);
                // NTFS ends a cluster and its backup boot record short of its
                // partition, as its boot record has it.
                const int64_t slack = v->Fs == "NTFS" ? 8 : 0;
                EXPECT_LE(p->VolumeSize(), v->Sectors) << fs;
                EXPECT_GE(p->VolumeSize() + slack, v->Sectors) << fs;
            }
            checked.push_back({p->VolumeStart(), v == disk.Volumes.end() ? -1 : v->Sectors});
        }
        const int64_t bytes = int64_t(p->VolumeSize()) * 512;
        std::string files, folders;
        if (auto* f = dynamic_cast<TSR_FATPartition*>(p)) files = std::to_string(f->FFilesWeight), folders = std::to_string(f->FFoldersWeight);
        if (auto* n = dynamic_cast<TSR_NTFSPartition*>(p)) files = std::to_string(n->FFilesWeight), folders = std::to_string(n->FFoldersWeight);
        if (auto* h = dynamic_cast<TSR_HFSPartition*>(p)) files = std::to_string(h->FFilesMatch);
        auto grouped = [](const std::string& Digits) { return Digits.empty() ? Digits : FormatFloat("###,###,###,##0", int64_t(std::stoll(Digits))); };
        expected += "    " + std::string(layer1 ? "[x] " : "[ ] ") + "Partition " + std::to_string(p->PartitionNumber()) +
                    " " + fs + " | " + FormatByteSize(bytes) + " | " + RankText(*p) + " |  | " + grouped(files) +
                    " | " + grouped(folders) + "\n";
    }
    for (const recovery::TVolume& v : disk.Volumes) volumes.push_back({v.Start, v.Sectors});
    std::sort(checked.begin(), checked.end());
    EXPECT_EQ(checked, volumes);
    EXPECT_EQ(Page->PartitionsList->DumpRows(), expected);
    EXPECT_EQ(Page->GetSelectedCount(), selected);
    EXPECT_EQ(Page->GetMaxSelected(), std::max(6, selected));

    // The layout: one item per checked candidate, at its place.
    std::vector<std::pair<int64_t, int64_t>> laid, selectedAt;
    for (const TQnDiskLayoutItem& item : Page->PartitionsLayout->GetItems()) laid.push_back({item.Start, item.Size});
    for (TSR_Partition* p : candidates)
        if (p->GetSelected()) selectedAt.push_back({p->VolumeStart(), p->VolumeSize()});
    std::sort(laid.begin(), laid.end());
    std::sort(selectedAt.begin(), selectedAt.end());
    EXPECT_EQ(laid, selectedAt);
    EXPECT_TRUE(Page->PartitionsLayout->GetArranged());
    EXPECT_EQ(Page->PartitionsLayout->GetDiskSize(), diskSectors);
    EXPECT_EQ(Page->PartitionsLayout->GetImageIndex(), 33);
    EXPECT_EQ(Page->PartitionsLayout->GetCaption(), "Size: " + FormatByteSize(diskSectors * 512));
    EXPECT_EQ(Page->PartitionsLayoutLabel->GetCaption(),
              "Partitions layout on the disk \"" + Partitions().DiskFriendlyName() + "\":");
    EXPECT_NE(Page->PartitionsLayoutLabel->GetCaption().find("PrtDisk"), std::string::npos);
    for (TTwButton* b : {Page->ProcessButton, Page->BackButton, Page->OptionsButton, Page->ResetSettingsButton})
        EXPECT_TRUE(b->GetEnabled()) << b->GetCaption();

    Paint();
    diskmeretest::SaveGrab(Form.get(), "partitions-" + image.substr(0, image.find('.')));
    ASSERT_TRUE(GrabControlToPNG(Form.get(), ::testing::TempDir() + "UfrPartitions-" + image + ".png"));
}

INSTANTIATE_TEST_SUITE_P(Disks, RecoveryDiskPage, ::testing::Values("mbr.img", "gpt.img", "hfsplus.img"),
                         [](const auto& Info) { return std::string(Info.param).substr(0, std::string(Info.param).find('.')); });

TEST_F(PartitionsPage, TheFormItsColoursAndWithoutTheEngine) {
    QN_REQUIRE_SMALL_DISK();
    // Before the engine: the buttons are off. The styles are those of the
    // module's data module, which may have come before this test's.
    {
        TfrPartitions fresh(nullptr);
        EXPECT_EQ(fresh.GetBoundsRect(), (TRect{0, 0, 674, 404}));
        EXPECT_EQ(fresh.RightPanel->GetWidth(), 184);
        EXPECT_EQ(fresh.RightPanel->GetAlign(), alRight);
        for (TTwButton* b : {fresh.ProcessButton, fresh.BackButton, fresh.OptionsButton, fresh.ResetSettingsButton})
            EXPECT_FALSE(b->GetEnabled()) << b->GetCaption();
        EXPECT_EQ(fresh.ProcessButton->GetCaption(), "Show Files");
        EXPECT_EQ(fresh.ProcessButton->Hint, "Click \"Show Files\" to prepare files list on the selected partitions.");
        EXPECT_EQ(fresh.ProcessButton->GetImageIndex(), 7);
        EXPECT_EQ(fresh.ProcessButton->GetTwStyle(), dmCommon()->ButtonsBoldStyle);
        EXPECT_EQ(fresh.BackButton->GetCaption(), "Back To Devices List");
        EXPECT_EQ(fresh.BackButton->Hint, "Click this button to return back to devices list.");
        EXPECT_EQ(fresh.BackButton->GetImageIndex(), 8);
        EXPECT_EQ(fresh.OptionsButton->GetCaption(), "Advanced Settings");
        EXPECT_EQ(fresh.OptionsButton->Hint, "Tune recovery settings in \"Advanced Settings\" dialog.");
        EXPECT_EQ(fresh.OptionsButton->GetTwStyle(), dmCommon()->MinorButtonsStyle);
        EXPECT_FALSE(fresh.OptionsButton->TabStop);
        EXPECT_EQ(fresh.TopHintLabel->GetCaption(),
                  "Select partitions (place a check mark) that may contain your data and click \"Show Files\" to "
                  "prepare list of files on them.");
        EXPECT_EQ(fresh.PartitionsList->Hint, "Located partitions list.");
        EXPECT_EQ(fresh.PartitionsList->DefaultNodeHeight, 22);
        EXPECT_EQ(fresh.PartitionsList->Indent, 2);
        EXPECT_EQ(fresh.PartitionsList->CheckImageKind, ckXP);
        EXPECT_EQ(fresh.PartitionsList->Images, fresh.SmallPrtImageList);
        std::string header;
        for (int32_t i = 0; i < fresh.PartitionsList->Header.Columns.GetCount(); ++i) {
            const TVirtualTreeColumn* c = fresh.PartitionsList->Header.Columns.GetItem(i);
            header += c->Text + " " + std::to_string(c->GetWidth()) + " " + std::to_string(int(c->Alignment)) + "; ";
        }
        EXPECT_EQ(header, "Partition 150 " + std::to_string(int(taLeftJustify)) + "; Size 68 " +
                              std::to_string(int(taRightJustify)) + "; Suggested 64 " + std::to_string(int(taCenter)) +
                              "; Options 98 " + std::to_string(int(taLeftJustify)) + "; Files Match 76 " +
                              std::to_string(int(taCenter)) + "; Folders Match 76 " + std::to_string(int(taCenter)) + "; ");
        TQnDiskLayout* l = fresh.PartitionsLayout;
        EXPECT_EQ(l->GetStyle(), fresh.LayoutStyle);
        EXPECT_EQ(l->GetItemHeaderStyle(), fresh.LayoutHeaders);
        EXPECT_EQ(l->GetImages(), fresh.SmallPrtImageList);
        EXPECT_EQ(l->GetBorderStyle(), bsNone);
        EXPECT_EQ((std::vector<int32_t>{l->GetItemHeight(), l->GetItemBorderWidth(), l->GetItemHeaderHeight(),
                                        l->GetGutterWidth(), l->GetMargin()}),
                  (std::vector<int32_t>{60, 6, 15, 100, 2}));
        EXPECT_EQ(fresh.LayoutStyle->GetImages(), dmCommon()->HddImageList);
        EXPECT_EQ((std::vector<int32_t>{fresh.LayoutStyle->GetStateWidth(), fresh.LayoutStyle->GetStateHeight(),
                                        fresh.LayoutHeaders->GetStateWidth(), fresh.LayoutHeaders->GetStateHeight(),
                                        fresh.TwButtonStyle2->GetStateWidth(), fresh.TwButtonStyle2->GetStateHeight()}),
                  (std::vector<int32_t>{12, 10, 14, 15, 9, 7}));
        EXPECT_EQ(fresh.CollapseButton->GetWidth(), 9);
        EXPECT_FALSE(fresh.AdvPanel->GetVisible());
        EXPECT_FALSE(fresh.CollapseTimer->GetEnabled());
        EXPECT_EQ(fresh.CollapseTimer->GetInterval(), 10u);
    }

    ASSERT_TRUE(ToPage(Dir->File("small.img"))) << ::testing::PrintToString(Positions);
    EXPECT_EQ(Page->GetAdvPanelState(), 3);
    EXPECT_EQ(Page->GetAdvPanelWidth(), Screen()->PixelsPerInch * 250 / 96);
    EXPECT_EQ(Page->AdvPanel->GetWidth(), 0);
    EXPECT_TRUE(Page->PartitionsLayout->DoubleBuffered);
    // The panel keeps Back at its foot and its buttons above a least height;
    // the layout's title wraps to the band's width.
    const TRect back = Page->BackButton->GetBoundsRect();
    EXPECT_EQ(back.Bottom, Page->RightPanel->GetClientHeight() - 8);
    EXPECT_EQ(Page->RightPanel->GetConstraints().MinHeight,
              Page->OptionsButton->GetTop() + 2 * Page->OptionsButton->GetHeight() + 16);
    Form->SetBounds(0, 0, 900, 520);
    EXPECT_EQ(Page->BackButton->GetBoundsRect().Bottom, Page->RightPanel->GetClientHeight() - 8);
    EXPECT_EQ(Page->PartitionsLayoutLabel->GetWidth(),
              Page->BottomPanel->GetClientWidth() - 2 * Page->PartitionsLayoutLabel->GetLeft());
    EXPECT_EQ(Page->PartitionsLayout->GetWidth(), Page->PartitionsLayoutLabel->GetWidth());
    Form->SetBounds(0, 0, 760, 480);
    // A layer-2 row beside the layer-1 rows, the last one focused.
    BuildCandidates({PRT_LAYER1, PRT_LAYER2, PRT_LAYER1});
    TVirtualNode* last = Page->PartitionsList->GetFirst()->NextSibling->NextSibling;
    Page->PartitionsList->SetFocusedNode(last);
    Page->PartitionsList->SetSelected(last, true);
    Page->PartitionsList->SetFocus();
    Paint();
    diskmeretest::SaveGrab(Form.get(), "partitions-focused");
    const TGrabbedImage focused = GrabControl(Page);
    auto inPage = [&](int32_t X, int32_t Y) {
        return Page->ScreenToClient(Page->PartitionsList->ClientToScreen({X, Y}));
    };
    const TRect row = Page->PartitionsList->GetDisplayRect(last);
    const TRect first = Page->PartitionsList->GetDisplayRect(Page->PartitionsList->GetFirst());
    EXPECT_EQ(row.Height(), 22);
    EXPECT_EQ(Rgb(focused, inPage(row.Left + 300, row.Top + 3)), RgbOf(10646870));
    EXPECT_EQ(Rgb(focused, inPage(first.Left + 300, first.Top + 3)), 0xFFFFFFu);
    EXPECT_EQ(Rgb(focused, inPage(300, -2)), RgbOf(HeaderLineColor));
    EXPECT_EQ(Rgb(focused, {Page->RightPanel->GetLeft() + 4, Page->RightPanel->GetTop() + 4}), RgbOf(PageColor));
    // The layout's gutter face and an item header of the plain kind.
    const TPoint layoutAt = Page->ScreenToClient(Page->PartitionsLayout->ClientToScreen({0, 0}));
    const TQnDiskLayoutItem& item = Page->PartitionsLayout->GetItems().front();
    EXPECT_EQ(Rgb(focused, {layoutAt.X + 3, layoutAt.Y + 3}), 0xE4EAF4u);
    EXPECT_EQ(Rgb(focused, {layoutAt.X + item.ItemRect.Left + 3, layoutAt.Y + item.ItemRect.Top + 7}), 0x3A68B8u);
    bool ghosted = false;
    int32_t image = -1;
    Page->PartitionsListGetImageIndex(Page->PartitionsList, last, ikSelected, 0, ghosted, image);
    EXPECT_EQ(image, 1);

    // The texts as painted: the first column green for layer 1, brown for
    // layer 2, the focused row white.
    auto recorder = std::make_shared<TTextRecorder>();
    SetTextRecorder(recorder);
    GrabControl(Page);
    SetTextRecorder(nullptr);
    auto colourOf = [&](const std::string& Text) {
        // The column is narrow for the text: it ends in an ellipsis.
        for (const TTextCall& c : recorder->Calls)
            if (c.Text.rfind(Text, 0) == 0) return c.Color;
        return TColor(clNone);
    };
    std::string texts;
    for (const TTextCall& c : recorder->Calls) texts += c.Text + "; ";
    EXPECT_EQ(colourOf("Partition 1 "), RGB(0, 160, 0)) << texts;
    EXPECT_EQ(colourOf("Partition 2 "), RGB(160, 109, 0));
    EXPECT_EQ(colourOf("Partition 3 "), clWhite);
    EXPECT_EQ(colourOf(FormatByteSize(4000 * 512)), clBlack);

    // Without the focus the row is grey and its text black.
    Page->BackButton->SetFocus();
    Paint();
    const TGrabbedImage unfocused = GrabControl(Page);
    EXPECT_EQ(Rgb(unfocused, inPage(row.Left + 300, row.Top + 3)), RgbOf(13553358));
    image = -1;
    Page->PartitionsListGetImageIndex(Page->PartitionsList, last, ikSelected, 0, ghosted, image);
    EXPECT_EQ(image, 0);

    // The engine gone: no rows, the buttons off; back: filled once.
    Page->EngineNotAvailable();
    EXPECT_EQ(Page->PartitionsList->GetRootNodeCount(), 0u);
    for (TTwButton* b : {Page->ProcessButton, Page->BackButton, Page->OptionsButton, Page->ResetSettingsButton})
        EXPECT_FALSE(b->GetEnabled()) << b->GetCaption();
    Page->EngineAvailable(JP_SelectingPartitions, nullptr);
    EXPECT_EQ(Page->PartitionsList->GetRootNodeCount(), 3u);
    EXPECT_EQ(Page->GetSelectedCount(), 2);  // the selection kept
}

TEST_F(PartitionsPage, SelectionLimit) {
    QN_REQUIRE_SMALL_DISK();
    ASSERT_TRUE(ToPage(Dir->File("small.img")));
    // Seven candidates of layer 1 are all checked: the limit follows.
    BuildCandidates({PRT_LAYER1, PRT_LAYER1, PRT_LAYER1, PRT_LAYER1, PRT_LAYER1, PRT_LAYER1, PRT_LAYER1, PRT_LAYER2});
    const std::vector<TSR_Partition*> c = Candidates();
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(Page->GetSelectedCount(), 7);
    EXPECT_EQ(Page->GetMaxSelected(), 7);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(c[i]->GetSelected(), i < 7) << i;
    EXPECT_EQ(Page->PartitionsLayout->GetItems().size(), 7u);
    Paint();

    // The eighth: refused with the message, left unchecked.
    const TPoint eighth = CheckBoxOf(NodeOf(c[7]));
    ASSERT_GE(eighth.X, 0);
    ClickList(eighth);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"You can select up to 7 partitions."}));
    EXPECT_EQ(qntest::Boxes().Shown[0].Flags, MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(qntest::Boxes().Shown[0].Caption, Application()->Title);
    EXPECT_EQ(Page->PartitionsList->GetCheckState(NodeOf(c[7])), csUncheckedNormal);
    EXPECT_FALSE(c[7]->GetSelected());
    EXPECT_EQ(Page->GetSelectedCount(), 7);

    // Unchecking at the limit is allowed; then the eighth fits.
    ClickList(CheckBoxOf(NodeOf(c[2])));
    EXPECT_FALSE(c[2]->GetSelected());
    EXPECT_EQ(Page->PartitionsList->GetCheckState(NodeOf(c[2])), csUncheckedNormal);
    EXPECT_EQ(Page->GetSelectedCount(), 6);
    EXPECT_EQ(Page->PartitionsLayout->GetItems().size(), 6u);
    ClickList(eighth);
    EXPECT_TRUE(c[7]->GetSelected());
    EXPECT_EQ(Page->GetSelectedCount(), 7);
    EXPECT_EQ(BoxTexts().size(), 1u);
    // The layout in list order, with the items' captions and hints.
    std::vector<int64_t> starts;
    for (const TQnDiskLayoutItem& item : Page->PartitionsLayout->GetItems()) starts.push_back(item.Start);
    EXPECT_EQ(starts, (std::vector<int64_t>{2048, 6144, 14336, 18432, 22528, 26624, 30720}));
    const TQnDiskLayoutItem& item = Page->PartitionsLayout->GetItems().back();
    EXPECT_EQ(item.Caption, "Partition 8");
    EXPECT_EQ(item.Hint, FormatByteSize(4000 * 512) + ", Unknown,\r\nRank: " + RankText(*c[7]));
    EXPECT_EQ(item.Kind, 0);
}

TEST_F(PartitionsPage, OptionsCellClicks) {
    QN_REQUIRE_SMALL_DISK();
    ASSERT_TRUE(ToPage(Dir->File("small.img")));
    std::vector<TSR_FATPartition*> fats;
    for (TSR_Partition* p : Candidates())
        if (auto* f = dynamic_cast<TSR_FATPartition*>(p); f && f->GetSelected()) fats.push_back(f);
    ASSERT_EQ(fats.size(), 2u);
    TSR_FATPartition* fat = fats[0];
    ASSERT_NE(fat->FFirstFat, 0u);
    ASSERT_NE(fat->FSecondFat, 0u);
    Paint();
    std::vector<TPartitionOptionBox> boxes = Page->NodeOptionBoxes(NodeOf(fat));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Box.Width(), 14);
    diskmeretest::SaveGrab(Form.get(), "partitions-options");
    // The boxes painted where they are clicked: their frames show.
    const TGrabbedImage shown = GrabControl(Page->PartitionsList);
    const TPoint frame{boxes[0].Box.Left + (14 - 13) / 2, boxes[0].Box.Top + 7};
    EXPECT_NE(Rgb(shown, frame), 0xFFFFFFu);

    // The label changes nothing; the box does, at its edges too.
    const bool before = fat->GetUseFirstFAT();
    ClickList({boxes[0].LabelRect.Left + 5, boxes[0].Box.Top + 5});
    EXPECT_EQ(fat->GetUseFirstFAT(), before);
    ClickList({boxes[0].Box.Left, boxes[0].Box.Top});
    EXPECT_EQ(fat->GetUseFirstFAT(), !before);
    ClickList({boxes[0].Box.Right, boxes[0].Box.Bottom});
    EXPECT_EQ(fat->GetUseFirstFAT(), before);
    ClickList({boxes[0].Box.Right + 1, boxes[0].Box.Bottom});
    EXPECT_EQ(fat->GetUseFirstFAT(), before);
    const bool second = fat->GetUseSecondFAT();
    ClickList({boxes[1].Box.Left + 3, boxes[1].Box.Top + 3});
    EXPECT_EQ(fat->GetUseSecondFAT(), !second);
    EXPECT_EQ(fat->GetUseFirstFAT(), before);
    // The painted state follows the candidate.
    EXPECT_EQ(Page->NodeOptionBoxes(NodeOf(fat))[1].Checked, fat->GetUseSecondFAT());

    // Both copies unplaced: an empty cell where clicks change nothing.
    const uint32_t flags = fat->Flags();
    fat->FFirstFat = 0;
    fat->FSecondFat = 0;
    Page->PartitionsList->Invalidate();
    EXPECT_TRUE(Page->NodeOptionBoxes(NodeOf(fat)).empty());
    auto recorder = std::make_shared<TTextRecorder>();
    SetTextRecorder(recorder);
    GrabControl(Page->PartitionsList);
    SetTextRecorder(nullptr);
    int32_t fatLabels = 0;
    const TRect cell = Page->PartitionsList->GetDisplayRect(NodeOf(fat));
    for (const TTextCall& c : recorder->Calls)
        fatLabels += (c.Text == "FAT1" || c.Text == "FAT2") && c.Rect.Top >= cell.Top && c.Rect.Bottom <= cell.Bottom;
    EXPECT_EQ(fatLabels, 0);
    ClickList({boxes[0].Box.Left + 3, boxes[0].Box.Top + 3});
    ClickList({boxes[1].Box.Left + 3, boxes[1].Box.Top + 3});
    EXPECT_EQ(fat->Flags() & ~(PRT_SELECTED), flags & ~(PRT_SELECTED));
}

TEST_F(PartitionsPage, ShowFilesBackAndTheSelectionOnReturn) {
    QN_REQUIRE_SMALL_DISK();
    ASSERT_TRUE(ToPage(Dir->File("small.img")));
    std::vector<TSR_Partition*> c = Candidates();
    std::vector<TSR_FATPartition*> fats;
    for (TSR_Partition* p : c)
        if (auto* f = dynamic_cast<TSR_FATPartition*>(p); f && f->GetSelected()) fats.push_back(f);
    ASSERT_EQ(fats.size(), 2u);

    // Nothing checked: a box, and the worker stays.
    for (TSR_FATPartition* f : fats) ClickList(CheckBoxOf(NodeOf(f)));
    EXPECT_EQ(Page->GetSelectedCount(), 0);
    Positions.clear();
    Page->ProcessButton->Click();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Select partitions."}));
    EXPECT_EQ(qntest::Boxes().Shown[0].Flags, MB_OK | MB_ICONINFORMATION);
    qntest::Settle();
    EXPECT_TRUE(Positions.empty());

    // Back answered No stays.
    qntest::Boxes().Answers = {IDNO};
    Page->BackButton->Click();
    EXPECT_EQ(qntest::Boxes().Shown.back().Text, "Return back to devices list?");
    EXPECT_EQ(qntest::Boxes().Shown.back().Flags, MB_YESNO | MB_ICONQUESTION);
    qntest::Settle();
    EXPECT_TRUE(Positions.empty());

    // The second volume with its first FAT switched: on to the file trees.
    ClickList(CheckBoxOf(NodeOf(fats[1])));
    const bool useFirst = !fats[1]->GetUseFirstFAT();
    const std::vector<TPartitionOptionBox> boxes = Page->NodeOptionBoxes(NodeOf(fats[1]));
    ASSERT_FALSE(boxes.empty());
    ClickList({boxes[0].Box.Left + 2, boxes[0].Box.Top + 2});
    EXPECT_EQ(fats[1]->GetUseFirstFAT(), useFirst);
    Page->ProcessButton->Click();
    ASSERT_TRUE(WaitAt(JP_Files)) << ::testing::PrintToString(Positions);
    EXPECT_NE(std::find(Positions.begin(), Positions.end(), JP_ProcessingPartitions), Positions.end());
    EXPECT_EQ(Client.GetEngine()->GetFiles()->GetVolumesCount(), 1);

    // Back from the files: the page again, with the user's choices.
    Positions.clear();
    Client.MoveBackward();
    ASSERT_TRUE(WaitAt(JP_SelectingPartitions)) << ::testing::PrintToString(Positions);
    c = Candidates();
    fats.clear();
    for (TSR_Partition* p : c)
        if (auto* f = dynamic_cast<TSR_FATPartition*>(p); f && (p->Layer() & (1u << plLayer1))) fats.push_back(f);
    ASSERT_EQ(fats.size(), 2u);
    EXPECT_FALSE(fats[0]->GetSelected());
    EXPECT_TRUE(fats[1]->GetSelected());
    EXPECT_EQ(fats[1]->GetUseFirstFAT(), useFirst);
    EXPECT_EQ(Page->PartitionsList->GetCheckState(NodeOf(fats[0])), csUncheckedNormal);
    EXPECT_EQ(Page->PartitionsList->GetCheckState(NodeOf(fats[1])), csCheckedNormal);
    EXPECT_EQ(Page->GetSelectedCount(), 1);
    EXPECT_EQ(Page->PartitionsLayout->GetItems().size(), 1u);

    // Back answered Yes: the drives page.
    qntest::Boxes().Answers = {IDYES};
    Positions.clear();
    Page->BackButton->Click();
    ASSERT_TRUE(WaitAt(JP_SelectingDrive)) << ::testing::PrintToString(Positions);
    EXPECT_EQ(Page, nullptr);
}

TEST_F(PartitionsPage, AdvancedSettingsWriteTheOptionsIntoTheCandidates) {
    QN_REQUIRE_SMALL_DISK();
    ASSERT_TRUE(StartAtDrives(Dir->File("small.img")));
    Client.GetEngine()->SetDefaultUseFAT2(true);
    ASSERT_TRUE(ScanToPage(FirstOfType(INDEX_PHYSICAL)));
    std::vector<TSR_FATPartition*> fats;
    for (TSR_Partition* p : Candidates())
        if (auto* f = dynamic_cast<TSR_FATPartition*>(p)) fats.push_back(f);
    ASSERT_FALSE(fats.empty());
    for (TSR_FATPartition* f : fats) EXPECT_TRUE(f->GetUseSecondFAT()) << f->PartitionNumber();

    // Cancel changes nothing.
    diskmeretest::WhileShown<TfmOptionsDlg>([](TfmOptionsDlg* D) {
        D->UseFAT2_cb->SetChecked(false);
        D->CancelButton->Click();
    });
    Page->OptionsButton->Click();
    for (TSR_FATPartition* f : fats) EXPECT_TRUE(f->GetUseSecondFAT());

    // OK with the second FAT off: every FAT candidate drops it.
    diskmeretest::WhileShown<TfmOptionsDlg>([](TfmOptionsDlg* D) {
        EXPECT_TRUE(D->UseFAT2_cb->GetChecked());
        D->UseFAT2_cb->SetChecked(false);
        D->OkButton->Click();
    });
    Page->OptionsButton->Click();
    EXPECT_FALSE(Partitions().GetDefaultUseFAT2());
    for (TSR_FATPartition* f : fats) EXPECT_FALSE(f->GetUseSecondFAT()) << f->PartitionNumber();
    EXPECT_EQ(Listed(), std::vector<TSR_Partition*>(fats.begin(), fats.end()));
    for (TSR_FATPartition* f : fats) {
        const std::vector<TPartitionOptionBox> boxes = Page->NodeOptionBoxes(NodeOf(f));
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_FALSE(boxes[1].Checked);
    }
    EXPECT_EQ(Page->GetShownPartition(), nullptr);
}

// The gutter's picture by the kind of the scanned item: a disk image made
// of the map's drive, scanned by the session, and the drive itself.
TEST_F(PartitionsPage, TheLayoutPictureOfADiskImage) {
    QN_REQUIRE_SMALL_DISK();
    std::string readErrors;
    Client.OnDiskReadError = [&readErrors](TDrives& D, int32_t Index, TStaticLeaf*, uint32_t Sector,
                                           const std::string& Message, bool, TOnReadSectorErrorAction& Action) {
        readErrors += D.GetFriendlyName(Index) + " " + std::to_string(Sector) + " " + Message + "; ";
        Action = rseaIgnore;
    };
    ASSERT_TRUE(StartAtDrives(Dir->File("small.img")));
    const int32_t disk = FirstOfType(INDEX_PHYSICAL);
    TDiskImageWriter writer;
    std::string image = Dir->File("page.qni");
    ASSERT_EQ(writer.CopyDisk(image, false, Drives(), Drives().GetItemIdByIndex(disk), 0,
                              uint32_t(Drives().GetSectorsCount(disk)), 0),
              cdrOk);
    ASSERT_TRUE(Drives().AddDiskImage(image, false));
    // The worker lists the devices again, the image among them.
    EngineAt = -1;
    Positions.clear();
    Client.MoveBackward();
    ASSERT_TRUE(WaitAt(JP_SelectingDrive));
    ASSERT_GE(FirstOfType(INDEX_DISK_IMAGE), 0);
    ASSERT_TRUE(ScanToPage(FirstOfType(INDEX_DISK_IMAGE)));
    EXPECT_EQ(Page->PartitionsLayout->GetImageIndex(), 34);
    EXPECT_EQ(readErrors, "");
    EXPECT_EQ(PartitionsLayoutImageIndex(Drives(), FirstOfType(INDEX_PHYSICAL)), 33);
    EXPECT_EQ(PartitionsLayoutImageIndex(Drives(), -1), 33);
}

}  // namespace
