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
#include "PageGrabs.h"
#include "diskmere/FileStateDisplay.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UdmResources.h"
#include "diskmere/UfrFiles.h"
#include "engine/recovery/RecoverySupport.h"
#include "engine/startup/QnEngineStartup.h"
#include "platform/FormatText.h"
#include "platform/Time.h"
#include "session/QnClient.h"
#include "ui/Grab.h"
#include "ui/WindowApi.h"

using namespace diskmere;
using namespace recovery;

namespace {

// ---- the peers' listing of one folder ----

struct TPeerEntry {
    std::string Name, Address;
    bool Folder = false, Deleted = false;
    int64_t Size = 0;
    std::string MTime;  // the page's text of the modification time; empty when not compared
};

// The file trees keep times as DOS date and time words (two-second steps),
// NTFS times included: fls's seconds are taken down to the step.
std::string FlsTimeText(const std::string& Field) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(Field.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6 || y == 0) return "";
    s -= s % 2;
    TDateTime t = 0;
    return TryEncodeDateTime(y, mo, d, h, mi, s, 0, t) ? DateTimeToStr(t) : "";
}

// "fls -p -l -z UTC" of one folder (the root without an address); system
// files, virtual entries and the volume label left out. A named stream
// ("file:name", NTFS) adds its size to its file's: a file's size in the
// tree counts all its streams.
std::vector<TPeerEntry> FlsFolder(const std::string& Image, int64_t Offset, const std::string& Type,
                                  const std::string& Address) {
    std::vector<TPeerEntry> out;
    std::istringstream lines(qntest::RunOrFail("fls -p -l -z UTC " + (Type.empty() ? "" : "-f " + Type + " ") +
                                               "-o " + std::to_string(Offset) + " " + qntest::ShellQuote(Image) +
                                               (Address.empty() ? "" : " " + Address)));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string s; std::getline(fields, s, '\t');) f.push_back(s);
        if (f.size() < 7 || f[0][0] == 'v' || f[0][0] == 'V') continue;
        std::istringstream head(f[0]);
        std::string type, addr;
        head >> type >> addr;
        TPeerEntry e;
        e.Deleted = addr == "*";
        if (e.Deleted) head >> addr;
        if (!addr.empty() && addr.back() == ':') addr.pop_back();
        e.Address = addr;
        e.Folder = type.size() > 2 && type[2] == 'd';
        e.Name = f[1];
        if (e.Name.find("(Volume Label Entry)") != std::string::npos || e.Name.starts_with("$") ||
            e.Name.starts_with(".HFS+ Private"))
            continue;
        e.MTime = FlsTimeText(f[2]);
        e.Size = std::stoll(f[6]);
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
    const std::string env = "HOME=" + qntest::ShellQuote(Dir.Path()) + " ";
    qntest::RunOrFail(env + "hmount " + qntest::ShellQuote(Image));
    const std::string text = qntest::RunOrFail(env + "hls -laR");
    qntest::Run(env + "humount");
    std::map<std::string, std::vector<TPeerEntry>> out;
    std::string folder;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (l.empty()) continue;
        if (l.front() == ':' && l.back() == ':') {
            folder = l.substr(1, l.size() - 2);
            std::replace(folder.begin(), folder.end(), ':', '/');
            continue;
        }
        // "d  N items  Mon DD hh:mm name" or "f  TYPE/CREA  rsrc  data  Mon DD hh:mm name".
        std::istringstream f(l);
        std::string kind, a, b, c, mon, day, time;
        TPeerEntry e;
        if (l[0] == 'd') {
            f >> kind >> a >> b >> mon >> day >> time;
            e.Folder = true;
        } else {
            f >> kind >> a >> b >> c >> mon >> day >> time;
            e.Size = std::stoll(c);
        }
        std::getline(f >> std::ws, e.Name);
        out[folder].push_back(e);
    }
    return out;
}

// ---- the page's rows ----

struct TShownRow {
    std::string Name, Size, MTime;
    TStaticLeaf* Item = nullptr;
    bool Folder = false, Deleted = false, Unknown = false;
    TColor Colour = clWindowText;
};

