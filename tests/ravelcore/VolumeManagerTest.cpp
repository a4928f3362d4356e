// The volume manager on disks presented as one drive: the file-system search
// against mmls's partition table, the forced load of the forcing file, the
// configuration test, and the forcing file's reader on its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/CodePages.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/CommandInterface.h"
#include "ravelcore/DriveList.h"
#include "ravelcore/ForceFile.h"
#include "ravelcore/StatusInfo.h"
#include "ravelcore/UniversalFileSystem.h"
#include "ravelcore/VolumeManager.h"
#include "NtfsTestSupport.h"

using namespace ravelcore;
using namespace ravelcoretest;

namespace {

// What SearchFileSystems returns when it runs to its end, whether it searched the disk or loaded
// forced file systems. A cancelled search returns 0x20008.
constexpr uint32_t SCAN_DONE = 0x40008;

// Paths are put into command lines for a shell, which would split an unquoted one at a blank.
std::string Q(const std::string& s) { return qntest::ShellQuote(s); }

// The disks of make_raid_disk.py, made once per program.
class Disks {
public:
    // The object is created on first use and kept until the program ends, so the tests share the
    // images and the folder they are in.
    static Disks& Get() {
        static Disks disks;
        return disks;
    }
    // Runs the maker script on the first request for a table and only returns the path after that.
    // The script's output is searched for "full", and the answer is kept for Full.
    std::string Image(const std::string& table) {
        const std::string image = m_dir.File(table + ".img");
        if (!m_made.count(table)) {
            const std::string maker = std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/make_raid_disk.py";
            m_made[table] = qntest::RunOrFail("python3 " + Q(maker) + " " + Q(image) + " " +
                                              Q(m_dir.File(table + ".manifest")) + " 132 " + table)
                                .find("full") != std::string::npos;
        }
        return image;
    }
    // Call Image for the table first. The lookup adds a false entry for an unknown table, and
    // Image would then take that table as made.
    bool Full(const std::string& table) { return m_made[table]; }
    std::string Manifest(const std::string& table) { return m_dir.File(table + ".manifest"); }

private:
    qntest::TempDir m_dir;
    // A key that is present means the image was made; the value is whether the script's output
    // contained "full".
    std::map<std::string, bool> m_made;
};

bool HaveDiskTools() {
    for (const char* tool : {"python3", "mkntfs", "mkfs.fat", "mcopy", "xorriso", "hformat", "sfdisk", "sgdisk", "mmls"})
        if (!qntest::HaveTool(tool)) return false;
    return true;
}

// Whether an HFS+ reader is registered (the search then finds HFS+ too).
size_t HfsPlusKnown() { return FileSystemKinds().Find(FS_TYPE_HFSPLUS) ? 1 : 0; }

// Both values are in sectors, as mmls prints them.
struct TPartition {
    uint64_t start, length;
};

// The allocated partitions mmls lists, in table order.
std::vector<TPartition> MmlsPartitions(const std::string& image) {
    std::istringstream text(qntest::RunOrFail("mmls " + Q(image)));
    std::vector<TPartition> parts;
    // Allocated partitions have a number such as 000 or 000:000 in the second column. Rows with
    // "Meta" or dashes there do not match and drop out. Groups 2, 3 and 4 are the start, the end
    // and the length; the end is not used.
    const std::regex row(R"(^\d+:\s+\d+(:\d+)?\s+(\d+)\s+(\d+)\s+(\d+))");
    std::smatch m;
    for (std::string line; std::getline(text, line);)
        if (std::regex_search(line, m, row)) parts.push_back({std::stoull(m[2]), std::stoull(m[4])});
    return parts;
}

class VolumeManagerTest : public NtfsVolumeTest {
protected:
    void TearDown() override {
        // The cancel flag outlives a test, and left at 1 it would stop the search of the next one.
        AdapterState().cancel.store(0);
        NtfsVolumeTest::TearDown();
    }
    static CVolumeManager& Manager() { return VolumeManager(); }
    // The image as drive 0, read as a single drive.
    void Present(const std::string& image) { MapDrive(image); }
    // A disk of the given sectors holding the blocks at their sectors.
    std::string Disk(uint64_t sectors, const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& blocks,
                     const std::vector<uint8_t>& fill = {}) {
        std::vector<uint8_t> bytes = fill;
        // Pads a short fill with zeros, or cuts a long one, to the size of the disk. The blocks
        // are copied over it afterwards, in list order, and each must end within the disk because
        // the copy does not check.
        bytes.resize(sectors * 512);
        for (const auto& [sector, data] : blocks) std::copy(data.begin(), data.end(), bytes.begin() + long(sector * 512));
        // The counter gives each disk its own file, so a new disk does not overwrite the one that
        // may still be mapped.
        const std::string path = m_dir.File("disk" + std::to_string(m_disks++) + ".img");
        qntest::WriteFileBytes(path, bytes);
        return path;
    }
    // The readers of the list in creation order.
    static std::vector<CFileSystemObject*> Readers() {
        std::vector<CFileSystemObject*> readers;
        // Asks for 64 ids from the first on and skips those without a reader; a reader with a
        // higher id would not be seen.
        for (int32_t id = FIRST_FILE_SYSTEM_ID; id < FIRST_FILE_SYSTEM_ID + 64; ++id) {
            CFileSystemObject* fs = nullptr;
            if (Manager().FindFileSystem(id, fs)) readers.push_back(fs);
        }
        return readers;
    }
    static std::string ProgressText() {
        char text[256] = {};
        StatusInfo().GetProgress(nullptr, nullptr, text, sizeof text);
        return text;
    }
    static std::string StatusText() {
        char text[256] = {};
        StatusInfo().GetStatusText(text, sizeof text);
        return text;
    }
    // Replaces the former content. The stream is a temporary, so the file is closed when the
    // statement ends and can be read at once.
    void WriteForceFile(const std::string& content) { std::ofstream(m_dir.File("FsForce.txt")) << content; }

