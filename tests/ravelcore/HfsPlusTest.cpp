// The HFS+ reader on xorriso volumes in an MBR partition of one drive: the
// store's tree against sleuthkit's fls and istat, the volume header and node
// checks on real structures with one field changed, the walk over the
// volume's blocks, names, and hostile volumes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/hfs/QnHFSUnicodeTables.h"
#include "platform/CodePages.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/DriveList.h"
#include "ravelcore/HfsPlus.h"
#include "ravelcore/UniversalFileSystem.h"
#include "ravelcore/VolumeManager.h"
#include "NtfsTestSupport.h"

using namespace ravelcore;
using namespace ravelcoretest;

namespace {

// Counted in 512-byte sectors, so the volume begins 2048 * 512 = 1,048,576 bytes into a disk
// image. sfdisk, the sleuthkit tools and the reader all get this same number.
constexpr uint64_t kPartitionStart = 2048;
// Byte offset of the volume header inside a volume, two sectors in. Header fields below are
// written as this plus the field's own offset, for example kHeader + 44 for the number of blocks.
constexpr uint32_t kHeader = 1024;

std::string Q(const std::string& s) { return qntest::ShellQuote(s); }

// Does no bounds check: the caller must know that at + 4 bytes lie inside the vector.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) { return ReadBigEndianU32(b.data() + at); }
// HFS+ stores numbers high byte first, so 0x482B becomes the bytes 48 2B whatever the order of the
// machine running the test.
void PutBe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void PutBe32(uint8_t* p, uint32_t v) {
    // The shift falls from 24 to 0 as i goes from 0 to 3, which puts the highest byte first.
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
void PutBe64(uint8_t* p, uint64_t v) {
    PutBe32(p, uint32_t(v >> 32));
    PutBe32(p + 4, uint32_t(v));
}

// The volumes, made once per program.
class Volumes {
public:
    // The object is built at the first call and lives until the program ends, so later tests reuse
    // the images. References handed out stay good while more volumes are made, because a std::map
    // does not move its elements on insertion; the case tables rely on this when they hold
    // pointers to several volumes. Tests that change a volume work on a copy.
    static Volumes& Get() {
        static Volumes volumes;
        return volumes;
    }
    // make_raid_hfs_image.py's volume of 1,200 files with the block size.
    const std::vector<uint8_t>& Catalog(int blockSize) {
        // The lookup creates an empty vector for a new key, and an empty vector is the sign that
        // the generator has yet to run.
        auto& v = m_volumes[blockSize];
        if (v.empty()) {
            const std::string path = m_dir.File("v" + std::to_string(blockSize));
            qntest::RunOrFail("python3 " + Q(std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/make_raid_hfs_image.py") +
                              " " + Q(path) + " 1200 " + std::to_string(blockSize));
            v = qntest::ReadFileBytes(path);
        }
        return v;
    }
    // The HFS+ partition of make_hfsplus_names_iso.py's image.
    const std::vector<uint8_t>& Names() {
        // Key 0 shares the map with Catalog, whose keys are block sizes, so the two cannot meet as
        // long as nobody asks for a block size of 0.
        auto& v = m_volumes[0];
        if (v.empty()) {
            const std::string iso = m_dir.File("names.iso");
            qntest::RunOrFail("python3 " + Q(std::string(QN_SOURCE_DIR) + "/tests/fixtures/hfs/make_hfsplus_names_iso.py") +
                              " " + Q(iso) + " " + Q(m_dir.Path()));
            const std::vector<uint8_t> data = qntest::ReadFileBytes(iso);
            // The image carries an Apple partition map: block 0 gives the block size at byte 2,
            // and the entries follow from block 1, one to a block. The first entry tells how many
            // there are, which bounds the loop.
            const uint32_t block = ReadBigEndianU16(data.data() + 2);
            const uint32_t entries = Be32(data, block + 4);
            for (uint32_t k = 1; k <= entries; ++k) {
                const size_t entry = size_t(k) * block;
                if (data[entry] != 'P' || data[entry + 1] != 'M') continue;
                // Building the string from a char pointer stops at the first zero byte, so the
                // padding behind the type name does not spoil the comparison.
                if (std::string(reinterpret_cast<const char*>(&data[entry + 48])) != "Apple_HFS") continue;
                const size_t start = size_t(Be32(data, entry + 8)) * block;
                const size_t count = size_t(Be32(data, entry + 12)) * block;
                // An entry may claim more blocks than the image holds; the end is cut to the
                // image's size so that the copy stays inside the buffer. The loop goes on
                // afterwards, so a later Apple_HFS entry would replace this one.
                v.assign(data.begin() + long(start), data.begin() + long(std::min(start + count, data.size())));
            }
        }
        return v;
    }

    // make_hfsplus_data_volume.py's volume with the block size; with
    // add_overflow_extents.py's change when overflow is "on" or "lost".
    const std::vector<uint8_t>& Data(int blockSize, const std::string& overflow = "") {
        // The key joins size and variant, such as "2048", "2048on" and "2048lost". Written keeps
        // its volumes in the same map under keys that begin with "w".
        auto& v = m_data[std::to_string(blockSize) + overflow];
        if (v.empty()) {
            const std::string path = m_dir.File("d" + std::to_string(blockSize) + overflow);
            qntest::RunOrFail("python3 " + Q(std::string(QN_SOURCE_DIR) + "/tests/fixtures/hfs/make_hfsplus_data_volume.py") +
                              " " + Q(path) + " " + std::to_string(blockSize));
            // The second script changes the file just made, so it has to run after the first and
            // before the bytes are read. "on" adds no argument of its own; just "lost" is passed
            // along.
            if (!overflow.empty())
                qntest::RunOrFail("python3 " + Q(std::string(QN_SOURCE_DIR) + "/tests/fixtures/hfs/add_overflow_extents.py") +
                                  " " + Q(path) + (overflow == "lost" ? " lost" : ""));
            v = qntest::ReadFileBytes(path);
        }
        return v;
    }

    // make_hfsplus_volume.py's volume: blocks of 4096 or 8192, "HX" when asked.
    const std::vector<uint8_t>& Written(int blockSize, bool hfsx = false) {
        auto& v = m_data["w" + std::to_string(blockSize) + (hfsx ? "hx" : "")];
        if (v.empty()) {
            const std::string path = m_dir.File("w" + std::to_string(blockSize) + (hfsx ? "hx" : ""));
            qntest::RunOrFail("python3 " + Q(std::string(QN_SOURCE_DIR) + "/tests/fixtures/hfs/make_hfsplus_volume.py") +
                              " " + Q(path) + " " + std::to_string(blockSize) + (hfsx ? " hx" : ""));
            v = qntest::ReadFileBytes(path);
        }
        return v;
    }

private:
    qntest::TempDir m_dir;
    // Keyed by block size, with 0 for the volume of accented names.
    std::map<int, std::vector<uint8_t>> m_volumes;
    std::map<std::string, std::vector<uint8_t>> m_data;
};

// Tests that build images call this before they touch Volumes, because the generators and the
// comparison need these programs. One missing tool is enough for a skip.
bool HaveTools() {
    for (const char* tool : {"python3", "xorriso", "sfdisk", "fls", "istat", "mmls"})
        if (!qntest::HaveTool(tool)) return false;
    return true;
}

// Block of the catalog's first extent and the node size of its header node.
struct TCatalog {
    // firstBlock counts allocation blocks from the start of the volume; blockSize and nodeSize are
    // bytes.
    uint32_t blockSize, firstBlock, nodeSize;
};
// The catalog's fork data lies at 272 in the header, and its first extent's start block 16 bytes
// into that. The node size comes from the catalog itself: node 0 has a 14-byte descriptor, then
// the header record with the size at its offset 18.
TCatalog CatalogOf(const std::vector<uint8_t>& v) {
    TCatalog c;
    c.blockSize = Be32(v, kHeader + 40);
    c.firstBlock = Be32(v, kHeader + 272 + 16);
    c.nodeSize = ReadBigEndianU16(v.data() + size_t(c.firstBlock) * c.blockSize + 14 + 18);
    return c;
}
// Node n of the catalog (its first extent).
std::vector<uint8_t> CatalogNode(const std::vector<uint8_t>& v, uint32_t n) {
    const TCatalog c = CatalogOf(v);
    // Nodes are laid out by node size, not by block. With 2,048-byte blocks and 4,096-byte nodes,
    // node 3 starts six blocks after firstBlock. A node beyond the first extent would be read from
    // the wrong place.
    const size_t at = size_t(c.firstBlock) * c.blockSize + size_t(n) * c.nodeSize;
    return std::vector<uint8_t>(v.begin() + long(at), v.begin() + long(at + c.nodeSize));
}
uint32_t FirstLeaf(const std::vector<uint8_t>& v) {
    const TCatalog c = CatalogOf(v);
    // The header record holds the number of the first leaf at offset 10. It is a node number,
    // ready for CatalogNode, not a block.
    return Be32(v, size_t(c.firstBlock) * c.blockSize + 14 + 10);
}

// The first file record of a leaf.
uint8_t* FirstFileRecord(uint8_t* node) {
    // The walk starts behind the 14-byte descriptor and steps from record to record by their
    // lengths. It does not use the offset table at the node's end, so it needs records that lie
    // back to back, as in an unchanged leaf.
    const uint16_t records = ReadBigEndianU16(node + 10);
    size_t at = 14;
    for (uint16_t i = 0; i < records; ++i) {
        // The key length does not count its own two bytes, hence the 2 added to reach the data
        // behind the key.
        uint8_t* record = node + at + ReadBigEndianU16(node + at) + 2;
        const int16_t type = ReadBigEndianI16(record);
        if (type == 2) return record;
        // A folder record takes 88 bytes. What else gets here is a thread: 10 bytes and two for
        // each character of its name, so a five-letter name makes 20.
        at = size_t(record - node) + (type == 1 ? 88 : 10 + 2 * ReadBigEndianU16(record + 8));
    }
    // The failure is recorded without stopping the test, and the node itself is returned so that
    // the caller's writes still land in its buffer.
    ADD_FAILURE() << "no file record";
    return node;
}

// Carries a volume through the steps the tests share: Disk wraps it in a partitioned image,
// Present makes that image the drive, and Load runs a reader over it. Bare skips the image for
// tests that feed nodes or items by hand. Items, FlsPaths and Icat then give the reader's view and
// sleuthkit's in forms that can be compared.
class HfsPlusTest : public NtfsVolumeTest {
protected:
    void SetUp() override {
        NtfsVolumeTest::SetUp();
        // The store gets its volume entry here, before a test creates its first reader.
        UniversalFileSystem().AddVolume(u"Drive");
    }
    // The volume in an MBR partition of type 0xAF at 2048, with 2048
    // sectors behind it; the disk is sparse where the volume is.
    std::string Disk(const std::vector<uint8_t>& volume, uint64_t volumeSectors = 0) {
        // Zero stands for the volume's real size. A larger number makes a partition longer than
        // the data written, and the rest reads as zeros.
        if (volumeSectors == 0) volumeSectors = volume.size() / 512;
        // The running number gives each image its own file, so a test with several cases never
        // writes over an image that is still mapped.
        const std::string path = m_dir.File("disk" + std::to_string(m_disks++) + ".img");
        {
            // The stream lives in its own block so that it is closed, and its bytes are in the
            // file, before truncate and sfdisk work on the same path.
            std::ofstream out(path, std::ios::binary);
            out.seekp(long(kPartitionStart * 512));
            out.write(reinterpret_cast<const char*>(volume.data()), long(volume.size()));
        }
        // The file must have its final length before sfdisk runs, since the partition has to fit
        // on the disk. The length is the 2048 sectors in front, the volume and 2048 more behind.
        EXPECT_EQ(::truncate(path.c_str(), off_t((kPartitionStart + volumeSectors + 2048) * 512)), 0);
        qntest::RunOrFail("printf 'label: dos\\nstart=" + std::to_string(kPartitionStart) + ", size=" +
                          std::to_string(volumeSectors) + ", type=af\\n' | sfdisk -q " + Q(path));
        return path;
    }
    // The image as the one drive; the manager searches all of it.
    void Present(const std::string& image, const std::string& extra = "") {
        MapDrive(image, extra);
        // The array's size is in bytes and the manager wants sectors. It can be asked only after
        // MapDrive has put the image in place.
        VolumeManager().SetVolumeSize(uint64_t(AdapterState().volume.GetArraySize()) / 512);
    }
    // A reader of the manager's list at the partition, loaded; null when
    // the load refused.
    CHfsPlusFileSystem* Load(bool forced = false) {
        // The reader belongs to the manager's list, so the tests never delete the pointer. Each
        // call creates another reader with its own id, which Items and IndexOf use to tell its
        // items apart.
        int32_t id = 0;
        CFileSystemObject* fs = nullptr;
        EXPECT_TRUE(VolumeManager().List().CreateFileSystem(FS_TYPE_HFSPLUS, id, fs));
        auto* hfs = dynamic_cast<CHfsPlusFileSystem*>(fs);
        if (!hfs) return nullptr;
        // The flag has to be set before the load, which is where a bad header is either refused or
        // passed over.
        if (forced) hfs->SetForced();
        // Four sectors are 2,048 bytes, enough to hold the volume header at 1,024.
        std::vector<uint8_t> boot(2048, 0);
        AdapterState().volume.ReadSectors(0, kPartitionStart, 4, boot.data(), boot.size());
        uint64_t at = kPartitionStart;
        return hfs->LoadFileSystem(&at, boot.data(), 2048, 512) ? hfs : nullptr;
    }
    // A reader that has not loaded, with the volume's block size, for
    // single nodes.
    CHfsPlusFileSystem* Bare(uint32_t blockSize, uint32_t totalBlocks) {
        int32_t id = 0;
        CFileSystemObject* fs = nullptr;
        EXPECT_TRUE(VolumeManager().List().CreateFileSystem(FS_TYPE_HFSPLUS, id, fs));
        auto* hfs = static_cast<CHfsPlusFileSystem*>(fs);
        // Loading is skipped here, so its preparations are made by hand: the store's folders for
        // this id, the block size and count, and the set of blocks still to visit. Without the
        // folders an item in the root would have no "Root" to hang from.
        UniversalFileSystem().AddFileSystemFolders(id);
        hfs->m_iBlockSize = blockSize;
        hfs->m_iTotalBlocks = totalBlocks;
        hfs->m_oUnvisitedBlocks.Reset(totalBlocks);
        return hfs;
    }

    struct TItem {
        CFileObject object;
        std::string path;
    };
    // The reader's items by their path below its "Root".
    static std::map<std::string, CFileObject> Items(int32_t fsId) {
        CUniversalFileSystem& store = UniversalFileSystem();
        // The items are copied in store order, so an item's place in the vector is its store id
        // and m_iStoreParentId can be used as an index into it.
        std::vector<CFileObject> all(store.GetItemCount());
        for (size_t i = 0; i < all.size(); ++i) EXPECT_TRUE(store.GetItem(tag_fsitemid(i), &all[i]));
        std::map<std::string, CFileObject> byPath;
        for (const CFileObject& o : all) {
            const auto& info = o.m_oFileInfo.oFileInfo;
            // Leaves out what other readers put in the store, and the store's own folders, whose
            // object ids start at POS_FIRST_RESERVED.
            if (info.iFileSystemId != fsId || info.iObjectId >= POS_FIRST_RESERVED) continue;
            std::string path = Utf16ToUtf8(info.oName);
            uint32_t up = o.m_iStoreParentId;
            // Climbs from parent to parent, putting each folder's name in front, until it meets
            // one of the store's own folders. The step count ends the climb even if damaged
            // parents form a ring.
            for (size_t steps = 0; up < all.size() && steps < all.size(); ++steps) {
                const auto& parent = all[up].m_oFileInfo.oFileInfo;
                if (parent.iObjectId >= POS_FIRST_RESERVED) break;
                path = Utf16ToUtf8(parent.oName) + "/" + path;
                up = all[up].m_iStoreParentId;
            }
            // A climb that ends anywhere but at the root folder means the item was hung in the
            // wrong place.
            EXPECT_TRUE(up < all.size() && all[up].m_oFileInfo.oFileInfo.iObjectId == POS_ROOT) << path;
            // Two items with one path would otherwise merge in the map and hide a file stored
            // twice.
            EXPECT_EQ(byPath.count(path), 0u) << "twice: " << path;
            byPath[path] = o;
        }
        return byPath;
    }
    // fls's paths and inodes, without the special files.
    static std::map<std::string, std::string> FlsPaths(const std::string& image) {
        std::istringstream text(qntest::RunOrFail("fls -r -p -o " + std::to_string(kPartitionStart) + " " + Q(image)));
        std::map<std::string, std::string> paths;
        // Takes the inode and the path from a row: "r/r 20:", a tab and "dir/a.txt" give
        // paths["dir/a.txt"] = "20". The optional star is the mark fls sets on deleted entries.
        const std::regex row(R"(^[-a-z]/[-a-z] \*?\s*(\d+):\t(.*)$)");
        std::smatch m;
        for (std::string line; std::getline(text, line);)
            if (std::regex_match(line, m, row) && m[2].str()[0] != '$') paths[m[2]] = m[1];
        return paths;
    }
    // istat's content-modified time as the reader writes dates.
    static std::string IstatModified(const std::string& image, const std::string& inode) {
        // TZ=UTC keeps istat from shifting the time into the machine's own zone.
        const std::string text =
            qntest::RunOrFail("TZ=UTC istat -o " + std::to_string(kPartitionStart) + " " + Q(image) + " " + inode);
        std::smatch m;
        // A text without the time gives "?", which equals no date, so the comparison fails with a
        // visible value instead of a crash.
        if (!std::regex_search(text, m, std::regex(R"(Content Modified:\s+(\d+)-(\d+)-(\d+) (\d+:\d+:\d+))")))
            return "?";
        static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        // Turns "2020-01-05 10:00:00" into "05 Jan 2020 10:00:00". Months count from 1 in the text
        // and from 0 in the table.
        return m[3].str() + " " + months[std::stoi(m[2]) - 1] + " " + m[1].str() + " " + m[4].str();
    }
    // What the manager's map should still hold once a volume has been taken out of it: the sectors
    // before it and those after it. The pairs are start and end, not start and length, so the
    // second one ends at the disk's size.
    static std::vector<tag_runlistpart> MapOutside(uint64_t start, uint64_t length) {
        const uint64_t size = uint64_t(AdapterState().volume.GetArraySize()) / 512;
        return {{0, start}, {start + length, size}};
    }

    // icat's bytes of an inode of the partition.
    std::vector<uint8_t> Icat(const std::string& image, const std::string& inode) {
        // The output goes through a file because it is binary; each call overwrites the one
        // before.
        const std::string out = m_dir.File("icat.out");
        qntest::RunOrFail("icat -o " + std::to_string(kPartitionStart) + " " + Q(image) + " " + inode + " > " + Q(out));
        return qntest::ReadFileBytes(out);
    }
    // The store index of the reader's item of that name.
    static tag_fsitemid IndexOf(int32_t fsId, const std::string& name) {
        // Compares the bare name, not the path, so a name that occurs in two folders gives the
        // item stored first.
        CUniversalFileSystem& store = UniversalFileSystem();
        for (size_t i = 0; i < store.GetItemCount(); ++i) {
            CFileObject o;
            if (store.GetItem(tag_fsitemid(i), &o) && o.m_oFileInfo.oFileInfo.iFileSystemId == fsId &&
                Utf16ToUtf8(o.m_oFileInfo.oFileInfo.oName) == name)
                return tag_fsitemid(i);
        }
        ADD_FAILURE() << "no item " << name;
        return POS_INVALID_ITEM;
    }
    // SaveFile's answer, status and bytes.
    struct TSaved {
        // The answer starts at -1, which is neither of the values 0 and 1 that the tests expect
        // from SaveFile.
        int32_t answer = -1, status = 0;
        std::vector<uint8_t> bytes;
    };
    // The target is removed after reading, so bytes left from one save cannot pass for the result
    // of the next.
    TSaved Save(CHfsPlusFileSystem& hfs, const CFileObject& item) {
        TSaved saved;
        const std::string path = m_dir.File("saved.bin");
        saved.answer = hfs.SaveFile(item, Utf8ToUtf16(path), &saved.status);
        saved.bytes = qntest::ReadFileBytes(path);
        ::unlink(path.c_str());
        return saved;
    }

    int m_disks = 0;
};

}  // namespace

TEST_F(HfsPlusTest, TheStoreHoldsWhatFlsLists) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, xorriso, sfdisk and sleuthkit";
    struct TCase {
        const char* name;
        const std::vector<uint8_t>* volume;
        size_t files, folders;
    };
    // A file count of 0 means that the count is not compared for that volume; its paths are still
    // checked against fls.
    const std::vector<TCase> cases = {{"512-byte blocks", &Volumes::Get().Catalog(512), 1200, 16},
                                      {"2048-byte blocks", &Volumes::Get().Catalog(2048), 1200, 16},
                                      {"accented names", &Volumes::Get().Names(), 0, 3}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = Disk(*c.volume);
        Present(image);
        CHfsPlusFileSystem* hfs = Load();
        ASSERT_NE(hfs, nullptr);
        const std::map<std::string, std::string> fls = FlsPaths(image);
        const std::map<std::string, CFileObject> items = Items(hfs->GetId());
        std::vector<std::string> flsPaths, ours;
        for (const auto& [path, inode] : fls) flsPaths.push_back(path);
        for (const auto& [path, item] : items) ours.push_back(path);
        std::vector<std::string> onlyOurs, onlyFls;
        // set_difference needs sorted input. Both lists were filled from std::map, which hands out
        // its keys in order.
        std::set_difference(ours.begin(), ours.end(), flsPaths.begin(), flsPaths.end(), std::back_inserter(onlyOurs));
        std::set_difference(flsPaths.begin(), flsPaths.end(), ours.begin(), ours.end(), std::back_inserter(onlyFls));
        // Shortens the lists so that a failure prints at most ten paths. An empty list stays
        // empty, so the comparisons below lose nothing.
        onlyOurs.resize(std::min<size_t>(onlyOurs.size(), 10));
        onlyFls.resize(std::min<size_t>(onlyFls.size(), 10));
        EXPECT_EQ(ours.size(), flsPaths.size());
        EXPECT_EQ(onlyOurs, std::vector<std::string>{});
        EXPECT_EQ(onlyFls, std::vector<std::string>{});
        if (c.files) EXPECT_EQ(hfs->m_iFileCount, int32_t(c.files));
        EXPECT_EQ(hfs->m_iFolderCount, int32_t(c.folders));
        // An item left here would be one whose parts never came together, and so never reached the
        // store.
        EXPECT_TRUE(hfs->m_oPendingItems.empty());
        // Dates and lengths of some items.
        size_t n = 0;
        for (const auto& [path, inode] : fls) {
            // Takes entries 0, 97, 194 and so on, since each one costs several runs of outside
            // tools. With 1,216 entries that makes 13. Paths the reader lacks are passed over, as
            // the lists above already report them.
            if (n++ % 97 != 0 || !items.count(path)) continue;
            SCOPED_TRACE(path);
            const auto& info = items.at(path).m_oFileInfo.oFileInfo;
            EXPECT_EQ(Utf16ToUtf8(info.oDateTime), IstatModified(image, inode));
            if (!info.bIsFolder) {
                const std::string text = qntest::RunOrFail("icat -o 2048 " + Q(image) + " " + inode + " | wc -c");
                EXPECT_EQ(info.iLength, std::stoll(text));
            }
        }
        // The extent is the partition, and the search skips all of it.
        uint64_t start = 0, length = 0;
        ASSERT_TRUE(hfs->GetExtent(start, length));
        EXPECT_EQ(start, kPartitionStart);
        EXPECT_EQ(length, c.volume->size() / 512);
        EXPECT_NE(qntest::RunOrFail("mmls " + Q(image)).find(std::to_string(length)), std::string::npos);
        EXPECT_EQ(VolumeManager().Map().Parts(), MapOutside(start, length));
        // No block may be left unvisited, whether it held files, catalog nodes or nothing.
        EXPECT_EQ(hfs->m_oUnvisitedBlocks.GetCount(), 0u);
    }
}

TEST_F(HfsPlusTest, PlainBlocksAreVisitedARunAtATime) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, xorriso, sfdisk and sleuthkit";
    // The header claims 2 GiB: the blocks past the files are one run.
    std::vector<uint8_t> volume = Volumes::Get().Catalog(2048);
    // 2 GiB in blocks of 2,048 bytes is 1,048,576 blocks. Only the header's count is raised; the
    // disk is made with 4,194,304 sectors to match, four to a block, and stays sparse behind the
    // real data.
    const uint32_t blocks = (2u << 30) / 2048;
    PutBe32(&volume[kHeader + 44], blocks);
    Present(Disk(volume, uint64_t(blocks) * 4));
    CHfsPlusFileSystem* hfs = Load();
    ASSERT_NE(hfs, nullptr);
    EXPECT_EQ(hfs->m_iFileCount, 1200);
    // The whole claimed length has to leave the search map, not just the part that holds files.
    EXPECT_EQ(VolumeManager().Map().Parts(), MapOutside(kPartitionStart, uint64_t(blocks) * 4));
}

