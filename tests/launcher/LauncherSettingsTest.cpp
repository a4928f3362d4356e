/*
 * Checks how the connection settings and the connection log are stored in an ini file and read
 * back. Tests either write a whole record and inspect the stored keys, or plant single values by
 * hand and see what the reader makes of them. Most values are stored scrambled, with random
 * numbers taken from a source the fixture seeds, which makes the written file repeatable. A record
 * is read only if key 0 holds the right marker; after that, bad values fall back one by one
 * without failing the read.
 */
#include "launcher/LauncherSettings.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <random>

#include "modulecommon/QnModulesCommon.h"
#include "platform/IniFiles.h"
#include "support/TestSupport.h"

using namespace QnModulesCommon;

namespace {

// A record for the round trip. SavePassword and AutoProxyRemember have to be on, because otherwise
// the passwords are written empty and the record read back could not equal this one.
TConnectionProperties FullRecord() {
    TConnectionProperties p;
    p.Host = "recovery.example.test";
    p.Port = 8443;
    p.UseProxy = true;
    p.ProxyHost = "proxy.example.test";
    p.ProxyPort = 3128;
    p.ProxyUserName = "puser";
    p.ProxyUserPassword = "ppass";
    p.UseProxyToResolveHost = true;
    p.UseCompression = false;
    p.PROXYVersion = SOCKS_5;
    p.UserEmail = "ann@example.test";
    p.UserName = "Ann";
    // The trailing bytes are a euro sign in UTF-8, so the round trip also covers text outside
    // ASCII.
    p.UserPassword = "s3cret \xE2\x82\xAC";
    p.BranchId = 7;
    p.SavePassword = true;
    p.AutoProxy = false;
    p.AutoProxyUser = "auser";
    p.AutoProxyPwd = "apass";
    p.AutoProxyRemember = true;
    return p;
}

// Opens the file afresh on each call, so it sees what is on disk at that moment.
std::string Unscrambled(const std::string& ini, const char* key) {
    return UnscrambleValue(TMemIniFile(ini).ReadString("USER", key, ""));
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixed seed gives each test the same random sequence from its start, which the byte
        // comparison with the golden file needs. The lambda is mutable because the generator it
        // holds advances with every call.
        SetScrambleRandom([g = std::mt19937(51)]() mutable { return static_cast<uint32_t>(g()); });
    }
    // Drops the seeded source so that it does not carry over into later tests.
    void TearDown() override { SetScrambleRandom(nullptr); }
    // Must stay declared before FIni, whose initializer uses it; members are initialized in
    // declaration order.
    qntest::TempDir FDir;
    std::string FIni = FDir.File("kestrune.ini");
};

TEST_F(Settings, FullRecordMatchesTheStoredFormAndReadsBack) {
    WriteConnectionPropertiesIni("USER", FullRecord(), FIni);
    const auto golden = qntest::ReadFileBytes(QN_TEST_DIR "/golden/user-section.ini");
    // Compares raw bytes, so a change in key order, in scrambling or in how many random numbers
    // are drawn shows up here.
    EXPECT_EQ(qntest::ReadFileBytes(FIni), golden);

    const TMemIniFile stored(FIni);
    // Keys are listed in file order, and the numbering has gaps: 8 and 16 are not written. The
    // branch id is not among them either, as it goes to a section of its own, USERBRANCH.
    const std::vector<std::string> keys = {"0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "9", "10",
                                           "11", "12", "13", "14", "15", "17", "18", "19", "20"};
    EXPECT_EQ(stored.ReadSection("USER"), keys);
    // Host and port are stored as plain text, unlike the values checked through Unscrambled below.
    EXPECT_EQ(stored.ReadString("USER", "4", ""), "recovery.example.test");
    EXPECT_EQ(stored.ReadString("USER", "9", ""), "8443");
    EXPECT_EQ(stored.ReadString("USERBRANCH", "Id", ""), "7");
    EXPECT_EQ(Unscrambled(FIni, "0"), "stored");
    EXPECT_EQ(Unscrambled(FIni, "14"), "2");
    // Flags have two stored spellings that must not be mixed: SavePassword under key 15 is "yes",
    // UseProxy under key 10 is "1".
    EXPECT_EQ(Unscrambled(FIni, "15"), "yes");
    EXPECT_EQ(Unscrambled(FIni, "10"), "1");

    TConnectionProperties back;
    ASSERT_TRUE(ReadConnectionPropertiesIni("USER", back, FIni));
    EXPECT_EQ(back, FullRecord());

    struct stat st;
    ASSERT_EQ(::stat(FIni.c_str(), &st), 0);
    // The mask keeps the permission bits only. The file holds passwords, so just its owner may
    // read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Settings, UnsavedSecretsAreWrittenEmpty) {
    TConnectionProperties p = FullRecord();
    p.SavePassword = false;
    p.AutoProxyRemember = false;
    WriteConnectionPropertiesIni("USER", p, FIni);
    // The keys still exist and hold a scrambled empty text: 2 for the user's password, 19 and 20
    // for the automatic proxy's login.
    EXPECT_EQ(Unscrambled(FIni, "2"), "");
    EXPECT_EQ(Unscrambled(FIni, "19"), "");
    EXPECT_EQ(Unscrambled(FIni, "20"), "");
    TConnectionProperties back;
    ASSERT_TRUE(ReadConnectionPropertiesIni("USER", back, FIni));
    EXPECT_EQ(back.UserPassword, "");
    EXPECT_EQ(back.AutoProxyUser + back.AutoProxyPwd, "");
    EXPECT_FALSE(back.SavePassword);
    EXPECT_EQ(back.UserName, "Ann");
}

