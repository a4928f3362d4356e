// The disk-image wizard's opening (mode 0) and correcting (mode 2) of
// images: over a drive tree of one device-map FAT disk whose image the
// engine's writer makes in two slices, with scripted boxes and dialogs; then
// through the module's main window with the session worker running, from
// the drives page and from a real enumeration that cannot open an image.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "MainWindowTestSupport.h"
#include "ModuleDialogsTestSupport.h"
#include "PageGrabs.h"
#include "../ui/UITestSupport.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UfmImgWizard.h"
#include "diskmere/UfriwCopyPages.h"
#include "diskmere/UfriwOpenPages.h"
#include "diskmere/UfriwSelectSlices.h"
#include "engine/EngineTestSupport.h"
#include "engine/QnEngine.h"
#include "engine/images/QnDiskImages.h"
#include "engine/startup/QnEngineStartup.h"
#include "ui/Dialogs.h"
#include "ui/Grab.h"

namespace diskmere {
// Back, Next and Cancel enabled, and Next's caption, as a failure shows them.
void PrintTo(const TWizardButtons& B, std::ostream* O) {
    *O << B.Back << B.Next << B.Cancel << " " << B.NextCaption;
}
}  // namespace diskmere

using namespace diskmere;
using diskmeretest::GrabbedColor;
using dialogstest::Later;
using dialogstest::Shown;

namespace {

// Kept apart from the literals because it is spliced into the expected texts through std::string,
// which joins the UTF-8 bytes of the sign to the words around it.
constexpr const char* TM = "\u2122";

// Every label caption of Frame, in the order they were made, empty ones left out.
std::string Texts(TfrImgBase* Frame) {
    // Components that are not labels, such as edits and buttons, fail the cast and are skipped.
    // The separator goes in front of each caption but the first, so labels "A", "" and "B" give
    // "A|B".
    std::string out;
    for (int32_t i = 0; i < Frame->GetComponentCount(); ++i)
        if (auto* label = dynamic_cast<TLabel*>(Frame->GetComponent(i)); label && !label->GetCaption().empty())
            out += (out.empty() ? "" : "|") + label->GetCaption();
    return out;
}

// Reads the live controls into the same struct that OpenImageButtons returns, so one EXPECT_EQ
// compares a shown page with the table and PrintTo prints both sides of a failure.
TWizardButtons ShownButtons(TfmImgWizard* W) {
    return {W->ButtonBack->GetEnabled(), W->ButtonNext->GetEnabled(), W->ButtonCancel->GetEnabled(),
            W->ButtonNext->GetCaption()};
}

void Next(TfmImgWizard* W) { W->ButtonNext->Click(); }
void Back(TfmImgWizard* W) { W->ButtonBack->Click(); }

template <class T>
T* FrameOf(TfmImgWizard* W) {
    // Null when a page of another class is current, so a non-null result also proves which page
    // the wizard is on. Ask again after each Next or Back, because the current frame changes with
    // the page.
    return dynamic_cast<T*>(W->GetCurrentFrame());
}

// Types Name on the file page and goes on.
void NextWithFile(TfmImgWizard* W, const std::string& Name) {
    // Works in both modes, since the file pages of opening and of correcting are both reached
    // through TfrImgFileSelect. A failed ASSERT leaves just this helper: the caller runs on and
    // has to check the page itself.
    auto* page = FrameOf<TfrImgFileSelect>(W);
    ASSERT_NE(page, nullptr);
    page->FileNameEdit->SetText(Name);
    Next(W);
}

// Runs Act on the wizard once it shows, from inside its loop (again and
// again until it shows, for a wizard another thread's call brings up).
void WhenShown(std::function<void(TfmImgWizard*)> Act, int32_t Tries = 5000) {
    // Each posted call looks once for a wizard that is already in its modal loop and otherwise
    // posts the next look with one try fewer. The default 5000 thus gives 5001 looks; after the
    // last one it gives up silently and Act never runs, so a test needs a check that fails in that
    // case.
    Later([Act, Tries] {
        if (TfmImgWizard* w = Shown<TfmImgWizard>(); w && w->Modal()) {
            Act(w);
            return;
        }
        if (Tries > 0) WhenShown(Act, Tries - 1);
    });
}

// Acts in the shown wizard; a wizard the act leaves open is cancelled.
void WhileWizard(std::function<void(TfmImgWizard*)> Act) {
    // ImageWizardExecute returns once the modal loop ends. A failed ASSERT inside Act merely
    // returns from Act, so without the cancel here the loop would go on and the test would hang.
    // After Finish the ModalResult is already mrOk and the cancel is skipped, which keeps the
    // result of the run true.
    WhenShown([Act](TfmImgWizard* W) {
        Act(W);
        if (W->ModalResult == mrNone) W->ButtonCancelClick(W->ButtonCancel);
    });
}

// Checks the button table without any window. Page 2 has two rows because its Next depends on
// whether the image can be opened: {2, false} blocks Next, {2, true} allows it. Page 3 leaves just
// Next enabled, under the caption "Finish".
TEST(ImgWizardButtons, OpenAndCorrectModes) {
    struct TRow {
        int32_t Page;
        bool Openable;
        TWizardButtons Buttons;
    };
    for (const TRow& r : {TRow{0, false, {false, true, true, "Next >"}}, TRow{1, false, {true, true, true, "Next >"}},
                          TRow{2, false, {true, false, true, "Next >"}}, TRow{2, true, {true, true, true, "Next >"}},
                          TRow{3, false, {false, true, false, "Finish"}}})
        EXPECT_EQ(OpenImageButtons(r.Page, r.Openable), r.Buttons) << r.Page << r.Openable;
    EXPECT_EQ(WizardCaption(iwmOpenImage), "Open Disk Image Wizard");
    EXPECT_EQ(WizardCaption(iwmCorrectImage), "Correct Disk Image");
}

// A drive tree of its own over the main window tests' FAT disk; no window.
class ImgWizard : public diskmeretest::MainWindow {
protected:
    // The order matters: the disk has to be mapped before EnumerateDrives, or the tree would not
    // list it. The last assertion guards what MakeImage relies on, that item 0 is the physical
    // disk.
    void SetUp() override {
        MainWindow::SetUp();
        InitializeEngineClasses();
        MapFatDisk();
        qntest::RunOrFail("mkdir " + qntest::ShellQuote(Dir.File("moved")));
        Engine = NewStatic<TEngine>();
        Engine->EnumerateDrives(nullptr);
        ASSERT_EQ(Drives().GetItemType(0), INDEX_PHYSICAL);
    }

