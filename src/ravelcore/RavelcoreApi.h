/* The boundary of the RAID engine library (ravelcore.so): the records that
 * cross it, the to-save list buffer, the saving callback and the exported
 * functions. Plain C, included by the library and by the RAID recovery
 * module alike.
 *
 * Records keep their field order and fixed-width fields. The ones holding
 * 64-bit fields are packed to 4 bytes, so that every 64-bit field sits at its
 * fixed offset: TSysDriveInfo 96 bytes, TRaidConfig 3096, TFsInfo 2104.
 * TFsFilter holds native pointers with natural alignment: 56 bytes on 64-bit
 * Linux. All numbers are little-endian. The caller owns every record; the
 * library reads or fills it during the call and keeps no pointer to it. */
#ifndef RAVELCORE_RAVELCOREAPI_H
#define RAVELCORE_RAVELCOREAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define RC_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define RC_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

#define RC_MAX_MEMBERS 32

#pragma pack(push, 4)

/* One member of a TRaidConfig. */
typedef struct TSysDriveInfo {
    uint32_t iRaidId;       /* position in the array (written by the library) */
    uint32_t bIsSelected;   /* 1 for the first iRaidDrivesCnt members (written by the library) */
    uint32_t iSystemId;     /* drive slot + 1 in a configuration; the slot in a detection description */
    char oDriveName[64];    /* the caller's display name; the library leaves it alone */
    uint32_t iDriveState;   /* 0 undefined, 1 operable, 2 not operable, 3 read errors, 4 removed */
    int64_t iStartPos;      /* byte position of the member's data on its drive */
    int64_t iLength;        /* the member's length in 512-byte sectors */
} TSysDriveInfo;

/* A RAID configuration, or the description of an array for detection. */
typedef struct TRaidConfig {
    uint32_t iRaidLevel;    /* 1 RAID 0, 2 RAID 1, 6 RAID 5; 255 none */
    uint32_t iRaidType;     /* 1 members are drive areas, 2 whole drives */
    uint32_t iRaidDrivesCnt;
    uint32_t iStripeSize;   /* bytes */
    uint32_t iRaid5Type;    /* parity layout 1 to 6; 0 none */
    uint32_t iRaid5Delay;   /* rows per parity position of layouts 3 and 6 */
    TSysDriveInfo oDrivesList[RC_MAX_MEMBERS];
} TRaidConfig;

/* One found file or folder. Names are UTF-16, NUL-terminated. */
typedef struct TFsInfo {
    uint32_t iFileId;
    uint32_t iParentId;
    uint32_t iRealId;       /* the object's number in its file system */
    uint32_t bIsFolder;
    uint32_t bIsDeleted;
    uint16_t oFileName[512];
    uint16_t oFileDate[512];
    int64_t iFileSize;
    int64_t iDate;          /* always 0 */
    int64_t iHandle;        /* the caller's value, kept with the item */
    uint32_t bIsUnrolled;   /* the caller's value, kept with the item */
    int64_t iSelection;     /* the caller's value, kept with the item */
} TFsInfo;

#pragma pack(pop)

/* The view filter; the texts are copied during the call. */
typedef struct TFsFilter {
    uint32_t iIsGlobalActive;
    uint32_t iIsTemplateActive;
    const char* pTemplate;              /* name pattern with '*' and '?' */
    uint32_t iIsMinimalSizeActive;
    const char* pMinimalSizeAsString;   /* a number with an optional "kb", "mb", "gb" or "tb" */
    uint32_t iIsMaximalSizeActive;
    const char* pMaximalSizeAsString;
    uint32_t iIsRegularRequired;
    uint32_t iIsDeletedRequired;
} TFsFilter;

RC_STATIC_ASSERT(sizeof(TSysDriveInfo) == 96, "TSysDriveInfo is 96 bytes");
RC_STATIC_ASSERT(offsetof(TSysDriveInfo, iRaidId) == 0, "TSysDriveInfo.iRaidId at 0");
RC_STATIC_ASSERT(offsetof(TSysDriveInfo, bIsSelected) == 4, "TSysDriveInfo.bIsSelected at 4");
RC_STATIC_ASSERT(offsetof(TSysDriveInfo, iSystemId) == 8, "TSysDriveInfo.iSystemId at 8");
RC_STATIC_ASSERT(offsetof(TSysDriveInfo, oDriveName) == 12, "TSysDriveInfo.oDriveName at 12");
RC_STATIC_ASSERT(offsetof(TSysDriveInfo, iDriveState) == 76, "TSysDriveInfo.iDriveState at 76");
RC_STATIC_ASSERT(offsetof(TSysDriveInfo, iStartPos) == 80, "TSysDriveInfo.iStartPos at 80");
RC_STATIC_ASSERT(offsetof(TSysDriveInfo, iLength) == 88, "TSysDriveInfo.iLength at 88");

