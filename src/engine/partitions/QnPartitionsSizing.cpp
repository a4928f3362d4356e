/*
 * Works out where a candidate volume starts and how many sectors it takes. Both sizing functions
 * try their evidence in a fixed order, boot record, partition table, then weaker estimates, and
 * the options can switch the first two off. NTFS takes its start as given and looks only for a
 * length. FAT knows where its data area begins and must work backwards over the FATs and the
 * sectors before them. FATVolumeSizeFromDataEnd does that step, and the FAT sizing may call it
 * repeatedly to find an end whose volume does not start below sector 0.
 */
#include "engine/partitions/QnPartitionsSizing.h"

#include <algorithm>
#include <utility>

#include "engine/partitions/QnPartitionsFAT.h"
#include "engine/partitions/QnPartitionsNTFS.h"
#include "engine/scan/QnScanResultFind.h"
#include "engine/scan/QnScanResultNodes.h"

namespace {

uint32_t Bps(const TVolumeSizingOptions& O) { return O.BytesPerSector != 0 ? O.BytesPerSector : 512; }

// Rounds up for A of 0 or more and B above 0: 20004 bytes in 512-byte sectors give 40, not 39.
int64_t CeilDiv(int64_t A, int64_t B) { return (A + B - 1) / B; }

// The four entries of a table, in order.
std::pair<uint32_t, uint32_t> Entry(const TPartitionTable& T, int I) {
    switch (I) {
        case 0:
            return {T.S1, T.E1};
        case 1:
            return {T.S2, T.E2};
        case 2:
            return {T.S3, T.E3};
        default:
            return {T.S4, T.E4};
    }
}

// The sectors a floppy of DiskSectors keeps in front of its data area; 0
// when the item is no floppy.
int64_t FloppySystemArea(uint32_t DiskSectors) {
    switch (DiskSectors) {
        case 320: return 7;
        case 360: return 9;
        case 640: return 10;
        case 720: return 12;
        case 1440: return 14;
        case 2400: return 29;
        case 2880: return 33;
        case 5760: return 34;
        default: return 0;
    }
}

void SearchFATs(TFATPossiblePartition& C, TSR_Nodes* FATTables, int64_t DataSectors, const TFATBootRecord* Boot,
                uint32_t BytesPerSector) {
    // Old results are wiped before the search so that a copy found by an earlier sizing cannot
    // survive a failed one. Sector 0 stands for "not found", and the flag bits are derived from
    // that.
    C.Flags &= ~(FAT_PRT_FOUND_FAT1 | FAT_PRT_FOUND_FAT2);
    // A negative length, from a data start beyond the volume end, is clamped to 0 below; a plain
    // cast would turn it into a huge unsigned one.
    C.FAT1 = C.FAT2 = 0;
    DoSearchForFATs(FATTables, C.SC, C.SPC, uint32_t(std::clamp<int64_t>(DataSectors, 0, UINT32_MAX)), Boot,
                    BytesPerSector, C.FAT1, C.FAT2);
    if (C.FAT1 != 0) C.Flags |= FAT_PRT_FOUND_FAT1;
    if (C.FAT2 != 0) C.Flags |= FAT_PRT_FOUND_FAT2;
}

// The first FAT-table sector in From..To, or -1.
int64_t FATTableIn(TSR_Nodes* FATTables, int64_t From, int64_t To) {
    // Bounds are 64-bit because callers subtract from sector numbers. A From above 32 bits is
    // refused, as the cast below would wrap it to a low sector.
    if (FATTables == nullptr || To < From || From > int64_t(UINT32_MAX)) return -1;
    TScanResultFindItem w;
    if (ScanResultFindFirstItemFromSector(FATTables, uint32_t(std::max<int64_t>(From, 0)), w) == nullptr) return -1;
    const int64_t s = w.ItemsArray->GetSector(w.ItemIndex);
    return s >= From && s <= To ? s : -1;
}

}  // namespace

