// Class codes of every persistent class of the engine: the tag by which the
// tree stream records which class to re-create, and the data version each
// registered class stores. Codes are unique by construction and never reused.
#pragma once

#include <cstdint>

// Doubles as a marker in the tree stream: the writer puts this word before each version record,
// and the reader keeps taking records for as long as it sees it.
constexpr uint16_t CLSCD_ClassVersion = 1;
// The numbers are stored in streams as 16-bit words, so changing one would make existing data
// resolve to another class. Zero stays free because the writer treats it as a class without a
// code.
constexpr uint16_t CLSCD_StaticLeaf = 2;
// The child count after an item's code does not depend on this number; the writer stores one for
// every class that inherits from TStaticTree.
constexpr uint16_t CLSCD_StaticTree = 3;
constexpr uint16_t CLSCD_StaticRoot = 4;
constexpr uint16_t CLSCD_LDMPartition = 5;
constexpr uint16_t CLSCD_LDMComponent = 6;
// The table gives this class version 2, so by the reader's rule records of 0, 1 and 2 are accepted
// and 3 is refused.
constexpr uint16_t CLSCD_LDMVolume = 7;
constexpr uint16_t CLSCD_LDMGroup = 8;
constexpr uint16_t CLSCD_NT4FTMember = 9;
constexpr uint16_t CLSCD_NT4FTVolume = 10;
// Its version, 4, is the highest in the table.
constexpr uint16_t CLSCD_SimpleVolume = 11;
constexpr uint16_t CLSCD_PhysicalDrive = 12;
constexpr uint16_t CLSCD_PhysicalDrives = 13;
constexpr uint16_t CLSCD_NT4RegistryVolumes = 14;
constexpr uint16_t CLSCD_SimpleVolumes = 15;
constexpr uint16_t CLSCD_UserGroups = 16;
constexpr uint16_t CLSCD_LDMGroups = 17;
constexpr uint16_t CLSCD_Drives = 18;
constexpr uint16_t CLSCD_RawFiles = 19;
// Its row is not Registered: the code answers with a name and version, but no item is stored under
// it.
constexpr uint16_t CLSCD_Array = 20;
constexpr uint16_t CLSCD_IntermediateNode = 21;
constexpr uint16_t CLSCD_Nodes = 22;
constexpr uint16_t CLSCD_DiskPointersArray = 23;
// Another row that is not Registered, although the array code before it is.
constexpr uint16_t CLSCD_DPSectors = 24;
constexpr uint16_t CLSCD_FSInfo = 25;
constexpr uint16_t CLSCD_PartitionTablesArray = 26;
constexpr uint16_t CLSCD_PartitionTables = 27;
constexpr uint16_t CLSCD_FATBootRecordsArray = 28;
// Not Registered either; stored items use the separate FAT12, FAT16 and FAT32 codes that follow.
constexpr uint16_t CLSCD_FATBootRecords = 29;
constexpr uint16_t CLSCD_FAT12BootRecords = 30;
constexpr uint16_t CLSCD_FAT16BootRecords = 31;
constexpr uint16_t CLSCD_FAT32BootRecords = 32;
constexpr uint16_t CLSCD_NTFSBootRecordsArray = 33;
constexpr uint16_t CLSCD_NTFSBootRecords = 34;
// The table name is TSR_RawFileNTFSFiles, with "File" in the singular. Names cannot be derived
// from the constants, so look them up in the table.
constexpr uint16_t CLSCD_RawFilesNTFSFiles = 35;
constexpr uint16_t CLSCD_NTFSFiles = 36;
constexpr uint16_t CLSCD_NTFSExtendedRecords = 37;
constexpr uint16_t CLSCD_FATFoldersArray = 38;
constexpr uint16_t CLSCD_FATFolders = 39;
constexpr uint16_t CLSCD_FATTables = 40;
constexpr uint16_t CLSCD_FATFoldersMeat = 41;
constexpr uint16_t CLSCD_AttrDefParts = 42;
constexpr uint16_t CLSCD_UpCaseTablesArray = 43;
constexpr uint16_t CLSCD_UpCaseTables = 44;
constexpr uint16_t CLSCD_LogRecordsArray = 45;
constexpr uint16_t CLSCD_RCRDRecords = 46;
constexpr uint16_t CLSCD_RSTRRecords = 47;
constexpr uint16_t CLSCD_INDXArray = 48;
constexpr uint16_t CLSCD_INDXRecords = 49;
constexpr uint16_t CLSCD_NTFSFoldersArray = 50;
constexpr uint16_t CLSCD_NTFSFolders = 51;
constexpr uint16_t CLSCD_NTFSSysFilesArray = 52;
constexpr uint16_t CLSCD_NTFSSysFiles = 53;
constexpr uint16_t CLSCD_RawFileFATClusters = 54;
// The three codes ending in _Old are still Registered under names with the same ending. Their rows
// must stay, both to resolve these codes and to keep the later rows in place.
constexpr uint16_t CLSCD_RawFileSignatures_Old = 55;
constexpr uint16_t CLSCD_RawFileSignaturesWithLengthArray_Old = 56;
constexpr uint16_t CLSCD_RawFileSignatures_WithLength_Old = 57;
constexpr uint16_t CLSCD_RawFileType = 58;
// Stored at version 3, so a change to its stored fields has to keep apart the layouts of versions
// 0 to 3.
constexpr uint16_t CLSCD_ScanResult = 59;
// Versions belong to single classes, not to families: this one is at 1 while the NTFS partition
// after it is at 0.
constexpr uint16_t CLSCD_FATPartition = 60;
constexpr uint16_t CLSCD_NTFSPartition = 61;
constexpr uint16_t CLSCD_Partitions = 62;
constexpr uint16_t CLSCD_Engine = 63;
// The table spells this class TSL_RAWFilesNTFSFilesArray, with RAW in capitals, which matters to
// any case-sensitive comparison of names.
constexpr uint16_t CLSCD_RawFilesNTFSFilesArray = 64;
constexpr uint16_t CLSCD_Partition = 65;
constexpr uint16_t CLSCD_LayerCriterions = 66;
constexpr uint16_t CLSCD_PartitionsList = 67;
constexpr uint16_t CLSCD_RawPartition = 68;
// The collection is at version 2, while the file and folder classes after it are at 0.
constexpr uint16_t CLSCD_Files = 69;
constexpr uint16_t CLSCD_File = 70;
constexpr uint16_t CLSCD_Folder = 71;
constexpr uint16_t CLSCD_NTFSFile = 72;
constexpr uint16_t CLSCD_NTFSFolder = 73;
constexpr uint16_t CLSCD_FATFile = 74;
constexpr uint16_t CLSCD_FATFolder = 75;
constexpr uint16_t CLSCD_Volume = 76;
constexpr uint16_t CLSCD_NTFSVolume = 77;
constexpr uint16_t CLSCD_FATVolume = 78;
constexpr uint16_t CLSCD_RAWVolume = 79;
// The array is at version 1 and the list class after it at 0, so the two version numbers must not
// be taken for each other.
constexpr uint16_t CLSCD_RawFilesListArray = 80;
constexpr uint16_t CLSCD_RawFilesList = 81;
constexpr uint16_t CLSCD_LostVolumes = 82;
constexpr uint16_t CLSCD_DiskImage = 83;
constexpr uint16_t CLSCD_DiskCopy = 84;
constexpr uint16_t CLSCD_AppleDriversDescriptors = 85;
constexpr uint16_t CLSCD_ApplePartitionsArray = 86;
constexpr uint16_t CLSCD_ApplePartitions = 87;
// This code and the next are reserved: their rows have no class name and are not Registered. The
// rows are still needed, because without them every later code would find the wrong row.
constexpr uint16_t CLSCD_AppleRaidRecordsArray = 88;
constexpr uint16_t CLSCD_AppleRaidRecords = 89;
constexpr uint16_t CLSCD_HFSMDBsArray = 90;
constexpr uint16_t CLSCD_HFSMDBs = 91;
// Shortened in the table to TSL_HFSPlusVHsArray, and the class after it to TSR_HFSPlusVHs.
constexpr uint16_t CLSCD_HFSPlusVolumeHeadersArray = 92;
constexpr uint16_t CLSCD_HFSPlusVolumeHeaders = 93;
constexpr uint16_t CLSCD_HFSPlusJournalHeaders = 94;
constexpr uint16_t CLSCD_HFSPlusJournalClusters = 95;
constexpr uint16_t CLSCD_HFSBTreeNodesArray = 96;
constexpr uint16_t CLSCD_HFSBTHeaderNodes = 97;
constexpr uint16_t CLSCD_HFSBTMapNodes = 98;
constexpr uint16_t CLSCD_HFSBTCatalogNodes = 99;
constexpr uint16_t CLSCD_HFSBTCatalogIndexNodes = 100;
constexpr uint16_t CLSCD_HFSBTExtentsNodes = 101;
constexpr uint16_t CLSCD_HFSBTExtentsIndexNodes = 102;
constexpr uint16_t CLSCD_HFSPlusBTCatalogNodes = 103;
constexpr uint16_t CLSCD_HFSPlusBTCatalogIndexNodes = 104;
constexpr uint16_t CLSCD_HFSPlusBTCatalogRecords = 105;
constexpr uint16_t CLSCD_HFSPlusBTExtentsNodes = 106;
constexpr uint16_t CLSCD_HFSPlusBTExtentsIndexNodes = 107;
// The table names are TSL_RAWFilesHFSFilesArray for this code and TSR_RawFileHFSFiles for the
// next, neither of which mentions clusters.
constexpr uint16_t CLSCD_HFSRawFilesClustersArray = 108;
constexpr uint16_t CLSCD_HFSRawFilesClusters = 109;
constexpr uint16_t CLSCD_HFSPartition = 110;
// The HFS file and folder classes are at version 1, while their NTFS and FAT counterparts are at
// 0.
constexpr uint16_t CLSCD_HFSFile = 111;
constexpr uint16_t CLSCD_HFSFolder = 112;
constexpr uint16_t CLSCD_HFSVolume = 113;
constexpr uint16_t CLSCD_AdapterQuickScanInfo = 114;
constexpr uint16_t CLSCD_HFSQuickScanInfo = 115;
// The last code. A new class takes 117, adds its row at the end of the table and raises the
// maximum to 117; doing only part of this fails the compile-time check.
constexpr uint16_t CLSCD_RAIDReconstruction = 116;

