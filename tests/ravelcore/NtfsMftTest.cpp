// The MFT file and MFT records on volumes that mkntfs and ntfs-3g made,
// checked against sleuthkit's listing of the same image; the record size,
// where records are read from, fix-ups and attribute lookups on records
// built byte by byte; and hostile records refused.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "NtfsTestSupport.h"
#include "platform/CodePages.h"
#include "ravelcore/NtfsMft.h"
#include "ravelcore/NtfsViews.h"

using namespace ravelcore;
using namespace ravelcoretest;

namespace {

// A resident attribute with a four-byte value. The id goes in at offset 14, where the lookups
// compare it and the tests read it to tell which attribute was found.
TBytes Typed(uint32_t type, const std::u16string& name = u"", uint16_t id = 0) {
    TBytes a = ResidentRecord({1, 2, 3, 4}, name, type);
    PutLE(&a[14], id, 2);
    return a;
}

class NtfsMft : public NtfsVolumeTest {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"mkntfs", "python3", "fls", "icat", "istat", "ntfs-3g"})
            if (!qntest::HaveTool(tool)) return;
        Dir = std::make_unique<qntest::TempDir>();
        const std::string fixtures = std::string(QN_SOURCE_DIR) + "/tests/fixtures/";
        // Both scripts run in one command and the second starts only if the first succeeds, so
        // their output arrives as one text.
        const std::string made =
            qntest::RunOrFail("python3 " + qntest::ShellQuote(fixtures + "ntfs/make_ntfs_image.py") + " " +
                              qntest::ShellQuote(Dir->File("ntfs.img")) + " && python3 " +
                              qntest::ShellQuote(fixtures + "raid/make_raid_ntfs_image.py") + " " +
                              qntest::ShellQuote(Dir->File("many.img")) + " 5000");
        // Each script's report has to say "full", one line after the other. If either image was
        // made without the mount, the tests that need the richer files are skipped.
        Full = made.find("full\nfull") != std::string::npos;
    }
    static void TearDownTestSuite() { Dir.reset(); }
    void SetUp() override {
        NtfsVolumeTest::SetUp();
        if (!Dir) GTEST_SKIP() << "needs mkntfs, ntfs-3g, python3 and sleuthkit";
    }
    // The image as the volume, with its MFT set up.
    void Use(const std::string& image) {
        UseImage(m_volume, image);
    }

    static inline std::unique_ptr<qntest::TempDir> Dir;
    static inline bool Full = false;
    CNtfsFileSystem m_volume;
};

TEST_F(NtfsMft, RecordsAgreeWithFls) {
    if (!Full) GTEST_SKIP() << "needs an ntfs-3g mount";
    for (const char* name : {"ntfs.img", "many.img"}) {
        SCOPED_TRACE(name);
        Use(Dir->File(name));
        uint32_t count = 0;
        ASSERT_TRUE(m_volume.m_oMftFile.GetRecordCount(count));
        const std::vector<TListed> rows = FlsListing(Dir->File(name));
        ASSERT_FALSE(rows.empty());
        for (const TListed& row : rows) {
            SCOPED_TRACE(std::to_string(row.record) + " " + row.name);
            // Checked before the record is opened, so that a listed number beyond the end of the
            // MFT fails here, not as a load error.
            ASSERT_LT(row.record, count);
            CNtfsMftRecord record(&m_volume, uint32_t(row.record));
            ASSERT_TRUE(record.IsLoaded());
            uint64_t number = 0;
            ASSERT_TRUE(record.GetRecordNumber(number));
            // mkntfs writes the reserved records 16 to 23 unused and without
            // their number; sleuthkit lists them as orphans.
            if (!(row.name.rfind("OrphanFile-", 0) == 0 && row.record < 24 && number == 0))
                EXPECT_EQ(number, row.record);
            // From here on the same facts are read in two ways: through a loaded record object,
            // and below through ClassifyRecord, which works from the record number alone.
            EXPECT_EQ(record.IsDeleted(), row.deleted);
            if (row.kind == 'd' || row.kind == 'r') EXPECT_EQ(record.IsFolder(), row.kind == 'd');
            int64_t parent = 0;
            uint32_t kind = 0;
            // Starts at 9, which is neither of the expected values, so a call that leaves it unset
            // is caught.
            uint8_t inUse = 9;
            ASSERT_TRUE(m_volume.m_oMftFile.ClassifyRecord(row.record, parent, kind, inUse));
            EXPECT_EQ(inUse, row.deleted ? 0 : 1);
            EXPECT_EQ(kind, 2u);
            // Record 5 is the root directory in NTFS, so a live entry at the top of the listing
            // must name it as parent.
            if (row.top && !row.deleted) EXPECT_EQ(parent, 5);
            // The size column of a file's unnamed stream.
            if (row.kind == 'r' && row.name.find(':') == std::string::npos)
                EXPECT_EQ(record.GetUnnamedDataSize(), row.size);
        }
    }
}

