// Partition-map walkers: MBR and extended boot records, GPT, Apple
// partition map.
#include <cstring>
#include <set>
#include <vector>

#include "engine/drives/QnDrivesPartitions.h"
#include "engine/fat/QnFATfsChecks.h"
#include "engine/hfs/QnHFS.h"
#include "engine/base/QnByteOrder.h"
#include "platform/CodePages.h"

namespace {




void LogRecord(const TPartitionDisk& Disk, int64_t Record, int64_t Start, int64_t Size) {
    Disk.Log("Record " + IntToStr(Record) + " recognized. Start: " + IntToStr(Start) + "; size: " + IntToStr(Size));
}

constexpr size_t kMBREntries = 446;
constexpr uint8_t kExtended = 0x05;
constexpr uint8_t kExtendedLBA = 0x0F;

// A table written for a larger disk: the image was cut short, or the disk was
// copied onto a smaller one. It passes every check of a table when the sector
// counts may go up to 2^32, each entry's boot indicator is 00h or 80h (as in
// every real table; boot code that happens to end in 55h AAh rarely has four
// such bytes there), and some entry that holds a volume lies wholly inside the
// disk.
bool IsTableOfALargerDisk(const uint8_t* Sector, uint32_t T, int64_t SectorsCount) {
    // The raised limit of 2^32 sectors lets entries past the end of this disk through; the loop
    // then asks for stronger evidence.
    if (!IsPartitionTableValid(Sector, T, int64_t{1} << 32)) return false;
    bool inside = false;
    for (int k = 0; k < 4; ++k) {
        const uint8_t* e = Sector + kMBREntries + 16 * k;
        if (e[0] != 0x00 && e[0] != 0x80) return false;
        const uint8_t type = e[4];
        if (type == kExtended || type == kExtendedLBA || IsMBRTypeExcluded(type)) continue;
        // Computed in 64 bits, so two large 32-bit fields cannot wrap into a small end. On a disk
        // of 1000 sectors, start 63 with count 900 ends at 963 and counts as inside.
        const int64_t start = int64_t{T} + LE32(e + 8), count = LE32(e + 12);
        if (count > 0 && start + count <= SectorsCount) inside = true;
    }
    return inside;
}

// State of one walk over a disk's tables, shared by all levels of the recursion: the running
// record number, the tables seen and whether the limit was logged. It keeps references, so the
// disk and the callback must outlive it.
struct TMBRWalk {
    TMBRWalk(const TPartitionDisk& ADisk, const TOnPartition& AOnPartition) : Disk(ADisk), OnPartition(AOnPartition) {}

    const TPartitionDisk& Disk;
    const TOnPartition& OnPartition;
    int32_t RecordNo = 1;
    std::set<int64_t> Visited;  // table sectors already read: the chain must not come back to one
    bool Stopped = false;

