/*
 * Searches sets of candidate volumes from the disk's end downwards and flags the set that compares
 * best. Enumerate walks the index recursively: Evaluate tests one entry against the current limit
 * and adds to the criteria record, and the entry's start becomes the limit for the entries after
 * it. Finish closes each record into Criterions. Normalise then has to run once over the whole
 * batch before ChooseBest compares the records, and ApplyBitmap turns the winning bitmap into
 * candidate flags. Bit k stands for index position k throughout, so the index must keep its order
 * between these steps.
 */
#include "engine/partitions/QnPartitionsCombinations.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "engine/partitions/QnOperationNet.h"
#include "engine/partitions/QnPartitions.h"
#include "engine/partitions/QnPartitionsFAT.h"

// ---- standard layouts ----

bool StandardNTFSClusterSize(uint32_t SPC, int64_t VolumeSectors) {
    if (SPC == 1) return true;
    if (SPC == 2) return VolumeSectors >= 1048577 && VolumeSectors <= 2097152;
    if (SPC == 4) return VolumeSectors >= 2097153 && VolumeSectors <= 4194304;
    if (SPC == 8) return VolumeSectors > 4194304;
    return false;
}

namespace {

// The data area expected on a floppy of DiskSectors: 2880 sectors less 33 for boot sector, FATs
// and root directory leave 2847.
struct TFloppyData {
    uint32_t DiskSectors, DataSectors, SPC;
};
constexpr TFloppyData kFloppies[] = {{320, 313, 1},   {360, 351, 1},   {640, 630, 2},   {720, 708, 2},
                                     {1440, 1426, 2}, {2400, 2371, 1}, {2880, 2847, 1}, {5760, 5726, 2}};

}  // namespace

bool StandardFATLayout(const TFATPossiblePartition& C, int64_t Start, uint32_t DiskSectors) {
    if (C.SPC == 0) return false;
    // Sectors from the data start to the volume's end. The cluster count n taken from them decides
    // the FAT type, and a boot flag of another type refuses the layout. With SPC 8 and 800000 data
    // sectors n is 100000, so the FAT32 ranges apply.
    const int64_t data = Start + int64_t(C.VolumeSize) - int64_t(C.SC);
    if (data < 0) return false;
    const int64_t n = data / C.SPC;
    if (n >= 65525) {
        if ((C.Flags & (FAT_PRT_FROM_BOOT16 | FAT_PRT_FROM_BOOT12)) != 0) return false;
        return InStandardFATRange(true, data, C.SPC);
    }
    if ((C.Flags & (FAT_PRT_FROM_BOOT32 | FAT_PRT_FROM_BOOT32_COPY)) != 0) return false;
    if (n >= 4085) {
        if ((C.Flags & FAT_PRT_FROM_BOOT12) != 0) return false;
        return InStandardFATRange(false, data, C.SPC);
    }
    if ((C.Flags & FAT_PRT_FROM_BOOT16) != 0) return false;
    for (const TFloppyData& f : kFloppies)
        if (f.DiskSectors == DiskSectors) return data == f.DataSectors && C.SPC == f.SPC;
    return C.SPC == 8;
}

// ---- the enumeration ----

TLayoutEnumerator::TLayoutEnumerator(const TPartitions& Partitions, TNTFSPossiblePartitions& NTFS,
                                     TFATPossiblePartitions& FAT, const TPrtIndex& Index, bool& Cancel)
    : FPartitions(Partitions), FNTFS(NTFS), FFAT(FAT), FIndex(Index), FCancel(Cancel) {}

