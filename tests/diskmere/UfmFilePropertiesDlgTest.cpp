// The file properties dialog over volumes the recovery-disk builder (and the
// tests themselves) make and the real engine recovers, against sleuthkit's
// reading of the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "../ui/UITestSupport.h"
#include "FilesPageFixture.h"
#include "diskmere/PartitionRecordGroups.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UdmResources.h"
#include "diskmere/UfmFilePropertiesDlg.h"
#include "diskmere/UfrFiles.h"
#include "engine/QnFilesProcessingRoot.h"
#include "engine/base/QnUtils.h"
#include "engine/fat/QnFATfsStructs.h"
#include "engine/files/QnFilesFSNodes.h"
#include "engine/hfsadapter/QnHFSFiles.h"
#include "engine/recovery/RecoverySupport.h"
#include "engine/startup/QnEngineStartup.h"
#include "platform/Dispatcher.h"
#include "platform/FormatText.h"
#include "session/QnClient.h"
#include "ui/Dialogs.h"
#include "ui/Grab.h"

using namespace diskmere;
using namespace recovery;

namespace diskmeretest {
// These two are declared by hand instead of through a header, so a changed parameter list in their
// definitions shows up when the test links, not when this file compiles.
std::string ViewerHexLine(TForm* Window, int64_t Index);
std::string ViewerFileName(TForm* Window);
}

namespace {

// Queues the call and returns at once. That is what lets a test plan its work on a dialog before
// the blocking modal call: the queued call then runs from inside the modal loop.
void Later(std::function<void()> Call) { GetDispatcher()->Post(std::move(Call)); }
std::string Q(const std::string& S) { return qntest::ShellQuote(S); }

// Every row of the inspector by the path of display names, "A/B/Name".
void CollectRows(const TJvCustomInspectorItem* Item, const std::string& Prefix,
                 std::map<std::string, std::string>& Out) {
    // A category contributes only its prefix and no entry of its own, so an empty category leaves
    // no trace in Out. Of two leaves with the same path the later one wins. A slash inside a
    // display name is kept as it is, so such a row has a key here although Find would split the
    // name and miss it.
    for (int32_t i = 0; i < Item->GetCount(); ++i) {
        const TJvCustomInspectorItem* c = Item->GetItems(i);
        const std::string path = Prefix + c->GetDisplayName();
        if (c->IsCategory()) CollectRows(c, path + "/", Out);
        else Out[path] = c->GetDisplayValue();
    }
}
std::map<std::string, std::string> Rows(const TJvInspector& Inspector) {
    std::map<std::string, std::string> out;
    CollectRows(Inspector.Root(), "", out);
    return out;
}

// Walks one path part per recursion: for "A/B/Name" the first child called "A" is searched for
// "B/Name". Only the first child of a given name is followed, with no return to a later namesake.
// A path ending in "/" asks for a child with an empty name, which is why callers cut the trailing
// slash off their prefixes. A null Item gives null.
TJvCustomInspectorItem* Find(TJvCustomInspectorItem* Item, const std::string& Path) {
    const size_t slash = Path.find('/');
    const std::string head = Path.substr(0, slash);
    for (int32_t i = 0; Item && i < Item->GetCount(); ++i)
        if (Item->GetItems(i)->GetDisplayName() == head)
            return slash == std::string::npos ? Item->GetItems(i) : Find(Item->GetItems(i), Path.substr(slash + 1));
    return nullptr;
}

// Keeps the inspector's order, which some tests compare exactly. A null Item gives an empty list,
// so the result of Find can be passed in unchecked.
std::vector<std::string> ChildNames(const TJvCustomInspectorItem* Item) {
    std::vector<std::string> out;
    for (int32_t i = 0; Item && i < Item->GetCount(); ++i) out.push_back(Item->GetItems(i)->GetDisplayName());
    return out;
}

// One $DATA (or HFS fork) attribute as istat lists it.
struct TAttribute {
    std::string Name;  // "" for the unnamed one
    bool Resident = false;
    std::vector<int64_t> Clusters;  // istat's list, 0 for a sparse cluster
};

// Reads the attribute list as a small state machine: a "Type:" line opens an attribute, and the
// lines of numbers below it belong to it until the next "Type:" line. inData becomes true only
// together with a push to out, so out.back() always has an element to refer to.
std::vector<TAttribute> IstatData(const std::string& Output) {
    std::vector<TAttribute> out;
    // Without the heading find gives npos, which the minimum turns into the length of the text.
    // substr then yields an empty string instead of throwing, and the result is an empty list.
    std::istringstream in(Output.substr(std::min(Output.size(), Output.find("Attributes:"))));
    bool inData = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Type:", 0) == 0) {
            inData = line.find("$DATA") != std::string::npos;
            if (!inData) continue;
            TAttribute a;
            // The fields of the line are set apart by three spaces, so the name ends there and may
            // itself hold single spaces. In "Name: thumbnail   Non-Resident" the name comes out as
            // "thumbnail". When no such gap follows, the rest of the line is taken.
            const size_t n = line.find("Name: ") + 6;
            a.Name = line.substr(n, line.find("   ", n) - n);
            if (a.Name == "N/A") a.Name.clear();
            // The test is for the longer word because "Resident" is also a part of "Non-Resident"
            // and would match both kinds.
            a.Resident = line.find("Non-Resident") == std::string::npos;
            out.push_back(a);
        } else if (inData) {
            std::istringstream numbers(line);
            // Extraction stops at the first word that is not a number, so a line of text adds
            // nothing to the clusters.
            for (int64_t c; numbers >> c;) out.back().Clusters.push_back(c);
        }
    }
    return out;
}

// The first address fls gives for the entry Name of folder Folder ("" for the root).
std::string FlsAddress(const std::string& Image, int64_t Offset, const std::string& Name,
                       const std::string& Folder = "") {
    // With a folder address fls lists that folder, and with nothing after the image name it lists
    // the root. The listing is not recursive, so Name is a bare name and never a path.
    std::istringstream lines(qntest::RunOrFail("fls -o " + std::to_string(Offset) + " " + Q(Image) + " " + Folder));
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        // The text after the tab must equal Name in full, so an entry "a.txt:stream" does not pass
        // for "a.txt". An asterisk marks a deleted entry in fls output. It is looked for in the
        // whole line, so a live file with an asterisk in its name would be passed over too.
        if (tab == std::string::npos || line.substr(tab + 1) != Name || line.find('*') != std::string::npos) continue;
        std::istringstream head(line.substr(0, tab));
        std::string type, addr;
        head >> type >> addr;
        // Cuts an NTFS address such as "64-128-2:" to the record number "64", and a plain "25:" to
        // "25". When no entry matches, the function returns an empty string, which the tests
        // assert against before they use it.
        return addr.substr(0, addr.find_first_of("-:"));
    }
    return {};
}

// The first and count of sectors of the Apple_HFS entry of an Apple map.
std::pair<int64_t, int64_t> AppleHFSPartition(const std::string& Image) {
    std::ifstream in(Image, std::ios::binary);
    // The buffer starts out zeroed, so after a short read the missing part holds no "PM" signature
    // and the loop over the map ends there.
    std::vector<uint8_t> d(64 * 1024);
    in.read(reinterpret_cast<char*>(d.data()), std::streamsize(d.size()));
    // The result is widened to 32 bits on purpose, because be32 shifts it left by 16 and would
    // otherwise lose or overflow the upper half.
    auto be16 = [&](size_t At) { return uint32_t(d[At]) << 8 | d[At + 1]; };
    auto be32 = [&](size_t At) { return be16(At) << 16 | be16(At + 2); };
    // Block 0 holds the block size in bytes 2 and 3, and the map entries start at block 1. A size
    // of zero, as in an image without such a map, keeps the loop from starting. The other loop
    // condition keeps the whole entry inside the buffer.
    const uint32_t block = be16(2);
    for (uint32_t i = 1; block && (i + 1) * block <= d.size(); ++i) {
        const size_t at = size_t(i) * block;
        if (d[at] != 'P' || d[at + 1] != 'M') break;
        // Start and count are stored in units of the map's own blocks and are converted to
        // 512-byte sectors. With 2048-byte blocks, a start of 16 becomes 16 * 2048 / 512 = 64. A
        // result of {0, 0} means that no such entry was found, so callers test the count.
        if (std::string(reinterpret_cast<const char*>(&d[at + 48])) == "Apple_HFS")
            return {int64_t(be32(at + 8)) * block / 512, int64_t(be32(at + 12)) * block / 512};
    }
    return {0, 0};
}

