// The engine's start-up call in a program that links the whole engine: every
// persistent class it builds is registered under its code with its version,
// the code table and the step codes are complete, and calling it again
// changes nothing.
#include "engine/startup/QnEngineStartup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>

#include "engine/QnFilesProcessingRoot.h"
#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnClassCodes.h"
#include "engine/base/QnEngineProgress.h"
#include "engine/hfsadapter/QnHFSAdapter.h"
#include "engine/recognizers/QnRawRecovery.h"

namespace {

// Both kAbstract and kReserved expect the table's Registered flag to be false; what separates them
// is the class name. An abstract row such as code 20 still names its class, TSL_Array, while the
// reserved rows 88 and 89 hold a null name. The tests compare Kind with kRegistered alone, so a
// further kind would be treated as not registered unless the checks change too.
enum TCodeKind { kRegistered, kAbstract, kReserved };

// One row of expectations, filled by position in kExpectedCodes, so the field order is part of the
// table's layout. Number and Constant share a type, and swapping them would still compile. Adding
// a code means a new row here, an entry in kBuiltCodes if its class is built, and a new value for
// the 116 that the tests spell out.
struct TExpectedCode {
    // Written as a plain literal, independent of the engine's constant, so that a renumbered
    // constant shows up as a mismatch. Rows run from 1 without gaps, which lets a test reach the
    // row of a code at index code - 1.
    uint16_t Number;
    // The value the engine's header gives the constant at compile time, to be held against the
    // literal in Number.
    uint16_t Constant;
    // Used as the trace text of a failing check and not compared with anything, so a misspelling
    // here would mislead the reader of a failure but would not cause one.
    const char* ConstantName;
    // Compared as text, since it does not always follow from the constant's name: code 92 is
    // CLSCD_HFSPlusVolumeHeadersArray, but its class is TSL_HFSPlusVHsArray. Null marks a reserved
    // code, one without a class.
    const char* ClassName;
    // Checked twice: against the engine's code table, and against what the registered class itself
    // returns from GetVersion. A version raised in one of these places alone therefore fails a
    // test. Abstract and reserved rows carry 0.
    uint16_t Version;
    // Decides the expected Registered flag of the table row, and whether finding a class under
    // this code after start-up is acceptable.
    TCodeKind Kind;
};

// The class-code table row by row: code, constant, class, version, and how
// the code is used (a registered class, an abstract base, or reserved).
const TExpectedCode kExpectedCodes[] = {
    {1, CLSCD_ClassVersion, "CLSCD_ClassVersion", "TClassVersion", 0, kRegistered},
    {2, CLSCD_StaticLeaf, "CLSCD_StaticLeaf", "TStaticLeaf", 0, kRegistered},
    {3, CLSCD_StaticTree, "CLSCD_StaticTree", "TStaticTree", 0, kRegistered},
    {4, CLSCD_StaticRoot, "CLSCD_StaticRoot", "TStaticRoot", 0, kRegistered},
    {5, CLSCD_LDMPartition, "CLSCD_LDMPartition", "TSL_LDMPartition", 1, kRegistered},
    {6, CLSCD_LDMComponent, "CLSCD_LDMComponent", "TST_LDMComponent", 1, kRegistered},
    {7, CLSCD_LDMVolume, "CLSCD_LDMVolume", "TST_LDMVolume", 2, kRegistered},
    {8, CLSCD_LDMGroup, "CLSCD_LDMGroup", "TST_LDMGroup", 0, kRegistered},
    {9, CLSCD_NT4FTMember, "CLSCD_NT4FTMember", "TSL_NT4FTMember", 0, kRegistered},
    {10, CLSCD_NT4FTVolume, "CLSCD_NT4FTVolume", "TST_NT4FTVolume", 0, kRegistered},
    {11, CLSCD_SimpleVolume, "CLSCD_SimpleVolume", "TSL_SimpleVolume", 4, kRegistered},
    {12, CLSCD_PhysicalDrive, "CLSCD_PhysicalDrive", "TST_PhysicalDrive", 3, kRegistered},
    {13, CLSCD_PhysicalDrives, "CLSCD_PhysicalDrives", "TST_PhysicalDrives", 0, kRegistered},
    {14, CLSCD_NT4RegistryVolumes, "CLSCD_NT4RegistryVolumes", "TST_NT4RegistryVolumes", 0, kRegistered},
    {15, CLSCD_SimpleVolumes, "CLSCD_SimpleVolumes", "TST_SimpleVolumes", 0, kRegistered},
    {16, CLSCD_UserGroups, "CLSCD_UserGroups", "TST_UserGroups", 0, kRegistered},
    {17, CLSCD_LDMGroups, "CLSCD_LDMGroups", "TST_LDMGroups", 0, kRegistered},
    {18, CLSCD_Drives, "CLSCD_Drives", "TDrives", 1, kRegistered},
    {19, CLSCD_RawFiles, "CLSCD_RawFiles", "TSR_RawFiles", 0, kRegistered},
    {20, CLSCD_Array, "CLSCD_Array", "TSL_Array", 0, kAbstract},
    {21, CLSCD_IntermediateNode, "CLSCD_IntermediateNode", "TST_IntermediateNode", 0, kRegistered},
    {22, CLSCD_Nodes, "CLSCD_Nodes", "TSR_Nodes", 0, kRegistered},
    {23, CLSCD_DiskPointersArray, "CLSCD_DiskPointersArray", "TSL_DiskPointersArray", 0, kRegistered},
    {24, CLSCD_DPSectors, "CLSCD_DPSectors", "TSR_DPSectors", 0, kAbstract},
    {25, CLSCD_FSInfo, "CLSCD_FSInfo", "TSR_FSInfo", 0, kRegistered},
    {26, CLSCD_PartitionTablesArray, "CLSCD_PartitionTablesArray", "TSL_PartitionTablesArray", 0, kRegistered},
    {27, CLSCD_PartitionTables, "CLSCD_PartitionTables", "TSR_PartitionTables", 0, kRegistered},
    {28, CLSCD_FATBootRecordsArray, "CLSCD_FATBootRecordsArray", "TSL_FATBootRecordsArray", 0, kRegistered},
    {29, CLSCD_FATBootRecords, "CLSCD_FATBootRecords", "TSR_FATBootRecords", 0, kAbstract},
    {30, CLSCD_FAT12BootRecords, "CLSCD_FAT12BootRecords", "TSR_FAT12BootRecords", 0, kRegistered},
    {31, CLSCD_FAT16BootRecords, "CLSCD_FAT16BootRecords", "TSR_FAT16BootRecords", 0, kRegistered},
    {32, CLSCD_FAT32BootRecords, "CLSCD_FAT32BootRecords", "TSR_FAT32BootRecords", 0, kRegistered},
    {33, CLSCD_NTFSBootRecordsArray, "CLSCD_NTFSBootRecordsArray", "TSL_NTFSBootRecordsArray", 0, kRegistered},
    {34, CLSCD_NTFSBootRecords, "CLSCD_NTFSBootRecords", "TSR_NTFSBootRecords", 0, kRegistered},
    {35, CLSCD_RawFilesNTFSFiles, "CLSCD_RawFilesNTFSFiles", "TSR_RawFileNTFSFiles", 0, kRegistered},
    {36, CLSCD_NTFSFiles, "CLSCD_NTFSFiles", "TSR_NTFSFiles", 0, kRegistered},
    {37, CLSCD_NTFSExtendedRecords, "CLSCD_NTFSExtendedRecords", "TSR_NTFSExtendedRecords", 0, kRegistered},
    {38, CLSCD_FATFoldersArray, "CLSCD_FATFoldersArray", "TSL_FATFoldersArray", 0, kRegistered},
    {39, CLSCD_FATFolders, "CLSCD_FATFolders", "TSR_FATFolders", 0, kRegistered},
    {40, CLSCD_FATTables, "CLSCD_FATTables", "TSR_FATTables", 0, kRegistered},
    {41, CLSCD_FATFoldersMeat, "CLSCD_FATFoldersMeat", "TSR_FATFoldersMeat", 0, kRegistered},
    {42, CLSCD_AttrDefParts, "CLSCD_AttrDefParts", "TSR_AttrDefParts", 0, kRegistered},
    {43, CLSCD_UpCaseTablesArray, "CLSCD_UpCaseTablesArray", "TSL_UpCaseTablesArray", 0, kRegistered},
    {44, CLSCD_UpCaseTables, "CLSCD_UpCaseTables", "TSR_UpCaseTables", 0, kRegistered},
    {45, CLSCD_LogRecordsArray, "CLSCD_LogRecordsArray", "TSL_LogRecordsArray", 0, kRegistered},
    {46, CLSCD_RCRDRecords, "CLSCD_RCRDRecords", "TSR_RCRDRecords", 0, kRegistered},
    {47, CLSCD_RSTRRecords, "CLSCD_RSTRRecords", "TSR_RSTRRecords", 0, kRegistered},
    {48, CLSCD_INDXArray, "CLSCD_INDXArray", "TSL_INDXArray", 0, kRegistered},
    {49, CLSCD_INDXRecords, "CLSCD_INDXRecords", "TSR_INDXRecords", 0, kRegistered},
    {50, CLSCD_NTFSFoldersArray, "CLSCD_NTFSFoldersArray", "TSL_NTFSFoldersArray", 0, kRegistered},
    {51, CLSCD_NTFSFolders, "CLSCD_NTFSFolders", "TSR_NTFSFolders", 0, kRegistered},
    {52, CLSCD_NTFSSysFilesArray, "CLSCD_NTFSSysFilesArray", "TSL_NTFSSysFilesArray", 0, kRegistered},
    {53, CLSCD_NTFSSysFiles, "CLSCD_NTFSSysFiles", "TSR_NTFSSysFiles", 0, kRegistered},
    {54, CLSCD_RawFileFATClusters, "CLSCD_RawFileFATClusters", "TSR_RawFileFATClusters", 0, kRegistered},
    {55, CLSCD_RawFileSignatures_Old, "CLSCD_RawFileSignatures_Old", "TSR_RawFileSignatures_Old", 0, kRegistered},
    {56, CLSCD_RawFileSignaturesWithLengthArray_Old, "CLSCD_RawFileSignaturesWithLengthArray_Old", "TSL_RawFileSignaturesWithLengthArray_Old", 0, kRegistered},
    {57, CLSCD_RawFileSignatures_WithLength_Old, "CLSCD_RawFileSignatures_WithLength_Old", "TSR_RawFileSignatures_WithLength_Old", 0, kRegistered},
    {58, CLSCD_RawFileType, "CLSCD_RawFileType", "TSR_RawFileType", 2, kRegistered},
    {59, CLSCD_ScanResult, "CLSCD_ScanResult", "TScanResult", 3, kRegistered},
    {60, CLSCD_FATPartition, "CLSCD_FATPartition", "TSR_FATPartition", 1, kRegistered},
    {61, CLSCD_NTFSPartition, "CLSCD_NTFSPartition", "TSR_NTFSPartition", 0, kRegistered},
    {62, CLSCD_Partitions, "CLSCD_Partitions", "TPartitions", 2, kRegistered},
    {63, CLSCD_Engine, "CLSCD_Engine", "TEngine", 1, kRegistered},
    {64, CLSCD_RawFilesNTFSFilesArray, "CLSCD_RawFilesNTFSFilesArray", "TSL_RAWFilesNTFSFilesArray", 0, kRegistered},
    {65, CLSCD_Partition, "CLSCD_Partition", "TSR_Partition", 0, kRegistered},
    {66, CLSCD_LayerCriterions, "CLSCD_LayerCriterions", "TSL_LayerCriterions", 0, kRegistered},
    {67, CLSCD_PartitionsList, "CLSCD_PartitionsList", "TSR_PartitionsList", 0, kRegistered},
    {68, CLSCD_RawPartition, "CLSCD_RawPartition", "TSR_RAWPartition", 0, kRegistered},
    {69, CLSCD_Files, "CLSCD_Files", "TFiles", 2, kRegistered},
    {70, CLSCD_File, "CLSCD_File", "TSL_File", 0, kRegistered},
    {71, CLSCD_Folder, "CLSCD_Folder", "TST_Folder", 0, kRegistered},
    {72, CLSCD_NTFSFile, "CLSCD_NTFSFile", "TSL_NTFSFile", 0, kRegistered},
    {73, CLSCD_NTFSFolder, "CLSCD_NTFSFolder", "TST_NTFSFolder", 0, kRegistered},
    {74, CLSCD_FATFile, "CLSCD_FATFile", "TSL_FATFile", 0, kRegistered},
    {75, CLSCD_FATFolder, "CLSCD_FATFolder", "TST_FATFolder", 0, kRegistered},
    {76, CLSCD_Volume, "CLSCD_Volume", "TSR_Volume", 0, kRegistered},
    {77, CLSCD_NTFSVolume, "CLSCD_NTFSVolume", "TSR_NTFSVolume", 0, kRegistered},
    {78, CLSCD_FATVolume, "CLSCD_FATVolume", "TSR_FATVolume", 0, kRegistered},
    {79, CLSCD_RAWVolume, "CLSCD_RAWVolume", "TSR_RAWVolume", 0, kRegistered},
    {80, CLSCD_RawFilesListArray, "CLSCD_RawFilesListArray", "TSL_RawFilesListArray", 1, kRegistered},
    {81, CLSCD_RawFilesList, "CLSCD_RawFilesList", "TSR_RawFilesList", 0, kRegistered},
    {82, CLSCD_LostVolumes, "CLSCD_LostVolumes", "TST_LostVolumes", 0, kRegistered},
    {83, CLSCD_DiskImage, "CLSCD_DiskImage", "TST_DiskImage", 2, kRegistered},
    {84, CLSCD_DiskCopy, "CLSCD_DiskCopy", "TST_DiskCopy", 0, kRegistered},
    {85, CLSCD_AppleDriversDescriptors, "CLSCD_AppleDriversDescriptors", "TSR_AppleDriversDescriptors", 0, kRegistered},
    {86, CLSCD_ApplePartitionsArray, "CLSCD_ApplePartitionsArray", "TSL_ApplePartitionsArray", 0, kRegistered},
    {87, CLSCD_ApplePartitions, "CLSCD_ApplePartitions", "TSR_ApplePartitions", 0, kRegistered},
    {88, CLSCD_AppleRaidRecordsArray, "CLSCD_AppleRaidRecordsArray", nullptr, 0, kReserved},
    {89, CLSCD_AppleRaidRecords, "CLSCD_AppleRaidRecords", nullptr, 0, kReserved},
    {90, CLSCD_HFSMDBsArray, "CLSCD_HFSMDBsArray", "TSL_HFSMDBsArray", 0, kRegistered},
    {91, CLSCD_HFSMDBs, "CLSCD_HFSMDBs", "TSR_HFSMDBs", 0, kRegistered},
    {92, CLSCD_HFSPlusVolumeHeadersArray, "CLSCD_HFSPlusVolumeHeadersArray", "TSL_HFSPlusVHsArray", 0, kRegistered},
    {93, CLSCD_HFSPlusVolumeHeaders, "CLSCD_HFSPlusVolumeHeaders", "TSR_HFSPlusVHs", 0, kRegistered},
    {94, CLSCD_HFSPlusJournalHeaders, "CLSCD_HFSPlusJournalHeaders", "TSR_HFSPlusJournalHeaders", 0, kRegistered},
    {95, CLSCD_HFSPlusJournalClusters, "CLSCD_HFSPlusJournalClusters", "TSR_HFSPlusJournalClusters", 0, kRegistered},
    {96, CLSCD_HFSBTreeNodesArray, "CLSCD_HFSBTreeNodesArray", "TSL_HFSBTreeNodesArray", 0, kRegistered},
    {97, CLSCD_HFSBTHeaderNodes, "CLSCD_HFSBTHeaderNodes", "TSR_HFSBTHeaderNodes", 0, kRegistered},
    {98, CLSCD_HFSBTMapNodes, "CLSCD_HFSBTMapNodes", "TSR_HFSBTMapNodes", 0, kRegistered},
    {99, CLSCD_HFSBTCatalogNodes, "CLSCD_HFSBTCatalogNodes", "TSR_HFSBTCatalogNodes", 0, kRegistered},
    {100, CLSCD_HFSBTCatalogIndexNodes, "CLSCD_HFSBTCatalogIndexNodes", "TSR_HFSBTCatalogIndexNodes", 0, kRegistered},
    {101, CLSCD_HFSBTExtentsNodes, "CLSCD_HFSBTExtentsNodes", "TSR_HFSBTExtentsNodes", 0, kRegistered},
    {102, CLSCD_HFSBTExtentsIndexNodes, "CLSCD_HFSBTExtentsIndexNodes", "TSR_HFSBTExtentsIndexNodes", 0, kRegistered},
    {103, CLSCD_HFSPlusBTCatalogNodes, "CLSCD_HFSPlusBTCatalogNodes", "TSR_HFSPlusBTCatalogNodes", 0, kRegistered},
    {104, CLSCD_HFSPlusBTCatalogIndexNodes, "CLSCD_HFSPlusBTCatalogIndexNodes", "TSR_HFSPlusBTCatalogIndexNodes", 0, kRegistered},
    {105, CLSCD_HFSPlusBTCatalogRecords, "CLSCD_HFSPlusBTCatalogRecords", "TSR_HFSPlusBTCatalogRecords", 0, kRegistered},
    {106, CLSCD_HFSPlusBTExtentsNodes, "CLSCD_HFSPlusBTExtentsNodes", "TSR_HFSPlusBTExtentsNodes", 0, kRegistered},
    {107, CLSCD_HFSPlusBTExtentsIndexNodes, "CLSCD_HFSPlusBTExtentsIndexNodes", "TSR_HFSPlusBTExtentsIndexNodes", 0, kRegistered},
    {108, CLSCD_HFSRawFilesClustersArray, "CLSCD_HFSRawFilesClustersArray", "TSL_RAWFilesHFSFilesArray", 0, kRegistered},
    {109, CLSCD_HFSRawFilesClusters, "CLSCD_HFSRawFilesClusters", "TSR_RawFileHFSFiles", 0, kRegistered},
    {110, CLSCD_HFSPartition, "CLSCD_HFSPartition", "TSR_HFSPartition", 0, kRegistered},
    {111, CLSCD_HFSFile, "CLSCD_HFSFile", "TSL_HFSFile", 1, kRegistered},
    {112, CLSCD_HFSFolder, "CLSCD_HFSFolder", "TST_HFSFolder", 1, kRegistered},
    {113, CLSCD_HFSVolume, "CLSCD_HFSVolume", "TSR_HFSVolume", 0, kRegistered},
    {114, CLSCD_AdapterQuickScanInfo, "CLSCD_AdapterQuickScanInfo", "TSL_AdapterQuickScanInfo", 0, kRegistered},
    {115, CLSCD_HFSQuickScanInfo, "CLSCD_HFSQuickScanInfo", "TSL_HFSQuickScanInfo", 0, kRegistered},
    {116, CLSCD_RAIDReconstruction, "CLSCD_RAIDReconstruction", "TRAIDReconstruction", 0, kRegistered},
};

// The step codes in their order, numbered from 1.
const std::pair<int32_t, const char*> kExpectedSteps[] = {
    {EP_PRT_FROM_FAT_FOLDERS, "EP_PRT_FROM_FAT_FOLDERS"},
    {EP_PRT_FROM_FAT_BOOTR, "EP_PRT_FROM_FAT_BOOTR"},
    {EP_PRT_FAT_MERGE, "EP_PRT_FAT_MERGE"},
    {EP_PRT_FAT_SIGNATURES_CLUSTERS_COMPARE, "EP_PRT_FAT_SIGNATURES_CLUSTERS_COMPARE"},
    {EP_PRT_FROM_NTFS_BOOTR, "EP_PRT_FROM_NTFS_BOOTR"},
    {EP_PRT_FROM_NTFS_MFT, "EP_PRT_FROM_NTFS_MFT"},
    {EP_PRT_FROM_NTFS_FILES_INDX, "EP_PRT_FROM_NTFS_FILES_INDX"},
    {EP_PRT_FROM_NTFS_LOG_FILES, "EP_PRT_FROM_NTFS_LOG_FILES"},
    {EP_PRT_FROM_NTFS_FILES, "EP_PRT_FROM_NTFS_FILES"},
    {EP_PRT_NTFS_MERGE, "EP_PRT_NTFS_MERGE"},
    {EP_PRT_SEARCHING_COMBINATION, "EP_PRT_SEARCHING_COMBINATION"},
    {EP_FILES_NTFS_READING_FILES, "EP_FILES_NTFS_READING_FILES"},
    {EP_FILES_NTFS_SEARCHING_CROSSLINKS, "EP_FILES_NTFS_SEARCHING_CROSSLINKS"},
    {EP_FILES_FAT_READING_DISK_FAT, "EP_FILES_FAT_READING_DISK_FAT"},
    {EP_FILES_FAT_READING_FOLDERS, "EP_FILES_FAT_READING_FOLDERS"},
    {EP_FILES_FAT_BUILDING_TREE, "EP_FILES_FAT_BUILDING_TREE"},
    {EP_FILES_FAT_CHECKING_DISK_FATS, "EP_FILES_FAT_CHECKING_DISK_FATS"},
    {EP_FILES_FAT_PROCESSING_RAW_FILES, "EP_FILES_FAT_PROCESSING_RAW_FILES"},
    {EP_FILES_FAT_BUILDING_FILES, "EP_FILES_FAT_BUILDING_FILES"},
    {EP_FILES_FAT_SORTING_FILES, "EP_FILES_FAT_SORTING_FILES"},
    {EP_FILES_FAT_SEARCHING_NAMES, "EP_FILES_FAT_SEARCHING_NAMES"},
    {EP_FILES_NTFS_SEARCHING_SELFNUMBERS, "EP_FILES_NTFS_SEARCHING_SELFNUMBERS"},
    {EP_FILES_NTFS_PROCESSING_EXT_RECORDS, "EP_FILES_NTFS_PROCESSING_EXT_RECORDS"},
    {EP_FILES_NTFS_PROCESSING_DATASTREAMS, "EP_FILES_NTFS_PROCESSING_DATASTREAMS"},
    {EP_FILES_NTFS_BUILDING_FILES_TREE, "EP_FILES_NTFS_BUILDING_FILES_TREE"},
    {EP_FILES_NTFS_PROCESSING_RAW_FILES, "EP_FILES_NTFS_PROCESSING_RAW_FILES"},
    {EP_FILES_NTFS_SORTING_FILES, "EP_FILES_NTFS_SORTING_FILES"},
    {EP_DISK_SCAN, "EP_DISK_SCAN"},
    {EP_SAVING_STATE, "EP_SAVING_STATE"},
    {EP_LOADING_STATE, "EP_LOADING_STATE"},
    {EP_QN_SENDING_DRIVES_LIST_REPORT, "EP_QN_SENDING_DRIVES_LIST_REPORT"},
    {EP_QN_SENDING_SCAN_RESULT_REPORT, "EP_QN_SENDING_SCAN_RESULT_REPORT"},
    {EP_QN_SENDING_PARTITIONS_REPORT, "EP_QN_SENDING_PARTITIONS_REPORT"},
    {EP_QN_SENDING_FILES_REPORT, "EP_QN_SENDING_FILES_REPORT"},
    {EP_FILES_CHECKING_MAX_PATH, "EP_FILES_CHECKING_MAX_PATH"},
    {EP_QN_PREPARING_TOSAVE_LIST, "EP_QN_PREPARING_TOSAVE_LIST"},
    {EP_QN_SAVING_FILE_STREAM, "EP_QN_SAVING_FILE_STREAM"},
    {EP_QN_FTP_CONNECTING, "EP_QN_FTP_CONNECTING"},
    {EP_QN_FTP_CONNECT, "EP_QN_FTP_CONNECT"},
    {EP_QN_CREATE_FOLDER, "EP_QN_CREATE_FOLDER"},
    {EP_QN_TOTAL_SAVING_PROGREESS, "EP_QN_TOTAL_SAVING_PROGREESS"},
    {EP_QN_SERVER_PREPARING_FOR_SAVING, "EP_QN_SERVER_PREPARING_FOR_SAVING"},
    {EP_QN_DRIVES_ENUM, "EP_QN_DRIVES_ENUM"},
    {EP_QN_WAITING_FOR_DATA_FROM_SERVER, "EP_QN_WAITING_FOR_DATA_FROM_SERVER"},
    {EP_DISK_SCAN_DATA_SORT, "EP_DISK_SCAN_DATA_SORT"},
    {EP_PRT_FROM_FAT_FILES, "EP_PRT_FROM_FAT_FILES"},
    {EP_QUICK_SCAN_NTFS_FILES, "EP_QUICK_SCAN_NTFS_FILES"},
    {EP_QUICK_SCAN_FREE_SPACE, "EP_QUICK_SCAN_FREE_SPACE"},
    {EP_QUICK_SCAN_FAT_FOLDERS, "EP_QUICK_SCAN_FAT_FOLDERS"},
    {EP_SCAN_LOST_VOLUMES, "EP_SCAN_LOST_VOLUMES"},
    {EP_DISK_CREATING_IMAGE, "EP_DISK_CREATING_IMAGE"},
    {EP_PRT_HFS_FROM_MDB, "EP_PRT_HFS_FROM_MDB"},
    {EP_PRT_HFS_FROM_JOURNAL, "EP_PRT_HFS_FROM_JOURNAL"},
    {EP_PRT_HFS_FROM_BTREE, "EP_PRT_HFS_FROM_BTREE"},
    {EP_PRT_HFS_FROM_RAW_FILES, "EP_PRT_HFS_FROM_RAW_FILES"},
    {EP_PRT_HFS_WEIGHT_FROM_FILES, "EP_PRT_HFS_WEIGHT_FROM_FILES"},
    {EP_PRT_HFS_FIND_HFS_WRAPPERS, "EP_PRT_HFS_FIND_HFS_WRAPPERS"},
    {EP_PRT_HFS_FIND_PRT_RECORDS, "EP_PRT_HFS_FIND_PRT_RECORDS"},
    {EP_FILES_HFS_READING_EXT_RECORDS, "EP_FILES_HFS_READING_EXT_RECORDS"},
    {EP_FILES_HFS_CLEANUP_EXT_RECORDS, "EP_FILES_HFS_CLEANUP_EXT_RECORDS"},
    {EP_FILES_HFS_READING_CAT_RECORDS, "EP_FILES_HFS_READING_CAT_RECORDS"},
    {EP_FILES_HFS_CLEANUP_CAT_RECORDS, "EP_FILES_HFS_CLEANUP_CAT_RECORDS"},
    {EP_FILES_HFS_ATTACHING_EXT_RECORDS, "EP_FILES_HFS_ATTACHING_EXT_RECORDS"},
    {EP_FILES_HFS_PROCESSING_THREAD_RECORDS, "EP_FILES_HFS_PROCESSING_THREAD_RECORDS"},
    {EP_FILES_HFS_CHECKING_RUNLISTS, "EP_FILES_HFS_CHECKING_RUNLISTS"},
    {EP_FILES_HFS_BUILDING_TREE, "EP_FILES_HFS_BUILDING_TREE"},
    {EP_FILES_HFS_SEARCHING_CROSSLINKS, "EP_FILES_HFS_SEARCHING_CROSSLINKS"},
    {EP_FILES_HFS_PROCESSING_RAW_FILES, "EP_FILES_HFS_PROCESSING_RAW_FILES"},
    {EP_FILES_HFS_SORTING_FILES, "EP_FILES_HFS_SORTING_FILES"},
    {EP_QUICK_SCAN_HFS_FILES, "EP_QUICK_SCAN_HFS_FILES"},
    {EP_RAID_SCAN, "EP_RAID_SCAN"},
    {EP_RAID_SCAN_BEGINNINGS, "EP_RAID_SCAN_BEGINNINGS"},
    {EP_RAID_SEARCHING_CONFIGURATIONS, "EP_RAID_SEARCHING_CONFIGURATIONS"},
};

// The codes whose classes the engine's libraries build today; each must be
// found after start-up, whichever of their units a program happens to use.
const uint16_t kBuiltCodes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 21, 22, 23, 25, 26, 27, 28, 30, 31, 32, 33, 34, 36, 37,
                                38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53,
                                54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 80, 81, 19, 35, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 82, 83, 84,
                                85, 86, 87, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103, 104,
                                105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116};

