// The disk-image wizard's copying of a device into a new image (mode 1):
// over a drive tree of device-map disks made with sfdisk and mkfs.fat, with
// scripted boxes and dialogs; the images are read back through the
// engine's reader and compared with the disk files sector by sector.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>
#include <memory>

#include "MainWindowTestSupport.h"
#include "ModuleDialogsTestSupport.h"
#include "PageGrabs.h"
#include "../ui/UITestSupport.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UfmImgWizard.h"
#include "diskmere/UfriwCopyPages.h"
#include "engine/EngineTestSupport.h"
#include "engine/QnEngine.h"
#include "engine/base/QnUtils.h"
#include "engine/images/QnDiskImages.h"
#include "engine/images/QnDiskImagesFormat.h"
#include "engine/startup/QnEngineStartup.h"
#include "ui/Dialogs.h"
#include "ui/Grab.h"

using namespace diskmere;
using dialogstest::Later;
using dialogstest::Shown;
using diskmeretest::GrabbedColor;

namespace {

// Click runs its handler before it returns. On the summary page that handler is the whole copy, so
// when Next comes back the wizard has already reached the last page or been stopped, and anything
// meant to happen during the copy has to be queued with Later first.
void Next(TfmImgWizard* W) { W->ButtonNext->Click(); }
void Back(TfmImgWizard* W) { W->ButtonBack->Click(); }

// Gives null when the current page is of another type, so the tests also use it to check which
// page the wizard is on. Pointers are fetched again after a page change; after a refused Next the
// page is still the same one and the old pointer is used on.
template <class T>
T* FrameOf(TfmImgWizard* W) {
    return dynamic_cast<T*>(W->GetCurrentFrame());
}

// Acts in the shown wizard; a wizard the act leaves open is cancelled.
void WhileWizard(std::function<void(TfmImgWizard*)> Act) {
    // The lambda holds its own copy of Act because this function returns before the wizard exists.
    // Run calls it first and then opens the modal window, whose message handling gets round to the
    // queued act.
    Later([Act] {
        TfmImgWizard* w = Shown<TfmImgWizard>();
        if (!w || !w->Modal()) {
            ADD_FAILURE() << "no wizard";
            return;
        }
        Act(w);
        // A failed ASSERT inside Act returns from Act alone and would leave the modal window open,
        // with Run waiting on it. Cancelling here ends that wait, and it also gives the tests of
        // refused input their false result. Page 4 is left out because Cancel there asks a
        // question about the running copy.
        if (w->ModalResult == mrNone && w->GetPage() != 4) w->ButtonCancelClick(w->ButtonCancel);
    });
}

// Reads just the fixed-size header at the start of a slice. The buffer starts zeroed, so a missing
// or short file decodes from zeros instead of from uninitialised memory.
TFileHeader SliceHeader(const std::string& Slice) {
    uint8_t b[FILE_HEADER_SIZE] = {};
    std::ifstream(Slice, std::ios::binary).read(reinterpret_cast<char*>(b), sizeof b);
    return DecodeFileHeader(b);
}

// The texts come in the order the boxes were shown, counted from the last time the test cleared
// Shown. Comparing the whole list therefore also proves that no further box came up.
std::vector<std::string> BoxTexts() {
    std::vector<std::string> out;
    for (const auto& b : qntest::Boxes().Shown) out.push_back(b.Text);
    return out;
}

TEST(ImgCopyWizardButtons, TableNamesAndSizes) {
    // The flags stand for Back, Next and Cancel, followed by the caption of Next. Page 4, the
    // running copy, leaves just Cancel enabled; page 5 leaves just Next, now named "Finish".
    struct TRow {
        int32_t Page;
        TWizardButtons Buttons;
    };
    for (const TRow& r : {TRow{0, {false, true, true, "Next >"}}, TRow{1, {true, true, true, "Next >"}},
                          TRow{2, {true, true, true, "Next >"}}, TRow{3, {true, true, true, "Next >"}},
                          TRow{4, {false, false, true, "Next >"}}, TRow{5, {false, true, false, "Finish"}}})
        EXPECT_TRUE(CopyDiskButtons(r.Page) == r.Buttons) << r.Page;
    EXPECT_EQ(WizardCaption(iwmCopyDisk), "Disk Copy Wizard");

    // The extension is added unless the name already ends in it, in either case. Only the end
    // counts: "a.qni.bak" has .qni in the middle and still gets another one.
    EXPECT_EQ(WithImageExtension("image"), "image.qni");
    EXPECT_EQ(WithImageExtension("IMAGE.QNI"), "IMAGE.QNI");
    EXPECT_EQ(WithImageExtension("/d/a.qni.bak"), "/d/a.qni.bak.qni");
    // A size that is not in the list, such as 5 or 2^40, falls back to index 0. The sizes must
    // match to the byte: the entry at index 1 is 2^30 - 4096 = 1073737728, and the one at index 2
    // is exactly twice that.
    for (const auto& [size, index] : std::vector<std::pair<int64_t, int32_t>>{
             {640000000, 0}, {5, 0}, {1073737728, 1}, {2147475456, 2}, {4705989120, 3}, {1LL << 40, 0}})
        EXPECT_EQ(SliceSizeIndex(size), index) << size;
    // The destination page shows kept values and reads them back.
    auto dest = std::make_unique<TfriwcsDestination>(nullptr);
    for (const auto& [size, shown, back] : std::vector<std::tuple<int64_t, std::string, int64_t>>{
             {640000000, "640 MB", 640000000}, {5, "640 MB", 640000000}, {4705989120, "4.7 GB", 4705989120}}) {
        // An unlisted size is not kept. Setting 5 selects the first entry, so 640000000 is read
        // back.
        dest->SetMaxSliceSize(size);
        EXPECT_TRUE(dest->SplitCB->GetChecked());
        EXPECT_EQ(dest->SplitCombo->GetText(), shown);
        EXPECT_EQ(dest->GetMaxSliceSize(), back);
    }
    // Zero means one unsplit file: it clears the check box, and the page then reports 0 whatever
    // the combo shows.
    dest->SetMaxSliceSize(0);
    EXPECT_FALSE(dest->SplitCB->GetChecked());
    EXPECT_EQ(dest->GetMaxSliceSize(), 0);
    // Level 0 is the cleared check box and has no combo entry of its own, so levels 1 to 3 are the
    // combo's indexes 0 to 2. The loop ends on level 3, which the "Maximum" check after it relies
    // on.
    for (int32_t level = 0; level <= 3; ++level) {
        dest->SetCompressionLevel(level);
        EXPECT_EQ(dest->CompressCB->GetChecked(), level > 0);
        EXPECT_EQ(dest->GetCompressionLevel(), level);
    }
    EXPECT_EQ(dest->CompressCombo->GetText(), "Maximum");
    EXPECT_EQ(CompressionLevelName(0), "None");
    EXPECT_EQ(CompressionLevelName(3), "Maximum");

    // The value is copied into a string before setenv, which may invalidate the pointer that
    // getenv returned.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", "/home/user/", 1);
    // The slash, the colon and both quotes each become an underscore, while spaces, the dash and
    // the dot stay. The slash at the end of HOME is not doubled in the result.
    EXPECT_EQ(DefaultImageFileName("WD 500/GB: \"x\"-y_z.1"), "/home/user/WD 500_GB_ _x_-y_z.1.qni");
    setenv("HOME", home.c_str(), 1);

    // Both ends of the region belong to it: 2048 to 10239 is 10239 - 2048 + 1 = 8192 sectors, or 4
    // MiB at 512 bytes each. The last two values are the compression level and the slice limit; a
    // limit of 0 leaves the slice line out of the summary.
    TCopySummary s{"MainDisk", 16 << 20, 2048, 10239, 512, "/tmp/a.qni", 2, 0};
    std::vector<std::string> lines = {"Summary Disk Image Information:",
                                      "",
                                      "     Source Disk: MainDisk;",
                                      "     Source Disk Size: " + FormatByteSize(16 << 20) + ";",
                                      "     Source Disk Region: 2,048 - 10,239 sectors;",
                                      "     Source Disk Region Size: " + FormatByteSize(8192 * 512) + ";",
                                      "",
                                      "     Destination File: /tmp/a.qni;",
                                      "     Compression Level: Normal;"};
    EXPECT_EQ(CopySummaryLines(s), lines);
    // A limit other than zero adds one line at the end, and the compression line stays at index 8.
    s.MaxSliceSize = 1073737728;
    s.CompressionLevel = 0;
    lines[8] = "     Compression Level: None;";
    lines.push_back("     Maximum Slice File Size: 1,073,737,728 bytes;");
    EXPECT_EQ(CopySummaryLines(s), lines);
}

// A drive tree of its own over device-map disks; no main window.
class ImgCopyWizard : public diskmeretest::MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        InitializeEngineClasses();
        // 16 MiB with a FAT partition from sector 2048; its data are the
        // file's bytes, non-zero nearly everywhere.
        qntest::RunOrFail("set -e; cd " + qntest::ShellQuote(Dir.Path()) +
                          "; export MTOOLS_SKIP_CHECK=1; head -c 16777216 /dev/urandom > disk.img;"
                          " printf 'label: dos\\nstart=2048, size=20480, type=6\\n' | sfdisk -q disk.img;"
                          " mkfs.fat -F 16 -C fat.img 10240 >/dev/null; echo hello > a.txt;"
                          " mcopy -i fat.img a.txt ::/A.TXT;"
                          " dd if=fat.img of=disk.img bs=1M seek=1 conv=notrunc status=none; mkdir mnt out");
        // Disk holds the finished file, read after the last tool has written to it, and is what
        // the images are compared with. The partition starts at 1 MiB, which is sector 2048 and
        // the dd offset, and its 20480 sectors match the 10240 KiB of fat.img. It ends at sector
        // 22527; random bytes fill the rest up to sector 32767.
        std::ifstream in(Dir.File("disk.img"), std::ios::binary);
        Disk.resize(16 << 20);
        in.read(reinterpret_cast<char*>(Disk.data()), std::streamsize(Disk.size()));
        ASSERT_EQ(in.gcount(), std::streamsize(Disk.size()));
    }
    void MapAndEnumerate(const std::vector<std::string>& Lines) {
        // The map has to be in place before the engine enumerates, since the drive tree is built
        // from what is found then. Both are kept in members so that they last for the whole test.
        Map = std::make_unique<enginetest::TDeviceMapScope>(MapDir, Lines);
        Engine = NewStatic<TEngine>();
        Engine->EnumerateDrives(nullptr);
        // Run takes item 0 as its source unless told otherwise, so that item must be the physical
        // disk and not a volume.
        ASSERT_EQ(Drives().GetItemType(0), INDEX_PHYSICAL);
    }
    // Extra is joined straight onto the map line and so needs a leading space, as in "
    // bad=2100-2110,30000".
    void MapDisk(const std::string& Extra = "") {
        MapAndEnumerate({"drive 0 " + Dir.File("disk.img") + " model=CopyDisk serial=C-1" + Extra});
    }
    TDrives& Drives() { return *Engine->GetDrives(); }

    // The act is queued first because ImageWizardExecute returns only when the window is closed.
    // The two results are reset for tests that call Run in a loop, so a cancelled round cannot
    // show the values of the round before. The result is true for a wizard taken to its end and
    // false for a cancelled one.
    bool Run(std::function<void(TfmImgWizard*)> Act, const TItemID* Source = nullptr) {
        WhileWizard(std::move(Act));
        TST_DiskImage* none = nullptr;
        OpenAfter = false;
        FileName.clear();
        return ImageWizardExecute(iwmCopyDisk, &Drives(), Source ? *Source : Drives().GetItemIdByIndex(0), OpenAfter,
                                  FileName, none);
    }
    // Page 0 to the summary: advanced when First >= 0.
    static void ToSummary(TfmImgWizard* W, const std::string& Name, int32_t Level = 0, int64_t First = -1,
                          int64_t Last = -1) {
        // The mode must be set before leaving the first page, as it decides whether the region
        // page comes between destination and summary. With First at -1 that page is skipped and
        // the region is the whole disk.
        FrameOf<TfriwcsWelcome>(W)->AdvModeCB->SetChecked(First >= 0);
        Next(W);
        auto* dest = FrameOf<TfriwcsDestination>(W);
        ASSERT_NE(dest, nullptr);
        dest->FileNameEdit->SetText(Name);
        // The destination page opens with compression on, so a Level of 0 has to be set explicitly
        // to get an uncompressed image.
        dest->SetCompressionLevel(Level);
        Next(W);
        if (First >= 0) {
            auto* area = FrameOf<TfriwcsDiskArea>(W);
            ASSERT_NE(area, nullptr);
            area->StartSectorEdit->SetValue(First);
            area->LastSectorEdit->SetValue(Last);
            Next(W);
        }
        ASSERT_NE(FrameOf<TfriwcsSummary>(W), nullptr);
    }
    // The image's sectors First .. Last through a drive-tree image item.
    std::vector<uint8_t> ReadImage(const std::string& Main, int64_t First, int64_t Last) {
        // The image is opened in a fresh drive tree, separate from the one the wizard copied from,
        // so what is read comes from the files on disk. The tree stays alive until the reads are
        // done because the image pointer comes from it.
        auto drives = NewStatic<TDrives>();
        TST_DiskImage* image = drives->AddDiskImage(Main, false);
        std::string error;
        if (!image->Open(error)) {
            ADD_FAILURE() << error;
            return {};
        }
        // First and Last are both included, hence the + 1. The sectors are read 100 at a time with
        // a shorter last run: 8192 sectors make 81 full runs and one of 92. A failure returns an
        // empty vector, which cannot equal the expected bytes, so the caller's comparison fails as
        // well.
        std::vector<uint8_t> out(size_t(Last - First + 1) * 512);
        for (int64_t s = First; s <= Last; s += 100) {
            const uint32_t n = uint32_t(std::min<int64_t>(100, Last - s + 1));
            if (!image->ReadSectors(uint32_t(s), n, out.data() + size_t(s - First) * 512)) {
                ADD_FAILURE() << "sector " << s << ": " << image->LastReadError;
                return {};
            }
        }
        return out;
    }
    // Last is included here too, while the end iterator points past the data, so it is taken from
    // sector Last + 1.
    std::vector<uint8_t> DiskBytes(int64_t First, int64_t Last) const {
        return {Disk.begin() + First * 512, Disk.begin() + (Last + 1) * 512};
    }

    // Made only when no shared instance exists yet. Members are destroyed in reverse order, so
    // this one outlives Engine.
    std::unique_ptr<TdmCommon> Common{dmCommon() ? nullptr : new TdmCommon(nullptr)};
    std::unique_ptr<TEngine> Engine;
    std::vector<uint8_t> Disk;
    // OpenAfter and FileName receive what the wizard reports in the last Run: the state of the
    // "Open this Disk Image" box and the path of the main image file.
    bool OpenAfter = false;
    std::string FileName;
};