TEST_F(HfsPlusTest, VolumeHeaderChecks) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, xorriso, sfdisk and sleuthkit";
    const std::vector<uint8_t>& volume = Volumes::Get().Catalog(2048);
    const std::vector<uint8_t> real(volume.begin() + kHeader, volume.begin() + kHeader + 512);
    const uint32_t total = Be32(real, 44);
    // A header of the block size and count without special files.
    auto plain = [](uint32_t blockSize, uint32_t blocks) {
        // Sets just enough to pass: the signature, a creation date of 100 that is before the other
        // dates of 200, one file, one folder, and the block size and count. The forks stay zero,
        // which leaves out the checks on their extents and lets the size cases stand alone.
        std::vector<uint8_t> h(512, 0);
        PutBe16(&h[0], 0x482B);
        PutBe32(&h[16], 100);
        PutBe32(&h[20], 200);
        PutBe32(&h[28], 200);
        PutBe32(&h[32], 1);
        PutBe32(&h[36], 1);
        PutBe32(&h[40], blockSize);
        PutBe32(&h[44], blocks);
        return h;
    };
    struct TCase {
        const char* name;
        std::vector<uint8_t> header;
        std::function<void(uint8_t*)> change;
        bool accepted;
    };
    // The last two cases enclose the smallest size: 664 * 2,048 = 1,359,872 bytes pass, 511 *
    // 2,048 = 1,046,528 do not. The limit is not a bare number of blocks, since 32 blocks of
    // 65,536 bytes pass too.
    const std::vector<TCase> cases = {
        {"as xorriso wrote it", real, [](uint8_t*) {}, true},
        {"createDate 0", real, [](uint8_t* h) { PutBe32(h + 16, 0); }, false},
        {"created after modified", real, [](uint8_t* h) { PutBe32(h + 16, ReadBigEndianU32(h + 20) + 1); }, false},
        {"free blocks = total", real, [total](uint8_t* h) { PutBe32(h + 48, total); }, false},
        {"catalog blocks differ from its size", real, [](uint8_t* h) { PutBe32(h + 272 + 12, ReadBigEndianU32(h + 272 + 12) + 1); }, false},
        {"attributes extent ends on the last block", real,
         [total](uint8_t* h) {
             // Gives the fork at 352 a size of 2,048 bytes in one block, so size and block count
             // agree and the extent's place alone decides. Starting at total - 1 with one block,
             // it ends at total and is refused.
             PutBe64(h + 352, 2048);
             PutBe32(h + 352 + 12, 1);
             PutBe32(h + 352 + 16, total - 1);
             PutBe32(h + 352 + 20, 1);
         },
         false},
        {"attributes extent before the last block", real,
         [total](uint8_t* h) {
             // The same fork one block earlier ends at total - 1, which is accepted.
             PutBe64(h + 352, 2048);
             PutBe32(h + 352 + 12, 1);
             PutBe32(h + 352 + 16, total - 2);
             PutBe32(h + 352 + 20, 1);
         },
         true},
        {"HFSX", real, [](uint8_t* h) { PutBe16(h, 0x4858); }, true},
        {"plain HFS", real, [](uint8_t* h) { PutBe16(h, 0x4244); }, false},
        {"512-byte blocks", plain(512, 4096), [](uint8_t*) {}, true},
        {"1,024-byte blocks", plain(1024, 2048), [](uint8_t*) {}, true},
        {"4,096-byte blocks", plain(4096, 512), [](uint8_t*) {}, true},
        {"65,536-byte blocks", plain(65536, 32), [](uint8_t*) {}, true},
        {"3,000-byte blocks", plain(3000, 1000), [](uint8_t*) {}, false},
        {"files in the root only", plain(2048, 1000), [](uint8_t* h) { PutBe32(h + 36, 0); }, true},
        {"no files, no folders", plain(2048, 1000), [](uint8_t* h) { PutBe32(h + 32, 0); PutBe32(h + 36, 0); }, false},
        {"664 blocks of 2,048 bytes", plain(2048, 664), [](uint8_t*) {}, true},
        {"511 blocks of 2,048 bytes", plain(2048, 511), [](uint8_t*) {}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy, because the table's entries are const and each change must start from
        // an unaltered header.
        std::vector<uint8_t> h = c.header;
        c.change(h.data());
        EXPECT_EQ(IsHfsPlusVolumeHeader(h.data(), 512, 512), c.accepted);
        std::vector<uint8_t> sectors(2048, 0);
        std::copy(h.begin(), h.end(), sectors.begin() + kHeader);
        EXPECT_EQ(IsHfsPlusVolume(sectors.data(), 2048, 512), c.accepted);
        // The header ends at 1,024 + 512 = 1,536, so 1,535 bytes are one short and even a good
        // header must be refused.
        EXPECT_FALSE(IsHfsPlusVolume(sectors.data(), 1535, 512));
    }
}

