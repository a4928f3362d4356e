// The NTFS cluster reader and run lists: mapping pairs decoded (and refused)
// as a table, extents appended, runs merged, VCNs looked up, and clusters
// read through the volume with unreadable sectors kept as zeros.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "NtfsTestSupport.h"
#include "ravelcore/NtfsCluster.h"

using namespace ravelcore;
using namespace ravelcoretest;

namespace {

using TItems = std::vector<_tag_runlistitem>;

// These tests cover the way from mapping pairs to cluster data: a run list is decoded from an
// attribute record, extended by further records, searched and merged, and clusters are then read
// through it. An item holds the first VCN, the LCN, the cluster count and the type, with 1 for
// sparse. Decoding and lookups need only a volume geometry, while the read test maps an image file
// as a drive. An extent can be added only after Init, because it must continue the last VCN
// already there.
TEST(NtfsRunList, MappingPairs) {
    CNtfsFileSystem volume;
    // The cluster count is the limit for the LCNs: 0x5FF0 + 0x10 = 0x6000 still fits, while 0x5FF0
    // + 0x18 is refused.
    SetGeometry(volume, 8, 0x6000 * 8);  // 0x6000 clusters
    // In the first row 0x21 announces one length byte and two offset bytes: length 0x18, then 0x34
    // 0x56, little-endian, for LCN 0x5634. Offsets are signed and relative to the previous LCN, so
    // 0x200 followed by 0xFF00 (-0x100) gives 0x100. An entry with no offset bytes is sparse and
    // leaves the LCN as it was, which differs from an offset byte of value 0.
    const struct {
        const char* what;
        TBytes pairs;
        // The last VCN that the record claims; the pairs must end exactly there. 0x18 clusters
        // from VCN 0 end at 0x17, so a claim of 0x18 fails.
        int64_t lastVcn;
        bool ok;
        TItems items;  // also those decoded before a failing entry
    } cases[] = {
        {"one data run", {0x21, 0x18, 0x34, 0x56, 0x00}, 0x17, true, {{0, 0x5634, 0x18, 0}}},
        {"one cluster short", {0x21, 0x18, 0x34, 0x56, 0x00}, 0x18, false, {{0, 0x5634, 0x18, 0}}},
        {"sparse keeps the LCN", {0x21, 0x04, 0x00, 0x01, 0x01, 0x08, 0x00}, 11, true,
         {{0, 0x100, 4, 0}, {4, 0x100, 8, 1}}},
        {"sparse first", {0x01, 0x04, 0x21, 0x04, 0x00, 0x01, 0x00}, 7, true, {{0, 0, 4, 1}, {4, 0x100, 4, 0}}},
        {"negative offset", {0x21, 0x04, 0x00, 0x02, 0x21, 0x04, 0x00, 0xFF, 0x00}, 7, true,
         {{0, 0x200, 4, 0}, {4, 0x100, 4, 0}}},
        {"offset bytes of value 0: data at LCN 0", {0x11, 0x02, 0x00, 0x11, 0x01, 0x00, 0x00}, 2, true,
         {{0, 0, 2, 0}, {2, 0, 1, 0}}},
        {"no runs", {0x00}, -1, true, {}},
        {"ends at the volume's end", {0x21, 0x10, 0xF0, 0x5F, 0x00}, 0x0F, true, {{0, 0x5FF0, 0x10, 0}}},
        {"length 0", {0x11, 0x02, 0x10, 0x11, 0x00, 0x10, 0x00}, 1, false, {{0, 0x10, 2, 0}}},
        {"negative length", {0x11, 0x80, 0x10, 0x00}, 0x7F, false, {}},
        {"length of 9 bytes", {0x09, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, 0, false, {}},
        {"offset of 9 bytes", {0x91, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, 0, false, {}},
        {"LCN before 0", {0x11, 0x04, 0x10, 0x11, 0x04, 0xE0, 0x00}, 7, false, {{0, 0x10, 4, 0}}},
        {"past the volume", {0x21, 0x18, 0xF0, 0x5F, 0x00}, 0x17, false, {}},
        {"huge LCN", {0x81, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x00}, 0, false, {}},
        {"VCN past 64 bits",
         {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x05, 0x00}, 4, false,
         {{0, 0, INT64_MAX, 1}}},
        {"no end byte", {0x21, 0x18, 0x34, 0x56}, 0x17, false, {{0, 0x5634, 0x18, 0}}},
        {"entry passes the record", {0x21, 0x18, 0x34}, 0x17, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TNonResident a;
        a.pairs = c.pairs;
        a.lastVcn = c.lastVcn;
        TBytes record = NonResidentRecord(a);
        // The record ends where its pairs end: nothing after them is read.
        record.resize(64 + c.pairs.size());
        // The length field at byte 4 has to follow the resize, as it is the limit the decoder goes
        // by. The 64 bytes before the pairs are the header.
        PutLE(&record[4], record.size(), 4);
        CNtfsRunList list(&volume);
        EXPECT_EQ(list.Init(record.data()), c.ok);
        // Checked for refused rows too: after a failed Init the list keeps the runs decoded before
        // the bad entry.
        EXPECT_EQ(list.Items(), c.items);
    }
}

TEST(NtfsRunList, ExtentsLookupsAndMerges) {
    CNtfsFileSystem volume;
    SetGeometry(volume, 8, 8 * 1000);
    TNonResident first{{0x11, 0x05, 0x64, 0x11, 0x03, 0x05, 0x00}, 0, 7};   // (100, 5) (105, 3)
    // The offsets of an extent start again from 0: 0x65 is LCN 101 itself and is not added to the
    // 105 that ended the first record.
    TNonResident next{{0x11, 0x02, 0x65, 0x01, 0x02, 0x00}, 8, 11};         // (101, 2) sparse 2
    const TBytes a = NonResidentRecord(first), b = NonResidentRecord(next);
    CNtfsRunList list(&volume);
    ASSERT_TRUE(list.Init(a.data()));
    // A gap (first VCN 9), an overlap (first VCN 7) and another attribute type. Each must be
    // refused with the list unchanged, which the valid extent added later relies on.
    for (const auto& [vcnShift, type] : std::vector<std::pair<int64_t, uint32_t>>{{1, 0x80}, {-1, 0x80}, {0, 0xA0}}) {
        TNonResident wrong = next;
        wrong.firstVcn += vcnShift;
        wrong.lastVcn += vcnShift;
        wrong.type = type;
        const TBytes w = NonResidentRecord(wrong);
        EXPECT_FALSE(list.AddExtent(w.data())) << vcnShift << " " << type;
        EXPECT_EQ(list.Items().size(), 2u);
        EXPECT_EQ(list.GetLastVcn(), 7);
    }
    {
        SCOPED_TRACE("an extent whose pairs end one cluster short");
        TNonResident shortExtent = next;
        // The pairs cover VCN 8 to 11 but the record claims 12. The error shows only after the
        // runs are decoded, so they must be taken back; Init, in contrast, keeps them.
        shortExtent.lastVcn = 12;
        const TBytes w = NonResidentRecord(shortExtent);
        EXPECT_FALSE(list.AddExtent(w.data()));
        EXPECT_EQ(list.Items(), (TItems{{0, 100, 5, 0}, {5, 105, 3, 0}}));
    }
    ASSERT_TRUE(list.AddExtent(b.data()));
    EXPECT_EQ(list.Items(), (TItems{{0, 100, 5, 0}, {5, 105, 3, 0}, {8, 101, 2, 0}, {10, 101, 2, 1}}));
    EXPECT_EQ(list.GetLastVcn(), 11);

    // A lookup answers the LCN at that VCN and the clusters left in the run, itself included. VCN
    // 6 is one into the run (5, 105, 3): LCN 106, 2 left. Sparse runs count their LCN up in the
    // same way.
    const struct {
        int64_t vcn;
        bool found;
        int64_t lcn, left;
        uint32_t type;
    } lookups[] = {{0, true, 100, 5, 0}, {6, true, 106, 2, 0}, {9, true, 102, 1, 0},
                   {11, true, 102, 1, 1}, {12, false, 0, 0, 0}, {-1, false, 0, 0, 0}};
    for (const auto& l : lookups) {
        int64_t lcn = 0, left = 0;
        uint32_t type = 9;
        ASSERT_EQ(list.LookupVcn(l.vcn, lcn, type, left), l.found) << l.vcn;
        if (l.found) EXPECT_EQ(std::make_tuple(lcn, left, type), std::make_tuple(l.lcn, l.left, l.type)) << l.vcn;
    }

    // (100, 5) and (105, 3) join; (101, 2) does not follow (105, 3).
    list.MergeRuns();
    // Runs join if the LCN continues and the type is equal: 100 + 5 = 105 does, 105 + 3 = 108
    // against 101 does not. The last two also differ in type.
    EXPECT_EQ(list.Items(), (TItems{{0, 100, 8, 0}, {8, 101, 2, 0}, {10, 101, 2, 1}}));
}

class NtfsClusterRead : public NtfsVolumeTest {};

TEST_F(NtfsClusterRead, ClustersRunsAndUnreadableSectors) {
    const TBytes image = qntest::RandomBytes(1 << 20, 11);
    const std::string file = m_dir.File("disk.img");
    qntest::WriteFileBytes(file, image);
    // Sector 100 of the drive (in cluster 11 of the volume) and 2000 are unreadable.
    MapDrive(file, "bad=100,2000");
    CNtfsFileSystem volume;
    SetGeometry(volume, 8, 2048);  // 256 clusters of 4 KiB
    // Cluster n starts at drive sector 8 + 8 * n. Sector 100 is thus sector 4 of cluster 11, and
    // sector 2000 is the first of cluster 249.
    volume.m_iStartSector = 8;     // the volume starts at the second 4 KiB of the drive
    auto expected = [&](uint64_t lcn, uint64_t count) {
        TBytes e(image.begin() + long(8 * 512 + lcn * 4096), image.begin() + long(8 * 512 + (lcn + count) * 4096));
        // Zeroes the unreadable sectors that fall in the range. For cluster 11 the index is 100 -
        // 8 - 88 = 4, so bytes 2048 to 2559 are cleared.
        for (uint64_t bad : {100u, 2000u})
            if (bad >= 8 + lcn * 8 && bad < 8 + (lcn + count) * 8) std::memset(&e[(bad - 8 - lcn * 8) * 512], 0, 512);
        return e;
    };
    TBytes out(3 * 4096);
    uint32_t bytes = 0;
    {
        // Given a range, the constructor reads at once; without one, as below, nothing is loaded
        // until ReadClusters.
        CNtfsCluster reader(&volume, 20, 3);
        EXPECT_TRUE(reader.IsLoaded());
        ASSERT_TRUE(reader.CopyData(out.data(), uint32_t(out.size()), bytes));
        EXPECT_EQ(bytes, out.size());
        EXPECT_EQ(out, expected(20, 3));
    }
    {
        SCOPED_TRACE("a bad sector: read sector by sector, zeros there, the answer false");
        CNtfsCluster reader(&volume);
        EXPECT_FALSE(reader.ReadClusters(11, 3));
        // Damaged is distinct from a read that gave nothing: the clusters stay loaded and can be
        // copied, with zeros only in the bad sector.
        EXPECT_EQ(reader.LastRead(), TNtfsRead::damaged);
        ASSERT_TRUE(reader.CopyData(out.data(), uint32_t(out.size()), bytes));
        EXPECT_EQ(out, expected(11, 3));
        EXPECT_FALSE(reader.ReadRun(11, 3, NTFS_RUN_DATA, out.data(), uint32_t(out.size()), bytes));
        EXPECT_EQ(out, expected(11, 3));
        EXPECT_TRUE(reader.ReadRun(40, 2, NTFS_RUN_DATA, out.data(), uint32_t(out.size()), bytes));
        // The buffer holds three clusters and the run two, so the byte count tells how much of it
        // is valid.
        EXPECT_EQ(bytes, 2u * 4096);
        EXPECT_EQ(TBytes(out.begin(), out.begin() + 8192), expected(40, 2));
    }
    {
        SCOPED_TRACE("sparse runs, other types, clusters past the volume, a short buffer");
        CNtfsCluster reader(&volume);
        // Five sparse clusters into room for three: the zeros stop at the end of the buffer and
        // the answer is true. A data run that does not fit, the last case here, is refused.
        EXPECT_TRUE(reader.ReadRun(0, 5, NTFS_RUN_SPARSE, out.data(), uint32_t(out.size()), bytes));
        EXPECT_EQ(bytes, out.size());
        EXPECT_EQ(out, TBytes(out.size()));
        EXPECT_FALSE(reader.ReadRun(0, 1, 2, out.data(), uint32_t(out.size()), bytes));
        // Cluster 255 is the last of 256, so the second cluster asked for is outside the volume.
        EXPECT_FALSE(reader.ReadClusters(255, 2));
        EXPECT_FALSE(reader.ReadRun(0, 4, NTFS_RUN_DATA, out.data(), uint32_t(out.size()), bytes));
    }
    {
        SCOPED_TRACE("ReadBytes in whole clusters only");
        TNonResident a{{0x11, 0x02, 0x28, 0x11, 0x02, 0xE3, 0x00}, 0, 3};  // (40, 2) (11, 2)
        const TBytes record = NonResidentRecord(a);
        CNtfsRunList list(&volume, record.data());
        TBytes four(4 * 4096);
        EXPECT_FALSE(list.ReadBytes(100, 4096, four.data()));
        EXPECT_FALSE(list.ReadBytes(0, 4096 + 1, four.data()));
        EXPECT_FALSE(list.ReadBytes(0, 5 * 4096, TBytes(5 * 4096).data())) << "past the runs";
        // False again means damaged and not empty: all four clusters are delivered, those after
        // the bad sector included.
        EXPECT_FALSE(list.ReadBytes(0, four.size(), four.data())) << "cluster 11 holds a bad sector";
        TBytes e = expected(40, 2), tail = expected(11, 2);
        e.insert(e.end(), tail.begin(), tail.end());
        EXPECT_EQ(four, e);
        // Byte 4096 is VCN 1, cluster 41. The damage in the second run does not affect a read that
        // stays within the first.
        EXPECT_TRUE(list.ReadBytes(4096, 4096, four.data()));
        EXPECT_EQ(TBytes(four.begin(), four.begin() + 4096), expected(41, 1));
    }
}

}  // namespace
