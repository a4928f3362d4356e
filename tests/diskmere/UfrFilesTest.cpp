// The files page over real recovered volumes: every folder of the FAT, NTFS
// and HFS volumes the recovery-disk builder makes, shown through the page's
// tree and list, equals sleuthkit's (or hfsutils') listing of that folder;
// the client kinds and their filters; the edge cases of the tree and the
// list; header clicks, typed names, opening a row; and the layout batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>

#include "../ui/UITestSupport.h"
#include "FilesPageFixture.h"
#include "PageGrabs.h"
#include "diskmere/FileStateDisplay.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UdmResources.h"
#include "diskmere/UfrFiles.h"
#include "engine/files/FileNodesFixture.h"
#include "engine/recovery/RecoverySupport.h"
#include "engine/startup/QnEngineStartup.h"
#include "platform/FormatText.h"
#include "platform/Time.h"
#include "session/QnClient.h"
#include "ui/Grab.h"
#include "ui/Input.h"
#include "ui/WindowApi.h"

using namespace diskmere;
using namespace recovery;

namespace {

// ---- the peers' listing of one folder ----

struct TPeerEntry {
    // Address is the peer's own key for the item, such as 64-128-4 from fls, and is what FlsFolder
    // needs to list a sub-folder. Entries made from hls leave it empty, since that listing is
    // looked up by path.
    std::string Name, Address;
    bool Folder = false, Deleted = false;
    int64_t Size = 0;
    std::string MTime;  // the page's text of the modification time; empty when not compared
};

// The FAT and NTFS trees keep times as DOS date and time words (two-second
// steps), NTFS times included: fls's seconds are then taken down to the step.
std::string FlsTimeText(const std::string& Field, bool DosSteps) {
    // The scan stops after the seconds, so the zone that fls prints behind them is ignored. A
    // field that does not parse, has the year 0 or cannot be encoded gives an empty text, which
    // the caller takes as "do not compare".
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(Field.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6 || y == 0) return "";
    // 12:00:59 becomes 12:00:58, while an even second stays as it is.
    if (DosSteps) s -= s % 2;
    TDateTime t = 0;
    return TryEncodeDateTime(y, mo, d, h, mi, s, 0, t) ? DateTimeToStr(t) : "";
}

// "fls -p -l -z UTC" of one folder (the root without an address); system
// files, virtual entries and the volume label left out. A named stream
// ("file:name", NTFS) adds its size to its file's: a file's size in the
// tree counts all its streams.
std::vector<TPeerEntry> FlsFolder(const std::string& Image, int64_t Offset, const std::string& Type,
                                  const std::string& Address) {
    // Without a Type fls detects the file system itself. The offset is counted in sectors, as the
    // volume's start is, and the address at the end limits the listing to that one folder.
    std::vector<TPeerEntry> out;
    std::istringstream lines(qntest::RunOrFail("fls -p -l -z UTC " + (Type.empty() ? "" : "-f " + Type + " ") +
                                               "-o " + std::to_string(Offset) + " " + qntest::ShellQuote(Image) +
                                               (Address.empty() ? "" : " " + Address)));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string s; std::getline(fields, s, '\t');) f.push_back(s);
        // A long line has the type and address in field 0, the name in 1, the modification time in
        // 2 and the size in 6, so a line with fewer than seven fields cannot be read further down.
        // Virtual entries are recognised by their leading v or V.
        if (f.size() < 7 || f[0][0] == 'v' || f[0][0] == 'V') continue;
        // For a deleted folder, "d/d * 45:" gives type "d/d" and addr "*". The star sets Deleted,
        // the next word "45:" becomes the address, and its colon is cut off to leave "45". A live
        // item has no star, so its address is read at once.
        std::istringstream head(f[0]);
        std::string type, addr;
        head >> type >> addr;
        TPeerEntry e;
        e.Deleted = addr == "*";
        if (e.Deleted) head >> addr;
        if (!addr.empty() && addr.back() == ':') addr.pop_back();
        e.Address = addr;
        // The letter behind the slash decides, so "d/d" is a folder and "r/r" is not.
        e.Folder = type.size() > 2 && type[2] == 'd';
        e.Name = f[1];
        // These entries are dropped before the size and stream steps, so a stream of a $ file
        // cannot be added to anything either.
        if (e.Name.find("(Volume Label Entry)") != std::string::npos || e.Name.starts_with("$") ||
            e.Name.starts_with(".HFS+ Private"))
            continue;
        // An empty Type stands for FAT and NTFS here, because the caller passes "hfs" for HFS+.
        // HFS+ times are therefore compared to the exact second.
        e.MTime = FlsTimeText(f[2], Type.empty());
        e.Size = std::stoll(f[6]);
        // A stream line makes no row of its own. Its owner must already be in the list, and it
        // must match in name and in the address up to the first dash: 64-128-4 and 64-128-5 both
        // belong to 64. The address test keeps a live and a deleted file of the same name apart.
        if (const size_t colon = e.Name.find(':'); colon != std::string::npos) {
            const std::string file = e.Name.substr(0, colon);
            for (TPeerEntry& owner : out)
                if (owner.Name == file && owner.Address.substr(0, owner.Address.find('-')) ==
                                              e.Address.substr(0, e.Address.find('-')))
                    owner.Size += e.Size;
            continue;
        }
        out.push_back(e);
    }
    return out;
}

// "hls -laR" of the whole volume by folder path ("" the root, "a/b").
std::map<std::string, std::vector<TPeerEntry>> HlsFolders(const std::string& Image, const qntest::TempDir& Dir) {
    // The hfsutils commands remember the mounted volume in a file under HOME. Pointing HOME at the
    // test's own directory lets the three separate commands share that state without touching the
    // user's or another test's.
    const std::string env = "HOME=" + qntest::ShellQuote(Dir.Path()) + " ";
    qntest::RunOrFail(env + "hmount " + qntest::ShellQuote(Image));
    const std::string text = qntest::RunOrFail(env + "hls -laR");
    // The listing is already in text, so the result of the unmount is not looked at.
    qntest::Run(env + "humount");
    std::map<std::string, std::vector<TPeerEntry>> out;
    std::string folder;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (l.empty()) continue;
        // A folder header such as ":Documents:Sub:" becomes "Documents/Sub", the form in which the
        // tree walk builds its paths. The root's header may be a single colon: substr(1) of a
        // one-character string is still valid and gives the empty path.
        if (l.front() == ':' && l.back() == ':') {
            folder = l.substr(1, l.size() - 2);
            std::replace(folder.begin(), folder.end(), ':', '/');
            continue;
        }
        // "d  N items  Mon DD hh:mm name" or "f  TYPE/CREA  rsrc  data  Mon DD hh:mm name".
        std::istringstream f(l);
        // The words are taken by position. In a folder line a and b swallow the item count and the
        // word behind it; in a file line a is the type and creator, b the resource fork and c the
        // data fork.
        std::string kind, a, b, c, mon, day, time;
        TPeerEntry e;
        if (l[0] == 'd') {
            f >> kind >> a >> b >> mon >> day >> time;
            e.Folder = true;
        } else {
            f >> kind >> a >> b >> c >> mon >> day >> time;
            // The size is that of the data fork, so the page's size cell is compared without the
            // resource fork.
            e.Size = std::stoll(c);
        }
        // The blanks before the name are skipped and the rest of the line is taken whole, because
        // names contain spaces, as in "Read Me First.txt".
        std::getline(f >> std::ws, e.Name);
        // The entry belongs to the last header read. A folder with no items gets no key here, and
        // the caller's lookup with [] then yields an empty list for it.
        out[folder].push_back(e);
    }
    return out;
}