TEST_F(ImgCopyWizard, AdvancedCopyOfARegion) {
    MapDisk();
    // The name has no extension on purpose: both the save dialog's answer and the typed name must
    // come out with .qni added.
    const std::string name = Dir.File("out/copy");
    const std::string grabs = ::testing::TempDir();
    const bool ok = Run([&](TfmImgWizard* w) {
        EXPECT_EQ(w->GetCaption(), "Disk Copy Wizard");
        auto* welcome = FrameOf<TfriwcsWelcome>(w);
        ASSERT_NE(welcome, nullptr);
        EXPECT_EQ(welcome->TitleLabel->GetCaption(), "Disk Copy Wizard.");
        EXPECT_EQ(welcome->SubTitleLabel->GetCaption(), "Welcome to Quillonade\u2122 Disk Copy Wizard.");
        EXPECT_EQ(welcome->SelectedDiskLabel->GetCaption(),
                  "Selected disk to copy: <b>" + Drives().GetFriendlyName(0) + "</b>");
        EXPECT_EQ(welcome->AdvModeCB->GetCaption(), "Advanced Wizard mode.");
        EXPECT_FALSE(w->ButtonBack->GetEnabled());
        GrabControlToPNG(w, grabs + "copy-wizard-0.png");
        diskmeretest::SaveGrab(w, "copy-wizard-welcome");
        welcome->AdvModeCB->SetChecked(true);
        Next(w);

        auto* dest = FrameOf<TfriwcsDestination>(w);
        ASSERT_NE(dest, nullptr);
        EXPECT_EQ(dest->HintLabel->GetCaption(),
                  "Specify file name and path where you would like to store Disk Image of the \"" +
                      Drives().GetFriendlyName(0) + "\" disk and click Next.");
        EXPECT_EQ(dest->FileNameEdit->GetText(), DefaultImageFileName(Drives().GetFriendlyName(0)));
        const char* home = std::getenv("HOME");
        EXPECT_EQ(dest->FileNameEdit->GetText().rfind(std::string(home ? home : ".") + "/", 0), 0u);
        EXPECT_TRUE(dest->CompressCB->GetVisible());
        EXPECT_TRUE(dest->CompressCB->GetChecked());
        EXPECT_EQ(dest->CompressCombo->GetText(), "Fastest");
        EXPECT_FALSE(dest->SplitCB->GetChecked());
        // The "..." button asks the save dialog, starting from the name.
        qntest::FileDialogs().Answers = {name};
        dest->SelectFileButton->Click();
        ASSERT_EQ(qntest::FileDialogs().Shown.size(), 1u);
        EXPECT_EQ(qntest::FileDialogs().Shown[0].Kind, fdSave);
        EXPECT_EQ(qntest::FileDialogs().Shown[0].Filter, "Quillonade Disk Image (*.qni)|*.qni");
        EXPECT_EQ(qntest::FileDialogs().Shown[0].DefaultExt, "qni");
        EXPECT_TRUE(qntest::FileDialogs().Shown[0].Options & ofOverwritePrompt);
        EXPECT_EQ(dest->FileNameEdit->GetText(), name + ".qni");
        // Index 1 is "Normal", which is level 2 because level 0 is the cleared check box. Index 1
        // of the split list is "1 GB", or 1073737728 bytes. The summary is compared with both
        // numbers.
        dest->CompressCombo->SetItemIndex(1);
        dest->SplitCB->SetChecked(true);
        dest->SplitCombo->SetItemIndex(1);
        GrabControlToPNG(w, grabs + "copy-wizard-1.png");
        diskmeretest::SaveGrab(w, "copy-wizard-destination");
        // An empty name is refused.
        dest->FileNameEdit->SetText("");
        // Boxes are cleared just before the step under test so that the list holds this step's box
        // alone. The refused Next stays on the page, and dest is still used below.
        qntest::Boxes().Shown.clear();
        Next(w);
        ASSERT_EQ(BoxTexts(), std::vector<std::string>{"Select Disk Image file name please."});
        EXPECT_EQ(qntest::Boxes().Shown[0].Caption, "Disk Copy Wizard");
        dest->FileNameEdit->SetText(name);
        Next(w);

        auto* area = FrameOf<TfriwcsDiskArea>(w);
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->DiskLabel->GetCaption(), "Source Disk: " + Drives().GetFriendlyName(0) + ", size: " +
                                                     FormatByteSize(16 << 20));
        // 16 MiB are 32768 sectors of 512 bytes, so the last one is 32767.
        EXPECT_EQ(area->LastSectorLabel->GetCaption(), "32,767");
        EXPECT_EQ(area->AreaSelector->GetMax(), 32767);
        EXPECT_EQ(area->StartSectorEdit->GetValue(), 0);
        EXPECT_EQ(area->LastSectorEdit->GetValue(), 32767);
        EXPECT_EQ(area->LastSectorEdit->GetMaxValue(), 32767);
        // Edits and selector follow each other.
        area->StartSectorEdit->SetValue(2048);
        area->LastSectorEdit->SetValue(10239);
        EXPECT_EQ(area->AreaSelector->GetAreaMin(), 2048);
        EXPECT_EQ(area->AreaSelector->GetAreaMax(), 10239);
        EXPECT_EQ(area->SelectedSizeLabel->GetCaption(), "Selected region size: " + FormatByteSize(8192 * 512));
        // Now the other direction: moving the selector changes the edit. The start is put back to
        // 2048 afterwards because the summary and the image checks below expect that region.
        area->AreaSelector->SetAreaMin(4096);
        EXPECT_EQ(area->StartSectorEdit->GetValue(), 4096);
        area->AreaSelector->SetAreaMin(2048);
        GrabControlToPNG(w, grabs + "copy-wizard-2.png");
        diskmeretest::SaveGrab(w, "copy-wizard-area");
        {
            // The region in the selected face, the rest of the disk in the
            // light one, and the grip of the left end's slider.
            const TGrabbedImage picture = GrabControl(w);
            int32_t left = 0, right = 0;
            // The positions are relative to the selector, so its left edge is added to get window
            // coordinates. The region ends at about 31% of the disk, so a point 20 pixels from the
            // right edge lies well outside it. The faces are checked with loose bounds and the
            // grip, one pixel left of the region, by its exact colour.
            area->AreaSelector->GetAreaPixelPositions(left, right);
            const int32_t x0 = area->AreaSelector->GetLeft(), y = area->AreaSelector->GetTop() + 20;
            const TColor selected = GrabbedColor(picture, x0 + (left + right) / 2, y);
            EXPECT_GT(GetBValue(selected), GetRValue(selected) + 60) << std::hex << selected;
            const TColor rest = GrabbedColor(picture, x0 + area->AreaSelector->GetWidth() - 20, y);
            EXPECT_GT(GetRValue(rest), 0xD0) << std::hex << rest;
            EXPECT_GT(GetBValue(rest), 0xD0) << std::hex << rest;
            EXPECT_EQ(GrabbedColor(picture, x0 + left - 1, y), RGB(0x4A, 0x55, 0x60));
        }
        Next(w);

        auto* summary = FrameOf<TfriwcsSummary>(w);
        ASSERT_NE(summary, nullptr);
        const std::vector<std::string> lines = summary->SummaryMemo->GetLines();
        TCopySummary s{Drives().GetFriendlyName(0), 16 << 20, 2048, 10239, 512, name + ".qni", 2, 1073737728};
        EXPECT_EQ(lines, CopySummaryLines(s));
        EXPECT_TRUE(summary->SummaryMemo->GetReadOnly());
        GrabControlToPNG(w, grabs + "copy-wizard-3.png");
        diskmeretest::SaveGrab(w, "copy-wizard-summary");
        // Back and forth keeps what was chosen.
        Back(w);
        EXPECT_EQ(FrameOf<TfriwcsDiskArea>(w)->StartSectorEdit->GetValue(), 2048);
        Back(w);
        dest = FrameOf<TfriwcsDestination>(w);
        EXPECT_EQ(dest->FileNameEdit->GetText(), name + ".qni");
        EXPECT_EQ(dest->CompressCombo->GetText(), "Normal");
        EXPECT_EQ(dest->SplitCombo->GetText(), "1 GB");
        // Splitting is turned off after the summary was seen, so the copy must use the page's
        // present state. The three clicks go to the region page, to the summary and through the
        // copy, the last one returning when the copy is done.
        dest->SplitCB->SetChecked(false);
        Next(w);
        Next(w);
        Next(w);

        auto* done = FrameOf<TfriwcsDone>(w);
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->FileNameEdit->GetText(), name + ".qni");
        EXPECT_TRUE(done->FileNameEdit->GetReadOnly());
        EXPECT_TRUE(done->CheckBox1->GetChecked());
        EXPECT_EQ(done->CheckBox1->GetCaption(), "Open this Disk Image  in Quillonade\u2122 Client.");
        EXPECT_EQ(w->ButtonNext->GetCaption(), "Finish");
        EXPECT_FALSE(w->ButtonCancel->GetEnabled());
        GrabControlToPNG(w, grabs + "copy-wizard-5.png");
        diskmeretest::SaveGrab(w, "copy-wizard-done");
        Next(w);
    });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(OpenAfter);
    EXPECT_EQ(FileName, name + ".qni");
    TDiskImageVolumeInfo info;
    // The data are in the slice, named after the main file with .part1.qnv in place of .qni. The
    // slice records the region and the size of the whole disk separately: 8192 sectors from 2048,
    // out of 32768.
    ASSERT_TRUE(TDiskImageReader::GetVolumeInfo(Dir.File("out/copy.part1.qnv"), info));
    EXPECT_EQ(info.StartSector, 2048);
    EXPECT_EQ(info.SectorsCount, 8192);
    EXPECT_EQ(info.DiskSectorsCount, 32768);
    EXPECT_EQ(SliceHeader(Dir.File("out/copy.part1.qnv")).CompressionLevel, 2);  // "Normal"
    // The image keeps the disk's sector numbers, so the region is read from 2048 and not from 0.
    EXPECT_TRUE(ReadImage(FileName, 2048, 10239) == DiskBytes(2048, 10239));
}

