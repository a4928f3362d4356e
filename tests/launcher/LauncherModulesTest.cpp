/*
 * Checks the launcher's table of module tabs: its fixed rows, how the ini file beside the program
 * marks modules as installed, and how an update list in ini form is merged into it. The table and
 * the flag that says whether the launcher is current are globals. Tests that change them therefore
 * run on a fixture that copies both first and puts them back afterwards. Those tests prepare ini
 * text, call one launcher function and then compare table rows by index, because several rows
 * share one section name.
 */
#include "launcher/LauncherModules.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/base/QnUtils.h"
#include "support/TestSupport.h"

namespace {

// Keeps tests independent of each other: without the saved copies, rows written by one test would
// be the starting state of the next.
class ModulesTableState : public ::testing::Test {
protected:
    void SetUp() override {
        FSaved = ModulesTable;
        FSavedCurrent = LauncherVersionCurrent;
    }
    void TearDown() override {
        ModulesTable = FSaved;
        LauncherVersionCurrent = FSavedCurrent;
        // The version is not saved in SetUp, so it goes back to zeros rather than to an earlier
        // value.
        SetAppVersion(0, 0, 0, 0);
    }
    std::array<TModuleInfo, ModulesCount> FSaved;
    bool FSavedCurrent = false;
};

// MODULE_HDD stands in rows 0, 4 and 5, so a section name does not identify a tab; code and tests
// rely on the row index. Logo indexes are not row numbers either: row 6 uses logo 7.
TEST(ModulesTableRecords, SevenTabsInTheirFixedOrder) {
    const struct {
        const char* section;
        const char* title;
        int logo;
        int mode;
        const char* caption;
    } expected[ModulesCount] = {
        {"MODULE_HDD", "PC Partition Recovery", 0, 0, "PC Partition"},
        {"MODULE_UNDELETE", "File Undelete Recovery", 1, 1, "File Undelete"},
        {"MODULE_CD", "CD/DVD Recovery", 2, 0, "CD/DVD ROM"},
        {"MODULE_EMAIL", "Email Recovery", 3, 0, "Deleted Email"},
        {"MODULE_HDD", "Photo Recovery", 4, 2, "Photos"},
        {"MODULE_HDD", "Mac Partition Recovery", 5, 3, "Mac Partition"},
        {"MODULE_RAID", "RAID Recovery", 7, 3, "Raid"},
    };
    for (int i = 0; i < ModulesCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ModulesTable[i].Section, expected[i].section);
        EXPECT_EQ(ModulesTable[i].Title, expected[i].title);
        EXPECT_EQ(ModulesTable[i].LogoIndex, expected[i].logo);
        EXPECT_EQ(ModulesTable[i].Mode, expected[i].mode);
        // Captions are compared by text; EXPECT_EQ on C strings would compare pointers.
        EXPECT_STREQ(ModuleTabCaptions[i], expected[i].caption);
    }
    EXPECT_EQ(LauncherIniFileName("/opt/q/kestrune"), "/opt/q/kestrune.ini");
    // Only an extension in the last path part is replaced: the dot in the folder q.d stays, while
    // .bin becomes .ini.
    EXPECT_EQ(LauncherIniFileName("/opt/q.d/kestrune.bin"), "/opt/q.d/kestrune.ini");
}

using InstalledModules = ModulesTableState;