// ---- the page's rows ----

struct TShownRow {
    // What one row shows, partly as the text of the dump and partly as what the page's paint and
    // image handlers answer for it. Overlay and State start at -1, which the tests read as "no
    // picture".
    std::string Name, Size, MTime;
    TStaticLeaf* Item = nullptr;
    bool Folder = false, Deleted = false, Unknown = false;
    TColor Colour = clWindowText;
    int32_t Overlay = -1, State = -1;
};

// DumpRows of the list with the items and name colours of its rows.
std::vector<TShownRow> ShownRows(TfrFiles* Page) {
    // Two walks run in step: one dump line is read for each visible node, so the dump must list
    // the visible rows in the same order. Rows hidden by a filter are not in the result.
    std::vector<TShownRow> out;
    std::istringstream dump(Page->FilesList->DumpRows());
    std::string line;
    std::getline(dump, line);  // the sort line
    // The paint handler is called directly and needs a canvas to set the font colour on. A tiny
    // bitmap supplies one without painting the real list.
    TBitmap canvasOwner(4, 4);
    for (TVirtualNode* n = Page->FilesList->GetFirstVisible(); n; n = Page->FilesList->GetNextVisible(n)) {
        EXPECT_TRUE(std::getline(dump, line));
        // "   [x] name | size | count | time" (then " *" or " @").
        const size_t box = line.find("] ");
        std::vector<std::string> cells;
        // Everything up to and including "] " is cut off. The rest is split at " | ", so "a.txt |
        // 5 KB |  | time" gives four cells with an empty count in the third.
        std::string rest = line.substr(box + 2);
        for (size_t at; (at = rest.find(" | ")) != std::string::npos; rest.erase(0, at + 3)) cells.push_back(rest.substr(0, at));
        for (const char* mark : {" @", " *"})
            if (rest.ends_with(mark)) rest.resize(rest.size() - 2);
        // The last cell has no separator behind it, so it is added after the loop, once the
        // trailing mark has been cut from it. Otherwise the mark would become part of the time.
        cells.push_back(rest);
        TShownRow r;
        r.Item = Page->Row(n)->Item;
        // at() is used so that a dump line with too few cells throws instead of reading past the
        // end.
        r.Name = cells.at(0);
        r.Size = cells.at(1);
        r.MTime = cells.at(3);
        // An item is taken as a folder or a file, and the flags come from whichever cast
        // succeeded. The file pointer is used when the folder cast gave null.
        auto* folder = dynamic_cast<TST_Folder*>(r.Item);
        r.Folder = folder != nullptr;
        auto* file = dynamic_cast<TSL_File*>(r.Item);
        r.Deleted = folder ? folder->GetDeleted() : file->GetDeleted();
        r.Unknown = folder ? folder->GetUnknown() : file->GetUnknown();
        TCanvas* canvas = canvasOwner.GetCanvas();
        // The colour is reset for each row because the canvas is shared. Otherwise the gray of a
        // deleted row could be read again for the next row if the handler left the colour alone.
        canvas->Font.Color = clWindowText;
        Page->FilesListPaintText(Page->FilesList, canvas, n, 0, ttNormal);
        r.Colour = canvas->Font.Color;
        bool ghosted = false;
        Page->FilesListGetImageIndex(Page->FilesList, n, ikOverlay, 0, ghosted, r.Overlay);
        Page->FilesListGetImageIndex(Page->FilesList, n, ikState, 0, ghosted, r.State);
        out.push_back(r);
    }
    return out;
}

// Sizes are compared in the page's own rounded form. The cells do not hold bytes: EdgeCases
// expects "5 KB" for a folder of 5000 bytes.
std::string SizeText(int64_t Size) {
    std::string s;
    SizeToKBString(s, static_cast<double>(Size));
    return s;
}

// Focusing a tree node is what makes the page list that folder. Callers read the list straight
// afterwards, so the change has to take effect within these two calls.
void Focus(TfrFiles* Page, TVirtualNode* Node) {
    Page->FoldersList->SetFocusedNode(Node);
    Page->FoldersList->SetSelected(Node, true);
}

// Base of the page's tests: SetUp makes the form with the page, and Attach connects it to a client
// and an engine. The client is passed on by address, so it has to outlive its use by the page.
class FilesPageTest : public diskmeretest::FilesPageFixture {
public:
    void SetUp() override { MakeListPage(); }
    void TearDown() override {
        Form.reset();
        qntest::Settle();
    }
    void Attach(TQnClient& Client, TEngine* Engine) {
        // The client goes first, because its kind decides which filters and rows the page uses
        // when the engine arrives and the tree is filled.
        Page->AttachClient(&Client);
        Page->EngineAvailable(15, Engine);
        qntest::Settle();
    }
};

// ---- against the peers ----

struct TVolumeCase {
    // Name of the disk image and the index of the volume on it. The index counts from 0, but is
    // printed from 1 in messages and test names.
    std::string Disk;
    size_t Volume;
};

// GoogleTest finds this function by the argument's type and uses it in failure messages, instead
// of printing the bytes of the struct.
void PrintTo(const TVolumeCase& C, std::ostream* Out) { *Out << C.Disk << " volume " << C.Volume + 1; }

class FilesPageVolumes : public FilesPageTest, public testing::WithParamInterface<TVolumeCase> {};

