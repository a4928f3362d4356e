// Session files: the header's bytes, a whole session over a drive of the
// device map saved and loaded back, the files of the older version, the
// stored position and what a load resumes at, bad files, and saves that fail
// or are cancelled while an older session file stays as it was.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SessionTestSupport.h"
#include "engine/EngineTestSupport.h"
#include "engine/recovery/RecoverySupport.h"
#include "engine/base/QnStreams64.h"
#include "engine/drives/QnDrivesInterface.h"
#include "platform/Files.h"
#include "session/QnClientJobFile.h"
#include "support/TestSupport.h"

using Bytes = std::vector<uint8_t>;
using enginetest::WriteTree;

namespace {

Bytes Le32(int32_t V) {
    return {uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24)};
}

Bytes Cat(std::initializer_list<Bytes> Parts) {
    Bytes out;
    for (const Bytes& p : Parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Text(const std::string& S) { return Bytes(S.begin(), S.end()); }

// A session on File whose engine is E; its file trees, when a load discards
// them, are counted.
struct TSessionFixture {
    TJobFileSession S;
    int Discarded = 0;

    TSessionFixture(const std::string& File, std::unique_ptr<TEngine> E) {
        S.SessionFile = File;
        S.Engine = std::move(E);
        S.FreeFilesTree = [this](std::unique_ptr<TFiles> Tree) {
            EXPECT_NE(Tree, nullptr);
            ++Discarded;
        };
    }
};

// Saves E as a session at Position with the given id and drive name.
Bytes SavedSession(const qntest::TempDir& Dir, std::unique_ptr<TEngine> E, int32_t Position, int32_t Id = 0,
                   const std::string& Drive = "") {
    TSessionFixture f(Dir.File("made.qnb"), std::move(E));
    f.S.SessionId = Id;
    f.S.LastSelectedDriveName = Drive;
    EXPECT_TRUE(SaveJobFile(f.S, Position));
    Bytes bytes = qntest::ReadFileBytes(f.S.SessionFile);
    DeleteFile(f.S.SessionFile);
    return bytes;
}

bool Exists(const std::string& Path) { return FileExists(Path); }

// An engine whose drive tree holds a user-defined volume (an assembled set).
std::unique_ptr<TEngine> EngineWithUserItem() {
    auto e = NewStatic<TEngine>();
    TDrives& drives = *e->GetDrives();
    auto* groups = NewStaticChild<TST_UserGroups>(drives);
    auto* group = NewStaticChild<TST_LDMGroup>(*groups);
    group->GroupName = "Apple RAID";
    auto* volume = NewStaticChild<TST_LDMVolume>(*group);
    volume->Data.Name = "Mirror Set";
    volume->Data.Size = 80000;
    drives.CreateIndex(false);
    EXPECT_TRUE(drives.GetHaveUserItems());
    return e;
}

// Limits the size of any file this process writes to Bytes while the scope
// lives; a write past it fails (EFBIG) instead of raising SIGXFSZ.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t Bytes) {
        getrlimit(RLIMIT_FSIZE, &FSaved);
        FSavedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FSaved;
        limit.rlim_cur = Bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~TFileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FSavedHandler);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit FSaved{};
    void (*FSavedHandler)(int);
};

// A tmpfs of Size bytes mounted on a new folder for the scope.
class TTmpfsMount {
public:
    explicit TTmpfsMount(const std::string& Folder, const std::string& Size) : FFolder(Folder) {
        ::mkdir(Folder.c_str(), 0700);
        FMounted = ::mount("tmpfs", Folder.c_str(), "tmpfs", 0, ("size=" + Size).c_str()) == 0;
        FError = std::strerror(errno);
    }
    ~TTmpfsMount() {
        if (FMounted) ::umount2(FFolder.c_str(), MNT_DETACH);
        ::rmdir(FFolder.c_str());
    }
    TTmpfsMount(const TTmpfsMount&) = delete;
    TTmpfsMount& operator=(const TTmpfsMount&) = delete;
    bool Mounted() const { return FMounted; }
    const std::string& Error() const { return FError; }

private:
    std::string FFolder;
    bool FMounted = false;
    std::string FError;
};

}  // namespace

