/*
 * Tests how the launcher reads its update list, from raw text to outcome. The text is split into
 * lines, values are looked up by section and key, the launcher's entry is compared with the
 * running version, and the server host goes into the settings file. Splitting, lookup and host
 * names are tested alone; the rest runs through ParseUpdateList, which leaves its outcome both in
 * the TUpdateCheck object and in globals. An object that has loaded one list refuses the next, so
 * tests that need several accepted lists create several objects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/QnUtils.h"
#include "launcher/LauncherSettings.h"
#include "launcher/UpdateList.h"
#include "launcher/UrlModifier.h"
#include "platform/IniFiles.h"
#include "support/TestSupport.h"

using namespace kestrune;

namespace {

void ResetCheckResults() {
    LauncherSetupUrl.clear();
    VersionText.clear();
    UpToDate = false;
    CheckFinished = false;
}

class UpdateList : public ::testing::Test {
protected:
    void SetUp() override {
        SetAppVersion(5, 1, 0, 7);  // "5.1.0.7": major 5, minor 1, build 0, release 7
        ResetCheckResults();
        Check.IniFileName = Dir.File("kestrune.ini");
    }
    void TearDown() override {
        SetAppVersion(0, 0, 0, 0);
        ResetCheckResults();
        // The links are a shared object, and one test changes their ServerHost.
        LauncherLinks() = TLauncherLinks();
    }
    // Key 4 of section USER holds the server host. The file is opened anew on each call, so this
    // sees what was really written, and "(none)" tells a missing key from an empty value.
    std::string Ini() const {
        TMemIniFile ini(Dir.File("kestrune.ini"));
        return ini.ReadString("USER", "4", "(none)");
    }
    qntest::TempDir Dir;
    TUpdateCheck Check;
};

TEST(UrlModifierLines, EveryLineBreakEndsALineAndEmptyLinesGo) {
    using V = std::vector<std::string>;
    EXPECT_EQ(UrlModifier::SplitLines("a\rb\nc\r\nd"), (V{"a", "b", "c", "d"}));
    EXPECT_EQ(UrlModifier::SplitLines("\r\n\r\na\n\n\rb\r\n"), (V{"a", "b"}));
    EXPECT_EQ(UrlModifier::SplitLines(""), V{});
    // Only lines of length zero are dropped; a line of blanks stays, blanks included.
    EXPECT_EQ(UrlModifier::SplitLines("  \n"), V{"  "});
}

// The header must match exactly, the key in either case. Inside the section the next header ends
// it, even its own: in [S], [S], K=v the second header leaves the section and K is not found. In
// [S], [T], K=t, [S], K=s the third header enters it again, which gives s.
TEST(UrlModifierLookup, SectionHeadersExactKeysWithoutCase) {
    const struct {
        const char* Name;
        std::vector<std::string> Lines;
        const char* Key;
        bool Found;
        const char* Value;
    } cases[] = {
        {"plain", {"[S]", "K=v"}, "K", true, "v"},
        {"key in other case", {"[S]", "k=v"}, "K", true, "v"},
        {"header in other case", {"[s]", "K=v"}, "K", false, ""},
        {"header with blanks", {"[S] ", "K=v"}, "K", false, ""},
        {"key outside the section", {"K=v", "[S]"}, "K", false, ""},
        {"header followed by a header", {"[S]", "[T]", "K=v"}, "K", false, ""},
        {"section entered again", {"[S]", "[T]", "K=t", "[S]", "K=s"}, "K", true, "s"},
        {"its own header again leaves it", {"[S]", "[S]", "K=v"}, "K", false, ""},
        {"longer key is another key", {"[S]", "KEY=x", "K=v"}, "K", true, "v"},
        {"blanks before = are no match", {"[S]", "K =x"}, "K", false, ""},
        {"value keeps blanks and =", {"[S]", "K= a=b  "}, "K", true, " a=b  "},
        {"first of two", {"[S]", "K=1", "K=2"}, "K", true, "1"},
        {"empty value", {"[S]", "K="}, "K", true, ""},
    };
    for (const auto& c : cases) {
        std::string value;
        EXPECT_EQ(UrlModifier::ReadListValue(c.Lines, "S", c.Key, value), c.Found) << c.Name;
        // The value after a miss is left unchecked, so the empty strings in those rows promise
        // nothing about it.
        if (c.Found) {
            EXPECT_EQ(value, c.Value) << c.Name;
        }
    }
}

TEST_F(UpdateList, LauncherEntryCases) {
    const struct {
        const char* Name;
        const char* Text;
        uint8_t Answer;
        // Loaded needs both an address and a version that parses. Without them the answer is still
        // csUpToDate, not csFailed, so Loaded is what tells a real match from an unusable list.
        bool Loaded;
        bool New;
        // The address is stored even when the version does not parse, as the row with VERSION=new
        // shows.
        const char* SetupUrl;
    } cases[] = {
        {"no URL", "[CLIENT_VESK]\nVERSION=9.0.0.0\n", csUpToDate, false, false, ""},
        {"equal", "[CLIENT_VESK]\nVERSION=5.1.0.7\nURL=http://h/s\n", csUpToDate, true, false, "http://h/s"},
        {"higher only in the fourth number", "[CLIENT_VESK]\nVERSION=5.1.0.9\nURL=u\n", csUpToDate, true, false, "u"},
        {"higher build", "[CLIENT_VESK]\nVERSION=5.1.1.0\nURL=u\n", csNewVersion, true, true, "u"},
        {"higher minor", "[CLIENT_VESK]\nVERSION=5.2.0.0\nURL=u\n", csNewVersion, true, true, "u"},
        {"lower major, higher rest", "[CLIENT_VESK]\nVERSION=4.9.9.9\nURL=u\n", csUpToDate, true, false, "u"},
        {"three numbers", "[CLIENT_VESK]\nVERSION=6.0.0\nURL=u\n", csNewVersion, true, true, "u"},
        {"header in other case", "[client_vesk]\nVERSION=9.0.0.0\nURL=u\n", csUpToDate, false, false, ""},
        {"keys in other case", "[CLIENT_VESK]\nversion=9.0.0.0\nurl=u\n", csNewVersion, true, true, "u"},
        {"header followed by a header", "[CLIENT_VESK]\n[V5_MAIN]\nVERSION=9.0.0.0\nURL=u\n", csUpToDate, false,
         false, ""},
        {"CR only", "[CLIENT_VESK]\rVERSION=9.0.0.0\rURL=u", csNewVersion, true, true, "u"},
        {"LF only", "[CLIENT_VESK]\nVERSION=9.0.0.0\nURL=u", csNewVersion, true, true, "u"},
        {"CR LF with empty lines", "\r\n[CLIENT_VESK]\r\n\r\nVERSION=9.0.0.0\r\nURL=u\r\n", csNewVersion, true, true,
         "u"},
        {"trailing blanks of the address kept", "[CLIENT_VESK]\nURL=http://h/s.exe  \nVERSION=9.0.0.0\n",
         csNewVersion, true, true, "http://h/s.exe  "},
        {"version that does not parse", "[CLIENT_VESK]\nVERSION=new\nURL=u\n", csUpToDate, false, false, "u"},
        {"no list at all", "<html>Not here</html>", csUpToDate, false, false, ""},
    };
    for (const auto& c : cases) {
        ResetCheckResults();
        TUpdateCheck check;
        EXPECT_EQ(check.ParseUpdateList(c.Text), c.Answer) << c.Name;
        EXPECT_EQ(check.ListLoaded, c.Loaded) << c.Name;
        EXPECT_EQ(check.NewVersion, c.New) << c.Name;
        EXPECT_EQ(LauncherSetupUrl, c.SetupUrl) << c.Name;
        EXPECT_EQ(UpToDate, !c.New) << c.Name;
        // Holds for every row, even the HTML page: it means that a text was gone through, not that
        // it was a usable list.
        EXPECT_TRUE(CheckFinished) << c.Name;
        // This is the running version cut to three numbers, not the one from the list.
        EXPECT_EQ(VersionText, "v 5.1.0") << c.Name;
    }
}

TEST_F(UpdateList, RawVersionTextAndTheListKeptForTheMerge) {
    EXPECT_EQ(Check.ParseUpdateList("[CLIENT_VESK]\r\nVERSION=5.2.0.1 \r\nURL=u\r\n[MODULE_HDD]\r\nVERSION=2.0.0.0\r\n"),
              csNewVersion);
    // The blank after the number does not stop the version from parsing, and the text is kept as
    // it came.
    EXPECT_EQ(Check.NewVersionText, "5.2.0.1 ");
    EXPECT_EQ(Check.UpdateList.ReadString("MODULE_HDD", "VERSION", ""), "2.0.0.0");
}

TEST_F(UpdateList, ASecondListIsRefused) {
    ASSERT_EQ(Check.ParseUpdateList("[CLIENT_VESK]\nVERSION=5.1.0.7\nURL=u\n[MODULE_HDD]\nURL=one\n"), csUpToDate);
    // Cleared between the two lists, so that whatever the refused one wrote would show up below.
    ResetCheckResults();
    EXPECT_EQ(Check.ParseUpdateList("[CLIENT_VESK]\nVERSION=9.0.0.0\nURL=v\n[MODULE_HDD]\nURL=two\n"), csFailed);
    EXPECT_FALSE(Check.NewVersion);
    EXPECT_FALSE(CheckFinished);
    EXPECT_EQ(LauncherSetupUrl, "");
    // The first list's sections stay as they were; nothing of the second is mixed in.
    EXPECT_EQ(Check.UpdateList.ReadString("MODULE_HDD", "URL", ""), "one");
}

TEST_F(UpdateList, TheListsServerHostGoesIntoTheSettings) {
    Check.ParseUpdateList("[CLIENT_VESK]\nVERSION=5.1.0.7\nURL=u\n[SERVERS]\nHost1=rs2.quillonade.example\n");
    EXPECT_EQ(Ini(), "rs2.quillonade.example");
    // Without one, the default host (a setting) is written.
    TUpdateCheck second;
    // The same file, which already holds the host from the first list, so the default has to
    // replace it.
    second.IniFileName = Check.IniFileName;
    LauncherLinks().ServerHost = "default.host.example";
    // This list has no address, so its launcher entry does not load; the host is written all the
    // same.
    second.ParseUpdateList("[CLIENT_VESK]\nVERSION=5.1.0.7\n");
    EXPECT_EQ(Ini(), "default.host.example");
}

TEST_F(UpdateList, AHostThatIsNoHostNameLeavesTheSettingsAsTheyWere) {
    const std::string before = "[USER]\n4=old.example\n9=443\n";
    // Each name breaks a rule: foreign characters, a hyphen at the start, an empty label, a letter
    // outside ASCII, or too great a length in all or in one label.
    for (const std::string& host :
         {std::string("evil.example;rm -rf ~"), std::string("a/b"), std::string("-lead.example"),
          std::string("two..dots"), std::string("host name"), std::string("h\xc3\xa9.example"),
          std::string(254, 'a'), std::string(64, 'a') + ".example"}) {
        qntest::WriteFileBytes(Check.IniFileName, std::vector<uint8_t>(before.begin(), before.end()));
        TUpdateCheck check;
        check.IniFileName = Check.IniFileName;
        check.ParseUpdateList("[SERVERS]\nHost1=" + host + "\n");
        // The whole file is compared byte for byte, so a refused host neither falls back to the
        // default one nor disturbs the other key.
        const auto after = qntest::ReadFileBytes(Check.IniFileName);
        EXPECT_EQ(std::string(after.begin(), after.end()), before) << host;
    }
}

TEST(HostNames, WhatCountsAsAHostName) {
    EXPECT_TRUE(IsValidHostName("rs1.quillonade.example"));
    EXPECT_TRUE(IsValidHostName("127.0.0.1"));
    EXPECT_TRUE(IsValidHostName("a-b"));
    // Three labels of 63, one of 61 and three dots make 189 + 61 + 3 = 253, which meets the DNS
    // limits for a label and for a whole name exactly.
    EXPECT_TRUE(IsValidHostName(std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                std::string(61, 'd')));  // 253
    EXPECT_FALSE(IsValidHostName(""));
    // DNS writes absolute names with a final dot, but here it counts as an empty last label and is
    // refused.
    EXPECT_FALSE(IsValidHostName("trailing."));
    EXPECT_FALSE(IsValidHostName("end-.example"));
    EXPECT_FALSE(IsValidHostName("host:443"));
    EXPECT_FALSE(IsValidHostName("under_score"));
}

}  // namespace