RC_STATIC_ASSERT(sizeof(TRaidConfig) == 3096, "TRaidConfig is 3096 bytes");
RC_STATIC_ASSERT(offsetof(TRaidConfig, iRaidLevel) == 0, "TRaidConfig.iRaidLevel at 0");
RC_STATIC_ASSERT(offsetof(TRaidConfig, iRaidType) == 4, "TRaidConfig.iRaidType at 4");
RC_STATIC_ASSERT(offsetof(TRaidConfig, iRaidDrivesCnt) == 8, "TRaidConfig.iRaidDrivesCnt at 8");
RC_STATIC_ASSERT(offsetof(TRaidConfig, iStripeSize) == 12, "TRaidConfig.iStripeSize at 12");
RC_STATIC_ASSERT(offsetof(TRaidConfig, iRaid5Type) == 16, "TRaidConfig.iRaid5Type at 16");
RC_STATIC_ASSERT(offsetof(TRaidConfig, iRaid5Delay) == 20, "TRaidConfig.iRaid5Delay at 20");
RC_STATIC_ASSERT(offsetof(TRaidConfig, oDrivesList) == 24, "TRaidConfig.oDrivesList at 24");

RC_STATIC_ASSERT(sizeof(TFsInfo) == 2104, "TFsInfo is 2104 bytes");
RC_STATIC_ASSERT(offsetof(TFsInfo, iFileId) == 0, "TFsInfo.iFileId at 0");
RC_STATIC_ASSERT(offsetof(TFsInfo, iParentId) == 4, "TFsInfo.iParentId at 4");
RC_STATIC_ASSERT(offsetof(TFsInfo, iRealId) == 8, "TFsInfo.iRealId at 8");
RC_STATIC_ASSERT(offsetof(TFsInfo, bIsFolder) == 12, "TFsInfo.bIsFolder at 12");
RC_STATIC_ASSERT(offsetof(TFsInfo, bIsDeleted) == 16, "TFsInfo.bIsDeleted at 16");
RC_STATIC_ASSERT(offsetof(TFsInfo, oFileName) == 20, "TFsInfo.oFileName at 20");
RC_STATIC_ASSERT(offsetof(TFsInfo, oFileDate) == 1044, "TFsInfo.oFileDate at 1044");
RC_STATIC_ASSERT(offsetof(TFsInfo, iFileSize) == 2068, "TFsInfo.iFileSize at 2068");
RC_STATIC_ASSERT(offsetof(TFsInfo, iDate) == 2076, "TFsInfo.iDate at 2076");
RC_STATIC_ASSERT(offsetof(TFsInfo, iHandle) == 2084, "TFsInfo.iHandle at 2084");
RC_STATIC_ASSERT(offsetof(TFsInfo, bIsUnrolled) == 2092, "TFsInfo.bIsUnrolled at 2092");
RC_STATIC_ASSERT(offsetof(TFsInfo, iSelection) == 2096, "TFsInfo.iSelection at 2096");

RC_STATIC_ASSERT(sizeof(void*) != 8 || sizeof(TFsFilter) == 56, "TFsFilter is 56 bytes with 64-bit pointers");
RC_STATIC_ASSERT(sizeof(void*) != 8 || offsetof(TFsFilter, iIsTemplateActive) == 4, "TFsFilter layout");
RC_STATIC_ASSERT(sizeof(void*) != 8 || offsetof(TFsFilter, pTemplate) == 8, "TFsFilter layout");
RC_STATIC_ASSERT(sizeof(void*) != 8 || offsetof(TFsFilter, iIsMinimalSizeActive) == 16, "TFsFilter layout");
RC_STATIC_ASSERT(sizeof(void*) != 8 || offsetof(TFsFilter, pMinimalSizeAsString) == 24, "TFsFilter layout");
RC_STATIC_ASSERT(sizeof(void*) != 8 || offsetof(TFsFilter, iIsMaximalSizeActive) == 32, "TFsFilter layout");
RC_STATIC_ASSERT(sizeof(void*) != 8 || offsetof(TFsFilter, pMaximalSizeAsString) == 40, "TFsFilter layout");
RC_STATIC_ASSERT(sizeof(void*) != 8 || offsetof(TFsFilter, iIsRegularRequired) == 48, "TFsFilter layout");
RC_STATIC_ASSERT(sizeof(void*) != 8 || offsetof(TFsFilter, iIsDeletedRequired) == 52, "TFsFilter layout");

/* The to-save list buffer of CmdReadToSaveList: a format word, then 12 bytes
 * per entry (u32 id, s64 size not aligned to 8). Read it with the readers
 * below, never through a struct. The library allocates it with calloc; the
 * caller owns it and releases it with free. */
