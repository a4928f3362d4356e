// The search result page and the files page's result tabs over volumes the
// real engine recovers: a FAT16 volume where a new file took the clusters of
// a deleted one, and the recovery-disk builder's volumes; and the icons
// legend window.
#include <gtest/gtest.h>

#include <QWidget>
#include <algorithm>
#include <memory>
#include <set>

#include "../ui/UITestSupport.h"
#include "FilesPageFixture.h"
#include "MainWindowTestSupport.h"
#include "PageGrabs.h"
#include "diskmere/FileStateDisplay.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UdmResources.h"
#include "diskmere/UfmLegend.h"
#include "diskmere/UfrFiles.h"
#include "diskmere/UfrSearchResult.h"
#include "engine/base/QnUtils.h"
#include "engine/fat/QnFATfsStructs.h"
#include "engine/files/QnFilesFSNodes.h"
#include "engine/files/QnFilesNodes.h"
#include "engine/recovery/RecoverySupport.h"
#include "engine/startup/QnEngineStartup.h"
#include "platform/CodePages.h"
#include "platform/FormatText.h"
#include "session/QnClient.h"
#include "ui/Dialogs.h"
#include "ui/Grab.h"

using namespace diskmere;
using namespace recovery;

namespace {

// Every path that ends up in a shell command line goes through this, so that spaces or quotes in
// the temporary folder's name don't split the command.
std::string Q(const std::string& S) { return qntest::ShellQuote(S); }

// Works byte by byte on its own copy. The lambda takes unsigned char because std::tolower is
// undefined for negative values, which a plain char can hold for UTF-8 bytes above 0x7F.
std::string Lower(std::string S) {
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    return S;
}

// Walks depth first, so a subfolder's files stand in Out where the subfolder stands among its
// siblings. Out is appended to and not cleared; deleted, unknown and raw files are taken along
// with the rest.
void AllFiles(TST_Folder* Folder, std::vector<TSL_File*>& Out) {
    for (int32_t i = 0; i < Folder->GetChildrensCount(); ++i) {
        if (auto* f = dynamic_cast<TSL_File*>(Folder->GetChildren(i))) Out.push_back(f);
        if (auto* d = dynamic_cast<TST_Folder*>(Folder->GetChildren(i))) AllFiles(d, Out);
    }
}

// Adds a parent before its subfolders. The starting folder itself is not added, so a walk from
// Root leaves Root out.
void AllFolders(TST_Folder* Folder, std::vector<TST_Folder*>& Out) {
    for (int32_t i = 0; i < Folder->GetChildrensCount(); ++i)
        if (auto* d = dynamic_cast<TST_Folder*>(Folder->GetChildren(i))) {
            Out.push_back(d);
            AllFolders(d, Out);
        }
}

// Sets or clears flags of a FAT volume's file, as the FAT processing would.
void SetFatFlags(TSL_File* File, uint16_t Flags, bool On) {
    // A file of another file system gives null here. The fatal assertion then leaves only this
    // helper, so a caller that depends on the flag wraps the call in ASSERT_NO_FATAL_FAILURE.
    auto* fat = dynamic_cast<TSL_FATFile*>(File);
    ASSERT_NE(fat, nullptr);
    // The cast writes into the file's own record in the engine's tree, so the flag stays until a
    // second call with On false clears it. Other flags keep their values.
    auto& data = const_cast<TFATFileData&>(fat->GetData());
    data.Flags = On ? data.Flags | Flags : data.Flags & ~Flags;
}

// Builds the label text the page is expected to show for a byte total and a file count. The
// pattern ends in 0, so a count of zero prints as "0" and not as nothing.
std::string Found(int64_t Size, int64_t Count) {
    return "Found <b>" + FormatByteSize(Size) + "</b> in <b>" + FormatFloat("###,###,###,###,##0", Count) +
           "</b> files.";
}

// Asks the list's text handler directly, as the list does when it paints a cell, so no painting is
// needed to read one.
std::string Cell(TfrSearchResult* Page, TVirtualNode* Node, TColumnIndex Column) {
    std::string text;
    Page->FilesListGetText(Page->FilesList, Node, Column, ttNormal, text);
    return text;
}

// Gives the items in the list's present order. Stepping by NextSibling also reaches rows that a
// filter hides, so the result is the whole content and not just what the user sees.
std::vector<TStaticLeaf*> Items(TfrSearchResult* Page) {
    std::vector<TStaticLeaf*> items;
    for (TVirtualNode* n = Page->FilesList->GetFirst(); n; n = n->NextSibling) items.push_back(Page->Row(n)->Item);
    return items;
}

// Returns null for an item that is not listed. Tests look rows up again each time instead of
// keeping nodes, since a tab can be refilled.
TVirtualNode* RowOf(TfrSearchResult* Page, TStaticLeaf* Item) {
    for (TVirtualNode* n = Page->FilesList->GetFirst(); n; n = n->NextSibling)
        if (Page->Row(n)->Item == Item) return n;
    return nullptr;
}

// A test calls Show first, which recovers an image and hands the engine to the files page. It then
// searches through the page or fills a result tab itself with Tab. The items are raw pointers into
// the engine's tree, so they are good only while Session lives.
class SearchResultTest : public diskmeretest::FilesPageFixture {
public:
    void SetUp() override { MakeListPage(); }
    void TearDown() override {
        // The form goes before the session because the page and its tabs point to the session's
        // engine and to items in its tree.
        Form.reset();
        Session.reset();
        qntest::Settle();
    }
    // Image recovered by a quick scan of the item at Start (the whole drive
    // for 0; a full scan when the quick one finds nothing) and shown by the
    // page for Client.
    void Show(const std::string& Image, int64_t Start, TQnClient* Client) {
        Session = std::make_unique<TSession>(Dir, std::vector<std::string>{"drive 0 " + Image + " model=M serial=S"});
        // A Start of 0 or a negative index from VolumeAt both lead to the physical drive on the
        // next line.
        int32_t item = Start != 0 ? Session->VolumeAt(Start) : -1;
        if (item < 0) item = Session->Physical();
        ASSERT_NO_FATAL_FAILURE(diskmeretest::QuickOrFullRecover(*Session, item));
        ASSERT_FALSE(Session->Volumes().empty());
        // The tests look at the first recovered volume only, so the scanned item has to yield the
        // wanted volume first.
        Root = Session->Volumes().front().Root;
        ASSERT_NE(Root, nullptr);
        // The client is attached before the engine arrives, since its kind affects how results are
        // reported: TQnGUndelete gets a different label than TQnClient.
        Page->AttachClient(Client);
        Page->EngineAvailable(15, Session->Engine.get());
        qntest::Settle();
    }
    // A FAT16 volume: a.bin (8 clusters) copied and deleted, then b.bin of
    // the same size copied to sub, which takes the freed clusters; c.txt
    // apart.
    std::string CrosslinkedImage() {
        const std::string image = Dir.File("xlink.img");
        const std::string m = "MTOOLS_SKIP_CHECK=1 ";
        // One sector per cluster makes clusters of 512 bytes, so a file of 4096 bytes takes 8 of
        // them. 16 MiB then has somewhat under 32768 clusters, which is within the FAT16 range.
        qntest::RunOrFail("truncate -s 16M " + Q(image) + " && mkfs.fat -F 16 -s 1 " + Q(image) + " >/dev/null");
        qntest::RunOrFail("head -c 4096 /dev/urandom > " + Q(Dir.File("a.bin")) + " && head -c 4096 /dev/urandom > " +
                          Q(Dir.File("b.bin")) + " && echo apart > " + Q(Dir.File("c.txt")));
        // b.bin goes to a folder made first: its entry cannot take the
        // deleted a.bin's place in the root folder.
        qntest::RunOrFail(m + "mmd -i " + Q(image) + " ::sub");
        // c.txt is written before a.bin, so its cluster is already in use and cannot be among
        // those that a.bin frees later.
        qntest::RunOrFail(m + "mcopy -i " + Q(image) + " " + Q(Dir.File("c.txt")) + " ::c.txt");
        qntest::RunOrFail(m + "mcopy -i " + Q(image) + " " + Q(Dir.File("a.bin")) + " ::a.bin");
        // The deletion has to come between the two copies: it frees the clusters but leaves the
        // directory entry, which still describes a.bin when b.bin is written over its data.
        qntest::RunOrFail(m + "mdel -i " + Q(image) + " ::a.bin");
        qntest::RunOrFail(m + "mcopy -i " + Q(image) + " " + Q(Dir.File("b.bin")) + " ::sub/b.bin");
        return image;
    }
    // Serves as the message of failed assertions: one name per line, with "* " before the deleted
    // ones, so a failure shows what was recovered.
    std::string Names() {
        std::vector<TSL_File*> files;
        AllFiles(Root, files);
        std::string text;
        for (TSL_File* f : files) text += (f->GetDeleted() ? "* " : "") + ItemName(f) + "\n";
        return text;
    }
    // Compares names without their first character, because deleting a file on FAT overwrites the
    // first byte of its short name. "a.bin" is thus looked up as ".bin", which fits b.bin as well,
    // and only Deleted tells the two apart. Names need at least one character for substr(1).
    // Returns the first match, or null.
    TSL_File* FileNamed(const std::string& Name, bool Deleted) {
        std::vector<TSL_File*> files;
        AllFiles(Root, files);
        for (TSL_File* f : files)
            if (f->GetDeleted() == Deleted && Lower(ItemName(f)).substr(1) == Lower(Name).substr(1)) return f;
        return nullptr;
    }
    // FindCrosslinks activates the tab it adds, so this gives the new result when called right
    // after a successful search.
    TfrSearchResult* ActiveResult() { return Page->ResultPage(Page->PageControl->GetActivePage()); }
    // A result tab filled with Items, set up as a search's.
    TfrSearchResult* Tab(const std::vector<TStaticLeaf*>& Items, const std::string& Caption, bool Normal = false) {
        auto* sheet = new TPvTabSheet(Page);
        auto* result = new TfrSearchResult(sheet);
        result->BeginFill(Normal);
        for (TStaticLeaf* i : Items) result->AddItem(i);
        result->EndFill();
        Page->SetUpResultTab(sheet, result, Caption);
        qntest::Settle();
        return result;
    }