TEST_F(NtfsMft, AttributeListGivesTheStreamsIstatLists) {
    if (!Full) GTEST_SKIP() << "needs an ntfs-3g mount";
    const std::string image = Dir->File("ntfs.img");
    Use(image);
    const uint64_t links = std::stoull(qntest::RunOrFail("ifind -n /links.bin " + qntest::ShellQuote(image)));
    CNtfsMftRecord record(&m_volume, uint32_t(links));
    ASSERT_TRUE(record.IsLoaded());
    const uint8_t* attribute = nullptr;
    // A file whose attributes no longer fit in one record has this attribute, and the list is
    // loaded from it.
    ASSERT_TRUE(record.FindAttribute(NTFS_ATTR_ATTRIBUTE_LIST, attribute));
    CNtfsAttribAttribsList list(&m_volume);
    ASSERT_TRUE(list.Load(attribute));

    // istat's $DATA lines: "Type: $DATA (128-2)   Name: N/A ..." or "Name: extra".
    const std::string stat = qntest::RunOrFail("istat " + qntest::ShellQuote(image) + " " + std::to_string(links));
    // The first group is the attribute id and the second the name, which istat prints as N/A for
    // the unnamed stream. The expected list holds that one as an empty name.
    const std::regex data(R"(Type: \$DATA \(128-(\d+)\)\s+Name: (\S+))");
    std::vector<std::pair<std::string, uint16_t>> expected;
    for (std::sregex_iterator it(stat.begin(), stat.end(), data), end; it != end; ++it)
        expected.push_back({(*it)[2] == "N/A" ? "" : (*it)[2].str(), uint16_t(std::stoul((*it)[1]))});
    // Without this, a change in istat's output would leave nothing to match and show up only as a
    // wrong count.
    ASSERT_FALSE(expected.empty());
    uint32_t count = 0;
    ASSERT_TRUE(list.CountDataStreams(count));
    ASSERT_EQ(count, expected.size());
    for (uint32_t i = 0; i < count; ++i) {
        WideString name;
        uint16_t id = 0;
        // Names and ids are compared by index, so the list must give the streams in istat's order
        // too.
        ASSERT_TRUE(list.GetDataStreamName(i, name, id));
        EXPECT_EQ(std::make_pair(Utf16ToUtf8(name), id), expected[i]);
    }
    // The index one past the last is refused. The temporaries only take results that nobody reads.
    EXPECT_FALSE(list.GetDataStreamName(count, *std::make_unique<WideString>(), *std::make_unique<uint16_t>()));

    // The stream gathered through the list reads as icat reads it.
    CNtfsAttribDataStream stream(&m_volume);
    // An empty name of length 0 picks the unnamed stream, and NTFS_ANY_ID leaves the id open. The
    // pieces may lie in several MFT records, and the stream joins them for the read below.
    ASSERT_TRUE(list.CollectDataStream(stream, u"", 0, NTFS_ANY_ID));
    uint64_t size = 0;
    ASSERT_TRUE(stream.GetDataSize(size));
    TBytes out(size);
    ASSERT_TRUE(stream.Read(0, size, out.data()));
    const std::string icat = m_dir.File("links.out");
    // Given a bare record number, icat writes the file's default stream, which is the unnamed one
    // gathered above.
    qntest::RunOrFail("icat " + qntest::ShellQuote(image) + " " + std::to_string(links) + " > " + icat);
    EXPECT_TRUE(out == qntest::ReadFileBytes(icat));
}

