/*
 * Converts between run lists and their packed NTFS form and does set operations on lists of
 * cluster ranges. In the packed form each run is a header byte, a length and an offset from the
 * previous placed run, so decoding has to go from the front. The searching and overlapping
 * functions expect runs in ascending LCN order without overlaps, which SortRunList and
 * AddRunListRecord_Sorted help to build.
 */
#include "engine/ntfs/QnNTfsRunList.h"

#include <algorithm>

#include "engine/base/QnByteOrder.h"

namespace {

constexpr int64_t MaxRunValue = NTFS_MAX_RUN_VALUE;

void AppendLowBytes(TEncodedRunList& ERuns, uint64_t Value, uint8_t Count) {
    for (uint8_t i = 0; i < Count; ++i) ERuns.push_back(uint8_t(Value >> (8 * i)));
}

// The end is exclusive: the first cluster after the run.
uint32_t RunEnd(const TRunListRecord& R) { return R.LCN + R.Size; }

}  // namespace

// Finds the fewest bytes that hold Value as a signed number: 127 takes one and 128 two, -128 one
// and -129 two. Both 0 and -1 give 0, so the encoder raises the result to at least 1.
uint8_t MeaningBytesCount(int64_t Value) {
    const uint64_t v = static_cast<uint64_t>(Value);
    const uint8_t skip = Value < 0 ? 0xFF : 0x00;
    for (int count = 8; count >= 1; --count) {
        const uint8_t b = uint8_t(v >> (8 * (count - 1)));
        if (b == skip) continue;
        const bool highBit = (b & 0x80) != 0;
        // The top byte must carry the sign: one more byte when it does not.
        if (Value < 0) return uint8_t(highBit ? count : count + 1);
        return uint8_t(highBit ? count + 1 : count);
    }
    return 0;
}

void NTFS_EncodeRunList(const TRunList& RunList, bool Sparse, TEncodedRunList& ERuns) {
    ERuns.clear();
    int64_t prev = 0;
    for (const TRunListRecord& run : RunList) {
        uint8_t o = 0;
        int64_t d = 0;
        // With Sparse set, LCN 0 marks a hole. It gets no offset bytes and leaves prev alone, so
        // the next placed run is still measured from the last placed one.
        if (!(Sparse && run.LCN == 0)) {
            d = int64_t(run.LCN) - prev;
            o = std::max<uint8_t>(MeaningBytesCount(d), 1);
            prev = run.LCN;
        }
        const uint8_t l = std::max<uint8_t>(MeaningBytesCount(int64_t(run.Size)), 1);
        // The low half of the header counts length bytes and the high half offset bytes. A first
        // run of 8 clusters at LCN 100 becomes 0x11, 0x08, 0x64.
        ERuns.push_back(uint8_t(l + 16 * o));
        AppendLowBytes(ERuns, run.Size, l);
        AppendLowBytes(ERuns, static_cast<uint64_t>(d), o);
    }
    ERuns.push_back(0);
}

// Answers the number of bytes used, or 0 at the terminator or a malformed run, in which case P has
// not moved. Sparse is only ever set here, never cleared, so the caller resets it before the first
// run.
int32_t ReadEncodedRunListChunk(const uint8_t*& P, int32_t MaxLen, bool& Sparse, int64_t& Len,
                                int64_t& Offs) {
    if (P == nullptr || MaxLen < 1) return 0;
    const uint8_t header = *P;
    if (header == 0) return 0;
    const uint8_t l = header & 0x0F;
    const uint8_t o = header >> 4;
    if (l == 0 || l > 8 || o > 8) return 0;
    if (MaxLen < l + o + 1) return 0;
    ++P;
    Len = LEIntN(P, l);
    P += l;
    if (o == 0) {
        Sparse = true;
        Offs = 0;
        return l + 1;
    }
    Offs = LEIntN(P, o);
    P += o;
    return l + o + 1;
}

void NTFS_DecodeRunList(const uint8_t* Buf, int32_t MaxLen, TRunList& RunList, bool& Sparse) {
    Sparse = false;
    RunList.clear();
    if (Buf == nullptr || MaxLen < 1) return;
    int64_t lcn = 0;
    int32_t remaining = MaxLen;
    const uint8_t* p = Buf;
    while (remaining > 0) {
        int64_t len = 0, offs = 0;
        const int32_t used = ReadEncodedRunListChunk(p, remaining, Sparse, len, offs);
        // The end of the list and a damaged run both stop the loop, and the runs decoded so far
        // are kept.
        if (used == 0) break;
        if (len < 0 || len > MaxRunValue) break;
        TRunListRecord run;
        run.Size = uint32_t(len);
        if (!(offs == 0 && Sparse)) {
            // lcn stays within 0..MaxRunValue, so the sum cannot overflow
            // once offs is known to be in range.
            if (offs < -MaxRunValue || offs > MaxRunValue) break;
            // Offsets add up: +100 followed by -40 gives runs at LCN 100 and 60.
            const int64_t next = lcn + offs;
            if (next < 0 || next > MaxRunValue) break;
            lcn = next;
            run.LCN = uint32_t(lcn);
        }
        RunList.push_back(run);
        remaining -= used;
    }
}

void NTFS_DecodeRunList(const TEncodedRunList& ERuns, TRunList& RunList, bool& Sparse) {
    if (ERuns.empty()) {
        RunList.clear();
        Sparse = false;
        return;
    }
    const int32_t len = ERuns.size() > size_t(INT32_MAX) ? INT32_MAX : int32_t(ERuns.size());
    NTFS_DecodeRunList(ERuns.data(), len, RunList, Sparse);
}

