// The session worker and client: the job positions of an offline session over
// a scripted engine (one table of scenarios), the progress relay and the
// drive-map batching on a stepped clock, the client's page answers and
// queries, closing a session while it waits, the worker's end on exceptions,
// and one session over a real drive of the device map.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ClientTestSupport.h"
#include "SessionTestSupport.h"
#include "engine/EngineTestSupport.h"
#include "engine/base/QnStreams64.h"
#include "engine/QnFilesProcessors.h"
#include "engine/recovery/RecoverySupport.h"
#include "platform/Dispatcher.h"
#include "platform/Files.h"
#include "rdr/QnErrors.h"
#include "session/QnClient.h"
#include "support/TestSupport.h"

namespace {

using namespace clienttest;

// Writes a session file at Position holding an engine with a files tree.
void WriteSession(const std::string& File, int32_t Position) {
    // The tree is built fresh by EngineWithFiles(20, 50), so a session that loads this file can be
    // told apart from a newly enumerated one by its files volume.
    TJobFileSession s;
    s.SessionFile = File;
    s.Engine = sessiontest::EngineWithFiles(20, 50);
    // A failed ASSERT leaves this helper only. The calling test would go on and start a session
    // over a missing or partial file.
    ASSERT_TRUE(SaveJobFile(s, Position));
}

// Cancel or skip at the first report of the step being watched.
std::function<void(int32_t)> Press(THarness& H, int32_t Step, bool Skip) {
    // The closure keeps H by reference, so it must not outlive the harness. It presses at every
    // report of Step it is called for, not just once, and ignores reports of other steps.
    return [&H, Step, Skip](int32_t S) {
        if (S != Step) return;
        if (Skip)
            H.C->SkipOperation();
        else
            H.C->CancelOperation();
    };
}

// Two reports of a step, 0 and Max, so that a cancel set at the first comes
// back at the second.
void TwoReports(const TEngineProgress& P, int32_t Step) {
    // One flag serves both calls and is dropped on return, so the scripted step itself never
    // reacts to it. What a scenario then shows, going back or going on, comes from what the worker
    // remembers of the press. Positions 0 and 100 of 100 are chosen because the relay passes 0 and
    // Max whatever the clock says.
    bool cancel = false;
    P(Step, 100, 0, "", cancel);
    P(Step, 100, 100, "", cancel);
}


}  // namespace

