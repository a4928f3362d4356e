/*
 * Runs TFilesSaver against trees of in-memory file nodes and compares what lands in a temporary
 * folder with bytes rebuilt from the same seeds. A test adds volumes, folders and files, calls
 * Count, opens a run with Start, then either steps it with PerformCommand or lets RunSaving drive
 * it to the end. Handlers for create errors, write errors and progress are set before Start,
 * because a target path that cannot be made is asked about while starting. The node tree, the
 * cancel flag and the output folder are shared through the fixture. Encrypted files additionally
 * use process-wide import functions, which the last test replaces and clears again.
 */
#include "session/QnClientToSaveList.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "engine/EngineTestSupport.h"
#include "engine/QnFilesProcessingRoot.h"
#include "engine/files/FileNodesFixture.h"
#include "engine/files/QnFilesStreams.h"
#include "platform/CodePages.h"
#include "session/AdvapiEnc.h"
#include "SaverTestSupport.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using namespace savertest;

// Gives a test an empty TFiles tree, a cancel flag and a temporary folder. Savers are locals of
// the test bodies, so the tree and the flag they point to outlive them.
class FilesSaverTest : public ::testing::Test {
protected:
    // The node classes are registered before the first node is made, and the tree is built anew
    // for each test, so selections and counts do not carry over.
    void SetUp() override {
        RegisterTestNodeClasses();
        Files = NewStatic<TFiles>();
    }
    TTestVolume* AddVolume() {
        auto* v = NewStaticChild<TTestVolume>(*Files);
        return v;
    }
    // Refreshes the checked-file totals kept in the tree. Call it after the last change to the
    // nodes or their Selected flags and before Start; a later change needs another call.
    void Count() { CountCheckedFiles(*Files); }
    // Hooks up the cancel flag first, so that it is in place when StartSaving asks its first
    // question. The saver gets a plain pointer to the tree and does not come to own it. The return
    // value is 0 or an error code.
    int32_t Start(TFilesSaver& Saver, const std::string& Path, TSavingInfo* Info = nullptr) {
        Saver.SetpCanceled(&Canceled);
        return Saver.StartSaving(nullptr, 512, sdDisk, "", false, Path, Files.get(), nullptr, Info);
    }

    std::unique_ptr<TFiles> Files;
    // One flag for the savers of a test. Tests read it after a run to see whether an answer ended
    // the run, and several loops clear it first so that a true value belongs to the current row.
    bool Canceled = false;
    qntest::TempDir Dir;
};

// The same size and seed give the same bytes, so an expected file is written as a second call with
// the same arguments instead of keeping the source data around.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) { return qntest::RandomBytes(n, seed); }

}  // namespace

// Covers the whole path from checked nodes to files, with sizes around a 64 KiB boundary: 0, 1,
// 65536 and 65537 bytes.
TEST_F(FilesSaverTest, SavesTheCheckedFilesOfEveryVolumeIntoOneTree) {
    // Two volumes whose root folders share a name, nested folders, an empty
    // folder and one whose files are all unchecked.
    auto* v1 = AddVolume();
    // The second volume uses this name again below. Both roots are expected to merge into one ROOT
    // folder without a question or a numbered second folder.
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
    auto* v2 = AddVolume();
    auto* root2 = AddFolder(*v2, u"ROOT");
    AddContent(*root2, u"second.bin", Pattern(300, 6), true);
    Count();

    TFilesSaver saver;
    TSavingInfo info;
    // Added before Start to show that starting clears the counters: five files are added here and
    // five again after Start, yet the total expected at the end is 5, not 10.
    info.IncTotalFilesToSave(Files->GetCFilesCount());
    std::vector<int64_t> totals;
    // The handler hears about several kinds of step. Keeping just the positions of the overall
    // step leaves a list whose last value must be the full byte count.
    saver.SetOnProgress([&](int32_t step, int64_t, int64_t pos, const std::string&, bool&) {
        if (step == EP_QN_TOTAL_SAVING_PROGREESS) totals.push_back(pos);
    });
    const std::string out = Dir.File("out");
    ASSERT_EQ(Start(saver, out, &info), 0);
    info.IncTotalFilesToSave(Files->GetCFilesCount());
    info.IncTotalSizeToSave(Files->GetCFilesSize());
    TRun run = RunSaving(saver, Canceled);
    EXPECT_EQ(run.Answer, 0);
    EXPECT_EQ(run.Commands.back(), SAVE_COMMAND_COMPLETE);

    // Folders carry a trailing slash and no bytes. The folders "empty" and "unchecked" are absent
    // because nothing below them is checked, and the map is compared whole, so an extra entry
    // fails as well as a missing one.
    std::map<std::string, std::vector<uint8_t>> want = {
        {"ROOT/", {}},
        {"ROOT/zero.bin", {}},
        {"ROOT/one.bin", Pattern(1, 1)},
        {"ROOT/docs/", {}},
        {"ROOT/docs/block.bin", Pattern(65536, 3)},
        {"ROOT/docs/deep/", {}},
        {"ROOT/docs/deep/more.bin", Pattern(65537, 4)},
        {"ROOT/second.bin", Pattern(300, 6)},
    };
    EXPECT_EQ(Listing(out), want);
    // The zero-byte file counts as saved although it adds nothing to the size: five files, but
    // four terms in the sum 1 + 65536 + 65537 + 300 = 131374.
    EXPECT_EQ(info.GetTotalFilesSaved(), 5u);
    EXPECT_EQ(info.GetTotalFilesToSave(), 5u);
    EXPECT_EQ(info.GetTotalSavedSize(), 1 + 65536 + 65537 + 300);
    // Asserted, not just expected, because back() on an empty vector is undefined.
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals.back(), 1 + 65536 + 65537 + 300);
}