TEST(JobFile, HeaderIsTheTagPositionIdAndDescription) {
    TMemoryStream s;
    ASSERT_EQ(WriteJobFileHeader(s, 15, "WDC WD5000 (465 GB)", 0x01020304), 0);
    const Bytes expected = Cat({Text("Quillonade Session File v5.0"), {15, 0, 0, 0}, {4, 3, 2, 1}, {19, 0, 0, 0},
                                Text("WDC WD5000 (465 GB)")});
    EXPECT_EQ(s.Bytes(), expected);
    // And read back, also the older version, which has no description.
    for (const Bytes& file : {expected, Cat({Text("Quillonade Session File v4.0"), Le32(-7), Le32(99), {1}})}) {
        TMemoryStream in(file);
        int32_t position = 0, id = 0;
        std::string description = "stale";
        ASSERT_EQ(ReadJobFileHeader(in, position, id, description), 0);
        if (file == expected) {
            EXPECT_EQ(position, 15);
            EXPECT_EQ(id, 0x01020304);
            EXPECT_EQ(description, "WDC WD5000 (465 GB)");
        } else {
            EXPECT_EQ(position, -7);
            EXPECT_EQ(id, 99);
            EXPECT_EQ(description, "");
            EXPECT_EQ(in.GetPosition(), 36);
        }
    }
}

TEST(JobFile, NamesOfTheSessionFiles) {
    qntest::TempDir dir;
    EXPECT_EQ(JobFileName(dir.Path(), 4711), dir.Path() + "/4711.qnb");
    EXPECT_EQ(JobFileName("/no/such/folder/", 3), "/no/such/folder/3.qnb");
    EXPECT_EQ(JobFileName(dir.File("temp.qnb"), 3), dir.File("temp.qnb"));
    EXPECT_EQ(JobFileTempName("/var/lib/qn/frtemp.qnb"), "/var/lib/qn/~frtemp.qnb");
    EXPECT_EQ(JobFileTempName("last.qnb"), "~last.qnb");
    EXPECT_EQ(JobFileTempName(std::string("/m/") + JOB_FILE_MC_TEMP), "/m/~mctemp.qnb");
}

// The session over a device-map drive: an sfdisk disk with a FAT32 and an
// NTFS volume, enumerated, scanned, searched and its file trees built. With
// QN_SESSION_SEEDS set to a folder, the saved file and those of the older
// version are written there (seeds of the session file fuzz target).
class DeviceMapSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"sfdisk", "mkfs.fat", "mmd", "mcopy", "mkntfs", "ntfscp", "convert"})
            if (!qntest::HaveTool(tool)) return;
        FDir = new qntest::TempDir;
        qntest::RunOrFail("sh " + qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/scan/make_scan_disk.sh") +
                          " " + qntest::ShellQuote(FDir->Path()) + " 2>/dev/null");
        recovery::TSession session(*FDir, {"drive 0 " + FDir->File("disk.img") + " model=SessionDisk serial=S-72"});
        const int32_t disk = session.Physical();
        if (disk < 0) return;
        FDriveName = session.Drives().GetFriendlyName(disk);
        session.FullRecover(disk);
        if (!session.ProcessLayer1()) return;
        std::unique_ptr<TEngine> e = std::move(session.Engine);
        FTree = new Bytes(WriteTree(*e));
        FEngine = e.release();
    }
    static void TearDownTestSuite() {
        delete FEngine;
        delete FTree;
        delete FDir;
        FEngine = nullptr;
        FTree = nullptr;
        FDir = nullptr;
    }
    void SetUp() override {
        if (FEngine == nullptr) GTEST_SKIP() << "needs sfdisk, mkfs.fat, mtools, ntfs-3g and convert";
    }
    // A new copy of the session's engine.
    static std::unique_ptr<TEngine> Copy() {
        TMemoryStream64 s(*FTree);
        std::unique_ptr<TStaticTree> t = TStaticReader(s).Read();
        return std::unique_ptr<TEngine>(static_cast<TEngine*>(t.release()));
    }

    static inline qntest::TempDir* FDir = nullptr;
    static inline TEngine* FEngine = nullptr;
    static inline Bytes* FTree = nullptr;
    static inline std::string FDriveName;
};

