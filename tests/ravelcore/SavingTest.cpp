// The to-save list and saving through the exports, over the NTFS volume of
// make_raid_disk.py found by the scan: saved files against icat, the
// callback's handshake with a scripted C callback, the list buffer, a save
// beside a second start and a cleared list, and hostile names, targets and
// sectors.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePages.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/CommandInterface.h"
#include "ravelcore/DriveList.h"
#include "ravelcore/Saving.h"
#include "ravelcore/UniversalFileSystem.h"
#include "ravelcore/c/RavelcoreApiLayout.h"
#include "ravelcore/c/SaveThroughLibrary.h"
#include "ravelcore/c/SavingScript.h"
#include "NtfsTestSupport.h"
#include "RavelcoreTestSupport.h"

using namespace ravelcore;
using namespace ravelcoretest;
namespace fs = std::filesystem;

// Calls of the saving callback compare and print field by field.
bool operator==(const RcSaveCall& a, const RcSaveCall& b) {
    // Both operators stand outside the unnamed namespace below because std::vector's comparison
    // and gtest's printing find them by argument-dependent lookup. With them, one EXPECT_EQ on two
    // vectors of calls catches a missing, extra or reordered call as well as a wrong field.
    return a.value == b.value && a.fileId == b.fileId && a.length == b.length && a.operation == b.operation &&
           a.option == b.option;
}
std::ostream& operator<<(std::ostream& out, const RcSaveCall& c) {
    return out << "{" << c.value << ", " << c.fileId << ", " << c.length << ", op " << c.operation << ", "
               << c.option << "}";
}

namespace {

std::string Q(const std::string& s) { return qntest::ShellQuote(s); }

// The NTFS volume alone of make_raid_disk.py, and a copy with hostile names,
// made once per program.
class SaveDisks {
public:
    // The function-local static builds the images on first use and keeps them until the program
    // exits. Every test shares them, so a test must only read them; whatever it writes belongs in
    // its own m_dir.
    static SaveDisks& Get() {
        static SaveDisks disks;
        return disks;
    }
    bool Ready() const { return m_full; }
    std::string Bare() const { return m_dir.File("bare.img"); }
    std::string Hostile() const { return m_dir.File("hostile.img"); }
    bool HostileReady() const { return m_hostile; }

private:
    SaveDisks() {
        // Leaving the constructor early keeps m_full false, which Ready() reports and SetUp turns
        // into a skip instead of a failure.
        for (const char* tool : {"python3", "mkntfs", "ntfs-3g", "icat", "istat", "ifind"})
            if (!qntest::HaveTool(tool)) return;
        const std::string fixtures = std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/";
        // Only the exact output "full" counts as a usable volume; with any other output the tests
        // of the fixture are skipped.
        m_full = qntest::RunOrFail("python3 " + Q(fixtures + "make_raid_disk.py") + " " + Q(Bare()) + " " +
                                   Q(m_dir.File("bare.manifest")) + " 145 bare") == "full\n";
        if (!m_full) return;
        qntest::RunOrFail("cp " + Q(Bare()) + " " + Q(Hostile()));
        // The hostile names go into a copy, so the bare image keeps the contents the other tests
        // expect. If the script's output mentions "basic", only the test of hostile names is
        // skipped.
        m_hostile = qntest::RunOrFail("python3 " + Q(fixtures + "add_hostile_names.py") + " " + Q(Hostile()))
                        .find("basic") == std::string::npos;
    }
    qntest::TempDir m_dir;
    bool m_full = false;
    bool m_hostile = false;
};

// The index in the filtered list and the store id inside object are different ids: the list
// exports take filteredId, while the callback reports the store id.
struct TFound {
    uint32_t filteredId = 0;
    CFileObject object;
    std::string path;  // the names from the drive item down, joined by "/"
};

class SavingTest : public RavelcoreFolderTest {
protected:
    // The caller's own value, handed to CmdSaveStart and expected back unchanged in every call of
    // the callback.
    static constexpr uint32_t kValue = 77;

    void SetUp() override {
        RavelcoreFolderTest::SetUp();
        // GTEST_SKIP returns from SetUp here, so the script is not reset and the library is not
        // loaded, yet gtest still runs TearDown.
        if (!SaveDisks::Get().Ready()) GTEST_SKIP() << "needs python3, mkntfs, an ntfs-3g mount and sleuthkit";
        RcScriptReset();
        RavelcoreLoad();
    }
    void TearDown() override {
        // The release comes before the shutdown, so that a save thread still held inside the
        // scripted callback, for instance after an assertion ended the test early, can move on.
        RcScriptRelease();
        exports::_ShutdownStripwell();
        unsetenv("QN_DEVICE_MAP");
        RavelcoreFolderTest::TearDown();
    }

