// The HFS checks, byte-order conversion and fork conversion on volumes made
// by hfsutils (HFS) and xorriso (Apple partition map with HFS+), with the
// listings compared against hfsutils' hls and sleuthkit's mmls and fls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "engine/hfs/HfsTestSupport.h"
#include "engine/hfs/QnHFS.h"
#include "platform/CodePages.h"
#include "support/TestSupport.h"

using namespace hfstest;

namespace {

std::string Script(const std::string& name) {
    return std::string(QN_SOURCE_DIR) + "/tests/fixtures/hfs/" + name;
}

// A newline at the end of the text adds no empty last line, but blank lines in the middle are
// kept, so callers skip those themselves.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

template <class T>
T RecordAt(const uint8_t* p) {
    T r;
    // The copy lets a record start at any offset, whatever its alignment, and leaves the image in
    // disk order for the checks that expect it so. The caller must make sure that a whole T is
    // present at p.
    std::memcpy(&r, p, sizeof r);
    ToIntelByteOrder(r);
    return r;
}

// The upper bound for node numbers that the HFS+ node and record checks receive. It is a fixed
// limit, not the node count of the volume under test.
const uint32_t MaxNode = 4000000;

// The files and folders of an HFS+ catalog, every leaf node and record
// passing the checks on the way.
std::vector<TCatalogItem> ReadHFSPlusCatalog(const TCatalogReader& cat, int64_t sectors) {
    std::vector<TCatalogItem> items;
    const auto leaves = cat.LeafChain();
    EXPECT_FALSE(leaves.empty());
    for (uint32_t n : leaves) {
        const Bytes node = cat.Node(n);
        EXPECT_TRUE(IsHFSPlusCatalogNodeValid(node.data(), MaxNode, sectors)) << "leaf node " << n;
        const auto records = NodeRecords(node);
        EXPECT_FALSE(records.empty()) << "leaf node " << n;
        for (auto [offset, length] : records) {
            const uint8_t* rec = node.data() + offset;
            int32_t size = 0;
            EXPECT_TRUE(HFSPlusCatLeafRecordIsValid(rec, int32_t(length), size, sectors, MaxNode))
                << "node " << n << " offset " << offset;
            // The size the check works out from the record's contents must equal the distance
            // between the node's record offsets, so a record with slack or a wrong length fails.
            EXPECT_EQ(uint32_t(size), length) << "node " << n << " offset " << offset;
            int32_t keySize = 0;
            // The key size locates the data behind the key, so a record with a bad key is left out
            // once the check above has reported it.
            if (!HFSPlusIsCatKeyValid(rec, int32_t(length), keySize)) continue;
            TCatalogItem item;
            // The key holds its length in bytes 0 and 1, the parent folder's ID from byte 2, the
            // number of UTF-16 units at byte 6 and the name from byte 8. These are read straight
            // from the disk bytes, without converting the record.
            item.ParentID = Get32(rec, 2);
            for (uint32_t i = 0; i < Get16(rec, 6); ++i) item.Name.push_back(char16_t(Get16(rec, 8 + 2 * i)));
            // The key size counts the length field as well, so it leads directly from the start of
            // the record to the data.
            const uint8_t* data = rec + keySize;
            switch (Get16(data, 0)) {
                case 1:
                    item.Folder = true;
                    item.ID = RecordAt<THFSPlusBTCatDirRec>(data).folderID;
                    items.push_back(item);
                    break;
                case 2: {
                    const auto file = RecordAt<THFSPlusBTCatFileRec>(data);
                    item.ID = file.fileID;
                    // The fork becomes a run list at once, so that ReadFork can later fetch the
                    // contents without the catalog record.
                    ConvertHFSPlusFork(file.dataFork, item.Data);
                    items.push_back(item);
                    break;
                }
                default:
                    break;  // threads
            }
        }
    }
    return items;
}

std::vector<TCatalogItem> ReadHFSCatalog(const TCatalogReader& cat) {
    std::vector<TCatalogItem> items;
    const auto leaves = cat.LeafChain();
    EXPECT_FALSE(leaves.empty());
    for (uint32_t n : leaves) {
        const Bytes node = cat.Node(n);
        // Byte 8 of the node descriptor is the node kind, and 0xFF is -1, a leaf.
        EXPECT_EQ(node[8], 0xFF) << "leaf node " << n;
        for (auto [offset, length] : NodeRecords(node)) {
            const uint8_t* rec = node.data() + offset;
            int32_t keySize = 0;
            // The second argument is false for leaf keys. The index callback in the hfsutils test
            // passes true for the same check.
            EXPECT_TRUE(HFSIsCatKeyValid(rec, false, int32_t(length), keySize)) << "node " << n << " offset " << offset;
            // The type bytes right behind the key are read next, so the record must reach at least
            // two bytes past it.
            if (keySize == 0 || uint32_t(keySize) + 2 > length) continue;
            TCatalogItem item;
            item.ParentID = Get32(rec, 2);
            // An HFS name is a length byte at 6 followed by one byte per character. Widening each
            // byte unchanged is enough for ASCII names, where byte and code point agree.
            for (int i = 0; i < rec[6]; ++i) item.Name.push_back(char16_t(rec[7 + i]));
            const uint8_t* data = rec + keySize;
            // HFS keeps the record type in a single byte, where HFS+ uses 16 bits. The length is
            // tested before RecordAt because that copies the whole structure.
            if (data[0] == 1 && length >= uint32_t(keySize) + sizeof(THFSBTCatDirRec)) {
                item.Folder = true;
                item.ID = RecordAt<THFSBTCatDirRec>(data).dirDirID;
                items.push_back(item);
            } else if (data[0] == 2 && length >= uint32_t(keySize) + sizeof(THFSBTCatFileRec)) {
                const auto file = RecordAt<THFSBTCatFileRec>(data);
                item.ID = file.filFlNum;
                ConvertHFSFork(file.filLgLen, file.filExtRec, item.Data);
                items.push_back(item);
            }
        }
    }
    return items;
}

// Returns the first item with this name in any folder, or null. The pointer refers into the
// vector, so it holds as long as the vector lives and is not changed.
const TCatalogItem* FindItem(const std::vector<TCatalogItem>& items, const std::u16string& name) {
    for (const TCatalogItem& i : items)
        if (i.Name == name) return &i;
    return nullptr;
}

}  // namespace

