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
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../engine/recovery/RecoverySupport.h"
#include "../ui/UITestSupport.h"
#include "ModuleDialogsTestSupport.h"
#include "PageGrabs.h"
#include "diskmere/PartitionRecordGroups.h"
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
#include "engine/hfs/QnHFS.h"
#include "engine/hfsadapter/QnHFSPartitions.h"
#include "engine/images/QnDiskImages.h"
#include "engine/partitions/QnPartitions.h"
#include "engine/startup/QnEngineStartup.h"
#include "platform/FormatText.h"
#include "session/QnClient.h"
#include "support/TestSupport.h"
#include "ui/Grab.h"
#include "ui/Input.h"
#include "ui/StdCtrls.h"
#include "ui/UIClock.h"

using namespace diskmere;

namespace {

// The mask drops the pixel's top byte, so a grabbed pixel compares equal to a plain RRGGBB number
// whatever that byte holds.
uint32_t Rgb(const TGrabbedImage& Image, TPoint P) { return Image.Pixel(P.X, P.Y) & 0xFFFFFF; }
// A TColor has red in its low byte, while a grabbed pixel has it in the third. The outer bytes
// change places: RGB(160, 109, 0) is 0x006DA0 as a TColor and becomes 0xA06D00 here.
uint32_t RgbOf(TColor Bgr) { return ((Bgr & 0xFF) << 16) | (Bgr & 0xFF00) | ((Bgr >> 16) & 0xFF); }

// The percent sign in the format multiplies by 100, so the rank, which is already a percentage, is
// divided by 100 first. The first test checks this against the plain "0.00" format with the sign
// appended.
std::string RankText(const TSR_Partition& P) { return FormatFloat("##0.00%", P.GetRank() / 100); }

// ---- the tables, over candidates made here ----

TEST(PartitionsPageTables, CellTextsColoursAndLayoutItems) {
    // The table tests do without the page fixture, whose suite set-up makes this call for the page
    // tests, so they make it themselves before creating candidates.
    InitializeEngineClasses();
    auto fat = NewStatic<TSR_FATPartition>();
    // The tests here rely on the number, the flags, the start sector and the sector count. For
    // this candidate they are 3, FAT 16 from a boot record in layer 1, 2048 and 12288, so the size
    // cell must show 12288 * 512 = 6,291,456 bytes.
    fat->InitValues(3, FAT_PRT_FROM_BOOT16 | FAT_PRT_FAT16 | PRT_LAYER1, {}, 2048, 12288, 4000, -1);
    fat->FBoot.SectorsCnt = 12288;
    // Seven digits need two group separators, so the cell must read 1,234,567.
    fat->FFilesWeight = 1234567;
    fat->FFoldersWeight = 12;
    auto ntfs = NewStatic<TSR_NTFSPartition>();
    ntfs->InitValues(1, NTFS_PRT_FROM_FIRST_BOOT | PRT_LAYER2, {}, 63, 2000000, 1, -1);
    // A weight of zero must be shown as 0. An empty cell has another meaning: the kind has no such
    // figure, as in the plain candidate's row.
    ntfs->FFilesWeight = 0;
    ntfs->FFoldersWeight = 1000;
    // No layer flag is set here, which makes this the row whose first column must stay black.
    auto raw = NewStatic<TSR_RAWPartition>();
    raw->InitValues(2, 0, {}, 0, 100, 0, -1);
    raw->FFilesWeight = 5;
    raw->FFoldersWeight = 6;
    auto hfs = NewStatic<TSR_HFSPartition>();
    hfs->InitValues(4, 0, {}, 64, 4096, 100, -1);
    hfs->FFSType = ptHFSPlus;
    // HFS candidates give a files figure but no folders figure, so the last cell of this row is
    // expected empty.
    hfs->FFilesMatch = 77;
    auto plain = NewStatic<TSR_Partition>();
    // With both layer bits set the first column must come out green, not brown: layer 1 takes
    // precedence over layer 2.
    plain->InitValues(5, PRT_LAYER1 | PRT_LAYER2, {}, 10, 20, 10, -1);

    // One row holds what a candidate must look like in the list and in the layout. The layout hint
    // needs no field of its own, because it is put together from the same cell texts.
    struct TRow {
        const TSR_Partition* P;
        std::vector<std::string> Cells;  // columns 0 .. 5
        TColor Column0;                  // the first column of a row without the focus
        uint8_t Kind;
    };
    // The fourth text is empty in these rows, because the options column shows painted check boxes
    // instead of a cell text.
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
    // Ties the percent format used by RankText to the rank itself, so that an error in the scale
    // cannot hide by being made on both sides of the row checks.
    EXPECT_EQ(RankText(*fat), FormatFloat("0.00", fat->GetRank()) + "%");
    for (const TRow& r : rows) {
        for (TColumnIndex c = 0; c < 6; ++c) EXPECT_EQ(PartitionCellText(*r.P, c, 512), r.Cells[size_t(c)]) << c;
        EXPECT_EQ(PartitionTextColor(*r.P, 0, false, true), r.Column0) << r.Cells[0];
        // On the current row the layer colour gives way: the text is white while the list has the
        // focus and black once it has lost it. The page test below sees the same two states
        // painted.
        EXPECT_EQ(PartitionTextColor(*r.P, 0, true, true), clWhite);
        EXPECT_EQ(PartitionTextColor(*r.P, 0, true, false), clBlack);
        // The layer colours belong to the first column. The other five stay black even for a
        // layer-1 or layer-2 candidate.
        for (TColumnIndex c = 1; c < 6; ++c) EXPECT_EQ(PartitionTextColor(*r.P, c, false, true), clBlack);
        EXPECT_EQ(PartitionLayoutKind(*r.P), r.Kind) << r.Cells[0];
        // The hint is made of the size, the file system and the rank. The prefix "Partition 3 " is
        // 12 characters long, so substr(12) leaves the file system name; this holds while the
        // numbers in the table have one digit.
        EXPECT_EQ(PartitionLayoutHint(*r.P, 512), r.Cells[1] + ", " + r.Cells[0].substr(12) + ",\r\nRank: " + r.Cells[2]);
    }
    // The FAT kinds by their flags; a size past 64 bits stays the largest.
    const std::pair<uint32_t, uint8_t> kinds[] = {{FAT_PRT_FAT32, 1}, {FAT_PRT_FAT16, 2}, {0, 3}};
    for (const auto& [flags, kind] : kinds) {
        // A new candidate for each pair, so that no flag of the previous one is left. With neither
        // the FAT32 nor the FAT16 flag the kind must be 3.
        auto f = NewStatic<TSR_FATPartition>();
        f->InitValues(1, flags, {}, 0, 1, 1, -1);
        EXPECT_EQ(PartitionLayoutKind(*f), kind);
    }
    // The largest sector count times the largest sector size is about 1.8e19 bytes, above the
    // signed 64-bit limit of about 9.2e18. The size must then stop at that limit instead of
    // wrapping to a negative or small number.
    auto huge = NewStatic<TSR_NTFSPartition>();
    huge->InitValues(1, 0, {}, 0, 0xFFFFFFFFu, 1, -1);
    EXPECT_EQ(PartitionCellText(*huge, 1, 0xFFFFFFFFu), FormatByteSize(INT64_MAX));
    // With 512-byte sectors the same count is about 2.2e12 bytes, which fits, so here the exact
    // product is expected.
    EXPECT_EQ(PartitionCellText(*huge, 1, 512), FormatByteSize(0xFFFFFFFFLL * 512));
}

TEST(PartitionsPageTables, OptionBoxesAndTheirClicks) {
    InitializeEngineClasses();
    // The box: a square of the cell's height, shrunk by a fifth of its side.
    TRect cell{100, 40, 198, 62};
    // The cell is 22 high, so the square starts as 22 by 22, and 22 / 5 = 4 comes off each side.
    // That gives 104, 44 to 118, 58, a box 14 across.
    EXPECT_EQ(OptionCheckBoxRect(cell), (TRect{104, 44, 118, 58}));
    // The call also changes its argument: the cell's left edge moves past the full square, from
    // 100 to 100 + 22 = 122. What remains is the room for the label and for a further box.
    EXPECT_EQ(cell, (TRect{122, 40, 198, 62}));

    auto fat = NewStatic<TSR_FATPartition>();
    fat->InitValues(1, FAT_PRT_FROM_BOOT16 | FAT_PRT_USE_FAT1 | FAT_PRT_USE_FAT2, {}, 0, 100, 1, -1);
    // A non-zero sector marks a FAT copy as placed, and only placed copies get a box. The values
    // themselves do not matter for the boxes.
    fat->FFirstFat = 1;
    fat->FSecondFat = 9;
    const TRect at{100, 40, 198, 62};
    // The last argument is the width of the "FAT1" label in pixels. Passing it in keeps the
    // expected positions independent of any font.
    std::vector<TPartitionOptionBox> boxes = PartitionOptionBoxes(*fat, at, 25);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Label, "FAT1");
    EXPECT_EQ(boxes[0].Box, (TRect{104, 44, 118, 58}));
    EXPECT_EQ(boxes[0].LabelRect, (TRect{122, 40, 198, 62}));
    EXPECT_TRUE(boxes[0].Checked);
    // After "FAT1" the cell moves on by its width.
    EXPECT_EQ(boxes[1].Label, "FAT2");
    // The first label starts at 122 and is 25 wide, so the second square starts at 147. Less the 4
    // on each side, the box runs from 151 to 165, and its label starts at 147 + 22 = 169.
    EXPECT_EQ(boxes[1].Box, (TRect{151, 44, 165, 58}));
    EXPECT_EQ(boxes[1].LabelRect.Left, 169);

    // Edges count; the label and the gaps do not.
    struct TClick {
        // The expected option counts only when Hit is true; in the rows that miss it is a filler.
        TPoint P;
        bool Hit;
        TPartitionOption Option;
    };
    const TClick clicks[] = {{{104, 44}, true, poFirstFAT}, {{118, 58}, true, poFirstFAT},
                             {{111, 51}, true, poFirstFAT}, {{103, 51}, false, poFirstFAT},
                             {{119, 51}, false, poFirstFAT}, {{111, 59}, false, poFirstFAT},
                             {{130, 51}, false, poFirstFAT}, {{151, 44}, true, poSecondFAT},
                             {{165, 58}, true, poSecondFAT}, {{175, 51}, false, poFirstFAT}};
    // The points probe the box edges from both sides: x = 104 and 118 hit while 103 and 119 miss,
    // and y = 58 hits while 59 misses. The right and bottom edges belong to the box, unlike the
    // usual reading of a rectangle.
    for (const TClick& c : clicks) {
        // Starts as an option that no expected hit has, so a hit that reported success without
        // storing its option would be noticed.
        TPartitionOption option = poCatalogOnly;
        EXPECT_EQ(PartitionOptionAt(boxes, c.P, option), c.Hit) << c.P.X << "," << c.P.Y;
        if (c.Hit) EXPECT_EQ(option, c.Option);
    }
    // Each toggle must flip its own flag and leave the other copy's flag alone, which is why the
    // second FAT is checked after the first one is switched.
    TogglePartitionOption(*fat, poFirstFAT);
    EXPECT_FALSE(fat->GetUseFirstFAT());
    EXPECT_TRUE(fat->GetUseSecondFAT());
    TogglePartitionOption(*fat, poSecondFAT);
    EXPECT_FALSE(fat->GetUseSecondFAT());

    // Only the copies that were placed have a box.
    fat->FFirstFat = 0;
    boxes = PartitionOptionBoxes(*fat, at, 25);
    // With the first copy gone, the box of the second moves to the front of the cell at 104; no
    // gap is left for the missing one.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Label, "FAT2");
    EXPECT_EQ(boxes[0].Box.Left, 104);
    // With both copies at sector 0 there is nothing to choose, and the cell stays empty.
    fat->FSecondFat = 0;
    EXPECT_TRUE(PartitionOptionBoxes(*fat, at, 25).empty());

    // NTFS with its $MFT, not RAW.
    auto ntfs = NewStatic<TSR_NTFSPartition>();
    ntfs->InitValues(1, 0, {}, 0, 100, 1, -1);
    // A fresh NTFS candidate has no $MFT sector yet, so it has no box; setting the sector is
    // enough to bring the box in.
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
    // The same sector that gives an NTFS candidate its box must have no effect here: the RAW kind
    // alone rules the box out.
    raw->FMFT = 16;
    EXPECT_TRUE(PartitionOptionBoxes(*raw, at, 25).empty());

