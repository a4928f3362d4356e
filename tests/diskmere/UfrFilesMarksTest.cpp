// The files page's marks, totals, show filters, history and navigation,
// preview, saving and back, over volumes the recovery-disk builder makes and
// the real engine recovers.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "../ui/UITestSupport.h"
#include "MainWindowTestSupport.h"
#include "FilesPageFixture.h"
#include "PageGrabs.h"
#include "diskmere/FileStateDisplay.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UdmResources.h"
#include "diskmere/UfrFiles.h"
#include "engine/base/QnUtils.h"
#include "engine/files/QnFilesNodes.h"
#include "engine/recovery/RecoverySupport.h"
#include "engine/startup/QnEngineStartup.h"
#include "platform/FormatText.h"
#include "session/QnClient.h"
#include "ui/Dialogs.h"

using namespace diskmere;
using namespace recovery;

namespace diskmeretest {
// Both viewer helpers are defined in another source file and declared here in the same namespace,
// so that the linker finds them. Format receives which page of the viewer is shown; the NTFS test
// below takes 0 to be "Hex".
std::string ViewerLine(TForm* Window, int64_t Index, int32_t* Format);
std::string ViewerHexLine(TForm* Window, int64_t Index);
}

namespace {

// Moving the focus is what makes the page show the folder and, when it leaves another one, add to
// the history. The selection is moved along with it so that the two agree.
void Focus(TfrFiles* Page, TVirtualNode* Node) {
    Page->FoldersList->SetFocusedNode(Node);
    Page->FoldersList->SetSelected(Node, true);
}

// Builds the caption expected of the two labels. It calls the program's own size formatting, so a
// comparison checks the numbers and the wording round them, not how a size is rounded.
std::string Totals(const char* Word, int64_t Size, int64_t Count) {
    return std::string(Word) + " <b>" + FormatByteSize(Size) + "</b> in <b>" + FormatFloat("###,###,###,##0", Count) +
           "</b> files.";
}

// Every file below Folder, hidden or not.
void AllFiles(TST_Folder* Folder, std::vector<TSL_File*>& Out) {
    for (int32_t i = 0; i < Folder->GetChildrensCount(); ++i) {
        // The filter is not asked, so callers can compare what is selected with what is visible.
        // Out is added to and not cleared, which lets the recursion share one list.
        if (auto* f = dynamic_cast<TSL_File*>(Folder->GetChildren(i))) Out.push_back(f);
        if (auto* d = dynamic_cast<TST_Folder*>(Folder->GetChildren(i))) AllFiles(d, Out);
    }
}

TST_Folder* SubFolder(TST_Folder* Folder, const std::string& Name) {
    // A deleted folder may have the same name as a live one, so deleted ones are passed over. Null
    // means that no live folder has the name.
    for (int32_t i = 0; i < Folder->GetChildrensCount(); ++i)
        if (auto* d = dynamic_cast<TST_Folder*>(Folder->GetChildren(i)); d && NodeName(d) == Name && !d->GetDeleted())
            return d;
    return nullptr;
}

TVirtualNode* ChildNode(TfrFiles* Page, TVirtualNode* Parent, const std::string& Name) {
    // The parent is expanded first because the loop reads its child nodes directly through
    // FirstChild.
    Page->FoldersList->SetExpanded(Parent, true);
    for (TVirtualNode* n = Parent->FirstChild; n; n = n->NextSibling)
        if (NodeName(Page->NodeFolder(n)) == Name && !Page->NodeFolder(n)->GetDeleted()) return n;
    return nullptr;
}

TVirtualNode* RowOf(TfrFiles* Page, TStaticLeaf* Item) {
    // Steps over siblings, not over visible nodes, so the row of an item the filter hides is found
    // as well.
    for (TVirtualNode* n = Page->FilesList->GetFirst(); n; n = n->NextSibling)
        if (Page->Row(n)->Item == Item) return n;
    return nullptr;
}

// Dark pixels of the check box at the start of Node's row in the list, as
// the window shows it.
int32_t BoxInk(TfrFiles* Page, TVirtualNode* Node) {
    TWinControl* form = Page->GetParent();
    const TGrabbedImage picture = GrabControl(form);
    // The row's rectangle is in the list's coordinates and the picture in the form's. Going
    // through the screen gives the offset between the two.
    const TRect row = Page->FilesList->GetDisplayRect(Node);
    const TPoint at = Page->FilesList->ClientToScreen({row.Left, row.Top});
    const TPoint origin = form->ClientToScreen({0, 0});
    int32_t dark = 0;
    for (int32_t y = at.Y - origin.Y; y < at.Y - origin.Y + row.Bottom - row.Top; ++y)
        for (int32_t x = at.X - origin.X; x < at.X - origin.X + 22; ++x) dark += (picture.Pixel(x, y) & 0xFF) < 0x50;
    return dark;
}

bool Normal(TSL_File* F) { return !F->GetDeleted() && !F->GetUnknown() && !F->GetRaw(); }

// SetUp makes the bare page, and Show does the work: it takes a volume from the manifest of a
// built disk image, recovers it in a real session and gives the session's engine to the page. The
// tests then drive the page's handlers and compare the labels, boxes and nodes with the manifest
// or with the engine's tree.
class FilesMarksTest : public diskmeretest::FilesPageFixture {
public:
    void SetUp() override { MakeListPage(); }
    void TearDown() override {
        // The form goes before the session because the page's nodes point into the tree of the
        // session's engine.
        Form.reset();
        Session.reset();
        qntest::Settle();
    }
    // Volume Index of Image recovered by a quick scan (a full one when that
    // finds nothing) and shown by the page for a partition-recovery client.
    void Show(const std::string& Image, size_t Index) {
        // The manifest entry is copied into Volume, so the tests can compare with its items after
        // Show has returned.
        const TDisk& disk = *Disks(Image).Find(Image);
        Volume = disk.Volumes.at(Index);
        Session = std::make_unique<TSession>(Dir, std::vector<std::string>{"drive 0 " + disk.Image + " model=M serial=S"});
        int32_t item = Session->VolumeAt(Volume.Start);
        // When no drive item begins at the volume's start the whole physical disk is recovered
        // instead.
        if (item < 0) item = Session->Physical();
        // A failed ASSERT leaves only the function it stands in, so this call is wrapped, and the
        // tests wrap Show in the same way.
        ASSERT_NO_FATAL_FAILURE(diskmeretest::QuickOrFullRecover(*Session, item));
        ASSERT_EQ(Session->Volumes().size(), 1u);
        Page->AttachClient(&Client);
        Page->EngineAvailable(15, Session->Engine.get());
        qntest::Settle();
        Root = Page->FoldersList->GetFirst();
        ASSERT_NE(Root, nullptr);
        // The page opens on its first node without a click, and the history test counts on the
        // root being the first folder it leaves.
        ASSERT_EQ(Page->GetCurrentNode(), Root);
    }
    std::string Selected() const { return Page->SelectedLabel->GetCaption(); }

