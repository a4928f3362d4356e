// HFS+ decomposition and name order: the generated tables, the routines'
// edge cases, and a catalog written by xorriso with thousands of mixed-case,
// accented and non-Latin names, whose keys must be in ascending order under
// our comparison and whose stored names must be our decomposition of the
// source names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "engine/hfs/HfsTestSupport.h"
#include "engine/hfs/QnHFSBTreeNodes.h"
#include "engine/hfs/QnHFSUnicode.h"
#include "engine/hfs/QnHFSUnicodeTables.h"
#include "platform/CodePages.h"
#include "support/TestSupport.h"

using namespace hfstest;

namespace {

WideString Decompose(const WideString& s) {
    WideString d;
    HFSUnicodeDecompose(s, d);
    return d;
}

}  // namespace

TEST(HFSUnicode, TablesHaveTheSizesHFSPlusUses) {
    int lengths[5] = {};
    for (int k = 0; k < HFS_DECOMPOSITION_KEYS; ++k) {
        // An entry stores just where its units begin, so its length is the distance to the next
        // entry's offset. The last key therefore needs one more entry behind it.
        const uint32_t n = HFSDecompositionIndex[k + 1].Offset - HFSDecompositionIndex[k].Offset;
        ASSERT_GE(n, 1u);
        ASSERT_LE(n, 4u);
        ++lengths[n];
        if (k > 0) {
            // Strictly ascending keys rule out duplicates and allow the table to be searched by
            // halving.
            EXPECT_LT(HFSDecompositionIndex[k - 1].Key, HFSDecompositionIndex[k].Key) << k;
        }
    }
    EXPECT_EQ(lengths[1], 17);
    EXPECT_EQ(lengths[2], 674);
    EXPECT_EQ(lengths[3], 215);
    EXPECT_EQ(lengths[4], 36);
    EXPECT_EQ(HFSDecompositionIndex[HFS_DECOMPOSITION_KEYS].Key, 0xFFFF);
    // The lengths above add up to this end offset: 17 + 2 * 674 + 3 * 215 + 4 * 36 = 2154.
    EXPECT_EQ(HFSDecompositionIndex[HFS_DECOMPOSITION_KEYS].Offset, 2154u);
    EXPECT_EQ(Decompose(u"\u00C0"), u"A\u0300");
    EXPECT_EQ(HFSDecompositionIndex[HFS_DECOMPOSITION_KEYS - 1].Key, 0xFB4E);

    // Ten pages after the 256 page starts.
    int pages = 0;
    for (int hi = 0; hi < 256; ++hi)
        if (HFSCaseFoldTable[hi] != 0) {
            // A nonzero page start is an index into the same table. Pages follow each other
            // without gaps, the first at 256 and the tenth at 2560, and 0 marks a high byte that
            // has no page.
            EXPECT_EQ(HFSCaseFoldTable[hi], 256 * (pages + 1)) << hi;
            ++pages;
        }
    EXPECT_EQ(pages, 10);
    EXPECT_EQ(HFSCaseFoldTable[256 + 'A'], 'a');
    // NUL folds to the highest value, which is why it sorts after all other characters in the
    // comparison test below.
    EXPECT_EQ(HFSCaseFoldTable[256 + 0], 0xFFFF);
}

TEST(HFSUnicode, DecomposeEdgeCases) {
    // The expected values are those of HFS+, not of current Unicode normalization, which would
    // turn U+0344 into U+0308 U+0301 and put U+0345 last for U+1F82. A general library routine
    // can't replace this one.
    const struct {
        WideString In, Out;
    } cases[] = {
        {u"A\u00C0", u"AA\u0300"},
        {u"\uFB4E", u"\u05E4\u05BF"},
        {u"\uFB4F", u"\uFB4F"},
        {u"", u""},
        {u"\u00BF\u00C0", u"\u00BFA\u0300"},  // just below the first key
        {u"\u1F82", u"\u03B1\u0345\u0313\u0300"},
        {u"\u2126", u"\u2126"},               // the letter-like symbols are kept
        {u"\uAC00", u"\uAC00"},               // Hangul is not in the table
        {u"\u0344", u"\u0308\u030D"},
    };
    for (const auto& c : cases) EXPECT_EQ(Decompose(c.In), c.Out) << Utf16ToUtf8(c.In);
}