// The layout rows of a stream expanded to clusters, sparse runs left out;
// checks on the way that each row's name continues the position.
std::vector<int64_t> LayoutClusters(const TJvCustomInspectorItem* Layout, bool& SawSparse) {
    // The rows "0" = "100; 2", "2" = "-1; 3" and "5" = "200; 1" give 100, 101, 200. The sparse run
    // adds no clusters but still moves the position by 3, which is why the last row has to be
    // called "5". A null Layout gives an empty list.
    std::vector<int64_t> out;
    int64_t position = 0;
    for (int32_t i = 0; Layout && i < Layout->GetCount(); ++i) {
        const TJvCustomInspectorItem* row = Layout->GetItems(i);
        EXPECT_EQ(row->GetDisplayName(), std::to_string(position));
        const std::string value = row->GetDisplayValue();
        const size_t semi = value.find("; ");
        const int64_t start = std::stoll(value.substr(0, semi)), count = std::stoll(value.substr(semi + 2));
        // A start of -1 marks a sparse run. The flag is only ever set here and never cleared, so
        // the caller must pass it in as false.
        if (start == -1) SawSparse = true;
        else
            for (int64_t c = 0; c < count; ++c) out.push_back(start + c);
        position += count;
    }
    return out;
}

// Looks at direct children only and checks the type as well as the name, so a file of the same
// name does not hide the folder. Unlike FileIn it also accepts a deleted folder. A null Folder
// gives null, which lets calls be chained.
TST_Folder* SubFolder(TST_Folder* Folder, const std::string& Name) {
    for (int32_t i = 0; Folder && i < Folder->GetChildrensCount(); ++i)
        if (auto* d = dynamic_cast<TST_Folder*>(Folder->GetChildren(i)); d && NodeName(d) == Name) return d;
    return nullptr;
}

// Skips deleted files, so a deleted namesake listed earlier cannot stand in for the live file that
// the sleuthkit tools are asked about.
TSL_File* FileIn(TST_Folder* Folder, const std::string& Name) {
    for (int32_t i = 0; Folder && i < Folder->GetChildrensCount(); ++i)
        if (auto* f = dynamic_cast<TSL_File*>(Folder->GetChildren(i)); f && NodeName(f) == Name && !f->GetDeleted())
            return f;
    return nullptr;
}

// Calls Call with the properties dialog once it runs modally.
void WhenModal(std::function<void(TfmFilePropertiesDlg*)> Call, int32_t Tries = 1000) {
    // Has to be called before the code that opens the dialog, since that code blocks until the
    // dialog closes. Call may capture the test's locals by reference because they outlive the
    // blocking call. It must set ModalResult on every path, or the modal loop goes on and the test
    // hangs.
    Later([Call = std::move(Call), Tries]() mutable {
        for (int32_t i = 0; i < Screen()->GetFormCount(); ++i) {
            TForm* form = Screen()->GetForm(i);
            if (!form->Modal()) continue;
            if (auto* d = dynamic_cast<TfmFilePropertiesDlg*>(form)) {
                Call(d);
            } else {
                // A foreign modal form is reported and closed as well. Without the mrCancel its
                // modal loop would keep the test waiting forever.
                ADD_FAILURE() << "another form runs modally";
                form->ModalResult = mrCancel;
            }
            // The first modal form ends the search whatever its type, so Call runs at most once
            // and nothing is posted again.
            return;
        }
        // With no modal form yet, the check queues itself again with one try less. The default of
        // 1000 allows 1001 passes in all, after which the failure is reported instead of posting
        // without end.
        if (Tries > 0) WhenModal(std::move(Call), Tries - 1);
        else ADD_FAILURE() << "the dialog never ran modally";
    });
}

class FilePropertiesTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        // Runs before the modules and before any session is made. The modules have no owner, so
        // TearDownTestSuite deletes them by hand, in the reverse order of creation.
        InitializeEngineClasses();
        Common = new TdmCommon(nullptr);
        Resources = new TdmResources(nullptr);
    }
    static void TearDownTestSuite() {
        delete Resources;
        delete Common;
    }
    void SetUp() override { qntest::Settle(); }
    void TearDown() override {
        // The dialog goes first because it was given bare pointers to the session's engine and to
        // an item of its tree. Root points into the same tree and is left dangling once the
        // session is gone.
        Dialog.reset();
        Session.reset();
        qntest::Settle();
    }

    // Image recovered from the item at Start (the whole drive without one):
    // by a quick scan, or a full one when Full or when the quick one finds
    // nothing.
    void Recover(const std::string& Image, int64_t Start, bool Full = false) {
        // The new session is built before the old one is released. A test that recovers more than
        // once therefore drops its dialog and session itself first, so that no dialog is left with
        // a freed engine.
        Session = std::make_unique<TSession>(Dir, std::vector<std::string>{"drive 0 " + Image + " model=M serial=S"});
        // A Start of 0 stands for the whole drive. The physical item is also the fallback when the
        // session knows no volume at that sector, which shows as a negative index.
        int32_t item = Start != 0 ? Session->VolumeAt(Start) : -1;
        if (item < 0) item = Session->Physical();
        bool cancelled = true;
        // A quick scan that does not answer qsdrOk falls through to the full recovery without a
        // failure. A test that depends on the kind of scan has to check GetDoneQuickScan itself.
        if (!Full && Session->Engine->QuickScanDrive(Session->Drives().GetItemIdByIndex(item), cancelled, {}, {},
                                                     nullptr, FSAdapters) == qsdrOk)
            Session->SearchAndProcess(item);
        else {
            // A fatal assertion inside a helper only leaves that helper. The wrapper makes it end
            // this method too, and callers wrap Recover and RecoverDisk for the same reason.
            ASSERT_NO_FATAL_FAILURE(Session->FullRecover(item));
            if (Session->Selected().empty()) Session->ProcessLayer1();
        }
        ASSERT_FALSE(Session->Volumes().empty());
        // Tests work on the first recovered volume. The assertion before this keeps front() from
        // being called on an empty list.
        Root = Session->Volumes().front().Root;
        ASSERT_NE(Root, nullptr);
    }
    void RecoverDisk(const std::string& Disk, size_t Index, bool Full = false) {
        const TDisk& disk = *Disks(Disk).Find(Disk);
        // Index counts the volumes in the order in which the disk description lists them, and at()
        // throws for one that is out of range. Volume and Image are kept as members because the
        // tests build their sleuthkit and mtools commands from them.
        Volume = disk.Volumes.at(Index);
        Image = disk.Image;
        ASSERT_NO_FATAL_FAILURE(Recover(Image, Volume.Start, Full));
    }

    // A dialog on Item with its Properties tab filled, not shown.
    TfmFilePropertiesDlg* Open(TStaticLeaf* Item, const TFindCrosslinksEvent& Handler = nullptr) {
        // Each call replaces the previous dialog, so pointers to its controls or inspector rows
        // end here. The engine may be null, as it is for files that belong to no recovered volume.
        Dialog = std::make_unique<TfmFilePropertiesDlg>(nullptr);
        Dialog->Assign(&Client, Session ? Session->Engine.get() : nullptr, Item, Handler);
        Dialog->FillProperties();
        return Dialog.get();
    }
    // The same with the Advanced tab activated.
    std::map<std::string, std::string> Advanced(TStaticLeaf* Item, const TFindCrosslinksEvent& Handler = nullptr) {
        // The rows are read only once the tab is active and the inspector has finished updating.
        // The result is a map of copied strings, so it stays valid after the dialog is replaced,
        // unlike items obtained through Find.
        Open(Item, Handler);
        Dialog->PvPageControl1->SetActivePage(Dialog->AdvTabSheet);
        EXPECT_FALSE(Dialog->JvInspector->IsUpdating());
        return Rows(*Dialog->JvInspector);
    }

    static TdmCommon* Common;
    static TdmResources* Resources;
    // Declared before Session and Dialog and so destroyed after them: the directory outlives the
    // session that was given it.
    qntest::TempDir Dir;
    std::unique_ptr<TSession> Session;
    TQnClient Client;
    TVolume Volume;
    std::string Image;
    // Borrowed from the first volume of Session, never owned, and valid only as long as that
    // session lives.
    TST_Folder* Root = nullptr;
    std::unique_ptr<TfmFilePropertiesDlg> Dialog;
};
TdmCommon* FilePropertiesTest::Common = nullptr;
TdmResources* FilePropertiesTest::Resources = nullptr;

