// NTFS file objects on volumes that mkntfs and ntfs-3g made, checked against
// sleuthkit's reading of the same images: names, flags, sizes, parents,
// times and stream contents of every listed record, and the children of
// every folder's index, also with index blocks smaller than a cluster; the
// name choice and named streams on records built byte by byte; and the
// index walk over roots and blocks built byte by byte, hostile ones among
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "NtfsTestSupport.h"
#include "platform/CodePages.h"
#include "ravelcore/NtfsFile.h"
#include "ravelcore/NtfsMft.h"

using namespace ravelcore;
using namespace ravelcoretest;

namespace {

std::string Q(const std::string& s) { return qntest::ShellQuote(s); }

// "YYYY-MM-DD HH:MM:SS.mmm" of a time as the library keeps it.
std::string TimeText(const SYSTEMTIME& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

// The creation, modification and access times istat prints of the
// $STANDARD_INFORMATION attribute, to the millisecond.
std::map<std::string, std::string> IstatTimes(const std::string& image, uint64_t record) {
    std::istringstream text(qntest::RunOrFail("istat -z UTC " + Q(image) + " " + std::to_string(record)));
    std::map<std::string, std::string> times;
    bool inside = false;
    const std::regex row(R"(^(Created|File Modified|Accessed):\s+(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)\.(\d{3}).*)");
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("$STANDARD_INFORMATION", 0) == 0) inside = true;
        else if (line.rfind("$FILE_NAME", 0) == 0) inside = false;
        std::smatch m;
        if (inside && std::regex_match(line, m, row)) times[m[1]] = m[2].str() + "." + m[3].str();
    }
    return times;
}

class NtfsFileImages : public NtfsVolumeTest {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"mkntfs", "python3", "fls", "icat", "istat", "ifind", "ntfs-3g"})
            if (!qntest::HaveTool(tool)) return;
        Dir = std::make_unique<qntest::TempDir>();
        const std::string fixtures = std::string(QN_SOURCE_DIR) + "/tests/fixtures/ntfs/";
        const std::string made =
            qntest::RunOrFail("python3 " + Q(fixtures + "make_ntfs_image.py") + " " + Q(Dir->File("ntfs.img")) +
                              " && python3 " + Q(fixtures + "make_ntfs_folder_image.py") + " " +
                              Q(Dir->File("big.img")) + " 4096 5000");
        Full = made.find("full\nfull") != std::string::npos;
    }
    static void TearDownTestSuite() { Dir.reset(); }
    void SetUp() override {
        NtfsVolumeTest::SetUp();
        if (!Dir) GTEST_SKIP() << "needs mkntfs, ntfs-3g, python3 and sleuthkit";
    }
    void Use(const std::string& image) {
        UseImage(m_volume, image);
    }
    TBytes Icat(const std::string& image, const std::string& address) {
        const std::string out = m_dir.File("icat.out");
        qntest::RunOrFail("icat " + Q(image) + " " + address + " > " + Q(out));
        return qntest::ReadFileBytes(out);
    }
    // The records fls lists in a folder, allocated entries only, each once.
    static std::set<uint64_t> FlsChildren(const std::string& image, uint64_t folder) {
        std::istringstream text(qntest::RunOrFail("fls -u " + Q(image) + " " + std::to_string(folder)));
        // "V/V" entries are sleuthkit's own folders, not records.
        const std::regex row(R"(^[^V]/[^V] (\d+)(-\d+-\d+)?:\t.*)");
        std::set<uint64_t> children;
        for (std::string line; std::getline(text, line);) {
            std::smatch m;
            if (std::regex_match(line, m, row) && std::stoull(m[1]) >= NTFS_FIRST_USER_RECORD)
                children.insert(std::stoull(m[1]));
        }
        return children;
    }
    // The children CollectChildren lists of a folder, checked to be each
    // once and to equal fls's set.
    std::vector<uint64_t> ChildrenAgreeWithFls(const std::string& image, uint64_t folder) {
        CNtfsFile file;
        EXPECT_TRUE(file.Init(&m_volume, folder));
        EXPECT_TRUE(file.IsFolder());
        std::vector<uint64_t> children;
        EXPECT_TRUE(file.CollectChildren(children));
        const std::set<uint64_t> distinct(children.begin(), children.end());
        EXPECT_EQ(distinct.size(), children.size());
        EXPECT_EQ(distinct, FlsChildren(image, folder));
        return children;
    }

    static inline std::unique_ptr<qntest::TempDir> Dir;
    static inline bool Full = false;
    CNtfsFileSystem m_volume;
};

}  // namespace

