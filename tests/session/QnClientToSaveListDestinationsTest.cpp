// The files saver on its other destinations: a DMG image read back by
// sleuthkit and 7-Zip, vsftpd and pyftpdlib on loopback, and the test
// recovery server's remote storage; each against what the folder
// destination makes of the same tree.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "engine/EngineTestSupport.h"
#include "engine/QnFilesProcessingRoot.h"
#include "engine/files/FileNodesFixture.h"
#include "engine/hfs/QnHFS.h"
#include "engine/hfsadapter/QnHFSFiles.h"
#include "FtpTestSupport.h"
#include "platform/CodePages.h"
#include "platform/Dispatcher.h"
#include "rdr/QnConnectionThread.h"
#include "rdr/QnErrors.h"
#include "rdr/QnFileTransfereClientConnection.h"
#include "rdr/QnTestServer.h"
#include "rdr/RemoteStorageTestSupport.h"
#include "session/QnClientToSaveList.h"
#include "session/QnDMGWriter.h"
#include "SaverTestSupport.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using namespace savertest;
using Bytes = std::vector<uint8_t>;
using TTree = std::map<std::string, Bytes>;

// The same size and seed must give the same bytes on each call: the tests do not keep what they
// put in the tree but call this again to state the expected content.
Bytes Pattern(size_t n, uint32_t seed) { return qntest::RandomBytes(n, seed); }

// The hand-built tree of the folder destination's own test: two volumes
// with a same-named root, nested folders, an empty folder and one whose
// files are all unchecked, files of 0, 1, 65,536 and 65,537 bytes.
void BuildTree(TFiles& Files) {
    auto* v1 = NewStaticChild<TTestVolume>(Files);
    // Both volumes get a root named ROOT, so their contents meet in one folder at the destination:
    // second.bin is expected beside zero.bin, not in a second root.
    auto* root1 = AddFolder(*v1, u"ROOT");
    AddContent(*root1, u"zero.bin", {}, true);
    AddContent(*root1, u"one.bin", Pattern(1, 1), true);
    AddContent(*root1, u"skipped.bin", Pattern(10, 2), false);
    auto* docs = AddFolder(*root1, u"docs");
    AddContent(*docs, u"block.bin", Pattern(65536, 3), true);
    auto* deep = AddFolder(*docs, u"deep");
    AddContent(*deep, u"more.bin", Pattern(65537, 4), true);
    AddFolder(*root1, u"empty");
    auto* unchecked = AddFolder(*root1, u"unchecked");
    AddContent(*unchecked, u"no.bin", Pattern(5, 5), false);
    auto* v2 = NewStaticChild<TTestVolume>(Files);
    auto* root2 = AddFolder(*v2, u"ROOT");
    AddContent(*root2, u"second.bin", Pattern(300, 6), true);
    // Each tree is counted after its last node is added; a node added later would not be in the
    // counts the saver starts from.
    CountCheckedFiles(Files);
}

// Folders and files named to climb out of the destination.
void BuildClimbingTree(TFiles& Files) {
    auto* v = NewStaticChild<TTestVolume>(Files);
    auto* root = AddFolder(*v, u"..");
    auto* files = AddFolder(*root, u"files");
    // The seed runs on through the loop, so each item has content of its own and can be told apart
    // after its name was changed. Folder ".." holds seed 1 and file ".." is seed 2, "." has 3 and
    // 4, "a/b" 5 and 6, "/x" 7 and 8. Tests that look up single items rely on this order.
    int seed = 1;
    for (const char16_t* n : {u"..", u".", u"a/b", u"/x"}) {
        // The file inside a folder has three bytes and the file of the same name under "files" has
        // four, so the two kinds differ in length as well.
        AddContent(*AddFolder(*root, n), u"in", Pattern(3, seed++), true);
        AddContent(*files, n, Pattern(4, seed++), true);
    }
    CountCheckedFiles(Files);
}

// ---- reading an image back ----

// The image as Listing shows a folder: folders with "/", files with bytes.
TTree ImageListing(const std::string& Image) {
    TTree out;
    for (const auto& [path, e] : Fls(Image)) {
        if (e.Folder) {
            // The trailing slash keeps a folder apart from an empty file, since both have no bytes
            // here.
            out[path + "/"] = {};
            continue;
        }
        // The option -o 64 tells sleuthkit that the file system begins 64 sectors into the image,
        // behind the partition map. The other sleuthkit calls here need the same offset.
        const std::string bytes = qntest::RunOrFail("icat -o 64 " + qntest::ShellQuote(Image) + " " + e.Inode);
        out[path] = Bytes(bytes.begin(), bytes.end());
    }
    return out;
}

// Takes the rest of the fsstat line behind the key. A report without that line gives an empty
// name, which then fails the caller's comparison.
std::string VolumeName(const std::string& Image) {
    const std::string stat = qntest::RunOrFail("fsstat -o 64 " + qntest::ShellQuote(Image));
    const std::string key = "Volume Name: ";
    const size_t at = stat.find(key);
    if (at == std::string::npos) return {};
    return stat.substr(at + key.size(), stat.find('\n', at) - at - key.size());
}

// Holds what a saver needs to outlive it: the tree, the cancel flag it is given by address and the
// folder for its output. A test fills Files, calls Start and then drives the saver with RunSaving;
// OnTheFolder gives the expected result from the same tree.
class SaverDestinationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTestNodeClasses();
        Files = NewStatic<TFiles>();
    }
    // Hands the saver the address of the fixture's flag and returns StartSaving's answer, 0 for
    // success. The flag is not reset here, so a test that starts another saver after a cancelled
    // run must clear it first. No source disk is passed, so this suits only nodes that carry their
    // own content.
    int32_t Start(TFilesSaver& Saver, TSavingDirection Direction, const std::string& Path,
                  TSavingInfo* Info = nullptr, const std::string& Url = "",
                  TQnAbstractFileTransfereClientConnection* FTC = nullptr) {
        Saver.SetpCanceled(&Canceled);
        return Saver.StartSaving(nullptr, 512, Direction, Url, true, Path, Files.get(), FTC, Info);
    }
    // The tree as the folder destination saves it.
    TTree OnTheFolder() {
        // A new folder for each call, so that the listing never shows files of an earlier tree.
        const std::string out = Dir.File("folder-" + std::to_string(++FFolders));
        TFilesSaver saver;
        // A flag of its own keeps this reference run independent of the fixture's flag, which the
        // test's own saver uses.
        bool canceled = false;
        saver.SetpCanceled(&canceled);
        EXPECT_EQ(saver.StartSaving(nullptr, 512, sdDisk, "", false, out, Files.get(), nullptr, nullptr), 0);
        EXPECT_EQ(RunSaving(saver, canceled).Answer, 0);
        return Listing(out);
    }

    // Tests that go through two trees replace this between runs, when no saver that points at the
    // old tree is alive.
    std::unique_ptr<TFiles> Files;
    bool Canceled = false;
    qntest::TempDir Dir;
    int FFolders = 0;
};

}  // namespace

