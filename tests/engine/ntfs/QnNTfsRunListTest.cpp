/*
 * Exercises the NTFS run-list code in three areas: turning lists of cluster runs into packed
 * mapping-pairs bytes and back, interval work on lists sorted by LCN, and the counted form written
 * to streams. Most tests walk a table of cases, and many seed the outputs with wrong values first,
 * so a function that leaves an output untouched fails. The stream tests use TMemoryStream, and
 * TFullStream where a write has to fall short.
 */
#include <gtest/gtest.h>

#include "engine/base/QnStreams64.h"
#include "engine/ntfs/QnNTfsRunList.h"
#include "platform/Classes.h"
#include "platform/Exceptions.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Returns the list by value so that a table row can be compared in one expression, while the
// sparse flag comes back through the reference.
TRunList Decode(const Bytes& b, bool& sparse) {
    TRunList runs;
    NTFS_DecodeRunList(b.data(), int32_t(b.size()), runs, sparse);
    return runs;
}

// A stream that takes at most Room bytes.
class TFullStream : public TStream {
public:
    explicit TFullStream(int32_t room) : FRoom(room) {}
    int32_t Read(void*, int32_t) override { return 0; }
    // Takes what still fits and returns that smaller number without raising, so the caller has to
    // notice the short count. With room 6, a 4-byte write returns 4 and a 6-byte write after it
    // returns 2.
    int32_t Write(const void*, int32_t count) override {
        const int32_t n = std::min(count, FRoom);
        FRoom -= n;
        return n;
    }
    int32_t Seek(int32_t, uint16_t) override { return 0; }

private:
    int32_t FRoom;
};

}  // namespace

TEST(RunListEncoding, MeaningBytesCount) {
    // The count is of signed little-endian bytes, so the top bit of the last byte must agree with
    // the sign: 0x7F fits in one byte, but 0x80 needs two, because a lone 0x80 would read back as
    // -128. Both 0 and -1 count as 0 bytes, since they are nothing but sign.
    const struct {
        int64_t value;
        uint8_t bytes;
    } cases[] = {{0, 0},     {-1, 0},     {0x7F, 1},          {0x80, 2},         {-128, 1},
                 {-129, 2},  {0xFF, 2},   {0x7FFF, 2},        {0x8000, 3},       {INT64_MAX, 8},
                 {INT64_MIN, 8}, {0x00FFFFFFFFFFFFFF, 8}, {-0x0100000000000000, 8}, {-0x0080000000000000, 7}};
    for (const auto& c : cases) EXPECT_EQ(MeaningBytesCount(c.value), c.bytes) << c.value;
}