    // HFS: only a volume header or MDB of its own gives the catalog box.
    auto hfs = NewStatic<TSR_HFSPartition>();
    hfs->InitValues(1, HFS_PRT_HAS_HFS_WRAPPER | HFS_PRT_HAS_PARTITION_RECORD, {}, 0, 100, 1, -1);
    // The valid items are a set of bits numbered by the vi constants. These two, the wrapper's MDB
    // and the partition record, are the items that do not bring the catalog box.
    EXPECT_EQ(hfs->GetValidItems(), (1u << viWrapperMDB) | (1u << viPrtRecord));
    EXPECT_TRUE(PartitionOptionBoxes(*hfs, at, 25).empty());
    // Each flag is tried alone on its own candidate, which proves that any one of the four is
    // enough for the catalog box.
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
    // googletest calls this once for each suite built on the fixture, including the two
    // parameterised ones, so the data module and the directory are made and freed again per suite.
    static void SetUpTestSuite() {
        InitializeEngineClasses();
        Common = new TdmCommon(nullptr);
        // The directory is made before the tools are looked for. The recovery disk tests keep
        // their device map and session file in it and must have it even where the small images
        // cannot be built.
        Dir = new qntest::TempDir();
        // Leaving here keeps Made false, and the tests over the small images then skip themselves
        // through QN_REQUIRE_SMALL_DISK.
        if (!qntest::HaveTool("sfdisk") || !qntest::HaveTool("mkfs.fat") || !qntest::HaveTool("mcopy")) return;
        // Two FAT volumes, for the page's own paths.
        qntest::RunOrFail("set -e; cd " + qntest::ShellQuote(Dir->Path()) +
                          "; export MTOOLS_SKIP_CHECK=1; truncate -s 16M small.img;"
                          " printf 'label: dos\\nstart=2048, size=12288, type=6\\nstart=16384, size=12288, type=6\\n'"
                          " | sfdisk -q small.img; echo hello > a.txt;"
                          " for s in 2048 16384; do rm -f v.img; mkfs.fat -F 12 -C v.img 6144 >/dev/null;"
                          " mcopy -i v.img a.txt ::/A.TXT; dd if=v.img of=small.img bs=512 seek=$s conv=notrunc"
                          " status=none; done");
        // One FAT 16 volume with folders and files but neither a partition
        // table nor its boot sector: its size comes from the FATs alone.
        qntest::RunOrFail("set -e; cd " + qntest::ShellQuote(Dir->Path()) +
                          "; export MTOOLS_SKIP_CHECK=1; truncate -s 16M bare.img; rm -f v.img;"
                          " mkfs.fat -F 16 -s 1 -C v.img 12288 >/dev/null; mmd -i v.img ::/DOCS ::/DOCS/OLD;"
                          " for n in 1 2 3; do mcopy -i v.img a.txt ::/DOCS/F$n.TXT; mcopy -i v.img a.txt"
                          " ::/DOCS/OLD/G$n.TXT; done; dd if=/dev/zero of=v.img bs=512 count=1 conv=notrunc"
                          " status=none; dd if=v.img of=bare.img bs=512 seek=2048 conv=notrunc status=none");
        // Set last, after both images have been written. mkfs.fat counts in blocks of 1 KiB, so
        // the 6144 blocks of a small volume are the 12288 sectors that its partition entry states,
        // at sectors 2048 and 16384. The bare volume has 12288 blocks, 24576 sectors, and lies at
        // sector 2048.
        Made = true;
    }
    // Frees what the suite set-up made and clears the statics, which the next suite on this
    // fixture fills again.
    static void TearDownTestSuite() {
        delete Common;
        Common = nullptr;
        delete Dir;
        Dir = nullptr;
    }
    // The form and the three client handlers stand in for the program's main window. A new job
    // position makes or drops the page, then the engine becoming available fills it. The session
    // itself is started later by the test through StartAtDrives.
    void SetUp() override {
        qntest::Settle();
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(0, 0, 760, 480);
        Form->Show();
        // A position change ends the page of the previous position. The pointer is cleared at
        // once, so that the engine handlers and WaitAt see no page until a new one has been made.
        Client.OnNewJobPosition = [this](TQnClient*, int32_t P) {
            Positions.push_back(P);
            if (Page) Page->Release();
            Page = nullptr;
            // No other position has a page in these tests. Page therefore stays null at the drives
            // and the files, and the handlers below have to check it.
            if (P != JP_SelectingPartitions) return;
            Page = new TfrPartitions(Form.get());
            Page->SetAlign(alClient);
            Page->SetParent(Form.get());
            // Attached after the page has its parent and before the engine is announced, since the
            // page is filled from the client's engine.
            Page->AttachClient(&Client);
            ++PagesMade;
        };
        // Remembers where the worker is waiting and hands the engine to the page, if there is one.
        // WaitAt depends on this value.
        Client.OnEngineAvalable = [this](TQnClient*, int32_t P, TEngine* E) {
            EngineAt = P;
            if (Page) Page->EngineAvailable(P, E);
        };
        Client.OnEngineIsNotAvalable = [this](TQnClient*, int32_t, TEngine*) {
            // No job position equals -1 in what the tests wait for, so a wait cannot succeed while
            // the engine is away.
            EngineAt = -1;
            if (Page) Page->EngineNotAvailable();
        };
    }
    // The order matters. The session is closed while the form, the page and the device map used by
    // its handlers and drives still exist; after that the form goes, and the map goes last.
    void TearDown() override {
        Client.CloseSession();
        Form.reset();
        Map.reset();
        qntest::Settle();
        qntest::RestoreTestServices();
    }
    // Runs the message loop until the worker waits at position P, or gives up after 120 seconds
    // and returns false. The state of an earlier visit also satisfies it, so a test that returns
    // to a position it has already seen clears Positions first.
    bool WaitAt(int32_t P) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            // The wait has to keep the message loop going, because the page and the client's
            // handlers run on this thread.
            Application()->ProcessMessages();
            if (EngineAt == P && !Positions.empty() && Positions.back() == P && (P != JP_SelectingPartitions || Page))
                return true;
            // A pause of one millisecond keeps the wait from using up a whole processor while the
            // worker scans.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Both helpers take the engine straight from the client without a check, so they are for use
    // after a successful wait, while the engine is available.
    TDrives& Drives() { return *Client.GetEngine()->GetDrives(); }
    TPartitions& Partitions() { return *Client.GetEngine()->GetPartitions(); }
    // Gives the first match in list order, or -1 when there is none. ScanToPage turns that -1 into
    // a plain failure.
    int32_t FirstOfType(int32_t Type) {
        for (int32_t i = 0; i < Drives().GetCount(); ++i)
            if (Drives().GetItemType(i) == Type) return i;
        return -1;
    }
    // A session over Image (a device-map drive) that waits at the drives page.
    bool StartAtDrives(const std::string& Image) {
        // The map must be in place before the session starts, because the worker lists its devices
        // from it. It is a member so that it outlives this call. The model name PrtDisk is looked
        // for again in the title of the layout.
        Map = std::make_unique<enginetest::TDeviceMapScope>(
            *Dir, std::vector<std::string>{"drive 0 " + Image + " model=PrtDisk serial=P-129"});
        return Client.StartNewSession(Dir->File("temp.qnb")) && WaitAt(JP_SelectingDrive);
    }
    // The whole scan of item Index and the partition search: the page shows.
    bool ScanToPage(int32_t Index) {
        // Catches the -1 of FirstOfType, so a missing device fails the caller's assertion instead
        // of starting a scan.
        if (Index < 0) return false;
        TRawFilesCheckersArray checkers;
        GetDefaultRawCheckers(checkers);
        // The HFS adapter has to be named for the scan; the recovery images with HFS and HFS+
        // volumes depend on it.
        Client.MoveForward_Scan(Index, scWholeScan, checkers, {FSAdapterClassOf<THFSAdapter>()});
        return WaitAt(JP_SelectingPartitions);
    }
    bool ToPage(const std::string& Image) { return StartAtDrives(Image) && ScanToPage(FirstOfType(INDEX_PHYSICAL)); }
    // The engine tree's candidates in their own order. A missing list gives an empty result, so
    // callers that loop over it should first assert that it is not empty.
    std::vector<TSR_Partition*> Candidates() {
        std::vector<TSR_Partition*> out;
        const TSR_PartitionsList* list = Partitions().PartitionsList();
        for (int32_t i = 0; list && i < list->PartitionsCount(); ++i)
            if (TSR_Partition* p = list->GetPartitions(i)) out.push_back(p);
        return out;
    }
    // Reads the candidates back from the list's nodes. A node without a candidate stays in the
    // result as null, so a comparison with Candidates() fails on it rather than passing over it.
    std::vector<TSR_Partition*> Listed() {
        std::vector<TSR_Partition*> out;
        for (TVirtualNode* n = Page->PartitionsList->GetFirst(); n; n = n->NextSibling)
            out.push_back(Page->NodePartition(n));
        return out;
    }
    // Returns null when no row shows the candidate.
    TVirtualNode* NodeOf(const TSR_Partition* P) {
        for (TVirtualNode* n = Page->PartitionsList->GetFirst(); n; n = n->NextSibling)
            if (Page->NodePartition(n) == P) return n;
        return nullptr;
    }
    // The texts of the message boxes recorded so far. The record grows through a test, so a test
    // that wants to see one action's boxes clears it before that action.
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> out;
        for (const TBoxRequest& b : qntest::Boxes().Shown) out.push_back(b.Text);
        return out;
    }
    // Replaces the candidates with plain ones of the partitions tests'
    // kind, one per entry: its layer flags.
    void BuildCandidates(const std::vector<uint32_t>& Layers) {
        // Clearing the list ends the candidates the scan had found; callers fetch the pointers
        // again after this. Entry i starts at 2048 + 4096 * i and has 4000 sectors, so the volumes
        // never overlap: the third lies at 10240.
        TSR_PartitionsList* list = Partitions().PartitionsList();
        list->Clear();
        for (size_t i = 0; i < Layers.size(); ++i)
            NewStaticChild<TSR_Partition>(*list)->InitValues(int32_t(i + 1), Layers[i], {}, uint32_t(2048 + 4096 * i),
                                                             4000, 1000, -1);
        // The page does not watch the tree. Announcing the engine again makes it read the new
        // candidates and choose the checked ones afresh.
        Page->EngineAvailable(JP_SelectingPartitions, nullptr);
    }
    // Repaints the form and then lets the pending messages run, so that grabs and hit tests see
    // the settled state.
    void Paint() {
        Form->Repaint();
        Application()->ProcessMessages();
    }
    // Clicks a point of the list's client area.
    void ClickList(TPoint P) {
        // The pointer is taken away after the click, so that it does not rest over the list in the
        // next grab.
        Mouse()->MoveTo(Page->PartitionsList, P.X, P.Y);
        Mouse()->Click(mbLeft);
        Mouse()->MoveTo({0, 0});
        Application()->ProcessMessages();
    }
    // Finds the check box by asking the list itself. It walks the first 60 pixels along the middle
    // of the row and returns a point two pixels inside the first hit, so the tests need not know
    // the indent. No hit gives -1, -1.
    TPoint CheckBoxOf(TVirtualNode* Node) {
        const TRect r = Page->PartitionsList->GetDisplayRect(Node);
        for (int32_t x = 0; x < 60; ++x)
            if (Page->PartitionsList->GetHitTestInfoAt(x, r.Top + r.Height() / 2).HitPositions & hiOnItemCheckbox)
                return {x + 2, r.Top + r.Height() / 2};
        return {-1, -1};
    }

    // Shared by the tests of a suite, because building the images and the data module once per
    // test would be slow.
    static TdmCommon* Common;
    static qntest::TempDir* Dir;
    // True once the small images exist; the tests over them skip otherwise.
    static bool Made;
    // Holds the device map for as long as the session may read from it; TearDown releases it after
    // closing the session.
    std::unique_ptr<enginetest::TDeviceMapScope> Map;
    TQnClient Client;
    std::unique_ptr<TForm> Form;
    // Owned by the form. It is null at every position but the partitions page, and a test must not
    // keep a copy across a change of position.
    TfrPartitions* Page = nullptr;
    int32_t PagesMade = 0;
    // The job positions reported since the last clear, oldest first. Tests clear it to prove that
    // an action caused no move, or to wait for a fresh one.
    std::vector<int32_t> Positions;
    // The position at which the engine is available now, or -1 while it is not.
    int32_t EngineAt = -1;
};
TdmCommon* PartitionsPage::Common = nullptr;
qntest::TempDir* PartitionsPage::Dir = nullptr;
bool PartitionsPage::Made = false;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: from a
// helper it would leave just the helper, and the test would go on.
#define QN_REQUIRE_SMALL_DISK() \
    if (!Made) GTEST_SKIP() << "needs sfdisk, mkfs.fat and mtools"

// The manifest's name of a file system as the page writes it.
std::string ShownFileSystem(const std::string& Fs) {
    // The manifest writes FAT16 where the page writes FAT 16. Names that do not begin with FAT are
    // the same in both.
    if (Fs.rfind("FAT", 0) == 0) return "FAT " + Fs.substr(3);
    return Fs;
}

// The parameter is the file name of a recovery image. The tests get the session and the page
// helpers from PartitionsPage.
class RecoveryDiskPage : public PartitionsPage, public ::testing::WithParamInterface<const char*> {};

