/*
 * Checks how the status object hands its progress and status texts to callers that bring a fixed
 * char buffer. Texts go in as wide strings and come out in the OEM code page, cut to the given
 * size with a closing NUL. A second test lets two threads write and read the same object and looks
 * for mixed texts.
 */
#include "ravelcore/StatusInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

using namespace ravelcore;

namespace {

TEST(StatusInfoTest, TextsAreOemCutToTheBufferAndEndInNul) {
    CStatusInfo status;
    status.SetProgress(5, 10, u"Searching for File Systems...");  // 29 characters
    char text[10];
    std::memset(text, 'x', sizeof text);
    uint64_t current = 0, maximum = 0;
    status.GetProgress(&current, &maximum, text, sizeof text);
    EXPECT_EQ(current, 5u);
    EXPECT_EQ(maximum, 10u);
    // Compares the whole buffer: nine characters and the NUL fill its 10 bytes, and a leftover 'x'
    // would show.
    EXPECT_EQ(std::string(text, sizeof text), std::string("Searching\0", 10));
    status.GetProgress(nullptr, nullptr, nullptr, 0);
    status.GetProgress(nullptr, &maximum, text, 0);  // no room: nothing written
    EXPECT_EQ(text[0], 'S');

    status.SetStatusText(u"caf\u00e9 \u20ac");
    char statusText[16];
    status.GetStatusText(statusText, sizeof statusText);
    // The accented letter is 0x82 in the OEM code page; the euro sign has no place there and
    // becomes "?".
    EXPECT_STREQ(statusText, "caf\x82 ?");
    status.GetStatusText(statusText, 1);
    EXPECT_STREQ(statusText, "");
}

// Two threads set and read both texts; every text read is one that was set.
TEST(StatusInfoTest, ReadersSeeOnlyTextsThatWereSet) {
    CStatusInfo status;
    const WideString a = u"short", b = u"a much longer status text than the other one";
    std::atomic<int> faults{0};
    auto run = [&](const WideString& mine, const WideString& theirs) {
        char text[128];
        for (int i = 0; i < 20000; ++i) {
            status.SetStatusText(i % 2 ? mine : theirs);
            status.SetProgress(i, i, i % 2 ? theirs : mine);
            // Each read follows a set by the same thread, so the initial text cannot turn up and
            // count as a fault.
            status.GetStatusText(text, sizeof text);
            const std::string seen = text;
            if (seen != "short" && seen != "a much longer status text than the other one") ++faults;
            status.GetProgress(nullptr, nullptr, text, sizeof text);
            const std::string progress = text;
            if (progress != "short" && progress != "a much longer status text than the other one") ++faults;
        }
    };
    std::thread first(run, a, b), second(run, b, a);
    first.join();
    second.join();
    EXPECT_EQ(faults, 0);
}

}  // namespace
