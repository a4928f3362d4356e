/*
 * Builds the read-only inspector rows that describe a found partition: its flags, boot records,
 * partition tables, HFS headers and run lists. The row helpers in the first half create single
 * items under a parent; the group functions in the second half open a category, fill it in display
 * order and return it, so a caller can add more rows to it. Values are turned into text or a flag
 * during the call, so later changes to a record do not reach rows already built.
 */
#include "diskmere/PartitionRecordGroups.h"

#include "diskmere/UdmCommon.h"
#include "engine/hfs/QnHFS.h"
#include "engine/partitions/QnPartitionsTypes.h"
#include "platform/FormatText.h"

namespace diskmere {

namespace {

// Pairs a flag mask with the caption of its row; the tables of these below fix the order of the
// rows.
struct TNamedBit {
    uint32_t Bit;
    const char* Name;
};

// N is deduced from the table, so a table can grow without a count to keep in step. Each entry
// gets a row whether its bit is set or not, and bits of Flags that no entry names leave no trace
// in the rows.
template <size_t N>
void AddBits(TJvCustomInspectorItem* Parent, uint32_t Flags, const TNamedBit (&Bits)[N]) {
    for (const TNamedBit& b : Bits) AddInspectorFlag(Parent, b.Name, (Flags & b.Bit) != 0);
}

}  // namespace

// ---- rows ----

TJvInspectorCustomCategoryItem* AddInspectorCategory(TJvCustomInspectorItem* Parent, const std::string& Title) {
    auto* category = new TJvInspectorCustomCategoryItem(Parent, Title);
    // Expanded at once, so the rows added afterwards are visible without a click.
    category->SetExpanded(true);
    return category;
}

TJvCustomInspectorItem* AddInspectorRow(TJvCustomInspectorItem* Parent, const std::string& Name,
                                        const std::string& Value) {
    auto* item = new TJvInspectorStringItem(Parent, Name, Value);
    // The rows report what was found, so editing is switched off for each of them.
    item->SetReadOnly(true);
    return item;
}

TJvCustomInspectorItem* AddInspectorNumber(TJvCustomInspectorItem* Parent, const std::string& Name, uint64_t Value) {
    // Narrower unsigned values widen without change. A negative signed argument would wrap: -1
    // would show as 18446744073709551615.
    return AddInspectorRow(Parent, Name, std::to_string(Value));
}

TJvInspectorBooleanItem* AddInspectorFlag(TJvCustomInspectorItem* Parent, const std::string& Name, bool Value) {
    auto* item = new TJvInspectorBooleanItem(Parent, Name, Value);
    // Both captions come from BoolToYesDash, so a flag reads the same here as wherever else that
    // function supplies the text. They are set besides the check box and serve when the item is
    // drawn as text.
    BoolToYesDash(true, item->TrueName);
    BoolToYesDash(false, item->FalseName);
    item->SetReadOnly(true);
    item->SetShowAsCheckbox(true);
    return item;
}

// Walks the whole subtree depth first, Item itself included, and changes boolean items only. The
// null test covers the first call as well as a null child.
void ShowBooleansAsCheckboxes(TJvCustomInspectorItem* Item) {
    if (!Item) return;
    if (Item->IsBoolean()) Item->SetShowAsCheckbox(true);
    for (int32_t i = 0; i < Item->GetCount(); ++i) ShowBooleansAsCheckboxes(Item->GetItems(i));
}

// Fills the text from its right end, four bits a step, so leading zeros stay and digits that do
// not fit are dropped: 0x1A2B gives 00001A2B with Digits 8 and 2B with Digits 2. Digits becomes
// the size of the string and so must not be negative.
std::string HexDigits(uint64_t Value, int Digits) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text(size_t(Digits), '0');
    for (int i = Digits - 1; i >= 0; --i, Value >>= 4) text[size_t(i)] = digits[Value & 0xF];
    return text;
}