// Each row: how the script and the user interface behave, the positions the
// worker goes through and the codes OnError gets.
TEST(SessionWorker, OfflineScenarios) {
    // Setup runs before the session starts and Check after it has ended. Answers are used up in
    // order, one per page, and the last entry of Positions is where the session stops for want of
    // another answer.
    struct Row {
        const char* Name;
        std::function<void(THarness&)> Setup;
        std::vector<TAnswer> Answers;
        Trace Positions;
        std::vector<int32_t> Errors;
        std::function<void(THarness&)> Check;
    };
    // The traces use bare job positions: 3 enumerates the drives, 1 saves the session file, 5 is
    // the drives page, 7 the scan, 12 the partitions page, 13 the file-tree build, 15 the files
    // page, 18 the path page, 19 the saving run, 20 the done page, 21 the lost-volume search and
    // 22 its page. So {3, 1, 5} reads: enumerate, save, wait for a drive.
    const std::vector<Row> rows = {
        {"new session", nullptr, {}, {3, 1, 5}, {}, nullptr},
        {"back on the drives page", nullptr, {Back(5)}, {3, 1, 5, 3, 1, 5}, {},
         [](THarness& H) { EXPECT_EQ(H.Script->Enumerations, 2); }},
        {"whole disk needs a full scan",
         [](THarness& H) {
             // The quick scan's answer makes the worker scan again by itself, hence 7 twice in the
             // trace with no page between. The page handler checks that the client now reports the
             // whole scan and not the quick one the user asked for.
             H.Script->QuickResults = {qsdrNeedFullScan};
             H.OnPage = [&H](int32_t P) {
                 if (P == JP_SelectingPartitions) EXPECT_EQ(H.C->GetLastScanType(), scWholeScan);
             };
         },
         {Scan(scQuickScan)}, {3, 1, 5, 6, 7, 7, 1, 9, 10, 1, 12}, {}, nullptr},
        {"simple volume needs a full scan",
         [](THarness& H) {
             // Same scan result as in the row above, but the item now has a parent. The worker
             // does not scan again: it reports the error and returns to page 5, leaving the choice
             // to the user.
             H.Script->QuickResults = {qsdrNeedFullScan};
             H.Script->ItemParent = 0;
         },
         {Scan(scQuickScan)}, {3, 1, 5, 6, 7, 5}, {ERROR_DRIVE_NEED_FULL_SCAN}, nullptr},
        {"simple volume with raw recovery forced",
         [](THarness& H) {
             H.Script->QuickResults = {qsdrNeedFullScan};
             H.Script->ItemParent = 0;
             // Forcing raw recovery overrides the refusal of the row above: the second 7 is back.
             // It also leaves out the partitions page, so the trace runs from 10 through the save
             // and 13 straight to the files page, 15.
             H.Script->ForceRaw = true;
         },
         {Scan(scQuickScan)}, {3, 1, 5, 6, 7, 7, 1, 9, 10, 1, 13, 1, 15}, {}, nullptr},
        {"scanned item vanished", [](THarness& H) { H.Script->QuickResults = {qsdrDriveNotFound}; },
         {Scan(scQuickScan)}, {3, 1, 5, 6, 7, 3, 1, 5}, {ERROR_DRIVE_NOT_FOUND}, nullptr},
        {"chosen item not readable", [](THarness& H) { H.Script->Available = false; },
         {Scan(scWholeScan)}, {3, 1, 5, 5}, {ERROR_DRIVE_NOT_FOUND}, nullptr},
        {"skip in the lost-volume search",
         [](THarness& H) {
             // CanScanLost makes the item eligible for the search, without which the worker goes
             // straight to the scan. LostFound is what the scripted search yields, and a skip must
             // keep it: the trace ends on page 22 with both volumes still there.
             H.Script->CanScanLost = true;
             H.Script->LostFound = 2;
             H.Script->OnLostSearch = [](const TEngineProgress& P) { TwoReports(P, EP_SCAN_LOST_VOLUMES); };
             H.OnProgressAct = Press(H, EP_SCAN_LOST_VOLUMES, true);
         },
         {Scan(scLostVolumesScan)}, {3, 1, 5, 21, 1, 22}, {},
         [](THarness& H) { EXPECT_EQ(H.Script->LostVolumes, 2); }},
        {"cancel in the lost-volume search",
         [](THarness& H) {
             // The same setup as for the skip, with the other button. Cancel drops the two found
             // volumes and enumerates the drives anew, so 3 and 1 come again before page 5.
             H.Script->CanScanLost = true;
             H.Script->LostFound = 2;
             H.Script->OnLostSearch = [](const TEngineProgress& P) { TwoReports(P, EP_SCAN_LOST_VOLUMES); };
             H.OnProgressAct = Press(H, EP_SCAN_LOST_VOLUMES, false);
         },
         {Scan(scLostVolumesScan)}, {3, 1, 5, 21, 3, 1, 5}, {},
         [](THarness& H) { EXPECT_EQ(H.Script->LostVolumes, 0); }},
        {"lost-volume search finding nothing scans the whole item",
         [](THarness& H) { H.Script->CanScanLost = true; }, {Scan(scLostVolumesScan)},
         Cat({3, 1, 5, 21}, {7, 1, 9, 10, 1, 12}), {},
         [](THarness& H) { EXPECT_EQ(H.Script->LostSearches, 1); }},
        {"lost volumes chosen", [](THarness& H) {
             // Two scan answers are needed here: the first starts the search from the drives page,
             // the second picks a found volume on page 22 and leads to the ordinary scan at 7.
             H.Script->CanScanLost = true;
             H.Script->LostFound = 1;
         },
         {Scan(scLostVolumesScan), Scan(scWholeScan, JP_SelectingLostVolume)},
         {3, 1, 5, 21, 1, 22, 7, 1, 9, 10, 1, 12}, {}, nullptr},
        {"back on the lost volumes page", [](THarness& H) {
             // Leaving page 22 backwards has the same effect as canceling the search: the found
             // volumes are dropped and the drives are enumerated again.
             H.Script->CanScanLost = true;
             H.Script->LostFound = 1;
         },
         {Scan(scLostVolumesScan), Back(JP_SelectingLostVolume)}, {3, 1, 5, 21, 1, 22, 3, 1, 5}, {},
         [](THarness& H) { EXPECT_EQ(H.Script->LostVolumes, 0); }},
        {"canceled scan", [](THarness& H) {
             // A canceled scan returns to page 5 directly, without the new enumeration that a
             // canceled lost-volume search causes.
             H.Script->OnScan = [](const TEngineProgress& P, const TOnGotRunListEvent&) { TwoReports(P, EP_DISK_SCAN); };
             H.OnProgressAct = Press(H, EP_DISK_SCAN, false);
         },
         {Scan(scWholeScan)}, {3, 1, 5, 6, 7, 5}, {}, nullptr},
        {"skipped scan keeps its result and saves it", [](THarness& H) {
             H.Script->MarkEngine = true;
             // The save after the scan wrote the whole tree.
             H.OnPosition = [&H](int32_t P) {
                 // Other positions are ignored. At this one the file is opened while the session
                 // is still running, so the check covers what is on disk at that moment and not
                 // what the end of the session leaves there.
                 if (P != JP_WaitingNeuralData) return;
                 int32_t position = 0, id = 0;
                 std::string description;
                 std::unique_ptr<TEngine> e;
                 TFileStream64 f(H.SessionFile, fmOpenRead);
                 // The header has to be read first: it leaves the stream at the start of the
                 // engine data, which ReadEngine takes from there. An ASSERT failing here leaves
                 // this handler only, and the session runs on.
                 ASSERT_EQ(ReadJobFileHeader(f, position, id, description), 0);
                 ASSERT_EQ(ReadEngine(f, e, nullptr), 0);
                 EXPECT_EQ(position, JP_WaitingNeuralData);  // patched before the event
                 // The marked value and the single volume show that both the engine's settings and
                 // its files tree went through the file, not just the header.
                 EXPECT_EQ(e->GetMaxRAWFileSize(), 12345);
                 EXPECT_EQ(e->GetFiles()->GetVolumesCount(), 1);
             };
             H.Script->OnScan = [](const TEngineProgress& P, const TOnGotRunListEvent&) { TwoReports(P, EP_DISK_SCAN); };
             H.OnProgressAct = Press(H, EP_DISK_SCAN, true);
         },
         {Scan(scWholeScan)}, ToTwelve, {}, nullptr},
        {"skip in the file-tree build acts as cancel", [](THarness& H) {
             // Unlike the scan and the lost-volume search, the tree build has no partial result
             // worth keeping for a skip. The tree is freed once and the worker returns to page 12,
             // as a failed build does.
             H.Script->OnProcess = [](const TEngineProgress& P) { TwoReports(P, EP_FILES_FAT_BUILDING_TREE); };
             H.OnProgressAct = Press(H, EP_FILES_FAT_BUILDING_TREE, true);
         },
         {Scan(scWholeScan), Partitions()}, Cat(ToTwelve, {1, 13, 12}), {},
         [](THarness& H) { EXPECT_EQ(H.Script->FreedTrees, 1); }},
        {"failed file-tree build", [](THarness& H) { H.Script->ProcessOk = false; },
         {Scan(scWholeScan), Partitions()}, Cat(ToTwelve, {1, 13, 12}), {ERROR_DRIVE_NOT_FOUND}, nullptr},
        {"back on the partitions page", nullptr, {Scan(scWholeScan), Back(12)}, Cat(ToTwelve, {5}), {}, nullptr},
        {"raw-only canceled file-tree build", [](THarness& H) {
             // With raw recovery forced, page 12 was never shown, so a canceled build cannot go
             // back to it. The worker returns to the drives page instead, and the tree is still
             // freed once.
             H.Script->ForceRaw = true;
             H.Script->OnProcess = [](const TEngineProgress& P) { TwoReports(P, EP_FILES_FAT_BUILDING_TREE); };
             H.OnProgressAct = Press(H, EP_FILES_FAT_BUILDING_TREE, false);
         },
         {Scan(scWholeScan)}, {3, 1, 5, 6, 7, 1, 9, 10, 1, 13, 5}, {},
         [](THarness& H) { EXPECT_EQ(H.Script->FreedTrees, 1); }},
        {"back on the files page", nullptr, {Scan(scWholeScan), Partitions(), Back(15)},
         Cat(ToTwelve, {1, 13, 1, 15, 12}), {}, [](THarness& H) { EXPECT_EQ(H.Script->FreedTrees, 1); }},
        {"raw-only back on the files page", [](THarness& H) { H.Script->ForceRaw = true; },
         {Scan(scWholeScan), Back(15)}, {3, 1, 5, 6, 7, 1, 9, 10, 1, 13, 1, 15, 5}, {}, nullptr},
        {"weight set missing", [](THarness& H) { H.Script->NetsMissing = true; }, {Scan(scWholeScan)},
         {3, 1, 5, 6, 7, 1, 9, 5}, {ERROR_EMPTY_NEURAL_NETWORK}, nullptr},
        {"saving run succeeds", nullptr, {Scan(scWholeScan), Partitions(), SelectPath(), SaveFiles()},
         Cat(ToTwelve, {1, 13, 1, 15, 1, 18, 19, 20}), {}, nullptr},
        {"saving run fails", [](THarness& H) { H.Script->SavingOk = false; },
         {Scan(scWholeScan), Partitions(), SelectPath(), SaveFiles()},
         Cat(ToTwelve, {1, 13, 1, 15, 1, 18, 19, 18}), {}, nullptr},
        {"done page goes back to the files", nullptr,
         {Scan(scWholeScan), Partitions(), SelectPath(), SaveFiles(),
          {JP_Done, [](TQnClient& C) { C.MoveForward_FromDone(); }}, SelectPath(), Back(18)},
         Cat(ToTwelve, {1, 13, 1, 15, 1, 18, 19, 20, 15, 1, 18, 15}), {}, nullptr},
        {"kind 12 skips the lost-volume search", [](THarness& H) { H.Script->CanScanLost = true; },
         {Scan(scLostVolumesScan)}, Cat({3, 1, 5, 21}, {7, 1, 9, 10, 1, 12}), {},
         [](THarness& H) { EXPECT_EQ(H.Script->LostSearches, 0); }},
    };
    // Every row gets its own harness, client and folder, so counters such as Enumerations and
    // FreedTrees start afresh and a failing row does not disturb the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // The client class is picked by the start of the row's name, so renaming that row would
        // silently run it with the plain client. With TQnMacRecovery the trace still passes
        // through 21, yet the engine is never asked to search.
        const bool mac = std::string(row.Name).rfind("kind 12", 0) == 0;
        THarness h(mac ? std::make_unique<TQnMacRecovery>() : std::make_unique<TQnClient>());
        // The script must be complete before StartNewSession, because from then on the worker runs
        // and uses it.
        if (row.Setup) row.Setup(h);
        h.Answers.assign(row.Answers.begin(), row.Answers.end());
        qntest::TempDir dir;
        // Kept in the harness so that a row's handler can open the file during the run.
        h.SessionFile = dir.File("temp.qnb");
        ASSERT_TRUE(h.C->StartNewSession(h.SessionFile));
        h.Run();
        EXPECT_EQ(h.Positions, row.Positions);
        EXPECT_EQ(h.Errors, row.Errors);
        // An answer left over means that the session never reached the page it was meant for, or
        // stopped too early.
        EXPECT_TRUE(h.Answers.empty());
        // The header must hold the final position even when no save came just before it. In a
        // trace ending 1, 13, 12 the last save precedes 13, yet the file must say 12. Traces
        // ending at or below JP_SendingDrivesReport are left out of this comparison.
        if (!row.Positions.empty() && row.Positions.back() > JP_SendingDrivesReport)
            EXPECT_EQ(h.StoredPosition(dir.File("temp.qnb")), row.Positions.back());
        if (row.Check) row.Check(h);
    }
}

