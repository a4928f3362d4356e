/*
 * Checks cluster ranges against the volume, reads them through the adapter state's volume, and
 * decodes mapping pairs into runs sorted by VCN. CNtfsCluster reads by LCN into its own buffer or
 * the caller's. CNtfsRunList starts with Init and grows by AddExtent; its ReadBytes goes through
 * ReadVcns to plain runs or to LoadUnit, which keeps one decompressed unit for the next call. A
 * change to the runs must drop that unit, and reads change the list's state, so two threads cannot
 * share one list without a lock.
 */
#include "ravelcore/NtfsCluster.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/ntfs/QnNTfsLZNT1.h"
#include "platform/ByteOrder.h"
#include "ravelcore/AdapterState.h"
#include "ravelcore/DebugAssert.h"

namespace ravelcore {

namespace {

// Fields of an attribute record header.
constexpr uint32_t kNonResidentOffset = 8;
constexpr uint32_t kFlagsOffset = 12;
constexpr uint32_t kIdOffset = 14;
constexpr uint32_t kFirstVcnOffset = 16;
constexpr uint32_t kLastVcnOffset = 24;
constexpr uint32_t kMappingPairsOffset = 32;
constexpr uint32_t kCompressionUnitOffset = 34;
constexpr uint32_t kNonResidentHeader = 64;
constexpr uint16_t kCompressedFlag = 0x0001;
// Units larger than this are not NTFS's and are refused.
constexpr uint64_t kLargestUnitBytes = 1 << 20;

// Relies on the order of TNtfsRead's values, ok below damaged below failed; a new value must be
// placed by severity.
TNtfsRead Worse(TNtfsRead a, TNtfsRead b) { return a > b ? a : b; }

}  // namespace

// Answers ok or damaged, never failed: callers check the cluster range first, so a refused read is
// taken as unreadable sectors.
TNtfsRead ReadVolumeSectors(uint64_t base, uint64_t sector, uint64_t count, void* buffer, uint64_t size) {
    return AdapterState().volume.ReadSectors(base, sector, count, buffer, size) ? TNtfsRead::ok : TNtfsRead::damaged;
}

// CNtfsCluster

CNtfsCluster::CNtfsCluster(const CNtfsFileSystem* volume) : m_pVolume(volume) {}

CNtfsCluster::CNtfsCluster(const CNtfsFileSystem* volume, uint64_t lcn) : m_pVolume(volume) {
    // A count of 0 falls back to the default count, still 1 here, so one cluster is read.
    m_bLoaded = ReadClusters(lcn);
}

CNtfsCluster::CNtfsCluster(const CNtfsFileSystem* volume, uint64_t lcn, uint32_t count) : m_pVolume(volume) {
    m_iLcn = lcn;
    m_iDefaultCount = count == 0 ? 1 : count;
    m_bLoaded = Reload();
}

bool CNtfsCluster::GetClusterSize(uint32_t& bytes) const {
    if (!m_bReady) return false;
    RC_ASSERT(m_pVolume != nullptr);
    return m_pVolume && m_pVolume->GetClusterSize(bytes);
}

// Leaves the reader's position, count and last result alone. Failed means that nothing was read
// and the buffer is untouched.
TNtfsRead CNtfsCluster::ReadInto(uint64_t lcn, uint64_t count, uint8_t* buffer, uint64_t size) {
    uint32_t cluster = 0;
    if (!GetClusterSize(cluster)) return TNtfsRead::failed;
    const uint64_t perCluster = cluster / NTFS_IO_SECTOR;
    const uint64_t clusters = m_pVolume->GetClusterCount();
    // Testing lcn first keeps the subtraction from wrapping: with 1000 clusters, lcn 998 and count
    // 3 fail, as 3 > 2. Passing also bounds the products below by the volume's size.
    if (lcn > clusters || count > clusters - lcn) return TNtfsRead::failed;
    const uint64_t bytes = count * cluster;
    if (size < bytes || (bytes && !buffer)) return TNtfsRead::failed;
    if (bytes == 0) return TNtfsRead::ok;
    std::memset(buffer, 0, bytes);
    const uint64_t first = lcn * perCluster;
    const uint64_t sectors = count * perCluster;
    const uint64_t base = m_pVolume->m_iStartSector;
    if (ReadVolumeSectors(base, first, sectors, buffer, bytes) == TNtfsRead::ok) return TNtfsRead::ok;
    // Sector by sector, so that every readable sector is kept.
    TNtfsRead result = TNtfsRead::ok;
    for (uint64_t s = 0; s < sectors; ++s) {
        uint8_t* slice = buffer + s * NTFS_IO_SECTOR;
        if (ReadVolumeSectors(base, first + s, 1, slice, NTFS_IO_SECTOR) != TNtfsRead::ok) {
            // A failed read may have left part of its bytes behind, so the slice is cleared again.
            std::memset(slice, 0, NTFS_IO_SECTOR);
            result = TNtfsRead::damaged;
        }
    }
    return result;
}

// The request is stored before any check, so Reload repeats it even after a failure. m_eLastRead
// starts as failed to cover the early returns.
bool CNtfsCluster::ReadClusters(uint64_t lcn, uint32_t count) {
    if (count == 0) count = m_iDefaultCount;
    m_iLcn = lcn;
    m_iDefaultCount = count;
    m_eLastRead = TNtfsRead::failed;
    uint32_t cluster = 0;
    if (!GetClusterSize(cluster)) return false;
    const uint64_t clusters = m_pVolume->GetClusterCount();
    if (lcn > clusters || count > clusters - lcn) return false;
    const uint64_t bytes = uint64_t(count) * cluster;
    // The buffer only grows. The old one is freed before the new one is allocated, and the
    // capacity drops to 0 so that a failed allocation does not leave a size without memory.
    if (m_iCapacity < bytes) {
        m_pData.reset();
        m_iCapacity = 0;
        m_pData.reset(new (std::nothrow) uint8_t[bytes]);
        if (!m_pData) return false;
        m_iCapacity = bytes;
    }
    m_eLastRead = ReadInto(lcn, count, m_pData.get(), m_iCapacity);
    return m_eLastRead == TNtfsRead::ok;
}

bool CNtfsCluster::Reload() {
    if (!m_bReady) return false;
    return ReadClusters(m_iLcn, m_iDefaultCount);
}

TNtfsRead CNtfsCluster::ReadRunChecked(uint64_t lcn, uint64_t count, uint32_t type, uint8_t* buffer, uint64_t size,
                                       uint64_t& bytes) {
    uint32_t cluster = 0;
    if (!GetClusterSize(cluster) || count > UINT64_MAX / cluster) return m_eLastRead = TNtfsRead::failed;
    const uint64_t wanted = count * cluster;
    if (type == NTFS_RUN_SPARSE) {
        // A sparse run reads no clusters, so lcn is not checked and a short buffer just shortens
        // the fill: 4 clusters of 4096 into 10000 bytes give 10000. A data run would fail there,
        // since ReadInto wants room for all 16384.
        bytes = std::min(wanted, size);
        if (bytes && !buffer) return m_eLastRead = TNtfsRead::failed;
        if (bytes) std::memset(buffer, 0, bytes);
        return m_eLastRead = TNtfsRead::ok;
    }
    if (type != NTFS_RUN_DATA) return m_eLastRead = TNtfsRead::failed;
    m_eLastRead = ReadInto(lcn, count, buffer, size);
    if (m_eLastRead != TNtfsRead::failed) bytes = wanted;
    return m_eLastRead;
}

bool CNtfsCluster::ReadRun(uint64_t lcn, uint32_t count, uint32_t type, uint8_t* buffer, uint32_t size,
                           uint32_t& bytes) {
    uint64_t done = 0;
    const TNtfsRead result = ReadRunChecked(lcn, count, type, buffer, size, done);
    // The cast loses nothing: a sparse fill is capped at size, and ReadInto refuses data larger
    // than size. A damaged read sets bytes although the answer is false.
    if (result != TNtfsRead::failed) bytes = uint32_t(done);
    return result == TNtfsRead::ok;
}

bool CNtfsCluster::ReadRunItem(const _tag_runlistitem& item, uint8_t* buffer, uint32_t size, uint32_t& bytes) {
    // A length that does not fit the count is refused, never cut.
    if (item.iLcn < 0 || item.iLength < 0 || uint64_t(item.iLength) > UINT32_MAX) return false;
    return ReadRun(uint64_t(item.iLcn), uint32_t(item.iLength), item.iType, buffer, size, bytes);
}

bool CNtfsCluster::CopyData(uint8_t* buffer, uint32_t size, uint32_t& bytes) const {
    if (!m_pData) return false;
    // The limit is the capacity, not the last read's size: after reading 4 clusters and then 1,
    // the bytes past the first cluster still come from the earlier read.
    bytes = uint32_t(std::min<uint64_t>(size, m_iCapacity));
    if (bytes) std::memcpy(buffer, m_pData.get(), bytes);
    return true;
}

// CNtfsRunList

CNtfsRunList::CNtfsRunList(const CNtfsFileSystem* volume, const uint8_t* record) : m_pVolume(volume) {
    Init(record);
}

// Keeps the pointer, not a copy: Decode reads through m_pRecord, so the caller's buffer must stay
// valid for as long as Decode may be called on it.
bool CNtfsRunList::TakeRecord(const uint8_t* record) {
    m_pRecord = record;
    if (!record || LE32(record + 4) < kNonResidentHeader) return false;
    return true;
}

// The list is emptied before the record is looked at, so a refused record leaves no old runs.
// Pairs that fail partway leave the runs decoded so far, so the result must be checked.
bool CNtfsRunList::Init(const uint8_t* record) {
    Clear();
    m_iCompressionUnit = 0;
    m_iFirstVcn = 0;
    m_iLastVcn = -1;
    if (!TakeRecord(record)) return false;
    m_iFirstVcn = LEInt64(record + kFirstVcnOffset);
    m_iLastVcn = LEInt64(record + kLastVcnOffset);
    m_iType = LE32(record);
    m_iId = LE16(record + kIdOffset);
    // The byte is an exponent: 4 means 16 clusters, or 65536 bytes at 4096 per cluster. The test
    // against 16 comes first to keep the shift in range; at that cluster size 8 just reaches the
    // limit and 9 exceeds it.
    const uint8_t unit = record[kCompressionUnitOffset];
    if ((LE16(record + kFlagsOffset) & kCompressedFlag) && unit != 0) {
        uint32_t cluster = 0;
        if (!m_pVolume || !m_pVolume->GetClusterSize(cluster)) return false;
        if (unit > 16 || (uint64_t(cluster) << unit) > kLargestUnitBytes) return false;
        m_iCompressionUnit = 1u << unit;
    }
    return Decode(true);
}

bool CNtfsRunList::AddExtent(const uint8_t* record) {
    if (!record || LE32(record + 4) < kNonResidentHeader) return false;
    // The INT64_MAX test guards the + 1. Without the check that VCNs follow on, LookupVcn's binary
    // search would no longer hold.
    if (m_iLastVcn == INT64_MAX || LEInt64(record + kFirstVcnOffset) != m_iLastVcn + 1 || LE32(record) != m_iType)
        return false;
    // An extent that does not decode leaves the list as it was: runs past
    // the list's last VCN would break its order.
    const size_t count = m_oItems.size();
    const uint64_t total = m_iTotal;
    const uint8_t* previous = m_pRecord;
    // Decode works on m_pRecord, so the extent is swapped in first. m_iLastVcn needs no restoring,
    // as Decode sets it only on success.
    m_pRecord = record;
    if (Decode(false)) return true;
    m_oItems.resize(count);
    m_iTotal = total;
    m_pRecord = previous;
    return false;
}

bool CNtfsRunList::AppendRun(int64_t length, int64_t offset, bool hasOffset, int64_t& vcn, int64_t& lcn) {
    // A length of 0 or below ends the decode; so does a run that passes the
    // volume or the 64-bit range of cluster numbers.
    if (length <= 0 || vcn > INT64_MAX - length) return false;
    uint32_t type = NTFS_RUN_SPARSE;
    if (hasOffset) {
        // Offsets count from the previous data run's LCN: after a run at 1000, an offset of -200
        // gives 800. Sparse entries leave lcn alone, so the next offset still counts from the last
        // data run.
        if (__builtin_add_overflow(lcn, offset, &lcn)) return false;
        const uint64_t clusters = m_pVolume ? m_pVolume->GetClusterCount() : 0;
        if (lcn < 0 || uint64_t(lcn) > clusters || uint64_t(length) > clusters - uint64_t(lcn)) return false;
        type = NTFS_RUN_DATA;
    }
    m_oItems.push_back({vcn, lcn, length, type});
    vcn += length;
    m_iTotal += uint64_t(length);
    return true;
}

// Adds runs as it walks the pairs; a false return leaves those already added, which AddExtent then
// cuts off. With reset the VCNs count from 0, so a record for VCNs 100 to 149 fails the closing
// check, as 49 is not 149, and belongs in AddExtent.
bool CNtfsRunList::Decode(bool reset) {
    m_bMerged = false;
    // The cached unit was built from the old runs and may be cut short where new ones go on.
    ForgetUnit();
    const uint8_t* record = m_pRecord;
    if (!record || LE32(record + 4) < kNonResidentHeader || record[kNonResidentOffset] == 0) return false;
    const uint32_t end = LE32(record + 4);
    int64_t vcn = 0;
    if (reset) {
        m_oItems.clear();
    } else {
        vcn = LEInt64(record + kFirstVcnOffset);
    }
    m_iTotal = 0;
    // Each record's pairs start from LCN 0; each entry costs at least one
    // byte, so the walk ends within the record.
    int64_t lcn = 0;
    uint32_t at = LE16(record + kMappingPairsOffset);
    while (true) {
        if (at >= end) return false;
        const uint8_t header = record[at++];
        if (header == 0) break;
        // The low half counts length bytes, the high half offset bytes. The hex bytes 21 18 34 56
        // give 1 and 2: a length of 0x18, or 24 clusters, and an offset of 0x5634, or 22068. at is
        // at most end here, so end - at cannot wrap.
        const uint32_t lengthBytes = header & 0x0F, offsetBytes = header >> 4;
        if (lengthBytes > 8 || offsetBytes > 8 || lengthBytes + offsetBytes > end - at) return false;
        uint64_t length = 0, offset = 0;
        for (uint32_t i = 0; i < lengthBytes; ++i) length |= uint64_t(record[at + i]) << (8 * i);
        // A length whose top bit is set would be negative.
        if (lengthBytes && (record[at + lengthBytes - 1] & 0x80)) return false;
        at += lengthBytes;
        for (uint32_t i = 0; i < offsetBytes; ++i) offset |= uint64_t(record[at + i]) << (8 * i);
        // Sign-extends a short offset: the single byte F0 becomes -16. Eight bytes already fill
        // the value, and a shift by 64 would be undefined.
        if (offsetBytes && offsetBytes < 8 && (record[at + offsetBytes - 1] & 0x80))
            offset |= ~uint64_t(0) << (8 * offsetBytes);
        at += offsetBytes;
        // Only an entry without offset bytes is sparse: an offset of 0 is a
        // run at the previous LCN (LCN 0 itself for a first run, as $Boot's).
        if (!AppendRun(int64_t(length), int64_t(offset), offsetBytes != 0, vcn, lcn)) return false;
    }
    // The lengths must add up to the record's own last VCN: runs of 24 and 8 from VCN 0 need 31.
    // With no pairs and a last VCN of -1 the list is empty and valid.
    if (vcn - 1 != LEInt64(record + kLastVcnOffset)) return false;
    m_iLastVcn = vcn - 1;
    return true;
}

void CNtfsRunList::Clear() {
    m_oItems.clear();
    m_iTotal = 0;
    m_bMerged = false;
    ForgetUnit();
}

bool CNtfsRunList::GetRunCount(uint64_t& count) const {
    count = m_oItems.size();
    return true;
}

bool CNtfsRunList::GetTotalClusters(uint64_t& total) const {
    total = m_iTotal;
    return true;
}

bool CNtfsRunList::GetRun(uint64_t index, int64_t& lcn, int64_t& vcn, int64_t& length, uint32_t& type) const {
    const _tag_runlistitem* item = nullptr;
    if (!GetRunItem(index, item)) return false;
    lcn = item->iLcn;
    vcn = item->iVcn;
    length = item->iLength;
    type = item->iType;
    return true;
}

bool CNtfsRunList::GetRunItem(uint64_t index, const _tag_runlistitem*& item) const {
    RC_ASSERT(index < m_oItems.size());
    if (index >= m_oItems.size()) return false;
    // Points into m_oItems, so it holds only until the list changes; ReadBytes can change it too,
    // through MergeRuns.
    item = &m_oItems[index];
    return true;
}

bool CNtfsRunList::LookupVcn(int64_t vcn, int64_t& lcn, uint32_t& type, int64_t& left) const {
    // Items follow each other from VCN 0 on: the last one starting at or
    // before vcn is the only one that can hold it.
    auto it = std::upper_bound(m_oItems.begin(), m_oItems.end(), vcn,
                               [](int64_t v, const _tag_runlistitem& item) { return v < item.iVcn; });
    if (vcn < 0 || it == m_oItems.begin()) return false;
    const _tag_runlistitem& item = *(it - 1);
    if (vcn - item.iVcn >= item.iLength) return false;
    // For a run at VCN 16, LCN 500 and length 8, VCN 20 gives LCN 504 with 4 clusters left. For a
    // sparse run the LCN means nothing, so callers must test type first.
    lcn = item.iLcn + (vcn - item.iVcn);
    type = item.iType;
    left = item.iLength - (vcn - item.iVcn);
    return true;
}

// Joins neighbours that touch in both VCN and LCN: 4 clusters at LCN 100 and the next 4 at LCN 104
// become one read of 8. Two sparse runs in a row carry the same LCN and so stay apart. No VCN
// changes its cluster, so the cached unit stays valid.
void CNtfsRunList::MergeRuns() {
    if (m_bMerged || m_oItems.empty()) return;
    std::vector<_tag_runlistitem> merged;
    merged.push_back(m_oItems.front());
    for (size_t i = 1; i < m_oItems.size(); ++i) {
        _tag_runlistitem& current = merged.back();
        const _tag_runlistitem& next = m_oItems[i];
        int64_t end = 0, vcnEnd = 0, length = 0;
        if (next.iType == current.iType && !__builtin_add_overflow(current.iLcn, current.iLength, &end) &&
            end == next.iLcn && !__builtin_add_overflow(current.iVcn, current.iLength, &vcnEnd) &&
            next.iVcn == vcnEnd && !__builtin_add_overflow(current.iLength, next.iLength, &length))
            current.iLength = length;
        else
            merged.push_back(next);
    }
    m_oItems = std::move(merged);
    m_bMerged = true;
}

bool CNtfsRunList::ReadClusters(uint64_t lcn, uint64_t count, uint8_t* buffer, uint64_t& sectors) {
    uint32_t perCluster = 0;
    if (!m_pVolume || !m_pVolume->GetSectorsPerCluster(perCluster)) return false;
    const uint64_t clusters = m_pVolume->GetClusterCount();
    if (lcn > clusters || count > clusters - lcn) return false;
    sectors = count * perCluster;
    // AppendRun has already held data runs to the volume, so the list's own readers treat false as
    // damage.
    return ReadVolumeSectors(m_pVolume->m_iStartSector, lcn * perCluster, sectors, buffer,
                             sectors * NTFS_IO_SECTOR) == TNtfsRead::ok;
}

TNtfsRead CNtfsRunList::ReadPlainVcns(int64_t vcn, uint64_t count, uint8_t* buffer) {
    uint32_t cluster = 0;
    if (!m_pVolume || !m_pVolume->GetClusterSize(cluster)) return TNtfsRead::failed;
    TNtfsRead result = TNtfsRead::ok;
    while (count > 0) {
        int64_t lcn = 0, left = 0;
        uint32_t type = 0;
        // Each turn takes what is left of one run. Passing the last run fails the call, with the
        // buffer filled up to there.
        if (!LookupVcn(vcn, lcn, type, left)) return TNtfsRead::failed;
        const uint64_t n = std::min<uint64_t>(uint64_t(left), count);
        if (type == NTFS_RUN_DATA) {
            uint64_t sectors = 0;
            // Unreadable sectors come back as zeros: the read goes on.
            if (!ReadClusters(uint64_t(lcn), n, buffer, sectors)) result = TNtfsRead::damaged;
        } else {
            std::memset(buffer, 0, n * cluster);
        }
        vcn += int64_t(n);
        count -= n;
        buffer += n * cluster;
    }
    return result;
}

TNtfsRead CNtfsRunList::LoadUnit(int64_t unit) {
    // A cached unit answers with the result of its own load, so damage is reported on each read of
    // it.
    if (unit == m_iUnitLoaded) return m_eUnitRead;
    uint32_t cluster = 0;
    if (!m_pVolume || !m_pVolume->GetClusterSize(cluster)) return TNtfsRead::failed;
    const uint64_t unitBytes = uint64_t(m_iCompressionUnit) * cluster;
    m_oUnit.assign(unitBytes, 0);
    m_oStored.resize(unitBytes);
    // Forgotten until the load is complete, so that an early return does not leave overwritten
    // buffers marked as a loaded unit.
    ForgetUnit();
    // The unit as the run list holds it: its stored clusters in order, and
    // the sparse ones counted. A last unit may end with the run list.
    const int64_t first = unit * int64_t(m_iCompressionUnit);
    // With 16-cluster units and 40 mapped clusters, unit 2 covers VCN 32 to 39 only.
    const int64_t end = int64_t(std::min<uint64_t>(uint64_t(first) + m_iCompressionUnit, GetMappedClusters()));
    if (first >= end) return TNtfsRead::failed;
    TNtfsRead result = TNtfsRead::ok;
    uint64_t stored = 0, sparse = 0;
    for (int64_t vcn = first; vcn < end;) {
        int64_t lcn = 0, left = 0;
        uint32_t type = 0;
        if (!LookupVcn(vcn, lcn, type, left)) return TNtfsRead::failed;
        const uint64_t n = std::min<uint64_t>(uint64_t(left), uint64_t(end - vcn));
        if (type == NTFS_RUN_DATA) {
            uint64_t sectors = 0;
            if (!ReadClusters(uint64_t(lcn), n, m_oStored.data() + stored * cluster, sectors))
                result = TNtfsRead::damaged;
            stored += n;
        } else {
            sparse += n;
        }
        vcn += int64_t(n);
    }
    // No sparse clusters means raw data, a mix means compressed data, and none stored leaves the
    // zeros from assign. With 16-cluster units, 5 stored and 11 sparse clusters decompress from 5
    // clusters into 16.
    if (stored > 0 && sparse == 0) {
        // A unit that did not compress is stored as it is.
        std::memcpy(m_oUnit.data(), m_oStored.data(), stored * cluster);
    } else if (stored > 0) {
        // Whatever a damaged unit does not produce reads as zeros.
        NTFS_decompress(m_oStored.data(), m_oUnit.data(), uint32_t(stored * cluster), int32_t(unitBytes));
    }
    m_iUnitLoaded = unit;
    m_eUnitRead = result;
    return result;
}

TNtfsRead CNtfsRunList::ReadVcns(int64_t vcn, uint64_t count, uint8_t* buffer) {
    if (vcn < 0) return TNtfsRead::failed;
    if (m_iCompressionUnit == 0) return ReadPlainVcns(vcn, count, buffer);
    uint32_t cluster = 0;
    if (!m_pVolume || !m_pVolume->GetClusterSize(cluster)) return TNtfsRead::failed;
    TNtfsRead result = TNtfsRead::ok;
    while (count > 0) {
        const int64_t unit = vcn / m_iCompressionUnit;
        const uint64_t skip = uint64_t(vcn % m_iCompressionUnit);
        // VCN 20 with count 30 and 16-cluster units takes 12 clusters from unit 1 after skipping
        // 4, then 16 from unit 2 and 2 from unit 3.
        const uint64_t n = std::min<uint64_t>(m_iCompressionUnit - skip, count);
        // Every cluster asked for must lie inside the run list.
        const uint64_t mapped = GetMappedClusters();
        if (uint64_t(vcn) >= mapped || n > mapped - uint64_t(vcn)) return TNtfsRead::failed;
        const TNtfsRead unitRead = LoadUnit(unit);
        if (unitRead == TNtfsRead::failed) return unitRead;
        result = Worse(result, unitRead);
        std::memcpy(buffer, m_oUnit.data() + skip * cluster, n * cluster);
        vcn += int64_t(n);
        count -= n;
        buffer += n * cluster;
    }
    return result;
}

bool CNtfsRunList::ReadBytes(uint64_t offset, uint64_t count, uint8_t* buffer) {
    MergeRuns();
    uint32_t cluster = 0;
    if (!m_pVolume || !m_pVolume->GetClusterSize(cluster)) return false;
    if (offset % cluster != 0 || count % cluster != 0) return false;
    if (offset / cluster > uint64_t(INT64_MAX)) return false;
    // Damage answers false just as failure does, though the buffer is then filled; ReadVcns tells
    // them apart.
    return ReadVcns(int64_t(offset / cluster), count / cluster, buffer) == TNtfsRead::ok;
}

}  // namespace ravelcore
