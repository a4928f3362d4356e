// The bodies of ravelcore.so's exports (the exported names are thin
// wrappers in so/). Each keeps the exception boundary with a call counter
// of its own and answers its fall-back value when its body throws.
#pragma once

#include <cstdint>

#include "ravelcore/RavelcoreApi.h"

namespace ravelcore::exports {

// Lifetime, the asynchronous commands and their polls.
int32_t _InitStripwell();
int32_t _ShutdownStripwell();
int32_t CmdInitDrivesList();
int32_t CmdFsAutodetect(const TRaidConfig* description);
int32_t CmdStartTheFsScan();
int32_t CmdStopScan();
int32_t _IsCmdDone(char* text, uint32_t size);
int32_t CmdGetDetectionInfo(void* ignored, char* text, uint32_t ignoredWord, uint32_t stop);
int32_t CmdGetScanInfo(int64_t* current, int64_t* maximum, char* text, uint32_t size, uint8_t stop);

// Placeholders.
int32_t ReqSelectDrives();
int32_t CmdDetectRaidParams();
int32_t ReqGetRaidParams();
int32_t CmdBuildFileName();
int32_t CmdFsClose();
int32_t CmdFsPause();
int32_t CmdFsResume();
int32_t CmdGetIdInRaid();
int32_t CmdGetSelFileInfo(uint32_t word);

// The to-save list and saving (Saving.cpp).
int32_t CmdAddToSaveList(uint32_t index);
int32_t CmdClearToSaveList();
int32_t CmdReadToSaveList(uint8_t** buffer, uint32_t* length, int64_t* total);
int32_t CmdGetToSaveObjectInfo(uint32_t position, TFsInfo* info);
int32_t CmdSaveStart(uint32_t value, const char* folder, TRcSavingCallback callback);

// The configuration test and its results.
int32_t CmdTestConfig();
int32_t CmdGetTestResult(const char** mbr, const char** boot, const char** good, const char** bad, uint32_t stop);

// Requests answered at once (Requests.cpp): the drive list, the
// configuration, the partition to search and the found items.
int32_t ReqGetDriveInfo(uint32_t slot, char* description, uint32_t dsize, char* sizes, uint32_t ssize, int64_t* size);
int32_t ReqGetPartitionInfo(uint32_t slot, uint32_t partition, uint16_t* text, uint32_t tsize, int64_t* start,
                            int64_t* length);
int32_t CmdSetDriveInRaid(uint32_t slot, uint32_t flag, uint32_t value);
int32_t CmdSetRaidType(uint32_t type);
int32_t CmdGetRaidType();
int32_t CmdSetStripeSize(const char* text, char* error, uint32_t esize);
int32_t CmdGetStripSize();
int32_t CmdGetRaidConfig(TRaidConfig* config);
int32_t CmdSetRaidConfig(const TRaidConfig* config);
int32_t CmdActivePartition(uint32_t slot, uint32_t partition);
int32_t CmdGetFsItemsCnt();
int32_t CmdGetFileInfo(uint32_t index, TFsInfo* info);
int32_t CmdUpdateFileInfo(uint32_t index, const TFsInfo* info);
int32_t CmdApplyFilter(const TFsFilter* filter);
int32_t CmdReadFile(uint32_t index, int64_t offset, int64_t count, void* buffer);
int32_t CmdFsRestart();
int32_t CmdGetFsRestartState(uint32_t* current, uint32_t* maximum);

}  // namespace ravelcore::exports
