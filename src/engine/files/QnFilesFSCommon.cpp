/*
 * Works out how much of a file's content can be read when its run list may point past the volume
 * or the disk. DiskStreamSectors measures the disk for TRunBounds, each run is checked against
 * those bounds, and KeepRunsInsideItem shortens the list and the content size together.
 * BytesInsideItem gives the ceiling for the whole item, and WriteReportValue formats one report
 * line.
 */
#include "engine/files/QnFilesFSCommon.h"

#include <algorithm>
#include <cstdint>

void WriteReportValue(TStaticReport& Report, const char* Tag, uint32_t Value) {
    Report.WriteLn(std::string("<") + Tag + ">" + std::to_string(Value) + "</" + Tag + ">");
}

int64_t DiskStreamSectors(TStream64* Disk, uint32_t BytesPerSector) {
    if (Disk == nullptr || BytesPerSector == 0) return 0;
    const int64_t size = Disk->GetSize();
    return size > 0 ? size / BytesPerSector : 0;
}

int64_t BytesInsideItem(const TRunBounds& Bounds, uint32_t BytesPerSector) {
    __int128 sectors = Bounds.DiskSectors;
    if (Bounds.TotalClusters != 0)
        sectors = std::min(sectors, static_cast<__int128>(Bounds.TotalClusters) * Bounds.SectorsPerCluster);
    const __int128 bytes = sectors * BytesPerSector;
    return bytes > INT64_MAX ? INT64_MAX : int64_t(bytes);
}

namespace {

// How many clusters from the start of Run lie inside Bounds.
int64_t ClustersInside(const TRunListRecord& Run, const TRunBounds& Bounds) {
    const int64_t spc = Bounds.SectorsPerCluster;
    if (spc == 0 || Run.LCN < Bounds.FirstCluster) return 0;
    int64_t inside = Run.Size;
    if (Bounds.TotalClusters != 0) inside = std::min<int64_t>(inside, int64_t(Bounds.TotalClusters) - Run.LCN);
    const int64_t first = Bounds.ZeroSector + int64_t(Run.LCN) * spc;
    if (first < 0) return 0;
    // With cluster 0 at sector 100, 8 sectors per cluster, LCN 10 and 200 disk sectors, first is
    // 180 and 2 whole clusters fit. A run starting past the disk gives zero or less, which ends as
    // 0.
    inside = std::min(inside, (Bounds.DiskSectors - first) / spc);
    return std::max<int64_t>(inside, 0);
}

}  // namespace

int64_t KeepRunsInsideItem(TRunList& Runs, bool Sparse, const TRunBounds& Bounds, uint32_t UnitClusters,
                           uint32_t BytesPerSector, int64_t Size) {
    int64_t kept = 0;  // clusters of content before the cut
    for (size_t i = 0; i < Runs.size(); ++i) {
        const TRunListRecord run = Runs[i];
        if (Sparse && run.LCN == 0) {
            kept += run.Size;
            continue;
        }
        const int64_t inside = ClustersInside(run, Bounds);
        if (inside >= int64_t(run.Size)) {
            kept += run.Size;
            continue;
        }
        Runs.resize(i);
        if (inside > 0) Runs.push_back({run.LCN, uint32_t(inside)});
        kept += inside;
        // With UnitClusters 16 and 37 clusters kept, only 32 count towards the size.
        const int64_t unit = std::max<uint32_t>(UnitClusters, 1);
        const __int128 bytes =
            static_cast<__int128>(kept / unit * unit) * Bounds.SectorsPerCluster * BytesPerSector;
        return bytes < Size ? int64_t(bytes) : Size;
    }
    return Size;
}