#define RC_TOSAVE_FORMAT 1u
#define RC_TOSAVE_FORMAT_OFFSET 0u
#define RC_TOSAVE_HEADER_SIZE 4u
#define RC_TOSAVE_ENTRY_SIZE 12u
#define RC_TOSAVE_ENTRY_ID_OFFSET 0u
#define RC_TOSAVE_ENTRY_SIZE_OFFSET 4u

/* Entry i's item id. */
static inline uint32_t RcToSaveEntryId(const uint8_t* buffer, uint32_t i) {
    const uint8_t* p = buffer + RC_TOSAVE_HEADER_SIZE + (size_t)RC_TOSAVE_ENTRY_SIZE * i + RC_TOSAVE_ENTRY_ID_OFFSET;
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* Entry i's item size in bytes. */
static inline int64_t RcToSaveEntrySize(const uint8_t* buffer, uint32_t i) {
    const uint8_t* p = buffer + RC_TOSAVE_HEADER_SIZE + (size_t)RC_TOSAVE_ENTRY_SIZE * i + RC_TOSAVE_ENTRY_SIZE_OFFSET;
    uint64_t v = 0;
    int k;
    for (k = 7; k >= 0; --k) v = (v << 8) | p[k];
    return (int64_t)v;
}

/* The saving callback of CmdSaveStart, called on the save thread: the caller's
 * value, the item (for operation 2 its position in the to-save list), its
 * length in bytes (0 when not known), the operation (1 start, 2 file start,
 * 3 file alert, 4 file done, 5 end) and its option (the reason of an alert,
 * the result of a file; 0 otherwise). */
typedef int32_t (*TRcSavingCallback)(uint32_t value, uint32_t fileId, int64_t length, uint32_t operation,
                                     uint32_t option);

/* The exports, in the order of the library's export table. */
int32_t CmdActivePartition(uint32_t slot, uint32_t partition);
int32_t CmdAddToSaveList(uint32_t index);
int32_t CmdApplyFilter(const TFsFilter* filter);
int32_t CmdBuildFileName(void);
int32_t CmdClearToSaveList(void);
int32_t CmdDetectRaidParams(void);
int32_t CmdFsAutodetect(const TRaidConfig* description);
int32_t CmdFsClose(void);
int32_t CmdFsPause(void);
int32_t CmdFsRestart(void);
int32_t CmdFsResume(void);
int32_t CmdGetDetectionInfo(void* ignored, char* text, uint32_t ignoredWord, uint32_t stop);
int32_t CmdGetFileInfo(uint32_t index, TFsInfo* info);
int32_t CmdGetFsItemsCnt(void);
int32_t CmdGetFsRestartState(uint32_t* current, uint32_t* maximum);
int32_t CmdGetIdInRaid(void);
int32_t CmdGetRaidConfig(TRaidConfig* config);
int32_t CmdGetRaidType(void);
int32_t CmdGetScanInfo(int64_t* current, int64_t* maximum, char* text, uint32_t size, uint8_t stop);
int32_t CmdGetSelFileInfo(uint32_t word);
int32_t CmdGetStripSize(void);
int32_t CmdGetTestResult(const char** mbr, const char** boot, const char** good, const char** bad, uint32_t stop);
int32_t CmdGetToSaveObjectInfo(uint32_t position, TFsInfo* info);
int32_t CmdInitDrivesList(void);
int32_t CmdReadFile(uint32_t index, int64_t offset, int64_t count, void* buffer);
int32_t CmdReadToSaveList(uint8_t** buffer, uint32_t* length, int64_t* total);
int32_t CmdSaveStart(uint32_t value, const char* folder, TRcSavingCallback callback);
int32_t CmdSetDriveInRaid(uint32_t slot, uint32_t flag, uint32_t value);
int32_t CmdSetRaidConfig(const TRaidConfig* config);
int32_t CmdSetRaidType(uint32_t type);
int32_t CmdSetStripeSize(const char* text, char* error, uint32_t esize);
int32_t CmdStartTheFsScan(void);
int32_t CmdStopScan(void);
int32_t CmdTestConfig(void);
int32_t CmdUpdateFileInfo(uint32_t index, const TFsInfo* info);
int32_t ReqGetDriveInfo(uint32_t slot, char* description, uint32_t dsize, char* sizes, uint32_t ssize, int64_t* size);
int32_t ReqGetPartitionInfo(uint32_t slot, uint32_t partition, uint16_t* text, uint32_t tsize, int64_t* start,
                            int64_t* length);
int32_t ReqGetRaidParams(void);
int32_t ReqSelectDrives(void);
int32_t _InitStripwell(void);
int32_t _IsCmdDone(char* text, uint32_t size);
int32_t _ShutdownStripwell(void);

#ifdef __cplusplus
}
#endif

#endif /* RAVELCORE_RAVELCOREAPI_H */