    TDrives& Drives() { return *Engine->GetDrives(); }
    // An image of the whole disk in two slices.
    std::string MakeImage(const std::string& Name) {
        // Copies from sector 0 over the full sector count; the 5 * 1024 * 1024 limit is what
        // splits this disk into two files. The checks are EXPECT and not ASSERT because ASSERT
        // cannot be used in a function that returns a value.
        TDiskImageWriter writer;
        std::string main = Dir.File(Name);
        EXPECT_EQ(writer.CopyDisk(main, false, Drives(), Drives().GetItemIdByIndex(0), 0,
                                  uint32_t(Drives().GetSectorsCount(0)), 5 * 1024 * 1024),
                  cdrOk);
        // Overwritten by each call, so after two images Slices describes the later one. A test
        // that needs the slice paths of an earlier image has to copy them first.
        Slices = writer.LastImageFiles();
        EXPECT_EQ(Slices.size(), 2u);
        return main;
    }
    // The image nodes of the drive tree.
    std::vector<TST_DiskImage*> Images() {
        // The children of the tree also include nodes that are not images; the cast drops those.
        // The pointers belong to the tree and must not be used after RemoveDiskImage.
        std::vector<TST_DiskImage*> out;
        for (int32_t i = 0; i < Drives().GetChildrensCount(); ++i)
            if (auto* image = dynamic_cast<TST_DiskImage*>(Drives().GetChildren(i))) out.push_back(image);
        return out;
    }
    // Runs the wizard to its end on this thread and returns what ImageWizardExecute returned.
    // Image is the node to correct, or null when a new image is opened; LastImage goes in by
    // reference and holds afterwards what the wizard left there, null after a removal.
    bool Run(int32_t Mode, std::function<void(TfmImgWizard*)> Act, TST_DiskImage* Image = nullptr) {
        // Has to be posted before the call below, which blocks in the wizard's modal loop; the
        // posted script is what drives the pages from inside that loop.
        WhileWizard(std::move(Act));
        bool openAfter = false;
        std::string name;
        LastImage = Image;
        return ImageWizardExecute(Mode, &Drives(), {}, openAfter, name, LastImage);
    }

    // An image whose second slice moved away; Moved: where it is now.
    std::string MakeBrokenImage(const std::string& Name) {
        // Slices[1] keeps the old path, which is also the one the main file still lists, while
        // Moved holds the new one. Tests compare against both. The folder "moved" comes from
        // SetUp.
        const std::string main = MakeImage(Name);
        Moved = Dir.File("moved/" + SliceNameText(Slices[1]));
        std::filesystem::rename(Slices[1], Moved);
        return main;
    }
    // From the welcome page of mode 0 to the slices page of Main.
    static TfriwSelectSlices* ToSlicesPage(TfmImgWizard* W, const std::string& Main) {
        // Null if the image opens without trouble, because the wizard then goes from the file page
        // straight to the last page. Main therefore has to be a broken image.
        Next(W);
        NextWithFile(W, Main);
        return FrameOf<TfriwSelectSlices>(W);
    }

    // Made only if there is no TdmCommon yet. It stands before Engine, so it is built earlier and,
    // as members are destroyed in reverse order, outlives the engine.
    std::unique_ptr<TdmCommon> Common{dmCommon() ? nullptr : new TdmCommon(nullptr)};
    std::unique_ptr<TEngine> Engine;
    std::vector<std::string> Slices;
    std::string Moved;
    // Both input and output of ImageWizardExecute: see Run.
    TST_DiskImage* LastImage = nullptr;
};

// Walks mode 0 with an intact image. The slices page does not appear: Next on the file page leads
// directly to the page with Finish. One text per page is collected on the way and compared after
// the wizard has closed.
TEST_F(ImgWizard, PagesAndTextsOfOpeningAnImage) {
    const std::string main = MakeImage("disk.qni");
    std::vector<std::string> texts;
    const bool ok = Run(iwmOpenImage, [&](TfmImgWizard* w) {
        EXPECT_EQ(w->GetCaption(), "Open Disk Image Wizard");
        ASSERT_NE(FrameOf<TfriwosWelcome>(w), nullptr);
        texts.push_back(Texts(w->GetCurrentFrame()));
        Next(w);
        auto* file = FrameOf<TfriwSelectFile>(w);
        ASSERT_NE(file, nullptr);
        texts.push_back(Texts(file));
        EXPECT_EQ(file->SelectFileButton->GetCaption(), "...");
        // The dialog starts from the typed name.
        file->FileNameEdit->SetText(Dir.File("none.qni"));
        // The answer has to be queued before the click, because the scripted dialog takes it while
        // Click is still running.
        qntest::FileDialogs().Answers = {main};
        file->SelectFileButton->Click();
        ASSERT_EQ(qntest::FileDialogs().Shown.size(), 1u);
        const TFileDialogRequest& asked = qntest::FileDialogs().Shown[0];
        EXPECT_EQ(asked.Kind, fdOpen);
        EXPECT_EQ(asked.Title, "Open Disk Image");
        EXPECT_EQ(asked.Filter,
                  "Quillonade Disk Image (*.qni)|*.qni|Raw disk dump (*.img;*.dd;*.raw;*.bin)|*.img;*.dd;*.raw;"
                  "*.bin|All files (*)|*");
        EXPECT_EQ(asked.DefaultExt, "qni");
        EXPECT_EQ(asked.FileName, Dir.File("none.qni"));
        EXPECT_EQ(file->FileNameEdit->GetText(), main);
        Next(w);
        ASSERT_NE(FrameOf<TfriwosDone>(w), nullptr);
        texts.push_back(Texts(w->GetCurrentFrame()));
        EXPECT_TRUE(w->GetCurrentFrame()->TitleLabel->GetFont().Style & fsBold);
        Next(w);
        // Finish sets mrOk; that stops WhileWizard from cancelling and makes Run return true.
        EXPECT_EQ(w->ModalResult, mrOk);
    });
    EXPECT_TRUE(ok);
    // Captions are compared letter for letter and in the order the labels were made, the double
    // space in "Disk Image  in the" included. Changing the order in which a page creates its
    // labels breaks this as well.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         std::string("Open Disk Image Wizard.|Welcome to Quillonade") + TM +
                             " Open Disk Image Wizard.|This Wizard helps you to open Disk Images created using "
                             "Quillonade Client.|To continue, click Next.",
                         "Disk Image File.|Specify Disk Image file you want to open.|Disk Image file name:|To open "
                         "Disk Image specify its file name with path and click Next.",
                         std::string("Open Disk Image Wizard.|Disk Image has been successfully opened.|You can start "
                                     "working with opened Disk Image  in the Quillonade") +
                             TM + " Client.|Click Finish to close wizard."}));
    // The image was added, not yet opened: the next enumeration opens it.
    ASSERT_EQ(Images().size(), 1u);
    EXPECT_EQ(Images()[0]->FMainFile, main);
    EXPECT_FALSE(Images()[0]->FIgnoreIntegrityErrors);
    // FInternalIndex is the node's index in the drive list and is expected to be usable once the
    // enumeration has run. The ASSERT stops the test before a negative index could reach
    // GetItemType.
    Engine->EnumerateDrives(nullptr);
    ASSERT_GE(Images()[0]->FInternalIndex, 0);
    EXPECT_EQ(Drives().GetItemType(Images()[0]->FInternalIndex), INDEX_DISK_IMAGE);
}