// Groups the digits in threes and keeps at least one digit: 1234 gives "1,234" and 0 gives "0".
std::string N(int64_t V) { return FormatFloat("###,###,###,###,###,##0", V); }

// ---- NTFS streams against istat ----

TEST_F(FilePropertiesTest, NtfsStreamsSectorsAndLayoutsAgreeWithIstat) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    QN_REQUIRE_TOOL("istat");
    QN_REQUIRE_TOOL("fsstat");
    // The NTFS volume has its files only where the builder could mount it, so without them there
    // is nothing to compare and the test is skipped.
    if (!Disks("mbr.img").NtfsFilled) GTEST_SKIP() << "no FUSE mount for ntfs-3g";
    ASSERT_NO_FATAL_FAILURE(RecoverDisk("mbr.img", 2));
    ASSERT_EQ(Volume.Fs, "NTFS");
    auto* volume = dynamic_cast<TSR_NTFSVolume*>(Session->Volumes().front().Volume);
    ASSERT_NE(volume, nullptr);
    const std::string offset = std::to_string(Volume.Start);
    const std::string fsstat = qntest::RunOrFail("fsstat -o " + offset + " " + Q(Image));
    const size_t mftAt = fsstat.find("First Cluster of MFT: ");
    ASSERT_NE(mftAt, std::string::npos) << fsstat;
    // 22 is the length of "First Cluster of MFT: ". The colon in the search text keeps the line
    // about the MFT mirror from matching.
    const int64_t mftCluster = std::stoll(fsstat.substr(mftAt + 22));
    // The sectors count from the drive item the tree was read from.
    EXPECT_TRUE(volume->FZeroLCN == 0 || volume->FZeroLCN == Volume.Start) << volume->FZeroLCN;

    for (const std::string name : {"with streams.txt", "sparse.bin"}) {
        SCOPED_TRACE(name);
        TSL_File* file = FileIn(Root, name);
        ASSERT_NE(file, nullptr);
        const std::string entry = FlsAddress(Image, Volume.Start, name);
        ASSERT_FALSE(entry.empty());
        const std::vector<TAttribute> data =
            IstatData(qntest::RunOrFail("istat -o " + offset + " " + Q(Image) + " " + entry));
        const auto rows = Advanced(file);
        const std::string c = "File \"" + name + "\"/";
        EXPECT_EQ(rows.at(c + "Data streams count"), std::to_string(data.size()));
        // Works out where the file's record lies: the start of the volume, plus the first MFT
        // cluster in sectors, plus two sectors for each record before it. With a start of 2048,
        // MFT cluster 4, 8 sectors per cluster and entry 64 this is 2048 + 32 + 128 = 2208. The
        // sum holds while the MFT runs unbroken from its first cluster up to this record.
        EXPECT_EQ(rows.at(c + "Sector"),
                  std::to_string(volume->FZeroLCN + mftCluster * volume->FSectPerCluster + std::stoll(entry) * 2));
        EXPECT_EQ(rows.at(c + "Name"), name);
        EXPECT_EQ(rows.at(c + "Compressed"), "No");
        if (name == "sparse.bin") EXPECT_EQ(rows.at(c + "Data Streams/Main Stream/Size"), "1,053,576 bytes");
        else EXPECT_EQ(rows.at(c + "Data Streams/Main Stream/Size"), "190 bytes");
        TJvCustomInspectorItem* streams = Find(Dialog->JvInspector->Root(), c + "Data Streams");
        ASSERT_NE(streams, nullptr);
        std::vector<std::string> captions = ChildNames(streams), expected;
        for (const TAttribute& a : data) expected.push_back(a.Name.empty() ? "Main Stream" : "Stream \"" + a.Name + "\"");
        // Both lists are sorted because only the set of streams has to agree, not the order in
        // which the dialog and istat list them.
        std::sort(captions.begin(), captions.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(captions, expected);
        for (const TAttribute& a : data) {
            const std::string s = c + "Data Streams/" + (a.Name.empty() ? "Main Stream" : "Stream \"" + a.Name + "\"");
            SCOPED_TRACE(s);
            // A layout always begins at position 0, so the presence of the row "0" tells whether
            // there is a layout at all. Resident streams have no clusters and must not show one.
            EXPECT_EQ(rows.count(s + "/Layout (Cluster; Count)/0"), a.Resident ? 0u : 1u);
            if (a.Resident) {
                // A small resident stream: the record's sector and the data's place in it.
                EXPECT_EQ(rows.at(s + "/Sector"), rows.at(c + "Sector"));
                EXPECT_NE(rows.at(s + "/Start offset").find(" bytes"), std::string::npos);
                EXPECT_NE(rows.at(s + "/Flags").find("Resident"), std::string::npos);
                continue;
            }
            bool sparse = false;
            std::vector<int64_t> clusters =
                LayoutClusters(Find(Dialog->JvInspector->Root(), s + "/Layout (Cluster; Count)"), sparse);
            std::vector<int64_t> peer;
            // istat writes 0 for each sparse cluster, while LayoutClusters leaves sparse runs out.
            // Dropping the zeros makes the two lists comparable, and the sparse flag is checked
            // separately below.
            for (int64_t x : a.Clusters)
                if (x != 0) peer.push_back(x);
            EXPECT_EQ(clusters, peer);
            EXPECT_EQ(sparse, name == "sparse.bin");
            EXPECT_EQ(rows.count(s + "/Start offset"), 0u);
        }
    }
    // The Properties tab of the streams file.
    TSL_File* file = FileIn(Root, "with streams.txt");
    // Opened afresh because the loop left the dialog on sparse.bin. The Advanced tab is not
    // activated, so these checks cover what FillProperties alone sets.
    Open(file);
    EXPECT_EQ(Dialog->SizeLabel->GetCaption(), N(file->GetFileSize()) + " bytes.");
    EXPECT_EQ(Dialog->FileNameEdit->GetText(), "with streams.txt");
    EXPECT_FALSE(Dialog->FileTypeLabel->GetCaption().empty());
    EXPECT_TRUE(Dialog->cbEncrypted->GetVisible());
    EXPECT_FALSE(Dialog->ContainsLabel->GetVisible());
}

// A resident stream of size 0 has no place to show.
TEST_F(FilePropertiesTest, EmptyResidentStreamShowsNeitherSectorNorOffset) {
    for (const char* tool : {"mkntfs", "ntfscp", "truncate"}) QN_REQUIRE_TOOL(tool);
    Image = Dir.File("small-ntfs.img");
    // The file system is made straight on the image without a partition table, so Recover is
    // called with 0 for the whole drive. -F is needed because mkntfs otherwise refuses a plain
    // file.
    qntest::RunOrFail("truncate -s 4M " + Q(Image) + " && mkntfs -q -F -f -s 512 -c 4096 " + Q(Image));
    const std::string empty = Dir.File("empty.txt"), small = Dir.File("small.txt");
    { std::ofstream(empty, std::ios::binary); }
    { std::ofstream(small, std::ios::binary) << "a few bytes\n"; }
    qntest::RunOrFail("ntfscp -f " + Q(Image) + " " + Q(empty) + " empty.txt && ntfscp -f " + Q(Image) + " " +
                      Q(small) + " small.txt");
    ASSERT_NO_FATAL_FAILURE(Recover(Image, 0));
    // Both files are resident and differ only in their content: the second holds "a few bytes" and
    // a newline, 12 bytes. That isolates the size of 0 as the reason for the absent Sector and
    // Start offset rows.
    for (auto [name, placed] : {std::pair{"empty.txt", false}, std::pair{"small.txt", true}}) {
        SCOPED_TRACE(name);
        TSL_File* file = FileIn(Root, name);
        ASSERT_NE(file, nullptr);
        const auto rows = Advanced(file);
        const std::string s = std::string("File \"") + name + "\"/Data Streams/Main Stream/";
        EXPECT_EQ(rows.at(s + "Flags"), "Resident");
        EXPECT_EQ(rows.at(s + "Size"), placed ? "12 bytes" : "0 bytes");
        EXPECT_EQ(rows.count(s + "Sector"), placed ? 1u : 0u);
        EXPECT_EQ(rows.count(s + "Start offset"), placed ? 1u : 0u);
        EXPECT_EQ(Dialog->SizeLabel->GetCaption(), placed ? "12 bytes." : "0 bytes.");
    }
}