TEST_F(NtfsMft, WhereRecordsAreReadFrom) {
    const std::string image = Dir->File("ntfs.img");
    Use(image);
    std::vector<std::pair<int64_t, int64_t>> reads;
    // Set after Use, so the reads that set up the MFT are not counted. The positions and sizes it
    // collects are in bytes.
    AdapterState().volume.SetReadObserver([&](uint32_t, int64_t p, int64_t n, int64_t) { reads.push_back({p, n}); });
    const std::string mft = m_dir.File("mft.out");
    qntest::RunOrFail("icat " + qntest::ShellQuote(image) + " 0 > " + mft);
    const TBytes copy = qntest::ReadFileBytes(mft);
    const uint64_t start = m_volume.m_oMftFile.GetMftStartSector();
    // The boot sector gives the MFT's place as a cluster number, and this volume has 8 sectors per
    // cluster: cluster 4 would give sector 32.
    EXPECT_EQ(start, LE64(m_volume.m_oBootSector + 0x30) * 8);
    TBytes buffer(1024);
    ASSERT_TRUE(m_volume.m_oMftFile.ReadRecord(5, buffer.data(), 1024));
    // Record 5 starts 5 * 1024 / 512 = 10 sectors into the MFT. It is read directly from there, as
    // a single record with no window.
    EXPECT_EQ(reads, (std::vector<std::pair<int64_t, int64_t>>{{int64_t(start + 10) * 512, 1024}}));
    // The bytes match icat's copy, so ReadRecord hands out the record as stored. Fix-ups are
    // applied later, by CNtfsMftRecord.
    EXPECT_TRUE(buffer == TBytes(copy.begin() + 5 * 1024, copy.begin() + 6 * 1024));
    // Record 16 through the stream: byte 16,384 lies in the stream's first
    // 64 KiB, read at once as the window that serves the records after it.
    reads.clear();
    ASSERT_TRUE(m_volume.m_oMftFile.ReadRecord(16, buffer.data(), 1024));
    int64_t lcn = 0, left = 0;
    uint32_t type = 0;
    const auto* external = static_cast<CNtfsAttributeExternal*>(m_volume.m_oMftFile.GetStream()->GetAttribute()->GetAttribute());
    ASSERT_TRUE(external->GetRunList()->LookupVcn(0, lcn, type, left));
    // The window of 64 KiB is 16 clusters of 4096 bytes. Unless they lie in one run, the single
    // read expected below would be split.
    ASSERT_GE(left, 16);
    EXPECT_EQ(reads, (std::vector<std::pair<int64_t, int64_t>>{{lcn * 4096, 65536}}));
    EXPECT_TRUE(buffer == TBytes(copy.begin() + 16 * 1024, copy.begin() + 17 * 1024));
    reads.clear();
    // Record 63 is the last one in the window, as 64 records of 1024 bytes fill 65,536 bytes. It
    // must come from memory with no further read.
    ASSERT_TRUE(m_volume.m_oMftFile.ReadRecord(63, buffer.data(), 1024));
    EXPECT_TRUE(reads.empty());
    EXPECT_TRUE(buffer == TBytes(copy.begin() + 63 * 1024, copy.begin() + 64 * 1024));
    // Record 16 begins at byte 16,384, which is 4 clusters into the stream. The check on the run's
    // length above makes plain addition valid here.
    lcn += 4;

    // A torn record: its second block ends with another word.
    TBytes torn = qntest::ReadFileBytes(image);
    // Offset 1022 is the last word of the record's second 512-byte block. Flipping its low byte
    // makes it differ from the sequence word, as after a write that was cut short.
    torn[size_t(lcn) * 4096 + 1022] ^= 0xFF;
    qntest::WriteFileBytes(m_dir.File("torn.img"), torn);
    Use(m_dir.File("torn.img"));
    // The volume is set up again on the changed copy first. Only the damaged record is refused;
    // its neighbour in the same cluster still loads.
    EXPECT_FALSE(CNtfsMftRecord(&m_volume, 16).IsLoaded());
    EXPECT_TRUE(CNtfsMftRecord(&m_volume, 17).IsLoaded());
}