TEST_F(NtfsFileImages, EveryListedRecordAgreesWithSleuthkit) {
    if (!Full) GTEST_SKIP() << "needs an ntfs-3g mount";
    const std::string image = Dir->File("ntfs.img");
    Use(image);
    const std::vector<TListed> rows = FlsListing(image);
    ASSERT_FALSE(rows.empty());
    std::map<uint64_t, std::set<std::string>> names;
    for (const TListed& row : rows)
        if (row.name.find(':') == std::string::npos) names[row.record].insert(row.name);
    std::vector<uint64_t> folders{5};
    size_t named = 0, timed = 0;
    bool sawDeleted = false;
    for (const TListed& row : rows) {
        SCOPED_TRACE(std::to_string(row.record) + " " + row.name);
        folders.resize(size_t(row.depth) + 1);
        if (row.name.rfind("OrphanFile-", 0) == 0 || row.name.rfind("$OrphanFiles", 0) == 0) continue;
        const size_t colon = row.name.find(':');
        CNtfsFile file;
        ASSERT_TRUE(file.Init(&m_volume, row.record));
        EXPECT_EQ(file.GetMftIndex(), row.record);
        tag_fsobjectinfo info;
        ASSERT_TRUE(file.GetFileInfo(info));
        EXPECT_EQ(info.iFsRecordNumber, int64_t(row.record));
        EXPECT_EQ(info.iFsRecordNumber32, uint32_t(row.record));
        EXPECT_EQ(info.iReserved2, 0);
        EXPECT_EQ(info.iReserved4, 0);
        EXPECT_EQ(info.oFileInfo.bIsDeleted, row.deleted);
        sawDeleted = sawDeleted || row.deleted;
        if (row.kind == 'd' || row.kind == 'r') EXPECT_EQ(info.oFileInfo.bIsFolder, row.kind == 'd');
        if (row.record != 5) EXPECT_EQ(file.GetParentMftIndex(), folders[size_t(row.depth)]);
        if (colon == std::string::npos) {
            // One of the names fls prints of the record (hard links have
            // several), the Win32 one where a record has a DOS one too.
            EXPECT_EQ(names[row.record].count(Utf16ToUtf8(info.oFileInfo.oName)), 1u);
            if (row.kind == 'r') EXPECT_EQ(info.oFileInfo.iLength, int64_t(row.size));
        }
        if (row.kind == 'd') folders.push_back(row.record);
        if (row.kind != 'r' || row.deleted || row.record < NTFS_FIRST_USER_RECORD) continue;

        // The stream contents, unnamed and named, as icat reads them.
        const std::string stat = qntest::RunOrFail("istat " + Q(image) + " " + std::to_string(row.record));
        const std::string streamName = colon == std::string::npos ? "" : row.name.substr(colon + 1);
        const std::regex data(R"(Type: \$DATA \(128-(\d+)\)\s+Name: (\S+))");
        for (std::sregex_iterator it(stat.begin(), stat.end(), data), end; it != end; ++it) {
            const std::string name = (*it)[2] == "N/A" ? "" : (*it)[2].str();
            if (name != streamName) continue;
            const TBytes expected = Icat(image, std::to_string(row.record) + "-128-" + (*it)[1].str());
            // An empty stream has no byte to read.
            if (expected.empty()) continue;
            TBytes read(expected.size());
            const WideString wide = Utf8ToUtf16(name);
            ASSERT_TRUE(file.ReadData(0, read.size(), name.empty() ? nullptr : &wide, read.data()));
            EXPECT_TRUE(read == expected);
            named += name.empty() ? 0 : 1;
        }
        // The standard-information times of the root's files.
        if (row.depth == 0 && colon == std::string::npos) {
            const auto times = IstatTimes(image, row.record);
            ASSERT_EQ(times.size(), 3u);
            EXPECT_EQ(TimeText(info.oCreationTime), times.at("Created"));
            EXPECT_EQ(TimeText(info.oModificationTime), times.at("File Modified"));
            EXPECT_EQ(TimeText(info.oAccessTime), times.at("Accessed"));
            ++timed;
        }
    }
    EXPECT_GE(named, 1u);
    EXPECT_GE(timed, 5u);
    EXPECT_TRUE(sawDeleted);

    // The file deleted through ntfs-3g loads, reported deleted.
    CNtfsFile gone;
    const auto row = std::find_if(rows.begin(), rows.end(), [](const TListed& r) { return r.name == "deleted.bin"; });
    ASSERT_NE(row, rows.end());
    ASSERT_TRUE(gone.Init(&m_volume, row->record));
    tag_fsobjectinfo info;
    ASSERT_TRUE(gone.GetFileInfo(info));
    EXPECT_TRUE(info.oFileInfo.bIsDeleted);
    EXPECT_EQ(Utf16ToUtf8(info.oFileInfo.oName), "deleted.bin");
}

