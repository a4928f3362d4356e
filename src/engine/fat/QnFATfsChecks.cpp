/*
 * Classifies raw sectors and directory entries by testing their fields against each other and
 * against the device size. The three boot-sector tests share helpers for the jump, media byte,
 * root directory size and cluster count; the ranges they demand are disjoint, so a sector passes
 * at most one of them. Directory entries go through one routine that answers a code, and the
 * folder test turns the codes of a whole sector into yes or no. The rest decodes FAT dates,
 * computes the short-name checksum and ranks two descriptors that want one cluster. The functions
 * keep no state between calls; they share just a constant table of forbidden name bytes.
 */
#include "engine/fat/QnFATfsChecks.h"

#include <cstring>

#include "engine/base/QnByteOrder.h"
#include "engine/base/QnUtils.h"
#include "platform/Time.h"

namespace {

inline uint8_t B8(const uint8_t* p, size_t o) { return p[o]; }

// Accepts a short jump followed by a NOP (EB xx 90) or a near jump (E9). The displacement is left
// free because it differs between formatters.
bool JumpValid(const uint8_t* s) { return (s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9; }

bool MediaValid(uint8_t media) { return media == 0xF0 || media >= 0xF8; }

bool SignValid(const uint8_t* s) { return LE16(s + FATOffs::Sign) == 0xAA55; }

// Rounds up to whole sectors: 500 entries take 16000 bytes, and (16000 + 511) / 512 gives 32
// sectors. The sector size field must not be 0; callers first check that it equals their non-zero
// BytesPerSector.
uint32_t RootDirSectors(const uint8_t* s) {
    const uint32_t bps = LE16(s + FATOffs::BytesPerSector);
    return (uint32_t(LE16(s + FATOffs::RootEntries)) * 32 + bps - 1) / bps;
}

// The data-area cluster count. The sum is taken in 64 bits: a boot sector
// whose reserved area, FATs and root directory do not fit in the volume has
// no data area and answers -1 rather than a wrapped, huge count.
int64_t DataClusters(uint32_t total, uint32_t reserved, uint32_t fats, uint32_t fatSize, uint32_t rootSectors,
                     uint32_t sectPerCluster) {
    const int64_t data = int64_t(total) - reserved - int64_t(fats) * fatSize - rootSectors;
    if (data < 0) return -1;
    // Sectors left over after the last full cluster are dropped. The divisor must not be 0, so
    // callers refuse a zero cluster size before they get here.
    return data / sectPerCluster;
}

// A volume of Total sectors lies on an item of SectorsCount, or was cut
// short in its data area (an image cut before its end, a disk copied onto a
// smaller one): then its boot sector, FATs and root directory are all on the
// item, and it is read up to the item's end.
bool FitsOrCutInData(uint32_t Total, uint32_t Reserved, uint32_t Fats, uint32_t FatSize, uint32_t RootSectors,
                     int64_t SectorsCount) {
    if (Total <= SectorsCount) return true;
    // The comparison is strict, so at least one sector of the data area must be on the item too.
    return int64_t(Reserved) + int64_t(Fats) * FatSize + RootSectors < SectorsCount;
}

// Bytes that a short name may not hold. Bytes of 0x80 and above, lower-case
// letters and the blank are allowed.
struct TInvalidCharSet {
    // One bit for each byte value: the upper three bits of the byte pick the word, the lower five
    // the bit. 0x2E, for example, is bit 14 of word 1.
    uint32_t Bits[8] = {};
    constexpr TInvalidCharSet() {
        auto set = [this](unsigned lo, unsigned hi) {
            for (unsigned c = lo; c <= hi; ++c) Bits[c >> 5] |= 1u << (c & 31);
        };
        set(0x00, 0x1F);
        set(0x22, 0x22);
        set(0x2A, 0x2C);
        set(0x2E, 0x2F);
        set(0x3A, 0x3F);
        set(0x5B, 0x5D);
        set(0x7C, 0x7C);
    }
    constexpr bool Has(uint8_t c) const { return (Bits[c >> 5] >> (c & 31)) & 1u; }
};
constexpr TInvalidCharSet InvalidChars;

bool DateWordValid(uint16_t d) {
    // The day is the low 5 bits, the month the next 4 and the year the top 7. The year needs no
    // test, since each of its values is a legal year from 1980 on.
    const unsigned day = d & 0x1F, month = (d >> 5) & 0x0F;
    return day >= 1 && month >= 1 && month <= 12;
}

bool TimeWordValid(uint16_t t) {
    // Seconds are stored in steps of two: 0x7D1C splits into 15 hours, 40 minutes and 28, which is
    // 15:40:56.
    const unsigned sec2 = t & 0x1F, minutes = (t >> 5) & 0x3F, hours = t >> 11;
    return sec2 <= 30 && hours <= 23 && minutes <= 59;
}

}  // namespace

bool IsFAT16BootRecordValid(const void* Sector, uint32_t BytesPerSector, int64_t SectorsCount) {
    const auto* s = static_cast<const uint8_t*>(Sector);
    // The sector's own size field must equal this value below, so refusing 0 here also keeps
    // RootDirSectors from dividing by zero.
    if (BytesPerSector == 0) return false;
    if (!JumpValid(s) || LE16(s + FATOffs::ReservedSectors) == 0 || LE16(s + FATOffs::BytesPerSector) != BytesPerSector ||
        LE16(s + FATOffs::RootEntries) == 0)
        return false;
    if (!MediaValid(B8(s, FATOffs::Media))) return false;
    const uint32_t small = LE16(s + FATOffs::SmallSectors), large = LE32(s + FATOffs::LargeSectors);
    // The 16-bit count wins when it is set; the 32-bit one serves volumes too large for it.
    const uint32_t total = small != 0 ? small : large;
    if (total == 0 || (small != 0 && large > SectorsCount)) return false;
    const uint32_t spc = B8(s, FATOffs::SectPerCluster), fats = B8(s, FATOffs::NumberOfFATs);
    if (spc > 128 || spc == 0 || fats < 1 || fats > 4) return false;
    const uint8_t sign = B8(s, FATOffs::ExBootSign16);
    if (sign != 0x28 && sign != 0x29) return false;
    // One cylinder, sectors per track times heads, must be smaller than the device. The product is
    // taken in 64 bits because two 16-bit factors can exceed a signed 32-bit int.
    if (int64_t(LE16(s + FATOffs::SectorsPerTrack)) * LE16(s + FATOffs::NumberOfHeads) >= SectorsCount) return false;
    const uint32_t fatSize = LE16(s + FATOffs::SectorsPerFAT16);
    if (fatSize == 0 || fatSize >= SectorsCount || !SignValid(s)) return false;
    if (!FitsOrCutInData(total, LE16(s + FATOffs::ReservedSectors), fats, fatSize, RootDirSectors(s), SectorsCount))
        return false;
    const int64_t clusters =
        DataClusters(total, LE16(s + FATOffs::ReservedSectors), fats, fatSize, RootDirSectors(s), spc);
    // The cluster count, not a type string, decides the FAT width. With 65536 sectors, 1 reserved,
    // two FATs of 64, 32 root sectors and 4 sectors per cluster, 65375 / 4 gives 16343 clusters,
    // which is FAT16. The count comes from the volume's stated size, so an image cut short keeps
    // its type. The -1 of DataClusters fails the lower bound.
    if (clusters < 4085 || clusters >= 65525) return false;
    return IsPowerOfTwo(spc);
}

bool IsFAT12BootRecordValid(const void* Sector, uint32_t BytesPerSector, int64_t SectorsCount) {
    const auto* s = static_cast<const uint8_t*>(Sector);
    if (BytesPerSector == 0) return false;
    if (!JumpValid(s) || LE16(s + FATOffs::ReservedSectors) == 0 || LE16(s + FATOffs::BytesPerSector) != BytesPerSector ||
        LE16(s + FATOffs::RootEntries) == 0 || !MediaValid(B8(s, FATOffs::Media)))
        return false;
    const uint32_t small = LE16(s + FATOffs::SmallSectors);
    // There is no fallback to the 32-bit count here, unlike in the FAT16 test.
    if (small == 0) return false;
    const uint32_t spc = B8(s, FATOffs::SectPerCluster), fats = B8(s, FATOffs::NumberOfFATs);
    if (spc > 128 || spc == 0 || fats < 1 || fats > 4 || !SignValid(s)) return false;
    const uint32_t fatSize = LE16(s + FATOffs::SectorsPerFAT16);
    if (fatSize == 0 || fatSize >= SectorsCount) return false;
    if (!FitsOrCutInData(small, LE16(s + FATOffs::ReservedSectors), fats, fatSize, RootDirSectors(s), SectorsCount))
        return false;
    const int64_t clusters =
        DataClusters(small, LE16(s + FATOffs::ReservedSectors), fats, fatSize, RootDirSectors(s), spc);
    // A 1.44 MB floppy has 2880 sectors, 1 reserved, two FATs of 9 and 14 root sectors, which
    // leaves 2847 clusters. The range has no lower limit of its own, so the -1 of DataClusters
    // needs the explicit test.
    if (clusters < 0 || clusters >= 4085) return false;
    if (fats * fatSize > small) return false;
    return IsPowerOfTwo(spc);
}

bool IsFAT32BootRecordValid(const void* Sector, uint32_t BytesPerSector, int64_t SectorsCount) {
    const auto* s = static_cast<const uint8_t*>(Sector);
    if (BytesPerSector == 0) return false;
    if (!JumpValid(s) || LE16(s + FATOffs::ReservedSectors) == 0 || LE16(s + FATOffs::BytesPerSector) != BytesPerSector ||
        !MediaValid(B8(s, FATOffs::Media)))
        return false;
    // These 16-bit fields are zero on FAT32. The FAT12 and FAT16 tests demand a non-zero root
    // entry count, so this keeps the types apart.
    if (LE16(s + FATOffs::RootEntries) != 0 || LE16(s + FATOffs::SmallSectors) != 0 ||
        LE16(s + FATOffs::SectorsPerFAT16) != 0)
        return false;
    const uint32_t large = LE32(s + FATOffs::LargeSectors);
    const uint32_t spc = B8(s, FATOffs::SectPerCluster);
    if (large == 0 || spc > 128 || spc == 0) return false;
    const uint32_t fats = B8(s, FATOffs::NumberOfFATs), fatSize = LE32(s + FATOffs::SectorsPerFAT32);
    // The root directory is an ordinary cluster chain on FAT32, so it takes no fixed sectors and
    // counts as 0.
    if (!FitsOrCutInData(large, LE16(s + FATOffs::ReservedSectors), fats, fatSize, 0, SectorsCount)) return false;
    if (int64_t(fats) * fatSize >= large || fatSize >= SectorsCount || LE32(s + FATOffs::RootCluster) >= large ||
        fats != 2)
        return false;
    const uint8_t sign = B8(s, FATOffs::ExBootSign32);
    if (sign != 0x28 && sign != 0x29) return false;
    if (int64_t(LE16(s + FATOffs::SectorsPerTrack)) * LE16(s + FATOffs::NumberOfHeads) >= SectorsCount) return false;
    // Demands the usual layout, with FSInfo in sector 1 and the backup boot sector in sector 6; a
    // volume that places them elsewhere is refused.
    if (LE16(s + FATOffs::BackUpBoot) != 6 || LE16(s + FATOffs::FSINFO_Sector) != 1 || !SignValid(s)) return false;
    const int64_t clusters = DataClusters(large, LE16(s + FATOffs::ReservedSectors), fats, fatSize, 0, spc);
    if (clusters < 65525) return false;
    return IsPowerOfTwo(spc);
}

bool IsFSInfoSectorValid(const void* Sector, int64_t Limit) {
    const auto* s = static_cast<const uint8_t*>(Sector);
    // The hints are unsigned 32-bit values widened to the signed 64-bit Limit, so a large hint is
    // not taken for a negative one.
    return LE32(s) == 0x41615252 && LE32(s + 484) == 0x61417272 && LE32(s + 488) < Limit && LE32(s + 492) < Limit &&
           LE32(s + 508) == 0xAA550000;
}

bool IsPartitionTableValid(const void* Sector, uint32_t SectorNumber, int64_t SectorsCount) {
    const auto* s = static_cast<const uint8_t*>(Sector);
    if (LE16(s + 510) != 0xAA55) return false;
    struct TInterval {
        uint32_t S, E;
    } iv[4];
    bool used = false;
    for (int i = 0; i < 4; ++i) {
        // Four entries of 16 bytes start at 446; the last ends at 509, just before the signature.
        const uint8_t* e = s + 446 + 16 * i;
        const uint8_t system = e[4];
        const uint32_t rel = LE32(e + 8), count = LE32(e + 12);
        if (system == 0x05 || system == 0x0F) {
            // An extended entry points at a chain of its own; here it only
            // has to lie on the device.
            if (rel >= SectorsCount || int64_t(rel) + count > SectorsCount) return false;
            // An empty interval keeps the extended entry out of the overlap test below, while the
            // flag still counts the table as used.
            iv[i] = {SectorNumber, SectorNumber};
            used = true;
        } else {
            // Both sums are 32-bit and may wrap; the order tests below catch that. With
            // SectorNumber 63 and rel 0xFFFFFFF0 the start becomes 47, which is below 63.
            iv[i].S = SectorNumber + rel;
            iv[i].E = iv[i].S + count;
        }
        if (iv[i].S < SectorNumber || iv[i].S >= SectorsCount || iv[i].E > SectorsCount || iv[i].S > iv[i].E)
            return false;
        // A partition that starts at the table's own sector would cover the table. An unused
        // entry, with both values 0, gives an empty interval here and passes.
        if (iv[i].S == SectorNumber && iv[i].E != iv[i].S) return false;
    }
    for (int a = 0; a < 4; ++a) {
        if (iv[a].S == iv[a].E) continue;
        used = true;
        for (int b = a + 1; b < 4; ++b) {
            if (iv[b].S == iv[b].E) continue;
            // The ends are exclusive, so neighbours may touch: 63 to 1063 and 1063 to 2063 do not
            // overlap.
            if (iv[a].S < iv[b].E && iv[b].S < iv[a].E) return false;
        }
    }
    // A sector that has the signature but four empty entries is not a partition table.
    return used;
}

namespace {

int32_t CheckEntry(const uint8_t* e, bool CheckDates, bool CheckTimes, uint32_t UnitSize, int64_t MaxUnits,
                   bool LabelMayNameCluster) {
    if (e[0] == 0) return FAT_ENTRY_EMPTY;
    const uint8_t attr = e[FATOffs::Attr];
    // Must come before the name and attribute tests, because a long-name piece holds UTF-16 text
    // where a short entry has its name, dates and length.
    if (attr == ATTR_LONG_NAME) return FAT_ENTRY_LONG_NAME;
    if (attr > 0x3F) return FAT_ENTRY_INVALID;
    // A leading dot belongs to "." and "..", and 0x05 stands for a real first byte of 0xE5. The
    // deletion mark 0xE5 is not in the table, so deleted entries go through the same tests.
    if (InvalidChars.Has(e[0]) && e[0] != 0x2E && e[0] != 0x05) return FAT_ENTRY_INVALID;
    if (InvalidChars.Has(e[1]) && e[1] != 0x2E) return FAT_ENTRY_INVALID;
    for (int i = 2; i < 11; ++i)
        if (InvalidChars.Has(e[i])) return FAT_ENTRY_INVALID;
    if (CheckDates) {
        const uint16_t acc = LE16(e + FATOffs::LstAccDate), cr = LE16(e + FATOffs::CrDate);
        const uint16_t wr = LE16(e + FATOffs::WrDate);
        // A date of 0 is "not set": cameras without a clock write it.
        if ((acc != 0 && !DateWordValid(acc)) || (cr != 0 && !DateWordValid(cr)) || (wr != 0 && !DateWordValid(wr)))
            return FAT_ENTRY_INVALID;
    }
    if (CheckTimes) {
        if (!TimeWordValid(LE16(e + FATOffs::CrTime)) || !TimeWordValid(LE16(e + FATOffs::WrTime)) ||
            e[FATOffs::CrtTimeTenth] > 200)
            return FAT_ENTRY_INVALID;
    }
    const uint16_t high = LE16(e + FATOffs::High_cl), low = LE16(e + FATOffs::First_cl);
    if (!LabelMayNameCluster && (attr & ATTR_VOLUME_ID) && (high != 0 || low != 0)) return FAT_ENTRY_INVALID;
    // Guards the division below. Empty and long-name entries have already been answered, so they
    // keep their codes even with a zero unit.
    if (UnitSize == 0) return FAT_ENTRY_INVALID;
    const uint32_t cluster = (uint32_t(high) << 16) | low;
    // A Length of 1000000 with a UnitSize of 512 gives 1953, so MaxUnits must be at least 1954.
    if (int64_t(LE32(e + FATOffs::Length) / UnitSize) < MaxUnits && int64_t(cluster) < MaxUnits) return FAT_ENTRY_VALID;
    return FAT_ENTRY_INVALID;
}

}  // namespace

int32_t CheckFATFileDescriptor(const void* Entry, bool CheckDates, bool CheckTimes, uint32_t UnitSize,
                               int64_t MaxUnits) {
    return CheckEntry(static_cast<const uint8_t*>(Entry), CheckDates, CheckTimes, UnitSize, MaxUnits, false);
}

bool IsFATLabelWithCluster(const void* Entry, bool CheckDates, bool CheckTimes, uint32_t UnitSize, int64_t MaxUnits) {
    const auto* e = static_cast<const uint8_t*>(Entry);
    const uint8_t attr = e[FATOffs::Attr];
    // The long-name attribute includes the volume-label bit, so it has to be excluded by name.
    if (e[0] == FAT_DELETED_MARK || attr == ATTR_LONG_NAME || !(attr & ATTR_VOLUME_ID) ||
        (LE16(e + FATOffs::High_cl) == 0 && LE16(e + FATOffs::First_cl) == 0))
        return false;
    // The flag lifts just the rule that a label has no cluster; the cluster and length must still
    // be in range.
    return CheckEntry(e, CheckDates, CheckTimes, UnitSize, MaxUnits, true) == FAT_ENTRY_VALID;
}

bool IsFATFolderSector(const void* Buffer, bool CheckDates, bool CheckTimes, uint32_t Size, int64_t MaxUnits) {
    const auto* b = static_cast<const uint8_t*>(Buffer);
    const uint32_t n = Size / FAT_DIR_ENTRY_SIZE;
    if (n == 0) return false;
    bool hasValid = false;
    uint32_t longNames = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* e = b + size_t(i) * FAT_DIR_ENTRY_SIZE;
        switch (CheckFATFileDescriptor(e, CheckDates, CheckTimes, Size, MaxUnits)) {
            case FAT_ENTRY_INVALID:
                // A deleted entry may hold anything (Windows zeroes the
                // attribute and name bytes of the long-name pieces it
                // deletes): it costs only itself.
                if (e[0] == FAT_DELETED_MARK) break;
                // Some formatters give the label a cluster and a length. Such
                // an entry is passed over, not counted: alone it makes no
                // folder (text ending in zeros could look like one).
                if (IsFATLabelWithCluster(e, CheckDates, CheckTimes, Size, MaxUnits)) break;
                // One bad live entry rejects the whole sector.
                return false;
            case FAT_ENTRY_VALID:
                // "." and ".." belong in the first two places only, ".." never first.
                if (i == 0 && e[1] == '.') return false;
                if (i >= 2 && (e[0] == '.' || e[1] == '.')) return false;
                // An entry without a write date is kept, but makes a folder
                // only when it names a cluster: a line of text that ends in
                // zeros reads as an undated entry of cluster 0.
                if (CheckDates && LE16(e + FATOffs::WrDate) == 0 && LE16(e + FATOffs::High_cl) == 0 &&
                    LE16(e + FATOffs::First_cl) == 0)
                    break;
                hasValid = true;
                break;
            case FAT_ENTRY_LONG_NAME:
                ++longNames;
                break;
            // An empty entry does not end the scan, so data after it must still pass as entries.
            default:
                break;
        }
    }
    // A sector filled with long-name pieces can be the middle of a folder. With 16 entries all 16
    // must be pieces; 15 and an empty one do not pass.
    return hasValid || longNames == n;
}