// Five inputs that must be refused alike: text under the image extension, 100 random bytes, which
// is less than one 512-byte sector, a folder, a missing file and an empty name. Each has to give
// one box naming the typed text and leave the tree without an image.
TEST_F(ImgWizard, FilesThatAreNoImage) {
    qntest::RunOrFail("set -e; cd " + qntest::ShellQuote(Dir.Path()) +
                      "; echo 'just some text' > x.qni; head -c 100 /dev/urandom > short.img; mkdir folder.img");
    struct TCase {
        std::string Typed;
    };
    for (const TCase& c : {TCase{Dir.File("x.qni")}, TCase{Dir.File("short.img")}, TCase{Dir.File("folder.img")},
                           TCase{Dir.File("missing.img")}, TCase{""}}) {
        SCOPED_TRACE(c.Typed);
        // The recorder keeps boxes across runs; without clearing it the count of one would fail
        // from the second case on.
        qntest::Boxes().Shown.clear();
        const bool ok = Run(iwmOpenImage, [&](TfmImgWizard* w) {
            Next(w);
            NextWithFile(w, c.Typed);
            // The wizard stays on the file page.
            EXPECT_NE(FrameOf<TfriwSelectFile>(w), nullptr);
            EXPECT_EQ(w->GetPage(), 1);
        });
        // The script ends on the file page with no result set, so WhileWizard cancels and the run
        // counts as failed.
        EXPECT_FALSE(ok);
        ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
        EXPECT_EQ(qntest::Boxes().Shown[0].Text,
                  "Cannot open file \"" + c.Typed + "\", or this is not a disk image file");
        EXPECT_EQ(qntest::Boxes().Shown[0].Caption, "Open Disk Image Wizard");
        EXPECT_EQ(qntest::Boxes().Shown[0].Flags, MB_OK | MB_ICONERROR);
        EXPECT_TRUE(Images().empty());
    }
}