// ---- HFS+ ----

TEST_F(FilePropertiesTest, HfsPlusIdsAgreeWithIstat) {
    QN_REQUIRE_RECOVERY_DISK("hfsplus.img");
    QN_REQUIRE_TOOL("istat");
    ASSERT_NO_FATAL_FAILURE(RecoverDisk("hfsplus.img", 0));
    TST_Folder* docs = SubFolder(Root, "Documents");
    ASSERT_NE(docs, nullptr);
    const std::string folderId = FlsAddress(Image, Volume.Start, "Documents");
    ASSERT_FALSE(folderId.empty());
    // Covers a file in the root and one in a folder, so that both kinds of Parent Id are seen. The
    // first child of Documents has to be a live file: for anything else FileIn gives null and the
    // assertion below stops the test.
    for (TSL_File* file : {FileIn(Root, "Read Me.txt"), FileIn(docs, NodeName(docs->GetChildren(0)))}) {
        ASSERT_NE(file, nullptr);
        const std::string name = NodeName(file);
        SCOPED_TRACE(name);
        const bool inDocs = file->GetOwner() == docs;
        const std::string id = FlsAddress(Image, Volume.Start, name, inDocs ? folderId : "");
        ASSERT_FALSE(id.empty());
        const std::string istat = qntest::RunOrFail("istat -o " + std::to_string(Volume.Start) + " " + Q(Image) + " " + id);
        // The newline belongs to the search text: without it the id 2 would also match a record
        // 25.
        ASSERT_NE(istat.find("Catalog Record: " + id + "\n"), std::string::npos) << istat;
        const auto rows = Advanced(file);
        const std::string c = "File \"" + name + "\"/";
        EXPECT_EQ(rows.at(c + "File Id"), id);
        // 2 is the fixed catalog id of the root folder on HFS+, so it is the expected parent of
        // everything that lies directly in the root.
        EXPECT_EQ(rows.at(c + "Parent Id"), inDocs ? folderId : "2");
        EXPECT_EQ(rows.count(c + "Sector"), 1u);
        EXPECT_EQ(rows.count(c + "Compressed"), 0u);
        // xorriso's default codes: "????".
        EXPECT_EQ(rows.at(c + "File type"), "3F3F3F3F \"????\"");
        EXPECT_EQ(rows.at(c + "Data streams count"), "1");
    }
    // The folder with its HFS rows.
    const auto rows = Advanced(docs);
    EXPECT_EQ(rows.at("Folder \"Documents\"/Folder Id"), folderId);
    EXPECT_EQ(rows.at("Folder \"Documents\"/Parent Id"), "2");
    EXPECT_EQ(rows.at("Folder \"Documents\"/Total files"), N(docs->GetFilesCount()));
    EXPECT_EQ(Dialog->FileTypeLabel->GetCaption(), "Folder");
}

TEST_F(FilePropertiesTest, HfsPlusFourCharacterCodesReadInMemoryOrder) {
    QN_REQUIRE_TOOL("xorriso");
    const std::string tree = Dir.File("tree");
    std::filesystem::create_directories(tree);
    { std::ofstream(tree + "/a.txt") << "hello text\n"; }
    Image = Dir.File("codes.img");
    // The option takes the creator first and the type second, so "ttxt" must appear under File
    // creator and "TEXT" under File type. The two differ so that swapped rows would be noticed.
    qntest::RunOrFail("xorriso -as mkisofs -quiet -hfsplus -V T -hfsplus-file-creator-type ttxt TEXT /a.txt -o " +
                      Q(Image) + " " + Q(tree) + " 2>&1");
    const auto [start, sectors] = AppleHFSPartition(Image);
    // A count of 0 is how AppleHFSPartition says that the image has no HFS entry.
    ASSERT_GT(sectors, 0);
    ASSERT_NO_FATAL_FAILURE(Recover(Image, start));
    TSL_File* file = FileIn(Root, "a.txt");
    ASSERT_NE(file, nullptr);
    const auto rows = Advanced(file);
    EXPECT_EQ(rows.at("File \"a.txt\"/File type"), "54584554 \"TEXT\"");
    EXPECT_EQ(rows.at("File \"a.txt\"/File creator"), "74787474 \"ttxt\"");
}

// ---- FAT, folders and volume roots ----

TEST_F(FilePropertiesTest, FatFileFoldersAndVolumeRoot) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    ASSERT_NO_FATAL_FAILURE(RecoverDisk("mbr.img", 1));
    ASSERT_EQ(Volume.Fs, "FAT16");
    const TItem* item = nullptr;
    // Takes the last live file that lies directly in the root, since the loop does not stop at a
    // match. With no slash in it the path is also the bare name FileIn needs, and a size above
    // 1000 makes sure that the digit grouping is exercised.
    for (const TItem& i : Volume.Items)
        if (!i.Folder && !i.Deleted && i.Path.find('/') == std::string::npos && i.Size > 1000) item = &i;
    ASSERT_NE(item, nullptr);
    TSL_File* file = FileIn(Root, item->Path);
    ASSERT_NE(file, nullptr);
    auto rows = Advanced(file);
    const std::string c = "File \"" + item->Path + "\"/";
    // The Sector and Compressed rows that the NTFS files have must be absent here, which is why
    // they are counted rather than read with at(), which would throw.
    EXPECT_EQ(rows.count(c + "Sector"), 0u);
    EXPECT_EQ(rows.count(c + "Compressed"), 0u);
    EXPECT_EQ(rows.at(c + "File size"), N(item->Size) + " bytes");
    EXPECT_EQ(rows.at(c + "Created"), DateTimeToStr(file->GetCTime()));
    EXPECT_EQ(Dialog->SizeLabel->GetCaption(), N(item->Size) + " bytes.");
    EXPECT_TRUE(Dialog->ShowDataStreamButton->GetEnabled());
    EXPECT_FALSE(Dialog->FindCrosslinksButton->GetEnabled());
    // The tab joins the long date and time formats, while the grid's Created row above uses
    // DateTimeToStr. The two texts need not look alike for the same moment.
    const TFormatSettings fs = GetFormatSettings();
    EXPECT_EQ(Dialog->ModifiedAtLabel->GetCaption(),
              FormatDateTime(fs.LongDateFormat + " " + fs.LongTimeFormat, file->GetMTime()));

    // A folder: its totals over the subtree; the filtered ones on the tab.
    TST_Folder* docs = SubFolder(Root, "Documents");
    ASSERT_NE(docs, nullptr);
    rows = Advanced(docs);
    const std::string f = "Folder \"Documents\"/";
    // The grid shows the totals of the whole subtree, and the Contains line further down uses the
    // filtered counts. The two agree only while the filter leaves nothing out, so the getters must
    // not be swapped.
    EXPECT_EQ(rows.at(f + "Total files"), N(docs->GetFilesCount()));
    EXPECT_EQ(rows.at(f + "Total size"), N(docs->GetFilesSize()) + " bytes");
    EXPECT_EQ(rows.at(f + "Cluster"), std::to_string(docs->GetCluster()));
    EXPECT_EQ(Dialog->FileTypeLabel->GetCaption(), "Folder");
    EXPECT_EQ(Dialog->ContainsLabel->GetCaption(),
              "Total " + N(docs->GetFilteredFilesSize()) + " bytes in " + N(docs->GetFilteredFilesCount()) + " files.");
    EXPECT_EQ(Dialog->SizeLabel->GetCaption(), FormatByteSize(docs->GetFilesSize()));
    EXPECT_TRUE(Dialog->ContainsLostLabel->GetVisible());
    EXPECT_FALSE(Dialog->cbEncrypted->GetVisible());
    EXPECT_FALSE(Dialog->ShowDataStreamButton->GetEnabled());

    // The volume root: a partition without boxes and times.
    rows = Advanced(Root);
    EXPECT_EQ(Dialog->FileTypeLabel->GetCaption(), "Partition");
    for (TControl* hidden : std::initializer_list<TControl*>{Dialog->cbDeleted, Dialog->cbLost, Dialog->CreatedAtLabel,
                                                              Dialog->ModifiedAtLabel, Dialog->AccessedAtLabel,
                                                              Dialog->AttributesTitleLabel, Dialog->Bevel2})
        EXPECT_FALSE(hidden->GetVisible());
    EXPECT_TRUE(Dialog->ContainsLabel->GetVisible());
}

