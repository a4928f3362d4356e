// The universal file object: construction values, the valid mask, merging
// two descriptions of one item, completeness of the streams, and the HFS+
// forks of a real catalog mapped as sleuthkit maps them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "RavelcoreTestSupport.h"
#include "ravelcore/DebugAssert.h"
#include "ravelcore/FileObject.h"

using namespace ravelcore;

namespace {

// Records the internal-error reports while it lives.
class CAssertRecorder {
public:
    // The hook holds a pointer to this recorder, so the destructor has to remove it before the
    // object is gone. Since there is one hook, a second recorder alive at the same time would take
    // over the reports of the first.
    CAssertRecorder() {
        SetAssertHook([this](const std::string& text) { m_texts.push_back(text); });
    }
    ~CAssertRecorder() { SetAssertHook(nullptr); }
    const std::vector<std::string>& Texts() const { return m_texts; }

private:
    std::vector<std::string> m_texts;
};

// Loaded, so that the log the reports open is closed with the library.
class FileObject : public ravelcoretest::RavelcoreFolderTest {
protected:
    void SetUp() override {
        RavelcoreFolderTest::SetUp();
        RavelcoreLoad();
    }
};

// Unknown values are recognisable markers and not zeros: -1 for lengths and record numbers, and
// two different high numbers for an item and its parent, so that a new object never looks like its
// own parent.
TEST_F(FileObject, ANewObjectKnowsNothing) {
    const CFileObject o;
    EXPECT_EQ(o.GetValidMask(), 0u);
    EXPECT_EQ(o.m_iItemId, 0x7FFFFFF8u);
    EXPECT_EQ(o.m_iParentItemId, 0x7FFFFFF9u);
    EXPECT_EQ(o.m_iStoreItemId, 0x7FFFFFF8u);
    EXPECT_EQ(o.m_iStoreParentId, 0x7FFFFFF9u);
    EXPECT_EQ(o.iHandle, 0);
    EXPECT_EQ(o.iBytesPerFsCluster, 0u);
    const tag_fsobjectinfo& i = o.m_oFileInfo;
    EXPECT_EQ(i.oFileInfo.iFileSystemId, -1);
    EXPECT_EQ(i.oFileInfo.iParentId, 0x7FFFFFF9u);
    EXPECT_EQ(i.oFileInfo.iObjectId, 0x7FFFFFF8u);
    EXPECT_EQ(i.oFileInfo.iLength, -1);
    EXPECT_EQ(i.iReserved1, -1);
    EXPECT_EQ(i.iReserved2, -1);
    EXPECT_EQ(i.iFsRecordNumber, -1);
    EXPECT_EQ(i.iFsRecordNumber32, 0xFFFFFFFFu);
    EXPECT_TRUE(i.oRunLists.empty());
    EXPECT_TRUE(i.oFileInfo.oName.empty());
    // The time is compared byte by byte, so every field of the structure has to be 0xFFFF.
    const uint8_t* t = reinterpret_cast<const uint8_t*>(&i.oModificationTime);
    for (size_t k = 0; k < sizeof(SYSTEMTIME); ++k) EXPECT_EQ(t[k], 0xFF);
}

// A bit says that a field is known, not that it holds something: SetIsFolder(false) and an empty
// AddRunLists mark theirs just as well.
TEST_F(FileObject, EverySetterMarksItsBit) {
    CFileObject o;
    struct {
        std::function<void()> set;
        uint32_t bit;
    } setters[] = {
        {[&] { o.SetFileSystemId(10); }, 0x001}, {[&] { o.SetParentId(5); }, 0x002},
        {[&] { o.SetObjectId(6); }, 0x004},      {[&] { o.SetLength(7); }, 0x008},
        {[&] { o.SetFileType(2); }, 0x010},      {[&] { o.SetIsFolder(false); }, 0x020},
        {[&] { o.SetIsDeleted(true); }, 0x040},  {[&] { o.SetDateTime(u"d"); }, 0x080},
        {[&] { o.SetName(u"n"); }, 0x100},       {[&] { o.AddRunLists({}); }, 0x200},
        {[&] { o.SetBytesPerFsCluster(512); }, 0x400},
    };
    for (auto& s : setters) {
        // Cleared before each setter, so that the comparison shows the one bit set by that call
        // and nothing from the calls before.
        o.SetValidMask(0);
        s.set();
        EXPECT_EQ(o.GetValidMask(), s.bit);
    }
    // The last setter left 0x400, and adding 0x800 to it gives 0xC00.
    o.OrValidMask(0x800);
    EXPECT_EQ(o.GetValidMask(), 0xC00u);
}

TEST_F(FileObject, MergeTakesMissingFieldsAndReportsConflicts) {
    // A name-only source into an empty object.
    {
        CFileObject o, src;
        src.SetName(u"a.txt");
        o.MergeFrom(src);
        EXPECT_EQ(o.GetValidMask(), 0x100u);
        EXPECT_EQ(o.m_oFileInfo.oFileInfo.oName, u"a.txt");
    }
    // A source with mask 0 changes nothing, even where its fields differ.
    {
        CFileObject o, src;
        o.SetLength(5);
        // Written past the setters, so the fields hold values while their bits stay clear. The
        // merge must go by the mask and not by the contents.
        src.m_oFileInfo.oFileInfo.iLength = 9;
        src.m_oFileInfo.oFileInfo.oName = u"x";
        o.MergeFrom(src);
        EXPECT_EQ(o.GetValidMask(), 0x008u);
        EXPECT_EQ(o.m_oFileInfo.oFileInfo.iLength, 5);
        EXPECT_TRUE(o.m_oFileInfo.oFileInfo.oName.empty());
    }
    // Conflicts: this object's value stays and each field reports its own text.
    CFileObject o, src;
    // Both objects know the nine fields and differ in each, so every one of them has to be
    // reported.
    o.SetFileSystemId(10), src.SetFileSystemId(11);
    o.SetParentId(1), src.SetParentId(2);
    o.SetObjectId(3), src.SetObjectId(4);
    o.SetLength(5), src.SetLength(6);
    o.SetFileType(1), src.SetFileType(2);
    o.SetIsFolder(true), src.SetIsFolder(false);
    o.SetIsDeleted(false), src.SetIsDeleted(true);
    o.SetDateTime(u"a"), src.SetDateTime(u"b");
    o.SetName(u"c"), src.SetName(u"d");
    src.SetBytesPerFsCluster(512);  // never merged
    CAssertRecorder recorder;
    o.MergeFrom(src);
    // The names stand in the order in which the merge compares the fields; the recorded texts are
    // matched by position.
    const char* fields[] = {"iFileSystemId", "iParentId", "iObjectId", "iLength", "oFileType",
                            "bIsFolder",     "bIsDeleted", "oDateTime", "oName"};
    ASSERT_EQ(recorder.Texts().size(), 9u);
    for (size_t k = 0; k < 9; ++k)
        EXPECT_EQ(recorder.Texts()[k], std::string("m_oFileInfo.oFileInfo.") + fields[k] +
                                           " == oSrcFileInfo.m_oFileInfo.oFileInfo." + fields[k]);
    EXPECT_EQ(o.m_oFileInfo.oFileInfo.iFileSystemId, 10);
    EXPECT_EQ(o.m_oFileInfo.oFileInfo.oName, u"c");
    EXPECT_TRUE(o.m_oFileInfo.oFileInfo.bIsFolder);
    // The nine bits from 0x001 to 0x100. The source's 0x400 is not among them, in line with the
    // cluster size staying 0.
    EXPECT_EQ(o.GetValidMask(), 0x1FFu);
    EXPECT_EQ(o.iBytesPerFsCluster, 0u);
    // The report went to the log and the engine went on.
    EXPECT_NE(Log().find("Assertion failed: m_oFileInfo.oFileInfo.oName == oSrcFileInfo.m_oFileInfo.oFileInfo.oName"),
              std::string::npos);
}

TEST_F(FileObject, CompletenessOfStreams) {
    auto stream = [](int64_t size, std::vector<tag_sectors> parts) {
        // Each part is a first logical cluster, a first physical cluster and a count: {1, 9, 1}
        // maps logical cluster 1 to physical cluster 9.
        CPhysicalRunList s;
        s.SetName(u"Data");
        s.SetDataSize(size);
        s.SetParts(std::move(parts));
        return s;
    };
    // A stream is complete when its parts cover exactly the clusters its size needs, from logical
    // 0 on. With 4096-byte clusters, 4097 bytes need 2 and 8193 need 3, so two mapped clusters
    // satisfy the first but not the second. One short stream makes the whole file incomplete. A
    // file also needs a known length and at least one stream; a folder needs neither.
    struct Case {
        const char* what;
        bool folder, length;
        std::vector<CPhysicalRunList> streams;
        bool complete;
    } cases[] = {
        {"one byte in one cluster", false, true, {stream(1, {{0, 9, 1}})}, true},
        {"one byte at logical 1", false, true, {stream(1, {{1, 9, 1}})}, false},
        {"size 0 without parts", false, true, {stream(0, {})}, true},
        {"length and no stream", false, true, {}, false},
        {"no length", false, false, {stream(0, {})}, false},
        {"gap", false, true, {stream(3 * 4096, {{0, 9, 1}, {2, 20, 1}})}, false},
        {"a part too many", false, true, {stream(4096, {{0, 9, 1}, {1, 20, 1}})}, false},
        {"two parts exactly", false, true, {stream(4097, {{0, 9, 1}, {1, 20, 1}})}, true},
        {"second stream short", false, true, {stream(1, {{0, 9, 1}}), stream(8193, {{0, 9, 2}})}, false},
        {"folder whatever its streams", true, false, {stream(1, {{5, 1, 1}})}, true},
        // More than 2^32 clusters: a 32-bit count would see 1 cluster.
        {"2^32 + 1 clusters", false, true, {stream(int64_t((1ull << 32) + 1) * 4096, {{0, 9, (1ull << 32) + 1}})}, true},
        {"2^32 + 1 clusters, one mapped", false, true, {stream(int64_t((1ull << 32) + 1) * 4096, {{0, 9, 1}})}, false},
    };
    for (const Case& c : cases) {
        CFileObject o;
        o.SetBytesPerFsCluster(4096);
        o.SetIsFolder(c.folder);
        // Only the fact that the length is known counts here. Its value is 1 in all cases and is
        // not compared with the sizes of the streams.
        if (c.length) o.SetLength(1);
        // Put in directly, so bit 0x200 stays clear; the flag has to follow from the lists
        // themselves.
        o.m_oFileInfo.oRunLists = c.streams;
        o.UpdateCompleteFlag();
        EXPECT_EQ((o.GetValidMask() & 0x800) != 0, c.complete) << c.what;
    }
}

// A cluster size of 0 is reported but still stored and marked as known. The later completeness
// check, which needs the size as a divisor, reports once more and answers false.
TEST_F(FileObject, ZeroClusterSizeIsReportedAndStored) {
    CAssertRecorder recorder;
    CFileObject o;
    o.SetBytesPerFsCluster(0);
    EXPECT_EQ(o.GetValidMask(), 0x400u);
    CPhysicalRunList s;
    s.SetDataSize(1);
    EXPECT_FALSE(o.IsRunListComplete(s));
    EXPECT_EQ(recorder.Texts(), (std::vector<std::string>{"iBytesPerFsCluster != 0", "false"}));
}

// Compares three ways of copying. The copy constructor takes everything, AssignFromEntry takes the
// entry's fields and replaces the streams, and AssignFrom also takes the item id and cluster size
// but appends the streams to those already there.
TEST_F(FileObject, CopiesAndAssignments) {
    CFileObject src;
    src.m_iStoreParentId = 3;
    src.m_iStoreItemId = 4;
    src.iHandle = 77;
    src.bIsUnrolled = 1;
    src.iSelection = 9;
    src.m_iItemId = 12;
    src.iBytesPerFsCluster = 4096;
    src.SetName(u"n");
    src.SetLength(10);
    src.m_oFileInfo.iFsRecordNumber = 42;
    src.m_oFileInfo.iReserved1 = 5;
    CPhysicalRunList s;
    s.SetName(u"Data");
    s.SetDataSize(10);
    src.SetStream(s);

    const CFileObject copy(src);
    EXPECT_EQ(copy.m_oFileInfo.iFsRecordNumber, 42);
    EXPECT_EQ(copy.m_iItemId, 12u);
    EXPECT_EQ(copy.m_oFileInfo.oRunLists.size(), 1u);

    CFileObject fromEntry;
    // The target gets streams of its own first; on an empty one, replacing and appending would end
    // with the same count.
    fromEntry.SetStream(s);
    fromEntry.SetStream(s);
    CPhysicalRunList other;
    other.SetName(u"Resource");
    other.SetDataSize(1);
    fromEntry.SetStream(other);
    fromEntry.AssignFromEntry(src);
    EXPECT_EQ(fromEntry.m_iStoreParentId, 3u);
    EXPECT_EQ(fromEntry.iHandle, 77);
    EXPECT_EQ(fromEntry.m_oFileInfo.oFileInfo.oName, u"n");
    EXPECT_EQ(fromEntry.GetValidMask(), src.GetValidMask());
    EXPECT_EQ(fromEntry.m_oFileInfo.oRunLists.size(), 1u);  // replaced, not appended
    EXPECT_EQ(fromEntry.m_oFileInfo.iFsRecordNumber, -1);     // NTFS-only fields stay
    EXPECT_EQ(fromEntry.m_oFileInfo.iReserved1, -1);
    EXPECT_EQ(fromEntry.m_iItemId, 0x7FFFFFF8u);              // not part of an entry

    CFileObject assigned;
    // One stream under another name, so that the order after appending shows too: the old one
    // first, then the source's.
    assigned.SetStream(other);
    assigned.AssignFrom(src);
    EXPECT_EQ(assigned.m_iItemId, 12u);
    EXPECT_EQ(assigned.iBytesPerFsCluster, 4096u);
    EXPECT_EQ(assigned.m_oFileInfo.iFsRecordNumber, 42);
    ASSERT_EQ(assigned.m_oFileInfo.oRunLists.size(), 2u);  // appended
    EXPECT_EQ(assigned.m_oFileInfo.oRunLists[0].GetName(), u"Resource");
    EXPECT_EQ(assigned.m_oFileInfo.oRunLists[1].GetName(), u"Data");
}

// Reads two digits per byte. A single digit left at the end is dropped, and a pair that does not
// start with a hex digit makes std::stoi throw.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The data forks of an xorriso HFS+ catalog, each fed as its catalog record
// holds it, map every block of the file to the block sleuthkit's istat lists.
TEST_F(FileObject, RealHfsForksMapAsIstatListsThem) {
    QN_REQUIRE_TOOL("xorriso");
    QN_REQUIRE_TOOL("istat");
    const std::string fixtures = std::string(QN_SOURCE_DIR) + "/tests/fixtures/";
    const std::string image = m_dir.File("hfs.img");
    qntest::RunOrFail("python3 " + qntest::ShellQuote(fixtures + "raid/make_raid_hfs_image.py") + " " +
                      qntest::ShellQuote(image) + " 24");
    // Each line holds one file: its catalog id, its size in bytes, the block size and the fork
    // record in hex.
    std::istringstream records(qntest::RunOrFail("python3 " + qntest::ShellQuote(fixtures + "raid/hfs_fork_records.py") +
                                                 " " + qntest::ShellQuote(image)));
    int files = 0;
    uint32_t id = 0, blockSize = 0;
    int64_t size = 0;
    std::string hex;
    while (records >> id >> size >> blockSize >> hex) {
        const std::vector<uint8_t> fork = FromHex(hex);
        // An HFS+ fork record is 16 bytes of size, clump size and block count, followed by eight
        // extents of 8 bytes each: 16 + 64 = 80.
        ASSERT_EQ(fork.size(), 80u);
        CFileObject o;
        // The block size goes in before the extents and the completeness check, which counts in
        // blocks of this size.
        o.SetBytesPerFsCluster(blockSize);
        o.SetLength(size);
        // Skips the 16 bytes in front of the extents; the size comes from the record line instead.
        o.SetHfsForkExtents(2, size, fork.data() + 16);
        o.UpdateCompleteFlag();
        EXPECT_NE(o.GetValidMask() & 0x800, 0u) << id;

        const std::string stat = qntest::RunOrFail("istat -f hfs " + qntest::ShellQuote(image) + " " + std::to_string(id));
        const size_t at = stat.find("Data Fork Blocks:");
        ASSERT_NE(at, std::string::npos) << stat;
        std::istringstream listed(stat.substr(at + std::strlen("Data Fork Blocks:")));
        std::vector<uint64_t> expected;
        // Reads numbers until the first word that is not one, or the end of the text, which closes
        // the block list.
        for (uint64_t b; listed >> b;) expected.push_back(b);
        std::vector<uint64_t> mapped;
        // Rounded up, so that a last block only partly used is mapped as well: with 4096-byte
        // blocks, 4097 bytes give 2.
        const uint64_t blocks = (static_cast<uint64_t>(size) + blockSize - 1) / blockSize;
        for (uint64_t b = 0; b < blocks; ++b) {
            uint64_t physical = 0, count = 0;
            // Asks for one block at a time, so that each block is looked up by itself and the
            // result can be compared with istat's list number by number.
            ASSERT_TRUE(o.MapStreamPosition(u"Data", b, 1, physical, count)) << id;
            mapped.push_back(physical);
        }
        EXPECT_EQ(mapped, expected) << id;
        ++files;
    }
    // The loop also ends quietly on empty or unreadable script output; the count of 24, the number
    // asked for when the image was made, catches that.
    EXPECT_EQ(files, 24);
}

}  // namespace