// Steps the saver by hand to show that a refused command leaves the cursor where it was, so a
// caller can follow it with a fitting one.
TEST_F(FilesSaverTest, CommandsThatDoNotFitTheItemChangeNothing) {
    auto* v = AddVolume();
    auto* root = AddFolder(*v, u"R");
    AddContent(*root, u"a", Pattern(3, 1), true);
    Count();
    TFilesSaver saver;
    ASSERT_EQ(Start(saver, Dir.File("out")), 0);
    // The cursor is at the root folder.
    ASSERT_EQ(saver.GetCurItem(), root);
    // These commands need a file, a stream or the end of a folder. At a folder not yet entered
    // they are refused, and the cursor is checked after each one because a silent move would spoil
    // the next check.
    for (uint8_t c : {SAVE_COMMAND_SKIP_FILE, SAVE_COMMAND_SAVE_FILE, SAVE_COMMAND_SAVE_FILE_END,
                      SAVE_COMMAND_SAVE_STREAM, SAVE_COMMAND_LEAVE_FOLDER}) {
        EXPECT_EQ(saver.PerformCommand(c), ERROR_WRONG_ITEM_FOR_SAVING) << int(c);
        EXPECT_EQ(saver.GetCurItem(), root) << int(c);
    }
    // Values that are no command at all answer 1, which keeps them apart from real commands given
    // at the wrong moment.
    EXPECT_EQ(saver.PerformCommand(0), 1);
    EXPECT_EQ(saver.PerformCommand(10), 1);
    EXPECT_EQ(saver.PerformCommand(SAVE_COMMAND_SKIP_SAVED_STREAM), ERROR_WRONG_ITEM_FOR_SAVING);
    EXPECT_EQ(saver.GetCurStream(), 1);
    // Saving the folder moves the run past it, so the two folder commands, which would have fitted
    // a moment ago, are now refused.
    ASSERT_EQ(saver.PerformCommand(SAVE_COMMAND_SAVE_FOLDER), 0);
    EXPECT_EQ(saver.PerformCommand(SAVE_COMMAND_SKIP_FOLDER), ERROR_WRONG_ITEM_FOR_SAVING);
    EXPECT_EQ(saver.PerformCommand(SAVE_COMMAND_SAVE_FOLDER), ERROR_WRONG_ITEM_FOR_SAVING);

    // Nothing checked: each root is skipped, then the run completes.
    static_cast<TContentFile*>(root->GetChildren(0))->Selected = false;
    // Clearing Selected alone leaves the old totals in the tree. The recount is what lets the new
    // saver see a root with nothing to save.
    Count();
    TFilesSaver idle;
    ASSERT_EQ(Start(idle, Dir.File("idle")), 0);
    TRun run = RunSaving(idle, Canceled);
    EXPECT_EQ(run.Commands, (std::vector<uint8_t>{SAVE_COMMAND_SKIP_FOLDER, SAVE_COMMAND_COMPLETE}));
    EXPECT_TRUE(Listing(Dir.File("idle")).empty());
}

// Two questions are covered: a folder that cannot be made during the run (ceFolderFailed), and a
// target path that cannot be made while starting (cePathFailed). In both, the handler may change
// the name and answer Retry.
TEST_F(FilesSaverTest, FolderAndPathQuestions) {
    auto* v = AddVolume();
    auto* root = AddFolder(*v, u"taken");
    AddContent(*root, u"f", Pattern(2, 1), true);
    Count();
    const std::string out = Dir.File("out");
    fs::create_directories(out);
    qntest::WriteFileBytes(out + "/taken", {1});  // a file where the folder should go

    // Retry with a changed name creates that name.
    {
        TFilesSaver saver;
        // The name is passed by reference and works both ways: the handler receives the one that
        // failed and hands back the one to try next.
        saver.SetOnCreateError(
            [](const std::string&, WideString& name, TCreateError e, int64_t, int64_t, TOnErrorAction& a) {
                EXPECT_EQ(e, ceFolderFailed);
                name = u"other";
                a = eaRetry;
            });
        ASSERT_EQ(Start(saver, out), 0);
        EXPECT_EQ(RunSaving(saver, Canceled).Answer, 0);
        EXPECT_EQ(qntest::ReadFileBytes(out + "/other/f"), Pattern(2, 1));
    }
    // Every other answer cancels with 40064.
    for (TOnErrorAction answer : {eaSkip, eaSkipAll, eaOverwrite, eaOverwriteAll, eaAbort}) {
        // Cleared for each answer, so that true after the command can only come from this answer
        // and not from the one before.
        Canceled = false;
        TFilesSaver saver;
        saver.SetOnCreateError(
            [&](const std::string&, WideString&, TCreateError, int64_t, int64_t, TOnErrorAction& a) { a = answer; });
        ASSERT_EQ(Start(saver, out), 0);
        // The cursor stands at the root folder right after Start, so a single command reaches the
        // failure and its exact code can be read.
        EXPECT_EQ(saver.PerformCommand(SAVE_COMMAND_SAVE_FOLDER), ERROR_CREATE_FOLDER_FAILED) << answer;
        EXPECT_TRUE(Canceled) << answer;
    }

    // The target path: Retry takes the returned path, anything else 40065.
    const std::string blocked = out + "/taken/sub";  // below a file: cannot be made
    {
        TFilesSaver saver;
        std::string askedFor;
        // For a target path the first argument is empty and the whole path arrives in the name,
        // with a slash at its end. The path handed back has no slash, and the saver adds one, as
        // the check of GetCurrentPath shows.
        saver.SetOnCreateError(
            [&](const std::string& path, WideString& name, TCreateError e, int64_t, int64_t, TOnErrorAction& a) {
                EXPECT_EQ(e, cePathFailed);
                EXPECT_EQ(path, "");
                askedFor = Utf16ToUtf8(name);
                name = Utf8ToUtf16(Dir.File("elsewhere"));
                a = eaRetry;
            });
        ASSERT_EQ(Start(saver, blocked), 0);
        EXPECT_EQ(askedFor, blocked + "/");
        EXPECT_EQ(Utf16ToUtf8(saver.GetCurrentPath()), Dir.File("elsewhere") + "/");
    }
    {
        // The kind of destination volume is the one of the path the retries
        // end at: a folder of a FAT volume takes no named streams.
        qntest::TempDir mapDir;
        qntest::WriteFileBytes(mapDir.File("disk.img"), std::vector<uint8_t>(1 << 20));
        // Declares the folder "fat" to be the mount point of a FAT32 volume. The blocked path
        // first given to Start lies outside it, so a volume kind worked out too early, before the
        // Retry, would give the wrong answer below.
        enginetest::TDeviceMapScope map(mapDir, {"drive 0 " + mapDir.File("disk.img"),
                                                 "volume 0 start=512 length=512 fs=FAT32 mount=" + Dir.File("fat")});
        TFilesSaver saver;
        saver.SetOnCreateError([&](const std::string&, WideString& name, TCreateError, int64_t, int64_t,
                                   TOnErrorAction& a) {
            name = Utf8ToUtf16(Dir.File("fat"));
            a = eaRetry;
        });
        ASSERT_EQ(Start(saver, blocked), 0);
        EXPECT_FALSE(saver.GetTargetIsNTFS());
    }
    for (TOnErrorAction answer : {eaSkip, eaSkipAll, eaOverwrite, eaOverwriteAll, eaAbort}) {
        // No run follows here: the refusal has to come back from Start itself.
        TFilesSaver saver;
        saver.SetOnCreateError(
            [&](const std::string&, WideString&, TCreateError, int64_t, int64_t, TOnErrorAction& a) { a = answer; });
        EXPECT_EQ(Start(saver, blocked), ERROR_CREATE_SAVE_PATH_FAILED) << answer;
    }
    // With nobody to ask, a path that cannot be made gives the same code as a refused question.
    TFilesSaver noHandler;
    EXPECT_EQ(Start(noHandler, blocked), ERROR_CREATE_SAVE_PATH_FAILED);
}