    // Declared before Session and so destroyed after it: the image the session reads lies in this
    // folder.
    qntest::TempDir Dir;
    std::unique_ptr<TSession> Session;
    // The client most tests use; a test of another kind passes its own to Show.
    TQnClient Client;
    // Belongs to the session's engine and is set by Show; not valid once Session is reset.
    TST_Folder* Root = nullptr;
};

// ---- the cross-link search ----

TEST_F(SearchResultTest, CrosslinksOfAFileThatTookADeletedFilesClusters) {
    for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "mmd", "truncate"}) QN_REQUIRE_TOOL(tool);
    ASSERT_NO_FATAL_FAILURE(Show(CrosslinkedImage(), 0, &Client));
    TSL_File* a = FileNamed("a.bin", true);
    TSL_File* b = FileNamed("b.bin", false);
    TSL_File* c = FileNamed("c.txt", false);
    ASSERT_TRUE(a && b && c) << Names();
    // The engine's tree gives both files the same clusters.
    TRunList runs;
    // Checks the premise before the search. If the recovery gave the files separate clusters, the
    // test fails here with a clear cause and not later at a missing tab.
    b->GetAllDataStreamsClusters(runs);
    ASSERT_TRUE(a->HasIntersection(runs));

    bool found = false;
    Page->FindCrosslinks(nullptr, b, found);
    ASSERT_TRUE(found);
    EXPECT_TRUE(qntest::Boxes().Shown.empty());
    // The files tab and the new result tab.
    ASSERT_EQ(Page->PageControl->GetPageCount(), 2);
    TfrSearchResult* result = ActiveResult();
    ASSERT_NE(result, nullptr);
    const std::string caption = Page->PageControl->GetActivePage()->GetCaption();
    // Lowered, so that the check doesn't depend on the case in which the FAT name comes back.
    EXPECT_EQ(Lower(caption), "search result (crosslinks with b.bin)");
    EXPECT_TRUE(Page->PageControl->GetActivePage()->GetShowCloseButton());
    std::vector<TStaticLeaf*> items = Items(result);
    // Both lists are sorted by pointer, which compares them as sets: the order of the rows is not
    // tested here.
    std::sort(items.begin(), items.end());
    std::vector<TStaticLeaf*> expected{a, b};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(items, expected);
    // Each file counts with its full size although they share clusters: 4096 and 4096 bytes give
    // 8192 in 2 files.
    EXPECT_EQ(result->FoundLabel->GetCaption(), Found(a->GetFileSize() + b->GetFileSize(), 2));
    WideString path;
    b->GetPath(false, path);
    // Column 6 holds the location: the path asked for with false, without the file's own name. The
    // next check keeps two empty texts from passing as equal.
    EXPECT_EQ(Cell(result, RowOf(result, b), 6), Utf16ToUtf8(path));
    EXPECT_FALSE(Cell(result, RowOf(result, b), 6).empty());
    qntest::Settle();
    diskmeretest::SaveGrab(Form.get(), "search-result-crosslinks");
    // The window shows the rows: ink in the list's first two rows.
    {
        const TGrabbedImage picture = GrabControl(result->FilesList);
        int32_t dark = 0;
        const TRect row = result->FilesList->GetDisplayRect(result->FilesList->GetFirst());
        // Counts pixels in the first node's rectangle, from x 40 to 239, whose lowest colour byte
        // is under 0x80. The limit of 20 asks only that some text is drawn, so it doesn't hang on
        // the exact font.
        for (int32_t y = row.Top; y < row.Bottom; ++y)
            for (int32_t x = 40; x < 240; ++x) dark += (picture.Pixel(x, y) & 0xFF) < 0x80;
        EXPECT_GT(dark, 20);
    }

    // The columns menu: what shows is checked; a click shows a hidden column.
    result->ColumnsMenuPopup(result->ColumnsMenu);
    EXPECT_TRUE(result->ColumnItem(0)->Checked && result->ColumnItem(6)->Checked);
    // The item of column 0 is disabled, so the user cannot hide the names.
    EXPECT_FALSE(result->ColumnItem(0)->Enabled);
    EXPECT_FALSE(result->ColumnItem(2)->Checked);
    result->ColumnItem(2)->Click();
    EXPECT_TRUE(result->FilesList->Header.Columns.GetItem(2)->Visible());
    // The popup handler runs again so that the menu reflects the column just shown, before the
    // second click hides it.
    result->ColumnsMenuPopup(result->ColumnsMenu);
    result->ColumnItem(2)->Click();
    EXPECT_FALSE(result->FilesList->Header.Columns.GetItem(2)->Visible());

    // "File Preview" of the files page previews the result tab's focused file.
    qntest::Settle();
    // Without a focused row the command must ask for a selection and open no viewer.
    result->FilesList->SetFocusedNode(nullptr);
    Page->AViewFile->Execute();
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    EXPECT_EQ(qntest::Boxes().Shown[0].Text, "Select file to preview from the list at left.");
    EXPECT_TRUE(Page->GetViewers().empty());
    result->FilesList->SetFocusedNode(RowOf(result, b));
    Page->AViewFile->Execute();
    EXPECT_EQ(Page->GetViewers().size(), 1u);
    qntest::Settle();

    // A file that shares no cluster: no tab, and the message.
    struct TCase {
        const char* Name;
        bool Flag;
        const char* Message;
    };
    // c.txt shares clusters with no file in both rounds; the flag alone decides which message
    // appears. The plain round has to come first, because the flag is not cleared afterwards.
    for (const TCase& k : {TCase{"plain", false, "File has no crosslinks with other files."},
                           TCase{"flagged", true, "File has crosslinks with file system stuctures only."}}) {
        SCOPED_TRACE(k.Name);
        if (k.Flag) SetFatFlags(c, FAT_FILE_DISK_FAT_XLINK, true);
        qntest::Settle();
        // Set to true beforehand, so that the check below proves the search writes false and
        // doesn't just leave the variable alone.
        found = true;
        Page->FindCrosslinks(nullptr, c, found);
        EXPECT_FALSE(found);
        // Counts only this round's box: the Settle above separates it from those of earlier steps.
        ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
        EXPECT_EQ(qntest::Boxes().Shown[0].Text, k.Message);
        EXPECT_EQ(qntest::Boxes().Shown[0].Flags & MB_ICONINFORMATION, MB_ICONINFORMATION);
        EXPECT_EQ(Page->PageControl->GetPageCount(), 2);
    }

    // Closing the tab asks; No keeps it, Yes closes it.
    TPvTabSheet* sheet = Page->PageControl->GetPage(1);
    qntest::Settle();
    // The answer has to be queued before CloseSheet, because the question is asked and answered
    // inside that call.
    qntest::Boxes().Answers.push_back(IDNO);
    sheet->CloseSheet();
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    EXPECT_EQ(qntest::Boxes().Shown[0].Text, "Close \"" + caption + "\" page?");
    EXPECT_EQ(qntest::Boxes().Shown[0].Flags & (MB_YESNO | MB_ICONQUESTION), MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(Page->PageControl->GetPageCount(), 2);
    qntest::Boxes().Answers.push_back(IDYES);
    sheet->CloseSheet();
    EXPECT_EQ(Page->PageControl->GetPageCount(), 1);
    // With the result tab gone, the files tab becomes active again.
    EXPECT_EQ(Page->PageControl->GetActivePage(), Page->FilesTabSheet);
}