TEST_F(FilePropertiesTest, FolderWithoutFilesShowsZeros) {
    for (const char* tool : {"mkfs.fat", "mmd", "truncate"}) QN_REQUIRE_TOOL(tool);
    Image = Dir.File("empty-folder.img");
    // The second folder gets a file so that the volume is not without files altogether.
    // MTOOLS_SKIP_CHECK turns off the geometry checks with which mtools may reject such an image.
    qntest::RunOrFail("truncate -s 2M " + Q(Image) + " && mkfs.fat -F 12 " + Q(Image) + " >/dev/null && " +
                      "MTOOLS_SKIP_CHECK=1 mmd -i " + Q(Image) + " ::Empty ::Full && echo data > " +
                      Q(Dir.File("f.txt")) + " && MTOOLS_SKIP_CHECK=1 mcopy -i " + Q(Image) + " " +
                      Q(Dir.File("f.txt")) + " ::Full/f.txt");
    ASSERT_NO_FATAL_FAILURE(Recover(Image, 0));
    TST_Folder* empty = SubFolder(Root, "EMPTY");
    // The folder may come back with either spelling, so both are tried, and the category name
    // below is built from the node's actual name.
    if (!empty) empty = SubFolder(Root, "Empty");
    ASSERT_NE(empty, nullptr) << Dump(TreeLines(Root));
    const auto rows = Advanced(empty);
    EXPECT_EQ(Dialog->ContainsLabel->GetCaption(), "Total 0 bytes in 0 files.");
    EXPECT_EQ(Dialog->ContainsDelLabel->GetCaption(), "Deleted 0 bytes in 0 files.");
    EXPECT_EQ(Dialog->ContainsLostLabel->GetCaption(), "Lost 0 bytes in 0 files.");
    const std::string e = "Folder \"" + NodeName(empty) + "\"/";
    for (const char* row : {"Total files", "Total selected files", "Deleted files", "Selected deleted files",
                            "Lost files", "Selected lost files"})
        EXPECT_EQ(rows.at(e + row), "0") << row;
    for (const char* row : {"Total size", "Total selected size", "Deleted files size", "Lost files size"})
        EXPECT_EQ(rows.at(e + row), "0 bytes") << row;
    EXPECT_EQ(rows.at(e + "Deleted"), "No");
}

// The volume categories: the rows the partitions page's groups show, from
// the volume's own copies, the scan rows only after a full scan, and the
// source disk last.
TEST_F(FilePropertiesTest, VolumeCategoriesAfterQuickAndFullScans) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    QN_REQUIRE_TOOL("minfo");
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full scan" : "quick scan");
        ASSERT_NO_FATAL_FAILURE(RecoverDisk("mbr.img", 0, full));
        auto* fat = dynamic_cast<TSR_FATVolume*>(Session->Volumes().front().Volume);
        ASSERT_NE(fat, nullptr);
        // Recover turns to a full scan by itself when the quick one finds nothing. This assertion
        // catches that case, in which the row lists expected below would be the wrong ones.
        ASSERT_EQ(Session->Engine->GetFiles()->GetDoneQuickScan(), !full);
        const auto rows = Advanced(Root);
        const std::string c = "FAT Partition " + std::to_string(fat->FPartitionNumber);
        std::vector<std::string> names = ChildNames(Find(Dialog->JvInspector->Root(), c));
        ASSERT_FALSE(names.empty()) << Dialog->JvInspector->DumpText();
        // Built in display order and compared without sorting, so a row that moves fails the test
        // just as a missing one does. The captions have to match the dialog's letter for letter.
        std::vector<std::string> expected{"Rank", "File system"};
        if (full) expected.push_back("Flags");
        for (const char* s : {"Partition start sector", "Partition sectors count", "Data Area start ector",
                              "Sectors per cluster", "Sectors per FAT", "Use First FAT", "First FAT sector",
                              "First FAT errors count", "Use Second FAT", "Second FAT sector",
                              "Second FAT errors count", "Total Clusters"})
            expected.push_back(s);
        if (full) expected.insert(expected.end(), {"Folders match", "Files match"});
        // A quick scan takes the volume from the map, a full one from its boot record.
        if (full) EXPECT_TRUE(fat->GetHaveBootRecord());
        // These two categories depend on what the volume actually carries, so the expectation asks
        // the volume instead of deriving them from the kind of scan.
        if (fat->GetHaveBootRecord()) expected.push_back("FAT 12 boot record");
        if (fat->GetHavePartitionTable()) expected.push_back("Partition table");
        // The device group of the scanned drive item.
        expected.push_back(names.back());
        // The last expected name was copied from the actual list, so this checks the number and
        // order of the rows before it but says nothing about the last name itself. The check below
        // adds that it is not the row for a missing disk.
        EXPECT_EQ(names, expected);
        EXPECT_NE(names.back(), "Source Disk");
        const std::string b = c + "/FAT 12 boot record/";
        // The number after "@@" is the offset of the file system in bytes, hence the sector times
        // 512.
        const std::string minfo = qntest::Run("MTOOLS_SKIP_CHECK=1 minfo -i " + Q(Image) + "@@" +
                                              std::to_string(Volume.Start * 512) + " ::")
                                      .Output;
        // Takes the first word after the key, past blanks, colons and equal signs: "cluster size:
        // 4 sectors" gives "4". A missing key gives a "<no ...>" text, so the comparison fails
        // with a readable message.
        auto field = [&](const std::string& Key) {
            const size_t at = minfo.find(Key);
            if (at == std::string::npos) return std::string("<no ") + Key + ">";
            std::string v = minfo.substr(at + Key.size());
            v.erase(0, v.find_first_not_of(" \t:="));
            return v.substr(0, v.find_first_of(" \t\r\n"));
        };
        if (fat->GetHaveBootRecord()) {
            EXPECT_EQ(rows.at(b + "Sectors per cluster"), field("cluster size")) << minfo;
            EXPECT_EQ(rows.at(b + "Number of FATs"), field("fats"));
            EXPECT_EQ(rows.at(b + "Reserved sectors"), field("reserved (boot) sectors"));
        }
        EXPECT_EQ(rows.at(c + "/Data Area start ector"), std::to_string(fat->FSecondCluster));
        EXPECT_EQ(rows.at(c + "/Rank"), FormatFloat("##0.###%", fat->FRank / 100));
        EXPECT_EQ(rows.at(c + "/Use First FAT"), "Yes");
        EXPECT_EQ(rows.at(c + "/Partition sectors count"), std::to_string(fat->FVolumeSize));
        // Dialog first, then session, as in TearDown, so that the next pass starts without a
        // dialog that refers to the old engine.
        Dialog.reset();
        Session.reset();
    }
}

