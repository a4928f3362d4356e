/*
 * Turns the library's exports into requests to one work thread. A command is posted as a status
 * word, state bits combined with a command code in the low byte, and the export then waits briefly
 * for the work thread to react. The polls read the same word and translate it into answer codes,
 * each export with its own numbering. Stopping goes through the separate cancel flag, which
 * outlives the command it stopped until a later call clears it. _InitStripwell has to run first,
 * since it creates the work thread.
 */
#include "ravelcore/CommandInterface.h"

#include <atomic>

#include "platform/Threads.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/ExceptionBoundary.h"
#include "ravelcore/Logger.h"
#include "ravelcore/Saving.h"
#include "ravelcore/StatusInfo.h"
#include "ravelcore/VolumeManager.h"
#include "ravelcore/WorkThread.h"

// An export's body inside its scope and its boundary, counted on its own.
#define RC_EXPORT_BODY(name, fallback)                   \
    static std::atomic<int32_t> s_calls{0};              \
    int32_t depth = 0;                                   \
    CLogger l_oLogger(name, depth, true);                \
    (void)depth;                                         \
    return GuardedCall(name, s_calls, __LINE__, [&](CCheckpoint& cp) -> int32_t { (void)cp;
// Closes the lambda that RC_EXPORT_BODY opened, so the two macros must be used in pairs. The
// fall-back given here is the one that takes effect, and a return written between them leaves the
// lambda.
#define RC_EXPORT_END(fallback) }, static_cast<int32_t>(fallback));

namespace ravelcore::exports {

namespace {

class CWorkThread : public TThread {
protected:
    void Execute() override { SetReturnValue(WorkThread()); }
};

// Taking the lock keeps this read out of the middle of a command's set-up, such as CmdFsAutodetect
// storing its word and its configuration together. The waits below read the word without the lock.
uint32_t LockedStatusWord() {
    CAdapterState& state = AdapterState();
    state.commandLock.Enter("StatusWord", __LINE__);
    const uint32_t word = LoadStatusWord();
    state.commandLock.Leave("StatusWord", __LINE__);
    return word;
}

// At most 10 sleeps of ms, leaving early once done() holds.
template <class Done>
void WaitFor(uint32_t ms, Done done) {
    // done() is asked before each sleep, so a condition that already holds costs no time. With 100
    // ms the limit is about one second, and running out of time is not reported.
    for (int i = 0; i < 10 && !done(); ++i) Sleep(ms);
}

// Queues the command of code cc (the drive list and the configuration test).
int32_t QueueCommand(uint32_t cc, bool clearCancel) {
    CAdapterState& state = AdapterState();
    state.commandLock.Enter("QueueCommand", __LINE__);
    const uint32_t word = LoadStatusWord();
    // The same command already running counts as success, and another running command refuses with
    // 1. A command that is requested but not yet running passes this test and is replaced by the
    // new one.
    if (word == (CMD_STATE_RUNNING | cc) || (word & CMD_STATE_RUNNING)) {
        state.commandLock.Leave("QueueCommand", __LINE__);
        return word == (CMD_STATE_RUNNING | cc) ? 0 : 1;
    }
    // Cleared before the request is posted, so a stop meant for an earlier command does not end
    // this one.
    if (clearCancel) state.cancel.store(0);
    StoreStatusWord(CMD_STATE_REQUESTED | cc);
    state.commandLock.Leave("QueueCommand", __LINE__);
    // The word changes once the request is taken up, so a poll after this normally sees the
    // command at work. The 0 returned means queued, not finished.
    WaitFor(100, [&] { return LoadStatusWord() != (CMD_STATE_REQUESTED | cc); });
    return 0;
}

// The order of the tests matters, because state bits can be combined: a failed scan carries DONE
// and FAILED together and would answer 0 if DONE came first. A word without any of these bits,
// such as the idle 0, answers the value of CMD_STATE_DONE.
int32_t AnswerOfWord(uint32_t word) {
    if (word & (CMD_STATE_REQUESTED | CMD_STATE_RUNNING)) return 1;
    if (word & CMD_STATE_CANCELED) return 3;
    if (word & CMD_STATE_FAILED) return 2;
    if (word & CMD_STATE_DONE) return 0;
    return static_cast<int32_t>(CMD_STATE_DONE);
}

int32_t IsCmdDone(char* text, uint32_t size) {
    const uint32_t word = LockedStatusWord();
    if (text) StatusInfo().GetStatusText(text, size);
    return AnswerOfWord(word);
}

bool Initialised() { return AdapterState().initialised.load() != 0; }

}  // namespace

int32_t _InitStripwell() {
    RC_EXPORT_BODY("_InitStripwell", 0)
        CAdapterState& state = AdapterState();
        JoinFinishedSaveThread();
        // A second start while the work thread exists changes none of the state below and still
        // answers 0.
        if (state.workThread) {
            OutLogMsg(depth, "Already Started. \r\n");
            return 0;
        }
        state.toSaveList.clear();
        VolumeManager().ForgetChosenArea();
        state.initialised.store(1);
        state.commandLock.Enter("_InitStripwell", __LINE__);
        // Back to idle, so the new work thread finds no command left from an earlier run.
        StoreStatusWord(0);
        state.commandLock.Leave("_InitStripwell", __LINE__);
        // A thread that an earlier shutdown stopped waiting for has ended
        // by now or ends with its work; it must not see the flag cleared.
        for (auto& retired : state.retiredThreads) retired->WaitFor();
        state.retiredThreads.clear();
        // Has to come before the new thread starts, because this flag ends the work thread.
        state.shutdown.store(0);
        state.currentConfig.level = RAID_LEVEL_NONE;
        state.itemSets.fileSystem = 0;
        state.itemSets.total = 0;
        state.itemSets.limit = 0;
        state.itemSets.filterActive.store(0);
        state.itemSets.filterPause.store(0);
        RC_CHECKPOINT(cp);
        state.workThread = std::make_unique<CWorkThread>();
        state.workThread->Start();
        OutLogMsg(depth, "Work Thread Created \r\n");
        // Runs in the calling thread and not through the command queue.
        InitDrivesList(depth, state.driveSlots);
        Sleep(500);
        return 0;
    RC_EXPORT_END(0)
}

// Stops the work thread but leaves initialised set. Afterwards IsAdapterReady answers false
// because of the shutdown flag, while exports that ask Initialised() still pass. _InitStripwell
// can start the engine again.
int32_t _ShutdownStripwell() {
    RC_EXPORT_BODY("_ShutdownStripwell", 0)
        CAdapterState& state = AdapterState();
        if (!Initialised()) return 4;
        JoinFinishedSaveThread();
        state.toSaveList.clear();
        CmdFsClose();
        state.shutdown.store(1);
        if (state.workThread) {
            WaitFor(100, [&] { return state.workThread->GetFinished(); });
            // A finished thread is joined and destroyed. One still busy after about a second moves
            // to retiredThreads, so its object outlives its work and this call does not block; the
            // next _InitStripwell waits for it. After the move the reset has nothing left to
            // destroy.
            if (state.workThread->GetFinished()) state.workThread->WaitFor();
            else state.retiredThreads.push_back(std::move(state.workThread));
            state.workThread.reset();
        }
        return 0;
    RC_EXPORT_END(0)
}

int32_t CmdInitDrivesList() {
    RC_EXPORT_BODY("CmdInitDrivesList", 0)
        return QueueCommand(CMD_INIT_DRIVES_LIST, false);
    RC_EXPORT_END(0)
}

int32_t CmdTestConfig() {
    RC_EXPORT_BODY("CmdTestConfig", 0)
        if (!Initialised()) return 4;
        return QueueCommand(CMD_TEST_CONFIG, true);
    RC_EXPORT_END(0)
}

int32_t CmdFsAutodetect(const TRaidConfig* description) {
    RC_EXPORT_BODY("CmdFsAutodetect", 1)
        if (!description) return 10;
        // Refused before any state is touched: level 6 with fewer than three drives, or level 1
        // with fewer than two. Other levels pass here with any drive count.
        if ((description->iRaidLevel == 6 && description->iRaidDrivesCnt < 3) ||
            (description->iRaidLevel == 1 && description->iRaidDrivesCnt < 2))
            return 10;
        CAdapterState& state = AdapterState();
        state.commandLock.Enter("CmdFsAutodetect", __LINE__);
        // Must come before the readiness test, which fails while cancel is set; otherwise one
        // stopped command would block the next detection.
        state.cancel.store(0);
        state.commandLock.Leave("CmdFsAutodetect", __LINE__);
        if (!IsAdapterReady()) return 4;
        if (LockedStatusWord() & (CMD_STATE_RUNNING | CMD_STATE_REQUESTED)) return 1;
        RC_CHECKPOINT(cp);
        state.commandLock.Enter("CmdFsAutodetect", __LINE__);
        // The request and its configuration are stored under one hold of the lock, so whoever
        // takes the lock sees both or neither.
        StoreStatusWord(CMD_STATE_REQUESTED | CMD_FS_AUTODETECT);
        try {
            ApplyRaidConfig(depth, description, state.detectionConfig);
        } catch (...) {
            // The lock is not released by a destructor, so it must be left by hand before the
            // exception goes on, or other threads would wait for it forever.
            state.commandLock.Leave("CmdFsAutodetect", __LINE__);
            throw;
        }
        state.commandLock.Leave("CmdFsAutodetect", __LINE__);
        WaitFor(100, [] { return LoadStatusWord() != (CMD_STATE_REQUESTED | CMD_FS_AUTODETECT); });
        return 0;
    RC_EXPORT_END(1)
}

int32_t CmdStartTheFsScan() {
    RC_EXPORT_BODY("CmdStartTheFsScan", 0)
        CAdapterState& state = AdapterState();
        state.cancel.store(0);
        if (!IsAdapterReady()) return 4;
        state.commandLock.Enter("CmdStartTheFsScan", __LINE__);
        const uint32_t word = LoadStatusWord();
        // Any running command, or a scan code in the low byte whatever its state bits, answers 0
        // and queues nothing. A finished scan keeps its code there until the word is changed, as
        // CmdStopScan does.
        if ((word & CMD_STATE_RUNNING) || (word & 0xFF) == CMD_FS_SCAN) {
            state.commandLock.Leave("CmdStartTheFsScan", __LINE__);
            return 0;
        }
        // Cleared again under the lock, as a stop may have arrived since the first clearing.
        state.cancel.store(0);
        StoreStatusWord(CMD_STATE_REQUESTED | CMD_FS_SCAN);
        state.commandLock.Leave("CmdStartTheFsScan", __LINE__);
        StatusInfo().SetProgress(0, 1, WideString());  // no stale progress before the search starts
        // Waits for exactly the running word, so a scan that ends before it is seen running uses
        // up the full second.
        WaitFor(100, [] { return LoadStatusWord() == (CMD_STATE_RUNNING | CMD_FS_SCAN); });
        return 0;
    RC_EXPORT_END(0)
}

int32_t CmdStopScan() {
    RC_EXPORT_BODY("CmdStopScan", 0)
        CAdapterState& state = AdapterState();
        if (!IsAdapterReady()) return 4;
        const uint32_t word = LockedStatusWord();
        // A request of any kind can be stopped, and so can a scan in any state; otherwise the
        // answer is 1.
        if (!(word & CMD_STATE_REQUESTED) && (word & 0xFF) != CMD_FS_SCAN) return 1;
        const char16_t* text = u"System busy. Try next time.";
        state.cancel.store(1);
        // Ten rounds of 200 ms, two seconds at most. The continue skips the break, so the loop
        // goes on until one of the three final words appears; if none does, the "busy" text
        // stands.
        for (int i = 0; i < 10; ++i) {
            Sleep(200);
            const uint32_t now = LoadStatusWord();
            if (now == (CMD_STATE_CANCELED | CMD_FS_SCAN)) text = u"Recovery process canceled";
            else if (now == (CMD_STATE_DONE | CMD_FS_SCAN)) text = u"Recovery process done";
            else if (now == (CMD_STATE_DONE | CMD_STATE_FAILED | CMD_FS_SCAN)) text = u"Error while scan the RAID array";
            else continue;
            break;
        }
        state.commandLock.Enter("CmdStopScan", __LINE__);
        // The word goes back to idle whether or not the scan has ended. The cancel flag stays set,
        // so a second stop answers 4 until some command clears it.
        StoreStatusWord(0);
        state.commandLock.Leave("CmdStopScan", __LINE__);
        PostStatusText(text);
        return 0;
    RC_EXPORT_END(0)
}

int32_t _IsCmdDone(char* text, uint32_t size) {
    // Polled all the time: a failure answers "idle" without a word.
    try {
        int32_t depth = 0;
        CLogger l_oLogger("_IsCmdDone", depth, true);
        // Thrown inside the try, so a requested exception takes the same way out as a real
        // failure.
        if (TakeThrowRequest()) throw EGuardTest();
        return IsCmdDone(text, size);
    } catch (...) {
        return static_cast<int32_t>(CMD_STATE_DONE);
    }
}

int32_t CmdGetDetectionInfo(void*, char* text, uint32_t, uint32_t stop) {
    RC_EXPORT_BODY("CmdGetDetectionInfo", 1)
        CAdapterState& state = AdapterState();
        state.commandLock.Enter("CmdGetDetectionInfo", __LINE__);
        // Written both ways: a poll with stop 0 also withdraws a cancel set earlier.
        state.cancel.store(stop != 0 ? 1 : 0);
        const uint32_t word = LoadStatusWord();
        state.commandLock.Leave("CmdGetDetectionInfo", __LINE__);
        // The limit is fixed at 255, so the caller's buffer must have room for that much.
        if (text) StatusInfo().GetStatusText(text, 255);
        if ((word & 0xFF) != CMD_FS_AUTODETECT) return 1;
        if (word & CMD_STATE_FAILED) return 8;
        if (word & CMD_STATE_CANCELED) return 9;
        if (word & (CMD_STATE_REQUESTED | CMD_STATE_RUNNING)) return 2;
        return 0;
    RC_EXPORT_END(1)
}

int32_t CmdGetScanInfo(int64_t* current, int64_t* maximum, char* text, uint32_t size, uint8_t stop) {
    RC_EXPORT_BODY("CmdGetScanInfo", 0)
        if (stop) AdapterState().cancel.store(1);
        StatusInfo().GetProgress(reinterpret_cast<uint64_t*>(current), reinterpret_cast<uint64_t*>(maximum), text,
                                 size);
        const uint32_t word = LockedStatusWord();
        // IsCmdDone reads the word afresh and replaces the progress text with the status text.
        if ((word & CMD_STATE_REQUESTED) || (word & 0xFF) == CMD_FS_SCAN) return IsCmdDone(text, size);
        PostStatusText(u"General software error.");
        return 0;
    RC_EXPORT_END(0)
}

int32_t CmdGetTestResult(const char** mbr, const char** boot, const char** good, const char** bad, uint32_t stop) {
    RC_EXPORT_BODY("CmdGetTestResult", 1)
        AdapterState().cancel.store(stop != 0 ? 1 : 0);
        const CVolumeManager& volumes = VolumeManager();
        // The caller receives pointers and not copies, and must not free them.
        if (mbr) *mbr = volumes.m_szMbrText;
        if (boot) *boot = volumes.m_szSbrText;
        if (good) *good = volumes.m_szGoodText;
        if (bad) *bad = volumes.m_szBadText;
        // The reverse of AnswerOfWord: 0 while the test is pending or running, 1 once it is
        // neither.
        return (LockedStatusWord() & (CMD_STATE_REQUESTED | CMD_STATE_RUNNING)) ? 0 : 1;
    RC_EXPORT_END(1)
}

// Placeholders: 4 before the first start-up, 0 after it.
int32_t ReqSelectDrives() {
    RC_EXPORT_BODY("ReqSelectDrives", 0)
        return Initialised() ? 0 : 4;
    RC_EXPORT_END(0)
}
int32_t CmdDetectRaidParams() {
    RC_EXPORT_BODY("CmdDetectRaidParams", 0)
        return Initialised() ? 0 : 4;
    RC_EXPORT_END(0)
}
int32_t ReqGetRaidParams() {
    RC_EXPORT_BODY("ReqGetRaidParams", 0)
        return Initialised() ? 0 : 4;
    RC_EXPORT_END(0)
}
int32_t CmdBuildFileName() {
    RC_EXPORT_BODY("CmdBuildFileName", 0)
        return 0;
    RC_EXPORT_END(0)
}
int32_t CmdFsClose() {
    RC_EXPORT_BODY("CmdFsClose", 0)
        return 0;
    RC_EXPORT_END(0)
}
int32_t CmdFsPause() {
    RC_EXPORT_BODY("CmdFsPause", 1)
        return 1;
    RC_EXPORT_END(1)
}
int32_t CmdFsResume() {
    RC_EXPORT_BODY("CmdFsResume", 1)
        return 1;
    RC_EXPORT_END(1)
}
int32_t CmdGetIdInRaid() {
    RC_EXPORT_BODY("CmdGetIdInRaid", -1)
        return -1;
    RC_EXPORT_END(-1)
}
int32_t CmdGetSelFileInfo(uint32_t word) {
    RC_EXPORT_BODY("CmdGetSelFileInfo", -1)
        return static_cast<int32_t>(word + 1);
    RC_EXPORT_END(-1)
}

}  // namespace ravelcore::exports