TEST_F(DeviceMapSession, SavedAndLoadedBackWithTheTreeBytesEqual) {
    ASSERT_GT(FEngine->GetFiles()->GetVolumesCount(), 0);
    qntest::TempDir dir;
    TSessionFixture saved(dir.File("temp.qnb"), Copy());
    saved.S.SessionId = 4711;
    saved.S.LastSelectedDriveName = FDriveName;
    ASSERT_TRUE(SaveJobFile(saved.S, JP_Files));
    EXPECT_FALSE(Exists(dir.File("~temp.qnb")));
    const Bytes file = qntest::ReadFileBytes(dir.File("temp.qnb"));
    if (const char* seeds = std::getenv("QN_SESSION_SEEDS")) qntest::WriteFileBytes(std::string(seeds) + "/session", file);
    // The header, then the compression byte and a zlib stream of level 1.
    const Bytes header = Cat({Text(JOB_FILE_TAG_V5), Le32(JP_Files), Le32(4711), Le32(int32_t(FDriveName.size())),
                              Text(FDriveName)});
    ASSERT_GT(file.size(), header.size() + 3);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + header.size()), header);
    EXPECT_EQ(file[header.size()], ENGINE_COMPRESSION_ZLIB);
    EXPECT_EQ(file[header.size() + 1], 0x78);
    EXPECT_EQ(file[header.size() + 2] >> 6, 0);  // the fastest level

    int32_t id = 0, position = 0;
    std::string description;
    ASSERT_TRUE(ReadJobFileInfo(dir.File("temp.qnb"), id, position, description));
    EXPECT_EQ(std::tie(id, position, description), std::tie(saved.S.SessionId, std::as_const(JP_Files), FDriveName));

    TSessionFixture loaded(dir.File("temp.qnb"), NewStatic<TEngine>());
    int reads = 0;
    loaded.S.OnDiskSectorReadError = [&](TDrives&, int32_t, TStaticLeaf*, uint32_t, const std::string&, bool,
                                         TOnReadSectorErrorAction&) { ++reads; };
    std::vector<int32_t> steps;
    loaded.S.OnEngineProgress = [&](int32_t Step, int64_t, int64_t, const std::string&, bool&) { steps.push_back(Step); };
    ASSERT_EQ(LoadJobFile(loaded.S), 0);
    EXPECT_EQ(WriteTree(*loaded.S.Engine), *FTree);
    EXPECT_EQ(loaded.S.SessionId, 4711);
    EXPECT_EQ(loaded.S.JobPosition, JP_Files);
    EXPECT_EQ(loaded.S.LastSelectedDriveName, FDriveName);
    EXPECT_EQ(loaded.Discarded, 0);
    EXPECT_TRUE(bool(loaded.S.Engine->GetOnDiskSectorReadError()));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(std::count(steps.begin(), steps.end(), EP_LOADING_STATE), int(steps.size()));
}