TEST_F(HfsPlusTest, RefusedNodesAreOnlyMarkedVisited) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, xorriso, sfdisk and sleuthkit";
    const std::vector<uint8_t>& volume = Volumes::Get().Catalog(2048);
    const TCatalog catalog = CatalogOf(volume);
    // The cases below reach into the node by offsets from its end, and the chunk sizes assume
    // 4,096 bytes, so another node size would make them meaningless.
    ASSERT_EQ(catalog.nodeSize, 4096u);
    const std::vector<uint8_t> header = CatalogNode(volume, 0);
    const std::vector<uint8_t> leaf = CatalogNode(volume, FirstLeaf(volume));
    // The offset table grows backwards from the node's end: the first record's offset is at last -
    // 2, the second's at last - 4, the third's at last - 6.
    const size_t last = catalog.nodeSize;
    struct TCase {
        const char* name;
        // A reference and not a copy: the loop tells header nodes from leaves by comparing
        // addresses, which a copied vector would break.
        const std::vector<uint8_t>& node;
        std::function<void(uint8_t*)> change;
        bool used;
    };
    const std::vector<TCase> cases = {
        {"a real leaf", leaf, [](uint8_t*) {}, true},
        {"a real header node", header, [](uint8_t*) {}, true},
        {"node kind 3", leaf, [](uint8_t* n) { n[8] = 3; }, false},
        {"a header with two records", header, [](uint8_t* n) { PutBe16(n + 10, 2); }, false},
        {"a leaf of height 2", leaf, [](uint8_t* n) { n[9] = 2; }, false},
        {"offsets not increasing", leaf,
         [last](uint8_t* n) {
             // Exchanges the offsets of the second and third records. Both still point at real
             // records, so the order alone is wrong.
             const uint16_t second = ReadBigEndianU16(n + last - 4);
             PutBe16(n + last - 4, ReadBigEndianU16(n + last - 6));
             PutBe16(n + last - 6, second);
         },
         false},
        {"first offset 16", leaf, [last](uint8_t* n) { PutBe16(n + last - 2, 16); }, false},
        {"node size 3,000", header, [](uint8_t* n) { PutBe16(n + 14 + 18, 3000); }, false},
        {"key compare type 0xAA", header, [](uint8_t* n) { n[14 + 37] = 0xAA; }, false},
        {"a file accessed a second before its creation", leaf,
         [](uint8_t* n) {
             // The creation date is at 12 in a file record and the access date at 24. One date
             // that precedes the creation is tolerated.
             uint8_t* file = FirstFileRecord(n);
             PutBe32(file + 24, ReadBigEndianU32(file + 12) - 1);
         },
         true},
        {"a file with three dates before its creation", leaf,
         [](uint8_t* n) {
             uint8_t* file = FirstFileRecord(n);
             // Now the dates at 16, 20 and 24 all precede the creation, and the record no longer
             // passes for a file.
             for (size_t at : {16, 20, 24}) PutBe32(file + at, ReadBigEndianU32(file + 12) - 1);
         },
         false},
        {"a key length that disagrees with its name", leaf,
         [](uint8_t* n) { PutBe16(n + 14 + 6, ReadBigEndianU16(n + 14 + 6) + 1); }, false},
    };
    uint32_t first = 100;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        CHfsPlusFileSystem* hfs = Bare(2048, Be32(volume, kHeader + 44));
        // A header node comes first, in a chunk of the size assumed before it.
        const bool isHeader = &c.node == &header;
        hfs->m_iCatalogNodeSize = isHeader ? 8192 : 4096;
        std::vector<uint8_t> node = c.node;
        c.change(node.data());
        // The chunk is passed as four blocks of 2,048 bytes, so the 4,096-byte node is padded to
        // 8,192. The filler is not zero, to keep it from looking like empty space.
        node.resize(8192, 0xCC);
        // Counted after Bare, which adds folders to the store itself.
        const size_t before = UniversalFileSystem().GetItemCount();
        hfs->ProcessCatalogNode(first, 4, node.data(), node.size());
        // A header node adds no items, so its effect shows in the node size going from 8,192 to
        // 4,096. A leaf shows its effect by new items.
        const bool used = isHeader ? hfs->m_iCatalogNodeSize == 4096 : UniversalFileSystem().GetItemCount() > before;
        EXPECT_EQ(used, c.used);
        if (!c.used) EXPECT_EQ(UniversalFileSystem().GetItemCount(), before);
        // Refused nodes count as visited too; otherwise the walk would come back to the same
        // blocks.
        for (uint32_t b = first; b < first + 4; ++b) EXPECT_FALSE(hfs->m_oUnvisitedBlocks.Contains(b));
        first += 4;
    }
}

