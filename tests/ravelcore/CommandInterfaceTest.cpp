// The command protocol through the exports' bodies, with scripted work on
// the work thread: queuing, polls, stops, shutdown, and every export's
// fall-back answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePages.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/CommandInterface.h"
#include "ravelcore/DriveList.h"
#include "ravelcore/ExceptionBoundary.h"
#include "ravelcore/StatusInfo.h"
#include "ravelcore/WorkThread.h"
#include "RavelcoreTestSupport.h"

namespace {

using namespace ravelcore;
namespace rx = ravelcore::exports;

// Work that blocks until released, then answers what it was told.
struct TLatch {
    // Both flags are atomic because the test thread and the work thread share them: the test sets
    // released, the work sets started.
    std::atomic<bool> released{false};
    std::atomic<bool> started{false};
    // Sets started before blocking, so a test that sees it knows the work is under way. Once
    // released is true it returns at once, and it resets neither flag; a test that wants to block
    // again must clear released itself.
    void Wait() {
        started = true;
        while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

// Checks every 10 ms, 500 times for the default 5000 ms, and once more after the last sleep. A
// timeout gives the caller false instead of hanging the test.
bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
    for (int i = 0; i < ms / 10; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

std::string StatusText() {
    char text[256] = {};
    StatusInfo().GetStatusText(text, sizeof text);
    return text;
}

class CommandInterfaceTest : public ravelcoretest::RavelcoreFolderTest {
protected:
    void SetUp() override {
        RavelcoreFolderTest::SetUp();
        RavelcoreLoad();
    }
    // The latch must open before the shutdown: work still blocked in Wait could not end, and the
    // shutdown would give up on its thread after about a second. That thread would then go on
    // using m_latch while the fixture is destroyed.
    void TearDown() override {
        m_latch.released = true;
        rx::_ShutdownStripwell();
        unsetenv("QN_DEVICE_MAP");
        RavelcoreFolderTest::TearDown();
    }
    static uint32_t Word() { return LoadStatusWord(); }
    TLatch m_latch;
};

// System ids count from 1, so Description(2, 1) is a mirror description whose only drive has id 1.
// Fields not set here stay zero.
TRaidConfig Description(uint32_t level, uint32_t members) {
    TRaidConfig d{};
    d.iRaidLevel = level;
    d.iRaidType = 2;
    d.iRaidDrivesCnt = members;
    d.iStripeSize = 65536;
    for (uint32_t i = 0; i < members; ++i) d.oDrivesList[i].iSystemId = i + 1;
    return d;
}

TEST_F(CommandInterfaceTest, StartAndShutdown) {
    // Before the start-up 4 is the answer of both the shutdown and ReqSelectDrives; after it the
    // same calls give 0.
    EXPECT_EQ(rx::_ShutdownStripwell(), 4) << "before any start-up";
    EXPECT_EQ(rx::ReqSelectDrives(), 4);
    PostStatusText(u"left over");
    ASSERT_EQ(rx::_InitStripwell(), 0);
    EXPECT_EQ(AdapterState().currentConfig.level, RAID_LEVEL_NONE);
    char text[64] = {};
    EXPECT_EQ(rx::_IsCmdDone(text, sizeof text), int32_t(CMD_STATE_DONE));
    // The text was posted before the start-up, so this shows that _InitStripwell leaves the status
    // record alone.
    EXPECT_STREQ(text, "left over");
    EXPECT_EQ(rx::ReqSelectDrives(), 0);
    // A second start-up also answers 0; only the log line tells that it found the library already
    // running.
    EXPECT_EQ(rx::_InitStripwell(), 0);
    EXPECT_NE(Log().find("Already Started. \r\n"), std::string::npos);
    EXPECT_EQ(rx::_ShutdownStripwell(), 0);
    EXPECT_EQ(AdapterState().workThread, nullptr);
    EXPECT_EQ(rx::_InitStripwell(), 0);
    const std::string log = Log();
    const size_t first = log.find("Work Thread Created \r\n");
    ASSERT_NE(first, std::string::npos);
    // Searching from first + 1 skips the first match, so only a second log line, from the start-up
    // after the shutdown, can satisfy this.
    EXPECT_NE(log.find("Work Thread Created \r\n", first + 1), std::string::npos) << "a new thread after the shutdown";
    EXPECT_NE(log.find("Enter: WorkThread\r\n"), std::string::npos);
}

TEST_F(CommandInterfaceTest, DriveListCommandEndToEnd) {
    std::string map;
    for (int i = 0; i < 3; ++i) {
        const std::string file = m_dir.File("d" + std::to_string(i));
        std::ofstream(file).close();
        // The file must exist before truncate can size it, hence the empty stream above. The sizes
        // are 1, 2 and 3 MiB, which lets the slot sizes below tell the drives apart.
        ASSERT_EQ(::truncate(file.c_str(), (i + 1) << 20), 0);
        map += "drive " + std::to_string(i) + " " + file + (i == 1 ? " bus=usb model=Stick" : "") + "\n";
    }
    // The volume belongs to drive 1, the one with the USB bus and model, so its letter must turn
    // up as "F:" in slot 1.
    map += "volume 1 start=65536 length=524288 letter=F\n";
    std::ofstream(m_dir.File("devices.map")) << map;
    setenv("QN_DEVICE_MAP", m_dir.File("devices.map").c_str(), 1);
    ASSERT_EQ(rx::_InitStripwell(), 0);
    ASSERT_EQ(rx::CmdInitDrivesList(), 0);
    // The poll also shows that a null text buffer of size 0 is accepted.
    EXPECT_TRUE(WaitUntil([] { return rx::_IsCmdDone(nullptr, 0) == 0; }));
    EXPECT_EQ(Word(), CMD_STATE_DONE | CMD_INIT_DRIVES_LIST);
    EXPECT_EQ(StatusText(), "Initializing: Done");
    const tag_driveslot* slots = AdapterState().driveSlots;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(slots[i].present, 1);
        EXPECT_EQ(Utf16ToUtf8(slots[i].deviceName), "PHYSICALDRIVE" + std::to_string(i));
        EXPECT_EQ(slots[i].size, int64_t(i + 1) << 20);
    }
    // The map names three drives, so the slot after them must stay unused.
    EXPECT_EQ(slots[3].present, 0);
    EXPECT_EQ(Utf16ToUtf8(slots[1].caption), "Stick");
    EXPECT_EQ(Utf16ToUtf8(slots[1].interfaceType), "USB");
    EXPECT_EQ(Utf16ToUtf8(slots[1].partitions[0].mountPoints), "F:");
    char text[255];
    // The last command was the drive list, not a detection, so the poll answers 1 instead of
    // reporting that command's state.
    EXPECT_EQ(rx::CmdGetDetectionInfo(nullptr, text, 0, 0), 1) << "no detection";
}

// A disk manager that does not answer until released, and lists nothing.
class CSlowEnumerator : public TDriveEnumerator {
public:
    // Keeps only a reference to the latch, so the enumerator must be gone before the fixture that
    // owns the latch.
    explicit CSlowEnumerator(TLatch& latch) : m_latch(latch) {}
    bool Connect(int32_t step) override {
        // Blocks at step 1 only. By then the command is running on the work thread, which holds
        // the status word at running until the test opens the latch.
        if (step == 1) m_latch.Wait();
        return true;
    }
    void Disconnect() override {}
    void QueryDrives() override {}
    bool NextDrive(TEnumeratedDrive&) override { return false; }
    void QueryPartitions(const WideString&) override {}
    bool NextPartition(TEnumeratedPartition&) override { return false; }
    void QueryLogicalDisks(const WideString&) override {}
    bool NextLogicalDisk(WideString&) override { return false; }

private:
    TLatch& m_latch;
};

TEST_F(CommandInterfaceTest, DriveListCommandWhileTheListIsBuilt) {
    SetDriveEnumeratorFactory([this] { return std::make_unique<CSlowEnumerator>(m_latch); });
    ASSERT_EQ(rx::_InitStripwell(), 0);
    ASSERT_EQ(rx::CmdInitDrivesList(), 0);
    ASSERT_TRUE(WaitUntil([&] { return m_latch.started.load(); }));
    EXPECT_EQ(rx::CmdInitDrivesList(), 0) << "the same command runs";
    EXPECT_EQ(Word(), CMD_STATE_RUNNING | CMD_INIT_DRIVES_LIST);
    // The detection test below queues this same description with answer 0, so the 1 here can only
    // come from the running command.
    TRaidConfig mirror = Description(2, 1);
    EXPECT_EQ(rx::CmdFsAutodetect(&mirror), 1) << "busy";
    m_latch.released = true;
    EXPECT_TRUE(WaitUntil([] { return rx::_IsCmdDone(nullptr, 0) == 0; }));
    // The factory captures this fixture, so it must not stay installed after the test.
    SetDriveEnumeratorFactory(nullptr);
}

TEST_F(CommandInterfaceTest, DetectionQueuesRunsAndStops) {
    std::atomic<bool> answer{true};
    // Waits on the latch before answering, so the test can poll, send other commands and ask for a
    // stop while the detection is surely running.
    AdapterState().work.autoDetect = [&](int32_t, tag_driveslot*) {
        m_latch.Wait();
        return answer.load();
    };
    ASSERT_EQ(rx::_InitStripwell(), 0);
    TRaidConfig two = Description(6, 2);
    // RAID 5 with two members and RAID 0 with one are too small. They are refused with 10 before
    // anything is queued, which the zero status word below confirms.
    EXPECT_EQ(rx::CmdFsAutodetect(&two), 10);
    TRaidConfig one = Description(1, 1);
    EXPECT_EQ(rx::CmdFsAutodetect(&one), 10);
    EXPECT_EQ(Word(), 0u) << "nothing queued";
    TRaidConfig mirror = Description(2, 1);
    ASSERT_EQ(rx::CmdFsAutodetect(&mirror), 0);
    // The description is copied into detectionConfig when the command is queued: iRaidLevel
    // becomes level and iSystemId becomes driveId.
    EXPECT_EQ(AdapterState().detectionConfig.level, 2u);
    EXPECT_EQ(AdapterState().detectionConfig.members[0].driveId, 1u);
    ASSERT_TRUE(WaitUntil([&] { return m_latch.started.load(); }));
    EXPECT_EQ(Word(), CMD_STATE_RUNNING | CMD_FS_AUTODETECT);
    EXPECT_EQ(rx::CmdInitDrivesList(), 1) << "busy";
    EXPECT_EQ(rx::CmdFsAutodetect(&mirror), 1) << "busy";
    char text[255];
    EXPECT_EQ(rx::CmdGetDetectionInfo(nullptr, text, 0, 0), 2);
    // The last argument asks for a stop. The answer stays 2 because the work is still blocked; the
    // request shows only in the cancel flag.
    EXPECT_EQ(rx::CmdGetDetectionInfo(nullptr, text, 0, 1), 2);
    EXPECT_EQ(AdapterState().cancel.load(), 1);
    m_latch.released = true;
    // Waiting for the running bit alone is enough here, since the latch has already shown that the
    // work started.
    ASSERT_TRUE(WaitUntil([] { return (Word() & CMD_STATE_RUNNING) == 0; }));
    EXPECT_EQ(Word(), CMD_STATE_CANCELED | CMD_FS_AUTODETECT) << "stopped, although the work answered true";
    // A cancelled detection answers 9. This poll still passes stop 1, so the flag stays set until
    // the next one passes 0.
    EXPECT_EQ(rx::CmdGetDetectionInfo(nullptr, text, 0, 1), 9);
    EXPECT_EQ(rx::CmdGetDetectionInfo(nullptr, text, 0, 0), 9);
    EXPECT_EQ(AdapterState().cancel.load(), 0) << "a poll with stop 0 clears the flag";

    // A failing detection and one that throws.
    m_latch.released = true;
    answer = false;
    ASSERT_EQ(rx::CmdFsAutodetect(&mirror), 0);
    // Both bits must be clear: right after queuing, the word may hold only the requested bit, and
    // a test of the running bit alone would end the wait too early.
    ASSERT_TRUE(WaitUntil([] { return (Word() & (CMD_STATE_RUNNING | CMD_STATE_REQUESTED)) == 0; }));
    EXPECT_EQ(rx::CmdGetDetectionInfo(nullptr, text, 0, 0), 8);
    // Replacing the work is safe only because the wait above saw the previous command end. The
    // throw must end as a failed command and leave the work thread able to take the next one.
    AdapterState().work.autoDetect = [](int32_t, tag_driveslot*) -> bool { throw std::runtime_error("broken"); };
    ASSERT_EQ(rx::CmdFsAutodetect(&mirror), 0);
    ASSERT_TRUE(WaitUntil([] { return (Word() & (CMD_STATE_RUNNING | CMD_STATE_REQUESTED)) == 0; }));
    EXPECT_EQ(Word(), CMD_STATE_DONE | CMD_STATE_FAILED | CMD_FS_AUTODETECT);
    // Without detection work the command fails.
    AdapterState().work.autoDetect = nullptr;
    ASSERT_EQ(rx::CmdFsAutodetect(&mirror), 0);
    ASSERT_TRUE(WaitUntil([] { return (Word() & (CMD_STATE_RUNNING | CMD_STATE_REQUESTED)) == 0; }));
    EXPECT_EQ(Word(), CMD_STATE_DONE | CMD_STATE_FAILED | CMD_FS_AUTODETECT);
}

TEST_F(CommandInterfaceTest, ScanQueuesPollsAndStops) {
    std::atomic<uint32_t> answer{CMD_STATE_DONE | CMD_FS_SCAN};
    std::atomic<bool> ignoreCancel{false};
    std::atomic<bool> quick{false};
    // The scripted scan returns a whole status word. It ends at once when quick is set; otherwise
    // it looks every 5 ms for the latch and, unless ignoreCancel is set, for the cancel flag.
    AdapterState().work.searchFileSystems = [&]() -> uint32_t {
        if (quick) return CMD_STATE_DONE | CMD_FS_SCAN;
        while (!m_latch.released) {
            if (AdapterState().cancel.load() && !ignoreCancel) return CMD_STATE_CANCELED | CMD_FS_SCAN;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return answer.load();
    };
    EXPECT_EQ(rx::CmdStartTheFsScan(), 4) << "not started up";
    ASSERT_EQ(rx::_InitStripwell(), 0);
    EXPECT_EQ(rx::CmdStopScan(), 1) << "no scan";
    int64_t current = -1, maximum = -1;
    char text[64];
    // Without a scan the poll answers 0, the same as for a finished scan below; the status text is
    // what tells the two apart.
    EXPECT_EQ(rx::CmdGetScanInfo(&current, &maximum, text, sizeof text, 0), 0);
    EXPECT_EQ(StatusText(), "General software error.");

    m_latch.released = true;
    ASSERT_EQ(rx::CmdStartTheFsScan(), 0);
    ASSERT_TRUE(WaitUntil([] { return Word() == (CMD_STATE_DONE | CMD_FS_SCAN); }));
    EXPECT_EQ(rx::CmdGetScanInfo(&current, &maximum, text, sizeof text, 0), 0);
    EXPECT_EQ(rx::CmdStartTheFsScan(), 0);
    EXPECT_EQ(Word(), CMD_STATE_DONE | CMD_FS_SCAN) << "a finished scan is not repeated";
    // Stopping a finished scan is how its result is taken: the word goes back to 0 and the text
    // reports success. It leaves the cancel flag set, so a second stop answers 4.
    EXPECT_EQ(rx::CmdStopScan(), 0);
    EXPECT_EQ(Word(), 0u);
    EXPECT_EQ(StatusText(), "Recovery process done");
    EXPECT_EQ(rx::CmdStopScan(), 4) << "the cancel flag is still set";

    // A stopped scan; the progress starts at (0, 1) when it is queued.
    m_latch.released = false;
    // Old values that differ from (0, 1), so the poll below proves that queuing resets the
    // progress.
    StatusInfo().SetProgress(70, 80, u"old");
    ASSERT_EQ(rx::CmdStartTheFsScan(), 0);
    EXPECT_EQ(rx::CmdGetScanInfo(&current, &maximum, text, sizeof text, 0), 1);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(maximum, 1);
    EXPECT_EQ(rx::CmdStopScan(), 0);
    EXPECT_EQ(StatusText(), "Recovery process canceled");
    EXPECT_EQ(Word(), 0u);

    // Stop asked by a poll; a later poll with stop 0 leaves it.
    ASSERT_EQ(rx::CmdStartTheFsScan(), 0);
    // Unlike CmdStopScan, which waits and resets the word to 0, a poll only raises the flag, and
    // the word ends as cancelled. The detection poll differs too: there a later stop 0 clears the
    // flag.
    rx::CmdGetScanInfo(&current, &maximum, text, sizeof text, 1);
    EXPECT_EQ(AdapterState().cancel.load(), 1);
    rx::CmdGetScanInfo(nullptr, nullptr, nullptr, 0, 0);
    EXPECT_EQ(AdapterState().cancel.load(), 1);
    ASSERT_TRUE(WaitUntil([] { return Word() == (CMD_STATE_CANCELED | CMD_FS_SCAN); }));
    EXPECT_EQ(rx::CmdGetScanInfo(nullptr, nullptr, text, sizeof text, 0), 3);
    EXPECT_EQ(rx::CmdStopScan(), 4);

    // An unexpected answer fails the scan.
    m_latch.released = true;
    // 7 is none of the outcomes the scan is expected to return, so it must be turned into done and
    // failed instead of being stored as it is.
    answer = 7;
    // The last CmdStopScan answered 4, so the test resets the word itself. It holds commandLock
    // because the work thread shares that word.
    AdapterState().commandLock.Enter("test", __LINE__);
    StoreStatusWord(0);
    AdapterState().commandLock.Leave("test", __LINE__);
    ASSERT_EQ(rx::CmdStartTheFsScan(), 0);
    ASSERT_TRUE(WaitUntil([] { return (Word() & (CMD_STATE_RUNNING | CMD_STATE_REQUESTED)) == 0; }));
    EXPECT_EQ(Word(), CMD_STATE_DONE | CMD_STATE_FAILED | CMD_FS_SCAN);
    EXPECT_EQ(rx::CmdStopScan(), 0);
    EXPECT_EQ(StatusText(), "Error while scan the RAID array");

    // A scan that ignores the stop: the word is reset after two seconds,
    // and its late outcome does not overwrite the scan queued since.
    m_latch.released = false;
    ignoreCancel = true;
    // The late answer differs from the new scan's outcome, so it would show if it were written to
    // the word.
    answer = CMD_STATE_CANCELED | CMD_FS_SCAN;
    ASSERT_EQ(rx::CmdStartTheFsScan(), 0);
    // Returns 0 even though the scan goes on; the status text is the only sign that it did not
    // stop.
    EXPECT_EQ(rx::CmdStopScan(), 0);
    EXPECT_EQ(StatusText(), "System busy. Try next time.");
    EXPECT_EQ(Word(), 0u);
    // Set only now, after the stop has waited two seconds, so the first scan is already past its
    // check of quick and stays in its loop. The scan queued next sees it and finishes at once.
    quick = true;
    ASSERT_EQ(rx::CmdStartTheFsScan(), 0);
    EXPECT_EQ(Word(), CMD_STATE_REQUESTED | CMD_FS_SCAN) << "queued while the stopped scan still runs";
    // Lets the first scan return its cancelled answer. Only after that can the work thread take
    // the second scan, whose done word is awaited here.
    m_latch.released = true;
    ASSERT_TRUE(WaitUntil([] { return Word() == (CMD_STATE_DONE | CMD_FS_SCAN); }))
        << "the new scan ran; the stopped one's late answer was not written over it";
}

TEST_F(CommandInterfaceTest, ShutdownDuringALongDetection) {
    AdapterState().work.autoDetect = [&](int32_t, tag_driveslot*) {
        m_latch.Wait();
        return true;
    };
    ASSERT_EQ(rx::_InitStripwell(), 0);
    TRaidConfig mirror = Description(2, 1);
    ASSERT_EQ(rx::CmdFsAutodetect(&mirror), 0);
    ASSERT_TRUE(WaitUntil([&] { return m_latch.started.load(); }));
    // The work is still blocked, so the shutdown cannot join its thread. It answers 0 all the same
    // and keeps the thread in retiredThreads, where the test can watch it end.
    EXPECT_EQ(rx::_ShutdownStripwell(), 0) << "after a second's wait";
    ASSERT_EQ(AdapterState().retiredThreads.size(), 1u);
    m_latch.released = true;
    // Waits for the thread itself, not just the word, so that nothing uses the latch once the test
    // is over.
    ASSERT_TRUE(WaitUntil([] { return AdapterState().retiredThreads[0]->GetFinished(); }));
    EXPECT_EQ(Word(), CMD_STATE_DONE | CMD_FS_AUTODETECT) << "the outcome is still written";
}

TEST_F(CommandInterfaceTest, EveryExportAnswersItsFallBack) {
    // CmdGetStripSize falls back to the configured strip size, not to a constant; an unusual value
    // here makes that visible.
    AdapterState().currentConfig.stripSize = 131072;
    TRaidConfig config = Description(2, 1);
    // The calls are wrapped in lambdas because the signatures differ. The fall-back values differ
    // as well: the same exception must give 0, 1, 3, 8 or -1 depending on the export.
    const struct {
        const char* name;
        std::function<int32_t()> call;
        int32_t fallback;
    } exports[] = {
        {"CmdActivePartition", [] { return rx::CmdActivePartition(0, 0); }, 0},
        {"CmdAddToSaveList", [] { return rx::CmdAddToSaveList(0); }, 0},
        {"CmdApplyFilter", [] { return rx::CmdApplyFilter(nullptr); }, 1},
        {"CmdBuildFileName", [] { return rx::CmdBuildFileName(); }, 0},
        {"CmdClearToSaveList", [] { return rx::CmdClearToSaveList(); }, 0},
        {"CmdDetectRaidParams", [] { return rx::CmdDetectRaidParams(); }, 0},
        {"CmdFsAutodetect", [&] { return rx::CmdFsAutodetect(&config); }, 1},
        {"CmdFsClose", [] { return rx::CmdFsClose(); }, 0},
        {"CmdFsPause", [] { return rx::CmdFsPause(); }, 1},
        {"CmdFsRestart", [] { return rx::CmdFsRestart(); }, 0},
        {"CmdFsResume", [] { return rx::CmdFsResume(); }, 1},
        {"CmdGetDetectionInfo", [] { return rx::CmdGetDetectionInfo(nullptr, nullptr, 0, 0); }, 1},
        {"CmdGetFileInfo", [] { return rx::CmdGetFileInfo(0, nullptr); }, 1},
        {"CmdGetFsItemsCnt", [] { return rx::CmdGetFsItemsCnt(); }, 0},
        {"CmdGetFsRestartState", [] { return rx::CmdGetFsRestartState(nullptr, nullptr); }, 0},
        {"CmdGetIdInRaid", [] { return rx::CmdGetIdInRaid(); }, -1},
        {"CmdGetRaidConfig", [] { return rx::CmdGetRaidConfig(nullptr); }, 0},
        {"CmdGetRaidType", [] { return rx::CmdGetRaidType(); }, -1},
        {"CmdGetScanInfo", [] { return rx::CmdGetScanInfo(nullptr, nullptr, nullptr, 0, 0); }, 0},
        {"CmdGetSelFileInfo", [] { return rx::CmdGetSelFileInfo(5); }, -1},
        {"CmdGetStripSize", [] { return rx::CmdGetStripSize(); }, 131072},
        {"CmdGetTestResult", [] { return rx::CmdGetTestResult(nullptr, nullptr, nullptr, nullptr, 0); }, 1},
        {"CmdGetToSaveObjectInfo", [] { return rx::CmdGetToSaveObjectInfo(0, nullptr); }, 0},
        {"CmdInitDrivesList", [] { return rx::CmdInitDrivesList(); }, 0},
        {"CmdReadFile", [] { return rx::CmdReadFile(0, 0, 0, nullptr); }, 1},
        {"CmdReadToSaveList", [] { return rx::CmdReadToSaveList(nullptr, nullptr, nullptr); }, 8},
        {"CmdSaveStart", [] { return rx::CmdSaveStart(0, nullptr, nullptr); }, 0},
        {"CmdSetDriveInRaid", [] { return rx::CmdSetDriveInRaid(0, 0, 0); }, 0},
        {"CmdSetRaidConfig", [] { return rx::CmdSetRaidConfig(nullptr); }, 1},
        {"CmdSetRaidType", [] { return rx::CmdSetRaidType(0); }, 3},
        {"CmdSetStripeSize", [] { return rx::CmdSetStripeSize(nullptr, nullptr, 0); }, 0},
        {"CmdStartTheFsScan", [] { return rx::CmdStartTheFsScan(); }, 0},
        {"CmdStopScan", [] { return rx::CmdStopScan(); }, 0},
        {"CmdTestConfig", [] { return rx::CmdTestConfig(); }, 0},
        {"CmdUpdateFileInfo", [] { return rx::CmdUpdateFileInfo(0, nullptr); }, 1},
        {"ReqGetDriveInfo", [] { return rx::ReqGetDriveInfo(0, nullptr, 0, nullptr, 0, nullptr); }, 0},
        {"ReqGetPartitionInfo", [] { return rx::ReqGetPartitionInfo(0, 0, nullptr, 0, nullptr, nullptr); }, 1},
        {"ReqGetRaidParams", [] { return rx::ReqGetRaidParams(); }, 0},
        {"ReqSelectDrives", [] { return rx::ReqSelectDrives(); }, 0},
        {"_InitStripwell", [] { return rx::_InitStripwell(); }, 0},
        {"_ShutdownStripwell", [] { return rx::_ShutdownStripwell(); }, 0},
    };
    // Fails when a row is added or dropped without the count being changed along with it.
    ASSERT_EQ(std::size(exports), 41u) << "and _IsCmdDone below";
    for (const auto& e : exports) {
        SCOPED_TRACE(e.name);
        testing::internal::CaptureStderr();
        // The request covers a single guarded body, so it has to be made again for each export.
        ThrowInNextGuardedBody();
        EXPECT_EQ(e.call(), e.fallback);
        const std::string console = testing::internal::GetCapturedStderr();
        // rfind with position 0 matches at the start only, so the message must begin with this
        // export's own name and nothing may be printed before it.
        EXPECT_EQ(console.rfind(std::string("!> Exception at: ") + e.name + "; Below Line ", 0), 0u) << console;
        EXPECT_NE(console.find("; After ["), std::string::npos) << console;
    }
    testing::internal::CaptureStderr();
    ThrowInNextGuardedBody();
    // This export swallows the exception silently and reports done, so it cannot share the loop,
    // which demands a console message.
    EXPECT_EQ(rx::_IsCmdDone(nullptr, 0), int32_t(CMD_STATE_DONE));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The request is used up, which proves that the silent call above really met the exception.
    EXPECT_FALSE(TakeThrowRequest());
    // With no request pending the body runs normally and gives 6, not the fall-back -1 from the
    // table.
    EXPECT_EQ(rx::CmdGetSelFileInfo(5), 6);
}

}  // namespace
