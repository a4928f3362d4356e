// The search dialog: the mask a query stands for, its criteria and the walk
// over the recovery-disk builder's FAT16 and NTFS volumes compared with
// sleuthkit's listing, the edits' filters, its errors, and the files page's
// "Search Files".
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "../ui/UITestSupport.h"
#include "FilesPageFixture.h"
#include "MainWindowTestSupport.h"
#include "PageGrabs.h"
#include "controls/TwSysImageList.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UdmResources.h"
#include "diskmere/UfmSearchDlg.h"
#include "diskmere/UfrFiles.h"
#include "diskmere/UfrSearchResult.h"
#include "engine/QnFilesProcessingRoot.h"
#include "engine/files/FileNodesFixture.h"
#include "engine/files/QnFilesNodes.h"
#include "engine/recovery/RecoverySupport.h"
#include "engine/startup/QnEngineStartup.h"
#include "platform/CodePages.h"
#include "platform/Dispatcher.h"
#include "session/QnClient.h"
#include "ui/Dialogs.h"
#include "ui/Grab.h"

using namespace diskmere;
using namespace recovery;

namespace {

// The call runs on a later turn of the message loop, which can be the loop of a modal dialog
// opened in the meantime.
void Later(std::function<void()> Call) { GetDispatcher()->Post(std::move(Call)); }

// Calls Call with the search dialog once it runs modally.
void WhenModal(std::function<void(TfmSearchDlg*)> Call, int32_t Tries = 1000) {
    // One look at the open forms per posted call. If no form is modal yet, the function posts
    // itself again with one try less, so the dialog may open at any point within the tries. The
    // lambda is mutable because Call is moved on into the next post.
    Later([Call = std::move(Call), Tries]() mutable {
        for (int32_t i = 0; i < Screen()->GetFormCount(); ++i) {
            TForm* form = Screen()->GetForm(i);
            if (!form->Modal()) continue;
            if (auto* d = dynamic_cast<TfmSearchDlg*>(form)) {
                Call(d);
            } else {
                // A different modal form would block the test for good, so it is reported and
                // cancelled.
                ADD_FAILURE() << "another form runs modally";
                form->ModalResult = mrCancel;
            }
            return;
        }
        if (Tries > 0)
            WhenModal(std::move(Call), Tries - 1);
        else
            ADD_FAILURE() << "the dialog never ran modally";
    });
}

// The grabbed pixel value (0xRRGGBB) of a colour.
uint32_t Rgb(TColor Color) {
    // ColorToRGB has red in the lowest byte, the grabbed pixel has it in the highest of the three.
    // 0x40D0FF thus becomes 0xFFD040; green stays in the middle.
    const uint32_t bgr = ColorToRGB(Color);
    return (bgr & 0xFF) << 16 | (bgr & 0xFF00) | (bgr >> 16 & 0xFF);
}

TEST(SearchMaskTest, QueriesGiveTheirMasks) {
    struct TCase {
        const char16_t* Query;
        const char16_t* Mask;
    };
    // A plain word is searched anywhere in the name, so it gets stars on both sides. Quotes ask
    // for the exact name: a doubled quote inside stands for one, text after the closing quote is
    // dropped, and a missing closing quote is tolerated. Two quotes with nothing between are taken
    // as plain text. A query with a wildcard or a colon is used as it stands.
    for (const TCase& c : {TCase{u"", u"*"}, TCase{u"*.*", u"*"}, TCase{u"report", u"*report*"},
                           TCase{u"\"report\"", u"report"}, TCase{u"\"a\"\"b\" tail", u"a\"b"},
                           TCase{u"\"\"", u"*\"\"*"}, TCase{u"\"open", u"open"}, TCase{u"re?ort*", u"re?ort*"},
                           TCase{u"*.txt:*.bin", u"*.txt:*.bin"}, TCase{u"a:b", u"a:b"}}) {
        SCOPED_TRACE(Utf16ToUtf8(c.Query));
        EXPECT_EQ(Utf16ToUtf8(SearchMaskOfQuery(c.Query)), Utf16ToUtf8(c.Mask));
    }
}

struct TFlsRow {
    // Spelled the way Paths builds its paths, so that both sides can be compared as strings.
    std::string Path;  // inside the volume, "/" between names
    bool Folder = false, Deleted = false;
    int64_t Size = 0;
};

// fls's recursive long listing of the volume at Offset, system entries
// ("$" names), named streams and the volume label left out; a folder's size is the sum of
// the files below it.
std::vector<TFlsRow> FlsRows(const std::string& Image, int64_t Offset) {
    // The offset goes to fls in sectors. The result is the independent side of the comparison, so
    // everything the search test does not compare is dropped here.
    std::vector<TFlsRow> rows;
    std::istringstream lines(
        qntest::RunOrFail("fls -r -p -l -o " + std::to_string(Offset) + " " + qntest::ShellQuote(Image)));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string s; std::getline(fields, s, '\t');) f.push_back(s);
        // Fields are separated by tabs: 0 holds type and address, 1 the path, 6 the size. Shorter
        // lines are no entries, and the check also protects the access to f[6].
        if (f.size() < 7 || f[1].find("(Volume Label Entry)") != std::string::npos) continue;
        const std::string& path = f[1];
        // Catches a "$" name at the top and one below any folder; entries inside a "$" folder go
        // with it, since their path starts with its name.
        if (path[0] == '$' || path.find("/$") != std::string::npos) continue;
        // A named stream is a part of its file, not an item of its own.
        if (path.find(':') != std::string::npos) continue;
        TFlsRow r;
        r.Path = path;
        r.Folder = f[0].size() > 2 && f[0][2] == 'd';  // "d/d", or "-/d" for a deleted one
        r.Deleted = f[0].find('*') != std::string::npos;
        // A folder's own size in the listing is that of its directory data, which is not the
        // figure wanted, so it starts at 0.
        r.Size = r.Folder ? 0 : std::stoll(f[6]);
        rows.push_back(r);
    }
    // Every folder adds up all files whose path starts with its own path and a slash. The slash
    // keeps "ab/x" out of "a". Only files are added, so nesting counts nothing twice and the order
    // of rows does not matter: a/x of 5 and a/b/y of 7 give 12 for a and 7 for a/b.
    for (TFlsRow& d : rows)
        if (d.Folder)
            for (const TFlsRow& r : rows)
                if (!r.Folder && r.Path.rfind(d.Path + "/", 0) == 0) d.Size += r.Size;
    return rows;
}

