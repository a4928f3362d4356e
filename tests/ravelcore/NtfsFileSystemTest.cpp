// The NTFS reader on volumes that mkntfs and ntfs-3g made, loaded over a
// device-map drive as a one-member RAID 0: the item store's tree against
// "fls -r -p", item data and saved files against icat, the detection test's
// sampling, and damaged volumes (bad sectors, a cut image, parent cycles, an
// $MFT claiming too much). The boot-sector probe on sectors built by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "NtfsTestSupport.h"
#include "platform/CodePages.h"
#include "ravelcore/Logger.h"
#include "ravelcore/NtfsAttribute.h"
#include "ravelcore/NtfsFileSystem.h"
#include "ravelcore/StatusInfo.h"
#include "ravelcore/UniversalFileSystem.h"

using namespace ravelcore;
using namespace ravelcoretest;

namespace {

std::string Q(const std::string& s) { return qntest::ShellQuote(s); }

// Load gives this id to the file system under test, and StoredItems picks the items by it, so the
// drive item and other file systems' items stay out of the comparison.
constexpr int32_t kFsId = 10;

// One item of the file system in the store, with its path from "Root"
// (or from "Lost Objects", named so).
struct TStored {
    // A copy of the store's item, so it stays usable after the store is cleared.
    CFileObject object;
    std::string path;
    bool lost = false;
};

// Copies the whole store first, then builds each item's path by climbing the parent ids. Items
// with reserved object ids are left out of the result, but the climb still passes through them,
// because they are where it ends.
std::vector<TStored> StoredItems(int32_t fsId = kFsId) {
    CUniversalFileSystem& store = UniversalFileSystem();
    std::vector<CFileObject> all(store.GetItemCount());
    // The position in this vector equals the store id, and the climb below relies on that when it
    // uses a parent id as an index.
    for (size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(store.GetItem(tag_fsitemid(i), &all[i]));
    std::vector<TStored> items;
    for (const CFileObject& o : all) {
        const auto& info = o.m_oFileInfo.oFileInfo;
        if (info.iFileSystemId != fsId || info.iObjectId >= POS_FIRST_RESERVED) continue;
        TStored s{o, Utf16ToUtf8(info.oName)};
        // The climb ends at a parent id outside the store, and after as many steps as the store
        // has items. Without the step limit, a ring of parents in the store would hang the test
        // instead of failing it.
        for (uint32_t up = o.m_iStoreParentId, steps = 0; up < all.size() && steps < all.size(); ++steps) {
            const auto& parent = all[up].m_oFileInfo.oFileInfo;
            // Stops before the root's own name is added, so a path reads "special/$notes.txt", the
            // form fls prints.
            if (parent.iObjectId == POS_ROOT) break;
            if (parent.iObjectId == POS_LOST_OBJECTS) {
                s.path = "Lost Objects/" + s.path;
                s.lost = true;
                break;
            }
            s.path = Utf16ToUtf8(parent.oName) + "/" + s.path;
            up = all[up].m_iStoreParentId;
        }
        items.push_back(std::move(s));
    }
    return items;
}

std::string StatusText() {
    char text[256] = {};
    StatusInfo().GetStatusText(text, sizeof text);
    return text;
}

class NtfsReaderImages : public NtfsVolumeTest {
protected:
    // Builds both volumes once for the whole suite, because making them is slow compared with
    // reading them. If a tool is absent, Dir stays null and SetUp skips each test.
    static void SetUpTestSuite() {
        for (const char* tool : {"mkntfs", "ntfs-3g", "python3", "fls", "icat", "istat", "ifind"})
            if (!qntest::HaveTool(tool)) return;
        Dir = std::make_unique<qntest::TempDir>();
        const std::string fixtures = std::string(QN_SOURCE_DIR) + "/tests/fixtures/ntfs/";
        const std::string made = qntest::RunOrFail(
            "python3 " + Q(fixtures + "make_ntfs_tree_image.py") + " " + Q(Dir->File("tree.img")) + " 6000" +
            " && python3 " + Q(fixtures + "make_ntfs_image.py") + " " + Q(Dir->File("ntfs.img")));
        // Each script must report "full". Any other answer leaves Full false, and the tests are
        // skipped rather than run on a volume without the expected files.
        Full = made == "full\nfull\n";
    }
    static void TearDownTestSuite() { Dir.reset(); }
    void SetUp() override {
        NtfsVolumeTest::SetUp();
        if (!Dir || !Full) GTEST_SKIP() << "needs mkntfs, an ntfs-3g mount, python3 and sleuthkit";
    }

    // The image as the one drive, then a load from sector 0 as the search
    // does it.
    bool Load(CNtfsFileSystem& fs, const std::string& image, const std::string& extra = "") {
        MapDrive(image, extra);
        UniversalFileSystem().AddVolume(u"Drive");
        fs.SetId(kFsId);
        // The boot sector comes straight from the image file, not through the mapped drive, so the
        // drive's bad sectors play no part in this read.
        const TBytes boot = ReadAt(image, 0, 2048);
        uint64_t position = 0;
        return fs.LoadFileSystem(&position, boot.data(), 2048, 512);
    }
    // The address is a record number, or "record-128-id" for one $DATA attribute of it. The output
    // goes through a file so that binary data arrives unchanged, and each call overwrites the last
    // one's file.
    TBytes Icat(const std::string& image, const std::string& address) {
        const std::string out = m_dir.File("icat.out");
        qntest::RunOrFail("icat " + Q(image) + " " + address + " > " + Q(out));
        return qntest::ReadFileBytes(out);
    }
    static TBytes ReadAt(const std::string& path, uint64_t offset, size_t count) {
        std::ifstream file(path, std::ios::binary);
        TBytes bytes(count);
        file.seekg(std::streamoff(offset));
        file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(count));
        // A read past the end of the file sets the stream's fail bit, so a short read is reported
        // here. The bytes that were not read stay zero.
        EXPECT_TRUE(file.good()) << path;
        return bytes;
    }
    static void WriteAt(const std::string& path, uint64_t offset, const TBytes& bytes) {
        // Opening for both input and output keeps the existing contents. Output alone would
        // truncate the image.
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(std::streamoff(offset));
        file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        EXPECT_TRUE(file.good()) << path;
    }
    // The byte offsets of the MFT records in the image, through istat's list
    // of the $MFT's clusters (4 KiB clusters, 1 KiB records).
    static std::vector<uint64_t> RecordOffsets(const std::string& image) {
        std::vector<uint64_t> offsets;
        for (uint64_t cluster : IstatClusters(image, 0, "$DATA"))
            for (uint64_t i = 0; i < 4; ++i) offsets.push_back(cluster * 4096 + i * 1024);
        return offsets;
    }
    // The offset of the first attribute of the type in a record's bytes.
    static uint32_t AttributeAt(const TBytes& record, uint32_t type) {
        // The word at 0x14 is the offset of the first attribute. Each attribute starts with its
        // type and its length, four bytes each, so adding the length leads to the next one.
        for (uint32_t at = LE16(&record[0x14]); at + 8 < record.size();) {
            if (LE32(&record[at]) == type) return at;
            // The end marker stops the search, and so does a length of 0, which would otherwise
            // keep the loop on the same attribute.
            if (LE32(&record[at]) == 0xFFFFFFFF || LE32(&record[at + 4]) == 0) break;
            at += LE32(&record[at + 4]);
        }
        ADD_FAILURE() << "no attribute " << type;
        // The failure does not stop the caller, which goes on with offset 0, so look at this
        // message first when a patched image behaves oddly.
        return 0;
    }
    // A copy of the tree volume, and MFT record n of a copy changed in place.
    std::string CopyImage(const std::string& name) {
        const std::string path = m_dir.File(name);
        qntest::RunOrFail("cp " + Q(Dir->File("tree.img")) + " " + Q(path));
        return path;
    }
    // The change works on the record as it lies on disk, with the fix-up words still in the last
    // two bytes of each sector. A change to bytes 510-511 or 1022-1023 would make the record look
    // torn.
    void PatchRecord(const std::string& path, uint64_t n, const std::function<void(TBytes&)>& change) {
        // The offsets come from the unchanged volume, whose layout the copy shares. istat
        // therefore never has to read an $MFT that an earlier patch has altered.
        const uint64_t at = RecordOffsets(Dir->File("tree.img")).at(n);
        TBytes record = ReadAt(path, at, 1024);
        change(record);
        WriteAt(path, at, record);
    }
    // Every record fls lists is in the store once, at one of the paths fls
    // gives it (hard links have several), with its deleted mark; the store
    // holds nothing else.
    void TreeAgreesWithFls(const std::string& image, const std::vector<TStored>& items) {
        std::map<uint64_t, std::set<std::string>> paths;
        std::map<uint64_t, bool> deleted;
        for (const TFlsRow& row : FlsPaths(image)) {
            paths[row.record].insert(row.path);
            deleted[row.record] = row.deleted;
        }
        std::set<uint64_t> stored;
        for (const TStored& item : items) {
            const uint32_t id = item.object.m_oFileInfo.oFileInfo.iObjectId;
            SCOPED_TRACE(std::to_string(id) + " " + item.path);
            EXPECT_TRUE(stored.insert(id).second);
            // This has to stop before the lookups below, because operator[] would add the unknown
            // record to the map and spoil the size comparison at the end.
            ASSERT_TRUE(paths.count(id));
            EXPECT_EQ(paths[id].count(item.path), 1u);
            EXPECT_EQ(item.object.m_oFileInfo.oFileInfo.bIsDeleted, deleted[id]);
        }
        // The stored ids are distinct and all known to fls by now, so equal counts mean that no
        // listed record is missing.
        EXPECT_EQ(stored.size(), paths.size());
    }

    // Shared by the tests of the suite, so a test that damages a volume works on a CopyImage
    // instead.
    static inline std::unique_ptr<qntest::TempDir> Dir;
    static inline bool Full = false;
};

// The result points into the vector passed in, so the caller must keep that vector in a variable
// while it uses the item. Null means no such path.
const TStored* FindPath(const std::vector<TStored>& items, const std::string& path) {
    for (const TStored& item : items)
        if (item.path == path) return &item;
    return nullptr;
}

}  // namespace