// The second slice moved away: the slices page shows it unreadable, and
// locating it makes the image open; the corrected list goes into the main
// file.
TEST_F(ImgWizard, MissingSliceLocated) {
    // Goes through the slices page twice, since Back in the middle throws the first correction
    // away. What is checked after the wizard comes from the second pass.
    const std::string main = MakeBrokenImage("disk.qni");
    const std::string moved = Moved;
    const bool ok = Run(iwmOpenImage, [&](TfmImgWizard* w) {
        auto* slices = ToSlicesPage(w, main);
        ASSERT_NE(slices, nullptr);
        TVirtualStringTree* list = slices->SlicesList;
        // Calls the page's own text handler, the one the tree uses, instead of reading pixels.
        // Column 0 is the slice number and stays empty for a slice that cannot be read, column 1
        // is the file name, column 2 the folder with a trailing slash.
        auto cell = [&](TVirtualNode* N, int32_t C) {
            std::string text;
            slices->SlicesListGetText(list, N, C, ttNormal, text);
            return text;
        };
        // Image starts as -1 and the handler leaves it so for a readable slice; 0 is the mark of a
        // missing one.
        auto mark = [&](TVirtualNode* N) {
            bool ghosted = false;
            int32_t image = -1;
            slices->SlicesListGetImageIndex(list, N, ikNormal, 0, ghosted, image);
            return image;
        };
        TVirtualNode* first = list->GetFirst();
        ASSERT_NE(first, nullptr);
        TVirtualNode* second = list->GetNext(first);
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(list->GetNext(second), nullptr);
        EXPECT_EQ(cell(first, 0), "1");
        EXPECT_EQ(mark(first), -1);
        EXPECT_EQ(cell(second, 0), "");
        EXPECT_EQ(mark(second), 0);
        EXPECT_EQ(cell(second, 1), SliceNameText(Slices[1]));
        EXPECT_EQ(cell(second, 2), Dir.Path() + "/");
        EXPECT_EQ(slices->TopLabel->GetCaption(), "Disk Image cannot be opened, the following error occured:");
        EXPECT_FALSE(slices->ErrorLabel->GetCaption().empty());
        EXPECT_EQ(slices->WhatToDoLabel->GetCaption(), "You may cancel wizard or correct error here:");
        EXPECT_TRUE(slices->WarningImage->GetVisible());
        EXPECT_EQ(ShownButtons(w), (TWizardButtons{true, false, true, "Next >"}));
        // Remove needs a row; Locate an unreadable one.
        EXPECT_FALSE(slices->RemoveButton->GetEnabled());
        EXPECT_FALSE(slices->LocateButton->GetEnabled());
        // Moving the focus is what updates the buttons. The readable first row enables Remove but
        // not Locate, the unreadable second row enables Locate too.
        list->SetFocusedNode(first);
        EXPECT_TRUE(slices->RemoveButton->GetEnabled());
        EXPECT_FALSE(slices->LocateButton->GetEnabled());
        list->SetFocusedNode(second);
        EXPECT_TRUE(slices->LocateButton->GetEnabled());
        diskmeretest::SaveGrab(w, "img-wizard-slices-missing");

        // The dialog starts from the old name.
        qntest::FileDialogs().Shown.clear();
        // Queued ahead of the click for the scripted dialog. Locate replaces the path of the
        // focused row, here the second, and checks the image again at once, which is why the
        // labels and Next are tested right after it.
        qntest::FileDialogs().Answers = {moved};
        slices->LocateButton->Click();
        ASSERT_EQ(qntest::FileDialogs().Shown.size(), 1u);
        EXPECT_EQ(qntest::FileDialogs().Shown[0].FileName, Slices[1]);
        EXPECT_EQ(qntest::FileDialogs().Shown[0].Filter, "Quillonade Disk Image slice (*.qnv)|*.qnv");
        EXPECT_EQ(qntest::FileDialogs().Shown[0].DefaultExt, "qnv");
        EXPECT_TRUE(slices->GetOpenable());
        EXPECT_EQ(slices->TopLabel->GetCaption(), "Disk Image can be opened now, click Next to continue.");
        EXPECT_EQ(slices->ErrorLabel->GetCaption(), "");
        EXPECT_EQ(slices->WhatToDoLabel->GetCaption(), "");
        EXPECT_FALSE(slices->WarningImage->GetVisible());
        // The row is looked up again instead of reusing second, so this does not depend on the old
        // nodes surviving the change of the list.
        EXPECT_EQ(cell(list->GetNext(list->GetFirst()), 0), "2");
        EXPECT_EQ(ShownButtons(w), (TWizardButtons{true, true, true, "Next >"}));
        diskmeretest::SaveGrab(w, "img-wizard-slices-located");

        // Back forgets the corrected list: the image is read anew.
        Back(w);
        auto* file = FrameOf<TfriwSelectFile>(w);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->FileNameEdit->GetText(), main);
        Next(w);
        // The page has to be fetched again after Back and Next. The variable list still points to
        // the tree of the first visit, so from here on the tree is reached through slices.
        slices = FrameOf<TfriwSelectSlices>(w);
        ASSERT_NE(slices, nullptr);
        EXPECT_FALSE(slices->GetOpenable());
        // Locate works on the focused row, so the focus has to be set again on this visit before
        // the click.
        slices->SlicesList->SetFocusedNode(slices->SlicesList->GetNext(slices->SlicesList->GetFirst()));
        qntest::FileDialogs().Answers = {moved};
        slices->LocateButton->Click();
        ASSERT_TRUE(slices->GetOpenable());
        Next(w);
        EXPECT_NE(FrameOf<TfriwosDone>(w), nullptr);
        Next(w);
    });
    EXPECT_TRUE(ok);
    std::vector<std::string> list;
    // Read back from the main file itself, to prove that the correction was stored and not just
    // used in memory. The first slice keeps its path and its place; the second entry is now the
    // moved file.
    ASSERT_TRUE(TDiskImageReader::ReadFilesList(main, list));
    EXPECT_EQ(list, (std::vector<std::string>{Slices[0], moved}));
    ASSERT_EQ(Images().size(), 1u);
    Engine->EnumerateDrives(nullptr);
    EXPECT_TRUE(Images()[0]->FOpened);
}

// Adding, removing and the integrity box re-check the image; a main file
// that cannot take the new list leaves the wizard on the page.
TEST_F(ImgWizard, SliceCommandsAndAListThatCannotBeWritten) {
    // The image is intact but for the moved slice, so each command changes the outcome of the
    // check in a known way: one slice missing, one slice removed, errors ignored, and both slices
    // present again.
    const std::string main = MakeBrokenImage("disk.qni");
    const std::string moved = Moved;
    const bool ok = Run(iwmOpenImage, [&](TfmImgWizard* w) {
        auto* slices = ToSlicesPage(w, main);
        ASSERT_NE(slices, nullptr);
        // Kept to show that removal changes the reason: first a listed file cannot be read,
        // afterwards the list is one slice short.
        const std::string error = slices->ErrorLabel->GetCaption();
        // Removing the missing slice leaves one of two: integrity errors
        // stop the image, ignoring them lets it open.
        slices->SlicesList->SetFocusedNode(slices->SlicesList->GetNext(slices->SlicesList->GetFirst()));
        slices->RemoveButton->Click();
        EXPECT_EQ(slices->GetFilesList(), (std::vector<std::string>{Slices[0]}));
        EXPECT_FALSE(slices->GetOpenable());
        EXPECT_NE(slices->ErrorLabel->GetCaption(), error);
        // Toggled both ways, because a box that only ever loosened the check would leave Next
        // enabled after it is cleared again.
        slices->IgnoreErrorsCB->SetChecked(true);
        EXPECT_TRUE(slices->GetOpenable());
        slices->IgnoreErrorsCB->SetChecked(false);
        EXPECT_FALSE(slices->GetOpenable());
        // Add puts the chosen slice first.
        qntest::FileDialogs().Answers = {moved};
        slices->AddButton->Click();
        // The slices now stand in reverse order and the image still opens, so the order of the
        // list does not decide whether an image is complete.
        EXPECT_EQ(slices->GetFilesList(), (std::vector<std::string>{moved, Slices[0]}));
        EXPECT_TRUE(slices->GetOpenable());
        EXPECT_EQ(ShownButtons(w).Next, true);

        // Deleted after the last check, so the page still counts the image as openable and Next is
        // enabled. The failure then comes from writing the changed list on Next.
        std::filesystem::remove(main);
        qntest::Boxes().Shown.clear();
        Next(w);
        ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
        EXPECT_EQ(qntest::Boxes().Shown[0].Text, "Cannot write the slice list into \"" + main + "\".");
        EXPECT_EQ(qntest::Boxes().Shown[0].Caption, "Open Disk Image Wizard");
        EXPECT_EQ(qntest::Boxes().Shown[0].Flags, MB_OK | MB_ICONERROR);
        EXPECT_NE(FrameOf<TfriwSelectSlices>(w), nullptr);
    });
    // No list was written, so no image may be added: the wizard stays on the slices page and the
    // cancel from WhileWizard ends it.
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Images().empty());
}