    qntest::TempDir Dir;
    std::unique_ptr<TSession> Session;
    TQnClient Client;
    TVolume Volume;
    TVirtualNode* Root = nullptr;
};

// ---- marks and totals ----

TEST_F(FilesMarksTest, RootBoxSelectsTheManifestsFilesAndAFileRowOnlyItsPath) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    ASSERT_NO_FATAL_FAILURE(Show("mbr.img", 1));
    ASSERT_EQ(Volume.Fs, "FAT16");
    TFiles* files = Session->Engine->GetFiles();
    // The page starts with normal and deleted files shown, so the totals below can cover the whole
    // manifest.
    ASSERT_TRUE(files->GetFilterShowNormal() && files->GetFilterShowDeleted());
    EXPECT_EQ(Selected(), "Selected <b>0 Kb</b> in <b>0</b> files.");
    EXPECT_EQ(Page->SelectedLabel->Hint, "Summary selected files size and count, independent from filter settings.");

    // The handler is called directly, as a click on the root's box would do. The first call
    // selects what is shown below the root, and the second call further down clears it again.
    Page->FoldersListChecked(Page->FoldersList, Root);
    int64_t size = 0, count = 0;
    for (const TItem& i : Volume.Items)
        if (!i.Folder) size += i.Size, ++count;
    EXPECT_EQ(Selected(), Totals("Selected", size, count));
    EXPECT_EQ(Page->TotalLabel->GetCaption(), Totals("Total", size, count));
    EXPECT_EQ(Page->FoldersList->GetCheckState(Root), csCheckedNormal);
    for (TVirtualNode* n = Page->FilesList->GetFirst(); n; n = n->NextSibling)
        EXPECT_EQ(Page->FilesList->GetCheckState(n), csCheckedNormal) << ItemName(Page->Row(n)->Item);
    EXPECT_FALSE(Page->GetChecksDirty());
    diskmeretest::SaveGrab(Form.get(), "files-marks-all");
    // Measured while the box is checked, to be compared with the same box after it was cleared.
    const int32_t checkedInk = BoxInk(Page, Page->FilesList->GetFirst());

    Page->FoldersListChecked(Page->FoldersList, Root);
    EXPECT_EQ(Selected(), "Selected <b>0 Kb</b> in <b>0</b> files.");
    // The window shows it: the first row's box lost its check mark.
    const int32_t clearInk = BoxInk(Page, Page->FilesList->GetFirst());
    // The margin of 10 points keeps small differences in drawing from passing for a missing check
    // mark.
    EXPECT_GT(checkedInk, clearInk + 10) << checkedInk << " " << clearInk;
    EXPECT_EQ(Page->FoldersList->GetCheckState(Root), csUncheckedNormal);

    // One file in a sub-folder: only it and the boxes on its path change.
    TVirtualNode* docs = ChildNode(Page, Root, "Documents");
    TVirtualNode* other = ChildNode(Page, Root, "Pictures");
    ASSERT_TRUE(docs && other);
    Focus(Page, docs);
    TVirtualNode* row = nullptr;
    for (TVirtualNode* n = Page->FilesList->GetFirst(); n && !row; n = n->NextSibling)
        if (auto* f = dynamic_cast<TSL_File*>(Page->Row(n)->Item); f && f->GetFileSize() > 0) row = n;
    ASSERT_NE(row, nullptr);
    auto* file = static_cast<TSL_File*>(Page->Row(row)->Item);
    // A mark no state gives: a node set again loses it.
    Page->FoldersList->SetCheckState(other, csMixedPressed);
    // The box is set first and the handler called after it, so the handler finds the new state in
    // the row.
    Page->FilesList->SetCheckState(row, csCheckedNormal);
    Page->FilesListChecked(Page->FilesList, row);
    EXPECT_TRUE(file->GetSelected());
    EXPECT_EQ(Page->FoldersList->GetCheckState(other), csMixedPressed);
    // If the file is the only one that counts in Documents, the folder's box becomes fully
    // checked; with others left it becomes mixed. The folder's own state decides which of the two
    // is expected.
    EXPECT_EQ(Page->FoldersList->GetCheckState(docs), Page->NodeFolder(docs)->GetSelectedState() == ssSelected
                                                          ? csCheckedNormal
                                                          : csMixedNormal);
    // The root still has unselected files elsewhere, so its box has to be mixed in either case.
    EXPECT_EQ(Page->FoldersList->GetCheckState(Root), csMixedNormal);
    EXPECT_EQ(Selected(), Totals("Selected", file->GetFileSize(), 1));
    for (TVirtualNode* n = Page->FilesList->GetFirst(); n; n = n->NextSibling)
        if (n != row) EXPECT_EQ(Page->FilesList->GetCheckState(n), csUncheckedNormal);
}