bool IsFATFolderFirstSector(const void* Buffer) {
    const auto* b = static_cast<const uint8_t*>(Buffer);
    // The blanks are part of the comparison, so a longer name that starts with a dot does not
    // match.
    return std::memcmp(b, ".       ", 8) == 0 && std::memcmp(b + 32, "..      ", 8) == 0 &&
           (b[FATOffs::Attr] & ATTR_DIRECTORY) && (b[32 + FATOffs::Attr] & ATTR_DIRECTORY);
}

TDateTime FATDateTimeToDateTime(uint16_t Date, uint16_t Time) {
    TDateTime datePart = 0;
    // 0x5A21 splits into 45, 1 and 1, which is 2025-01-01. A date of 0 has month 0, cannot be
    // encoded and takes the fallback.
    if (!TryEncodeDateTime(1980 + (Date >> 9), (Date >> 5) & 0x0F, Date & 0x1F, 0, 0, 0, 0, datePart))
        TryEncodeDateTime(1980, 1, 1, 0, 0, 0, 0, datePart);
    const unsigned hours = Time >> 11, minutes = (Time >> 5) & 0x3F, seconds = 2 * (Time & 0x1F);
    TDateTime timePart = 0;
    // The time is a fraction of a day: 15:40:56 is 56456 / 86400, about 0.653. An impossible time
    // leaves 0 and does not spoil the date.
    if (hours < 24 && minutes < 60 && seconds < 60) timePart = (hours * 3600.0 + minutes * 60.0 + seconds) / 86400.0;
    return datePart + timePart;
}