TEST_F(NtfsFileImages, FolderChildrenAgreeWithSleuthkitInIndexOrder) {
    if (!Full) GTEST_SKIP() << "needs an ntfs-3g mount";
    {
        SCOPED_TRACE("every folder of the small volume");
        const std::string image = Dir->File("ntfs.img");
        Use(image);
        ChildrenAgreeWithFls(image, 5);
        for (const TListed& row : FlsListing(image))
            if (row.kind == 'd' && !row.deleted && row.record >= NTFS_FIRST_USER_RECORD) {
                SCOPED_TRACE(row.name);
                ChildrenAgreeWithFls(image, row.record);
            }
    }
    {
        SCOPED_TRACE("a folder of 5,000 files");
        const std::string image = Dir->File("big.img");
        Use(image);
        const uint64_t big = std::stoull(qntest::RunOrFail("ifind -n /big " + Q(image)));
        const std::vector<uint64_t> children = ChildrenAgreeWithFls(image, big);
        ASSERT_EQ(children.size(), 5000u);
        // Index order is the names' order: sub-nodes come before their entry.
        std::vector<std::string> names;
        for (uint64_t n : children) {
            CNtfsFile file;
            ASSERT_TRUE(file.Init(&m_volume, n));
            names.push_back(Utf16ToUtf8(file.GetName()));
        }
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
        EXPECT_EQ(names.front(), "f00000.txt");
        EXPECT_EQ(names.back(), "f04999.txt");
    }
}

// Index blocks of 4 KiB below clusters of 8, 16 and 64 KiB: the root of a
// fresh volume lies in such a block and walks completely.
TEST_F(NtfsFileImages, IndexBlocksSmallerThanAClusterWalkCompletely) {
    for (const uint32_t cluster : {8192u, 16384u, 65536u}) {
        SCOPED_TRACE(cluster);
        const std::string image = m_dir.File("c" + std::to_string(cluster) + ".img");
        qntest::RunOrFail("truncate -s 64M " + Q(image) + " && mkntfs -F -Q -f -q -c " + std::to_string(cluster) +
                          " -s 512 " + Q(image) + " >/dev/null 2>&1");
        Use(image);
        uint32_t size = 0;
        ASSERT_TRUE(m_volume.GetClusterSize(size));
        EXPECT_EQ(size, cluster);
        std::set<uint64_t> fls;
        std::istringstream text(qntest::RunOrFail("fls -u " + Q(image) + " 5"));
        const std::regex row(R"(^[^V]/[^V] (\d+)(-\d+-\d+)?:\t.*)");
        for (std::string line; std::getline(text, line);) {
            std::smatch m;
            if (std::regex_match(line, m, row)) fls.insert(std::stoull(m[1]));
        }
        // A fresh root lists only the metadata files and itself; the walk
        // answers true when it reached the last entry through the block.
        CNtfsFile root;
        ASSERT_TRUE(root.Init(&m_volume, 5));
        std::vector<uint64_t> children;
        ASSERT_TRUE(root.CollectChildren(children));
        EXPECT_TRUE(children.empty());
        ASSERT_FALSE(fls.empty());
        EXPECT_LT(*fls.rbegin(), NTFS_FIRST_USER_RECORD);
    }
    if (!Full) GTEST_SKIP() << "needs an ntfs-3g mount for the filled volumes";
    for (const uint32_t cluster : {8192u, 65536u}) {
        SCOPED_TRACE(cluster);
        const std::string image = m_dir.File("f" + std::to_string(cluster) + ".img");
        qntest::RunOrFail("python3 " + Q(std::string(QN_SOURCE_DIR) + "/tests/fixtures/ntfs/make_ntfs_folder_image.py") +
                          " " + Q(image) + " " + std::to_string(cluster) + " 600");
        Use(image);
        const uint64_t big = std::stoull(qntest::RunOrFail("ifind -n /big " + Q(image)));
        EXPECT_EQ(ChildrenAgreeWithFls(image, big).size(), 600u);
        ChildrenAgreeWithFls(image, 5);
    }
}