// Walks the expected rows and the engine's table side by side, using one index for both. It looks
// at the static table alone and makes no start-up call; whether the classes really are registered
// under these codes is the next test's subject.
TEST(EngineClasses, CodeTableHoldsEveryCodeWithItsClassAndVersion) {
    // The two size checks are assertions because the loop below indexes ClassCodeTable with a
    // bound taken from kExpectedCodes. If the engine's table were shorter, going on would read
    // past its end.
    ASSERT_EQ(std::size(kExpectedCodes), 116u);
    ASSERT_EQ(std::size(ClassCodeTable), 116u);
    // An expectation is enough here, since the loop does not use this constant as its bound. It
    // has to move together with the table whenever a code is added.
    EXPECT_EQ(MAX_CLSCDCODE_FOR_THIS_MOMENT, 116);
    for (size_t i = 0; i < std::size(kExpectedCodes); ++i) {
        const TExpectedCode& want = kExpectedCodes[i];
        const TClassCodeEntry& row = ClassCodeTable[i];
        // Adds the constant's name to the message of a check that fails in this pass; without it,
        // a failure would show two numbers and not say which row they came from.
        SCOPED_TRACE(want.ConstantName);
        // Checks the test's own table: a row left out, repeated or moved shifts the index against
        // the literal. Code 88, for example, has to sit at index 87. The start-up test depends on
        // this when it looks a row up by code - 1.
        EXPECT_EQ(want.Number, i + 1);
        EXPECT_EQ(want.Constant, want.Number);
        EXPECT_EQ(row.Code, want.Number);
        // Compares addresses, not contents, so the lookup has to return this very row of
        // ClassCodeTable. A copy with equal fields, or another row carrying the same code, would
        // fail.
        EXPECT_EQ(FindClassCodeEntry(want.Number), &row);
        // Taken by the reserved codes 88 and 89, whose rows in the engine's table must have no
        // class name either.
        if (want.ClassName == nullptr) {
            EXPECT_EQ(row.ClassName, nullptr);
        } else {
            // An assertion leaves the whole test, not just this pass, so a missing name here also
            // ends the checks of the rows after it. The text comparison below can then count on a
            // real string.
            ASSERT_NE(row.ClassName, nullptr);
            EXPECT_STREQ(row.ClassName, want.ClassName);
        }
        // Reserved rows are checked as well and have to hold version 0.
        EXPECT_EQ(row.Version, want.Version);
        // Having a class name is not enough for the flag to be true: code 24 names TSR_DPSectors,
        // yet it is an abstract base and must read false.
        EXPECT_EQ(row.Registered, want.Kind == kRegistered);
    }
}