TEST_F(FilesMarksTest, HiddenMarksStayAndCount) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    ASSERT_NO_FATAL_FAILURE(Show("mbr.img", 1));
    TVirtualNode* docs = ChildNode(Page, Root, "Documents");
    ASSERT_NE(docs, nullptr);
    std::vector<TSL_File*> below;
    AllFiles(Page->NodeFolder(docs), below);
    TSL_File* deleted = nullptr;
    for (TSL_File* f : below)
        if (f->GetDeleted() && f->GetFileSize() > 0) deleted = f;
    ASSERT_NE(deleted, nullptr);
    // The mark is set while the file is still visible; the filter applied next hides the file but
    // must not take the mark away.
    deleted->SetSelected(true);
    Page->ApplyFilter(true, false, true);
    Focus(Page, docs);
    Page->SelectAllButtonClick(Page->SelectAllButton);
    // Select all adds the visible files. Of the hidden ones, the file marked by hand is selected
    // and the others stay clear.
    for (TSL_File* f : below) EXPECT_EQ(f->GetSelected(), f == deleted || f->GetFilteredVisible()) << NodeName(f);
    // The box is checked although hidden files below may be unselected, so the visible files
    // decide its state.
    EXPECT_EQ(Page->FoldersList->GetCheckState(docs), csCheckedNormal);

    // The box reads all-selected: the click deselects what it shows.
    Page->FoldersListChecked(Page->FoldersList, docs);
    for (TSL_File* f : below) EXPECT_EQ(f->GetSelected(), f == deleted) << NodeName(f);
    // The label still counts the hidden file: its size and one file remain after the visible ones
    // were cleared.
    EXPECT_EQ(Selected(), Totals("Selected", deleted->GetFileSize(), 1));
    for (TVirtualNode* n = Page->FilesList->GetFirstVisible(); n; n = Page->FilesList->GetNextVisible(n))
        EXPECT_EQ(Page->FilesList->GetCheckState(n), csUncheckedNormal);
}

TEST_F(FilesMarksTest, SelectAndDeselectAllTakeTheVisibleFilesBelowTheFolder) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    ASSERT_NO_FATAL_FAILURE(Show("mbr.img", 1));
    Page->ApplyFilter(true, false, true);
    TVirtualNode* docs = ChildNode(Page, Root, "Documents");
    ASSERT_NE(docs, nullptr);
    std::vector<TSL_File*> all, below;
    AllFiles(Page->NodeFolder(Root), all);
    AllFiles(Page->NodeFolder(docs), below);
    // Tells by pointer whether a file lies below Documents, as names may occur more than once in
    // the tree.
    auto isBelow = [&](TSL_File* F) { return std::find(below.begin(), below.end(), F) != below.end(); };
    Focus(Page, docs);
    struct TCase {
        const char* Name;
        bool Select, NoFolder;
    };
    // The order of the cases matters: the second clears what the first selected, so the third
    // starts with nothing selected and shows that without a folder the button selects nothing.
    for (const TCase& c : {TCase{"select", true, false}, TCase{"deselect", false, false},
                           TCase{"select without a folder", true, true}}) {
        SCOPED_TRACE(c.Name);
        if (c.NoFolder) Page->ShowFolder(nullptr);
        Page->SelectAllButtonClick(c.Select ? Page->SelectAllButton : Page->DeselectAllButton);
        // The check runs over the files of the whole volume, so a file selected outside Documents
        // or hidden by the filter would be noticed too.
        for (TSL_File* f : all)
            EXPECT_EQ(f->GetSelected(), c.Select && !c.NoFolder && isBelow(f) && f->GetFilteredVisible()) << NodeName(f);
        if (!c.NoFolder)
            for (TVirtualNode* n = Page->FilesList->GetFirstVisible(); n; n = Page->FilesList->GetNextVisible(n))
                EXPECT_EQ(Page->FilesList->GetCheckState(n), c.Select ? csCheckedNormal : csUncheckedNormal);
    }
}

// ---- filters ----

TEST_F(FilesMarksTest, HidingAFoldersOnlyKindMovesToTheFirstVisibleAncestor) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    ASSERT_NO_FATAL_FAILURE(Show("mbr.img", 1));
    // A folder below the root whose files are all normal ones.
    TST_Folder* found = nullptr;
    // A list of folders still to look at replaces recursion; the search ends with the first folder
    // that fits.
    std::vector<TST_Folder*> todo{Page->NodeFolder(Root)};
    while (!todo.empty() && !found) {
        TST_Folder* f = todo.back();
        todo.pop_back();
        std::vector<TSL_File*> files;
        AllFiles(f, files);
        // The root is left out because the test needs a parent to move to, and an empty folder is
        // left out because all_of would accept it.
        if (f != Page->NodeFolder(Root) && !f->GetDeleted() && !f->GetUnknown() && !files.empty() &&
            std::all_of(files.begin(), files.end(), Normal))
            found = f;
        for (int32_t i = 0; i < f->GetChildrensCount(); ++i)
            if (auto* d = dynamic_cast<TST_Folder*>(f->GetChildren(i))) todo.push_back(d);
    }
    ASSERT_NE(found, nullptr) << "the builder leaves a folder of normal files only";
    Page->OpenFolder(found);
    TVirtualNode* plain = Page->GetCurrentNode();
    ASSERT_EQ(Page->NodeFolder(plain), found);
    TVirtualNode* parent = plain->Parent;
    // Going to and fro between the folder and its parent fills the history, so that its being
    // emptied below can be seen.
    Focus(Page, plain);
    Focus(Page, parent);
    Focus(Page, plain);
    EXPECT_GE(Page->GetHistoryIndex(), 0);
    EXPECT_TRUE(Page->AMoveBack->GetEnabled());
    // Counts the rows of the list; the same number has to come back when the filter shows them
    // again.
    const size_t rows = Page->FilesList->GetRootNodeCount();

    Page->ShowNormalCB->SetChecked(false);
    // Changing the check box does not filter by itself; the button applies it and the page is no
    // longer marked dirty.
    Page->ApplyFilterButtonClick(Page->ApplyFilterButton);
    EXPECT_FALSE(Session->Engine->GetFiles()->GetFilterShowNormal());
    EXPECT_FALSE(Page->FoldersList->GetIsVisible(plain));
    TVirtualNode* ancestor = parent;
    while (!Page->NodeFolder(ancestor)->GetFilteredVisible()) ancestor = ancestor->Parent;
    EXPECT_EQ(Page->GetCurrentNode(), ancestor);
    EXPECT_FALSE(Page->GetFilterDirty());
    // The list now shows the ancestor's content. If that is the direct parent, the row is the
    // hidden folder's own; otherwise the row of the ancestor's first child node stands in for it.
    TVirtualNode* plainRow = RowOf(Page, Page->NodeFolder(ancestor == parent ? plain : ancestor->FirstChild));
    ASSERT_NE(plainRow, nullptr);
    EXPECT_FALSE(Page->FilesList->GetIsVisible(plainRow));
    // The move away from a hidden folder drops the whole history, so Back cannot lead to a folder
    // the filter hides.
    EXPECT_TRUE(Page->GetHistory().empty());
    EXPECT_EQ(Page->GetHistoryIndex(), -1);
    EXPECT_FALSE(Page->AMoveBack->GetEnabled() || Page->AMoveForward->GetEnabled());
    EXPECT_FALSE(Page->BackDropDownButton->GetEnabled() || Page->ForwardDropDownButton->GetEnabled());

    Page->ShowNormalCB->SetChecked(true);
    Page->ApplyFilterButtonClick(Page->ApplyFilterButton);
    EXPECT_TRUE(Page->FoldersList->GetIsVisible(plain));
    // The same row node is asked again: the filter changes whether a row is visible and does not
    // rebuild the list.
    EXPECT_TRUE(Page->FilesList->GetIsVisible(plainRow));
    Focus(Page, plain);
    EXPECT_EQ(Page->FilesList->GetRootNodeCount(), rows);
    int visible = 0;
    for (TVirtualNode* n = Page->FilesList->GetFirstVisible(); n; n = Page->FilesList->GetNextVisible(n)) ++visible;
    // With normal files shown again no row of the folder may remain hidden.
    EXPECT_EQ(visible, static_cast<int>(rows));
}

