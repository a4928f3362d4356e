// NTFS attribute objects on records built byte by byte: resident and
// non-resident reads (which clusters each phase reads), saving in chunks
// with progress and cancel, file names of named streams, and hostile
// headers refused without allocating what they claim.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NtfsTestSupport.h"
#include "platform/CodePages.h"
#include "ravelcore/NtfsAttribute.h"

using namespace ravelcore;
using namespace ravelcoretest;

namespace {

// The tests build attribute records in memory, set up a CNtfsAttribute from each and compare what
// it reads or saves with a random disk image. The fixture maps that image as a drive, gives the
// volume clusters of 4 KiB and records the position and length of each drive read. Clusters()
// supplies the expected bytes straight from the image, and SaveChunks() runs a save while
// collecting its progress calls. The geometry must be set before an attribute is initialised,
// since its runs are checked against the volume.
class NtfsAttributeTest : public NtfsVolumeTest {
protected:
    void SetUp() override {
        NtfsVolumeTest::SetUp();
        m_image = qntest::RandomBytes(1 << 20, 5);
        qntest::WriteFileBytes(m_dir.File("disk.img"), m_image);
        MapDrive(m_dir.File("disk.img"));
        // 8 sectors per cluster and 2048 sectors make 256 clusters of 4 KiB, exactly the 1 MiB of
        // the image.
        SetGeometry(m_volume, 8, 2048);
        AdapterState().volume.SetReadObserver(
            [this](uint32_t, int64_t p, int64_t n, int64_t) { m_reads.push_back({p, n}); });
    }
    // Cluster n begins at byte n * 4096 of the image, because this volume starts at the first
    // sector of the drive.
    TBytes Clusters(uint64_t lcn, uint64_t count) const {
        return TBytes(m_image.begin() + long(lcn * 4096), m_image.begin() + long((lcn + count) * 4096));
    }
    // Saves and answers the bytes written at each progress call.
    std::vector<uint64_t> SaveChunks(CNtfsAttribute& a, const std::string& file, bool& answer, bool& cancelled,
                                     size_t stopAfter = SIZE_MAX) {
        std::vector<uint64_t> at;
        cancelled = false;
        answer = a.SaveToFile(Utf8ToUtf16(file),
                              [&](uint32_t z0, uint32_t z1, uint64_t written, uint64_t total, uint32_t o0, uint32_t o1,
                                  uint32_t z2) {
                                  // Five of the callback's arguments are constant and are pinned
                                  // here; only the bytes written and the total carry information.
                                  EXPECT_EQ(std::make_tuple(z0, z1, o0, o1, z2), std::make_tuple(0u, 0u, 1u, 1u, 0u));
                                  uint64_t size = 0;
                                  a.GetDataSize(size);
                                  EXPECT_EQ(total, size);
                                  at.push_back(written);
                                  // False asks the save to stop. The count is compared after the
                                  // push, so stopAfter 1 and 0 both stop at the first call, and
                                  // SIZE_MAX lets the save run to its end.
                                  return at.size() < stopAfter;
                              },
                              &cancelled);
        return at;
    }