// The low byte comes first: 0x4142 gives the characters 0x42 and 0x41, which read BA. The result
// has two characters whatever the word holds, zero bytes included.
std::string SignatureText(uint16_t Word) {
    return std::string{char(Word & 0xFF), char(Word >> 8)};
}

std::string HFSDateText(uint32_t Date) { return DateTimeToStr(HFSDateToDateTime(Date)); }

// ---- groups ----

TJvInspectorCustomCategoryItem* AddFATFlagsGroup(TJvCustomInspectorItem* Parent, uint32_t Flags) {
    // Where the partition was detected and which FAT copies were found, in row order. Several bits
    // may be set together, since each is tested on its own.
    static const TNamedBit bits[] = {{FAT_PRT_FROM_FOLDERS, "From folders analysis"},
                                     {FAT_PRT_FROM_BOOT32, "From FAT 32 boot record"},
                                     {FAT_PRT_FROM_BOOT32_COPY, "From FAT 32 backup boot record"},
                                     {FAT_PRT_FROM_BOOT16, "From FAT 16 boot record"},
                                     {FAT_PRT_FROM_BOOT12, "From FAT 12 boot record"},
                                     {FAT_PRT_FROM_FILES, "From files analysis"},
                                     {FAT_PRT_FOUND_FAT1, "Found FAT1"},
                                     {FAT_PRT_FOUND_FAT2, "Found FAT2"}};
    TJvInspectorCustomCategoryItem* group = AddInspectorCategory(Parent, "Flags");
    AddBits(group, Flags, bits);
    return group;
}

TJvInspectorCustomCategoryItem* AddNTFSFlagsGroup(TJvCustomInspectorItem* Parent, uint32_t Flags) {
    // Same scheme as the FAT flags: one row for each source of evidence, ticked or not, so the
    // rows are the same for every NTFS partition.
    static const TNamedBit bits[] = {{NTFS_PRT_FROM_FIRST_BOOT, "From first boot record"},
                                     {NTFS_PRT_FROM_LAST_BOOT, "From last boot record"},
                                     {NTFS_PRT_FROM_MFT_PAIR, "From $MFT files pair"},
                                     {NTFS_PRT_FROM_MFT_SINGLE, "From single $MFT"},
                                     {NTFS_PRT_FROM_MFT_MIRR, "From $MFTMirr"},
                                     {NTFS_PRT_FROM_INDX, "From INDX/Folders comparision"},
                                     {NTFS_PRT_FROM_FIRST_RSTR, "From first RSTR"},
                                     {NTFS_PRT_FROM_SECOND_RSTR, "From second RSTR"},
                                     {NTFS_PRT_FROM_FILES, "From files analysis"}};
    TJvInspectorCustomCategoryItem* group = AddInspectorCategory(Parent, "Flags");
    AddBits(group, Flags, bits);
    return group;
}

TJvInspectorCustomCategoryItem* AddHFSFlagsGroup(TJvCustomInspectorItem* Parent, uint32_t Flags,
                                                 THFSPartitionType FSType) {
    // The bits are split by file system: one table for HFS+, one for plain HFS and one for bits
    // that apply to both. A new bit must go into the table of the type it belongs to, or it will
    // show for the wrong volumes.
    static const TNamedBit plus[] = {{HFS_PRT_FROM_FIRST_VH, "From first volume header"},
                                     {HFS_PRT_FROM_SECOND_VH, "From last volume header"},
                                     {HFS_PRT_FROM_JOURNAL, "From journal"},
                                     {HFS_PRT_FROM_RAW_FILES, "From files analysis"},
                                     {HFS_PRT_HAS_HFS_WRAPPER, "Has HFS wrapper"}};
    static const TNamedBit plain[] = {{HFS_PRT_FROM_MDB, "From first MDB"}, {HFS_PRT_HAS_TWO_MDB, "Has two MDB"}};
    static const TNamedBit both[] = {{HFS_PRT_FROM_HEADERS, "From B-Tree"},
                                     {HFS_PRT_HAS_PARTITION_RECORD, "From partition record"}};
    TJvInspectorCustomCategoryItem* group = AddInspectorCategory(Parent, "Flags");
    // Any type other than ptHFSPlus takes the plain table; the common bits follow in either case.
    if (FSType == ptHFSPlus) AddBits(group, Flags, plus);
    else AddBits(group, Flags, plain);
    AddBits(group, Flags, both);
    return group;
}