TEST(NtfsMftRecordSize, ClustersPerRecord) {
    const struct {
        // The byte is signed. A positive value counts clusters: 2 with 8 sectors per cluster is 2
        // * 8 * 512 = 8192 bytes. A negative one is a power of two: 0xF6 is -10, so 1024 bytes,
        // and 0xF4 is -12, so 4096.
        uint8_t perRecord, sectorsPerCluster;
        // The first two cases differ only here and expect the same size, so these bytes must not
        // be read as part of the count.
        uint32_t after;  // the three bytes after it
        bool ok;
        uint32_t size;
    } cases[] = {
        {0xF6, 8, 0, true, 1024}, {0xF6, 8, 0xFFFFFF, true, 1024}, {2, 8, 0, true, 8192},
        {1, 1, 0, true, 512},     {0xF4, 1, 0, true, 4096},       {0, 8, 0, false, 0},
        {0x7F, 8, 0, false, 0},   {0x80, 8, 0, false, 0},         {0xF8, 8, 0, false, 0},  // 256 bytes
        {32, 8, 0, false, 0},                                                             // 128 KiB
    };
    for (const auto& c : cases) {
        CNtfsFileSystem volume;
        SetGeometry(volume, c.sectorsPerCluster, 1 << 20);
        volume.m_oBootSector[0x40] = c.perRecord;
        PutLE(volume.m_oBootSector + 0x41, c.after, 3);
        uint32_t size = 0;
        // The cast to int makes a failure print the value as a number instead of a character.
        EXPECT_EQ(NtfsRecordSize(volume.m_oBootSector, size), c.ok) << int(c.perRecord);
        EXPECT_EQ(size, c.size) << int(c.perRecord);
    }
}

class NtfsMftRecords : public NtfsVolumeTest {
protected:
    void SetUp() override {
        NtfsVolumeTest::SetUp();
        SetGeometry(m_volume, 8, 8192);
        // Set directly because these tests build records in memory. A record object needs the size
        // to check a buffer, but no MFT has to be opened.
        m_volume.m_oMftFile.SetRecordSize(1024);
    }
    CNtfsFileSystem m_volume;
};