// Sessions that begin from a stored file, and saves that fail.
TEST(SessionWorker, StoredSessionsAndFailingSaves) {
    {
        SCOPED_TRACE("stored position 99: enumerate, save with 2, load again, resume at the drives page");
        qntest::TempDir dir;
        WriteSession(dir.File("s.qnb"), 99);
        THarness h;
        ASSERT_TRUE(h.C->StartExistingSession(0, dir.File("s.qnb")));
        h.Run();
        EXPECT_EQ(h.Positions, (Trace{2, 3, 1, 2, 3, 1, 5}));
        EXPECT_TRUE(h.Errors.empty());
        // The odd 99 must be gone from the file: the header now names the page at which the
        // session stopped.
        EXPECT_EQ(h.StoredPosition(dir.File("s.qnb")), 5);
    }
    {
        SCOPED_TRACE("stored files page resumes there with the tree");
        qntest::TempDir dir;
        WriteSession(dir.File("s.qnb"), JP_Files);
        THarness h;
        // Starts at -1, so a page that never comes cannot pass for a tree without volumes.
        int32_t volumes = -1;
        h.OnPage = [&](int32_t) { volumes = h.C->GetEngine()->GetFiles()->GetVolumesCount(); };
        ASSERT_TRUE(h.C->StartExistingSession(0, dir.File("s.qnb")));
        h.Run();
        // No 7 and no 13 in the trace: the tree on the page comes from the file, not from a new
        // scan or build.
        EXPECT_EQ(h.Positions, (Trace{2, 3, 1, 15}));
        EXPECT_EQ(volumes, 1);
    }
    {
        SCOPED_TRACE("a canceled load ends the session without an error");
        qntest::TempDir dir;
        WriteSession(dir.File("s.qnb"), JP_Files);
        THarness h;
        // This handler takes the place of the harness's own, so it has to call OnUI() itself.
        h.C->OnProgress = [&](TQnClient*, int32_t Step, int64_t, int64_t, const std::string&) {
            h.OnUI();
            if (Step == EP_LOADING_STATE) h.C->CancelOperation();
        };
        ASSERT_TRUE(h.C->StartExistingSession(0, dir.File("s.qnb")));
        h.Run();
        // The load is the only position reached. With nothing loaded there is no page to fall back
        // to, so the session simply ends.
        EXPECT_EQ(h.Positions, Trace{2});
        EXPECT_TRUE(h.Errors.empty());
    }
    {
        SCOPED_TRACE("a file that does not load ends the session with 40027");
        qntest::TempDir dir;
        {
            // The inner block closes the stream before the session opens the same file.
            TFileStream64 f(dir.File("s.qnb"), fmCreate);
            ASSERT_EQ(WriteJobFileHeader(f, JP_Files, "x", 0), 0);
            // The header above is valid and the first byte names a known compression, so the load
            // gets as far as the engine data and fails there, not at an earlier check.
            const uint8_t junk[] = {ENGINE_COMPRESSION_NONE, 9, 9, 9, 9, 9, 9, 9};
            f.Write(junk, sizeof junk);
        }
        THarness h;
        ASSERT_TRUE(h.C->StartExistingSession(0, dir.File("s.qnb")));
        h.Run();
        EXPECT_EQ(h.Positions, Trace{2});
        EXPECT_EQ(h.Errors, std::vector<int32_t>{ERROR_LOAD_JOB_FILE_FAILED});
    }
    {
        SCOPED_TRACE("a failing save is asked about until Abort, then the run goes on");
        qntest::TempDir dir;
        THarness h;
        // The folder "missing" is never created, so every attempt to save fails. The harness gives
        // up at the third question, which is why three failures are expected below, and the worker
        // still reaches the drives page without a file.
        h.AbortAfter = 3;
        ASSERT_TRUE(h.C->StartNewSession(dir.File("missing/temp.qnb")));
        h.Run();
        EXPECT_EQ(h.SaveFailures, 3);
        EXPECT_EQ(h.Positions, (Trace{3, 1, 5}));
        EXPECT_TRUE(h.Errors.empty());
    }
    {
        SCOPED_TRACE("a folder names the file after the session id");
        qntest::TempDir dir;
        THarness h;
        // The trailing slash marks the target as a folder. The new session has id 0, which gives
        // 0.qnb.
        ASSERT_TRUE(h.C->StartNewSession(dir.Path() + "/"));
        h.Run();
        EXPECT_TRUE(FileExists(dir.File("0.qnb")));
    }
}