TEST_P(RecoveryDiskPage, ListsTheCandidatesChecksTheRealVolumesAndLaysThemOut) {
    const std::string image = GetParam();
    QN_REQUIRE_RECOVERY_DISK(image);
    const recovery::TDisk& disk = *recovery::Disks(image).Find(image);
    // On failure the positions passed so far are printed, which shows how far the worker got.
    ASSERT_TRUE(ToPage(disk.Image)) << ::testing::PrintToString(Positions);

    // Every candidate in order, each node pointing at its own.
    const std::vector<TSR_Partition*> candidates = Candidates();
    // Without this an empty list would pass the loops below without checking anything.
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(Listed(), candidates);
    const int64_t diskSectors = int64_t(std::filesystem::file_size(disk.Image) / 512);
    EXPECT_EQ(Page->GetDiskSectors(), uint64_t(diskSectors));
    EXPECT_EQ(Page->GetBytesPerSector(), 512u);

    // Checked on the first visit: the layer-1 candidates, which are the
    // manifest's volumes.
    std::vector<std::pair<int64_t, int64_t>> checked, volumes;
    // Collects the whole text that the list's dump should give, one line per candidate, so that a
    // single comparison covers the check marks, the cells and the order of the rows.
    std::string expected;
    int32_t selected = 0;
    for (TSR_Partition* p : candidates) {
        // Layer() is a set of bits numbered by the pl constants, hence the shift.
        const bool layer1 = (p->Layer() & (1u << plLayer1)) != 0;
        EXPECT_EQ(p->GetSelected(), layer1) << p->PartitionNumber();
        EXPECT_EQ(Page->PartitionsList->GetCheckState(NodeOf(p)), layer1 ? csCheckedNormal : csUncheckedNormal);
        // The page's own name is used for candidates outside the manifest. For a real volume it is
        // replaced by the manifest's name below, so the row check does not merely compare the page
        // with itself.
        std::string fs = PartitionFileSystemText(*p);
        if (layer1) {
            ++selected;
            // A candidate and a manifest volume are matched by their start sector alone; the size
            // is checked afterwards.
            const auto v = std::find_if(disk.Volumes.begin(), disk.Volumes.end(),
                                        [&](const recovery::TVolume& V) { return V.Start == p->VolumeStart(); });
            if (v != disk.Volumes.end()) {
                fs = ShownFileSystem(v->Fs);
                // NTFS ends a cluster and its backup boot record short of its
                // partition, as its boot record has it.
                const int64_t slack = v->Fs == "NTFS" ? 8 : 0;
                // The two bounds together allow NTFS up to 8 sectors less than the manifest says
                // and demand the exact size of other file systems. A manifest size of 20000
                // accepts 19992 to 20000 for NTFS.
                EXPECT_LE(p->VolumeSize(), v->Sectors) << fs;
                EXPECT_GE(p->VolumeSize() + slack, v->Sectors) << fs;
            }
            // The manifest's size is stored, since the candidate's own may differ within the slack
            // already checked. A checked candidate at a place the manifest does not list gets -1,
            // which no volume has, so the comparison below fails.
            checked.push_back({p->VolumeStart(), v == disk.Volumes.end() ? -1 : v->Sectors});
        }
        const int64_t bytes = int64_t(p->VolumeSize()) * 512;
        std::string files, folders;
        // The figures are read from the candidate's own kind. A kind without a figure leaves the
        // string empty, which has to appear as an empty cell.
        if (auto* f = dynamic_cast<TSR_FATPartition*>(p)) files = std::to_string(f->FFilesWeight), folders = std::to_string(f->FFoldersWeight);
        if (auto* n = dynamic_cast<TSR_NTFSPartition*>(p)) files = std::to_string(n->FFilesWeight), folders = std::to_string(n->FFoldersWeight);
        if (auto* h = dynamic_cast<TSR_HFSPartition*>(p)) files = std::to_string(h->FFilesMatch);
        // Empty stays empty; anything else is grouped in thousands as the cells are.
        auto grouped = [](const std::string& Digits) { return Digits.empty() ? Digits : FormatFloat("###,###,###,##0", int64_t(std::stoll(Digits))); };
        // Follows the layout of the list's dump: check mark, name, then the cells between bars.
        // The two bars with nothing between them are the options column, which has no text.
        expected += "    " + std::string(layer1 ? "[x] " : "[ ] ") + "Partition " + std::to_string(p->PartitionNumber()) +
                    " " + fs + " | " + FormatByteSize(bytes) + " | " + RankText(*p) + " |  | " + grouped(files) +
                    " | " + grouped(folders) + "\n";
    }
    for (const recovery::TVolume& v : disk.Volumes) volumes.push_back({v.Start, v.Sectors});
    // Only the checked candidates are sorted. The manifest's volumes are compared in the order
    // they are listed, so that order has to be by start sector.
    std::sort(checked.begin(), checked.end());
    EXPECT_EQ(checked, volumes);
    EXPECT_EQ(Page->PartitionsList->DumpRows(), expected);
    EXPECT_EQ(Page->GetSelectedCount(), selected);
    // The limit is six unless more candidates than that are checked on the first visit; then it
    // equals their number. SelectionLimit below goes through the case of seven.
    EXPECT_EQ(Page->GetMaxSelected(), std::max(6, selected));

    // The layout: one item per checked candidate, at its place.
    std::vector<std::pair<int64_t, int64_t>> laid, selectedAt;
    // Both sides are sorted before they are compared, since here the places and sizes count and
    // not the order of the items.
    for (const TQnDiskLayoutItem& item : Page->PartitionsLayout->GetItems()) laid.push_back({item.Start, item.Size});
    for (TSR_Partition* p : candidates)
        if (p->GetSelected()) selectedAt.push_back({p->VolumeStart(), p->VolumeSize()});
    std::sort(laid.begin(), laid.end());
    std::sort(selectedAt.begin(), selectedAt.end());
    EXPECT_EQ(laid, selectedAt);
    EXPECT_TRUE(Page->PartitionsLayout->GetArranged());
    EXPECT_EQ(Page->PartitionsLayout->GetDiskSize(), diskSectors);
    // 33 is the picture for a physical drive; a scanned disk image gets 34, which a later test
    // checks.
    EXPECT_EQ(Page->PartitionsLayout->GetImageIndex(), 33);
    EXPECT_EQ(Page->PartitionsLayout->GetCaption(), "Size: " + FormatByteSize(diskSectors * 512));
    EXPECT_EQ(Page->PartitionsLayoutLabel->GetCaption(),
              "Partitions layout on the disk \"" + Partitions().DiskFriendlyName() + "\":");
    // Names the drive's model outright. The comparison above builds its expectation from the
    // engine's own name and would also pass if that name were empty.
    EXPECT_NE(Page->PartitionsLayoutLabel->GetCaption().find("PrtDisk"), std::string::npos);
    for (TTwButton* b : {Page->ProcessButton, Page->BackButton, Page->OptionsButton, Page->ResetSettingsButton})
        EXPECT_TRUE(b->GetEnabled()) << b->GetCaption();

    Paint();
    diskmeretest::SaveGrab(Form.get(), "partitions-" + image.substr(0, image.find('.')));
    ASSERT_TRUE(GrabControlToPNG(Form.get(), ::testing::TempDir() + "UfrPartitions-" + image + ".png"));
}

// Test names may hold only letters, digits and underscores, so the generator cuts the extension
// off: mbr.img becomes mbr.
INSTANTIATE_TEST_SUITE_P(Disks, RecoveryDiskPage, ::testing::Values("mbr.img", "gpt.img", "hfsplus.img"),
                         [](const auto& Info) { return std::string(Info.param).substr(0, std::string(Info.param).find('.')); });