// ---- history ----

TEST_F(FilesMarksTest, HistoryKeepsFiftyVisitsAndGoesBackAndForth) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    ASSERT_NO_FATAL_FAILURE(Show("mbr.img", 1));
    TVirtualNode* docs = ChildNode(Page, Root, "Documents");
    TVirtualNode* pics = ChildNode(Page, Root, "Pictures");
    TVirtualNode* split = ChildNode(Page, Root, "Split Names");
    ASSERT_TRUE(docs && pics && split);
    EXPECT_FALSE(Page->AMoveBack->GetEnabled());
    EXPECT_EQ(Page->AMoveBack->GetHint(), "");
    // The menus are filled when they pop up. With no visits yet both have to stay empty.
    for (TPopupMenu* menu : {Page->BackPopupMenu, Page->ForwardPopupMenu}) {
        menu->OnPopup(menu);
        EXPECT_EQ(menu->GetItems()->GetCount(), 0);
    }
    // 51 visits around four folders: each leaves the folder before it.
    TVirtualNode* cycle[4] = {docs, pics, split, Root};
    std::vector<TST_Folder*> left;
    for (int i = 0; i < 51; ++i) {
        // The history records the folder being left, not the one being opened, so it is noted
        // before the focus moves.
        left.push_back(Page->NodeFolder(Page->GetCurrentNode()));
        Focus(Page, cycle[i % 4]);
    }
    ASSERT_EQ(Page->GetHistory().size(), 50u);
    EXPECT_EQ(Page->GetHistoryIndex(), 49);
    // 51 folders were left and 50 are kept. The oldest, left[0], has dropped out, so entry 0 is
    // left[1] and entry 49 is left[50].
    for (size_t i = 0; i < 50; ++i) EXPECT_EQ(Page->GetHistory()[i].second, left[i + 1]) << i;
    auto name = [](TST_Folder* F) { return NodeName(F); };
    EXPECT_EQ(Page->AMoveBack->GetHint(), "Back to \"" + name(left.back()) + "\"");
    EXPECT_FALSE(Page->AMoveForward->GetEnabled());

    // Back three times, then forward three times.
    std::vector<TST_Folder*> shown{Page->NodeFolder(Page->GetCurrentNode())};
    for (int k = 49; k > 46; --k) {
        TST_Folder* target = Page->GetHistory()[k].second;
        TST_Folder* leaving = shown.back();
        Page->AMoveBack->Execute();
        ASSERT_EQ(Page->NodeFolder(Page->GetCurrentNode()), target);
        EXPECT_EQ(Page->GetHistoryIndex(), k - 1);
        // Going back swaps: the entry that gave the target now holds the folder just left, and the
        // index drops by one. Going forward can use the same entry, and the number of entries
        // stays 50.
        EXPECT_EQ(Page->GetHistory()[k].second, leaving);
        EXPECT_TRUE(Page->AMoveForward->GetEnabled() && Page->ForwardDropDownButton->GetEnabled());
        EXPECT_EQ(Page->AMoveForward->GetHint(), "Forward to \"" + name(leaving) + "\"");
        shown.push_back(target);
    }
    // Three steps back took the index from 49 to 46, so the entries ahead are 47, 48 and 49, and
    // going forward ends at 49 again.
    for (int k = 47; k <= 49; ++k) {
        Page->AMoveForward->Execute();
        shown.pop_back();
        ASSERT_EQ(Page->NodeFolder(Page->GetCurrentNode()), shown.back());
        EXPECT_EQ(Page->GetHistoryIndex(), k);
    }
    EXPECT_EQ(Page->GetHistory().size(), 50u);
    EXPECT_FALSE(Page->AMoveForward->GetEnabled());

    // The back menu: entries from the current one down, by full path.
    Page->BackPopupMenu->OnPopup(Page->BackPopupMenu);
    TMenuItem* items = Page->BackPopupMenu->GetItems();
    ASSERT_EQ(items->GetCount(), 50);
    for (int32_t i = 0; i < items->GetCount(); ++i) {
        WideString path;
        Page->GetHistory()[49 - i].second->GetPath(true, path);
        EXPECT_EQ(items->GetItem(i)->Caption, Utf16ToUtf8(path));
        // The newest entry comes first: item 0 stands for entry 49 and item 49 for entry 0. The
        // Tag carries the entry's index.
        EXPECT_EQ(items->GetItem(i)->Tag, 49 - i);
    }
    TST_Folder* third = Page->GetHistory()[47].second;
    // Item 2 stands for entry 47. Jumping there leaves the index one below it, at 46, just as
    // three single steps back would.
    items->GetItem(2)->Click();
    EXPECT_EQ(Page->NodeFolder(Page->GetCurrentNode()), third);
    EXPECT_EQ(Page->GetHistoryIndex(), 46);
    // The forward menu lists what lies ahead, in order.
    Page->ForwardPopupMenu->OnPopup(Page->ForwardPopupMenu);
    TMenuItem* ahead = Page->ForwardPopupMenu->GetItems();
    ASSERT_EQ(ahead->GetCount(), 3);
    TST_Folder* last = Page->GetHistory()[49].second;
    // The three items ahead are the entries 47, 48 and 49, in that order, so item 2 jumps straight
    // to the last one.
    ahead->GetItem(2)->Click();
    EXPECT_EQ(Page->NodeFolder(Page->GetCurrentNode()), last);

    // Up goes to the parent; not at the top.
    Focus(Page, docs);
    Page->AMoveUp->Execute();
    EXPECT_EQ(Page->GetCurrentNode(), Root);
    // The handler is called itself here, without going through the action; at the root it has to
    // leave the page where it is.
    Page->AMoveUpExecute(nullptr);
    EXPECT_EQ(Page->GetCurrentNode(), Root);
}