TEST(HFSOnImage, HfsutilsVolumeMatchesHls) {
    QN_REQUIRE_TOOL("hformat");
    QN_REQUIRE_TOOL("hcopy");
    qntest::TempDir dir;
    const std::string img = dir.File("hfs.img"), work = dir.File("work");
    // The script receives a work directory besides the image, and the source files it leaves there
    // are what the fork contents are compared with at the end.
    qntest::RunOrFail("sh " + qntest::ShellQuote(Script("make_hfs_image.sh")) + " " + qntest::ShellQuote(img) + " " +
                      qntest::ShellQuote(work));
    const Bytes image = qntest::ReadFileBytes(img);
    ASSERT_GE(image.size(), 4096u) << "no image was made";
    const int64_t sectors = int64_t(image.size() / 512);

    // The master directory block and its copy at the end of the volume.
    ASSERT_TRUE(IsHFSMDBValid(image.data() + 1024, 512, sectors));
    // The copy lies in the second to last 512-byte sector, hence 1024 bytes before the end.
    EXPECT_TRUE(IsHFSMDBValid(image.data() + image.size() - 1024, 512, sectors));
    EXPECT_FALSE(IsHFSPlusVolumeHeaderValid(image.data() + 1024, 512, sectors));
    EXPECT_FALSE(IsHFSMDBValid(image.data() + 1024, 512, sectors / 2)) << "a volume larger than the item";
    const auto mdb = RecordAt<THFSMasterDirectoryBlock>(image.data() + 1024);
    EXPECT_EQ(+mdb.drSigWord, 0x4244);
    // The name is a Pascal string: byte 0 is the length and the text starts at byte 1.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mdb.drVN + 1), mdb.drVN[0]), "Test Vol");
    EXPECT_EQ(+mdb.drFilCnt, 33u);
    EXPECT_EQ(+mdb.drDirCnt, 3u);
    // Allocation blocks are turned into 512-byte sectors and added to the sector where they begin.
    // Widening before the multiplication keeps a large volume from overflowing 32 bits.
    EXPECT_LE(uint64_t(mdb.drNmAlBlks) * mdb.drAlBlkSiz / 512 + mdb.drAlBlSt, uint64_t(sectors));

    // The catalog through its fork, listed as hls lists the volume.
    TForkStream catalogFork;
    ConvertHFSFork(mdb.drCTFlSize, mdb.drCTExtRec, catalogFork);
    ASSERT_FALSE(catalogFork.RunList.empty());
    // In HFS, allocation block 0 starts at the sector given by drAlBlSt, not at the start of the
    // volume, so all fork reads need this offset.
    const uint64_t base = uint64_t(mdb.drAlBlSt) * 512;
    TCatalogReader cat(image, base, mdb.drAlBlkSiz, catalogFork);
    ASSERT_EQ(cat.NodeSize, 512u);
    EXPECT_GE(cat.Depth, 2u) << "the fixture should need index nodes";
    // The reader descends by calling this for index records. It returns the child node number, the
    // four bytes behind the key, or 0 if the key is bad or the record too short.
    const auto index = cat.IndexNodes([&](const uint8_t* rec, uint32_t length) -> uint32_t {
        int32_t keySize = 0;
        EXPECT_TRUE(HFSIsCatKeyValid(rec, true, int32_t(length), keySize));
        return keySize != 0 && uint32_t(keySize) + 4 <= length ? Get32(rec, size_t(keySize)) : 0;
    });
    EXPECT_FALSE(index.empty());
    const auto items = ReadHFSCatalog(cat);

    const std::string listing =
        qntest::RunOrFail("HOME=" + qntest::ShellQuote(work) + " sh -c " +
                          qntest::ShellQuote("hmount " + qntest::ShellQuote(img) + " >/dev/null && hls -1aRU; humount"));
    std::vector<std::string> expected;
    std::string folder;
    for (const std::string& line : Lines(listing)) {
        if (line.empty()) continue;
        // A line such as :Sub:Deep: names the folder whose entries follow. Its outer colons are
        // dropped and the rest becomes the prefix Sub/Deep/. Entries before the first such line
        // belong to the root and get no prefix.
        if (line.front() == ':' && line.back() == ':') {
            folder = line.substr(1, line.size() - 2);
            std::replace(folder.begin(), folder.end(), ':', '/');
            folder += "/";
        } else {
            expected.push_back(folder + line);
        }
    }
    // hls and the catalog list names in different orders, so the paths are compared in sorted
    // form.
    std::sort(expected.begin(), expected.end());
    // The 33 files and 3 folders counted in the master directory block make 36 paths. The fixed
    // number also catches a listing that came back empty.
    EXPECT_EQ(expected.size(), 36u);
    EXPECT_EQ(ItemPaths(items), expected);

    // File contents through their forks.
    const TCatalogItem* big = FindItem(items, u"big data");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->Data.Size, 70000);
    // 70000 is no multiple of 512, so the comparison also shows that the read stops at the logical
    // size inside the last block.
    EXPECT_EQ(ReadFork(image, base, mdb.drAlBlkSiz, big->Data, 0, 70000), qntest::ReadFileBytes(work + "/big.bin"));
    const TCatalogItem* readMe = FindItem(items, u"Read Me");
    ASSERT_NE(readMe, nullptr);
    EXPECT_EQ(ReadFork(image, base, mdb.drAlBlkSiz, readMe->Data, 0, 10), qntest::ReadFileBytes(work + "/small.txt"));
}