namespace {

// A $FILE_NAME value: parent 5, the name in the namespace given.
TBytes FileNameValue(const std::u16string& name, uint8_t nameSpace, uint64_t parent = 5) {
    TBytes v(0x42 + 2 * name.size());
    PutLE(&v[0], parent | (uint64_t(1) << 48), 8);
    v[0x40] = uint8_t(name.size());
    v[0x41] = nameSpace;
    for (size_t i = 0; i < name.size(); ++i) PutLE(&v[0x42 + 2 * i], name[i], 2);
    return v;
}

TBytes StdInfoValue() {
    TBytes v(0x48);
    PutLE(&v[0], 132000000000000000ull, 8);  // 2019-04-17 18:40:00 UTC
    PutLE(&v[8], 132000000010000000ull, 8);
    PutLE(&v[0x18], 132000000020000000ull, 8);
    PutLE(&v[0x20], 0x20, 4);
    return v;
}

}  // namespace

// Records built byte by byte, put into free records 24 to 26 of a fresh
// volume's MFT: the name chosen, a named $FILE_NAME attribute, and streams
// read by name.
TEST_F(NtfsFileImages, NameChoiceAndNamedStreamsOfBuiltRecords) {
    if (!qntest::HaveTool("mkntfs")) GTEST_SKIP() << "needs mkntfs";
    const std::string image = m_dir.File("built.img");
    qntest::RunOrFail("truncate -s 16M " + Q(image) + " && mkntfs -F -Q -f -q -c 4096 -s 512 " + Q(image) +
                      " >/dev/null 2>&1");
    TBytes disk = qntest::ReadFileBytes(image);
    const uint64_t mft = LE64(&disk[0x30]) * 4096;
    const auto put = [&](uint32_t n, const std::vector<TBytes>& attributes) {
        const TBytes r = FileRecord(attributes, 1, n);
        std::copy(r.begin(), r.end(), disk.begin() + long(mft + n * 1024));
    };
    put(24, {ResidentRecord(StdInfoValue(), u"", 0x10), ResidentRecord(FileNameValue(u"LONGNA~1.TXT", 2), u"", 0x30),
             ResidentRecord(FileNameValue(u"long name.txt", 1), u"", 0x30),
             ResidentRecord({'a', 'b', 'c'}, u"", 0x80), ResidentRecord({'x', 'y', 'z', 'w'}, u"alt", 0x80)});
    put(25, {ResidentRecord(FileNameValue(u"ONLY.DOS", 2, 24), u"", 0x30)});
    // An attribute name puts the value eight bytes further on.
    put(26, {ResidentRecord(FileNameValue(u"named attr", 1), u"nm01", 0x30), ResidentRecord({}, u"", 0x80)});
    qntest::WriteFileBytes(image, disk);
    Use(image);

    CNtfsFile file;
    ASSERT_TRUE(file.Init(&m_volume, 24));
    tag_fsobjectinfo info;
    ASSERT_TRUE(file.GetFileInfo(info));
    EXPECT_EQ(Utf16ToUtf8(info.oFileInfo.oName), "long name.txt");
    EXPECT_EQ(info.oFileInfo.iLength, 3);
    EXPECT_EQ(file.GetAttributes(), 0x20);
    EXPECT_EQ(TimeText(info.oCreationTime), "2019-04-17 18:40:00.000");
    EXPECT_EQ(TimeText(info.oModificationTime), "2019-04-17 18:40:01.000");
    EXPECT_EQ(TimeText(info.oAccessTime), "2019-04-17 18:40:02.000");
    uint8_t bytes[4] = {};
    ASSERT_TRUE(file.ReadData(0, 3, nullptr, bytes));
    EXPECT_EQ(std::string(bytes, bytes + 3), "abc");
    const WideString alt = u"alt", other = u"Alt", none;
    ASSERT_TRUE(file.ReadData(0, 4, &alt, bytes));
    EXPECT_EQ(std::string(bytes, bytes + 4), "xyzw");
    EXPECT_FALSE(file.ReadData(0, 4, &other, bytes));
    // An empty name matches no stream: the unnamed one is reached without a name.
    EXPECT_FALSE(file.ReadData(0, 3, &none, bytes));
    EXPECT_TRUE(file.ClearName(info));
    EXPECT_TRUE(info.oFileInfo.oName.empty());

    // Init again on the same object: what record 25 lacks stays as it was.
    ASSERT_TRUE(file.Init(&m_volume, 25));
    ASSERT_TRUE(file.GetFileInfo(info));
    EXPECT_EQ(Utf16ToUtf8(info.oFileInfo.oName), "ONLY.DOS");
    EXPECT_EQ(file.GetParentMftIndex(), 24u);
    EXPECT_EQ(info.oFileInfo.iLength, 0);
    EXPECT_EQ(TimeText(info.oCreationTime), "2019-04-17 18:40:00.000");
    EXPECT_FALSE(file.ReadData(0, 1, nullptr, bytes));

    CNtfsFile named;
    ASSERT_TRUE(named.Init(&m_volume, 26));
    EXPECT_EQ(Utf16ToUtf8(named.GetName()), "named attr");
    EXPECT_TRUE(named.LoadRecord(&m_volume, 26));
    EXPECT_FALSE(named.LoadRecord(&m_volume, 27));

    // A record that does not read fails; a folder index is asked of a file.
    CNtfsFile torn;
    disk[size_t(mft + 24 * 1024 + 510)] ^= 0xFF;
    qntest::WriteFileBytes(image, disk);
    Use(image);
    EXPECT_FALSE(torn.Init(&m_volume, 24));
    ASSERT_TRUE(torn.Init(&m_volume, 25));
    std::vector<uint64_t> children{1};
    EXPECT_FALSE(torn.CollectChildren(children));
    EXPECT_TRUE(children.empty());
}