// The same volume as above, but with an undelete client and a search that starts from the deleted
// file. The deleted file alone makes up the found total, and the normal file is counted in a
// sentence of its own.
TEST_F(SearchResultTest, UndeleteKindReportsNormalCrosslinksApart) {
    for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "mmd", "truncate"}) QN_REQUIRE_TOOL(tool);
    TQnGUndelete undelete;
    ASSERT_NO_FATAL_FAILURE(Show(CrosslinkedImage(), 0, &undelete));
    TSL_File* a = FileNamed("a.bin", true);
    TSL_File* b = FileNamed("b.bin", false);
    ASSERT_TRUE(a && b) << Names();
    bool found = false;
    Page->FindCrosslinks(nullptr, a, found);
    ASSERT_TRUE(found);
    TfrSearchResult* result = ActiveResult();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->FoundLabel->GetCaption(),
              "Found <b>" + FormatByteSize(a->GetFileSize()) +
                  "</b> in <b>1</b> files. Plus crosslinks with <b>1</b> normal files.");
    // The normal file still has a row in the list; the row is merely hidden.
    EXPECT_FALSE(result->FilesList->GetIsVisible(RowOf(result, b)));
}

// ---- labels, marks and filters over the builder's FAT volume ----

class SearchResultDiskTest : public SearchResultTest {
public:
    void ShowDisk() {
        // The disk is looked up without a check here, so each test runs QN_REQUIRE_RECOVERY_DISK
        // before calling this.
        const TDisk& disk = *Disks("mbr.img").Find("mbr.img");
        ASSERT_NO_FATAL_FAILURE(Show(disk.Image, disk.Volumes.at(1).Start, &Client));
        // Root is set by Show, so the walks come after it. If Show fails, the assertion above
        // returns and both lists stay empty.
        AllFiles(Root, Files);
        AllFolders(Root, Folders);
    }
    std::vector<TSL_File*> Files;
    std::vector<TST_Folder*> Folders;
};