// First looks at a page that never had an engine, for the properties of its form, and then at one
// in a session, for what is computed, painted and coloured. The end takes the engine away and
// gives it back.
TEST_F(PartitionsPage, TheFormItsColoursAndWithoutTheEngine) {
    QN_REQUIRE_SMALL_DISK();
    // Before the engine: the buttons are off. The styles are those of the
    // module's data module, which may have come before this test's.
    {
        // Made without owner or client and gone at the end of this block, before the session of
        // this test starts.
        TfrPartitions fresh(nullptr);
        EXPECT_EQ(fresh.GetBoundsRect(), (TRect{0, 0, 674, 404}));
        EXPECT_EQ(fresh.RightPanel->GetWidth(), 184);
        EXPECT_EQ(fresh.RightPanel->GetAlign(), alRight);
        // The four buttons act on the engine, so they stay disabled until the page is told that it
        // is available.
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
        // All columns go into one string, so a change of text, width, alignment, order or number
        // shows up in a single comparison.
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
    // The width is given for 96 dots per inch and scaled to the screen: 250 pixels at 96, and 120
    // * 250 / 96 = 312 at 120.
    EXPECT_EQ(Page->GetAdvPanelWidth(), Screen()->PixelsPerInch * 250 / 96);
    // The opening width is known from the start, although the closed panel itself has a width of
    // 0.
    EXPECT_EQ(Page->AdvPanel->GetWidth(), 0);
    EXPECT_TRUE(Page->PartitionsLayout->DoubleBuffered);
    // The panel keeps Back at its foot and its buttons above a least height;
    // the layout's title wraps to the band's width.
    const TRect back = Page->BackButton->GetBoundsRect();
    EXPECT_EQ(back.Bottom, Page->RightPanel->GetClientHeight() - 8);
    // The least height leaves room below the Options button for one more button of the same height
    // and 16 pixels of space, 8 of which are the margin at the foot checked above. Without it,
    // Back could slide over the buttons in a low window.
    EXPECT_EQ(Page->RightPanel->GetConstraints().MinHeight,
              Page->OptionsButton->GetTop() + 2 * Page->OptionsButton->GetHeight() + 16);
    // A larger window must carry the foot button and the layout's title along; the old size is
    // restored below, because the painted checks follow.
    Form->SetBounds(0, 0, 900, 520);
    EXPECT_EQ(Page->BackButton->GetBoundsRect().Bottom, Page->RightPanel->GetClientHeight() - 8);
    EXPECT_EQ(Page->PartitionsLayoutLabel->GetWidth(),
              Page->BottomPanel->GetClientWidth() - 2 * Page->PartitionsLayoutLabel->GetLeft());
    EXPECT_EQ(Page->PartitionsLayout->GetWidth(), Page->PartitionsLayoutLabel->GetWidth());
    Form->SetBounds(0, 0, 760, 480);
    // A layer-2 row beside the layer-1 rows, the last one focused.
    BuildCandidates({PRT_LAYER1, PRT_LAYER2, PRT_LAYER1});
    TVirtualNode* last = Page->PartitionsList->GetFirst()->NextSibling->NextSibling;
    // The highlight needs all three steps: the focused node, the selected node, and the list
    // itself having the keyboard focus.
    Page->PartitionsList->SetFocusedNode(last);
    Page->PartitionsList->SetSelected(last, true);
    Page->PartitionsList->SetFocus();
    Paint();
    diskmeretest::SaveGrab(Form.get(), "partitions-focused");
    const TGrabbedImage focused = GrabControl(Page);
    // The page is grabbed as a whole, so a point of the list has to be carried over the screen
    // into the page's coordinates.
    auto inPage = [&](int32_t X, int32_t Y) {
        return Page->ScreenToClient(Page->PartitionsList->ClientToScreen({X, Y}));
    };
    const TRect row = Page->PartitionsList->GetDisplayRect(last);
    const TRect first = Page->PartitionsList->GetDisplayRect(Page->PartitionsList->GetFirst());
    // The pixel checks below count on this height for their offsets into the row.
    EXPECT_EQ(row.Height(), 22);
    // The first three columns are 150 + 68 + 64 = 282 wide, so x = 300 lies in the options column.
    // That cell is empty for a plain candidate and shows the bare background of the row.
    EXPECT_EQ(Rgb(focused, inPage(row.Left + 300, row.Top + 3)), RgbOf(10646870));
    EXPECT_EQ(Rgb(focused, inPage(first.Left + 300, first.Top + 3)), 0xFFFFFFu);
    // Two pixels above the list's client area lies the lower edge of its header.
    EXPECT_EQ(Rgb(focused, inPage(300, -2)), RgbOf(HeaderLineColor));
    EXPECT_EQ(Rgb(focused, {Page->RightPanel->GetLeft() + 4, Page->RightPanel->GetTop() + 4}), RgbOf(PageColor));
    // The layout's gutter face and an item header of the plain kind.
    const TPoint layoutAt = Page->ScreenToClient(Page->PartitionsLayout->ClientToScreen({0, 0}));
    const TQnDiskLayoutItem& item = Page->PartitionsLayout->GetItems().front();
    EXPECT_EQ(Rgb(focused, {layoutAt.X + 3, layoutAt.Y + 3}), 0xE4EAF4u);
    EXPECT_EQ(Rgb(focused, {layoutAt.X + item.ItemRect.Left + 3, layoutAt.Y + item.ItemRect.Top + 7}), 0x3A68B8u);
    bool ghosted = false;
    // Preset to a value that is not expected, so a handler that does not set the index fails the
    // check.
    int32_t image = -1;
    Page->PartitionsListGetImageIndex(Page->PartitionsList, last, ikSelected, 0, ghosted, image);
    EXPECT_EQ(image, 1);

    // The texts as painted: the first column green for layer 1, brown for
    // layer 2, the focused row white.
    auto recorder = std::make_shared<TTextRecorder>();
    // The recorder is in place just for this grab, so it holds the texts of one complete painting
    // and nothing from before or after.
    SetTextRecorder(recorder);
    GrabControl(Page);
    SetTextRecorder(nullptr);
    // Gives the colour of the first recorded text that begins with Text. An absent text gives
    // clNone, which matches no expected colour.
    auto colourOf = [&](const std::string& Text) {
        // The column is narrow for the text: it ends in an ellipsis.
        for (const TTextCall& c : recorder->Calls)
            if (c.Text.rfind(Text, 0) == 0) return c.Color;
        return TColor(clNone);
    };
    // All recorded texts in one line, to be printed when a colour is not as expected.
    std::string texts;
    for (const TTextCall& c : recorder->Calls) texts += c.Text + "; ";
    EXPECT_EQ(colourOf("Partition 1 "), RGB(0, 160, 0)) << texts;
    EXPECT_EQ(colourOf("Partition 2 "), RGB(160, 109, 0));
    EXPECT_EQ(colourOf("Partition 3 "), clWhite);
    EXPECT_EQ(colourOf(FormatByteSize(4000 * 512)), clBlack);

    // Without the focus the row is grey and its text black.
    Page->BackButton->SetFocus();
    // The row stays focused and selected; just the keyboard focus has moved to a button, which is
    // the difference between the two colours.
    Paint();
    const TGrabbedImage unfocused = GrabControl(Page);
    EXPECT_EQ(Rgb(unfocused, inPage(row.Left + 300, row.Top + 3)), RgbOf(13553358));
    // Reset, because the variable still holds the index from the focused case, and that one must
    // not be taken for the new answer.
    image = -1;
    Page->PartitionsListGetImageIndex(Page->PartitionsList, last, ikSelected, 0, ghosted, image);
    EXPECT_EQ(image, 0);

    // The engine gone: no rows, the buttons off; back: filled once.
    Page->EngineNotAvailable();
    // The rows go away with the engine, but the check marks are kept in the candidates, which is
    // why two are still selected after the refill below.
    EXPECT_EQ(Page->PartitionsList->GetRootNodeCount(), 0u);
    for (TTwButton* b : {Page->ProcessButton, Page->BackButton, Page->OptionsButton, Page->ResetSettingsButton})
        EXPECT_FALSE(b->GetEnabled()) << b->GetCaption();
    Page->EngineAvailable(JP_SelectingPartitions, nullptr);
    EXPECT_EQ(Page->PartitionsList->GetRootNodeCount(), 3u);
    EXPECT_EQ(Page->GetSelectedCount(), 2);  // the selection kept
}

// Goes through the limit from both sides: a click beyond it is refused, unchecking makes room, and
// the same click is then accepted. The layout has to follow each accepted change.
TEST_F(PartitionsPage, SelectionLimit) {
    QN_REQUIRE_SMALL_DISK();
    ASSERT_TRUE(ToPage(Dir->File("small.img")));
    // Seven candidates of layer 1 are all checked: the limit follows.
    BuildCandidates({PRT_LAYER1, PRT_LAYER1, PRT_LAYER1, PRT_LAYER1, PRT_LAYER1, PRT_LAYER1, PRT_LAYER1, PRT_LAYER2});
    // Fetched after the rebuild, since the candidates the scan had found are no longer in the
    // list.
    const std::vector<TSR_Partition*> c = Candidates();
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(Page->GetSelectedCount(), 7);
    EXPECT_EQ(Page->GetMaxSelected(), 7);
    // The eighth belongs to layer 2 and so is not checked by itself. It is the one with which the
    // tests try to pass the limit.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(c[i]->GetSelected(), i < 7) << i;
    EXPECT_EQ(Page->PartitionsLayout->GetItems().size(), 7u);
    // The rows must be laid out before CheckBoxOf can hit-test them.
    Paint();

    // The eighth: refused with the message, left unchecked.
    const TPoint eighth = CheckBoxOf(NodeOf(c[7]));
    // A negative x would mean that the row has no check box in view, and the click would prove
    // nothing.
    ASSERT_GE(eighth.X, 0);
    // The box for the user is recorded by the test service and answered at once, so the click
    // returns.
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
    // The rows have not moved, so the point found earlier still lies on the eighth check box.
    ClickList(eighth);
    EXPECT_TRUE(c[7]->GetSelected());
    EXPECT_EQ(Page->GetSelectedCount(), 7);
    // Still the one refusal from before: the accepted click must not bring up a second message.
    EXPECT_EQ(BoxTexts().size(), 1u);
    // The layout in list order, with the items' captions and hints.
    std::vector<int64_t> starts;
    // The third candidate, at 2048 + 2 * 4096 = 10240, is missing from the expected starts because
    // it was unchecked, and the eighth, at 2048 + 7 * 4096 = 30720, has come in at the end.
    for (const TQnDiskLayoutItem& item : Page->PartitionsLayout->GetItems()) starts.push_back(item.Start);
    EXPECT_EQ(starts, (std::vector<int64_t>{2048, 6144, 14336, 18432, 22528, 26624, 30720}));
    const TQnDiskLayoutItem& item = Page->PartitionsLayout->GetItems().back();
    EXPECT_EQ(item.Caption, "Partition 8");
    EXPECT_EQ(item.Hint, FormatByteSize(4000 * 512) + ", Unknown,\r\nRank: " + RankText(*c[7]));
    EXPECT_EQ(item.Kind, 0);
}

// Clicks real pixels of the options column and checks the flags in the candidates. The same box
// rectangles serve for painting and for clicking, so the test compares both with one source.
TEST_F(PartitionsPage, OptionsCellClicks) {
    QN_REQUIRE_SMALL_DISK();
    ASSERT_TRUE(ToPage(Dir->File("small.img")));
    std::vector<TSR_FATPartition*> fats;
    for (TSR_Partition* p : Candidates())
        if (auto* f = dynamic_cast<TSR_FATPartition*>(p); f && f->GetSelected()) fats.push_back(f);
    ASSERT_EQ(fats.size(), 2u);
    TSR_FATPartition* fat = fats[0];
    // With one copy unplaced there would be a single box, and the indexes used below would name
    // the wrong one.
    ASSERT_NE(fat->FFirstFat, 0u);
    ASSERT_NE(fat->FSecondFat, 0u);
    Paint();
    // Taken after painting, in the list's client coordinates, which are the ones ClickList
    // expects.
    std::vector<TPartitionOptionBox> boxes = Page->NodeOptionBoxes(NodeOf(fat));
    ASSERT_EQ(boxes.size(), 2u);
    // 22 pixels of row height less 4 on either side, as in the table test.
    EXPECT_EQ(boxes[0].Box.Width(), 14);
    diskmeretest::SaveGrab(Form.get(), "partitions-options");
    // The boxes painted where they are clicked: their frames show.
    const TGrabbedImage shown = GrabControl(Page->PartitionsList);
    // The painted box is 13 across and centred in the 14 of the rectangle. The integer division
    // gives an offset of 0, so its frame starts at the left edge; 7 pixels down is the middle of
    // the height.
    const TPoint frame{boxes[0].Box.Left + (14 - 13) / 2, boxes[0].Box.Top + 7};
    EXPECT_NE(Rgb(shown, frame), 0xFFFFFFu);

    // The label changes nothing; the box does, at its edges too.
    const bool before = fat->GetUseFirstFAT();
    ClickList({boxes[0].LabelRect.Left + 5, boxes[0].Box.Top + 5});
    EXPECT_EQ(fat->GetUseFirstFAT(), before);
    // The two corners are clicked one after the other. Each must count as a hit, so the first
    // click switches the flag and the second switches it back.
    ClickList({boxes[0].Box.Left, boxes[0].Box.Top});
    EXPECT_EQ(fat->GetUseFirstFAT(), !before);
    ClickList({boxes[0].Box.Right, boxes[0].Box.Bottom});
    EXPECT_EQ(fat->GetUseFirstFAT(), before);
    // One pixel past the right edge is outside, so the flag keeps its value.
    ClickList({boxes[0].Box.Right + 1, boxes[0].Box.Bottom});
    EXPECT_EQ(fat->GetUseFirstFAT(), before);
    const bool second = fat->GetUseSecondFAT();
    ClickList({boxes[1].Box.Left + 3, boxes[1].Box.Top + 3});
    EXPECT_EQ(fat->GetUseSecondFAT(), !second);
    // The second box must not touch the first copy's flag.
    EXPECT_EQ(fat->GetUseFirstFAT(), before);
    // The painted state follows the candidate.
    EXPECT_EQ(Page->NodeOptionBoxes(NodeOf(fat))[1].Checked, fat->GetUseSecondFAT());

    // Both copies unplaced: an empty cell where clicks change nothing.
    const uint32_t flags = fat->Flags();
    // The sectors are cleared behind the page's back, so the list has to be told to repaint.
    fat->FFirstFat = 0;
    fat->FSecondFat = 0;
    Page->PartitionsList->Invalidate();
    EXPECT_TRUE(Page->NodeOptionBoxes(NodeOf(fat)).empty());
    auto recorder = std::make_shared<TTextRecorder>();
    SetTextRecorder(recorder);
    GrabControl(Page->PartitionsList);
    SetTextRecorder(nullptr);
    // Counts the labels painted inside this row. The other FAT row still has its own labels, so
    // the texts are limited to the vertical extent of the cell. Each comparison adds 0 or 1.
    int32_t fatLabels = 0;
    const TRect cell = Page->PartitionsList->GetDisplayRect(NodeOf(fat));
    for (const TTextCall& c : recorder->Calls)
        fatLabels += (c.Text == "FAT1" || c.Text == "FAT2") && c.Rect.Top >= cell.Top && c.Rect.Bottom <= cell.Bottom;
    EXPECT_EQ(fatLabels, 0);
    // The rectangles are those from before the copies were cleared, so these clicks land exactly
    // where the boxes used to be.
    ClickList({boxes[0].Box.Left + 3, boxes[0].Box.Top + 3});
    ClickList({boxes[1].Box.Left + 3, boxes[1].Box.Top + 3});
    // Selection is left out of the comparison. All other flags, the two for the use of the FAT
    // copies among them, must be as they were before the clicks.
    EXPECT_EQ(fat->Flags() & ~(PRT_SELECTED), flags & ~(PRT_SELECTED));
}

// Follows one choice through the session: nothing checked is refused, Back can be declined, one
// volume goes on to the files, and on return the page must show the user's choice instead of the
// first-visit default.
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
    // From here on an entry in Positions can only come from a move made after this line.
    Positions.clear();
    Page->ProcessButton->Click();
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Select partitions."}));
    EXPECT_EQ(qntest::Boxes().Shown[0].Flags, MB_OK | MB_ICONINFORMATION);
    // Gives a wrongly started move the chance to arrive before the check that none did.
    qntest::Settle();
    EXPECT_TRUE(Positions.empty());

    // Back answered No stays.
    qntest::Boxes().Answers = {IDNO};
    // The answer was set before the click, because the question is asked and answered while the
    // click is still running.
    Page->BackButton->Click();
    EXPECT_EQ(qntest::Boxes().Shown.back().Text, "Return back to devices list?");
    EXPECT_EQ(qntest::Boxes().Shown.back().Flags, MB_YESNO | MB_ICONQUESTION);
    qntest::Settle();
    EXPECT_TRUE(Positions.empty());

    // The second volume with its first FAT switched: on to the file trees.
    ClickList(CheckBoxOf(NodeOf(fats[1])));
    // The value expected after the click. It is kept in a variable because it is compared again
    // after the way to the files and back, when the old candidate pointers are no longer used.
    const bool useFirst = !fats[1]->GetUseFirstFAT();
    const std::vector<TPartitionOptionBox> boxes = Page->NodeOptionBoxes(NodeOf(fats[1]));
    ASSERT_FALSE(boxes.empty());
    ClickList({boxes[0].Box.Left + 2, boxes[0].Box.Top + 2});
    EXPECT_EQ(fats[1]->GetUseFirstFAT(), useFirst);
    Page->ProcessButton->Click();
    ASSERT_TRUE(WaitAt(JP_Files)) << ::testing::PrintToString(Positions);
    // The files are reached through the processing position, so it must be among those reported on
    // the way.
    EXPECT_NE(std::find(Positions.begin(), Positions.end(), JP_ProcessingPartitions), Positions.end());
    // One candidate was checked, so there is one volume.
    EXPECT_EQ(Client.GetEngine()->GetFiles()->GetVolumesCount(), 1);

    // Back from the files: the page again, with the user's choices.
    Positions.clear();
    // The wait that follows needs the positions cleared just above, or an old entry could satisfy
    // it.
    Client.MoveBackward();
    ASSERT_TRUE(WaitAt(JP_SelectingPartitions)) << ::testing::PrintToString(Positions);
    // The candidates and their rows are looked up again, because the page is a new one.
    c = Candidates();
    fats.clear();
    // Chosen by layer this time and not by selection, since the first of the two is expected to be
    // unchecked.
    for (TSR_Partition* p : c)
        if (auto* f = dynamic_cast<TSR_FATPartition*>(p); f && (p->Layer() & (1u << plLayer1))) fats.push_back(f);
    ASSERT_EQ(fats.size(), 2u);
    // Both volumes are of layer 1, so a page that applied its first-visit rule again would check
    // this one as well.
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
    // Leaving the position has released the page, and no other was made for the drives.
    EXPECT_EQ(Page, nullptr);
}

// Opens the settings dialog twice, leaving once by Cancel and once by OK, and checks that only the
// second reaches the engine, the candidates and the boxes in the list.
TEST_F(PartitionsPage, AdvancedSettingsWriteTheOptionsIntoTheCandidates) {
    QN_REQUIRE_SMALL_DISK();
    ASSERT_TRUE(StartAtDrives(Dir->File("small.img")));
    // Set before the scan, so that the candidates are created with the second FAT in use and the
    // dialog has something to switch off.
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
    // What to do in the dialog was arranged before this click, because the click does not return
    // until the dialog has been closed.
    Page->OptionsButton->Click();
    for (TSR_FATPartition* f : fats) EXPECT_TRUE(f->GetUseSecondFAT());

    // OK with the second FAT off: every FAT candidate drops it.
    diskmeretest::WhileShown<TfmOptionsDlg>([](TfmOptionsDlg* D) {
        // The box is ticked again although it was cleared in the cancelled dialog, so nothing of
        // that visit was kept.
        EXPECT_TRUE(D->UseFAT2_cb->GetChecked());
        D->UseFAT2_cb->SetChecked(false);
        D->OkButton->Click();
    });
    Page->OptionsButton->Click();
    EXPECT_FALSE(Partitions().GetDefaultUseFAT2());
    for (TSR_FATPartition* f : fats) EXPECT_FALSE(f->GetUseSecondFAT()) << f->PartitionNumber();
    // On this disk every candidate is a FAT one, so the rows can be compared with the FAT
    // candidates as a whole. The copy into a vector of base pointers makes the types equal.
    EXPECT_EQ(Listed(), std::vector<TSR_Partition*>(fats.begin(), fats.end()));
    for (TSR_FATPartition* f : fats) {
        const std::vector<TPartitionOptionBox> boxes = Page->NodeOptionBoxes(NodeOf(f));
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_FALSE(boxes[1].Checked);
    }
    // After the settings were applied no candidate is shown in the inspector; it is filled again
    // when a row gets the focus.
    EXPECT_EQ(Page->GetShownPartition(), nullptr);
}