// ---- DMG ----

TEST_F(SaverDestinationsTest, AnImageHoldsWhatTheFolderHolds) {
    QN_REQUIRE_TOOL("fls");
    QN_REQUIRE_TOOL("icat");
    BuildTree(*Files);
    const TTree folder = OnTheFolder();
    // Three folders (ROOT, docs, deep) and five files. The two roots count once, and neither the
    // empty folder nor the one with only unchecked files is made. This guards the comparisons
    // below against two listings that agree because both are empty.
    ASSERT_EQ(folder.size(), 8u);
    const std::string image = Dir.File("saved.dmg");
    TFilesSaver saver;
    TSavingInfo info;
    ASSERT_EQ(Start(saver, sdDMG, image, &info), 0);
    // An image starts with an empty current path, where the FTP destination already shows the host
    // and folder.
    EXPECT_EQ(saver.GetCurrentPath(), u"");
    TRun run = RunSaving(saver, Canceled);
    EXPECT_EQ(run.Answer, 0);
    EXPECT_EQ(info.GetTotalFilesSaved(), 5u);
    EXPECT_EQ(ImageListing(image), folder);
    EXPECT_EQ(VolumeName(image), "Recovered Files");
    // The name of a first extra part; its absence shows that the tree went into one image.
    EXPECT_FALSE(fs::exists(Dir.File("saved.part1.dmg")));

    // A second reader, used only where it is installed. It works in two steps: -tapm unpacks the
    // partition map into one file per partition, then -thfs unpacks the file system found among
    // them.
    if (qntest::HaveTool("7z")) {
        const std::string parts = Dir.File("7z");
        fs::create_directories(parts);
        qntest::RunOrFail("cd " + qntest::ShellQuote(parts) + " && 7z x -tapm -y " + qntest::ShellQuote(image) +
                          " >/dev/null");
        std::string hfs;
        // The partition's file name is not fixed, so either the extension or "HFS" anywhere in the
        // name is accepted.
        for (const auto& e : fs::directory_iterator(parts))
            if (e.path().extension() == ".hfs" || e.path().filename().string().find("HFS") != std::string::npos)
                hfs = e.path().string();
        ASSERT_FALSE(hfs.empty());
        const std::string out = Dir.File("7z-out");
        qntest::RunOrFail("7z x -thfs -y -o" + qntest::ShellQuote(out) + " " + qntest::ShellQuote(hfs) + " >/dev/null");
        // The files may lie under a folder with the volume's name or directly in the output
        // folder; both layouts are accepted.
        const std::string root = fs::exists(out + "/Recovered Files") ? out + "/Recovered Files" : out;
        EXPECT_EQ(Listing(root), folder);
    }
}

// The names of BuildClimbingTree on an image. A slash inside a name is no path separator there and
// can stay, while "." and ".." are still replaced.
TEST_F(SaverDestinationsTest, ImageNamesStayInsideTheImage) {
    QN_REQUIRE_TOOL("fls");
    QN_REQUIRE_TOOL("icat");
    BuildClimbingTree(*Files);
    const std::string image = Dir.File("names.dmg");
    TFilesSaver saver;
    ASSERT_EQ(Start(saver, sdDMG, image), 0);
    ASSERT_EQ(RunSaving(saver, Canceled).Answer, 0);
    // "." and ".." become "_" and "._", as on the folder destination; the
    // image keeps every other name, a slash included (sleuthkit shows a
    // slash in a name as a colon).
    std::set<std::string> got;
    // The tree has 14 entries: the root, four folders with one file each, "files" and its four
    // files. A set of full paths shows a lost, merged or misplaced entry.
    for (const auto& [path, e] : Fls(image)) got.insert(path + (e.Folder ? "/" : ""));
    const std::set<std::string> want = {"._/",          "._/._/",    "._/._/in",  "._/_/",       "._/_/in",
                                        "._/a:b/",      "._/a:b/in", "._/:x/",    "._/:x/in",    "._/files/",
                                        "._/files/._", "._/files/_", "._/files/a:b", "._/files/:x"};
    EXPECT_EQ(got, want);
    const TTree listing = ImageListing(image);
    // The seeds show which source each renamed item came from: seed 3 was in the folder ".", seed
    // 1 in "..", and seed 6 is the file "a/b". Swapped names would pass the comparison of paths
    // but not this one.
    EXPECT_EQ(listing.at("._/_/in"), Pattern(3, 3));
    EXPECT_EQ(listing.at("._/._/in"), Pattern(3, 1));
    EXPECT_EQ(listing.at("._/files/a:b"), Pattern(4, 6));
}

