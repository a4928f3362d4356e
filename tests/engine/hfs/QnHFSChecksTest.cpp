// Tables of plausible and damaged Apple partition maps, HFS and HFS+ volume
// headers, catalog keys and catalog nodes, built byte by byte.
#include <gtest/gtest.h>

#include <functional>

#include "engine/hfs/HfsTestSupport.h"
#include "engine/hfs/QnHFS.h"

using namespace hfstest;

namespace {

constexpr int64_t S = 100000;  // sectors of the examined item

using Mutation = std::function<void(Bytes&)>;
// One row of a table: how the base record is altered and whether the check should then accept it.
// A null Change leaves the base as built.
struct Case {
    const char* Name;
    Mutation Change;
    bool Valid;
};

// Runs a check over a table of cases. The base is passed as a function, not as bytes, so every
// case starts from a fresh record and one mutation cannot leak into the next.
template <class Check>
void RunTable(const char* what, Bytes (*base)(), const std::vector<Case>& cases, Check check) {
    for (const Case& c : cases) {
        Bytes b = base();
        // An empty std::function tests false, and calling it would throw, so the unaltered rows
        // need this guard.
        if (c.Change) c.Change(b);
        // Copied after the mutation, so the second comparison detects only what the check itself
        // writes, such as fields left swapped to host order.
        const Bytes before = b;
        EXPECT_EQ(check(b), c.Valid) << what << ": " << c.Name;
        EXPECT_EQ(b, before) << what << ": the check changed the record (" << c.Name << ")";
    }
}

// The block count at 4 is in units of the block size at 2, so 100000 blocks of 512 bytes fill the
// item exactly. The one driver entry starts at 18 with its first block, followed by its length at
// 22.
Bytes DriverMap() {
    Bytes b(512, 0);
    b[0] = 'E', b[1] = 'R';
    Put16(b, 2, 512);
    Put32(b, 4, uint32_t(S));
    Put16(b, 16, 1);
    Put32(b, 18, 64);  // driver at block 64, 32 blocks
    Put16(b, 22, 32);
    return b;
}

// A partition of 2000 blocks from block 64, whose data area at 80 and 84 covers it completely. The
// end is therefore tight, and moving the data start by one block overruns the partition.
Bytes MapEntry() {
    Bytes b(512, 0);
    b[0] = 'P', b[1] = 'M';
    Put32(b, 4, 3);
    Put32(b, 8, 64);
    Put32(b, 12, 2000);
    Put32(b, 80, 0);
    Put32(b, 84, 2000);
    return b;
}

// 1000 blocks of 2048 bytes (4000 sectors), an HFS+ volume embedded in blocks 10 .. 999.
Bytes MasterDirectoryBlock() {
    // The bounds meet exactly: the embedded volume ends at 10 + 990 = 1000 blocks, and 1000 blocks
    // of 4 sectors are the 4000 sectors passed by the test. One block more breaks the rule.
    Bytes b(512, 0);
    b[0] = 'B', b[1] = 'D';
    Put32(b, 2, 0xC0000000);
    Put16(b, 14, 3);
    Put16(b, 18, 1000);
    Put32(b, 20, 2048);
    Put16(b, 28, 16);
    Put16(b, 34, 10);
    b[124] = 'H', b[125] = '+';
    Put16(b, 126, 10);
    Put16(b, 128, 990);
    return b;
}

// 20000 blocks of 4096 bytes on 512-byte sectors (160000 sectors).
Bytes VolumeHeader() {
    // 20000 blocks of 8 sectors end exactly at the 160000 sectors given to the check, so a single
    // extra block puts the volume past the item.
    Bytes b(512, 0);
    b[0] = 'H', b[1] = '+';
    Put16(b, 2, 4);
    Put32(b, 16, 0xC0000000);
    Put32(b, 40, 4096);
    Put32(b, 44, 20000);
    Put32(b, 48, 100);
    // The extents, catalog and attributes forks, each with its size in bytes first, its block
    // count at +12 and its first extent at +16. The sizes agree, as 256 blocks of 4096 bytes are 1
    // << 20. The offset doubles as the start block merely to have a number below 20000.
    for (size_t fork : {192u, 272u, 352u}) {
        Put64(b, fork, 1 << 20);
        Put32(b, fork + 12, 256);
        Put32(b, fork + 16, fork);  // first extent: start, count
        Put32(b, fork + 20, 256);
    }
    return b;
}
constexpr int64_t VHSectors = 160000;

// An HFS+ catalog key: parent ID and name.
Bytes PlusKey(uint32_t parent, const std::u16string& name) {
    // Two bytes of length, four of parent and two of character count come before the name. The
    // length word does not count itself, so "Docs" takes 16 bytes and stores 6 + 8 = 14.
    Bytes k(8 + 2 * name.size(), 0);
    Put16(k, 0, uint16_t(6 + 2 * name.size()));
    Put32(k, 2, parent);
    Put16(k, 6, uint16_t(name.size()));
    for (size_t i = 0; i < name.size(); ++i) Put16(k, 8 + 2 * i, name[i]);
    return k;
}

// A catalog key followed by folder data of type 1, with the folder's ID at offset 8 of the data.
// Everything else stays zero. For "Docs" this makes 16 + 88 = 104 bytes, which the offsets in the
// leaf table rely on.
Bytes FolderRecord(uint32_t parent, const std::u16string& name, uint32_t id) {
    Bytes r = PlusKey(parent, name);
    Bytes data(sizeof(THFSPlusBTCatDirRec), 0);
    Put16(data, 0, 1);
    Put32(data, 8, id);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// A thread is keyed by the folder's own ID with an empty name, and its data lead back to the
// parent and the name. For "Docs" the key is 8 bytes and the data 10 + 8 = 18.
Bytes ThreadRecord(uint32_t id, uint32_t parent, const std::u16string& name) {
    Bytes r = PlusKey(id, u"");
    Bytes data(10 + 2 * name.size(), 0);
    Put16(data, 0, 3);
    Put32(data, 4, parent);
    Put16(data, 8, uint16_t(name.size()));
    for (size_t i = 0; i < name.size(); ++i) Put16(data, 10 + 2 * i, name[i]);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

Bytes IndexRecord(uint32_t parent, const std::u16string& name, uint32_t child) {
    Bytes r = PlusKey(parent, name);
    // The record must grow before the write, as the child number goes into the four new bytes
    // behind the key.
    r.resize(r.size() + 4);
    Put32(r, r.size() - 4, child);
    return r;
}

// A 4096-byte node holding the records, with its offset table.
Bytes Node(uint8_t type, uint8_t height, const std::vector<Bytes>& records) {
    // The caller must keep the records and the offset table within 4096 bytes, since nothing here
    // checks that they do not run into each other.
    Bytes n(4096, 0);
    n[8] = type;
    n[9] = height;
    Put16(n, 10, uint16_t(records.size()));
    size_t at = HFS_NODE_DESCRIPTOR_SIZE;
    for (size_t i = 0; i < records.size(); ++i) {
        // The table grows backwards from the end of the node: record 0 has its offset at byte
        // 4094, record 1 at 4092, and so on.
        Put16(n, n.size() - 2 * (i + 1), uint16_t(at));
        std::copy(records[i].begin(), records[i].end(), n.begin() + int64_t(at));
        at += records[i].size();
    }
    // One entry more than there are records gives the start of the free space, which is also where
    // the last record ends.
    Put16(n, n.size() - 2 * (records.size() + 1), uint16_t(at));
    return n;
}

// The folder record starts at 14 and fills 104 bytes, so its thread starts at 118. The keys
// ascend, parent 2 before parent 20, as a B-tree requires.
Bytes LeafNode() { return Node(0xFF, 1, {FolderRecord(2, u"Docs", 20), ThreadRecord(20, 2, u"Docs")}); }
// With "Apple" the key is 18 bytes, so its child number lies at 14 + 18 = 32 and the second record
// begins at 36.
Bytes IndexNode() { return Node(0, 2, {IndexRecord(2, u"Apple", 5), IndexRecord(2, u"Docs", 6)}); }

// The highest child node number accepted; the index table tests this value and the one above it.
constexpr uint32_t MaxNode = 4000000;

}  // namespace

// Up to 256 blocks past the item are tolerated, so 100256 passes and 100257 fails. The driver
// limit follows from the sector: entries of 8 bytes start at 18, so 61 of them end at 506, while
// 62 would end at 514, beyond the 512 bytes.
TEST(HFSPartitionMapChecks, DriverDescriptorTable) {
    RunTable("driver map", DriverMap,
             {
                 {"plain", nullptr, true},
                 {"block size 4096", [](Bytes& b) { Put16(b, 2, 4096); Put32(b, 4, uint32_t(S / 8)); }, true},
                 {"block size 768", [](Bytes& b) { Put16(b, 2, 768); }, false},
                 {"block size 256", [](Bytes& b) { Put16(b, 2, 256); }, false},
                 {"no signature", [](Bytes& b) { b[0] = 'E', b[1] = 'E'; }, false},
                 {"zero blocks", [](Bytes& b) { Put32(b, 4, 0); }, false},
                 {"256 blocks past the item", [](Bytes& b) { Put32(b, 4, uint32_t(S + 256)); }, true},
                 {"257 blocks past the item", [](Bytes& b) { Put32(b, 4, uint32_t(S + 257)); }, false},
                 {"61 drivers", [](Bytes& b) { Put16(b, 16, 61); }, true},
                 {"62 drivers", [](Bytes& b) { Put16(b, 16, 62); }, false},
                 {"driver past the item", [](Bytes& b) { Put32(b, 18, uint32_t(S + 256)); }, false},
                 {"driver size past the item", [](Bytes& b) { Put32(b, 4, 65535); Put16(b, 22, 0xFFFF); },
                  true},
             },
             [](const Bytes& b) { return IsAppleDriversDescriptorValid(b.data(), 512, S); });
    // A driver count the entries cannot hold is refused before any entry is read.
    Bytes many = DriverMap();
    Put16(many, 16, 0xFFFF);
    EXPECT_FALSE(IsAppleDriversDescriptorValid(many.data(), 512, S));
    // A sector size of zero must give a refusal, not a division by zero. The temporary record
    // lives until the end of the full expression, so the pointer stays valid during the call.
    EXPECT_FALSE(IsAppleDriversDescriptorValid(DriverMap().data(), 0, S));
}

// The end may touch the item's end but not cross it: 98000 + 2000 = 100000 passes and 98001 + 2000
// fails. The data area is held to the partition's own 2000 blocks in the same way, and its start
// must lie below that count even when it is empty.
TEST(HFSPartitionMapChecks, MapEntryTable) {
    RunTable("map entry", MapEntry,
             {
                 {"plain", nullptr, true},
                 {"no signature", [](Bytes& b) { b[1] = 'N'; }, false},
                 {"zero map blocks", [](Bytes& b) { Put32(b, 4, 0); }, false},
                 {"zero start", [](Bytes& b) { Put32(b, 8, 0); }, false},
                 {"zero blocks", [](Bytes& b) { Put32(b, 12, 0); }, false},
                 {"ends at the item's end", [](Bytes& b) { Put32(b, 8, uint32_t(S - 2000)); }, true},
                 {"ends past the item", [](Bytes& b) { Put32(b, 8, uint32_t(S - 1999)); }, false},
                 {"map count past the item", [](Bytes& b) { Put32(b, 4, uint32_t(S - 2000)); }, false},
                 {"data start at the end", [](Bytes& b) { Put32(b, 80, 2000), Put32(b, 84, 0); }, false},
                 {"data past the partition", [](Bytes& b) { Put32(b, 80, 1), Put32(b, 84, 2000); }, false},
                 // 32-bit sums would wrap to small values here.
                 {"data count wrapping", [](Bytes& b) { Put32(b, 80, 1), Put32(b, 84, 0xFFFFFFFF); }, false},
             },
             [](const Bytes& b) { return IsApplePartitionValid(b.data(), S); });
    // On an item of 2^32 sectors, an entry whose end wraps past 2^32 lies past the item.
    Bytes wrap = MapEntry();
    // The entry ends at 0xFFFFFF00 + 0x200 = 0x100000100. In 32 bits that would be 0x100, which
    // looks well inside the item, so the sum has to be made in 64 bits.
    Put32(wrap, 8, 0xFFFFFF00);
    Put32(wrap, 12, 0x200);
    // The data count must shrink along with the partition. The 2000 blocks of the base exceed
    // 0x200 = 512, and the entry would be refused for that reason even on the larger item.
    Put32(wrap, 84, 0x200);
    EXPECT_FALSE(IsApplePartitionValid(wrap.data(), int64_t(1) << 32));
    EXPECT_TRUE(IsApplePartitionValid(wrap.data(), (int64_t(1) << 32) + 0x200));
}

// Each refused row breaks one bound of a volume that otherwise fits exactly, such as 10 + 991 =
// 1001 blocks embedded in 1000. The embedded extent counts only under an HFS+ or HFSX signature,
// so the last row passes with 5000 blocks.
TEST(HFSVolumeChecks, MasterDirectoryBlockTable) {
    RunTable("MDB", MasterDirectoryBlock,
             {
                 {"HFS wrapper", nullptr, true},
                 {"plain HFS", [](Bytes& b) { b[124] = b[125] = 0; }, true},
                 {"no signature", [](Bytes& b) { b[0] = 'H'; }, false},
                 {"zero creation date", [](Bytes& b) { Put32(b, 2, 0); }, false},
                 {"blocks smaller than a sector", [](Bytes& b) { Put32(b, 20, 256); }, false},
                 {"volume past the item", [](Bytes& b) { Put16(b, 18, 60000); }, false},
                 {"bitmap past the blocks", [](Bytes& b) { Put16(b, 14, 1000); }, false},
                 {"first block past the volume", [](Bytes& b) { Put16(b, 28, 4000); }, false},
                 {"free blocks not below the count", [](Bytes& b) { Put16(b, 34, 1000); }, false},
                 {"embedded volume one block longer", [](Bytes& b) { Put16(b, 128, 991); }, false},
                 {"embedded volume starting at the end", [](Bytes& b) { Put16(b, 126, 1000), Put16(b, 128, 0); },
                  false},
                 {"HFSX embedded", [](Bytes& b) { b[125] = 'X'; }, true},
                 {"other embedded signature is not checked", [](Bytes& b) { b[125] = 'Q', Put16(b, 128, 5000); },
                  true},
             },
             [](const Bytes& b) { return IsHFSMDBValid(b.data(), 512, 4000); });
    EXPECT_FALSE(IsHFSMDBValid(MasterDirectoryBlock().data(), 0, 4000));
}

// The rows with a new block size also choose a block count that fits the item, so the size alone
// decides. At 131072 bytes, 600 blocks are 153600 of the 160000 sectors, and 3072 bytes are
// refused for not being a power of two, although 20000 such blocks would fit.
TEST(HFSVolumeChecks, VolumeHeaderTable) {
    RunTable("volume header", VolumeHeader,
             {
                 {"HFS+", nullptr, true},
                 {"HFSX", [](Bytes& b) { b[1] = 'X'; }, true},
                 {"no signature", [](Bytes& b) { b[1] = '-'; }, false},
                 {"version 10", [](Bytes& b) { Put16(b, 2, 10); }, false},
                 {"zero creation date", [](Bytes& b) { Put32(b, 16, 0); }, false},
                 {"block size of one sector", [](Bytes& b) { Put32(b, 40, 512), Put32(b, 44, 20000); }, true},
                 {"block size of 128 sectors", [](Bytes& b) { Put32(b, 40, 65536), Put32(b, 44, 1000); }, true},
                 {"block size 131072", [](Bytes& b) { Put32(b, 40, 131072), Put32(b, 44, 600); }, false},
                 {"block size 3072", [](Bytes& b) { Put32(b, 40, 3072); }, false},
                 {"zero block size", [](Bytes& b) { Put32(b, 40, 0); }, false},
                 {"zero blocks", [](Bytes& b) { Put32(b, 44, 0); }, false},
                 {"free blocks not below the count", [](Bytes& b) { Put32(b, 48, 20000); }, false},
                 {"volume past the item", [](Bytes& b) { Put32(b, 44, 20001); }, false},
                 {"catalog size past the item", [](Bytes& b) { Put64(b, 272, uint64_t(VHSectors) * 512); }, false},
                 {"attributes blocks past the volume", [](Bytes& b) { Put32(b, 352 + 12, 20000); }, false},
                 {"empty catalog", [](Bytes& b) { Put32(b, 272 + 12, 0); }, false},
                 {"catalog extent without blocks", [](Bytes& b) { Put32(b, 272 + 20, 0); }, false},
                 {"catalog extent past the volume", [](Bytes& b) { Put32(b, 272 + 16, 20000); }, false},
                 {"allocation file is not checked", [](Bytes& b) { Put64(b, 112, ~0ull); }, true},
             },
             [](const Bytes& b) { return IsHFSPlusVolumeHeaderValid(b.data(), 512, VHSectors); });
    EXPECT_FALSE(IsHFSPlusVolumeHeaderValid(VolumeHeader().data(), 0, VHSectors));
}

TEST(HFSKeyChecks, NamesAndKeys) {
    // The folder of hard-link targets is named by four NUL characters.
    Bytes privateName(2 * HFSPLUS_PRIVATE_DATA_NAME_LEN, 0);
    // Stored in the disk's byte order, two bytes per character, because the check reads names as
    // they stand in a node.
    for (int i = 0; i < HFSPLUS_PRIVATE_DATA_NAME_LEN; ++i) Put16(privateName, 2 * i, HFSPLUS_PRIVATE_DATA_NAME[i]);
    EXPECT_TRUE(HFSPlusIsNameValid(HFSPLUS_PRIVATE_DATA_NAME_LEN, privateName.data()));
    // Byte 40 is character 20. The leading NULs remain but the name is no longer the reserved one,
    // so the exception for NULs holds for that exact name and not for its beginning.
    Put16(privateName, 40, 'b');
    EXPECT_FALSE(HFSPlusIsNameValid(HFSPLUS_PRIVATE_DATA_NAME_LEN, privateName.data()));
    // The explicit length keeps the NUL inside the string; built from the pointer alone, it would
    // stop after "a". Adding 8 to the data skips the key's fixed part and points at the name.
    const Bytes ab = PlusKey(1, std::u16string(u"a\0b", 3));
    EXPECT_FALSE(HFSPlusIsNameValid(3, ab.data() + 8));
    EXPECT_FALSE(HFSPlusIsNameValid(2, PlusKey(1, u"a\xFFFF").data() + 8));
    EXPECT_TRUE(HFSPlusIsNameValid(4, PlusKey(1, u"Docs").data() + 8));

    int32_t size = 0;
    Bytes key = PlusKey(2, u"Docs");
    // The buffer is longer than the key, so the size reported must come from the key's own length
    // word: 2 + 14 = 16.
    key.resize(64);
    EXPECT_TRUE(HFSPlusIsCatKeyValid(key.data(), 64, size));
    EXPECT_EQ(size, 16);
    EXPECT_FALSE(HFSPlusIsCatKeyValid(key.data(), 18, size)) << "the key and a record type must fit";
    EXPECT_FALSE(HFSPlusIsCatKeyValid(key.data(), 11, size));
    Bytes longName = key;
    // This is the high byte of the character count, which turns 4 into 0x0104 = 260, above the 255
    // characters a name may have.
    longName[6] = 1;  // 260 characters
    EXPECT_FALSE(HFSPlusIsCatKeyValid(longName.data(), 64, size));
    Bytes badLength = key;
    // A name of four characters needs a length of 6 + 8 = 14, so 15 contradicts the character
    // count.
    Put16(badLength, 0, 15);
    EXPECT_FALSE(HFSPlusIsCatKeyValid(badLength.data(), 64, size));
    Bytes noParent = key;
    Put32(noParent, 2, 0);
    EXPECT_FALSE(HFSPlusIsCatKeyValid(noParent.data(), 64, size));

    // HFS keys: a length byte, a reserved byte, the parent, the Str31 name.
    auto hfsKey = [](uint8_t keyLen, const std::string& name) {
        // The length byte and the name are set independently, so a case can make them disagree.
        // The name's own length is at byte 6 and its characters start at 7.
        Bytes k(64, 0);
        k[0] = keyLen;
        Put32(k, 2, 2);
        k[6] = uint8_t(name.size());
        std::copy(name.begin(), name.end(), k.begin() + 7);
        return k;
    };
    // The length covers the 6 bytes before the characters plus the name, 6 + 27 = 33, and the
    // length byte itself brings the key to 34.
    EXPECT_TRUE(HFSIsCatKeyValid(hfsKey(33, std::string(27, 'n')).data(), false, 64, size));
    EXPECT_EQ(size, 34);
    // Here the key takes 1 + 32 = 33 bytes and is padded to an even 34, because the record data
    // behind it start at an even offset.
    EXPECT_TRUE(HFSIsCatKeyValid(hfsKey(32, std::string(26, 'n')).data(), false, 64, size));
    EXPECT_EQ(size, 34);
    // Index keys have a fixed length of 37 whatever the name, so the short "Docs" is accepted here
    // and the size is 38.
    EXPECT_TRUE(HFSIsCatKeyValid(hfsKey(37, "Docs").data(), true, 64, size));
    EXPECT_EQ(size, 38);
    EXPECT_FALSE(HFSIsCatKeyValid(hfsKey(10, "Docs").data(), true, 64, size)) << "index keys are 37 bytes";
    // In a leaf the length has to fit the name: "Docs" needs 6 + 4 = 10, and 12 is too long.
    EXPECT_FALSE(HFSIsCatKeyValid(hfsKey(12, "Docs").data(), false, 64, size));
    EXPECT_FALSE(HFSIsCatKeyValid(hfsKey(10, "Do/s").data(), false, 64, size));
    EXPECT_FALSE(HFSIsCatKeyValid(hfsKey(10, "Docs").data(), false, 9, size)) << "the name past the bytes given";
    // Adding 6 passes the Str31 itself, starting at its length byte, and 32 is one more than it
    // can hold.
    EXPECT_FALSE(HFSIsStr31Valid(hfsKey(38, std::string(32, 'n')).data() + 6));
    EXPECT_FALSE(HFSIsStr31Valid(hfsKey(10, std::string("D\0cs", 4)).data() + 6));

    // Extents-overflow keys start past the extents a catalog record holds.
    Bytes ext(16, 0);
    // A key length of 7, the file ID at 2 and the start block at 6. A file record holds three
    // extents of at least one block each, so an overflow extent cannot start before block 3.
    ext[0] = 7;
    Put32(ext, 2, 30);
    Put16(ext, 6, 3);
    EXPECT_TRUE(HFSIsExtKeyValid(ext.data(), 12, 100));
    Put16(ext, 6, 2);
    EXPECT_FALSE(HFSIsExtKeyValid(ext.data(), 12, 100));
    // The last argument is an exclusive bound on the start block, so a start equal to it is
    // refused.
    Put16(ext, 6, 100);
    EXPECT_FALSE(HFSIsExtKeyValid(ext.data(), 12, 100));
    Bytes plusExt(16, 0);
    // The HFS+ key has a 16-bit length, the fork at 2, the file ID at 4 and a 32-bit start block
    // at 8. Here 0xFF selects the resource fork.
    Put16(plusExt, 0, 10);
    plusExt[2] = 0xFF;
    Put32(plusExt, 4, 30);
    // HFS+ records hold eight extents, so 8 is the lowest start block possible and 7 is refused
    // below.
    Put32(plusExt, 8, 8);
    EXPECT_TRUE(HFSPlusIsExtKeyValid(plusExt.data(), 16, 100));
    EXPECT_FALSE(HFSPlusIsExtKeyValid(plusExt.data(), 15, 100));
    Put32(plusExt, 8, 7);
    EXPECT_FALSE(HFSPlusIsExtKeyValid(plusExt.data(), 16, 100));
}

// The offsets in the rows add up the layout: 14 for the node descriptor, 16 for the folder's key,
// 88 for its data and 8 for the thread's key. So 14 + 16 + 8 is the folder's ID, and the thread's
// data begin at 126.
TEST(HFSCatalogNodeCheck, LeafAndIndexNodeTable) {
    // The node check takes the node bound before the sector count, while the record checks further
    // down take them the other way round. All are plain integers, so the compiler would not notice
    // a swap.
    auto check = [](const Bytes& b) { return IsHFSPlusCatalogNodeValid(b.data(), MaxNode, S); };
    RunTable("leaf node", LeafNode,
             {
                 {"folder and its thread", nullptr, true},
                 {"forward link past the item", [](Bytes& b) { Put32(b, 0, uint32_t(S)); }, false},
                 {"backward link past the item", [](Bytes& b) { Put32(b, 4, uint32_t(S)); }, false},
                 {"no records", [](Bytes& b) { Put16(b, 10, 0); }, false},
                 {"2339 records", [](Bytes& b) { Put16(b, 10, 2339); }, false},
                 {"reserved word set", [](Bytes& b) { Put16(b, 12, 1); }, false},
                 {"leaf of height 2", [](Bytes& b) { b[9] = 2; }, false},
                 {"header node", [](Bytes& b) { b[8] = 1; }, false},
                 {"key length does not match its name", [](Bytes& b) { Put16(b, 14, 16); }, false},
                 {"folder without an ID", [](Bytes& b) { Put32(b, 14 + 16 + 8, 0); }, false},
                 {"unknown record type", [](Bytes& b) { Put16(b, 14 + 16, 7); }, false},
                 {"thread with a NUL in its name", [](Bytes& b) { Put16(b, 14 + 16 + 88 + 8 + 10 + 2, 0); }, false},
                 {"thread name of 0 characters", [](Bytes& b) { Put16(b, 14 + 16 + 88 + 8 + 8, 0); }, false},
                 {"thread name past the bytes examined", [](Bytes& b) { Put16(b, 14 + 16 + 88 + 8 + 8, 255); },
                  false},
                 {"one record: the second is not examined", [](Bytes& b) { Put16(b, 10, 1), Put16(b, 14 + 104, 3); },
                  true},
             },
             check);
    // Child numbers run from 1 up to and including MaxNode. The second record starts at 14 + 22 =
    // 36, and its parent lies 2 bytes further on, so the last row shows that records after the
    // first are examined too.
    RunTable("index node", IndexNode,
             {
                 {"two index records", nullptr, true},
                 {"index of height 1", [](Bytes& b) { b[9] = 1; }, false},
                 {"child 0", [](Bytes& b) { Put32(b, 14 + 18, 0); }, false},
                 {"child at the bound", [](Bytes& b) { Put32(b, 14 + 18, MaxNode); }, true},
                 {"child past the bound", [](Bytes& b) { Put32(b, 14 + 18, MaxNode + 1); }, false},
                 {"second key without a parent", [](Bytes& b) { Put32(b, 14 + 22 + 2, 0); }, false},
             },
             check);

    // A record the bytes given cannot hold is refused, whatever its length field says.
    const Bytes folder = FolderRecord(2, u"Docs", 20);
    int32_t size = 0;
    // The limit passed is exactly the record's 104 bytes, and the same number must come back in
    // size. A limit one byte shorter has to fail, which pins the bound from both sides.
    EXPECT_TRUE(HFSPlusCatLeafRecordIsValid(folder.data(), int32_t(folder.size()), size, S, MaxNode));
    EXPECT_EQ(size_t(size), folder.size());
    EXPECT_FALSE(HFSPlusCatLeafRecordIsValid(folder.data(), int32_t(folder.size() - 1), size, S, MaxNode));
    const Bytes index = IndexRecord(2, u"Docs", 9);
    // The same pair of limits for an index record, here a 16-byte key and a 4-byte child, 20 bytes
    // in all.
    EXPECT_TRUE(HFSPlusCatIndexRecordIsValid(index.data(), int32_t(index.size()), size, S, MaxNode));
    EXPECT_EQ(size_t(size), index.size());
    EXPECT_FALSE(HFSPlusCatIndexRecordIsValid(index.data(), int32_t(index.size() - 1), size, S, MaxNode));
}
