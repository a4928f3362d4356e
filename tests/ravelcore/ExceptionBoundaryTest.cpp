/*
 * Checks that an exception thrown in a guarded body ends at the guard, which answers the caller's
 * fall-back value and writes one console line with the name, a line number and the running call
 * count. The tests throw through a one-shot switch or from the body itself and compare the
 * captured stderr with ConsoleLine. Guards given an explicit counter start from zero, while the
 * macros count in a shared counter, which is therefore measured from a value read beforehand.
 */
#include "ravelcore/ExceptionBoundary.h"

#include <gtest/gtest.h>

#include <string>

#include "ravelcore/RavelcoreTestSupport.h"

using namespace ravelcore;
using ravelcoretest::ConsoleLine;

namespace {

// The test switch makes exactly the next guarded body throw: that call
// answers its fall-back and reports the guard's own line, the next one runs.
TEST(ExceptionBoundaryTest, SwitchMakesTheNextBodyAnswerItsFallBack) {
    std::atomic<int32_t> calls{0};
    int runs = 0;
    auto call = [&](int32_t line) {
        return GuardedCall("CmdTest", calls, line, [&](CCheckpoint&) { ++runs; return 5; }, 1);
    };
    EXPECT_EQ(call(100), 5);
    ThrowInNextGuardedBody();
    testing::internal::CaptureStderr();
    // The body does not run, so runs ends at 2, yet the call is counted, which gives the 2 in the
    // console line.
    EXPECT_EQ(call(200), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ConsoleLine("CmdTest", 200, 2));
    EXPECT_EQ(call(300), 5);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(calls.load(), 3);
}

TEST(ExceptionBoundaryTest, EveryKindOfExceptionIsCaughtAtTheLastCheckpoint) {
    std::atomic<int32_t> calls{0};
    int32_t line = 0;
    auto throwing = [&](auto raise) {
        return GuardedCall("CTest::Read", calls, 1, [&](CCheckpoint& cp) -> int64_t {
            // Both must stay on one source line: the checkpoint's line is what the console output
            // is compared with.
            line = __LINE__; RC_CHECKPOINT(cp);
            raise();
            return 0;
        }, -1);
    };
    testing::internal::CaptureStderr();
    EXPECT_EQ(throwing([] { throw std::runtime_error("x"); }), -1);
    EXPECT_EQ(throwing([] { throw 42; }), -1);
    EXPECT_EQ(throwing([] { throw std::bad_alloc(); }), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              ConsoleLine("CTest::Read", line, 1) + ConsoleLine("CTest::Read", line, 2) +
                  ConsoleLine("CTest::Read", line, 3));
}

TEST(ExceptionBoundaryTest, BodyWithoutAnswerAndTheFileCounter) {
    const int32_t before = detail::FileCallCount().load();
    bool ran = false;
    RC_GUARDED_VOID("CTest::Void", [&](CCheckpoint&) { ran = true; });
    EXPECT_TRUE(ran);
    ThrowInNextGuardedBody();
    ran = false;
    // The distance to the guarded call two lines below; a line added between them breaks the
    // comparison.
    const int32_t guardLine = __LINE__ + 2;
    testing::internal::CaptureStderr();
    RC_GUARDED_VOID("CTest::Void", [&](CCheckpoint&) { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ConsoleLine("CTest::Void", guardLine, before + 2));
    EXPECT_EQ(RC_GUARDED("CTest::Int", 0, [&](CCheckpoint&) { return 9; }), 9);
    EXPECT_EQ(detail::FileCallCount().load(), before + 3);
}

TEST(ExceptionBoundaryTest, ConsoleLineIsCutToItsBuffer) {
    const std::string name(2000, 'n');
    testing::internal::CaptureStderr();
    EXPECT_TRUE(PrintConsoleMessage("Exception at:", name.c_str(), 1, 2));
    const std::string written = testing::internal::GetCapturedStderr();
    // Leaves one byte of a 1024-byte buffer for the terminator.
    EXPECT_EQ(written.size(), 1023u);
    EXPECT_EQ(written, ("!> Exception at: " + name).substr(0, 1023));
}

}  // namespace