// The highest code in use.
constexpr uint16_t MAX_CLSCDCODE_FOR_THIS_MOMENT = 116;

// One row of the code table. ClassName is nullptr for a reserved code; a row
// that is not Registered belongs to an abstract base that answers the code
// but is never stored.
struct TClassCodeEntry {
    // Must equal the row's index plus one, since lookups go by position and do not compare this
    // field.
    uint16_t Code;
    // Check for nullptr before building a string from it, because the reserved rows 88 and 89 hold
    // none.
    const char* ClassName;
    // The reader refuses a record newer than the version its class reports, so raising a version
    // makes new streams unreadable to builds that still have the lower one.
    uint16_t Version;
    // False both for abstract bases, which have a name, and for reserved codes, which have none;
    // ClassName tells them apart.
    bool Registered;
};

// Every code from 1 to MAX_CLSCDCODE_FOR_THIS_MOMENT, in order, so that row
// Code - 1 describes Code.
inline constexpr TClassCodeEntry ClassCodeTable[] = {
    {CLSCD_ClassVersion, "TClassVersion", 0, true},
    {CLSCD_StaticLeaf, "TStaticLeaf", 0, true},
    {CLSCD_StaticTree, "TStaticTree", 0, true},
    {CLSCD_StaticRoot, "TStaticRoot", 0, true},
    {CLSCD_LDMPartition, "TSL_LDMPartition", 1, true},
    {CLSCD_LDMComponent, "TST_LDMComponent", 1, true},
    {CLSCD_LDMVolume, "TST_LDMVolume", 2, true},
    {CLSCD_LDMGroup, "TST_LDMGroup", 0, true},
    {CLSCD_NT4FTMember, "TSL_NT4FTMember", 0, true},
    {CLSCD_NT4FTVolume, "TST_NT4FTVolume", 0, true},
    {CLSCD_SimpleVolume, "TSL_SimpleVolume", 4, true},
    {CLSCD_PhysicalDrive, "TST_PhysicalDrive", 3, true},
    {CLSCD_PhysicalDrives, "TST_PhysicalDrives", 0, true},
    {CLSCD_NT4RegistryVolumes, "TST_NT4RegistryVolumes", 0, true},
    {CLSCD_SimpleVolumes, "TST_SimpleVolumes", 0, true},
    {CLSCD_UserGroups, "TST_UserGroups", 0, true},
    {CLSCD_LDMGroups, "TST_LDMGroups", 0, true},
    {CLSCD_Drives, "TDrives", 1, true},
    {CLSCD_RawFiles, "TSR_RawFiles", 0, true},
    {CLSCD_Array, "TSL_Array", 0, false},
    {CLSCD_IntermediateNode, "TST_IntermediateNode", 0, true},
    {CLSCD_Nodes, "TSR_Nodes", 0, true},
    {CLSCD_DiskPointersArray, "TSL_DiskPointersArray", 0, true},
    {CLSCD_DPSectors, "TSR_DPSectors", 0, false},
    {CLSCD_FSInfo, "TSR_FSInfo", 0, true},
    {CLSCD_PartitionTablesArray, "TSL_PartitionTablesArray", 0, true},
    {CLSCD_PartitionTables, "TSR_PartitionTables", 0, true},
    {CLSCD_FATBootRecordsArray, "TSL_FATBootRecordsArray", 0, true},
    {CLSCD_FATBootRecords, "TSR_FATBootRecords", 0, false},
    {CLSCD_FAT12BootRecords, "TSR_FAT12BootRecords", 0, true},
    {CLSCD_FAT16BootRecords, "TSR_FAT16BootRecords", 0, true},
    {CLSCD_FAT32BootRecords, "TSR_FAT32BootRecords", 0, true},
    {CLSCD_NTFSBootRecordsArray, "TSL_NTFSBootRecordsArray", 0, true},
    {CLSCD_NTFSBootRecords, "TSR_NTFSBootRecords", 0, true},
    {CLSCD_RawFilesNTFSFiles, "TSR_RawFileNTFSFiles", 0, true},
    {CLSCD_NTFSFiles, "TSR_NTFSFiles", 0, true},
    {CLSCD_NTFSExtendedRecords, "TSR_NTFSExtendedRecords", 0, true},
    {CLSCD_FATFoldersArray, "TSL_FATFoldersArray", 0, true},
    {CLSCD_FATFolders, "TSR_FATFolders", 0, true},
    {CLSCD_FATTables, "TSR_FATTables", 0, true},
    {CLSCD_FATFoldersMeat, "TSR_FATFoldersMeat", 0, true},
    {CLSCD_AttrDefParts, "TSR_AttrDefParts", 0, true},
    {CLSCD_UpCaseTablesArray, "TSL_UpCaseTablesArray", 0, true},
    {CLSCD_UpCaseTables, "TSR_UpCaseTables", 0, true},
    {CLSCD_LogRecordsArray, "TSL_LogRecordsArray", 0, true},
    {CLSCD_RCRDRecords, "TSR_RCRDRecords", 0, true},
    {CLSCD_RSTRRecords, "TSR_RSTRRecords", 0, true},
    {CLSCD_INDXArray, "TSL_INDXArray", 0, true},
    {CLSCD_INDXRecords, "TSR_INDXRecords", 0, true},
    {CLSCD_NTFSFoldersArray, "TSL_NTFSFoldersArray", 0, true},
    {CLSCD_NTFSFolders, "TSR_NTFSFolders", 0, true},
    {CLSCD_NTFSSysFilesArray, "TSL_NTFSSysFilesArray", 0, true},
    {CLSCD_NTFSSysFiles, "TSR_NTFSSysFiles", 0, true},
    {CLSCD_RawFileFATClusters, "TSR_RawFileFATClusters", 0, true},
    {CLSCD_RawFileSignatures_Old, "TSR_RawFileSignatures_Old", 0, true},
    {CLSCD_RawFileSignaturesWithLengthArray_Old, "TSL_RawFileSignaturesWithLengthArray_Old", 0, true},
    {CLSCD_RawFileSignatures_WithLength_Old, "TSR_RawFileSignatures_WithLength_Old", 0, true},
    {CLSCD_RawFileType, "TSR_RawFileType", 2, true},
    {CLSCD_ScanResult, "TScanResult", 3, true},
    {CLSCD_FATPartition, "TSR_FATPartition", 1, true},
    {CLSCD_NTFSPartition, "TSR_NTFSPartition", 0, true},
    {CLSCD_Partitions, "TPartitions", 2, true},
    {CLSCD_Engine, "TEngine", 1, true},
    {CLSCD_RawFilesNTFSFilesArray, "TSL_RAWFilesNTFSFilesArray", 0, true},
    {CLSCD_Partition, "TSR_Partition", 0, true},
    {CLSCD_LayerCriterions, "TSL_LayerCriterions", 0, true},
    {CLSCD_PartitionsList, "TSR_PartitionsList", 0, true},
    {CLSCD_RawPartition, "TSR_RAWPartition", 0, true},
    {CLSCD_Files, "TFiles", 2, true},
    {CLSCD_File, "TSL_File", 0, true},
    {CLSCD_Folder, "TST_Folder", 0, true},
    {CLSCD_NTFSFile, "TSL_NTFSFile", 0, true},
    {CLSCD_NTFSFolder, "TST_NTFSFolder", 0, true},
    {CLSCD_FATFile, "TSL_FATFile", 0, true},
    {CLSCD_FATFolder, "TST_FATFolder", 0, true},
    {CLSCD_Volume, "TSR_Volume", 0, true},
    {CLSCD_NTFSVolume, "TSR_NTFSVolume", 0, true},
    {CLSCD_FATVolume, "TSR_FATVolume", 0, true},
    {CLSCD_RAWVolume, "TSR_RAWVolume", 0, true},
    {CLSCD_RawFilesListArray, "TSL_RawFilesListArray", 1, true},
    {CLSCD_RawFilesList, "TSR_RawFilesList", 0, true},
    {CLSCD_LostVolumes, "TST_LostVolumes", 0, true},
    {CLSCD_DiskImage, "TST_DiskImage", 2, true},
    {CLSCD_DiskCopy, "TST_DiskCopy", 0, true},
    {CLSCD_AppleDriversDescriptors, "TSR_AppleDriversDescriptors", 0, true},
    {CLSCD_ApplePartitionsArray, "TSL_ApplePartitionsArray", 0, true},
    {CLSCD_ApplePartitions, "TSR_ApplePartitions", 0, true},
    {CLSCD_AppleRaidRecordsArray, nullptr, 0, false},
    {CLSCD_AppleRaidRecords, nullptr, 0, false},
    {CLSCD_HFSMDBsArray, "TSL_HFSMDBsArray", 0, true},
    {CLSCD_HFSMDBs, "TSR_HFSMDBs", 0, true},
    {CLSCD_HFSPlusVolumeHeadersArray, "TSL_HFSPlusVHsArray", 0, true},
    {CLSCD_HFSPlusVolumeHeaders, "TSR_HFSPlusVHs", 0, true},
    {CLSCD_HFSPlusJournalHeaders, "TSR_HFSPlusJournalHeaders", 0, true},
    {CLSCD_HFSPlusJournalClusters, "TSR_HFSPlusJournalClusters", 0, true},
    {CLSCD_HFSBTreeNodesArray, "TSL_HFSBTreeNodesArray", 0, true},
    {CLSCD_HFSBTHeaderNodes, "TSR_HFSBTHeaderNodes", 0, true},
    {CLSCD_HFSBTMapNodes, "TSR_HFSBTMapNodes", 0, true},
    {CLSCD_HFSBTCatalogNodes, "TSR_HFSBTCatalogNodes", 0, true},
    {CLSCD_HFSBTCatalogIndexNodes, "TSR_HFSBTCatalogIndexNodes", 0, true},
    {CLSCD_HFSBTExtentsNodes, "TSR_HFSBTExtentsNodes", 0, true},
    {CLSCD_HFSBTExtentsIndexNodes, "TSR_HFSBTExtentsIndexNodes", 0, true},
    {CLSCD_HFSPlusBTCatalogNodes, "TSR_HFSPlusBTCatalogNodes", 0, true},
    {CLSCD_HFSPlusBTCatalogIndexNodes, "TSR_HFSPlusBTCatalogIndexNodes", 0, true},
    {CLSCD_HFSPlusBTCatalogRecords, "TSR_HFSPlusBTCatalogRecords", 0, true},
    {CLSCD_HFSPlusBTExtentsNodes, "TSR_HFSPlusBTExtentsNodes", 0, true},
    {CLSCD_HFSPlusBTExtentsIndexNodes, "TSR_HFSPlusBTExtentsIndexNodes", 0, true},
    {CLSCD_HFSRawFilesClustersArray, "TSL_RAWFilesHFSFilesArray", 0, true},
    {CLSCD_HFSRawFilesClusters, "TSR_RawFileHFSFiles", 0, true},
    {CLSCD_HFSPartition, "TSR_HFSPartition", 0, true},
    {CLSCD_HFSFile, "TSL_HFSFile", 1, true},
    {CLSCD_HFSFolder, "TST_HFSFolder", 1, true},
    {CLSCD_HFSVolume, "TSR_HFSVolume", 0, true},
    {CLSCD_AdapterQuickScanInfo, "TSL_AdapterQuickScanInfo", 0, true},
    {CLSCD_HFSQuickScanInfo, "TSL_HFSQuickScanInfo", 0, true},
    {CLSCD_RAIDReconstruction, "TRAIDReconstruction", 0, true},
};

