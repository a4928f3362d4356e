/*
 * Tests the RAID configuration checks, the target folder normaliser and the big-endian readers as
 * plain functions, then the adapter state that lives between RavelcoreLoad and RavelcoreUnload.
 * The plain tests are mostly tables of input and expected answer; Config builds a record and Check
 * picks the function by the level in it. The loaded tests work on the object AdapterState()
 * returns, so their fixture loads the library before a test body touches it.
 */
#include "ravelcore/AdapterState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ravelcore/RavelcoreLoad.h"
#include "ravelcore/RavelcoreTestSupport.h"
#include "ravelcore/StatusInfo.h"

using namespace ravelcore;

namespace {

// Members get drive ids from 1 in the order of the states, so Config(1, {1, 3, 1}) has memberCount
// 3 and ids 1, 2, 3. The loop has no bound of its own: pass at most 32 states.
tag_raidconfig Config(uint32_t level, std::vector<uint32_t> states, uint32_t layout = 0, uint32_t delay = 0,
                      uint32_t strip = 65536, uint32_t type = 1) {
    tag_raidconfig config;
    config.level = level;
    config.type = type;
    config.memberCount = static_cast<uint32_t>(states.size());
    config.stripSize = strip;
    config.raid5Layout = layout;
    config.raid5Delay = delay;
    for (size_t i = 0; i < states.size(); ++i) {
        config.members[i].driveId = static_cast<uint32_t>(i + 1);
        config.members[i].state = states[i];
    }
    return config;
}

// No row expects -1, so a row with a level not handled here fails instead of passing unnoticed.
int32_t Check(const tag_raidconfig& config) {
    switch (config.level) {
        case 1: return CheckStripedConfig(config);
        case 2: return CheckMirroredConfig(config);
        case 6: return CheckParityConfig(config);
        default: return -1;
    }
}

// The rows show the tolerance of each level: one lost member already gives 2 for RAID 0, a mirror
// needs one usable member, and RAID 5 survives one loss but not two. A strip of 1000 gives 100 for
// RAID 0 but 1 for RAID 5.
TEST(AdapterStateTest, ConfigurationChecks) {
    struct Case {
        const char* what;
        tag_raidconfig config;
        int32_t answer;
    } cases[] = {
        {"RAID 0, one member with read errors", Config(1, {1, 3, 1}), 0},
        {"RAID 0, one member not operable", Config(1, {1, 2, 1}), 2},
        {"RAID 0, one member undefined", Config(1, {0, 1, 1}), 2},
        {"RAID 0, strip 1000", Config(1, {1, 1, 1}, 0, 0, 1000), 100},
        {"RAID 0, type 3", Config(1, {1, 1}, 0, 0, 65536, 3), 100},
        {"RAID 1, removed and read errors", Config(2, {4, 3}), 0},
        {"RAID 1, not operable and removed", Config(2, {2, 4}), 2},
        {"RAID 1, no members", Config(2, {}), 1},
        {"RAID 1, type 0", Config(2, {1, 1}, 0, 0, 65536, 0), 100},
        {"RAID 5, one removed, layout 1", Config(6, {1, 1, 1, 4}, 1), 0},
        {"RAID 5, two removed", Config(6, {1, 1, 4, 4}, 1), 2},
        {"RAID 5, layout 3 without delay", Config(6, {1, 1, 1, 1}, 3, 0), 1},
        {"RAID 5, layout 6 with delay 2", Config(6, {1, 1, 1, 1}, 6, 2), 0},
        {"RAID 5, layout 0", Config(6, {1, 1, 1}, 0), 1},
        {"RAID 5, layout 7", Config(6, {1, 1, 1}, 7), 1},
        {"RAID 5, two members", Config(6, {1, 1}, 1), 1},
        {"RAID 5, strip 1000", Config(6, {1, 1, 1}, 1, 0, 1000), 1},
        {"RAID 5, type 3", Config(6, {1, 1, 1}, 1, 0, 65536, 3), 100},
    };
    for (const Case& c : cases) EXPECT_EQ(Check(c.config), c.answer) << c.what;

    // A member count beyond the 32 entries reads no further than they go.
    tag_raidconfig many = Config(1, std::vector<uint32_t>(32, 1));
    // Set after Config, which takes the count from the vector and would leave it at 32.
    many.memberCount = 0xFFFFFFFF;
    EXPECT_EQ(CheckStripedConfig(many), 0);
    many.level = 2;
    EXPECT_EQ(CheckMirroredConfig(many), 0);
    many.level = 6;
    many.raid5Layout = 1;
    // The same members pass the other two checks but get 2 here, as two removed members do above.
    // Layout 1 is needed first, because layout 0 answers 1.
    EXPECT_EQ(CheckParityConfig(many), 2);
}

TEST(AdapterStateTest, NormalizeTargetFolder) {
    struct Case {
        const char* folder;
        const char16_t* target;
    } cases[] = {
        {"", u""}, {nullptr, u""}, {"/x/", u"/x/"}, {"/x", u"/x/"}, {"D:\\saved\\", u"D:\\saved\\"},
        {"/home/caf\xc3\xa9", u"/home/caf\u00e9/"},
    };
    for (const Case& c : cases) {
        // Starts non-empty, so the empty and null folders prove that the old target is
        // overwritten.
        WideString target = u"old";
        NormalizeTargetFolder(c.folder, target);
        EXPECT_EQ(target, c.target) << (c.folder ? c.folder : "(null)");
    }
    WideString target;
    // The byte 0xFF cannot occur in UTF-8, so the conversion has to throw.
    EXPECT_THROW(NormalizeTargetFolder("/x\xff", target), std::runtime_error);
}

TEST(AdapterStateTest, ByteOrderReaders) {
    const uint8_t bytes[] = {0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00, 0xE9};
    EXPECT_EQ(ReadBigEndianU16(bytes), 0xFFFE);
    EXPECT_EQ(ReadBigEndianI16(bytes), -2);
    EXPECT_EQ(ReadBigEndianU32(bytes + 1), 0xFE010203u);  // any alignment
    EXPECT_EQ(ReadBigEndianU64(bytes + 2), 0x0102030405060708u);
    EXPECT_EQ(ReadBigEndianWChar(bytes + 10), u'\u00e9');
    for (size_t n : {1u, 2u, 4u, 8u}) {
        uint8_t out[8] = {};
        CopyReversedBytes(bytes + 2, out, n);
        // For n = 4 the source is 01 02 03 04, and out[0] must equal bytes[5], which is 04.
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], bytes[2 + n - 1 - i]) << n;
    }
    const uint8_t zeros[5] = {};
    // A length of 0 counts as all zero, although the first byte there is 0xFF.
    EXPECT_TRUE(IsZeroBuffer(bytes, 0));
    EXPECT_TRUE(IsZeroBuffer(zeros, 5));
    EXPECT_FALSE(IsZeroBuffer(bytes + 10, 2));
}