    // The image as the one drive (with device-map extras), a single-drive
    // configuration and the scan, through the exports where they exist.
    void Scan(const std::string& image, const std::string& extra = "") {
        // The stream is a temporary, so the map is flushed and closed at the end of this
        // statement, before the library starts and lists its drives. The ASSERTs below only return
        // from this function, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        std::ofstream(m_dir.File("devices.map")) << "drive 0 " << image << " " << extra << "\n";
        setenv("QN_DEVICE_MAP", m_dir.File("devices.map").c_str(), 1);
        ASSERT_EQ(exports::_InitStripwell(), 0);
        ASSERT_EQ(exports::CmdInitDrivesList(), 0);
        // A result of 1 means the command still runs. Polling stops at any other value, and the
        // next line then demands 0, so a command that ended with an error is told apart from one
        // that did not end.
        ASSERT_TRUE(PollUntil([] { return exports::_IsCmdDone(nullptr, 0) != 1; }));
        ASSERT_EQ(exports::_IsCmdDone(nullptr, 0), 0);
        tag_raidconfig config;
        config.level = 0;
        config.type = 2;
        config.memberCount = 1;
        // The configuration names the drive 1 although the device map calls it drive 0; the two
        // numberings differ by one.
        config.members[0].driveId = 1;
        config.members[0].state = 1;
        AdapterState().currentConfig = config;
        ASSERT_TRUE(AdapterState().volume.InitRaidWithConfig(1, config));
        ASSERT_EQ(exports::CmdStartTheFsScan(), 0);
        ASSERT_TRUE(PollUntil([] { return exports::_IsCmdDone(nullptr, 0) != 1; }));
        ASSERT_EQ(exports::_IsCmdDone(nullptr, 0), 0);
        CUniversalFileSystem& store = UniversalFileSystem();
        // The filtered list is filled apart from the scan command, so the count and the items are
        // read only after the filter has finished.
        ASSERT_TRUE(store.WaitForFilter());
        int32_t count = 0;
        ASSERT_TRUE(store.GetFilteredCount(&count));
        std::vector<TFound> all(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            all[size_t(i)].filteredId = uint32_t(i);
            ASSERT_TRUE(store.GetFilteredItem(uint32_t(i), &all[size_t(i)].object));
        }
        m_found.clear();
        for (TFound& f : all) {
            f.path = Utf16ToUtf8(f.object.m_oFileInfo.oFileInfo.oName);
            // Parent ids index the same filtered list, so the walk puts one name in front per step
            // and ends at an id outside the list. For deep.txt it adds d6, d5 and so on up to
            // Drive. The step count bounds the loop should parent ids form a cycle.
            for (uint32_t up = f.object.m_iParentItemId, steps = 0; up < all.size() && steps < all.size(); ++steps) {
                f.path = Utf16ToUtf8(all[up].object.m_oFileInfo.oFileInfo.oName) + "/" + f.path;
                up = all[up].object.m_iParentItemId;
            }
            m_found.push_back(f);
        }
    }
    // The one found item whose path ends in /tail.
    const TFound& Find(const std::string& tail) {
        // The loop goes on after a hit so that an ambiguous tail is reported. The character before
        // the tail must be a slash, so "top.txt" does not match "desktop.txt", and the length test
        // keeps that index from falling below zero.
        const TFound* hit = nullptr;
        for (const TFound& f : m_found)
            if (f.path.size() > tail.size() && f.path.compare(f.path.size() - tail.size(), tail.size(), tail) == 0 &&
                f.path[f.path.size() - tail.size() - 1] == '/') {
                EXPECT_EQ(hit, nullptr) << "two items end in " << tail;
                hit = &f;
            }
        if (!hit) ADD_FAILURE() << "no item ends in " << tail;
        // A miss returns an empty item so that the reference stays valid. Tests therefore check
        // HasFailure() after their lookups and before they use the results. References to real
        // hits point into m_found and die with the next Scan.
        static const TFound none;
        return hit ? *hit : none;
    }
    static uint32_t StoreId(const TFound& f) { return f.object.m_iStoreItemId; }
    static int64_t Size(const TFound& f) { return f.object.m_oFileInfo.oFileInfo.iLength; }
    // The file system's own number of the file, which is what icat and istat take as an address.
    static uint32_t Record(const TFound& f) { return f.object.m_oFileInfo.oFileInfo.iObjectId; }

