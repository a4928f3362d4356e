/*
 * Keeps a set of positions as a vector of half-open runs and finds its place in it by binary
 * search, which works only while the runs are sorted and apart. AppendFrom may break that order
 * and then clears m_bNormal; each later edit calls Normalize before it searches, while the const
 * lookups fall back to a linear walk. Range edits finish with a full recount, single-position
 * edits adjust the count by one.
 */
#include "ravelcore/SectorRunList.h"

#include <algorithm>
#include <cstddef>

namespace ravelcore {

namespace {

// The end stops at UINT64_MAX instead of wrapping: a start 5 below it with length 10 ends at
// UINT64_MAX. As ends are exclusive, that last position is never inside a run.
uint64_t RangeEnd(uint64_t start, uint64_t length) {
    return length > UINT64_MAX - start ? UINT64_MAX : start + length;
}

}  // namespace

// Needs normal runs, whose ends ascend like their starts. With [0,5) and [8,12), position 4 gives
// the first run and 5 the second. The run found may begin after the position, so callers check its
// start too.
std::vector<tag_runlistpart>::iterator CSectorRunList::FirstEndingAfter(uint64_t position) {
    return std::upper_bound(m_oParts.begin(), m_oParts.end(), position,
                            [](uint64_t p, const tag_runlistpart& r) { return p < r.iEndPos; });
}

std::vector<tag_runlistpart>::const_iterator CSectorRunList::FirstEndingAfter(uint64_t position) const {
    return std::upper_bound(m_oParts.begin(), m_oParts.end(), position,
                            [](uint64_t p, const tag_runlistpart& r) { return p < r.iEndPos; });
}

// Reset(100) gives the run [0,100), count 100 and last position 99; with n = 0 no run is stored.
void CSectorRunList::Reset(uint64_t n) {
    m_oParts.clear();
    m_bNormal = true;
    if (n > 0) m_oParts.push_back({0, n});
    m_iCount = n;
    m_iLastPos = n - 1;
}

// Needs the runs from i on sorted by start. Touching runs join because of <=, and max keeps the
// longer end when one run lies inside another: [0,10), [3,5), [10,12) become [0,12).
void CSectorRunList::MergeFrom(size_t i) {
    size_t j = i + 1;
    while (j < m_oParts.size() && m_oParts[j].iStartPos <= m_oParts[i].iEndPos) {
        m_oParts[i].iEndPos = std::max(m_oParts[i].iEndPos, m_oParts[j].iEndPos);
        ++j;
    }
    m_oParts.erase(m_oParts.begin() + static_cast<std::ptrdiff_t>(i + 1), m_oParts.begin() + static_cast<std::ptrdiff_t>(j));
}

void CSectorRunList::Normalize() {
    if (m_bNormal) return;
    std::erase_if(m_oParts, [](const tag_runlistpart& r) { return r.iStartPos >= r.iEndPos; });
    // Sorting by start is enough: runs with equal starts may come in either order, since MergeFrom
    // keeps the larger end.
    std::sort(m_oParts.begin(), m_oParts.end(),
              [](const tag_runlistpart& a, const tag_runlistpart& b) { return a.iStartPos < b.iStartPos; });
    // The size is read anew each time because MergeFrom shrinks the vector.
    for (size_t i = 0; i < m_oParts.size(); ++i) MergeFrom(i);
    m_bNormal = true;
}

void CSectorRunList::Recount() {
    m_iCount = 0;
    for (const tag_runlistpart& r : m_oParts) m_iCount += r.iEndPos - r.iStartPos;
    // Sorted runs put the highest position in the last one. With no runs, m_iLastPos keeps its
    // earlier value.
    if (!m_oParts.empty()) m_iLastPos = m_oParts.back().iEndPos - 1;
}

// With [0,5) and [8,12), adding start 5, length 3 extends the first run to [0,8), which then
// touches the second and gives [0,12). A length of 0 adds nothing.
void CSectorRunList::AddRange(uint64_t start, uint64_t length) {
    Normalize();
    if (length > 0) {
        const uint64_t end = RangeEnd(start, length);
        // The first run that ends at or after the start: it overlaps or
        // touches the range, or lies wholly after it.
        auto it = std::lower_bound(m_oParts.begin(), m_oParts.end(), start,
                                   [](const tag_runlistpart& r, uint64_t s) { return r.iEndPos < s; });
        if (it == m_oParts.end() || it->iStartPos > end) {
            m_oParts.insert(it, {start, end});
        } else {
            // Moving the start down cannot reach the run before, which ends below start. Only a
            // raised end can meet other runs, so only that case merges.
            it->iStartPos = std::min(it->iStartPos, start);
            if (end > it->iEndPos) {
                it->iEndPos = end;
                MergeFrom(static_cast<size_t>(it - m_oParts.begin()));
            }
        }
    }
    Recount();
}

// With [0,5), [8,12), [20,30), removing start 3, length 22 (end 25) cuts the first run to [0,3),
// erases the second and leaves [25,30) of the third.
void CSectorRunList::RemoveRange(uint64_t start, uint64_t length) {
    Normalize();
    const uint64_t end = RangeEnd(start, length);
    if (start < end) {
        auto first = FirstEndingAfter(start);
        if (first != m_oParts.end() && first->iStartPos < end) {
            if (first->iStartPos < start && first->iEndPos > end) {
                // Inside one run: split it.
                const tag_runlistpart tail{end, first->iEndPos};
                // The end is changed before the insert, which may move the vector's storage and
                // invalidate first.
                first->iEndPos = start;
                m_oParts.insert(first + 1, tail);
            } else {
                if (first->iStartPos < start) {
                    // The part below start stays, so the erasing begins with the next run.
                    first->iEndPos = start;
                    ++first;
                }
                auto last = first;
                while (last != m_oParts.end() && last->iEndPos <= end) ++last;
                if (last != m_oParts.end() && last->iStartPos < end) last->iStartPos = end;
                m_oParts.erase(first, last);
            }
        }
    }
    Recount();
}

void CSectorRunList::AddPosition(uint64_t position) {
    if (position == UINT64_MAX) return;  // no run can end after it
    Normalize();
    // Also finds a run that ends exactly at the position, which can then be extended by one.
    auto it = std::lower_bound(m_oParts.begin(), m_oParts.end(), position,
                               [](const tag_runlistpart& r, uint64_t p) { return r.iEndPos < p; });
    if (it == m_oParts.end() || position + 1 < it->iStartPos) {
        m_oParts.insert(it, {position, position + 1});
        ++m_iCount;
        return;
    }
    if (it->iStartPos <= position && position < it->iEndPos) return;
    if (it->iStartPos == position + 1)
        it->iStartPos = position;
    else
        it->iEndPos = position + 1;  // it ends at the position
    ++m_iCount;
    // Filling a gap of one joins two runs: adding 5 to [0,5) and [6,9) gives [0,6), then [0,9).
    MergeFrom(static_cast<size_t>(it - m_oParts.begin()));
}

void CSectorRunList::RemovePosition(uint64_t position) {
    Normalize();
    auto it = FirstEndingAfter(position);
    if (it == m_oParts.end() || it->iStartPos > position) return;
    --m_iCount;
    if (position == it->iStartPos) {
        // A run of a single position becomes empty here and is erased, as empty runs are not kept.
        if (++it->iStartPos == it->iEndPos) m_oParts.erase(it);
    } else if (position + 1 == it->iEndPos) {
        it->iEndPos = position;
    } else {
        const tag_runlistpart head{it->iStartPos, position};
        // Removing 4 from [0,10) leaves [0,4) and [5,10). The tail is adjusted first because the
        // insert invalidates it.
        it->iStartPos = position + 1;
        m_oParts.insert(it, head);
    }
}

bool CSectorRunList::Contains(uint64_t position) const {
    // A const lookup cannot sort the runs, and binary search would miss positions in unsorted
    // ones.
    if (!m_bNormal)
        return std::any_of(m_oParts.begin(), m_oParts.end(),
                           [&](const tag_runlistpart& r) { return r.iStartPos <= position && position < r.iEndPos; });
    auto it = FirstEndingAfter(position);
    return it != m_oParts.end() && it->iStartPos <= position;
}

bool CSectorRunList::GetFirstPosition(uint64_t& position) const {
    if (m_oParts.empty()) return false;
    if (!m_bNormal) {
        position = std::min_element(m_oParts.begin(), m_oParts.end(), [](const tag_runlistpart& a, const tag_runlistpart& b) {
                       return a.iStartPos < b.iStartPos;
                   })->iStartPos;
        return true;
    }
    position = m_oParts.front().iStartPos;
    return true;
}

void CSectorRunList::AppendFrom(const CSectorRunList& other) {
    for (const tag_runlistpart& r : other.m_oParts) {
        // A run that merely touches the last one also clears the flag: after [8,12), appending
        // [12,15) does, [13,15) does not. The flag is never set back here; Normalize, Reset and
        // Clear do that.
        if (r.iStartPos >= r.iEndPos || !other.m_bNormal ||
            (!m_oParts.empty() && m_oParts.back().iEndPos >= r.iStartPos))
            m_bNormal = false;
        m_oParts.push_back(r);
    }
}

}  // namespace ravelcore