// The gutter's picture by the kind of the scanned item: a disk image made
// of the map's drive, scanned by the session, and the drive itself.
TEST_F(PartitionsPage, TheLayoutPictureOfADiskImage) {
    QN_REQUIRE_SMALL_DISK();
    std::string readErrors;
    // Read errors are collected and answered with ignore, so that the scan goes on without waiting
    // for a user. The test later demands that there were none.
    Client.OnDiskReadError = [&readErrors](TDrives& D, int32_t Index, TStaticLeaf*, uint32_t Sector,
                                           const std::string& Message, bool, TOnReadSectorErrorAction& Action) {
        readErrors += D.GetFriendlyName(Index) + " " + std::to_string(Sector) + " " + Message + "; ";
        Action = rseaIgnore;
    };
    ASSERT_TRUE(StartAtDrives(Dir->File("small.img")));
    const int32_t disk = FirstOfType(INDEX_PHYSICAL);
    TDiskImageWriter writer;
    std::string image = Dir->File("page.qni");
    // Copies the whole drive, from sector 0 for its full sector count. The image holds the same
    // volumes as the drive, so the kind of the device is the difference that matters to the
    // picture.
    ASSERT_EQ(writer.CopyDisk(image, false, Drives(), Drives().GetItemIdByIndex(disk), 0,
                              uint32_t(Drives().GetSectorsCount(disk)), 0),
              cdrOk);
    ASSERT_TRUE(Drives().AddDiskImage(image, false));
    // The worker lists the devices again, the image among them.
    EngineAt = -1;
    // Together with the reset of EngineAt this is needed because the session already waits at the
    // drives. Without it the wait below would succeed at once on the old state, before the new
    // list is there.
    Positions.clear();
    Client.MoveBackward();
    ASSERT_TRUE(WaitAt(JP_SelectingDrive));
    // The image has to be in the new list; otherwise the scan helper would just report a failure
    // without saying why.
    ASSERT_GE(FirstOfType(INDEX_DISK_IMAGE), 0);
    ASSERT_TRUE(ScanToPage(FirstOfType(INDEX_DISK_IMAGE)));
    EXPECT_EQ(Page->PartitionsLayout->GetImageIndex(), 34);
    EXPECT_EQ(readErrors, "");
    EXPECT_EQ(PartitionsLayoutImageIndex(Drives(), FirstOfType(INDEX_PHYSICAL)), 33);
    // An index that names no device falls back to the picture of a physical drive.
    EXPECT_EQ(PartitionsLayoutImageIndex(Drives(), -1), 33);
}

// ---- the advanced properties ----