    // The order of the items matters: an entry's position in the list is what the callback gets as
    // id when that file starts.
    void Add(const std::vector<const TFound*>& items) {
        for (const TFound* f : items) EXPECT_EQ(exports::CmdAddToSaveList(f->filteredId), 0);
    }
    static bool SaveEnded() {
        // The save thread's pointer is shared state, so it is read under saveLock. No thread at
        // all counts as ended, which lets PollUntil(SaveEnded) return at once.
        std::lock_guard<std::mutex> guard(AdapterState().saveLock);
        return !AdapterState().saveThread || AdapterState().saveThread->GetFinished();
    }
    // A save of the list into folder with the scripted callback, to its end.
    std::vector<RcSaveCall> Save(const std::string& folder) {
        // The reset drops the calls and answers of an earlier save. The answers must be in place
        // before the start, because the save thread may call back before CmdSaveStart has
        // returned.
        RcScriptReset();
        for (const auto& [op, id, answer] : m_script) RcScriptAnswer(op, id, answer);
        EXPECT_EQ(exports::CmdSaveStart(kValue, folder.c_str(), RcScriptedCallback), 0);
        EXPECT_TRUE(PollUntil(SaveEnded));
        return Calls();
    }
    static std::vector<RcSaveCall> Calls() {
        // Room for 4096 calls, cut down to the number the script reports.
        std::vector<RcSaveCall> calls(4096);
        calls.resize(RcScriptCalls(calls.data(), calls.size()));
        return calls;
    }
    // What the callback sees for an entry saved whole.
    static std::vector<RcSaveCall> SavedSteps(uint32_t position, const TFound& f, uint32_t result = SAVE_DONE) {
        // The id field changes meaning between the two calls: the start of a file carries its
        // position in the list and no length, the end carries its store id and the bytes saved.
        return {{kValue, position, 0, SAVE_OP_FILE_START, 0}, {kValue, StoreId(f), Size(f), SAVE_OP_FILE_DONE, result}};
    }
    // Puts the steps of the entries between the start and end calls of the whole save. With no
    // steps, as for an empty list, just those two calls remain.
    static std::vector<RcSaveCall> Framed(const std::vector<std::vector<RcSaveCall>>& steps) {
        std::vector<RcSaveCall> all{{kValue, 0, 0, SAVE_OP_START, 0}};
        for (const auto& s : steps) all.insert(all.end(), s.begin(), s.end());
        all.push_back({kValue, 0, 0, SAVE_OP_END, 0});
        return all;
    }
    // A fresh folder for a save.
    std::string Target(const std::string& name) {
        const std::string path = m_dir.File(name);
        fs::create_directories(path);
        return path;
    }
    TBytes Icat(const std::string& image, const std::string& address) {
        // The address goes into the command unquoted, so it may be a plain record, a stream such
        // as "40-128-5", or a record with options in front. Each call overwrites icat.out, so the
        // bytes are read back at once.
        const std::string out = m_dir.File("icat.out");
        qntest::RunOrFail("icat " + Q(image) + " " + address + " > " + Q(out));
        return qntest::ReadFileBytes(out);
    }

    std::vector<TFound> m_found;
    // Save() applies these answers on each run, so they stay in force until a test replaces or
    // clears them.
    std::vector<std::tuple<uint32_t, uint32_t, int32_t>> m_script;  // operation, file id, answer
};

TEST_F(SavingTest, ChosenItemsAreSavedAsIcatReadsThem) {
    const std::string image = SaveDisks::Get().Bare();
    // The image is read whole before anything touches it, to be compared at the end of the test.
    const TBytes source = qntest::ReadFileBytes(image);
    ASSERT_NO_FATAL_FAILURE(Scan(image));
    // One item for each special case: deleted, compressed, with a second data stream, empty,
    // deeply nested, and a folder. The order here fixes the positions used in the expected calls.
    const std::vector<const TFound*> chosen = {&Find("deleted.bin"), &Find("comp/packed.txt"), &Find("named.txt"),
                                               &Find("empty.txt"),   &Find("d1/d2/d3/d4/d5/d6/deep.txt"),
                                               &Find("one/two")};
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(chosen[0]->object.m_oFileInfo.oFileInfo.bIsDeleted);
    EXPECT_TRUE(chosen[5]->object.m_oFileInfo.oFileInfo.bIsFolder);
    EXPECT_EQ(Size(*chosen[3]), 0);
    Add(chosen);
    const std::string target = Target("out");
    std::vector<std::vector<RcSaveCall>> steps;
    for (uint32_t i = 0; i < chosen.size(); ++i) steps.push_back(SavedSteps(i, *chosen[i]));
    EXPECT_EQ(Save(target), Framed(steps));
    // The folders from the drive down: Drive/Volume/Root/...
    EXPECT_EQ(chosen[4]->path, "Drive/Volume/Root/d1/d2/d3/d4/d5/d6/deep.txt");
    for (const TFound* f : chosen) {
        SCOPED_TRACE(f->path);
        const std::string saved = target + "/" + f->path;
        if (f->object.m_oFileInfo.oFileInfo.bIsFolder) {
            EXPECT_TRUE(fs::is_directory(saved));
            continue;
        }
        const std::string record = std::to_string(Record(*f));
        EXPECT_TRUE(qntest::ReadFileBytes(saved) == Icat(image, record));
    }
    EXPECT_TRUE(fs::exists(target + "/" + chosen[3]->path));
    EXPECT_EQ(fs::file_size(target + "/" + chosen[3]->path), 0u);
    // The named stream beside its file.
    const std::string stat = qntest::RunOrFail("istat " + Q(image) + " " + std::to_string(Record(*chosen[2])));
    std::smatch m;
    // istat lists the stream with its type and id; the captured id completes the address. An entry
    // "(128-5)" named extra in record 40 gives "40-128-5".
    ASSERT_TRUE(std::regex_search(stat, m, std::regex(R"(Type: \$DATA \(128-(\d+)\)\s+Name: extra)")));
    const TBytes stream = Icat(image, std::to_string(Record(*chosen[2])) + "-128-" + m[1].str());
    EXPECT_FALSE(stream.empty());
    EXPECT_TRUE(qntest::ReadFileBytes(target + "/" + chosen[2]->path + ":extra") == stream);
    // Nothing but the saved items and their folders.
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(target)) files += e.is_regular_file() ? 1 : 0;
    // Five chosen files plus the extra stream, which is saved as a file of its own, make six. The
    // chosen folder adds none, which shows that choosing a folder does not save what it contains.
    EXPECT_EQ(files, 6u);
    // The source is only read.
    EXPECT_TRUE(qntest::ReadFileBytes(image) == source);
}