// Stored position x client kind: where the load resumes and what of the tree
// goes. "discard" is a new files root with the old one handed to the
// background freeing; "clear" empties a part in place.
TEST_F(DeviceMapSession, StoredPositionAndClientKindGiveTheResumedPositionAndCleaning) {
    ASSERT_GT(FEngine->GetFiles()->GetVolumesCount(), 0);
    ASSERT_FALSE(FEngine->GetScanResult()->DiskId().empty());
    ASSERT_FALSE(FEngine->GetPartitions()->DiskId().empty());
    struct Row {
        int32_t Stored, Kind, Resumed;
        bool Discard, ClearFiles, ClearPartitions, ClearScan;
    } rows[] = {
        {0, 1, 5, true, false, true, true},       {3, 9, 5, true, false, true, true},
        {7, 12, 5, true, false, true, true},      {8, 1, 8, true, false, true, false},
        {9, 1, 9, true, false, true, false},      {10, 8, 9, true, false, true, false},
        {11, 1, 11, true, false, false, false},   {12, 1, 12, false, true, false, false},
        {13, 9, 12, false, true, false, false},   {14, 12, 12, false, true, false, false},
        {12, 8, 5, false, true, true, true},      {14, 8, 5, false, true, true, true},
        {15, 1, 15, false, false, false, false},  {16, 8, 15, false, false, false, false},
        {17, 1, 15, false, false, false, false},  {18, 1, 18, false, false, false, false},
        {19, 8, 18, false, false, false, false},  {20, 1, 15, false, false, false, false},
        {21, 1, 5, true, false, true, true},      {22, 8, 5, true, false, true, true},
        {23, 1, 5, true, false, true, true},      {24, 1, 2, false, false, false, false},
        {99, 8, 2, false, false, false, false},   {-1, 1, 2, false, false, false, false},
    };
    qntest::TempDir dir;
    const Bytes file = SavedSession(dir, Copy(), JP_Files);
    for (const Row& r : rows) {
        SCOPED_TRACE("stored " + std::to_string(r.Stored) + ", kind " + std::to_string(r.Kind));
        const TJobFileResume want{r.Resumed, r.Discard, r.ClearFiles, r.ClearPartitions, r.ClearScan};
        EXPECT_EQ(JobFileResumeOf(r.Stored, r.Kind, false), want);
        Bytes patched = file;
        const Bytes stored = Le32(r.Stored);
        std::copy(stored.begin(), stored.end(), patched.begin() + JOB_FILE_POSITION_OFFSET);
        qntest::WriteFileBytes(dir.File("s.qnb"), patched);
        TSessionFixture f(dir.File("s.qnb"), nullptr);
        f.S.ClientType = r.Kind;
        ASSERT_EQ(LoadJobFile(f.S), 0);
        TEngine& e = *f.S.Engine;
        EXPECT_EQ(f.S.JobPosition, r.Resumed);
        EXPECT_EQ(f.Discarded, r.Discard ? 1 : 0);
        EXPECT_EQ(e.GetFiles()->GetVolumesCount() == 0, r.Discard || r.ClearFiles);
        EXPECT_EQ(e.GetPartitions()->DiskId().empty(), r.ClearPartitions);
        EXPECT_EQ(e.GetScanResult()->DiskId().empty(), r.ClearScan);
        if (!r.Discard && !r.ClearFiles && !r.ClearPartitions && !r.ClearScan) EXPECT_EQ(WriteTree(e), *FTree);
    }
    // With lost volumes in the drive tree the early positions resume at the
    // lost volumes page; the others do not care.
    for (int32_t stored : {0, 5, 7, 21, 22, 23})
        EXPECT_EQ(JobFileResumeOf(stored, 1, true).Position, JP_SelectingLostVolume) << stored;
    for (int32_t stored : {2 - 3, 8, 12, 15, 24})
        EXPECT_EQ(JobFileResumeOf(stored, 1, true), JobFileResumeOf(stored, 1, false)) << stored;
}

// Files of the older version, written by Python's struct and zlib: no
// description, the compression byte at offset 36; with compression 0 the
// tree follows as it stands.
TEST(JobFile, OlderVersionAndUncompressedTreesLoad) {
    QN_REQUIRE_TOOL("python3");
    qntest::TempDir dir;
    auto source = sessiontest::EngineWithFiles(3, 20);
    const Bytes tree = WriteTree(*source);
    qntest::WriteFileBytes(dir.File("tree.bin"), tree);
    const std::string script =
        "import struct, sys, zlib\n"
        "tree = open(sys.argv[1] + '/tree.bin', 'rb').read()\n"
        "head = b'Quillonade Session File v4.0' + struct.pack('<ii', 15, 321)\n"
        "open(sys.argv[1] + '/v4.qnb', 'wb').write(head + b'\\x01' + zlib.compress(tree, 1))\n"
        "open(sys.argv[1] + '/v4plain.qnb', 'wb').write(head + b'\\x00' + tree)\n"
        "v5 = b'Quillonade Session File v5.0' + struct.pack('<iii', 18, 5, 4) + b'Disk'\n"
        "open(sys.argv[1] + '/v5plain.qnb', 'wb').write(v5 + b'\\x00' + tree)\n";
    qntest::WriteFileBytes(dir.File("make.py"), Text(script));
    qntest::RunOrFail("python3 " + qntest::ShellQuote(dir.File("make.py")) + " " + qntest::ShellQuote(dir.Path()));
    struct Row {
        const char* File;
        size_t CompressionAt;
        uint8_t Compression;
        int32_t Position, Id;
        const char* Description;
    } rows[] = {{"v4.qnb", 36, 1, 15, 321, ""}, {"v4plain.qnb", 36, 0, 15, 321, ""}, {"v5plain.qnb", 44, 0, 18, 5, "Disk"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.File);
        const Bytes file = qntest::ReadFileBytes(dir.File(r.File));
        if (const char* seeds = std::getenv("QN_SESSION_SEEDS")) qntest::WriteFileBytes(std::string(seeds) + "/" + r.File, file);
        ASSERT_GT(file.size(), r.CompressionAt);
        EXPECT_EQ(file[r.CompressionAt], r.Compression);
        if (r.Compression == 0) EXPECT_EQ(Bytes(file.begin() + r.CompressionAt + 1, file.end()), tree);
        TSessionFixture f(dir.File(r.File), nullptr);
        f.S.LastSelectedDriveName = "stale";
        ASSERT_EQ(LoadJobFile(f.S), 0);
        EXPECT_EQ(WriteTree(*f.S.Engine), tree);
        EXPECT_EQ(f.S.LastSelectedDriveName, r.Description);
        EXPECT_EQ(f.S.SessionId, r.Id);
        EXPECT_EQ(f.S.JobPosition, r.Position);
        int32_t id = 0, position = 0;
        std::string description = "stale";
        ASSERT_TRUE(ReadJobFileInfo(dir.File(r.File), id, position, description));
        EXPECT_EQ(std::tie(id, position, description), std::tie(r.Id, r.Position, r.Description));
    }
}