TEST_F(FilePropertiesTest, NtfsVolumeCategoryAfterQuickAndFullScans) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    QN_REQUIRE_TOOL("fsstat");
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full scan" : "quick scan");
        ASSERT_NO_FATAL_FAILURE(RecoverDisk("mbr.img", 2, full));
        auto* ntfs = dynamic_cast<TSR_NTFSVolume*>(Session->Volumes().front().Volume);
        ASSERT_NE(ntfs, nullptr);
        ASSERT_EQ(Session->Engine->GetFiles()->GetDoneQuickScan(), !full);
        const auto rows = Advanced(Root);
        const std::string c = "NTFS Partition " + std::to_string(ntfs->FPartitionNumber) + "/";
        // The scan rows are counted in both passes: the quick scan must leave them out, not merely
        // show them with empty values.
        for (const char* scanRow : {"Rank", "Folders match", "Files match", "$LogFile match", "$AttrDef match",
                                    "$UpCase match"})
            EXPECT_EQ(rows.count(c + scanRow), full ? 1u : 0u) << scanRow;
        EXPECT_EQ(rows.count(c + "Flags/From INDX/Folders comparision"), full ? 1u : 0u);
        EXPECT_EQ(rows.at(c + "Data Area start sector"), std::to_string(ntfs->FZeroLCN));
        EXPECT_EQ(rows.at(c + "Sectors per cluster"), "8");
        // A volume without a known $MFT keeps 0 in FMFT, and then both rows about it are absent.
        EXPECT_EQ(rows.count(c + "$MFT sector"), ntfs->FMFT != 0 ? 1u : 0u);
        EXPECT_EQ(rows.count(c + "Use $MFT"), ntfs->FMFT != 0 ? 1u : 0u);
        if (full) EXPECT_TRUE(ntfs->GetHaveBootRecord());
        if (ntfs->GetHaveBootRecord()) {
            const std::string fsstat = qntest::RunOrFail("fsstat -o " + std::to_string(Volume.Start) + " " + Q(Image));
            // Uses the first place where the key occurs. "First Cluster of MFT" is also the
            // beginning of the mirror's line, so the lookup relies on fsstat printing the MFT line
            // before the mirror line.
            auto field = [&](const std::string& Key) {
                const size_t at = fsstat.find(Key);
                if (at == std::string::npos) return "<no " + Key + ">";
                std::string v = fsstat.substr(at + Key.size());
                v.erase(0, v.find_first_not_of(" \t:"));
                return v.substr(0, v.find_first_of(" \t\r\n"));
            };
            EXPECT_EQ(rows.at(c + "NTFS boot record/$MFT LCN"), field("First Cluster of MFT")) << fsstat;
            EXPECT_EQ(rows.at(c + "NTFS boot record/$MFTMirr LCN"), field("First Cluster of MFT Mirror"));
            EXPECT_EQ(rows.at(c + "NTFS boot record/Serial number"), field("Volume Serial Number"));
        }
        // c ends in a slash for building row keys. It is cut off here, since Find would otherwise
        // look for a child with an empty name inside the category.
        EXPECT_NE(ChildNames(Find(Dialog->JvInspector->Root(), c.substr(0, c.size() - 1))).back(), "Source Disk");
        Dialog.reset();
        Session.reset();
    }
}

TEST_F(FilePropertiesTest, HfsPlusVolumeCategoryAndAMissingSourceDisk) {
    QN_REQUIRE_RECOVERY_DISK("hfsplus.img");
    QN_REQUIRE_TOOL("fsstat");
    ASSERT_NO_FATAL_FAILURE(RecoverDisk("hfsplus.img", 0));
    auto* hfs = dynamic_cast<TSR_HFSVolume*>(Session->Volumes().front().Volume);
    ASSERT_NE(hfs, nullptr);
    auto rows = Advanced(Root);
    const std::string c = "HFS+ Partition " + std::to_string(hfs->FPartitionNumber) + "/";
    const std::string fsstat = qntest::RunOrFail("fsstat -o " + std::to_string(Volume.Start) + " " + Q(Image));
    auto field = [&](const std::string& Key) {
        const size_t at = fsstat.find(Key);
        std::string v = fsstat.substr(at + Key.size());
        v.erase(0, v.find_first_not_of(" \t:"));
        return v.substr(0, v.find_first_of(" \t\r\n"));
    };
    EXPECT_EQ(rows.at(c + "First Volume Header/Files count"), field("Number of files")) << fsstat;
    EXPECT_EQ(rows.at(c + "First Volume Header/Folders count"), field("Number of folders"));
    EXPECT_EQ(rows.at(c + "First Volume Header/Signature"), "H+");
    EXPECT_EQ(rows.at(c + "Creation date"), HFSDateText(hfs->GetCreationDate()));
    EXPECT_EQ(rows.at(c + "Files from catalog only"), hfs->GetTakeFilesFromBTreeOnly() ? "Yes" : "No");
    // The journal weight belongs to a full scan. Recover may have done either kind here, so the
    // expectation follows the scan that really took place.
    EXPECT_EQ(rows.count(c + "Journal weight"), Session->Engine->GetFiles()->GetDoneQuickScan() ? 0u : 1u);
    EXPECT_EQ(Dialog->FileTypeLabel->GetCaption(), "Partition");

    // The drive leaves the device map: the source disk row names it.
    { std::ofstream(Dir.File("devices.map"), std::ios::trunc); }
    // Emptying the map alone changes nothing in the running engine; the drives have to be listed
    // again. Advanced then builds a new dialog, because the rows already collected are copies from
    // before the change.
    Session->Engine->EnumerateDrives(nullptr);
    rows = Advanced(Root);
    EXPECT_EQ(rows.at(c + "Source Disk"),
              "Disk is not found in the system: " + Session->Engine->GetFiles()->GetDiskFriendlyName());
    EXPECT_EQ(ChildNames(Find(Dialog->JvInspector->Root(), c.substr(0, c.size() - 1))).back(), "Source Disk");
}

// ---- boxes, streams and cross-links ----

std::unique_ptr<TSL_FATFile> LooseFatFile(uint16_t Flags) {
    // Makes a file that belongs to no volume, session or folder, so the state boxes can be tested
    // without an image. The descriptor's times are left unset, which gives the zero times the test
    // checks for.
    TFATFileDescriptor desc;
    desc.Name = u"loose.txt";
    // The FAT_FILE_ flags share one field with the FAT attribute bits, of which 0x20 is the
    // archive bit. The cast is needed because the bitwise or yields an int.
    desc.Attr = uint16_t(0x20 | Flags);
    desc.Length = 1234;
    // One run that starts at cluster 5 and is 1 cluster long, which the layout has to show as "5;
    // 1".
    desc.RunList = {{5, 1}};
    auto file = NewStatic<TSL_FATFile>();
    file->InitializeFromFATFileDescriptor(desc);
    return file;
}

TEST_F(FilePropertiesTest, StateBoxesOnlyShowAndTimesOfZeroAreNotAvailable) {
    // One pass with no flag and one with three flags at once. The boxes expected to stay off in
    // the second pass show that a flag does not spill over into a neighbouring box.
    for (uint16_t flags : {uint16_t(0), uint16_t(FAT_FILE_DELETED | FAT_FILE_CORRUPTED | FAT_FILE_DISK_FAT_XLINK)}) {
        SCOPED_TRACE(flags);
        auto file = LooseFatFile(flags);
        Open(file.get());
        const bool on = flags != 0;
        // Tag, shown value: deleted, lost, encrypted, compressed, corrupted,
        // cross-linked with a normal, a deleted and a lost file.
        const std::pair<TCheckBox*, bool> boxes[] = {
            {Dialog->cbDeleted, on},         {Dialog->cbLost, false},          {Dialog->cbEncrypted, false},
            {Dialog->cbCompressed, false},   {Dialog->cbCorrupted, on},        {Dialog->cbCrosslinked, false},
            {Dialog->cbCrosslinkedDel, false}, {Dialog->cbCrosslinkedLost, on}};
        for (size_t i = 0; i < std::size(boxes); ++i) {
            auto [box, value] = boxes[i];
            SCOPED_TRACE(box->GetCaption());
            // The array follows the order of the tags, which count from 1, so the box at index 0
            // must have tag 1. A new box has to be put at the place its tag gives it.
            EXPECT_EQ(box->Tag, intptr_t(i + 1));
            EXPECT_EQ(box->GetChecked(), value);
            // The boxes only display state: a change has to be undone at once, so the old value is
            // expected again right after it.
            box->SetChecked(!value);  // a click
            EXPECT_EQ(box->GetChecked(), value);
            EXPECT_TRUE(box->GetVisible());
        }
        for (TLabel* time : {Dialog->CreatedAtLabel, Dialog->ModifiedAtLabel, Dialog->AccessedAtLabel})
            EXPECT_EQ(time->GetCaption(), "n/a");
        EXPECT_EQ(Dialog->SizeLabel->GetCaption(), "1,234 bytes.");
        Dialog->PvPageControl1->SetActivePage(Dialog->AdvTabSheet);
        const auto rows = Rows(*Dialog->JvInspector);
        // The tab says "n/a" for a time of zero, whereas the grid formats the zero like any other
        // date.
        EXPECT_EQ(rows.at("File \"loose.txt\"/Created"), DateTimeToStr(0));
        EXPECT_EQ(rows.at("File \"loose.txt\"/Crosslinked with lost file"), on ? "Yes" : "No");
        EXPECT_EQ(rows.at("File \"loose.txt\"/Data Streams/Main Stream/Layout (Cluster; Count)/0"), "5; 1");
        // Open was called without a handler, so the button follows the file's cross-link flag
        // alone.
        EXPECT_EQ(Dialog->FindCrosslinksButton->GetEnabled(), on);
        // The dialog holds a bare pointer to the file, and the file is destroyed at the end of
        // this pass.
        Dialog.reset();
    }
}