    // Kept in memory as the reference for every comparison with data read from the drive.
    TBytes m_image;
    CNtfsFileSystem m_volume;
    std::vector<std::pair<int64_t, int64_t>> m_reads;
};

TEST_F(NtfsAttributeTest, ResidentValues) {
    const TBytes value = {'a', 'b', 'c', 'd', 'e'};
    const TBytes plain = ResidentRecord(value), named = ResidentRecord(value, u"Zone");
    CNtfsAttribute a(&m_volume);
    ASSERT_TRUE(a.Init(plain.data()));
    EXPECT_FALSE(a.IsNonResident());
    // Both are preset to wrong values, to show that GetName resets them for an attribute without a
    // name.
    const char16_t* name = u"x";
    uint32_t length = 9;
    ASSERT_TRUE(a.GetName(name, length));
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(length, 0u);
    TBytes out(10, 0xEE);
    // A read that starts at the data size fails, while one that starts before it and runs past
    // succeeds and is cut short: from position 4 only 'e' is copied. ReadExact gives up instead of
    // shortening.
    EXPECT_FALSE(a.Read(5, 10, out.data())) << "at the data size";
    ASSERT_TRUE(a.Read(4, 10, out.data()));
    EXPECT_EQ(out[0], 'e');
    EXPECT_EQ(out[1], 0xEE) << "one byte only";
    EXPECT_TRUE(a.GetAttribute()->ReadExact(1, 4, out.data()));
    EXPECT_FALSE(a.GetAttribute()->ReadExact(1, 5, out.data()));
    uint64_t size = 0, allocated = 0;
    ASSERT_TRUE(a.GetDataSize(size) && a.GetAllocatedSize(allocated));
    // A resident value has no clusters, so its allocated size equals its data size.
    EXPECT_EQ(std::make_pair(size, allocated), std::make_pair(uint64_t(5), uint64_t(5)));

    CNtfsAttribute n(&m_volume);
    ASSERT_TRUE(n.Init(named.data()));
    ASSERT_TRUE(n.GetName(name, length));
    EXPECT_EQ(std::u16string(name, length), u"Zone");
    CPhysicalRunList runs;
    // A leftover run, to show that GetPhysicalRunList empties the list: a resident value has a
    // size and a name but no runs.
    runs.AddRun(0, 5, 5);
    ASSERT_TRUE(n.GetAttribute()->GetPhysicalRunList(runs));
    EXPECT_EQ(runs.GetName(), u"Zone");
    EXPECT_EQ(runs.GetDataSize(), 5);
    EXPECT_TRUE(runs.Parts().empty());

    // Saved anew over a longer file; the named value beside it as "P:Zone".
    const std::string target = m_dir.File("P");
    // Longer than the value, so the comparison after the save fails if old bytes remain at the
    // end.
    qntest::WriteFileBytes(target, TBytes(100, 'z'));
    bool answer = false, cancelled = false;
    EXPECT_EQ(SaveChunks(a, target, answer, cancelled), (std::vector<uint64_t>{5}));
    EXPECT_TRUE(answer);
    EXPECT_EQ(qntest::ReadFileBytes(target), value);
    // The only chunk is already written when the callback asks to stop, so the file is complete
    // and the save reports both success and cancelled.
    EXPECT_EQ(SaveChunks(n, target, answer, cancelled, 0), (std::vector<uint64_t>{5}));
    EXPECT_TRUE(answer && cancelled);
    EXPECT_EQ(qntest::ReadFileBytes(target + ":Zone"), value);
}

TEST_F(NtfsAttributeTest, NonResidentReadPhases) {
    // (40, 4) (10, 2), then a sparse cluster: 7 clusters.
    TNonResident r{{0x11, 0x04, 0x28, 0x11, 0x02, 0xE2, 0x01, 0x01, 0x00}, 0, 6, 7 * 4096 - 100, 7 * 4096};
    const TBytes record = NonResidentRecord(r);
    CNtfsAttribute a(&m_volume);
    ASSERT_TRUE(a.Init(record.data()));
    ASSERT_TRUE(a.IsNonResident());
    // The expected stream in VCN order: clusters 40 to 43, then 10 and 11. The resize appends the
    // zeros of the sparse cluster.
    TBytes stream = Clusters(40, 4), two = Clusters(10, 2);
    stream.insert(stream.end(), two.begin(), two.end());
    stream.resize(7 * 4096);

    // A read has up to three phases: a partial first cluster, whole clusters in the middle and a
    // partial last one. Partial clusters are read whole and copied in part. Position 4092 with 10
    // bytes takes 4 bytes of cluster 40 and 6 of cluster 41, two reads. Whole clusters go out as
    // one read per run, so three clusters from VCN 3 split into cluster 43 and clusters 10 and 11.
    const struct {
        uint64_t position, count;
        std::vector<std::pair<int64_t, int64_t>> reads;  // drive byte position, count
    } cases[] = {
        {4096 - 4, 10, {{40 * 4096, 4096}, {41 * 4096, 4096}}},  // 4 bytes head, 6 bytes tail
        {0, 3 * 4096, {{40 * 4096, 3 * 4096}}},                  // middle only
        {3 * 4096 + 1, 4096, {{43 * 4096, 4096}, {10 * 4096, 4096}}},
        {3 * 4096, 3 * 4096 + 5, {{43 * 4096, 4096}, {10 * 4096, 2 * 4096}}},  // the sparse cluster reads nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + " + " + std::to_string(c.count));
        m_reads.clear();
        TBytes out(c.count);
        ASSERT_TRUE(a.Read(c.position, c.count, out.data()));
        EXPECT_EQ(out, TBytes(stream.begin() + long(c.position), stream.begin() + long(c.position + c.count)));
        EXPECT_EQ(m_reads, c.reads);
    }
    TBytes out(4096);
    // Ends at 28,682, ten bytes beyond the seven clusters of 28,672 bytes.
    EXPECT_FALSE(a.Read(7 * 4096 - 10, 20, out.data())) << "past the run list";

    const uint8_t* value = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(a.GetData(value, size));
    // GetData returns the data size and not the 28,672 allocated bytes, so the last 100 bytes of
    // the sparse cluster are left out.
    EXPECT_EQ(size, 7u * 4096 - 100);
    EXPECT_EQ(TBytes(value, value + size), TBytes(stream.begin(), stream.begin() + long(size)));

    CPhysicalRunList runs;
    ASSERT_TRUE(a.GetAttribute()->GetPhysicalRunList(runs));
    // The sparse cluster at VCN 6 is listed with LCN 10, the start of the run before it; the part
    // itself does not tell that it is sparse.
    EXPECT_EQ(runs.Parts(), (TSectorsList{{0, 40, 4}, {4, 10, 2}, {6, 10, 1}}));
    EXPECT_EQ(runs.GetDataSize(), int64_t(size));
}

TEST_F(NtfsAttributeTest, SavingInChunks) {
    // An empty chunk list stands for "computed below", except in the last row, where no progress
    // call is expected at all.
    const struct {
        const char* what;
        uint8_t sectorsPerCluster;
        TBytes pairs;
        int64_t lastVcn;
        uint64_t size;
        std::vector<uint64_t> chunks;
    } cases[] = {
        // 40 MiB of sparse clusters of 4 KiB: 0x2800 clusters.
        {"40 MiB", 8, {0x02, 0x00, 0x28, 0x00}, 0x27FF, 40u << 20, {}},
        {"100 KiB on 4 KiB clusters", 8, {0x01, 0x19, 0x00}, 24, 100u << 10, {}},
        {"10 bytes", 8, {0x11, 0x01, 0x30, 0x00}, 0, 10, {10}},
        {"no bytes", 8, {0x00}, -1, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetGeometry(m_volume, c.sectorsPerCluster, 2048);
        // The last VCN is inclusive, hence the + 1; the row without clusters has -1 and allocates
        // 0 bytes.
        TNonResident r{c.pairs, 0, c.lastVcn, c.size, uint64_t(c.lastVcn + 1) * 4096, u"X"};
        const TBytes record = NonResidentRecord(r);
        CNtfsAttribute a(&m_volume);
        ASSERT_TRUE(a.Init(record.data()));
        std::vector<uint64_t> expected = c.chunks;
        if (c.size > 1000 && expected.empty()) {
            // 40 MiB are saved in 40 chunks of 1 MiB and 100 KiB in 25 chunks of one cluster. Both
            // sizes are multiples of their chunk, so the loop ends exactly on the full size.
            const uint64_t chunk = c.size >= (16u << 20) ? 1u << 20 : 4096;
            for (uint64_t at = chunk; at <= c.size; at += chunk) expected.push_back(at);
        }
        const std::string target = m_dir.File("f.bin");
        bool answer = false, cancelled = false;
        EXPECT_EQ(SaveChunks(a, target, answer, cancelled), expected);
        EXPECT_TRUE(answer);
        EXPECT_FALSE(cancelled);
        const TBytes saved = qntest::ReadFileBytes(target + ":X");
        ASSERT_EQ(saved.size(), c.size);
        if (c.size == 10) EXPECT_EQ(saved, TBytes(m_image.begin() + 0x30 * 4096, m_image.begin() + 0x30 * 4096 + 10));
        if (c.size > 1000) EXPECT_EQ(saved, TBytes(saved.size())) << "sparse clusters are zeros";
        if (c.size == (100u << 10)) {
            SCOPED_TRACE("a callback answering false after the first chunk");
            // The file from the full save is still there. Afterwards it holds one cluster, so a
            // cancelled save keeps what it has written and nothing of the earlier content.
            EXPECT_EQ(SaveChunks(a, target, answer, cancelled, 1), (std::vector<uint64_t>{4096}));
            EXPECT_TRUE(answer && cancelled);
            EXPECT_EQ(qntest::ReadFileBytes(target + ":X"), TBytes(4096));
        }
    }
    // A chunk is a sixteenth of the size, rounded down to whole clusters, with at least one
    // cluster and at most 1 MiB. 100 KiB / 16 = 6,400 gives 4,096; 1,000,000 / 16 = 62,500 gives
    // 15 clusters, 61,440; 2^40 bytes meet the upper limit.
    EXPECT_EQ(CNtfsAttributeExternal::SaveChunkSize(100 << 10, 4096), 4096u);
    EXPECT_EQ(CNtfsAttributeExternal::SaveChunkSize(1 << 20, 4096), 65536u);
    EXPECT_EQ(CNtfsAttributeExternal::SaveChunkSize(1000000, 4096), 61440u) << "whole clusters";
    EXPECT_EQ(CNtfsAttributeExternal::SaveChunkSize(uint64_t(1) << 40, 65536), 1u << 20);
}

TEST_F(NtfsAttributeTest, HostileHeaders) {
    const TBytes good = NonResidentRecord({{0x11, 0x04, 0x28, 0x00}, 0, 3, 4 * 4096, 4 * 4096});
    struct TCase {
        const char* what;
        TBytes record;
        bool init;
    };
    std::vector<TCase> cases;
    // Overwrites n bytes at one header offset, little-endian, and adds the result as a case. The
    // record is passed by value, so every case differs from the good record, or from the one
    // handed in, by that field alone.
    auto changed = [&](const char* what, size_t at, uint64_t v, int n, bool init, TBytes r = {}) {
        if (r.empty()) r = good;
        PutLE(&r[at], v, n);
        cases.push_back({what, r, init});
    };
    // These first two rows pass Init although their sizes contradict the runs; for them it is
    // GetData that has to fail.
    changed("allocated size 2^40", 40, uint64_t(1) << 40, 8, true);
    changed("data size past the allocation", 48, 5 * 4096, 8, true);
    changed("negative data size", 48, uint64_t(-1), 8, false);
    changed("non-resident byte 2", 8, 2, 1, false);
    changed("name past the record", 9, 40, 1, false);
    changed("pairs past the record", 32, 200, 2, false);
    changed("record shorter than its header", 4, 40, 4, false);
    // The unit is an exponent: 2^9 clusters of 4 KiB are 2 MiB. The record also needs the
    // compressed flag, which is why it is prepared separately.
    changed("compression unit of 2 MiB", 34, 9, 1, false, [&] {
        TBytes r = good;
        PutLE(&r[12], NTFS_ATTR_COMPRESSED, 2);
        return r;
    }());
    changed("resident value past the record", 16, 100, 4, false, ResidentRecord({1, 2, 3}));
    changed("resident name past the record", 9, 20, 1, false, ResidentRecord({1, 2, 3}));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        CNtfsAttribute a(&m_volume);
        EXPECT_EQ(a.Init(c.record.data()), c.init);
        const uint8_t* value = nullptr;
        uint64_t size = 0;
        // Nothing larger than the runs or the volume is held; an attribute
        // that did not set up holds nothing.
        const bool got = a.GetData(value, size);
        // After a successful Init the value must be refused. After a failed one GetData may answer
        // true, but only with size 0.
        EXPECT_TRUE(!got || (!c.init && size == 0));
    }
}

}  // namespace