// The simple mode copies the whole disk uncompressed; sectors that cannot
// be read come back as zeros and the rest as they are.
TEST_F(ImgCopyWizard, WholeDiskWithReadErrors) {
    MapDisk(" bad=2100-2110,30000");
    const bool ok = Run([&](TfmImgWizard* w) {
        ToSummary(w, Dir.File("out/bad.qni"), 0);
        // Index 4 is the region line. The simple mode showed no region page, and the summary must
        // still name the whole disk.
        EXPECT_EQ(FrameOf<TfriwcsSummary>(w)->SummaryMemo->GetLines()[4],
                  "     Source Disk Region: 0 - 32,767 sectors;");
        Next(w);
        ASSERT_NE(FrameOf<TfriwcsDone>(w), nullptr);
        FrameOf<TfriwcsDone>(w)->CheckBox1->SetChecked(false);
        Next(w);
    });
    EXPECT_TRUE(ok);
    EXPECT_FALSE(OpenAfter);
    std::vector<uint8_t> expected = Disk;
    // The end of a fill is exclusive, so 2111 covers bad sectors 2100 to 2110. Sector 30000 lies
    // behind the partition, among the random bytes, so zeros there come from the failed read and
    // not from the disk file.
    std::fill(expected.begin() + 2100 * 512, expected.begin() + 2111 * 512, 0);
    std::fill(expected.begin() + 30000 * 512, expected.begin() + 30001 * 512, 0);
    EXPECT_TRUE(ReadImage(Dir.File("out/bad.qni"), 0, 32767) == expected);
    TDiskImageVolumeInfo info;
    ASSERT_TRUE(TDiskImageReader::GetVolumeInfo(Dir.File("out/bad.part1.qnv"), info));
    // Without compression the slice holds the full 16 MiB and its own header, so it must be larger
    // than the disk.
    EXPECT_GT(std::filesystem::file_size(Dir.File("out/bad.part1.qnv")), 16u << 20);
    EXPECT_EQ(SliceHeader(Dir.File("out/bad.part1.qnv")).CompressionLevel, 0);
}