    // Reads the table at sector T, offers its entries, then descends into its extended links. B is
    // the base of the extended chain, 0 while in the MBR.
    bool Walk(int64_t T, int64_t B) {
        // The first extended table becomes the base for the whole chain below it. With that table
        // at 1000, a link of 500 leads to 1500, and a link of 900 found there leads to 1900, not
        // 2400.
        if (B == 0 && T != 0) B = T;
        if (T > int64_t{UINT32_MAX}) {
            Disk.Log("Extended partition table at sector " + IntToStr(T) + " lies beyond the 32-bit sector range");
            return false;
        }
        if (!Visited.insert(T).second) {
            Disk.Log("Extended partition chain leads back to sector " + IntToStr(T) + "; chain not followed further");
            return false;
        }
        // The current table is already in the set, and so is sector 0, so the MBR counts towards
        // the limit. Stopped keeps the message to one per walk, as other links may arrive here
        // again.
        if (static_cast<int32_t>(Visited.size()) > MBR_MAX_TABLES) {
            if (!Stopped) Disk.Log("Extended partition chain holds more than " + IntToStr(MBR_MAX_TABLES) + " tables; rest not read");
            Stopped = true;
            return false;
        }
        // Each level needs a buffer of its own: after a nested walk returns, the loop below goes
        // on with this table's entries.
        std::vector<uint8_t> sector(Disk.SectorSize, 0);
        if (!Disk.Read(T, sector.data())) return false;
        const bool valid =
            Disk.SectorSize >= 512 && IsPartitionTableValid(sector.data(), static_cast<uint32_t>(T), Disk.SectorsCount);
        const bool larger =
            !valid && Disk.SectorSize >= 512 && IsTableOfALargerDisk(sector.data(), static_cast<uint32_t>(T), Disk.SectorsCount);
        if (larger)
            Disk.Log("Partition table at sector " + IntToStr(T) + " describes a disk larger than this one (" +
                     IntToStr(Disk.SectorsCount) + " sectors)");
        if (valid || larger) {
            // The MBR's entries are numbered 1 to 4, and each extended link followed takes the
            // next four numbers, so the first extended table gets 5 to 8.
            const int32_t R = RecordNo;
            for (int k = 0; k < 4; ++k) {
                const uint8_t* e = sector.data() + kMBREntries + 16 * k;
                const uint8_t type = e[4];
                // Extended types are not excluded, so a container is offered to the callback like
                // any other entry, besides being followed below.
                if (IsMBRTypeExcluded(type)) continue;
                TPartitionRecord p;
                // A link to the next extended boot record counts from the
                // chain's base, like the walk that follows it.
                const bool link = T != 0 && (type == kExtended || type == kExtendedLBA);
                p.Start = (link ? B : T) + LE32(e + 8);
                p.Count = LE32(e + 12);
                p.RecordNo = R + k;
                p.Type = type;
                p.Scheme = psMBR;
                LogRecord(Disk, p.RecordNo, p.Start, p.Count);
                // Only what lies on the disk is offered: a partition that
                // starts past its end is left out, one that runs past it is
                // cut at the end.
                if (p.Start >= Disk.SectorsCount) {
                    Disk.Log("Record " + IntToStr(p.RecordNo) + " starts past the end of the disk; not read");
                    continue;
                }
                if (p.Start + p.Count > Disk.SectorsCount) {
                    // On a disk of 1000 sectors, start 900 with count 200 is cut to 100. The test
                    // above has already ruled out a start at or past the end, so the result is at
                    // least 1.
                    p.Count = Disk.SectorsCount - p.Start;
                    Disk.Log("Record " + IntToStr(p.RecordNo) + " runs past the end of the disk; cut to " +
                             IntToStr(p.Count) + " sectors");
                }
                // The answer is ignored here: the table is valid whether or not its partitions
                // become volumes.
                OnPartition(p);
            }
            for (int k = 0; k < 4; ++k) {
                const uint8_t* e = sector.data() + kMBREntries + 16 * k;
                if (e[4] == kExtended || e[4] == kExtendedLBA) {
                    RecordNo += 4;
                    // From the MBR, B is still 0, so each extended entry there starts a chain with
                    // its own base. The nested result is dropped, as a broken link does not make
                    // this table invalid.
                    Walk(B + LE32(e + 8), B);
                }
            }
            return true;
        }
        // Only sector 0 may fall back to the whole disk; an extended table that fails the checks
        // just ends its chain.
        if (T == 0) {
            TPartitionRecord p;
            p.Start = 0;
            p.Count = Disk.SectorsCount;
            p.Scheme = psUnknown;
            return OnPartition(p);
        }
        return false;
    }
};

// The sectors of an entry array of Count entries of 128 bytes.
int64_t EntryArraySectors(uint32_t Count, uint32_t SectorSize) {
    // Rounds up: at 512 bytes a sector holds 4 entries, so 128 entries take 32 sectors and 130
    // take 33. Sectors under 128 bytes would divide by zero; both callers refuse them first.
    const uint32_t perSector = SectorSize / 128;
    return (int64_t{Count} + perSector - 1) / perSector;
}

}  // namespace

bool IsMBRTypeExcluded(uint8_t Type) {
    switch (Type) {
        // 0x00 marks an unused entry and 0xEE the protective entry of a GPT disk.
        case 0x00: case 0x42: case 0x86: case 0x87: case 0x8B: case 0x8C:
        case 0xB6: case 0xB7: case 0xC6: case 0xC7: case 0xEE:
            return true;
        default:
            return false;
    }
}