    // Every file of the manifest's NTFS partition is an item of the reader,
    // under its path, with its size and deleted mark.
    static void ExpectNtfsItems(const std::string& manifest, int32_t fsId) {
        CUniversalFileSystem& store = UniversalFileSystem();
        std::vector<CFileObject> all(store.GetItemCount());
        for (size_t i = 0; i < all.size(); ++i) ASSERT_TRUE(store.GetItem(tag_fsitemid(i), &all[i]));
        // Points into the vector above, which must not change its size from here on.
        std::map<std::string, const CFileObject*> byPath;
        for (const CFileObject& o : all) {
            const auto& info = o.m_oFileInfo.oFileInfo;
            // Leaves out other file systems' items and those with reserved object ids.
            if (info.iFileSystemId != fsId || info.iObjectId >= POS_FIRST_RESERVED) continue;
            std::string path = Utf16ToUtf8(info.oName);
            // Climbs from parent to parent and puts each name in front. A parent index outside the
            // store ends the climb, and the step limit ends it too should the links ever form a
            // ring.
            for (uint32_t up = o.m_iStoreParentId, steps = 0; up < all.size() && steps < all.size(); ++steps) {
                const auto& parent = all[up].m_oFileInfo.oFileInfo;
                // A parent with a reserved id ends the path before its name is added, so paths
                // here begin below that folder, as those in the manifest do.
                if (parent.iObjectId >= POS_FIRST_RESERVED) break;
                path = Utf16ToUtf8(parent.oName) + "/" + path;
                up = all[up].m_iStoreParentId;
            }
            byPath[path] = &o;
        }
        std::ifstream in(manifest);
        size_t files = 0;
        // A manifest line has five fields separated by tabs: partition, path, size, hash and
        // deleted mark. The last one ends at the line feed.
        for (std::string part, path, size, sha, deleted; std::getline(in, part, '\t');) {
            std::getline(in, path, '\t');
            std::getline(in, size, '\t');
            std::getline(in, sha, '\t');
            std::getline(in, deleted);
            // Skips only after the whole line was read; doing so earlier would leave the stream in
            // the middle of it. The hash is read to get past it and is not compared.
            if (part != "ntfs") continue;
            ++files;
            SCOPED_TRACE(path);
            // Must stop here on a missing path, because the lookups below would insert a null
            // pointer and follow it.
            ASSERT_TRUE(byPath.count(path)) << all.size() << " items, " << byPath.size() << " of the reader";
            EXPECT_EQ(byPath[path]->m_oFileInfo.oFileInfo.iLength, std::stoll(size));
            EXPECT_EQ(byPath[path]->m_oFileInfo.oFileInfo.bIsDeleted != 0, deleted == "1");
        }
        // A missing or empty manifest would otherwise pass without a single comparison.
        EXPECT_GT(files, 0u);
    }