TEST_F(FilePropertiesTest, CrosslinkSearchRunsTheHandlerAndClosesWhenFound) {
    auto file = LooseFatFile(FAT_FILE_DISK_FAT_XLINK);
    for (bool found : {false, true}) {
        SCOPED_TRACE(found);
        std::vector<std::pair<TForm*, TSL_File*>> calls;
        TModalResult result = mrNone;
        // Planned before ShowFileProperties, which blocks until the dialog closes. The handler
        // runs inside Click, so its call can be counted on the very next line.
        WhenModal([&](TfmFilePropertiesDlg* d) {
            d->PvPageControl1->SetActivePage(d->AdvTabSheet);
            EXPECT_TRUE(d->FindCrosslinksButton->GetEnabled());
            d->FindCrosslinksButton->Click();
            EXPECT_EQ(calls.size(), 1u);
            if (!calls.empty()) EXPECT_EQ(calls[0].first, d);
            // When the search succeeds the dialog has already set its own result, and overwriting
            // it would hide the mrOk expected below. After a failed search the dialog stays open
            // and has to be closed here.
            if (d->ModalResult == mrNone) d->ModalResult = mrCancel;
        });
        result = ShowFileProperties(&Client, nullptr, file.get(), [&](TForm* D, TSL_File* F, bool& Found) {
            calls.emplace_back(D, F);
            Found = found;
        });
        qntest::Settle();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].second, file.get());
        EXPECT_EQ(result, found ? mrOk : mrCancel);
    }
}

TEST_F(FilePropertiesTest, ChoosingAStreamAndShowingIt) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    QN_REQUIRE_TOOL("od");
    if (!Disks("mbr.img").NtfsFilled) GTEST_SKIP() << "no FUSE mount for ntfs-3g";
    ASSERT_NO_FATAL_FAILURE(RecoverDisk("mbr.img", 2));
    TSL_File* file = FileIn(Root, "with streams.txt");
    ASSERT_NE(file, nullptr);
    Advanced(file);
    TJvInspector* grid = Dialog->JvInspector;
    const std::string s = "File \"with streams.txt\"/Data Streams/Stream \"thumbnail\"";
    // Selects a row two levels below the stream, not the stream itself: the button has to find the
    // stream that encloses the selected row.
    grid->SetSelected(Find(grid->Root(), s + "/Layout (Cluster; Count)/0"));
    EXPECT_EQ(Dialog->ShowDataStreamButton->GetCaption(), "Show stream \"thumbnail\"");
    EXPECT_TRUE(Dialog->ShowDataStreamButton->GetEnabled());
    Dialog->ShowDataStreamButton->Click();
    qntest::Settle();
    ASSERT_EQ(Dialog->GetViewers().size(), 1u);
    EXPECT_EQ(diskmeretest::ViewerFileName(Dialog->GetViewers()[0]), "with streams.txt:thumbnail");
    const std::string entry = FlsAddress(Image, Volume.Start, "with streams.txt");
    // The address names the record, the attribute type 128 for $DATA and the attribute id 5. The
    // id depends on the order in which the builder added the attributes, so a change there means a
    // new number here. Only the first 16 bytes are dumped, to be found in the viewer's first line.
    const std::string bytes = qntest::RunOrFail("icat -o " + std::to_string(Volume.Start) + " " + Q(Image) + " " +
                                                entry + "-128-5 | head -c 16 | od -An -tx1 -v");
    std::istringstream in(bytes);
    std::string hex;
    for (std::string b; in >> b;) {
        // od prints lower-case hex digits and the viewer upper-case ones. The cast keeps toupper
        // within the range of arguments it is defined for.
        for (char& ch : b) ch = char(toupper(static_cast<unsigned char>(ch)));
        hex += (hex.empty() ? "" : " ") + b;
    }
    const std::string line = diskmeretest::ViewerHexLine(Dialog->GetViewers()[0], 0);
    EXPECT_NE(line.find(hex), std::string::npos) << line << " / " << hex;

    // A row outside the streams: the main stream.
    grid->SetSelected(Find(grid->Root(), "File \"with streams.txt\"/Name"));
    EXPECT_EQ(Dialog->ShowDataStreamButton->GetCaption(), "Show main data stream");
    EXPECT_EQ(Dialog->ShowDataStreamButton->Tag, -1);

    // The drive leaves the device map: the preview answers it is gone.
    { std::ofstream(Dir.File("devices.map"), std::ios::trunc); }
    // The dialog stays open while the drive goes away, so the click below meets a device that was
    // there when the dialog was filled. One error box and an unchanged number of viewers show that
    // no second viewer was opened.
    Session->Engine->EnumerateDrives(nullptr);
    Dialog->ShowDataStreamButton->Click();
    ASSERT_EQ(qntest::Boxes().Shown.size(), 1u);
    EXPECT_EQ(qntest::Boxes().Shown[0].Text, "Can't view files. Source device is not found.");
    EXPECT_EQ(qntest::Boxes().Shown[0].Flags & MB_ICONERROR, MB_ICONERROR);
    EXPECT_EQ(Dialog->GetViewers().size(), 1u);
}

// ---- the window ----

