#include "platform/Shell.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Environment.h"
#include "support/TestSupport.h"

namespace {

// PATH holds only a folder of the test's own, with stand-ins of the desktop's
// programs that write their arguments, one a line, to a file.
class Shell : public ::testing::Test {
protected:
    void SetUp() override {
        FOldPath = GetEnvironmentVariable("PATH");
        SetEnvironmentVariable("PATH", FBin.Path());
    }
    void TearDown() override { SetEnvironmentVariable("PATH", FOldPath); }

    // A stand-in program Name that records its arguments in the file Name.out.
    std::string AddProgram(const std::string& name) {
        const std::string out = FBin.File(name + ".out");
        const std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + ".part'\n" +
                                   "/bin/mv '" + out + ".part' '" + out + "'\n";
        qntest::WriteFileBytes(FBin.File(name), std::vector<uint8_t>(script.begin(), script.end()));
        ::chmod(FBin.File(name).c_str(), 0755);
        return out;
    }
    // What the stand-in wrote, once it has (it is not waited for).
    static std::string Recorded(const std::string& out) {
        for (int i = 0; i < 1000 && !std::filesystem::exists(out); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto bytes = qntest::ReadFileBytes(out);
        return std::string(bytes.begin(), bytes.end());
    }

    qntest::TempDir FBin;
    std::string FOldPath;
};

TEST_F(Shell, OpenThroughTheRecordingHandler) {
    std::vector<std::string> targets;
    const TShellOpenHandler previous =
        SetShellOpenHandler([&](const std::string& target) { targets.push_back(target); return true; });
    EXPECT_FALSE(previous);
    const std::string url = "https://support.example.invalid/center?pid=a b\"c&d=$(x)";
    EXPECT_TRUE(ShellOpen(url));
    EXPECT_TRUE(ShellOpen("/home/user/Recovered Files/"));
    EXPECT_EQ(targets, (std::vector<std::string>{url, "/home/user/Recovered Files/"}));
    SetShellOpenHandler(nullptr);
}

TEST_F(Shell, RealOpenerGetsTheTargetAsOneArgument) {
    // No opener on PATH.
    EXPECT_FALSE(ShellOpen("https://example.invalid/"));
    const std::string out = AddProgram("xdg-open");
    EXPECT_FALSE(ShellOpen(""));
    EXPECT_FALSE(ShellOpen("--help"));
    const std::string url = "https://example.invalid/a b?x=\"1\";$(touch y)";
    ASSERT_TRUE(ShellOpen(url));
    EXPECT_EQ(Recorded(out), url + "\n");
}

TEST_F(Shell, SoundPlaysThroughAplayWhenPresent) {
    PlaySoundFile(FBin.File("navigating.wav"));  // no aplay: nothing happens
    const std::string out = AddProgram("aplay");
    PlaySoundFile("-navigating.wav");
    EXPECT_EQ(Recorded(out), "-q\n--\n-navigating.wav\n");
}

}  // namespace
