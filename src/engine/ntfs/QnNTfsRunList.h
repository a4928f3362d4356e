// Run lists: where the clusters of a file, a folder, a system file or a
// stretch of free space lie on a volume, with the NTFS mapping-pairs form, the
// stored form inside session streams and the operations on them. All are
// free functions without state.
#pragma once

#include <cstdint>
#include <vector>

class TStream;

// One run of consecutive clusters. In a list decoded from or meant for the
// mapping-pairs form, LCN 0 marks a sparse run. LCN + Size is 32-bit unsigned
// arithmetic and wraps; callers keep runs inside the volume.
struct TRunListRecord {
    uint32_t LCN = 0;
    uint32_t Size = 0;
    bool operator==(const TRunListRecord&) const = default;
};

// The largest cluster number and run length a decoded run list carries.
constexpr uint32_t NTFS_MAX_RUN_VALUE = 0xFFFFFFFE;

// Runs in the order of the file's virtual clusters unless a caller sorts them.
using TRunList = std::vector<TRunListRecord>;
// A run list in the mapping-pairs form, always ending with a 0 byte.
using TEncodedRunList = std::vector<uint8_t>;

// Encoding and decoding of the mapping-pairs form.

// Bytes (0..8) that hold Value as little-endian two's complement with the
// sign in the top byte's high bit; 0 and -1 need none.
uint8_t MeaningBytesCount(int64_t Value);
// With Sparse, runs at LCN 0 are written as sparse runs; without, as real
// offsets.
void NTFS_EncodeRunList(const TRunList& RunList, bool Sparse, TEncodedRunList& ERuns);
// Decodes one entry at P and steps P past it; answers the bytes it took, 0
// when there is no valid entry (P may have moved then). Sets Sparse for a
// sparse entry and never clears it.
int32_t ReadEncodedRunListChunk(const uint8_t*& P, int32_t MaxLen, bool& Sparse, int64_t& Len,
                                int64_t& Offs);
// Never fails: stops at the first invalid or incomplete entry, or at one that
// leads outside clusters 0..0xFFFFFFFE, keeping the runs before it.
void NTFS_DecodeRunList(const uint8_t* Buf, int32_t MaxLen, TRunList& RunList, bool& Sparse);
void NTFS_DecodeRunList(const TEncodedRunList& ERuns, TRunList& RunList, bool& Sparse);

// Stored forms: an Int32 byte count, then the mapping-pairs bytes. A short
// transfer raises EStreamError "Write Error" / "Read Error".
void StreamWriteERunList(TStream& Stream, const TEncodedRunList& ERuns);
void StreamReadERunList(TStream& Stream, TEncodedRunList& ERuns);
void StreamWriteRunList(TStream& Stream, const TRunList& RunList);
void StreamReadRunList(TStream& Stream, TRunList& RunList);

// Toolbox.

// By LCN ascending (heap sort; runs of equal LCN in no particular order).
void SortRunList(TRunList& RunList);
bool CompareRunLists(const TRunList& A, const TRunList& B);
// An ordering for sorted collections of run lists: the difference of the
// lengths (RL2 - RL1) when they differ, else -1, 0 or 1 by the runs.
int32_t FullCompareRunLists(const TRunList& RL1, const TRunList& RL2);
// Appends Other's runs unchanged; answers the sum of their sizes.
uint32_t AddRunList(TRunList& RL, const TRunList& Other);
// Appends a run to a list built in ascending LCN order, merging it with the
// last run when it starts inside or right after it.
void AddRunListRecord_Sorted(TRunList& RL, const TRunListRecord& Rec);
void CopyRunList(const TRunList& Src, TRunList& Dst);
// Binary search in a list sorted by LCN without overlaps. When false, Index
// is where a run holding Cluster would be inserted.
bool FindBlockInSortedRunList(const TRunList& RL, uint32_t Cluster, int32_t& Index);
bool BlockIntersectsSortedRunList(const TRunList& RL, uint32_t Start, uint32_t Count);
// The pieces two sorted lists share, in ascending order, and the sum of
// their sizes. A run of either list may meet several runs of the other.
uint32_t OverlapSortedRunLists(const TRunList& A, const TRunList& B, TRunList& R);