class AdapterStateLoadedTest : public ravelcoretest::RavelcoreFolderTest {
protected:
    void SetUp() override {
        RavelcoreFolderTest::SetUp();
        RavelcoreLoad();
    }
};

TEST_F(AdapterStateLoadedTest, ReadyOnlyWhenInitialisedAndNeitherCancellingNorShuttingDown) {
    CAdapterState& state = AdapterState();
    EXPECT_FALSE(IsAdapterReady());
    state.initialised = 1;
    EXPECT_TRUE(IsAdapterReady());
    state.cancel = 1;
    EXPECT_FALSE(IsAdapterReady());
    // Cleared again so that the next check sees the shutdown flag alone.
    state.cancel = 0;
    state.shutdown = 1;
    EXPECT_FALSE(IsAdapterReady());
    RavelcoreUnload();
    EXPECT_THROW(IsAdapterReady(), std::logic_error);
}

TEST_F(AdapterStateLoadedTest, StatusTextReachesTheStatusRecordAndTheCommandLockExcludes) {
    PostStatusText(u"Recovery process done");
    char text[64];
    StatusInfo().GetStatusText(text, sizeof text);
    EXPECT_STREQ(text, "Recovery process done");

    CTracedCriticalSection& lock = AdapterState().commandLock;
    lock.Enter("Test", __LINE__);
    // The owner may enter again, but each entry needs its own Leave; the lock is free only after
    // the second one below.
    EXPECT_TRUE(lock.TryEnter("Test", __LINE__));  // the owner again
    lock.Leave("Test", __LINE__);
    // Starts true, so the false seen below must come from TryEnter. The attempt needs another
    // thread because the owner would get in, and the join makes the plain bool safe to read.
    bool other = true;
    std::thread([&] { other = lock.TryEnter("Other", __LINE__); }).join();
    EXPECT_FALSE(other);
    lock.Leave("Test", __LINE__);
    std::thread([&] {
        other = lock.TryEnter("Other", __LINE__);
        if (other) lock.Leave("Other", __LINE__);
    }).join();
    EXPECT_TRUE(other);
}

}  // namespace
