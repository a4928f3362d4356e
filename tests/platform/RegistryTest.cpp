/*
 * Tests a registry kept in memory and filled from text in the registry editor's format. Text
 * arrives directly through RegistryLoadFromText, or through RegistryReload from the file that
 * QN_REGISTRY_FILE names, and is then read and changed through TRegistry. The store is shared by
 * the whole process, so the fixture clears it around each test.
 */
#include "platform/Registry.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Environment.h"
#include "support/TestSupport.h"

namespace {

// The binary value runs over two lines, 5 bytes and then 2, which makes 7. Zeta stands before
// alpha so that the order of the key names can be checked.
const char kDiskKey[] =
    "REGEDIT4\r\n"
    "\r\n"
    "; the disk information of an NT 4 machine\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\Disk]\r\n"
    "\"Information\"=hex:01,00,00,00,fe,\\\r\n"
    "  ff,0a\r\n"
    "\"Count\"=dword:0000001f\r\n"
    "\"Class\"=\"Disk \\\"Drive\\\" C:\\\\\"\r\n"
    "@=\"default\"\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\Disk\\Zeta]\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\Disk\\alpha]\r\n";

class Registry : public ::testing::Test {
protected:
    void SetUp() override { RegistryClear(); }
    void TearDown() override {
        // The variable would otherwise outlive the test and point a later reload at a file from a
        // finished test.
        DeleteEnvironmentVariable("QN_REGISTRY_FILE");
        RegistryClear();
    }
};

TEST_F(Registry, ReadsTheRegistryEditorFormat) {
    std::string error;
    ASSERT_TRUE(RegistryLoadFromText(kDiskKey, "disk.reg", error)) << error;
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\system\\DISK"));
    // The leading backslash is dropped, and the path keeps the caller's letter case, not that of
    // the file.
    EXPECT_EQ(reg.GetCurrentPath(), "system\\DISK");
    EXPECT_EQ(reg.GetDataSize("information"), 7);
    EXPECT_EQ(reg.GetDataType("Information"), rdBinary);
    uint8_t buf[16] = {};
    ASSERT_EQ(reg.ReadBinaryData("Information", buf, sizeof buf), 7);
    const uint8_t expected[] = {1, 0, 0, 0, 0xfe, 0xff, 0x0a};
    EXPECT_EQ(std::memcmp(buf, expected, 7), 0);
    EXPECT_EQ(reg.ReadInteger("COUNT"), 31);
    EXPECT_EQ(reg.ReadString("Class"), "Disk \"Drive\" C:\\");
    EXPECT_EQ(reg.GetDataSize("Class"), 17) << "a string counts its terminating zero";
    EXPECT_EQ(reg.ReadString(""), "default");
    // Values come in the order of the file, and the default value, written as @, has an empty
    // name.
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"Information", "Count", "Class", ""}));
    // Keys come sorted without regard to case; by plain character codes Zeta would stand first.
    EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"alpha", "Zeta"}));
    EXPECT_EQ(reg.GetDataSize("Missing"), -1);
    EXPECT_EQ(reg.ReadString("Missing"), "");
    // A missing string or binary value gives an empty result without raising, unlike the missing
    // integer below.
    EXPECT_EQ(reg.ReadBinaryData("Missing", buf, sizeof buf), 0);

    // Wrong types, short buffers, missing integers and writes to a read-only key raise.
    const struct {
        std::function<void()> Call;
        const char* Message;
    } raises[] = {
        {[&] { reg.ReadString("Count"); }, "Invalid data type for 'Count'"},
        {[&] { reg.ReadInteger("Class"); }, "Invalid data type for 'Class'"},
        {[&] { reg.ReadBinaryData("Information", buf, 6); }, "Invalid data type for 'Information'"},
        {[&] { reg.ReadInteger("Missing"); }, "Failed to get data for 'Missing'"},
        {[&] { reg.WriteInteger("Count", 1); }, "Failed to set data for 'Count'"},
    };
    for (const auto& r : raises) {
        try {
            r.Call();
            // Reached only when the call returned normally, so a missing exception counts as a
            // failure.
            ADD_FAILURE() << "no exception for " << r.Message;
        } catch (const ERegistryException& e) {
            EXPECT_STREQ(e.what(), r.Message);
        }
    }
    // Deleting through a read-only key answers false, where writing raises.
    EXPECT_FALSE(reg.DeleteValue("Count"));

    // A key opened for writing takes new values; keys go with everything below them.
    ASSERT_TRUE(reg.OpenKey("\\SYSTEM\\Disk", false));
    // A negative number must survive being stored as a dword.
    reg.WriteInteger("Count", -2);
    EXPECT_EQ(reg.ReadInteger("count"), -2);
    // Without a leading backslash the path is taken from the open key, and true creates both
    // missing levels.
    ASSERT_TRUE(reg.OpenKey("New\\Deep", true));
    EXPECT_EQ(reg.GetCurrentPath(), "SYSTEM\\Disk\\New\\Deep");
    reg.CloseKey();
    // With no key open, the path is taken from the root.
    EXPECT_TRUE(reg.KeyExists("SYSTEM\\Disk\\new\\deep"));
    EXPECT_TRUE(reg.DeleteKey("SYSTEM\\Disk\\New"));
    EXPECT_FALSE(reg.KeyExists("SYSTEM\\Disk\\New\\Deep"));
    EXPECT_FALSE(reg.OpenKeyReadOnly("SYSTEM\\Nothing"));
    // The same path is looked up under another root, where nothing was loaded.
    reg.SetRootKey(HKEY_CURRENT_USER);
    EXPECT_FALSE(reg.KeyExists("SYSTEM\\Disk"));
}

