/*
 * Checks two ternary trees: TTernarySearchTree, which collects keys and compiles them on request,
 * and the plain tree behind the TSTree functions, which takes keys directly. Keys added to the
 * first are found once BuildTree or BuildMatchTree has run; FindMatches then answers the keys that
 * the data begins with, and Find those equal to all of it. Small helpers turn the returned pointer
 * arrays into vectors of key numbers. Fixed cases cover order, errors and clearing, and two random
 * tests compare the compiled tree with a plain scan of the keys.
 */
#include "engine/recognizers/TernaryTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "platform/Exceptions.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Key = std::vector<uint16_t>;
// One above the largest byte value, which is why masked keys are made of 16-bit units.
constexpr uint16_t W = 256;  // a wildcard code as callers pass it

// Data pointers are small integers: the key's number.
void* Tag(intptr_t n) { return reinterpret_cast<void*>(n); }

std::vector<intptr_t> Answer(void** items, int32_t count) {
    std::vector<intptr_t> out;
    for (int32_t i = 0; i < count; ++i) out.push_back(reinterpret_cast<intptr_t>(items[i]));
    return out;
}

std::vector<intptr_t> Matches(TTernarySearchTree& t, const std::vector<uint8_t>& data) {
    // Starts from a pointer no search would return, so that on a miss the nullptr check shows
    // FindMatches reset it. It is not dereferenced, as Answer reads nothing for a count of 0 or
    // less.
    void** items = reinterpret_cast<void**>(1);
    int32_t count = -1;
    bool found = t.FindMatches(data.data(), static_cast<int32_t>(data.size()), items, count);
    EXPECT_EQ(found, count > 0);
    if (!found) {
        EXPECT_EQ(items, nullptr);
    }
    return Answer(items, count);
}

std::vector<intptr_t> Exact(TTernarySearchTree& t, const std::vector<uint8_t>& data) {
    // Null and 0 at the start make a search that leaves its outputs alone read as an empty answer.
    void** items = nullptr;
    int32_t count = 0;
    t.Find(data.data(), static_cast<int32_t>(data.size()), items, count);
    return Answer(items, count);
}

void AddSolid(TTernarySearchTree& t, const std::vector<uint8_t>& key, intptr_t tag) {
    t.AddSolidKey(key.data(), static_cast<int32_t>(key.size()), Tag(tag));
}

void AddMasked(TTernarySearchTree& t, const Key& key, intptr_t tag) {
    t.AddKey(key.data(), static_cast<int32_t>(key.size()), Tag(tag));
}

std::vector<uint8_t> B(const std::string& s) { return {s.begin(), s.end()}; }

TEST(TernarySearchTree, SolidKeysAnswerPrefixesShortestFirstAndExactKeys) {
    TTernarySearchTree t;
    AddSolid(t, {0x4D, 0x5A}, 1);
    AddSolid(t, {0x4D, 0x5A, 0x50}, 2);
    AddSolid(t, {0x4D, 0x5A}, 3);  // same bytes, other data: both answered in order
    // The second pass builds the match tree over the search tree without clearing, and the same
    // keys must give the same answers.
    for (bool match : {false, true}) {
        SCOPED_TRACE(match ? "match tree" : "search tree");
        if (match)
            t.BuildMatchTree(2000, true, false);
        else
            t.BuildTree(2000, true, true);
        EXPECT_THAT(Matches(t, {0x4D, 0x5A, 0x50, 0x78}), ElementsAre(1, 3, 2));
        EXPECT_THAT(Matches(t, {0x4D, 0x5A}), ElementsAre(1, 3));
        EXPECT_THAT(Matches(t, {0x4D}), IsEmpty());  // data shorter than every key
        EXPECT_THAT(Matches(t, {}), IsEmpty());
        EXPECT_THAT(Matches(t, {0x4D, 0x5B}), IsEmpty());
        EXPECT_THAT(Exact(t, {0x4D, 0x5A}), ElementsAre(1, 3));
        EXPECT_THAT(Exact(t, {0x4D, 0x5A, 0x50}), ElementsAre(2));
        // Find wants the whole data to be a key, so the extra byte that Matches ignored above
        // makes this a miss.
        EXPECT_THAT(Exact(t, {0x4D, 0x5A, 0x50, 0x78}), IsEmpty());
    }
}