// The inspector's rows as "Category/Sub/Name" -> value, from its dump.
std::map<std::string, std::string> InspectorRows(const TJvInspector& Inspector) {
    std::map<std::string, std::string> rows;
    // The names of the categories around the current line, outermost first.
    std::vector<std::string> path;
    std::istringstream in(Inspector.DumpText());
    for (std::string line; std::getline(in, line);) {
        // The dump indents by two spaces per level, so the indent divided by two is the number of
        // enclosing categories.
        const size_t indent = line.find_first_not_of(' ');
        const size_t level = indent / 2;
        std::string text = line.substr(indent);
        // Drops the categories that ended before this line. After the rows of Flags at level 2, a
        // row at level 1 shortens the path to the partition's category alone.
        path.resize(level);
        // These marks stand for an open and a folded category. Both become part of the path and
        // give no row of their own.
        if (text.rfind("[-] ", 0) == 0 || text.rfind("[+] ", 0) == 0) {
            path.push_back(text.substr(4));
            continue;
        }
        // The order of the suffixes matters, as the check mark stands after the read-only mark:
        // "Yes (ro) [x]" loses " [x]" first, then " (ro)", and leaves "Yes".
        for (const char* suffix : {" [x]", " [ ]", " (ro)"})
            if (text.size() >= std::strlen(suffix) && text.compare(text.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
                text.resize(text.size() - std::strlen(suffix));
        // Cuts at the first equals sign between spaces. A line without one becomes a key with an
        // empty value, so counting its key still tells whether the row exists.
        const size_t eq = text.find(" = ");
        std::string key;
        for (const std::string& p : path) key += p + "/";
        rows[key + text.substr(0, eq)] = eq == std::string::npos ? "" : text.substr(eq + 3);
    }
    return rows;
}

// The item at Path ("Category/Name"), or null.
TJvCustomInspectorItem* InspectorItem(const TJvInspector& Inspector, const std::string& Path) {
    // Goes down from the root one name at a time and takes the first child with that name. A step
    // without a match makes the result null. The path is split at every slash, so an item whose
    // own name contains one cannot be reached.
    TJvCustomInspectorItem* item = Inspector.Root();
    std::istringstream parts(Path);
    for (std::string name; item && std::getline(parts, name, '/');) {
        TJvCustomInspectorItem* found = nullptr;
        for (int32_t i = 0; i < item->GetCount() && !found; ++i)
            if (item->GetItems(i)->GetDisplayName() == name) found = item->GetItems(i);
        item = found;
    }
    return item;
}

// A null item gives an empty list, so a category that is not there fails the comparison of names
// instead of crashing the test.
std::vector<std::string> ChildNames(const TJvCustomInspectorItem* Item) {
    std::vector<std::string> out;
    for (int32_t i = 0; Item && i < Item->GetCount(); ++i) out.push_back(Item->GetItems(i)->GetDisplayName());
    return out;
}

// "key: value" (or "key=value") lines of a tool's output.
std::string ToolField(const std::string& Output, const std::string& Key) {
    // Takes the first line that contains the key anywhere and returns the first word after it,
    // past blanks, colons and equals signs: "cluster size: 4 sectors" gives 4. A key that is also
    // part of an earlier line would find that line, so keys must be chosen with care.
    std::istringstream in(Output);
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(Key);
        if (at == std::string::npos) continue;
        std::string v = line.substr(at + Key.size());
        v.erase(0, v.find_first_not_of(" \t:="));
        return v.substr(0, v.find_first_of(" \t\r"));
    }
    // Not an empty string, so that a field the tool did not print shows by name in the failed
    // comparison.
    return "<no " + Key + ">";
}

std::string Upper(std::string S) {
    // The cast is needed because toupper is undefined for negative values, which a plain char can
    // have.
    for (char& c : S) c = char(std::toupper(static_cast<unsigned char>(c)));
    return S;
}

// Moves the focus as a user's choice of a row would. The change of focus is what makes the page
// fill the inspector for the candidate.
void Focus(TfrPartitions* Page, TVirtualNode* Node) {
    Page->PartitionsList->SetFocusedNode(Node);
    Page->PartitionsList->SetSelected(Node, true);
}

class RecoveryDiskInspector : public PartitionsPage, public ::testing::WithParamInterface<const char*> {};

// Each candidate's category against the peer tools' reading of the same
// volume and the same partition table.
TEST_P(RecoveryDiskInspector, CategoriesAgreeWithThePeerTools) {
    const std::string image = GetParam();
    QN_REQUIRE_RECOVERY_DISK(image);
    // Each tool reads one kind of volume or confirms a value of another, so the whole comparison
    // is skipped where one of them is missing.
    for (const char* tool : {"minfo", "ntfsinfo", "fsstat", "hmount", "hvol"}) QN_REQUIRE_TOOL(tool);
    const recovery::TDisk& disk = *recovery::Disks(image).Find(image);
    ASSERT_TRUE(ToPage(disk.Image)) << ::testing::PrintToString(Positions);
    // Read once for the disk; it is compared below for each candidate that has a partition table.
    const std::string sfdisk = qntest::Run("sfdisk --dump " + qntest::ShellQuote(disk.Image)).Output;
    Page->CollapseButton->Click();
    // The panel opens over 100 ms of the test clock. Advancing it by that much finishes the
    // movement, so the inspector has its full width in the grabs.
    qntest::Clock().Advance(100);
    // Counts the volumes that went through one of the branches below. The final comparison with
    // the manifest fails if a volume was passed over.
    int32_t checkedKinds = 0;
    for (TSR_Partition* p : Candidates()) {
        const auto v = std::find_if(disk.Volumes.begin(), disk.Volumes.end(),
                                    [&](const recovery::TVolume& V) { return V.Start == p->VolumeStart(); });
        // The tools can read only volumes that are really there, so layer-2 candidates and those
        // outside the manifest are left out.
        if (v == disk.Volumes.end() || !(p->Layer() & (1u << plLayer1))) continue;
        Focus(Page, NodeOf(p));
        ASSERT_EQ(Page->GetShownPartition(), p);
        Paint();
        diskmeretest::SaveGrab(Form.get(), "partitions-inspector-" + image.substr(0, image.find('.')) + "-" +
                                               std::to_string(p->PartitionNumber()));
        const std::map<std::string, std::string> rows = InspectorRows(*Page->JvInspector);
        const std::string n = std::to_string(p->PartitionNumber());
        // A missing row gives a text with its key, which equals no tool's value and names the row
        // in the failure.
        auto row = [&](const std::string& Key) {
            const auto r = rows.find(Key);
            return r == rows.end() ? "<no " + Key + ">" : r->second;
        };
        const std::string offset = std::to_string(int64_t(p->VolumeStart()));
        SCOPED_TRACE(v->Fs + " at " + offset);
        if (auto* fat = dynamic_cast<TSR_FATPartition*>(p)) {
            const std::string c = "FAT Partition " + n + "/";
            std::vector<std::string> expected{"Rank", "File system", "Flags", "Partition start sector",
                                              "Partition sectors count", "Data Area start ector",
                                              "Sectors per cluster", "Sectors per FAT", "Use first FAT",
                                              "Use second FAT", "First FAT sector", "Second FAT sector",
                                              "Total clusters", "Folders match", "Files match",
                                              "FAT " + v->Fs.substr(3) + " boot record"};
            // The partition table group comes last and exists only for a candidate that was found
            // in one.
            if (p->GetHavePartitionTable()) expected.push_back("Partition table");
            EXPECT_EQ(ChildNames(InspectorItem(*Page->JvInspector, "FAT Partition " + n)), expected);
            EXPECT_EQ(row(c + "File system"), ShownFileSystem(v->Fs));
            EXPECT_EQ(row(c + "Rank"), FormatFloat("##0.###%", p->GetRank() / 100));
            EXPECT_EQ(row(c + "Partition start sector"), offset);
            EXPECT_EQ(row(c + "Partition sectors count"), std::to_string(p->VolumeSize()));
            EXPECT_EQ(row(c + "Data Area start ector"), std::to_string(fat->FSecondClust));
            EXPECT_EQ(row(c + "Total clusters"), std::to_string(fat->FTotalClusters));
            EXPECT_EQ(row(c + "Flags/Found FAT1"), "Yes");
            // minfo takes the byte offset of the volume after two at signs, so the start sector is
            // multiplied by 512: sector 2048 is byte 1048576.
            const std::string minfo = qntest::Run("MTOOLS_SKIP_CHECK=1 minfo -i " + qntest::ShellQuote(disk.Image) +
                                                  "@@" + std::to_string(int64_t(p->VolumeStart()) * 512) + " ::")
                                          .Output;
            const std::string b = c + "FAT " + v->Fs.substr(3) + " boot record/";
            std::string perFat = ToolField(minfo, "sectors per fat");
            // On FAT32 the 16-bit field for the FAT size is 0, and the real size is in the larger
            // field, which minfo prints as Big fatlen.
            if (perFat == "0") perFat = ToolField(minfo, "Big fatlen");
            EXPECT_EQ(row(b + "Sector"), offset);
            EXPECT_EQ(row(b + "Sectors per cluster"), ToolField(minfo, "cluster size")) << minfo;
            EXPECT_EQ(row(b + "Reserved sectors"), ToolField(minfo, "reserved (boot) sectors"));
            EXPECT_EQ(row(b + "Number of FATs"), ToolField(minfo, "fats"));
            EXPECT_EQ(row(b + "Sectors per FAT"), perFat);
            // The page writes the hexadecimal digits in capitals, so the tool's text is brought to
            // the same case.
            EXPECT_EQ(row(b + "Serial number"), Upper(ToolField(minfo, "serial number")));
            // FAT32 keeps its root folder in a cluster chain and has a root cluster. The older
            // kinds have a fixed area of 32-byte slots, rounded up to whole sectors: 512 slots are
            // 16384 bytes, or 32 sectors.
            if (v->Fs == "FAT32") EXPECT_EQ(row(b + "Root cluster"), ToolField(minfo, "rootCluster"));
            else
                EXPECT_EQ(row(b + "Sectors per root"),
                          std::to_string((std::stoll(ToolField(minfo, "max available root directory slots")) * 32 + 511) / 512));
            ++checkedKinds;
        } else if (auto* ntfs = dynamic_cast<TSR_NTFSPartition*>(p)) {
            const std::string c = "NTFS Partition " + n + "/";
            EXPECT_EQ(row(c + "Flags/From INDX/Folders comparision"), (p->Flags() & NTFS_PRT_FROM_INDX) ? "Yes" : "-");
            EXPECT_EQ(row(c + "Data Area start sector"), offset);
            // A sector row of 0 is left out.
            for (const auto& [name, sector] : {std::pair<std::string, uint32_t>{"$MFT sector", ntfs->FMFT},
                                               {"$LogFile sector", ntfs->FLogFile},
                                               {"$AttrDef sector", ntfs->FAttrDef},
                                               {"$UpCase sector", ntfs->FUpCase}})
                EXPECT_EQ(rows.count(c + name), sector != 0 ? 1u : 0u) << name;
            // The list of names below counts on the $MFT row, which a sector of 0 would leave out.
            ASSERT_NE(ntfs->FMFT, 0u);
            std::vector<std::string> names = ChildNames(InspectorItem(*Page->JvInspector, "NTFS Partition " + n));
            std::vector<std::string> expected{"Rank", "Flags", "Partition start sector", "Partition sectors count",
                                              "Data Area start sector", "Sectors per cluster", "Total clusters",
                                              "Use $MFT", "Process files from $MFT only", "Folders match",
                                              "Files match", "$LogFile match", "$AttrDef match", "$UpCase match"};
            // Takes over the sector rows that exist; the loop above has already shown that they
            // exist exactly when their sector is not 0.
            for (const char* s : {"$MFT sector", "$LogFile sector", "$AttrDef sector", "$UpCase sector"})
                if (rows.count(c + s)) expected.push_back(s);
            for (const char* s : {"Sectors per $MFT file record", "Sectors count from system files", "NTFS boot record"})
                expected.push_back(s);
            if (p->GetHavePartitionTable()) expected.push_back("Partition table");
            EXPECT_EQ(names, expected);
            // The volume alone for ntfsinfo; its serial from fsstat, which
            // reads it where ntfsinfo does not print it.
            const std::string volume = Dir->File("ntfs-volume.img");
            // ntfsinfo is given a volume and not a disk with an offset, so the volume is cut out
            // into a file of its own.
            qntest::RunOrFail("dd if=" + qntest::ShellQuote(disk.Image) + " of=" + qntest::ShellQuote(volume) +
                              " bs=512 skip=" + offset + " count=" + std::to_string(v->Sectors) + " status=none");
            const std::string info = qntest::Run("ntfsinfo -m " + qntest::ShellQuote(volume)).Output;
            const std::string fsstat = qntest::Run("fsstat " + qntest::ShellQuote(volume)).Output;
            // The file name is the same for each NTFS volume of the disk, and the copies can be
            // large.
            std::filesystem::remove(volume);
            const std::string b = c + "NTFS boot record/";
            EXPECT_EQ(row(b + "$MFT LCN"), ToolField(info, "LCN of Data Attribute for FILE_MFT")) << info;
            EXPECT_EQ(row(b + "$MFTMirr LCN"), ToolField(info, "LCN of Data Attribute for File_MFTMirr"));
            // The tool prints both sizes in bytes: clusters of 4096 with sectors of 512 make 8
            // sectors per cluster.
            EXPECT_EQ(row(b + "Sectors per cluster"),
                      std::to_string(std::stoi(ToolField(info, "Cluster Size")) / std::stoi(ToolField(info, "Sector Size"))));
            EXPECT_EQ(row(b + "Serial number"), ToolField(fsstat, "Volume Serial Number")) << fsstat;
            ++checkedKinds;
        } else if (auto* hfs = dynamic_cast<TSR_HFSPartition*>(p); hfs && hfs->FSType() == ptHFS) {
            // hfsutils' reading of the master directory block: the label and
            // the creation time (seconds since 1904 less those to 1970).
            const std::string c = "HFS Partition " + n + "/";
            // The rows below come from the first master directory block, so the candidate must
            // have one of its own.
            ASSERT_TRUE(hfs->GetValidItems() & (1u << viFirstMDB));
            // hfsutils remembers the mounted volume in a file in the home directory. HOME is
            // pointed at the test's directory so that the user's own file is left alone.
            const std::string mounted =
                qntest::Run("export HOME=" + qntest::ShellQuote(Dir->Path()) + "; hmount " +
                            qntest::ShellQuote(disk.Image) + " && hvol; humount >/dev/null 2>&1").Output;
            const size_t name = mounted.find("Volume name is \"");
            ASSERT_NE(name, std::string::npos) << mounted;
            // 16 is the length of the words before the label, the opening quote included; the
            // label ends at the next quote.
            const std::string label = mounted.substr(name + 16, mounted.find('"', name + 16) - name - 16);
            const size_t created = mounted.find("Volume was created on ");
            // 22 is the length of "Volume was created on "; the rest of the line is the date.
            const std::string when = mounted.substr(created + 22, mounted.find('\n', created) - created - 22);
            const std::string seconds =
                qntest::Run("TZ=UTC date -d " + qntest::ShellQuote(when) + " +%s").Output;
            const std::string m = c + "First MDB/";
            EXPECT_EQ(row(m + "Volume label"), label);
            // HFS puts the master directory block in the third sector of the volume, so it lies 2
            // after the start.
            EXPECT_EQ(row(m + "Sector"), std::to_string(p->VolumeStart() + 2));
            // 2082844800 is the number of seconds in the 24107 days from 1904 to 1970, and taking
            // it off makes the HFS date comparable with the output of date.
            EXPECT_EQ(int64_t(hfs->FFirstMDB.CreationDate) - 2082844800, std::stoll(seconds)) << when;
            EXPECT_EQ(row(m + "Creation date"), DateTimeToStr(HFSDateToDateTime(hfs->FFirstMDB.CreationDate)));
            // The complete list of names, so a flag shown without reason would fail as well as a
            // missing one.
            EXPECT_EQ(ChildNames(InspectorItem(*Page->JvInspector, c + "Flags")),
                      (std::vector<std::string>{"From first MDB", "Has two MDB", "From B-Tree", "From partition record"}));
            EXPECT_EQ(row(c + "Flags/From first MDB"), "Yes");
            ++checkedKinds;
        } else if (auto* hfs = dynamic_cast<TSR_HFSPartition*>(p)) {
            // HFS+ candidates have the same class as the HFS ones handled above, and the branch
            // before this one has already taken those of type ptHFS. The category's name tells
            // them apart.
            const std::string c = "HFS+ Partition " + n + "/";
            ASSERT_TRUE(hfs->GetValidItems() & (1u << viFirstVH));
            const std::string fsstat = qntest::Run("fsstat -o " + offset + " " + qntest::ShellQuote(disk.Image)).Output;
            const std::string h = c + "First Volume Header/";
            const std::string range = fsstat.substr(fsstat.find("Block Range:"));
            // fsstat gives the range as first and last block. Blocks count from 0, so a range of 0
            // - 2559 means 2560 clusters.
            const int64_t lastBlock = std::stoll(range.substr(range.find('-') + 1));
            EXPECT_EQ(row(h + "Files count"), ToolField(fsstat, "Number of files")) << fsstat;
            EXPECT_EQ(row(h + "Folders count"), ToolField(fsstat, "Number of folders"));
            EXPECT_EQ(row(h + "Total clusters"), std::to_string(lastBlock + 1));
            EXPECT_EQ(row(h + "Signature"), "H+");
            // The attribute word is part of the category's name, as eight hexadecimal digits. Its
            // rows exist only for bits that are set, so the checks below count the rows instead of
            // reading values.
            const std::string attributes = h + "Attributes (0x" + HexDigits(hfs->FFirstVH.Attributes, 8) + ")/";
            EXPECT_EQ(rows.count(attributes + "kHFSVolumeJournaledBit"),
                      fsstat.find("Journal Info Block") != std::string::npos ? 1u : 0u);
            EXPECT_EQ(rows.count(attributes + "kHFSVolumeUnmountedBit"),
                      fsstat.find("Volume Unmounted Properly") != std::string::npos ? 1u : 0u);
            EXPECT_EQ(row(c + "Creation date"), DateTimeToStr(HFSDateToDateTime(hfs->FCreationDate)));
            EXPECT_EQ(row(c + "Take files from catalog only"), hfs->GetFilesFromBTreeOnly() ? "Yes" : "-");
            ++checkedKinds;
        }
        // The partition table rows are sfdisk's entries, in its order.
        if (p->GetHavePartitionTable() && disk.Table == "dos") {
            // The category's name begins with the kind, which is needed to address the partition
            // table rows. Tables of type dos occur here with FAT and NTFS volumes.
            const std::string kind = dynamic_cast<TSR_FATPartition*>(p) ? "FAT" : "NTFS";
            std::string mine, dumped;
            // A master boot record has four entries. Entries without rows are skipped, as sfdisk
            // does not list empty ones either.
            for (int32_t e = 1; e <= 4; ++e) {
                const std::string key = kind + " Partition " + n + "/Partition table/Entry " + std::to_string(e);
                if (!rows.count(key + " start sector")) continue;
                // Brought to the form start+size, as for the tool: an entry from 2048 with its end
                // at 14336 becomes 2048+12288.
                const int64_t start = std::stoll(rows.at(key + " start sector"));
                // The recorded end is the first sector past the entry.
                mine += std::to_string(start) + "+" +
                        std::to_string(std::stoll(rows.at(key + " end sector")) - start) + "; ";
            }
            std::istringstream in(sfdisk);
            for (std::string line; std::getline(in, line);) {
                const size_t start = line.find("start="), size = line.find("size=");
                // Skips the header lines of the dump; lines for partitions have a colon between
                // blanks and both fields.
                if (line.find(" : ") == std::string::npos || start == std::string::npos || size == std::string::npos)
                    continue;
                // 6 and 5 are the lengths of "start=" and "size=". The conversion passes over
                // leading blanks and stops at the comma after the number.
                dumped += std::to_string(std::stoll(line.substr(start + 6))) + "+" +
                          std::to_string(std::stoll(line.substr(size + 5))) + "; ";
            }
            EXPECT_EQ(mine, dumped) << sfdisk;
            // The master boot record is the first sector of the disk.
            EXPECT_EQ(row(kind + " Partition " + n + "/Partition table/Sector"), "0");
        }
    }
    // Every volume of the manifest must have been found in layer 1 and compared by one of the
    // branches.
    EXPECT_EQ(checkedKinds, int32_t(disk.Volumes.size()));
}

// The list of images is the one of the page test plus hfs.img, which brings in the plain HFS
// branch.
INSTANTIATE_TEST_SUITE_P(Disks, RecoveryDiskInspector, ::testing::Values("mbr.img", "gpt.img", "hfs.img", "hfsplus.img"),
                         [](const auto& Info) { return std::string(Info.param).substr(0, std::string(Info.param).find('.')); });

// Drives the panel with the test clock, so the widths at given moments are exact. The states are 3
// for closed, 1 for opening, 0 for open and 2 for closing. A full movement takes 100 ms whatever
// the width, with a step every 10 ms.
TEST_F(PartitionsPage, TheAdvancedPanelOpensAndClosesOnTheClock) {
    QN_REQUIRE_SMALL_DISK();
    ASSERT_TRUE(ToPage(Dir->File("small.img")));
    // Closed at the start.
    EXPECT_EQ(Page->GetAdvPanelState(), 3);
    EXPECT_FALSE(Page->AdvPanel->GetVisible());
    EXPECT_FALSE(Page->AdvPanelSplitter->GetVisible());
    EXPECT_EQ(Page->AdvPanelSplitter->MinSize, 50);
    EXPECT_EQ(Page->CollapseButton->GetWidth(), 9);
    EXPECT_EQ(Page->CollapseButton->GetAlign(), alRight);
    EXPECT_EQ(Page->CollapseButton->GetImageIndex(), 0);
    EXPECT_EQ(Page->CollapseButton->Hint, "Click to Open/Close Advanced Partition properties.");
    EXPECT_EQ(Page->CollapseTimer->GetInterval(), 10u);
    EXPECT_FALSE(Page->CollapseTimer->GetEnabled());
    const int32_t full = Page->GetAdvPanelWidth();
    ASSERT_EQ(full, Screen()->PixelsPerInch * 250 / 96);
    // The widths below are worked out for 250 pixels, that is for a screen of 96 dots per inch.
    ASSERT_EQ(full, 250);

    // Open: 100 px at 40 ms, the whole width at 100 ms.
    Page->CollapseButton->Click();
    EXPECT_EQ(Page->GetAdvPanelState(), 1);
    EXPECT_EQ(Page->CollapseButton->GetImageIndex(), 1);
    EXPECT_TRUE(Page->AdvPanel->GetVisible());
    EXPECT_TRUE(Page->AdvPanelSplitter->GetVisible());
    // The splitter is already visible but cannot be dragged while the panel moves, as a drag and
    // the timer would both set the width.
    EXPECT_FALSE(Page->AdvPanelSplitter->GetEnabled());
    qntest::Clock().Advance(40);
    // 250 * 40 / 100 = 100.
    EXPECT_EQ(Page->AdvPanel->GetWidth(), 100);
    qntest::Clock().Advance(59);
    // 99 ms have passed, so the panel must still be opening; the next millisecond ends it.
    EXPECT_EQ(Page->GetAdvPanelState(), 1);
    qntest::Clock().Advance(1);
    EXPECT_EQ(Page->AdvPanel->GetWidth(), full);
    EXPECT_EQ(Page->GetAdvPanelState(), 0);
    EXPECT_TRUE(Page->AdvPanelSplitter->GetEnabled());
    // The timer runs during a movement only and must be off once the end is reached.
    EXPECT_FALSE(Page->CollapseTimer->GetEnabled());
    // The button right of the panel, the splitter left of it.
    EXPECT_EQ(Page->CollapseButton->GetLeft(), Page->AdvPanel->GetLeft() + Page->AdvPanel->GetWidth());
    // Together with the check above this fixes the order from left to right: splitter, panel,
    // button. Controls aligned to the same side could otherwise change places when they become
    // visible.
    EXPECT_EQ(Page->AdvPanelSplitter->GetLeft() + Page->AdvPanelSplitter->GetWidth(), Page->AdvPanel->GetLeft());

    // Close, and reversed at 40 ms: back from 100 px, closed 40 ms later.
    Page->CollapseButton->Click();
    EXPECT_EQ(Page->GetAdvPanelState(), 2);
    EXPECT_EQ(Page->CollapseButton->GetImageIndex(), 0);
    qntest::Clock().Advance(100);
    EXPECT_EQ(Page->GetAdvPanelState(), 3);
    EXPECT_EQ(Page->AdvPanel->GetWidth(), 0);
    EXPECT_FALSE(Page->AdvPanelSplitter->GetVisible());
    Page->CollapseButton->Click();
    qntest::Clock().Advance(40);
    // Opened for 40 ms again, so the next click reverses the movement at 100 of 250 pixels.
    EXPECT_EQ(Page->AdvPanel->GetWidth(), 100);
    Page->CollapseButton->Click();
    EXPECT_EQ(Page->GetAdvPanelState(), 2);
    qntest::Clock().Advance(10);
    // The closing goes on from the width reached and does not jump to the full one: 100 less 10 ms
    // at 2.5 pixels each is 75.
    EXPECT_EQ(Page->AdvPanel->GetWidth(), 75);
    // The timer's steps: 70 ms is the last one before the end.
    qntest::Clock().Advance(29);
    // 39 ms after the reversal the last step of the timer was at 30 ms, so the width is 100 - 30 *
    // 2.5 = 25, and the panel still counts as closing.
    EXPECT_EQ(Page->GetAdvPanelState(), 2);
    EXPECT_EQ(Page->AdvPanel->GetWidth(), 25);
    qntest::Clock().Advance(1);
    EXPECT_EQ(Page->GetAdvPanelState(), 3);
    // The step at 40 ms ends it: the way back takes as long as the way out had taken.
    EXPECT_EQ(Page->AdvPanel->GetWidth(), 0);
    EXPECT_FALSE(Page->AdvPanelSplitter->GetVisible());
    // Reversing an opening that has not begun: the start is not in the future.
    Page->CollapseButton->Click();
    // No time passes between the three clicks, so the panel opens, closes and opens again at a
    // width of 0. The start must then be the present moment.
    Page->CollapseButton->Click();
    Page->CollapseButton->Click();
    EXPECT_EQ(Page->GetAdvPanelStart(), UIGetTickCount());
    // With the start at the present moment the opening needs the full 100 ms, no more and no less.
    qntest::Clock().Advance(100);
    EXPECT_EQ(Page->GetAdvPanelState(), 0);

    // Dragged to 300 px: the next opening ends there.
    Paint();
    // The splitter stands left of a panel on the right side, so a drag to the left widens the
    // panel.
    TSplitter* splitter = Page->AdvPanelSplitter;
    Mouse()->MoveTo(splitter, 1, 20);
    Mouse()->Down(mbLeft);
    // The pointer was pressed at x = 1 and goes 300 - 250 = 50 pixels to the left, to -49 in the
    // splitter's coordinates.
    Mouse()->MoveTo(splitter, 1 - (300 - full), 20);
    Mouse()->Up(mbLeft);
    Mouse()->MoveTo({0, 0});
    Application()->ProcessMessages();
    EXPECT_EQ(Page->AdvPanel->GetWidth(), 300);
    // The page takes the dragged width as the new full width, and the next opening aims at it.
    EXPECT_EQ(Page->GetAdvPanelWidth(), 300);
    Page->CollapseButton->Click();
    qntest::Clock().Advance(100);
    EXPECT_EQ(Page->AdvPanel->GetWidth(), 0);
    Page->CollapseButton->Click();
    qntest::Clock().Advance(50);
    // The time stays the same and the speed changes: half of 100 ms gives half of 300 pixels.
    EXPECT_EQ(Page->AdvPanel->GetWidth(), 150);
    qntest::Clock().Advance(50);
    EXPECT_EQ(Page->AdvPanel->GetWidth(), 300);
    EXPECT_EQ(Page->GetAdvPanelState(), 0);
}

// Takes one FAT candidate through the inspector: its rows are built once, painted, edited by mouse
// and by text, and finally reset. Each accepted edit must show in the candidate and in the page.
TEST_F(PartitionsPage, TheInspectorOfAFATCandidateItsPictureAndItsEdits) {
    QN_REQUIRE_SMALL_DISK();
    ASSERT_TRUE(ToPage(Dir->File("small.img")));
    std::vector<TSR_FATPartition*> fats;
    for (TSR_Partition* p : Candidates())
        if (auto* f = dynamic_cast<TSR_FATPartition*>(p); f && f->GetSelected()) fats.push_back(f);
    ASSERT_EQ(fats.size(), 2u);
    TSR_FATPartition* fat = fats[0];
    // The refusal tested further down depends on the boot record.
    ASSERT_TRUE(fat->GetHaveBootRecord());
    Page->CollapseButton->Click();
    qntest::Clock().Advance(100);
    TJvInspector* inspector = Page->JvInspector;
    EXPECT_EQ(inspector->GetDividerPos(), 160);
    EXPECT_EQ(inspector->GetItemHeight(), 16);
    EXPECT_FALSE(inspector->GetReadOnly());
    EXPECT_EQ(Page->ResetSettingsButton->GetCaption(), "Reset All Changes");
    EXPECT_EQ(Page->ResetSettingsButton->Hint, "Reset all parameters for all partitions to default values.");
    EXPECT_EQ(Page->AdvHeader->GetHeight(), 20);
    EXPECT_EQ(Page->AdvHeaderLabel->GetCaption(), "Advanced Properties");
    EXPECT_TRUE(Page->AdvHeaderLabel->GetFont().Style & fsBold);

    // Focused: one expanded category; the same candidate again builds nothing.
    Focus(Page, NodeOf(fat));
    ASSERT_EQ(Page->GetShownPartition(), fat);
    const std::string n = std::to_string(fat->PartitionNumber());
    const std::string c = "FAT Partition " + n + "/";
    ASSERT_EQ(inspector->Root()->GetCount(), 1);
    EXPECT_TRUE(inspector->Root()->GetItems(0)->GetExpanded());
    // Kept to be compared as a pointer: the same object afterwards proves that the rows were not
    // built again. A rebuild would lose the user's folding and an open edit.
    TJvCustomInspectorItem* firstRow = inspector->Root()->GetItems(0)->GetItems(0);
    Page->PartitionsListFocusChanged(Page->PartitionsList, NodeOf(fat), 0);
    // Both ways of showing a candidate are tried, through the focus handler and directly.
    Page->ShowPartitionProperties(fat);
    EXPECT_EQ(inspector->Root()->GetItems(0)->GetItems(0), firstRow);
    const std::string dump = inspector->DumpText();
    // A switch is dumped as its text and its check mark, "Yes [x]" or "- [ ]". The read-only mark
    // is absent here, as the row can be edited.
    EXPECT_NE(dump.find("  Use first FAT = " + std::string(fat->GetUseFirstFAT() ? "Yes [x]" : "- [ ]") + "\n"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("  Total clusters = " + std::to_string(fat->FTotalClusters) + "\n"), std::string::npos);
    EXPECT_NE(dump.find("  Rank = " + FormatFloat("##0.###%", fat->GetRank() / 100) + " (ro)\n"), std::string::npos);
    EXPECT_NE(dump.find("    From FAT 12 boot record = Yes (ro) [x]\n"), std::string::npos);

    // The picture: the header's gradient under its black top and left
    // lines, the white grid, its category band and the selected row.
    TJvCustomInspectorItem* total = InspectorItem(*inspector, c + "Total clusters");
    ASSERT_NE(total, nullptr);
    // The flags folded: the rows below them come into view.
    InspectorItem(*inspector, c + "Flags")->SetExpanded(false);
    // Selects a row other than the ones sampled as plain, so the selection's colour does not fall
    // on them.
    inspector->SetSelected(InspectorItem(*inspector, c + "Sectors per FAT"));
    Paint();
    diskmeretest::SaveGrab(Form.get(), "partitions-inspector");
    const TGrabbedImage shot = GrabControl(Page);
    // Carries a point of any control into the page's coordinates, because the page was grabbed as
    // a whole.
    auto at = [&](TControl* C, int32_t X, int32_t Y) {
        return Page->ScreenToClient(C->ClientToScreen({X, Y}));
    };
    EXPECT_EQ(Rgb(shot, at(Page->AdvHeader, 100, 0)), 0u);
    EXPECT_EQ(Rgb(shot, at(Page->AdvHeader, 0, 10)), 0u);
    // The gradient's first row lies under the line: its second is a step
    // from the top colour.
    auto near = [](uint32_t A, uint32_t B) {
        // Compares the three colour bytes one by one and lets each differ by up to 8, which allows
        // for a step or two of the gradient.
        for (int shift : {0, 8, 16})
            if (std::abs(int((A >> shift) & 0xFF) - int((B >> shift) & 0xFF)) > 8) return false;
        return true;
    };
    EXPECT_TRUE(near(Rgb(shot, at(Page->AdvHeader, 240, 1)), RgbOf(13217695)));
    // Shows that the tolerance still separates the two ends; without this a plain header or a
    // reversed gradient could pass.
    EXPECT_FALSE(near(Rgb(shot, at(Page->AdvHeader, 240, 1)), RgbOf(16116967)));
    EXPECT_TRUE(near(Rgb(shot, at(Page->AdvHeader, 240, 19)), RgbOf(16116967)));
    EXPECT_EQ(Page->AdvHeader->GetStartColor(), TColor(13217695));
    EXPECT_EQ(Page->AdvHeader->GetEndColor(), TColor(16116967));
    const TRect band = inspector->ItemRect(inspector->Root()->GetItems(0));
    // The samples are taken near the right edge, away from the texts.
    EXPECT_EQ(Rgb(shot, at(inspector, band.Right - 3, band.Top + 3)), RgbOf(15325904));
    const TRect selected = inspector->ItemRect(inspector->GetSelected());
    // 155 pixels from the left is still in the column of names, just short of the divider at 160,
    // and beyond the end of the text.
    EXPECT_EQ(Rgb(shot, at(inspector, selected.Left + 155, selected.Top + 2)), RgbOf(clSilver));
    const TRect plain = inspector->ItemRect(total);
    EXPECT_EQ(Rgb(shot, at(inspector, plain.Right - 3, plain.Top + 2)), 0xFFFFFFu);
    // The grid line runs at the divider's position, 160.
    EXPECT_EQ(Rgb(shot, at(inspector, 160, plain.Top + 2)), RgbOf(15325904));
    // Editable values green, display values black.
    auto recorder = std::make_shared<TTextRecorder>();
    SetTextRecorder(recorder);
    GrabControl(inspector);
    SetTextRecorder(nullptr);
    // Text and row must both match, because the same number may be painted in another row.
    auto colourAt = [&](const std::string& Text, const TRect& Row) {
        for (const TTextCall& t : recorder->Calls)
            if (t.Text == Text && t.Rect.Top >= Row.Top && t.Rect.Bottom <= Row.Bottom) return t.Color;
        return TColor(clNone);
    };
    EXPECT_EQ(colourAt(std::to_string(fat->FTotalClusters), plain), clGreen);
    EXPECT_EQ(colourAt(std::to_string(fat->VolumeStart()),
                       inspector->ItemRect(InspectorItem(*inspector, c + "Partition start sector"))),
              clWindowText);

    // "Use first FAT" toggled in its check box: the candidate and the list.
    TJvCustomInspectorItem* useFirst = InspectorItem(*inspector, c + "Use first FAT");
    // Remembered for two checks: the click must turn it round, and the reset at the end must bring
    // it back.
    const bool wasFirst = fat->GetUseFirstFAT();
    const TRect box = inspector->CheckBoxRect(useFirst);
    Mouse()->MoveTo(inspector, box.Left + box.Width() / 2, box.Top + box.Height() / 2);
    Mouse()->Click(mbLeft);
    Mouse()->MoveTo({0, 0});
    Application()->ProcessMessages();
    EXPECT_EQ(fat->GetUseFirstFAT(), !wasFirst);
    // The list shows the same flag in its options cell, so its first box has to agree with the
    // inspector.
    EXPECT_EQ(Page->NodeOptionBoxes(NodeOf(fat))[0].Checked, !wasFirst);

    // "Total clusters" through the edit: "12a" is refused; a whole number
    // with the boot record and "Use Boot Records" on gives the first reason
    // and leaves the candidate as it was.
    ASSERT_TRUE(Client.GetEngine()->GetUseBootRecords());
    // The values to compare with after each refused edit.
    const uint32_t clusters = fat->FTotalClusters, sectors = fat->VolumeSize();
    // Does what a user does: selects the row, opens its edit, types and confirms. Returns false
    // when the row does not open an edit.
    auto typeInto = [&](TJvCustomInspectorItem* Item, const std::string& Text) {
        inspector->SetSelected(Item);
        if (!inspector->BeginEdit()) return false;
        inspector->GetEditCtrl()->SetText(Text);
        inspector->ApplyEdit();
        return true;
    };
    ASSERT_TRUE(typeInto(total, "12a"));
    // The text is no number, yet the box with the reason is expected for it as well, and the count
    // stays.
    EXPECT_EQ(fat->FTotalClusters, clusters);
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                              "Cannot change Clusters count for this partition because it has boot record and "
                              "\"Use Boot Records\" option is enabled in \"Advanced Settings\"."}));
    // Cleared so that the first entry belongs to the next edit.
    qntest::Boxes().Shown.clear();
    ASSERT_TRUE(typeInto(total, std::to_string(clusters / 2)));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                              "Cannot change Clusters count for this partition because it has boot record and "
                              "\"Use Boot Records\" option is enabled in \"Advanced Settings\"."}));
    EXPECT_EQ(qntest::Boxes().Shown[0].Flags, MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(qntest::Boxes().Shown[0].Caption, Application()->Title);
    EXPECT_EQ(fat->FTotalClusters, clusters);
    // The size hangs on the number of clusters, so a refused count must leave it alone too.
    EXPECT_EQ(fat->VolumeSize(), sectors);
    // A FAT copy placed by hand.
    const uint32_t secondFat = fat->FSecondFat;
    // The boot record stops a change of the cluster count but not of a FAT position, so this edit
    // is accepted without a message.
    ASSERT_TRUE(typeInto(InspectorItem(*inspector, c + "Second FAT sector"), std::to_string(secondFat + 1)));
    EXPECT_EQ(fat->FSecondFat, secondFat + 1);
    EXPECT_EQ(InspectorRows(*inspector).at(c + "Second FAT sector"), std::to_string(secondFat + 1));

    // "Reset All Changes": the options and the copy back to their defaults,
    // the checked candidates kept, the inspector emptied.
    Page->ResetSettingsButton->Click();
    // The reset must undo both kinds of change, the check box and the typed sector, and it must
    // keep which candidates are checked.
    EXPECT_EQ(fat->GetUseFirstFAT(), wasFirst);
    EXPECT_EQ(fat->FSecondFat, secondFat);
    EXPECT_EQ(Page->GetShownPartition(), nullptr);
    EXPECT_EQ(inspector->Root()->GetCount(), 0);
    EXPECT_TRUE(fats[0]->GetSelected());
    EXPECT_TRUE(fats[1]->GetSelected());
    EXPECT_EQ(Page->GetSelectedCount(), 2);
    EXPECT_EQ(Page->PartitionsLayout->GetItems().size(), 2u);
}