TEST_F(SavingTest, TheCallerSteersTheSaveThroughItsAnswers) {
    const std::string image = SaveDisks::Get().Bare();
    ASSERT_NO_FATAL_FAILURE(Scan(image));
    const TFound& top = Find("top.txt");
    const TFound& nested = Find("three/nested.bin");
    const TFound& empty = Find("empty.txt");
    ASSERT_FALSE(HasFailure());
    const TBytes topBytes = Icat(image, std::to_string(Record(top)));
    // Puts a file where top.txt will be saved, so that the save meets an existing file and has to
    // ask.
    const auto junk = [&](const std::string& target) {
        fs::create_directories(fs::path(target + "/" + top.path).parent_path());
        std::ofstream(target + "/" + top.path) << "junk";
    };
    // One run of the list: before prepares the target, script holds the answers that differ from
    // the default, and after looks at what was saved. An empty function is skipped.
    struct TCase {
        const char* name;
        std::vector<const TFound*> list;
        std::vector<std::tuple<uint32_t, uint32_t, int32_t>> script;
        std::function<void(const std::string&)> before;
        std::vector<RcSaveCall> expected;
        std::function<void(const std::string&)> after;
    };
    // A declined start gives a single call, without an end. A declined file still gets its closing
    // call, with length 0, and the save goes on to its end. Answers to a file start are keyed by
    // position, answers to an alert by store id. The overwriting case scripts nothing, so the
    // callback's default answer lets the file be replaced.
    const std::vector<TCase> cases = {
        {"an empty list", {}, {}, nullptr, Framed({}), nullptr},
        {"the start declined", {&top}, {{SAVE_OP_START, 0, 0}}, nullptr, {{kValue, 0, 0, SAVE_OP_START, 0}},
         [&](const std::string& t) { EXPECT_FALSE(fs::exists(t + "/Drive")); }},
        {"the file start of position 2 declined",
         {&top, &nested, &empty},
         {{SAVE_OP_FILE_START, 2, 0}},
         nullptr,
         Framed({SavedSteps(0, top), SavedSteps(1, nested),
                 {{kValue, 2, 0, SAVE_OP_FILE_START, 0}, {kValue, StoreId(empty), 0, SAVE_OP_FILE_DONE, SAVE_DECLINED}}}),
         [&](const std::string& t) { EXPECT_FALSE(fs::exists(t + "/" + empty.path)); }},
        {"an existing file kept",
         {&top},
         {{SAVE_OP_FILE_ALERT, StoreId(top), 0}},
         junk,
         Framed({{{kValue, 0, 0, SAVE_OP_FILE_START, 0},
                  {kValue, StoreId(top), Size(top), SAVE_OP_FILE_ALERT, SAVE_NOT_CREATABLE},
                  {kValue, StoreId(top), 0, SAVE_OP_FILE_DONE, SAVE_DECLINED}}}),
         [&](const std::string& t) {
             const TBytes kept = qntest::ReadFileBytes(t + "/" + top.path);
             EXPECT_EQ(std::string(kept.begin(), kept.end()), "junk");
         }},
        {"an existing file overwritten",
         {&top},
         {},
         junk,
         Framed({{{kValue, 0, 0, SAVE_OP_FILE_START, 0},
                  {kValue, StoreId(top), Size(top), SAVE_OP_FILE_ALERT, SAVE_NOT_CREATABLE},
                  {kValue, StoreId(top), Size(top), SAVE_OP_FILE_DONE, SAVE_DONE}}}),
         [&](const std::string& t) { EXPECT_TRUE(qntest::ReadFileBytes(t + "/" + top.path) == topBytes); }},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Entries of the previous case must not run again, and each case gets a folder of its own,
        // so that a file saved earlier cannot raise an alert.
        EXPECT_EQ(exports::CmdClearToSaveList(), 0);
        Add(c.list);
        const std::string target = Target("case" + std::to_string(n++));
        if (c.before) c.before(target);
        m_script = c.script;
        EXPECT_EQ(Save(target), c.expected);
        if (c.after) c.after(target);
    }
    EXPECT_NE(Log().find("ToSaveList is cleared\r\n"), std::string::npos);

    // The list's records; one position past the end is no record.
    EXPECT_EQ(exports::CmdClearToSaveList(), 0);
    Add({&top, &nested});
    TFsInfo info;
    // The filler makes any field or string tail that the export leaves unwritten show up as 0xEE.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(exports::CmdGetToSaveObjectInfo(1, &info), 1);
    EXPECT_EQ(info.iFileId, nested.filteredId);
    EXPECT_EQ(info.iParentId, nested.object.m_iParentItemId);
    EXPECT_EQ(info.iRealId, Record(nested));
    EXPECT_EQ(info.bIsFolder, 0u);
    EXPECT_EQ(info.bIsDeleted, 0u);
    EXPECT_EQ(int64_t(info.iFileSize), Size(nested));
    // The numeric date stays 0; the date is passed on as text in oFileDate.
    EXPECT_EQ(int64_t(info.iDate), 0);
    EXPECT_EQ(int64_t(info.iHandle), nested.object.iHandle);
    EXPECT_EQ(WideString(reinterpret_cast<const char16_t*>(info.oFileName)), u"nested.bin");
    EXPECT_EQ(info.oFileName[511], 0);
    EXPECT_EQ(WideString(reinterpret_cast<const char16_t*>(info.oFileDate)),
              nested.object.m_oFileInfo.oFileInfo.oDateTime);
    // Two entries have positions 0 and 1, so 2 is the first one refused. The export returns 1 for
    // a filled record and 0 for none, also when there is no buffer.
    EXPECT_EQ(exports::CmdGetToSaveObjectInfo(2, &info), 0);
    EXPECT_EQ(exports::CmdGetToSaveObjectInfo(0, nullptr), 0);

    // An entry whose item went away between adding and saving.
    UniversalFileSystem().Clear();
    // Clearing the store leaves the to-save list alone. Both entries still run and keep their
    // store ids, but each gives an alert and ends as failed with length 0. top and nested stay
    // usable here because m_found holds copies.
    EXPECT_EQ(exports::CmdGetToSaveObjectInfo(0, &info), 0);
    m_script.clear();
    EXPECT_EQ(Save(Target("gone")),
              Framed({{{kValue, 0, 0, SAVE_OP_FILE_START, 0},
                       {kValue, StoreId(top), 0, SAVE_OP_FILE_ALERT, SAVE_NO_ITEM},
                       {kValue, StoreId(top), 0, SAVE_OP_FILE_DONE, SAVE_FAILED}},
                      {{kValue, 1, 0, SAVE_OP_FILE_START, 0},
                       {kValue, StoreId(nested), 0, SAVE_OP_FILE_ALERT, SAVE_NO_ITEM},
                       {kValue, StoreId(nested), 0, SAVE_OP_FILE_DONE, SAVE_FAILED}}}));
}