// ---- opening and locating ----

TEST_F(FilesMarksTest, OpenFolderExpandsTheChainAndLocateItemFocusesTheRow) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    // The test needs the folders that were copied into the NTFS volume through a mount; without
    // them there is no chain to open.
    if (!Disks("mbr.img").NtfsFilled) GTEST_SKIP() << "no FUSE mount for ntfs-3g";
    ASSERT_NO_FATAL_FAILURE(Show("mbr.img", 2));
    TST_Folder* folder = Page->NodeFolder(Root);
    for (const char* name : {"Projects", "2026", "Reports", "Quarter 1"}) {
        folder = SubFolder(folder, name);
        ASSERT_NE(folder, nullptr) << name;
    }
    Page->OpenFolder(folder);
    ASSERT_EQ(Page->NodeFolder(Page->GetCurrentNode()), folder);
    EXPECT_EQ(Page->FoldersList->GetFocusedNode(), Page->GetCurrentNode());
    // The root is level 0 and the four folders named above lead to level 4.
    EXPECT_EQ(Page->FoldersList->GetNodeLevel(Page->GetCurrentNode()), 4u);
    // The tree's hidden root node ends the loop, so the volume's root is checked as well.
    for (TVirtualNode* n = Page->GetCurrentNode()->Parent; n != Page->FoldersList->GetRootNode(); n = n->Parent)
        EXPECT_TRUE(Page->FoldersList->GetExpanded(n));

    // Leaves the folder first, so that LocateItem has to change the folder and not merely the
    // focused row.
    Focus(Page, Root);
    TSL_File* file = nullptr;
    for (int32_t i = 0; i < folder->GetChildrensCount() && !file; ++i) file = dynamic_cast<TSL_File*>(folder->GetChildren(i));
    ASSERT_NE(file, nullptr);
    Page->LocateItem(file);
    EXPECT_EQ(Page->NodeFolder(Page->GetCurrentNode()), folder);
    ASSERT_NE(Page->FilesList->GetFocusedNode(), nullptr);
    EXPECT_EQ(Page->Row(Page->FilesList->GetFocusedNode())->Item, file);
    EXPECT_TRUE(Page->FilesList->GetSelected(Page->FilesList->GetFocusedNode()));
    // A volume's root opens itself.
    Page->LocateItem(Page->NodeFolder(Root));
    EXPECT_EQ(Page->GetCurrentNode(), Root);
}

// ---- preview ----

// The hex text of the first 16 bytes of the file at Address, read by icat.
std::string IcatHead(const std::string& Image, int64_t Offset, const std::string& Address) {
    // Sleuth Kit's icat reads the file straight from the image, with the volume's start as its
    // offset, so the expected bytes do not come from the engine under test.
    const std::string bytes = qntest::RunOrFail("icat -o " + std::to_string(Offset) + " " + qntest::ShellQuote(Image) +
                                                " " + Address + " | head -c 16 | od -An -tx1 -v");
    std::istringstream in(bytes);
    std::string out;
    for (std::string b; in >> b;) {
        // od prints small hex digits with uneven spaces. They are joined by one space in capitals,
        // so bytes 0a 1f become "0A 1F", the form looked for in the viewer's line.
        for (char& c : b) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        out += (out.empty() ? "" : " ") + b;
    }
    return out;
}

// fls's address of the root folder's entry Name.
std::string FlsAddress(const std::string& Image, int64_t Offset, const std::string& Name) {
    std::istringstream lines(qntest::RunOrFail("fls -o " + std::to_string(Offset) + " " + qntest::ShellQuote(Image)));
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        // A line of fls has the type and address, a tab and the name. Lines with a star stand for
        // deleted entries and are passed over, so a live file of the same name is taken.
        if (tab == std::string::npos || line.substr(tab + 1) != Name || line.find('*') != std::string::npos) continue;
        std::istringstream head(line.substr(0, tab));
        std::string type, addr;
        head >> type >> addr;
        // The address ends in a colon, as in "r/r 5:", which icat would not take. An empty answer
        // means the name was not found.
        if (!addr.empty() && addr.back() == ':') addr.pop_back();
        return addr;
    }
    return {};
}