std::string Lower(std::string S) {
    // The parameter is unsigned char because tolower is undefined for negative values, which bytes
    // of UTF-8 names would give where char is signed.
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
    return S;
}

std::string NameOf(TStaticLeaf* Item) {
    WideString name;
    // Whatever is not a folder is taken for a file without a check; the cast is right for the two
    // kinds of items used here.
    if (auto* f = dynamic_cast<TST_Folder*>(Item))
        f->GetName(name);
    else
        static_cast<TSL_File*>(Item)->GetName(name);
    return Utf16ToUtf8(name);
}

bool Lost(TStaticLeaf* Item) {
    // True for items that recovery placed without a known parent or found by content. The
    // comparison with the listing skips them.
    if (auto* f = dynamic_cast<TST_Folder*>(Item)) return f->GetUnknown() || f->GetRaw();
    auto* file = static_cast<TSL_File*>(Item);
    return file->GetUnknown() || file->GetRaw();
}

// Every item below Root with its path inside the volume.
void Paths(TST_Folder* Folder, const std::string& Prefix, std::map<TStaticLeaf*, std::string>& Out) {
    // Folder itself gets no entry, just what lies below it. The recursion goes as deep as the
    // folders do, which is fine for the disk images but not for the 20000-level chain further
    // down.
    for (int32_t i = 0; i < Folder->GetChildrensCount(); ++i) {
        TStaticLeaf* c = Folder->GetChildren(i);
        const std::string path = Prefix + NameOf(c);
        Out[c] = path;
        if (auto* d = dynamic_cast<TST_Folder*>(c)) Paths(d, path + "/", Out);
    }
}

// Show recovers a volume and connects the files page to it, NewDialog prepares a dialog over the
// same engine, and Found reads the dialog's result list. Items are plain pointers into the
// session's engine, so Root, the paths and the results are valid only as long as Session is.
class SearchDlgTest : public diskmeretest::FilesPageFixture {
public:
    void SetUp() override { MakeListPage(); }
    // The dialog and the page's form go first, since both refer to items of the session's engine;
    // the session follows when nothing displays them any more.
    void TearDown() override {
        Dialog.reset();
        Form.reset();
        Session.reset();
        qntest::Settle();
    }
    void Show(const std::string& Image, int64_t Start) {
        Session = std::make_unique<TSession>(Dir, std::vector<std::string>{"drive 0 " + Image + " model=M serial=S"});
        // A start of 0 means an image without a partition table, so the physical drive is
        // recovered. The same fallback applies if no volume is listed at Start.
        int32_t item = Start != 0 ? Session->VolumeAt(Start) : -1;
        if (item < 0) item = Session->Physical();
        // A fatal failure in a called function returns from that function only; the wrapper stops
        // Show as well, before Volumes() is used.
        ASSERT_NO_FATAL_FAILURE(diskmeretest::QuickOrFullRecover(*Session, item));
        ASSERT_FALSE(Session->Volumes().empty());
        Root = Session->Volumes().front().Root;
        ASSERT_NE(Root, nullptr);
        Page->AttachClient(&Client);
        Page->EngineAvailable(15, Session->Engine.get());
        qntest::Settle();
    }
    TFiles* Files() { return Session->Engine->GetFiles(); }
    // A fresh dialog prepared over the shown volumes; its page is owned by Owner.
    TfmSearchDlg* NewDialog(TQnClient* C = nullptr) {
        // Replaces the previous dialog and then the previous Owner, with the result page it owned.
        // Results of an earlier dialog must be read before this call.
        Dialog = std::make_unique<TfmSearchDlg>(nullptr);
        Owner = std::make_unique<TComponent>(nullptr);
        // Without a client of its own the dialog gets the fixture's; the undelete case passes
        // another one.
        Dialog->Prepare(C ? C : &Client, Files(), nullptr, Owner.get());
        return Dialog.get();
    }
    std::vector<TStaticLeaf*> Found() {
        // Walks the first node and its siblings in the order shown, so callers that compare a
        // vector also test the order.
        std::vector<TStaticLeaf*> items;
        for (TVirtualNode* n = Dialog->FResult->FilesList->GetFirst(); n; n = n->NextSibling)
            items.push_back(Dialog->FResult->Row(n)->Item);
        return items;
    }