TEST_F(Settings, WithoutTheMarkerNothingIsRead) {
    TIniFile ini(FIni);
    ini.WriteString("USER", "1", ScrambleValue("Ann"));
    ini.WriteString("USER", "4", "host.example.test");
    const TConnectionProperties before = FullRecord();
    // Four ways to lack the marker: no key 0 at all, wrong letter case, one character too many,
    // and text that is not a scrambled value.
    for (const std::string& marker : {std::string(), ScrambleValue("Stored"), ScrambleValue("stored!"), std::string("zz")}) {
        SCOPED_TRACE(marker);
        if (!marker.empty()) ini.WriteString("USER", "0", marker);
        TConnectionProperties p = before;
        EXPECT_FALSE(ReadConnectionPropertiesIni("USER", p, FIni));
        // A refused read must leave the caller's record exactly as it was, not half filled.
        EXPECT_EQ(p, before);
    }
}

TEST_F(Settings, MarkerAloneGivesTheDefaults) {
    TIniFile(FIni).WriteString("USER", "0", ScrambleValue("stored"));
    // Starts from a full record, so each default seen below was really assigned by the read and is
    // not a leftover.
    TConnectionProperties p = FullRecord();
    ASSERT_TRUE(ReadConnectionPropertiesIni("USER", p, FIni));
    EXPECT_EQ(p.Host, DefaultServerHost);
    EXPECT_EQ(p.Port, 443);
    EXPECT_EQ(p.ProxyPort, 80);
    EXPECT_EQ(p.BranchId, 1);
    EXPECT_EQ(p.PROXYVersion, HTTP_PROXY);
    EXPECT_FALSE(p.UseProxy);
    EXPECT_FALSE(p.UseProxyToResolveHost);
    EXPECT_TRUE(p.UseCompression);
    EXPECT_TRUE(p.SavePassword);
    EXPECT_TRUE(p.AutoProxy);
    EXPECT_TRUE(p.AutoProxyRemember);
    EXPECT_EQ(p.UserName + p.UserPassword + p.UserEmail + p.ProxyHost.str() + p.ProxyUserName.str() +
                  p.ProxyUserPassword.str() + p.AutoProxyUser + p.AutoProxyPwd,
              "");
}