TJvInspectorCustomCategoryItem* AddPartitionTableGroup(TJvCustomInspectorItem* Parent, const TPartitionTable& Table) {
    TJvInspectorCustomCategoryItem* group = AddInspectorCategory(Parent, "Partition table");
    AddInspectorNumber(group, "Sector", Table.Sector);
    const uint32_t entries[4][2] = {{Table.S1, Table.E1}, {Table.S2, Table.E2}, {Table.S3, Table.E3},
                                    {Table.S4, Table.E4}};
    for (int i = 0; i < 4; ++i) {
        // An entry whose start equals its end is skipped, which covers an unused one with 0 in
        // both. The numbering keeps the slot: if only the first and third are filled, the rows
        // read Entry 1 and Entry 3.
        if (entries[i][0] == entries[i][1]) continue;
        const std::string entry = "Entry " + std::to_string(i + 1);
        AddInspectorNumber(group, entry + " start sector", entries[i][0]);
        AddInspectorNumber(group, entry + " end sector", entries[i][1]);
    }
    return group;
}

TJvInspectorCustomCategoryItem* AddNTFSBootRecordGroup(TJvCustomInspectorItem* Parent, const TNTFSBootRecord_& Boot) {
    TJvInspectorCustomCategoryItem* group = AddInspectorCategory(Parent, "NTFS boot record");
    AddInspectorNumber(group, "Sector", Boot.Sector);
    AddInspectorNumber(group, "Sectors per cluster", Boot.SectPerCluster);
    AddInspectorNumber(group, "$MFT LCN", uint64_t(Boot.MFT_LCN));
    AddInspectorNumber(group, "$MFTMirr LCN", uint64_t(Boot.MFTMirr_LCN));
    AddInspectorNumber(group, "Clusters per file record", Boot.ClustPerFileRec);
    AddInspectorNumber(group, "Clusters per index block", Boot.ClustPerIndxBlock);
    AddInspectorNumber(group, "Sectors count", uint64_t(Boot.TotalSectors));
    // Sixteen digits hold all 64 bits, leading zeros included.
    AddInspectorRow(group, "Serial number", HexDigits(uint64_t(Boot.SerialNumber), 16));
    return group;
}

TJvInspectorCustomCategoryItem* AddFATBootRecordGroup(TJvCustomInspectorItem* Parent, const TFATBootRecord& Boot,
                                                      uint32_t Flags, uint32_t BytesPerSector) {
    // FAT 12 wins when both the 12 and 16 bits are set, and FAT 32 is what remains when neither
    // is, even if no FAT 32 bit is set. The choice decides the title and also how Root is read
    // below.
    const bool fat12 = (Flags & FAT_PRT_FROM_BOOT12) != 0;
    const bool fat16 = !fat12 && (Flags & FAT_PRT_FROM_BOOT16) != 0;
    TJvInspectorCustomCategoryItem* group =
        AddInspectorCategory(Parent, fat12 ? "FAT 12 boot record" : fat16 ? "FAT 16 boot record" : "FAT 32 boot record");
    AddInspectorNumber(group, "Sector", Boot.Sector);
    AddInspectorNumber(group, "Sectors per cluster", Boot.SectPerCluster);
    AddInspectorNumber(group, "Reserved sectors", Boot.ReservedSectors);
    // Root has two meanings: for FAT 12 and 16 it is a count of 32-byte folder entries, for FAT 32
    // a cluster number. The top bit is masked off the count, and widening before the
    // multiplication keeps the product from overflowing 32 bits.
    if (fat12 || fat16) {
        // A stored tree may give any sector size: none at all leaves the
        // root folder's sectors unknown rather than dividing by zero.
        const uint64_t bytes = uint64_t(Boot.Root & 0x7FFFFFFFu) * 32;
        // Rounds up to whole sectors. With 512 bytes per sector, 512 entries are 16384 bytes and
        // give 32; 513 entries are 16416 bytes, and (16416 + 511) / 512 gives 33.
        AddInspectorRow(group, "Sectors per root",
                        BytesPerSector ? std::to_string((bytes + BytesPerSector - 1) / BytesPerSector) : "");
    } else {
        AddInspectorNumber(group, "Root cluster", Boot.Root);
    }
    AddInspectorNumber(group, "Sectors per FAT", Boot.SectorsPerFAT);
    AddInspectorNumber(group, "Number of FATs", Boot.NofFAT);
    AddInspectorNumber(group, "Sectors count", Boot.SectorsCnt);
    AddInspectorRow(group, "Serial number", HexDigits(Boot.SerialNumber, 8));
    return group;
}