// A recovered volume of the disk in a session of its own.
std::unique_ptr<TSession> Recover(const qntest::TempDir& Dir, const TDisk& Disk, const TVolume& Expected) {
    auto s = std::make_unique<TSession>(Dir, std::vector<std::string>{"drive 0 " + Disk.Image + " model=Rec serial=F-46"});
    // A start of 0 means the volume begins with the disk itself, so the physical drive is
    // recovered. The drive is also the fallback when no volume item is found at the start sector.
    int32_t item = Expected.Start != 0 ? s->VolumeAt(Expected.Start) : -1;
    if (item < 0) item = s->Physical();
    bool cancelled = true;
    // The quick scan decides the path. If it succeeds, its findings are searched and processed;
    // with another result the full recovery runs, and layer 1 is processed by hand only if that
    // left nothing selected.
    if (s->Engine->QuickScanDrive(s->Drives().GetItemIdByIndex(item), cancelled, {}, {}, nullptr, FSAdapters) ==
        qsdrOk)
        s->SearchAndProcess(item);
    else {
        s->FullRecover(item);
        if (s->Selected().empty()) s->ProcessLayer1();
    }
    return s;
}

// Walks the tree depth first from the volume root. At each folder the page's rows are compared
// with the peer's in name, kind and deleted state, then in order, colour, pictures, size and time.
// The sub-folders are then queued with the path and address the peer needs.
TEST_P(FilesPageVolumes, EveryFolderListsWhatThePeerLists) {
    const TVolumeCase& c = GetParam();
    QN_REQUIRE_RECOVERY_DISK(c.Disk);
    const TDisk* disk = Disks(c.Disk).Find(c.Disk);
    ASSERT_NE(disk, nullptr);
    const TVolume& expected = disk->Volumes.at(c.Volume);
    if (expected.Fs == "NTFS" && !Disks(c.Disk).NtfsFilled) GTEST_SKIP() << "no FUSE mount for ntfs-3g";
    const bool hfs = expected.Fs == "HFS", hfsPlus = expected.Fs == "HFS+";
    if (hfs) QN_REQUIRE_TOOL("hls");
    SCOPED_TRACE(expected.Fs + " at sector " + std::to_string(expected.Start));
    qntest::TempDir dir;
    std::unique_ptr<TSession> s = Recover(dir, *disk, expected);
    // With exactly one volume, the first tree node is sure to be the root of the volume under
    // test.
    ASSERT_EQ(s->Volumes().size(), 1u);
    TQnClient client;
    Attach(client, s->Engine.get());
    ASSERT_EQ(Page->FoldersList->GetRootNodeCount(), 1u);
    diskmeretest::SaveGrab(Form.get(), "files-" + c.Disk.substr(0, c.Disk.find('.')) + "-" + expected.Fs);

    std::map<std::string, std::vector<TPeerEntry>> hls;
    // hls lists the whole volume in one run, so its output is read once and looked up by path,
    // whereas fls is run anew for each folder by address.
    if (hfs) hls = HlsFolders(disk->Image, dir);
    // Folders to visit: the node, its path and its address for the peer.
    struct TVisit {
        // The node pointers wait in the queue while other folders are visited. They stay valid
        // because the walk expands nodes and does not collapse them: collapsing frees the
        // children, as EdgeCases shows.
        TVirtualNode* Node;
        std::string Path, Address;
    };
    std::vector<TVisit> todo{{Page->FoldersList->GetFirst(), "", ""}};
    int folders = 0, rows = 0, grays = 0, blues = 0;
    while (!todo.empty()) {
        const TVisit v = todo.back();
        todo.pop_back();
        SCOPED_TRACE("folder /" + v.Path);
        Focus(Page, v.Node);
        ASSERT_EQ(Page->GetCurrentNode(), v.Node);
        const std::vector<TShownRow> shown = ShownRows(Page);
        const std::vector<TPeerEntry> peer =
            hfs ? hls[v.Path] : FlsFolder(disk->Image, expected.Start, hfsPlus ? "hfs" : "", v.Address);
        ++folders;

        // The set of rows: name, kind, deleted. HFS peers list live items only.
        std::multiset<std::string> ours, theirs;
        // Points into peer, which stays unchanged until the end of this round.
        std::map<std::string, const TPeerEntry*> byName;
        for (const TShownRow& r : shown)
            if (!((hfs || hfsPlus) && r.Deleted)) ours.insert((r.Folder ? "d " : "r ") + std::string(r.Deleted ? "* " : "") + r.Name);
        for (const TPeerEntry& e : peer) {
            theirs.insert((e.Folder ? "d " : "r ") + std::string(e.Deleted ? "* " : "") + e.Name);
            // A name can occur twice, as a live and as a deleted item. The live one wins in either
            // order: it replaces a deleted entry found earlier, and a deleted one found later does
            // not replace it.
            if (!byName.count(e.Name) || !e.Deleted) byName[e.Name] = &e;
        }
        // Multisets are compared, so two rows with the same name and state must be matched by two
        // peer entries and not just one.
        EXPECT_EQ(ours, theirs);

        // The order: the folder's own child order, folders first.
        TST_Folder* folder = Page->NodeFolder(v.Node);
        // The expected order is built in two passes over the children, folders first and then
        // files, each group keeping the order in which the folder stores it.
        std::vector<TStaticLeaf*> stored;
        for (int32_t i = 0; i < folder->GetChildrensCount(); ++i)
            if (dynamic_cast<TST_Folder*>(folder->GetChildren(i))) stored.push_back(folder->GetChildren(i));
        for (int32_t i = 0; i < folder->GetChildrensCount(); ++i)
            if (dynamic_cast<TSL_File*>(folder->GetChildren(i))) stored.push_back(folder->GetChildren(i));
        std::vector<TStaticLeaf*> order;
        for (const TShownRow& r : shown) order.push_back(r.Item);
        // The item pointers are compared rather than names, so a swap of two items with equal
        // names is noticed as well.
        EXPECT_EQ(order, stored);

        for (const TShownRow& r : shown) {
            SCOPED_TRACE(r.Name);
            ++rows;
            // This checks both directions: a deleted or unknown item must be gray, and no other
            // item may be.
            EXPECT_EQ(r.Colour == clGray, r.Deleted || r.Unknown);
            grays += r.Colour == clGray;
            // A deleted item's picture is registered as overlay 0 of the list.
            if (r.Deleted) EXPECT_EQ(r.Overlay, 0);
            // The cast to a file is reached for non-folders only. Folders must have no state
            // picture.
            EXPECT_EQ(r.State, r.Folder ? -1 : StateIndex(static_cast<TSL_File*>(r.Item)));
            if (expected.Fs == "NTFS" && v.Path == "Compressed" && !r.Deleted) {
                EXPECT_EQ(r.Colour, clBlue);
                ++blues;
            }
            auto e = byName.find(r.Name);
            if (e == byName.end()) continue;  // counted above
            // Folder sizes are not compared: the page counts a folder's contents, while the peer's
            // figure is that of the folder entry itself.
            if (!r.Folder) EXPECT_EQ(r.Size, SizeText(e->second->Size));
            if (!hfs && !r.Folder && !e->second->MTime.empty()) EXPECT_EQ(r.MTime, e->second->MTime);
        }
        // The sub-folders: expanded through the tree, each visited with its address.
        Page->FoldersList->SetExpanded(v.Node, true);
        // The child nodes exist only after the node has been expanded, so this loop depends on the
        // call before it.
        for (TVirtualNode* n = v.Node->FirstChild; n; n = n->NextSibling) {
            const std::string name = ItemName(Page->NodeFolder(n));
            // The HFS peers list live items only, so there is nothing to compare a deleted
            // folder's contents with.
            if ((hfs || hfsPlus) && Page->NodeFolder(n)->GetDeleted()) continue;
            std::string address;
            if (!hfs) {
                auto e = byName.find(name);
                if (e == byName.end()) continue;  // a folder the peer does not list: counted above
                address = e->second->Address;
            }
            // A folder Sub found in Documents is queued with the path "Documents/Sub", and a
            // folder of the root with its bare name. For hls the address stays empty and the path
            // alone is the key.
            todo.push_back({n, v.Path.empty() ? name : v.Path + "/" + name, address});
        }
    }
    // These lower limits keep the test from passing without checking anything, for instance when
    // the tree stays empty and the loop ends after the root.
    EXPECT_GE(folders, 3);
    EXPECT_GE(rows, 10);
    if (!hfs && !hfsPlus) EXPECT_GT(grays, 0) << "the builder removes files on every volume";
    // The blue check sits inside a condition on the folder's name, so it would be skipped silently
    // if that folder were not visited. The count of 3 proves that it ran.
    if (expected.Fs == "NTFS") EXPECT_EQ(blues, 3);
}