TEST(TernarySearchTree, ExtensionKeysFindOnlyTheWholeWord) {
    TTernarySearchTree t;
    AddSolid(t, B("TIF"), 1);
    AddSolid(t, B("TIFF"), 2);
    AddSolid(t, B("JPG"), 3);
    t.BuildTree(2000, false, true);
    EXPECT_THAT(Exact(t, B("TIF")), ElementsAre(1));
    EXPECT_THAT(Exact(t, B("TIFF")), ElementsAre(2));
    EXPECT_THAT(Exact(t, B("TI")), IsEmpty());
    EXPECT_THAT(Exact(t, B("TIFFX")), IsEmpty());
    EXPECT_THAT(Exact(t, B("JPG")), ElementsAre(3));
    // The longest path equals the length of the longest key, "TIFF".
    EXPECT_EQ(t.GetLongestPath(), 4);
    EXPECT_GT(t.GetPathsCount(), 0);
}

TEST(TernarySearchTree, WildcardPositionsMatchAnyByte) {
    TTernarySearchTree t;
    AddMasked(t, {0x00, W, 0x01}, 1);
    AddMasked(t, {W, 0x7F}, 2);  // a first wildcard is accepted
    t.BuildMatchTree(2000, true, false);
    // Key 1 takes any middle byte between 00 and 01; key 2 needs just 7F in second place and
    // ignores what follows. The data satisfies both, and each of the next checks breaks one of
    // them.
    EXPECT_THAT(Matches(t, {0x00, 0x7F, 0x01}), ElementsAre(1, 2));
    EXPECT_THAT(Matches(t, {0x00, 0x00, 0x01}), ElementsAre(1));
    EXPECT_THAT(Matches(t, {0x00, 0x7F, 0x02}), ElementsAre(2));
    EXPECT_THAT(Matches(t, {0x00, 0x7F}), ElementsAre(2));
    EXPECT_THAT(Matches(t, {0x00}), IsEmpty());
}

TEST(TernarySearchTree, KeyAndBuildErrors) {
    TTernarySearchTree t;
    Key bad = {0x41, W};
    // FAIL is reached when nothing was thrown, so a missing error fails the test instead of
    // passing unnoticed.
    try {
        t.AddKey(bad.data(), 2, Tag(1));
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid key, last character must not be an ANY_CHAR mask");
    }
    // A rejected key must leave no trace in the key list.
    EXPECT_EQ(t.GetKeysCount(), 0);
    t.AddSolidKey(nullptr, 0, Tag(9));  // nothing
    EXPECT_EQ(t.GetKeysCount(), 0);

    // A leading wildcard is fine for AddKey; it is BuildTree that refuses it.
    AddMasked(t, {W, 0x41}, 1);
    try {
        t.BuildTree(2000, false, false);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Key could not be sparse. Use BuildMatchTree for sparse keys.");
    }
    EXPECT_THAT(Matches(t, {0x00, 0x41}), IsEmpty());  // nothing was built
    // The failed build kept the key, so the match tree can be built without adding it again.
    t.BuildMatchTree(2000, false, false);
    EXPECT_THAT(Matches(t, {0x00, 0x41}), ElementsAre(1));
}

TEST(TernarySearchTree, ClearTreeKeepsKeysAndClearDropsThem) {
    TTernarySearchTree never;
    EXPECT_THAT(Matches(never, {1, 2, 3}), IsEmpty());

    TTernarySearchTree t;
    AddSolid(t, B("ab"), 1);
    t.BuildTree(2, false, false);
    EXPECT_GT(t.GetNodesCount(), 0);
    t.ClearTree();
    EXPECT_THAT(Matches(t, B("ab")), IsEmpty());
    EXPECT_EQ(t.GetNodesCount(), 0);
    // Adding after ClearTree joins the keys kept from before, so the next build answers both 1 and
    // 2.
    AddSolid(t, B("abc"), 2);
    t.BuildMatchTree(2, false, false);
    EXPECT_THAT(Matches(t, B("abcd")), ElementsAre(1, 2));
    t.Clear();
    // Building with no keys must succeed and give a tree that finds nothing.
    t.BuildTree(2, false, false);
    EXPECT_THAT(Matches(t, B("abcd")), IsEmpty());
    EXPECT_EQ(t.GetMaxKeyLength(), 0);
}

