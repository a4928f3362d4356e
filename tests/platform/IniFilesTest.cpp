/*
 * Checks how INI text is parsed and how changes reach the disk. The first test parses text held in
 * memory; the second writes through TIniFile, then loads the same file into a TMemIniFile to see
 * what was kept.
 */
#include "platform/IniFiles.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

TEST(IniFiles, ProfileReadingRules) {
    TMemIniFile ini("");
    ini.SetText(
        "; a comment\r\n"
        "[FilesList]\r\n"
        "  Count = 2 \r\n"
        "FILE1=\"disk.part1.qnv\"\r\n"
        "file1=second wins nothing\r\n"
        "FILE2=/mnt/more/disk.part2.qnv\r\n"
        "broken line\r\n"
        "\r\n"
        "[Other]\n"
        "Hex=$1F\n"
        "Bad=12x\n");
    EXPECT_TRUE(ini.SectionExists("FILESLIST"));
    EXPECT_EQ(ini.ReadInteger("fileslist", "COUNT", 0), 2);
    EXPECT_EQ(ini.ReadString("FILESLIST", "FILE1", ""), "disk.part1.qnv");
    EXPECT_EQ(ini.ReadString("FILESLIST", "FILE2", ""), "/mnt/more/disk.part2.qnv");
    EXPECT_EQ(ini.ReadString("FILESLIST", "FILE3", "none"), "none");
    EXPECT_EQ(ini.ReadInteger("Other", "Hex", 0), 31);
    // Trailing letters spoil the whole number, so the caller's default comes back, not 12.
    EXPECT_EQ(ini.ReadInteger("Other", "Bad", -5), -5);
    // Names are listed as written, repeats included, though a lookup for FILE1 stops at the first
    // match.
    EXPECT_EQ(ini.ReadSection("FilesList"), (std::vector<std::string>{"Count", "FILE1", "file1", "FILE2"}));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"FilesList", "Other"}));
}

TEST(IniFiles, WritingKeepsOtherLinesAndSurvivesReload) {
    qntest::TempDir dir;
    const std::string name = dir.File("settings.ini");
    qntest::WriteFileBytes(name, {';', ' ', 'k', 'e', 'e', 'p', '\n', '[', 'A', ']', '\n', 'x', '=', '1', '\n'});
    {
        // The inner scope destroys the writer before the file is loaded again.
        TIniFile ini(name);
        ini.WriteString("a", "X", "2");
        ini.WriteString("A", "y", "hello world");
        ini.WriteInteger("New", "n", -7);
        ini.EraseSection("missing");
    }
    TMemIniFile back(name);
    EXPECT_EQ(back.ReadString("A", "x", ""), "2");
    EXPECT_EQ(back.ReadString("A", "Y", ""), "hello world");
    EXPECT_EQ(back.ReadInteger("NEW", "N", 0), -7);
    // Searching backwards from position 0 can match only at the start.
    EXPECT_EQ(back.GetText().rfind("; keep", 0), 0u);
    back.EraseSection("A");
    back.DeleteKey("New", "n");
    EXPECT_FALSE(back.SectionExists("A"));
    // Deleting its last key leaves an empty section behind.
    EXPECT_TRUE(back.SectionExists("New"));
    EXPECT_FALSE(back.ValueExists("New", "n"));

    TMemIniFile unwritable("/nonexistent-dir/x.ini");
    unwritable.WriteString("S", "k", "v");
    EXPECT_FALSE(unwritable.UpdateFile());
}

}  // namespace
