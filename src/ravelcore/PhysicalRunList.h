// The physical runs of one stream of an item: the stream's logical clusters
// mapped to clusters of its file system, as parts sorted by logical cluster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Types.h"

namespace ravelcore {

// One part of a run list.
struct tag_sectors {
    uint64_t iLogicalCluster = 0;   // first cluster of the part inside the stream
    uint64_t iPhysicalCluster = 0;  // first cluster of the part inside the file system
    uint64_t iClusterCount = 0;     // length in clusters

    bool operator==(const tag_sectors&) const = default;
};
using TSectorsList = std::vector<tag_sectors>;

// An HFS+ extent record: eight descriptors of a 32-bit big-endian start
// block and a 32-bit big-endian block count.
inline constexpr size_t HFS_EXTENT_DESCRIPTORS = 8;
inline constexpr size_t HFS_EXTENT_RECORD_SIZE = 8 * HFS_EXTENT_DESCRIPTORS;

class CPhysicalRunList {
public:
    void SetName(const WideString& name) { m_oStreamName = name; }
    const WideString& GetName() const { return m_oStreamName; }
    void SetDataSize(int64_t size) { m_iDataSize = size; }
    int64_t GetDataSize() const { return m_iDataSize; }
    // Empty name, data size 0, no parts.
    void Clear();

    // Inserts a part in logical order. Of two overlapping parts only the
    // longer stays (the new one wins only when it is strictly longer); parts
    // are never split or joined. A count of 0 adds nothing.
    void AddRun(uint64_t logical, uint64_t physical, uint64_t count);
    // Appends the parts of an extent record (HFS_EXTENT_RECORD_SIZE bytes) at
    // a running logical cluster from 0, up to the first descriptor (0, 0).
    void AddHfsExtents(const uint8_t* descriptors);

    void GetParts(TSectorsList& parts) const { parts = m_oSectors; }
    const TSectorsList& Parts() const { return m_oSectors; }
    void SetParts(TSectorsList parts);
    // Appends parts as they stand, in their order: for parts that start at or
    // after the last one held, this is what a merge gives, without a copy.
    void AppendParts(const TSectorsList& parts);
    void CopyPartsFrom(const CPhysicalRunList& other);

    // The physical cluster of a logical one and how many clusters follow it
    // contiguously in its part, at most wanted; false when no part holds it.
    bool MapPosition(uint64_t logical, uint64_t wanted, uint64_t& physical, uint64_t& count) const;

private:
    void RecountEnd();

    WideString m_oStreamName;
    int64_t m_iDataSize = 0;
    TSectorsList m_oSectors;
    // The largest end of any part: a part that starts at or after it goes at
    // the end without a walk, so that runs added in order cost no more than
    // appending them.
    uint64_t m_iPartsEnd = 0;
};

// The first cluster after a part; parts that would pass the end of the
// 64-bit range end there.
inline uint64_t PartEnd(uint64_t start, uint64_t count) {
    return count > UINT64_MAX - start ? UINT64_MAX : start + count;
}

}  // namespace ravelcore