// Checks the registry in two directions. First, each code in kBuiltCodes must lead to a class,
// which catches a class that was not registered. Then each registered entry within the table's
// range must match its expected row, which catches a class registered under a wrong code, name or
// version. kBuiltCodes leaves out 20, 24, 29, 88 and 89, the same five codes whose rows are not
// kRegistered.
TEST(EngineClasses, StartUpRegistersEveryBuiltClassUnderItsCode) {
    InitializeEngineClasses();  // a second call: nothing changes, nothing raises
    // Taken after one call, so the comparison below measures what a further call adds. It shows
    // that the number of entries stays the same; the loops that follow look at the entries
    // themselves.
    const size_t registered = ClassCodes().size();
    InitializeEngineClasses();
    EXPECT_EQ(ClassCodes().size(), registered);

    for (uint16_t code : kBuiltCodes) {
        // Here the trace is the bare number, since kBuiltCodes holds no names; the name is in row
        // code - 1 of kExpectedCodes.
        SCOPED_TRACE(code);
        // The lookup gives back a reference, so there is no null result to test. Reading the code
        // back from the class closes the circle: the code leads to the class, and the class
        // reports that same code.
        const TStaticClass& cls = FindClassByCode(code);
        EXPECT_EQ(cls.GetClassCode(), code);
    }
    // Whatever is registered under a code of the table is the table's class,
    // with the table's version; abstract bases and reserved codes stay free.
    for (const auto& [code, cls] : ClassCodes()) {
        // Entries with codes outside the table have no expected row and are passed over. The same
        // condition keeps the index below within bounds: code 0 would give -1, and code 117 would
        // give 116, one past the last row.
        if (code < 1 || code > 116) continue;
        // Rows start at code 1 and the array at index 0, so code 59 reads index 58, the row of
        // TScanResult.
        const TExpectedCode& want = kExpectedCodes[code - 1];
        SCOPED_TRACE(want.ConstantName);
        // Fails if something has been registered under an abstract code such as 29 or a reserved
        // one such as 88.
        EXPECT_EQ(want.Kind, kRegistered);
        // Ends the test if a class turns up under a reserved code, because there is no name to
        // compare it with.
        ASSERT_NE(want.ClassName, nullptr);
        EXPECT_STREQ(cls->ClassName(), want.ClassName);
        EXPECT_EQ(cls->GetVersion(), want.Version);
        // The key an entry is stored under and the code its class reports must agree. The earlier
        // loop checks this from the lookup side for the listed codes; this one covers whatever the
        // registry holds within the table's range.
        EXPECT_EQ(cls->GetClassCode(), code);
    }
}