TEST_F(SavingTest, TheListIsReadBackAsOneBlock) {
    ASSERT_NO_FATAL_FAILURE(Scan(SaveDisks::Get().Bare()));
    uint8_t* block = nullptr;
    // Start values that cannot be right answers, so the checks below prove that the export wrote
    // both.
    uint32_t length = 99;
    int64_t total = -1;
    ASSERT_EQ(exports::CmdReadToSaveList(&block, &length, &total), 0);
    ASSERT_NE(block, nullptr);
    // An empty list still yields a block, which holds only the 4-byte header. The caller owns each
    // block and gives it back with free.
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(total, 0);
    std::free(block);

    const std::vector<const TFound*> three = {&Find("three/nested.bin"), &Find("top.txt"), &Find("deep.txt")};
    ASSERT_FALSE(HasFailure());
    Add(three);
    ASSERT_EQ(exports::CmdReadToSaveList(&block, &length, &total), 0);
    // 4 bytes of header and 12 for each entry, a 4-byte id and an 8-byte size: 4 + 3 * 12 = 40.
    ASSERT_EQ(length, 40u);
    // The header is a little-endian 1 for three entries as for none, so it is not a count; the
    // number of entries follows from the length.
    EXPECT_EQ(block[0] | block[1] << 8 | block[2] << 16 | block[3] << 24, 1);
    int64_t sum = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(RcToSaveIdFromC(block, i), StoreId(*three[i]));
        EXPECT_EQ(RcToSaveSizeFromC(block, i), Size(*three[i]));
        sum += Size(*three[i]);
    }
    EXPECT_EQ(total, sum);
    std::free(block);
    // Without a total, and without a place for the block.
    ASSERT_EQ(exports::CmdReadToSaveList(&block, &length, nullptr), 0);
    std::free(block);
    // The total may be left out, but a null place for the block is refused with 8.
    EXPECT_EQ(exports::CmdReadToSaveList(nullptr, &length, nullptr), 8);
    const std::string log = Log();
    EXPECT_NE(log.find("Load ToSaveList: Length: 3\r\n"), std::string::npos);
    EXPECT_NE(log.find(std::string(" ") + std::to_string(StoreId(*three[1])) + ": " + std::to_string(Size(*three[1])) +
                       ", top.txt \r\n"),
              std::string::npos);
}