// Saves the same tree to a volume reported as FAT32, where the image is split, and to one reported
// as NTFS, where it is not. The estimate is replaced so that a few small files are enough to pass
// the part limit.
TEST_F(SaverDestinationsTest, ImagePartsOnAVolumeOfSmallFiles) {
    QN_REQUIRE_TOOL("fls");
    QN_REQUIRE_TOOL("fsstat");
    // Five files in nested folders; the stubbed estimate passes the limit
    // before big1 and before big2.
    auto* v = NewStaticChild<TTestVolume>(*Files);
    auto* root = AddFolder(*v, u"R");
    AddContent(*root, u"first", Pattern(10, 1), true);
    auto* sub = AddFolder(*root, u"sub");
    auto* inner = AddFolder(*sub, u"inner");
    // Only big1 and big2 are larger than 1000 bytes and trigger the replaced estimate. Their sizes
    // differ by one so that the list of asked sizes tells them apart.
    AddContent(*inner, u"big1", Pattern(1001, 2), true);
    AddContent(*inner, u"after1", Pattern(20, 3), true);
    AddContent(*sub, u"big2", Pattern(1002, 4), true);
    AddContent(*root, u"last", Pattern(30, 5), true);
    CountCheckedFiles(*Files);
    std::vector<int64_t> asked;
    // Stands in for the saver's size check. It notes each size it is asked about, answers one byte
    // over the limit for more than 1000 bytes and leaves the rest to the writer's real estimate,
    // which stays far below the limit with so little data.
    auto estimate = [&](const TDMGWriter& W, int64_t Size) {
        asked.push_back(Size);
        return Size > 1000 ? TFilesSaver::DMGPartLimit + 1 : W.EstimateSize(Size);
    };

    for (const char* fsType : {"FAT32", "NTFS"}) {
        SCOPED_TRACE(fsType);
        const std::string folder = Dir.File(std::string("images-") + fsType);
        fs::create_directories(folder);
        qntest::TempDir mapDir;
        qntest::WriteFileBytes(mapDir.File("disk.img"), Bytes(1 << 20));
        // The map describes a volume of the wanted type mounted at the output folder, so the saver
        // takes the folder for FAT32 or NTFS whatever file system really lies under it.
        enginetest::TDeviceMapScope map(mapDir, {"drive 0 " + mapDir.File("disk.img"),
                                                 "volume 0 start=512 length=512 fs=" + std::string(fsType) +
                                                     " mount=" + folder});
        TFilesSaver saver;
        saver.SetDMGEstimate(estimate);
        Canceled = false;
        // The list is shared by both passes through the captured reference, so it must be emptied
        // for each.
        asked.clear();
        ASSERT_EQ(Start(saver, sdDMG, folder + "/saved.dmg"), 0);
        EXPECT_EQ(saver.GetTargetIsNTFS(), std::string(fsType) == "NTFS");
        ASSERT_EQ(RunSaving(saver, Canceled).Answer, 0);
        if (std::string(fsType) == "NTFS") {
            EXPECT_TRUE(asked.empty());  // never split
            // The output folder holds just saved.dmg, and that image has all eight items: the
            // folders R, sub and inner and the five files.
            EXPECT_EQ(Listing(folder).size(), 1u);
            std::set<std::string> names;
            for (const auto& [path, e] : Fls(folder + "/saved.dmg")) names.insert(path);
            EXPECT_EQ(names.size(), 8u);
            continue;
        }
        // One question for each file, in saving order. big1 and big2 appear once although they did
        // not fit: after a new part is opened the file is written there without asking again.
        // Asking again would get the same answer and open parts without end.
        EXPECT_EQ(asked, (std::vector<int64_t>{10, 1001, 20, 1002, 30}));
        // Two files passed the limit, so two parts were added to the first image. The first keeps
        // the plain name and the number counts only the added ones.
        EXPECT_EQ(saver.GetDMGPartNumber(), 2);
        std::set<std::string> images;
        for (const auto& e : fs::directory_iterator(folder)) images.insert(e.path().filename().string());
        EXPECT_EQ(images, (std::set<std::string>{"saved.dmg", "saved.part1.dmg", "saved.part2.dmg"}));
        EXPECT_EQ(VolumeName(folder + "/saved.dmg"), "Recovered Files");
        EXPECT_EQ(VolumeName(folder + "/saved.part1.dmg"), "Recovered Files #1");
        EXPECT_EQ(VolumeName(folder + "/saved.part2.dmg"), "Recovered Files #2");
        // Each part holds the folder chain of the file that opened it. The
        // chain was made in the part before too, ahead of the file that did
        // not fit, and stays there empty.
        auto paths = [&](const std::string& Image) {
            // Names alone, with the slash for folders; the contents are covered by the other image
            // tests.
            std::set<std::string> out;
            for (const auto& [path, e] : Fls(folder + "/" + Image)) out.insert(path + (e.Folder ? "/" : ""));
            return out;
        };
        EXPECT_EQ(paths("saved.dmg"), (std::set<std::string>{"R/", "R/first", "R/sub/", "R/sub/inner/"}));
        EXPECT_EQ(paths("saved.part1.dmg"),
                  (std::set<std::string>{"R/", "R/sub/", "R/sub/inner/", "R/sub/inner/big1", "R/sub/inner/after1"}));
        // The folder inner is missing here because big2 lies directly in sub. The file last needs
        // only R, which is already there.
        EXPECT_EQ(paths("saved.part2.dmg"), (std::set<std::string>{"R/", "R/sub/", "R/sub/big2", "R/last"}));
    }
}

// A cancel in the middle of a file must leave an image that sleuthkit can read, with the files
// closed before it intact. What became of the interrupted file b is left open.
TEST_F(SaverDestinationsTest, ACancelledImageIsCompleteUpToTheLastClosedFile) {
    QN_REQUIRE_TOOL("fls");
    QN_REQUIRE_TOOL("icat");
    auto* v = NewStaticChild<TTestVolume>(*Files);
    auto* root = AddFolder(*v, u"R");
    AddContent(*root, u"a", Pattern(70000, 1), true);
    AddContent(*root, u"b", Pattern(300000, 2), true);
    AddContent(*root, u"c", Pattern(10, 3), true);
    CountCheckedFiles(*Files);
    const std::string image = Dir.File("cancelled.dmg");
    TFilesSaver saver;
    int blocks = 0;
    // The conditions on the position leave out the calls at the start and at the end of the file.
    // The counter stands last in the chain, so it moves only for calls in the middle of b, and the
    // second of these cancels.
    saver.SetOnProgress([&](int32_t step, int64_t max, int64_t pos, const std::string& name, bool& cancel) {
        // The second block of b.
        if (step == EP_QN_SAVING_FILE_STREAM && name == "b" && pos > 0 && pos < max && ++blocks == 2) cancel = true;
    });
    ASSERT_EQ(Start(saver, sdDMG, image), 0);
    RunSaving(saver, Canceled);
    // The cancel given through the progress callback has to arrive in the flag whose address the
    // saver got.
    EXPECT_TRUE(Canceled);
    // Finalised at once, before the saver is gone.
    const TTree listing = ImageListing(image);
    EXPECT_EQ(listing.at("R/a"), Pattern(70000, 1));
    EXPECT_EQ(listing.count("R/c"), 0u);
}