// Checks the list of raw file checkers by its size and by one sample found through its
// description.
TEST(EngineClasses, StartUpRegistersTheRecognisers) {
    // An exact count, so both a lost checker and one registered twice change the result. Adding a
    // checker means raising this number.
    EXPECT_EQ(RawFileCheckers().size(), 52u);
    EXPECT_NE(FindCheckerByDescription("X3F image files"), nullptr);
}

// Makes its own start-up call, so it does not depend on another test having run first. Counting
// the HFS adapter, instead of just looking for it, fails both when it is absent and when repeated
// calls have added it again.
TEST(EngineClasses, StartUpInstallsTheFileSystemProcessors) {
    InitializeEngineClasses();
    // These two checks ask whether a FAT and an NTFS processor have been set; neither processor is
    // run here.
    EXPECT_TRUE(GetFilesProcessors().ProcessFAT);
    EXPECT_TRUE(GetFilesProcessors().ProcessNTFS);
    // HFS and HFS+ come in through the adapter registry, listed once.
    EXPECT_EQ(std::count(FSAdapters.begin(), FSAdapters.end(), FSAdapterClassOf<THFSAdapter>()), 1);
}

// Holds the step constants to the values 1 to 73. The order of kExpectedSteps is therefore numeric
// and not grouped by file system: step 21 belongs to FAT, step 22 to NTFS. A new step needs a row
// at the position of its number and a higher count below.
TEST(EngineProgress, StepCodesAreNumberedFromOneInTheirOrder) {
    // Catches a row added to or dropped from the list even when the remaining rows still number
    // correctly, as they would if the last one were missing.
    ASSERT_EQ(std::size(kExpectedSteps), 73u);
    // Collects the values met so far, so that a value used by two constants can be reported as a
    // repeat.
    std::set<int32_t> seen;
    for (size_t i = 0; i < std::size(kExpectedSteps); ++i) {
        SCOPED_TRACE(kExpectedSteps[i].second);
        // The index counts from 0 and the codes from 1: EP_DISK_SCAN stands at index 27 and must
        // equal 28.
        EXPECT_EQ(kExpectedSteps[i].first, static_cast<int32_t>(i + 1));
        // The second member of insert's result is false when the value was already in the set. If
        // two constants shared a value, the later one would fail here as well as above, which
        // tells a reused number from one that is merely shifted.
        EXPECT_TRUE(seen.insert(kExpectedSteps[i].first).second);
    }
}

}  // namespace