TEST_F(HfsPlusTest, TheHeaderNodeSetsTheCatalogChunks) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, xorriso, sfdisk and sleuthkit";
    // 4,096-byte blocks: the default node of 8,192 bytes is two blocks until
    // the header node gives 4,096; the node read with it goes back in line.
    std::vector<uint8_t> header = CatalogNode(Volumes::Get().Catalog(2048), 0);
    CHfsPlusFileSystem* hfs = Bare(4096, 1000);
    // Each entry is first block, number of blocks and kind: the catalog holds blocks 10 to 15, the
    // allocation file 50 to 52.
    hfs->m_oPendingAreas = {{10, 6, HFS_AREA_CATALOG}, {50, 3, HFS_AREA_ALLOCATION}};
    uint32_t first = 0, count = 0, kind = 0;
    ASSERT_TRUE(hfs->GetNextChunk(first, count, kind));
    EXPECT_EQ(std::vector<uint32_t>({first, count, kind}), std::vector<uint32_t>({10, 2, HFS_AREA_CATALOG}));
    header.resize(8192, 0);
    // The chunk covered blocks 10 and 11, but with 4,096-byte nodes the header node fills just
    // block 10. Block 11 therefore has to be handed out again, ahead of block 12.
    hfs->ProcessCatalogNode(first, count, header.data(), header.size());
    EXPECT_EQ(hfs->m_iCatalogNodeSize, 4096u);
    std::vector<std::vector<uint32_t>> chunks;
    while (hfs->GetNextChunk(first, count, kind) && kind != HFS_AREA_BLOCK) chunks.push_back({first, count, kind});
    // The kinds are written as numbers here: 5 is HFS_AREA_CATALOG and 3 is HFS_AREA_ALLOCATION.
    // The catalog now comes one block at a time, while the allocation area comes as one chunk. The
    // loop above stops at the first plain block.
    EXPECT_EQ(chunks, (std::vector<std::vector<uint32_t>>{{11, 1, 5}, {12, 1, 5}, {13, 1, 5}, {14, 1, 5}, {15, 1, 5},
                                                           {50, 3, 3}}));
}

