// ravelcore.so: its only dynamic symbols are the exports of its version
// script, and loading it starts nothing before the first export is called.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "ravelcore/RavelcoreTestSupport.h"
#include "support/TestSupport.h"

namespace {

// Keeps lines that hold nothing but one identifier and a semicolon, so braces, labels and
// wildcards drop out. An unreadable script gives an empty set, which the count of 42 catches.
std::set<std::string> ScriptExports() {
    std::ifstream map(QN_RAVELCORE_MAP);
    std::set<std::string> names;
    const std::regex name(R"(^\s*([A-Za-z_][A-Za-z_0-9]*);\s*$)");
    std::smatch m;
    for (std::string line; std::getline(map, line);)
        if (std::regex_match(line, m, name)) names.insert(m[1]);
    return names;
}

TEST(RavelcoreSoTest, DefinesNoDynamicSymbolBesideTheExports) {
    QN_REQUIRE_TOOL("nm");
    const std::set<std::string> exports = ScriptExports();
    EXPECT_EQ(exports.size(), 42u);
    const std::string listing =
        qntest::RunOrFail("nm -D --defined-only --format=posix " + qntest::ShellQuote(QN_RAVELCORE_SO));
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // The posix format puts the name first on each line, so the text before the first space is
        // the symbol.
        const std::string symbol = line.substr(0, line.find(' '));
        EXPECT_TRUE(exports.count(symbol)) << "exported beside the exports: " << symbol;
    }
}

class RavelcoreSoLoadTest : public ravelcoretest::RavelcoreFolderTest {};

TEST_F(RavelcoreSoLoadTest, LoadingTheLibraryWritesNoLog) {
    // RTLD_NOW binds every function at load, so an unresolved one fails here and not at a later
    // call.
    void* library = ::dlopen(QN_RAVELCORE_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    // The mangled name of ravelcore::RavelcoreLoad(), an internal function that must not be found
    // from outside.
    EXPECT_EQ(::dlsym(library, "_ZN9ravelcore13RavelcoreLoadEv"), nullptr);
    EXPECT_EQ(::dlclose(library), 0);
    // Looked for after dlclose, so a log written while unloading would fail as well.
    EXPECT_FALSE(std::ifstream(m_dir.File("Log.txt")).good());
}

TEST_F(RavelcoreSoLoadTest, EveryExportBindsAndTheDriveListCommandRuns) {
    std::ofstream(m_dir.File("d0")) << std::string(1 << 16, '\0');
    std::ofstream(m_dir.File("devices.map")) << "drive 0 d0 model=Only\n";
    setenv("QN_DEVICE_MAP", m_dir.File("devices.map").c_str(), 1);
    void* library = ::dlopen(QN_RAVELCORE_SO, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    // The other direction of the symbol test: every name in the script must really be defined.
    for (const std::string& name : ScriptExports()) EXPECT_NE(::dlsym(library, name.c_str()), nullptr) << name;
    using TNoArgs = int32_t (*)();
    using TPoll = int32_t (*)(char*, uint32_t);
    const auto init = reinterpret_cast<TNoArgs>(::dlsym(library, "_InitStripwell"));
    const auto list = reinterpret_cast<TNoArgs>(::dlsym(library, "CmdInitDrivesList"));
    const auto done = reinterpret_cast<TPoll>(::dlsym(library, "_IsCmdDone"));
    const auto shutdown = reinterpret_cast<TNoArgs>(::dlsym(library, "_ShutdownStripwell"));
    ASSERT_TRUE(init && list && done && shutdown);
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(list(), 0);
    char text[128] = {};
    // Starts as 1, the answer for a command still at work, so the loop polls at least once; 100
    // polls of 50 ms allow about five seconds.
    int32_t answer = 1;
    for (int i = 0; i < 100 && answer == 1; ++i) {
        answer = done(text, sizeof text);
        if (answer == 1) ::usleep(50000);
    }
    EXPECT_EQ(answer, 0);
    EXPECT_STREQ(text, "Initializing: Done");
    // Shutdown comes before dlclose, because a thread still inside the library would crash once
    // its code is unmapped.
    EXPECT_EQ(shutdown(), 0);
    EXPECT_EQ(::dlclose(library), 0);
    unsetenv("QN_DEVICE_MAP");
}

}  // namespace