TEST_F(SavingTest, ARunningSaveKeepsItsListAndRefusesASecondStart) {
    const std::string image = SaveDisks::Get().Bare();
    ASSERT_NO_FATAL_FAILURE(Scan(image));
    const TFound& top = Find("top.txt");
    const TFound& nested = Find("three/nested.bin");
    ASSERT_FALSE(HasFailure());
    Add({&top, &nested});
    const std::string target = Target("out");
    RcScriptReset();
    // The callback is held at the first file start, which keeps the save running for as long as
    // the test needs. Save() cannot be used here, since it waits for the end.
    RcScriptHold(SAVE_OP_FILE_START);
    ASSERT_EQ(exports::CmdSaveStart(kValue, target.c_str(), RcScriptedCallback), 0);
    // Waiting until the callback is really held makes sure that the second start and the clearing
    // happen during the save.
    ASSERT_TRUE(PollUntil([] { return RcScriptHeld() != 0; }));
    // The refused start passes a different value, so any call made on its behalf would show up in
    // the comparison below.
    EXPECT_EQ(exports::CmdSaveStart(kValue + 1, target.c_str(), RcScriptedCallback), 1);
    // The clearing succeeds during the save, yet both files are still saved below: the running
    // save does not depend on the live list. The later save finds that list empty and makes only
    // its start and end calls.
    EXPECT_EQ(exports::CmdClearToSaveList(), 0);
    RcScriptRelease();
    ASSERT_TRUE(PollUntil(SaveEnded));
    EXPECT_EQ(Calls(), Framed({SavedSteps(0, top), SavedSteps(1, nested)}));
    EXPECT_TRUE(qntest::ReadFileBytes(target + "/" + nested.path) == Icat(image, std::to_string(Record(nested))));
    // An ended save is joined by the next start.
    EXPECT_EQ(Save(target), Framed({}));
}

TEST_F(SavingTest, HostileNamesStayInsideTheTarget) {
    if (!SaveDisks::Get().HostileReady()) GTEST_SKIP() << "no ntfs-3g mount";
    const std::string image = SaveDisks::Get().Hostile();
    ASSERT_NO_FATAL_FAILURE(Scan(image));
    // 255 units is the longest name NTFS holds, but each of these letters takes two bytes in
    // UTF-8. The 510 bytes exceed the 255 that Linux file systems commonly allow, so the name has
    // to be shortened.
    const std::u16string longName(255, u'\u00e9');
    std::vector<const TFound*> hostile;
    for (const TFound& f : m_found) {
        const WideString& name = f.object.m_oFileInfo.oFileInfo.oName;
        if (name == u".." || name == u"a/b" || name == longName) hostile.push_back(&f);
    }
    ASSERT_EQ(hostile.size(), 3u);
    Add(hostile);
    const std::string target = Target("out");
    std::vector<std::vector<RcSaveCall>> steps;
    // The callback sees nothing unusual: a changed name raises no alert and the result is an
    // ordinary SAVE_DONE.
    for (uint32_t i = 0; i < hostile.size(); ++i) steps.push_back(SavedSteps(i, *hostile[i]));
    EXPECT_EQ(Save(target), Framed(steps));
    const std::string root = target + "/Drive/Volume/Root/";
    for (const TFound* f : hostile) {
        // The expected name comes from the library's own function, so its properties are checked
        // separately: at most 255 bytes, no slash, and not the parent folder. Finding the contents
        // under root then shows that the save used this name.
        const std::string name = Utf16ToUtf8(MakeValidItemName(f->object.m_oFileInfo.oFileInfo.oName));
        SCOPED_TRACE(name);
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_NE(name, "..");
        EXPECT_TRUE(qntest::ReadFileBytes(root + name) == Icat(image, std::to_string(Record(*f))));
    }
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(target)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 3u);
}

TEST_F(SavingTest, ATargetThatCannotBeWrittenFailsEveryItem) {
    ASSERT_NO_FATAL_FAILURE(Scan(SaveDisks::Get().Bare()));
    const TFound& top = Find("top.txt");
    const TFound& nested = Find("three/nested.bin");
    ASSERT_FALSE(HasFailure());
    Add({&top, &nested});
    // A file where the target folder should be: no folder can be made in it.
    const std::string target = m_dir.File("plain-file");
    // One byte, so the size check at the end shows that the failed save left the file as it was.
    std::ofstream(target) << "x";
    std::vector<std::vector<RcSaveCall>> steps;
    // The second entry is still tried after the first has failed. Each alert carries the full size
    // of the file, while the closing call reports 0 bytes saved.
    uint32_t i = 0;
    for (const TFound* f : {&top, &nested})
        steps.push_back({{kValue, i++, 0, SAVE_OP_FILE_START, 0},
                         {kValue, StoreId(*f), Size(*f), SAVE_OP_FILE_ALERT, SAVE_FAILED},
                         {kValue, StoreId(*f), 0, SAVE_OP_FILE_DONE, SAVE_FAILED}});
    EXPECT_EQ(Save(target), Framed(steps));
    EXPECT_EQ(fs::file_size(target), 1u);
}

