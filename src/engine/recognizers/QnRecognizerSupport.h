// Small pieces that several recognisers share: positioned reads of a
// stream, run lists collected sector by sector, and files held back until a
// call has nothing else to report.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "engine/recognizers/QnRawRecovery.h"

// Count bytes at Position of S into Buffer; false for no stream, a negative
// position, or a short read.
bool StreamReadAt(TStream64* S, int64_t Position, void* Buffer, int64_t Count);

// Appends Sector to a run list that is being collected: the last run grows
// when the sector follows it, else a run at file offset CurOffset begins.
void AddSectorToRunList(std::vector<TRawItemRunListRecord>& Runs, uint32_t Sector, int64_t CurOffset);

// A found file waiting for a call that has reported nothing else.
struct TPendingFile {
    bool Incomplete = false;
    uint32_t StartSector = 0;
    uint32_t LastOkSector = 0;
    int64_t FileSize = 0;
    uint32_t BytesPerSector = 512;
};

// The sectors a file of File.FileSize bytes covers.
uint32_t SectorsOfPendingFile(const TPendingFile& File);

// Reports File as one run of Sectors sectors from its start, held in Run
// (which must outlive the item's use); an incomplete file has length 0.
void ReportPendingFile(const TPendingFile& File, uint32_t Sectors, TRawItemRunListRecord& Run, TRawItem& Item);