TEST_F(Registry, MalformedTextIsRefusedWholeWithItsLine) {
    std::string error;
    // A good text goes in first, so that the end of the test can show the refused ones changed
    // nothing.
    ASSERT_TRUE(RegistryLoadFromText("[HKEY_CURRENT_USER\\K]\n\"Kept\"=dword:1\n", "good.reg", error));
    const struct {
        const char* Text;
        const char* Error;
    } cases[] = {
        {"\"v\"=dword:1\n", "bad.reg:1: a value before the first key"},
        {"[HKEY_NOWHERE\\K]\n", "bad.reg:1: unknown root key"},
        {"[HKEY_CURRENT_USER\\K\n", "bad.reg:1: a key line ends in ']'"},
        {"[HKEY_CURRENT_USER\\K]\n\"New\"=dword:1\n\"v\"=dword:123456789\n", "bad.reg:3: dword takes 1 to 8 hex digits"},
        {"[HKEY_CURRENT_USER\\K]\n\"v\"=hex:01,0x2\n", "bad.reg:2: binary data takes hex bytes"},
        {"[HKEY_CURRENT_USER\\K]\n\"v\"=hex:01,\\\n  02,\\\n  zz\n", "bad.reg:2: binary data takes hex bytes"},
        {"[HKEY_CURRENT_USER\\K]\n\"v\"=hex:01,\\\n", "bad.reg:2: binary data takes hex bytes"},
        {"[HKEY_CURRENT_USER\\K]\n\"v=\"x\"\n", "bad.reg:2:"},
        {"[HKEY_CURRENT_USER\\K]\n\"v\"=\"open\n", "bad.reg:2: unterminated quote"},
        {"[HKEY_CURRENT_USER\\K]\n\"v\"=hex(2):41,00\n", "bad.reg:2: unknown value data"},
        {"[HKEY_CURRENT_USER\\K]\nplain text\n", "bad.reg:2: neither a key, a value nor a comment"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(RegistryLoadFromText(c.Text, "bad.reg", error)) << c.Text;
        EXPECT_EQ(error.rfind(c.Error, 0), 0u) << error;
    }
    TRegistry reg;
    // No root key is set here; the key is found under HKEY_CURRENT_USER, the root a new TRegistry
    // starts with.
    ASSERT_TRUE(reg.OpenKeyReadOnly("K"));
    EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"Kept"}) << "nothing of the refused texts is kept";
}

// A long continued binary value is joined whole, part by part.
TEST_F(Registry, LongContinuedBinaryValuesAreJoinedWhole) {
    constexpr int kLines = 160000;
    std::string text = "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"Big\"=hex:";
    // Even lines add 0C and odd ones ab, each continued by a backslash. With the closing 7f that
    // makes 160001 bytes, and the last continued line, 159999, is odd and so holds ab.
    for (int i = 0; i < kLines; ++i) text += i % 2 ? "ab,\\\n" : "0C,\\\n";
    text += "7f\n";
    std::string error;
    ASSERT_TRUE(RegistryLoadFromText(text, "big.reg", error)) << error;
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("K"));
    ASSERT_EQ(reg.GetDataSize("Big"), kLines + 1);
    std::vector<uint8_t> big(kLines + 1);
    ASSERT_EQ(reg.ReadBinaryData("Big", big.data(), kLines + 1), kLines + 1);
    EXPECT_EQ(big[0], 0x0C);
    EXPECT_EQ(big[kLines - 1], 0xAB);
    EXPECT_EQ(big[kLines], 0x7F);
}

TEST_F(Registry, EmptyUntilTheFileNamedByTheEnvironmentIsRead) {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    RegistryReload();
    EXPECT_FALSE(reg.KeyExists("SYSTEM"));
    // Having no file to read is not an error.
    EXPECT_EQ(RegistryLoadError(), "");

    qntest::TempDir dir;
    const std::string text = kDiskKey;
    qntest::WriteFileBytes(dir.File("r.reg"), std::vector<uint8_t>(text.begin(), text.end()));
    SetEnvironmentVariable("QN_REGISTRY_FILE", dir.File("r.reg"));
    RegistryReload();
    EXPECT_EQ(RegistryLoadError(), "");
    ASSERT_TRUE(reg.OpenKeyReadOnly("SYSTEM\\Disk"));
    EXPECT_EQ(reg.ReadInteger("Count"), 31);

    const std::string bad = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"x\"=dword:zz\n";
    qntest::WriteFileBytes(dir.File("r.reg"), std::vector<uint8_t>(bad.begin(), bad.end()));
    RegistryReload();
    EXPECT_EQ(RegistryLoadError(), dir.File("r.reg") + ":3: dword takes 1 to 8 hex digits, not 'zz'");
    EXPECT_FALSE(reg.KeyExists("\\A"));
    // A failed reload leaves the store empty: the keys of the earlier good file are gone as well.
    // A text refused by RegistryLoadFromText, in contrast, leaves the older contents in place.
    EXPECT_FALSE(reg.KeyExists("\\SYSTEM"));
}

}  // namespace