// Uses a real 256 KB volume: a with 50,000 bytes fits, big with 400,000 cannot. Mounting needs
// rights that an ordinary user lacks, hence the skip.
TEST_F(SaverDestinationsTest, AFullVolumeEndsTheImageWithAWriteError) {
    const std::string mnt = Dir.File("small");
    fs::create_directories(mnt);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    auto* v = NewStaticChild<TTestVolume>(*Files);
    auto* root = AddFolder(*v, u"R");
    AddContent(*root, u"a", Pattern(50000, 1), true);
    AddContent(*root, u"big", Pattern(400000, 2), true);
    AddContent(*root, u"c", Pattern(10, 3), true);
    CountCheckedFiles(*Files);
    TSavingInfo info;
    int asked = 0;
    {
        // The saver's scope ends before the umount below, because a volume with an open file on it
        // is busy and cannot be unmounted.
        TFilesSaver saver;
        // The handler would answer Retry, which could not help on a full volume. The test expects
        // that it is not asked at all and that the run ends with the image's own error code.
        saver.SetOnSaveError([&](const std::string&, const WideString&, TOnErrorAction& a) {
            ++asked;
            a = eaRetry;
        });
        ASSERT_EQ(Start(saver, sdDMG, mnt + "/full.dmg", &info), 0);
        EXPECT_EQ(RunSaving(saver, Canceled).Answer, ERROR_DMG_WRITE_FAILED);
    }
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(info.GetTotalFilesSaved(), 1u);  // a, never big
    umount(mnt.c_str());
}

// First a file with more named streams than an image can hold, then a command of the wrong kind.
// Both parts use the same tree with the single file doc.
TEST_F(SaverDestinationsTest, ImageStreamsAndTheWrongItems) {
    QN_REQUIRE_TOOL("fls");
    QN_REQUIRE_TOOL("icat");
    auto* v = NewStaticChild<TTestVolume>(*Files);
    auto* root = AddFolder(*v, u"R");
    auto* f = AddContent(*root, u"doc", Pattern(100, 1), true);
    // Three streams: the content and two named ones. Both named ones go by the name "extra", so
    // the log line has the same text whichever is skipped.
    f->Streams.resize(3);
    f->Named = Pattern(50, 2);
    f->NamedName = u"extra";
    CountCheckedFiles(*Files);
    // The first named stream goes to the resource fork; one fork holds one
    // stream, so the second is passed over with a line in the log.
    const std::string image = Dir.File("streams.dmg");
    {
        std::vector<std::string> log;
        TFilesSaver saver;
        saver.SetOnLog([&](const std::string& line) { log.push_back(line); });
        ASSERT_EQ(Start(saver, sdDMG, image), 0);
        ASSERT_EQ(RunSaving(saver, Canceled).Answer, 0);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find("\"extra\" of \"doc\" skipped"), std::string::npos) << log[0];
    }
    const auto tree = Fls(image);
    ASSERT_EQ(tree.count("R/doc"), 1u);
    const std::string inode = tree.at("R/doc").Inode;
    EXPECT_EQ(qntest::RunOrFail("icat -o 64 " + qntest::ShellQuote(image) + " " + inode),
              std::string(f->Content.begin(), f->Content.end()));
    // The number after the inode selects an attribute by type; 4353 is sleuthkit's type for the
    // resource fork. Without it icat writes the data fork, as in the check above.
    EXPECT_EQ(qntest::RunOrFail("icat -o 64 " + qntest::ShellQuote(image) + " " + inode + "-4353"),
              std::string(f->Named.begin(), f->Named.end()));

    // A command that does not fit the item: 40063, and the image is
    // complete at once, while the saver still lives.
    const std::string wrong = Dir.File("wrong.dmg");
    TFilesSaver saver;
    ASSERT_EQ(Start(saver, sdDMG, wrong), 0);
    // Saving the folder R moves the saver on to its first item, the file doc. The folder command
    // that follows therefore meets a file.
    ASSERT_EQ(saver.PerformCommand(SAVE_COMMAND_SAVE_FOLDER), 0);
    EXPECT_EQ(saver.PerformCommand(SAVE_COMMAND_SKIP_FOLDER), ERROR_WRONG_ITEM_FOR_SAVING);
    // The refused command does not move the saver: doc is still the current item.
    EXPECT_EQ(saver.GetCurItem(), f);
    const auto early = Fls(wrong);
    EXPECT_EQ(early.count("R"), 1u);
    // The image was already completed by the failed command, so the regular end has nothing left
    // to write and still answers 0.
    EXPECT_EQ(saver.PerformCommand(SAVE_COMMAND_COMPLETE), 0);  // finalised once only
}

namespace {

// The fields of the files processing's temporary records that the HFS
// nodes take.
struct THFSFileRecord {
    // The node's Initialize method can take this local type only as a template, so it finds the
    // fields by name. Renaming one breaks the build. Fields that a test leaves alone stay zero or
    // null.
    uint32_t fSector = 0, fFlags = 0;
    const char16_t* fKeyName = nullptr;
    uint32_t fParentID = 0, fFileID = 0;
    uint32_t fCreateDate = 0, fContentModDate = 0, fAccessDate = 0, fBackupDate = 0;
    TForkStream fDataFork, fResFork;
    uint32_t ffileType = 0, ffileCreator = 0;
    uint16_t ffinderFlags = 0, ffinderExFlags = 0, fBSDFileMode = 0;
    TBSDExtraUnion fBSDExtraUnion = {};
};
// The folder's counterpart, with the prefix d in place of f and without forks, type and creator.
struct THFSFolderRecord {
    uint32_t dSector = 0, dFlags = 0;
    const char16_t* dKeyName = nullptr;
    uint32_t dParentID = 0, dDirID = 0;
    uint32_t dCreateDate = 0, dContentModDate = 0, dAccessDate = 0, dBackupDate = 0;
    uint16_t dfinderFlags = 0, dfinderExFlags = 0, dBSDFileMode = 0;
    TBSDExtraUnion dBSDExtraUnion = {};
};

// A fork in one piece that starts at Block. The length is rounded up to whole 512-byte blocks:
// 1000 bytes give (1000 + 511) / 512 = 2 blocks, 300 bytes give 1. Size keeps the exact byte
// count, which is where reading has to stop.
TForkStream OneRunFork(int64_t Size, uint32_t Block) {
    TForkStream f;
    f.Size = Size;
    f.RunList = {{Block, static_cast<uint32_t>((Size + 511) / 512)}};
    f.ClustersCnt = f.RunList[0].Size;
    return f;
}

}  // namespace