TEST_F(FilesMarksTest, PreviewOpensTheFilesBytesAndNeedsTheSourceDrive) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    QN_REQUIRE_TOOL("od");
    ASSERT_NO_FATAL_FAILURE(Show("mbr.img", 0));
    ASSERT_EQ(Volume.Fs, "FAT12");
    // No row focused: nothing to preview.
    Page->FilesList->SetFocusedNode(nullptr);
    Page->AViewFile->Execute();
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    EXPECT_EQ(qntest::Boxes().Shown[0].Text, "Select file to preview from the list at left.");
    EXPECT_EQ(qntest::Boxes().Shown[0].Flags & MB_ICONINFORMATION, MB_ICONINFORMATION);
    // The box seen above has to be out of the list by now, as the checks below expect it empty and
    // later holding a single new box.
    qntest::Settle();

    std::vector<TVirtualNode*> rows;
    // Files under 16 bytes are left out, because the comparison needs the first 16 bytes.
    for (TVirtualNode* n = Page->FilesList->GetFirst(); n; n = n->NextSibling)
        if (auto* f = dynamic_cast<TSL_File*>(Page->Row(n)->Item); f && Normal(f) && f->GetFileSize() >= 16)
            rows.push_back(n);
    ASSERT_GE(rows.size(), 3u);
    const std::string image = Disks("mbr.img").Find("mbr.img")->Image;
    for (TVirtualNode* row : {rows[0], rows[1], rows[2]}) {
        auto* file = static_cast<TSL_File*>(Page->Row(row)->Item);
        SCOPED_TRACE(NodeName(file));
        Page->FilesList->SetFocusedNode(row);
        Page->AViewFile->Execute();
        qntest::Settle();
        // The newest viewer is at the end of the list, so back() is the one this row has just
        // opened.
        ASSERT_FALSE(Page->GetViewers().empty());
        // A text file opens as text; its "Hex" page shows the same bytes.
        const std::string line = diskmeretest::ViewerHexLine(Page->GetViewers().back(), 0);
        const std::string address = FlsAddress(image, Volume.Start, NodeName(file));
        ASSERT_FALSE(address.empty());
        // The line also holds other text besides the bytes, so the expected hex is looked for
        // inside it.
        EXPECT_NE(line.find(IcatHead(image, Volume.Start, address)), std::string::npos) << line;
    }
    EXPECT_EQ(Page->GetViewers().size(), 3u);
    EXPECT_TRUE(qntest::Boxes().Shown.empty());
    // A viewer the user closes leaves the page's list.
    Page->GetViewers().front()->Close();
    qntest::Settle();
    EXPECT_EQ(Page->GetViewers().size(), 2u);

    // Both viewers go when the engine does, before its tree.
    Page->EngineNotAvailable();
    // The viewers have to go at this point because they show files of the tree that the page is
    // giving up.
    EXPECT_TRUE(Page->GetViewers().empty());
    Page->EngineAvailable(15, Session->Engine.get());
    qntest::Settle();

    // The drive leaves the device map: preview answers it is gone.
    { std::ofstream(Dir.File("devices.map"), std::ios::trunc); }
    Session->Engine->EnumerateDrives(nullptr);
    // The page was given the engine a second time, so the old Root node is not used again but
    // fetched from the tree.
    Root = Page->FoldersList->GetFirst();
    Focus(Page, Root);
    for (TVirtualNode* n = Page->FilesList->GetFirst(); n; n = n->NextSibling)
        if (auto* f = dynamic_cast<TSL_File*>(Page->Row(n)->Item); f && f->GetFileSize() > 0) {
            Page->FilesList->SetFocusedNode(n);
            break;
        }
    Page->AViewFile->Execute();
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    EXPECT_EQ(qntest::Boxes().Shown[0].Text, "Can't view files. Source device is not found.");
    EXPECT_EQ(qntest::Boxes().Shown[0].Flags & MB_ICONERROR, MB_ICONERROR);
    EXPECT_TRUE(Page->GetViewers().empty());
}

TEST_F(FilesMarksTest, PreviewOfAnNtfsFileOpensItsMainStream) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    if (!Disks("mbr.img").NtfsFilled) GTEST_SKIP() << "no FUSE mount for ntfs-3g";
    ASSERT_NO_FATAL_FAILURE(Show("mbr.img", 2));
    // A live file of the manifest with a named stream, in the root or below.
    const TItem* item = nullptr;
    // The file needs a named stream beside the main one, and at least 16 bytes so that its first
    // line has something to compare.
    for (const TItem& i : Volume.Items)
        if (!i.Folder && !i.Deleted && !i.Streams.empty() && i.Size >= 16) item = &i;
    ASSERT_NE(item, nullptr);
    std::vector<TSL_File*> all;
    AllFiles(Page->NodeFolder(Root), all);
    TSL_File* file = nullptr;
    for (TSL_File* f : all) {
        WideString path;
        f->GetPath(true, path);
        std::string p = Utf16ToUtf8(path);
        std::replace(p.begin(), p.end(), '\\', '/');
        // The engine's path has backslashes and a volume part in front, so it is matched by its
        // end. The slash before the manifest's path keeps a longer name with the same ending from
        // matching.
        if (!f->GetDeleted() && p.ends_with("/" + item->Path)) file = f;
    }
    ASSERT_NE(file, nullptr) << item->Path;
    ASSERT_GT(file->GetStreamsCount(), 1);
    Page->LocateItem(file);
    Page->AViewFile->Execute();
    qntest::Settle();
    ASSERT_EQ(Page->GetViewers().size(), 1u);
    // A failed read becomes an empty stream, which the size check on the next line turns into a
    // failure.
    const Bytes stream = Session->Read(*file, DEFAULT_STREAM).value_or(Bytes{});
    ASSERT_GE(stream.size(), 16u);
    // A text file: the viewer shows it as text, its first line the main
    // stream's (the named ones hold other words).
    int32_t format = -1;
    const std::string line = diskmeretest::ViewerLine(Page->GetViewers()[0], 0, &format);
    EXPECT_NE(format, 0);  // not "Hex"
    // An empty line would be the start of any stream and would make the comparison below pass
    // without meaning.
    ASSERT_FALSE(line.empty());
    EXPECT_TRUE(std::string(stream.begin(), stream.end()).starts_with(line)) << line;
    for (int32_t i = 1; i < file->GetStreamsCount(); ++i) {
        const Bytes named = Session->Read(*file, i).value_or(Bytes{});
        // The named streams follow from index 1. None may begin with the shown line, or the viewer
        // could have opened one of them instead.
        EXPECT_FALSE(std::string(named.begin(), named.end()).starts_with(line)) << i;
    }
}