// Reports of the scan on a stepped clock: which reach OnProgress, and where
// the drive-map cells go.
TEST(SessionWorker, ProgressRelayAndDriveMapBatches) {
    THarness h;
    bool cancelBack = false;
    std::vector<size_t> logAfterCell;
    // The scripted scan runs on the worker and drives the relay directly, setting the clock itself
    // before each call so that no real time enters the result.
    h.Script->OnScan = [&](const TEngineProgress& P, const TOnGotRunListEvent& R) {
        struct Report {
            uint32_t Tick;
            int32_t Step;
            int64_t Position;
        };
        // 100 ms apart at 10 and 20: only the first; 0 and Max always; a new
        // step always; 301 ms after the last relayed one passes.
        const Report reports[] = {{1000, EP_DISK_SCAN, 10},  {1100, EP_DISK_SCAN, 20}, {1150, EP_DISK_SCAN, 0},
                                  {1160, EP_DISK_SCAN, 100}, {1170, EP_DISK_SCAN_DATA_SORT, 5},
                                  {1200, EP_DISK_SCAN_DATA_SORT, 6}, {1471, EP_DISK_SCAN_DATA_SORT, 7},
                                  {1772, EP_DISK_SCAN_DATA_SORT, 8}};
        // Six of the eight pass. The reports at 1100 and 1200 are dropped, 100 and 30 ms after a
        // relayed one. The one at 1471 passes because the interval counts from the relayed 1170,
        // 301 ms before, not from the dropped 1200, which is only 271 ms back.
        for (const Report& r : reports) {
            h.Clock = r.Tick;
            bool cancel = false;
            P(r.Step, 100, r.Position, "", cancel);
        }
        // Drive-map cells: the first goes at once (more than 1,000 ms after
        // none), the next within 1,000 ms waits, one after 1,000 ms takes both,
        // and a waiting one goes before the first report of step 48.
        const std::pair<uint32_t, uint8_t> cells[] = {{5000, 1}, {5500, 2}, {6001, 3}, {6100, 4}};
        // Six reports are in the log already. The cell at 5000 makes it 7, the one at 5500 is held
        // back, the one at 6001 comes 1,001 ms after the last delivery and brings it to 9 together
        // with the held one, and the one at 6100 waits again: 7, 7, 9, 9.
        for (auto [tick, category] : cells) {
            h.Clock = tick;
            if (R) R(static_cast<TFileRunListType>(category), 0, TRunList());
            // The log is filled on the user-interface thread while this code runs on the worker,
            // hence the lock around reading its size.
            std::lock_guard<std::mutex> g(h.Lock);
            logAfterCell.push_back(h.Log.size());
        }
        // Only 50 ms after the fourth cell, so time alone would not release it. The change to step
        // 48 does, and cell4 stands before p48:3 in the log.
        h.Clock = 6150;
        bool cancel = false;
        P(EP_QUICK_SCAN_FREE_SPACE, 10, 3, "", cancel);
        // Cancel set through CancelOperation comes back to the next caller.
        h.OnProgressAct = [&](int32_t Step) {
            if (Step == EP_QUICK_SCAN_FREE_SPACE) h.C->CancelOperation();
        };
        // The cancel handler is installed only after the first report of this step, so that report
        // goes through unpressed. The next has position 0 and is therefore relayed, which makes
        // sure that the press happens.
        h.Clock = 7000;
        P(EP_QUICK_SCAN_FREE_SPACE, 10, 0, "", cancel);
        // Cleared so that a true value afterwards can come only from the last call, which proves
        // that the relay hands back the remembered cancel.
        cancel = false;
        P(EP_QUICK_SCAN_FREE_SPACE, 10, 10, "", cancel);
        cancelBack = cancel;
    };
    h.Answers = {Scan(scQuickScan)};
    qntest::TempDir dir;
    ASSERT_TRUE(h.C->StartNewSession(dir.File("temp.qnb")));
    h.Run();
    // Entries read p, step, colon, position, slash, maximum: 28 is EP_DISK_SCAN, 45 the data sort
    // and 48 the free-space step. Cells are logged by their category.
    const std::vector<std::string> expected = {"p28:10/100", "p28:0/100", "p28:100/100", "p45:5/100", "p45:7/100",
                                               "p45:8/100",  "cell1",     "cell2",       "cell3",     "cell4",
                                               "p48:3/10",   "p48:0/10",  "p48:10/10"};
    EXPECT_EQ(h.Log, expected);
    EXPECT_EQ(logAfterCell, (std::vector<size_t>{7, 7, 9, 9}));
    EXPECT_TRUE(cancelBack);
    // The canceled scan went back to the drives page.
    EXPECT_EQ(h.Positions, (Trace{3, 1, 5, 6, 7, 5}));
}