TEST_F(NtfsReaderImages, LoadedTreesEqualSleuthkitListings) {
    for (const char* name : {"tree.img", "ntfs.img"}) {
        SCOPED_TRACE(name);
        const std::string image = Dir->File(name);
        CNtfsFileSystem fs;
        ASSERT_TRUE(Load(fs, image));
        const std::vector<TStored> items = StoredItems();
        TreeAgreesWithFls(image, items);
        // The summary counts the file system's items, its folders among them
        // (and the drive item).
        std::smatch m;
        const std::string status = StatusText();
        ASSERT_TRUE(std::regex_match(status, m, std::regex(R"(^\S+ \S+ in (\d+) Objects$)"))) << status;
        // The 5 are the drive item and four folders that the file system adds itself, the same 5 a
        // canceled load leaves in the store. StoredItems returns none of them.
        EXPECT_EQ(std::stoull(m[1]), items.size() + 5);
        uint64_t extent = 0, length = 0;
        fs.GetExtent(extent, length);
        EXPECT_EQ(extent, 0u);
        // The boot sector holds the volume's sector count at 0x28, so the extent is counted in
        // sectors, not bytes.
        EXPECT_EQ(length, LE64(&ReadAt(image, 0, 512)[0x28]));
        // The next load uses the same file system id, and its items would mix with these.
        UniversalFileSystem().Clear();
    }

    CNtfsFileSystem fs;
    ASSERT_TRUE(Load(fs, Dir->File("tree.img")));
    const std::vector<TStored> items = StoredItems();
    // Records from 4,000 on, a user's "$" name, no metadata, the root's
    // files under "Root", dates as the modification time.
    EXPECT_GT(std::count_if(items.begin(), items.end(),
                            [](const TStored& s) { return s.object.m_oFileInfo.oFileInfo.iObjectId >= 4000; }),
              2000);
    EXPECT_NE(FindPath(items, "special/$notes.txt"), nullptr);
    for (const TStored& item : items) EXPECT_GE(item.object.m_oFileInfo.oFileInfo.iObjectId, 24u) << item.path;
    const TStored* sparse = FindPath(items, "sparse.bin");
    ASSERT_NE(sparse, nullptr);
    EXPECT_EQ(sparse->object.m_oFileInfo.oFileInfo.iParentId, POS_ROOT);
    EXPECT_EQ(sparse->object.m_oFileInfo.oFileInfo.oFileType, 2u);
    // 2,097,152 + 3,000 = 2,100,152 bytes.
    EXPECT_EQ(sparse->object.m_oFileInfo.oFileInfo.iLength, (2 << 20) + 3000);
    const std::string istat = qntest::RunOrFail(
        "istat -z UTC " + Q(Dir->File("tree.img")) + " " +
        std::to_string(sparse->object.m_oFileInfo.oFileInfo.iObjectId));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(istat, m, std::regex(R"(File Modified:\s+(\d{4})-(\d\d)-(\d\d) (\d\d:\d\d:\d\d))")));
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Rearranges istat's date into the store's form: "2024-03-05 10:11:12" becomes "05 Mar 2024
    // 10:11:12", with month 03 at index 2. istat is asked for UTC, so the store's text has to be
    // UTC as well.
    EXPECT_EQ(Utf16ToUtf8(sparse->object.m_oFileInfo.oFileInfo.oDateTime),
              m[3].str() + " " + months[std::stoi(m[2]) - 1] + " " + m[1].str() + " " + m[4].str());
}

