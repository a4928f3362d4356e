/*
 * Keeps a stream's runs as a flat vector and answers where a logical cluster lies. AddRun,
 * AddHfsExtents and the methods that take whole lists fill the vector, and MapPosition looks a
 * cluster up in it. They share m_iPartsEnd, which has to stay the largest end of the parts held:
 * were it too low, AddRun would append a part that overlaps or precedes one already there.
 */
#include "ravelcore/PhysicalRunList.h"

#include <algorithm>

#include "ravelcore/AdapterState.h"

namespace ravelcore {

void CPhysicalRunList::Clear() {
    m_oStreamName.clear();
    m_iDataSize = 0;
    m_oSectors.clear();
    m_iPartsEnd = 0;
}

void CPhysicalRunList::SetParts(TSectorsList parts) {
    m_oSectors = std::move(parts);
    RecountEnd();
}

void CPhysicalRunList::AppendParts(const TSectorsList& parts) {
    m_oSectors.insert(m_oSectors.end(), parts.begin(), parts.end());
    for (const tag_sectors& s : parts) m_iPartsEnd = std::max(m_iPartsEnd, PartEnd(s.iLogicalCluster, s.iClusterCount));
}

void CPhysicalRunList::CopyPartsFrom(const CPhysicalRunList& other) {
    m_oSectors = other.m_oSectors;
    m_iPartsEnd = other.m_iPartsEnd;
}

// Takes the maximum over the whole list, since SetParts accepts parts in any order and the last
// one need not end furthest.
void CPhysicalRunList::RecountEnd() {
    m_iPartsEnd = 0;
    for (const tag_sectors& s : m_oSectors) m_iPartsEnd = std::max(m_iPartsEnd, PartEnd(s.iLogicalCluster, s.iClusterCount));
}

void CPhysicalRunList::AddRun(uint64_t logical, uint64_t physical, uint64_t count) {
    if (count == 0) return;
    const tag_sectors part{logical, physical, count};
    const uint64_t end = PartEnd(logical, count);
    if (m_iPartsEnd <= logical) {
        // Every part ends at or before the new one: the walk would pass them all.
        m_oSectors.push_back(part);
        m_iPartsEnd = end;
        return;
    }
    for (auto it = m_oSectors.begin(); it != m_oSectors.end(); ++it) {
        if (it->iLogicalCluster >= end) {
            // The recorded end still holds: the part at this place starts at or after the new
            // one's end.
            m_oSectors.insert(it, part);
            return;
        }
        if (PartEnd(it->iLogicalCluster, it->iClusterCount) <= logical) continue;
        // Overlap: the longer part stays.
        if (it->iClusterCount < count) {
            *it = part;
            // The replaced part may have set the end: {10, 700, 5} ends at 15, but a longer {4,
            // 300, 8} that takes its place ends at 12.
            RecountEnd();
        }
        return;
    }
    m_oSectors.push_back(part);
    m_iPartsEnd = std::max(m_iPartsEnd, end);
}

void CPhysicalRunList::AddHfsExtents(const uint8_t* descriptors) {
    uint64_t running = 0;
    for (size_t i = 0; i < HFS_EXTENT_DESCRIPTORS; ++i) {
        const uint32_t start = ReadBigEndianU32(descriptors + 8 * i);
        const uint32_t count = ReadBigEndianU32(descriptors + 8 * i + 4);
        if (start == 0 && count == 0) break;
        // Descriptors (100, 4), (50, 2), (0, 0) give the parts {0, 100, 4} and {4, 50, 2}.
        m_oSectors.push_back({running, start, count});
        running += count;
        m_iPartsEnd = std::max(m_iPartsEnd, running);
    }
}

bool CPhysicalRunList::MapPosition(uint64_t logical, uint64_t wanted, uint64_t& physical, uint64_t& count) const {
    auto holds = [&](const tag_sectors& s) {
        return s.iLogicalCluster <= logical && logical - s.iLogicalCluster < s.iClusterCount;
    };
    // Parts are in logical order: the last one that starts at or before the
    // cluster is the one to look at. Lists built out of order (SetParts) or
    // holding overlaps (merged streams) are searched whole when it misses.
    auto after = std::upper_bound(m_oSectors.begin(), m_oSectors.end(), logical,
                                  [](uint64_t l, const tag_sectors& s) { return l < s.iLogicalCluster; });
    auto found = m_oSectors.end();
    if (after != m_oSectors.begin() && holds(*(after - 1)))
        found = after - 1;
    else
        found = std::find_if(m_oSectors.begin(), m_oSectors.end(), holds);
    if (found == m_oSectors.end()) return false;
    // With the part {10, 500, 8}, logical 13 and 10 wanted, the offset is 3, physical 503 and
    // count 5, the rest of the part.
    const uint64_t offset = logical - found->iLogicalCluster;
    physical = found->iPhysicalCluster + offset;
    count = std::min(found->iClusterCount - offset, wanted);
    return true;
}

}  // namespace ravelcore