// Follows dates, type and creator codes, Finder flags and both forks from HFS+ nodes into the
// image. Unlike the other test nodes these hold no content, only block runs on a source disk.
TEST_F(SaverDestinationsTest, ImageKeepsTheDatesAndFinderInfoOfHFSItems) {
    QN_REQUIRE_TOOL("istat");
    QN_REQUIRE_TOOL("icat");
    RegisterHFSFilesClasses();
    // An HFS+ volume of 512-byte blocks over a disk in memory: a folder and
    // a file with both forks.
    auto* volume = NewStaticChild<TSR_HFSVolume>(*Files);
    volume->FFSType = ptHFSPlus;
    // With these values block n begins at byte n * 512 of the disk, so the two forks below start
    // at bytes 5,120 and 10,240. The 64 blocks match the size of the disk in memory.
    volume->FZeroLCN = 0;
    volume->FSPC = 1;
    volume->FTotalClusters = 64;
    auto* folder = NewStaticChild<TST_HFSFolder>(*volume);
    volume->UpdatePointers();
    // HFS dates count seconds from the start of 1904. This value is 2023-02-01 11:39:44 UTC, and
    // the offsets of 100 to 300 seconds give each of the four dates a different time, so a mix-up
    // of fields or items shows.
    const uint32_t base = 0xE0000000u;  // an HFS date in 2023
    THFSFolderRecord d;
    d.dKeyName = u"Mac";
    d.dCreateDate = base, d.dContentModDate = base + 100;
    d.dfinderFlags = 0x4000, d.dfinderExFlags = 0x0010;
    folder->InitializeFromTempFolderRecord(d);
    auto* file = NewStaticChild<TSL_HFSFile>(*folder);
    THFSFileRecord r;
    // The record carries its check mark and the presence of a resource fork as flags. The fork's
    // run list is set separately below.
    r.fFlags = HFS_FILE_SELECTED | HFS_FILE_HAS_RES_FORK;
    r.fKeyName = u"doc";
    r.fCreateDate = base + 200, r.fContentModDate = base + 300;
    r.fDataFork = OneRunFork(1000, 10);
    r.fResFork = OneRunFork(300, 20);
    // Four-character codes keep their reading order.
    std::memcpy(&r.ffileType, "TEXT", 4);
    std::memcpy(&r.ffileCreator, "ttxt", 4);
    r.ffinderFlags = 0x0402, r.ffinderExFlags = 0x0100;  // bits the image keeps
    file->InitializeFromTempFileRecord(r);
    CountCheckedFiles(*Files);
    TMemoryStream64 disk(Pattern(64 * 512, 9));

    const std::string image = Dir.File("hfs.dmg");
    {
        TFilesSaver saver;
        saver.SetpCanceled(&Canceled);
        // Calls StartSaving itself because Start passes no source disk, and here the forks have to
        // be read from one.
        ASSERT_EQ(saver.StartSaving(&disk, 512, sdDMG, "", false, image, Files.get(), nullptr, nullptr), 0);
        ASSERT_EQ(RunSaving(saver, Canceled).Answer, 0);
    }
    const auto tree = Fls(image);
    ASSERT_EQ(tree.count("Mac/doc"), 1u);
    const Bytes content = Pattern(64 * 512, 9);
    const std::string fileInode = tree.at("Mac/doc").Inode;
    // The fork fills one block and 488 bytes of the next, so bytes 5,120 to 6,119 are expected. A
    // copy of whole blocks would bring 24 bytes too many.
    EXPECT_EQ(qntest::RunOrFail("icat -o 64 " + qntest::ShellQuote(image) + " " + fileInode),
              std::string(content.begin() + 10 * 512, content.begin() + 10 * 512 + 1000));
    EXPECT_EQ(qntest::RunOrFail("icat -o 64 " + qntest::ShellQuote(image) + " " + fileInode + "-4353"),
              std::string(content.begin() + 20 * 512, content.begin() + 20 * 512 + 300));
    // The dates as they were on the source volume (HFS+ keeps UTC).
    const std::string fileStat = qntest::RunOrFail("istat -o 64 " + qntest::ShellQuote(image) + " " + fileInode);
    // The hexadecimal digits are the letters' ASCII codes in reading order, 54 for T, 45 for E, 58
    // for X. Swapped bytes would turn both the number and the text round.
    EXPECT_NE(fileStat.find("File type:\t54455854  TEXT"), std::string::npos) << fileStat;
    EXPECT_NE(fileStat.find("File creator:\t74747874  ttxt"), std::string::npos) << fileStat;
    EXPECT_NE(fileStat.find("Created:\t2023-02-01 11:43:04 (UTC)"), std::string::npos) << fileStat;
    EXPECT_NE(fileStat.find("Content Modified:\t2023-02-01 11:44:44 (UTC)"), std::string::npos) << fileStat;
    const std::string folderStat =
        qntest::RunOrFail("istat -o 64 " + qntest::ShellQuote(image) + " " + tree.at("Mac").Inode);
    EXPECT_NE(folderStat.find("Created:\t2023-02-01 11:39:44 (UTC)"), std::string::npos) << folderStat;
    EXPECT_NE(folderStat.find("Content Modified:\t2023-02-01 11:41:24 (UTC)"), std::string::npos) << folderStat;
    // The Finder flags behind the codes in the file's record (big-endian):
    // fdFlags right after them, the extended flags 16 bytes further.
    const Bytes bytes = qntest::ReadFileBytes(image);
    const std::string codes = "TEXTttxt";
    // The two codes stand next to each other in the catalog record, which makes them a mark to
    // find it by without parsing the image.
    const auto at = std::search(bytes.begin(), bytes.end(), codes.begin(), codes.end());
    ASSERT_NE(at, bytes.end());
    const size_t p = static_cast<size_t>(at - bytes.begin());
    // The codes take bytes 0 to 7, so the flags are bytes 8 and 9, high byte first: 04 and 02 give
    // 0x0402. The extended flags follow at 24 and 25.
    EXPECT_EQ(bytes[p + 8] << 8 | bytes[p + 9], 0x0402);
    EXPECT_EQ(bytes[p + 24] << 8 | bytes[p + 25], 0x0100);
}

// ---- FTP ----