// Bad files: the load answers the code, and the session keeps its engine,
// id, position and nothing of what was read.
TEST(JobFile, BadFilesAreRefusedAndTheSessionKeepsItsEngine) {
    qntest::TempDir dir;
    const Bytes good = SavedSession(dir, sessiontest::EngineWithFiles(2, 50), JP_Files, 9, "Disk");
    const size_t treeAt = 36 + 4 + 4 + 1;  // the zlib stream
    Bytes corrupt = good;
    for (size_t i = treeAt + 40; i < treeAt + 60; ++i) corrupt[i] ^= 0xA5;
    auto filesRoot = NewStatic<TFiles>();
    const Bytes filesBytes = WriteTree(*filesRoot);
    const Bytes header = Cat({Text(JOB_FILE_TAG_V5), Le32(15), Le32(9), Le32(4), Text("Disk")});
    struct Row {
        const char* Name;
        Bytes File;
        int32_t Code;
    } rows[] = {
        {"empty", {}, ERROR_INVALID_SESSION_FILE},
        {"27 bytes", Bytes(good.begin(), good.begin() + 27), ERROR_INVALID_SESSION_FILE},
        {"another tag", Cat({Text("Quillonade Session File v3.0"), Bytes(good.begin() + 28, good.end())}),
         ERROR_INVALID_SESSION_FILE},
        {"tag only", Bytes(good.begin(), good.begin() + 28), ERROR_LOAD_JOB_FILE_FAILED},
        {"description past the end", Cat({Text(JOB_FILE_TAG_V5), Le32(15), Le32(9), Le32(1000000), Text("Disk")}),
         ERROR_LOAD_JOB_FILE_FAILED},
        {"no compression byte", header, ERROR_LOAD_JOB_FILE_FAILED},
        {"tree cut short", Bytes(good.begin(), good.end() - 100), ERROR_LOAD_JOB_FILE_FAILED},
        {"zlib stream corrupted", corrupt, ERROR_LOAD_JOB_FILE_FAILED},
        {"uncompressed tree cut short",
         Cat({header, {0}, Bytes(filesBytes.begin(), filesBytes.end() - 3)}), ERROR_LOAD_JOB_FILE_FAILED},
        {"root not an engine", Cat({header, {0}, filesBytes}), ERROR_LOAD_JOB_FILE_FAILED},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.Name);
        qntest::WriteFileBytes(dir.File("bad.qnb"), r.File);
        TSessionFixture f(dir.File("bad.qnb"), NewStatic<TEngine>());
        TEngine* old = f.S.Engine.get();
        const Bytes oldTree = WriteTree(*old);
        f.S.SessionId = 77;
        f.S.JobPosition = JP_LoadingState;
        EXPECT_EQ(LoadJobFile(f.S), r.Code);
        EXPECT_EQ(f.S.Engine.get(), old);
        EXPECT_EQ(WriteTree(*old), oldTree);
        EXPECT_EQ(f.S.SessionId, 77);
        EXPECT_EQ(f.S.JobPosition, JP_LoadingState);
        // The header routines alone; the user interface reads what the
        // header holds even when the tree behind it is damaged.
        int32_t id = -5, position = -5;
        std::string description = "stale";
        TMemoryStream in(r.File);
        const int32_t headerCode = ReadJobFileHeader(in, position, id, description);
        std::unique_ptr<TEngine> e;
        if (headerCode == 0) {
            EXPECT_EQ(ReadEngine(in, e, {}), r.Code);
            EXPECT_EQ(e, nullptr);
        } else {
            EXPECT_EQ(headerCode, r.Code);
            EXPECT_EQ(description, "");
        }
        description = "stale";
        EXPECT_EQ(ReadJobFileInfo(dir.File("bad.qnb"), id, position, description), headerCode == 0);
        if (headerCode != 0) EXPECT_EQ(description, "");
    }
    int32_t id = 0, position = 0;
    std::string description;
    EXPECT_FALSE(ReadJobFileInfo(dir.File("no such file"), id, position, description));
}