TEST_F(HfsPlusTest, ItemsReachTheStoreOnceAndComplete) {
    // Needs no image or outside tool, as the items are handed straight to the reader.
    CHfsPlusFileSystem* hfs = Bare(4096, 1000);
    // Builds what a thread record tells about a file: its id, parent and name, but no length, date
    // or extents. That is too little for the store, so the item waits under its id, 100.
    auto thread = [&] {
        CFileObject t;
        t.SetFileSystemId(hfs->GetId());
        t.SetParentId(HFS_ROOT_FOLDER_ID);
        t.SetObjectId(100);
        t.SetFileType(STREAM_DATA);
        t.SetIsFolder(false);
        t.SetIsDeleted(false);
        t.SetName(u"a.txt");
        return t;
    };
    CFileObject t = thread();
    hfs->AddOrMergeItem(t);
    EXPECT_EQ(hfs->m_oPendingItems.count(100), 1u);
    const size_t before = UniversalFileSystem().GetItemCount();

    CFileObject file = thread();
    file.SetLength(5000);
    file.SetDateTime(hfs->FormatHfsDate(std::vector<uint8_t>{0, 0, 0, 0}.data()));
    // Room for eight extents of eight bytes, a start block and a count. The one filled in has two
    // blocks of 4,096 bytes from block 20, which covers the 5,000 bytes of the file.
    uint8_t extents[64] = {};
    PutBe32(extents, 20);
    PutBe32(extents + 4, 2);
    file.SetHfsForkExtents(STREAM_DATA, 5000, extents);
    hfs->AddOrMergeItem(file);
    EXPECT_TRUE(hfs->m_oPendingItems.empty());
    EXPECT_EQ(UniversalFileSystem().GetItemCount(), before + 1);
    EXPECT_EQ(hfs->m_iFileCount, 1);
    // Progress moves by the file's length in bytes.
    EXPECT_EQ(hfs->m_iProgressPos, 5000);
    const std::map<std::string, CFileObject> items = Items(hfs->GetId());
    ASSERT_EQ(items.count("a.txt"), 1u);  // under "Root"
    EXPECT_EQ(Utf16ToUtf8(items.at("a.txt").m_oFileInfo.oFileInfo.oDateTime), "01 Jan 1904 00:00:00");

    // A thread after its file, and the same file again: nothing more.
    t = thread();
    hfs->AddOrMergeItem(t);
    hfs->AddOrMergeItem(file);
    EXPECT_TRUE(hfs->m_oPendingItems.empty());
    EXPECT_EQ(UniversalFileSystem().GetItemCount(), before + 1);
    // The special files' ids are dropped; 16 is the first of the user's.
    file.SetObjectId(15);
    hfs->AddOrMergeItem(file);
    EXPECT_EQ(UniversalFileSystem().GetItemCount(), before + 1);
    file.SetObjectId(16);
    hfs->AddOrMergeItem(file);
    EXPECT_EQ(UniversalFileSystem().GetItemCount(), before + 2);
}

