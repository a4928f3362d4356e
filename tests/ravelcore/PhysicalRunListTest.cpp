// Run lists of an item's streams: the order and overlap rule of AddRun, the
// mapping of a logical cluster, HFS+ extent records and the stream
// operations of the file object.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "ravelcore/FileObject.h"
#include "ravelcore/PhysicalRunList.h"

using namespace ravelcore;

namespace {

using TParts = std::vector<tag_sectors>;

// An extent record of (start, count) pairs, big-endian, the rest zero.
std::array<uint8_t, HFS_EXTENT_RECORD_SIZE> Extents(std::initializer_list<std::pair<uint32_t, uint32_t>> list) {
    std::array<uint8_t, HFS_EXTENT_RECORD_SIZE> bytes{};
    size_t i = 0;
    for (auto [start, count] : list) {
        for (int k = 0; k < 4; ++k) {
            bytes[8 * i + k] = static_cast<uint8_t>(start >> (24 - 8 * k));
            bytes[8 * i + 4 + k] = static_cast<uint8_t>(count >> (24 - 8 * k));
        }
        ++i;
    }
    return bytes;
}

TEST(PhysicalRunList, AddRunKeepsLogicalOrderAndTheLongerOfOverlappingParts) {
    struct Case {
        const char* what;
        std::vector<std::array<uint64_t, 3>> adds;
        TParts expected;
    } cases[] = {
        {"in order", {{0, 100, 10}, {10, 300, 5}}, {{0, 100, 10}, {10, 300, 5}}},
        {"out of order", {{10, 300, 5}, {0, 100, 10}}, {{0, 100, 10}, {10, 300, 5}}},
        {"longer replaces, shorter dropped", {{0, 100, 10}, {5, 200, 20}, {5, 400, 3}}, {{5, 200, 20}}},
        {"equal length keeps the first", {{0, 100, 10}, {2, 900, 10}}, {{0, 100, 10}}},
        {"count 0 adds nothing", {{0, 100, 0}}, {}},
        {"gap between", {{20, 7, 2}, {0, 1, 2}, {10, 5, 2}}, {{0, 1, 2}, {10, 5, 2}, {20, 7, 2}}},
        {"end of the range", {{UINT64_MAX - 1, 3, 5}, {0, 1, 1}}, {{0, 1, 1}, {UINT64_MAX - 1, 3, 5}}},
    };
    for (const Case& c : cases) {
        CPhysicalRunList list;
        for (auto [l, p, n] : c.adds) list.AddRun(l, p, n);
        TParts parts;
        list.GetParts(parts);
        EXPECT_EQ(parts, c.expected) << c.what;
    }
}

TEST(PhysicalRunList, MapPositionAnswersThePhysicalClusterAndTheRestOfItsPart) {
    CPhysicalRunList list;
    list.AddRun(0, 100, 10);
    list.AddRun(10, 300, 5);
    struct Case {
        uint64_t pos, wanted;
        bool found;
        uint64_t physical, count;
    } cases[] = {
        {12, 100, true, 302, 3}, {15, 1, false, 0, 0}, {3, 2, true, 103, 2},
        {0, 0, true, 100, 0},    {9, 5, true, 109, 1}, {UINT64_MAX, 1, false, 0, 0},
    };
    for (const Case& c : cases) {
        uint64_t physical = 0, count = 0;
        EXPECT_EQ(list.MapPosition(c.pos, c.wanted, physical, count), c.found) << c.pos;
        if (c.found) {
            EXPECT_EQ(physical, c.physical) << c.pos;
            EXPECT_EQ(count, c.count) << c.pos;
        }
    }
    // Parts set out of order are still found.
    list.SetParts({{10, 300, 5}, {0, 100, 10}});
    uint64_t physical = 0, count = 0;
    ASSERT_TRUE(list.MapPosition(3, 1, physical, count));
    EXPECT_EQ(physical, 103u);
}

TEST(PhysicalRunList, HfsExtentsRunFromZeroUntilTheFirstEmptyDescriptor) {
    struct Case {
        std::array<uint8_t, HFS_EXTENT_RECORD_SIZE> record;
        TParts expected;
    } cases[] = {
        {Extents({}), {}},
        {Extents({{0, 0}, {5, 5}}), {}},
        {Extents({{100, 3}, {50, 2}, {0, 0}, {9, 9}}), {{0, 100, 3}, {3, 50, 2}}},
        {Extents({{0, 4}, {7, 1}}), {{0, 0, 4}, {4, 7, 1}}},  // start 0 with a count is a part
        {Extents({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {0xFFFFFFFF, 0xFFFFFFFF}}),
         {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {4, 5, 1}, {5, 6, 1}, {6, 7, 1}, {7, 0xFFFFFFFF, 0xFFFFFFFF}}},
    };
    for (const Case& c : cases) {
        CPhysicalRunList list;
        list.AddHfsExtents(c.record.data());
        TParts parts;
        list.GetParts(parts);
        EXPECT_EQ(parts, c.expected);
    }
}

TEST(FileObjectStreams, NamesAndStoringByName) {
    struct {
        uint32_t kind;
        const char16_t* name;
    } names[] = {{1, u"Directory"}, {2, u"Data"}, {3, u"Resource"}, {0, u"0000"}, {0x102, u"0102"},
                 {0x12345, u"12345"}, {0xFFFFFFFF, u"FFFFFFFF"}};
    for (auto n : names) {
        WideString name;
        CFileObject::GetStreamName(n.kind, name);
        EXPECT_EQ(name, n.name) << n.kind;
    }

    CFileObject object;
    const auto first = Extents({{10, 2}});
    const auto second = Extents({{20, 3}});
    object.SetHfsForkExtents(2, 4096, first.data());
    EXPECT_EQ(object.GetValidMask(), FOV_RUN_LISTS);
    object.SetHfsForkExtents(3, second.data());
    object.SetHfsForkExtents(2, 8192, second.data());
    const auto& streams = object.m_oFileInfo.oRunLists;
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].GetName(), u"Data");
    EXPECT_EQ(streams[0].GetDataSize(), 8192);
    EXPECT_EQ(streams[0].Parts(), (TParts{{0, 20, 3}}));
    EXPECT_EQ(streams[1].GetName(), u"Resource");
    EXPECT_EQ(streams[1].GetDataSize(), 0);

    // A new stream of size 0 is not stored; an existing one is replaced by it.
    CPhysicalRunList empty;
    empty.SetName(u"0102");
    object.SetStream(empty);
    EXPECT_EQ(streams.size(), 2u);
    CPhysicalRunList data;
    data.SetName(u"Data");
    object.SetStream(data);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_TRUE(streams[0].Parts().empty());

    uint64_t physical = 0, count = 0;
    EXPECT_TRUE(object.MapStreamPosition(u"Resource", 1, 9, physical, count));
    EXPECT_EQ(physical, 21u);
    EXPECT_EQ(count, 2u);
    EXPECT_FALSE(object.MapStreamPosition(u"Data", 0, 1, physical, count));
    EXPECT_FALSE(object.MapStreamPosition(u"Nothing", 0, 1, physical, count));
}