TEST(RunListEncoding, EncodesToTheMappingPairsForm) {
    const struct {
        // Each run is written as LCN, then Size, in clusters; the encoded form holds the length
        // before the offset.
        TRunList runs;
        bool sparse;
        // The low half of an entry's first byte is the number of length bytes, the high half the
        // number of offset bytes. In the second row 0x11 0x10 0x64 is 16 clusters at 100, 0x01
        // 0x08 is 8 sparse clusters with no offset, and 0x11 0x04 0xF6 is 4 clusters at 100 - 10 =
        // 90, so a sparse run does not move the base for the next offset.
        Bytes encoded;
    } cases[] = {
        {{}, true, {0x00}},
        {{{100, 16}, {0, 8}, {90, 4}}, true, {0x11, 0x10, 0x64, 0x01, 0x08, 0x11, 0x04, 0xF6, 0x00}},
        // Without Sparse an LCN of 0 is a real offset.
        {{{0, 8}}, false, {0x11, 0x08, 0x00, 0x00}},
        {{{100, 16}, {0, 8}}, false, {0x11, 0x10, 0x64, 0x11, 0x08, 0x9C, 0x00}},
        // The same LCN again takes one offset byte 0; one cluster before it 0xFF.
        {{{50, 1}, {50, 1}, {49, 1}}, true, {0x11, 0x01, 0x32, 0x11, 0x01, 0x00, 0x11, 0x01, 0xFF, 0x00}},
        // A length with its top bit set gets a sign byte; zero still takes one byte.
        {{{1, 0x80}, {2, 0}}, true, {0x12, 0x80, 0x00, 0x01, 0x11, 0x00, 0x01, 0x00}},
        {{{0xFFFFFFFE, 0xFFFFFFFE}}, true, {0x55, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        // The two stray bytes must be gone afterwards: encoding replaces the buffer instead of
        // appending to it.
        TEncodedRunList e{0xAA, 0xBB};
        NTFS_EncodeRunList(c.runs, c.sparse, e);
        EXPECT_EQ(e, c.encoded);
        bool sparse = !c.sparse;
        TRunList back;
        NTFS_DecodeRunList(e, back, sparse);
        EXPECT_EQ(back, c.runs);
        // Decoding reports sparse for an entry without offset bytes, not for the option used when
        // encoding. Just the row with 100, 0, 90 qualifies; the size test comes before runs[1] so
        // that shorter lists are not indexed past their end.
        EXPECT_EQ(sparse, c.sparse && !c.runs.empty() && c.runs.size() == 3 && c.runs[1].LCN == 0);
    }
}

TEST(RunListEncoding, DecodingStopsAtTheFirstBadEntryAndKeepsEarlierRuns) {
    // Most rows open with the good entry 0x11 0x05 0x10, which must survive as {0x10, 5} whatever
    // follows. The limits are met exactly: 0xEF is -17, and 16 - 17 gives -1; the five-byte offset
    // 0xFFFFFFEF plus 16 gives 0xFFFFFFFF, one past the highest LCN accepted.
    const struct {
        const char* what;
        Bytes encoded;
        TRunList runs;
        bool sparse;
    } cases[] = {
        {"empty", {0x00}, {}, false},
        {"nine length bytes", {0x11, 0x05, 0x10, 0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x01, 0x00}, {{0x10, 5}}, false},
        {"no length bytes", {0x11, 0x05, 0x10, 0x10, 0x05, 0x00}, {{0x10, 5}}, false},
        {"nine offset bytes", {0x11, 0x05, 0x10, 0x91, 0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x00}, {{0x10, 5}}, false},
        {"entry past the end", {0x11, 0x05, 0x10, 0x21, 0x05, 0x10}, {{0x10, 5}}, false},
        {"no terminator", {0x11, 0x05, 0x10}, {{0x10, 5}}, false},
        {"below cluster 0", {0x11, 0x05, 0x10, 0x11, 0x02, 0xEF, 0x00}, {{0x10, 5}}, false},
        {"beyond 0xFFFFFFFE", {0x11, 0x05, 0x10, 0x51, 0x02, 0xEF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}, {{0x10, 5}}, false},
        {"huge offset", {0x11, 0x05, 0x10, 0x81, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x00}, {{0x10, 5}}, false},
        {"negative length", {0x11, 0x05, 0x10, 0x11, 0xFF, 0x01, 0x00}, {{0x10, 5}}, false},
        {"length 0xFFFFFFFF", {0x11, 0x05, 0x10, 0x15, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00}, {{0x10, 5}}, false},
        // A zero offset is the previous LCN before any sparse entry and sparse after one.
        {"zero offset", {0x11, 0x05, 0x10, 0x11, 0x02, 0x00, 0x01, 0x03, 0x11, 0x04, 0x00, 0x00},
         {{0x10, 5}, {0x10, 2}, {0, 3}, {0, 4}}, true},
        // The sparse indication stays even when decoding then stops.
        {"sparse then bad", {0x01, 0x03, 0x11, 0x02, 0xF0, 0x00}, {{0, 3}}, true},
    };
    for (const auto& c : cases) {
        // Starting from the opposite value shows that the decoder sets the flag in both
        // directions.
        bool sparse = !c.sparse;
        EXPECT_EQ(Decode(c.encoded, sparse), c.runs) << c.what;
        EXPECT_EQ(sparse, c.sparse) << c.what;
    }
    // A null buffer with a non-zero size still has to clear both outputs, the old run and the old
    // flag.
    bool sparse = true;
    TRunList runs{{1, 1}};
    NTFS_DecodeRunList(nullptr, 10, runs, sparse);
    EXPECT_TRUE(runs.empty());
    EXPECT_FALSE(sparse);
}

TEST(RunListEncoding, ChunkReaderReportsWhatItTook) {
    // 0x21 announces one length byte and two offset bytes, so the entry takes 4 bytes: length 0x10
    // and offset 0x0100, low byte first. The fifth byte is the terminator.
    const Bytes b{0x21, 0x10, 0x00, 0x01, 0x00};
    const uint8_t* p = b.data();
    bool sparse = false;
    int64_t len = 0, offs = 0;
    EXPECT_EQ(ReadEncodedRunListChunk(p, 5, sparse, len, offs), 4);
    EXPECT_EQ(p, b.data() + 4);
    EXPECT_EQ(len, 0x10);
    EXPECT_EQ(offs, 0x100);
    // The pointer now stands on the terminator, which yields 0 just as a cut-off entry does.
    EXPECT_EQ(ReadEncodedRunListChunk(p, 1, sparse, len, offs), 0);
    // The first call moved the pointer, so it is set back before the same entry is offered with
    // one byte too few.
    p = b.data();
    EXPECT_EQ(ReadEncodedRunListChunk(p, 3, sparse, len, offs), 0);
    EXPECT_EQ(ReadEncodedRunListChunk(p, 0, sparse, len, offs), 0);
    EXPECT_FALSE(sparse);
}

TEST(RunListToolbox, FindBlockInSortedRunList) {
    const TRunList rl{{10, 5}, {20, 5}, {30, 5}};
    // A run covers LCN up to but not including LCN + Size, so {10, 5} holds 10 to 14. On a miss
    // the index is where a run at that cluster would be inserted: 15 lies between the first two
    // runs and gives 1, and 35 gives 3, the list's size.
    const struct {
        uint32_t cluster;
        bool found;
        int32_t index;
    } cases[] = {{9, false, 0}, {10, true, 0}, {14, true, 0}, {15, false, 1}, {22, true, 1},
                 {25, false, 2}, {29, false, 2}, {34, true, 2}, {35, false, 3}, {0xFFFFFFFF, false, 3}};
    for (const auto& c : cases) {
        int32_t index = -1;
        EXPECT_EQ(FindBlockInSortedRunList(rl, c.cluster, index), c.found) << c.cluster;
        EXPECT_EQ(index, c.index) << c.cluster;
    }
    int32_t index = -1;
    EXPECT_FALSE(FindBlockInSortedRunList({}, 5, index));
    EXPECT_EQ(index, 0);
    const TRunList one{{10, 5}};
    for (const auto& [cluster, found, expected] :
         std::vector<std::tuple<uint32_t, bool, int32_t>>{{9, false, 0}, {12, true, 0}, {15, false, 1}}) {
        EXPECT_EQ(FindBlockInSortedRunList(one, cluster, index), found);
        EXPECT_EQ(index, expected);
    }
}

TEST(RunListToolbox, BlockIntersectsSortedRunList) {
    const TRunList rl{{10, 5}, {20, 5}};
    EXPECT_TRUE(BlockIntersectsSortedRunList(rl, 12, 1));
    // Clusters 5 to 10 just touch the run at 10; with one cluster less the block ends at 9 and
    // misses it.
    EXPECT_TRUE(BlockIntersectsSortedRunList(rl, 5, 6));
    EXPECT_FALSE(BlockIntersectsSortedRunList(rl, 5, 5));
    // Clusters 15 to 19 fill the gap between the runs exactly, so merely adjoining both of them is
    // no intersection.
    EXPECT_FALSE(BlockIntersectsSortedRunList(rl, 15, 5));
    EXPECT_TRUE(BlockIntersectsSortedRunList(rl, 15, 6));
    EXPECT_FALSE(BlockIntersectsSortedRunList(rl, 25, 100));
    EXPECT_FALSE(BlockIntersectsSortedRunList({}, 0, 100));
}

TEST(RunListToolbox, AddRunListRecordSortedMerges) {
    // Touching runs merge as overlapping ones do: {15, 3} starts right after cluster 14 and makes
    // {10, 8}, while {16, 1} leaves cluster 15 free and stays separate. {12, 10} ends at 21, so
    // the union from 10 has 12 clusters.
    const struct {
        TRunListRecord add;
        TRunList result;
    } cases[] = {{{12, 10}, {{10, 12}}},       {{15, 3}, {{10, 8}}},  {{16, 1}, {{10, 5}, {16, 1}}},
                 {{11, 2}, {{10, 5}}},         {{10, 5}, {{10, 5}}}};
    for (const auto& c : cases) {
        TRunList rl{{10, 5}};
        AddRunListRecord_Sorted(rl, c.add);
        EXPECT_EQ(rl, c.result) << c.add.LCN << "," << c.add.Size;
    }
    TRunList rl;
    AddRunListRecord_Sorted(rl, {7, 3});
    EXPECT_EQ(rl, (TRunList{{7, 3}}));
}

TEST(RunListToolbox, OverlapSortedRunLists) {
    const struct {
        TRunList a, b, overlap;
        uint32_t total;
    } cases[] = {
        {{{10, 10}}, {{15, 10}}, {{15, 5}}, 5},
        {{{15, 10}}, {{10, 10}}, {{15, 5}}, 5},
        // A run that reaches past the other list's run meets that list's
        // next run too.
        {{{10, 5}, {20, 5}}, {{12, 10}}, {{12, 3}, {20, 2}}, 5},
        {{{0, 20}, {25, 10}}, {{10, 20}}, {{10, 10}, {25, 5}}, 15},
        {{{10, 5}}, {{20, 5}}, {}, 0},
        {{}, {{1, 1}}, {}, 0},
        {{{10, 20}}, {{10, 5}, {20, 5}}, {{10, 5}, {20, 5}}, 10},
        {{{5, 1}, {7, 1}, {9, 1}}, {{0, 6}, {8, 4}}, {{5, 1}, {9, 1}}, 2},
        {{{0, 4}, {10, 4}, {20, 4}}, {{0, 30}}, {{0, 4}, {10, 4}, {20, 4}}, 12},
    };
    for (const auto& c : cases) {
        // The old entry must vanish even when there is no overlap. The return value is the sum of
        // the overlap's sizes, such as 10 + 5 = 15 for the fourth row.
        TRunList r{{99, 99}};
        EXPECT_EQ(OverlapSortedRunLists(c.a, c.b, r), c.total);
        EXPECT_EQ(r, c.overlap);
    }
}

TEST(RunListToolbox, SortCompareCopyAndAdd) {
    // The two runs at LCN 10 may come out in either order, as the check below looks at LCNs alone.
    // 0xFFFFFFF0 has to sort last, which a signed comparison would get wrong.
    TRunList rl{{30, 1}, {10, 2}, {0xFFFFFFF0, 3}, {20, 4}, {10, 5}};
    SortRunList(rl);
    for (size_t i = 1; i < rl.size(); ++i) EXPECT_LE(rl[i - 1].LCN, rl[i].LCN);
    EXPECT_EQ(rl.back().LCN, 0xFFFFFFF0u);
    EXPECT_EQ(rl.size(), 5u);

    EXPECT_TRUE(CompareRunLists({{1, 2}}, {{1, 2}}));
    EXPECT_FALSE(CompareRunLists({{1, 2}}, {{1, 3}}));
    EXPECT_FALSE(CompareRunLists({{1, 2}}, {{1, 2}, {3, 4}}));

    // The first differing run decides with -1 or 1, LCN before Size: {2, 1} is greater than {1,
    // 9}. When one list is the start of the other, the result is the second size minus the first,
    // such as 3 - 1 = 2.
    const struct {
        TRunList a, b;
        int32_t result;
    } cases[] = {{{{1, 1}}, {{1, 1}, {2, 2}, {3, 3}}, 2}, {{{1, 1}, {2, 2}, {3, 3}}, {{1, 1}}, -2},
                 {{{1, 1}}, {{2, 1}}, -1},               {{{2, 1}}, {{1, 9}}, 1},
                 {{{1, 1}}, {{1, 2}}, -1},               {{{1, 3}}, {{1, 2}}, 1},
                 {{{1, 1}, {5, 5}}, {{1, 1}, {5, 5}}, 0}, {{}, {}, 0}};
    for (const auto& c : cases) EXPECT_EQ(FullCompareRunLists(c.a, c.b), c.result);

    TRunList copy{{7, 7}};
    CopyRunList(rl, copy);
    EXPECT_EQ(copy, rl);
    // Changing the copy must leave the source alone, so the two lists may not share storage.
    copy[0].LCN = 12345;
    EXPECT_NE(copy[0].LCN, rl[0].LCN);

    TRunList base{{1, 1}};
    // The result counts the clusters added, 3 + 4, without the one already in the list.
    EXPECT_EQ(AddRunList(base, {{2, 3}, {3, 4}}), 7u);
    EXPECT_EQ(base, (TRunList{{1, 1}, {2, 3}, {3, 4}}));
}

TEST(RunListStreams, RoundTripKeepsSparseRuns) {
    const TRunList runs{{100, 16}, {0, 8}, {90, 4}, {0xFFFFFFFE, 1}};
    TMemoryStream s;
    StreamWriteRunList(s, runs);
    StreamWriteRunList(s, {});
    // The stream starts with a 32-bit little-endian byte count, here 16: entries of 3, 2, 3 and 7
    // bytes plus the terminator. The last entry is long because its offset, 0xFFFFFFFE - 90, needs
    // five signed bytes.
    const std::vector<uint8_t> expected{0x10, 0, 0, 0, 0x11, 0x10, 0x64, 0x01, 0x08, 0x11, 0x04, 0xF6};
    ASSERT_GE(s.Bytes().size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), s.Bytes().begin()));
    s.SetPosition(0);
    TRunList back{{5, 5}};
    StreamReadRunList(s, back);
    EXPECT_EQ(back, runs);
    StreamReadRunList(s, back);
    EXPECT_TRUE(back.empty());
    // Ending exactly at the stream's end shows that each read took its own bytes and no more.
    EXPECT_EQ(s.GetPosition(), s.GetSize());
}

