/*
 * Drives the tracing log through real scopes, messages and exceptions and compares Log.txt and the
 * console output as exact text. Small traced functions supply the scopes: they pass a depth on,
 * which sets the indentation, and one of them throws inside a guarded block. A test loads the
 * library first, makes its calls and then reads the log back. The line of the throwing checkpoint
 * is noted in a global while it runs, because the expected console line contains it. The last two
 * tests cover a folder that refuses the log and several threads writing at once.
 */
#include "ravelcore/Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "ravelcore/ExceptionBoundary.h"
#include "ravelcore/RavelcoreTestSupport.h"

using namespace ravelcore;
using ravelcoretest::ConsoleLine;
using ravelcoretest::kLogHeader;

namespace {

// Set at run time, so that edits to the source do not break the expected text. It is 0 until
// TracedThatThrows has run in this process.
int32_t g_throwLine = 0;

int32_t TracedWithMessage(int32_t depth) {
    CLogger l_oLogger("CTest::TracedWithMessage", depth, true);
    OutLogMsg(depth, "Found %d at %s\r\n", 7, "sector");
    return 1;
}

int32_t ExportCallingTraced() {
    int32_t depth = 0;
    // The logger raises depth through the variable, so the callee receives 1 and its Enter line is
    // indented by two blanks.
    CLogger l_oLogger("ExportCallingTraced", depth, true);
    return TracedWithMessage(depth);
}

int32_t TracedThatThrows(int32_t depth) {
    // The logger stands outside the guarded block, so its Leave line is written after the
    // exception has been turned into -1.
    CLogger l_oLogger("CTest::TracedThatThrows", depth, true);
    return RC_GUARDED("CTest::TracedThatThrows", -1, [&](CCheckpoint& cp) -> int32_t {
        // Both statements must stay on one source line, or the noted number would differ from the
        // checkpoint's.
        g_throwLine = __LINE__; RC_CHECKPOINT(cp);
        throw std::runtime_error("bad sector");
    });
}

class LoggerTest : public ravelcoretest::RavelcoreFolderTest {};

TEST_F(LoggerTest, NestedScopesAndAMessageGiveTheWholeLog) {
    RavelcoreLoad();
    EXPECT_EQ(ExportCallingTraced(), 1);
    EXPECT_EQ(Log(), kLogHeader +
                         "Enter: ExportCallingTraced\r\n"
                         "  Enter: CTest::TracedWithMessage\r\n"
                         "    Enter: OutLogMsg\r\n"
                         "      Found 7 at sector\r\n"
                         "  Leave: OutLogMsg\r\n"
                         "  Leave: CTest::TracedWithMessage\r\n"
                         "Leave: ExportCallingTraced\r\n");
}

TEST_F(LoggerTest, LongMessageIsCutAndRunsIntoTheNextLine) {
    RavelcoreLoad();
    const std::string message(3000, 'x');
    OutLogMsg(1, "%s\r\n", message.c_str());
    // The formatted text has 3002 characters and 2047 are kept, so its line end is lost and the
    // Leave line follows directly. The four blanks of indentation are not part of the 2047.
    EXPECT_EQ(Log(), kLogHeader + "  Enter: OutLogMsg\r\n    " + std::string(2047, 'x') + "Leave: OutLogMsg\r\n");
}

TEST_F(LoggerTest, UnloadAndLoadAgainStartsAFreshLog) {
    RavelcoreLoad();
    ExportCallingTraced();
    RavelcoreUnload();
    RavelcoreLoad();
    EXPECT_EQ(Log(), kLogHeader);
}

TEST_F(LoggerTest, ExceptionWritesTheConsoleLineAndStillTheLeaveLine) {
    RavelcoreLoad();
    // The console line carries a running count that earlier tests may have raised, so the expected
    // value is taken relative to it.
    const int32_t before = detail::FileCallCount().load();
    testing::internal::CaptureStderr();
    EXPECT_EQ(TracedThatThrows(0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              ConsoleLine("CTest::TracedThatThrows", g_throwLine, before + 1));
    EXPECT_EQ(Log(), kLogHeader + "Enter: CTest::TracedThatThrows\r\nLeave: CTest::TracedThatThrows\r\n");
}

// The folder of Log.txt cannot be written at the first write: the library
// runs without a log, its console lines still come, and a folder made
// writable later gets no log, because the open is never tried again. Run in
// a child process that is not root, since root writes any folder.
TEST_F(LoggerTest, ReadOnlyFolderAtFirstWriteMeansNoLogAndNoRetry) {
    // Kept apart from the folder under test, so the captured console text does not depend on that
    // folder's permissions.
    qntest::TempDir consoleDir;
    const std::string console = consoleDir.File("console.txt");
    const std::string folder = m_dir.File("work");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const uid_t nobody = 65534;
    if (::geteuid() == 0) {
        // After giving up root the child must still be able to pass through the parent folder, and
        // it must own the work folder to change its mode.
        ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
        ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Opened before root is given up, while the folder is certainly writable. Exit codes 10 to
        // 13 name the preparation step that failed; 0 and 1 are the verdict.
        const int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || ::dup2(out, STDERR_FILENO) < 0) ::_exit(10);
        // The group has to go first: once the user id is changed, the process may no longer change
        // its group.
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(11);
        if (::chmod(folder.c_str(), 0555) != 0 || ::chdir(folder.c_str()) != 0) ::_exit(12);
        RavelcoreLoad();
        TracedThatThrows(0);
        if (::chmod(folder.c_str(), 0755) != 0) ::_exit(13);
        ExportCallingTraced();
        TracedThatThrows(0);
        // Asked after two more traced calls in the folder that is now writable, which is where a
        // second attempt to open the log would show.
        const bool noLog = ::access("Log.txt", F_OK) != 0;
        RavelcoreUnload();
        ::_exit(noLog ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto bytes = qntest::ReadFileBytes(console);
    const std::string lines(bytes.begin(), bytes.end());
    // The checkpoint's line, as this process finds it.
    const int32_t before = detail::FileCallCount().load();
    RavelcoreLoad();
    testing::internal::CaptureStderr();
    TracedThatThrows(0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines, ConsoleLine("CTest::TracedThatThrows", g_throwLine, before + 1) +
                         ConsoleLine("CTest::TracedThatThrows", g_throwLine, before + 2));
    EXPECT_NE(::access((folder + "/Log.txt").c_str(), F_OK), 0);
}

// Lines of several threads never tear: every line of the log is one whole
// line of the log's grammar, and every message arrives once.
TEST_F(LoggerTest, LinesOfFourThreadsStayWhole) {
    RavelcoreLoad();
    constexpr int kThreads = 4, kLines = 10000;
    const std::string padding(120, '.');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < kLines; ++i) OutLogMsg(1, "thread %d line %d %s\r\n", t, i, padding.c_str());
        });
    }
    for (auto& thread : threads) thread.join();

    const std::string log = Log();
    ASSERT_EQ(log.compare(0, kLogHeader.size(), kLogHeader), 0);
    // One counter for each message sent, so a lost line and a doubled one both show up as a value
    // other than 1.
    std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kLines, 0));
    size_t entries = 0, leaves = 0, bad = 0;
    for (size_t pos = kLogHeader.size(); pos < log.size();) {
        const size_t end = log.find("\r\n", pos);
        // A rest without a line end means a torn last line.
        if (end == std::string::npos) {
            ++bad;
            break;
        }
        const std::string line = log.substr(pos, end - pos);
        pos = end + 2;
        const size_t blanks = line.find_first_not_of(' ');
        const std::string body = blanks == std::string::npos ? line : line.substr(blanks);
        int t = -1, i = -1, n = 0;
        if (blanks == 2 && body == "Enter: OutLogMsg") {
            ++entries;
        } else if (blanks == 0 && body == "Leave: OutLogMsg") {
            ++leaves;
        } else if (blanks == 4 && std::sscanf(body.c_str(), "thread %d line %d %n", &t, &i, &n) == 2 && t >= 0 &&
                   t < kThreads && i >= 0 && i < kLines && body.substr(static_cast<size_t>(n)) == padding) {
            ++seen[t][i];
        } else {
            ++bad;
        }
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(entries, size_t(kThreads) * kLines);
    EXPECT_EQ(leaves, size_t(kThreads) * kLines);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i) ASSERT_EQ(seen[t][i], 1) << "thread " << t << " line " << i;
}

}  // namespace