// A save that fails part-way: the file system takes N bytes of the new file
// and no more (a file size limit), the folder is missing, or the "~" file
// cannot be made. The answer is false, the previous session file is byte for
// byte what it was, and no "~" file is left.
TEST(JobFile, FailedSaveKeepsThePreviousFileAndLeavesNoTemporaryFile) {
    qntest::TempDir dir;
    const std::string target = dir.File("temp.qnb");
    const Bytes previous = SavedSession(dir, NewStatic<TEngine>(), JP_SelectingDrive, 1, "Old Disk");
    // Over 2 MiB of tree: the writer hands blocks on while the tree is
    // written, and a failure reaches it there.
    auto engine = sessiontest::EngineWithFiles(60, 1000);
    ASSERT_GT(WriteTree(*engine).size(), size_t(2) << 20);
    for (rlim_t limit : {0, 10, 30, 36, 40, 41, 100, 5000, 40000}) {
        SCOPED_TRACE(limit);
        qntest::WriteFileBytes(target, previous);
        TSessionFixture f(target, std::move(engine));
        f.S.LastSelectedDriveName = "New Disk";
        {
            TFileSizeLimit size(limit);
            EXPECT_FALSE(SaveJobFile(f.S, JP_Files));
        }
        EXPECT_EQ(qntest::ReadFileBytes(target), previous);
        EXPECT_FALSE(Exists(dir.File("~temp.qnb")));
        engine = std::move(f.S.Engine);
    }
    TSessionFixture missing(dir.File("gone/temp.qnb"), std::move(engine));
    EXPECT_FALSE(SaveJobFile(missing.S, JP_Files));
    EXPECT_FALSE(DirectoryExists(dir.File("gone")));
    // The "~" name taken by a folder.
    ASSERT_EQ(::mkdir(dir.File("~temp.qnb").c_str(), 0700), 0);
    TSessionFixture blocked(target, std::move(missing.S.Engine));
    EXPECT_FALSE(SaveJobFile(blocked.S, JP_Files));
    EXPECT_EQ(qntest::ReadFileBytes(target), previous);
    ::rmdir(dir.File("~temp.qnb").c_str());
    // Without an engine nothing is written.
    TSessionFixture none(target, nullptr);
    EXPECT_FALSE(SaveJobFile(none.S, JP_Files));
    EXPECT_EQ(qntest::ReadFileBytes(target), previous);
    EXPECT_FALSE(Exists(dir.File("~temp.qnb")));
}

