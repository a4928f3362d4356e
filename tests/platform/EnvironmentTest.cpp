/*
 * Checks the functions that report module paths, environment variables and the current and
 * temporary folders against what the system itself says. The variables and the current folder
 * belong to the whole process, so the tests that change them restore them before they end.
 */
#include "platform/Environment.h"

#include <gnu/libc-version.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "support/TestSupport.h"

namespace {

// Resolves symbolic links, so that paths reached in different ways compare equal. A path that
// cannot be resolved is returned unchanged. The buffer has the PATH_MAX size that realpath
// requires.
std::string Real(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

TEST(Environment, ModuleFileNames) {
    const std::string program = GetProgramFileName();
    EXPECT_EQ(program, Real("/proc/self/exe"));
    // This code is linked into the test program.
    EXPECT_EQ(GetModuleFileName(), program);
    // An address in the C library names the library.
    EXPECT_NE(GetModuleFileName(reinterpret_cast<const void*>(&::gnu_get_libc_version)).find("libc.so"), std::string::npos);
    // Heap memory belongs to no module.
    auto heap = std::make_unique<int>(0);
    EXPECT_EQ(GetModuleFileName(heap.get()), "");
}

TEST(Environment, VariablesSetReadAndDelete) {
    const std::string name = "QN_ENVIRONMENT_TEST_VALUE";
    // An unset variable reads as an empty string.
    EXPECT_EQ(GetEnvironmentVariable(name), "");
    EXPECT_TRUE(SetEnvironmentVariable(name, "a b=c"));
    EXPECT_EQ(GetEnvironmentVariable(name), "a b=c");
    EXPECT_STREQ(std::getenv(name.c_str()), "a b=c");  // the real process environment, seen by child programs
    EXPECT_TRUE(DeleteEnvironmentVariable(name));
    EXPECT_EQ(GetEnvironmentVariable(name), "");
    // An empty name or one containing '=' cannot name a variable, as the environment stores
    // entries as name=value.
    for (const std::string bad : {"", "A=B"}) {
        EXPECT_FALSE(SetEnvironmentVariable(bad, "x")) << bad;
        EXPECT_FALSE(DeleteEnvironmentVariable(bad)) << bad;
        EXPECT_EQ(GetEnvironmentVariable(bad), "") << bad;
    }
}

TEST(Environment, CurrentAndTemporaryFolders) {
    qntest::TempDir dir;
    const std::string before = GetCurrentDir();
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(SetCurrentDir(dir.Path()));
    // Compared in resolved form because the system reports the current folder without symbolic
    // links.
    EXPECT_EQ(GetCurrentDir(), Real(dir.Path()));
    EXPECT_FALSE(SetCurrentDir(dir.File("missing")));
    EXPECT_FALSE(SetCurrentDir(""));
    // Neither failed change may have moved the process.
    EXPECT_EQ(GetCurrentDir(), Real(dir.Path()));
    ASSERT_TRUE(SetCurrentDir(before));

    const char* saved = std::getenv("TMPDIR");
    // Copied at once, because changing the variable can invalidate the pointer getenv returned.
    const std::string keep = saved ? saved : "";
    struct Case {
        std::string tmpdir, expected;
    } cases[] = {{dir.Path(), dir.Path() + "/"}, {dir.Path() + "/", dir.Path() + "/"}, {dir.File("missing"), "/tmp/"},
                 {"", "/tmp/"}};
    // The result ends in exactly one slash whether or not the variable has one; a missing folder
    // or an empty value falls back to /tmp/.
    for (const auto& c : cases) {
        SetEnvironmentVariable("TMPDIR", c.tmpdir);
        EXPECT_EQ(GetTempPath(), c.expected) << c.tmpdir;
    }
    // A variable that was unset is deleted, not set to an empty text, so the earlier state comes
    // back exactly.
    if (saved)
        SetEnvironmentVariable("TMPDIR", keep);
    else
        DeleteEnvironmentVariable("TMPDIR");
}

}  // namespace