TEST_F(NtfsReaderImages, ReadAndSavedDataEqualIcat) {
    for (const char* name : {"tree.img", "ntfs.img"}) {
        SCOPED_TRACE(name);
        const std::string image = Dir->File(name);
        CNtfsFileSystem fs;
        ASSERT_TRUE(Load(fs, image));
        // These counts are checked after the loop, so the test cannot pass by having compared too
        // little.
        size_t saved = 0, named = 0, gone = 0;
        int index = 0;
        for (const TStored& item : StoredItems()) {
            const auto& info = item.object.m_oFileInfo.oFileInfo;
            if (info.bIsFolder) continue;
            // Of the many small files in the tree, every 50th.
            if (item.path.rfind("tree/", 0) == 0 && !info.bIsDeleted && index++ % 50 != 0) continue;
            SCOPED_TRACE(item.path);
            const std::string record = std::to_string(info.iObjectId);
            const TBytes expected = Icat(image, record);
            ASSERT_EQ(int64_t(expected.size()), info.iLength);
            if (!expected.empty()) {
                TBytes read(expected.size());
                // ReadFileData answers 0 when all was read and 1 when something failed, the
                // reverse of SaveFile below, which answers 1 for success.
                EXPECT_EQ(fs.ReadFileData(0, info.iObjectId, 0, read.size(), read.data()), 0);
                EXPECT_TRUE(read == expected);
            }
            // Named by record number, because files in different folders may share a name.
            const std::string target = m_dir.File("saved" + record);
            int32_t status = 0;
            EXPECT_EQ(fs.SaveFile(item.object, Utf8ToUtf16(target), &status), 1);
            EXPECT_EQ(status, NTFS_SAVE_WRITTEN);
            EXPECT_TRUE(qntest::ReadFileBytes(target) == expected);
            ++saved;
            gone += info.bIsDeleted ? 1 : 0;
            // Each named stream beside it as "name:stream".
            const auto& streams = item.object.m_oFileInfo.oRunLists;
            // Only files with a named stream need the istat run that follows.
            if (std::none_of(streams.begin(), streams.end(), [](const auto& s) { return !s.GetName().empty(); }))
                continue;
            const std::string stat = qntest::RunOrFail("istat " + Q(image) + " " + record);
            // The first group is the attribute id that icat needs, the second the stream's name,
            // which istat prints as "N/A" for the unnamed stream. A name is taken up to its first
            // space.
            const std::regex data(R"(Type: \$DATA \(128-(\d+)\)\s+Name: (\S+))");
            for (std::sregex_iterator it(stat.begin(), stat.end(), data), end; it != end; ++it) {
                if ((*it)[2] == "N/A") continue;
                EXPECT_TRUE(qntest::ReadFileBytes(target + ":" + (*it)[2].str()) ==
                            Icat(image, record + "-128-" + (*it)[1].str()));
                ++named;
            }
        }
        EXPECT_GE(saved, 20u);
        EXPECT_GE(named, 1u);
        if (std::string(name) == "tree.img") EXPECT_GE(gone, 60u);
        UniversalFileSystem().Clear();
    }
}