TEST_F(InstalledModules, InstalledWithItsLibraryAndItsVersion) {
    qntest::TempDir dir;
    std::filesystem::create_directory(dir.File("modules"));
    std::filesystem::copy_file(QN_STAMPED_MODULE, dir.File("modules/diskmere.so"));
    qntest::WriteFileBytes(dir.File("postwhit.so"), {'n', 'o', 't', 'e'});
    TMemIniFile ini(dir.File("kestrune.ini"));
    ini.SetText(
        "[MODULE_HDD]\nINSTALLED=1\nFILENAME=modules/diskmere.so\n"
        "[MODULE_UNDELETE]\nINSTALLED=1\nFILENAME=gone.so\n"
        "[MODULE_CD]\nINSTALLED=0\nFILENAME=modules/diskmere.so\n"
        "[MODULE_EMAIL]\nINSTALLED=1\nFILENAME=postwhit.so\n");
    // The ini must be on disk before the read, since ReadInstalledModules is given only the
    // program path and finds kestrune.ini next to it.
    ASSERT_TRUE(ini.UpdateFile());

    ModulesTable[0].AvailableVersion = {9, 9, 9, 9};
    ReadInstalledModules(false, dir.File("kestrune"));
    EXPECT_EQ(ModulesTable[0].InstalledVersion, (TModuleVersion{1, 2, 3, 4}));
    EXPECT_EQ(ModulesTable[0].AvailableVersion, (TModuleVersion{9, 9, 9, 9}));

    ReadInstalledModules(true, dir.File("kestrune"));
    // The library serves three tabs.
    for (int i : {0, 4, 5}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(ModulesTable[i].Installed);
        // FILENAME is relative in the ini and is resolved against the program's folder.
        EXPECT_EQ(ModulesTable[i].FileName, dir.File("modules/diskmere.so"));
        EXPECT_EQ(ModulesTable[i].InstalledVersion, (TModuleVersion{1, 2, 3, 4}));
        EXPECT_EQ(ModulesTable[i].AvailableVersion, (TModuleVersion{1, 2, 3, 4}));
    }
    EXPECT_FALSE(ModulesTable[1].Installed);  // the file is missing
    EXPECT_FALSE(ModulesTable[2].Installed);  // not set
    EXPECT_FALSE(ModulesTable[6].Installed);  // no section
    // A file without a version note reads as 0.0.0.0, which still parses.
    EXPECT_TRUE(ModulesTable[3].Installed);
    EXPECT_EQ(ModulesTable[3].InstalledVersion, (TModuleVersion{0, 0, 0, 0}));
}

TEST_F(InstalledModules, NoIniFileMeansNothingInstalled) {
    qntest::TempDir dir;
    // Every flag starts as true, so the test proves that a read without an ini clears them.
    for (TModuleInfo& m : ModulesTable) m.Installed = true;
    ReadInstalledModules(true, dir.File("kestrune"));
    for (const TModuleInfo& m : ModulesTable) EXPECT_FALSE(m.Installed) << m.Title;
}

using UpdateList = ModulesTableState;

TEST_F(UpdateList, OneSectionUpdatesEveryTabOfItsLibrary) {
    for (TModuleInfo& m : ModulesTable) m.InstalledVersion = {1, 0, 0, 0};
    TMemIniFile list("");
    list.SetText(
        "[MODULE_HDD]\nURL=https://example.test/diskmere-setup\nVERSION=2.1.7.3\n"
        "[MODULE_RAID]\nURL=https://example.test/raid\nVERSION=x\n");
    MergeUpdateList(list);
    for (int i = 0; i < ModulesCount; ++i) {
        SCOPED_TRACE(i);
        const bool hdd = i == 0 || i == 4 || i == 5;
        // Row 6 takes its URL although its VERSION, "x", does not parse: the two values are merged
        // independently.
        EXPECT_EQ(ModulesTable[i].DownloadURL,
                  hdd ? "https://example.test/diskmere-setup" : i == 6 ? "https://example.test/raid" : "");
        EXPECT_EQ(ModulesTable[i].AvailableVersion, (hdd ? TModuleVersion{2, 1, 7, 3} : TModuleVersion{1, 0, 0, 0}));
    }
}

TEST_F(UpdateList, LauncherIsCurrentWhenMajorMinorAndBuildAgree) {
    SetAppVersion(5, 1, 2, 9);
    const struct {
        const char* listed;  // nullptr: no V5_MAIN section
        bool before;
        bool after;
    } cases[] = {
        {"5.1.2.0", false, true}, {"5.1.2", false, true},  {"5.1.3.9", true, false},
        {"6.1.2.9", true, false}, {"5.1", true, true},     {"5.1", false, false},
        {"v5.1.2", true, true},   {nullptr, true, true},   {nullptr, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listed ? c.listed : "(none)");
        TMemIniFile list("");
        if (c.listed) list.WriteString("V5_MAIN", "VERSION", c.listed);
        // Presetting the flag separates "left alone" from "set": "5.1" is tried with both true and
        // false and must return each unchanged.
        LauncherVersionCurrent = c.before;
        MergeUpdateList(list);
        EXPECT_EQ(LauncherVersionCurrent, c.after);
    }
}

}  // namespace