TEST_F(SavingTest, BadSectorsAreSavedAsZerosWithResult8) {
    const std::string image = SaveDisks::Get().Bare();
    // The second sector of nested.bin's third cluster cannot be read.
    const std::string fls = qntest::RunOrFail("ifind -n /one/two/three/nested.bin " + Q(image));
    // The record is looked up before the scan, because the bad sector has to be in the device map
    // when the drive is opened.
    const uint32_t record = uint32_t(std::stoul(fls));
    const std::vector<uint64_t> clusters = IstatClusters(image, record, "$DATA");
    ASSERT_GE(clusters.size(), 3u);
    // A cluster of 4096 bytes is 8 sectors of 512, and adding 1 picks the second sector in it. If
    // the third cluster were 100, the bad sector would be 801.
    const uint64_t bad = clusters[2] * 8 + 1;
    ASSERT_NO_FATAL_FAILURE(Scan(image, "bad=" + std::to_string(bad)));
    const TFound& nested = Find("three/nested.bin");
    ASSERT_FALSE(HasFailure());
    Add({&nested});
    const std::string target = Target("out");
    // The unreadable sector raises no alert and does not shorten the length; only the result of
    // the closing call tells of it.
    EXPECT_EQ(Save(target), Framed({SavedSteps(0, nested, 8)}));
    TBytes expected = Icat(image, std::to_string(record));
    // The same place counted from the start of the file: two whole clusters and one sector, 2 *
    // 4096 + 512 = 8704. Just these 512 bytes become zeros, and the rest of the cluster must still
    // match.
    std::fill_n(expected.begin() + 2 * 4096 + 512, 512, 0);
    EXPECT_TRUE(qntest::ReadFileBytes(target + "/" + nested.path) == expected);
}

TEST_F(SavingTest, ACallerInCSavesThroughTheLibrary) {
    const std::string image = SaveDisks::Get().Bare();
    std::ofstream(m_dir.File("devices.map")) << "drive 0 " << image << "\n";
    // The C caller goes through the library by itself, so this test writes the map but does not
    // call Scan. The variable must be set before the library is used; TearDown removes it.
    setenv("QN_DEVICE_MAP", m_dir.File("devices.map").c_str(), 1);
    void* library = ::dlopen(QN_RAVELCORE_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const char* names[] = {"top.txt", "nested.bin"};
    const std::string target = Target("out");
    char error[128] = {};
    EXPECT_EQ(RcSaveThroughLibrary(library, names, 2, target.c_str(), error, sizeof error), 0) << error;
    EXPECT_EQ(::dlclose(library), 0);
    std::vector<std::pair<uint32_t, uint32_t>> steps;  // operation, option
    for (const RcSaveCall& c : Calls()) {
        EXPECT_EQ(c.value, 5u);
        steps.emplace_back(c.operation, c.option);
    }
    // Plain numbers instead of the constants pin down the values a C caller sees: start, then for
    // each of the two files its start and its end with result 5, then the end of the save.
    EXPECT_EQ(steps, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}, {2, 0}, {4, 5}, {2, 0}, {4, 5}, {5, 0}}));
    for (const char* path : {"top.txt", "one/two/three/nested.bin"}) {
        SCOPED_TRACE(path);
        // ifind takes the path from the root of the volume, while the saved file lies below
        // Drive/Volume/Root. std::stoul stops at the line break after the number.
        const std::string record = qntest::RunOrFail("ifind -n /" + std::string(path) + " " + Q(image));
        EXPECT_TRUE(qntest::ReadFileBytes(target + "/Drive/Volume/Root/" + path) ==
                    Icat(image, std::to_string(std::stoul(record))));
    }
}