TEST(HFSUnicode, CompareEdgeCases) {
    const struct {
        WideString A, B;
        // The result is exactly -1, 0 or 1, as the loop below compares it and its negation for
        // equality.
        int Expected;
    } cases[] = {
        {u"abc", u"ABC", 0},
        {u"a", u"b", -1},
        {u"ab", u"a", 1},
        {u"", u"", 0},
        {u"", u"a", -1},
        {u"a\u200Db", u"ab", 0},         // ignorable characters are skipped
        {u"\uFEFFab\u206F", u"AB", 0},
        {WideString(u"a\0", 2), u"az", 1},  // NUL sorts after every letter
        {WideString(u"\0", 1), u"\uFFFD", 1},
        {u"\u00C9cole", u"\u00E9COLE", 0},
        {u"\u0410", u"\u0430", 0},        // Cyrillic
        {u"\u10A0", u"\u10D0", 0},        // Georgian capitals fold as HFS+ catalogs fold them
        {u"\u2126", u"\u03C9", 1},        // the ohm sign stays apart from omega
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HFSFastUnicodeCompare(c.A, c.B), c.Expected) << Utf16ToUtf8(c.A) << " / " << Utf16ToUtf8(c.B);
        // Swapping the arguments must flip the sign, otherwise the place of a key would depend on
        // which side it is compared from.
        EXPECT_EQ(HFSFastUnicodeCompare(c.B, c.A), -c.Expected);
        // The buffer form takes lengths in UTF-16 units and must not stop at a NUL, which two of
        // the cases contain.
        EXPECT_EQ(HFSFastUnicodeCompareBuf(c.A.data(), c.B.data(), int32_t(c.A.size()), int32_t(c.B.size())),
                  c.Expected);
    }
}

TEST(HFSUnicode, MacRomanNames) {
    const uint8_t name[] = {'C', 'a', 'f', 0x8E, ' ', 0x86, 0xA5, 0xDB, 0xFF};
    // Nine bytes give nine units: accented letters come out precomposed, so this result is not yet
    // in the decomposed form in which HFS+ stores names.
    EXPECT_EQ(HFSMacRomanToWide(name, sizeof name), u"Caf\u00E9 \u00DC\u2022\u20AC\u02C7");
}