// Every page of both modes: the buttons, and closing the window. Pages 0-2
// ask "Close Wizard?" (No keeps the wizard), page 3 closes as Finish does;
// Cancel closes at once.
TEST_F(ImgWizard, ButtonsAndClosingOverThePages) {
    // Two images are needed because the pages depend on them: the broken one is the way to page 2,
    // the good one leads from page 1 past it to page 3.
    const std::string broken = MakeBrokenImage("disk.qni");
    const std::string good = MakeImage("good.qni");
    for (int32_t mode : {iwmOpenImage, iwmCorrectImage}) {
        for (int32_t page = 0; page <= 3; ++page) {
            SCOPED_TRACE(std::to_string(mode) + " page " + std::to_string(page));
            // Mode 2 corrects a node that is already in the tree, so one is added first; mode 0
            // starts from none.
            TST_DiskImage* item = mode == iwmCorrectImage ? Drives().AddDiskImage(page == 2 ? broken : good, false)
                                                          : nullptr;
            qntest::Boxes().Shown.clear();
            qntest::Boxes().Answers = {IDNO};
            bool asked = false;
            // WhenShown and not WhileWizard: the box comes up only after this script has returned
            // to the loop, and an automatic cancel at its end would close the wizard before the
            // question. The variables taken by reference stay alive, since ImageWizardExecute
            // blocks below.
            WhenShown([&, page](TfmImgWizard* w) {
                if (page >= 1) Next(w);
                if (page >= 2) NextWithFile(w, page == 2 ? broken : good);
                ASSERT_EQ(w->GetPage(), page);
                // Openable can be false throughout, because page 2 is reached here only with the
                // broken image.
                EXPECT_EQ(ShownButtons(w), OpenImageButtons(page, false));
                w->Perform(WM_CLOSE, 0, 0);
                if (page == 3) return;
                // The loop asks once the message is done.
                Later([&, w] {
                    asked = true;
                    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
                    EXPECT_EQ(qntest::Boxes().Shown[0].Text, "Close Wizard?");
                    EXPECT_EQ(qntest::Boxes().Shown[0].Caption, w->GetCaption());
                    EXPECT_EQ(qntest::Boxes().Shown[0].Flags, MB_YESNO | MB_ICONQUESTION);
                    EXPECT_TRUE(w->Modal());
                    // The answer No puts the result back to mrNone, which is what keeps the loop
                    // running. The Cancel that follows ends the wizard without a second box, so
                    // the count checked after the run is still one.
                    EXPECT_EQ(w->ModalResult, mrNone);
                    w->ButtonCancel->Click();
                });
            });
            bool openAfter = false;
            std::string name;
            TST_DiskImage* image = item;
            const bool ok = ImageWizardExecute(mode, &Drives(), {}, openAfter, name, image);
            // Closing on page 3 counts as Finish and gives true; the other pages end through
            // Cancel and give false.
            EXPECT_EQ(ok, page == 3);
            EXPECT_EQ(asked, page < 3);
            EXPECT_EQ(qntest::Boxes().Shown.size(), page < 3 ? 1u : 0u);
            // Every round has to start with no image in the tree. Images() is asked after the
            // first removal, so a node already removed through image is not removed a second time.
            if (image) Drives().RemoveDiskImage(image);
            TST_DiskImage* added = Images().empty() ? nullptr : Images()[0];
            if (added) Drives().RemoveDiskImage(added);
        }
    }
}

TEST_F(ImgWizard, CorrectingAnImage) {
    // The main file is renamed within its folder while the nodes below are added under the old
    // path. Reopening under the unchanged name therefore has to fail first, and then one case
    // drops the node and the other types the new name.
    const std::string main = MakeImage("disk.qni");
    // The slices lie beside it: a main file moved to another folder
    // would no longer find them.
    const std::string moved = Dir.File("moved.qni");
    std::filesystem::rename(main, moved);
    struct TCase {
        const char* What;
        bool Remove;
        std::string Typed;
        bool Ignore;
    };
    // Typed is not used by the removing case. The moving case sets Ignore to true, to show that
    // correcting the path keeps the flag the node was added with.
    for (const TCase& c : {TCase{"removed", true, "", false}, TCase{"moved", false, moved, true}}) {
        SCOPED_TRACE(c.What);
        TST_DiskImage* item = Drives().AddDiskImage(main, c.Ignore);
        std::vector<std::string> texts;
        const bool ok = Run(iwmCorrectImage, [&](TfmImgWizard* w) {
            EXPECT_EQ(w->GetCaption(), "Correct Disk Image");
            texts.push_back(Texts(w->GetCurrentFrame()));
            Next(w);
            auto* file = FrameOf<TfriwcrsSelectFile>(w);
            ASSERT_NE(file, nullptr);
            texts.push_back(Texts(file));
            EXPECT_EQ(file->FileNameEdit->GetText(), main);
            EXPECT_EQ(file->OpenRB->GetCaption(), "Open Disk Image:");
            EXPECT_TRUE(file->OpenRB->GetChecked());
            EXPECT_EQ(file->RemoveRB->GetCaption(), "Don't try to open this Disk Image anymore.");
            EXPECT_TRUE(file->FileNameEdit->GetEnabled());
            diskmeretest::SaveGrab(w, std::string("img-wizard-correct-file-") + c.What);
            // The image still missing: the message, and the page stays.
            qntest::Boxes().Shown.clear();
            // Pressed with the name as it was prefilled, which is the old path.
            Next(w);
            ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
            EXPECT_EQ(qntest::Boxes().Shown[0].Text,
                      "Cannot open file \"" + main + "\", or this is not a disk image file");
            EXPECT_EQ(qntest::Boxes().Shown[0].Caption, "Correct Disk Image");
            ASSERT_EQ(w->GetPage(), 1);
            if (c.Remove) {
                // Choosing removal switches off the name edit and its button. Next then goes
                // through although the name in the edit still leads nowhere.
                file->RemoveRB->SetChecked(true);
                EXPECT_FALSE(file->FileNameEdit->GetEnabled());
                EXPECT_FALSE(file->SelectFileButton->GetEnabled());
                Next(w);
            } else {
                NextWithFile(w, c.Typed);
            }
            ASSERT_NE(FrameOf<TfriwcrsDone>(w), nullptr);
            texts.push_back(Texts(w->GetCurrentFrame()));
            diskmeretest::SaveGrab(w, std::string("img-wizard-correct-done-") + c.What);
            Next(w);
        }, item);
        EXPECT_TRUE(ok);
        const std::string done = c.Remove ? "removed" : "opened";
        EXPECT_EQ(texts, (std::vector<std::string>{
                             std::string("Open Disk Image Wizard.|Quillonade") + TM +
                                 " Client has encountered error while opening Disk Image.|This Wizard helps you to "
                                 "correct errors and open Disk Image.|To continue, click Next.",
                             "Disk Image File.|Specify what action to perform with Disk Image.|Disk Image file "
                             "name:|You can try to reopen Disk Image or remove it from the Disk Images list. Please, "
                             "choose appropriate action and click Next.",
                             "Correct Disk Image Wizard.|Disk Image has been successfully " + done +
                                 ".|Click Finish to close wizard."}));
        // After a removal the node is gone, so only LastImage and the tree are checked and item is
        // not touched. After a correction the same node has to remain with a new path; a fresh
        // node in its place would fail the comparison with item.
        if (c.Remove) {
            EXPECT_EQ(LastImage, nullptr);
            EXPECT_TRUE(Images().empty());
        } else {
            ASSERT_EQ(LastImage, item);
            EXPECT_EQ(item->FMainFile, moved);
            EXPECT_TRUE(item->FIgnoreIntegrityErrors);
            std::string error;
            // Opens the corrected node directly, which proves that the slices are found from the
            // new main file name.
            EXPECT_TRUE(item->Open(error)) << error;
        }
    }
}