// The Cancel button and the window's own close button during the copy ask
// the same question; Yes stops the copy, which returns before the window
// goes; the slice made so far stays.
TEST_F(ImgCopyWizard, CancelDuringTheCopy) {
    MapDisk();
    struct TCase {
        const char* What;
        bool CloseButton;
        int32_t Answer;
    };
    // The third case answers No after the close button: the copy must then carry on to the last
    // page as if nothing had been asked.
    for (const TCase& c : {TCase{"cancel", false, IDYES}, TCase{"close", true, IDYES}, TCase{"no", true, IDNO}}) {
        SCOPED_TRACE(c.What);
        const std::string name = Dir.File(std::string("out/") + c.What + ".qni");
        // Set from inside the queued act. If the act does not run while the copy is under way,
        // this stays false and the check after Run fails.
        bool running = false;
        const bool ok = Run([&](TfmImgWizard* w) {
            ToSummary(w, name);
            qntest::Boxes().Shown.clear();
            qntest::Boxes().Answers = {c.Answer};
            // Runs from the copy's progress: the window handles messages meanwhile.
            Later([&, w] {
                auto* page = FrameOf<TfriwcsProgress>(w);
                ASSERT_NE(page, nullptr);
                running = page->Running();
                EXPECT_EQ(page->HintLabel->GetCaption(), "Please wait while data from the disk \"" +
                                                             Drives().GetFriendlyName(0) +
                                                             "\" copied to Disk Image.");
                EXPECT_EQ(page->FileLabel->GetCaption(), Dir.File(std::string("out/") + c.What + ".part1.qnv"));
                EXPECT_EQ(page->DiskFreeSpaceLabel->GetCaption().rfind("Disk free space: ", 0), 0u);
                EXPECT_EQ(page->TimeLeftLabel->GetCaption(), "Estimated time left: calculating...");
                EXPECT_FALSE(w->ButtonBack->GetEnabled());
                EXPECT_FALSE(w->ButtonNext->GetEnabled());
                diskmeretest::SaveGrab(w, "copy-wizard-progress");
                GrabControlToPNG(w, ::testing::TempDir() + "copy-wizard-4.png");
                if (c.CloseButton) w->Close();
                else w->ButtonCancel->Click();
            });
            Next(w);
            if (c.Answer == IDNO) {
                EXPECT_NE(FrameOf<TfriwcsDone>(w), nullptr);
                Next(w);
            }
        });
        EXPECT_TRUE(running);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Cancel Disk Copy?"});
        ASSERT_FALSE(qntest::Boxes().Shown.empty());
        EXPECT_EQ(qntest::Boxes().Shown[0].Caption, "Disk Copy Wizard");
        EXPECT_EQ(qntest::Boxes().Shown[0].Flags, MB_YESNO | MB_ICONQUESTION);
        // A stopped copy makes the wizard return false and leaves OpenAfter at the false that Run
        // set. After No, the last page's box is still ticked, so both are true.
        EXPECT_EQ(ok, c.Answer == IDNO);
        EXPECT_EQ(OpenAfter, c.Answer == IDNO);
        EXPECT_TRUE(std::filesystem::exists(Dir.File(std::string("out/") + c.What + ".part1.qnv")));
    }
}