std::string VolumeCaseName(const testing::TestParamInfo<TVolumeCase>& Info) {
    // GoogleTest allows only letters, digits and underscores in a parameter name, so the extension
    // with its dot is cut off: "mbr.img" with index 0 becomes "mbr_volume1".
    return Info.param.Disk.substr(0, Info.param.Disk.find('.')) + "_volume" + std::to_string(Info.param.Volume + 1);
}

INSTANTIATE_TEST_SUITE_P(Disks, FilesPageVolumes,
                         testing::Values(TVolumeCase{"mbr.img", 0}, TVolumeCase{"mbr.img", 1},
                                         TVolumeCase{"mbr.img", 2}, TVolumeCase{"gpt.img", 0},
                                         TVolumeCase{"gpt.img", 1}, TVolumeCase{"hfsplus.img", 0},
                                         TVolumeCase{"hfs.img", 0}),
                         VolumeCaseName);


// ---- client kinds ----

// Every row of every folder below Node, the tree's nodes expanded on the way.
void VisitAllRows(TfrFiles* Page, TVirtualNode* Node, const std::function<void(TVirtualNode*, TStaticLeaf*)>& Row) {
    // Each folder is focused first, so that the list holds its rows, and expanded afterwards, so
    // that its children exist to be queued. The rows are walked from GetFirst by siblings, which
    // also reaches rows hidden by a filter.
    std::vector<TVirtualNode*> todo{Node};
    while (!todo.empty()) {
        TVirtualNode* n = todo.back();
        todo.pop_back();
        Focus(Page, n);
        for (TVirtualNode* r = Page->FilesList->GetFirst(); r; r = r->NextSibling) Row(r, Page->Row(r)->Item);
        Page->FoldersList->SetExpanded(n, true);
        for (TVirtualNode* c = n->FirstChild; c; c = c->NextSibling) todo.push_back(c);
    }
}

// Folders give false, since the cast yields null for them. Deleted, unknown and raw files are the
// ones the undelete client keeps as rows.
bool NormalFile(TStaticLeaf* Item) {
    auto* f = dynamic_cast<TSL_File*>(Item);
    return f && !f->GetDeleted() && !f->GetUnknown() && !f->GetRaw();
}

// Shows one recovered engine to two kinds of client in turn. For undelete, normal files must not
// be rows at all; for partition recovery they stay rows and the filter merely changes their
// visibility.
TEST_F(FilesPageTest, KindsDecideWhetherNormalFilesAreRows) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    const TDisk& disk = *Disks("mbr.img").Find("mbr.img");
    if (!Disks("mbr.img").NtfsFilled) GTEST_SKIP() << "no FUSE mount for ntfs-3g";
    qntest::TempDir dir;
    std::unique_ptr<TSession> s = Recover(dir, disk, disk.Volumes.at(2));
    {
        // File undelete: normal files are hidden and left out of the lists.
        TQnGUndelete undelete;
        Attach(undelete, s->Engine.get());
        EXPECT_EQ(Page->FilesTabSheet->GetCaption(), "Deleted and Lost Files");
        EXPECT_FALSE(Page->ShowNormalCB->GetChecked());
        EXPECT_TRUE(Page->ShowDelCB->GetChecked() && Page->ShowLostCB->GetChecked());
        EXPECT_FALSE(Page->FilterGroup->GetVisible());
        int rows = 0;
        VisitAllRows(Page, Page->FoldersList->GetFirst(), [&](TVirtualNode*, TStaticLeaf* Item) {
            ++rows;
            EXPECT_FALSE(NormalFile(Item)) << ItemName(Item);
        });
        // Without a minimum number of rows, the check inside the callback could pass on an empty
        // tree.
        EXPECT_GT(rows, 3);
        // The page is detached while the undelete client still exists, as the client goes out of
        // scope at the end of this block. Afterwards the page must hold no nodes and no active
        // client.
        Page->EngineNotAvailable();
        EXPECT_EQ(Page->FoldersList->GetRootNodeCount(), 0u);
        EXPECT_EQ(Page->FilesList->GetRootNodeCount(), 0u);
        EXPECT_EQ(Page->GetActiveClient(), nullptr);
        EXPECT_FALSE(Page->ProcessButton->GetEnabled());
    }
    // Partition recovery: they are rows, hidden while their filter is off.
    s->Engine->GetFiles()->SetFilterShowNormal(true);
    TQnClient client;
    Attach(client, s->Engine.get());
    EXPECT_TRUE(Page->FilterGroup->GetVisible());
    EXPECT_TRUE(Page->ShowNormalCB->GetChecked());
    EXPECT_TRUE(Page->ProcessButton->GetEnabled() && Page->BackButton->GetEnabled());
    TVirtualNode* root = Page->FoldersList->GetFirst();
    // Counts the normal files of the root and reports whether they are all visible or all hidden.
    // Both flags start true; a visible row clears AllHidden and a hidden one clears AllVisible.
    // With no such rows both would stay true, which is why the count is checked too.
    auto normalRows = [&](bool& AllVisible, bool& AllHidden) {
        Focus(Page, root->FirstChild);  // away and back: the folder is shown again
        Focus(Page, root);
        int n = 0;
        AllVisible = AllHidden = true;
        for (TVirtualNode* r = Page->FilesList->GetFirst(); r; r = r->NextSibling)
            if (NormalFile(Page->Row(r)->Item)) {
                ++n;
                (Page->FilesList->GetIsVisible(r) ? AllHidden : AllVisible) = false;
            }
        return n;
    };
    bool visible = false, hidden = false;
    const int normal = normalRows(visible, hidden);
    EXPECT_GT(normal, 3);
    EXPECT_TRUE(visible);
    s->Engine->GetFiles()->SetFilterShowNormal(false);
    // The count must not change when the filter goes off: the rows are still nodes of the list,
    // but invisible.
    EXPECT_EQ(normalRows(visible, hidden), normal);
    EXPECT_TRUE(hidden);
    s->Engine->GetFiles()->SetFilterShowNormal(true);
    EXPECT_EQ(normalRows(visible, hidden), normal);
    EXPECT_TRUE(visible);
}