TEST_F(SearchResultDiskTest, LabelForms) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    ASSERT_NO_FATAL_FAILURE(ShowDisk());
    ASSERT_FALSE(Folders.empty());
    TfrSearchResult* folders = Tab({Folders.begin(), Folders.end()}, "Search Result (folders)");
    // The label counts files only: a tab full of folders reads zero bytes in 0 files.
    EXPECT_EQ(folders->FoundLabel->GetCaption(), Found(0, 0));

    // Deleted and normal files; the filters change on the files tab and
    // the result tab catches up when it is activated.
    std::vector<TStaticLeaf*> listed;
    int64_t size = 0;
    int64_t deleted = 0, normal = 0;
    for (TSL_File* f : Files) {
        // Unknown and raw files are left out, so each listed file is either deleted or normal and
        // the first two filter arguments alone decide whether it shows.
        if (f->GetUnknown() || f->GetRaw()) continue;
        listed.push_back(f);
        size += f->GetFileSize();
        ++(f->GetDeleted() ? deleted : normal);
    }
    ASSERT_GE(deleted, 2);
    ASSERT_GE(normal, 2);
    const int64_t count = deleted + normal;
    TfrSearchResult* result = Tab(listed, "Search Result (deleted and normal)");
    EXPECT_EQ(result->FoundLabel->GetCaption(), Found(size, count));
    // The found totals don't shrink when rows are hidden; the hidden count is added after them.
    // With 3 deleted and 5 normal files the label keeps saying 8 files, while the three filters
    // below give 5, 8 and then 3 hidden.
    auto hidden = [&](int64_t N) {
        return Found(size, count) + " <b>" + std::to_string(N) + "</b> files hidden, see Filter settings.";
    };
    TPvTabSheet* sheet = Page->PageControl->GetActivePage();
    Page->PageControl->SetActivePage(Page->FilesTabSheet);
    // The first argument shows normal files and the second deleted ones, as the hidden counts
    // further down confirm.
    Page->ApplyFilter(false, true, true);
    EXPECT_TRUE(result->FFilterDirty && folders->FFilterDirty);
    // The label still has its old text: a tab in the background is only marked, not filtered.
    EXPECT_EQ(result->FoundLabel->GetCaption(), Found(size, count));
    Page->PageControl->SetActivePage(sheet);
    EXPECT_FALSE(result->FFilterDirty);
    EXPECT_EQ(result->FoundLabel->GetCaption(), hidden(normal));
    // "Show deleted files" off: every hidden row counts, also those hidden before.
    Page->PageControl->SetActivePage(Page->FilesTabSheet);
    // Now both kinds are off. The normal rows were hidden by the filter before, and a count of
    // newly hidden rows alone would give only the deleted ones.
    Page->ApplyFilter(false, false, true);
    Page->PageControl->SetActivePage(sheet);
    EXPECT_EQ(result->FoundLabel->GetCaption(), hidden(count));
    EXPECT_EQ(result->GetHiddenCount(), count);
    // With the result tab active the filter applies to it at once.
    Page->ApplyFilter(true, false, true);
    EXPECT_EQ(result->FoundLabel->GetCaption(), hidden(deleted));
    // The folders tab has not been activated since the first filter change, so its mark is still
    // set.
    EXPECT_TRUE(folders->FFilterDirty);
    qntest::Settle();
    // The window shows the label: bold ink right of the buttons.
    {
        const TGrabbedImage picture = GrabControl(result);
        int32_t dark = 0;
        const TRect r = result->FoundLabel->GetBoundsRect();
        // Looks at the first 200 pixels of the label only; the darker limit of 0x60 picks out the
        // ink of the text.
        for (int32_t y = r.Top; y < r.Bottom; ++y)
            for (int32_t x = r.Left; x < r.Left + 200; ++x) dark += (picture.Pixel(x, y) & 0xFF) < 0x60;
        EXPECT_GT(dark, 30);
    }
    diskmeretest::SaveGrab(Form.get(), "search-result-hidden");
}