TEST_F(NtfsReaderImages, VolumesOfEveryClusterSizeLoad) {
    const std::string script = std::string(QN_SOURCE_DIR) + "/tests/fixtures/ntfs/make_ntfs_tree_image.py";
    // The 4 KiB size is missing because the suite's shared volume has it. With 512-byte clusters a
    // 1 KiB record spans two clusters, while a 64 KiB cluster holds 64 records.
    for (const uint32_t cluster : {512u, 1024u, 2048u, 8192u, 65536u}) {
        SCOPED_TRACE(cluster);
        const std::string image = m_dir.File("c" + std::to_string(cluster) + ".img");
        ASSERT_EQ(qntest::RunOrFail("python3 " + Q(script) + " " + Q(image) + " 300 64 " + std::to_string(cluster)),
                  "full\n");
        CNtfsFileSystem fs;
        ASSERT_TRUE(Load(fs, image));
        TreeAgreesWithFls(image, StoredItems());
        UniversalFileSystem().Clear();
    }
}

TEST_F(NtfsReaderImages, TheDetectionTestSamplesTheMft) {
    const std::string image = Dir->File("tree.img");
    MapDrive(image);
    const TBytes bytes = ReadAt(image, 0, 512);
    const std::string stat = qntest::RunOrFail("istat " + Q(image) + " 0");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(stat, m, std::regex(R"(\$DATA \(128-\d+\).*size: (\d+))")));
    // The test estimates the record count as the $MFT's size divided by 1030, a little below the
    // true count for 1 KiB records.
    const uint32_t estimate = uint32_t(std::stoull(m[1]) / 1030);
    char good[255] = {}, bad[255] = {};
    int32_t goodCount = -1, badCount = -1;
    {
        CNtfsFileSystem fs;
        EXPECT_TRUE(fs.Test(1, 0, bytes.data(), good, &goodCount, bad, &badCount));
        // The samples are records 32, 39, 46 and so on below the estimate, and adding 6 rounds the
        // division up. At this step an estimate of 6,000 would give 853 samples, the last being 32
        // + 852 * 7 = 5,996.
        EXPECT_EQ(goodCount, int32_t((estimate - 32 + 6) / 7));
        EXPECT_EQ(badCount, 0);
        EXPECT_EQ(std::string(good), std::to_string(goodCount));
        EXPECT_EQ(std::string(bad), "0");
        EXPECT_EQ(StatusText(), "Testing of File System: " + std::to_string(32 + (goodCount - 1) * 7) + " from " +
                                    std::to_string(estimate));
    }
    {
        SCOPED_TRACE("the $MFT's data size patched to 10,300,000 bytes");
        const std::string patched = CopyImage("patched.img");
        // Offset 48 of a non-resident attribute is its data size. 10,300,000 / 1030 makes an
        // estimate of exactly 10,000.
        PatchRecord(patched, 0, [](TBytes& r) { PutLE(&r[AttributeAt(r, 0x80) + 48], 10300000, 8); });
        MapDrive(patched);
        CNtfsFileSystem fs;
        EXPECT_TRUE(fs.Test(1, 0, bytes.data(), good, &goodCount, bad, &badCount));
        // The step grows with the estimate and is 23 here: 32 + 433 * 23 = 9,991 is the last
        // sample below 10,000, which makes 434. Samples beyond the records the $MFT really has
        // count as bad.
        EXPECT_EQ(goodCount + badCount, 434);
        EXPECT_GT(badCount, 0);
        EXPECT_EQ(StatusText(), "Testing of File System: 9991 from 10000");
    }
    {
        SCOPED_TRACE("a stop request");
        MapDrive(image);
        AdapterState().cancel.store(1);
        CNtfsFileSystem fs;
        // A marker that shows whether a stopped test writes its result text. The counts are set to
        // 0, but the text stays as it was.
        std::snprintf(good, sizeof good, "before");
        EXPECT_TRUE(fs.Test(1, 0, bytes.data(), good, &goodCount, bad, &badCount));
        // The flag is shared by the whole process, so it is cleared before anything is checked.
        // Left set, it would cancel the loads of later tests.
        AdapterState().cancel.store(0);
        EXPECT_EQ(goodCount, 0);
        EXPECT_EQ(badCount, 0);
        EXPECT_EQ(std::string(good), "before");
    }
    {
        SCOPED_TRACE("random bytes");
        const TBytes noise = qntest::RandomBytes(512, 7);
        CNtfsFileSystem fs;
        // The answer is true even for a refused sector. Only the texts and the log tell that the
        // test failed.
        EXPECT_TRUE(fs.Test(1, 0, noise.data(), good, &goodCount, bad, &badCount));
        EXPECT_EQ(std::string(good), "Failed");
        EXPECT_EQ(std::string(bad), "Failed");
        EXPECT_EQ(goodCount, 0);
        EXPECT_EQ(badCount, 0);
        // Closed first, so that the log's text is complete when it is read.
        CloseLogFile();
        EXPECT_NE(Log().find("SBR not found. Exit."), std::string::npos);
    }
}