TJvInspectorCustomCategoryItem* AddApplePartitionRecordGroup(TJvCustomInspectorItem* Parent,
                                                             const TApplePartitionSRRecord& Record) {
    // Values are shown as the record holds them: start and count, with no end sector worked out,
    // unlike the partition table group, which shows start and end.
    TJvInspectorCustomCategoryItem* group = AddInspectorCategory(Parent, "Apple Partition Record");
    AddInspectorNumber(group, "Sector", Record.Sector);
    AddInspectorNumber(group, "Partition map sectors count", Record.PrtMapSectorsCnt);
    AddInspectorNumber(group, "Start sector", Record.PrtStart);
    AddInspectorNumber(group, "Sectors count", Record.PrtSectorsCnt);
    AddInspectorRow(group, "Partition name", Record.PrtName);
    AddInspectorRow(group, "Partition type", Record.PrtType);
    AddInspectorNumber(group, "Logical start sector", Record.PrtLgStart);
    AddInspectorNumber(group, "Logical sectors count", Record.PrtLgSize);
    return group;
}

TJvInspectorCustomCategoryItem* AddMDBGroup(TJvCustomInspectorItem* Parent, const std::string& Title,
                                            const THFSMDBRecord& MDB) {
    TJvInspectorCustomCategoryItem* group = AddInspectorCategory(Parent, Title);
    AddInspectorNumber(group, "Sector", MDB.Sector);
    AddInspectorRow(group, "Creation date", HFSDateText(MDB.CreationDate));
    AddInspectorNumber(group, "Sectors per cluster", MDB.SectPerCluster);
    AddInspectorNumber(group, "Total clusters", MDB.TotalClusters);
    AddInspectorNumber(group, "Data area offset", MDB.ZeroCluster);
    AddInspectorRow(group, "Embed signature", SignatureText(MDB.EmbedSigWord));
    // An HFS extent as a pair: its first allocation block, then its number of blocks.
    AddInspectorRow(group, "Embed layout",
                    "(" + std::to_string(MDB.EmbedExtent.xdrStABN) + ", " +
                        std::to_string(MDB.EmbedExtent.xdrNumABlks) + ")");
    AddInspectorRow(group, "Volume label", MDB.VolumeLabel);
    // One fork serves both files in turn. The extents rows must be built before the catalog
    // conversion refills it; they hold their own text, so the refill does not disturb them.
    TForkStream fork;
    AddInspectorNumber(group, "Extents file size", MDB.ExtentsFileSize);
    ConvertHFSFork(MDB.ExtentsFileSize, MDB.ExtentsRunList, fork);
    // A fork without runs gets no layout group here, only its size row; AddVolumeHeaderGroup adds
    // the group in any case.
    if (!fork.RunList.empty()) AddRunListGroup(group, "Extents file layout", fork.RunList);
    AddInspectorNumber(group, "Catalog file size", MDB.CatalogFileSize);
    ConvertHFSFork(MDB.CatalogFileSize, MDB.CatalogRunList, fork);
    if (!fork.RunList.empty()) AddRunListGroup(group, "Catalog file layout", fork.RunList);
    return group;
}