bool WalkMBRPartitions(const TPartitionDisk& Disk, const TOnPartition& OnPartition) {
    TMBRWalk walk(Disk, OnPartition);
    return walk.Walk(0, 0);
}

// Fills all of Info but HeaderLBA, which FindGPTHeader sets because it knows which sector was
// read.
bool ParseGPTHeader(const void* Sector, uint32_t SectorSize, int64_t SectorsCount, TGPTHeaderInfo& Info) {
    const auto* p = static_cast<const uint8_t*>(Sector);
    if (SectorSize < 512 || std::memcmp(p, "EFI PART", 8) != 0) return false;
    // Accepts only a 92-byte header with 128-byte entries; the entry walk steps by a fixed 128
    // bytes and relies on this.
    if (LE32(p + 12) != 92 || LE32(p + 84) != 128) return false;
    // Compared unsigned, so a sector number of 2^63 or more fails as too large instead of turning
    // negative. The casts below are made after these checks.
    const uint64_t sectors = static_cast<uint64_t>(SectorsCount);
    const uint64_t primary = LE64(p + 24), backup = LE64(p + 32), firstUsable = LE64(p + 40),
                   lastUsable = LE64(p + 48), entryLBA = LE64(p + 72);
    const uint32_t count = LE32(p + 80);
    if (primary == 0 || primary >= sectors || backup == 0 || backup >= sectors) return false;
    if (entryLBA == 0 || entryLBA >= sectors) return false;
    if (count == 0 || (sectors < (uint64_t{1} << 32) && count >= sectors)) return false;
    // The entry array and the two header sectors lie before the first usable
    // sector; counted in the disk's own sector size, so that 4096-byte
    // sector disks (32 entries a sector) pass as well as 512-byte ones.
    if (firstUsable < static_cast<uint64_t>(EntryArraySectors(count, SectorSize)) + 2) return false;
    if (firstUsable >= sectors || lastUsable >= sectors || firstUsable >= lastUsable) return false;
    Info.EntryLBA = static_cast<int64_t>(entryLBA);
    Info.EntriesCount = count;
    Info.DiskGUID = GUIDFromBytes(p + 56);
    return true;
}

bool FindGPTHeader(const TPartitionDisk& Disk, TGPTHeaderInfo& Info) {
    // With three sectors or more, sector 1 and the last sector are different, so the backup is a
    // real second try.
    if (Disk.SectorsCount < 3) return false;
    std::vector<uint8_t> sector(Disk.SectorSize, 0);
    for (const int64_t lba : {int64_t{1}, Disk.SectorsCount - 1}) {
        if (!Disk.Read(lba, sector.data())) continue;
        if (ParseGPTHeader(sector.data(), Disk.SectorSize, Disk.SectorsCount, Info)) {
            Info.HeaderLBA = lba;
            return true;
        }
        // Logged only when the signature is there, so a disk without a GPT adds no message.
        if (std::memcmp(sector.data(), "EFI PART", 8) == 0) {
            Disk.Log("GPT header at sector " + IntToStr(lba) + " not valid");
        }
    }
    return false;
}