TEST_F(HfsPlusTest, NamesAreDecomposed) {
    auto be = [](std::u16string s) {
        // Builds a name as the volume stores it: the number of UTF-16 units in two bytes, then the
        // units, all high byte first.
        std::vector<uint8_t> b(2 + 2 * s.size());
        PutBe16(b.data(), uint16_t(s.size()));
        for (size_t i = 0; i < s.size(); ++i) PutBe16(&b[2 + 2 * i], s[i]);
        return b;
    };
    struct TCase {
        std::u16string stored, expected;
    };
    const std::vector<TCase> cases = {
        {u"e\u0301", u"e\u0301"},
        {u"caf\u00e9", u"cafe\u0301"},
        {u"", u""},
        {u"\u00c0", u"A\u0300"},
        {u"\ufb4e", u"\u05e4\u05bf"},
        {u"\u65e5\u672c", u"\u65e5\u672c"},
    };
    CHfsCharConverter& names = HfsCharConverter();
    for (const TCase& c : cases) {
        const std::vector<uint8_t> stored = be(c.stored);
        // The old content shows whether the converter replaces its output; with the empty name it
        // would otherwise go unnoticed.
        WideString out = u"old";
        names.ConvertHfsName(stored.data(), stored.size(), out);
        EXPECT_EQ(out, c.expected);
    }
    // The first and last keys of the table are also among the cases above, so the lookup is tried
    // at both of its ends.
    EXPECT_EQ(HFSDecompositionIndex[0].Key, 0x00C0);
    EXPECT_EQ(HFSDecompositionIndex[HFS_DECOMPOSITION_KEYS - 1].Key, 0xFB4E);
    // A length past the bytes given reads only those.
    std::vector<uint8_t> cut = be(u"abcd");
    WideString out;
    // The name claims four units, but 6 bytes hold the count and two of them, so "ab" is the
    // result.
    names.ConvertHfsName(cut.data(), 6, out);
    EXPECT_EQ(out, u"ab");
    // One byte does not even hold the count, and the output is emptied.
    names.ConvertHfsName(cut.data(), 1, out);
    EXPECT_EQ(out, u"");
}

TEST_F(HfsPlusTest, HostileVolumesLoadWhatIsSound) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, xorriso, sfdisk and sleuthkit";
    const std::vector<uint8_t>& real = Volumes::Get().Catalog(2048);
    const TCatalog catalog = CatalogOf(real);
    // The 64-bit number at 272 is the catalog's length in bytes; divided by the node size it gives
    // the number of nodes.
    const uint32_t nodes = uint32_t(ReadBigEndianU64(&real[kHeader + 272]) / catalog.nodeSize);
    // Applies a change to the leaves, which have the kind -1. It starts at node 1, since node 0 is
    // the header node, and it finds nodes by counting from the first extent.
    auto eachNode = [&](std::vector<uint8_t>& v, const std::function<void(uint8_t*)>& change) {
        for (uint32_t n = 1; n < nodes; ++n) {
            uint8_t* node = &v[size_t(catalog.firstBlock) * catalog.blockSize + size_t(n) * catalog.nodeSize];
            if (int8_t(node[8]) == -1) change(node);
        }
    };
    // forced marks volumes whose header is refused, so that they load only when forced; cut, when
    // not zero, shortens the image after it is made.
    struct TCase {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
        bool forced;
        bool some;  // some files are still found
        size_t cut = 0;
    };
    const std::vector<TCase> cases = {
        {"random bytes in every second leaf",
         [&](std::vector<uint8_t>& v) {
             uint32_t k = 0;
             eachNode(v, [&](uint8_t* node) {
                 // k grows with every leaf, so the first, third and fifth are overwritten and the
                 // others stay whole. It also serves as the seed, which gives each overwritten
                 // leaf its own noise.
                 if (k++ % 2) return;
                 const std::vector<uint8_t> noise = qntest::RandomBytes(catalog.nodeSize, k);
                 std::copy(noise.begin(), noise.end(), node);
             });
         },
         false, true},
        {"a catalog extent past the volume",
         [](std::vector<uint8_t>& v) { PutBe32(&v[kHeader + 272 + 16], 0xFFFFFF00u); }, true, false},
        {"30,000 records in every leaf", [&](std::vector<uint8_t>& v) { eachNode(v, [](uint8_t* n) { PutBe16(n + 10, 30000); }); },
         false, false},
        {"key length 0xFFFF in every leaf",
         [&](std::vector<uint8_t>& v) { eachNode(v, [](uint8_t* n) { PutBe16(n + 14, 0xFFFF); }); }, false, false},
        {"a block size of 3,000", [](std::vector<uint8_t>& v) { PutBe32(&v[kHeader + 40], 3000); }, true, false},
        {"the volume cut inside its catalog", [](std::vector<uint8_t>&) {}, false, true, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> v = real;
        c.change(v);
        const std::string image = Disk(v);
        // Done after sfdisk, so the partition table and the header still claim the full size while
        // just the first quarter of the volume is there.
        if (c.cut) ASSERT_EQ(::truncate(image.c_str(), off_t(kPartitionStart * 512 + real.size() / 4)), 0);
        Present(image);
        if (c.forced) EXPECT_EQ(Load(false), nullptr);  // the header is refused
        CHfsPlusFileSystem* hfs = Load(c.forced);
        ASSERT_NE(hfs, nullptr);
        // The load has to come back with a reader in each case, with fewer files than the whole
        // volume has.
        EXPECT_LT(hfs->m_iFileCount, 1200);
        EXPECT_EQ(hfs->m_iFileCount > 0, c.some);
    }
}