// The same on a file system that fills up: a tmpfs mounted for the test.
TEST(JobFile, SaveOnAFullFileSystemKeepsThePreviousFile) {
    qntest::TempDir dir;
    TTmpfsMount mount(dir.File("small"), "256k");
    if (!mount.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount.Error();
    const std::string target = dir.File("small/temp.qnb");
    const Bytes previous = SavedSession(dir, NewStatic<TEngine>(), JP_SelectingDrive, 1, "Old Disk");
    qntest::WriteFileBytes(target, previous);
    TSessionFixture f(target, sessiontest::EngineWithFiles(100, 400));
    EXPECT_FALSE(SaveJobFile(f.S, JP_Files));
    EXPECT_EQ(qntest::ReadFileBytes(target), previous);
    EXPECT_FALSE(Exists(dir.File("small/~temp.qnb")));
    // A session that fits is saved there.
    TSessionFixture small(target, sessiontest::EngineWithFiles(2, 10));
    EXPECT_TRUE(SaveJobFile(small.S, JP_Files));
    EXPECT_NE(qntest::ReadFileBytes(target), previous);
}

// A cancel during the save answers true and keeps the previous file; while
// the "~" file is written, the user interface reads the previous header. A
// cancel during the load answers 40031 and keeps the session's engine.
TEST(JobFile, CancelledSaveAndLoadKeepWhatWasThere) {
    qntest::TempDir dir;
    const std::string target = dir.File("frtemp.qnb");
    const Bytes previous = SavedSession(dir, NewStatic<TEngine>(), JP_SelectingPartitions, 31, "Old Disk");
    qntest::WriteFileBytes(target, previous);
    TSessionFixture f(target, sessiontest::EngineWithFiles(10, 200));
    f.S.SessionId = 32;
    f.S.LastSelectedDriveName = "New Disk";
    f.S.Canceled = true;  // a cancel before the save does not count
    int calls = 0;
    f.S.OnEngineProgress = [&](int32_t Step, int64_t Max, int64_t Position, const std::string& Comment, bool& Cancel) {
        EXPECT_EQ(Step, EP_SAVING_STATE);
        EXPECT_EQ(Comment, "");
        EXPECT_LE(Position, Max);
        EXPECT_FALSE(Cancel);
        if (++calls == 1500) {
            EXPECT_TRUE(Exists(dir.File("~frtemp.qnb")));
            int32_t id = 0, position = 0;
            std::string description;
            EXPECT_TRUE(ReadJobFileInfo(target, id, position, description));
            EXPECT_EQ(id, 31);
            EXPECT_EQ(position, JP_SelectingPartitions);
            EXPECT_EQ(description, "Old Disk");
            Cancel = true;
        }
    };
    EXPECT_TRUE(SaveJobFile(f.S, JP_Files));
    EXPECT_EQ(calls, 1500);
    EXPECT_TRUE(f.S.Canceled);
    EXPECT_EQ(qntest::ReadFileBytes(target), previous);
    EXPECT_FALSE(Exists(dir.File("~frtemp.qnb")));
    // The user's cancel reaches the writer through the flag, too.
    calls = 0;
    f.S.OnEngineProgress = [&](int32_t, int64_t, int64_t, const std::string&, bool&) {
        if (++calls == 10) f.S.Canceled = true;
    };
    EXPECT_TRUE(SaveJobFile(f.S, JP_Files));
    EXPECT_EQ(calls, 10);
    EXPECT_EQ(qntest::ReadFileBytes(target), previous);

    // Now saved whole, then a load cancelled half-way.
    f.S.OnEngineProgress = nullptr;
    ASSERT_TRUE(SaveJobFile(f.S, JP_Files));
    TSessionFixture l(target, NewStatic<TEngine>());
    TEngine* old = l.S.Engine.get();
    l.S.SessionId = 5;
    calls = 0;
    l.S.OnEngineProgress = [&](int32_t Step, int64_t, int64_t, const std::string&, bool& Cancel) {
        EXPECT_EQ(Step, EP_LOADING_STATE);
        if (++calls == 700) Cancel = true;
    };
    EXPECT_EQ(LoadJobFile(l.S), ERROR_SESSION_FILE_LOAD_CANCELED);
    EXPECT_EQ(calls, 700);
    EXPECT_EQ(l.S.Engine.get(), old);
    EXPECT_EQ(l.S.SessionId, 5);
}

// The header patched in place: the position at offset 28 for positions past
// the drives report, the drives page of a session with a user-defined set as
// 23, the session id at offset 32; a missing or foreign file stays as it is.
TEST(JobFile, PositionAndSessionIdPatchedIntoTheHeader) {
    qntest::TempDir dir;
    const std::string target = dir.File("phtemp.qnb");
    TSessionFixture f(target, NewStatic<TEngine>());
    f.S.LastSelectedDriveName = "Disk";
    ASSERT_TRUE(SaveJobFile(f.S, JP_Scan));
    const Bytes saved = qntest::ReadFileBytes(target);
    auto headerOf = [&] {
        int32_t id = -1, position = -1;
        std::string description;
        EXPECT_TRUE(ReadJobFileInfo(target, id, position, description));
        EXPECT_EQ(description, "Disk");
        return std::make_pair(position, id);
    };
    for (int32_t p : {0, 1, 2, 3, 4}) {
        f.S.JobPosition = p;
        UpdateJobFile(f.S);
        EXPECT_EQ(qntest::ReadFileBytes(target), saved) << p;
    }
    for (int32_t p : {5, 12, 22}) {
        f.S.JobPosition = p;
        UpdateJobFile(f.S);
        EXPECT_EQ(headerOf(), std::make_pair(p, 0));
    }
    f.S.SessionId = 0x0A0B0C0D;
    UpdateJobFileSessionId(f.S);
    EXPECT_EQ(headerOf(), std::make_pair(22, 0x0A0B0C0D));
    Bytes expected = saved;
    const Bytes patch = Cat({Le32(22), Le32(0x0A0B0C0D)});
    std::copy(patch.begin(), patch.end(), expected.begin() + 28);
    EXPECT_EQ(qntest::ReadFileBytes(target), expected);

    // A RAID reconstruction without drives keeps 5; a user-defined set makes
    // the drives page 23 with its own description, in a patch and in a save,
    // and a load of that file resumes at the drives page.
    f.S.Engine->GetDrives()->GetRAIDReconstruction();
    f.S.JobPosition = JP_SelectingDrive;
    UpdateJobFile(f.S);
    EXPECT_EQ(headerOf().first, JP_SelectingDrive);
    f.S.Engine = EngineWithUserItem();
    UpdateJobFile(f.S);
    EXPECT_EQ(headerOf().first, JP_RAIDReconstruction);
    f.S.JobPosition = JP_Scan;
    UpdateJobFile(f.S);
    EXPECT_EQ(headerOf().first, JP_Scan);
    ASSERT_TRUE(SaveJobFile(f.S, JP_SelectingDrive));
    int32_t id = 0, position = 0;
    std::string description;
    ASSERT_TRUE(ReadJobFileInfo(target, id, position, description));
    EXPECT_EQ(std::tie(position, description), std::tie(std::as_const(JP_RAIDReconstruction), sRAIDReconstruction));
    EXPECT_TRUE(SaveJobFile(f.S, JP_Files));
    EXPECT_TRUE(ReadJobFileInfo(target, id, position, description));
    EXPECT_EQ(std::tie(position, description), std::tie(std::as_const(JP_Files), "Disk"));
    ASSERT_TRUE(SaveJobFile(f.S, JP_SelectingDrive));
    TSessionFixture l(target, nullptr);
    ASSERT_EQ(LoadJobFile(l.S), 0);
    EXPECT_EQ(l.S.JobPosition, JP_SelectingDrive);
    EXPECT_EQ(l.S.LastSelectedDriveName, sRAIDReconstruction);
    EXPECT_TRUE(l.S.Engine->GetDrives()->GetHaveUserItems());

    // No file: nothing is made. A file of another kind: nothing changes.
    TSessionFixture absent(dir.File("absent.qnb"), NewStatic<TEngine>());
    absent.S.JobPosition = JP_Files;
    absent.S.SessionId = 3;
    UpdateJobFile(absent.S);
    UpdateJobFileSessionId(absent.S);
    EXPECT_FALSE(Exists(dir.File("absent.qnb")));
    const Bytes foreign = Text("Quillonade Session File v6.0 and more bytes after the tag");
    qntest::WriteFileBytes(absent.S.SessionFile, foreign);
    UpdateJobFile(absent.S);
    UpdateJobFileSessionId(absent.S);
    EXPECT_EQ(qntest::ReadFileBytes(absent.S.SessionFile), foreign);
    qntest::WriteFileBytes(absent.S.SessionFile, Text("Quillonade"));
    UpdateJobFile(absent.S);
    EXPECT_EQ(qntest::ReadFileBytes(absent.S.SessionFile), Text("Quillonade"));
}