    qntest::TempDir Dir;
    std::unique_ptr<TSession> Session;
    TQnClient Client;
    std::unique_ptr<TfmSearchDlg> Dialog;
    std::unique_ptr<TComponent> Owner;
    // Belongs to the session's engine; set by Show.
    TST_Folder* Root = nullptr;
};

struct TRowCase {
    const char* Name;
    const char* Query;
    int32_t Type;      // -1 no type criterion, else the type combo's item
    int32_t SizeWich;  // -1 no size criterion, 0 less than, 1 more than
    bool DeletedOnly;
    bool Case;
};

// The expected side of the criteria, written apart from the dialog's filter: it decides for one
// listing row whether the search should find it.
bool Matches(const TRowCase& C, const TFlsRow& R) {
    // The mask comes from the dialog's own function, whose results SearchMaskTest pins down; the
    // matching itself is left to fnmatch.
    std::string mask = Utf16ToUtf8(SearchMaskOfQuery(Utf8ToUtf16(C.Query)));
    // For a path without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is
    // the name.
    const std::string name = R.Path.substr(R.Path.rfind('/') + 1);
    bool any = false;
    // A colon separates alternatives, and one match is enough: random.bin fails "*.txt" but passes
    // "*.bin".
    std::istringstream parts(mask);
    for (std::string m; std::getline(parts, m, ':');)
        any = any || fnmatch(m.c_str(), name.c_str(), C.Case ? 0 : FNM_CASEFOLD) == 0;
    if (!any) return false;
    if (C.Type == 1 && R.Folder) return false;
    if (C.Type == 2 && !R.Folder) return false;
    // The size bound is 0 and counts as inside: "less than" keeps items of exactly 0 bytes. "More
    // than" has no line here because 0 or more holds for every row.
    if (C.SizeWich == 0 && R.Size > 0) return false;
    if (C.DeletedOnly && !R.Deleted) return false;
    return true;
}

// Runs all criteria on the FAT16 and the NTFS volume and compares sets of paths, so the order of
// the results plays no part.
TEST_F(SearchDlgTest, CriteriaFindWhatSleuthkitLists) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    const TDisk& disk = *Disks("mbr.img").Find("mbr.img");
    const TRowCase cases[] = {
        {"empty", "", -1, -1, false, false},
        {"part of name", "report", -1, -1, false, false},
        {"quoted", "\"random.bin\"", -1, -1, false, false},
        {"quoted FAT", "\"Report Number 2.txt\"", -1, -1, false, false},
        {"wildcards", "re?ort*", -1, -1, false, false},
        {"two masks", "*.txt:*.bin", -1, -1, false, false},
        {"case sensitive", "Report", -1, -1, false, true},
        {"more than 0", "", -1, 1, false, false},
        {"less than 0", "", -1, 0, false, false},
        {"folders", "", 2, -1, false, false},
        {"files", "", 1, -1, false, false},
        {"deleted only", "", -1, -1, true, false},
    };
    int32_t volumes = 0;
    for (const TVolume& v : disk.Volumes) {
        if (v.Fs != "FAT16" && v.Fs != "NTFS") continue;
        SCOPED_TRACE(v.Fs);
        ++volumes;
        // The page got the engine's pointer in Show, so it has to let go before the session is
        // destroyed. In the first round there is no session yet.
        if (Session) Page->EngineNotAvailable();
        Session.reset();
        ASSERT_NO_FATAL_FAILURE(Show(disk.Image, v.Start));
        const std::vector<TFlsRow> rows = FlsRows(disk.Image, v.Start);
        // Guards against a listing that came out nearly empty, with which the comparisons below
        // would prove little.
        ASSERT_GT(rows.size(), 10u);
        std::map<TStaticLeaf*, std::string> paths;
        // Built once per volume; the pointers stay the same for all dialogs over this session.
        Paths(Root, "", paths);
        for (const TRowCase& c : cases) {
            SCOPED_TRACE(c.Name);
            TfmSearchDlg* d = NewDialog();
            d->QueryEdit->SetText(c.Query);
            // Limits the search to the volume that fls listed.
            d->LocationCombo->SetItemIndex(1);  // the volume's root folder
            ASSERT_EQ(d->LocationCombo->Items.GetObject(1), Root);
            if (c.Type >= 0) {
                d->TypeCB->SetChecked(true);
                d->FileTypeCombo->SetItemIndex(c.Type);
            }
            if (c.SizeWich >= 0) {
                d->SizeCB->SetChecked(true);
                d->SizeWichCombo->SetItemIndex(c.SizeWich);
            }
            // Checked for every case, since the case option and the state boxes belong to this
            // group.
            d->AdditionalCB->SetChecked(true);
            d->CaseCB->SetChecked(c.Case);
            // Clearing these three leaves the deleted state as the sole one included. The other
            // cases keep the boxes as a new dialog has them.
            if (c.DeletedOnly)
                for (TCheckBox* b : {d->IncludeEncCB, d->IncludeUnkCB, d->IncludeNormalCB}) b->SetChecked(false);
            // The handler is called directly, without a modal loop, so the result list and
            // ModalResult can be read right after it.
            d->FindButtonClick(d->FindButton);
            std::set<std::string> expected, got;
            for (const TFlsRow& r : rows)
                if (Matches(c, r)) expected.insert(r.Path);
            for (TStaticLeaf* i : Found()) {
                // Dropped because the listing has no row for them: the start folder, which the
                // search tests as well, the lost items and the system names.
                if (i == Root || Lost(i) || NameOf(i)[0] == '$') continue;
                // Stops at an item that is not below Root; looking it up with paths[i] would
                // silently add an empty path.
                ASSERT_TRUE(paths.count(i)) << NameOf(i);
                got.insert(paths[i]);
            }
            // The differences are collected as text, so a failure names the paths and not just two
            // unequal sets.
            std::string missing, extra;
            for (const std::string& e : expected)
                if (!got.count(e)) missing += e + "; ";
            for (const std::string& g : got)
                if (!expected.count(g)) extra += g + "; ";
            EXPECT_EQ(missing, "");
            EXPECT_EQ(extra, "");
            // A search without a match ends the dialog with Cancel; one with a match ends it with
            // Ok.
            EXPECT_EQ(d->ModalResult, expected.empty() ? mrCancel : mrOk);
            EXPECT_EQ(d->FCaptionText, Utf16ToUtf8(SearchMaskOfQuery(Utf8ToUtf16(c.Query))));
            // A case without a match leaves its message in the shared list.
            qntest::Boxes().Shown.clear();
        }
    }
    // Keeps the test from passing when the disk's description lacks one of the two file systems.
    EXPECT_EQ(volumes, 2);
}