namespace {

// Adds an FTP server on loopback that belongs to one test. The server's files lie in FDir, outside
// the fixture's own folder, and are removed here.
class SaverFtpTest : public SaverDestinationsTest {
protected:
    void TearDown() override {
        // The server is stopped before its folders are deleted, so that it does not work on files
        // that disappear. FDir is empty when the test was skipped before it was set.
        FServer.Stop();
        if (!FDir.empty()) fs::remove_all(FDir);
    }
    // vsftpd on loopback with a writable folder "pub" in its root.
    bool StartVsftpd() {
        // Each false returned here makes the test skip instead of fail: without root the server
        // and the change of owner below are not possible.
        if (!fs::exists("/usr/sbin/vsftpd") || geteuid() != 0) return false;
        FDir = fs::temp_directory_path() / ("qn-saver-ftp-" + std::to_string(getpid()));
        // The folder is named after the process, and process numbers come round again, so remains
        // of an earlier run may be lying there.
        fs::remove_all(FDir);
        FRoot = FDir / "root";
        fs::create_directories(FRoot / "pub");
        fs::create_directories(FDir / "empty");
        const passwd* ftp = getpwnam("ftp");  // the anonymous user vsftpd writes as
        // Uploads are written as the user ftp, so pub must belong to that user; the folder above
        // it keeps its owner.
        if (!ftp || chown((FRoot / "pub").c_str(), ftp->pw_uid, ftp->pw_gid) != 0) return false;
        const int base = ftptest::FreePorts(12);
        if (base == 0) return false;
        ftptest::StartVsftpd(FServer, FDir, FRoot, base, (FDir / "vsftpd.log").string());
        return true;
    }
    // The port is known only after the server was started.
    std::string Address(const std::string& Path) const {
        return "ftp://127.0.0.1:" + std::to_string(FServer.Port) + Path;
    }
    fs::path FDir, FRoot;
    ftptest::TServer FServer;
};

}  // namespace

// Saves both trees over FTP and compares the server's folder on disk with the folder destination's
// result. At the end a connection to a free port gives the error for a server that is not there.
TEST_F(SaverFtpTest, AServerFolderHoldsWhatTheFolderHolds) {
    if (!StartVsftpd()) GTEST_SKIP() << "needs vsftpd and root";
    for (bool climbing : {false, true}) {
        SCOPED_TRACE(climbing ? "names that climb" : "the tree");
        Files = NewStatic<TFiles>();
        climbing ? BuildClimbingTree(*Files) : BuildTree(*Files);
        const TTree folder = OnTheFolder();
        // Each tree gets an empty pub. The new folder belongs to root, as this process does, so it
        // has to be handed to the FTP user again.
        fs::remove_all(FRoot / "pub");
        fs::create_directories(FRoot / "pub");
        const passwd* ftp = getpwnam("ftp");
        ASSERT_EQ(chown((FRoot / "pub").c_str(), ftp->pw_uid, ftp->pw_gid), 0);
        TFilesSaver saver;
        TSavingInfo info;
        std::vector<int32_t> steps;
        // Set before Start, because the connection is made inside StartSaving and these two steps
        // would otherwise go unseen.
        saver.SetOnProgress([&](int32_t step, int64_t, int64_t, const std::string&, bool&) {
            if (step == EP_QN_FTP_CONNECTING || step == EP_QN_FTP_CONNECT) steps.push_back(step);
        });
        ASSERT_EQ(Start(saver, sdFTP, "", &info, Address("/pub")), 0);
        EXPECT_EQ(steps, (std::vector<int32_t>{EP_QN_FTP_CONNECTING, EP_QN_FTP_CONNECT}));
        // The path shown to the user leaves out the scheme and the port and ends with a slash.
        EXPECT_EQ(Utf16ToUtf8(saver.GetCurrentPath()), "127.0.0.1/pub/");
        EXPECT_EQ(RunSaving(saver, Canceled).Answer, 0);
        EXPECT_EQ(Listing((FRoot / "pub").string()), folder);
        // Nothing lands beside the written folder.
        for (const auto& [path, bytes] : Listing(FRoot.string())) EXPECT_EQ(path.rfind("pub", 0), 0u) << path;
    }
    // Nobody listening: 40066.
    TFilesSaver saver;
    EXPECT_EQ(Start(saver, sdFTP, "", nullptr, "ftp://127.0.0.1:" + std::to_string(ftptest::FreePorts(1)) + "/"),
              ERROR_FTP_CANT_CONNECT);
}