TEST_F(NtfsMftRecords, FixupsAndLookups) {
    TBytes r = FileRecord({Typed(0x10), Typed(0x30, u"", 1), Typed(0x30, u"", 2), Typed(0x80), Typed(0x80, u"Zone", 5)});
    // Attaching a record applies the fix-ups in the caller's own buffer, so the stored form is
    // kept for comparison and as the base of the bad records below.
    const TBytes stored = r;
    CNtfsMftRecord record(&m_volume, r.data(), uint32_t(r.size()));
    ASSERT_TRUE(record.IsAttached() && record.IsLoaded());
    // The sequence word is at 0x30 and the saved words follow it, so 0x32 holds what belongs at
    // the end of the first block.
    EXPECT_EQ(LE16(&r[510]), LE16(&stored[0x32])) << "the saved word is back";
    const uint8_t* a = nullptr;
    ASSERT_TRUE(record.FindAttribute(0x30, a));
    EXPECT_EQ(LE16(a + 14), 1) << "the first 0x30";
    EXPECT_FALSE(record.FindAttribute(0x20, a));
    // A failed lookup also clears the pointer, so a result from an earlier call cannot be mistaken
    // for a match.
    EXPECT_EQ(a, nullptr);
    // Names compare exactly: no prefix, and the unnamed stream answers only for no name.
    ASSERT_TRUE(record.FindAttribute(0x80, u"Zone", 4, NTFS_ANY_ID, a));
    EXPECT_EQ(LE16(a + 14), 5);
    EXPECT_FALSE(record.FindAttribute(0x80, u"Zone.Identifier", 15, NTFS_ANY_ID, a));
    ASSERT_TRUE(record.FindAttribute(0x80, u"", 0, NTFS_ANY_ID, a));
    EXPECT_EQ(a[9], 0);
    // Name and id must both match. Id 5 belongs to "Zone", so asking for the unnamed stream with
    // it finds nothing.
    EXPECT_FALSE(record.FindAttribute(0x80, u"", 0, 5, a));
    EXPECT_EQ(record.GetUnnamedDataSize(), 4u);
    uint64_t n = 0;
    ASSERT_TRUE(record.GetRecordNumber(n));
    EXPECT_EQ(n, 40u);
    EXPECT_FALSE(record.IsDeleted());
    EXPECT_FALSE(record.IsFolder());

    // Hostile headers: refused, the caller's buffer left as it was.
    struct TCase {
        // Each case overwrites n bytes at one offset. The array needs 3 words here: placed at 1020
        // it would end at 1026, past the 1024 bytes. A count of 2 covers one block, and 9 is right
        // for 4096 / 512 = 8 blocks.
        const char* what;
        size_t at;
        uint64_t value;
        int n;
    } cases[] = {
        {"second block torn", 1022, 0x0202, 2},
        {"array past the record", 4, 1020, 2},
        {"count of the array", 6, 2, 2},
        {"count for 4096-byte records", 6, 9, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TBytes bad = stored;
        PutLE(&bad[c.at], c.value, c.n);
        const TBytes before = bad;
        CNtfsMftRecord hostile(&m_volume, bad.data(), uint32_t(bad.size()));
        EXPECT_FALSE(hostile.IsAttached() || hostile.IsLoaded());
        EXPECT_FALSE(hostile.FindAttribute(0x10, a));
        // In the torn case the first block is sound and only the second fails. The buffer must
        // still be unchanged, so every block has to be checked before any word is put back.
        EXPECT_EQ(bad, before);
    }
    // Walks that stop: a length below a header, a length past the bytes in use.
    for (const auto& [at, value] : std::vector<std::pair<size_t, uint32_t>>{{0x38 + 4, 16}, {0x38 + 4, 2000}}) {
        // The first attribute is at 0x38, with its length 4 bytes in. A header takes 24 bytes, so
        // 16 is too short, and 2000 runs past a record of 1024.
        TBytes bad = stored;
        PutLE(&bad[at], value, 4);
        CNtfsMftRecord hostile(&m_volume, bad.data(), uint32_t(bad.size()));
        EXPECT_TRUE(hostile.IsAttached());
        // The record's header is good, so it attaches, yet even its first attribute is not
        // returned. The length must be checked before the type is accepted as a match.
        EXPECT_FALSE(hostile.FindAttribute(0x10, a)) << value;
        EXPECT_EQ(hostile.GetUnnamedDataSize(), 0u);
    }
}

TEST_F(NtfsMftRecords, MftOfABuiltVolume) {
    // Boot sector, and record 0 at cluster 4 with a $MFT stream of 4 MiB.
    TBytes image(256 * 1024);
    std::memcpy(image.data(), "\xEB\x52\x90NTFS    ", 11);
    PutLE(&image[11], 512, 2);
    image[13] = 8;
    PutLE(&image[0x28], image.size() / 512, 8);
    PutLE(&image[0x30], 4, 8);
    image[0x40] = 0xF6;
    PutLE(&image[510], 0xAA55, 2);
    // The last VCN is 1023, so the stream has 1024 clusters of 4096 bytes. That is far more than
    // the 256 KiB image, but the record count needs just the size: 4 MiB / 1024 = 4096 records.
    TNonResident data{{0x02, 0x00, 0x04, 0x00}, 0, 1023, 4u << 20, 4u << 20};
    const TBytes record0 = FileRecord({NonResidentRecord(data)}, 1, 0);
    std::memcpy(&image[4 * 4096], record0.data(), record0.size());
    const struct {
        // Each case changes a single byte of the good image. The first writes the value that is
        // already there, so it tests the image unchanged.
        const char* what;
        size_t at;
        uint8_t value;
        bool ok;
    } cases[] = {
        {"as built", 0, 0xEB, true},      {"clusters per record 0", 0x40, 0, false},
        {"0x7F", 0x40, 0x7F, false},      {"0x80", 0x40, 0x80, false},
        {"no jump", 0, 0xE9, false},      {"no signature", 510, 0x00, false},
        {"no FILE", 4 * 4096, 'X', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TBytes changed = image;
        changed[c.at] = c.value;
        qntest::WriteFileBytes(m_dir.File("built.img"), changed);
        MapDrive(m_dir.File("built.img"));
        // The test loads the boot sector itself, while Init gets record 0 from the mapped image.
        // Both must come from the same changed bytes.
        std::memcpy(m_volume.m_oBootSector, changed.data(), NTFS_BOOT_SECTOR_SIZE);
        EXPECT_EQ(m_volume.m_oMftFile.Init(&m_volume), c.ok);
        uint32_t count = 0;
        // The same volume object serves all cases, and the good one comes first. A refused Init
        // must therefore drop the earlier state, or the old count would still be given.
        EXPECT_EQ(m_volume.m_oMftFile.GetRecordCount(count), c.ok);
        if (c.ok) EXPECT_EQ(count, 4096u);
    }
    EXPECT_NE(Log().find("ERROR: CNtfsMftFile::Init Can't read the MFT record #0. \r\n"), std::string::npos);
    m_volume.m_oMftFile.Reset();
    EXPECT_FALSE(m_volume.m_oMftFile.IsInitialised());
}

TEST_F(NtfsMftRecords, ViewsAndTheAttributeList) {
    {
        SCOPED_TRACE("file names");
        // The fixed part takes 0x42 bytes, and three UTF-16 characters add 6.
        TBytes value(0x42 + 6);
        // The low 48 bits are the parent's record number and the high 16 its sequence number. The
        // view must give 5 without the upper part.
        PutLE(&value[0], (uint64_t(5) << 48) | 5, 8);
        PutLE(&value[0x30], 12345, 8);
        value[0x40] = 3;
        value[0x41] = 1;
        PutLE(&value[0x42], 'a', 2);
        PutLE(&value[0x44], 'b', 2);
        PutLE(&value[0x46], 'c', 2);
        const TBytes named = ResidentRecord(value, u"", 0x30);
        CNtfsAttribFileName name(&m_volume);
        ASSERT_TRUE(name.Init(named.data()));
        EXPECT_EQ(name.m_iParentReference, 5u);
        EXPECT_EQ(name.m_iDataSize, 12345u);
        EXPECT_EQ(name.m_oName, u"abc");
        EXPECT_EQ(name.m_iNamespace, 1);
        // The same view is used again, so an empty name has to replace the earlier "abc".
        value[0x40] = 0;
        const TBytes empty = ResidentRecord(value, u"", 0x30);
        ASSERT_TRUE(name.Init(empty.data()));
        EXPECT_EQ(name.m_oName, u"");
        // Four characters would end at 66 + 8 = 74, but the value has 72 bytes.
        value[0x40] = 4;  // a name longer than the value
        const TBytes over = ResidentRecord(value, u"", 0x30);
        EXPECT_FALSE(name.Init(over.data()));
    }
    {
        SCOPED_TRACE("standard information");
        TBytes value(0x48);
        PutLE(&value[0], 116444736000000000ull, 8);                        // 1970-01-01 00:00
        // Times count 100 ns steps, so a day is 864,000,000,000 of them. Two days after the first
        // of January gives day 3.
        PutLE(&value[8], 116444736000000000ull + 864000000000ull * 2, 8);  // two days later
        PutLE(&value[0x18], 116444736000000000ull + 36000000000ull, 8);    // one hour later
        PutLE(&value[0x20], 0x12345, 4);
        const TBytes record = ResidentRecord(value, u"", 0x10);
        CNtfsAttribStdInfo info(&m_volume);
        ASSERT_TRUE(info.Init(record.data()));
        // Only the low 16 bits of the stored 0x12345 are kept.
        EXPECT_EQ(info.m_iAttributes, 0x2345);
        EXPECT_EQ(std::make_tuple(info.m_oCreationTime.wYear, info.m_oCreationTime.wDay), std::make_tuple(1970, 1));
        EXPECT_EQ(info.m_oModificationTime.wDay, 3);
        EXPECT_EQ(info.m_oLastAccessTime.wHour, 1);
        // A value of 0x20 bytes ends just where the attribute flags would begin, so it is too
        // short for the view.
        const TBytes shortValue = ResidentRecord(TBytes(0x20), u"", 0x10);
        EXPECT_FALSE(info.Init(shortValue.data()));
    }
    // 0x10, 0x30, $DATA unnamed in 40, unnamed in 41, "Zone" in 41, 0xA0.
    auto entry = [](uint32_t type, uint64_t record, uint16_t id, const std::u16string& name = u"") {
        // Entries are padded to a multiple of 8. Without a name the 26-byte header takes 32 bytes,
        // and "Zone" makes it 26 + 8 = 34, padded to 40.
        TBytes e((26 + name.size() * 2 + 7) / 8 * 8);
        PutLE(&e[0], type, 4);
        PutLE(&e[4], e.size(), 2);
        e[6] = uint8_t(name.size());
        e[7] = 26;
        // The sequence number 3 in the upper 16 bits must not show in the parsed base record,
        // which is checked below as plain 41.
        PutLE(&e[16], record | (uint64_t(3) << 48), 8);
        PutLE(&e[24], id, 2);
        for (size_t i = 0; i < name.size(); ++i) PutLE(&e[26 + 2 * i], name[i], 2);
        return e;
    };
    TBytes value;
    for (const TBytes& e : {entry(0x10, 40, 0), entry(0x30, 40, 1), entry(0x80, 40, 4), entry(0x80, 41, 2),
                            entry(0x80, 41, 3, u"Zone"), entry(0xA0, 40, 6)})
        value.insert(value.end(), e.begin(), e.end());
    const TBytes record = ResidentRecord(value, u"", 0x20);
    CNtfsAttribAttribsList list(&m_volume);
    ASSERT_TRUE(list.Load(record.data()));
    ASSERT_EQ(list.Entries().size(), 6u);
    EXPECT_EQ(list.Entries()[4].oName, u"Zone");
    EXPECT_EQ(list.Entries()[4].iBaseRecord, 41u);
    uint32_t count = 0;
    ASSERT_TRUE(list.CountDataStreams(count));
    // There are three $DATA entries but two streams: the unnamed ones in records 40 and 41 are
    // pieces of the same stream and count once.
    EXPECT_EQ(count, 2u);
    WideString name;
    uint16_t id = 0;
    ASSERT_TRUE(list.GetDataStreamName(0, name, id));
    // The stream takes the id of its first entry, 4, and not the 2 of the later piece.
    EXPECT_EQ(std::make_pair(name, id), std::make_pair(WideString(), uint16_t(4)));
    ASSERT_TRUE(list.GetDataStreamName(1, name, id));
    EXPECT_EQ(std::make_pair(name, id), std::make_pair(WideString(u"Zone"), uint16_t(3)));
    EXPECT_FALSE(list.GetDataStreamName(2, name, id));
    // No entry has the name: nothing is gathered, and no prefix answers for it.
    for (const std::u16string& absent : {std::u16string(u"Other"), std::u16string(u"Zone.Identifier")}) {
        CNtfsAttribDataStream stream(&m_volume);
        // A name that is not in the list is no error, so the call returns true. Callers learn that
        // nothing was found from the null attribute, and reads from such a stream fail.
        EXPECT_TRUE(list.CollectDataStream(stream, absent.data(), uint32_t(absent.size()), NTFS_ANY_ID));
        EXPECT_EQ(stream.GetAttribute(), nullptr);
        uint8_t byte = 0;
        EXPECT_FALSE(stream.Read(0, 1, &byte));
    }
    // An entry of length 0, or one past the value, ends the list.
    for (const uint16_t length : {uint16_t(0), uint16_t(4000)}) {
        TBytes cut = value;
        // The first two entries take 32 bytes each, so the third starts at 64, with its length 4
        // bytes in. Length 0 would never move the walk on, and 4000 would leave the value.
        PutLE(&cut[32 * 2 + 4], length, 2);
        const TBytes r = ResidentRecord(cut, u"", 0x20);
        // Loading still succeeds and keeps the entries before the bad one. The same object held
        // six entries until now, so the count of 2 also shows that they were replaced.
        ASSERT_TRUE(list.Load(r.data()));
        EXPECT_EQ(list.Entries().size(), 2u) << length;
    }
}

}  // namespace
