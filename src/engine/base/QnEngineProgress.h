// The progress callback of every long engine step and the step codes it
// reports, so that one routine of the user interface can show any step.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Called as (StepCode, Max, Position, Comment, Cancel): Position runs from 0
// to Max, Comment is usually empty. Setting Cancel asks the running loop to
// end its step early; a loop tests it after each call.
using TEngineProgress = std::function<void(int32_t StepCode, int64_t Max, int64_t Position,
                                           const std::string& Comment, bool& Cancel)>;

// Step codes, numbered consecutively from 1; the user interface picks the
// line it shows by the number. EP_PRT_: partition search; EP_FILES_: building
// a recovered-file tree; EP_QUICK_SCAN_: quick scan of a live file system;
// EP_QN_: reports, saving and the server; EP_RAID_: RAID reconstruction.
constexpr int32_t EP_PRT_FROM_FAT_FOLDERS = 1;
constexpr int32_t EP_PRT_FROM_FAT_BOOTR = 2;
constexpr int32_t EP_PRT_FAT_MERGE = 3;
constexpr int32_t EP_PRT_FAT_SIGNATURES_CLUSTERS_COMPARE = 4;
constexpr int32_t EP_PRT_FROM_NTFS_BOOTR = 5;
constexpr int32_t EP_PRT_FROM_NTFS_MFT = 6;
constexpr int32_t EP_PRT_FROM_NTFS_FILES_INDX = 7;
constexpr int32_t EP_PRT_FROM_NTFS_LOG_FILES = 8;
constexpr int32_t EP_PRT_FROM_NTFS_FILES = 9;
constexpr int32_t EP_PRT_NTFS_MERGE = 10;
constexpr int32_t EP_PRT_SEARCHING_COMBINATION = 11;
constexpr int32_t EP_FILES_NTFS_READING_FILES = 12;
constexpr int32_t EP_FILES_NTFS_SEARCHING_CROSSLINKS = 13;
constexpr int32_t EP_FILES_FAT_READING_DISK_FAT = 14;
constexpr int32_t EP_FILES_FAT_READING_FOLDERS = 15;
constexpr int32_t EP_FILES_FAT_BUILDING_TREE = 16;
constexpr int32_t EP_FILES_FAT_CHECKING_DISK_FATS = 17;
constexpr int32_t EP_FILES_FAT_PROCESSING_RAW_FILES = 18;
constexpr int32_t EP_FILES_FAT_BUILDING_FILES = 19;
constexpr int32_t EP_FILES_FAT_SORTING_FILES = 20;
constexpr int32_t EP_FILES_FAT_SEARCHING_NAMES = 21;
constexpr int32_t EP_FILES_NTFS_SEARCHING_SELFNUMBERS = 22;
constexpr int32_t EP_FILES_NTFS_PROCESSING_EXT_RECORDS = 23;
constexpr int32_t EP_FILES_NTFS_PROCESSING_DATASTREAMS = 24;
constexpr int32_t EP_FILES_NTFS_BUILDING_FILES_TREE = 25;
constexpr int32_t EP_FILES_NTFS_PROCESSING_RAW_FILES = 26;
constexpr int32_t EP_FILES_NTFS_SORTING_FILES = 27;
constexpr int32_t EP_DISK_SCAN = 28;
constexpr int32_t EP_SAVING_STATE = 29;
constexpr int32_t EP_LOADING_STATE = 30;
constexpr int32_t EP_QN_SENDING_DRIVES_LIST_REPORT = 31;
constexpr int32_t EP_QN_SENDING_SCAN_RESULT_REPORT = 32;
constexpr int32_t EP_QN_SENDING_PARTITIONS_REPORT = 33;
constexpr int32_t EP_QN_SENDING_FILES_REPORT = 34;
constexpr int32_t EP_FILES_CHECKING_MAX_PATH = 35;
constexpr int32_t EP_QN_PREPARING_TOSAVE_LIST = 36;
constexpr int32_t EP_QN_SAVING_FILE_STREAM = 37;
constexpr int32_t EP_QN_FTP_CONNECTING = 38;
constexpr int32_t EP_QN_FTP_CONNECT = 39;
constexpr int32_t EP_QN_CREATE_FOLDER = 40;
constexpr int32_t EP_QN_TOTAL_SAVING_PROGREESS = 41;
constexpr int32_t EP_QN_SERVER_PREPARING_FOR_SAVING = 42;
constexpr int32_t EP_QN_DRIVES_ENUM = 43;
constexpr int32_t EP_QN_WAITING_FOR_DATA_FROM_SERVER = 44;
constexpr int32_t EP_DISK_SCAN_DATA_SORT = 45;
constexpr int32_t EP_PRT_FROM_FAT_FILES = 46;
constexpr int32_t EP_QUICK_SCAN_NTFS_FILES = 47;
constexpr int32_t EP_QUICK_SCAN_FREE_SPACE = 48;
constexpr int32_t EP_QUICK_SCAN_FAT_FOLDERS = 49;
constexpr int32_t EP_SCAN_LOST_VOLUMES = 50;
constexpr int32_t EP_DISK_CREATING_IMAGE = 51;
constexpr int32_t EP_PRT_HFS_FROM_MDB = 52;
constexpr int32_t EP_PRT_HFS_FROM_JOURNAL = 53;
constexpr int32_t EP_PRT_HFS_FROM_BTREE = 54;
constexpr int32_t EP_PRT_HFS_FROM_RAW_FILES = 55;
constexpr int32_t EP_PRT_HFS_WEIGHT_FROM_FILES = 56;
constexpr int32_t EP_PRT_HFS_FIND_HFS_WRAPPERS = 57;
constexpr int32_t EP_PRT_HFS_FIND_PRT_RECORDS = 58;
constexpr int32_t EP_FILES_HFS_READING_EXT_RECORDS = 59;
constexpr int32_t EP_FILES_HFS_CLEANUP_EXT_RECORDS = 60;
constexpr int32_t EP_FILES_HFS_READING_CAT_RECORDS = 61;
constexpr int32_t EP_FILES_HFS_CLEANUP_CAT_RECORDS = 62;
constexpr int32_t EP_FILES_HFS_ATTACHING_EXT_RECORDS = 63;
constexpr int32_t EP_FILES_HFS_PROCESSING_THREAD_RECORDS = 64;
constexpr int32_t EP_FILES_HFS_CHECKING_RUNLISTS = 65;
constexpr int32_t EP_FILES_HFS_BUILDING_TREE = 66;
constexpr int32_t EP_FILES_HFS_SEARCHING_CROSSLINKS = 67;
constexpr int32_t EP_FILES_HFS_PROCESSING_RAW_FILES = 68;
constexpr int32_t EP_FILES_HFS_SORTING_FILES = 69;
constexpr int32_t EP_QUICK_SCAN_HFS_FILES = 70;
constexpr int32_t EP_RAID_SCAN = 71;
constexpr int32_t EP_RAID_SCAN_BEGINNINGS = 72;
constexpr int32_t EP_RAID_SEARCHING_CONFIGURATIONS = 73;