// No engine is given here, so what is checked follows from the client's kind alone. The second
// client replaces the first directly, and the controls hidden for photo recovery must come back.
TEST_F(FilesPageTest, AttachShowsTheButtonsOfTheKind) {
    TQnPhotoRecovery photo;
    Page->AttachClient(&photo);
    EXPECT_FALSE(Page->FindFileButton->GetVisible());
    EXPECT_FALSE(Page->SearchFilesButton->GetVisible());
    EXPECT_FALSE(Page->FilterGroup->GetVisible());
    EXPECT_TRUE(Page->PhotoHintLabel->GetVisible());
    EXPECT_EQ(Page->PhotoHintLabel->GetCaption().substr(0, 30), "The Volume Recover and Undelet");
    TQnMacRecovery mac;
    Page->AttachClient(&mac);
    EXPECT_TRUE(Page->FindFileButton->GetVisible() && Page->SearchFilesButton->GetVisible());
    EXPECT_TRUE(Page->FilterGroup->GetVisible() && Page->ApplyFilterButton->GetVisible());
    EXPECT_FALSE(Page->PhotoHintLabel->GetVisible());
    // Without an engine nothing of the page acts.
    Page->FillFoldersTree();
    // Starts as true, so that the false afterwards proves OpenItem wrote the answer itself.
    bool opened = true;
    Page->OpenItem(nullptr, opened);
    EXPECT_FALSE(opened);
    EXPECT_EQ(Page->FoldersList->GetRootNodeCount(), 0u);
    EXPECT_FALSE(Page->ProcessButton->GetEnabled());
}

// ---- trees of the file-tree tests' builders ----

class FilesPageTrees : public FilesPageTest {
public:
    // A static function hides that of the base class, and GoogleTest calls just the most derived
    // one, so the base's has to be called by hand.
    static void SetUpTestSuite() {
        FilesPageTest::SetUpTestSuite();
        RegisterTestNodeClasses();
    }
    void SetUp() override {
        FilesPageTest::SetUp();
        Engine = NewStatic<TEngine>();
    }
    // The order matters: the page lets go of the engine's items, then the form is destroyed, and
    // the engine is freed last. Freed earlier, it would leave the page's rows pointing at dead
    // items.
    void TearDown() override {
        Page->EngineNotAvailable();
        FilesPageTest::TearDown();
        Engine.reset();
    }
    // A volume whose root holds two folders (one empty, one with a file)
    // and files of distinct sizes and times, as many as asked.
    TTestFolder* AddVolume(const char16_t* RootName, int Files = 3) {
        auto* volume = NewStaticChild<TTestVolume>(*Engine->GetFiles());
        TTestFolder* root = AddFolder(*volume, RootName);
        TTestFolder* empty = AddFolder(*root, u"Empty");
        empty->MTime = 0;
        TTestFolder* docs = AddFolder(*root, u"Docs");
        // The fraction is the time of day, so .5 is noon.
        docs->MTime = 46000.5;
        AddFile(*docs, u"inner.txt", 5000)->MTime = 46001;
        // The three columns must sort differently. Names rise with i; sizes jump about (1, 7920,
        // 15839, and for i = 13 back to 2948); times do so too (offsets 0, 3.7, 7.4, 1.1 days).
        // Names keep three digits, so text order is number order. The times repeat after 100
        // files.
        for (int i = 0; i < Files; ++i) {
            const std::u16string name = u"file" + Utf8ToUtf16(std::to_string(100 + i)) + u".txt";
            TTestFile* f = AddFile(*root, name.c_str(), (i * 7919) % 100000 + 1);
            f->MTime = 46000 + ((i * 37) % 100) / 10.0;
        }
        // Runs last because the totals of a folder can be taken only once its contents are
        // complete.
        CountBottomUp(*root);
        return root;
    }
    // Attaching fills the tree, so volumes have to be added before this call.
    void Show() {
        Attach(Client, Engine.get());
    }
    std::string Dump() { return Page->FilesList->DumpRows(); }
    // The rows' names in order, folders marked with "/".
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (TVirtualNode* r = Page->FilesList->GetFirst(); r; r = r->NextSibling)
            out.push_back(ItemName(Page->Row(r)->Item) + (dynamic_cast<TST_Folder*>(Page->Row(r)->Item) ? "/" : ""));
        return out;
    }
    void ClickHeader(TColumnIndex Column, TMouseButton Button = mbLeft) {
        // The point lies 20 pixels inside the column, corrected by the list's horizontal scroll.
        // The header is above the client area, hence the negative y in the next line.
        const int32_t x = Page->FilesList->Header.Columns.ColumnLeft(Column) + 20 + Page->FilesList->GetOffsetX();
        Mouse()->MoveTo(Page->FilesList, x, -8);
        Mouse()->Click(Button);
        Mouse()->MoveTo({0, 0});
        qntest::Settle();
    }
    std::unique_ptr<TEngine> Engine;
    // A member rather than a local of the test, so it still exists when TearDown detaches the
    // page.
    TQnClient Client;
};