// A real FAT volume without boot sector and partition table: no reason
// stops the edit, no group of either shows.
TEST_F(PartitionsPage, AFATVolumeWithoutBootRecordOrPartitionTable) {
    QN_REQUIRE_SMALL_DISK();
    // The volume in this image lost its boot sector when it was built, and no partition table was
    // ever written.
    ASSERT_TRUE(ToPage(Dir->File("bare.img")));
    TSR_FATPartition* fat = nullptr;
    // Keeps the last checked FAT candidate; the count of layout items further down shows that
    // there is just one.
    for (TSR_Partition* p : Candidates())
        if (auto* f = dynamic_cast<TSR_FATPartition*>(p); f && f->GetSelected()) fat = f;
    ASSERT_NE(fat, nullptr) << Page->PartitionsList->DumpRows();
    // The test makes sense only for a candidate with neither source, since either could give a
    // reason to refuse the edit.
    ASSERT_FALSE(fat->GetHaveBootRecord());
    ASSERT_FALSE(fat->GetHavePartitionTable());
    Focus(Page, NodeOf(fat));
    const std::string c = "FAT Partition " + std::to_string(fat->PartitionNumber()) + "/";
    TJvInspector* inspector = Page->JvInspector;
    // Neither boot record nor partition table groups.
    EXPECT_EQ(InspectorItem(*inspector, c + "Partition table"), nullptr);
    // The slash at the end is cut off to address the category itself. The last row being "Files
    // match" shows that no group follows it.
    EXPECT_EQ(ChildNames(InspectorItem(*inspector, c.substr(0, c.size() - 1))).back(), "Files match");
    TJvCustomInspectorItem* total = InspectorItem(*inspector, c + "Total clusters");
    ASSERT_NE(total, nullptr);
    const uint32_t clusters = fat->FTotalClusters;
    // The volume has one sector per cluster and more than 20000 clusters, so the subtraction stays
    // well above zero.
    const uint32_t wanted = clusters - 1000;
    inspector->SetSelected(total);
    ASSERT_TRUE(inspector->BeginEdit());
    inspector->GetEditCtrl()->SetText(std::to_string(wanted));
    inspector->ApplyEdit();
    EXPECT_TRUE(qntest::Boxes().Shown.empty());
    // The candidate recomputed itself for the count; its FATs size it, and
    // the grid, the list and the layout show what it has now.
    EXPECT_LE(fat->FTotalClusters, clusters);
    // Compared with what the candidate has now and not with the typed number, because its FATs
    // have a say in the final count.
    EXPECT_EQ(InspectorRows(*inspector).at(c + "Total clusters"), std::to_string(fat->FTotalClusters));
    EXPECT_EQ(InspectorRows(*inspector).at(c + "Partition sectors count"), std::to_string(fat->VolumeSize()));
    ASSERT_EQ(Page->PartitionsLayout->GetItems().size(), 1u);
    // The layout item must have been made anew from the changed size.
    EXPECT_EQ(Page->PartitionsLayout->GetItems()[0].Size, int64_t(fat->VolumeSize()));
    EXPECT_EQ(PartitionCellText(*fat, 1, 512), FormatByteSize(int64_t(fat->VolumeSize()) * 512));

    // Reset: the recomputed default again.
    Page->ResetSettingsButton->Click();
    // The reset works the defaults out again, and they must be the ones the scan gave.
    EXPECT_EQ(fat->FTotalClusters, clusters);
    EXPECT_TRUE(fat->GetSelected());
    EXPECT_EQ(Page->PartitionsLayout->GetItems()[0].Size, int64_t(fat->VolumeSize()));
}