TEST(RunListStreams, CountOfZeroOrLessReadsEmpty) {
    for (int32_t count : {0, -1, INT32_MIN}) {
        TMemoryStream s;
        s.WriteBuffer(&count, 4);
        s.WriteBuffer("\x11\x01\x01\x00", 4);
        s.SetPosition(0);
        TEncodedRunList e{1, 2, 3};
        StreamReadERunList(s, e);
        EXPECT_TRUE(e.empty());
        // The four bytes after the count stay unread.
        EXPECT_EQ(s.GetPosition(), 4);
    }
}

TEST(RunListStreams, ShortTransfersRaise) {
    // A stored count far beyond the stream's end fails without keeping
    // anything, and leaves the caller's list as it was.
    for (int32_t count : {5, 1 << 20, INT32_MAX}) {
        TMemoryStream s;
        s.WriteBuffer(&count, 4);
        s.WriteBuffer("\x11\x01\x01", 3);
        s.SetPosition(0);
        TEncodedRunList e{9, 9};
        try {
            StreamReadERunList(s, e);
            ADD_FAILURE() << "no exception for " << count;
        } catch (const EStreamError& err) {
            EXPECT_STREQ(err.what(), "Read Error");
        }
        EXPECT_EQ(e, (TEncodedRunList{9, 9}));
    }
    // Just two of the count's four bytes are there, so the read fails before a length is known.
    TMemoryStream shortCount;
    shortCount.WriteBuffer("\x01\x00", 2);
    shortCount.SetPosition(0);
    TRunList rl;
    EXPECT_THROW(StreamReadRunList(shortCount, rl), EStreamError);

    // The count and the encoded list take 4 + 6 = 10 bytes, so each of these rooms is too small: 0
    // and 3 run out inside the count, 6 inside the list.
    for (int32_t room : {0, 3, 6}) {
        TFullStream s(room);
        try {
            StreamWriteRunList(s, {{100, 16}, {0, 8}});
            ADD_FAILURE() << "no exception for room " << room;
        } catch (const EStreamError& err) {
            EXPECT_STREQ(err.what(), "Write Error");
        }
    }
}