// The cases share one page. After each of them the page is detached and gets a new, empty engine,
// so a case starts without the volumes of the one before.
TEST_F(FilesPageTrees, EdgeCases) {
    struct TCase {
        const char* Name;
        std::function<void(FilesPageTrees&)> Check;
    };
    const TCase cases[] = {
        {"an engine with no volume shows an empty tree and list",
         [](FilesPageTrees& T) {
             T.Show();
             EXPECT_EQ(T.Page->FoldersList->GetRootNodeCount(), 0u);
             EXPECT_EQ(T.Page->FilesList->GetRootNodeCount(), 0u);
             EXPECT_EQ(T.Page->GetCurrentNode(), nullptr);
         }},
        {"one volume root is expanded at once",
         [](FilesPageTrees& T) {
             T.AddVolume(u"1 FAT(ONE)");
             T.Show();
             TVirtualNode* first = T.Page->FoldersList->GetFirst();
             EXPECT_TRUE(T.Page->FoldersList->GetExpanded(first));
             EXPECT_EQ(T.Page->GetCurrentNode(), first);
             EXPECT_EQ(first->ChildCount, 2u);
         }},
        {"two volume roots stay collapsed, sorted, the first focused",
         [](FilesPageTrees& T) {
             T.AddVolume(u"2 NTFS(b)");
             // Added second but expected first, so the order of the roots comes from sorting and
             // not from insertion.
             T.AddVolume(u"1 fat(A)");
             T.Show();
             TVirtualNode* first = T.Page->FoldersList->GetFirst();
             EXPECT_EQ(ItemName(T.Page->NodeFolder(first)), "1 fat(A)");
             EXPECT_FALSE(T.Page->FoldersList->GetExpanded(first));
             EXPECT_FALSE(T.Page->FoldersList->GetExpanded(first->NextSibling));
             EXPECT_EQ(T.Page->FoldersList->GetFocusedNode(), first);
             EXPECT_EQ(T.Page->GetCurrentNode(), first);
         }},
        {"every sortable column in either direction lists folders first",
         [](FilesPageTrees& T) {
             T.AddVolume(u"1 FAT(X)", 6);
             T.Show();
             // Columns 3 and 4 are left out; the next case shows that a click on column 3 does not
             // sort.
             for (TColumnIndex column : {0, 1, 2, 5, 6, 7})
                 for (TSortDirection direction : {sdAscending, sdDescending}) {
                     SCOPED_TRACE("column " + std::to_string(column) + (direction ? " descending" : " ascending"));
                     T.Page->FilesList->Header.SetSortColumn(column);
                     T.Page->FilesList->Header.SetSortDirection(direction);
                     T.Page->FilesList->Sort(nullptr, column, direction);
                     const std::vector<std::string> names = T.Names();
                     // Two folders and the six files asked for.
                     ASSERT_EQ(names.size(), 8u);
                     EXPECT_TRUE(names[0].ends_with("/") && names[1].ends_with("/")) << names[0] << names[1];
                     if (column == 0)
                         EXPECT_EQ(names[2], direction == sdAscending ? "file100.txt" : "file105.txt");
                 }
         }},
        {"a click on the Selected Size header changes nothing",
         [](FilesPageTrees& T) {
             T.AddVolume(u"1 FAT(X)", 6);
             T.Show();
             // The column is hidden by default, so it is switched on through the menu before its
             // header can be clicked.
             T.Page->ColumnsMenuPopup(T.Page->ColumnsMenu);
             T.Page->FilesShowHideColumnsClick(T.Page->ColumnItem(3));
             ASSERT_TRUE(T.Page->FilesList->Header.Columns.GetItem(3)->Visible());
             // The dump begins with the sort line, so comparing whole dumps covers the sort column
             // and direction as well as the order of the rows.
             const std::string before = T.Dump();
             T.ClickHeader(3);
             EXPECT_EQ(T.Dump(), before);
             T.ClickHeader(1, mbMiddle);  // not the left button
             EXPECT_EQ(T.Dump(), before);
         }},
        {"collapsing an ancestor of the shown folder shows the collapsed node",
         [](FilesPageTrees& T) {
             T.AddVolume(u"1 FAT(X)");
             T.AddVolume(u"2 FAT(Y)");
             T.Show();
             TVirtualNode* root = T.Page->FoldersList->GetFirst();
             T.Page->FoldersList->SetExpanded(root, true);
             // AddVolume adds Empty before Docs, and sub-folders keep that order in the tree, so
             // the second child is Docs.
             TVirtualNode* docs = root->FirstChild->NextSibling;
             Focus(T.Page, docs);
             EXPECT_EQ(T.Names(), std::vector<std::string>{"inner.txt"});
             // This frees the root's child nodes, so docs must not be used from here on.
             T.Page->FoldersList->SetExpanded(root, false);
             EXPECT_EQ(T.Page->GetCurrentNode(), root);
             // Two folders and three files: the list now shows the root instead of Docs.
             EXPECT_EQ(T.Names().size(), 5u);
             EXPECT_EQ(root->ChildCount, 0u);  // freed; made again on the next expansion
             T.Page->FoldersList->SetExpanded(root, true);
             EXPECT_EQ(root->ChildCount, 2u);
         }},
        {"a time of exactly 0 and a folder without files show empty cells",
         [](FilesPageTrees& T) {
             T.AddVolume(u"1 FAT(X)", 1);
             T.Show();
             // Empty: no count, no time; Docs: its count and time.
             EXPECT_EQ(FilesListCellText(T.Page->Row(T.Page->FilesList->GetFirst())->Item, 2), "");
             EXPECT_EQ(FilesListCellText(T.Page->Row(T.Page->FilesList->GetFirst())->Item, 5), "");
             TStaticLeaf* docs = T.Page->Row(T.Page->FilesList->GetFirst()->NextSibling)->Item;
             EXPECT_EQ(FilesListCellText(docs, 2), "1");
             EXPECT_EQ(FilesListCellText(docs, 5), DateTimeToStr(46000.5));
             EXPECT_EQ(FilesListCellText(docs, 1), "5 KB");
             EXPECT_EQ(FilesListCellText(docs, 3), "");
             EXPECT_EQ(FilesListCellText(docs, 4), "");
             // Files come after the folders, so the last visible row is the single file, whose
             // size is 0 * 7919 + 1 = 1.
             TStaticLeaf* file = T.Page->Row(T.Page->FilesList->GetLastVisible())->Item;
             EXPECT_EQ(FilesListCellText(file, 2), "");
             EXPECT_EQ(FilesListCellText(file, 6), "");  // CTime 0
             EXPECT_EQ(FilesListCellText(file, 1), SizeText(1));
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Check(*this);
        // Detaching comes before the assignment, which frees the old engine and its items. An
        // ASSERT failing inside a case leaves just that lambda, so this cleanup runs even then.
        Page->EngineNotAvailable();
        Engine = NewStatic<TEngine>();
    }
}

TEST_F(FilesPageTrees, HeaderClicksSortAndKeepTheSelectedRowInView) {
    AddVolume(u"1 FAT(X)", 60);
    Show();
    EXPECT_EQ(Dump().substr(0, Dump().find('\n')), "sort: column 0 ascending");
    TVirtualNode* pick = Page->FilesList->GetFirst();
    // Row 40 counted from 0 is file138, behind two folders and 38 files. Its size is 38 * 7919 %
    // 100000 + 1 = 923, the second smallest. Sorting by size thus takes it near the top and then
    // near the bottom, so the list has to scroll to keep it in view.
    for (int i = 0; i < 40; ++i) pick = pick->NextSibling;
    Page->FilesList->SetFocusedNode(pick);
    Page->FilesList->SetSelected(pick, true);
    TStaticLeaf* picked = Page->Row(pick)->Item;
    auto inView = [&] {
        const TRect r = Page->FilesList->GetDisplayRect(pick);
        return r.Top >= 0 && r.Bottom <= Page->FilesList->GetClientHeight();
    };
    // Folders are left out because they stay on top in both directions and would break the sorted
    // sequence.
    auto sizes = [&] {
        std::vector<int64_t> out;
        for (TVirtualNode* r = Page->FilesList->GetFirst(); r; r = r->NextSibling)
            if (auto* f = dynamic_cast<TSL_File*>(Page->Row(r)->Item)) out.push_back(f->GetFileSize());
        return out;
    };
    ClickHeader(1);
    EXPECT_EQ(Page->FilesList->Header.GetSortColumn(), 1);
    std::vector<int64_t> ascending = sizes();
    EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end()));
    EXPECT_TRUE(inView());
    // A second click on the column already sorted by turns the direction round.
    ClickHeader(1);
    EXPECT_EQ(Page->FilesList->Header.GetSortDirection(), sdDescending);
    std::vector<int64_t> descending = sizes();
    std::reverse(descending.begin(), descending.end());
    EXPECT_EQ(descending, ascending);
    EXPECT_TRUE(inView());
    ClickHeader(5);
    EXPECT_EQ(Page->FilesList->Header.GetSortColumn(), 5);
    EXPECT_EQ(Page->FilesList->Header.GetSortDirection(), sdDescending);  // kept
    std::vector<TDateTime> times;
    for (TVirtualNode* r = Page->FilesList->GetFirst(); r; r = r->NextSibling)
        if (auto* f = dynamic_cast<TSL_File*>(Page->Row(r)->Item)) times.push_back(f->GetMTime());
    // Read from the back, the times must rise, which means they fall from top to bottom.
    EXPECT_TRUE(std::is_sorted(times.rbegin(), times.rend()));
    EXPECT_TRUE(Names()[0].ends_with("/"));
    // Sorting moves the nodes and leaves each with its item, so the pointer taken before the
    // clicks still names the same file.
    EXPECT_EQ(Page->Row(pick)->Item, picked);
    EXPECT_TRUE(Page->FilesList->GetSelected(pick));
    EXPECT_TRUE(inView());
}