// The page answers at positions where they do not apply, the last-target
// properties and the queries with and without a worker.
TEST(SessionClient, AnswersQueriesAndStarts) {
    // Without a worker the queries must give neutral values, and the three calls that follow them
    // must do nothing rather than fail.
    THarness h;
    EXPECT_EQ(h.C->GetJobPosition(), -1);
    EXPECT_EQ(h.C->GetEngine(), nullptr);
    EXPECT_EQ(h.C->GetSessionId(), 0);
    EXPECT_EQ(h.C->GetLastScanType(), scWholeScan);
    EXPECT_EQ(h.C->GetSelectedDriveIndex(), -1);
    EXPECT_EQ(h.C->GetScanCounter(0), 0);
    EXPECT_EQ(h.C->GetAdapterScanCounter(1, 0), 0);
    EXPECT_FALSE(h.C->GetActive());
    h.C->CancelOperation();
    h.C->SkipOperation();
    h.C->MoveBackward();

    // Answers that do not apply at a page leave the worker there: the next
    // page event would come at once if they moved it.
    std::vector<std::pair<int32_t, std::function<void(TQnClient&)>>> wrong = {
        {JP_SelectingDrive, [](TQnClient& C) { C.MoveForward_ProcessPartitions(); }},
        {JP_SelectingDrive, [](TQnClient& C) { C.MoveForward_SelectPath(); }},
        {JP_SelectingDrive, [](TQnClient& C) { C.MoveForward_FromDone(); }},
        {JP_SelectingPartitions, [](TQnClient& C) { C.MoveForward_Scan(0, scWholeScan, {}, {}); }},
        {JP_Files, [](TQnClient& C) { C.MoveForward_SaveFiles(true, true, sdFTP, "ftp://host/dir"); }},
    };
    int32_t atPage = -1;
    h.OnPage = [&](int32_t P) { atPage = P; };
    h.Script->OnScan = [&](const TEngineProgress& P, const TOnGotRunListEvent&) {
        // MoveBackward at the scan does nothing: the partitions page waits
        // for its own answer below.
        bool cancel = false;
        // Set on the worker just before the one report that triggers it. Position 0 is relayed
        // whatever the clock says, so the press during the scan is sure to take place.
        h.OnProgressAct = [&](int32_t Step) {
            if (Step == EP_DISK_SCAN) {
                EXPECT_EQ(h.C->GetJobPosition(), JP_Scan);
                h.C->MoveBackward();
            }
        };
        P(EP_DISK_SCAN, 10, 0, "", cancel);
    };
    qntest::TempDir dir;
    ASSERT_TRUE(h.C->StartNewSession(dir.File("temp.qnb")));
    // One client holds one session at a time. Both ways of starting are refused while the first
    // runs, and the refused calls must not disturb it, as the pages below show.
    EXPECT_FALSE(h.C->StartNewSession(dir.File("other.qnb")));
    EXPECT_FALSE(h.C->StartExistingSession(1, dir.File("other.qnb")));
    // Stands in for h.Run(), because this test gives its answers by hand. Events are delivered
    // only while this thread calls ProcessPending, so it polls, sleeping a millisecond when
    // nothing was pending, and gives up after 60 seconds.
    auto pump = [&](int32_t Page) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (atPage != Page && std::chrono::steady_clock::now() < deadline) {
            if (h.FDispatcher->ProcessPending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(atPage, Page) << "the session hung";
        // Reset so that the next wait needs a new page event, even for a page seen before.
        atPage = -1;
    };
    // Shows that nothing happens by giving the worker at least 50 ms of pumped events in which to
    // move. Had the answer been accepted, a page would have been left or the position would have
    // changed.
    auto stays = [&](int32_t Page) {
        const int32_t left = h.PagesLeft;
        for (int i = 0; i < 50; ++i) {
            h.FDispatcher->ProcessPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(h.PagesLeft, left);
        EXPECT_EQ(h.C->GetJobPosition(), Page);
    };
    pump(JP_SelectingDrive);
    EXPECT_TRUE(h.C->GetActive());
    EXPECT_NE(h.C->GetEngine(), nullptr);
    // The comma makes both calls part of the condition: each wrong answer is followed by its own
    // wait before the next one is tried.
    for (auto& [page, act] : wrong)
        if (page == JP_SelectingDrive) act(*h.C), stays(JP_SelectingDrive);
    h.C->MoveForward_Scan(0, scLostVolumesScan, {}, {});  // the item cannot hold lost volumes: straight to the scan
    pump(JP_SelectingPartitions);
    // Going straight to the scan does not rewrite the chosen type, in contrast to a quick scan
    // that the worker turns into a whole one.
    EXPECT_EQ(h.C->GetLastScanType(), scLostVolumesScan);
    EXPECT_EQ(h.Script->LostSearches, 0);
    for (auto& [page, act] : wrong)
        if (page == JP_SelectingPartitions) act(*h.C), stays(JP_SelectingPartitions);
    h.C->MoveForward_ProcessPartitions();
    pump(JP_Files);
    for (auto& [page, act] : wrong)
        if (page == JP_Files) act(*h.C), stays(JP_Files);
    // The saving answer given on the files page did not move the worker, but the client still
    // remembered its target, direction and passive mode.
    EXPECT_EQ(h.C->GetLastSaveTarget(), "ftp://host/dir");
    EXPECT_EQ(h.C->GetLastSaveDirection(), sdFTP);
    EXPECT_TRUE(h.C->GetLastFTPPassiveMode());
    h.C->MoveForward_SelectPath();
    pump(JP_SelectingPath);
    h.C->CloseSession();
    EXPECT_EQ(h.Positions, Cat(ToTwelve, {1, 13, 1, 15, 1, 18}));
    EXPECT_EQ(h.Closed, 1);
    EXPECT_EQ(h.C->GetJobPosition(), -1);
    // A new session may start once the old one has ended.
    ASSERT_TRUE(h.C->StartNewSession(dir.File("again.qnb")));
    pump(JP_SelectingDrive);
    h.C->CloseSession();
    EXPECT_EQ(h.Closed, 2);
}

// CloseSession while the worker waits at a page, and while it waits inside
// a synchronised call of the user-interface thread.
TEST(SessionClient, CloseSessionDuringWaits) {
    {
        THarness h;
        int32_t answered = 0;
        h.OnPage = [&](int32_t) { ++answered; };
        qntest::TempDir dir;
        ASSERT_TRUE(h.C->StartNewSession(dir.File("temp.qnb")));
        h.Run();  // closes at the drives page without an answer
        EXPECT_EQ(h.StoppedAt, JP_SelectingDrive);
        // Closing counts as leaving the page, so a user interface that reacts to page changes gets
        // its closing call here too.
        EXPECT_EQ(h.PagesLeft, 1);
        EXPECT_EQ(h.Positions, (Trace{3, 1, 5}));
    }
    {
        // The worker sends the scan's report; the user interface closes the
        // session before it runs that call.
        THarness h;
        // Written on the worker and read by the loop below on the test's thread, so it has to be
        // atomic.
        std::atomic<bool> sent{false};
        h.Script->OnScan = [&](const TEngineProgress& P, const TOnGotRunListEvent&) {
            // Set before the report, because P waits for the user-interface thread. Set
            // afterwards, it would turn true only once the report had been delivered, too late for
            // this case.
            sent = true;
            bool cancel = false;
            P(EP_DISK_SCAN, 10, 0, "", cancel);
        };
        h.Answers = {Scan(scWholeScan)};
        qntest::TempDir dir;
        ASSERT_TRUE(h.C->StartNewSession(dir.File("temp.qnb")));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Pumping is needed to get the session as far as the scan, and it ends as soon as the flag
        // is seen, so that the report can still be undelivered when the session is closed.
        while (!sent && std::chrono::steady_clock::now() < deadline) {
            if (h.FDispatcher->ProcessPending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(sent);
        // The worker may be blocked in a call that this thread will no longer serve by pumping.
        // CloseSession must release it, or the two would wait for each other forever.
        h.C->CloseSession();
        EXPECT_EQ(h.Closed, 1);
        EXPECT_FALSE(h.C->GetActive());
        EXPECT_EQ(h.Positions, (Trace{3, 1, 5, 6, 7}));
    }
}

// A step that runs out of memory, and one that raises anything else.
TEST(SessionWorker, ExceptionsEndTheSession) {
    {
        THarness h;
        // Running out of memory is turned into an error code for OnError, and no exception is kept
        // for the caller.
        h.Script->OnScan = [](const TEngineProgress&, const TOnGotRunListEvent&) { throw std::bad_alloc(); };
        h.Answers = {Scan(scWholeScan)};
        qntest::TempDir dir;
        ASSERT_TRUE(h.C->StartNewSession(dir.File("temp.qnb")));
        h.Run();
        EXPECT_EQ(h.Errors, std::vector<int32_t>{ERROR_OUT_OF_MEMORY});
        EXPECT_EQ(h.C->GetLastWorkerException(), nullptr);
    }
    {
        THarness h;
        // Any other exception takes the opposite way: OnError stays silent and the exception
        // itself is kept on the client.
        h.Script->OnScan = [](const TEngineProgress&, const TOnGotRunListEvent&) {
            throw std::runtime_error("disk on fire");
        };
        h.Answers = {Scan(scWholeScan)};
        qntest::TempDir dir;
        ASSERT_TRUE(h.C->StartNewSession(dir.File("temp.qnb")));
        h.Run();
        EXPECT_TRUE(h.Errors.empty());
        // Must be fatal, since rethrowing a null exception pointer on the next line is undefined.
        // The rethrow then shows that the original type survived the passage between threads.
        ASSERT_NE(h.C->GetLastWorkerException(), nullptr);
        EXPECT_THROW(std::rethrow_exception(h.C->GetLastWorkerException()), std::runtime_error);
    }
}

// A read error on the worker is asked on the user-interface thread.
TEST(SessionWorker, ReadErrorIsAskedOnTheUserInterfaceThread) {
    THarness h;
    h.Script->ReadError = true;
    uint32_t sector = 0;
    // The action is an output parameter: what the handler writes on this thread has to travel back
    // to the worker, where the script records it for the last check of the test.
    h.C->OnDiskReadError = [&](TDrives&, int32_t, TStaticLeaf*, uint32_t Sector, const std::string& Msg, bool CanAbort,
                               TOnReadSectorErrorAction& Action) {
        h.OnUI();
        sector = Sector;
        EXPECT_EQ(Msg, "bad sector");
        EXPECT_TRUE(CanAbort);
        Action = rseaRetry;
    };
    h.Answers = {Scan(scWholeScan)};
    qntest::TempDir dir;
    ASSERT_TRUE(h.C->StartNewSession(dir.File("temp.qnb")));
    h.Run();
    EXPECT_EQ(sector, 77u);
    EXPECT_EQ(h.Script->ReadErrorAction, rseaRetry);
}

// The real engine: a drive of the device map holding a FAT volume is
// enumerated, scanned whole and searched up to the partitions page; the
// session file then resumes there in a new client.
TEST(SessionWorker, RealEngineUpToThePartitionsPage) {
    qntest::TempDir dir;
    if (qntest::Run("command -v sfdisk && command -v mkfs.fat && command -v mcopy").ExitCode != 0)
        GTEST_SKIP() << "needs sfdisk, mkfs.fat and mtools";
    // The sizes must agree: the partition has 12,288 sectors of 512 bytes, which is 6 MiB, the
    // same as the 6,144 blocks of 1 KiB given to mkfs.fat. dd puts the volume at sector 2048,
    // where the table says it starts, and notrunc keeps the rest of the disk image.
    qntest::RunOrFail("set -e; cd " + qntest::ShellQuote(dir.Path()) +
                      "; export MTOOLS_SKIP_CHECK=1; truncate -s 8M disk.img;"
                      " printf 'label: dos\\nstart=2048, size=12288, type=6\\n' | sfdisk -q disk.img;"
                      " mkfs.fat -F 12 -i 1234ABCD -C fat.img 6144 >/dev/null; echo hello > a.txt;"
                      " mmd -i fat.img ::/DOCS; mcopy -i fat.img a.txt ::/DOCS/A.TXT;"
                      " dd if=fat.img of=disk.img bs=512 seek=2048 conv=notrunc status=none");
    // A fatal failure inside the helper returns from the helper only, so the test has to stop here
    // itself.
    if (HasFailure()) return;
    // Both scopes cover the two clients below, since the second one enumerates the drives again as
    // well.
    enginetest::TDeviceMapScope map(dir, {"drive 0 " + dir.File("disk.img") + " model=SessionDisk serial=S-85"});
    enginetest::TProcessorsScope processors(EngineFilesProcessors());
    const std::string file = dir.File("temp.qnb");
    int32_t disk = -1;
    std::string driveName;
    {
        THarness h;
        // Without the seam the client builds the real engine, and without a tick source it uses
        // the real clock.
        h.C->SetEngineSeam(nullptr);
        h.C->SetTickSource(nullptr);
        h.OnPage = [&](int32_t P) {
            if (P == JP_SelectingPartitions) driveName = h.C->GetLastSelectedDriveName();
            if (P != JP_SelectingDrive) return;
            TDrives& d = *h.C->GetEngine()->GetDrives();
            for (int32_t i = 0; i < d.GetCount(); ++i)
                if (d.GetItemType(i) == INDEX_PHYSICAL) disk = i;
            // The answer can be written only now, because the index of the disk is not known
            // before the enumeration. The lambda refers to the outer variable, which outlives the
            // session.
            h.Answers = {{JP_SelectingDrive, [&](TQnClient& C) { C.MoveForward_Scan(disk, scWholeScan, {}, {}); }}};
        };
        ASSERT_TRUE(h.C->StartNewSession(file));
        h.Run();
        ASSERT_GE(disk, 0);
        EXPECT_EQ(h.Positions, ToTwelve);
        EXPECT_TRUE(h.Errors.empty());
        EXPECT_EQ(h.StoppedAt, JP_SelectingPartitions);
    }
    // Created after the block above has destroyed the first client, so nothing but the session
    // file links the two sessions.
    THarness h;
    h.C->SetEngineSeam(nullptr);
    int32_t partitions = -1;
    h.OnPage = [&](int32_t) { partitions = h.C->GetEngine()->GetPartitions()->GetChildrensCount(); };
    ASSERT_TRUE(h.C->StartExistingSession(0, file));
    h.Run();
    // There is no 7 in this trace, so the partitions counted below can come only from the file.
    EXPECT_EQ(h.Positions, (Trace{2, 3, 1, 12}));
    EXPECT_GT(partitions, 0);
    // Without this check, two empty names would pass the comparison that follows.
    EXPECT_FALSE(driveName.empty());
    EXPECT_EQ(h.C->GetLastSelectedDriveName(), driveName);  // the session file's description
}