// DumpRows of the list with the items and name colours of its rows.
std::vector<TShownRow> ShownRows(TfrFiles* Page) {
    std::vector<TShownRow> out;
    std::istringstream dump(Page->FilesList->DumpRows());
    std::string line;
    std::getline(dump, line);  // the sort line
    TBitmap canvasOwner(4, 4);
    for (TVirtualNode* n = Page->FilesList->GetFirstVisible(); n; n = Page->FilesList->GetNextVisible(n)) {
        EXPECT_TRUE(std::getline(dump, line));
        // "   [x] name | size | count | time" (then " *" or " @").
        const size_t box = line.find("] ");
        std::vector<std::string> cells;
        std::string rest = line.substr(box + 2);
        for (size_t at; (at = rest.find(" | ")) != std::string::npos; rest.erase(0, at + 3)) cells.push_back(rest.substr(0, at));
        for (const char* mark : {" @", " *"})
            if (rest.ends_with(mark)) rest.resize(rest.size() - 2);
        cells.push_back(rest);
        TShownRow r;
        r.Item = Page->Row(n)->Item;
        r.Name = cells.at(0);
        r.Size = cells.at(1);
        r.MTime = cells.at(3);
        auto* folder = dynamic_cast<TST_Folder*>(r.Item);
        r.Folder = folder != nullptr;
        auto* file = dynamic_cast<TSL_File*>(r.Item);
        r.Deleted = folder ? folder->GetDeleted() : file->GetDeleted();
        r.Unknown = folder ? folder->GetUnknown() : file->GetUnknown();
        TCanvas* canvas = canvasOwner.GetCanvas();
        canvas->Font.Color = clWindowText;
        Page->FilesListPaintText(Page->FilesList, canvas, n, 0, ttNormal);
        r.Colour = canvas->Font.Color;
        out.push_back(r);
    }
    return out;
}

std::string SizeText(int64_t Size) {
    std::string s;
    SizeToKBString(s, static_cast<double>(Size));
    return s;
}

void Focus(TfrFiles* Page, TVirtualNode* Node) {
    Page->FoldersList->SetFocusedNode(Node);
    Page->FoldersList->SetSelected(Node, true);
}

class FilesPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InitializeEngineClasses();
        Common = new TdmCommon(nullptr);
        Resources = new TdmResources(nullptr);
    }
    static void TearDownTestSuite() {
        delete Resources;
        delete Common;
    }
    void SetUp() override {
        qntest::Settle();
        Form = std::make_unique<TForm>(nullptr);
        Form->SetBounds(0, 0, 1000, 640);
        Page = new TfrFiles(Form.get());
        Page->SetParent(Form.get());
        Page->SetBounds(0, 0, Form->GetClientWidth(), Form->GetClientHeight());
        Form->Show();
        qntest::Settle();
    }
    void TearDown() override {
        Form.reset();
        qntest::Settle();
    }
    void Attach(TQnClient& Client, TEngine* Engine) {
        Page->AttachClient(&Client);
        Page->EngineAvailable(15, Engine);
        qntest::Settle();
    }
    static TdmCommon* Common;
    static TdmResources* Resources;
    std::unique_ptr<TForm> Form;
    TfrFiles* Page = nullptr;
};
TdmCommon* FilesPageTest::Common = nullptr;
TdmResources* FilesPageTest::Resources = nullptr;

// ---- against the peers ----

struct TVolumeCase {
    std::string Disk;
    size_t Volume;
};

void PrintTo(const TVolumeCase& C, std::ostream* Out) { *Out << C.Disk << " volume " << C.Volume + 1; }

class FilesPageVolumes : public FilesPageTest, public testing::WithParamInterface<TVolumeCase> {};