// A heap sort works in place but is not stable, so runs with equal LCN may change their order.
void SortRunList(TRunList& RunList) {
    if (RunList.size() < 2) return;
    auto byLCN = [](const TRunListRecord& a, const TRunListRecord& b) { return a.LCN < b.LCN; };
    std::make_heap(RunList.begin(), RunList.end(), byLCN);
    std::sort_heap(RunList.begin(), RunList.end(), byLCN);
}

bool CompareRunLists(const TRunList& A, const TRunList& B) { return A == B; }

int32_t FullCompareRunLists(const TRunList& RL1, const TRunList& RL2) {
    // The list with more runs comes first: three runs against one gives -2. Contents are compared
    // only for equal counts, by LCN and then by size at the first difference.
    if (RL1.size() != RL2.size()) return int32_t(int64_t(RL2.size()) - int64_t(RL1.size()));
    for (size_t i = 0; i < RL1.size(); ++i) {
        if (RL2[i].LCN > RL1[i].LCN) return -1;
        if (RL1[i].LCN > RL2[i].LCN) return 1;
        if (RL2[i].Size > RL1[i].Size) return -1;
        if (RL1[i].Size > RL2[i].Size) return 1;
    }
    return 0;
}

// The total covers the clusters of Other alone, not those already in RL.
uint32_t AddRunList(TRunList& RL, const TRunList& Other) {
    uint32_t total = 0;
    RL.reserve(RL.size() + Other.size());
    for (const TRunListRecord& run : Other) {
        RL.push_back(run);
        total += run.Size;
    }
    return total;
}

// Records must arrive in ascending LCN order, because only the last run is looked at. With a last
// run of 10 clusters at 10, a record of 10 at 15 stretches it to 15 clusters; one lying wholly
// inside it changes nothing.
void AddRunListRecord_Sorted(TRunList& RL, const TRunListRecord& Rec) {
    if (RL.empty()) {
        RL.push_back(Rec);
        return;
    }
    TRunListRecord& last = RL.back();
    const uint32_t end = RunEnd(last);
    if (end > Rec.LCN) {
        if (RunEnd(Rec) > end) last.Size = RunEnd(Rec) - last.LCN;
    } else if (end == Rec.LCN) {
        last.Size += Rec.Size;
    } else {
        RL.push_back(Rec);
    }
}

void CopyRunList(const TRunList& Src, TRunList& Dst) { Dst = Src; }

// When found, Index is the run holding Cluster; otherwise it is the first run after it, or the
// list's size if there is none. With runs covering 10 to 14 and 20 to 24, cluster 16 gives false
// and 1, and cluster 30 gives false and 2.
bool FindBlockInSortedRunList(const TRunList& RL, uint32_t Cluster, int32_t& Index) {
    auto below = [&](size_t i) { return Cluster < RL[i].LCN; };
    auto beyond = [&](size_t i) { return Cluster >= RunEnd(RL[i]); };
    const size_t n = RL.size();
    Index = 0;
    if (n == 0) return false;
    if (n == 1) {
        if (below(0)) return false;
        if (!beyond(0)) return true;
        Index = 1;
        return false;
    }
    int32_t lo = 0, hi = int32_t(n - 1);
    if (below(0)) return false;
    if (!beyond(0)) return true;
    if (beyond(size_t(hi))) {
        Index = int32_t(n);
        return false;
    }
    if (!below(size_t(hi))) {
        Index = hi;
        return true;
    }
    // Cluster lies beyond run lo and below run hi throughout, so once the two are neighbours it
    // falls in the gap between them and hi is the next run.
    while (hi - lo > 1) {
        const int32_t mid = (lo + hi) / 2;
        if (below(size_t(mid))) {
            hi = mid;
        } else if (beyond(size_t(mid))) {
            lo = mid;
        } else {
            Index = mid;
            return true;
        }
    }
    Index = hi;
    return false;
}

bool BlockIntersectsSortedRunList(const TRunList& RL, uint32_t Start, uint32_t Count) {
    int32_t index = 0;
    if (FindBlockInSortedRunList(RL, Start, index)) return true;
    // Start lies in no run, so the range can meet the list only by reaching the next run's first
    // cluster.
    if (size_t(index) < RL.size()) return uint32_t(Start + Count) > RL[size_t(index)].LCN;
    return false;
}

uint32_t OverlapSortedRunLists(const TRunList& A, const TRunList& B, TRunList& R) {
    // R is overwritten before A and B are read, so it must be neither of them. Its first size is
    // just an estimate: it grows when B splits the runs of A further and is cut to the k pieces at
    // the end.
    R.assign(A.size(), TRunListRecord{});
    size_t k = 0, i = 0, j = 0;
    uint32_t total = 0;
    while (i < A.size() && j < B.size()) {
        const TRunListRecord& a = A[i];
        const TRunListRecord& b = B[j];
        const uint32_t start = std::max(a.LCN, b.LCN);
        const uint32_t end = std::min(RunEnd(a), RunEnd(b));
        // The run that ends first is done; the other may still meet the
        // next run of the other list.
        if (RunEnd(a) <= RunEnd(b))
            ++i;
        else
            ++j;
        // Runs that merely touch share no cluster and add no piece. For A with 0 to 9 and 20 to 29
        // and B with 5 to 24, the pieces are 5 to 9 and 20 to 24, a total of 10.
        if (start >= end) continue;
        const TRunListRecord piece{start, end - start};
        if (k == R.size()) R.push_back(piece);
        else R[k] = piece;
        total += piece.Size;
        ++k;
    }
    R.resize(k);
    return total;
}