TEST_F(SearchDlgTest, EditsErrorsLocationsAndTheFilesPage) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    const TDisk& disk = *Disks("mbr.img").Find("mbr.img");
    ASSERT_NO_FATAL_FAILURE(Show(disk.Image, disk.Volumes.at(1).Start));
    // This call is needed for its Owner, which the next dialog uses; the dialog itself is replaced
    // at once.
    TfmSearchDlg* d = NewDialog();

    // The location list: everywhere, then the root, listed once.
    Dialog = std::make_unique<TfmSearchDlg>(nullptr);
    // Root is passed as the current folder here. It is also a volume's root, so it would appear
    // twice if the list did not check for duplicates.
    Dialog->Prepare(&Client, Files(), Root, Owner.get());
    d = Dialog.get();
    ASSERT_EQ(d->LocationCombo->Items.Count(), 2);
    EXPECT_EQ(d->LocationCombo->Items[0], "(Everywhere)");
    EXPECT_EQ(d->LocationCombo->Items.GetObject(1), Root);
    EXPECT_EQ(d->LocationCombo->GetItemIndex(), 0);

    // The key filter: digits and copy, backspace, paste only.
    for (auto [key, kept] : {std::pair{u'a', false}, std::pair{u'7', true}, std::pair{char16_t(3), true},
                             std::pair{char16_t(8), true}, std::pair{char16_t(22), true}, std::pair{u'-', false}}) {
        // The handler takes the key by reference and swallows it by setting it to 0, so each key
        // needs a variable of its own.
        char16_t k = key;
        d->MonthEditKeyPress(d->MonthEdit, k);
        EXPECT_EQ(k != 0, kept) << int(key);
    }
    // The size edit keeps its last valid value.
    d->SizeEdit->SetText("120");
    EXPECT_EQ(d->FSizeKb, 120);
    // Setting the text runs the change handler at once. Invalid text is replaced by the last valid
    // one, and FSizeKb stays at 120.
    d->SizeEdit->SetText("abc");
    EXPECT_EQ(d->SizeEdit->GetText(), "120");
    EXPECT_EQ(d->FSizeKb, 120);
    // 2147483632 is the largest size taken; one more leaves FSizeKb at 120.
    d->SizeEdit->SetText("2147483633");
    EXPECT_EQ(d->FSizeKb, 120);
    d->SizeEdit->SetText("2147483632");
    EXPECT_EQ(d->FSizeKb, 2147483632);
    // Empty text counts as 0 but is not replaced while typing, or the user could not clear the
    // field to enter a new number.
    d->SizeEdit->SetText("");
    EXPECT_EQ(d->FSizeKb, 0);
    EXPECT_EQ(d->SizeEdit->GetText(), "");

    // The date options enable their own fields only.
    d->DateCB->SetChecked(true);
    EXPECT_EQ(d->DateWichCombo->GetItemIndex(), 0);
    EXPECT_TRUE(d->MonthEdit->GetEnabled());
    EXPECT_FALSE(d->DaysEdit->GetEnabled());
    // Gives 0 or 4 when the pickers switch together; a number in between would reveal one that was
    // forgotten.
    const auto pickersEnabled = [d] {
        int32_t enabled = 0;
        for (TDateTimePicker* p : {d->DateFromDTP, d->TimeFromDTP, d->DateTillDTP, d->TimeTillDTP})
            enabled += p->GetEnabled();
        return enabled;
    };
    EXPECT_EQ(pickersEnabled(), 0);
    d->DateLastDaysRB->SetChecked(true);
    EXPECT_FALSE(d->MonthEdit->GetEnabled());
    EXPECT_TRUE(d->DaysEdit->GetEnabled());
    EXPECT_EQ(pickersEnabled(), 0);
    // Each choice also has to disable the fields of the one before, so all three groups are
    // checked after every change.
    d->DateCustomRB->SetChecked(true);
    EXPECT_FALSE(d->MonthEdit->GetEnabled());
    EXPECT_FALSE(d->DaysEdit->GetEnabled());
    EXPECT_EQ(pickersEnabled(), 4);
    EXPECT_EQ(d->DateFromDTP->GetKind(), dtkDate);
    EXPECT_EQ(d->TimeFromDTP->GetKind(), dtkTime);
    d->DateLastMonthRB->SetChecked(true);
    EXPECT_EQ(pickersEnabled(), 0);
    // Switched off again so that the searches below are not narrowed by a date.
    d->DateCB->SetChecked(false);

    // Bad masks: the mask error's text with the error icon, the dialog open.
    std::string many;
    // Gives a mask of 62 characters with 31 stars, which has to be refused; "[abc" is the other
    // kind, a set that is not closed.
    for (int32_t i = 0; i < 31; ++i) many += "a*";
    for (const std::string& query : {many, std::string("[abc")}) {
        SCOPED_TRACE(query);
        qntest::Boxes().Shown.clear();
        // Reset first, so that mrNone after the click shows that the handler did not end the
        // dialog.
        d->ModalResult = mrNone;
        d->QueryEdit->SetText(query);
        d->FindButtonClick(d->FindButton);
        ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
        EXPECT_NE(qntest::Boxes().Shown[0].Text.find("is an invalid mask at"), std::string::npos)
            << qntest::Boxes().Shown[0].Text;
        EXPECT_EQ(qntest::Boxes().Shown[0].Flags & MB_ICONERROR, MB_ICONERROR);
        EXPECT_EQ(d->ModalResult, mrNone);
    }
    // No match: the message, and Cancel.
    qntest::Boxes().Shown.clear();
    d->QueryEdit->SetText("no such name anywhere");
    d->FindButtonClick(d->FindButton);
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    EXPECT_EQ(qntest::Boxes().Shown[0].Text, "No files/folders found matching your criterions.");
    EXPECT_EQ(qntest::Boxes().Shown[0].Flags & MB_ICONINFORMATION, MB_ICONINFORMATION);
    EXPECT_EQ(d->ModalResult, mrCancel);

    // The file undelete kind hides the three state boxes and never lists a normal file.
    TQnGUndelete undelete;
    // The client's kind decides which boxes are offered; the encrypted box remains.
    d = NewDialog(&undelete);
    EXPECT_FALSE(d->IncludeNormalCB->GetVisible());
    EXPECT_FALSE(d->IncludeDelCB->GetVisible());
    EXPECT_TRUE(d->IncludeEncCB->GetVisible());
    d->AdditionalCB->SetChecked(true);
    d->FindButtonClick(d->FindButton);
    for (TStaticLeaf* i : Found()) {
        auto* f = dynamic_cast<TSL_File*>(i);
        // Folders are not tested. An encrypted file may appear although nothing else is wrong with
        // it, since the encrypted box is still available.
        if (f) EXPECT_TRUE(f->GetDeleted() || f->GetUnknown() || f->GetRaw() || f->GetEncrypted()) << NameOf(i);
    }

    // A file type: its name as the caption, files with its extensions only.
    {
        d = NewDialog();
        d->TypeCB->SetChecked(true);
        TTwSysImageList* types = dmResources()->TwSysImageListSmall;
        // The combo has three fixed entries before the file types, so type n of the image list is
        // item 3 + n.
        ASSERT_EQ(d->FileTypeCombo->Items.Count(), 3 + types->GetTypesCount());
        int32_t type = -1;
        // The outer loop ends after the first type that has the extension.
        for (int32_t i = 0; i < types->GetTypesCount() && type < 0; ++i)
            for (int32_t e = 0; e < types->GetTypeExtensionsCount(i); ++e)
                if (Lower(types->GetTypeExtension(i, e)) == ".txt") type = i;
        EXPECT_GE(type, 0) << "no file type with .txt";
        // No fatal check here, so the window part below still runs when no such type is
        // registered.
        if (type >= 0) {
            d->FileTypeCombo->SetItemIndex(3 + type);
            d->FindButtonClick(d->FindButton);
            EXPECT_EQ(d->FCaptionText, types->GetTypeName(type));
            std::map<TStaticLeaf*, std::string> paths;
            Paths(Root, "", paths);
            std::set<TStaticLeaf*> expected, got;
            for (auto& [item, path] : paths) {
                if (dynamic_cast<TST_Folder*>(item)) continue;
                const std::string name = Lower(NameOf(item));
                for (int32_t e = 0; e < types->GetTypeExtensionsCount(type); ++e) {
                    const std::string ext = Lower(types->GetTypeExtension(type, e));
                    // The length test comes first: for a name shorter than the extension the
                    // subtraction would wrap and compare would throw.
                    if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
                        expected.insert(item);
                }
            }
            // Nothing is filtered out of the results this time, so a folder or a file of another
            // type in the list fails the comparison.
            for (TStaticLeaf* i : Found()) got.insert(i);
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(got, expected);
        }
    }

    // The dialog in a window.
    d = NewDialog();
    for (TCheckBox* c : {d->TypeCB, d->DateCB, d->SizeCB, d->AdditionalCB}) c->SetChecked(true);
    d->LocationCombo->SetItemIndex(1);  // the volume's root: the drive icon, then its name
    d->Show();
    qntest::Settle();
    // Leaving an empty size edit shows the size it stands for.
    d->SizeEdit->SetFocus();
    d->SizeEdit->SetText("");
    EXPECT_EQ(d->SizeEdit->GetText(), "");
    d->QueryEdit->SetFocus();
    EXPECT_EQ(d->SizeEdit->GetText(), "0");
    EXPECT_EQ(d->FSizeKb, 0);
    // The counterpart: a valid number is left as typed when focus leaves.
    d->SizeEdit->SetFocus();
    d->SizeEdit->SetText("40");
    d->QueryEdit->SetFocus();
    EXPECT_EQ(d->SizeEdit->GetText(), "40");
    // The pickers, disabled until "from" is chosen.
    {
        const TGrabbedImage picture = GrabControl(d);
        // Two screen positions are subtracted because the picker is not placed relative to the
        // dialog. The mask removes the top byte of the pixel, which is no part of the colour.
        const TPoint at = d->DateFromDTP->ClientToScreen({3, 3}), origin = d->ClientToScreen({0, 0});
        EXPECT_EQ(picture.Pixel(at.X - origin.X, at.Y - origin.Y) & 0xFFFFFF, Rgb(clBtnFace));
    }
    diskmeretest::SaveGrab(d, "search-dialog");
    d->DateCustomRB->SetChecked(true);
    TDateTime day = 0;
    // The calendar opens on the month of this date, which fixes the cell tested below.
    ASSERT_TRUE(TryEncodeDateTime(2026, 12, 18, 10, 30, 0, 0, day));
    d->DateFromDTP->SetDateTime(day);
    d->DateFromDTP->SetFocus();
    d->DateFromDTP->SetDroppedDown(true);
    ASSERT_NE(d->DateFromDTP->GetCalendarWindow(), nullptr);
    qntest::Settle();
    diskmeretest::SaveGrab(d, "search-dialog-pickers");
    diskmeretest::SaveGrab(d->DateFromDTP->GetCalendarWindow(), "search-dialog-calendar");
    {
        const TGrabbedImage picture = GrabControl(d);
        const TPoint at = d->TimeTillDTP->ClientToScreen({3, 3}), origin = d->ClientToScreen({0, 0});
        // A picker that was not touched by the test is white now, which shows that choosing the
        // custom range enabled them all.
        EXPECT_EQ(picture.Pixel(at.X - origin.X, at.Y - origin.Y) & 0xFFFFFF, 0xFFFFFFu);
        // The 18th of December 2026 (row 2, Friday) highlighted in the calendar.
        const TGrabbedImage calendar = GrabControl(d->DateFromDTP->GetCalendarWindow());
        // Rows and columns count from 0 with Sunday first. December 2026 starts on a Tuesday, so
        // row 0 holds the 1st to the 5th, row 1 the 6th to the 12th and row 2 the 13th to the
        // 19th, with the 18th in column 5.
        const TRect cell = d->DateFromDTP->CalendarCellRect(2, 5);
        EXPECT_EQ(calendar.Pixel(cell.Left + 1, cell.Top + 1) & 0xFFFFFF, Rgb(clHighlight));
        // Two pixels further left is the neighbouring cell; white there means that just one day is
        // highlighted.
        EXPECT_EQ(calendar.Pixel(cell.Left - 2, cell.Top + 1) & 0xFFFFFF, 0xFFFFFFu);
    }
    d->DateFromDTP->SetDroppedDown(false);
    d->DateCustomRB->SetChecked(false);
    d->DateLastMonthRB->SetChecked(true);
    {
        const TGrabbedImage picture = GrabControl(d);
        // Counts dark pixels along the label's height; more than 20 show that its text was drawn.
        int32_t dark = 0;
        const int32_t y0 = d->QueryLabel->GetTop(), y1 = y0 + d->QueryLabel->GetHeight();
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = 8; x < 200; ++x) dark += (picture.Pixel(x, y) & 0xFF) < 0x80;
        EXPECT_GT(dark, 20);
        // The drive icon at the combo's left edge: coloured pixels there.
        const TRect box = d->LocationCombo->GetBoundsRect();
        int32_t coloured = 0;
        for (int32_t y = box.Top + 3; y < box.Bottom - 3; ++y)
            for (int32_t x = box.Left + 2; x < box.Left + 19; ++x) {
                const uint32_t p = picture.Pixel(x, y);
                // A grey pixel has three equal channels, so black text on white adds nothing.
                // Whatever is counted comes from the icon.
                coloured += ((p >> 16) & 0xFF) != (p & 0xFF) || ((p >> 8) & 0xFF) != (p & 0xFF);
            }
        EXPECT_GT(coloured, 10);
    }
    d->Hide();
    // Removed before the page opens a search dialog of its own.
    Dialog.reset();

    // The files page: a match opens the tab; Cancel leaves none.
    WhenModal([](TfmSearchDlg* s) {
        s->QueryEdit->SetText("report");
        s->cbAutoSelect->SetChecked(true);
        s->FindButtonClick(s->FindButton);
    });
    Page->ASearchFiles->Execute();
    qntest::Settle();
    // The files tab and the new result tab.
    ASSERT_EQ(Page->PageControl->GetPageCount(), 2);
    EXPECT_EQ(Page->PageControl->GetActivePage()->GetCaption(), "Search Result (*report*)");
    TfrSearchResult* result = Page->ResultPage(Page->PageControl->GetActivePage());
    ASSERT_NE(result, nullptr);
    // Automatic selection was checked in the dialog, so the files found have to be selected
    // already.
    for (TVirtualNode* n = result->FilesList->GetFirst(); n; n = n->NextSibling)
        if (auto* f = dynamic_cast<TSL_File*>(result->Row(n)->Item)) EXPECT_TRUE(f->GetSelected()) << NameOf(f);
    WhenModal([](TfmSearchDlg* s) { s->ModalResult = mrCancel; });
    Page->ASearchFiles->Execute();
    qntest::Settle();
    // Still the two tabs from the first search: a cancelled one adds none.
    EXPECT_EQ(Page->PageControl->GetPageCount(), 2);
}

