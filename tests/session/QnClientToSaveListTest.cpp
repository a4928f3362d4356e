#include "session/QnClientToSaveList.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "engine/QnFilesProcessingRoot.h"
#include "engine/files/FileNodesFixture.h"
#include "engine/files/QnFilesStreams.h"
#include "platform/CodePages.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// A content stream over bytes in memory.
class TBytesFileStream : public TQnFileStream {
public:
    explicit TBytesFileStream(std::vector<uint8_t> Data) : TQnFileStream(u"", 0, 0, 0), FData(std::move(Data)) {}
    int64_t Read64(void* buffer, int64_t count) override {
        count = std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(FData.size()) - FPos));
        std::memcpy(buffer, FData.data() + FPos, static_cast<size_t>(count));
        FPos += count;
        return count;
    }
    int64_t Seek64(int64_t offset, uint16_t origin) override {
        int64_t base = origin == soFromBeginning ? 0
                       : origin == soFromCurrent ? FPos
                                                 : static_cast<int64_t>(FData.size());
        FPos = base + offset;
        return FPos;
    }

private:
    std::vector<uint8_t> FData;
    int64_t FPos = 0;
};

// A file with content; Streams names how many streams it has.
class TContentFile : public TTestFile {
public:
    std::unique_ptr<TQnFileStream> GetDataStream(int32_t, TStream64*, bool, uint32_t, uint32_t, uint32_t) override {
        return std::make_unique<TBytesFileStream>(Content);
    }
    std::vector<uint8_t> Content;
};

TContentFile* AddContent(TStaticTree& Owner, const char16_t* Name, std::vector<uint8_t> Content, bool Checked) {
    auto* f = NewStaticChild<TContentFile>(Owner);
    f->Name = Name;
    f->Size = static_cast<int64_t>(Content.size());
    f->Content = std::move(Content);
    f->Selected = Checked;
    f->Streams.resize(1);
    return f;
}

// The relative paths under Root, folders with a trailing "/", and each
// file's bytes.
std::map<std::string, std::vector<uint8_t>> Listing(const std::string& Root) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (auto& e : fs::recursive_directory_iterator(Root)) {
        std::string rel = e.path().lexically_relative(Root).string();
        if (e.is_symlink())
            out[rel + "@"] = {};
        else if (e.is_directory())
            out[rel + "/"] = {};
        else
            out[rel] = qntest::ReadFileBytes(e.path().string());
    }
    return out;
}

struct TRun {
    int32_t Answer = 0;
    std::vector<uint8_t> Commands;
};

// Runs the command loop of a saving run, as the worker does.
TRun RunSaving(TFilesSaver& Saver, bool& Canceled) {
    TRun run;
    TSaveCommandRule rule;
    for (int guard = 0; guard < 100000; ++guard) {
        uint8_t c = rule.Next(Saver);
        run.Commands.push_back(c);
        run.Answer = Saver.PerformCommand(c);
        if (run.Answer != 0 || c == SAVE_COMMAND_COMPLETE || Canceled) break;
    }
    return run;
}

class FilesSaverTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterTestNodeClasses();
        Files = NewStatic<TFiles>();
    }
    TTestVolume* AddVolume() {
        auto* v = NewStaticChild<TTestVolume>(*Files);
        return v;
    }
    void Count() {
        for (int32_t i = 0; i < Files->GetChildrensCount(); ++i) {
            auto* v = static_cast<TSR_Volume*>(Files->GetChildren(i));
            for (int32_t k = 0; k < v->GetChildrensCount(); ++k)
                if (auto* f = dynamic_cast<TST_Folder*>(v->GetChildren(k))) CountBottomUp(*f);
        }
    }
    int32_t Start(TFilesSaver& Saver, const std::string& Path, TSavingInfo* Info = nullptr) {
        Saver.SetpCanceled(&Canceled);
        return Saver.StartSaving(nullptr, 512, sdDisk, "", false, Path, Files.get(), nullptr, Info);
    }

    std::unique_ptr<TFiles> Files;
    bool Canceled = false;
    qntest::TempDir Dir;
};

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) { return qntest::RandomBytes(n, seed); }

}  // namespace