TEST_F(HfsPlusTest, SavedFilesAndRangesEqualIcat) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, xorriso, sfdisk and sleuthkit";
    struct TCase {
        const char* name;
        const std::vector<uint8_t>* volume;
        size_t every;  // every how many files are compared
    };
    const std::vector<TCase> cases = {{"512-byte blocks", &Volumes::Get().Data(512), 1},
                                      {"2048-byte blocks", &Volumes::Get().Data(2048), 1},
                                      {"eleven extents", &Volumes::Get().Data(2048, "on"), 1},
                                      {"4096-byte blocks, written", &Volumes::Get().Written(4096), 1},
                                      {"8192-byte blocks, written", &Volumes::Get().Written(8192), 1},
                                      {"HX, written", &Volumes::Get().Written(4096, true), 1},
                                      {"1,200 small files", &Volumes::Get().Catalog(2048), 97}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = Disk(*c.volume);
        Present(image);
        CHfsPlusFileSystem* hfs = Load();
        ASSERT_NE(hfs, nullptr);
        EXPECT_TRUE(hfs->m_oPendingItems.empty());
        const std::map<std::string, CFileObject> items = Items(hfs->GetId());
        size_t n = 0, compared = 0;
        for (const auto& [path, inode] : FlsPaths(image)) {
            // n counts files that both sides know, because folders and unknown paths leave the
            // condition before the increment. With 97, files 0, 97, 194 and so on are compared.
            if (!items.count(path) || items.at(path).m_oFileInfo.oFileInfo.bIsFolder || n++ % c.every != 0) continue;
            SCOPED_TRACE(path);
            const std::vector<uint8_t> icat = Icat(image, inode);
            const TSaved saved = Save(*hfs, items.at(path));
            EXPECT_EQ(saved.answer, 1);
            EXPECT_EQ(saved.status, HFS_SAVE_WRITTEN);
            EXPECT_TRUE(saved.bytes == icat) << saved.bytes.size() << " bytes, icat " << icat.size();
            // Ranges for previews: zeros past the end; unaligned ranges
            // read every block they touch.
            const std::string name = path.substr(path.rfind('/') + 1);
            // ReadFileData finds its file by store index, while SaveFile is given the item itself.
            const tag_fsitemid index = IndexOf(hfs->GetId(), name);
            const uint64_t block = hfs->m_iBlockSize;
            // The third range crosses block borders at both ends: with 2,048-byte blocks it runs
            // from byte 2,047 to 6,145 and touches four blocks for 4,099 bytes.
            for (const auto& [offset, count] : std::vector<std::pair<uint64_t, uint64_t>>{
                     {0, 3000}, {100, 4096}, {block - 1, 2 * block + 3}, {icat.size() / 2, 5000}}) {
                // The range is filled with 0xEE beforehand, so a byte the reader leaves untouched
                // differs from the expected data and from the expected zeros.
                std::vector<uint8_t> range(count, 0xEE), expected(count, 0);
                for (uint64_t i = 0; i < count && offset + i < icat.size(); ++i) expected[i] = icat[offset + i];
                EXPECT_EQ(hfs->ReadFileData(index, 0, offset, count, range.data()), 0);
                EXPECT_TRUE(range == expected) << "offset " << offset << " count " << count;
            }
            ++compared;
        }
        // Keeps the test from passing when nothing matched and no file was compared.
        EXPECT_GE(compared, 3u);
        // These checks hang on the case's name; a renamed case would skip them without a failure.
        if (std::string(c.name).find("written") != std::string::npos) {
            // The catalog's leaf is in its overflow extents; the fragmented
            // file has eleven extents; the resource fork is listed, not saved.
            // sleuthkit sees what the writer put there.
            const std::map<std::string, std::string> fls = FlsPaths(image);
            for (const char* name : {"frag.bin", "other.bin", "res.bin", "dir"}) EXPECT_EQ(fls.count(name), 1u) << name;
            EXPECT_EQ(Icat(image, fls.at("frag.bin")).size(), 11u * hfs->m_iBlockSize - 100);
            EXPECT_EQ(hfs->m_iFileCount, 3);
            EXPECT_EQ(hfs->m_iFolderCount, 1);
            EXPECT_EQ(items.count("dir"), 1u);
            const CFileObject& frag = items.at("frag.bin");
            uint64_t physical = 0, run = 0;
            // Logical block 10 is in the eleventh extent. A file record has room for eight, so
            // block 60 can be known only from the overflow records.
            ASSERT_TRUE(frag.MapStreamPosition(u"Data", 10, 1, physical, run));
            EXPECT_EQ(physical, 60u);
            const CFileObject& res = items.at("res.bin");
            EXPECT_EQ(res.m_oFileInfo.oFileInfo.iLength, 1000);
            ASSERT_EQ(res.m_oFileInfo.oRunLists.size(), 2u);
            EXPECT_EQ(Utf16ToUtf8(res.m_oFileInfo.oRunLists[1].GetName()), "Resource");
            EXPECT_EQ(Save(*hfs, res).bytes.size(), 1000u);
        }
        if (std::string(c.name) == "eleven extents") {
            // The tail lands where the overflow records put it.
            const CFileObject& big = items.at("big.bin");
            uint64_t physical = 0, run = 0, at108 = 0;
            ASSERT_TRUE(big.MapStreamPosition(u"Data", 7, 1, physical, run));
            ASSERT_TRUE(big.MapStreamPosition(u"Data", 108, 1, at108, run));
            // Blocks 7 and 108 are 101 apart in the file and must be 101 apart on the volume too,
            // though the later one is mapped by an overflow record.
            EXPECT_EQ(at108, physical + 101);
            EXPECT_EQ(hfs->m_iFileCount, 4);
        }
    }
}

TEST_F(HfsPlusTest, SavingEdgeCases) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, xorriso, sfdisk and sleuthkit";
    const std::string image = Disk(Volumes::Get().Data(2048));
    Present(image);
    CHfsPlusFileSystem* hfs = Load();
    ASSERT_NE(hfs, nullptr);
    std::map<std::string, CFileObject> items = Items(hfs->GetId());
    // An item the store does not hold: zeros.
    std::vector<uint8_t> range(4096, 0xEE);
    EXPECT_EQ(hfs->ReadFileData(UniversalFileSystem().GetItemCount() + 5, 0, 0, range.size(), range.data()), 0);
    EXPECT_TRUE(std::all_of(range.begin(), range.end(), [](uint8_t b) { return b == 0; }));
    // An empty file.
    TSaved saved = Save(*hfs, items.at("empty.bin"));
    EXPECT_EQ(saved.answer, 1);
    EXPECT_EQ(saved.status, HFS_SAVE_WRITTEN);
    EXPECT_TRUE(saved.bytes.empty());
    // A resource fork is passed over: only the data fork is written.
    CFileObject withResource = items.at("block.bin");
    uint8_t descriptors[64] = {};
    PutBe32(descriptors, 1);
    PutBe32(descriptors + 4, 2);
    withResource.SetHfsForkExtents(STREAM_RESOURCE, 4096, descriptors);
    // Puts the resource fork in front, so a save that simply took the first run list would write
    // 4,096 bytes instead of the data fork's 2,048.
    std::swap(withResource.m_oFileInfo.oRunLists.front(), withResource.m_oFileInfo.oRunLists.back());
    saved = Save(*hfs, withResource);
    EXPECT_EQ(saved.answer, 1);
    EXPECT_EQ(saved.status, HFS_SAVE_WRITTEN);
    EXPECT_EQ(saved.bytes.size(), 2048u);
    // A target that cannot be created.
    int32_t status = 0;
    EXPECT_EQ(hfs->SaveFile(items.at("odd.bin"), Utf8ToUtf16(m_dir.File("no/such/dir/odd.bin")), &status), 0);
    EXPECT_EQ(status, HFS_SAVE_NOT_CREATED);
}

TEST_F(HfsPlusTest, DamagedFilesSaveWhatReads) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, xorriso, sfdisk and sleuthkit";
    const std::string whole = Disk(Volumes::Get().Data(2048, "on"));
    const std::map<std::string, std::string> fls = FlsPaths(whole);
    const std::vector<uint8_t> icat = Icat(whole, fls.at("big.bin"));
    ASSERT_EQ(icat.size(), 10u << 20);
    {
        SCOPED_TRACE("bad sectors in a block of the tail");
        Present(whole);
        CHfsPlusFileSystem* hfs = Load();
        ASSERT_NE(hfs, nullptr);
        const CFileObject big = Items(hfs->GetId()).at("big.bin");
        uint64_t physical = 0, run = 0;
        ASSERT_TRUE(big.MapStreamPosition(u"Data", 200, 1, physical, run));
        // Four sectors make a 2,048-byte block, so this is the second sector of the block that
        // holds the file's block 200.
        const uint64_t sector = kPartitionStart + physical * 4 + 1;
        // The drive is mapped again with the bad sector after the load, so that the save alone
        // meets it.
        Present(whole, "bad=" + std::to_string(sector));
        const TSaved saved = Save(*hfs, big);
        EXPECT_EQ(saved.answer, 0);
        EXPECT_EQ(saved.status, HFS_SAVE_INCOMPLETE);
        std::vector<uint8_t> expected = icat;
        // One bad sector costs its whole block: bytes 409,600 to 411,647 become zeros, and the
        // data behind them is still written in its place.
        std::fill(expected.begin() + 200 * 2048, expected.begin() + 201 * 2048, 0);
        EXPECT_TRUE(saved.bytes == expected) << saved.bytes.size();
    }
    {
        SCOPED_TRACE("the overflow records lost");
        Present(Disk(Volumes::Get().Data(2048, "lost")));
        CHfsPlusFileSystem* hfs = Load();
        ASSERT_NE(hfs, nullptr);
        EXPECT_TRUE(hfs->m_oPendingItems.empty());
        const std::map<std::string, CFileObject> items = Items(hfs->GetId());
        ASSERT_EQ(items.count("big.bin"), 1u);
        EXPECT_EQ(items.at("big.bin").m_oFileInfo.oFileInfo.iLength, int64_t(10u << 20));
        // The file is stored with its full length although its extents do not cover it; the
        // missing flag is what tells the two states apart.
        EXPECT_EQ(items.at("big.bin").GetValidMask() & FOV_COMPLETE, 0u);
        const TSaved saved = Save(*hfs, items.at("big.bin"));
        EXPECT_EQ(saved.answer, 0);
        EXPECT_EQ(saved.status, HFS_SAVE_INCOMPLETE);
        // What remains are the eight extents of the file record, one block each, so 16,384 bytes
        // of the 10 MiB are saved.
        EXPECT_TRUE(saved.bytes == std::vector<uint8_t>(icat.begin(), icat.begin() + 8 * 2048)) << saved.bytes.size();
    }
}