// The upload blocks in a write that will not finish by itself. ForceClose from another thread has
// to end it, and the run must then count as cancelled, not as failed.
TEST_F(SaverFtpTest, ForceCloseEndsATransferTheServerNoLongerReads) {
    if (!fs::exists("/usr/lib/python3/dist-packages/pyftpdlib")) GTEST_SKIP() << "pyftpdlib is not installed";
    FDir = fs::temp_directory_path() / ("qn-saver-pyftpd-" + std::to_string(getpid()));
    fs::remove_all(FDir);
    fs::create_directories(FDir / "root");
    ftptest::StartPyftpd(FServer, FDir / "root", "saver", "pw", "stall");
    auto* v = NewStaticChild<TTestVolume>(*Files);
    auto* root = AddFolder(*v, u"R");
    // 16 MB are more than the buffers between the two ends are expected to take, so the upload
    // stops before the file's end.
    AddContent(*root, u"big.bin", Pattern(16 << 20, 1), true);
    CountCheckedFiles(*Files);
    TFilesSaver saver;
    // Written by the worker in the progress callback and read by the test thread, hence atomic.
    std::atomic<int64_t> saved{0};
    saver.SetOnProgress([&](int32_t step, int64_t, int64_t pos, const std::string&, bool&) {
        if (step == EP_QN_SAVING_FILE_STREAM) saved = pos;
    });
    int asked = 0;
    saver.SetOnSaveError([&](const std::string&, const WideString&, TOnErrorAction&) { ++asked; });
    ASSERT_EQ(Start(saver, sdFTP, "", nullptr, "ftp://saver:pw@127.0.0.1:" + std::to_string(FServer.Port) + "/"), 0);
    std::atomic<bool> ended{false};
    TRun run;
    // The saver runs on its own thread because RunSaving does not return while the server stalls,
    // and this thread has to make the closing call.
    std::thread worker([&] {
        run = RunSaving(saver, Canceled);
        ended = true;
    });
    // Waits until the upload stops moving: the server no longer reads.
    int64_t last = -1;
    // Ends when two readings half a second apart are equal. The start value of -1 cannot be a
    // position, so at least one pause is made even if nothing has been sent yet.
    while (saved.load() != last && !ended) {
        last = saved.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_FALSE(ended.load());
    // What the worker's CancelOperation does.
    Canceled = true;
    saver.ForceClose();
    // The results below are written by the worker and may be read only after it has ended.
    worker.join();
    EXPECT_EQ(run.Answer, 0);
    EXPECT_EQ(asked, 0);
    EXPECT_LT(saved.load(), 16 << 20);
}

// ---- remote storage ----

namespace {

// The server's record as lines of one kind.
std::vector<std::string> RecordOf(const std::string& Record, const std::string& Kind) {
    // A plain text search that depends on the record's spacing, one blank after the colon. The
    // lines keep their order, so an index into the result is the number of the request less one
    // when the kind is "chunk".
    std::vector<std::string> out;
    for (const std::string& line : qntest::Lines(Record))
        if (line.find("\"kind\": \"" + Kind + "\"") != std::string::npos) out.push_back(line);
    return out;
}

std::string Sha256(const Bytes& Data, const qntest::TempDir& Dir) {
    const std::string file = Dir.File("sha.bin");
    qntest::WriteFileBytes(file, Data);
    // The tool prints 64 hexadecimal digits and then the file's name; only the digits are kept.
    // The same scratch file is overwritten on each call.
    return qntest::RunOrFail("sha256sum " + qntest::ShellQuote(file)).substr(0, 64);
}

// Plays both sides of the client: the test thread serves the dispatcher's queue as the user
// interface, while opening and saving run on worker threads. The dispatcher and the connection
// factory are global, so they are set for each test and taken back after it.
class SaverRemoteStorageTest : public SaverDestinationsTest {
protected:
    void SetUp() override {
        SaverDestinationsTest::SetUp();
        if (!qntest::HavePythonCodec()) GTEST_SKIP() << "needs python3-pycryptodome";
        FUI = std::make_shared<TQueueDispatcher>();
        SetDispatcher(FUI);
        UseFileTransfereClientConnection();
    }
    void TearDown() override {
        // Also runs when SetUp skipped, before anything was installed; setting null again does no
        // harm then.
        SetFTConnectionFactory(nullptr);
        SetDispatcher(nullptr);
    }
    // Serves the queue until Done holds, for 30 seconds at most; the answer tells whether it did.
    bool Pump(const std::function<bool()>& Done) { return qntest::PumpUntil(*FUI, Done, 30); }
    // Connects, registers and opens the remote storage; nullptr on failure.
    TQnAbstractFileTransfereClientConnection* Connect(TQnClientConnection& C, qntest::TServer& Server) {
        TQnAbstractFileTransfereClientConnection* ftc = qntest::ConnectRemoteStorage(
            C, Server.Port(), FClient, [this](std::function<bool()> Done) { return Pump(Done); });
        if (!ftc) return nullptr;
        int32_t opened = -1;
        // Open runs on a worker while this thread keeps serving the queue. The value stays -1 if
        // the call never comes back, so that counts as a failure too.
        EXPECT_TRUE(qntest::RunOnWorker(*FUI, [&] { opened = ftc->Open(false); }, 30));
        if (opened != 0) {
            // Until a saver has been given the client it belongs to this function, which must free
            // it when it cannot be opened.
            delete ftc;
            return nullptr;
        }
        return ftc;
    }
    // Saves the tree through the server of Script with a saver that
    // Configure prepares, on a worker thread; During runs on the test thread
    // meanwhile. The server's record comes back.
    std::string Save(const std::string& Script, const std::function<void(TFilesSaver&)>& Configure, TRun& Run,
                     TSavingInfo* Info = nullptr,
                     const std::function<void(qntest::TServer&, TFilesSaver&, const std::atomic<bool>&)>& During =
                         nullptr) {
        // The server is declared first and so outlives the connection and the saver. The nested
        // scopes take them down in the order saver, connection, server.
        qntest::TServer server(Script);
        {
            TQnClientConnection c;
            TQnAbstractFileTransfereClientConnection* ftc = Connect(c, server);
            EXPECT_NE(ftc, nullptr);
            if (!ftc) return {};
            {
                // The client goes with the saver, before the connection.
                TFilesSaver saver;
                // Handlers have to be in place before Start, which may already call them.
                if (Configure) Configure(saver);
                EXPECT_EQ(Start(saver, sdFTC, "", Info, "", ftc), 0);
                std::atomic<bool> done{false};
                std::thread worker([&] {
                    Run = RunSaving(saver, Canceled);
                    done = true;
                });
                // During runs to its end before the queue is served. It must not wait for
                // something that the worker can reach only through the dispatcher.
                if (During) During(server, saver, done);
                EXPECT_TRUE(Pump([&] { return done.load(); }));
                worker.join();
            }
            c.Close();
        }
        // The record is read after the server has ended, so no line can still be added.
        EXPECT_TRUE(server.Ended());
        return server.Record();
    }
    // The stored files of a record, by path with "/", as sha256 texts.
    static std::map<std::string, std::string> Stored(const std::string& Record) {
        std::map<std::string, std::string> out;
        for (const std::string& line : RecordOf(Record, "stored")) {
            std::string name = qntest::Field(line, "name");
            std::string path;
            for (size_t i = 0; i < name.size(); ++i) {
                // The field is the raw JSON text, in which the separator, a backslash, is written
                // as two. Both are taken together, so R2\\f.bin in the record becomes R2/f.bin.
                if (name.compare(i, 2, "\\\\") == 0) {
                    path += '/';
                    ++i;
                } else {
                    path += name[i];
                }
            }
            out[path] = qntest::Field(line, "sha256");
        }
        return out;
    }
    // The folder destination's files the same way.
    std::map<std::string, std::string> FolderFiles(const TTree& Folder) {
        std::map<std::string, std::string> out;
        // The record's stored lines name files only, so folders are left out here and compared
        // separately by the test.
        for (const auto& [path, bytes] : Folder)
            if (path.back() != '/') out[path] = Sha256(bytes, Dir);
        return out;
    }

    std::shared_ptr<TQueueDispatcher> FUI;
    qntest::TTestClient FClient;
};

}  // namespace

// Compares contents by checksum, since the store is seen only through the server's record. The
// folders are compared through the requests that made them.
TEST_F(SaverRemoteStorageTest, TheStoreHoldsWhatTheFolderHolds) {
    for (bool climbing : {false, true}) {
        SCOPED_TRACE(climbing ? "names that climb" : "the tree");
        Files = NewStatic<TFiles>();
        climbing ? BuildClimbingTree(*Files) : BuildTree(*Files);
        const TTree folder = OnTheFolder();
        TSavingInfo info;
        TRun run;
        // The store already holds a file "old". It is not expected among the stored files, which
        // are those of this run.
        const std::string record = Save(R"({"storage": {"tree": {"old": 3}}})", nullptr, run, &info);
        EXPECT_EQ(run.Answer, 0);
        EXPECT_EQ(Stored(record), FolderFiles(folder));
        EXPECT_EQ(info.GetTotalFilesSaved(), climbing ? 8u : 5u);
        std::set<std::string> made;
        // The requests with this number carry the name of a folder to be made, without the path
        // before it. The set joins equal names from different levels, such as the two folders "._"
        // of the climbing tree.
        for (const std::string& line : RecordOf(record, "chunk"))
            if (qntest::Field(line, "chunk") == "14") made.insert(qntest::Field(line, "name"));
        std::set<std::string> folders;
        for (const auto& [path, bytes] : folder)
            if (path.back() == '/') {
                // Cuts the slash at the end first, as the search for the last one would otherwise
                // find it: "ROOT/docs/" becomes "ROOT/docs" and then "docs". A folder at the top
                // has no slash left and is taken whole.
                const std::string name = path.substr(0, path.size() - 1);
                folders.insert(name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1));
            }
        EXPECT_EQ(made, folders);
    }
}

