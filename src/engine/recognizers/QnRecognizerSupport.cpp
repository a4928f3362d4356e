/*
 * Helpers for exact positioned reads, for run lists built sector by sector, and for reporting a
 * held-back file as one run.
 */
#include "engine/recognizers/QnRecognizerSupport.h"

bool StreamReadAt(TStream64* S, int64_t Position, void* Buffer, int64_t Count) {
    return S != nullptr && Position >= 0 && S->Seek64(Position, soFromBeginning) == Position &&
           S->Read64(Buffer, Count) == Count;
}

void AddSectorToRunList(std::vector<TRawItemRunListRecord>& Runs, uint32_t Sector, int64_t CurOffset) {
    // The sum is taken in 64 bits, so a run ending at the top of the 32-bit sector range does not
    // wrap round and match sector 0.
    if (!Runs.empty() && static_cast<uint64_t>(Runs.back().Sector) + Runs.back().Count == Sector)
        ++Runs.back().Count;
    else
        Runs.push_back({static_cast<uint32_t>(CurOffset), Sector, 1});
}

// Rounds up: 1025 bytes in sectors of 512 give (1025 + 511) / 512 = 3.
uint32_t SectorsOfPendingFile(const TPendingFile& File) {
    return static_cast<uint32_t>((File.FileSize + File.BytesPerSector - 1) / File.BytesPerSector);
}

void ReportPendingFile(const TPendingFile& File, uint32_t Sectors, TRawItemRunListRecord& Run, TRawItem& Item) {
    Item.Kind = rikRunListAndLength;
    Item.Beginning = File.StartSector;
    Item.FileSize = File.Incomplete ? 0 : File.FileSize;
    Run = {0, File.StartSector, Sectors};
    Item.RunsCount = 1;
    Item.RunList = &Run;
}