int64_t FATVolumeSizeFromDataEnd(int64_t SC, uint32_t SPC, int64_t End, uint32_t BytesPerSector,
                                 uint32_t DiskSectors) {
    if (SPC == 0 || End < SC) return 0;
    const int64_t bps = BytesPerSector != 0 ? BytesPerSector : 512;
    const int64_t n = (End - SC) / SPC, data = End - SC;
    // Fewer than 320 whole clusters give 0, which callers read as "no layout". The cluster count
    // alone picks FAT12, FAT16 or FAT32, at the usual bounds of 4085 and 65525.
    if (n < 320) return 0;
    if (n < 4085) {
        // A known floppy size replaces the FAT12 estimate. With DiskSectors 2880, SC 33, End 2880
        // and one sector per cluster, the result is 2847 + 33 = 2880, so the volume starts at
        // sector 0.
        if (const int64_t area = FloppySystemArea(DiskSectors); area != 0) return data + area;
        return data + 2 * CeilDiv((n + 2) * 3, 2 * bps) + 9;
    }
    // Two FATs with two reserved entries each: 10000 clusters need 20004 bytes, or 40 sectors of
    // 512, per copy. With 4 sectors per cluster the volume is 40000 + 80 + 17 = 40097.
    if (n < 65525) return data + 2 * CeilDiv((n + 2) * 2, bps) + 17;
    return data + 2 * CeilDiv((n + 2) * 4, bps) + 1;
}

int64_t InitVolumeSizeNTFS(TNTFSPossiblePartition& C, TSR_Nodes* SystemFiles, int64_t Limit,
                           const TVolumeSizingOptions& Options) {
    // Everything from ZC up to Limit is the fallback length; it is 0 when Limit lies below ZC.
    const int64_t rest = std::clamp<int64_t>(Limit - int64_t(C.ZC), 0, UINT32_MAX);
    if ((C.Flags & NTFS_PRT_FROM_BOOT_MASK) != 0 && Options.UseBootRecords) {
        C.VolumeSize = uint32_t(uint64_t(C.Boot.TotalSectors));
    } else if ((C.Flags & PRT_HAVE_PART_TAB) != 0 && Options.UsePartTabsForVolumeSizeDetection) {
        C.VolumeSize = uint32_t(rest);
        for (int i = 0; i < 4; ++i) {
            const auto [s, e] = Entry(C.PartTab, i);
            // An NTFS entry must begin exactly at ZC, and the first match wins. If none matches,
            // the length stays at the fallback; the files are not consulted.
            if (s != e && s == C.ZC && e > s) {
                C.VolumeSize = e - s;
                break;
            }
        }
    } else if (Options.UseNTFilesForVolumeSizeDetection) {
        // A nonzero size from the files is kept in the candidate and reused by later calls. Zero
        // means none was obtained, so the next call computes it again.
        if (C.VolumeSizeFromFiles != 0) {
            C.VolumeSize = C.VolumeSizeFromFiles;
        } else if (C.MFT == nullptr || C.SPC == 0) {
            C.VolumeSize = uint32_t(rest);
        } else {
            TPartitionsStageContext context;
            context.DiskSectors = Options.DiskSectors;
            context.BytesPerSector = Bps(Options);
            C.VolumeSizeFromFiles = NTFSVolumeSizeFromFiles(*C.MFT, C.ZC, C.SPC, SystemFiles, context);
            C.VolumeSize = C.VolumeSizeFromFiles != 0 ? C.VolumeSizeFromFiles : uint32_t(rest);
        }
    } else {
        C.VolumeSize = uint32_t(rest);
    }
    return C.ZC;
}