// A chain of nested folders far deeper than a thread stack allows to recurse.
TEST(SearchWalkTest, DeepChainIsSearchedToTheEnd) {
    RegisterTestNodeClasses();
    auto volume = NewStatic<TTestVolume>();
    TTestFolder* root = AddFolder(*volume, u"R");
    TST_Folder* at = root;
    // Each new folder becomes the parent of the next, so at ends as the deepest one.
    for (int32_t i = 0; i < 20000; ++i) at = AddFolder(*at, u"d");
    AddFile(*at, u"deepest.txt", 5);
    TSearchCriteria c;
    c.Masks = CreateFilterMasks(u"deepest*", false);
    std::vector<TStaticLeaf*> found;
    // The single match lies at the very bottom, so finding it proves that the walk went through
    // all levels. A walk with one call per level could overflow the stack.
    SearchFolder(c, *root, [&](TStaticLeaf* I) { found.push_back(I); });
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(NameOf(found[0]), "deepest.txt");
    // The folders in the walk's order: the start folder first, then depth first.
    c.Masks = CreateFilterMasks(u"*", false);
    // Restricts the result to folders: 20000 nested ones and the start folder give the 20001
    // expected.
    c.ItemKind = 2;
    found.clear();
    SearchFolder(c, *root, [&](TStaticLeaf* I) { found.push_back(I); });
    ASSERT_EQ(found.size(), 20001u);
    EXPECT_EQ(found[0], root);
    EXPECT_EQ(found[20000], at);
}