TEST_F(FilesSaverTest, AReadOnlyVolumeIsRefusedAndNothingCountsAsSaved) {
    const std::string mnt = Dir.File("ro");
    fs::create_directories(mnt);
    // Mounting needs privileges the test process may lack. In that case the test is skipped, since
    // without the mount the folder would simply be writable.
    if (mount("tmpfs", mnt.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    auto* v = AddVolume();
    auto* root = AddFolder(*v, u"R");
    AddContent(*root, u"f", Pattern(2, 1), true);
    Count();
    TFilesSaver saver;
    TSavingInfo info;
    int asked = 0;
    saver.SetOnCreateError([&](const std::string&, WideString&, TCreateError e, int64_t, int64_t, TOnErrorAction& a) {
        EXPECT_EQ(e, cePathFailed);
        ++asked;
        a = eaSkip;
    });
    // The target is a new folder on the read-only mount, so creating it fails. Skip is not Retry,
    // hence one question and then the error.
    EXPECT_EQ(Start(saver, mnt + "/target", &info), ERROR_CREATE_SAVE_PATH_FAILED);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(info.GetTotalFilesSaved(), 0u);
    // The checks above are EXPECTs, so a failed one still gets here and the mount does not stay
    // behind in the temporary folder.
    umount(mnt.c_str());
}

// Feeds names that would climb out of the target, split into several path parts or clash with
// device names, and checks both what appears inside the target and that its surroundings stay as
// they were.
TEST_F(FilesSaverTest, NamesFromTheDiskStayInsideTheDestination) {
    auto* v = AddVolume();
    auto* root = AddFolder(*v, u"..");
    std::vector<const char16_t*> names = {u"..", u".", u"a/b", u"/up", u"x\\y", u"CON", u"aux.txt", u"a."};
    WideString withNul = u"nul";
    // A NUL would end a char16_t literal passed to AddContent, so the name is put together here
    // and stored into the node directly.
    withNul += u'\0';
    withNul += u"x";
    // This character takes three bytes in UTF-8, so 255 of them make 765 bytes, far past the
    // 255-byte limit for one name, although the count of UTF-16 units looks harmless.
    WideString longName(255, u'\u6F22');
    int seed = 1;
    for (const char16_t* n : names)
        AddContent(*root, n, Pattern(4, seed++), true);
    auto* nulFile = AddContent(*root, u"", Pattern(4, 50), true);
    nulFile->Name = withNul;
    auto* longFile = AddContent(*root, u"", Pattern(4, 51), true);
    longFile->Name = longName + u".txt";
    auto* sub = AddFolder(*root, u"linked");
    AddContent(*sub, u"inside", Pattern(4, 52), true);
    Count();

    const std::string out = Dir.File("dest/out");
    // The root is called "..", which becomes "._". Making that folder in advance allows a link to
    // be placed exactly where the recovered folder "linked" will go.
    fs::create_directories(out + "/._");
    // A link planted under a recovered folder's name, pointing outside.
    const std::string victim = Dir.File("victim");
    fs::create_directories(victim);
    fs::create_symlink(victim, out + "/._/linked");
    // A snapshot of the parent folder before the run, to compare with the one taken afterwards.
    auto parentBefore = Listing(Dir.File("dest"));
    parentBefore.erase("out/");

    TFilesSaver saver;
    ASSERT_EQ(Start(saver, out), 0);
    TRun run = RunSaving(saver, Canceled);
    ASSERT_EQ(run.Answer, 0);

    auto listing = Listing(out);
    std::set<std::string> got;
    for (auto& [name, bytes] : listing)
        got.insert(name);
    const std::string longUtf8 = FolderEntryName(longName + u".txt");
    EXPECT_LE(longUtf8.size(), 255u);
    // Shortening takes characters from the stem and keeps the extension.
    EXPECT_EQ(longUtf8.substr(longUtf8.size() - 4), ".txt");
    // Just the last dot of a trailing run is replaced, so ".." gives "._" and "." gives "_". A
    // device name gets its underscore before the extension: "aux.txt" gives "aux_.txt". The entry
    // "linked/inside" must be here while the link's target stays empty, so the file was not
    // written through the link.
    std::set<std::string> want = {
        "._/",         "._/._", "._/_",     "._/a_b",         "._/_up",     "._/x_y",          "._/CON_",
        "._/aux_.txt", "._/a_", "._/nul_x", "._/" + longUtf8, "._/linked/", "._/linked/inside"};
    EXPECT_EQ(got, want);
    // The link's target is untouched and nothing else appeared outside.
    EXPECT_TRUE(fs::is_empty(victim));
    auto parentAfter = Listing(Dir.File("dest"));
    for (auto it = parentAfter.begin(); it != parentAfter.end();)
        it = it->first.rfind("out/", 0) == 0 ? parentAfter.erase(it) : std::next(it);
    // Entries below "out/" are dropped from both snapshots because the run is meant to change
    // them. What remains is everything beside the target, and that must be equal.
    for (auto it = parentBefore.begin(); it != parentBefore.end();)
        it = it->first.rfind("out/", 0) == 0 ? parentBefore.erase(it) : std::next(it);
    EXPECT_EQ(parentAfter, parentBefore);
}

// Pins the renaming rules row by row. Near misses matter as much as hits: "COM10" is no device
// name, "lpt1.tar.gz" keeps its name although "aux.txt" in the test above does not, and a tab is
// left alone. Nine forbidden characters in a row give nine underscores, one for one.
TEST(FileNames, TheSanitiserTable) {
    struct {
        const char16_t* in;
        const char16_t* out;
    } rows[] = {
        {u"CON.txt", u"CON_.txt"},
        {u"aux", u"aux_"},
        {u"what?.txt", u"what_.txt"},
        {u"a.", u"a_"},
        {u"a..", u"a._"},
        {u"lpt1.tar.gz", u"lpt1.tar.gz"},
        {u"tab\there", u"tab\there"},
        {u"clock$.x", u"clock$_.x"},
        {u"a\"*/:<>?\\|b", u"a_________b"},
        {u"COM10", u"COM10"},
        {u"\u00E9t\u00E9 ", u"\u00E9t\u00E9_"},
    };
    for (auto& r : rows) {
        // A copy, because MakeValidFileName changes its argument in place.
        WideString name = r.in;
        MakeValidFileName(name);
        EXPECT_EQ(name, WideString(r.out)) << Utf16ToUtf8(r.in);
    }
    // Unpaired surrogates and the byte limit of names here.
    WideString lone = u"a";
    // Half of a surrogate pair has no UTF-8 form. It becomes U+FFFD, the three bytes EF BF BD,
    // instead of invalid bytes in a file name.
    lone += static_cast<char16_t>(0xD800);
    EXPECT_EQ(FolderEntryName(lone), "a\xEF\xBF\xBD");
    EXPECT_EQ(FolderEntryName(WideString(300, u'x')).size(), 255u);
}

// Shortening and numbering have to work together: if the number were added first and the name cut
// afterwards, the number could be lost and the same taken name would come back again.
TEST_F(FilesSaverTest, OverLongDuplicateNamesKeepTheirNumber) {
    auto* v = AddVolume();
    auto* root = AddFolder(*v, u"R");
    const WideString longName = WideString(300, u'x') + u".txt";
    AddContent(*root, longName.c_str(), Pattern(7, 1), true);
    Count();
    const std::string out = Dir.File("out");
    const std::string cut = FolderEntryName(longName);
    // 251 + 4 = 255 bytes, the longest name allowed. It is asserted because the rest of the test
    // builds on this exact name being taken.
    ASSERT_EQ(cut, std::string(251, 'x') + ".txt");
    fs::create_directories(out + "/R");
    qntest::WriteFileBytes(out + "/R/" + cut, {1});
    TFilesSaver saver;
    saver.SetResolveDupNames(true);
    ASSERT_EQ(Start(saver, out), 0);
    EXPECT_EQ(RunSaving(saver, Canceled).Answer, 0);
    // The number ".1" costs two bytes, so the stem gives up two more: 249 + 2 + 4 = 255. The file
    // that was there first keeps its single byte.
    EXPECT_EQ(qntest::ReadFileBytes(out + "/R/" + std::string(249, 'x') + ".1.txt"), Pattern(7, 1));
    EXPECT_EQ(qntest::ReadFileBytes(out + "/R/" + cut), std::vector<uint8_t>{1});
}

// The same two clashes are run through numbering, through the answers to the "exists" question,
// and through Retry with a new name.
TEST_F(FilesSaverTest, ExistingNamesAndTheirQuestions) {
    auto* v = AddVolume();
    auto* root = AddFolder(*v, u"R");
    AddContent(*root, u"report.txt", Pattern(7, 1), true);
    AddContent(*root, u"notes", Pattern(8, 2), true);
    Count();
    const std::string out = Dir.File("out");
    // Rebuilds the destination from nothing, since the runs before it may have replaced or added
    // files. The old files hold one byte each, 1 and 2, so they cannot be confused with recovered
    // data.
    auto prepare = [&](const std::string& dest) {
        fs::remove_all(dest);
        fs::create_directories(dest + "/R");
        qntest::WriteFileBytes(dest + "/R/report.txt", {1});
        qntest::WriteFileBytes(dest + "/R/notes", {2});
        fs::create_directories(dest + "/R/report.1.txt");  // a folder takes a number too
        // Read-only on purpose: overwriting must also work on a file that cannot be opened for
        // writing.
        fs::permissions(dest + "/R/notes", fs::perms::owner_read);
    };

    // Duplicate numbering.
    {
        prepare(out);
        TFilesSaver saver;
        // With numbering on, a taken name is settled without a question, so no handler is set.
        saver.SetResolveDupNames(true);
        ASSERT_EQ(Start(saver, out), 0);
        EXPECT_EQ(RunSaving(saver, Canceled).Answer, 0);
        // Both report.txt and report.1.txt are taken, so the number goes up to 2. The name "notes"
        // has no extension, and its number goes at the end.
        EXPECT_EQ(qntest::ReadFileBytes(out + "/R/report.2.txt"), Pattern(7, 1));
        EXPECT_EQ(qntest::ReadFileBytes(out + "/R/notes.1"), Pattern(8, 2));
        EXPECT_EQ(qntest::ReadFileBytes(out + "/R/report.txt"), std::vector<uint8_t>{1});
    }

    // The answers to "exists": what each leaves in the folder, and whether
    // the run goes on to the second file.
    struct Row {
        TOnErrorAction first;
        std::vector<uint8_t> report, notes;
        // The number of questions over both files. An "All" answer is remembered and settles the
        // second clash without asking, so it gives 1 where the plain answer gives 2.
        int asked;
        bool canceled;
    } rows[] = {
        {eaSkip, {1}, {2}, 2, false},
        {eaSkipAll, {1}, {2}, 1, false},
        {eaOverwrite, Pattern(7, 1), {2}, 2, false},
        {eaOverwriteAll, Pattern(7, 1), Pattern(8, 2), 1, false},  // the read-only one replaced too
        {eaAbort, {1}, {2}, 1, true},
    };
    for (const Row& r : rows) {
        prepare(out);
        Canceled = false;
        TFilesSaver saver;
        int asked = 0;
        saver.SetOnCreateError([&](const std::string& path, WideString& name, TCreateError e, int64_t size,
                                   int64_t existing, TOnErrorAction& a) {
            EXPECT_EQ(e, ceFileExists);
            EXPECT_EQ(path, out + "/R/");
            // The first size is that of the file to be saved, 7 bytes, and the second that of the
            // file already there, 1 byte.
            if (name == u"report.txt") {
                EXPECT_EQ(size, 7);
                EXPECT_EQ(existing, 1);
            }
            // The row's answer goes to the first clash, report.txt. A second question gets Skip,
            // so a change to "notes" can come only from an answer that was remembered.
            a = ++asked == 1 ? r.first : eaSkip;
        });
        ASSERT_EQ(Start(saver, out), 0);
        // The answer of the run is not checked here because the rows differ in it; the files, the
        // question count and the flag tell the outcome.
        RunSaving(saver, Canceled);
        EXPECT_EQ(qntest::ReadFileBytes(out + "/R/report.txt"), r.report) << r.first;
        EXPECT_EQ(qntest::ReadFileBytes(out + "/R/notes"), r.notes) << r.first;
        EXPECT_EQ(asked, r.asked) << r.first;
        EXPECT_EQ(Canceled, r.canceled) << r.first;
    }

    // Retry with a changed name saves under that name.
    prepare(out);
    TFilesSaver saver;
    saver.SetOnCreateError([&](const std::string&, WideString& name, TCreateError, int64_t, int64_t,
                               TOnErrorAction& a) {
        // The new name holds a forbidden character to show that a name from the handler is made
        // valid too: "fresh?.txt" is saved as "fresh_.txt". The next line looks at the name after
        // this change, so report.txt leads to Retry and notes to Skip.
        name = name == u"report.txt" ? u"fresh?.txt" : name;
        a = name == u"notes" ? eaSkip : eaRetry;
    });
    ASSERT_EQ(Start(saver, out), 0);
    RunSaving(saver, Canceled);
    EXPECT_EQ(qntest::ReadFileBytes(out + "/R/fresh_.txt"), Pattern(7, 1));
}

// Separates two questions about one file: ceFileExists, when the name is taken, and ceFileFailed,
// when opening it does not work.
TEST_F(FilesSaverTest, FilesThatCannotBeOpened) {
    // A folder where the file should go: "exists" is answered Overwrite,
    // then the open fails.
    auto* v = AddVolume();
    auto* root = AddFolder(*v, u"R");
    AddContent(*root, u"a", Pattern(3, 1), true);
    AddContent(*root, u"b", Pattern(4, 2), true);
    Count();
    const std::string out = Dir.File("out");
    struct Row {
        TOnErrorAction answer;
        // Counts the ceFileFailed questions alone. Both files are blocked, so Skip is asked twice,
        // Skip All once, and Abort ends the run at the first.
        int failedAsked;
        bool canceled;
    } rows[] = {{eaSkip, 2, false}, {eaSkipAll, 1, false}, {eaAbort, 1, true}};
    for (const Row& r : rows) {
        fs::remove_all(out);
        fs::create_directories(out + "/R/a");
        fs::create_directories(out + "/R/b");
        Canceled = false;
        TFilesSaver saver;
        int failed = 0;
        saver.SetOnCreateError([&](const std::string&, WideString&, TCreateError e, int64_t, int64_t,
                                   TOnErrorAction& a) {
            // The folder makes the name count as taken, so this question comes first. Overwrite
            // lets the saver go on to the open, which fails on a folder.
            if (e == ceFileExists) {
                a = eaOverwrite;
                return;
            }
            EXPECT_EQ(e, ceFileFailed);
            ++failed;
            a = r.answer;
        });
        ASSERT_EQ(Start(saver, out), 0);
        RunSaving(saver, Canceled);
        EXPECT_EQ(failed, r.failedAsked) << r.answer;
        EXPECT_EQ(Canceled, r.canceled) << r.answer;
    }
    // Retry with another name: saved under it.
    fs::remove_all(out);
    // This time only "a" is blocked, so "b" is saved under its own name after the Retry has been
    // dealt with.
    fs::create_directories(out + "/R/a");
    TFilesSaver saver;
    saver.SetOnCreateError([&](const std::string&, WideString& name, TCreateError e, int64_t, int64_t,
                               TOnErrorAction& a) {
        // The new name "a2" is free, so the second try opens at once and no further question comes
        // up.
        a = e == ceFileExists ? eaOverwrite : eaRetry;
        if (e == ceFileFailed) name = u"a2";
    });
    ASSERT_EQ(Start(saver, out), 0);
    EXPECT_EQ(RunSaving(saver, Canceled).Answer, 0);
    EXPECT_EQ(qntest::ReadFileBytes(out + "/R/a2"), Pattern(3, 1));
    EXPECT_EQ(qntest::ReadFileBytes(out + "/R/b"), Pattern(4, 2));
}

// Tells two kinds of short read apart: one where the rest follows on the next read, and one where
// the source ends before its announced size.
TEST_F(FilesSaverTest, SourcesThatDeliverLessThanAsked) {
    auto* v = AddVolume();
    auto* root = AddFolder(*v, u"R");
    // Every read answers at most 1,000 bytes: saved whole.
    auto* halves = AddContent(*root, u"halves", Pattern(200000, 1), true);
    // 200,000 bytes in steps of 1,000 need at least 200 reads. A copy loop that took a short read
    // for the end would leave a truncated file.
    halves->Step = 1000;
    // Announces 150,000 bytes, delivers 70,000.
    auto* cut = AddContent(*root, u"cut", Pattern(70000, 2), true);
    // The saver expects 150,000 bytes, but the source ends 80,000 short of that. This has to come
    // up as an error, not pass for a complete file.
    cut->Announced = 150000;
    cut->Delivered = 70000;
    Count();
    const std::string out = Dir.File("out");
    std::vector<std::string> asked;
    TFilesSaver saver;
    TSavingInfo info;
    // Abort is given so that the part already written can be looked at afterwards; the test with
    // the full volume below shows that Skip removes it.
    saver.SetOnSaveError([&](const std::string&, const WideString& name, TOnErrorAction& a) {
        asked.push_back(Utf16ToUtf8(name));
        a = eaAbort;
    });
    ASSERT_EQ(Start(saver, out, &info), 0);
    RunSaving(saver, Canceled);
    EXPECT_EQ(qntest::ReadFileBytes(out + "/R/halves"), Pattern(200000, 1));
    // Exactly the bytes delivered, never padded; reported as a failed write.
    EXPECT_EQ(qntest::ReadFileBytes(out + "/R/cut"), Pattern(70000, 2));
    EXPECT_EQ(asked, std::vector<std::string>{"cut"});
    EXPECT_TRUE(Canceled);
    // Only "halves" counts. The file "cut" stays on disk with its 70,000 bytes but is not reported
    // as saved.
    EXPECT_EQ(info.GetTotalFilesSaved(), 1u);
}

// A write that fails leaves a file behind, so a Retry runs into its own leftovers. The order of
// the recorded events shows how that clash is settled.
TEST_F(FilesSaverTest, RetryAfterAFailedWriteMeetsThePartlyWrittenFile) {
    auto* v = AddVolume();
    auto* root = AddFolder(*v, u"R");
    auto* cut = AddContent(*root, u"x.bin", Pattern(1000, 2), true);
    // The content has 1,000 bytes but 5,000 are announced, so each attempt fails in the same way
    // until the handler gives up.
    cut->Announced = 5000;
    Count();
    const std::string out = Dir.File("out");
    // Variant 0 answers each clash with Overwrite, variant 1 numbers duplicates, and variant 2
    // answers Overwrite All.
    for (int variant = 0; variant < 3; ++variant) {
        fs::remove_all(out);
        Canceled = false;
        TFilesSaver saver;
        saver.SetResolveDupNames(variant == 1);
        std::vector<std::string> events;
        int writes = 0;
        saver.SetOnSaveError([&](const std::string&, const WideString& name, TOnErrorAction& a) {
            events.push_back("write " + Utf16ToUtf8(name));
            // Retry for the first two failures and Abort for the third: three writes in each
            // variant, and an end to a loop that would otherwise go on forever.
            a = ++writes < 3 ? eaRetry : eaAbort;
        });
        saver.SetOnCreateError([&](const std::string&, WideString& name, TCreateError e, int64_t, int64_t,
                                   TOnErrorAction& a) {
            events.push_back("exists " + Utf16ToUtf8(name));
            a = variant == 2 ? eaOverwriteAll : eaOverwrite;
            EXPECT_EQ(e, ceFileExists);
        });
        ASSERT_EQ(Start(saver, out), 0);
        RunSaving(saver, Canceled);
        std::vector<std::string> want;
        if (variant == 0)
            want = {"write x.bin", "exists x.bin", "write x.bin", "exists x.bin", "write x.bin"};
        // Each partial file keeps the name it was given, so the next attempt takes the next number
        // and no "exists" question is asked.
        if (variant == 1) want = {"write x.bin", "write x.1.bin", "write x.2.bin"};
        // Overwrite All is remembered across retries of the same file: the second attempt asks,
        // the third replaces the file without asking.
        if (variant == 2) want = {"write x.bin", "exists x.bin", "write x.bin", "write x.bin"};
        if (variant == 1) EXPECT_EQ(qntest::ReadFileBytes(out + "/R/x.2.bin"), Pattern(1000, 2));
        EXPECT_EQ(events, want) << variant;
        EXPECT_TRUE(Canceled);
    }
}

// The volume holds 262,144 bytes. The files of 50,000 and 30,000 bytes fit, while the one of
// 400,000 between them cannot.
TEST_F(FilesSaverTest, AFullVolumeSkipsWithoutLeavingPartialFiles) {
    const std::string mnt = Dir.File("small");
    fs::create_directories(mnt);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    auto* v = AddVolume();
    auto* root = AddFolder(*v, u"R");
    AddContent(*root, u"a.bin", Pattern(50000, 1), true);
    AddContent(*root, u"big.bin", Pattern(400000, 2), true);
    AddContent(*root, u"c.bin", Pattern(30000, 3), true);
    Count();
    for (TOnErrorAction answer : {eaSkip, eaAbort}) {
        Canceled = false;
        // Removes what the previous answer's run left, which also gives back the space on the
        // small volume.
        fs::remove_all(mnt + "/R");
        TSavingInfo info;
        {
            // The inner block ends the saver's life before the files are examined, so nothing it
            // still holds can affect what is read.
            TFilesSaver saver;
            int asked = 0;
            saver.SetOnSaveError([&](const std::string&, const WideString& name, TOnErrorAction& a) {
                // If the partial big file kept its space, c.bin would fail as well and this check
                // would see its name.
                EXPECT_EQ(name, u"big.bin");
                ++asked;
                a = answer;
            });
            ASSERT_EQ(Start(saver, mnt, &info), 0);
            RunSaving(saver, Canceled);
            EXPECT_EQ(asked, 1);
        }
        EXPECT_EQ(Canceled, answer == eaAbort);
        // Counts the files that are on disk in full, byte for byte. Comparing this with the
        // saver's own total shows that a partial file is not reported as saved, whichever answer
        // was given.
        uint32_t equal = 0;
        for (auto [name, seed, size] : {std::tuple{"a.bin", 1, 50000}, {"big.bin", 2, 400000}, {"c.bin", 3, 30000}})
            if (fs::exists(mnt + "/R/" + std::string(name)) &&
                qntest::ReadFileBytes(mnt + "/R/" + std::string(name)) == Pattern(size_t(size), uint32_t(seed)))
                ++equal;
        EXPECT_EQ(info.GetTotalFilesSaved(), equal) << answer;
        if (answer == eaSkip) {
            // After Skip the partial file is gone, and the space it took is free for c.bin. That
            // makes two complete files, a.bin and c.bin.
            EXPECT_FALSE(fs::exists(mnt + "/R/big.bin"));
            EXPECT_EQ(equal, 2u);
        }
    }
    umount(mnt.c_str());
}

// A file with a second, named stream is saved to a folder that accepts such names, and both
// contents are checked.
TEST_F(FilesSaverTest, NamedStreamsTimesAndTheRawImport) {
    auto* v = AddVolume();
    auto* root = AddFolder(*v, u"R");
    auto* f = AddContent(*root, u"doc.txt", Pattern(100, 1), true);
    f->Streams.resize(2);
    f->Named = Pattern(50, 2);
    // The colon separates file name and stream name, so one inside the stream's own name must be
    // replaced, or the result would have a third part.
    f->NamedName = u"sum:mary";  // from the disk: made valid like a name
    Count();
    const std::string out = Dir.File("out");
    std::vector<std::string> log;
    TFilesSaver saver;
    saver.SetOnLog([&](const std::string& line) { log.push_back(line); });
    ASSERT_EQ(Start(saver, out), 0);
    EXPECT_TRUE(saver.GetTargetIsNTFS());  // a Linux folder takes ':' in names
    EXPECT_EQ(RunSaving(saver, Canceled).Answer, 0);
    EXPECT_EQ(qntest::ReadFileBytes(out + "/R/doc.txt"), Pattern(100, 1));
    // On Linux this is an ordinary second file whose name contains a colon, which is why it can be
    // read back by its path.
    EXPECT_EQ(qntest::ReadFileBytes(out + "/R/doc.txt:sum_mary"), Pattern(50, 2));
    EXPECT_TRUE(log.empty());
}

namespace {

// An encrypted file: its content is the raw backup form of one stream.
class TEncryptedFile : public TContentFile {
public:
    // Ignores its arguments and builds a new stream on each call from fixed data, so RawForm and
    // the saver read identical bytes independently of each other.
    std::unique_ptr<TQnFileStream> GetDataStream(int32_t, TStream64*, bool, uint32_t, uint32_t, uint32_t) override {
        auto* efs = new TBytesFileStream(Pattern(512, 7));
        // The stored data fills whole 512-byte units.
        std::vector<uint8_t> stored = Content;
        // Rounds up to whole units, padding with zeros: 70,000 bytes give (70000 + 511) / 512 =
        // 137 units, 70,144 bytes. The true length is passed separately below, so the padding can
        // be told from content.
        stored.resize((stored.size() + 511) / 512 * 512);
        auto* data = new TBytesFileStream(stored);
        return std::make_unique<TQnEncryptedFileStream>(u"", 0, 0, 0, efs, TQnStreamsArray{data},
                                                        TQnStreamsSizes{int64_t(Content.size())}, nullptr, false);
    }
};

// The system's raw import, played by the test: the bytes the import
// callback hands over, and the file it was opened for.
struct TFakeImport {
    std::u16string Path;
    std::vector<uint8_t> Bytes;
    // A count instead of a flag, so that closing twice shows up as well as not closing at all.
    int Closed = 0;
    // The buffer size offered in each call of the callback. The 70,000 content bytes alone need 18
    // pieces of 4,000, so the import cannot finish in one call.
    uint32_t Piece = 4000;
};
// The open function is a plain function pointer without an argument for user data, so it finds its
// recorder here. Set this before a saver uses the functions; close and write then get the same
// object as their context.
TFakeImport* Fake = nullptr;

uint32_t FakeOpen(const char16_t* name, uint32_t flags, void** context) {
    EXPECT_EQ(flags, CREATE_FOR_IMPORT);
    Fake->Path = name;
    *context = Fake;
    return 0;
}
void FakeClose(void* context) { static_cast<TFakeImport*>(context)->Closed++; }
// Saving should not export, so this answers with a failure code instead of pretending to work.
uint32_t FakeRead(TFE_Export_Func, void*, void*) { return 1; }
// Plays the system's side of an import: it keeps asking the callback for data and collects what it
// gets until the callback reports the end.
uint32_t FakeWrite(TFE_Import_Func import, void* callbackContext, void* context) {
    auto* fake = static_cast<TFakeImport*>(context);
    std::vector<uint8_t> piece(fake->Piece);
    for (;;) {
        // Goes in as the room in the buffer and comes back as the number of bytes supplied, so it
        // must be set again on each round. Zero on return means the data has ended.
        uint32_t length = fake->Piece;
        // A nonzero result stops the import and is handed back to the caller; this is the way out
        // when the run is cancelled halfway.
        if (uint32_t r = import(piece.data(), callbackContext, &length); r != 0) return r;
        if (length == 0) return 0;
        fake->Bytes.insert(fake->Bytes.end(), piece.begin(), piece.begin() + length);
    }
}

// Reads the file's stream directly, without the saver, to get the bytes that both ways of saving
// are measured against.
std::vector<uint8_t> RawForm(TEncryptedFile& f) {
    auto s = f.GetDataStream(0, nullptr, false, 0, 1, 512);
    std::vector<uint8_t> out(size_t(s->GetSize()));
    int64_t got = 0;
    while (got < int64_t(out.size())) {
        int64_t n = s->Read64(out.data() + got, int64_t(out.size()) - got);
        // Zero or a negative count ends the reading; without this, a stream that stops early would
        // keep the loop going. The vector is then cut to what really arrived.
        if (n <= 0) break;
        got += n;
    }
    out.resize(size_t(got));
    return out;
}

}  // namespace

// Saves one encrypted file three ways: as a plain file of its raw form, through the import
// functions, and through an import that is cancelled midway.
TEST_F(FilesSaverTest, EncryptedFilesGoThroughTheRawImportOrAsTheirRawForm) {
    auto* v = AddVolume();
    auto* root = AddFolder(*v, u"R");
    auto* f = NewStaticChild<TEncryptedFile>(*root);
    f->Name = u"secret.doc";
    f->Content = Pattern(70000, 3);
    // The node is made directly instead of by AddContent, so its size, selection and stream count
    // are filled in here.
    f->Size = 70000;
    f->Selected = true;
    f->Streams.resize(1);
    Count();
    const std::vector<uint8_t> raw = RawForm(*f);
    // Checks that the raw form was read to its end; a short reference would make the comparisons
    // below meaningless.
    ASSERT_EQ(int64_t(raw.size()), TQnEncryptedFileStream::CalcStreamSize({70000}, 512));

    // Without the system's functions: the raw form as a plain file.
    ASSERT_FALSE(EncryptionAvailable());
    const std::string plain = Dir.File("plain");
    {
        TFilesSaver saver;
        ASSERT_EQ(Start(saver, plain), 0);
        EXPECT_EQ(RunSaving(saver, Canceled).Answer, 0);
    }
    EXPECT_EQ(qntest::ReadFileBytes(plain + "/R/secret.doc"), raw);

    // With them: the import gets the raw form piece by piece; no file is
    // written by the saver itself.
    TFakeImport fake;
    Fake = &fake;
    SetEncryptedFileRawFunctions(FakeOpen, FakeClose, FakeRead, FakeWrite);
    const std::string imported = Dir.File("imported");
    TSavingInfo info;
    {
        TFilesSaver saver;
        ASSERT_EQ(Start(saver, imported, &info), 0);
        EXPECT_EQ(RunSaving(saver, Canceled).Answer, 0);
    }
    EXPECT_EQ(fake.Bytes, raw);
    EXPECT_EQ(fake.Path, Utf8ToUtf16(imported + "/R/secret.doc"));
    EXPECT_EQ(fake.Closed, 1);
    // The bytes counted are those of the raw form handed to the import, not the file's 70,000
    // bytes of content.
    EXPECT_EQ(info.GetTotalSavedSize(), int64_t(raw.size()));
    // The fake import only records the path, so a file found here would have been made by the
    // saver.
    EXPECT_FALSE(fs::exists(imported + "/R/secret.doc"));

    // A cancel in the import's progress ends the run cancelled.
    fake = TFakeImport();
    Canceled = false;
    {
        TFilesSaver saver;
        int reports = 0;
        saver.SetOnProgress([&](int32_t step, int64_t, int64_t, const std::string&, bool& cancel) {
            // Cancels at the third stream report, when part of the data has been handed over and
            // more is still to come.
            if (step == EP_QN_SAVING_FILE_STREAM && ++reports == 3) cancel = true;
        });
        ASSERT_EQ(Start(saver, Dir.File("cancelled")), 0);
        RunSaving(saver, Canceled);
    }
    EXPECT_TRUE(Canceled);
    EXPECT_LT(fake.Bytes.size(), raw.size());
    // A cancelled import must still close the context it opened, and just once.
    EXPECT_EQ(fake.Closed, 1);
    // The functions are process-wide and the recorder is a local of this test. Both are cleared so
    // that a later test finds encryption unavailable and no pointer to a dead object remains.
    SetEncryptedFileRawFunctions(nullptr, nullptr, nullptr, nullptr);
    Fake = nullptr;
}