// Checks look and placement on a rendered window. The script ends on the slices page and the
// wizard is cancelled, so the result of Run says nothing here and is ignored.
TEST_F(ImgWizard, InARealWindow) {
    const std::string main = MakeBrokenImage("disk.qni");
    Run(iwmOpenImage, [&](TfmImgWizard* w) {
        EXPECT_EQ(w->GetBorderStyle(), bsSingle);
        EXPECT_EQ(w->BorderIcons, biSystemMenu);
        EXPECT_TRUE(w->ButtonCancel->Cancel);
        // A tolerance of one pixel, because halving odd sizes loses a half: a width of 501 counts
        // as 250.
        EXPECT_NEAR(w->GetLeft() + w->GetWidth() / 2, Screen()->GetWidth() / 2, 1);
        EXPECT_NEAR(w->GetTop() + w->GetHeight() / 2, Screen()->GetHeight() / 2, 1);
        TfrImgBase* frame = w->GetCurrentFrame();
        EXPECT_EQ(frame->GetParent(), w->FramesPanel);
        EXPECT_EQ(frame->GetBoundsRect(), w->FramesPanel->GetClientRect());
        EXPECT_EQ(frame->HeaderBox->GetHeight(), 55);
        EXPECT_EQ(frame->HeaderBox->GetTwStyle(), frame->AreaStyles);
        ASSERT_TRUE(GrabControlToPNG(w, ::testing::TempDir() + "img-wizard-welcome.png"));
        diskmeretest::SaveGrab(w, "img-wizard-welcome");
        TGrabbedImage picture = GrabControl(w);
        // The page colour, the header band (white at the top, its etched
        // line at the bottom) and the picture at its right.
        EXPECT_EQ(GrabbedColor(picture, 8, 200), RGB(251, 252, 253));
        EXPECT_GE(picture.Pixel(200, 0) & 0xFF, 0xFCu);
        // The header is 55 high and covers rows 0 to 54, so row 55 is the first one in the page
        // colour, and row 53 still belongs to the etched line inside the band.
        EXPECT_EQ(GrabbedColor(picture, 200, 55), RGB(251, 252, 253));
        EXPECT_EQ(GrabbedColor(picture, 200, 53), RGB(0x9D, 0xB0, 0xCC));
        // Bounds are relative to the parent but are used here as window coordinates. This holds as
        // long as the header and the frame start at the window's top left corner; the same goes
        // for the title below.
        const TRect image = frame->HeaderImage->GetBoundsRect();
        EXPECT_EQ(GrabbedColor(picture, image.Left + 24, image.Top + 20), RGB(0xC0, 0xD0, 0xE8));
        // The title in bold ink.
        const TRect title = frame->TitleLabel->GetBoundsRect();
        // Counts pixels with a low blue value in the first 150 columns of the title. Requiring
        // more than 60 shows that text was drawn without depending on exact glyph shapes.
        int32_t dark = 0;
        for (int32_t y = title.Top; y < title.Bottom; ++y)
            for (int32_t x = title.Left; x < title.Left + 150; ++x) dark += (picture.Pixel(x, y) & 0xFF) < 0x60;
        EXPECT_GT(dark, 60);

        auto* slices = ToSlicesPage(w, main);
        ASSERT_NE(slices, nullptr);
        ASSERT_TRUE(GrabControlToPNG(w, ::testing::TempDir() + "img-wizard-slices.png"));
        diskmeretest::SaveGrab(w, "img-wizard-slices");
        // The first picture shows the welcome page, so the wizard has to be grabbed again after
        // the page change.
        picture = GrabControl(w);
        // The list's header: from RGB(203, 218, 238) (100 steps over 20 rows
        // skip the first bands) down to white, the line under it, the right
        // border of the first column.
        TVirtualStringTree* list = slices->SlicesList;
        const int32_t left = list->GetLeft(), top = list->GetTop();
        const int32_t header = list->Header.GetHeight();
        // A pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. With a header
        // of 20 rows, last is read at top + 18 and the line under the gradient lies at top + 19.
        const uint32_t first = picture.Pixel(left + 20, top), last = picture.Pixel(left + 20, top + header - 2);
        // The tolerances allow about one row of the gradient: over 20 rows red climbs 52 steps, or
        // 2.6 a row, green 37, or 1.85, and blue 17, or 0.85.
        EXPECT_NEAR(int32_t(first >> 16 & 0xFF), 203, 3);
        EXPECT_NEAR(int32_t(first >> 8 & 0xFF), 218, 3);
        EXPECT_NEAR(int32_t(first & 0xFF), 238, 1);
        EXPECT_GE(last >> 16 & 0xFF, 0xF8u);
        EXPECT_EQ(GrabbedColor(picture, left + 20, top + header - 1), RGB(145, 145, 163));
        // The first pixel after column 0. The border takes the column's last two pixels: the
        // darker line at edge - 2 and the white one at edge - 1.
        const int32_t edge = left + list->Header.Columns.GetItem(0)->GetWidth();
        EXPECT_EQ(GrabbedColor(picture, edge - 2, top + 5), RGB(182, 178, 170));
        EXPECT_EQ(GrabbedColor(picture, edge - 1, top + 5), RGB(255, 255, 255));
        // The warning sign, and the mark of the missing slice in its row.
        const TRect warning = slices->WarningImage->GetBoundsRect();
        EXPECT_EQ(GrabbedColor(picture, warning.Left + 16, warning.Top + 28), RGB(0xFF, 0xD0, 0x40));
        // The row's rectangle starts counting below the header, so the header's height is added to
        // reach the window row. The scan runs along the middle of the row over the width of column
        // 0, and one pixel in the mark's red is enough.
        const TRect row = list->GetDisplayRect(list->GetNext(list->GetFirst()));
        bool red = false;
        for (int32_t x = left; x < edge; ++x)
            red |= GrabbedColor(picture, x, top + header + row.Top + row.Height() / 2) == RGB(0xD0, 0x20, 0x20);
        EXPECT_TRUE(red);
    });
}