// ---- saving and back ----

TEST_F(FilesMarksTest, SaveFilesNeedsSelectedBytes) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    ASSERT_NO_FATAL_FAILURE(Show("mbr.img", 1));
    int processed = 0;
    // Stands in for the main window: it counts the calls, so a save that is refused shows as 0.
    Page->OnProcess = [&](TComponent* Sender) {
        EXPECT_EQ(Sender, Page);
        ++processed;
    };
    std::vector<TSL_File*> all;
    AllFiles(Page->NodeFolder(Root), all);
    struct TCase {
        const char* Name;
        bool Empty;
        int Processed;
    };
    for (const TCase& c : {TCase{"nothing", false, 0}, TCase{"only empty files", true, 0}, TCase{"one file", false, 1}}) {
        SCOPED_TRACE(c.Name);
        qntest::Settle();
        processed = 0;
        // The marks of the case before would otherwise count in this one.
        for (TSL_File* f : all) f->SetSelected(false);
        int empties = 0;
        if (c.Empty) {
            for (TSL_File* f : all)
                if (f->GetFileSize() == 0) f->SetSelected(true), ++empties;
            ASSERT_GT(empties, 0);
        } else if (c.Processed) {
            for (TSL_File* f : all)
                if (f->GetFileSize() > 0) {
                    // One file with bytes is enough for the save to go ahead without a message.
                    f->SetSelected(true);
                    break;
                }
        }
        Page->ProcessButton->Click();
        EXPECT_EQ(processed, c.Processed);
        if (c.Processed) {
            EXPECT_TRUE(qntest::Boxes().Shown.empty());
        } else {
            ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
            EXPECT_EQ(qntest::Boxes().Shown[0].Text, "Select files to save please.");
            EXPECT_EQ(qntest::Boxes().Shown[0].Flags & MB_ICONINFORMATION, MB_ICONINFORMATION);
        }
    }
    EXPECT_EQ(Page->ProcessButton->Hint,
              "Set check marks for files you want to recover and click \"Select files\" to save them.");
}

TEST_F(FilesMarksTest, BackAsksByHowThePartitionsWereFound) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    ASSERT_NO_FATAL_FAILURE(Show("mbr.img", 1));
    TEngine* engine = Session->Engine.get();
    // Show may have needed a full scan, so the expected question depends on what the engine says
    // was done.
    const bool quick = engine->GetPartitions()->DoneQuickScan();
    struct TCase {
        bool ForceRaw;
        const char* Question;
    };
    // A quick scan has no partitions list to go back to. Raw recovery leads to the devices in any
    // case, which the second entry checks by setting the switch by hand.
    for (const TCase& c : {TCase{false, quick ? "Return back to devices list?" : "Return back to partitions list?"},
                           TCase{true, "Return back to devices list?"}}) {
        qntest::Settle();
        engine->SetForceRAWRecovery(c.ForceRaw);
        // The answer No is prepared before the click, since the question is asked within it; the
        // page then stays for the next case.
        qntest::Boxes().Answers = {IDNO};
        Page->BackButton->Click();
        ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
        EXPECT_EQ(qntest::Boxes().Shown[0].Text, c.Question);
        EXPECT_EQ(qntest::Boxes().Shown[0].Flags, static_cast<uint32_t>(MB_YESNO | MB_ICONQUESTION));
        EXPECT_EQ(qntest::Boxes().Shown[0].Caption, Application()->Title);
    }
}

// ---- back and saving over the real worker ----