TEST(HFSOnImage, XorrisoPartitionMapAndHFSPlusMatchSleuthkit) {
    QN_REQUIRE_TOOL("xorriso");
    QN_REQUIRE_TOOL("mmls");
    QN_REQUIRE_TOOL("fls");
    qntest::TempDir dir;
    const std::string img = dir.File("hfsplus.iso"), work = dir.File("work");
    qntest::RunOrFail("sh " + qntest::ShellQuote(Script("make_hfsplus_iso.sh")) + " " + qntest::ShellQuote(img) +
                      " " + qntest::ShellQuote(work));
    const Bytes image = qntest::ReadFileBytes(img);
    ASSERT_GE(image.size(), 4096u) << "no image was made";
    const int64_t sectors = int64_t(image.size() / 512);

    // Block 0: the driver descriptor map. xorriso keeps an x86 jump in the
    // block count (for booting the image as a hybrid); with the real count
    // the map passes.
    Bytes ddm(image.begin(), image.begin() + 512);
    EXPECT_EQ(+RecordAt<TAppleDriversDescriptor>(ddm.data()).sbBlkSize, 512);
    // The count is written in disk order into a copy of block 0, since the check expects
    // unconverted bytes and the image itself must stay as xorriso made it.
    Put32(ddm, 4, uint32_t(sectors));
    EXPECT_TRUE(IsAppleDriversDescriptorValid(ddm.data(), 512, sectors));

    // The map entries against mmls.
    std::vector<std::string> ours;
    const auto first = RecordAt<TApplePartition>(image.data() + 512);
    ASSERT_GT(first.pmMapBlkCnt, 1u);
    // The count from the first entry drives the loop below, so an absurd value has to stop the
    // test here.
    ASSERT_LT(first.pmMapBlkCnt, 64u);
    uint32_t hfsStart = 0, hfsCount = 0;
    // Block 0 is the driver map, so the entries occupy blocks 1 up to and including the count.
    for (uint32_t i = 1; i <= first.pmMapBlkCnt; ++i) {
        const uint8_t* entry = image.data() + 512 * i;
        EXPECT_TRUE(IsApplePartitionValid(entry, sectors)) << "entry " << i;
        const auto pm = RecordAt<TApplePartition>(entry);
        // A type name that fills its field has no terminating NUL, so the length is limited to the
        // size of the field.
        const std::string type(pm.pmParType, strnlen(pm.pmParType, sizeof pm.pmParType));
        ours.push_back(std::to_string(pm.pmPyPartStart) + " " + std::to_string(pm.pmPartBlkCnt) + " " + type);
        if (type == "Apple_HFS") hfsStart = pm.pmPyPartStart, hfsCount = pm.pmPartBlkCnt;
    }
    std::vector<std::string> theirs;
    for (const std::string& line : Lines(qntest::RunOrFail("mmls " + qntest::ShellQuote(img)))) {
        std::istringstream in(line);
        std::string slot, kind, desc;
        uint64_t start = 0, end = 0, length = 0;
        // Heading lines fail to parse as numbers. Rows marked Meta or with dashes describe mmls's
        // own view and unallocated space, which have no counterpart among the map entries.
        if (!(in >> slot >> kind >> start >> end >> length) || kind == "Meta" || kind.find('-') == 0) continue;
        std::getline(in >> std::ws, desc);
        theirs.push_back(std::to_string(start) + " " + std::to_string(length) + " " + desc);
    }
    // Both lists hold start, length and type as text, and converting through integers removes
    // mmls's leading zeros. The order of the entries is compared too.
    EXPECT_EQ(ours, theirs);
    ASSERT_NE(hfsCount, 0u);

    // The HFS+ volume header, against the partition and the whole image.
    const uint64_t base = uint64_t(hfsStart) * 512;
    // The volume header sits 1024 bytes into the partition, not into the image.
    const uint8_t* vhBytes = image.data() + base + 1024;
    EXPECT_TRUE(IsHFSPlusVolumeHeaderValid(vhBytes, 512, hfsCount));
    EXPECT_TRUE(IsHFSPlusVolumeHeaderValid(vhBytes, 512, sectors));
    EXPECT_FALSE(IsHFSMDBValid(vhBytes, 512, sectors));
    const auto vh = RecordAt<THFSPlusVolumeHeader>(vhBytes);
    EXPECT_EQ(+vh.vhSignature, 0x482B);
    // The blocks must fill the partition exactly, not merely fit into it.
    EXPECT_EQ(uint64_t(vh.vhTotalBlocks) * vh.vhBlockSize / 512, hfsCount);

    // The catalog, listed as fls lists the volume.
    TForkStream catalogFork;
    ConvertHFSPlusFork(vh.vhCatalogFile, catalogFork);
    // HFS+ counts allocation blocks from the start of the volume, so the base is the partition's
    // start with nothing added, unlike in the HFS test.
    TCatalogReader cat(image, base, vh.vhBlockSize, catalogFork);
    ASSERT_GE(cat.NodeSize, 4096u);
    EXPECT_GE(cat.Depth, 2u) << "the fixture should need index nodes";
    const auto index = cat.IndexNodes([&](const uint8_t* rec, uint32_t length) -> uint32_t {
        int32_t size = 0;
        EXPECT_TRUE(HFSPlusCatIndexRecordIsValid(rec, int32_t(length), size, sectors, MaxNode));
        // The check returns the size of the whole index record, key and child pointer together, so
        // the child's node number is its last four bytes. 0 marks a rejected record.
        return size != 0 ? Get32(rec, size_t(size) - 4) : 0;
    });
    ASSERT_FALSE(index.empty());
    for (uint32_t n : index) EXPECT_TRUE(IsHFSPlusCatalogNodeValid(cat.Node(n).data(), MaxNode, sectors)) << n;
    const auto items = ReadHFSPlusCatalog(cat, sectors);

    std::vector<std::string> expected;
    size_t files = 0, folders = 0;
    for (const std::string& line :
         Lines(qntest::RunOrFail("fls -r -p -o " + std::to_string(hfsStart) + " " + qntest::ShellQuote(img)))) {
        const size_t tab = line.find('\t');
        // fls puts the path behind a tab. Names starting with $ are entries that sleuthkit makes
        // up for the volume's special files, and the catalog has no records for them.
        if (tab == std::string::npos || line[tab + 1] == '$') continue;
        expected.push_back(line.substr(tab + 1));
        (line[0] == 'd' ? folders : files)++;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ItemPaths(items), expected);
    EXPECT_EQ(files, 63u);
    EXPECT_EQ(folders, 3u);
    // The header's counters are compared with what fls found, which ties them to the catalog as
    // well, since the paths already matched.
    EXPECT_EQ(+vh.vhFileCount, files);
    EXPECT_EQ(+vh.vhFolderCount, folders);

    // File contents through their forks.
    size_t compared = 0;
    for (const TCatalogItem& item : items) {
        if (item.Folder) continue;
        const std::string path = Utf16ToUtf8(item.Name);
        if (path.rfind("A catalog entry", 0) != 0 && path != "big data.bin") continue;
        // The fixture keeps its sources in two folders, and the name alone decides which one a
        // file came from.
        const std::string onDisk = work + "/tree/" + (path == "big data.bin" ? "Sub/" : "Many/") + path;
        EXPECT_EQ(ReadFork(image, base, vh.vhBlockSize, item.Data, 0, uint64_t(item.Data.Size)),
                  qntest::ReadFileBytes(onDisk))
            << path;
        ++compared;
    }
    // 60 numbered entries and the one big file. Without this count, a change of names in the
    // fixture would skip all comparisons and still pass.
    EXPECT_EQ(compared, 61u);
}
