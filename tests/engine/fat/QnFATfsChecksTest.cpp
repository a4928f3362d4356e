/*
 * Checks the functions that decide whether raw bytes are a FAT boot record, an FSInfo sector, a
 * partition table, a directory entry or a folder sector, along with the date conversion, the
 * short-name checksum and the choice between two file descriptors. The table tests start from a
 * builder whose bytes pass, change a field or two per row, and compare the answer with the row,
 * whose label is printed on failure. The builders return fresh buffers, so rows share no state and
 * can stand in any order. The remaining tests use volumes and tables written by mkfs.fat, mtools
 * and sfdisk, so the functions are also held against bytes these builders did not make.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include "engine/fat/FatTestSupport.h"
#include "engine/fat/QnFATfsChecks.h"
#include "platform/Time.h"
#include "support/TestSupport.h"

using namespace fattest;

namespace {

// Fills the fields common to the three FAT kinds; the Fat*Boot builders add the rest. small and
// large are the 16-bit and 32-bit total sector counts, of which the callers set one and leave the
// other 0. fat16Size is 0 for FAT32, whose FAT size lies at offset 36 instead. The sector size is
// fixed at 512, so a row that wants another must overwrite offset 11.
Bytes BootSector(uint16_t reserved, uint8_t fats, uint16_t rootEntries, uint16_t small, uint32_t large,
                 uint8_t spc, uint16_t fat16Size) {
    Bytes s(512, 0);
    s[0] = 0xEB;
    s[1] = 0x3C;
    s[2] = 0x90;
    std::memcpy(&s[3], "MSWIN4.1", 8);
    Put16(s, 11, 512);
    s[13] = spc;
    Put16(s, 14, reserved);
    s[16] = fats;
    Put16(s, 17, rootEntries);
    Put16(s, 19, small);
    s[21] = 0xF8;
    Put16(s, 22, fat16Size);
    Put16(s, 24, 63);
    Put16(s, 26, 255);
    Put32(s, 32, large);
    Put16(s, 510, 0xAA55);
    return s;
}

// 65,535 - 1 - 512 - 32 sectors in 4-sector clusters: 16,247 clusters.
Bytes Fat16Boot() {
    Bytes s = BootSector(1, 2, 512, 65535, 0, 4, 256);
    s[38] = 0x29;
    return s;
}
// A DOS 3 floppy boot sector: no extended signature.
Bytes Fat12Boot() {
    // 2880 sectors less 1 reserved, 2 x 9 for the FATs and 14 for the root (224 entries of 32
    // bytes) leave 2847 one-sector clusters, well inside FAT12.
    Bytes s = BootSector(1, 2, 224, 2880, 0, 1, 9);
    Put16(s, 24, 18);
    Put16(s, 26, 2);
    s[21] = 0xF0;
    return s;
}
// (1,000,000 - 32 - 2 x 1000) / 8 = 124,746 clusters.
Bytes Fat32Boot() {
    // The zeros for root entries, 16-bit total and 16-bit FAT size are part of what makes this
    // FAT32. The fields from offset 36 on are then read with their FAT32 meaning: FAT size 1000,
    // root cluster 2, FSInfo in sector 1, backup boot sector in sector 6. The extended signature
    // also moves, from 38 to 66.
    Bytes s = BootSector(32, 2, 0, 0, 1000000, 8, 0);
    Put32(s, 36, 1000);
    Put32(s, 44, 2);
    Put16(s, 48, 1);
    Put16(s, 50, 6);
    s[66] = 0x29;
    return s;
}

// Make is a std::function so that a row can hold either a plain builder or a lambda returned by
// with. The three flags are the expected answers of the three validators for the same bytes.
struct BootCase {
    const char* Name;
    std::function<Bytes()> Make;
    bool Fat12, Fat16, Fat32;
};

}  // namespace

TEST(FATBootRecordChecks, GeometryTable) {
    constexpr int64_t D = 1000000;
    // Returns a builder that calls base and then applies f to the result. Both are captured by
    // value because the lambda is stored in the table and runs after with has returned.
    auto with = [](Bytes (*base)(), std::function<void(Bytes&)> f) {
        return [base, f] {
            Bytes s = base();
            f(s);
            return s;
        };
    };
    // Some limits in numbers. LargeSectors 65536 gives (65536 - 545) / 4 = 16,247 clusters, so the
    // record stays FAT16. Reserved 65000 plus 2 x 4000 is 73,000, past the 65,535 sectors of the
    // volume. On the floppy, 1 + 2 x 1500 + 14 = 3015 exceeds 2880. The FAT32 record with
    // 600,000-sector FATs ends them at 1,200,032, inside its own total of 3,000,000 but outside
    // the device. With 64 sectors per cluster, 997,968 / 64 = 15,593 clusters, below the 65,525
    // that FAT32 needs.
    const BootCase cases[] = {
        {"FAT16 base", Fat16Boot, false, true, false},
        {"FAT16 count from LargeSectors", with(Fat16Boot, [](Bytes& s) { Put16(s, 19, 0), Put32(s, 32, 65536); }),
         false, true, false},
        {"jump EB xx 00", with(Fat16Boot, [](Bytes& s) { s[2] = 0; }), false, false, false},
        {"jump E9 xx xx", with(Fat16Boot, [](Bytes& s) { s[0] = 0xE9, s[1] = 0x12, s[2] = 0x34; }), false, true,
         false},
        {"media F7", with(Fat16Boot, [](Bytes& s) { s[21] = 0xF7; }), false, false, false},
        {"media F0", with(Fat16Boot, [](Bytes& s) { s[21] = 0xF0; }), false, true, false},
        {"zero sectors per cluster", with(Fat16Boot, [](Bytes& s) { s[13] = 0; }), false, false, false},
        {"3 sectors per cluster", with(Fat16Boot, [](Bytes& s) { s[13] = 3; }), false, false, false},
        {"other sector size", with(Fat16Boot, [](Bytes& s) { Put16(s, 11, 1024); }), false, false, false},
        {"FAT16 without extended signature", with(Fat16Boot, [](Bytes& s) { s[38] = 0; }), false, false, false},
        {"no AA55", with(Fat16Boot, [](Bytes& s) { Put16(s, 510, 0); }), false, false, false},
        {"reserved area past the volume",
         with(Fat16Boot, [](Bytes& s) { Put16(s, 14, 65000), Put16(s, 22, 4000); }), false, false, false},
        {"FAT12 floppy", Fat12Boot, true, false, false},
        {"FAT12 zero FAT size", with(Fat12Boot, [](Bytes& s) { Put16(s, 22, 0); }), false, false, false},
        {"FAT12 FATs larger than the volume", with(Fat12Boot, [](Bytes& s) { Put16(s, 22, 1500); }), false, false,
         false},
        {"FAT32 base", Fat32Boot, false, false, true},
        {"FAT32 backup boot 0", with(Fat32Boot, [](Bytes& s) { Put16(s, 50, 0); }), false, false, false},
        {"FAT32 FSInfo sector 0", with(Fat32Boot, [](Bytes& s) { Put16(s, 48, 0); }), false, false, false},
        {"FAT32 three FATs", with(Fat32Boot, [](Bytes& s) { s[16] = 3; }), false, false, false},
        // A volume cut short in its data area (an image cut before its end)
        // is a volume; one whose FATs run past the device is not.
        {"FAT32 total past the device", with(Fat32Boot, [](Bytes& s) { Put32(s, 32, 1000001); }), false, false,
         true},
        {"FAT32 FATs past the device",
         with(Fat32Boot, [](Bytes& s) { Put32(s, 32, 3000000), Put32(s, 36, 600000); }), false, false, false},
        {"FAT32 root cluster past the volume", with(Fat32Boot, [](Bytes& s) { Put32(s, 44, 1000000); }), false,
         false, false},
        // Reserved sectors and FATs together beyond the total: no data area,
        // although a 32-bit difference would wrap to a huge cluster count.
        {"FAT32 reserved area past the volume",
         with(Fat32Boot, [](Bytes& s) { Put16(s, 14, 65535), Put32(s, 36, 490000); }), false, false, false},
        {"FAT32 too few clusters", with(Fat32Boot, [](Bytes& s) { s[13] = 64; }), false, false, false},
    };
    // Each record goes through all three validators, not just its own, so a change that makes one
    // of them accept another kind fails here even if the right one still answers true.
    for (const BootCase& c : cases) {
        const Bytes s = c.Make();
        EXPECT_EQ(IsFAT12BootRecordValid(s.data(), 512, D), c.Fat12) << c.Name;
        EXPECT_EQ(IsFAT16BootRecordValid(s.data(), 512, D), c.Fat16) << c.Name;
        EXPECT_EQ(IsFAT32BootRecordValid(s.data(), 512, D), c.Fat32) << c.Name;
    }
    // A device smaller than the boot sector's counts: a cut volume while its
    // boot sector, FATs and root lie on it (1 + 2 x 256 + 32 sectors for
    // the FAT16 one, 32 + 2 x 1000 for the FAT32 one), none below that.
    EXPECT_TRUE(IsFAT16BootRecordValid(Fat16Boot().data(), 512, 60000));
    // The record claims 1,000,000 sectors, one more than this device has, yet its reserved area,
    // FATs and root cluster all lie far below the end.
    EXPECT_TRUE(IsFAT32BootRecordValid(Fat32Boot().data(), 512, 999999));
    Bytes small = Fat16Boot();
    // The 63 sectors and 255 heads of the base record make 16,065 sectors per cylinder, more than
    // the tiny devices below hold. With 1 and 1 the geometry cannot decide the answer, and the
    // limit is set by the areas alone: 545 sectors hold the boot sector, FATs and root but no
    // data, 546 leave one data sector.
    Put16(small, 24, 1), Put16(small, 26, 1);  // a geometry that fits any device
    EXPECT_FALSE(IsFAT16BootRecordValid(small.data(), 512, 545));
    EXPECT_TRUE(IsFAT16BootRecordValid(small.data(), 512, 546));
    // A zero sector size given by the caller never divides.
    Bytes zero = Fat16Boot();
    // The field in the record is zeroed as well as the argument. If only the argument were 0, the
    // two sizes would differ and the record could be refused for that, without the zero itself
    // being tested.
    Put16(zero, 11, 0);
    EXPECT_FALSE(IsFAT16BootRecordValid(zero.data(), 0, D));
    EXPECT_FALSE(IsFAT12BootRecordValid(zero.data(), 0, D));
    Bytes zero32 = Fat32Boot();
    Put16(zero32, 11, 0);
    EXPECT_FALSE(IsFAT32BootRecordValid(zero32.data(), 0, D));
}

TEST(FATBootRecordChecks, RealVolumesPassTheirOwnKindOnly) {
    QN_REQUIRE_TOOL("mkfs.fat");
    qntest::TempDir dir;
    // The sizes are chosen for one-sector clusters, where the cluster count is close to the sector
    // count. 4096 sectors lose at least 25 to the boot sector and two 12-sector FATs and fall
    // below 4085 clusters, so FAT12; 16,384 lies between the limits; 69,632 leave over 68,000
    // clusters after the FATs, above the 65,525 of FAT32.
    for (int bits : {12, 16, 32}) {
        const std::string img = dir.File("v" + std::to_string(bits) + ".img");
        const int sectors = bits == 32 ? 69632 : bits == 16 ? 16384 : 4096;
        // With -C, mkfs.fat creates the image and takes its size in blocks of 1024 bytes, hence
        // sectors / 2: 16,384 sectors are passed as 8192.
        qntest::RunOrFail("mkfs.fat -C -F " + std::to_string(bits) + " -S 512 -s 1 " + qntest::ShellQuote(img) +
                          " " + std::to_string(sectors / 2) + " >/dev/null");
        const Bytes data = qntest::ReadFileBytes(img);
        // An assertion rather than an expectation: the lines below read up to sector 6 by plain
        // offsets and would run past a short buffer.
        ASSERT_EQ(data.size(), size_t(sectors) * 512);
        const uint8_t* boot = data.data();
        EXPECT_EQ(IsFAT12BootRecordValid(boot, 512, sectors), bits == 12) << bits;
        EXPECT_EQ(IsFAT16BootRecordValid(boot, 512, sectors), bits == 16) << bits;
        EXPECT_EQ(IsFAT32BootRecordValid(boot, 512, sectors), bits == 32) << bits;
        // The boot record says 512, the caller 4096. The two must agree, so even the true FAT16
        // image is refused here.
        EXPECT_FALSE(IsFAT16BootRecordValid(boot, 4096, sectors)) << bits;
        if (bits == 32) {
            // mkfs.fat puts FSInfo in sector 1 and the backup boot sector in sector 6 by default.
            // The backup must pass the same check as the first, since it is a full copy of it.
            EXPECT_TRUE(IsFSInfoSectorValid(boot + 512, sectors));
            EXPECT_TRUE(IsFAT32BootRecordValid(boot + 6 * 512, 512, sectors)) << "backup boot sector";
            // A fresh FSInfo holds real hints; a limit at or below them fails.
            const uint32_t freeCount = Get32(data, 512 + 488);
            EXPECT_FALSE(IsFSInfoSectorValid(boot + 512, freeCount));
            EXPECT_FALSE(IsFSInfoSectorValid(boot, sectors)) << "a boot sector is no FSInfo sector";
        }
    }
}

namespace {

// Writes 16-byte entries from offset 446: type at +4, start at +8, count at +12. The boot flag and
// the cylinder/head/sector fields stay zero. It takes at most four entries, because 446 + 4 x 16 =
// 510 is where the signature begins and a fifth would run past the 512 bytes.
Bytes Mbr(std::initializer_list<std::array<uint32_t, 3>> entries) {  // type, relative start, count
    Bytes s(512, 0);
    size_t o = 446;
    for (const auto& e : entries) {
        s[o + 4] = uint8_t(e[0]);
        Put32(s, o + 8, e[1]);
        Put32(s, o + 12, e[2]);
        o += 16;
    }
    Put16(s, 510, 0xAA55);
    return s;
}

}  // namespace

// At is the sector the table was read from, and starts count from it. Entries 2048+1000 and 3048
// touch and pass, while 2500 lies inside the first. A count of D - 2047 ends at 100,001, one
// sector too far. Two rows need 64-bit sums: 2048 + 0xFFFFFFFF would be 2047 in 32 bits, and 100 +
// 0xFFFFFFF0 would be 84, both seemingly on the device. D must stay constexpr, or D - 2048 would
// be a narrowing conversion inside the braces.
TEST(FATPartitionTableCheck, Table) {
    constexpr int64_t D = 100000;
    struct {
        const char* Name;
        Bytes Table;
        uint32_t At;
        bool Valid;
    } cases[] = {
        {"one primary", Mbr({{0x07, 2048, 1000}}), 0, true},
        {"four empty entries", Mbr({}), 0, false},
        {"second starts inside the first", Mbr({{0x07, 2048, 1000}, {0x07, 2500, 1000}}), 0, false},
        {"two touching entries", Mbr({{0x07, 2048, 1000}, {0x0C, 3048, 1000}}), 0, true},
        {"entry ends at the device end", Mbr({{0x07, 2048, D - 2048}}), 0, true},
        {"entry past the device", Mbr({{0x07, 2048, D - 2047}}), 0, false},
        {"extended entry alone", Mbr({{0x05, 2048, 50000}}), 0, true},
        {"extended entry past the device", Mbr({{0x0F, 2048, D}}), 0, false},
        {"extended entry with a count that wraps", Mbr({{0x0F, 2048, 0xFFFFFFFF}}), 0, false},
        {"EBR: logical volume after its table", Mbr({{0x07, 63, 1000}, {0x05, 20000, 1000}}), 10000, true},
        {"non-empty entry at the table's own sector", Mbr({{0x07, 0, 1000}}), 500, false},
        {"start that wraps below the table", Mbr({{0x07, 0xFFFFFFF0, 0x10}}), 100, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPartitionTableValid(c.Table.data(), c.At, D), c.Valid) << c.Name;
    // The same table as the first row, which passes, so the missing AA55 is the sole reason for
    // the refusal.
    Bytes noSign = Mbr({{0x07, 2048, 1000}});
    Put16(noSign, 510, 0);
    EXPECT_FALSE(IsPartitionTableValid(noSign.data(), 0, D));
}

TEST(FATPartitionTableCheck, SfdiskTablePasses) {
    QN_REQUIRE_TOOL("sfdisk");
    qntest::TempDir dir;
    const std::string img = dir.File("disk.img");
    // 8 MB are 16,384 sectors. The first partition covers 2048 to 6144; the second gives no size,
    // so sfdisk lets it run to the end of the disk. On a device of 8000 sectors it would still
    // start inside, and only its end gives it away.
    qntest::RunOrFail("truncate -s 8M " + qntest::ShellQuote(img) + " && printf '2048,4096,c\\n6144,,83\\n' | sfdisk -q " +
                      qntest::ShellQuote(img));
    const Bytes data = qntest::ReadFileBytes(img);
    EXPECT_TRUE(IsPartitionTableValid(data.data(), 0, 16384));
    EXPECT_FALSE(IsPartitionTableValid(data.data(), 0, 8000)) << "device smaller than the table says";
}

// The codes are 0 for a usable entry, 1 for the end of the directory, 2 for a long-name piece and
// 3 for an invalid entry. Dates and Times switch on the date and time checks, so some rows repeat
// a bad field with its check off and expect 0. The bounds are exclusive: with Max 1000 and
// 512-byte units a length of 512,000 fails and 511,999 passes, and cluster 1000 fails. High word 1
// with low word 5 makes cluster 65,541, which a check of the low word alone would let through.
TEST(FATDirectoryEntryCheck, CodesTable) {
    constexpr int64_t Max = 1000;
    auto entry = [](std::function<void(Bytes&)> f) {
        Bytes e = ShortEntry("FILE    TXT", 0x20, 5, 4096);
        f(e);
        return e;
    };
    // The offsets changed below are 13 for creation hundredths, 14 and 16 for creation time and
    // date, 18 for access date, 20 and 26 for the cluster's high and low words, 22 and 24 for
    // modification time and date, and 28 for the length. A seconds field of 31 means 62, as FAT
    // counts in steps of two. A date of 0 means none was set and passes, unlike a date with a year
    // but day 0.
    struct {
        const char* Name;
        Bytes Entry;
        bool Dates, Times;
        int32_t Code;
    } cases[] = {
        {"plain file", entry([](Bytes&) {}), true, true, 0},
        {"end of directory", entry([](Bytes& e) { e[0] = 0; }), true, true, 1},
        {"long-name piece", entry([](Bytes& e) { e[11] = 0x0F; }), true, true, 2},
        {"attribute 0x40", entry([](Bytes& e) { e[11] = 0x40; }), false, false, 3},
        {"asterisk in the name", entry([](Bytes& e) { e[3] = '*'; }), false, false, 3},
        {"0xA0 and lower case", entry([](Bytes& e) { e[1] = 0xA0, e[2] = 'x', e[9] = 'b'; }), true, true, 0},
        {"blank first byte", entry([](Bytes& e) { e[0] = ' '; }), true, true, 0},
        {"dot dot", entry([](Bytes& e) { std::memcpy(&e[0], "..         ", 11); }), true, true, 0},
        {"dot in the third place", entry([](Bytes& e) { e[2] = '.'; }), true, true, 3},
        {"0x05 first byte", entry([](Bytes& e) { e[0] = 0x05; }), true, true, 0},
        {"0x05 second byte", entry([](Bytes& e) { e[1] = 0x05; }), true, true, 3},
        {"control byte in the extension", entry([](Bytes& e) { e[10] = 0x01; }), true, true, 3},
        {"month 13, dates checked", entry([](Bytes& e) { Put16(e, 24, (45 << 9) | (13 << 5) | 1); }), true, false,
         3},
        {"month 13, dates not checked", entry([](Bytes& e) { Put16(e, 24, (45 << 9) | (13 << 5) | 1); }), false,
         false, 0},
        {"day 0 creation date", entry([](Bytes& e) { Put16(e, 16, (45 << 9) | (1 << 5)); }), true, false, 3},
        {"access date 0", entry([](Bytes& e) { Put16(e, 18, 0); }), true, true, 0},
        {"modification date 0 (no clock)", entry([](Bytes& e) { Put16(e, 24, 0); }), true, true, 0},
        {"seconds field 31", entry([](Bytes& e) { Put16(e, 22, 31); }), false, true, 3},
        {"hour 24", entry([](Bytes& e) { Put16(e, 14, 24 << 11); }), false, true, 3},
        {"minute 60", entry([](Bytes& e) { Put16(e, 22, 60 << 5); }), false, true, 3},
        {"hundredths 201", entry([](Bytes& e) { e[13] = 201; }), false, true, 3},
        {"hundredths 201, times not checked", entry([](Bytes& e) { e[13] = 201; }), true, false, 0},
        {"volume label", entry([](Bytes& e) { e[11] = 0x08, Put16(e, 26, 0); }), true, true, 0},
        {"volume label with a cluster", entry([](Bytes& e) { e[11] = 0x08; }), true, true, 3},
        {"size at the limit", entry([](Bytes& e) { Put32(e, 28, Max * 512); }), true, true, 3},
        {"size just below the limit", entry([](Bytes& e) { Put32(e, 28, Max * 512 - 1); }), true, true, 0},
        {"cluster at the limit", entry([](Bytes& e) { Put16(e, 26, Max); }), true, true, 3},
        {"cluster high word past the limit", entry([](Bytes& e) { Put16(e, 20, 1); }), true, true, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckFATFileDescriptor(c.Entry.data(), c.Dates, c.Times, 512, Max), c.Code) << c.Name;
    const Bytes e = ShortEntry("FILE    TXT", 0x20, 5, 4096);
    EXPECT_EQ(CheckFATFileDescriptor(e.data(), true, true, 0, Max), 3) << "unit size 0 never divides";
}

TEST(FATDirectoryEntryCheck, FolderSectorTable) {
    const Bytes dot = ShortEntry(".          ", 0x10, 7), dotdot = ShortEntry("..         ", 0x10, 0);
    const Bytes file = ShortEntry("FILE    TXT", 0x20, 9, 10);
    // A long-name piece as Windows leaves it deleted: attribute and name zero.
    Bytes deletedJunk(32, 0);
    deletedJunk[0] = 0xE5;
    const Bytes label = ShortEntry("TREEVOL    ", 0x08, 3, 4096);
    Bytes undated = file;
    // Clears the three dates and two times but leaves cluster 9 and length 10, so the entry still
    // looks like a file.
    for (size_t at : {14u, 16u, 18u, 22u, 24u}) Put16(undated, at, 0);
    Bytes textTail(512, 0);
    // Read as an entry, the twelfth character, a blank, falls on the attribute byte and is 0x20,
    // the archive bit of a normal file. The name is lower case with blanks inside it, and dates,
    // cluster and length are zero. Such a sector must not be taken for a folder.
    std::memcpy(textTail.data(), "cho delta k ", 12);  // the last line of a text file
    // 15 characters at 13 to a piece make two pieces, so eight copies are 16 entries and fill a
    // 512-byte sector exactly.
    const Bytes lfn = LongNameEntries(u"A long name.txt", "ALONGN~1TXT");
    Bytes lfn16;
    for (int i = 0; i < 8; ++i) lfn16.insert(lfn16.end(), lfn.begin(), lfn.end());  // 8 x 2 pieces
    // The rows show that a sector is judged as a whole. A deleted entry may hold junk but proves
    // nothing by itself, and a label with a cluster is tolerated only beside a good file. One
    // invalid live entry is enough to refuse the sector. Long-name pieces alone count when they
    // fill it, but not when zeros follow, since a name must be followed by its short entry.
    struct {
        const char* Name;
        Bytes Sector;
        bool Valid;
    } cases[] = {
        {"first sector of a folder", Cluster({dot, dotdot, lfn, file}, 512), true},
        {"dot dot first", Cluster({dotdot, file}, 512), false},
        {"dot dot second", Cluster({file, dotdot}, 512), true},
        {"dot in the third place", Cluster({file, file, dot}, 512), false},
        {"sixteen long-name pieces", lfn16, true},
        {"zeros", Bytes(512, 0), false},
        {"long names ending in zeros", Cluster({lfn}, 512), false},
        {"an invalid entry among valid ones", Cluster({file, ShortEntry("BAD*    TXT"), file}, 512), false},
        {"a deleted entry holding anything", Cluster({file, deletedJunk, file}, 512), true},
        {"deleted entries alone", Cluster({deletedJunk, deletedJunk}, 512), false},
        {"a live entry written without a date", Cluster({file, undated}, 512), true},
        {"undated entries alone", Cluster({undated, undated}, 512), true},
        {"text ending in zeros", textTail, false},
        {"a label with a cluster and a length among files", Cluster({label, file}, 512), true},
        {"a label with a cluster alone", Cluster({label}, 512), false},
        {"empty entries between valid ones", Cluster({file, Bytes(32, 0), file}, 512), true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsFATFolderSector(c.Sector.data(), true, true, 512, 1000), c.Valid) << c.Name;
    EXPECT_FALSE(IsFATFolderSector(file.data(), true, true, 16, 1000)) << "no whole entry";

    // This check takes no length, so the caller must supply both leading entries; 64 bytes are
    // exactly two. Order matters, and so does the folder attribute, as the last case has the right
    // names but 0x20 on the second.
    EXPECT_TRUE(IsFATFolderFirstSector(Cluster({dot, dotdot}, 64).data()));
    EXPECT_FALSE(IsFATFolderFirstSector(Cluster({dotdot, dot}, 64).data()));
    EXPECT_FALSE(IsFATFolderFirstSector(Cluster({dot, ShortEntry("..         ", 0x20)}, 64).data()));
}

TEST(FATDateTime, Conversion) {
    auto at = [](int y, int mo, int d, int h, int mi, int s) {
        TDateTime t = 0;
        EXPECT_TRUE(TryEncodeDateTime(y, mo, d, h, mi, s, 0, t));
        return t;
    };
    // Date and time fall back separately. 0xBF7D is hour 23, minute 59, field 29, so 58 seconds;
    // 0xBF7E gives 60 seconds, and the time becomes midnight while the date stays. Month 13 turns
    // the date into 1 January 1980 but keeps 12:00.
    struct {
        uint16_t Date, Time;
        TDateTime Expected;
    } cases[] = {
        {0, 0, at(1980, 1, 1, 0, 0, 0)},
        {0x5A21, 0xBF7D, at(2025, 1, 1, 23, 59, 58)},
        {0x5A21, 0xBF7E, at(2025, 1, 1, 0, 0, 0)},        // seconds 60
        {(45 << 9) | (13 << 5) | 1, 0x6000, at(1980, 1, 1, 12, 0, 0)},  // month 13
        {(44 << 9) | (2 << 5) | 29, 0, at(2024, 2, 29, 0, 0, 0)},
        {(45 << 9) | (2 << 5) | 29, 0, at(1980, 1, 1, 0, 0, 0)},         // no 29 February in 2025
    };
    for (const auto& c : cases) EXPECT_NEAR(FATDateTimeToDateTime(c.Date, c.Time), c.Expected, 1e-9) << c.Date;
}

TEST(FATShortNameCheckSum, MatchesTheLongNamesMtoolsWrote) {
    QN_REQUIRE_TOOL("mkfs.fat");
    QN_REQUIRE_TOOL("mcopy");
    qntest::TempDir dir;
    const std::string img = dir.File("f.img");
    qntest::RunOrFail(std::string(QN_SOURCE_DIR) + "/tests/fixtures/fat/make_fat_image.sh " + qntest::ShellQuote(img) +
                      " 16 " + qntest::ShellQuote(dir.File("w")));
    TFatImage image(img);
    const Bytes& d = image.Data();
    int checked = 0;
    // Every live long-name piece of the root and of /Many carries the checksum
    // of the short entry that follows its name.
    std::vector<std::pair<size_t, size_t>> areas{{size_t(image.RootSector) * 512, size_t(image.RootSectors) * 512}};
    // areas is indexed again on each pass instead of held by reference or iterated, because
    // push_back inside the loop can move its storage.
    for (size_t o = areas[0].first; o < areas[0].first + areas[0].second; o += 32)
        if (std::memcmp(&d[o], "MANY       ", 11) == 0)
            for (uint32_t c : image.Chain(Get16(d, o + 26)))
                areas.push_back({size_t(image.ClusterSector(c)) * 512, 512});
    for (const auto& [start, size] : areas) {
        for (size_t o = start; o + 32 <= start + size; o += 32) {
            // Continues rather than stops at a zero entry: the areas are scanned to their end, and
            // zero entries simply count as nothing to check.
            if (d[o] == 0 || d[o] == 0xE5 || d[o + 11] != 0x0F) continue;
            // s moves from the piece over the remaining ones to the entry behind them, so for a
            // name of three pieces the same short entry is checked three times, against the
            // checksum at offset 13 of each piece.
            size_t s = o;
            while (s + 32 < start + size && d[s + 11] == 0x0F) s += 32;
            if (d[s + 11] == 0x0F || d[s] == 0xE5) continue;  // the short entry is in the next cluster
            EXPECT_EQ(FATShortNameCheckSum(&d[s]), d[o + 13]) << std::string(d.begin() + s, d.begin() + s + 11);
            ++checked;
        }
    }
    // Without this the test would pass on an image where no long name was found at all.
    EXPECT_GT(checked, 10);
}

TEST(FATDescriptorPriority, Table) {
    // Builds a descriptor from the fields the rows vary; those left out are zero, which the rows
    // with equal dates rely on.
    auto desc = [](uint16_t attr, uint16_t adate = 0, uint16_t mdate = 0, uint16_t mtime = 0, uint16_t cdate = 0) {
        TFATFileDescriptor d;
        d.Attr = attr;
        d.ADate = adate;
        d.MDate = mdate;
        d.MTime = mtime;
        d.CDate = cdate;
        return d;
    };
    const uint16_t Del = FAT_FILE_DELETED, Unk = FAT_FILE_UNKNOWN, Raw = FAT_FILE_RAW, X = FAT_FILE_DISK_FAT_XLINK;
    // The rows fix an order of tests. Place and cross-link flags come before deletion, so a live
    // entry of unknown place loses to a deleted one. Dates matter only between deleted entries
    // here: access date first, then modification date, then its time, then creation date. In the
    // "earlier modification" row the candidate has the later time (9 against 0) but the earlier
    // date, and loses. A tie leaves the owner in place.
    struct {
        const char* Name;
        TFATFileDescriptor Owner, Candidate;
        bool Preferred;
    } cases[] = {
        {"live over deleted", desc(Del), desc(0), true},
        {"deleted does not take from live", desc(0), desc(Del), false},
        {"known place over unknown", desc(Unk), desc(0), true},
        {"a live entry of unknown place does not take from a deleted one", desc(Del), desc(Unk), false},
        {"not pointed at by a disk chain", desc(X), desc(Del), true},
        {"two live entries keep the owner", desc(0, 1), desc(0, 9), false},
        {"raw never replaces raw", desc(Raw), desc(Raw, 9), false},
        {"later access date wins", desc(Del, 100), desc(Del, 101), true},
        {"earlier access date loses", desc(Del, 101), desc(Del, 100), false},
        {"equal access dates: later modification", desc(Del, 5, 10, 1), desc(Del, 5, 10, 2), true},
        {"equal access dates: earlier modification", desc(Del, 5, 11, 0), desc(Del, 5, 10, 9), false},
        {"then the creation date", desc(Del, 5, 10, 1, 3), desc(Del, 5, 10, 1, 4), true},
        {"all equal", desc(Del, 5, 10, 1, 3), desc(Del, 5, 10, 1, 3), false},
        {"all zero", desc(Del), desc(Del), false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsFATFileDescriptorPreferred(c.Owner, c.Candidate), c.Preferred) << c.Name;
}