TEST_F(FilesPageTrees, ColumnsMenuShowsAndHidesColumns) {
    AddVolume(u"1 FAT(X)");
    Show();
    Page->ColumnsMenuPopup(Page->ColumnsMenu);
    // The columns visible by default, by index: 0, 1, 2 and 5.
    const bool shown[8] = {true, true, true, false, false, true, false, false};
    for (int32_t tag = 0; tag <= 7; ++tag) {
        SCOPED_TRACE(tag);
        TMenuItem* item = Page->ColumnItem(tag);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Checked, shown[tag]);
        // Column 0, the name, has a disabled entry, so the menu cannot hide it.
        EXPECT_EQ(item->Enabled, tag != 0);
        EXPECT_EQ(item->Caption, Page->FilesList->Header.Columns.GetItem(tag)->Text);
    }
    EXPECT_TRUE(Page->MListMode->Checked && !Page->MThumbsMode->Checked);
    EXPECT_EQ(Page->MThumbsSize->GetCount(), 3);
    EXPECT_TRUE(Page->MThumbsSize->GetItem(1)->Checked);
    // The same handler works both ways: it hides column 1, which is shown, and shows column 6,
    // which is hidden.
    Page->FilesShowHideColumnsClick(Page->ColumnItem(1));
    EXPECT_FALSE(Page->FilesList->Header.Columns.GetItem(1)->Visible());
    Page->FilesShowHideColumnsClick(Page->ColumnItem(6));
    EXPECT_TRUE(Page->FilesList->Header.Columns.GetItem(6)->Visible());
    // The check marks are brought up to date when the menu pops up, so the handler is run again
    // before they are read.
    Page->ColumnsMenuPopup(Page->ColumnsMenu);
    EXPECT_FALSE(Page->ColumnItem(1)->Checked);
    EXPECT_TRUE(Page->ColumnItem(6)->Checked);
}

// ---- typing a name and opening a row, on the FAT16 volume ----