void WalkGPTEntries(const TPartitionDisk& Disk, const TGPTHeaderInfo& Header, const TOnPartition& OnPartition) {
    if (Header.EntriesCount == 0 || Disk.SectorSize < 128) return;
    const uint32_t perSector = Disk.SectorSize / 128;
    int64_t arraySectors = EntryArraySectors(Header.EntriesCount, Disk.SectorSize);
    // A header accepted by ParseGPTHeader has its EntryLBA on the disk, so at least one sector
    // remains. On a disk of 2000 sectors, an array of 32 at 1990 is cut to 10.
    if (Header.EntryLBA + arraySectors > Disk.SectorsCount) {
        Disk.Log("GPT entry array runs past the end of the disk; read up to the end");
        arraySectors = Disk.SectorsCount - Header.EntryLBA;
    }
    const uint64_t sectors = static_cast<uint64_t>(Disk.SectorsCount);
    std::vector<uint8_t> sector(Disk.SectorSize, 0);
    int64_t record = 1;
    for (int64_t s = 0; s < arraySectors; ++s) {
        if (!Disk.Read(Header.EntryLBA + s, sector.data())) continue;
        for (uint32_t k = 0; k < perSector; ++k, ++record) {
            const uint8_t* e = sector.data() + size_t{k} * 128;
            const uint64_t first = LE64(e + 32), last = LE64(e + 40);
            // An unused entry is all zeros and drops out here. The bounds also keep the values
            // small enough for the signed casts below.
            if (first >= sectors || last >= sectors || first >= last || first <= 2 || last <= 2) continue;
            TPartitionRecord p;
            p.Start = static_cast<int64_t>(first);
            // The last sector belongs to the partition: 2048 to 4095 makes 2048 sectors.
            p.Count = static_cast<int64_t>(last - first + 1);
            p.RecordNo = static_cast<int32_t>(record);
            p.Scheme = psGPT;
            LogRecord(Disk, record, p.Start, p.Count);
            OnPartition(p);
        }
    }
}

bool IsApplePartitionMapType(const char* ParType) {
    // The name may fill all 32 bytes without a terminator, so the length is bounded. The
    // comparison is exact, including case.
    const std::string type(ParType, strnlen(ParType, 32));
    return type == "Apple_partition_map" || type == "Apple_Partition_Map" || type == "Apple_patition_map";
}

// True means that a map was found, even if none of its entries was accepted or became a volume.
bool WalkApplePartitionMap(const TPartitionDisk& Disk, const TOnPartition& OnPartition) {
    if (Disk.SectorSize < 512 || Disk.SectorsCount < 2) return false;
    std::vector<uint8_t> sector(Disk.SectorSize, 0);
    if (!Disk.Read(1, sector.data())) return false;
    if (!IsApplePartitionValid(sector.data(), Disk.SectorsCount)) {
        if (sector[0] == 'P' && sector[1] == 'M') Disk.Log("Apple partition map entry at sector 1 not valid");
        return false;
    }
    Disk.Log("Disk: " + IntToStr(Disk.Index));
    Disk.Log("SectorsCount: " + IntToStr(Disk.SectorsCount));
    TApplePartition map;
    // The validity test reads the raw sector; the fields are usable only after this copy has been
    // swapped from big-endian.
    std::memcpy(&map, sector.data(), sizeof map);
    ToIntelByteOrder(map);
    if (!IsApplePartitionMapType(map.pmParType)) return false;
    Disk.Log("PM recognized");
    uint32_t n = map.pmMapBlkCnt;
    // Bounds the number of reads that a damaged count could cause.
    if (n > 128) {
        Disk.Log("Apple partition map announces " + IntToStr(n) + " entries; 128 read");
        n = 128;
    }
    // Entry 0 is the map's own, already read. With the map at sector 1 and a count of 5, r runs
    // from 1 to 4 and reads sectors 2 to 5; a count of 0 or 1 reads nothing more.
    for (uint32_t r = 1; r < n; ++r) {
        const int64_t lba = int64_t{map.pmPyPartStart} + r;
        // An entry that is unreadable or invalid is passed over and the next one still tried; r
        // keeps counting, so the record numbers of later entries do not shift.
        if (lba >= Disk.SectorsCount || !Disk.Read(lba, sector.data())) continue;
        if (!IsApplePartitionValid(sector.data(), Disk.SectorsCount)) continue;
        TApplePartition e;
        std::memcpy(&e, sector.data(), sizeof e);
        ToIntelByteOrder(e);
        TPartitionRecord p;
        // The partition offered is the data area, which may begin some sectors into the entry's
        // own range: a start of 64 with a data start of 8 gives 72. The count is that of the data
        // area too.
        p.Start = int64_t{e.pmPyPartStart} + e.pmLgDataStart;
        p.Count = e.pmDataCnt;
        p.RecordNo = static_cast<int32_t>(r);
        p.Scheme = psApplePM;
        LogRecord(Disk, r, p.Start, p.Count);
        OnPartition(p);
    }
    return true;
}