TEST(FileObjectStreams, MergeStreamsInterleavesPartsAndKeepsTheItemsSize) {
    CFileObject object;
    CPhysicalRunList own;
    own.SetName(u"Data");
    own.SetDataSize(8 * 4096);
    own.AddRun(4, 50, 4);
    object.SetStream(own);

    CPhysicalRunList source;
    source.SetName(u"Data");
    source.SetDataSize(1);
    source.AddRun(0, 10, 4);
    CPhysicalRunList other;
    other.SetName(u"Resource");
    other.SetDataSize(5);
    other.AddRun(0, 7, 1);
    // The second "Resource" source is appended again: streams added by the
    // merge are not merged into.
    object.MergeStreams({source, other, other});

    const auto& streams = object.m_oFileInfo.oRunLists;
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].GetName(), u"Data");
    EXPECT_EQ(streams[0].GetDataSize(), 8 * 4096);
    EXPECT_EQ(streams[0].Parts(), (TParts{{0, 10, 4}, {4, 50, 4}}));
    EXPECT_EQ(streams[1].GetName(), u"Resource");
    EXPECT_EQ(streams[2].GetName(), u"Resource");

    // Equal starts: the destination's part first; duplicates stay.
    EXPECT_EQ(MergeParts({{0, 1, 2}}, {{0, 9, 2}, {0, 1, 2}}), (TParts{{0, 1, 2}, {0, 9, 2}, {0, 1, 2}}));
}