    int m_disks = 0;
};

// A sector of zeros with just the boot signature 0x55, 0xAA in its last two bytes; its partition
// table is empty.
std::vector<uint8_t> MbrSector() {
    std::vector<uint8_t> s(512, 0);
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

// The boot sector of a fresh mkntfs volume of the given sectors, made at
// the given sector of its disk.
std::vector<uint8_t> NtfsVolume(const qntest::TempDir& dir, uint64_t sectors, uint64_t at) {
    const std::string path = dir.File("v" + std::to_string(at) + ".ntfs");
    // Creates an empty file, which truncate then brings to the wanted size. Both come before
    // mkntfs, which takes the size of the volume from the file.
    std::ofstream(path).close();
    EXPECT_EQ(::truncate(path.c_str(), off_t(sectors * 512)), 0);
    qntest::RunOrFail("mkntfs -F -Q -f -q -s 512 -p " + std::to_string(at) + " " + Q(path));
    // Returns the bytes of the whole volume, not of its boot sector alone, so the caller can lay
    // it on a disk at its sector.
    return qntest::ReadFileBytes(path);
}

}  // namespace

// Compares the search with an independent reading of the same partition table, once for each table
// type. Readers stay in the list from one search to the next, so the second round counts from the
// number it finds before its own search.
TEST_F(VolumeManagerTest, TheSearchFindsThePartitionsMmlsLists) {
    if (!HaveDiskTools()) GTEST_SKIP() << "needs the disk tools";
    for (const char* table : {"mbr", "gpt"}) {
        SCOPED_TRACE(table);
        const std::string image = Disks::Get().Image(table);
        const std::vector<TPartition> parts = MmlsPartitions(image);
        // The checks below index the first three partitions, so a shorter list has to end the test
        // here.
        ASSERT_EQ(parts.size(), 4u);
        Present(image);
        const size_t before = Readers().size();
        // The scan command's work, as the library registered it.
        ASSERT_TRUE(AdapterState().work.searchFileSystems);
        EXPECT_EQ(AdapterState().work.searchFileSystems(), SCAN_DONE);
        EXPECT_EQ(ProgressText(), "Scan is done");
        EXPECT_EQ(StatusText(), "Searching for File Systems...");
        const std::vector<CFileSystemObject*> all = Readers();
        // The plain HFS partition has no reader.
        ASSERT_EQ(all.size(), before + 2 + HfsPlusKnown());
        const std::vector<CFileSystemObject*> found(all.begin() + long(before), all.end());
        uint64_t start = 0, length = 0;
        // NTFS: the boot sector counts every sector but the backup's.
        EXPECT_EQ(found[0]->GetType(), FS_TYPE_NTFS);
        found[0]->GetExtent(start, length);
        EXPECT_EQ(start, parts[0].start);
        EXPECT_EQ(length, parts[0].length - 1);
        // The first candidate behind the NTFS volume is the FAT partition's
        // first sector, a multiple of 2048: it is listed, though it loads nothing.
        EXPECT_EQ(found[1]->GetType(), FS_TYPE_FAT);
        found[1]->GetExtent(start, length);
        EXPECT_EQ(start, parts[1].start);
        EXPECT_EQ(length, parts[1].length);
        EXPECT_FALSE(found[1]->IsForced());
        if (HfsPlusKnown()) {
            EXPECT_EQ(found[2]->GetType(), FS_TYPE_HFSPLUS);
            found[2]->GetExtent(start, length);
            EXPECT_EQ(start, parts[2].start);
            // The volume, without the padding behind it that ends the partition.
            EXPECT_GT(length, 2048u);
            EXPECT_LE(length, parts[2].length);
        }
        if (Disks::Get().Full(table)) ExpectNtfsItems(Disks::Get().Manifest(table), found[0]->GetId());
        EXPECT_EQ(Manager().VolumeSize(), uint64_t(AdapterState().volume.GetArraySize()) / 512);
    }
}

TEST_F(VolumeManagerTest, CandidatesAreMultiplesOfTheStepsBehindWhatWasFound) {
    // The walk of the search over the map, as it excludes what lies below.
    auto walk = [](uint64_t size, uint64_t holeStart = 0, uint64_t holeLength = 0) {
        // Sets up a map of the given size with an optional hole, then collects candidates the way
        // the search does.
        Manager().SetVolumeSize(size);
        Manager().ExcludeArea(holeStart, holeLength);
        std::vector<uint64_t> seen;
        // UINT64_MAX stands for "before the first", which makes sector 0 the first candidate. The
        // limit of 1000 ends the loop if the walk should fail to advance.
        for (uint64_t p = UINT64_MAX; Manager().NextCandidate(p) && seen.size() < 1000;) {
            if (!Manager().Map().Contains(p)) continue;
            // Removes what lies below p and keeps p itself, since the second value is a length.
            Manager().ExcludeArea(0, p);
            seen.push_back(p);
        }
        return seen;
    };
    // Multiples of 6 give 0 and 6; the steps of 20, 63 and 2048 add nothing new below sector 10.
    EXPECT_EQ(walk(10), (std::vector<uint64_t>{0, 6}));
    // Multiples of 6 are joined by 20 and 40 from the step of 20 and by 63. Sector 60 is a
    // multiple of two steps and comes up once.
    EXPECT_EQ(walk(67), (std::vector<uint64_t>{0, 6, 12, 18, 20, 24, 30, 36, 40, 42, 48, 54, 60, 63, 66}));
    EXPECT_TRUE(walk(0).empty());
    // A hole in the map (a file system reported above its boot sector) is
    // stepped over; the walk never turns back.
    EXPECT_EQ(walk(130, 90, 30), (std::vector<uint64_t>{0, 6, 12, 18, 20, 24, 30, 36, 40, 42, 48, 54, 60, 63, 66, 72,
                                                         78, 80, 84, 120, 126}));

    // An NTFS volume at 2048 of 1,000,000 sectors.
    Manager().SetVolumeSize(4000000);
    Manager().ExcludeArea(0, 2048);
    Manager().ExcludeArea(2048, 1000000);
    uint64_t p = 2048;
    ASSERT_TRUE(Manager().NextCandidate(p));
    // The first sector behind the volume is 2048 + 1000000 = 1002048. It is a multiple of 6
    // itself, 6 * 167008, so the loop stops right away and that sector is the next candidate.
    uint64_t expected = 1002048;
    while (expected % 6 && expected % 20 && expected % 63 && expected % 2048) ++expected;
    EXPECT_EQ(p, expected);

    // The map's operations.
    Manager().IncludeArea(100, 50);
    // IncludeArea does not add to the map but replaces it: what was left of the 4000000 sectors is
    // gone, and sectors 100 to 149 remain.
    EXPECT_EQ(Manager().Map().Parts(), (std::vector<tag_runlistpart>{{100, 150}}));
    // A length of 0 takes nothing out and does not split the run.
    Manager().ExcludeArea(120, 0);
    EXPECT_EQ(Manager().Map().Parts(), (std::vector<tag_runlistpart>{{100, 150}}));
    Manager().ClearMap();
    EXPECT_TRUE(Manager().Map().Parts().empty());
    p = UINT64_MAX;
    EXPECT_FALSE(Manager().NextCandidate(p));
}

TEST_F(VolumeManagerTest, TheSearchReadsEveryCandidateAndStopsWhenCancelled) {
    Present(Disk(10, {}));
    std::vector<int64_t> reads;
    AdapterState().volume.SetReadObserver([&](uint32_t, int64_t at, int64_t, int64_t) { reads.push_back(at); });
    EXPECT_EQ(Manager().SearchFileSystems(), SCAN_DONE);
    // A disk of 10 sectors has the candidates 0 and 6, read at bytes 0 and 3072.
    EXPECT_EQ(reads, (std::vector<int64_t>{0, 6 * 512}));
    EXPECT_TRUE(Readers().empty());

    reads.clear();
    // Set before the search starts, so not even sector 0 is read. The progress text still ends as
    // "Scan is done"; the return value is what tells the two endings apart.
    AdapterState().cancel.store(1);
    EXPECT_EQ(Manager().SearchFileSystems(), 0x20008u);
    EXPECT_TRUE(reads.empty());
    EXPECT_EQ(ProgressText(), "Scan is done");
    // The observer holds a reference to the local vector and has to go before the test returns.
    AdapterState().volume.SetReadObserver(nullptr);
}

TEST_F(VolumeManagerTest, FsLinesOfTheForcingFileLoadThoseFileSystemsOnly) {
    if (!HaveDiskTools()) GTEST_SKIP() << "needs the disk tools";
    const std::string image = Disks::Get().Image("mbr");
    const std::vector<TPartition> parts = MmlsPartitions(image);
    Present(image);
    // The HFSP line counts only where a reader for it is registered, and the last line lacks a
    // value and is ignored. That leaves one reader, or two with HFS+.
    WriteForceFile("TYPE LEVEL_0\nFS HFSP 99 1 0\nFS NTFS " + std::to_string(parts[0].start) + " " +
                   std::to_string(parts[0].length) + " 0\nFS NTFS 1 2\n");
    EXPECT_EQ(Manager().SearchFileSystems(), SCAN_DONE);
    const std::vector<CFileSystemObject*> found = Readers();
    ASSERT_EQ(found.size(), 1u + HfsPlusKnown());
    for (CFileSystemObject* fs : found) EXPECT_TRUE(fs->IsForced());
    // Readers are created in the order of the lines, so the NTFS one is last.
    EXPECT_EQ(found.back()->GetType(), FS_TYPE_NTFS);
    // The map ends up with just the area of the last forced file system, with the length from the
    // file and not the one from the boot sector.
    EXPECT_EQ(Manager().Map().Parts(),
              (std::vector<tag_runlistpart>{{parts[0].start, parts[0].start + parts[0].length}}));
    EXPECT_NE(Log().find("File systems forced by FsForce.txt \r\n"), std::string::npos);
    if (Disks::Get().Full("mbr")) ExpectNtfsItems(Disks::Get().Manifest("mbr"), found.back()->GetId());

    // Without FS lines the file forces only the layout: the scan searches.
    WriteForceFile("TYPE LEVEL_0\nRAID 0 0\n");
    EXPECT_EQ(Manager().SearchFileSystems(), SCAN_DONE);
    // The readers of both searches are in the list: 1 forced and 2 found, plus one HFS+ reader
    // from each search where that is registered.
    EXPECT_EQ(Readers().size(), 3u + 2 * HfsPlusKnown());
    // The first and the last place of the text are the same, so the second search did not log it
    // again.
    EXPECT_EQ(Log().find("File systems forced") , Log().rfind("File systems forced"));
}

TEST_F(VolumeManagerTest, TheConfigurationTestFindsTheBootRecords) {
    QN_REQUIRE_TOOL("mkntfs");
    struct TCase {
        const char* name;
        std::vector<std::pair<uint64_t, std::vector<uint8_t>>> blocks;
        std::vector<uint8_t> fill;
        // The expected texts. A null good marks a case that must pass; otherwise the test must
        // fail, and both the good and the bad text must equal it.
        const char *mbr, *sbr, *log, *good;
    };
    std::vector<uint8_t> noise = qntest::RandomBytes(4096 * 512, 132);
    for (size_t s = 0; s < 4096; ++s) noise[s * 512 + 511] = 0;  // no 0x55AA anywhere
    const std::vector<TCase> cases = {
        {"an MBR at 0, NTFS at 63", {{0, MbrSector()}, {63, NtfsVolume(m_dir, 16384, 63)}}, {},
         "MBR: Ok", "SBR: Ok", "MBR Found at: 0 \r\n", nullptr},
        // A whole-disk file system: its boot sector is also the "MBR".
        {"a bare NTFS volume", {{0, NtfsVolume(m_dir, 16384, 0)}}, {}, "MBR: Ok", "SBR: Ok", "SBR Found at: 0 \r\n",
         nullptr},
        {"random bytes", {}, noise, "MBR: Error", "SBR: Error", "MBR Not found \r\n", "Skipped"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The volume at sector 63 ends at 16447, so it fits into the 16448 sectors. The noise
        // covers the first 4096 of them and zeros follow.
        Present(Disk(16384 + 64, c.blocks, c.fill));
        // The log grows over the cases, so each one looks only at what was added after this point.
        const size_t logged = Log().size();
        const bool passed = Manager().TestConfiguration(1);
        const std::string log = Log().substr(logged);
        EXPECT_STREQ(Manager().m_szMbrText, c.mbr);
        EXPECT_STREQ(Manager().m_szSbrText, c.sbr);
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        if (c.good) {
            EXPECT_FALSE(passed);
            EXPECT_STREQ(Manager().m_szGoodText, c.good);
            EXPECT_STREQ(Manager().m_szBadText, c.good);
            EXPECT_EQ(Manager().m_bSbrFound, 0);
            EXPECT_NE(log.find("SBR Not found \r\n"), std::string::npos);
            EXPECT_NE(log.find("SBR not found. Exit."), std::string::npos);
        } else {
            EXPECT_EQ(Manager().m_bMbrFound, 1);
            EXPECT_EQ(Manager().m_bSbrFound, 1);
            EXPECT_EQ(Manager().m_iBadCount, 0u);
        }
        // The test's reader is not kept.
        CFileSystemObject* fs = nullptr;
        EXPECT_FALSE(Manager().FindFileSystem(TEST_FILE_SYSTEM_ID, fs));
        EXPECT_TRUE(Readers().empty());
    }
    // Looked up in the whole log, because the first case above already uses its one log text for
    // the MBR.
    EXPECT_NE(Log().find("SBR Found at: 63 \r\n"), std::string::npos);

    // The poll of the test hands out the last test's texts; its stop flag
    // sets the cancel flag.
    const char *mbr = nullptr, *sbr = nullptr, *good = nullptr, *bad = nullptr;
    // The last case was the random bytes, hence the error texts.
    EXPECT_EQ(exports::CmdGetTestResult(&mbr, &sbr, &good, &bad, 1), 1);
    EXPECT_STREQ(mbr, "MBR: Error");
    EXPECT_STREQ(sbr, "SBR: Error");
    EXPECT_STREQ(good, "Skipped");
    EXPECT_STREQ(bad, "Skipped");
    EXPECT_EQ(AdapterState().cancel.load(), 1);

    // Cancelled before it starts, the test still returns true, so the result alone does not say
    // that something was found. The texts and the found marks are reset first and stay that way.
    EXPECT_TRUE(Manager().TestConfiguration(1));
    EXPECT_EQ(StatusText(), "Canceled");
    EXPECT_STREQ(Manager().m_szMbrText, "MBR: Searching...");
    EXPECT_STREQ(Manager().m_szSbrText, "");
    EXPECT_EQ(Manager().m_bMbrFound, 0);
    // Null outputs are accepted, and a stop flag of 0 clears the cancel flag again.
    EXPECT_EQ(exports::CmdGetTestResult(nullptr, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(AdapterState().cancel.load(), 0);
    // The pointer comes from the earlier poll and shows the new text: the poll hands out the
    // manager's own buffers and no copies.
    EXPECT_STREQ(mbr, "MBR: Searching...");
}

TEST_F(VolumeManagerTest, SavingThroughAnUnknownReaderGivesStatus6) {
    int32_t status = 0;
    // No reader has this id, so the call fails with a status instead of going through a missing
    // reader.
    EXPECT_FALSE(Manager().SaveFile(12345, CFileObject(), u"/tmp/x", &status));
    EXPECT_EQ(status, 6);
}

// Writes each text as the forcing file, parses it and compares the fields and the log. Keywords at
// the start of a line may be in lower case, but the file system name may not. Positions and drives
// run from 0 to 31. The last line of a kind wins, so an unknown type after LEVEL_1 gives 0, and
// "64k" after two other STRIPE lines gives 64.
TEST_F(VolumeManagerTest, ForcingFileLines) {
    struct TCase {
        std::string text;
        int32_t level;
        int64_t strip;
        std::vector<std::pair<int32_t, int32_t>> raid;
        std::vector<std::vector<int64_t>> fs;  // type, start, length, extra
        const char* log;                       // a line the parse must log, or null
    };
    const std::string many = "RAID 0 1 a b c d e f g h i j k l m n";  // 17 tokens
    // Exactly 16 tokens, the most a line may have; the tokens behind the drive number are ignored.
    const std::string sixteen = "RAID 0 1 a b c d e f g h i j k l m";
    const std::vector<TCase> cases = {
        {"raid 0 2\n", 0, 0, {{0, 2}}, {}, nullptr},
        {"RAID 31 31\nRAID 32 0\nRAID 0 32\nRAID -1 0\nRAID 0 -1\nRAID 1\nRAID x 1\n", 0, 0, {{31, 31}}, {}, nullptr},
        {"\t\tRAID\t3\t\t4  \r\n", 0, 0, {{3, 4}}, {}, nullptr},
        {"RAID 1 2", 0, 0, {}, {}, nullptr},  // a last line without a line feed
        {";RAID 1 2\n  ;x 1\n  ;RAID 1 2\n\n", 0, 0, {}, {}, nullptr},
        {"FS NTFS 2048 1000 7\nFS HFSP 5 6 7x\nFS ntfs 1 2 3\nFS NTFS 1 2\nFS NTFS 1 x 3\nFS FAT 1 2 3\n", 0, 0,
         {}, {{5, 2048, 1000, 7}, {8, 5, 6, 7}}, nullptr},
        {many + "\n", 0, 0, {}, {}, "FsForce.txt: line of more than 16 tokens ignored: "},
        // A ";" behind blanks starts a token, not a comment: the line is split.
        {"  ;" + many + "\n", 0, 0, {}, {}, "FsForce.txt: line of more than 16 tokens ignored: "},
        {";" + many + "\n", 0, 0, {}, {}, nullptr},
        {sixteen + "\n", 0, 0, {{0, 1}}, {}, nullptr},
        {"TYPE LEVEL_5\n", 6, 0, {}, {}, nullptr},
        {"type level_0\n", 1, 0, {}, {}, nullptr},
        {"TYPE LEVEL_1\n", 2, 0, {}, {}, nullptr},
        {"TYPE LEVEL_1\nTYPE RAID10\n", 0, 0, {}, {}, nullptr},
        {"TYPE LEVEL_LINE\n", 0, 0, {}, {}, "FsForce.txt: level LEVEL_LINE is not supported \r\n"},
        {"STRIPE 65536\r\n", 0, 65536, {}, {}, nullptr},
        {"STRIPE 5\nSTRIPE x\nstripe 64k\n", 0, 64, {}, {}, nullptr},
        {"STRIPE 9223372036854775807\n", 0, INT64_MAX, {}, {}, nullptr},
        {"MODE 2\nDELAY 4\n", 0, 0, {}, {}, nullptr},
        {"TYPE LEVEL_0\nSTRIPE 65536\nRAID 0 2\nRAID 1 0\nRAID 2 1\n", 1, 65536, {{0, 2}, {1, 0}, {2, 1}}, {}, nullptr},
    };
    // No file has been written yet, so both calls fail, with and without a place for the result.
    EXPECT_FALSE(ReadForceFile(nullptr));
    tag_fsforce force;
    EXPECT_FALSE(ReadForceFile(&force));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        WriteForceFile(c.text);
        const size_t logged = Log().size();
        // Leftover values that must be gone afterwards: the parser has to reset the structure and
        // not add to it.
        force.level = 77;
        force.raid.push_back({9, 9});
        ASSERT_TRUE(ReadForceFile(&force));
        EXPECT_EQ(force.level, c.level);
        EXPECT_EQ(force.stripSize, c.strip);
        // Stay 0 in each case, even in the one with MODE 2 and DELAY 4.
        EXPECT_EQ(force.raid5Layout, 0);
        EXPECT_EQ(force.raid5Delay, 0);
        std::vector<std::pair<int32_t, int32_t>> raid;
        for (const auto& r : force.raid) raid.emplace_back(r.position, r.drive);
        EXPECT_EQ(raid, c.raid);
        std::vector<std::vector<int64_t>> fs;
        for (const auto& f : force.fs) fs.push_back({f.type, f.start, f.length, f.extra});
        EXPECT_EQ(fs, c.fs);
        const std::string log = Log().substr(logged);
        if (c.log) EXPECT_NE(log.find(c.log), std::string::npos) << log;
        else EXPECT_EQ(log, "");
    }
    // With the file in place a null target is accepted, so the call can be used just to ask
    // whether there is a forcing file.
    EXPECT_TRUE(ReadForceFile(nullptr));
}