TEST_F(FilesSaverTest, SavesTheCheckedFilesOfEveryVolumeIntoOneTree) {
    // Two volumes whose root folders share a name, nested folders, an empty
    // folder and one whose files are all unchecked.
    auto* v1 = AddVolume();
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
    info.IncTotalFilesToSave(Files->GetCFilesCount());
    std::vector<int64_t> totals;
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
    EXPECT_EQ(info.GetTotalFilesSaved(), 5u);
    EXPECT_EQ(info.GetTotalFilesToSave(), 5u);
    EXPECT_EQ(info.GetTotalSavedSize(), 1 + 65536 + 65537 + 300);
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals.back(), 1 + 65536 + 65537 + 300);
}

TEST_F(FilesSaverTest, CommandsThatDoNotFitTheItemChangeNothing) {
    auto* v = AddVolume();
    auto* root = AddFolder(*v, u"R");
    AddContent(*root, u"a", Pattern(3, 1), true);
    Count();
    TFilesSaver saver;
    ASSERT_EQ(Start(saver, Dir.File("out")), 0);
    // The cursor is at the root folder.
    ASSERT_EQ(saver.GetCurItem(), root);
    for (uint8_t c : {SAVE_COMMAND_SKIP_FILE, SAVE_COMMAND_SAVE_FILE, SAVE_COMMAND_SAVE_FILE_END,
                      SAVE_COMMAND_SAVE_STREAM, SAVE_COMMAND_LEAVE_FOLDER}) {
        EXPECT_EQ(saver.PerformCommand(c), ERROR_WRONG_SAVE_ITEM) << int(c);
        EXPECT_EQ(saver.GetCurItem(), root) << int(c);
    }
    EXPECT_EQ(saver.PerformCommand(0), 1);
    EXPECT_EQ(saver.PerformCommand(10), 1);
    EXPECT_EQ(saver.PerformCommand(SAVE_COMMAND_SKIP_SAVED_STREAM), ERROR_WRONG_SAVE_ITEM);
    EXPECT_EQ(saver.GetCurStream(), 1);
    ASSERT_EQ(saver.PerformCommand(SAVE_COMMAND_SAVE_FOLDER), 0);
    EXPECT_EQ(saver.PerformCommand(SAVE_COMMAND_SKIP_FOLDER), ERROR_WRONG_SAVE_ITEM);
    EXPECT_EQ(saver.PerformCommand(SAVE_COMMAND_SAVE_FOLDER), ERROR_WRONG_SAVE_ITEM);

    // Nothing checked: each root is skipped, then the run completes.
    static_cast<TContentFile*>(root->GetChildren(0))->Selected = false;
    Count();
    TFilesSaver idle;
    ASSERT_EQ(Start(idle, Dir.File("idle")), 0);
    TRun run = RunSaving(idle, Canceled);
    EXPECT_EQ(run.Commands, (std::vector<uint8_t>{SAVE_COMMAND_SKIP_FOLDER, SAVE_COMMAND_COMPLETE}));
    EXPECT_TRUE(Listing(Dir.File("idle")).empty());
}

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
        Canceled = false;
        TFilesSaver saver;
        saver.SetOnCreateError(
            [&](const std::string&, WideString&, TCreateError, int64_t, int64_t, TOnErrorAction& a) { a = answer; });
        ASSERT_EQ(Start(saver, out), 0);
        EXPECT_EQ(saver.PerformCommand(SAVE_COMMAND_SAVE_FOLDER), ERROR_CREATE_FOLDER_FAILED) << answer;
        EXPECT_TRUE(Canceled) << answer;
    }

    // The target path: Retry takes the returned path, anything else 40065.
    const std::string blocked = out + "/taken/sub";  // below a file: cannot be made
    {
        TFilesSaver saver;
        std::string askedFor;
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
    for (TOnErrorAction answer : {eaSkip, eaSkipAll, eaOverwrite, eaOverwriteAll, eaAbort}) {
        TFilesSaver saver;
        saver.SetOnCreateError(
            [&](const std::string&, WideString&, TCreateError, int64_t, int64_t, TOnErrorAction& a) { a = answer; });
        EXPECT_EQ(Start(saver, blocked), ERROR_CREATE_SAVE_PATH_FAILED) << answer;
    }
    TFilesSaver noHandler;
    EXPECT_EQ(Start(noHandler, blocked), ERROR_CREATE_SAVE_PATH_FAILED);
}