// The encrypted box widens the state test and never narrows it.
TEST(SearchWalkTest, EncryptedFilesAndStates) {
    RegisterTestNodeClasses();
    auto volume = NewStatic<TTestVolume>();
    TTestFolder* root = AddFolder(*volume, u"R");
    TTestFile* deleted = AddFile(*root, u"deleted.bin", 10, {.Deleted = true});
    TTestFile* normal = AddFile(*root, u"normal.bin", 10);
    TTestFile* lost = AddFile(*root, u"lost.bin", 10, {.Unknown = true});
    // Two files of different state are encrypted, so a result can be traced either to its state or
    // to its encryption.
    deleted->Encrypted = normal->Encrypted = true;
    TTestFile* dated = AddFile(*root, u"dated.bin", 0);
    // Outside the range 40000 to 41000 used below, and the one item with a time.
    dated->MTime = 45000;
    CountBottomUp(*root);
    struct TCase {
        const char* Name;
        bool Deleted, Lost, Normal, Encrypted;
        uint8_t DateKind;
        std::set<TStaticLeaf*> Expected;
    };
    // With the encrypted box off, encrypted files are still found by their state. With it alone,
    // both encrypted files are found although their state boxes are off. The folder counts as
    // normal. The date range removes dated.bin and keeps everything that has no time.
    for (const TCase& k : {
             TCase{"deleted, not encrypted", true, false, false, false, 0, {deleted}},
             TCase{"encrypted only", false, false, false, true, 0, {deleted, normal}},
             TCase{"normal", false, false, true, false, 0, {normal, dated, root}},
             TCase{"lost", false, true, false, false, 0, {lost}},
             TCase{"a date range: items without a time pass", true, true, true, true, 1,
                   {root, deleted, normal, lost}},
         }) {
        SCOPED_TRACE(k.Name);
        TSearchCriteria c;
        c.Masks = CreateFilterMasks(u"*", false);
        c.IncludeDeleted = k.Deleted;
        c.IncludeLost = k.Lost;
        c.IncludeNormal = k.Normal;
        c.IncludeEncrypted = k.Encrypted;
        // The range is filled in for every case, but kind 0 ignores it: the "normal" case finds
        // dated.bin although 45000 lies outside.
        c.DateKind = k.DateKind;
        c.DateFrom = 40000;
        c.DateTill = 41000;
        std::set<TStaticLeaf*> found;
        SearchFolder(c, *root, [&](TStaticLeaf* I) { found.insert(I); });
        EXPECT_EQ(found, k.Expected);
    }
}

