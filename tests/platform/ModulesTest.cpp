/*
 * Tests loading a shared library, finding a function in it and freeing it. After each kind of
 * failure the tests look at GetLoaderErrorText, which must name what could not be found or loaded.
 */
#include "platform/Modules.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace {

TEST(Modules, LoadCallAndFree) {
    HMODULE module = LoadLibrary(QN_STAMPED_MODULE);
    ASSERT_NE(module, nullptr) << GetLoaderErrorText();
    // A successful load leaves no error text behind.
    EXPECT_EQ(GetLoaderErrorText(), "");
    // The cast must match the export's real signature, as nothing checks it.
    auto answer = reinterpret_cast<int (*)()>(GetProcAddress(module, "QnStampedModuleAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
    EXPECT_NE(GetLoaderErrorText().find("NoSuchExport"), std::string::npos) << GetLoaderErrorText();
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(Modules, FailuresCarryTheLoadersText) {
    qntest::TempDir dir;
    const std::string notLibrary = dir.File("text.so");
    qntest::WriteFileBytes(notLibrary, {'h', 'e', 'l', 'l', 'o', '\n'});
    // One name does not exist, the other is a plain text file.
    for (const std::string& name : {dir.File("missing.so"), notLibrary}) {
        EXPECT_EQ(LoadLibrary(name), nullptr) << name;
        EXPECT_NE(GetLoaderErrorText().find(name), std::string::npos) << GetLoaderErrorText();
    }
    // An empty name must not hand out the program itself.
    EXPECT_EQ(LoadLibrary(""), nullptr);
    EXPECT_NE(GetLoaderErrorText(), "");
    EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);
    EXPECT_FALSE(FreeLibrary(nullptr));
}

}  // namespace