// The candidates of the other kinds, made here over the session's tree:
// their categories' rows in order and the NTFS reason.
TEST_F(PartitionsPage, NTFSRawAndHFSCategories) {
    QN_REQUIRE_SMALL_DISK();
    ASSERT_TRUE(ToPage(Dir->File("small.img")));
    // The candidates of the scan make room for four made here, as children of the session's own
    // list, so the page treats them as it would found ones.
    TSR_PartitionsList* list = Partitions().PartitionsList();
    list->Clear();
    auto* ntfs = NewStaticChild<TSR_NTFSPartition>(*list);
    ntfs->InitValues(1, NTFS_PRT_FROM_MFT_PAIR | PRT_LAYER1, {}, 2048, 8000, 1000, -1);
    // Two of the four system file sectors are set and two stay 0. The expected names below
    // therefore contain "$MFT sector" and "$AttrDef sector" but not the other two.
    ntfs->FZeroLCN = 2048;
    ntfs->FSectPerClust = 8;
    ntfs->FMFT = 2080;
    ntfs->FLogFile = 0;
    ntfs->FAttrDef = 2100;
    ntfs->FUpCase = 0;
    ntfs->FVolumeSizeFromFiles = 8000;
    auto* raw = NewStaticChild<TSR_RAWPartition>(*list);
    raw->InitValues(2, PRT_LAYER2, {}, 0, 100, 10, -1);
    auto* hfs = NewStaticChild<TSR_HFSPartition>(*list);
    // With only a wrapper and a partition record there is no header or block of its own, so the
    // row for taking files from the catalog must be absent.
    hfs->InitValues(3, HFS_PRT_HAS_HFS_WRAPPER | HFS_PRT_HAS_PARTITION_RECORD | PRT_LAYER2, {}, 64, 4096, 100, -1);
    hfs->FFSType = ptHFSPlus;
    // The pair must come out in the wrapper's group as "(3, 500)".
    hfs->FWrapperMDB.EmbedExtent = {3, 500};
    auto* other = NewStaticChild<TSR_Partition>(*list);
    other->InitValues(4, PRT_LAYER2, {}, 10, 20, 10, -1);
    // The page learns of the new candidates only when the engine is announced again.
    Page->EngineAvailable(JP_SelectingPartitions, nullptr);

    Focus(Page, NodeOf(ntfs));
    TJvInspector* inspector = Page->JvInspector;
    EXPECT_EQ(ChildNames(InspectorItem(*inspector, "NTFS Partition 1")),
              (std::vector<std::string>{"Rank", "Flags", "Partition start sector", "Partition sectors count",
                                        "Data Area start sector", "Sectors per cluster", "Total clusters", "Use $MFT",
                                        "Process files from $MFT only", "Folders match", "Files match",
                                        "$LogFile match", "$AttrDef match", "$UpCase match", "$MFT sector",
                                        "$AttrDef sector", "Sectors per $MFT file record",
                                        "Sectors count from system files"}));
    // "Process files from $MFT only" through its check box value.
    TJvCustomInspectorItem* only = InspectorItem(*inspector, "NTFS Partition 1/Process files from $MFT only");
    // Sets the value as the check box would; true means that the row accepted it.
    EXPECT_TRUE(only->SetDisplayValue("Yes"));
    EXPECT_TRUE(ntfs->GetUseMFTasFilesFilter());
    // Sized by its system files while that option is on.
    ASSERT_TRUE(Client.GetEngine()->GetUseNTFilesForVolumeSizeDetection());
    const uint32_t clusters = ntfs->FTotalClusters;
    // False means refused. The candidate has no boot record and no partition table, so the third
    // reason is the one reported.
    EXPECT_FALSE(InspectorItem(*inspector, "NTFS Partition 1/Total clusters")->SetDisplayValue("500"));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                              "Cannot change Clusters count for this partition because \"Use NTFS Files for volume "
                              "size detection\" option is enabled in \"Advanced Settings\"."}));
    EXPECT_EQ(ntfs->FTotalClusters, clusters);
    // The option off (as the settings dialog writes it): the count reaches
    // the candidate, which recomputes its size; the list and the layout
    // follow, and the reset gives the recomputed default again.
    Client.GetEngine()->SetUseNTFilesForVolumeSizeDetection(false);
    // The option is kept in the engine and in its partitions object, and the test sets both before
    // the page is filled again.
    Partitions().SetUseNTFilesForVolumeSizeDetection(false);
    Page->FillPartitionsList();
    Focus(Page, NodeOf(ntfs));
    // Read after the option was changed, since the count may differ from the one seen before.
    const uint32_t defaultClusters = ntfs->FTotalClusters;
    // If the default were already 3000, the edit would change nothing and prove nothing.
    ASSERT_NE(defaultClusters, 3000u);
    qntest::Boxes().Shown.clear();
    TJvCustomInspectorItem* ntfsTotal = InspectorItem(*inspector, "NTFS Partition 1/Total clusters");
    inspector->SetSelected(ntfsTotal);
    ASSERT_TRUE(inspector->BeginEdit());
    inspector->GetEditCtrl()->SetText("3000");
    inspector->ApplyEdit();
    EXPECT_TRUE(qntest::Boxes().Shown.empty());
    EXPECT_EQ(ntfs->FTotalClusters, 3000u);
    // 3000 clusters of 8 sectors are 24000 sectors.
    EXPECT_EQ(ntfs->VolumeSize(), 24000u);
    EXPECT_EQ(InspectorRows(*inspector).at("NTFS Partition 1/Partition sectors count"), "24000");
    ASSERT_EQ(Page->PartitionsLayout->GetItems().size(), 1u);
    EXPECT_EQ(Page->PartitionsLayout->GetItems()[0].Size, 24000);
    // The hint contains the size, so it must have been written again after the edit.
    EXPECT_EQ(Page->PartitionsLayout->GetItems()[0].Hint, PartitionLayoutHint(*ntfs, 512));
    Page->ResetSettingsButton->Click();
    EXPECT_EQ(ntfs->FTotalClusters, defaultClusters);
    EXPECT_TRUE(ntfs->GetSelected());
    EXPECT_EQ(Page->PartitionsLayout->GetItems()[0].Size, int64_t(ntfs->VolumeSize()));
    Client.GetEngine()->SetUseNTFilesForVolumeSizeDetection(true);

    Focus(Page, NodeOf(raw));
    // A RAW candidate has no rank, flags or matches in the grid, just its place and its clusters.
    EXPECT_EQ(ChildNames(InspectorItem(*inspector, "RAW Partition 2")),
              (std::vector<std::string>{"Partition start sector", "Partition sectors count", "Data Area start sector",
                                        "Sectors per cluster", "Total clusters"}));

    // Only the wrapper MDB and the partition record: no catalog row.
    Focus(Page, NodeOf(hfs));
    EXPECT_EQ(ChildNames(InspectorItem(*inspector, "HFS+ Partition 3")),
              (std::vector<std::string>{"Rank", "Flags", "Creation date", "Partition start sector",
                                        "Partition sectors count", "Data Area start sector", "Sectors per cluster",
                                        "Total clusters", "Files match", "Journal weight", "B-Tree weight",
                                        "Max cluster number of file match", "Sectors count from boot record",
                                        "Sectors count from partitions map", "Sectors count from wrapper MDB",
                                        "Apple Partition Record", "MDB wrapper"}));
    EXPECT_EQ(InspectorRows(*inspector).at("HFS+ Partition 3/MDB wrapper/Embed layout"), "(3, 500)");
    EXPECT_EQ(InspectorRows(*inspector).at("HFS+ Partition 3/Flags/Has HFS wrapper"), "Yes");
    // Its wrapper is a boot record; without that option its partition
    // record is the reason.
    TJvCustomInspectorItem* hfsTotal = InspectorItem(*inspector, "HFS+ Partition 3/Total clusters");
    qntest::Boxes().Shown.clear();
    // The wrapper counts as a boot record here, so the boot record reason comes first although the
    // candidate has a partition record too.
    EXPECT_FALSE(hfsTotal->SetDisplayValue("500"));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                              "Cannot change Clusters count for this partition because it has boot record and "
                              "\"Use Boot Records\" option is enabled in \"Advanced Settings\"."}));
    qntest::Boxes().Shown.clear();
    Client.GetEngine()->SetUseBootRecords(false);
    Client.GetEngine()->SetUsePartTabsForVolumeSizeDetection(true);
    // With the boot record option off and the partition table option on, the same edit is refused
    // for the other reason.
    EXPECT_FALSE(hfsTotal->SetDisplayValue("500"));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                              "Cannot change Clusters count for this partition because it is found in partition "
                              "table and \"Use Partition Tables\" option is enabled in \"Advanced Settings\"."}));
    Client.GetEngine()->SetUseBootRecords(true);

    // Another kind builds nothing; no focus empties the grid.
    Focus(Page, NodeOf(other));
    // The candidate counts as shown although no category was built for it; the empty grid is its
    // correct picture.
    EXPECT_EQ(Page->GetShownPartition(), other);
    EXPECT_EQ(inspector->Root()->GetCount(), 0);
    // A null node stands for a list without a focused row.
    Page->PartitionsListFocusChanged(Page->PartitionsList, nullptr, 0);
    EXPECT_EQ(Page->GetShownPartition(), nullptr);
}

}  // namespace