TEST_F(NtfsReaderImages, BadSectorsAreSavedAsZerosWithStatus8) {
    const std::string image = Dir->File("tree.img");
    const uint64_t frag = std::stoull(qntest::RunOrFail("ifind -n /frag.bin " + Q(image)));
    const std::vector<uint64_t> clusters = IstatClusters(image, frag, "$DATA");
    ASSERT_GE(clusters.size(), 5u);
    // The third sector of the file's fifth cluster.
    const uint64_t bad = clusters[4] * 8 + 2;
    CNtfsFileSystem fs;
    ASSERT_TRUE(Load(fs, image, "bad=" + std::to_string(bad)));
    TBytes expected = Icat(image, std::to_string(frag));
    // The same sector counted from the start of the file: bytes 17,408 to 17,919. Only these may
    // be zero, so the other seven sectors of the cluster must still be read.
    std::fill_n(expected.begin() + 4 * 4096 + 2 * 512, 512, 0);
    const std::vector<TStored> items = StoredItems();
    const TStored* item = FindPath(items, "frag.bin");
    ASSERT_NE(item, nullptr);
    const std::string target = m_dir.File("frag.bin");
    int32_t status = 0;
    // The answer 0 does not mean that no file was written: the target has its full length, with
    // zeros in the gap.
    EXPECT_EQ(fs.SaveFile(item->object, Utf8ToUtf16(target), &status), 0);
    EXPECT_EQ(status, NTFS_SAVE_INCOMPLETE);
    EXPECT_TRUE(qntest::ReadFileBytes(target) == expected);
    TBytes read(expected.size());
    // The buffer is filled in the same way although the answer reports a failure.
    EXPECT_EQ(fs.ReadFileData(0, uint32_t(frag), 0, read.size(), read.data()), 1);
    EXPECT_TRUE(read == expected);
}