TEST_F(SearchResultDiskTest, MarksReachTheTreeAndTheFilesTab) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    ASSERT_NO_FATAL_FAILURE(ShowDisk());
    // A folder with files of its own, listed with them.
    TST_Folder* folder = nullptr;
    std::vector<TStaticLeaf*> rows;
    for (TST_Folder* d : Folders) {
        std::vector<TSL_File*> own;
        // Takes direct children only, and only those the filter shows. Two or more are needed, so
        // that marking the folder has several rows to change.
        for (int32_t i = 0; i < d->GetChildrensCount(); ++i)
            if (auto* f = dynamic_cast<TSL_File*>(d->GetChildren(i)); f && f->GetFilteredVisible()) own.push_back(f);
        if (own.size() >= 2 && !d->GetDeleted()) {
            folder = d;
            rows.assign(own.begin(), own.end());
            break;
        }
    }
    ASSERT_NE(folder, nullptr);
    // The folder stands above its files, so a mark on it must spread to the other rows of the same
    // list.
    rows.insert(rows.begin(), folder);
    TfrSearchResult* result = Tab(rows, "Search Result (marks)");
    int32_t events = 0;
    auto wired = result->OnSelectionChanged;
    // Wraps the handler that the page installed when the tab was set up. It has to be called on,
    // as the page's totals line and its dirty mark are checked below.
    result->OnSelectionChanged = [&](TComponent* S) {
        ++events;
        wired(S);
    };
    TVirtualNode* folderRow = RowOf(result, folder);
    result->FilesListChecked(result->FilesList, folderRow);
    // One event for the whole action, although the mark changed the folder and all its files.
    EXPECT_EQ(events, 1);
    for (TVirtualNode* n = result->FilesList->GetFirst(); n; n = n->NextSibling)
        EXPECT_EQ(result->FilesList->GetCheckState(n), csCheckedNormal) << ItemName(result->Row(n)->Item);
    // The totals line follows at once; the files tab's tree when it is shown.
    TFiles* files = Session->Engine->GetFiles();
    // The expected text comes from the engine's own totals, so label and engine must agree; the
    // check for more than 0 files keeps two empty totals from passing.
    EXPECT_EQ(Page->SelectedLabel->GetCaption(),
              "Selected <b>" + FormatByteSize(files->GetCFilesSize()) + "</b> in <b>" +
                  FormatFloat("###,###,###,##0", static_cast<int64_t>(files->GetCFilesCount())) + "</b> files.");
    EXPECT_GT(files->GetCFilesCount(), 0u);
    EXPECT_TRUE(Page->GetChecksDirty());
    TVirtualNode* top = Page->FoldersList->GetFirst();
    ASSERT_NE(top, nullptr);
    // The tree still shows the old state here, and turns to mixed only when the files tab is
    // activated: part of the volume is marked, not all of it.
    EXPECT_NE(Page->FoldersList->GetCheckState(top), csMixedNormal);
    Page->PageControl->SetActivePage(Page->FilesTabSheet);
    EXPECT_EQ(Page->FoldersList->GetCheckState(top), csMixedNormal);

    // Deselect all twice: the second finds nothing to change and says nothing.
    Page->PageControl->SetActivePage(Page->PageControl->GetPage(1));
    // One handler serves both buttons and goes by the sender, so the button passed in chooses
    // between select and deselect.
    result->SelectAllButtonClick(result->DeselectAllButton);
    EXPECT_EQ(events, 2);
    result->SelectAllButtonClick(result->DeselectAllButton);
    EXPECT_EQ(events, 2);
    EXPECT_EQ(files->GetCFilesCount(), 0u);

    // Auto select takes hidden rows too.
    Page->ApplyFilter(false, true, true);
    TVirtualNode* last = result->FilesList->GetFirst();
    while (last->NextSibling) last = last->NextSibling;
    // With normal files filtered out the last row must really be hidden, or the selection below
    // would prove nothing about hidden rows.
    ASSERT_FALSE(result->FilesList->GetIsVisible(last));
    result->SelectAllFiles();
    for (TStaticLeaf* i : rows)
        if (auto* f = dynamic_cast<TSL_File*>(i)) EXPECT_TRUE(f->GetSelected()) << ItemName(f);
}

