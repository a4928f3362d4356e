// "Find file by name": the dialog in a window, and the files page's walk
// over the visible folders in both views, its masks, filters and cycles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../ui/UITestSupport.h"
#include "FilesPageFixture.h"
#include "ModuleDialogsTestSupport.h"
#include "diskmere/FileStateDisplay.h"
#include "diskmere/UfmSearchByNameDlg.h"
#include "diskmere/UfrFiles.h"
#include "diskmere/UfrSearchResult.h"
#include "engine/QnEngine.h"
#include "engine/files/FileNodesFixture.h"
#include "engine/recovery/RecoverySupport.h"
#include "session/QnClient.h"
#include "ui/Grab.h"
#include "ui/Input.h"

using namespace diskmere;

namespace {

// The icon sits in these bits of a box's flags, so masking with them compares MB_ICONINFORMATION
// (0x40) or MB_ICONERROR (0x10) without regard to the buttons the box has.
constexpr uint32_t IconMask = 0xF0;

// The answer of one "Find Next": the page's current item as "folder/name",
// or the message it showed.
std::string Path(TStaticLeaf* Item) {
    // A page with no current item gets a text of its own, so a failed expectation prints it
    // instead of reading through null.
    if (!Item) return "(none)";
    // The direct owner alone is named: A/A1/x.bin reads "A1/x.bin". The same file in two volumes
    // therefore gives the same text, and an item whose owner is no TST_Folder gives its bare name.
    auto* owner = dynamic_cast<TST_Folder*>(Item->GetOwner());
    return (owner ? ItemName(owner) + "/" : "") + ItemName(Item);
}

// A test builds a tree with AddVolume, hands it to the page with Show, puts the focus where the
// search should start and calls Walk. Walk opens the dialog through WithDialog and collects what
// Next reads after each click. The tree is made by hand inside a bare engine, so no scan runs
// except in the test that recovers a real image.
class FindByNameTest : public diskmeretest::FilesPageFixture {
public:
    static void SetUpTestSuite() {
        // This static method hides the one of the base fixture, so the base's suite set-up has to
        // be called by name.
        FilesPageFixture::SetUpTestSuite();
        RegisterTestNodeClasses();
    }
    void SetUp() override {
        MakeListPage();
        Engine = NewStatic<TEngine>();
    }
    void TearDown() override {
        // The page points into the engine's tree, so the order matters: the page lets go of the
        // engine, the form goes, and the engine with its nodes is freed last.
        Page->EngineNotAvailable();
        Form.reset();
        qntest::Settle();
        Engine.reset();
    }
    // R: A { A1 { x.bin }, A2 { x.bin }, y.bin }, B { x.bin }, x.bin; the
    // folders in that stored order.
    TTestFolder* AddVolume(const char16_t* RootName) {
        auto* volume = NewStaticChild<TTestVolume>(*Engine->GetFiles());
        TTestFolder* root = AddFolder(*volume, RootName);
        // The tests reach these by position: child 0 of the root is A, child 1 is B and child 2 is
        // x.bin. A new node put before them would shift the indexes the tests pass to GetChildren.
        TTestFolder* a = AddFolder(*root, u"A");
        AddFile(*AddFolder(*a, u"A1"), u"x.bin", 10);
        AddFile(*AddFolder(*a, u"A2"), u"x.bin", 10);
        AddFile(*a, u"y.bin", 10);
        AddFile(*AddFolder(*root, u"B"), u"x.bin", 10);
        AddFile(*root, u"x.bin", 10);
        return root;
    }
    void Show() {
        // The counting runs once, before the page gets the engine, so a test adds its extra files
        // and folders between AddVolume and Show.
        for (int32_t i = 0; i < Engine->GetFiles()->GetChildrensCount(); ++i)
            if (auto* v = dynamic_cast<TSR_Volume*>(Engine->GetFiles()->GetChildren(i)))
                CountBottomUp(*v->GetRootFolder());
        Page->AttachClient(&Client);
        Page->EngineAvailable(15, Engine.get());
        qntest::Settle();
    }
    // Opens the dialog and runs Act inside its modal loop; answers whether
    // the dialog was closed by the page (a message) rather than by the test.
    bool WithDialog(const std::function<void(TfmSearchByNameDlg*)>& Act) {
        bool closed = false;
        // AFindByNameExecute returns when the dialog closes, so the work on the dialog is queued
        // first and runs from inside its modal loop.
        diskmeretest::Later([&] {
            auto* d = diskmeretest::Shown<TfmSearchByNameDlg>();
            ASSERT_NE(d, nullptr);
            Act(d);
            // The result is read before mrCancel is set below; afterwards a dialog closed by the
            // page could not be told from one closed here.
            closed = d->ModalResult != mrNone;
            // A dialog still open would keep the modal loop running and AFindByNameExecute would
            // not return.
            if (!closed) d->ModalResult = mrCancel;
        });
        Page->AFindByNameExecute(Page->FindFileButton);
        return closed;
    }
    // One "Find Next": the current item, or the message it showed.
    std::string Next(TfmSearchByNameDlg* D) {
        // Boxes of earlier clicks may still be in the list, so a new message is told by the list
        // having grown, not by its being non-empty.
        const size_t boxes = qntest::Boxes().Shown.size();
        D->FindButton->Click();
        if (qntest::Boxes().Shown.size() > boxes) {
            const TBoxRequest& box = qntest::Boxes().Shown.back();
            EXPECT_EQ(box.Caption, Application()->Title);
            EXPECT_EQ(box.Flags & IconMask, uint32_t(MB_ICONINFORMATION)) << box.Text;
            return box.Text;
        }
        // Without a message the page itself is the answer: a hit is whatever item the page has
        // moved to.
        return Path(Page->GetCurrentItem());
    }
    // Text typed in the dialog, then Count clicks of "Find Next".
    std::vector<std::string> Walk(const std::string& Text, int Count, bool WholeWord = false, bool MatchCase = false) {
        std::vector<std::string> out;
        WithDialog([&](TfmSearchByNameDlg* d) {
            // The page reuses its dialog, text included, so the text and both options are set anew
            // for each walk instead of being taken as defaults.
            d->FileNameEdit->SetText(Text);
            d->WholeWordCB->SetChecked(WholeWord);
            d->MatchCaseCB->SetChecked(MatchCase);
            // A message that closes the dialog ends the loop early. Asking for 6 clicks where 5
            // answers are expected therefore also checks that the last message closed it.
            for (int i = 0; i < Count && d->ModalResult == mrNone; ++i) out.push_back(Next(d));
        });
        return out;
    }
    TVirtualNode* TreeNode(const std::vector<std::string>& Names) {
        TVirtualNode* n = nullptr;
        for (const std::string& name : Names) {
            // A parent is expanded before its children are looked through; for the first name n is
            // null and the search covers the top-level nodes.
            if (n) Page->FoldersList->SetExpanded(n, true);
            TVirtualNode* c = Page->FoldersList->GetFirstChild(n);
            while (c && ItemName(Page->NodeFolder(c)) != name) c = c->NextSibling;
            // ASSERT_NE returns without a value and cannot stand in a function that answers a
            // node, so a missing name is recorded as a failure and the loop goes on.
            EXPECT_NE(c, nullptr) << name;
            n = c;
        }
        return n;
    }
    void Focus(TVirtualNode* Node) {
        Page->FoldersList->SetFocusedNode(Node);
        Page->FoldersList->SetSelected(Node, true);
        qntest::Settle();
    }
    // Rows stand for folders as well as files, so a test can put the focus on "A2" as well as on
    // "y.bin".
    void FocusRow(const std::string& Name) {
        for (TVirtualNode* r = Page->FilesList->GetFirst(); r; r = r->NextSibling)
            if (ItemName(Page->Row(r)->Item) == Name) {
                Page->FilesList->SetFocusedNode(r);
                Page->FilesList->SetSelected(r, true);
                return;
            }
        ADD_FAILURE() << "no row " << Name;
    }
    std::unique_ptr<TEngine> Engine;
    TQnClient Client;
};

// One full round over the tree of AddVolume for the text "x". A/y.bin is walked over but does not
// match, and R's own file comes after the files of its sub-folders.
const std::vector<std::string> OneCycle = {"A1/x.bin", "A2/x.bin", "B/x.bin", "R/x.bin", "No more files found."};

TEST_F(FindByNameTest, WalksChildrenFirstSiblingsInOrderInBothViews) {
    AddVolume(u"R");
    Show();
    // With no row focused the search starts at the top of the current folder, not after some file
    // in it.
    Page->FilesList->SetFocusedNode(nullptr);
    EXPECT_EQ(Walk("x", 6), OneCycle);
    // The message closed the dialog; a new Ctrl+F starts afresh from where it stands.
    EXPECT_EQ(Walk("x", 1), std::vector<std::string>{"A2/x.bin"});

    Page->SetThumbnailsView(true);
    qntest::Settle();
    Focus(TreeNode({"R"}));
    // The thumbnails keep a focus of their own, apart from the rows of the list; -1 clears it so
    // that this walk too starts at the top of R.
    Page->ThumbsListView->SetFocusedIndex(-1);
    EXPECT_EQ(Walk("x", 6), OneCycle);
    ASSERT_GE(Page->ThumbsListView->GetFocusedIndex(), 0);
    EXPECT_EQ(Page->ThumbsListView->GetSelectedIndex(), Page->ThumbsListView->GetFocusedIndex());
}

TEST_F(FindByNameTest, PassesFromOneVolumeToTheNext) {
    AddVolume(u"R");
    AddVolume(u"S");
    Show();
    Focus(TreeNode({"R"}));
    Page->FilesList->SetFocusedNode(nullptr);
    // Both volumes hold the same tree, so only "R/x.bin" and "S/x.bin" tell them apart. Four hits
    // in each and the closing message make the 9 clicks.
    EXPECT_EQ(Walk("x", 9), (std::vector<std::string>{"A1/x.bin", "A2/x.bin", "B/x.bin", "R/x.bin", "A1/x.bin",
                                                       "A2/x.bin", "B/x.bin", "S/x.bin", "No more files found."}));
}

TEST_F(FindByNameTest, StartsAfterTheFocusedFileOrInsideTheFocusedFolder) {
    TTestFolder* root = AddVolume(u"R");
    auto* a = dynamic_cast<TTestFolder*>(root->GetChildren(0));
    AddFile(*a, u"z-x.bin", 10);  // after y.bin in A
    Show();
    Focus(TreeNode({"R", "A"}));
    FocusRow("y.bin");
    // The search goes on after y.bin, so z-x.bin in the same folder is first. The hits in A1 and
    // A2 lie before y.bin and do not appear among these three.
    EXPECT_EQ(Walk("x", 3), (std::vector<std::string>{"A/z-x.bin", "B/x.bin", "R/x.bin"}));
    Focus(TreeNode({"R", "A"}));
    // The focused row is a folder here, and the search goes into it: the answer is the file inside
    // A2, not the next one after it.
    FocusRow("A2");
    EXPECT_EQ(Walk("x", 1), std::vector<std::string>{"A2/x.bin"});
}

TEST_F(FindByNameTest, MasksAndTheirOptions) {
    TTestFolder* root = AddVolume(u"R");
    // These go into R after x.bin, in this order, and the hits within R are expected in the same
    // order.
    for (const char16_t* name : {u"mydocument.txt", u"doc", u"apple.txt", u"b.txt", u"c.txt", u"bat.dat", u"za.txt",
                                u"b.txt.bak"})
        AddFile(*root, name, 10);
    Show();
    struct TCase {
        const char* Text;
        bool WholeWord, MatchCase;
        // The expected answers also set the number of clicks, since the loop below passes the size
        // of this list to Walk.
        std::vector<std::string> Found;
    };
    // Whole word takes the text as the mask, so "doc" finds the file doc alone; otherwise it
    // becomes "*doc*" and finds mydocument.txt too. A colon separates masks. A search without any
    // hit says "No files found.", one that has come round says "No more files found.". The empty
    // list of "[bad" means no click at all; its error is checked after the loop.
    const TCase cases[] = {
        {"doc", false, false, {"R/mydocument.txt", "R/doc", "No more files found."}},
        {"doc", true, false, {"R/doc", "No more files found."}},
        {"a*.txt:b*.txt", true, false, {"R/apple.txt", "R/b.txt", "No more files found."}},
        // Wrapped whole: "*a*.txt" and "b*.txt*".
        {"a*.txt:b*.txt", false, false, {"R/apple.txt", "R/b.txt", "R/za.txt", "R/b.txt.bak", "No more files found."}},
        {"X", false, true, {"No files found."}},
        {"X", false, false, {"A1/x.bin"}},
        {"[bad", true, false, {}},
    };
    for (const TCase& c : cases) {
        // The walk before has moved the page to its last hit, so each case goes back to R with no
        // row focused.
        Focus(TreeNode({"R"}));
        Page->FilesList->SetFocusedNode(nullptr);
        std::vector<std::string> found = Walk(c.Text, int(c.Found.size()), c.WholeWord, c.MatchCase);
        EXPECT_EQ(found, c.Found) << c.Text << " whole " << c.WholeWord;
    }
    // The mask the matcher cannot take is said so, and the dialog stays.
    bool closed = WithDialog([&](TfmSearchByNameDlg* d) {
        d->FileNameEdit->SetText("[bad");
        d->WholeWordCB->SetChecked(true);
        // The button is clicked directly because Next expects the information icon, while this
        // message has to carry the error icon.
        d->FindButton->Click();
    });
    EXPECT_FALSE(closed);
    ASSERT_FALSE(qntest::Boxes().Shown.empty());
    EXPECT_EQ(qntest::Boxes().Shown.back().Flags & IconMask, uint32_t(MB_ICONERROR));
}

TEST_F(FindByNameTest, HiddenFilesAndFoldersAreNotSearched) {
    TTestFolder* root = AddVolume(u"R");
    auto* b = dynamic_cast<TTestFolder*>(root->GetChildren(1));
    // One deleted file lies in a live folder and another in a deleted folder, so the filter is
    // tested on files and on whole branches.
    AddFile(*b, u"gone.bin", 10, TFileKind{.Deleted = true});
    TTestFolder* deleted = AddFolder(*root, u"D");
    deleted->Deleted = true;
    AddFile(*deleted, u"inside.bin", 10, TFileKind{.Deleted = true});
    Show();
    Page->ApplyFilter(true, false, true);
    qntest::Settle();
    Focus(TreeNode({"R"}));
    Page->FilesList->SetFocusedNode(nullptr);
    // Whole word keeps the mask "*.bin" as typed. It also matches A/y.bin, which the walks for "x"
    // pass over.
    EXPECT_EQ(Walk("*.bin", 6, true), (std::vector<std::string>{"A1/x.bin", "A2/x.bin", "A/y.bin", "B/x.bin",
                                                                 "R/x.bin", "No more files found."}));
    // Only the second switch differs from the filter above, and it brings the two deleted files
    // into the walk.
    Page->ApplyFilter(true, true, true);
    qntest::Settle();
    Focus(TreeNode({"R"}));
    Page->FilesList->SetFocusedNode(nullptr);
    // D was added to R after x.bin, yet its file is expected before R/x.bin: the sub-folders are
    // walked before the folder's own files, whatever the stored order between them.
    EXPECT_EQ(Walk("*.bin", 8, true),
              (std::vector<std::string>{"A1/x.bin", "A2/x.bin", "A/y.bin", "B/x.bin", "B/gone.bin", "D/inside.bin",
                                        "R/x.bin", "No more files found."}));
}

TEST_F(FindByNameTest, CyclesOfOneTextAndNewTexts) {
    TTestFolder* root = AddVolume(u"R");
    AddFile(*root, u"only.one", 10);
    Show();
    Focus(TreeNode({"R"}));
    // The second search comes round to the one hit, which is the first of the cycle, and that ends
    // it.
    EXPECT_EQ(Walk("only", 2), (std::vector<std::string>{"R/only.one", "No more files found."}));
    EXPECT_EQ(Walk("nothing", 2), std::vector<std::string>{"No files found."});
    // A new text between two clicks: its first hit starts a cycle of its own.
    std::vector<std::string> out;
    WithDialog([&](TfmSearchByNameDlg* d) {
        d->FileNameEdit->SetText("only");
        out.push_back(Next(d));
        // The search starts after only.one, goes round the whole tree and finds the same file
        // again. If the first hit of "only" were still remembered, this click would already say
        // "No more files found.".
        d->FileNameEdit->SetText("one");
        out.push_back(Next(d));
        out.push_back(Next(d));
    });
    EXPECT_EQ(out, (std::vector<std::string>{"R/only.one", "R/only.one", "No more files found."}));
}

TEST_F(FindByNameTest, OnAResultTabMovesWithinItsList) {
    TTestFolder* root = AddVolume(u"R");
    Show();
    Focus(TreeNode({"R"}));
    auto* sheet = new TPvTabSheet(Page);
    // The sheet is owned by the page and the result by the sheet, so the test does not delete
    // them.
    auto* result = new TfrSearchResult(sheet);
    result->BeginFill(false);
    // The list gets the three children of R: the folders A and B and the file x.bin. The files
    // inside A and B are not in the list, so they must not be found.
    for (int32_t i = 0; i < root->GetChildrensCount(); ++i) result->AddItem(root->GetChildren(i));
    result->EndFill();
    Page->SetUpResultTab(sheet, result, "Search");
    qntest::Settle();
    TVirtualNode* filesNode = Page->GetCurrentNode();
    std::vector<std::string> out;
    WithDialog([&](TfmSearchByNameDlg* d) {
        d->FileNameEdit->SetText("x");
        for (int i = 0; i < 2; ++i) {
            const std::string answer = Next(d);
            // A hit is read from the result's own focused file, as the search has to move there; a
            // message is kept as it is.
            out.push_back(answer.starts_with("No ") ? answer : Path(result->GetFocusedFile()));
        }
    });
    EXPECT_EQ(out, (std::vector<std::string>{"R/x.bin", "No more files found."}));
    EXPECT_EQ(Path(result->GetFocusedFile()), "R/x.bin");
    // The folder tree behind the tab has to stay on the node it had before the search.
    EXPECT_EQ(Page->GetCurrentNode(), filesNode);
}

// The same walk over a FAT16 volume mkfs.fat and mtools made, as the
// engine rebuilt it.
TEST_F(FindByNameTest, WalksARealVolume) {
    qntest::TempDir dir;
    const std::string image = dir.File("fat16.img");
    const std::string i = "-i " + qntest::ShellQuote(image) + " ";
    // Tells mtools to leave out its checks of the disk's geometry, which a bare image file might
    // not pass.
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    // mkfs.fat counts in blocks of 1024 bytes, so 16384 makes an image of 16 MB.
    qntest::RunOrFail("mkfs.fat -F 16 -n FINDME -C " + qntest::ShellQuote(image) + " 16384 >/dev/null");
    qntest::RunOrFail("echo data > " + qntest::ShellQuote(dir.File("x.bin")));
    // The folders are made in the order in which the walk is expected to visit them.
    qntest::RunOrFail("mmd " + i + "::A ::A/A1 ::A/A2 ::B");
    for (const char* to : {"::A/A1/x.bin", "::A/A2/x.bin", "::B/x.bin", "::x.bin", "::A/y.bin"})
        qntest::RunOrFail("mcopy " + i + qntest::ShellQuote(dir.File("x.bin")) + " " + to);
    recovery::TSession s(dir, {"drive 0 " + image + " model=Find serial=F-154"});
    bool cancelled = true;
    const int32_t item = s.Physical();
    ASSERT_GE(item, 0);
    // The quick scan is tried first, and the full recovery takes over when it does not answer
    // qsdrOk.
    if (s.Engine->QuickScanDrive(s.Drives().GetItemIdByIndex(item), cancelled, {}, {}, nullptr,
                                 FSAdapters) == qsdrOk)
        s.SearchAndProcess(item);
    else
        s.FullRecover(item);
    const std::vector<recovery::TFoundVolume> volumes = s.Volumes();
    ASSERT_EQ(volumes.size(), 1u);
    s.Engine->GetFiles()->SetFilterShowNormal(true);
    Page->AttachClient(&Client);
    Page->EngineAvailable(15, s.Engine.get());
    qntest::Settle();
    const std::string root = ItemName(volumes[0].Root);
    // FAT names may come back in another case than they were given, so both sides are compared in
    // lower case.
    auto lower = [](std::vector<std::string> V) {
        for (std::string& t : V)
            for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
        return V;
    };
    const std::vector<std::string> expected =
        lower({"A1/x.bin", "A2/x.bin", "B/x.bin", root + "/x.bin", "No more files found."});
    Page->FilesList->SetFocusedNode(nullptr);
    EXPECT_EQ(lower(Walk("x", 6)), expected);
    Page->SetThumbnailsView(true);
    qntest::Settle();
    Focus(Page->FoldersList->GetFirst());
    Page->ThumbsListView->SetFocusedIndex(-1);
    EXPECT_EQ(lower(Walk("x", 6)), expected);
    // The engine of this test belongs to the local session, which is gone before TearDown runs, so
    // the page has to let go of it here.
    Page->EngineNotAvailable();
}

TEST_F(FindByNameTest, DialogInAWindow) {
    AddVolume(u"R");
    Show();
    const TPoint listTopLeft = Page->FilesList->ClientToScreen(TPoint{0, 0});
    int clicks = 0;
    WithDialog([&](TfmSearchByNameDlg* d) {
        EXPECT_EQ(d->GetCaption(), "Find file by name");
        // The width is 352 pixels at 96 per inch and scales with the screen: at 144 per inch it is
        // 528.
        EXPECT_EQ(d->GetClientWidth(), 352 * Screen()->PixelsPerInch / 96);
        EXPECT_EQ(d->GetLeft(), listTopLeft.X);
        EXPECT_EQ(d->GetTop(), listTopLeft.Y);
        EXPECT_EQ(d->GetActiveControl(), d->FileNameEdit);
        EXPECT_TRUE(d->FindButton->GetDefault());
        EXPECT_TRUE(d->CloseButton->Cancel);
        d->FileNameEdit->SetText("abc");
        // The mask follows the whole word box at once: stars are put round the text while it is
        // clear and left out while it is set.
        EXPECT_EQ(d->GetMask(), u"*abc*");
        d->WholeWordCB->SetChecked(true);
        EXPECT_EQ(d->GetMask(), u"abc");
        d->WholeWordCB->SetChecked(false);
        diskmeretest::SaveGrab(d, "FindByNameDialog");
        const TGrabbedImage picture = GrabControl(d);
        // A point near the lower left corner, away from the controls, shows the dialog's own
        // colour.
        EXPECT_EQ(diskmeretest::GrabbedColor(picture, 4, picture.Height - 4), RGB(233, 238, 246));
        // The buttons and the edit are painted over the dialog's colour.
        for (TWinControl* c : std::initializer_list<TWinControl*>{d->FindButton, d->CloseButton, d->FileNameEdit}) {
            // The centre of the control goes through screen coordinates into those of the dialog,
            // which are the ones the picture uses.
            const TPoint centre = c->ClientToScreen(TPoint{c->GetWidth() / 2, c->GetHeight() / 2});
            const TPoint at = d->ScreenToClient(centre);
            EXPECT_NE(diskmeretest::GrabbedColor(picture, at.X, at.Y), RGB(233, 238, 246)) << c->GetName();
        }
        // The search handler is set aside for a counter, so Enter shows that it reaches the
        // default button without starting a search or moving the page.
        auto onFind = std::move(d->FindButton->OnClick);
        d->FindButton->OnClick = [&](TComponent*) { ++clicks; };
        PressKey(d->FileNameEdit, VK_RETURN);
        EXPECT_EQ(clicks, 1);
        // Enter must leave the dialog open; Escape below must close it through the Cancel button.
        EXPECT_EQ(d->ModalResult, mrNone);
        d->FindButton->OnClick = std::move(onFind);
        PressKey(d->FileNameEdit, VK_ESCAPE);
        EXPECT_EQ(d->ModalResult, mrCancel);
    });
    // Reused, its text kept.
    WithDialog([&](TfmSearchByNameDlg* d) {
        EXPECT_EQ(d, Page->GetFindDialog());
        // The text is the one the first opening left in the edit, which shows that the same dialog
        // object comes back.
        EXPECT_EQ(d->FileNameEdit->GetText(), "abc");
        d->CloseButton->Click();
        EXPECT_EQ(d->ModalResult, mrCancel);
    });
}

}  // namespace