// A file that cannot be made: OK lets the user pick another, Cancel ends.
TEST_F(ImgCopyWizard, DestinationThatCannotBeCreated) {
    MapDisk();
    // A plain file stands where the path needs a folder, so the image cannot be created even when
    // the test runs as root, whom permissions would not stop.
    qntest::WriteFileBytes(Dir.File("out/plain"), {1, 2, 3});
    const std::string blocked = Dir.File("out/plain/image.qni");
    for (const bool pick : {true, false}) {
        SCOPED_TRACE(pick);
        const std::string other = Dir.File(pick ? "out/other.qni" : "out/never.qni");
        const bool ok = Run([&](TfmImgWizard* w) {
            ToSummary(w, blocked);
            qntest::Boxes().Shown.clear();
            qntest::Boxes().Answers = {pick ? IDOK : IDCANCEL};
            qntest::FileDialogs().Shown.clear();
            // The dialog's answer is scripted in both rounds. In the Cancel round it must go
            // unused, which the empty list of shown dialogs proves.
            qntest::FileDialogs().Answers = {other};
            Next(w);
            if (!pick) return;
            ASSERT_NE(FrameOf<TfriwcsDone>(w), nullptr);
            EXPECT_EQ(FrameOf<TfriwcsDone>(w)->FileNameEdit->GetText(), other);
            Next(w);
        });
        ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
        EXPECT_EQ(qntest::Boxes().Shown[0].Text,
                  "Cannot create file " + blocked +
                      ".\r\n\r\nClick \"Ok\" to select another location or \"Cancel\" to abort wizard.");
        EXPECT_EQ(qntest::Boxes().Shown[0].Caption, " ");
        EXPECT_EQ(qntest::Boxes().Shown[0].Flags, MB_OKCANCEL | MB_ICONERROR);
        EXPECT_EQ(ok, pick);
        if (pick) {
            ASSERT_EQ(qntest::FileDialogs().Shown.size(), 1u);
            // The dialog starts from the name that failed. The picked file then becomes the main
            // image, so the wizard reports that name and the whole disk is read back through it.
            EXPECT_EQ(qntest::FileDialogs().Shown[0].FileName, blocked);
            EXPECT_EQ(qntest::FileDialogs().Shown[0].Filter, "Quillonade Disk Image file(*.qnv)|*.qnv");
            EXPECT_EQ(qntest::FileDialogs().Shown[0].DefaultExt, "qnv");
            EXPECT_EQ(FileName, other);
            EXPECT_TRUE(ReadImage(other, 0, 32767) == Disk);
        } else {
            EXPECT_TRUE(qntest::FileDialogs().Shown.empty());
            EXPECT_FALSE(std::filesystem::exists(other));
        }
    }
}

