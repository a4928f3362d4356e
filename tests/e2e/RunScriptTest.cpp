#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "launcher/LauncherStart.h"
#include "platform/Environment.h"
#include "support/TestSupport.h"

namespace {

std::string ReadText(const std::string& Path) {
    const auto bytes = qntest::ReadFileBytes(Path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteText(const std::string& Path, const std::string& Text, mode_t Mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
    qntest::WriteFileBytes(Path, {Text.begin(), Text.end()});
    ::chmod(Path.c_str(), Mode);
}

// The lines of a section of an ini file, as they stand.
std::string SectionOf(const std::string& Ini, const std::string& Section) {
    const size_t start = Ini.find("[" + Section + "]");
    if (start == std::string::npos) return std::string();
    const size_t end = Ini.find("\n[", start);
    return Ini.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

// Laid out twice over a folder a user has changed: the module sections follow
// the libraries in the folder and the user's keys stay.
TEST(LayOutLauncher, TwiceOverAUsersFolderUpdatesOnlyTheModuleKeys) {
    qntest::TempDir folder;
    WriteText(folder.File("kestrune.ini"),
              "[SETTINGS]\r\nUpdateServer=http://127.0.0.1:1\r\nMyOwnKey=kept as it is\r\n\r\n"
              "[MODULE_HDD]\r\nINSTALLED=0\r\nLASTPAGE=3\r\n\r\n[MODULE_CD]\r\nINSTALLED=1\r\nFILENAME=mendvale.so\r\n",
              0600);
    const std::string command = "bash " + qntest::ShellQuote(QN_SOURCE_DIR "/scripts/lay_out_launcher.sh") + " " +
                                qntest::ShellQuote(QN_BUILD_DIR) + " " + qntest::ShellQuote(folder.Path());
    for (int run = 0; run < 2; ++run) qntest::RunOrFail(command);

    const std::string ini = ReadText(folder.File("kestrune.ini"));
    EXPECT_EQ(SectionOf(ini, "SETTINGS"),
              "[SETTINGS]\r\nUpdateServer=http://127.0.0.1:1\r\nMyOwnKey=kept as it is\r\n\r\n");
    EXPECT_EQ(SectionOf(ini, "MODULE_HDD"), "[MODULE_HDD]\r\nINSTALLED=1\r\nLASTPAGE=3\r\nFILENAME=diskmere.so\r\n\r\n");
    // Not built here, so not in the folder: no longer installed.
    EXPECT_EQ(SectionOf(ini, "MODULE_CD"), "[MODULE_CD]\r\nINSTALLED=0\r\nFILENAME=mendvale.so\r\n\r\n");
    EXPECT_NE(SectionOf(ini, "MODULE_UNDELETE").find("INSTALLED=1\r\nFILENAME=diskmere.so\r\n"), std::string::npos)
        << ini;
    EXPECT_NE(SectionOf(ini, "MODULE_RAID").find("INSTALLED=0\r\nFILENAME=arraywick.so\r\n"), std::string::npos)
        << ini;
    struct stat info {};
    ASSERT_EQ(::stat(folder.File("kestrune.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    for (const char* file : {"kestrune", "qnupd", "libqn_platform.so", "libqn_ui.so", "diskmere.so", "qnwordconv.so"})
        EXPECT_TRUE(std::filesystem::is_regular_file(folder.File(file))) << file;

    // A fresh folder gets an ini file of the module sections, the owner's only.
    qntest::TempDir fresh;
    qntest::RunOrFail("bash " + qntest::ShellQuote(QN_SOURCE_DIR "/scripts/lay_out_launcher.sh") + " " +
                      qntest::ShellQuote(QN_BUILD_DIR) + " " + qntest::ShellQuote(fresh.File("launcher")));
    const std::string made = ReadText(fresh.File("launcher/kestrune.ini"));
    EXPECT_EQ(SectionOf(made, "MODULE_HDD"), "[MODULE_HDD]\nINSTALLED=1\nFILENAME=diskmere.so\n\n");
    ASSERT_EQ(::stat(fresh.File("launcher/kestrune.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// scripts/run in a scratch copy of the tree whose set-up, cmake and build
// are stand-ins that record what they were asked; the kestrune "built" there
// records its device map and ends.
class RunScript : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* file : {"scripts/run", "scripts/lay_out_launcher.sh", "tools/update_launcher_ini.py"}) {
            std::filesystem::create_directories(std::filesystem::path(Tree.File(file)).parent_path());
            std::filesystem::copy_file(std::string(QN_SOURCE_DIR "/") + file, Tree.File(file));
        }
        WriteText(Tree.File("scripts/setup"), "echo setup >> \"$QN_RECORD\"\n");
        WriteText(Bin.File("cmake"), "#!/bin/sh\necho \"cmake $*\" >> \"$QN_RECORD\"\n", 0755);
        for (const char* file : {"src/launcher/qnupd/qnupd", "src/platform/libqn_platform.so", "src/ui/libqn_ui.so"})
            WriteText(Tree.File(std::string("build/release/") + file), "");
        WriteText(Tree.File("build/release/src/launcher/kestrune"),
                  "#!/bin/sh\necho \"kestrune QN_DEVICE_MAP=$QN_DEVICE_MAP\" >> \"$QN_RECORD\"\n"
                  "[ -n \"$QN_DEVICE_MAP\" ] && cat \"$QN_DEVICE_MAP\" >> \"$QN_RECORD\"\nexit 0\n",
                  0755);
    }
    // Runs scripts/run from the folder Where with QN_DEVICE_MAP unset.
    qntest::CommandResult RunScriptIn(const std::string& Where, const std::string& Arguments) {
        return qntest::Run("cd " + qntest::ShellQuote(Where) + " && env -u QN_DEVICE_MAP QN_RECORD=" +
                           qntest::ShellQuote(Record()) + " PATH=" + qntest::ShellQuote(Bin.Path()) +
                           ":\"$PATH\" QT_QPA_PLATFORM=offscreen " + qntest::ShellQuote(Tree.File("scripts/run")) +
                           " " + Arguments);
    }
    std::string Record() const { return Tree.File("record"); }
    std::string Recorded() const {
        return std::filesystem::exists(Record()) ? ReadText(Record()) : std::string();
    }
    qntest::TempDir Tree, Bin, Work;
};

// Each image, relative or not, is a drive of the map the launcher is started
// with; a missing one stops the script, by its name, before anything is built.
TEST_F(RunScript, ImagesBecomeDrivesOfTheDeviceMapAndAMissingOneStopsTheScript) {
    WriteText(Work.File("disk one.img"), std::string(512, '\0'));
    WriteText(Work.File("sub/b\"2.img"), std::string(512, '\0'));
    const qntest::CommandResult r = RunScriptIn(Work.Path(), "--image 'disk one.img' --image 'sub/b\"2.img'");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const std::string map = Tree.File("build/release/launcher/images.map");
    const std::string recorded = Recorded();
    EXPECT_EQ(recorded.rfind("setup\ncmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release", 0), 0u)
        << recorded;
    const std::string built = "cmake --build build/release --target kestrune qnupd diskmere qnwordconv\n";
    const std::string started = "kestrune QN_DEVICE_MAP=" + map + "\n"
                                "drive 0 \"" + Work.File("disk one.img") + "\" model=\"disk one.img\"\n"
                                "drive 1 \"" + Work.File("sub/b\\\"2.img") + "\" model=\"b\\\"2.img\"\n";
    EXPECT_NE(recorded.find(built + started), std::string::npos) << recorded << r.Output;

    std::filesystem::remove(Record());
    const qntest::CommandResult missing = RunScriptIn(Work.Path(), "--image 'disk one.img' --image gone.img");
    EXPECT_NE(missing.ExitCode, 0);
    EXPECT_NE(missing.Output.find("gone.img"), std::string::npos) << missing.Output;
    EXPECT_EQ(Recorded(), "") << "the script went on";
}

// Without the rights to read drives and without an image the script says how
// to go on with an image and starts nothing.
TEST_F(RunScript, WithoutRightsOrAnImageTheHintIsShownAndNothingStarts) {
    DeleteEnvironmentVariable("QN_DEVICE_MAP");
    if (kestrune::IsAdministrator()) GTEST_SKIP() << "this user can read the drives (root or a disks' group)";
    const qntest::CommandResult r = RunScriptIn(Work.Path(), "");
    EXPECT_NE(r.ExitCode, 0);
    EXPECT_EQ(r.Output,
              "Reading drives needs root or the disk group. To recover from an image file without either, run: "
              "scripts/run --image /path/to/disk.img\n");
    EXPECT_EQ(Recorded(), "") << "the script went on";
}

}  // namespace