// The keys of Keys that match Data: each concrete byte equal, the key not longer than Data.
std::vector<intptr_t> BruteForce(const std::vector<Key>& Keys, const std::vector<uint8_t>& Data) {
    std::vector<intptr_t> expected;
    for (size_t k = 0; k < Keys.size(); ++k) {
        // A key longer than the data fails at once, which also stops the loop below from reading
        // past the data. Results come in ascending key number, so callers sort the tree's answer
        // before comparing.
        bool ok = Keys[k].size() <= Data.size();
        for (size_t p = 0; ok && p < Keys[k].size(); ++p) ok = Keys[k][p] == W || Keys[k][p] == Data[p];
        if (ok) expected.push_back(static_cast<intptr_t>(k));
    }
    return expected;
}

// Random buffers of MinLength to MaxLength bytes over a small alphabet, every
// second one made to match one of the keys.
std::vector<uint8_t> Probe(std::mt19937& Random, const std::vector<Key>& Keys, int Index, size_t MinLength,
                           size_t MaxLength) {
    std::vector<uint8_t> data(MinLength + Random() % (MaxLength - MinLength + 1));
    // Keys use the values 0 to 3, so a 4 here can be matched by a wildcard alone.
    for (auto& b : data) b = static_cast<uint8_t>(Random() % 5);
    // Even indexes copy a key's concrete bytes over the start. A buffer shorter than the key
    // receives just the part that fits and may still miss.
    if (!data.empty() && Index % 2 == 0) {
        const Key& key = Keys[Random() % Keys.size()];
        for (size_t p = 0; p < key.size() && p < data.size(); ++p)
            if (key[p] != W) data[p] = static_cast<uint8_t>(key[p]);
    }
    return data;
}

// The compiled match tree against a plain scan of every key, over random key
// sets with wildcards and buffers that are made to match some keys.
TEST(TernarySearchTree, MatchTreeAgreesWithBruteForce) {
    // The fixed seed makes every run use the same keys and buffers, so a failing round can be
    // repeated.
    std::mt19937 random(4242);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TTernarySearchTree t;
        std::vector<Key> keys;
        const int keyCount = 1 + static_cast<int>(random() % 40);
        const bool solid = round % 4 == 0;
        for (int k = 0; k < keyCount; ++k) {
            Key key(1 + random() % 8);
            for (auto& c : key) {
                c = static_cast<uint16_t>(random() % 4);  // a small alphabet, so keys share prefixes
                if (!solid && random() % 3 == 0) c = W;
            }
            // The last byte is drawn again without a wildcard, because AddKey rejects a key that
            // ends in one.
            key.back() = static_cast<uint16_t>(random() % 4);
            keys.push_back(key);
            // Key 0 is stored with a data pointer of value 0 and must still be answered like the
            // others.
            AddMasked(t, key, k);
        }
        // Every fourth round has solid keys. Of these, rounds 0, 8, 16 and so on use BuildTree and
        // the rest the match tree, which also serves the rounds with wildcards.
        if (solid && round % 8 == 0)
            t.BuildTree(3, true, true);
        else
            t.BuildMatchTree(3, true, round % 5 == 0);
        for (int probe = 0; probe < 200; ++probe) {
            // Lengths 0 to 9 around keys of 1 to 8 bytes cover empty, too short, exact and longer
            // data.
            const std::vector<uint8_t> data = Probe(random, keys, probe, 0, 9);
            std::vector<intptr_t> got = Matches(t, data);
            if (solid) {
                // Without wildcards the walk reads left to right: shorter keys first.
                for (size_t i = 1; i < got.size(); ++i)
                    EXPECT_LE(keys[got[i - 1]].size(), keys[got[i]].size());
            }
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got, BruteForce(keys, data));
        }
    }
}

