// The job positions of the session worker and the kinds of session client:
// the numbers a session file stores and the server is told.
#pragma once

#include <cstdint>

constexpr int32_t JP_Start = 0;
constexpr int32_t JP_SavingState = 1;
constexpr int32_t JP_LoadingState = 2;
constexpr int32_t JP_DrivesEnum = 3;
constexpr int32_t JP_SendingDrivesReport = 4;
constexpr int32_t JP_SelectingDrive = 5;
constexpr int32_t JP_MediaTest = 6;
constexpr int32_t JP_Scan = 7;
constexpr int32_t JP_SendingScanReport = 8;
constexpr int32_t JP_WaitingNeuralData = 9;
constexpr int32_t JP_SearchingPartitions = 10;
constexpr int32_t JP_SendingPartitionsReport = 11;
constexpr int32_t JP_SelectingPartitions = 12;
constexpr int32_t JP_ProcessingPartitions = 13;
constexpr int32_t JP_SendingFilesReport = 14;
constexpr int32_t JP_Files = 15;
constexpr int32_t JP_SelectingPath = 18;
constexpr int32_t JP_SavingFiles = 19;
constexpr int32_t JP_Done = 20;
constexpr int32_t JP_LostVolumesScan = 21;
constexpr int32_t JP_SelectingLostVolume = 22;
// Stored in a session file in place of the drives page when the drive tree
// holds a RAID reconstruction or user-defined items; never entered.
constexpr int32_t JP_RAIDReconstruction = 23;

constexpr int32_t CLIENT_TYPE_QN_CLIENT = 1;    // partition recovery
constexpr int32_t CLIENT_TYPE_QN_UNDELETE = 8;  // file undelete
constexpr int32_t CLIENT_TYPE_QN_PHOTO = 9;     // photo recovery
constexpr int32_t CLIENT_TYPE_QN_MAC = 12;      // Mac partition recovery
