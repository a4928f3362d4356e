/*
 * Runs the engine's queued commands one after another on a single thread. The loop polls the
 * shared status word under the command lock, and a word with the requested bit is replaced by the
 * running value, then by the outcome, with the command code kept in the low byte. The lock is not
 * held while the work runs, so other threads can change the word meanwhile. The shutdown flag is
 * read between commands, so long work has to watch it by itself.
 */
#include "ravelcore/WorkThread.h"

#include "platform/Threads.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/Logger.h"

namespace ravelcore {

// The acquire load pairs with the release store below: a thread that sees a new word also sees
// what was written before it was stored.
uint32_t LoadStatusWord() { return __atomic_load_n(&AdapterState().statusWord, __ATOMIC_ACQUIRE); }
void StoreStatusWord(uint32_t word) { __atomic_store_n(&AdapterState().statusWord, word, __ATOMIC_RELEASE); }

namespace {

// Writes the outcome only while the word still holds the command's running
// value: a word that a stop or a restart has set to 0 meanwhile, and a
// command queued since, are left alone.
void WriteOutcome(CAdapterState& state, uint32_t running, uint32_t outcome) {
    state.commandLock.Enter("WorkThread", __LINE__);
    if (LoadStatusWord() == running) StoreStatusWord(outcome);
    state.commandLock.Leave("WorkThread", __LINE__);
}

void WriteRunning(CAdapterState& state, uint32_t running) {
    state.commandLock.Enter("WorkThread", __LINE__);
    StoreStatusWord(running);
    state.commandLock.Leave("WorkThread", __LINE__);
}

// A piece of work that throws has failed.
template <class Work>
auto RunWork(Work&& work, decltype(work()) failed) {
    try {
        return work();
    } catch (...) {
        return failed;
    }
}

}  // namespace

int32_t WorkThread() {
    int32_t depth = 0;
    CLogger l_oLogger("WorkThread", depth, true);
    CAdapterState& state = AdapterState();
    while (state.shutdown.load() == 0) {
        // Tries instead of waiting, so that a lock held for long by another thread cannot keep
        // this one from noticing shutdown.
        if (!state.commandLock.TryEnter("WorkThread", __LINE__)) {
            Sleep(100);
            continue;
        }
        const uint32_t word = LoadStatusWord();
        state.commandLock.Leave("WorkThread", __LINE__);
        if ((word & CMD_STATE_REQUESTED) == 0) {
            Sleep(100);
            continue;
        }
        const uint32_t code = word & 0xFF;
        const uint32_t running = CMD_STATE_RUNNING | code;
        // For code 0x20 the running word is 0x010020, success 0x040020 and failure 0x0C0020.
        const auto outcome = [&](bool ok) { return (ok ? CMD_STATE_DONE : CMD_STATE_DONE | CMD_STATE_FAILED) | code; };
        // The whole word is compared, not just its code, so a request with any further bit set
        // falls to the default branch.
        switch (word) {
            case CMD_STATE_REQUESTED | CMD_INIT_DRIVES_LIST: {
                WriteRunning(state, running);
                Sleep(100);
                const bool ok = RunWork(
                    [&] {
                        InitDrivesList(depth, state.driveSlots);
                        return FillInDrivesInfo(depth, state.driveSlots);
                    },
                    false);
                WriteOutcome(state, running, outcome(ok));
                break;
            }
            case CMD_STATE_REQUESTED | CMD_FS_AUTODETECT:
            case CMD_STATE_REQUESTED | CMD_RAID_AUTODETECT: {
                WriteRunning(state, running);
                Sleep(100);
                const bool ok = RunWork(
                    [&] { return state.work.autoDetect && state.work.autoDetect(depth, state.driveSlots); }, false);
                // Both detection codes run the same work, but only the file-system one can end as
                // cancelled; a set cancel flag then outweighs the work's own result.
                const bool cancelled = code == CMD_FS_AUTODETECT && state.cancel.load() != 0;
                WriteOutcome(state, running, cancelled ? CMD_STATE_CANCELED | code : outcome(ok));
                break;
            }
            case CMD_STATE_REQUESTED | CMD_TEST_CONFIG: {
                WriteRunning(state, running);
                Sleep(100);
                const bool ok =
                    RunWork([&] { return state.work.testFileSystem && state.work.testFileSystem(depth); }, false);
                WriteOutcome(state, running, outcome(ok));
                break;
            }
            case CMD_STATE_REQUESTED | CMD_FS_SCAN: {
                WriteRunning(state, running);
                const uint32_t answer = RunWork(
                    [&]() -> uint32_t { return state.work.searchFileSystems ? state.work.searchFileSystems() : 0; },
                    0u);
                // An empty table entry and a thrown exception both give 0, which is neither
                // accepted answer, so the command ends as failed.
                const bool taken = answer == (CMD_STATE_DONE | CMD_FS_SCAN) || answer == (CMD_STATE_CANCELED | CMD_FS_SCAN);
                WriteOutcome(state, running, taken ? answer : CMD_STATE_DONE | CMD_STATE_FAILED | CMD_FS_SCAN);
                break;
            }
            default:
                // The word is left as it is, so the thread keeps polling until someone else
                // changes it.
                Sleep(100);  // no command of this engine
                break;
        }
    }
    return 0;
}

}  // namespace ravelcore