namespace {

// An index entry naming record n; with a sub-node, the VCN in its last 8 bytes.
TBytes Entry(uint64_t n, uint8_t flags = 0, uint64_t subNode = 0, uint16_t keyLength = 0x52) {
    const bool sub = flags & 1;
    TBytes e((keyLength == 0 ? 16 : 0x68) + (sub ? 8 : 0));
    PutLE(&e[0], n | (uint64_t(3) << 48), 8);
    PutLE(&e[8], e.size(), 2);
    PutLE(&e[10], keyLength, 2);
    e[12] = flags;
    if (e.size() >= 0x54) e[80] = 1, e[82] = 'a';
    if (sub) PutLE(&e[e.size() - 8], subNode, 8);
    return e;
}

TBytes Join(const std::vector<TBytes>& entries) {
    TBytes all;
    for (const TBytes& e : entries) all.insert(all.end(), e.begin(), e.end());
    return all;
}

// An $INDEX_ROOT value over the entries.
TBytes Root(const std::vector<TBytes>& entries, uint32_t type = 0x30, uint32_t collation = 1,
            uint32_t blockSize = 4096) {
    const TBytes body = Join(entries);
    TBytes v(32 + body.size());
    PutLE(&v[0], type, 4);
    PutLE(&v[4], collation, 4);
    PutLE(&v[8], blockSize, 4);
    v[12] = uint8_t(blockSize / 4096);
    PutLE(&v[16], 16, 4);
    PutLE(&v[20], 16 + body.size(), 4);
    PutLE(&v[24], 16 + body.size(), 4);
    std::copy(body.begin(), body.end(), v.begin() + 32);
    return v;
}

// An INDX block of 4 KiB over the entries, its fix-up words in place.
TBytes Block(const std::vector<TBytes>& entries) {
    TBytes b(4096);
    std::memcpy(b.data(), "INDX", 4);
    PutLE(&b[4], 0x28, 2);
    PutLE(&b[6], 9, 2);
    PutLE(&b[0x18], 0x28, 4);
    const TBytes body = Join(entries);
    std::copy(body.begin(), body.end(), b.begin() + 0x40);
    PutLE(&b[0x1C], 0x28 + body.size(), 4);
    PutLE(&b[0x20], 4096 - 0x18, 4);
    PutLE(&b[0x28], 0x0707, 2);
    for (int i = 1; i <= 8; ++i) {
        b[0x28 + 2 * i] = b[i * 512 - 2];
        b[0x28 + 2 * i + 1] = b[i * 512 - 1];
        PutLE(&b[i * 512 - 2], 0x0707, 2);
    }
    return b;
}

struct TWalkCase {
    const char* name;
    TBytes root;
    std::vector<TBytes> blocks;  // the allocation, block i at VCN i
    bool answer;
    std::vector<uint64_t> children;
};

std::vector<uint64_t> Walk(const TWalkCase& c, bool& answer) {
    TBytes allocation;
    for (const TBytes& b : c.blocks) allocation.insert(allocation.end(), b.begin(), b.end());
    TNtfsIndexWalk walk;
    walk.clusterSize = 4096;
    walk.sectorsPerCluster = 8;
    const auto reader = [](const TBytes& bytes) {
        return [&bytes](uint64_t position, uint64_t count, uint8_t* buffer) {
            if (position >= bytes.size()) return false;
            std::memcpy(buffer, bytes.data() + position, std::min<uint64_t>(count, bytes.size() - position));
            return true;
        };
    };
    walk.readRoot = reader(c.root);
    if (!allocation.empty()) walk.readAllocation = reader(allocation);
    walk.allocatedSize = allocation.size();
    std::vector<uint64_t> children{99};
    answer = NtfsCollectIndexChildren(walk, children);
    return children;
}

}  // namespace