TJvInspectorCustomCategoryItem* AddVolumeHeaderGroup(TJvCustomInspectorItem* Parent, const std::string& Title,
                                                     const THFSPlusVHRecord& VH) {
    static const TNamedBit attributes[] = {
        {0x0080, "kHFSVolumeHardwareLockBit"},    {0x0100, "kHFSVolumeUnmountedBit"},
        {0x0200, "kHFSVolumeSparedBlocksBit"},    {0x0400, "kHFSVolumeNoCacheRequiredBit"},
        {0x0800, "kHFSBootVolumeInconsistentBit"}, {0x1000, "kHFSCatalogNodeIDsReusedBit"},
        {0x2000, "kHFSVolumeJournaledBit"},       {0x8000, "kHFSVolumeSoftwareLockBit"}};
    TJvInspectorCustomCategoryItem* group = AddInspectorCategory(Parent, Title);
    AddInspectorNumber(group, "Sector", VH.Sector);
    AddInspectorRow(group, "Creation date", HFSDateText(VH.CreationDate));
    AddInspectorNumber(group, "Sectors per cluster", VH.SectPerCluster);
    AddInspectorNumber(group, "Total clusters", VH.TotalClusters);
    // The summary text is made from the low 16 bits alone, while the category title below prints
    // the value with eight hex digits.
    AddInspectorRow(group, "Attributes", HFSVolumeAttributesToStr(uint16_t(VH.Attributes)));
    TJvInspectorCustomCategoryItem* bits =
        AddInspectorCategory(group, "Attributes (0x" + HexDigits(VH.Attributes, 8) + ")");
    // Unlike AddBits, this adds rows for set bits only: 0x2100 gives two, for 0x0100 and 0x2000. A
    // set bit the table does not name can be seen only in the hex value of the title.
    for (const TNamedBit& b : attributes)
        if (VH.Attributes & b.Bit) AddInspectorRow(bits, b.Name, "0x" + HexDigits(b.Bit, 8));
    AddInspectorNumber(group, "Files count", VH.FilesCount);
    AddInspectorNumber(group, "Folders count", VH.FoldersCount);
    AddInspectorRow(group, "Signature", SignatureText(VH.Signature));
    AddInspectorNumber(group, "Version", VH.Version);
    TForkStream fork;
    // The conversion must come before the rows that read the fork, as the cluster count and the
    // runs come from it; the size is taken straight from the header. The same fork is then reused
    // for the catalog file.
    ConvertHFSPlusFork(VH.ExtentsFile, fork);
    AddInspectorNumber(group, "Extents file size", uint64_t(VH.ExtentsFile.logicalSize));
    AddInspectorNumber(group, "Extents file clusters count", fork.ClustersCnt);
    AddRunListGroup(group, "Extents file layout", fork.RunList);
    ConvertHFSPlusFork(VH.CatalogFile, fork);
    AddInspectorNumber(group, "Catalog file size", uint64_t(VH.CatalogFile.logicalSize));
    AddInspectorNumber(group, "Catalog file clusters count", fork.ClustersCnt);
    AddRunListGroup(group, "Catalog file layout", fork.RunList);
    return group;
}

TJvInspectorCustomCategoryItem* AddRunListGroup(TJvCustomInspectorItem* Parent, const std::string& Name,
                                                const TRunList& Runs) {
    // The title explains the pairs in the rows, and each row is named by its position from 0: a
    // first run at cluster 100 with 8 clusters is row 0 with the text ( 100; 8 ). An empty list
    // leaves a category without rows.
    TJvInspectorCustomCategoryItem* group = AddInspectorCategory(Parent, Name + " (Cluster; Count)");
    for (size_t i = 0; i < Runs.size(); ++i)
        AddInspectorRow(group, std::to_string(i),
                        "( " + std::to_string(Runs[i].LCN) + "; " + std::to_string(Runs[i].Size) + " )");
    return group;
}

}  // namespace diskmere