TEST_F(FilesSaverTest, AReadOnlyVolumeIsRefusedAndNothingCountsAsSaved) {
    const std::string mnt = Dir.File("ro");
    fs::create_directories(mnt);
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
    EXPECT_EQ(Start(saver, mnt + "/target", &info), ERROR_CREATE_SAVE_PATH_FAILED);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(info.GetTotalFilesSaved(), 0u);
    umount(mnt.c_str());
}

TEST_F(FilesSaverTest, NamesFromTheDiskStayInsideTheDestination) {
    auto* v = AddVolume();
    auto* root = AddFolder(*v, u"..");
    std::vector<const char16_t*> names = {u"..", u".", u"a/b", u"/up", u"x\\y", u"CON", u"aux.txt", u"a."};
    WideString withNul = u"nul";
    withNul += u'\0';
    withNul += u"x";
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
    fs::create_directories(out + "/._");
    // A link planted under a recovered folder's name, pointing outside.
    const std::string victim = Dir.File("victim");
    fs::create_directories(victim);
    fs::create_symlink(victim, out + "/._/linked");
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
    EXPECT_EQ(longUtf8.substr(longUtf8.size() - 4), ".txt");
    std::set<std::string> want = {
        "._/",         "._/._", "._/_",     "._/a_b",         "._/_up",     "._/x_y",          "._/CON_",
        "._/aux_.txt", "._/a_", "._/nul_x", "._/" + longUtf8, "._/linked/", "._/linked/inside"};
    EXPECT_EQ(got, want);
    // The link's target is untouched and nothing else appeared outside.
    EXPECT_TRUE(fs::is_empty(victim));
    auto parentAfter = Listing(Dir.File("dest"));
    for (auto it = parentAfter.begin(); it != parentAfter.end();)
        it = it->first.rfind("out/", 0) == 0 ? parentAfter.erase(it) : std::next(it);
    for (auto it = parentBefore.begin(); it != parentBefore.end();)
        it = it->first.rfind("out/", 0) == 0 ? parentBefore.erase(it) : std::next(it);
    EXPECT_EQ(parentAfter, parentBefore);
}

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
        WideString name = r.in;
        MakeValidFileName(name);
        EXPECT_EQ(name, WideString(r.out)) << Utf16ToUtf8(r.in);
    }
    // Unpaired surrogates and the byte limit of names here.
    WideString lone = u"a";
    lone += static_cast<char16_t>(0xD800);
    EXPECT_EQ(FolderEntryName(lone), "a\xEF\xBF\xBD");
    EXPECT_EQ(FolderEntryName(WideString(300, u'x')).size(), 255u);
}

TEST_F(FilesSaverTest, WriteFailuresAskAndRetry) {
    auto* v = AddVolume();
    auto* root = AddFolder(*v, u"R");
    AddContent(*root, u"big", Pattern(200000, 9), true);
    Count();
    const std::string mnt = Dir.File("small");
    fs::create_directories(mnt);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
    {
        TFilesSaver saver;
        TSavingInfo info;
        int asked = 0;
        saver.SetOnSaveError([&](const std::string& path, const WideString& name, TOnErrorAction& a) {
            EXPECT_EQ(path, mnt + "/R/");
            EXPECT_EQ(name, u"big");
            a = ++asked == 1 ? eaRetry : eaSkip;
        });
        ASSERT_EQ(Start(saver, mnt, &info), 0);
        TRun run = RunSaving(saver, Canceled);
        EXPECT_EQ(run.Answer, 0);
        EXPECT_EQ(asked, 2);
        // The file was handled (counted as saved), its bytes did not fit.
        EXPECT_EQ(info.GetTotalFilesSaved(), 1u);
    }
    umount(mnt.c_str());
}