TEST_F(FilesPageTest, TypedNamesFocusVisibleRowsAndEnterOpensFolders) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    const TDisk& disk = *Disks("mbr.img").Find("mbr.img");
    qntest::TempDir dir;
    std::unique_ptr<TSession> s = Recover(dir, disk, disk.Volumes.at(1));
    TQnClient client;
    Attach(client, s->Engine.get());
    TVirtualNode* root = Page->FoldersList->GetFirst();
    EXPECT_FALSE(Page->AMoveUp->GetEnabled());  // a volume root
    auto focusedName = [&] {
        TFilesListRow* row = Page->Row(Page->FilesList->GetFocusedNode());
        return row ? ItemName(row->Item) : std::string("(none)");
    };
    Page->FilesList->SetFocus();
    qntest::Settle();
    // Lower case finds "Read Me First.txt" and "PIC" below finds "Pictures": the search goes by
    // the beginning of the name and ignores case.
    TypeText(Page->FilesList, "read");
    EXPECT_EQ(focusedName(), "Read Me First.txt");
    // Moving the test clock on ends the typed sequence. Otherwise "PIC" would be added to "read"
    // and match nothing.
    qntest::Clock().Advance(2000);
    TypeText(Page->FilesList, "PIC");
    EXPECT_EQ(focusedName(), "Pictures");
    qntest::Clock().Advance(2000);
    // A deleted row hidden by the filter is never found.
    s->Engine->GetFiles()->SetFilterShowDeleted(false);
    // A changed filter takes effect when a folder is shown anew, so the focus goes to another
    // folder and back.
    Focus(Page, root->FirstChild);
    Focus(Page, root);
    TVirtualNode* removed = nullptr;
    // Walks the siblings and not the visible rows, since the row looked for is a hidden one.
    for (TVirtualNode* r = Page->FilesList->GetFirst(); r; r = r->NextSibling)
        if (ItemName(Page->Row(r)->Item) == "Removed Root File.txt") removed = r;
    ASSERT_NE(removed, nullptr);
    EXPECT_FALSE(Page->FilesList->GetIsVisible(removed));
    Page->FilesList->SetFocusedNode(Page->FilesList->GetFirstVisible());
    TypeText(Page->FilesList, "remov");
    EXPECT_NE(Page->FilesList->GetFocusedNode(), removed);
    qntest::Clock().Advance(2000);
    s->Engine->GetFiles()->SetFilterShowDeleted(true);
    Focus(Page, root->FirstChild);
    Focus(Page, root);

    // Enter on a folder row opens it.
    TVirtualNode* documents = nullptr;
    for (TVirtualNode* r = Page->FilesList->GetFirst(); r; r = r->NextSibling)
        if (ItemName(Page->Row(r)->Item) == "Documents") documents = r;
    ASSERT_NE(documents, nullptr);
    TStaticLeaf* folder = Page->Row(documents)->Item;
    Page->FilesList->SetFocusedNode(documents);
    EXPECT_EQ(Page->GetCurrentItem(), folder);
    PressKey(Page->FilesList, VK_RETURN);
    qntest::Settle();
    ASSERT_NE(Page->GetCurrentNode(), root);
    // The tree node now current must stand for the same item as the row on which Enter was
    // pressed.
    EXPECT_EQ(Page->NodeFolder(Page->GetCurrentNode()), folder);
    EXPECT_TRUE(Page->FoldersList->GetSelected(Page->GetCurrentNode()));
    EXPECT_EQ(Page->FilesList->GetFocusedNode(), Page->FilesList->GetFirstVisible());
    EXPECT_TRUE(Page->FilesList->GetSelected(Page->FilesList->GetFirstVisible()));
    EXPECT_TRUE(Page->AMoveUp->GetEnabled());
    // Back at the root (the tree's own way up): the folder's row is focused again.
    Focus(Page, root);
    EXPECT_FALSE(Page->AMoveUp->GetEnabled());
    EXPECT_EQ(Page->GetCurrentItem(), folder);
    // A double click on a file row opens it (the preview), a folder stays.
    bool opened = false;
    // Folders come first, so the last visible row is a file. OpenItem is called directly, without
    // a mouse event.
    Page->OpenItem(Page->Row(Page->FilesList->GetLastVisible())->Item, opened);
    EXPECT_TRUE(opened);
    EXPECT_EQ(Page->GetCurrentNode(), root);
}

// Two volumes are added because a single root would be expanded at once, and the effect of the
// click could not be seen.
TEST_F(FilesPageTrees, MouseOnTheTreeExpandsOnlyWhileHeld) {
    AddVolume(u"1 FAT(X)");
    AddVolume(u"2 FAT(Y)");
    Show();
    TVirtualNode* second = Page->FoldersList->GetFirst()->NextSibling;
    const TRect r = Page->FoldersList->GetDisplayRect(second);
    ClickControl(Page->FoldersList, 60, r.Top + r.Height() / 2);
    qntest::Settle();
    EXPECT_EQ(Page->GetCurrentNode(), second);
    EXPECT_TRUE(Page->FoldersList->GetExpanded(second));
    // Automatic expansion must be off again after the button is released, or the key press below
    // would expand the first root.
    EXPECT_EQ(Page->FoldersList->TreeOptions.AutoOptions & toAutoExpand, 0u);
    // Keys move without expanding.
    PressKey(Page->FoldersList, VK_HOME);
    qntest::Settle();
    EXPECT_EQ(Page->GetCurrentNode(), Page->FoldersList->GetFirst());
    EXPECT_FALSE(Page->FoldersList->GetExpanded(Page->FoldersList->GetFirst()));
}

// ---- layout ----

TEST_F(FilesPageTrees, LayoutPlacesThePartsInOneBatch) {
    AddVolume(u"1 NTFS(X)");
    Show();
    const int32_t bevel = Page->SpacingBevel->GetWidth();
    for (auto [w, h] : {std::pair{800, 600}, {1200, 700}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        auto recorder = std::make_shared<TDeferRecorder>();
        SetDeferRecorder(recorder);
        // Both the form and the page change size while the recorder is set, yet just one batch is
        // expected from the two calls.
        Form->SetClientSize(w, h);
        Page->SetBounds(0, 0, w, h);
        // The recorder is taken away before Settle, so that later layout work is not counted.
        SetDeferRecorder(nullptr);
        qntest::Settle();
        // For 800 x 600 the right panel spans x 646 to 800, the page control ends at 646 and 584,
        // and the bottom panel fills the 16 pixels under it.
        EXPECT_EQ(Page->RightPanel->GetBoundsRect(), (TRect{w - 154, 0, w, h}));
        EXPECT_EQ(Page->PageControl->GetBoundsRect(), (TRect{bevel, 8, w - 154, h - 16}));
        EXPECT_EQ(Page->BottomPanel->GetBoundsRect(), (TRect{0, h - 16, w - 154, h}));
        // Stops the test if there is no batch, since the next line reads the first one. Its three
        // moves are the three parts checked above.
        ASSERT_EQ(recorder->Batches.size(), 1u);
        EXPECT_EQ(recorder->Batches[0].size(), 3u);
        EXPECT_EQ(recorder->Repaints, 1);
        EXPECT_EQ(Page->BackDropDownButton->GetLeft(), Page->BackDDButton->GetLeft() + Page->BackDDButton->GetWidth());
        EXPECT_EQ(Page->ForwardDropDownButton->GetLeft(),
                  Page->ForwardDDButton->GetLeft() + Page->ForwardDDButton->GetWidth());
    }
    // The picture at named points: the page colour at the gap above the
    // page control, the list's white body, a white row face in the right
    // panel's button column stays the page colour around the buttons.
    diskmeretest::SaveGrab(Form.get(), "files-layout");
    const TGrabbedImage picture = GrabControl(Page);
    auto rgb = [&](int32_t X, int32_t Y) { return picture.Pixel(X, Y) & 0xFFFFFF; };
    // PageColor keeps red in its lowest byte, while the picture's pixels have blue there, so the
    // outer bytes are swapped: 0x102030 becomes 0x302010.
    const uint32_t page = ((PageColor & 0xFF) << 16) | (PageColor & 0xFF00) | ((PageColor >> 16) & 0xFF);
    EXPECT_EQ(rgb(400, 3), page);                    // above the page control
    EXPECT_EQ(rgb(1200 - 4, 350), page);             // the right panel's edge
    // The list's point is turned into screen coordinates and the page's origin subtracted, which
    // gives its place in the picture of the page. The volume has just five rows, so y = 400 lies
    // well below them.
    const TPoint body = Page->FilesList->ClientToScreen({300, 400});
    const TPoint origin = Page->ClientToScreen({0, 0});
    EXPECT_EQ(rgb(body.X - origin.X, body.Y - origin.Y), 0xFFFFFFu);  // below the last row
}
}  // namespace