TEST_F(FilePropertiesTest, ModalDialogInAWindow) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    ASSERT_NO_FATAL_FAILURE(RecoverDisk("mbr.img", 1));
    TST_Folder* docs = SubFolder(Root, "Documents");
    ASSERT_NE(docs, nullptr);
    TSL_File* file = nullptr;
    for (int32_t i = 0; i < docs->GetChildrensCount() && !file; ++i) file = dynamic_cast<TSL_File*>(docs->GetChildren(i));
    ASSERT_NE(file, nullptr);
    // Values are gathered while the dialog runs and compared after it has closed, since
    // ShowFileProperties does not hand the dialog back to the test.
    struct TSeen {
        std::string Caption, Size, Type, Location;
        int32_t Width = 0, Height = 0;
        TRect Ok, Cancel, Pages;
        int32_t ClientWidth = 0;
        uint32_t IconCorner = 0, IconMiddle = 0, LocationPixel = 0, Sheet = 0;
        bool Bottom = false;
    } seen;
    WhenModal([&](TfmFilePropertiesDlg* d) {
        seen.Caption = d->GetCaption();
        seen.Width = d->GetWidth();
        seen.Height = d->GetHeight();
        seen.Size = d->SizeLabel->GetCaption();
        seen.Type = d->FileTypeLabel->GetCaption();
        seen.Location = d->LocationEdit->GetText();
        seen.Ok = d->OkButton->GetBoundsRect();
        seen.Cancel = d->CancelButton->GetBoundsRect();
        seen.Pages = d->PvPageControl1->GetBoundsRect();
        seen.ClientWidth = d->GetClientWidth();
        // Painted anew before the grab, so that the pixels read below reflect the current state.
        d->Repaint();
        GrabControlToPNG(d, "UfmFilePropertiesDlg.png");
        const TGrabbedImage sheet = GrabControl(d->PropTabSheet);
        // The image's bounds are relative to the tab sheet, which is why the sheet is grabbed and
        // not the whole dialog. The same holds for the other points read from this picture.
        const TRect icon = d->Image1->GetBoundsRect();
        seen.IconCorner = sheet.Pixel(icon.Left, icon.Top);
        seen.IconMiddle = sheet.Pixel((icon.Left + icon.Right) / 2, (icon.Top + icon.Bottom) / 2);
        // The location's edit lies on the sheet in the sheet's colour.
        const TRect location = d->LocationEdit->GetBoundsRect();
        // Taken close to the right edge and at mid height, where the text of a short path does not
        // reach, so the pixel shows the background of the edit.
        seen.LocationPixel = sheet.Pixel(location.Right - 3, (location.Top + location.Bottom) / 2);
        seen.Sheet = sheet.Pixel(sheet.Width - 4, sheet.Height - 4);
        // The last box lies inside the tab.
        seen.Bottom = d->cbCrosslinkedLost->GetBoundsRect().Bottom <= d->PropTabSheet->GetClientHeight();
        d->PvPageControl1->SetActivePage(d->AdvTabSheet);
        d->Repaint();
        GrabControlToPNG(d, "UfmFilePropertiesDlg-advanced.png");
        d->ModalResult = mrOk;
    });
    EXPECT_EQ(ShowFileProperties(&Client, Session->Engine.get(), file, nullptr), mrOk);
    qntest::Settle();
    EXPECT_EQ(seen.Caption, "Properties");
    EXPECT_EQ(seen.Width, 368);
    EXPECT_EQ(seen.Height, 450);
    EXPECT_EQ(seen.Size, N(file->GetFileSize()) + " bytes.");
    EXPECT_FALSE(seen.Type.empty());
    EXPECT_EQ(seen.Location, NodeName(Root) + "\\Documents\\");
    // One gap is used throughout: left of the pages, right of Cancel, between the buttons and
    // under the pages. With a gap of 8 and a client width of 360, Cancel would have to end at 352.
    const int32_t gap = seen.Pages.Left;
    EXPECT_EQ(seen.Cancel.Right, seen.ClientWidth - gap);
    EXPECT_EQ(seen.Ok.Right, seen.Cancel.Left - gap);
    EXPECT_EQ(seen.Pages.Bottom, seen.Cancel.Top - gap);
    // The icon drawn centred on the sheet's colour.
    EXPECT_NE(seen.IconCorner, seen.IconMiddle);
    EXPECT_EQ(seen.LocationPixel, seen.Sheet);
    EXPECT_TRUE(seen.Bottom);

    // The volume root: the boxes' place stays the sheet's colour, the
    // "Contains" lines are drawn.
    struct TRootSeen {
        uint32_t Box = 0, Empty = 0;
        int32_t ContainsInk = 0;
        std::string Type;
    } root;
    WhenModal([&](TfmFilePropertiesDlg* d) {
        d->Repaint();
        GrabControlToPNG(d, "UfmFilePropertiesDlg-root.png");
        const TGrabbedImage sheet = GrabControl(d->PropTabSheet);
        const TRect box = d->cbDeleted->GetBoundsRect(), lost = d->ContainsLostLabel->GetBoundsRect();
        // A point a few pixels inside the box's left edge, where the check mark's square would be
        // drawn. If it has the colour of the empty corner, the hidden box left nothing on the
        // sheet.
        root.Box = sheet.Pixel(box.Left + 6, (box.Top + box.Bottom) / 2);
        root.Empty = sheet.Pixel(sheet.Width - 4, sheet.Height - 4);
        // Counts dark pixels in the first 120 columns of the last Contains line. More than 20 of
        // them prove that text was painted, without tying the test to a font.
        for (int32_t x = lost.Left; x < lost.Left + 120; ++x)
            for (int32_t y = lost.Top; y < lost.Bottom; ++y) root.ContainsInk += (sheet.Pixel(x, y) & 0xFF) < 0x60;
        root.Type = d->FileTypeLabel->GetCaption();
        d->ModalResult = mrCancel;
    });
    EXPECT_EQ(ShowFileProperties(&Client, Session->Engine.get(), Root, nullptr), mrCancel);
    qntest::Settle();
    EXPECT_EQ(root.Type, "Partition");
    EXPECT_EQ(root.Box, root.Empty);
    EXPECT_GT(root.ContainsInk, 20);
}

// ---- the files page ----

TEST_F(FilePropertiesTest, FilesPagePopupsOpenTheDialog) {
    QN_REQUIRE_RECOVERY_DISK("mbr.img");
    ASSERT_NO_FATAL_FAILURE(RecoverDisk("mbr.img", 1));
    diskmeretest::KeepFilesListView();
    // The form owns the page, so the page is freed with it and must not be deleted separately.
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 1000, 640);
    auto* page = new TfrFiles(form.get());
    page->SetParent(form.get());
    page->SetBounds(0, 0, form->GetClientWidth(), form->GetClientHeight());
    form->Show();
    page->AttachClient(&Client);
    page->EngineAvailable(15, Session->Engine.get());
    qntest::Settle();
    TVirtualNode* root = page->FoldersList->GetFirst();
    ASSERT_NE(root, nullptr);
    page->FoldersList->SetFocusedNode(root);
    // The popup handler is called directly instead of opening the menu. It sets the Enabled states
    // from the focused node, so the focus has to be set before each such call.
    page->FoldersPopupMenuPopup(page->FoldersPopupMenu);
    EXPECT_TRUE(page->MFolderProperties->Enabled);

    TVirtualNode* folderRow = nullptr;
    TVirtualNode* fileRow = nullptr;
    // Goes along the top-level rows and keeps the first folder and the first file. Both are needed
    // for the three states checked below: nothing focused, a folder focused and a file focused.
    for (TVirtualNode* n = page->FilesList->GetFirst(); n; n = n->NextSibling) {
        TStaticLeaf* item = page->Row(n)->Item;
        if (!folderRow && dynamic_cast<TST_Folder*>(item)) folderRow = n;
        if (!fileRow && dynamic_cast<TSL_File*>(item)) fileRow = n;
    }
    ASSERT_TRUE(folderRow && fileRow);
    page->FilesList->SetFocusedNode(nullptr);
    page->FilesPopupMenuPopup(page->FilesPopupMenu);
    EXPECT_FALSE(page->MProperties->Enabled);
    EXPECT_FALSE(page->MFilePreview->Enabled);
    page->FilesList->SetFocusedNode(folderRow);
    page->FilesPopupMenuPopup(page->FilesPopupMenu);
    EXPECT_TRUE(page->MProperties->Enabled);
    EXPECT_FALSE(page->MFilePreview->Enabled);
    page->FilesList->SetFocusedNode(fileRow);
    page->FilesPopupMenuPopup(page->FilesPopupMenu);
    EXPECT_TRUE(page->MProperties->Enabled);
    EXPECT_TRUE(page->MFilePreview->Enabled);

    // The focus still rests on the file row in one list and on the root in the other, and each
    // menu item must open the dialog on its own list's item. The cast gives both pairs the same
    // type, which the braced list requires.
    for (auto [item, expected] : {std::pair{page->MProperties, page->Row(fileRow)->Item},
                                  std::pair{page->MFolderProperties, static_cast<TStaticLeaf*>(Root)}}) {
        TStaticLeaf* shown = nullptr;
        // Queued before Click, because the click does not return until the dialog has closed.
        WhenModal([&](TfmFilePropertiesDlg* d) {
            shown = d->GetItem();
            d->ModalResult = mrCancel;
        });
        item->Click();
        qntest::Settle();
        EXPECT_EQ(shown, expected);
    }
    // The page's cross-link search finds nothing yet.
    bool found = true;
    page->FindCrosslinks(nullptr, dynamic_cast<TSL_File*>(page->Row(fileRow)->Item), found);
    EXPECT_FALSE(found);
    // Tells the page to let go of the engine while the session that owns it still exists.
    page->EngineNotAvailable();
}

}  // namespace