TEST_F(SearchDlgTest, DatesOfTheLastMonthDaysAndARange) {
    for (const char* tool : {"mkfs.fat", "mcopy", "truncate", "python3"}) QN_REQUIRE_TOOL(tool);
    const std::string image = Dir.File("dates.img");
    const std::string q = qntest::ShellQuote(image);
    // With one sector per cluster, 16 MiB give about 32000 clusters, well within what FAT16
    // requires; larger clusters could drop the count below its minimum of 4085.
    qntest::RunOrFail("truncate -s 16M " + q + " && mkfs.fat -F 16 -s 1 " + q + " >/dev/null");
    for (auto [name, days] : {std::pair{"recent.txt", 10}, std::pair{"older.txt", 40}}) {
        const std::string host = Dir.File(name);
        // The time is set on the host file, 10 or 40 times 86400 seconds back from now, so the
        // test does not age.
        qntest::RunOrFail("echo data > " + qntest::ShellQuote(host) + " && python3 -c \"import os,sys,time; t=time.time()-" +
                          std::to_string(days) + "*86400; os.utime(sys.argv[1], (t, t))\" " + qntest::ShellQuote(host));
        // The -m switch keeps the file's time; otherwise both copies would carry the time of the
        // test run.
        qntest::RunOrFail("MTOOLS_SKIP_CHECK=1 mcopy -m -i " + q + " " + qntest::ShellQuote(host) + " ::" + name);
    }
    ASSERT_NO_FATAL_FAILURE(Show(image, 0));
    struct TCase {
        const char* Name;
        // Fills in the fields the case needs and returns the option to check. The lambdas capture
        // nothing, so they convert to plain function pointers.
        TRadioButton* (*Option)(TfmSearchDlg*);
        const char* Expected;
    };
    for (const TCase& k : {
             // 40 days are more than the longest month, and 10 fewer than the shortest, so the
             // result does not depend on the date of the run.
             TCase{"in last 1 month", [](TfmSearchDlg* d) { return d->DateLastMonthRB; }, "recent.txt"},
             TCase{"in last 31 days",
                   [](TfmSearchDlg* d) {
                       d->DaysUpDown->SetPosition(31);
                       return d->DateLastDaysRB;
                   },
                   "recent.txt"},
             TCase{"a range around the older",
                   [](TfmSearchDlg* d) {
                       // From the start of the day 41 days ago to the end of the day 39 days ago:
                       // the days through their date pickers, the times typed into their time pickers.
                       d->DateFromDTP->SetDateTime(Now() - 41);
                       // Whole days are used so that the time of day of the run plays no part: the
                       // file 40 days old lies in the middle day.
                       d->DateTillDTP->SetDateTime(Now() - 39);
                       for (auto [picker, keys] : {std::pair{d->TimeFromDTP, u"120000a"},
                                                   std::pair{d->TimeTillDTP, u"115959p"}})
                           for (const char16_t* k = keys; *k; ++k) {
                               // KeyPress may change the key it is given, hence the copy.
                               char16_t key = *k;
                               picker->KeyPress(key);
                           }
                       EXPECT_EQ(d->TimeFromDTP->GetText(), "12:00:00 AM");
                       EXPECT_EQ(d->TimeTillDTP->GetText(), "11:59:59 PM");
                       return d->DateCustomRB;
                   },
                   "older.txt"},
             TCase{"a range ending an hour before the recent one",
                   [](TfmSearchDlg* d) {
                       // The day comes from one picker and the time from the other, so both get
                       // the same moment. The range runs from 10 days and 12 hours ago to 10 days
                       // and 1 hour ago, just short of the recent file.
                       d->DateFromDTP->SetDateTime(Now() - 10.5);
                       d->TimeFromDTP->SetDateTime(Now() - 10.5);
                       // The 1.0 matters: 1 / 24 in integers is 0, and the range would end at the
                       // file's own time.
                       d->DateTillDTP->SetDateTime(Now() - 10 - 1.0 / 24);
                       d->TimeTillDTP->SetDateTime(Now() - 10 - 1.0 / 24);
                       return d->DateCustomRB;
                   },
                   nullptr},
         }) {
        SCOPED_TRACE(k.Name);
        TfmSearchDlg* d = NewDialog();
        d->QueryEdit->SetText("*.txt");
        d->DateCB->SetChecked(true);
        // Option runs first and fills the fields, then the radio button it returned is checked.
        k.Option(d)->SetChecked(true);
        d->FindButtonClick(d->FindButton);
        std::vector<std::string> names;
        for (TStaticLeaf* i : Found()) names.push_back(NameOf(i));
        // Names on a FAT volume may come back in capitals, so case is removed before comparing.
        for (std::string& n : names)
            std::transform(n.begin(), n.end(), n.begin(), [](unsigned char C) { return char(std::tolower(C)); });
        // A null Expected stands for an empty result. Comparing vectors also catches a file that
        // is listed twice.
        EXPECT_EQ(names, k.Expected ? std::vector<std::string>{k.Expected} : std::vector<std::string>{});
    }
}

}  // namespace