TEST_F(NtfsReaderImages, RecordsThatDoNotLoadAreReported) {
    CNtfsFileSystem fs;
    int32_t status = 0;
    CFileObject nothing;
    nothing.SetObjectId(70);
    // No volume read yet: the MFT does not set up.
    EXPECT_EQ(fs.SaveFile(nothing, Utf8ToUtf16(m_dir.File("x")), &status), 0);
    // This status tells an $MFT that could not be set up from a record that does not load, which
    // gives NTFS_SAVE_INCOMPLETE further down.
    EXPECT_EQ(status, NTFS_SAVE_NO_MFT);
    uint8_t byte = 0;
    EXPECT_EQ(fs.ReadFileData(0, 70, 0, 1, &byte), 1);

    // A refused boot sector adds nothing, not even the folders.
    const TBytes noise = qntest::RandomBytes(2048, 3);
    uint64_t position = 0;
    EXPECT_FALSE(fs.LoadFileSystem(&position, noise.data(), 2048, 512));
    EXPECT_EQ(UniversalFileSystem().GetItemCount(), 0u);

    // The same object loads a good volume after the refusal, so a failed load must leave nothing
    // behind that blocks the next one.
    ASSERT_TRUE(Load(fs, Dir->File("tree.img")));
    CFileObject beyond;
    beyond.SetObjectId(60000);
    EXPECT_EQ(fs.SaveFile(beyond, Utf8ToUtf16(m_dir.File("y")), &status), 0);
    EXPECT_EQ(status, NTFS_SAVE_INCOMPLETE);
    EXPECT_EQ(fs.ReadFileData(0, 60000, 0, 1, &byte), 1);
}

TEST_F(NtfsReaderImages, AStopRequestEndsTheLoadCanceled) {
    AdapterState().cancel.store(1);
    CNtfsFileSystem fs;
    const bool loaded = Load(fs, Dir->File("tree.img"));
    AdapterState().cancel.store(0);
    // A canceled load still answers true. Only the status text shows that it was cut short.
    EXPECT_TRUE(loaded);
    EXPECT_EQ(StatusText(), "Canceled");
    // The drive and the file system's folders, no record.
    EXPECT_EQ(UniversalFileSystem().GetItemCount(), 5u);
}

TEST_F(NtfsReaderImages, AnEncryptedStreamIsSavedAsStoredAndReported) {
    const std::string original = Dir->File("tree.img");
    const uint64_t record = std::stoull(qntest::RunOrFail("ifind -n /gap.bin " + Q(original)));
    const std::string image = CopyImage("encrypted.img");
    PatchRecord(image, record, [](TBytes& r) {
        const uint32_t data = AttributeAt(r, 0x80);
        // Offset 12 of the attribute header holds its flags. The bit is added to those already
        // there, so the stream is otherwise read as before.
        PutLE(&r[data + 12], LE16(&r[data + 12]) | NTFS_ATTR_ENCRYPTED, 2);
    });
    CNtfsFileSystem fs;
    ASSERT_TRUE(Load(fs, image));
    const std::vector<TStored> items = StoredItems();
    const TStored* item = FindPath(items, "gap.bin");
    ASSERT_NE(item, nullptr);
    const std::string target = m_dir.File("gap.bin");
    int32_t status = 0;
    EXPECT_EQ(fs.SaveFile(item->object, Utf8ToUtf16(target), &status), 0);
    EXPECT_EQ(status, NTFS_SAVE_INCOMPLETE);
    // Only the flag was changed and the data was never encrypted, so the stored bytes equal what
    // icat reads from the unpatched volume.
    EXPECT_TRUE(qntest::ReadFileBytes(target) == Icat(original, std::to_string(record)));
    CloseLogFile();
    EXPECT_NE(Log().find("Encrypted stream saved as stored: " + target + " \r\n"), std::string::npos);
}