TEST(HFSUnicodeOnImage, XorrisoCatalogOrderAndNames) {
    QN_REQUIRE_TOOL("xorriso");
    QN_REQUIRE_TOOL("python3");
    qntest::TempDir dir;
    const std::string img = dir.File("names.iso"), work = dir.File("work");
    qntest::RunOrFail("python3 " +
                      qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/hfs/make_hfsplus_names_iso.py") +
                      " " + qntest::ShellQuote(img) + " " + qntest::ShellQuote(work));
    const Bytes image = qntest::ReadFileBytes(img);
    ASSERT_GT(image.size(), 4096u);
    const int64_t sectors = int64_t(image.size() / 512);

    // The HFS+ volume of the Apple partition map.
    uint64_t base = 0;
    const uint32_t entries = Get32(image.data() + 512, 4);
    // The type name is at byte 48 of an entry and the start block at byte 8. The limit of 64 keeps
    // a wrong count from running the loop far into the image.
    for (uint32_t i = 1; i <= entries && i < 64; ++i)
        if (std::string(reinterpret_cast<const char*>(image.data() + 512 * i + 48)) == "Apple_HFS")
            base = uint64_t(Get32(image.data() + 512 * i, 8)) * 512;
    // Block 0 holds the driver map and can't start a partition, so 0 serves as the sign that none
    // was found.
    ASSERT_NE(base, 0u);
    THFSPlusVolumeHeader vh;
    std::memcpy(&vh, image.data() + base + 1024, sizeof vh);
    ToIntelByteOrder(vh);
    TForkStream catalogFork;
    ConvertHFSPlusFork(vh.vhCatalogFile, catalogFork);
    TCatalogReader cat(image, base, vh.vhBlockSize, catalogFork);

    // Keys in leaf-chain order, through the node classes.
    struct TKey {
        uint32_t Parent;
        WideString Name;
    };
    std::vector<TKey> keys;
    std::map<uint32_t, WideString> folders;
    std::map<uint32_t, std::vector<WideString>> filesIn;
    for (uint32_t n : cat.LeafChain()) {
        Bytes node = cat.Node(n);
        // The recognizer is given a pointer without a length, so the node is padded with zeros to
        // the full buffer size first.
        node.resize(HFS_BTREE_NODE_BUFFER_SIZE);
        auto parsed = HFSRecognizeBTreeNode(node.data(), 512, sectors);
        ASSERT_NE(parsed, nullptr) << n;
        // The node class must be confirmed before the static_cast below, which does no check of
        // its own.
        ASSERT_EQ(parsed->NodeClass(), btnCatLeafPlus) << n;
        const auto& leaf = static_cast<const THFSPlusBTCatLeafNode&>(*parsed);
        for (int32_t i = 0; i < leaf.GetCount(); ++i) {
            const uint8_t* r = leaf.GetRecordRawData(i);
            uint16_t length;
            // The length is copied without a swap, because parsing has already put the record into
            // host byte order.
            std::memcpy(&length, r + 6, 2);
            WideString name(length, u'\0');
            std::memcpy(name.data(), r + 8, 2 * size_t(length));
            // Thread records are kept here too, since they take part in the key order. The two
            // maps take folders and files alone.
            keys.push_back({leaf.GetkeyParentID(i), name});
            if (leaf.GetItemType(i) == itDir) folders[leaf.GetitemID(i)] = name;
            if (leaf.GetItemType(i) == itFile) filesIn[leaf.GetkeyParentID(i)].push_back(name);
        }
    }
    ASSERT_GT(keys.size(), 20000u);
    size_t outOfOrder = 0;
    // Comparing neighbours is enough to prove the whole chain ascending, including across node
    // borders, because keys from all leaves are in one list.
    for (size_t i = 1; i < keys.size(); ++i) {
        const TKey &a = keys[i - 1], &b = keys[i];
        // The parent ID is the major part of the key, so names are compared just within one
        // folder.
        if (a.Parent != b.Parent) {
            EXPECT_LT(a.Parent, b.Parent);
            continue;
        }
        const int order = HFSFastUnicodeCompareBuf(a.Name.data(), b.Name.data(), int32_t(a.Name.size()),
                                                   int32_t(b.Name.size()));
        // Equal keys count as a failure as well, since a catalog key must be unique. After 20
        // messages the counting goes on silently for the total below.
        if (order >= 0 && ++outOfOrder <= 20)
            ADD_FAILURE() << "not ascending: " << Utf16ToUtf8(a.Name) << " / " << Utf16ToUtf8(b.Name);
    }
    EXPECT_EQ(outOfOrder, 0u);

    // Stored names against the decomposed source names, folder by folder.
    size_t compared = 0;
    for (const auto& [id, folderName] : folders) {
        const std::string source = work + "/tree/" + Utf16ToUtf8(folderName);
        // Folders without a matching source directory are passed over. The final count makes sure
        // that this does not skip too much.
        if (!std::filesystem::is_directory(source)) continue;
        std::vector<WideString> expected;
        for (const auto& e : std::filesystem::directory_iterator(source))
            expected.push_back(Decompose(Utf8ToUtf16(e.path().filename().string())));
        std::vector<WideString> stored = filesIn[id];
        // A directory iterator has no defined order, and stored names come in catalog order.
        // Sorting both by code units pairs equal names at equal positions.
        std::sort(expected.begin(), expected.end());
        std::sort(stored.begin(), stored.end());
        EXPECT_EQ(stored.size(), expected.size()) << Utf16ToUtf8(folderName);
        size_t differing = 0;
        for (size_t i = 0; i < stored.size() && i < expected.size(); ++i)
            if (stored[i] != expected[i] && ++differing <= 20)
                ADD_FAILURE() << "stored " << Utf16ToUtf8(stored[i]) << ", ours " << Utf16ToUtf8(expected[i]);
        EXPECT_EQ(differing, 0u) << Utf16ToUtf8(folderName);
        compared += stored.size();
    }
    // Fails if the source folders were not found, in which case the loop would have compared
    // nothing.
    EXPECT_GT(compared, 11000u);
}
