#include <gtest/gtest.h>

#include <cstring>

#include "modulecommon/QnModulesCommonPlugin.h"

namespace {

struct TReceiver {
    int32_t Code = 0;
    std::string Msg;
};

bool OnError(void* Context, int32_t ErrorCode, const char* ErrorMsg) {
    auto* R = static_cast<TReceiver*>(Context);
    R->Code = ErrorCode;
    R->Msg = ErrorMsg;
    return true;
}

}  // namespace

// The code pointer comes first and gets the bound object as its first
// argument, the call's own arguments after it in order.
TEST(PluginEntriesTable, MethodPointerIsCodeThenContext) {
    TReceiver R;
    TPluginEntriesTable T;
    EXPECT_FALSE(T.OnPluginConnectionError.Assigned());
    T.OnPluginConnectionError = {&OnError, &R};
    void* Raw[2];
    std::memcpy(Raw, reinterpret_cast<const char*>(&T) + offsetof(TPluginEntriesTable, OnPluginConnectionError),
                sizeof Raw);
    EXPECT_EQ(Raw[0], reinterpret_cast<void*>(&OnError));
    EXPECT_EQ(Raw[1], &R);
    ASSERT_TRUE(T.OnPluginConnectionError.Assigned());
    EXPECT_TRUE(T.OnPluginConnectionError(-7, "lost"));
    EXPECT_EQ(R.Code, -7);
    EXPECT_EQ(R.Msg, "lost");
}

TEST(PluginEntriesTable, ErrorActionsAreOneBitPerValue) {
    const struct { TOnErrorAction Action; TOnErrorActions Bit; } Cases[] = {
        {eaSkip, 0x01}, {eaSkipAll, 0x02}, {eaOverwrite, 0x04}, {eaOverwriteAll, 0x08}, {eaRetry, 0x10}, {eaAbort, 0x20},
    };
    for (const auto& C : Cases) EXPECT_EQ(ErrorActionBit(C.Action), C.Bit) << int(C.Action);
    EXPECT_EQ(int(qnceAuthenticated), 10);
    EXPECT_EQ(int(qnceEnd), 11);
}

// A var text comes back cut to the caller's buffer and always terminated.
TEST(PluginEntriesTable, BufferCopiesAreCutAndTerminated) {
    char16_t name[4] = {u'x', u'x', u'x', u'x'};
    CopyToPluginBuffer<char16_t>(u"abcdef", name, 4);
    EXPECT_EQ(std::u16string(name), u"abc");
    char user[8] = "zzzzzzz";
    CopyToPluginBuffer<char>("ab", user, sizeof user);
    EXPECT_STREQ(user, "ab");
    CopyToPluginBuffer<char>("ab", user, 0);  // no capacity: untouched
    EXPECT_STREQ(user, "ab");
}