TEST_F(NtfsReaderImages, ACutImageLoadsWhatLiesBeforeTheCut) {
    const std::string original = Dir->File("tree.img");
    // The cut falls in the middle of the MFT's record 3,000.
    const std::vector<uint64_t> offsets = RecordOffsets(original);
    // Half of record 3,000 remains, which tests that an incomplete record is not loaded.
    const uint64_t cut = offsets.at(3000) + 512;
    const std::string image = CopyImage("cut.img");
    qntest::RunOrFail("truncate -s " + std::to_string(cut) + " " + Q(image));
    CNtfsFileSystem fs;
    ASSERT_TRUE(Load(fs, image));
    std::map<uint64_t, bool> stored;
    for (const TStored& item : StoredItems()) stored[item.object.m_oFileInfo.oFileInfo.iObjectId] = true;
    size_t before = 0;
    for (const TFlsRow& row : FlsPaths(original)) {
        // Compares disk offsets, not record numbers, because a fragmented $MFT may keep a higher
        // record before the cut. Record 3,000 ends 512 bytes past it and so belongs to the missing
        // ones.
        if (offsets.at(row.record) + 1024 <= cut) {
            EXPECT_TRUE(stored.count(row.record)) << row.path;
            ++before;
        } else {
            EXPECT_FALSE(stored.count(row.record)) << row.path;
        }
    }
    EXPECT_GT(before, 2500u);
}

TEST_F(NtfsReaderImages, ParentCyclesEndUnderLostObjects) {
    const std::string original = Dir->File("tree.img");
    const auto folder = [&](const char* path) { return std::stoull(qntest::RunOrFail("ifind -n " + std::string(path) + " " + Q(original))); };
    const uint64_t self = folder("/comp"), a = folder("/tree/d00/s0"), b = folder("/tree/d00/s1");
    const std::string image = CopyImage("cycles.img");
    // The parent reference opens the $FILE_NAME value.
    for (const auto& [record, parent] : {std::pair{self, self}, {a, b}, {b, a}})
        PatchRecord(image, record, [parent = parent](TBytes& r) {
            const uint32_t name = AttributeAt(r, 0x30);
            // Offset 20 of a resident attribute gives the start of its value. The reference keeps
            // the record number in the low 48 bits and the sequence number, here 1, in the top 16,
            // so record 70 is written as 0x0001000000000046.
            PutLE(&r[name + LE16(&r[name + 20])], parent | (uint64_t(1) << 48), 8);
        });
    CNtfsFileSystem fs;
    ASSERT_TRUE(Load(fs, image));
    const std::vector<TStored> items = StoredItems();
    for (const char* path : {"Lost Objects/comp", "Lost Objects/comp/text.txt"})
        EXPECT_NE(FindPath(items, path), nullptr) << path;
    // The lower record of the ring stands under "Lost Objects", the other in it.
    const std::string low = a < b ? "s0" : "s1", high = a < b ? "s1" : "s0";
    EXPECT_NE(FindPath(items, "Lost Objects/" + low + "/" + high), nullptr);
    EXPECT_NE(FindPath(items, "Lost Objects/" + low + "/" + high + "/f000040.txt"), nullptr);
    EXPECT_NE(FindPath(items, "Lost Objects/" + low + "/f000000.txt"), nullptr);
}

TEST_F(NtfsReaderImages, AnMftClaimingTooMuchIsBoundedByTheVolume) {
    const std::string original = Dir->File("tree.img");
    const std::string image = CopyImage("claims.img");
    PatchRecord(image, 0, [](TBytes& r) {
        // Offsets 40, 48 and 56 are the allocated, data and initialized sizes. All three claim 1
        // TiB, which would be 2^30 records of 1 KiB.
        for (uint32_t field : {40u, 48u, 56u}) PutLE(&r[AttributeAt(r, 0x80) + field], uint64_t(1) << 40, 8);
    });
    CNtfsFileSystem fs;
    ASSERT_TRUE(Load(fs, image));
    // mkntfs keeps the last sector for the boot sector's copy.
    EXPECT_EQ(fs.m_iMftRecordCount, ((64u << 20) - 512) / 1024);
    TreeAgreesWithFls(original, StoredItems());
}

