/*
 * Tests that one process holds a named lock and that a later start can ask it to show its window.
 * The first test uses real helper processes, the second several objects in one process, and the
 * last only the bytes of the request. The fixture moves XDG_RUNTIME_DIR to a temporary folder,
 * where the lock files are then found.
 */
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/Environment.h"
#include "ChildProcess.h"
#include "platform/Processes.h"
#include "support/TestSupport.h"

namespace {

// The process id keeps test runs at the same time from meeting on one lock.
std::string UniqueName(const std::string& what) { return "QnTest." + what + "." + std::to_string(::getpid()); }

// The lock files go to a folder of the test's own, for this process and the
// helpers it starts.
class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        FOld = GetEnvironmentVariable("XDG_RUNTIME_DIR");
        SetEnvironmentVariable("XDG_RUNTIME_DIR", FDir.Path());
    }
    void TearDown() override {
        // An empty old value is taken as not set, so the variable is removed.
        if (FOld.empty())
            DeleteEnvironmentVariable("XDG_RUNTIME_DIR");
        else
            SetEnvironmentVariable("XDG_RUNTIME_DIR", FOld);
    }
    std::vector<std::string> LockFiles() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(FDir.Path())) names.push_back(e.path().filename());
        // Directory order is not fixed, so the names are sorted before they are compared.
        std::sort(names.begin(), names.end());
        return names;
    }
    qntest::TempDir FDir;
    std::string FOld;
};

TEST_F(SingleInstance, SecondStartAsksTheFirstWhichRaisesItsWindowOnItsUIThread) {
    const std::string name = UniqueName("two");
    qntest::ChildProcess first({QN_PLATFORM_HELPER, "hold", name});
    ASSERT_GT(first.Pid(), 0);
    ASSERT_EQ(first.Line(), "ready");
    const std::string start = std::string(QN_PLATFORM_HELPER) + " start " + name + " TfmMain \"Quillonade\xE2\x84\xA2 v\"";
    // The same command ends with 3 while the first process holds the lock, and with 0 once that
    // one is gone.
    EXPECT_EQ(RunAndWait(start, 1), 3);
    EXPECT_EQ(first.Line(), "activate TfmMain|Quillonade\xE2\x84\xA2 v|ui=1");
    // Its handler ran once; killed by its id, it leaves the lock free at once.
    first.Kill(SIGKILL);
    // The output ends without another line, so there was just one activation.
    EXPECT_EQ(first.Line(), "");
    EXPECT_EQ(RunAndWait(start, 1), 0);
}

TEST_F(SingleInstance, LockInOneProcessAndTheChannelWithoutListener) {
    const std::string name = UniqueName("one");
    {
        TSingleInstance first(name);
        EXPECT_FALSE(first.AlreadyExists());
        TSingleInstance second(name);
        EXPECT_TRUE(second.AlreadyExists());
        // Nobody listens: no answer, no wait.
        EXPECT_FALSE(second.RequestActivation("TfmMain", "Q", 100));
        // Only the object that owns the lock may listen.
        EXPECT_FALSE(second.Listen([](const std::string&, const std::string&) { return true; }));
    }
    TSingleInstance again(name);
    EXPECT_FALSE(again.AlreadyExists());
    // Names that are no file names stay inside the lock folder.
    TSingleInstance odd("../" + name + "/x");
    EXPECT_FALSE(odd.AlreadyExists());
    const std::string uid = std::to_string(::getuid());
    // Slashes become underscores, so "../" turns into ".._" and cannot leave the folder.
    EXPECT_EQ(LockFiles(), (std::vector<std::string>{".._" + name + "_x." + uid + ".lock", name + "." + uid + ".lock"}));
}

TEST(SingleInstanceWire, RequestsOnTheWire) {
    const auto request = BuildActivationRequest("TfmMain", "Quillonade");
    std::string c, p;
    ASSERT_TRUE(ParseActivationRequest(request.data(), request.size(), c, p));
    EXPECT_EQ(c, "TfmMain");
    EXPECT_EQ(p, "Quillonade");
    const auto empty = BuildActivationRequest("", "");
    EXPECT_TRUE(ParseActivationRequest(empty.data(), empty.size(), c, p));
    EXPECT_EQ(c + p, "");
    // Every shortened form, from no bytes up to one byte less than the whole, must be refused.
    for (size_t cut = 0; cut < request.size(); ++cut)
        EXPECT_FALSE(ParseActivationRequest(request.data(), cut, c, p)) << cut;
    auto longer = request;
    longer.push_back(0);
    EXPECT_FALSE(ParseActivationRequest(longer.data(), longer.size(), c, p));
    // The length has its low byte first: 1 + 4 * 256 = 1025.
    const uint8_t tooLong[] = {0x01, 0x04, 'x'};  // 1025 bytes announced
    EXPECT_FALSE(ParseActivationRequest(tooLong, sizeof tooLong, c, p));
}

}  // namespace