// The destination fills up: OK names the next slice elsewhere, Cancel ends.
TEST_F(ImgCopyWizard, DestinationRunsOutOfSpace) {
    MapDisk();
    const std::string small = Dir.File("small");
    std::filesystem::create_directories(small);
    // The uncompressed copy needs 16 MiB and the file system has 4, so it fills up during the
    // first slice. Mounting needs privileges, and without them the test is skipped.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    // Made only after the mount has succeeded, so its destructor unmounts on each later way out, a
    // failed ASSERT included, before the fixture is taken down. MNT_DETACH works even if a file
    // there is still open.
    struct TUnmount {
        std::string Folder;
        ~TUnmount() { ::umount2(Folder.c_str(), MNT_DETACH); }
    } unmount{small};
    for (const bool pick : {true, false}) {
        SCOPED_TRACE(pick);
        const std::string main = small + (pick ? "/picked.qni" : "/given-up.qni");
        const std::string other = Dir.File(pick ? "out/picked-rest.qnv" : "out/never.qnv");
        const bool ok = Run([&](TfmImgWizard* w) {
            ToSummary(w, main);
            qntest::Boxes().Shown.clear();
            qntest::Boxes().Answers = {pick ? IDOK : IDCANCEL};
            qntest::FileDialogs().Shown.clear();
            qntest::FileDialogs().Answers = {other};
            Next(w);
            if (!pick) return;
            ASSERT_NE(FrameOf<TfriwcsDone>(w), nullptr);
            Next(w);
        });
        ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
        EXPECT_EQ(qntest::Boxes().Shown[0].Text,
                  "There is no enough free space on the disk to save Disk Image data.\r\n\r\nClick \"Ok\" to select "
                  "another location for Disk Image files or \"Cancel\" to abort wizard.");
        EXPECT_EQ(qntest::Boxes().Shown[0].Caption, " ");
        EXPECT_EQ(ok, pick);
        if (pick) {
            ASSERT_EQ(qntest::FileDialogs().Shown.size(), 1u);
            // The first slice is kept as far as it got, and the dialog offers the name of the
            // second. The main file stays on the small disk while the rest lies in another folder,
            // so reading through it proves that the new place was recorded.
            EXPECT_EQ(qntest::FileDialogs().Shown[0].FileName, small + "/picked.part2.qnv");
            EXPECT_TRUE(ReadImage(main, 0, 32767) == Disk);
        } else {
            EXPECT_TRUE(qntest::FileDialogs().Shown.empty());
            EXPECT_TRUE(std::filesystem::exists(small + "/given-up.part1.qnv"));
        }
        // Frees the space for the next round. Removing a file that does not exist just returns
        // false, so both names can be tried in both rounds.
        for (const char* f : {"/picked.part1.qnv", "/given-up.part1.qnv"}) std::filesystem::remove(small + f);
    }
}