// Key sets like the file signatures: every key has real bytes at 0 and 1,
// or (behind four wildcards or other bytes) at 4 and 5, so the tree looks at
// those pairs before it walks. Its answers are still those of a plain scan,
// on buffers long enough for the pairs and on shorter ones.
TEST(TernarySearchTree, MatchTreeWithLeadingPairsAgreesWithBruteForce) {
    std::mt19937 random(1717);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TTernarySearchTree t;
        std::vector<Key> keys;
        const int keyCount = 1 + static_cast<int>(random() % 30);
        for (int k = 0; k < keyCount; ++k) {
            const bool second = random() % 3 == 0;
            // Keys of the second kind have at least six bytes so that positions 4 and 5 exist; the
            // lengths are 6 to 11, against 2 to 7 for the first kind.
            Key key((second ? 6 : 2) + random() % 6);
            for (size_t p = 0; p < key.size(); ++p) {
                key[p] = static_cast<uint16_t>(random() % 4);
                const bool pair = second ? (p == 4 || p == 5) : p < 2;
                if (!pair && random() % 3 == 0) key[p] = W;
            }
            // This may redraw a byte of the pair, but with a concrete value again, so the pair
            // stays free of wildcards.
            key.back() = static_cast<uint16_t>(random() % 4);
            keys.push_back(key);
            AddMasked(t, key, k);
        }
        t.BuildMatchTree(3, true, false);
        for (int probe = 0; probe < 300; ++probe) {
            // One probe in ten may be shorter than six bytes. Those have odd indexes, so they stay
            // random; the others are long enough to hold both pairs.
            const std::vector<uint8_t> data = Probe(random, keys, probe, probe % 10 == 1 ? 0 : 6, 14);
            std::vector<intptr_t> got = Matches(t, data);
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got, BruteForce(keys, data));
        }
    }
}

TEST(PlainTernaryTree, BuildInsertFindAndDestroy) {
    TTSTreeData data = {{B("delta"), 4}, {B("alpha"), 1}, {B("alp"), 7}, {B("charlie"), 3}, {B("alpha"), 9}};
    TTSTreeNode* root = TSTree_Build(data);
    ASSERT_NE(root, nullptr);
    std::vector<uint32_t> items;
    auto find = [&](const std::string& key) {
        TSTree_Find(root, reinterpret_cast<const uint8_t*>(key.data()), static_cast<int32_t>(key.size()), items);
        return items;
    };
    EXPECT_THAT(find("alp"), ElementsAre(7));
    EXPECT_THAT(find("charlie"), ElementsAre(3));
    EXPECT_THAT(find("alph"), IsEmpty());
    EXPECT_THAT(find("bravo"), IsEmpty());
    EXPECT_THAT(find(""), IsEmpty());
    // Just the number is checked for a key repeated in the build data, while "echo", inserted step
    // by step below, must answer in insertion order.
    EXPECT_EQ(find("alpha").size(), 2u);  // a key added twice answers both

    TSTree_Insert(root, B("echo"), 5);
    TSTree_Insert(root, B("echo"), 6);
    TSTree_Insert(root, B(""), 8);  // not inserted
    EXPECT_THAT(find("echo"), ElementsAre(5, 6));
    TSTree_Destroy(root);
    // Destroy also resets the caller's pointer, and the insertions below start again from that
    // null root.
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(TSTree_Build({}), nullptr);

    // Keys inserted in order make one long chain; lookups and freeing must not recurse over it.
    for (uint32_t i = 0; i < 20000; ++i) {
        uint8_t key[3] = {static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        TSTree_Insert(root, key, 3, i);
    }
    // 0x4E1F is 19999, the last key inserted and so the far end of the chain.
    uint8_t last[3] = {0, 0x4E, 0x1F};
    TSTree_Find(root, last, 3, items);
    EXPECT_THAT(items, ElementsAre(19999u));
    TSTree_Destroy(root);
}

}  // namespace