TEST_F(SearchResultDiskTest, OrderImagesCommandsAndFindNext) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    ASSERT_NO_FATAL_FAILURE(ShowDisk());
    // Five items from two folders (a folder among them) and one in the root.
    std::vector<TStaticLeaf*> items;
    TST_Folder* first = nullptr;
    for (TST_Folder* d : Folders) {
        // Only folders directly under the root qualify, so the folder listed as the fifth item has
        // the root as its owner, which the icon checks below depend on.
        if (d->GetDeleted() || d->GetOwner() != Root) continue;
        int32_t taken = 0;
        // At most two files per folder, so four files come from at least two folders and the
        // location column has something to sort.
        for (int32_t i = 0; i < d->GetChildrensCount() && taken < 2; ++i)
            if (auto* f = dynamic_cast<TSL_File*>(d->GetChildren(i)); f && !f->GetDeleted()) items.push_back(f), ++taken;
        if (taken == 2 && !first) first = d;
        if (items.size() >= 4) break;
    }
    ASSERT_EQ(items.size(), 4u);
    items.push_back(first);
    TfrSearchResult* result = Tab(items, "Search Result (order)");
    EXPECT_EQ(Items(result), items);  // no initial sort

    // Each column both ways: a click on a new column keeps the direction,
    // a second click turns it.
    auto clickHeader = [&](TColumnIndex Column) {
        TVTHeaderHitInfo hit;
        hit.Button = mbLeft;
        hit.Column = Column;
        result->FilesListHeaderClick(&result->FilesList->Header, hit);
        return result->FilesList->Header.GetSortDirection() == sdDescending ? -1 : 1;
    };
    for (TColumnIndex column = 0; column < 7; ++column) {
        SCOPED_TRACE(column);
        // Collects the directions of both clicks. Whichever comes first, the set must hold two
        // values, which proves that the second click turned the order.
        std::set<int32_t> directions;
        for (int32_t click = 0; click < 2; ++click) {
            const int32_t direction = clickHeader(column);
            directions.insert(direction);
            EXPECT_EQ(result->FilesList->Header.GetSortColumn(), column);
            const std::vector<TStaticLeaf*> order = Items(result);
            // The list reverses the comparer for a descending sort.
            for (size_t i = 0; i + 1 < order.size(); ++i)
                EXPECT_LE(direction * SearchResultCompareItems(order[i], order[i + 1], column, direction), 0)
                    << ItemName(order[i]) << " / " << ItemName(order[i + 1]);
            // The folder leads in both directions; this is checked for the name column only.
            if (column == 0) EXPECT_EQ(order.front(), first);
            if (column == 6) {
                // By full path: names with their folders.
                std::vector<std::string> paths;
                for (TStaticLeaf* item : order) {
                    WideString p;
                    if (auto* f = dynamic_cast<TSL_File*>(item))
                        f->GetPath(true, p);
                    else
                        static_cast<TST_Folder*>(item)->GetPath(true, p);
                    paths.push_back(Lower(Utf16ToUtf8(p)));
                }
                std::vector<std::string> sorted = paths;
                std::sort(sorted.begin(), sorted.end());
                if (direction < 0) std::reverse(sorted.begin(), sorted.end());
                EXPECT_EQ(paths, sorted);
            }
        }
        EXPECT_EQ(directions.size(), 2u);
    }

    // Images: column 6 the owner folder's icon, none for the root's folder.
    TTwSysImageList* images = Resources->TwSysImageListSmall;
    // The index starts at -1, so -1 coming back means that the handler chose no picture for the
    // cell.
    auto image = [&](TStaticLeaf* Item, TColumnIndex Column, TVTImageKind Kind) {
        bool ghosted = false;
        int32_t index = -1;
        result->FilesListGetImageIndex(result->FilesList, RowOf(result, Item), Kind, Column, ghosted, index);
        return index;
    };
    // Standard image 1 is the folder, here as the location of a file and on the next line as the
    // folder's own icon.
    EXPECT_EQ(image(items[0], 6, ikNormal), images->GetStandardImageIndex(1));
    EXPECT_EQ(image(first, 0, ikNormal), images->GetStandardImageIndex(1));
    // The root folder's owner is the volume: the drive in column 0, nothing
    // in column 6; its sub-folder shows the drive as its location.
    EXPECT_EQ(image(first, 6, ikNormal), images->GetStandardImageIndex(0));
    // Fills the same tab anew, with the root folder ahead of the five items, since the root had no
    // row before.
    result->BeginFill(false);
    result->AddItem(Root);
    for (TStaticLeaf* i : items) result->AddItem(i);
    result->EndFill();
    EXPECT_EQ(image(Root, 0, ikNormal), images->GetStandardImageIndex(0));
    // The root folder has no folder above it to show as its location.
    EXPECT_EQ(image(Root, 6, ikNormal), -1);
    // A lost file: overlay 1 here, 3 on the files page.
    auto* lost = static_cast<TSL_File*>(items[1]);
    ASSERT_NO_FATAL_FAILURE(SetFatFlags(lost, FAT_FILE_UNKNOWN, true));
    EXPECT_EQ(OverlayAdditionalIndex(lost, false), 1);
    EXPECT_EQ(OverlayAdditionalIndex(lost, true), 3);
    EXPECT_EQ(image(lost, 0, ikOverlay), 0);
    // Cleared again, so that the steps below work with the file as it was recovered.
    SetFatFlags(lost, FAT_FILE_UNKNOWN, false);

    // Commands: a double click previews a file, not a folder.
    std::vector<TSL_File*> viewed;
    // Replaces the page's handler, so a double click is only recorded and no viewer opens.
    result->OnViewFile = [&](TSL_File* F) { viewed.push_back(F); };
    result->FilesList->SetFocusedNode(RowOf(result, first));
    result->FilesListDblClick(result->FilesList);
    EXPECT_TRUE(viewed.empty());
    result->FilesList->SetFocusedNode(RowOf(result, items[0]));
    result->FilesListDblClick(result->FilesList);
    ASSERT_EQ(viewed.size(), 1u);
    EXPECT_EQ(viewed[0], items[0]);
    // The popup handler sets which commands are enabled from the focused row, which is a file
    // here.
    result->FilesPopupMenuPopup(result->FilesPopupMenu);
    EXPECT_TRUE(result->MFilePreview->Enabled && result->MLocate->Enabled && result->MProperties->Enabled);
    // Locate: the files tab with the item's folder open and its row selected.
    result->MLocate->Click();
    EXPECT_EQ(Page->PageControl->GetActivePage(), Page->FilesTabSheet);
    EXPECT_EQ(Page->NodeFolder(Page->GetCurrentNode()), items[0]->GetOwner());
    ASSERT_NE(Page->FilesList->GetFocusedNode(), nullptr);
    EXPECT_EQ(Page->Row(Page->FilesList->GetFocusedNode())->Item, items[0]);
    EXPECT_TRUE(Page->FilesList->GetSelected(Page->FilesList->GetFocusedNode()));

    // Find next over the five rows with two matches, wrapping; nil for none.
    Page->PageControl->SetActivePage(Page->PageControl->GetPage(1));
    const std::string n0 = ItemName(items[0]), n3 = ItemName(items[3]);
    const PFilterMasks masks = CreateFilterMasks(Utf8ToUtf16(n0 + ":" + n3), false);
    // Without a focused row the search starts at the top. Each call continues after the row it
    // focused last: the first two find the two matches, the third passes the end and comes back to
    // the first.
    result->FilesList->SetFocusedNode(nullptr);
    TStaticLeaf* one = result->FindNext(masks.get());
    TStaticLeaf* two = result->FindNext(masks.get());
    TStaticLeaf* three = result->FindNext(masks.get());
    ASSERT_TRUE(one && two);
    // The order of the matches is left open, since the rows may stand in any sort order by now.
    EXPECT_NE(one, two);
    EXPECT_EQ(three, one);
    EXPECT_TRUE(one == items[0] || one == items[3]);
    EXPECT_EQ(result->FilesList->GetFocusedNode(), RowOf(result, one));
    const PFilterMasks none = CreateFilterMasks(Utf8ToUtf16("NOSUCHNAME.XYZ"), false);
    EXPECT_EQ(result->FindNext(none.get()), nullptr);
}

