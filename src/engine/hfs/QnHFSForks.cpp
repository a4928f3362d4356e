// Forks as run lists, the stored form of a fork, HFS dates and the text of
// the volume attribute bits.
#include <cmath>
#include <cstdio>

#include "engine/base/QnBaseClasses.h"
#include "engine/hfs/QnHFS.h"

namespace {

// Days from 1899-12-30 (day 0 of TDateTime) to 1904-01-01 (second 0 of HFS).
constexpr double HFS_EPOCH_DAYS = 1462;
constexpr double SECONDS_PER_DAY = 86400;

// Clamps instead of truncating, so a sum past 32 bits does not turn into a small count.
uint32_t SaturatedCount(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(v); }

}  // namespace

void ConvertHFSPlusFork(const THFSPlusForkData& Fork, TForkStream& Stream) {
    Stream.Size = Fork.logicalSize;
    Stream.ClustersCnt = Fork.totalBlocks;
    Stream.RunList.clear();
    if (Fork.totalBlocks == 0) return;
    uint64_t sum = 0;
    // Stops once the runs cover totalBlocks. If all eight fall short, the count keeps the larger
    // total and the list is incomplete.
    for (int i = 0; i < 8 && sum < Fork.totalBlocks; ++i) {
        const TRunListRecord e{Fork.extents[i].LCN, Fork.extents[i].Size};
        Stream.RunList.push_back(e);
        sum += e.Size;
    }
    // The last run is kept whole, so the count may have to grow: a total of 10 with runs of 4 and
    // 8 becomes 12.
    if (sum > Stream.ClustersCnt) Stream.ClustersCnt = SaturatedCount(sum);
}

void ConvertHFSFork(uint32_t LogicalSize, const THFSExtentRecord16 (&Extents)[3], TForkStream& Stream) {
    Stream.Size = LogicalSize;
    Stream.ClustersCnt = 0;
    Stream.RunList.clear();
    for (const THFSExtentRecord16& e : Extents) {
        // Extents are filled from the front, so the first empty one ends the list.
        if (e.xdrNumABlks == 0) break;
        Stream.RunList.push_back(TRunListRecord{e.xdrStABN, e.xdrNumABlks});
    }
}

// StreamRead_Fork reads the fields back in this same order. No tag or length is written, so both
// functions must change together.
void StreamWrite_Fork(TStream& Stream, const THFSPlusForkData& Fork) {
    StreamWriteInt64(Stream, Fork.logicalSize);
    StreamWriteInteger(Stream, Fork.clumpSize);
    StreamWriteInteger(Stream, Fork.totalBlocks);
    for (int i = 0; i < 8; ++i) {
        StreamWriteInteger(Stream, Fork.extents[i].LCN);
        StreamWriteInteger(Stream, Fork.extents[i].Size);
    }
}

void StreamRead_Fork(TStream& Stream, THFSPlusForkData& Fork) {
    Fork.logicalSize = StreamReadInt64(Stream);
    Fork.clumpSize = StreamReadCardinal(Stream);
    Fork.totalBlocks = StreamReadCardinal(Stream);
    for (int i = 0; i < 8; ++i) {
        Fork.extents[i].LCN = StreamReadCardinal(Stream);
        Fork.extents[i].Size = StreamReadCardinal(Stream);
    }
}

uint32_t ForkMaxRunListLCN(const TForkStream& Stream) {
    // In 64 bits: a run that wraps past cluster 2^32 must not look small.
    uint64_t last = 0;
    for (const TRunListRecord& r : Stream.RunList) {
        // This end is exclusive, and the result is the last cluster itself: a run of 20 from 100
        // ends at 120 and gives 119. A fork without runs gives 0.
        const uint64_t end = uint64_t(r.LCN) + r.Size;
        if (end > last) last = end;
    }
    return last == 0 ? 0 : SaturatedCount(last - 1);
}

// Dividing by a double keeps the time of day: 129600 seconds become 1.5 days and the result is
// 1463.5.
TDateTime HFSDateToDateTime(uint32_t Date) { return Date / SECONDS_PER_DAY + HFS_EPOCH_DAYS; }

int64_t DateTimeToHFSDate(TDateTime DateTime) {
    // nearbyint under the default rounding mode: ties go to the even value.
    const double seconds = std::nearbyint((DateTime - HFS_EPOCH_DAYS) * SECONDS_PER_DAY);
    // NaN fails both comparisons and gives 0, as do values too large for the cast. The result may
    // be negative or exceed 32 bits, so check it before storing it as an HFS date.
    if (!(seconds > -9.2e18 && seconds < 9.2e18)) return 0;
    return int64_t(seconds);
}

std::string HFSVolumeAttributesToStr(uint16_t Attributes) {
    static const struct {
        uint16_t Bit;
        const char* Text;
    } Bits[] = {
        {0x0080, "kHFSVolumeHardwareLockBit (0x"},    {0x0100, "kHFSVolumeUnmountedBit (0x"},
        {0x0200, "kHFSVolumeSparedBlocksBit (0x"},    {0x0400, "kHFSVolumeNoCacheRequiredBit (0x"},
        {0x0800, "kHFSBootVolumeInconsistentBit (0x"}, {0x1000, "kHFSCatalogNodeIDsReusedBit (0x"},
        {0x2000, "kHFSVolumeJournaledBit (0x"},       {0x8000, "kHFSVolumeSoftwareLockBit (0x"},
    };
    std::string items;
    for (const auto& b : Bits) {
        if (!(Attributes & b.Bit)) continue;
        // Eight hex digits and the terminator. Bits missing from the table are left out of the
        // text, and if none match the result is "[]".
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", unsigned(b.Bit));
        if (!items.empty()) items += ", ";
        items += b.Text;
        items += hex;
        items += ")";
    }
    return "[" + items + "]";
}