TEST(NtfsIndexWalk, RootsAndBlocks) {
    const TBytes last = Entry(0, 2, 0, 0);
    const TWalkCase cases[] = {
        {"a root holding only the last entry", Root({last}), {}, true, {}},
        {"records 5, 16, 17 and 17", Root({Entry(5), Entry(16), Entry(17), Entry(17), last}), {}, true, {17}},
        {"another indexed type", Root({Entry(40), last}, 0x80), {}, false, {}},
        {"another collation", Root({Entry(40), last}, 0x30, 0), {}, false, {}},
        {"entries used up without the last one", Root({Entry(40), Entry(41)}), {}, false, {}},
        {"sub-nodes before their entry, depth first",
         Root({Entry(50, 1, 0), Entry(0, 3, 1, 0)}),
         {Block({Entry(40), Entry(41, 1, 2), Entry(0, 2, 0, 0)}), Block({Entry(60), Entry(0, 2, 0, 0)}),
          Block({Entry(45), Entry(0, 2, 0, 0)})},
         true,
         {40, 45, 41, 50, 60}},
        {"a block pointing to itself and to the root's other block",
         Root({Entry(0, 3, 0, 0)}),
         {Block({Entry(40, 1, 0), Entry(41, 1, 1), Entry(0, 2, 0, 0)}), Block({Entry(42, 1, 0), Entry(0, 2, 0, 0)})},
         true,
         {40, 42, 41}},
        {"sub-nodes past the allocation",
         Root({Entry(30, 1, 7), Entry(31, 1, uint64_t(1) << 47), Entry(0, 2, 0, 0)}), {Block({Entry(40)})}, true,
         {30, 31}},
    };
    for (const TWalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool answer = !c.answer;
        EXPECT_EQ(Walk(c, answer), c.children);
        EXPECT_EQ(answer, c.answer);
    }
}

// Entries of length 0, past the block, or with keys past the entry end the
// block's walk with what was found before; a torn block walks as it stands.
TEST(NtfsIndexWalk, HostileBlocksEndTheirWalk) {
    TBytes zeroLength = Block({Entry(40), Entry(41)});
    PutLE(&zeroLength[0x40 + 0x68 + 8], 0, 2);
    TBytes pastTheEnd = Block({Entry(40), Entry(41)});
    PutLE(&pastTheEnd[0x40 + 0x68 + 8], 0x7000, 2);
    TBytes longKey = Block({Entry(40, 0, 0, 0x7FFF), Entry(0, 2, 0, 0)});
    TBytes firstOutside = Block({Entry(40)});
    PutLE(&firstOutside[0x18], 0xFFFFFFF0, 4);
    TBytes torn = Block({Entry(40), Entry(41), Entry(0, 2, 0, 0)});
    PutLE(&torn[1022], 0x1234, 2);
    const TBytes root = Root({Entry(30, 1, 0), Entry(0, 2, 0, 0)});
    const TWalkCase cases[] = {
        {"an entry of length 0", root, {zeroLength}, true, {40, 30}},
        {"an entry past the block", root, {pastTheEnd}, true, {40, 30}},
        {"a key length past the entry", root, {longKey}, true, {40, 30}},
        {"a first entry outside the block", root, {firstOutside}, true, {30}},
        {"a torn block", root, {torn}, true, {40, 41, 30}},
    };
    for (const TWalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        bool answer = false;
        EXPECT_EQ(Walk(c, answer), c.children);
        EXPECT_TRUE(answer);
    }
}