TEST_F(Settings, HandEditedValuesReadAsDefaultsOrAreCut) {
    const std::string scrambledAbc = ScrambleValue("abc");
    const struct {
        const char* key;
        std::string stored;
        // The proxy version the record holds before the read. A number out of range keeps it ("-1"
        // leaves SOCKS_5), whereas text that is no number gives HTTP_PROXY even when the record
        // began as SOCKS_4.
        TPROXYVersion versionBefore;
        std::function<void(const TConnectionProperties&)> check;
    } cases[] = {
        {"9", "abc", SOCKS_4, [](auto& p) { EXPECT_EQ(p.Port, 443); }},
        {"9", "", SOCKS_4, [](auto& p) { EXPECT_EQ(p.Port, 443); }},
        {"9", "12x", SOCKS_4, [](auto& p) { EXPECT_EQ(p.Port, 443); }},
        {"11", scrambledAbc, SOCKS_4, [](auto& p) { EXPECT_EQ(p.ProxyPort, 80); }},
        {"11", "not hex", SOCKS_4, [](auto& p) { EXPECT_EQ(p.ProxyPort, 80); }},
        {"14", scrambledAbc, SOCKS_4, [](auto& p) { EXPECT_EQ(p.PROXYVersion, HTTP_PROXY); }},
        {"14", ScrambleValue("7"), HTTP_PROXY, [](auto& p) { EXPECT_EQ(p.PROXYVersion, HTTP_PROXY); }},
        {"14", ScrambleValue("-1"), SOCKS_5, [](auto& p) { EXPECT_EQ(p.PROXYVersion, SOCKS_5); }},
        {"14", ScrambleValue("1"), SOCKS_5, [](auto& p) { EXPECT_EQ(p.PROXYVersion, SOCKS_4A); }},
        {"5", ScrambleValue(std::string(300, 'h')), SOCKS_4,
         [](auto& p) { EXPECT_EQ(p.ProxyHost.str(), std::string(255, 'h')); }},
        {"7", ScrambleValue(std::string(256, 'p')), SOCKS_4,
         [](auto& p) { EXPECT_EQ(p.ProxyUserPassword.str(), std::string(255, 'p')); }},
        {"1", "0G" + scrambledAbc, SOCKS_4, [](auto& p) { EXPECT_EQ(p.UserName, ""); }},
        {"13", "zz", SOCKS_4, [](auto& p) { EXPECT_TRUE(p.UseCompression); }},
        {"15", ScrambleValue("Yes"), SOCKS_4, [](auto& p) { EXPECT_FALSE(p.SavePassword); }},
        {"10", ScrambleValue("yes"), SOCKS_4, [](auto& p) { EXPECT_FALSE(p.UseProxy); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("key ") + c.key + " = " + c.stored.substr(0, 12));
        // Each case needs a fresh file; otherwise the key of the previous case would still be
        // there and be read too.
        std::remove(FIni.c_str());
        TIniFile ini(FIni);
        ini.WriteString("USER", "0", ScrambleValue("stored"));
        ini.WriteString("USER", c.key, c.stored);
        TConnectionProperties p;
        p.PROXYVersion = c.versionBefore;
        // A damaged value does not fail the read: it still returns true, and only that field falls
        // back. Proxy texts that are too long are cut, 300 characters becoming 255.
        ASSERT_TRUE(ReadConnectionPropertiesIni("USER", p, FIni));
        c.check(p);
    }
}

TEST_F(Settings, SplitValueJoinsTheConnectionLog) {
    // The log has 41 + 173 + 7 = 221 characters, long enough for its scrambled form to spread over
    // keys 1, 2 and 3.
    const std::string log = "Connecting to recovery.example.test:443\r\n" + std::string(173, '.') + "refused";
    StoreConnectionLog(FIni, "CLOG", log);
    ASSERT_EQ(TMemIniFile(FIni).ReadString("CLOG", "3", "").size(), 50u);
    EXPECT_EQ(ReadSplitIniValue(FIni, "CLOG"), log);

    TIniFile ini(FIni);
    ini.WriteString("CLOG", "2", "");  // the log ends early: what is left does not unscramble to it
    EXPECT_NE(ReadSplitIniValue(FIni, "CLOG"), log);
    // An empty first piece means there is no log, even though key 3 is still filled.
    ini.WriteString("CLOG", "1", "");
    EXPECT_EQ(ReadSplitIniValue(FIni, "CLOG"), "");
    EXPECT_EQ(ReadSplitIniValue(FIni, "NOSUCH"), "");
    // Text that cannot be unscrambled reads as empty and is not returned raw.
    ini.WriteString("CLOG", "1", "12 not hex");
    EXPECT_EQ(ReadSplitIniValue(FIni, "CLOG"), "");
}

}  // namespace