uint8_t FATShortNameCheckSum(const void* NameAndExt) {
    const auto* p = static_cast<const uint8_t*>(NameAndExt);
    uint8_t sum = 0;
    // Rotates the sum right by one bit, then adds the next byte modulo 256, so the order of bytes
    // matters. After 0x41 the sum is 0x41; with 0x42 it becomes 0xA0 + 0x42 = 0xE2.
    for (int i = 0; i < 11; ++i) sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + p[i]);
    return sum;
}

namespace {

// Ranks run from 1 to 8. Odd ranks are the raw or deleted descriptors, and
// IsFATFileDescriptorPreferred relies on that parity.
int DescriptorRank(const TFATFileDescriptor& d) {
    int rank;
    if (d.Attr & (FAT_FILE_RAW | FAT_FILE_DELETED))
        rank = (d.Attr & FAT_FILE_UNKNOWN) ? 1 : 3;
    else
        rank = (d.Attr & FAT_FILE_UNKNOWN) ? 2 : 4;
    // Adding 4 keeps the parity and outweighs the rest: a deleted, unknown entry without a
    // cross-link (5) beats a live, known one with it (4).
    if (!(d.Attr & FAT_FILE_DISK_FAT_XLINK)) rank += 4;
    return rank;
}

// With the date in the high half, comparing two stamps as numbers orders them by date and then by
// time.
inline uint32_t Stamp(uint16_t date, uint16_t time) { return (uint32_t(date) << 16) | time; }

}  // namespace

bool IsFATFileDescriptorPreferred(const TFATFileDescriptor& Owner, const TFATFileDescriptor& Candidate) {
    const int ro = DescriptorRank(Owner), rc = DescriptorRank(Candidate);
    if (ro != rc) return rc > ro;
    // With equal ranks the owner stays when both are live (even rank) or when either is raw; dates
    // decide just between deleted entries.
    if ((ro & 1) == 0 || ((Owner.Attr | Candidate.Attr) & FAT_FILE_RAW)) return false;
    // Two deleted entries of one rank: the newer one wins.
    if ((Owner.ADate != 0 || Candidate.ADate != 0) && Owner.ADate != Candidate.ADate)
        return Candidate.ADate > Owner.ADate;
    const uint32_t om = Stamp(Owner.MDate, Owner.MTime), cm = Stamp(Candidate.MDate, Candidate.MTime);
    if ((om != 0 || cm != 0) && om != cm) return cm > om;
    const uint32_t oc = Stamp(Owner.CDate, Owner.CTime), cc = Stamp(Candidate.CDate, Candidate.CTime);
    if ((oc != 0 || cc != 0) && oc != cc) return cc > oc;
    // On a full tie the owner keeps the cluster, so the entry that came first wins.
    return false;
}
