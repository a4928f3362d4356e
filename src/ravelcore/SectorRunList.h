// A set of 64-bit positions (sectors or blocks) held as sorted runs: the
// sectors of the assembled volume still to search for a boot sector, and
// the visited areas of a reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ravelcore {

// One run [iStartPos, iEndPos).
struct tag_runlistpart {
    uint64_t iStartPos = 0;
    uint64_t iEndPos = 0;

    bool operator==(const tag_runlistpart&) const = default;
};

// After every operation but AppendFrom the runs are sorted, non-empty,
// neither overlapping nor touching, and m_iCount is the number of positions
// in them; Clear empties the runs and leaves both counters.
class CSectorRunList {
public:
    // One run [0, n).
    void Reset(uint64_t n);
    void Clear() {
        m_oParts.clear();
        m_bNormal = true;
    }
    // [start, start + length), merging; then a recount. A range that would
    // pass the end of the 64-bit range ends there.
    void AddRange(uint64_t start, uint64_t length);
    void RemoveRange(uint64_t start, uint64_t length);
    void AddPosition(uint64_t position);
    void RemovePosition(uint64_t position);
    bool Contains(uint64_t position) const;
    // The lowest position; false when there is none.
    bool GetFirstPosition(uint64_t& position) const;
    uint64_t GetLastPosition() const { return m_iLastPos; }
    uint64_t GetCount() const { return m_iCount; }
    // Appends copies of the other list's runs as they are; counters unchanged.
    void AppendFrom(const CSectorRunList& other);

    const std::vector<tag_runlistpart>& Parts() const { return m_oParts; }

private:
    // The first run whose end is above the position.
    std::vector<tag_runlistpart>::iterator FirstEndingAfter(uint64_t position);
    std::vector<tag_runlistpart>::const_iterator FirstEndingAfter(uint64_t position) const;
    // Joins run i with the runs after it that overlap or touch it.
    void MergeFrom(size_t i);
    // Sorts and joins the runs after an AppendFrom that broke their order.
    void Normalize();
    void Recount();

    uint64_t m_iLastPos = 0;
    uint64_t m_iCount = 0;
    std::vector<tag_runlistpart> m_oParts;
    // False after an AppendFrom whose runs break the invariants: the next
    // change sorts and joins them first, and lookups walk every run.
    bool m_bNormal = true;
};

}  // namespace ravelcore