// ---- through the main window ----

class ImgWizardInMainWindow : public diskmeretest::MainWindow {
protected:
    // The tree of the engine inside the window's client, the one the session worker enumerates,
    // and not a separate engine as in the fixture above.
    TDrives& Drives() { return *Form->GetClient()->GetEngine()->GetDrives(); }
    TfrHddDrives* DrivesPage() { return dynamic_cast<TfrHddDrives*>(Form->GetCurrentPage()); }
    TVirtualNode* ImageRow(TfrHddDrives* Page) {
        // Finds the first row with the disk image picture; null means that no image is listed. The
        // node belongs to the given page's list, so it must be looked up again after a rescan.
        for (TVirtualNode* n = Page->DrivesList->GetFirst(); n; n = Page->DrivesList->GetNext(n))
            if (Page->Row(n)->ImageIndex == hpDiskImage) return n;
        return nullptr;
    }
    // An image of the physical disk in two slices.
    std::string MakeImage() {
        TDiskImageWriter writer;
        std::string main = Dir.File("disk.qni");
        // The disk's position is asked for and not taken as 0, because this tree comes from the
        // window's own enumeration.
        const int32_t disk = PhysicalDisk();
        EXPECT_EQ(writer.CopyDisk(main, false, Drives(), Drives().GetItemIdByIndex(disk), 0,
                                  uint32_t(Drives().GetSectorsCount(disk)), 5 * 1024 * 1024),
                  cdrOk);
        EXPECT_EQ(writer.LastImageFiles().size(), 2u);
        return main;
    }
    // Opens Name through the drives page's button; the page after the rescan.
    TfrHddDrives* OpenThroughThePage(const std::function<void(TfmImgWizard*)>& Act) {
        TfrHddDrives* page = DrivesPage();
        if (!page) return nullptr;
        // Cleared before the click so that AtPage(5) waits for the arrival after the rescan and is
        // not satisfied by the earlier one. The script is posted next, since the click blocks
        // until the wizard closes.
        EngineAt = -1;
        WhileWizard(Act);
        page->OpenImageButtonClick(page->OpenImageButton);
        if (!AtPage(5)) return nullptr;
        // Asked again instead of returning page, because the rescan shows the drives page anew.
        // Null tells the caller that the page was not reached.
        return DrivesPage();
    }
};

TEST_F(ImgWizardInMainWindow, OpenedFromTheDrivesPage) {
    // The disk must be mapped before Start, whose enumeration finds it. Unlike in the fixture
    // above, opening an image here ends in a rescan by the worker, so the row checked at the end
    // stands for an image that was really opened.
    MapFatDisk();
    Start(0);
    ASSERT_TRUE(AtPage(5));
    ASSERT_TRUE(DrivesPage()->OpenImageButton->GetEnabled());
    const std::string main = MakeImage();
    TfrHddDrives* page = OpenThroughThePage([&](TfmImgWizard* w) {
        Next(w);
        NextWithFile(w, main);
        EXPECT_EQ(FrameOf<TfriwosDone>(w)->SubTitleLabel->GetCaption(), "Disk Image has been successfully opened.");
        Next(w);
    });
    ASSERT_NE(page, nullptr);
    TVirtualNode* row = ImageRow(page);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(page->Row(row)->Name, "Image, MainDisk");
    EXPECT_EQ(Drives().GetItemType(page->Row(row)->DriveIndex), INDEX_DISK_IMAGE);
}

// A plain dump (no image of the system's own) opens through the raw reader.
TEST_F(ImgWizardInMainWindow, RawDumpFromTheDrivesPage) {
    qntest::RunOrFail("python3 " + qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tools/make_recovery_disks.py") +
                      " " + qntest::ShellQuote(Dir.Path()) + " --only mbr");
    MapNothing();
    Start(0);
    ASSERT_TRUE(AtPage(5));
    const std::string dump = Dir.File("mbr.img");
    TfrHddDrives* page = OpenThroughThePage([&](TfmImgWizard* w) {
        Next(w);
        auto* file = FrameOf<TfriwSelectFile>(w);
        ASSERT_NE(file, nullptr);
        qntest::FileDialogs().Answers = {dump};
        file->SelectFileButton->Click();
        Next(w);
        ASSERT_NE(FrameOf<TfriwosDone>(w), nullptr);
        Next(w);
    });
    ASSERT_NE(page, nullptr);
    TVirtualNode* row = ImageRow(page);
    ASSERT_NE(row, nullptr);
    const int32_t index = page->Row(row)->DriveIndex;
    ASSERT_EQ(Drives().GetItemType(index), INDEX_DISK_IMAGE);
    // A raw dump is stored with this prefix in front of its path, while the tests of .qni images
    // find the plain path in FMainFile. Code that compares or shows the path has to expect both
    // forms.
    EXPECT_EQ(static_cast<TST_DiskImage*>(Drives().GetItem(index))->FMainFile, "virtual.disk.images.raw\\" + dump);
    // Sectors are 512 bytes, so a dump of 1048576 bytes would have to show 2048 of them.
    EXPECT_EQ(Drives().GetSectorsCount(index), int64_t(std::filesystem::file_size(dump) / 512));
    // Its volumes, as the partition table of the dump has them.
    const std::string info = page->Row(row)->Information;
    EXPECT_NE(info.find("FAT12"), std::string::npos) << info;
    EXPECT_NE(info.find("FAT16"), std::string::npos) << info;
}

