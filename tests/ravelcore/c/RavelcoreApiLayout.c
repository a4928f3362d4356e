/* The boundary header as a C compiler sees it: every size and offset of the
 * records, and the to-save list readers, handed to the C++ tests to compare. */
#include "ravelcore/RavelcoreApi.h"

#include "RavelcoreApiLayout.h"

/* The field name is both turned into text and measured, so the two cannot drift apart:
   ENTRY(TFsInfo, iDate) gives {"TFsInfo.iDate", offsetof(TFsInfo, iDate)}, and a field renamed in
   the header stops the build here. */
#define ENTRY(type, field) {#type "." #field, offsetof(type, field)}
#define SIZE(type) {"sizeof " #type, sizeof(type)}

/* Static storage keeps the rows and their names valid for the whole run, so callers may hold the
   pointer. The size row of a record shows trailing padding that offsets alone would miss. A new
   field needs its own row, added by hand. */
static const RcLayoutEntry kLayout[] = {
    SIZE(TSysDriveInfo),
    ENTRY(TSysDriveInfo, iRaidId),
    ENTRY(TSysDriveInfo, bIsSelected),
    ENTRY(TSysDriveInfo, iSystemId),
    ENTRY(TSysDriveInfo, oDriveName),
    ENTRY(TSysDriveInfo, iDriveState),
    ENTRY(TSysDriveInfo, iStartPos),
    ENTRY(TSysDriveInfo, iLength),
    SIZE(TRaidConfig),
    ENTRY(TRaidConfig, iRaidLevel),
    ENTRY(TRaidConfig, iRaidType),
    ENTRY(TRaidConfig, iRaidDrivesCnt),
    ENTRY(TRaidConfig, iStripeSize),
    ENTRY(TRaidConfig, iRaid5Type),
    ENTRY(TRaidConfig, iRaid5Delay),
    ENTRY(TRaidConfig, oDrivesList),
    SIZE(TFsInfo),
    ENTRY(TFsInfo, iFileId),
    ENTRY(TFsInfo, iParentId),
    ENTRY(TFsInfo, iRealId),
    ENTRY(TFsInfo, bIsFolder),
    ENTRY(TFsInfo, bIsDeleted),
    ENTRY(TFsInfo, oFileName),
    ENTRY(TFsInfo, oFileDate),
    ENTRY(TFsInfo, iFileSize),
    ENTRY(TFsInfo, iDate),
    ENTRY(TFsInfo, iHandle),
    ENTRY(TFsInfo, bIsUnrolled),
    ENTRY(TFsInfo, iSelection),
    SIZE(TFsFilter),
    ENTRY(TFsFilter, iIsGlobalActive),
    ENTRY(TFsFilter, iIsTemplateActive),
    ENTRY(TFsFilter, pTemplate),
    ENTRY(TFsFilter, iIsMinimalSizeActive),
    ENTRY(TFsFilter, pMinimalSizeAsString),
    ENTRY(TFsFilter, iIsMaximalSizeActive),
    ENTRY(TFsFilter, pMaximalSizeAsString),
    ENTRY(TFsFilter, iIsRegularRequired),
    ENTRY(TFsFilter, iIsDeletedRequired),
};

/* The count comes from the array itself, so adding a row needs no other change. It is written
   unconditionally and must point to a size_t; the caller does not free the table. */
const RcLayoutEntry* RcLayoutFromC(size_t* count) {
    *count = sizeof kLayout / sizeof kLayout[0];
    return kLayout;
}

/* Index and buffer go straight to the header's reader, so the caller must keep i within the
   entries the buffer holds. */
uint32_t RcToSaveIdFromC(const uint8_t* buffer, uint32_t i) { return RcToSaveEntryId(buffer, i); }
int64_t RcToSaveSizeFromC(const uint8_t* buffer, uint32_t i) { return RcToSaveEntrySize(buffer, i); }