// A plain TEST without the fixture: the record is built by hand, so it needs neither the disk
// images nor the tools.
TEST(SavingRecordTest, NamesAndDatesAreCutTo510UnitsWithZerosBehind) {
    CFileObject item;
    item.m_iItemId = 12;
    item.m_iParentItemId = 3;
    // A value wider than 32 bits, and below a negative selection, show that neither is cut or
    // loses its sign on the way into the record.
    item.iHandle = 0x123456789LL;
    item.bIsUnrolled = 1;
    item.iSelection = -2;
    item.m_oFileInfo.oFileInfo.iObjectId = 77;
    item.m_oFileInfo.oFileInfo.bIsDeleted = true;
    item.m_oFileInfo.oFileInfo.iLength = 5;
    item.m_oFileInfo.oFileInfo.oName = WideString(600, u'n');
    item.m_oFileInfo.oFileInfo.oDateTime = u"1 Jan 2020";
    TFsInfo info;
    std::memset(&info, 0xEE, sizeof info);
    CopyFileObjectToUserBuffer(item, &info);
    EXPECT_EQ(info.iFileId, 12u);
    EXPECT_EQ(info.iParentId, 3u);
    EXPECT_EQ(info.iRealId, 77u);
    EXPECT_EQ(info.bIsFolder, 0u);
    EXPECT_EQ(info.bIsDeleted, 1u);
    EXPECT_EQ(int64_t(info.iFileSize), 5);
    EXPECT_EQ(int64_t(info.iDate), 0);
    EXPECT_EQ(int64_t(info.iHandle), 0x123456789LL);
    EXPECT_EQ(info.bIsUnrolled, 1u);
    EXPECT_EQ(int64_t(info.iSelection), -2);
    // Of the 600 units the first 510 are kept; units 510 and 511 are zero, so even a cut name is
    // terminated.
    for (size_t i = 0; i < 512; ++i) EXPECT_EQ(info.oFileName[i], i < 510 ? u'n' : 0) << i;
    EXPECT_EQ(WideString(reinterpret_cast<const char16_t*>(info.oFileDate)), u"1 Jan 2020");
    // The date has 10 units, so everything from index 10 on must have been overwritten with zeros
    // instead of keeping the 0xEE filler.
    for (size_t i = 10; i < 512; ++i) EXPECT_EQ(info.oFileDate[i], 0) << i;
}

}  // namespace

// An HFS+ volume in an MBR partition: the search finds it, the chosen files
// are saved as icat reads them (the fragmented one with its overflow
// extents), and the read export gives their ranges.
TEST_F(SavingTest, HfsPlusFilesAreSavedAndReadAsIcatReadsThem) {
    if (!qntest::HaveTool("xorriso") || !qntest::HaveTool("sfdisk")) GTEST_SKIP() << "needs xorriso and sfdisk";
    const std::string fixtures = std::string(QN_SOURCE_DIR) + "/tests/fixtures/hfs/";
    const std::string volume = m_dir.File("hfs.vol"), image = m_dir.File("hfs.img");
    qntest::RunOrFail("python3 " + Q(fixtures + "make_hfsplus_data_volume.py") + " " + Q(volume) + " 2048");
    qntest::RunOrFail("python3 " + Q(fixtures + "add_overflow_extents.py") + " " + Q(volume));
    // The volume is written at sector 2048, which is 1 MiB into the image, and another 1 MiB is
    // added behind it. The partition entry made below must give the same start and the volume's
    // size in sectors.
    qntest::RunOrFail("dd if=" + Q(volume) + " of=" + Q(image) + " bs=512 seek=2048 status=none && truncate -s +1M " +
                      Q(image));
    const uint64_t sectors = fs::file_size(volume) / 512;
    qntest::RunOrFail("printf 'label: dos\\nstart=2048, size=" + std::to_string(sectors) + ", type=af\\n' | sfdisk -q " +
                      Q(image));
    ASSERT_NO_FATAL_FAILURE(Scan(image));
    const std::vector<const TFound*> chosen = {&Find("big.bin"), &Find("odd.bin"), &Find("empty.bin")};
    ASSERT_FALSE(HasFailure());
    Add(chosen);
    const std::string target = Target("out");
    std::vector<std::vector<RcSaveCall>> steps;
    for (uint32_t i = 0; i < chosen.size(); ++i) steps.push_back(SavedSteps(i, *chosen[i]));
    EXPECT_EQ(Save(target), Framed(steps));
    for (const TFound* f : chosen) {
        SCOPED_TRACE(f->path);
        // The offset, counted in sectors, points icat at the partition; the other tests need none
        // because their volume fills the image from its start.
        const TBytes icat = Icat(image, "-o 2048 " + std::to_string(Record(*f)));
        EXPECT_EQ(int64_t(icat.size()), Size(*f));
        EXPECT_TRUE(qntest::ReadFileBytes(target + "/" + f->path) == icat);
        // A range across the end of the ninth extent, unaligned.
        const int64_t offset = std::min<int64_t>(8 * 2048 - 100, int64_t(icat.size()));
        // The offset is 8 * 2048 - 100 = 16284, or the file's length if that is smaller, so for
        // the empty file it is 0. Bytes past the end are expected as zeros while the buffer starts
        // as 0xEE: the export must fill the rest itself and still return 0.
        TBytes read(5000, 0xEE), expected(5000, 0);
        for (size_t i = 0; i < read.size() && size_t(offset) + i < icat.size(); ++i) expected[i] = icat[size_t(offset) + i];
        EXPECT_EQ(exports::CmdReadFile(f->filteredId, offset, int64_t(read.size()), read.data()), 0);
        EXPECT_TRUE(read == expected);
    }
}