// "Image Disk" copies the focused device; the image joins the list only
// when the last page asks for it.
TEST_F(ImgWizardInMainWindow, ImagedFromTheDrivesPage) {
    MapFatDisk();
    Start(0);
    ASSERT_TRUE(AtPage(5));
    // The round without opening has to come first: it expects no image row at all, and the other
    // round leaves one in the list.
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open);
        TfrHddDrives* page = DrivesPage();
        ASSERT_NE(page, nullptr);
        for (TVirtualNode* n = page->DrivesList->GetFirst(); n; n = page->DrivesList->GetNext(n))
            if (page->Row(n)->DriveIndex == PhysicalDisk()) page->DrivesList->SetFocusedNode(n);
        ASSERT_TRUE(page->CopyDiskButton->GetEnabled());
        const std::string name = Dir.File(open ? "opened.qni" : "kept.qni");
        EngineAt = -1;
        // The copy wizard runs in the same window class, so the same helpers drive it with pages
        // of its own.
        WhileWizard([&](TfmImgWizard* w) {
            EXPECT_EQ(w->GetCaption(), "Disk Copy Wizard");
            Next(w);
            FrameOf<TfriwcsDestination>(w)->FileNameEdit->SetText(name);
            Next(w);
            Next(w);
            auto* done = FrameOf<TfriwcsDone>(w);
            ASSERT_NE(done, nullptr);
            done->CheckBox1->SetChecked(open);
            Next(w);
        });
        // Returns after the wizard has closed, so the image file must exist by now in both rounds.
        page->CopyDiskButton->Click();
        EXPECT_TRUE(std::filesystem::exists(name));
        if (!open) {
            // No rescan follows when the box is left clear: EngineAt keeps its -1, and the page
            // pointer from before the click is still the current one.
            EXPECT_EQ(ImageRow(page), nullptr);
            EXPECT_EQ(EngineAt, -1);
            continue;
        }
        ASSERT_TRUE(AtPage(5));
        page = DrivesPage();
        ASSERT_NE(page, nullptr);
        TVirtualNode* row = ImageRow(page);
        ASSERT_NE(row, nullptr);
        // ImageRow has already matched the row by hpDiskImage; this pins the number itself, which
        // is the position of the picture in the list.
        EXPECT_EQ(page->Row(row)->ImageIndex, 1);
        EXPECT_EQ(static_cast<TST_DiskImage*>(page->Row(row)->Item)->FMainFile, name);
    }
}

// The worker's enumeration cannot open an image whose main file moved: the
// window's handler runs the wizard, which removes it, and then, in a second
// rescan, points it to the new place.
TEST_F(ImgWizardInMainWindow, CorrectedFromARealEnumeration) {
    MapFatDisk();
    Start(0);
    ASSERT_TRUE(AtPage(5));
    const std::string main = MakeImage();
    std::vector<bool> retries;
    std::function<void(TfmImgWizard*)> act;
    // The window's handler is kept and called from a wrapper, so the real code runs while the test
    // adds its script and records the answer. The script has to be posted before inner, which
    // blocks in the wizard. Inner is captured by value because the wrapper replaces the member it
    // was read from.
    auto inner = Form->GetClient()->OnOpenDiskImageError;
    Form->GetClient()->OnOpenDiskImageError = [&, inner](TDrives& D, TST_DiskImage& Image, const std::string& Error,
                                                         bool& Retry) {
        if (act) WhileWizard(act);
        inner(D, Image, Error, Retry);
        retries.push_back(Retry);
    };
    // Going back from the drives page and arriving there again runs a new enumeration. Clearing
    // EngineAt first makes the wait apply to that new arrival.
    auto rescan = [&] {
        EngineAt = -1;
        Form->GetClient()->MoveBackward();
        return AtPage(5) ? DrivesPage() : nullptr;
    };
    const std::string moved = Dir.File("moved.qni");
    for (const bool remove : {true, false}) {
        SCOPED_TRACE(remove ? "removed" : "moved");
        // Opened once by a rescan while its file is still in place, so the node is known to be
        // good. Renaming the file afterwards makes the next enumeration the first to fail on it.
        Drives().AddDiskImage(main, false);
        TfrHddDrives* page = rescan();
        ASSERT_NE(page, nullptr);
        ASSERT_NE(ImageRow(page), nullptr);
        std::filesystem::rename(main, moved);
        retries.clear();
        act = [&](TfmImgWizard* w) {
            EXPECT_EQ(w->GetCaption(), "Correct Disk Image");
            Next(w);
            auto* file = FrameOf<TfriwcrsSelectFile>(w);
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(file->FileNameEdit->GetText(), main);
            if (remove) file->RemoveRB->SetChecked(true);
            else file->FileNameEdit->SetText(moved);
            Next(w);
            ASSERT_NE(FrameOf<TfriwcrsDone>(w), nullptr);
            EXPECT_EQ(FrameOf<TfriwcrsDone>(w)->SubTitleLabel->GetCaption(),
                      remove ? "Disk Image has been successfully removed." : "Disk Image has been successfully opened.");
            Next(w);
        };
        page = rescan();
        // The script holds references to variables of this round, so it is dropped before they go
        // out of scope.
        act = nullptr;
        ASSERT_NE(page, nullptr);
        // Exactly one error per rescan: {false} after a removal, where there is nothing left to
        // open, and {true} after a new path, where the enumeration has to try again. A second
        // entry would mean that the retry failed too.
        EXPECT_EQ(retries, std::vector<bool>{!remove});
        if (remove) {
            EXPECT_EQ(ImageRow(page), nullptr);
            // Puts the file back under its old name, since the second round adds the image by that
            // path and renames it once more.
            std::filesystem::rename(moved, main);
        } else {
            TVirtualNode* row = ImageRow(page);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(static_cast<TST_DiskImage*>(page->Row(row)->Item)->FMainFile, moved);
        }
    }
}

}  // namespace