// Sectors built by hand: the probe's checks one at a time.
TEST(NtfsBootSectorProbe, AcceptsWhatMkntfsWritesAndRefusesEachFault) {
    TBytes boot(512);
    // Three bytes of jump and the eight-byte OEM name, padded with spaces. The letter N is no hex
    // digit, so it ends the \x90 escape.
    std::memcpy(&boot[0], "\xEB\x52\x90NTFS    ", 11);
    PutLE(&boot[0x0B], 512, 2);
    boot[0x0D] = 8;
    PutLE(&boot[0x18], 63, 2);
    PutLE(&boot[0x1FE], 0xAA55, 2);
    EXPECT_TRUE(IsNtfsBootSector(boot.data(), 512, 512));
    // The signature takes bytes 510 and 511, so a buffer of 511 bytes cannot hold all of it.
    EXPECT_FALSE(IsNtfsBootSector(boot.data(), 511, 512));
    EXPECT_FALSE(IsNtfsBootSector(nullptr, 512, 512));
    // The last argument is the sector size asked for, and it must match the field at 0x0B.
    EXPECT_FALSE(IsNtfsBootSector(boot.data(), 512, 2048));
    for (uint32_t spc = 0; spc < 256; ++spc) {
        TBytes b = boot;
        b[0x0D] = uint8_t(spc);
        // Only powers of two from 1 to 128 pass: 8 & 7 is 0, while 12 & 11 is 8. Zero needs its
        // own check, because 0 & (0 - 1) is 0 too.
        EXPECT_EQ(IsNtfsBootSector(b.data(), 512, 512), spc != 0 && (spc & (spc - 1)) == 0) << spc;
    }
    // One change to the good sector: the value is written at the offset in little-endian order
    // over the given number of bytes.
    struct TCase {
        const char* what;
        uint32_t at;
        uint64_t value;
        int width;
        bool accepted;
    };
    // Values read backwards on disk: 0x55AA is stored as AA 55, the reverse of the valid signature
    // 55 AA.
    const TCase cases[] = {
        {"no jump", 0, 0xE9, 1, false},
        {"another short jump", 1, 0x76, 1, true},
        {"0x52 without a NOP", 2, 0x00, 1, false},
        {"another OEM name", 3, 0x5346414E /* "NAFS" */, 4, false},
        {"only the first four of the OEM name", 7, 0x58585858 /* "XXXX" */, 4, true},
        {"no signature", 0x1FE, 0x55AA, 2, false},
        {"2048 bytes per sector asked as 512", 0x0B, 2048, 2, false},
        {"reserved bytes all set", 0x10, 0x010101, 3, false},
        {"one reserved byte clear", 0x10, 0x010100, 3, true},
    };
    for (const TCase& c : cases) {
        // A fresh copy for each case, so the answer depends on one change alone.
        TBytes b = boot;
        PutLE(&b[c.at], c.value, c.width);
        EXPECT_EQ(IsNtfsBootSector(b.data(), 512, 512), c.accepted) << c.what;
    }
    // 2048-byte sectors when they are asked for.
    TBytes large = boot;
    PutLE(&large[0x0B], 2048, 2);
    EXPECT_TRUE(IsNtfsBootSector(large.data(), 512, 2048));
    PutLE(&large[0x0B], 1024, 2);
    // The field and the size asked for agree here, so it is the size of 1024 itself that is
    // refused.
    EXPECT_FALSE(IsNtfsBootSector(large.data(), 512, 1024));
    // Up to three oddities pass, all four do not.
    TBytes odd = boot;
    // The changes add up in one buffer. It is still accepted after the third and the fourth, and
    // refused after the fifth.
    PutLE(&odd[0x13], 1, 2);
    PutLE(&odd[0x16], 1, 2);
    PutLE(&odd[0x18], 32, 2);
    EXPECT_TRUE(IsNtfsBootSector(odd.data(), 512, 512));
    PutLE(&odd[0x20], 1, 4);
    EXPECT_TRUE(IsNtfsBootSector(odd.data(), 512, 512));
    PutLE(&odd[0x24], 1, 4);
    EXPECT_FALSE(IsNtfsBootSector(odd.data(), 512, 512));
}