int64_t InitVolumeSizeFATandFATTables(TFATPossiblePartition& C, uint32_t, TSR_Nodes* FATTables,
                                      bool RecalcFATs, int64_t Limit, const TVolumeSizingOptions& Options) {
    const uint32_t bps = Bps(Options);
    const int64_t sc = C.SC, spc = C.SPC;
    if ((C.Flags & FAT_PRT_HAVE_BOOT_MASK) != 0 && Options.UseBootRecords) {
        C.VolumeSize = C.Boot.SectorsCnt;
        if (RecalcFATs)
            SearchFATs(C, FATTables, int64_t(C.Boot.SectorsCnt) + C.Boot.Sector - sc, &C.Boot, bps);
        // When the backup is the only boot record found, the volume starts 6 sectors before it,
        // the usual place of the FAT32 backup: a copy at sector 69 gives start 63.
        const bool copyOnly = (C.Flags & FAT_PRT_HAVE_BOOT_MASK) == FAT_PRT_FROM_BOOT32_COPY;
        return copyOnly && C.Boot.Sector >= 6 ? int64_t(C.Boot.Sector) - 6 : int64_t(C.Boot.Sector);
    }
    if ((C.Flags & PRT_HAVE_PART_TAB) != 0 && Options.UsePartTabsForVolumeSizeDetection) {
        for (int i = 0; i < 4; ++i) {
            const auto [s, e] = Entry(C.PartTab, i);
            // Unlike NTFS, SC must lie strictly inside the entry, since the FATs come before the
            // data. Without such an entry control falls through to the layout estimate.
            if (s == e || !(s < sc && sc < e)) continue;
            C.VolumeSize = e - s;
            if (RecalcFATs) SearchFATs(C, FATTables, int64_t(e) - sc, nullptr, bps);
            return s;
        }
    }

    // The standard layouts below Limit.
    C.VolumeSize = 0;
    // Needs a cluster size and room for 360 clusters below Limit; this also keeps the divisions by
    // spc further down from dividing by zero.
    if (spc == 0 || sc + 360 * spc > Limit) return Limit;
    const auto size = [&](int64_t E) { return FATVolumeSizeFromDataEnd(sc, C.SPC, E, bps, Options.DiskSectors); };
    int64_t limit = Limit, volume = 0;
    const int64_t m = C.MaxClustersFromFATs;
    if (m != 0) {
        const int64_t slack = m < 4096 ? 341 : m < 65536 ? 256 : 2048;
        // With sc 100, spc 1 and m 10000, e is 10100 and the slack 256. Limit 10000 is within the
        // slack, so Limit is used; Limit 9000 is not, so the FATs decide and the end may pass
        // Limit.
        const int64_t e = sc + m * spc;
        // A data area the FATs make a little longer than Limit is cut to
        // Limit; one far longer sizes the volume by its FATs.
        if (e <= limit || slack >= m || e - slack * spc > limit) {
            volume = size(e);
            if (volume > e)
                volume = 0;
            else
                limit = e;
        }
    }
    if (volume == 0) {
        volume = size(limit);
        if (volume > limit) {
            // The layout would begin before sector 0: the largest data end on
            // a cluster boundary whose layout fits.
            int64_t lo = sc + 360 * spc;
            // If even 360 clusters need more sectors in front than exist below sc, no layout fits.
            if (size(lo) > lo) {
                C.VolumeSize = 0;
                return Limit;
            }
            int64_t hi = sc + ((limit - sc) / spc) * spc;
            if (size(hi) <= hi) {
                limit = hi;
            } else {
                for (;;) {
                    if (hi - lo <= spc) {
                        limit = lo;
                        break;
                    }
                    // Bisects on whole clusters, keeping lo an end that fits and hi one that does
                    // not. With sc 10, spc 4, lo 1450 and hi 1610, mid is 10 + 380 * 4 = 1530. A
                    // size equal to mid means a start at exactly sector 0, so the search stops.
                    const int64_t mid = sc + (((lo + hi - 2 * sc) / 2) / spc) * spc;
                    const int64_t v = size(mid);
                    if (v > mid) {
                        hi = mid;
                    } else if (v < mid) {
                        lo = mid;
                    } else {
                        limit = mid;
                        break;
                    }
                }
            }
            volume = size(limit);
        }
    }
    int64_t start = limit - volume;
    // FAT32 whose FAT copy is found where the estimated FAT size puts it.
    if (m == 0 && FATTables != nullptr && volume != 0) {
        const int64_t n = (limit - sc) / spc;
        if (n > 65525) {
            const int64_t f = CeilDiv(4 * n, bps);
            const int64_t b = f < sc ? FATTableIn(FATTables, sc - f, sc - f + 16) : -1;
            if (b >= 0) {
                // The second FAT ends where the data begins, so d is the real FAT length. If f is
                // 1004 and d is 1000, the start moves up 8 sectors for two copies, and 512-byte
                // sectors cap the data at 128 * 1000 - 2 = 127998 clusters.
                const int64_t d = sc - b;
                const int64_t data = std::min(limit - sc, (int64_t(bps / 4) * d - 2) * spc);
                start += 2 * (f - d);
                volume = sc - start + data;
                limit = sc + data;
            }
        }
    }
    C.VolumeSize = uint32_t(std::clamp<int64_t>(volume, 0, UINT32_MAX));
    if (RecalcFATs) {
        SearchFATs(C, FATTables, limit - sc, nullptr, bps);
        if (C.FAT1 == 0 && C.FAT2 == 0) {
            const int64_t n = (limit - sc) / spc;
            const int64_t slack = n < 4096 ? 341 : n < 65525 ? 256 : 2048;
            // One retry with a shorter data area: 10000 clusters of 4 sectors are searched again
            // as 9744, or 38976 sectors.
            if (slack < n) SearchFATs(C, FATTables, spc * (n - slack), nullptr, bps);
        }
    }
    return limit - volume;
}