// Overflow records met before and after their file record; the catalog's
// own overflow read once however often it is named.
TEST_F(HfsPlusTest, OverflowRecordsCompleteTheirFile) {
    auto leaf = [](std::vector<std::pair<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>>> records,
                   uint32_t fileId) {
        std::vector<uint8_t> node(512, 0);
        node[8] = 0xFF;
        node[9] = 1;
        PutBe16(&node[10], uint16_t(records.size()));
        size_t at = 14;
        for (size_t i = 0; i < records.size(); ++i) {
            // The offsets are written from the node's end backwards. Two records start at 14 and
            // 90, and the entry written after the loop, 166, marks where the free space begins.
            PutBe16(&node[512 - 2 * (i + 1)], uint16_t(at));
            PutBe16(&node[at], 10);
            PutBe32(&node[at + 4], fileId);
            PutBe32(&node[at + 8], records[i].first);
            for (size_t e = 0; e < records[i].second.size(); ++e) {
                PutBe32(&node[at + 12 + 8 * e], records[i].second[e].first);
                PutBe32(&node[at + 16 + 8 * e], records[i].second[e].second);
            }
            // A record is 76 bytes: 12 for the key with its length field, and 64 for eight
            // extents.
            at += 76;
        }
        PutBe16(&node[512 - 2 * (records.size() + 1)], uint16_t(at));
        return node;
    };
    auto fileRecord = [](int32_t fsId) {
        CFileObject item;
        item.SetFileSystemId(fsId);
        item.SetIsDeleted(false);
        item.SetParentId(HFS_ROOT_FOLDER_ID);
        item.SetObjectId(40);
        item.SetFileType(STREAM_DATA);
        item.SetIsFolder(false);
        item.SetName(u"f");
        // Twelve blocks of 512 bytes, while the eight extents below have one block each, at 100,
        // 102 and so on to 114. Blocks 8 to 11 are missing until the overflow records arrive.
        item.SetLength(12 * 512);
        item.SetDateTime(u"1 Jan 2020 00:00:00");
        uint8_t d[64] = {};
        for (int i = 0; i < 8; ++i) {
            PutBe32(d + 8 * i, 100 + 2 * uint32_t(i));
            PutBe32(d + 8 * i + 4, 1);
        }
        item.SetHfsForkExtents(STREAM_DATA, 12 * 512, d);
        return item;
    };
    // The second record (from block 10) comes first in the offset table.
    const std::vector<uint8_t> node = leaf({{10, {{300, 2}}}, {8, {{200, 2}}}}, 40);
    for (const bool recordFirst : {true, false}) {
        SCOPED_TRACE(recordFirst ? "file record first" : "overflow first");
        CHfsPlusFileSystem* hfs = Bare(512, 4000);
        CFileObject item = fileRecord(hfs->GetId());
        // In either order the first part has to wait and the second complete it, with the same
        // result in the store.
        if (recordFirst) hfs->AddOrMergeItem(item);
        hfs->ProcessExtentsNode(500, 1, node.data(), node.size());
        if (!recordFirst) hfs->AddOrMergeItem(item);
        EXPECT_TRUE(hfs->m_oPendingItems.empty());
        EXPECT_EQ(hfs->m_iFileCount, 1);
        const CFileObject stored = Items(hfs->GetId()).at("f");
        EXPECT_NE(stored.GetValidMask() & FOV_COMPLETE, 0u);
        EXPECT_EQ(stored.m_oFileInfo.oFileInfo.oFileType, STREAM_DATA);
        // Block 7 is the last from the file record, at 100 + 2 * 7 = 114. Blocks 8 and 9 come from
        // the record for block 8, and 10 and 11 from the one for block 10, though that one was met
        // first.
        const std::vector<std::pair<uint64_t, uint64_t>> map = {{0, 100}, {7, 114}, {8, 200}, {9, 201}, {10, 300}, {11, 301}};
        for (const auto& [logical, expected] : map) {
            uint64_t physical = 0, run = 0;
            EXPECT_TRUE(stored.MapStreamPosition(u"Data", logical, 1, physical, run));
            EXPECT_EQ(physical, expected) << logical;
        }
        // Records of an id already given are dropped.
        hfs->ProcessExtentsNode(501, 1, node.data(), node.size());
        EXPECT_EQ(hfs->m_iFileCount, 1);
        EXPECT_TRUE(hfs->m_oPendingItems.empty());
    }
    {
        SCOPED_TRACE("the catalog's overflow");
        CHfsPlusFileSystem* hfs = Bare(512, 4000);
        hfs->MarkVisited(1000, 5);
        // File id 4 is the catalog itself, so its extents are queued for reading and make no item.
        // Blocks 998 to 1007 lose the visited 1000 to 1004, which leaves 998 to 999 and 1005 to
        // 1007. The extent at 3000 is cut from 2,000 blocks to 1,000, as the volume ends at 4000.
        const std::vector<uint8_t> catalog = leaf({{8, {{998, 10}, {3000, 2000}}}, {20, {{998, 10}}}}, 4);
        hfs->ProcessExtentsNode(500, 1, catalog.data(), catalog.size());
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> areas;
        for (const tag_hfsarea& a : hfs->m_oPendingAreas) areas.emplace_back(a.first, a.count, a.kind);
        // Unvisited parts only, cut at the volume's end, named twice but queued once.
        const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> expected = {
            {998, 2, HFS_AREA_CATALOG}, {1005, 3, HFS_AREA_CATALOG}, {3000, 1000, HFS_AREA_CATALOG}};
        EXPECT_EQ(areas, expected);
        EXPECT_TRUE(hfs->m_oPendingItems.empty());
    }
}

TEST_F(HfsPlusTest, TestCountsNothing) {
    if (!HaveTools()) GTEST_SKIP() << "needs python3, xorriso, sfdisk and sleuthkit";
    Present(Disk(Volumes::Get().Catalog(2048)));
    // Stands outside the manager's list and is never loaded; Test gets the boot sectors directly.
    CHfsPlusFileSystem hfs;
    std::vector<uint8_t> boot(2048, 0);
    AdapterState().volume.ReadSectors(0, kPartitionStart, 4, boot.data(), boot.size());
    char good[255] = "g", bad[255] = "b";
    // Starting at 7 instead of 0 shows that the counts are left as they were, not reset.
    int32_t goodCount = 7, badCount = 7;
    EXPECT_FALSE(hfs.Test(1, kPartitionStart, boot.data(), good, &goodCount, bad, &badCount));
    EXPECT_EQ(goodCount, 7);
    EXPECT_EQ(badCount, 7);
    EXPECT_STREQ(good, "g");
    CVolumeManager& manager = VolumeManager();
    // The same question asked through the manager: the partition tables are found in order, but
    // the reader adds nothing to the good or bad counts, so the answer is false.
    EXPECT_FALSE(manager.TestConfiguration(1));
    EXPECT_STREQ(manager.m_szMbrText, "MBR: Ok");
    EXPECT_STREQ(manager.m_szSbrText, "SBR: Ok");
    EXPECT_STREQ(manager.m_szGoodText, "0");
    EXPECT_STREQ(manager.m_szBadText, "0");
    EXPECT_EQ(manager.m_iGoodCount, 0u);
    EXPECT_EQ(manager.m_iBadCount, 0u);
}