// The main window over a device map with mbr.img, its worker run to the files page.
class FilesPageSession : public diskmeretest::MainWindow {
protected:
    // The files page after the quick scan of the FAT16 volume (Quick), or
    // after the whole disk's scan with its partitions searched and processed.
    TfrFiles* AtFiles(bool Quick) {
        const TDisk& disk = *Disks("mbr.img").Find("mbr.img");
        // The device map has to stand before the window starts, and it is held in a member so that
        // it outlasts this method.
        Map = std::make_unique<enginetest::TDeviceMapScope>(
            MapDir, std::vector<std::string>{"drive 0 " + disk.Image + " model=MainDisk serial=M-1"});
        Start(0);
        if (!AtPage(5)) return nullptr;
        // Emptied before each step, so that the pages printed when a step fails are those of that
        // step. A null answer tells the caller that an expected page was not reached.
        Pages.clear();
        TQnClient* client = Form->GetClient();
        if (Quick) {
            TDrives& drives = *client->GetEngine()->GetDrives();
            int32_t item = -1;
            for (int32_t i = 0; i < drives.GetCount(); ++i)
                if (auto* v = dynamic_cast<TSL_SimpleVolume*>(drives.GetItem(i));
                    v && v->VolumeStart == disk.Volumes.at(1).Start)
                    item = i;
            if (item < 0) return nullptr;
            client->MoveForward_Scan(item, scQuickScan, {}, {});
        } else {
            client->MoveForward_Scan(PhysicalDisk(), scWholeScan, {}, {});
            if (!AtPage(JP_SelectingPartitions)) return nullptr;
            // The partitions have to be marked before they are processed, as a person would do it
            // on the partitions page.
            SelectFoundPartitions();
            Pages.clear();
            client->MoveForward_ProcessPartitions();
        }
        if (!AtPage(JP_Files)) return nullptr;
        return dynamic_cast<TfrFiles*>(Form->GetCurrentPage());
    }
    void SelectFoundPartitions() {
        const TSR_PartitionsList* list = Form->GetClient()->GetEngine()->GetPartitions()->PartitionsList();
        for (int32_t i = 0; list && i < list->PartitionsCount(); ++i)
            if (TSR_Partition* p = list->GetPartitions(i); p && (p->Layer() & (1 << plLayer1)) != 0)
                p->SetSelected(true);
    }
    // Back with Answer: the question asked; the worker then at Position.
    void Back(TfrFiles* Page, int32_t Answer, const std::string& Question, int32_t Position) {
        qntest::Boxes().Shown.clear();
        // The answer has to be waiting before the click because the question is asked and answered
        // inside it.
        qntest::Boxes().Answers = {Answer};
        Pages.clear();
        Page->BackButton->Click();
        ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
        EXPECT_EQ(qntest::Boxes().Shown[0].Text, Question);
        EXPECT_EQ(qntest::Boxes().Shown[0].Flags, static_cast<uint32_t>(MB_YESNO | MB_ICONQUESTION));
        EXPECT_EQ(qntest::Boxes().Shown[0].Caption, Application()->Title);
        if (Answer == IDNO) {
            // The worker is not asked: it still waits at the files page.
            for (int i = 0; i < 100; ++i) {
                Application()->ProcessMessages();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(Form->GetClient()->GetJobPosition(), JP_Files);
            EXPECT_EQ(Form->GetCurrentPage(), Page);
        } else {
            // After Yes the worker moves on its own thread, so the page is waited for before its
            // position is compared.
            ASSERT_TRUE(AtPage(Position)) << ::testing::PrintToString(Pages);
            EXPECT_EQ(Form->GetClient()->GetJobPosition(), Position);
        }
    }
    // The page's first non-empty files of the volumes, up to Count.
    std::vector<TSL_File*> SomeFiles(bool Empty, size_t Count) {
        std::vector<TSL_File*> out;
        TFiles& files = *Form->GetClient()->GetEngine()->GetFiles();
        // Goes through the volumes in order and passes over those without a root. Empty chooses
        // between files of no bytes and files with some, and fewer than Count may come back.
        for (int32_t i = 0; i < files.GetVolumesCount(); ++i)
            if (TST_Folder* root = files.GetVolume(i)->GetRootFolder())
                for (auto& [path, file] : FilesByPath(root))
                    if ((file->GetFileSize() == 0) == Empty && out.size() < Count) out.push_back(file);
        return out;
    }
};

// After a quick scan Back asks for the devices list: No keeps the worker at
// the files page, Yes sends it back to the drives, and the two viewers the
// page opened go before the worker frees the tree.
TEST_F(FilesPageSession, BackAfterAQuickScanGoesToTheDevices) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    TfrFiles* page = AtFiles(true);
    ASSERT_NE(page, nullptr) << ::testing::PrintToString(Pages);
    ASSERT_TRUE(Form->GetClient()->GetEngine()->GetPartitions()->DoneQuickScan());
    // Back clears the boxes and checks them itself, and after No the same page object is still
    // shown, so page can be used further on.
    ASSERT_NO_FATAL_FAILURE(Back(page, IDNO, "Return back to devices list?", JP_Files));

    // Only empty files marked: nothing to save, the worker stays.
    for (TSL_File* f : SomeFiles(true, 100)) f->SetSelected(true);
    qntest::Boxes().Shown.clear();
    page->ProcessButton->Click();
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    EXPECT_EQ(qntest::Boxes().Shown[0].Text, "Select files to save please.");
    EXPECT_EQ(Form->GetClient()->GetJobPosition(), JP_Files);

    // ViewFile opens the viewers without a focused row. They are left open on purpose, so that the
    // way back has to close them.
    for (TSL_File* f : SomeFiles(false, 2)) page->ViewFile(f);
    ASSERT_EQ(page->GetViewers().size(), 2u);
    ASSERT_NO_FATAL_FAILURE(Back(page, IDYES, "Return back to devices list?", JP_SelectingDrive));
}

// After the partitions were searched Back asks for the partitions list; Yes
// goes there, and one marked file then saves: the main window moves the
// worker on to the destination page.
TEST_F(FilesPageSession, BackAfterAPartitionSearchGoesToThePartitionsAndSaveMovesOn) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    TfrFiles* page = AtFiles(false);
    ASSERT_NE(page, nullptr) << ::testing::PrintToString(Pages);
    // This is the state that makes Back offer the partitions list instead of the devices.
    ASSERT_FALSE(Form->GetClient()->GetEngine()->GetPartitions()->DoneQuickScan());
    ASSERT_NO_FATAL_FAILURE(Back(page, IDYES, "Return back to partitions list?", JP_SelectingPartitions));

    // Processing is started again from the partitions page, so the marks are set once more before
    // it.
    SelectFoundPartitions();
    Pages.clear();
    Form->GetClient()->MoveForward_ProcessPartitions();
    ASSERT_TRUE(AtPage(JP_Files)) << ::testing::PrintToString(Pages);
    // The worker has been back at the partitions in between, so the page is taken anew and the old
    // pointer is not used.
    page = dynamic_cast<TfrFiles*>(Form->GetCurrentPage());
    ASSERT_NE(page, nullptr);
    const std::vector<TSL_File*> one = SomeFiles(false, 1);
    ASSERT_EQ(one.size(), 1u);
    one[0]->SetSelected(true);
    qntest::Boxes().Shown.clear();
    Pages.clear();
    page->ProcessButton->Click();
    // With a file that has bytes no message may come up; the click goes through the main window to
    // the worker, which then asks for the destination.
    EXPECT_TRUE(qntest::Boxes().Shown.empty());
    ASSERT_TRUE(AtPage(JP_SelectingPath)) << ::testing::PrintToString(Pages);
}

}  // namespace