TEST_F(SearchResultDiskTest, EngineGoneEmptiesTabsAndThePageGoesWithoutAsking) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    ASSERT_NO_FATAL_FAILURE(ShowDisk());
    // The braces hold two iterators, not two items: the first tab gets files 0 and 1, the second
    // files 2 and 3. The volume must have at least four files.
    TfrSearchResult* one = Tab({Files.begin(), Files.begin() + 2}, "Search Result (one)");
    TfrSearchResult* two = Tab({Files.begin() + 2, Files.begin() + 4}, "Search Result (two)");
    Page->EngineNotAvailable();
    // The rows must go with the engine because they point to items in its tree. The tabs
    // themselves stay: the files tab and two empty results make three pages.
    EXPECT_EQ(one->FilesList->GetRootNodeCount(), 0u);
    EXPECT_EQ(two->FilesList->GetRootNodeCount(), 0u);
    EXPECT_EQ(Page->PageControl->GetPageCount(), 3);
    qntest::Settle();
    // Destroying the form takes the result tabs along without the question that CloseSheet asks.
    Form.reset();
    EXPECT_TRUE(qntest::Boxes().Shown.empty());
}

// ---- the legend ----

TEST_F(SearchResultTest, LegendWindow) {
    auto recorder = std::make_shared<TTextRecorder>();
    Page->LegendButtonClick(Page->LegendButton);
    qntest::Settle();
    // The legend is one of the page's components, so it is found by walking them; the loop stops
    // at the first one.
    TfmLegend* legend = nullptr;
    for (int32_t i = 0; i < Page->GetComponentCount() && !legend; ++i)
        legend = dynamic_cast<TfmLegend*>(Page->GetComponent(i));
    ASSERT_NE(legend, nullptr);
    EXPECT_EQ(legend->GetCaption(), "Icons Legend");
    EXPECT_EQ(legend->GetClientWidth(), 182);
    EXPECT_EQ(legend->GetClientHeight(), 321);
    EXPECT_TRUE(legend->GetVisible());
    ASSERT_NE(legend->Widget(), nullptr);
    EXPECT_TRUE(legend->Widget()->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(legend->LostFolderLabel->GetCaption(), " Unknown (Lost) folder ");
    EXPECT_EQ(legend->DeletedLabel->GetCaption(), " Deleted file/folder ");
    // A second click shows the same window.
    Page->LegendButtonClick(Page->LegendButton);
    // Counts all legends among the components. A second window made by the second click would give
    // 2.
    int32_t count = 0;
    for (int32_t i = 0; i < Page->GetComponentCount(); ++i) count += dynamic_cast<TfmLegend*>(Page->GetComponent(i)) != nullptr;
    EXPECT_EQ(count, 1);

    // Only what is painted between the two calls is recorded; taking the recorder off keeps the
    // later grabs out of it.
    SetTextRecorder(recorder);
    GrabControl(legend);
    SetTextRecorder(nullptr);
    // Keyed by the drawn text, so a text drawn more than once keeps the colour and font of its
    // last call. A text that was not drawn yields a default value below and fails its comparison.
    std::map<std::string, TColor> colours;
    std::map<std::string, std::string> fonts;
    for (const TTextCall& call : recorder->Calls) {
        colours[call.Text] = call.Color;
        fonts[call.Text] = call.Font.Name;
    }
    EXPECT_EQ(colours["Compressed file"], clBlue);
    EXPECT_EQ(colours["Encrypted file"], clGreen);
    EXPECT_EQ(colours["Deleted or Lost file"], clGray);
    EXPECT_EQ(fonts["Icons:"], "Arial");
    // The text may be drawn with or without its trailing space, and both forms are accepted.
    EXPECT_TRUE(colours.count(" Unknown (Lost) folder ") || colours.count(" Unknown (Lost) folder"))
        << "texts drawn: " << recorder->Calls.size();
    diskmeretest::SaveGrab(legend, "icons-legend");
    // The pictures: ink where the first overlay and the first state picture stand.
    const TGrabbedImage picture = GrabControl(legend);
    // Counts the pixels that are not white in a 16 by 16 square, out of 256; more than 10 means a
    // picture stands there.
    auto ink = [&](int32_t X0, int32_t Y0) {
        int32_t n = 0;
        for (int32_t y = Y0; y < Y0 + 16; ++y)
            for (int32_t x = X0; x < X0 + 16; ++x) n += (picture.Pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
        return n;
    };
    EXPECT_GT(ink(8, 26), 10);
    EXPECT_GT(ink(8, 150), 10);
    // An empty spot must be pure white. Otherwise the background itself would count as ink and the
    // two checks above would pass without pictures.
    EXPECT_EQ(picture.Pixel(170, 130) & 0xFFFFFF, 0xFFFFFFu);
}

}  // namespace