// Parts that come in order are appended however many there are; parts that
// would go into the middle are merged only while the stream stays within
// MaxMergedParts, so that no stream costs a walk of its whole list per record.
TEST(FileObjectStreams, MergesIntoTheMiddleStopAtTheBoundAppendsDoNot) {
    const auto stream = [](uint64_t first, size_t count, uint64_t step) {
        CPhysicalRunList s;
        s.SetName(u"Data");
        s.SetDataSize(4096);
        TParts parts;
        for (size_t k = 0; k < count; ++k) parts.push_back({first + k * step, 1000 + k, 1});
        s.SetParts(parts);
        return s;
    };
    CFileObject object;
    object.SetStream(stream(0, 100, 2));
    for (size_t k = 0; k < MaxMergedParts; ++k) object.MergeStreams({stream(200 + 2 * k, 1, 2)});
    ASSERT_EQ(object.m_oFileInfo.oRunLists[0].Parts().size(), 100 + MaxMergedParts);

    // Into a gap of a list already past the bound: dropped.
    object.MergeStreams({stream(1, 1, 2)});
    EXPECT_EQ(object.m_oFileInfo.oRunLists[0].Parts().size(), 100 + MaxMergedParts);
    uint64_t physical = 0, count = 0;
    EXPECT_FALSE(object.MapStreamPosition(u"Data", 1, 1, physical, count));

    // Within the bound a merge into the middle keeps the logical order.
    CFileObject small;
    small.SetStream(stream(0, 4, 2));
    small.MergeStreams({stream(1, 2, 2)});
    const TParts& parts = small.m_oFileInfo.oRunLists[0].Parts();
    ASSERT_EQ(parts.size(), 6u);
    for (size_t k = 1; k < parts.size(); ++k) EXPECT_LE(parts[k - 1].iLogicalCluster, parts[k].iLogicalCluster);
}

TEST(FileObjectStreams, OverflowExtentsContinueAtTheirStartBlock) {
    CFileObject object;
    const auto head = Extents({{100, 8}});
    const auto tail = Extents({{500, 4}, {600, 2}});
    object.AddHfsExtentsToStream(u"Data", head.data());
    object.AddHfsExtentsToStream(u"Data", tail.data(), 8);
    ASSERT_EQ(object.m_oFileInfo.oRunLists.size(), 1u);
    EXPECT_EQ(object.m_oFileInfo.oRunLists[0].Parts(), (TParts{{0, 100, 8}, {8, 500, 4}, {12, 600, 2}}));
    EXPECT_EQ(object.GetValidMask(), 0u);  // the caller sets the mask
}

// Random non-overlapping parts added in random order map every cluster as a
// plain array does, and the stream is complete exactly when the clusters of
// its size are mapped from 0 without a gap.
TEST(PhysicalRunList, RandomPartsAgreeWithAPlainMap) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        const uint64_t clusters = 1 + random() % 200;
        std::vector<int64_t> map(clusters, -1);
        std::vector<std::array<uint64_t, 3>> parts;
        for (uint64_t c = 0; c < clusters;) {
            const uint64_t length = 1 + random() % 12;
            const uint64_t n = std::min(length, clusters - c);
            if (random() % 5 != 0) {  // some stretches stay unmapped
                const uint64_t physical = random() % 100000;
                parts.push_back({c, physical, n});
                for (uint64_t k = 0; k < n; ++k) map[c + k] = static_cast<int64_t>(physical + k);
            }
            c += n;
        }
        std::shuffle(parts.begin(), parts.end(), random);
        CPhysicalRunList list;
        for (auto [l, p, n] : parts) list.AddRun(l, p, n);
        for (uint64_t c = 0; c < clusters; ++c) {
            uint64_t physical = 0, count = 0;
            const bool found = list.MapPosition(c, 1, physical, count);
            ASSERT_EQ(found, map[c] >= 0) << round << " " << c;
            if (found) ASSERT_EQ(physical, static_cast<uint64_t>(map[c]));
        }
        CFileObject object;
        object.SetBytesPerFsCluster(512);
        const uint64_t sizeClusters = 1 + random() % clusters;
        list.SetDataSize(static_cast<int64_t>(sizeClusters * 512 - random() % 512));
        // Complete: every cluster of the size is mapped and no part runs past it.
        bool complete = std::all_of(map.begin(), map.begin() + sizeClusters, [](int64_t m) { return m >= 0; });
        uint64_t mappedEnd = 0;
        for (const tag_sectors& s : list.Parts()) mappedEnd = std::max(mappedEnd, s.iLogicalCluster + s.iClusterCount);
        complete = complete && mappedEnd == sizeClusters;
        EXPECT_EQ(object.IsRunListComplete(list), complete) << round;
    }
}

}  // namespace
