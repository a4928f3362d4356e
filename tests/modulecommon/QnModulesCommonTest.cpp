/*
 * Checks the reversible text scrambling, the INI storage built on it, URL escaping and the
 * 255-character limit of proxy texts. The scrambler and INI tests share a fixture that swaps the
 * scrambler's random source for a seeded generator and takes it out again afterwards. Stored
 * values are read back through the matching functions or straight from the INI file, which pins
 * the key layout as well as the values.
 */
#include "modulecommon/QnModulesCommon.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <random>

#include "platform/Exceptions.h"
#include "platform/IniFiles.h"
#include "support/TestSupport.h"

using namespace QnModulesCommon;

namespace {

class SeededScrambler : public ::testing::Test {
protected:
    void SetUp() override {
        // The generator lives in the lambda's own capture, hence mutable. Each draw moves it on,
        // so two scrambles within a test differ while every run repeats the same sequence.
        SetScrambleRandom([g = std::mt19937(51)]() mutable { return static_cast<uint32_t>(g()); });
    }
    // The random source outlives the fixture object, so it has to be taken out here or later tests
    // would draw from it too.
    void TearDown() override { SetScrambleRandom(nullptr); }
};

using Scrambler = SeededScrambler;

TEST_F(Scrambler, LengthsRoundTripAndFreshPrefixes) {
    const std::string utf8 = "P\xC3\xA4sswort \xE2\x82\xAC \xF0\x9F\x94\x91";
    // Two digits per byte, four prefix bytes, and the text filled up to at least 100 bytes: "x"
    // gives 2 x (4 + 100) = 208 digits, 101 characters give 210 and 300 give 608.
    const struct {
        std::string value;
        size_t digits;
    } cases[] = {
        {"", 208},
        {"x", 208},
        {std::string(100, 'a'), 208},
        {std::string(101, 'b'), 210},
        {std::string(300, 'c'), 608},
        {utf8, 208},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.size());
        const std::string a = ScrambleValue(c.value);
        const std::string b = ScrambleValue(c.value);
        EXPECT_EQ(a.size(), c.digits);
        EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_NE(a, b);
        EXPECT_EQ(UnscrambleValue(a), c.value);
        EXPECT_EQ(UnscrambleValue(b), c.value);
    }
}

TEST_F(Scrambler, ReadsLowerCaseAndIgnoresAnOddLastDigit) {
    std::string s = ScrambleValue("stored");
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The appended digit makes 209, so the last one has no partner and must be dropped without an
    // error.
    EXPECT_EQ(UnscrambleValue(s + "7"), "stored");
}

TEST_F(Scrambler, ChangedPrefixChangesEveryFollowingByte) {
    // The running key carries the random prefix into the whole text, so two
    // stored copies of one password share no visible run.
    const std::string a = ScrambleValue("secret");
    const std::string b = ScrambleValue("secret");
    int same = 0;
    // The first eight digits are the four prefix bytes. From there 100 pairs are compared; by
    // chance about one in 256 matches, so a limit of ten leaves ample room while a repeated key
    // stream would fail.
    for (size_t i = 8; i < a.size(); i += 2) same += a.compare(i, 2, b, i, 2) == 0;
    EXPECT_LT(same, 10);
}

TEST(ScramblerErrors, NonHexRaisesAndShortTextsAreEmpty) {
    // The 208-character case hides a sign in its last pair, and "1 2 " has blanks in second place:
    // both would slip past a lenient number parser.
    for (const std::string& bad : {std::string("zz"), std::string("0G"), std::string(206, '0') + "-1", std::string("1 2 ")})
        EXPECT_THROW(UnscrambleValue(bad), EConvertError) << bad;
    // Fewer than five bytes: nothing beyond the random prefix.
    for (const char* shortText : {"", "A", "00112233", "001122334"}) EXPECT_EQ(UnscrambleValue(shortText), "") << shortText;
}

using IniHelpers = SeededScrambler;

