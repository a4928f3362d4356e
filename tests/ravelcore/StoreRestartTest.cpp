// Emptying the item store on its own thread: the progress it shows, the
// running command it stops and waits for, and what the store takes meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "ItemStoreTestSupport.h"
#include "RavelcoreTestSupport.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/CommandInterface.h"
#include "ravelcore/WorkThread.h"

using namespace ravelcore;
using namespace ravelcoretest;

namespace {

bool WaitUntil(const std::function<bool()>& done, int ms = 20000) {
    for (int i = 0; i < ms / 5 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// Polls as the RAID module does until the position equals the maximum.
bool WaitForRestart(CUniversalFileSystem& s) {
    return WaitUntil([&] {
        int32_t current = 0, maximum = 0;
        s.GetRestartState(&current, &maximum);
        return current == maximum;
    });
}

int32_t FilteredCount(CUniversalFileSystem& s) {
    int32_t count = -1;
    s.GetFilteredCount(&count);
    return count;
}

// The drive, one file system with its four folders, 3 folders and 10 files,
// each reported after its folder: 18 entries, 8 folders, nothing parked.
void FillExample(CUniversalFileSystem& s) {
    s.AddVolume(u"Drive");
    s.AddFileSystemFolders(10);
    s.AddFileObject(Item(10, 100, POS_ROOT, u"a", true));
    s.AddFileObject(Item(10, 101, 100, u"b", true));
    s.AddFileObject(Item(10, 102, POS_ROOT, u"c", true));
    for (uint32_t i = 0; i < 10; ++i) s.AddFileObject(Item(10, 200 + i, 100 + i % 3, u"f", false, 10));
}

TEST(StoreRestart, ProgressCountsWhatIsDestroyed) {
    struct Case {
        const char* what;
        std::function<void(CUniversalFileSystem&)> fill;
        int64_t maximum;
    } cases[] = {
        {"empty store", [](CUniversalFileSystem&) {}, 1},
        {"the example store", FillExample, 27},
        // Two wait keys and three parked entries more.
        {"with parked items",
         [](CUniversalFileSystem& s) {
             FillExample(s);
             s.AddFileObject(Item(10, 300, 900, u"p", false, 1));
             s.AddFileObject(Item(10, 301, 900, u"q", false, 1));
             s.AddFileObject(Item(10, 302, 901, u"r", false, 1));
         },
         32},
    };
    CStoreFixture f;
    CUniversalFileSystem& s = *f.store;
    int32_t current = 0, maximum = 0;
    s.GetRestartState(&current, &maximum);
    EXPECT_EQ(current, 1);
    EXPECT_EQ(maximum, 1);
    s.GetRestartState(nullptr, nullptr);
    for (const Case& c : cases) {
        c.fill(s);
        ASSERT_TRUE(s.WaitForFilter()) << c.what;
        f.statusWord = CMD_STATE_CANCELED | CMD_FS_SCAN;  // a stopped scan's last word
        s.StartRestart();
        ASSERT_TRUE(WaitForRestart(s)) << c.what;
        int64_t now = 0, most = 0;
        s.GetRestartCounts(now, most);
        EXPECT_EQ(most, c.maximum) << c.what;
        EXPECT_EQ(now, most) << c.what;
        s.GetRestartState(&current, &maximum);
        EXPECT_EQ(current, 1) << c.what;
        EXPECT_EQ(maximum, 1) << c.what;
        // Emptied, the status word back to 0 and the filter running again.
        EXPECT_EQ(s.GetItemCount(), 0u) << c.what;
        EXPECT_EQ(FilteredCount(s), 0) << c.what;
        CFileObject o;
        EXPECT_FALSE(s.GetItem(0, &o)) << c.what;
        EXPECT_FALSE(s.GetFilteredItem(0, &o)) << c.what;
        EXPECT_EQ(f.statusWord.load(), 0u) << c.what;
        EXPECT_EQ(f.stop.load(), 0) << c.what;
    }
    // Nothing parked is left over to be adopted by a later file system.
    FillExample(s);
    ASSERT_TRUE(s.AddFileObject(Item(10, 900, POS_ROOT, u"late", true)));
    EXPECT_EQ(s.GetItemCount(), 19u);
    ASSERT_TRUE(s.WaitForFilter());
    EXPECT_EQ(FilteredCount(s), 19);
    CFileObject o;
    EXPECT_TRUE(s.GetItem(0, &o));
}

TEST(StoreRestart, WaitsForTheRunningCommandAndRefusesItemsMeanwhile) {
    CStoreFixture f;
    CUniversalFileSystem& s = *f.store;
    FillExample(s);
    s.AddFileObject(Item(10, 300, 900, u"parked", false, 1));  // waits for a folder that never comes
    f.statusWord = CMD_STATE_RUNNING | CMD_FS_SCAN;
    s.StartRestart();
    ASSERT_TRUE(WaitUntil([&] { return f.stop.load() != 0; })) << "the running command is asked to stop";
    int32_t current = -1, maximum = -1;
    s.GetRestartState(&current, &maximum);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(maximum, 1);
    // A second request neither waits for the first nor starts anew.
    s.StartRestart();
    s.GetRestartState(&current, &maximum);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(maximum, 1);
    // Items and lost folders are refused; what is there stays until the command ends.
    EXPECT_FALSE(s.AddFileObject(Item(10, 301, POS_ROOT, u"late", false, 1)));
    s.MakeLostFolders(10);
    int64_t count = 0, length = 0;
    s.CompleteFileSystem(10, count, length);
    EXPECT_EQ(s.GetItemCount(), 18u);
    EXPECT_EQ(count, 18);
    f.statusWord = CMD_STATE_CANCELED | CMD_FS_SCAN;
    ASSERT_TRUE(WaitForRestart(s));
    EXPECT_EQ(f.stop.load(), 0);
    EXPECT_EQ(f.statusWord.load(), 0u);
    EXPECT_EQ(s.GetItemCount(), 0u);
    int64_t now = 0, most = 0;
    s.GetRestartCounts(now, most);
    EXPECT_EQ(most, 29);  // 18 entries, 8 folders, 1 wait key, 1 parked, 1
    s.AddVolume(u"Drive");
    EXPECT_EQ(s.GetItemCount(), 1u);
}

TEST(StoreRestart, ARestartWaitingForACommandDoesNotHoldTheStoresEnd) {
    CStoreFixture f;
    f.store->AddVolume(u"Drive");
    f.statusWord = CMD_STATE_RUNNING | CMD_FS_SCAN;  // a command that never ends
    f.store->StartRestart();
    ASSERT_TRUE(WaitUntil([&] { return f.stop.load() != 0; }));
    f.store.reset();  // raises the shutdown flag; the restart gives up its wait
    EXPECT_EQ(f.shutdown.load(), 1);
}

class StoreRestartInTheLibrary : public RavelcoreFolderTest {
protected:
    void TearDown() override {
        exports::_ShutdownStripwell();
        RavelcoreFolderTest::TearDown();
    }
};

TEST_F(StoreRestartInTheLibrary, StopsALoadThatAddsItemsAndEmptiesTheStore) {
    RavelcoreLoad();
    std::atomic<int32_t> added{0};
    std::atomic<bool> stopped{false};
    AdapterState().work.searchFileSystems = [&]() -> uint32_t {
        CUniversalFileSystem& s = UniversalFileSystem();
        s.AddVolume(u"Drive");
        s.AddFileSystemFolders(10);
        for (uint32_t id = 100; AdapterState().cancel.load() == 0; ++id) {
            if (s.AddFileObject(Item(10, id, POS_ROOT, u"f", false, 1))) ++added;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stopped = true;
        return CMD_STATE_CANCELED | CMD_FS_SCAN;
    };
    ASSERT_EQ(exports::_InitStripwell(), 0);
    ASSERT_EQ(exports::CmdStartTheFsScan(), 0);
    ASSERT_TRUE(WaitUntil([&] { return added.load() >= 20; }));
    EXPECT_NE(LoadStatusWord() & CMD_STATE_RUNNING, 0u);
    CUniversalFileSystem& s = UniversalFileSystem();
    s.StartRestart();
    ASSERT_TRUE(WaitForRestart(s));
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(s.GetItemCount(), 0u);
    EXPECT_EQ(FilteredCount(s), 0);
    EXPECT_EQ(LoadStatusWord(), 0u);
    EXPECT_EQ(AdapterState().cancel.load(), 0);
    // The next volume is taken and listed.
    s.AddVolume(u"Drive");
    ASSERT_TRUE(s.AddFileSystemFolders(10));
    EXPECT_EQ(s.GetItemCount(), 5u);
    ASSERT_TRUE(s.WaitForFilter());
    EXPECT_EQ(FilteredCount(s), 5);
}

}  // namespace