// A recovered volume of the disk in a session of its own.
std::unique_ptr<TSession> Recover(const qntest::TempDir& Dir, const TDisk& Disk, const TVolume& Expected) {
    auto s = std::make_unique<TSession>(Dir, std::vector<std::string>{"drive 0 " + Disk.Image + " model=Rec serial=F-46"});
    int32_t item = Expected.Start != 0 ? s->VolumeAt(Expected.Start) : -1;
    if (item < 0) item = s->Physical();
    bool cancelled = true;
    if (s->Engine->QuickScanDrive(s->Drives().GetItemIdByIndex(item), cancelled, {}, {}, nullptr, FSAdapters) ==
        qsdrOk)
        s->SearchAndProcess(item);
    else {
        s->FullRecover(item);
        if (s->Selected().empty()) s->ProcessLayer1();
    }
    return s;
}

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
    ASSERT_EQ(s->Volumes().size(), 1u);
    TQnClient client;
    Attach(client, s->Engine.get());
    ASSERT_EQ(Page->FoldersList->GetRootNodeCount(), 1u);
    diskmeretest::SaveGrab(Form.get(), "files-" + c.Disk.substr(0, c.Disk.find('.')) + "-" + expected.Fs);

    std::map<std::string, std::vector<TPeerEntry>> hls;
    if (hfs) hls = HlsFolders(disk->Image, dir);
    // Folders to visit: the node, its path and its address for the peer.
    struct TVisit {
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
        std::map<std::string, const TPeerEntry*> byName;
        for (const TShownRow& r : shown)
            if (!((hfs || hfsPlus) && r.Deleted)) ours.insert((r.Folder ? "d " : "r ") + std::string(r.Deleted ? "* " : "") + r.Name);
        for (const TPeerEntry& e : peer) {
            theirs.insert((e.Folder ? "d " : "r ") + std::string(e.Deleted ? "* " : "") + e.Name);
            if (!byName.count(e.Name) || !e.Deleted) byName[e.Name] = &e;
        }
        EXPECT_EQ(ours, theirs);

        // The order: the folder's own child order, folders first.
        TST_Folder* folder = Page->NodeFolder(v.Node);
        std::vector<TStaticLeaf*> stored;
        for (int32_t i = 0; i < folder->GetChildrensCount(); ++i)
            if (dynamic_cast<TST_Folder*>(folder->GetChildren(i))) stored.push_back(folder->GetChildren(i));
        for (int32_t i = 0; i < folder->GetChildrensCount(); ++i)
            if (dynamic_cast<TSL_File*>(folder->GetChildren(i))) stored.push_back(folder->GetChildren(i));
        std::vector<TStaticLeaf*> order;
        for (const TShownRow& r : shown) order.push_back(r.Item);
        EXPECT_EQ(order, stored);

        for (const TShownRow& r : shown) {
            SCOPED_TRACE(r.Name);
            ++rows;
            EXPECT_EQ(r.Colour == clGray, r.Deleted || r.Unknown);
            grays += r.Colour == clGray;
            if (expected.Fs == "NTFS" && v.Path == "Compressed" && !r.Deleted) {
                EXPECT_EQ(r.Colour, clBlue);
                ++blues;
            }
            auto e = byName.find(r.Name);
            if (e == byName.end()) continue;  // counted above
            if (!r.Folder) EXPECT_EQ(r.Size, SizeText(e->second->Size));
            if (!hfs && !r.Folder && !e->second->MTime.empty()) EXPECT_EQ(r.MTime, e->second->MTime);
        }
        // The sub-folders: expanded through the tree, each visited with its address.
        Page->FoldersList->SetExpanded(v.Node, true);
        for (TVirtualNode* n = v.Node->FirstChild; n; n = n->NextSibling) {
            const std::string name = ItemName(Page->NodeFolder(n));
            if ((hfs || hfsPlus) && Page->NodeFolder(n)->GetDeleted()) continue;
            std::string address;
            if (!hfs) {
                auto e = byName.find(name);
                if (e == byName.end()) continue;  // a folder the peer does not list: counted above
                address = e->second->Address;
            }
            todo.push_back({n, v.Path.empty() ? name : v.Path + "/" + name, address});
        }
    }
    EXPECT_GE(folders, 3);
    EXPECT_GE(rows, 10);
    if (!hfs && !hfsPlus) EXPECT_GT(grays, 0) << "the builder removes files on every volume";
    if (expected.Fs == "NTFS") EXPECT_EQ(blues, 3);
}

std::string VolumeCaseName(const testing::TestParamInfo<TVolumeCase>& Info) {
    return Info.param.Disk.substr(0, Info.param.Disk.find('.')) + "_volume" + std::to_string(Info.param.Volume + 1);
}

INSTANTIATE_TEST_SUITE_P(Disks, FilesPageVolumes,
                         testing::Values(TVolumeCase{"mbr.img", 0}, TVolumeCase{"mbr.img", 1},
                                         TVolumeCase{"mbr.img", 2}, TVolumeCase{"gpt.img", 0},
                                         TVolumeCase{"gpt.img", 1}, TVolumeCase{"hfsplus.img", 0},
                                         TVolumeCase{"hfs.img", 0}),
                         VolumeCaseName);

}  // namespace