TEST_F(IniHelpers, FtpSettingsRoundTripAndMissingSection) {
    qntest::TempDir dir;
    const std::string ini = dir.File("module.ini");
    for (bool passive : {true, false}) {
        StoreFtpSettings(ini, "HDDFTP", "ftp://host/dir", "user", "p@ss", passive);
        std::string a, u, p;
        // Starts as the opposite of the stored flag, so a retrieve that left it alone would be
        // noticed.
        bool pv = !passive;
        RetrieveFtpSettings(ini, "hddftp", a, u, p, pv);
        EXPECT_EQ(a, "ftp://host/dir");
        EXPECT_EQ(u, "user");
        EXPECT_EQ(p, "p@ss");
        EXPECT_EQ(pv, passive);
    }
    TMemIniFile stored(ini);
    // The second round wrote the same four keys again, so no extra ones may have appeared.
    EXPECT_EQ(stored.ReadSection("HDDFTP"), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(stored.ReadString("HDDFTP", "3", "").size(), 208u);

    // The outputs start filled, which shows that a missing section clears them instead of leaving
    // old values.
    std::string a = "x", u = "x", p = "x";
    bool pv = true;
    RetrieveFtpSettings(ini, "PHOTOFTP", a, u, p, pv);
    EXPECT_EQ(a + u + p, "");
    EXPECT_FALSE(pv);

    // One value that is not hex is enough to raise; the absent keys beside it do not raise, as the
    // empty section above shows.
    TIniFile(ini).WriteString("PHOTOFTP", "2", "not hex");
    EXPECT_THROW(RetrieveFtpSettings(ini, "PHOTOFTP", a, u, p, pv), EConvertError);
}

TEST_F(IniHelpers, ConnectionLogIsCutInto200CharacterKeys) {
    qntest::TempDir dir;
    const std::string ini = dir.File("launcher.ini");
    // 221 characters scramble to 2 x (4 + 221) = 450 digits.
    const std::string log = std::string(220, 'L') + "!";
    StoreConnectionLog(ini, "CLOG", log);
    TMemIniFile stored(ini);
    // 450 digits split into 200 + 200 + 50, and an empty fourth key follows the last piece.
    EXPECT_EQ(stored.ReadSection("CLOG"), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(stored.ReadString("CLOG", "1", "").size(), 200u);
    EXPECT_EQ(stored.ReadString("CLOG", "2", "").size(), 200u);
    EXPECT_EQ(stored.ReadString("CLOG", "3", "").size(), 50u);
    EXPECT_TRUE(stored.ValueExists("CLOG", "4"));
    EXPECT_EQ(stored.ReadString("CLOG", "4", "x"), "");
    // The pieces are cuts of one scrambled text with a single prefix in front, so they must be
    // joined in key order before unscrambling.
    EXPECT_EQ(UnscrambleValue(stored.ReadString("CLOG", "1", "") + stored.ReadString("CLOG", "2", "") +
                              stored.ReadString("CLOG", "3", "")),
              log);
}

TEST_F(IniHelpers, SettingsFilesAreOwnerOnlyAndOthersLoseAccessBeforeAWrite) {
    qntest::TempDir dir;
    const std::string fresh = dir.File("fresh.ini");
    StoreFtpSettings(fresh, "HDDFTP", "ftp://h", "u", "p", false);
    struct stat st;
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An existing file keeps its owner's bits; group and others lose theirs
    // before the password reaches it.
    const struct {
        mode_t Before, After;
    } cases[] = {{0644, 0600}, {0640, 0600}, {0666, 0600}, {0700, 0700}, {0600, 0600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Before);
        const std::string shared = dir.File("shared.ini");
        // The section already in the file shows later that storing adds to it and does not replace
        // it.
        qntest::WriteFileBytes(shared, {'[', 'A', ']', '\n'});
        ASSERT_EQ(::chmod(shared.c_str(), c.Before), 0);
        StoreFtpSettings(shared, "HDDFTP", "ftp://h", "u", "secret", false);
        ASSERT_EQ(::stat(shared.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.After);
        EXPECT_TRUE(TMemIniFile(shared).SectionExists("A"));
        EXPECT_TRUE(TMemIniFile(shared).SectionExists("HDDFTP"));
    }
}

TEST(URLEncode, KeepsLettersAndDigitsOnly) {
    EXPECT_EQ(URLEncode("Ab9"), "Ab9");
    // Each escaped byte becomes a percent sign and two upper-case digits; a space gives %20, not a
    // plus sign.
    EXPECT_EQ(URLEncode("a b@c:d/%"), "a%20b%40c%3Ad%2F%25");
    EXPECT_EQ(URLEncode("-_.~"), "%2D%5F%2E%7E");
    EXPECT_EQ(URLEncode("\xC3\xA4"), "%C3%A4");
    // The length is given because the text starts with a NUL, which would otherwise end it at
    // once.
    EXPECT_EQ(URLEncode(std::string("\0\xFF", 2)), "%00%FF");
}

TEST(ConnectionProperties, ProxyTextsAreCutTo255Characters) {
    TConnectionProperties p;
    p.ProxyHost = std::string(300, 'h');
    p.ProxyUserName = std::string(255, 'u');
    TConnectionProperties q = p;
    q.ProxyUserPassword = std::string(256, 'p');
    EXPECT_EQ(q.ProxyHost.str().size(), 255u);
    EXPECT_EQ(q.ProxyUserName.str().size(), 255u);
    EXPECT_EQ(q.ProxyUserPassword.str().size(), 255u);
    EXPECT_EQ(TShortText(std::string(400, 'x')).str().size(), 255u);
}

}  // namespace
