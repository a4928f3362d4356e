// The inspector groups of partition records, over records made here: the
// rows, their order and texts, what a group leaves out, and hostile values
// (a sector size of 0, bits outside the named ones).
#include <gtest/gtest.h>

#include <string>

#include "diskmere/PartitionRecordGroups.h"
#include "engine/hfs/QnHFS.h"
#include "engine/partitions/QnPartitionsTypes.h"
#include "platform/FormatText.h"
#include "ui/PropertyGrid.h"

using namespace diskmere;

namespace {

// A grid of its own for each check: the dump of what was added.
struct TGrid {
    // With no owner passed in, the inspector lives and dies with the TGrid that holds it. A new
    // TGrid therefore starts without rows, which the checks rely on because they compare the whole
    // dump.
    TJvInspector Inspector{nullptr};
    // Each group is added under this item, so its title is the outermost line of the dump and its
    // rows are indented by two spaces.
    TJvCustomInspectorItem* Root() { return Inspector.Root(); }
    std::string Dump() { return Inspector.DumpText(); }
};

// The fields get mostly different values, so a row that reads the wrong field shows a wrong
// number. Comparing the full dump also catches a missing, extra or moved row.
TEST(PartitionRecordGroups, VolumeHeaderAttributesSignatureAndForks) {
    THFSPlusVHRecord vh;
    vh.Sector = 1026;
    // HFS dates count seconds from 1904-01-01: 2082844800 up to 1970 and 1704067200 from there to
    // 2024 add up to this value.
    vh.CreationDate = 3786912000u;  // 2024-01-01 00:00:00
    vh.Attributes = 0x2100;         // bits 8 and 13
    vh.FilesCount = 12;
    vh.FoldersCount = 3;
    vh.TotalClusters = 4000;
    // The low byte 0x48 is 'H' and the high byte 0x2B is '+', so the text row has to take the low
    // byte first.
    vh.Signature = 0x2B48;  // "H+" as stored
    vh.Version = 4;
    vh.SectPerCluster = 8;
    vh.ExtentsFile.logicalSize = 65536;
    vh.ExtentsFile.totalBlocks = 16;
    vh.ExtentsFile.extents[0] = {100, 16};
    vh.CatalogFile.logicalSize = 131072;
    vh.CatalogFile.totalBlocks = 32;
    vh.CatalogFile.extents[0] = {200, 20};
    // A second run makes the layout category show more than one row. The two runs hold 20 + 12 =
    // 32 clusters, the totalBlocks above, and the run slots not set here add no rows.
    vh.CatalogFile.extents[1] = {300, 12};
    TGrid g;
    AddVolumeHeaderGroup(g.Root(), "First Volume Header", vh);
    // The date and the attributes text are built with the module's own helpers, so this comparison
    // checks where they appear and not how they are worded. The category below the text splits
    // 0x2100 into 0x100 and 0x2000, one row for each set bit.
    EXPECT_EQ(g.Dump(),
              "[-] First Volume Header\n"
              "  Sector = 1026 (ro)\n"
              "  Creation date = " + DateTimeToStr(HFSDateToDateTime(vh.CreationDate)) + " (ro)\n"
              "  Sectors per cluster = 8 (ro)\n"
              "  Total clusters = 4000 (ro)\n"
              "  Attributes = " + HFSVolumeAttributesToStr(0x2100) + " (ro)\n"
              "  [-] Attributes (0x00002100)\n"
              "    kHFSVolumeUnmountedBit = 0x00000100 (ro)\n"
              "    kHFSVolumeJournaledBit = 0x00002000 (ro)\n"
              "  Files count = 12 (ro)\n"
              "  Folders count = 3 (ro)\n"
              "  Signature = H+ (ro)\n"
              "  Version = 4 (ro)\n"
              "  Extents file size = 65536 (ro)\n"
              "  Extents file clusters count = 16 (ro)\n"
              "  [-] Extents file layout (Cluster; Count)\n"
              "    0 = ( 100; 16 ) (ro)\n"
              "  Catalog file size = 131072 (ro)\n"
              "  Catalog file clusters count = 32 (ro)\n"
              "  [-] Catalog file layout (Cluster; Count)\n"
              "    0 = ( 200; 20 ) (ro)\n"
              "    1 = ( 300; 12 ) (ro)\n");
    // The expected dump uses the same conversion as the group, so a wrong epoch would go unnoticed
    // there. Looking for the year checks the conversion by itself.
    EXPECT_NE(DateTimeToStr(HFSDateToDateTime(vh.CreationDate)).find("2024"), std::string::npos);

    // Every named bit, each valued by itself; the bits without a name
    // (0 .. 6 and 14) add no row.
    vh.Attributes = 0xFFFFFFFFu;
    // A second grid is needed because adding to g would leave the first header's rows in the dump.
    TGrid all;
    AddVolumeHeaderGroup(all.Root(), "Last Volume Header", vh);
    const std::string dump = all.Dump();
    // The fragment runs without a break from the category's title to the next row of the group, so
    // a row for an unnamed bit anywhere in between, or after the last named one, makes the search
    // fail.
    EXPECT_NE(dump.find("[-] Attributes (0xFFFFFFFF)\n"
                        "    kHFSVolumeHardwareLockBit = 0x00000080 (ro)\n"
                        "    kHFSVolumeUnmountedBit = 0x00000100 (ro)\n"
                        "    kHFSVolumeSparedBlocksBit = 0x00000200 (ro)\n"
                        "    kHFSVolumeNoCacheRequiredBit = 0x00000400 (ro)\n"
                        "    kHFSBootVolumeInconsistentBit = 0x00000800 (ro)\n"
                        "    kHFSCatalogNodeIDsReusedBit = 0x00001000 (ro)\n"
                        "    kHFSVolumeJournaledBit = 0x00002000 (ro)\n"
                        "    kHFSVolumeSoftwareLockBit = 0x00008000 (ro)\n"
                        "  Files count"),
              std::string::npos)
        << dump;
}

TEST(PartitionRecordGroups, MasterDirectoryBlockAndApplePartitionRecord) {
    THFSMDBRecord mdb;
    mdb.Sector = 2;
    // A date of 0 must still give a row; it is not treated as a missing value.
    mdb.CreationDate = 0;
    mdb.SectPerCluster = 4;
    mdb.TotalClusters = 1000;
    mdb.ZeroCluster = 16;
    mdb.EmbedSigWord = 0x2B48;
    mdb.EmbedExtent = {7, 900};
    mdb.VolumeLabel = "Wrapper";
    mdb.ExtentsFileSize = 0;  // no runs: no layout category
    mdb.CatalogFileSize = 8192;
    mdb.CatalogRunList[0] = {5, 2};
    mdb.CatalogRunList[1] = {9, 1};
    TGrid g;
    AddMDBGroup(g.Root(), "MDB wrapper", mdb);
    // The embedded extent is written as one text with a comma, (7, 900), while the runs of a
    // layout get a row each, with a semicolon. The catalog size follows the extents size directly,
    // as no category stands between them.
    EXPECT_EQ(g.Dump(),
              "[-] MDB wrapper\n"
              "  Sector = 2 (ro)\n"
              "  Creation date = " + DateTimeToStr(HFSDateToDateTime(0)) + " (ro)\n"
              "  Sectors per cluster = 4 (ro)\n"
              "  Total clusters = 1000 (ro)\n"
              "  Data area offset = 16 (ro)\n"
              "  Embed signature = H+ (ro)\n"
              "  Embed layout = (7, 900) (ro)\n"
              "  Volume label = Wrapper (ro)\n"
              "  Extents file size = 0 (ro)\n"
              "  Catalog file size = 8192 (ro)\n"
              "  [-] Catalog file layout (Cluster; Count)\n"
              "    0 = ( 5; 2 ) (ro)\n"
              "    1 = ( 9; 1 ) (ro)\n");

    TApplePartitionSRRecord r;
    r.Sector = 1;
    r.PrtMapSectorsCnt = 3;
    r.PrtStart = 64;
    r.PrtSectorsCnt = 20000;
    r.PrtName = "Disk";
    r.PrtType = "Apple_HFS";
    // A zero start sector is a real value here and keeps its row.
    r.PrtLgStart = 0;
    r.PrtLgSize = 20000;
    TGrid a;
    AddApplePartitionRecordGroup(a.Root(), r);
    EXPECT_EQ(a.Dump(),
              "[-] Apple Partition Record\n"
              "  Sector = 1 (ro)\n"
              "  Partition map sectors count = 3 (ro)\n"
              "  Start sector = 64 (ro)\n"
              "  Sectors count = 20000 (ro)\n"
              "  Partition name = Disk (ro)\n"
              "  Partition type = Apple_HFS (ro)\n"
              "  Logical start sector = 0 (ro)\n"
              "  Logical sectors count = 20000 (ro)\n");
}

// One FAT record goes through all the cases, and only the flags and the sector size change. That
// shows which rows depend on them: the title and the root row.
TEST(PartitionRecordGroups, BootRecordsAndPartitionTable) {
    TFATBootRecord boot;
    boot.Sector = 2048;
    boot.SectPerCluster = 4;
    boot.ReservedSectors = 1;
    // A root entry takes 32 bytes, so 512 x 32 = 16384 bytes, or 32 sectors of 512. The top bit
    // must be dropped for that sum, but the FAT 32 row prints the field whole: 2147483648 + 512 =
    // 2147484160.
    boot.Root = 0x80000000u | 512;  // 512 root entries: 32 sectors of 512 bytes
    boot.SectorsPerFAT = 12;
    boot.NofFAT = 2;
    boot.SectorsCnt = 24576;
    // Six hex digits, so the row must pad the number to eight: 001A2B3C.
    boot.SerialNumber = 0x1A2B3C;
    // The flags choose the title. With both the FAT 12 and FAT 16 bits set FAT 12 wins, and with
    // no bits set the record is shown as FAT 32. With a sector size of 0 the root row stays, but
    // its value is empty.
    struct TCase {
        uint32_t Flags;
        uint32_t BytesPerSector;
        const char* Title;
        const char* RootRow;
    } cases[] = {
        {FAT_PRT_FROM_BOOT12 | FAT_PRT_FROM_BOOT16, 512, "FAT 12 boot record", "Sectors per root = 32"},
        {FAT_PRT_FROM_BOOT16, 512, "FAT 16 boot record", "Sectors per root = 32"},
        // Rounded up: 16384 bytes over 3000-byte sectors take 6.
        {FAT_PRT_FROM_BOOT16, 3000, "FAT 16 boot record", "Sectors per root = 6"},
        // A stored tree without a sector size: no division by zero.
        {FAT_PRT_FROM_BOOT16, 0, "FAT 16 boot record", "Sectors per root = "},
        {FAT_PRT_FROM_BOOT32, 512, "FAT 32 boot record", "Root cluster = 2147484160"},
        {0, 512, "FAT 32 boot record", "Root cluster = 2147484160"},
    };
    for (const TCase& c : cases) {
        TGrid g;
        AddFATBootRecordGroup(g.Root(), boot, c.Flags, c.BytesPerSector);
        // The message names the sector size as well as the title, because three of the cases share
        // the FAT 16 title.
        EXPECT_EQ(g.Dump(), std::string("[-] ") + c.Title +
                                "\n"
                                "  Sector = 2048 (ro)\n"
                                "  Sectors per cluster = 4 (ro)\n"
                                "  Reserved sectors = 1 (ro)\n"
                                "  " + c.RootRow + " (ro)\n"
                                "  Sectors per FAT = 12 (ro)\n"
                                "  Number of FATs = 2 (ro)\n"
                                "  Sectors count = 24576 (ro)\n"
                                "  Serial number = 001A2B3C (ro)\n")
            << c.Title << " " << c.BytesPerSector;
    }

    TNTFSBootRecord_ ntfs;
    ntfs.Sector = 63;
    ntfs.SectPerCluster = 8;
    ntfs.TotalSectors = 4000000;
    ntfs.MFT_LCN = 4;
    ntfs.MFTMirr_LCN = 250000;
    // The row shows the stored number as it is, not turned into a record size.
    ntfs.ClustPerFileRec = 246;
    ntfs.ClustPerIndxBlock = 1;
    // The top bit is set, so the signed field holds a negative number. The row must still print
    // its 16 hex digits without a minus sign.
    ntfs.SerialNumber = int64_t(0xF00DCAFE12345678ull);
    TGrid n;
    AddNTFSBootRecordGroup(n.Root(), ntfs);
    EXPECT_EQ(n.Dump(),
              "[-] NTFS boot record\n"
              "  Sector = 63 (ro)\n"
              "  Sectors per cluster = 8 (ro)\n"
              "  $MFT LCN = 4 (ro)\n"
              "  $MFTMirr LCN = 250000 (ro)\n"
              "  Clusters per file record = 246 (ro)\n"
              "  Clusters per index block = 1 (ro)\n"
              "  Sectors count = 4000000 (ro)\n"
              "  Serial number = F00DCAFE12345678 (ro)\n");

    // Entries whose start and end are the same are left out.
    TPartitionTable t;
    t.Sector = 0;
    t.S1 = 2048, t.E1 = 6143;
    // Both ends are 5 and not 0, so it is the equality that drops the entry, not an empty value.
    // Entry 3 is not set here and gives no rows either.
    t.S2 = 5, t.E2 = 5;
    t.S4 = 8192, t.E4 = 16383;
    TGrid p;
    AddPartitionTableGroup(p.Root(), t);
    // The rows keep the entry's number in the table: 4 follows 1 without renumbering.
    EXPECT_EQ(p.Dump(),
              "[-] Partition table\n"
              "  Sector = 0 (ro)\n"
              "  Entry 1 start sector = 2048 (ro)\n"
              "  Entry 1 end sector = 6143 (ro)\n"
              "  Entry 4 start sector = 8192 (ro)\n"
              "  Entry 4 end sector = 16383 (ro)\n");
}

// Unlike the volume attributes, a flags group lists clear bits too: a set bit reads "Yes" with
// [x], a clear one "-" with [ ]. Each call sets only some of the bits, so a row tied to the wrong
// bit shows up.
TEST(PartitionRecordGroups, FlagsByBitAsReadOnlyCheckBoxes) {
    TGrid fat;
    AddFATFlagsGroup(fat.Root(), FAT_PRT_FROM_BOOT32 | FAT_PRT_FROM_FILES | FAT_PRT_FOUND_FAT2);
    EXPECT_EQ(fat.Dump(),
              "[-] Flags\n"
              "  From folders analysis = - (ro) [ ]\n"
              "  From FAT 32 boot record = Yes (ro) [x]\n"
              "  From FAT 32 backup boot record = - (ro) [ ]\n"
              "  From FAT 16 boot record = - (ro) [ ]\n"
              "  From FAT 12 boot record = - (ro) [ ]\n"
              "  From files analysis = Yes (ro) [x]\n"
              "  Found FAT1 = - (ro) [ ]\n"
              "  Found FAT2 = Yes (ro) [x]\n");
    TGrid ntfs;
    AddNTFSFlagsGroup(ntfs.Root(), NTFS_PRT_FROM_INDX | NTFS_PRT_FROM_FILES);
    EXPECT_EQ(ntfs.Dump(),
              "[-] Flags\n"
              "  From first boot record = - (ro) [ ]\n"
              "  From last boot record = - (ro) [ ]\n"
              "  From $MFT files pair = - (ro) [ ]\n"
              "  From single $MFT = - (ro) [ ]\n"
              "  From $MFTMirr = - (ro) [ ]\n"
              "  From INDX/Folders comparision = Yes (ro) [x]\n"
              "  From first RSTR = - (ro) [ ]\n"
              "  From second RSTR = - (ro) [ ]\n"
              "  From files analysis = Yes (ro) [x]\n");
    TGrid plus;
    // The partition type chooses the set of rows: seven for ptHFSPlus, and four for ptHFS below,
    // where the first row speaks of the MDB instead of the volume header.
    AddHFSFlagsGroup(plus.Root(), HFS_PRT_FROM_FIRST_VH | HFS_PRT_FROM_HEADERS, ptHFSPlus);
    EXPECT_EQ(plus.Dump(),
              "[-] Flags\n"
              "  From first volume header = Yes (ro) [x]\n"
              "  From last volume header = - (ro) [ ]\n"
              "  From journal = - (ro) [ ]\n"
              "  From files analysis = - (ro) [ ]\n"
              "  Has HFS wrapper = - (ro) [ ]\n"
              "  From B-Tree = Yes (ro) [x]\n"
              "  From partition record = - (ro) [ ]\n");
    TGrid hfs;
    AddHFSFlagsGroup(hfs.Root(), HFS_PRT_HAS_TWO_MDB | HFS_PRT_HAS_PARTITION_RECORD, ptHFS);
    EXPECT_EQ(hfs.Dump(),
              "[-] Flags\n"
              "  From first MDB = - (ro) [ ]\n"
              "  Has two MDB = Yes (ro) [x]\n"
              "  From B-Tree = - (ro) [ ]\n"
              "  From partition record = Yes (ro) [x]\n");
}

// The caller gives only the start of the title; the group adds "(Cluster; Count)" itself and
// numbers the runs from 0. The largest 32-bit cluster must print unsigned, not as -1.
TEST(PartitionRecordGroups, RunListRows) {
    TGrid g;
    AddRunListGroup(g.Root(), "Catalog file layout", TRunList{{10, 5}, {4294967295u, 1}});
    EXPECT_EQ(g.Dump(),
              "[-] Catalog file layout (Cluster; Count)\n"
              "  0 = ( 10; 5 ) (ro)\n"
              "  1 = ( 4294967295; 1 ) (ro)\n");
    // A number shorter than the width is filled with zeros on the left.
    EXPECT_EQ(HexDigits(0x1234, 8), "00001234");
    // A longer number is cut to its lowest digits: of ABCDEF0123 only 0123 remains, so the width
    // is exact and not a minimum.
    EXPECT_EQ(HexDigits(0xABCDEF0123ull, 4), "0123");
}

}  // namespace