// Four runs of one small tree against a server that refuses, runs full, hangs up or stays silent.
// They share the cancel flag and the file f, so each block sets what it needs.
TEST_F(SaverRemoteStorageTest, RefusalsQuotaAndALostConnection) {
    auto* v = NewStaticChild<TTestVolume>(*Files);
    auto* root = AddFolder(*v, u"R");
    auto* f = AddContent(*root, u"f.bin", Pattern(200000, 1), true);
    CountCheckedFiles(*Files);
    {
        // A file holds the folder's name: the server refuses the folder and
        // the user is asked, as on the other destinations.
        std::vector<std::string> asked;
        auto configure = [&](TFilesSaver& saver) {
            saver.SetOnCreateError([&](const std::string&, WideString& name, TCreateError e, int64_t, int64_t,
                                       TOnErrorAction& a) {
                asked.push_back(std::to_string(e) + " " + Utf16ToUtf8(name));
                // The name is passed by reference: the new one together with Retry makes the saver
                // try again with R2, and the file must follow into that folder.
                name = u"R2";
                a = eaRetry;
            });
        };
        TRun run;
        const std::string record = Save(R"({"storage": {"tree": {"R": 5}}})", configure, run);
        EXPECT_EQ(run.Answer, 0);
        EXPECT_EQ(asked, std::vector<std::string>{std::to_string(ceFolderFailed) + " R"});
        EXPECT_EQ(Stored(record).count("R2/f.bin"), 1u);
    }
    // A write past the quota: with less room left than a block 40127, with
    // more the question about the write.
    for (int quota : {40000, 100000}) {
        SCOPED_TRACE(quota);
        // The run with the larger quota leaves the flag set, so it is cleared before each start.
        Canceled = false;
        int asked = 0;
        auto configure = [&](TFilesSaver& saver) {
            saver.SetOnSaveError([&](const std::string&, const WideString&, TOnErrorAction& a) {
                ++asked;
                a = eaAbort;
            });
        };
        TSavingInfo info;
        TRun run;
        const std::string record =
            Save(R"({"storage": {"quota": )" + std::to_string(quota) + "}}", configure, run, &info);
        // With 40,000 bytes the run ends with the error and nobody is asked. With 100,000 the user
        // is asked once; the answer Abort sets the cancel flag and the run itself ends with 0. In
        // neither case is the file stored or counted.
        EXPECT_EQ(run.Answer, quota == 40000 ? ERROR_FTC_OUT_OF_DISK_SPACE : 0);
        EXPECT_EQ(asked, quota == 40000 ? 0 : 1);
        EXPECT_EQ(Canceled, quota != 40000);
        EXPECT_EQ(info.GetTotalFilesSaved(), 0u);
        EXPECT_TRUE(Stored(record).empty());
    }
    {
        // The connection dropped while the folder is made (request 2).
        Canceled = false;
        TRun run;
        Save(R"({"storage": {"faults": {"2": {"drop": true}}}})", nullptr, run);
        EXPECT_EQ(run.Answer, ERROR_FTC_CONNECTION_LOST);
    }
    {
        // The server never answers the file's close (request 6): the cancel
        // ends the wait and the run ends without an error.
        f->Content = Pattern(1000, 2);
        f->Size = 1000;
        Canceled = false;
        TRun run;
        bool waiting = false;
        const std::string record = Save(R"({"storage": {"faults": {"6": {"silent": true}}}})", nullptr, run, nullptr,
                                        [&](qntest::TServer& S, TFilesSaver& saver, const std::atomic<bool>& done) {
                                            // Waits up to 20 seconds (4000 times 5 ms) until the
                                            // server has noted the sixth request.
                                            for (int i = 0; i < 4000 && RecordOf(S.Record(), "chunk").size() < 6; ++i)
                                                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                            // The request is noted before the client has settled
                                            // into its wait, so the pause lets the worker get
                                            // there. If it were done by now, the cancel would
                                            // prove nothing, which is what the flag records.
                                            std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                            waiting = !done;
                                            Canceled = true;
                                            saver.ForceClose();
                                        });
        EXPECT_TRUE(waiting);
        const auto chunks = RecordOf(record, "chunk");
        ASSERT_GE(chunks.size(), 6u);
        // Index 5 is the sixth request; this confirms that the fault really hit the close and not
        // a write.
        EXPECT_EQ(qntest::Field(chunks[5], "chunk"), "19");
        EXPECT_TRUE(Stored(record).empty());
        EXPECT_EQ(run.Answer, 0);
        EXPECT_TRUE(Canceled);
    }
}