// R is changed even when the entry turns out not to fit, so callers pass a record they can drop
// and use it only if Fits() is true.
TEvaluation TLayoutEnumerator::Evaluate(TCriterionsRecord& R, int64_t Limit, int32_t Position) {
    TEvaluation e;
    e.NewLimit = Limit;
    const TPrtIndexEntry& entry = FIndex[size_t(Position)];
    switch (entry.Kind) {
        case rtNTFS: {
            TNTFSPossiblePartition& c = *FNTFS[size_t(entry.Index)];
            if ((c.Flags & PRT_EXCLUDE_FROM_ANALYSIS) != 0) {
                e.Excluded = true;
                break;
            }
            R.E += 1;
            if (Limit == 0) {
                e.Overlaps = true;
                break;
            }
            const int64_t zc = c.ZC;
            const auto addEvidence = [&]() {
                R.B += c.IndexWeight;
                R.C += c.DWeight;
                R.J += c.FilesWeight;
                R.D += entry.RankClass;
                e.NewLimit = zc;
            };
            if (c.VolumeSize != 0) {
                // Sized from its boot record, table entry or files.
                const int64_t size = c.VolumeSize;
                if (zc + size > Limit + LAYOUT_OVERLAP_TOLERANCE) {
                    e.Overlaps = true;
                } else {
                    // The absolute value also charges a tolerated overlap: with Limit 1000 and
                    // start 100, size 850 costs 50 and size 930 costs 30.
                    R.A += double(std::llabs(Limit - zc - size));
                    addEvidence();
                }
                if (StandardNTFSClusterSize(c.SPC, size)) R.F += 1;
            } else if (zc >= Limit) {
                e.Overlaps = true;
            } else {
                // No size of its own: it fills the space up to Limit.
                FPartitions.InitVolumeSizeNTFS(c, nullptr, Limit);
                const int64_t size = c.VolumeSize;
                if (zc + size > Limit + LAYOUT_OVERLAP_TOLERANCE) {
                    e.Overlaps = true;
                } else {
                    addEvidence();
                    if (StandardNTFSClusterSize(c.SPC, size)) R.F += 1;
                }
                // Back to unsized: the same candidate is evaluated again under other limits, and a
                // leftover size would send it down the branch for volumes with a size of their
                // own.
                c.VolumeSize = 0;
            }
            break;
        }
        case rtFAT: {
            TFATPossiblePartition& c = *FFAT[size_t(entry.Index)];
            if ((c.Flags & PRT_EXCLUDE_FROM_ANALYSIS) != 0) {
                e.Excluded = true;
                break;
            }
            R.E += 1;
            if (Limit == 0 || int64_t(c.SC) >= Limit) {
                e.Overlaps = true;
                break;
            }
            const int64_t start = FPartitions.InitVolumeSizeFATandFATTables(
                c, FPartitions.DiskSectors(), FPartitions.FATTables(), false, Limit);
            const int64_t size = c.VolumeSize;
            // Size 0: the sizing found no room for the volume below Limit
            // (it then answers Limit as the start, above the data area).
            if (start < 0 || size == 0 || start + size > Limit + LAYOUT_OVERLAP_TOLERANCE) {
                e.Overlaps = true;
            } else {
                R.A += double(std::llabs(Limit - start - size));
                R.B += c.FoldersWeight;
                R.C += c.DWeight;
                R.J += c.FilesWeight;
                R.D += entry.RankClass;
                if (StandardFATLayout(c, start, FPartitions.DiskSectors())) R.F += 1;
                e.NewLimit = start;
            }
            c.VolumeSize = 0;
            break;
        }
        case rtAdapter: {
            if (entry.Adapter == nullptr || (entry.Adapter->GetFlags(entry.Index) & PRT_EXCLUDE_FROM_ANALYSIS) != 0) {
                e.Excluded = true;
                break;
            }
            // The adapter adds to R itself and answers the new limit; a negative answer becomes an
            // overlap below.
            e.NewLimit = entry.Adapter->CalcCriterion(R, entry.Index, Limit, entry.RankClass);
            break;
        }
    }
    if (e.NewLimit < 0) e.Overlaps = true;
    return e;
}

// Each entry is first left out, then put in, which gives at most 2^n - 1 non-empty layouts for n
// entries. An entry is tested against the start of the one added last, so it can only go below
// that one: the index has to list higher volumes first, or fitting layouts are missed.
void TLayoutEnumerator::Enumerate(const TCriterionsRecord& Record, int64_t Limit, int32_t Count, int32_t Position) {
    const int32_t last = int32_t(FIndex.size()) - 1;
    if (FCancel || Position > last || Position < 0) return;
    // The layouts without this entry.
    if (Position == last) {
        if (Record.Bitmap != 0 && Limit >= 0) Finish(Record, Limit);
    } else {
        Enumerate(Record, Limit, Count, Position + 1);
    }
    // The layouts with it.
    if (Count >= MAX_PARTITIONS_IN_LAYOUT || FCancel) return;
    // A copy, so that criteria added for an entry that does not fit are dropped with it.
    TCriterionsRecord with = Record;
    const TEvaluation e = Evaluate(with, Limit, Position);
    if (!e.Fits()) return;
    with.Bitmap |= 1u << Position;
    if (Position == last)
        Finish(with, e.NewLimit);
    else
        Enumerate(with, e.NewLimit, Count + 1, Position + 1);
}

