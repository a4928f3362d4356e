/*
 * Tests how a command line is split into arguments and how programs are started, with and without
 * waiting. The split rules are checked on their own first; the later tests run real programs and
 * judge them by exit code or by the files they leave.
 */
#include "platform/Processes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace {

using Args = std::vector<std::string>;

// Backslashes count as escapes only before a quote, where each pair gives one and an odd one makes
// the quote literal. So a\\\"b becomes a\"b, while a\\b keeps both. Inside quotes, a doubled quote
// gives one quote.
TEST(Processes, CommandLinesSplitByTheWindowsRules) {
    const struct {
        std::string Line;
        Args Expected;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"prog a  b\tc", {"prog", "a", "b", "c"}},
        {"\"/opt/q r/setup\" /SP- /SILENT", {"/opt/q r/setup", "/SP-", "/SILENT"}},
        {"\"/tmp/s\" /SP- /SILENT /NOCANCEL /DIR=\"/opt/q r/\"", {"/tmp/s", "/SP-", "/SILENT", "/NOCANCEL", "/DIR=/opt/q r/"}},
        // The updater's two arguments: a name, and a whole command line in quotes.
        {"qnupd \"Mutex\" \"\\\"/tmp/x y\\\" /SP-\"", {"qnupd", "Mutex", "\"/tmp/x y\" /SP-"}},
        {"p a\\\"b", {"p", "a\"b"}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"p \"\" x", {"p", "", "x"}},
        {"p \"\"", {"p", ""}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"p dir\\", {"p", "dir\\"}},
        {"p a\\\\b", {"p", "a\\\\b"}},
        {"p \"unclosed group", {"p", "unclosed group"}},
        // The program's name knows no backslash escapes.
        {"\"C:\\q r\\\" x", {"C:\\q r\\", "x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.Line), c.Expected) << c.Line;
}

TEST(Processes, RunAndWaitAnswersTheExitCode) {
    const struct {
        std::string Line;
        int32_t Expected;
    } cases[] = {
        {"true", 0},
        {"false", 1},
        {"sh -c \"exit 3\"", 3},
        {"qn-no-such-program-here", -1},
        {"/nonexistent/folder/prog", -1},
        {"", -1},
        // Ended by a signal.
        {"sh -c \"kill -KILL $$\"", -1},
    };
    // Failure to start and death by a signal both answer -1, so a caller cannot tell them apart.
    for (const auto& c : cases) EXPECT_EQ(RunAndWait(c.Line, 1), c.Expected) << c.Line;
}

TEST(Processes, ArgumentsReachTheProgramUnchangedAndNoShellRunsThem) {
    qntest::TempDir dir;
    const std::string out = dir.File("out");
    const std::string marker = dir.File("marker");
    // The text would run touch if a shell read the line.
    const std::string line = "sh -c \"printf '%s|' \\\"$@\\\" > '" + out + "'\" sh \"a b\" \"$(touch " + marker +
                             ")\" \"x\\\"y\"";
    ASSERT_EQ(RunAndWait(line, 1), 0);
    const auto bytes = qntest::ReadFileBytes(out);
    // The sh after the script fills $0, so "$@" holds the last three arguments. Each comes out
    // followed by a bar, with $(touch ...) still plain text.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "a b|$(touch " + marker + ")|x\"y|");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Processes, StartWithoutWaiting) {
    qntest::TempDir dir;
    const std::string done = dir.File("done");
    EXPECT_FALSE(StartProcess("qn-no-such-program-here"));
    EXPECT_FALSE(StartProcess(""));
    EXPECT_FALSE(StartProgram({}));
    // The second sh is $0 for the script, which makes the path $1.
    ASSERT_TRUE(StartProgram({"sh", "-c", "touch \"$1\"", "sh", done}));
    // The started program is not waited for; the test waits for its trace.
    for (int i = 0; i < 1000 && !std::filesystem::exists(done); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(std::filesystem::exists(done));
}

}  // namespace