// Compares each row with a running number that starts at 1, so a gap, a duplicate or two swapped
// rows stops at the first mismatch. With 20 and 21 swapped, the row holding 21 meets an expected
// 20 and the result is false.
constexpr bool ClassCodeTableIsDense() {
    uint16_t expected = 1;
    for (const TClassCodeEntry& e : ClassCodeTable) {
        if (e.Code != expected) return false;
        ++expected;
    }
    // The loop alone would accept a table that ends too early. After 116 good rows expected is
    // 117, which matches the maximum plus one; a missing last row leaves it at 116.
    return expected == MAX_CLSCDCODE_FOR_THIS_MOMENT + 1;
}
// Checked at compile time, so FindClassCodeEntry can index the table directly without a search.
static_assert(ClassCodeTableIsDense());

// The row of Code, or nullptr outside the table.
constexpr const TClassCodeEntry* FindClassCodeEntry(uint16_t Code) {
    // Codes read from a stream can be any 16-bit value; 0 and 117 upwards give nullptr, which the
    // caller has to handle.
    if (Code < 1 || Code > MAX_CLSCDCODE_FOR_THIS_MOMENT) return nullptr;
    // Code 20 reads index 19, the TSL_Array row. A row that is found may still be reserved or
    // abstract, so check Registered before treating the code as one that can be stored.
    return &ClassCodeTable[Code - 1];
}