void TLayoutEnumerator::EnumerateSingles(int64_t Limit) {
    for (int32_t k = 0; k < int32_t(FIndex.size()) && !FCancel; ++k) {
        TCriterionsRecord r;
        const TEvaluation e = Evaluate(r, Limit, k);
        if (!e.Fits()) continue;
        r.Bitmap = 1u << k;
        Finish(r, e.NewLimit);
    }
}

void TLayoutEnumerator::Finish(TCriterionsRecord R, int64_t Limit) {
    R.A += double(Limit);
    // With 3 volumes of which 2 are standard, F becomes 1 - 2/3 = 0.33. A record without volumes
    // gets the worst value, 1.
    R.F = R.E > 0 ? 1 - R.F / R.E : 1.0;
    Criterions.push_back(R);
    if (OnProgress) {
        ++ProgressPosition;
        OnProgress(EP_PRT_SEARCHING_COMBINATION, ProgressTotal, ProgressPosition, {}, FCancel);
    }
}

// ---- choosing ----

void Normalise(TCriterions& Criterions) {
    if (Criterions.empty()) return;
    double TCriterionsRecord::*const columns[] = {&TCriterionsRecord::A, &TCriterionsRecord::B,
                                                  &TCriterionsRecord::C, &TCriterionsRecord::D,
                                                  &TCriterionsRecord::E, &TCriterionsRecord::F,
                                                  &TCriterionsRecord::J};
    for (double TCriterionsRecord::*column : columns) {
        double max = Criterions[0].*column;
        for (const TCriterionsRecord& r : Criterions) max = std::max(max, r.*column);
        // Leaving such a column alone avoids a division by zero.
        if (max == 0) continue;
        // Folder evidence, weight and file evidence count for a layout: their
        // share is turned round so that smaller is better in every column.
        const bool more = column == &TCriterionsRecord::B || column == &TCriterionsRecord::C ||
                          column == &TCriterionsRecord::J;
        // B values 10 and 4 become 0 and 0.6, while A values 10 and 4 become 1 and 0.4. A second
        // run would turn the reversed columns round again.
        for (TCriterionsRecord& r : Criterions) r.*column = more ? 1 - r.*column / max : r.*column / max;
    }
}

namespace {

// ChooseBest puts two such vectors side by side, so its input array must hold 14 values, and this
// order is the network's input order.
void PutVector(const TCriterionsRecord& R, double* Out) {
    Out[0] = R.A, Out[1] = R.B, Out[2] = R.C, Out[3] = R.D, Out[4] = R.E, Out[5] = R.F, Out[6] = R.J;
}

}  // namespace

uint32_t ChooseBest(const TCriterions& Criterions, TOperationNet& Net) {
    if (Criterions.empty()) return 0;
    size_t best = 0;
    double inputs[NET_INPUTS_COUNT];
    for (size_t i = 1; i < Criterions.size(); ++i) {
        // x has the best record so far first and the newcomer second, y the reverse. The newcomer
        // wins only if y is strictly greater, so a tie keeps the earlier record. A beaten record
        // is not compared again, so the order of Criterions can matter.
        PutVector(Criterions[best], inputs);
        PutVector(Criterions[i], inputs + 7);
        const double x = Net.H(inputs, NET_INPUTS_COUNT);
        PutVector(Criterions[i], inputs);
        PutVector(Criterions[best], inputs + 7);
        const double y = Net.H(inputs, NET_INPUTS_COUNT);
        if (x < y) best = i;
    }
    return Criterions[best].Bitmap;
}

void ApplyBitmap(const TPrtIndex& Index, TNTFSPossiblePartitions& NTFS, TFATPossiblePartitions& FAT, uint32_t Bitmap,
                 uint32_t Flags) {
    // Bitmap has 32 bits, and a shift by 32 or more is undefined, hence the second bound.
    for (size_t k = 0; k < Index.size() && k < 32; ++k) {
        if ((Bitmap & (1u << k)) == 0) continue;
        const TPrtIndexEntry& e = Index[k];
        switch (e.Kind) {
            case rtNTFS:
                NTFS[size_t(e.Index)]->Flags |= Flags;
                break;
            case rtFAT:
                FAT[size_t(e.Index)]->Flags |= Flags;
                break;
            case rtAdapter:
                if (e.Adapter != nullptr) e.Adapter->SetFlags(e.Index, e.Adapter->GetFlags(e.Index) | Flags);
                break;
        }
    }
}