// Regions and places the wizard refuses before anything is written.
TEST_F(ImgCopyWizard, RefusedRegionsAndDestinations) {
    // The file is sparse and takes almost no space. 2560 GiB are 5,368,709,120 sectors of 512
    // bytes, more than the 2^32 = 4,294,967,296 that 32-bit numbers can tell apart.
    qntest::RunOrFail("truncate -s 2560G " + qntest::ShellQuote(Dir.File("huge.img")));
    // The volume is given in bytes: 1048576 is sector 2048 and 10485760 is 20480 sectors, the
    // partition of disk.img. Its mount folder is what ties a path under mnt to the disk being
    // copied.
    MapAndEnumerate({"drive 0 " + Dir.File("disk.img") + " model=CopyDisk serial=C-1",
                     "volume 0 start=1048576 length=10485760 fs=FAT16 mount=" + Dir.File("mnt"),
                     "drive 1 " + Dir.File("huge.img") + " model=HugeDisk serial=H-1"});
    int32_t huge = -1;
    // The tree holds other items besides the disks, so the large disk is found by its type and
    // size instead of by a fixed index.
    for (int32_t i = 0; i < Drives().GetCount(); ++i)
        if (Drives().GetItemType(i) == INDEX_PHYSICAL && Drives().GetSectorsCount(i) > (int64_t{1} << 32)) huge = i;
    ASSERT_GE(huge, 0);
    const TItemID hugeId = Drives().GetItemIdByIndex(huge);

    // The whole 2.5 TiB disk passes the image's 32-bit sectors; so does a
    // run of all 2^32 sectors, whose count has 33 bits.
    for (const int64_t last : {int64_t{-1}, int64_t{0xFFFFFFFF}}) {
        SCOPED_TRACE(last);
        qntest::Boxes().Shown.clear();
        EXPECT_FALSE(Run(
            [&](TfmImgWizard* w) {
                if (last < 0) ToSummary(w, Dir.File("out/huge.qni"));
                else ToSummary(w, Dir.File("out/huge.qni"), 0, 0, last);
                Next(w);
                EXPECT_NE(FrameOf<TfriwcsSummary>(w), nullptr);
            },
            &hugeId));
        ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
        EXPECT_EQ(qntest::Boxes().Shown[0].Text,
                  "This Disk Image format can hold sectors 0 to 4,294,967,295 only. Please, select a smaller region "
                  "in Advanced Wizard mode.");
        EXPECT_EQ(qntest::Boxes().Shown[0].Caption, "Disk Copy Wizard");
    }
    EXPECT_FALSE(std::filesystem::exists(Dir.File("out/huge.qni")));

    // A first sector above the last; a folder on a volume of the disk copied.
    qntest::Boxes().Shown.clear();
    EXPECT_FALSE(Run([&](TfmImgWizard* w) {
        FrameOf<TfriwcsWelcome>(w)->AdvModeCB->SetChecked(true);
        Next(w);
        FrameOf<TfriwcsDestination>(w)->FileNameEdit->SetText(Dir.File("mnt/inside.qni"));
        Next(w);
        auto* area = FrameOf<TfriwcsDiskArea>(w);
        ASSERT_NE(area, nullptr);
        // A last sector of 100 with a first of 200 is refused on the region page itself. Once the
        // first is 0 the region is accepted, and the second Next below meets the check of the
        // destination, which is made when the summary is left and not when the name is entered.
        area->LastSectorEdit->SetValue(100);
        area->StartSectorEdit->SetValue(200);
        Next(w);
        EXPECT_NE(FrameOf<TfriwcsDiskArea>(w), nullptr);
        area->StartSectorEdit->SetValue(0);
        Next(w);
        Next(w);
        EXPECT_NE(FrameOf<TfriwcsSummary>(w), nullptr);
    }));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{
                              "The start sector must not be greater than the last sector.",
                              "The Disk Image file cannot be stored on the disk being copied. Please, select a "
                              "location on another disk."}));
    EXPECT_FALSE(std::filesystem::exists(Dir.File("mnt/inside.qni")));

    // A device gone before the wizard starts: no window at all.
    qntest::Boxes().Shown.clear();
    // Called directly and not through Run, whose queued act would report a failure when it found
    // no wizard.
    const TItemID gone{9, 9, 9};
    TST_DiskImage* none = nullptr;
    EXPECT_FALSE(ImageWizardExecute(iwmCopyDisk, &Drives(), gone, OpenAfter, FileName, none));
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{"Select disk please."});
    EXPECT_EQ(qntest::Boxes().Shown[0].Flags & MB_ICONERROR, MB_ICONERROR);
    EXPECT_EQ(Shown<TfmImgWizard>(), nullptr);
}

}  // namespace
