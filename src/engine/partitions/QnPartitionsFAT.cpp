/*
 * Gathers guesses of where FAT volumes lie, each a data start (SC) with a cluster size (SPC), and
 * weighs them. Folder pairs, boot records and file signatures each fill a list of their own.
 * MergeFATPartitions folds the three lists by geometry, fits the results to partition-table
 * entries, looks for the FAT copies and ends by counting the files that lie where a geometry puts
 * them. The merge needs its lists in candidate order. PredefinedCases steps in for known floppy
 * sizes when the merged list is empty. The list-building stages clear their result first, report
 * progress and leave early once cancelled.
 */
#include "engine/partitions/QnPartitionsFAT.h"

#include <algorithm>
#include <bit>
#include <map>
#include <utility>

#include "engine/base/QnUtils.h"
#include "engine/scan/QnScanResultFind.h"
#include "engine/scan/QnScanResultItems.h"
#include "engine/scan/QnScanResultRaw.h"

namespace {

// Rounds up: 7168 bytes in sectors of 512 give 14, one byte more gives 15. B must not be 0.
uint64_t CeilDiv(uint64_t A, uint64_t B) { return (A + B - 1) / B; }

// A data start the disk holds: below its end, within 32 bits.
bool DataStartOnDisk(int64_t SC, uint32_t DiskSectors) { return SC >= 0 && SC < int64_t(DiskSectors); }

std::unique_ptr<TFATPossiblePartition> NewCandidate(uint32_t Flags, uint32_t SC, uint32_t SPC) {
    auto p = std::make_unique<TFATPossiblePartition>();
    p->Flags = Flags;
    p->SC = SC;
    p->SPC = SPC;
    return p;
}

// MergeFATPartitions compares list heads with the same FATCandidateLess and folds only
// neighbouring equal geometries, so lists must reach it in this order. The stable sort keeps equal
// candidates in the order they were found.
void SortCandidates(TFATPossiblePartitions& List) { std::stable_sort(List.begin(), List.end(), FATCandidateLess); }

}  // namespace

// The answer is the cancel state after the callback has run, so a stage can leave at once when it
// is true. Without a Cancel variable the callback gets a dummy whose value is ignored.
bool TPartitionsStageContext::Report(int32_t StepCode, int64_t Max, int64_t Position) const {
    if (OnProgress != nullptr && *OnProgress) {
        bool dummy = false;
        (*OnProgress)(StepCode, Max, Position, std::string(), Cancel != nullptr ? *Cancel : dummy);
    }
    return Cancelled();
}

// ---- folders ----

void GetFromFATFolders(TSR_Nodes* FATFolders, const TPartitionsStageContext& Context,
                       TFATPossiblePartitions& Result) {
    // Two folders of one volume lie on the line sector = z + cluster * SPC, so each neighbouring
    // pair votes for one geometry. Clusters 10 and 14 at sectors 1080 and 1112 give SPC 32 / 4 = 8
    // and z = 1000, hence a data start of 1016, because data begins with cluster 2.
    Result.clear();
    RunPartitionsStage(Result, [&] {
        const std::vector<TFATFolder> folders = RootItems<TFATFolder>(FATFolders);
        const int64_t max = int64_t(folders.size());
        if (Context.Report(EP_PRT_FROM_FAT_FOLDERS, max, 0)) return;
        // Votes by (SC, SPC): a map keeps the lookups and inserts logarithmic.
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> votes;
        for (size_t i = 1; i < folders.size(); ++i) {
            const TFATFolder& a = folders[i - 1];
            const TFATFolder& b = folders[i];
            // The cluster must grow, or dC would be 0, and the sector must not fall, or the
            // unsigned dS would wrap.
            if (b.Cluster > a.Cluster && b.Sector >= a.Sector) {
                const uint64_t dS = b.Sector - a.Sector, dC = b.Cluster - a.Cluster;
                if (dS % dC == 0) {
                    const uint64_t spc = dS / dC;
                    // The sector of cluster 0 from the pair, exact in 128 bits.
                    const __int128 num = __int128(a.Sector) * b.Cluster - __int128(b.Sector) * a.Cluster;
                    if (spc <= 128 && IsPowerOfTwo(spc) && num % __int128(dC) == 0) {
                        const __int128 z = num / __int128(dC);
                        const __int128 sc = z + 2 * __int128(spc);
                        if (z >= 0 && z < Context.DiskSectors && sc < Context.DiskSectors)
                            ++votes[{uint32_t(sc), uint32_t(spc)}];
                    }
                }
            }
            if (Context.Report(EP_PRT_FROM_FAT_FOLDERS, max, int64_t(i))) return;
        }
        for (const auto& [key, weight] : votes) {
            auto p = NewCandidate(FAT_PRT_FROM_FOLDERS, key.first, key.second);
            p->FoldersWeight = weight;
            Result.push_back(std::move(p));
        }
        if (Result.size() > 16) {
            // The most voted 16; among equal votes the earlier in candidate order.
            std::stable_sort(Result.begin(), Result.end(),
                             [](const auto& A, const auto& B) { return A->FoldersWeight > B->FoldersWeight; });
            Result.resize(16);
            SortCandidates(Result);
        }
        Context.Report(EP_PRT_FROM_FAT_FOLDERS, max, max);
    });
}

// ---- boot records ----

namespace {

// Summed in 64 bits, so field values from a damaged record cannot wrap. On FAT12 and FAT16 the
// root directory still has to be added.
int64_t FATDataStart(const TFATBootRecord& R) {
    return int64_t(R.Sector) + R.ReservedSectors + int64_t(R.NofFAT) * R.SectorsPerFAT;
}

void AddBootCandidate(TFATPossiblePartitions& Result, uint32_t Flags, int64_t SC, const TFATBootRecord& R,
                      uint32_t DiskSectors) {
    // A record whose data start is off the disk or whose cluster size is 0 is dropped without
    // notice.
    if (!DataStartOnDisk(SC, DiskSectors) || R.SectPerCluster == 0) return;
    auto p = NewCandidate(Flags, uint32_t(SC), R.SectPerCluster);
    p->Boot = R;
    Result.push_back(std::move(p));
}

}  // namespace

// FAT32 records are first paired with a backup 6 sectors behind; an unpaired one can give two
// candidates, since it may itself be the backup. FAT16 and FAT12 records give at most one each.
// Position counts records, not candidates.
void GetFromFATBootRecords(TSR_Nodes* FAT12, TSR_Nodes* FAT16, TSR_Nodes* FAT32,
                           const TPartitionsStageContext& Context, TFATPossiblePartitions& Result) {
    Result.clear();
    RunPartitionsStage(Result, [&] {
        const auto r32 = RootItems<TFATBootRecord>(FAT32);
        const auto r16 = RootItems<TFATBootRecord>(FAT16);
        const auto r12 = RootItems<TFATBootRecord>(FAT12);
        const int64_t max = int64_t(r32.size() + r16.size() + r12.size());
        const uint32_t disk = Context.DiskSectors;
        int64_t position = 0;
        if (Context.Report(EP_PRT_FROM_FAT_BOOTR, max, 0)) return;

        for (size_t i = 0; i < r32.size();) {
            const TFATBootRecord& r = r32[i];
            // A volume cut short in its data area (the image ends before the
            // volume does) is taken as it stands, read up to the item's end;
            // but a record that fits as the backup of a volume filling the
            // item is read as that alone.
            const int64_t data = FATDataStart(r);
            const int64_t end = int64_t(r.Sector) + r.SectorsCnt;
            // A record read as a backup belongs to a volume that ends 6 sectors earlier. On a disk
            // of 1002042 sectors, a record at 2048 counting 1000000 sectors ends at 1002048: too
            // long as a primary, exact as a backup, so cut stays false and only the backup reading
            // is taken.
            const bool cut = end - 6 > disk && data < disk;
            const bool onItem = end <= disk || cut;
            const bool onItemAsCopy = end - 6 <= disk || cut;
            // 0 can mean no copy, because the search starts at i + 1.
            size_t copy = 0;
            if (onItem) {
                for (size_t j = i + 1; j < r32.size(); ++j) {
                    const int64_t behind = int64_t(r32[j].Sector) - r.Sector;
                    if (behind < 6) continue;
                    // Relies on the records being in ascending sector order.
                    if (behind > 6) break;
                    if (r32[j].SerialNumber == r.SerialNumber) {
                        copy = j;
                        break;
                    }
                }
            }
            if (copy != 0) {
                // Primary and backup together give one candidate with both flags. Records between
                // the two are skipped along with them and still count as progress.
                AddBootCandidate(Result, FAT_PRT_FROM_BOOT32 | FAT_PRT_FROM_BOOT32_COPY, data, r, disk);
                position += int64_t(copy - i + 1);
                i = copy + 1;
            } else {
                // Either the backup of a volume 6 sectors earlier, or a primary.
                if (onItemAsCopy && data >= 6) AddBootCandidate(Result, FAT_PRT_FROM_BOOT32_COPY, data - 6, r, disk);
                // Both readings may be added: a data start of 2095 then gives candidates at 2089
                // and 2095, and later evidence tells them apart.
                if (onItem) AddBootCandidate(Result, FAT_PRT_FROM_BOOT32, data, r, disk);
                ++position;
                ++i;
            }
            if (Context.Report(EP_PRT_FROM_FAT_BOOTR, max, position)) return;
        }
        const auto walk12or16 = [&](const std::vector<TFATBootRecord>& Records, uint32_t Flag) {
            for (const TFATBootRecord& r : Records) {
                // As above, a volume cut in its data area counts: the data
                // start must lie on the item.
                const int64_t root = int64_t(CeilDiv(uint64_t(r.Root & 0x7FFFFFFF) * 32, Context.BytesPerSector));
                // The root directory lies between the last FAT and the data: 224 entries of 32
                // bytes take 14 sectors of 512. The top bit of Root is masked off because it is
                // not part of the entry count.
                AddBootCandidate(Result, Flag, FATDataStart(r) + root, r, disk);
                if (Context.Report(EP_PRT_FROM_FAT_BOOTR, max, ++position)) return false;
            }
            return true;
        };
        if (!walk12or16(r16, FAT_PRT_FROM_BOOT16)) return;
        if (!walk12or16(r12, FAT_PRT_FROM_BOOT12)) return;
        SortCandidates(Result);
        Context.Report(EP_PRT_FROM_FAT_BOOTR, max, max);
    });
}

// ---- file signatures against first clusters ----

std::vector<TFATEvidenceType> CollectFATEvidenceTypes(TSR_RawFiles* RawFiles) {
    // A type counts only if it is marked for analysis and has at least one signature. Its cluster
    // list may be empty, which the users of the result have to allow for.
    std::vector<TFATEvidenceType> out;
    if (RawFiles == nullptr) return out;
    for (int32_t i = 0; i < RawFiles->GetChildrensCount(); ++i) {
        auto* type = dynamic_cast<TSR_RawFileType*>(RawFiles->GetChildren(i));
        if (type == nullptr || !type->FForAnalysis || type->SignaturesList() == nullptr) continue;
        auto* clusters = type->FindDirectChild<TSR_RawFileFATClusters>();
        if (clusters == nullptr) continue;
        TFATEvidenceType t;
        t.Signatures = RootSectors(type->SignaturesList());
        if (t.Signatures.empty()) continue;
        t.Clusters = RootSectors(clusters);
        out.push_back(std::move(t));
    }
    return out;
}

namespace {

struct TFATNumberRecord {
    uint32_t Number = 0;  // the difference with its factors 2 divided out
    uint32_t Value1 = 0;  // the smaller of the two values
    uint8_t Order = 0;    // how many factors 2 were divided out
};

// Difference order: descending Number, ascending Order, ascending Value1.
bool DifferenceLess(const TFATNumberRecord& A, const TFATNumberRecord& B) {
    if (A.Number != B.Number) return A.Number > B.Number;
    if (A.Order != B.Order) return A.Order < B.Order;
    return A.Value1 < B.Value1;
}

// Splits each difference between neighbours into an odd part and a power of two: 1080 and 1104
// differ by 24, giving Number 3, Order 3, Value1 1080. Values must ascend, or b - a would wrap.
// Equal neighbours are skipped, as a difference of 0 has no odd part and would shift by 32.
std::vector<TFATNumberRecord> Differences(const TSectors& Values, bool Unlimited) {
    std::vector<TFATNumberRecord> out;
    for (size_t i = 1; i < Values.size(); ++i) {
        const uint32_t a = Values[i - 1], b = Values[i];
        if (a == b) continue;
        const uint32_t d = b - a;
        const int order = std::countr_zero(d);
        out.push_back({d >> order, a, uint8_t(order)});
    }
    std::sort(out.begin(), out.end(), DifferenceLess);
    // The list is sorted by then, so the cut removes the smallest odd parts.
    if (!Unlimited && out.size() > 8192) out.resize(8192);
    return out;
}

// A run of equal Number and Order in the sorted differences; Last is inclusive.
struct TDifferenceGroup {
    size_t First = 0, Last = 0;
    uint32_t Number = 0;
    uint8_t Order = 0;
};

}  // namespace

// Merges the lists into one, adding up the weights of equal geometries. Each list must ascend by
// ZeroLCN, then SectPerClust, or equal entries would not meet. An entry below Threshold is
// overwritten when the next geometry arrives; the last one is kept whatever its weight. With
// Threshold 2 and single votes A, A, B, C the result is A with weight 2 and C with weight 1.
void MergePartitionsPoll(TPartitionsPoll& Poll, int32_t Threshold) {
    TTempPartitions merged;
    std::vector<size_t> heads(Poll.size(), 0);
    for (;;) {
        int best = -1;
        for (size_t k = 0; k < Poll.size(); ++k) {
            if (heads[k] >= Poll[k].size()) continue;
            const TTempPartition& v = Poll[k][heads[k]];
            if (best < 0) {
                best = int(k);
                continue;
            }
            const TTempPartition& b = Poll[size_t(best)][heads[size_t(best)]];
            if (v.ZeroLCN < b.ZeroLCN || (v.ZeroLCN == b.ZeroLCN && v.SectPerClust < b.SectPerClust)) best = int(k);
        }
        if (best < 0) break;
        const TTempPartition v = Poll[size_t(best)][heads[size_t(best)]++];
        if (merged.empty()) {
            merged.push_back(v);
        } else if (merged.back().ZeroLCN == v.ZeroLCN && merged.back().SectPerClust == v.SectPerClust) {
            merged.back().Weight += v.Weight;
        } else if (merged.back().Weight < Threshold) {
            merged.back() = v;
        } else {
            merged.push_back(v);
        }
    }
    Poll.clear();
    Poll.push_back(std::move(merged));
}

// Takes the heaviest vote again and again, so winners come out by falling weight; the earlier of
// equal votes wins. Votes of the same cluster size a whole number of clusters away, less than
// 1000, are struck out with it: winner 1000 with SPC 8 removes 1080 but not 1084 or 9000. Votes is
// used up in the process.
TTempPartitions SelectPollWinners(TTempPartitions& Votes, size_t MaxWinners) {
    TTempPartitions winners;
    while (winners.size() < MaxWinners) {
        size_t best = 0;
        for (size_t i = 1; i < Votes.size(); ++i)
            if (Votes[i].Weight > Votes[best].Weight) best = i;
        if (Votes.empty() || Votes[best].Weight <= 0) break;
        const TTempPartition w = Votes[best];
        const uint64_t spc = w.SectPerClust;
        for (TTempPartition& v : Votes) {
            if (v.SectPerClust != w.SectPerClust || spc == 0) continue;
            const uint64_t d = v.ZeroLCN > w.ZeroLCN ? v.ZeroLCN - w.ZeroLCN : w.ZeroLCN - v.ZeroLCN;
            if (d % spc == 0 && d < 1000 * spc) v.Weight = 0;
        }
        // The loop above skips everything when the cluster size is 0; without this line the same
        // vote would then win again.
        Votes[best].Weight = 0;
        winners.push_back(w);
    }
    return winners;
}

// Files of one type start at known sectors (signatures) and known clusters, but which belongs to
// which is unknown. Differences link them: a sector difference is SPC times the cluster
// difference, so both share the odd part and their orders differ by log2 of SPC. Clusters 10 and
// 13 (odd part 3, order 0) match sectors 1080 and 1104 (3, order 3): SPC is 8, cluster 0 lies at
// 1080 - 80 = 1000, and data starts at 1016.
void FATGetFromFiles(TSR_RawFiles* RawFiles, bool Unlimited, const TPartitionsStageContext& Context,
                     TFATPossiblePartitions& Result) {
    Result.clear();
    RunPartitionsStage(Result, [&] {
        if (Context.Report(EP_PRT_FROM_FAT_FILES, 1, 0)) return;
        const std::vector<TFATEvidenceType> types = CollectFATEvidenceTypes(RawFiles);
        int64_t max = 1;
        for (const TFATEvidenceType& t : types) {
            const int64_t n = t.Clusters.empty() ? 0 : int64_t(t.Clusters.size()) - 1;
            max += Unlimited ? n : std::min<int64_t>(n, 8192);
        }
        int64_t position = 0;
        int32_t threshold = 1;
        TPartitionsPoll poll;
        // Keeps the poll small by merging whenever enough lists have gathered. The threshold rises
        // while the merged list stays above the target and falls back otherwise, but not below 1,
        // where no vote is dropped because each weighs at least 1.
        const auto addToPoll = [&](TTempPartitions&& Votes) {
            poll.push_back(std::move(Votes));
            if (poll.size() < PARTITIONS_POLL_LISTS) return;
            MergePartitionsPoll(poll, threshold);
            if (poll[0].size() > PARTITIONS_POLL_TARGET)
                ++threshold;
            else if (threshold >= 2)
                --threshold;
        };

        for (const TFATEvidenceType& t : types) {
            const auto sig = Differences(t.Signatures, Unlimited);
            const auto clu = Differences(t.Clusters, Unlimited);
            if (sig.empty() || clu.empty()) continue;
            std::vector<TDifferenceGroup> groups;
            for (size_t i = 0; i < sig.size(); ++i) {
                if (groups.empty() || groups.back().Number != sig[i].Number || groups.back().Order != sig[i].Order)
                    groups.push_back({i, i, sig[i].Number, sig[i].Order});
                else
                    groups.back().Last = i;
            }
            size_t g = 0, c = 0;
            // Both sides descend by Number, so one pass finds the common odd parts. g stays at the
            // first group of a Number, because further cluster differences with the same Number
            // need those groups again.
            while (c < clu.size() && g < groups.size()) {
                const TFATNumberRecord& C = clu[c];
                if (C.Number < groups[g].Number) {
                    ++g;
                    continue;
                }
                if (C.Number == groups[g].Number) {
                    for (size_t k = g; k < groups.size() && groups[k].Number == C.Number; ++k) {
                        const TDifferenceGroup& G = groups[k];
                        // The order difference is log2 of SPC, so 0 to 7 allows 1 to 128 sectors
                        // per cluster.
                        if (G.Order < C.Order || G.Order > C.Order + 7) continue;
                        const uint32_t d = uint32_t(G.Order - C.Order);
                        const uint64_t v = uint64_t(C.Value1) << d;
                        // The group's entries are ascending by Value1.
                        const auto first = sig.begin() + long(G.First), last = sig.begin() + long(G.Last) + 1;
                        // A signature below v would put cluster 0 before the start of the disk.
                        auto from = std::lower_bound(first, last, v,
                                                     [](const TFATNumberRecord& R, uint64_t V) { return R.Value1 < V; });
                        // A lone signature has to lie strictly above v; in larger groups an equal
                        // one still votes for sector 0.
                        if (G.First == G.Last && from != last && from->Value1 <= v) ++from;
                        // Value1 ascends and the cluster size is fixed within the list, so it has
                        // the order MergePartitionsPoll needs. SectPerClust holds the exponent d
                        // for now.
                        TTempPartitions votes;
                        for (auto it = from; it != last; ++it)
                            votes.push_back({uint8_t(d), uint32_t(it->Value1 - v), 1});
                        if (!votes.empty()) addToPoll(std::move(votes));
                    }
                }
                ++c;
                if (Context.Report(EP_PRT_FROM_FAT_FILES, max, ++position)) return;
            }
            // Cluster differences left over when the groups ran out count as done.
            position += int64_t(clu.size() - c);
        }
        if (poll.size() >= 2) MergePartitionsPoll(poll, threshold);
        if (poll.empty() || poll[0].empty()) {
            Context.Report(EP_PRT_FROM_FAT_FILES, max, max);
            return;
        }
        TTempPartitions& votes = poll[0];
        // Turns the exponent into the real size, 3 into 8, before SelectPollWinners measures
        // distances in clusters.
        for (TTempPartition& v : votes) v.SectPerClust = uint8_t(1u << v.SectPerClust);
        const TTempPartitions winners = SelectPollWinners(votes, 12);
        for (size_t i = 0; i < winners.size(); ++i) {
            const int64_t sc = int64_t(winners[i].ZeroLCN) + 2 * int64_t(winners[i].SectPerClust);
            if (!DataStartOnDisk(sc, Context.DiskSectors)) continue;
            auto p = NewCandidate(FAT_PRT_FROM_FILES, uint32_t(sc), winners[i].SectPerClust);
            // The weight is the rank, not the vote count: of 12 winners the first gets 12 and the
            // last 1, even if some are dropped as off the disk.
            p->FilesWeight = uint32_t(winners.size() - i);
            Result.push_back(std::move(p));
        }
        SortCandidates(Result);
        Context.Report(EP_PRT_FROM_FAT_FILES, max, max);
    });
}

// ---- FAT copies ----

namespace {

// FAT-table sectors from the first at or after From while they are at most To.
TSectors FATTableSectors(TSR_Nodes* FATTables, int64_t From, int64_t To) {
    // Both ends are inclusive. The early return keeps From within 32 bits before the cast.
    TSectors out;
    if (FATTables == nullptr || To < From || From > int64_t(UINT32_MAX)) return out;
    TScanResultFindItem w;
    for (void* p = ScanResultFindFirstItemFromSector(FATTables, uint32_t(std::max<int64_t>(From, 0)), w);
         p != nullptr; p = ScanResultFindNextItem(w)) {
        const uint32_t s = w.ItemsArray->GetSector(w.ItemIndex);
        if (s > To) break;
        if (s >= From) out.push_back(s);
    }
    return out;
}

// Whether a FAT-table item lies at Sector: one look-up, whatever the
// number of items before it.
bool FATTableAt(TSR_Nodes* FATTables, int64_t Sector) {
    if (FATTables == nullptr || Sector < 0 || Sector > int64_t(UINT32_MAX)) return false;
    TScanResultFindItem w;
    return ScanResultFindFirstItemFromSector(FATTables, uint32_t(Sector), w) != nullptr &&
           w.ItemsArray->GetSector(w.ItemIndex) == Sector;
}

}  // namespace

// With a boot record the copies are looked up at the two places it names, and SC, SPC and
// DataSectors are not used. Without one, both places are estimated from the size a FAT for
// DataSectors would need. A result of 0 means not found.
void DoSearchForFATs(TSR_Nodes* FATTables, uint32_t SC, uint32_t SPC, uint32_t DataSectors,
                     const TFATBootRecord* Boot, uint32_t BytesPerSector, uint32_t& FAT1, uint32_t& FAT2) {
    FAT1 = FAT2 = 0;
    if (Boot != nullptr) {
        const int64_t p1 = int64_t(Boot->Sector) + Boot->ReservedSectors;
        const int64_t p2 = p1 + Boot->SectorsPerFAT;
        // The items between the copies tell nothing: an item at P1 is the
        // first copy, one at P2 the second.
        if (FATTableAt(FATTables, p1)) FAT1 = uint32_t(p1);
        if (p2 >= p1 && FATTableAt(FATTables, p2)) FAT2 = uint32_t(p2);
        return;
    }
    if (SPC == 0 || BytesPerSector == 0) return;
    const int64_t n = DataSectors / SPC, bps = BytesPerSector, sc = SC;
    int64_t fatMin, fatMax, gapMin, gapMax;
    // The FAT size follows from the cluster count plus the two reserved entries, at 1.5, 2 or 4
    // bytes each: 2847 clusters need 8547 / 1024, rounded up to 9 sectors. The gap is the root
    // directory between the second copy and the data; FAT32 has none there.
    if (n < 4085) {
        fatMin = int64_t(CeilDiv(uint64_t(n + 2) * 3, uint64_t(2 * bps)));
        fatMax = fatMin + 2, gapMin = 1, gapMax = 32;
    } else if (n < 65525) {
        fatMin = int64_t(CeilDiv(uint64_t(n + 2) * 2, uint64_t(bps)));
        fatMax = fatMin + 4, gapMin = 1, gapMax = 32;
    } else {
        fatMin = int64_t(CeilDiv(uint64_t(n + 2) * 4, uint64_t(bps)));
        fatMax = fatMin + 64, gapMin = 0, gapMax = 0;
    }
    // Leaves three sectors below the root directory, room for a boot sector and two one-sector
    // copies.
    if (n < 65525 && sc <= 32) gapMax = sc - 3;
    const auto bound = [&](int64_t V) { return V < 0 ? int64_t(1) : V; };
    // Windows for the starts of the first and second copy, counted back from the data start. For
    // SC 33 and 2847 clusters they are 1 to 14 and 1 to 23; they may overlap, so an item can count
    // for both.
    const int64_t w1From = bound(sc - (2 * fatMax + gapMax)), w1To = bound(sc - (2 * fatMin + gapMin));
    const int64_t w2From = bound(sc - (fatMax + gapMax)), w2To = bound(sc - (fatMin + gapMin));
    TSectors items;
    bool inFirst = false, inSecond = false;
    for (uint32_t s : FATTableSectors(FATTables, w1From, w2To)) {
        const bool a = s >= w1From && s <= w1To, b = s >= w2From && s <= w2To;
        if (!a && !b) continue;
        inFirst |= a, inSecond |= b;
        items.push_back(s);
    }
    bool paired = false;
    for (size_t i = 0; i < items.size(); ++i) {
        const int64_t a = items[i];
        // The sectors are ascending and distinct: the partners of A lie in
        // the FATmax - FATmin + 1 sectors from A + FATmin on.
        for (size_t j = i + 1; j < items.size() && int64_t(items[j]) - a <= fatMax; ++j) {
            const int64_t w = items[j];
            // 2 * w - a is the end of the second copy, which must leave a permitted gap before the
            // data. Copies at 1 and 10 are 9 apart and end at 19, within 1 to 32 for SC 33.
            if (w - a >= fatMin && 2 * w - a >= sc - gapMax && 2 * w - a <= sc - gapMin) {
                FAT1 = uint32_t(a), FAT2 = uint32_t(w);
                paired = true;
                // Ends the search for this first copy only; a later pair replaces the one found.
                break;
            }
        }
    }
    if (paired) return;
    const auto inRange = [&](int64_t V) { return V >= fatMin && V <= fatMax; };
    // Without a pair, a single item is accepted if the space up to SC, less the smallest or the
    // largest gap, gives a FAT size in range. The second copy is considered only when the first
    // window is empty.
    if (inFirst) {
        for (uint32_t v : items)
            if (inRange((sc - gapMin - v) / 2) || inRange((sc - gapMax - v) / 2)) {
                FAT1 = v;
                return;
            }
    } else if (inSecond) {
        for (uint32_t v : items)
            if (inRange(sc - gapMin - v) || inRange(sc - gapMax - v)) {
                FAT2 = v;
                return;
            }
    }
}

// ---- partition-table entries ----

namespace {

enum TStandardFAT { sfFAT16, sfFAT32, sfFAT12 };

// Sizes in sectors, with SizeTo exclusive. Neighbouring ranges overlap, so the cluster size
// decides: 262100 sectors fit FAT16 with SPC 4 as well as with SPC 8.
struct TStandardLayout {
    TStandardFAT Kind;
    int64_t SizeFrom, SizeTo;  // SizeTo 0: no upper bound
    uint32_t SPC;
};

// In the order they are tried.
constexpr TStandardLayout kStandardLayouts[] = {
    {sfFAT16, 8200, 32780, 2},          {sfFAT16, 32600, 262200, 4},        {sfFAT16, 262050, 524400, 8},
    {sfFAT16, 524000, 1048700, 16},     {sfFAT16, 1048000, 2098000, 32},    {sfFAT16, 2096000, 4194400, 64},
    {sfFAT32, 66400, 532680, 1},        {sfFAT32, 532280, 16777416, 8},     {sfFAT32, 16777016, 33554632, 16},
    {sfFAT32, 33554232, 67109064, 32},  {sfFAT32, 67108664, 0, 64},
};

bool InRange(const TStandardLayout& L, int64_t Sectors, uint32_t SPC) {
    return SPC == L.SPC && Sectors >= L.SizeFrom && (L.SizeTo == 0 || Sectors < L.SizeTo);
}

}  // namespace

bool InStandardFATRange(bool FAT32, int64_t Sectors, uint32_t SPC) {
    const TStandardFAT kind = FAT32 ? sfFAT32 : sfFAT16;
    for (const TStandardLayout& l : kStandardLayouts)
        if (l.Kind == kind && InRange(l, Sectors, SPC)) return true;
    return false;
}

// Tests whether a table entry from Start up to, but not including, End can hold the candidate.
// Start 63, End 500063, SC 584 and SPC 8 give size 500000 and 62434 clusters, so a FAT16 table
// takes 244 sectors. Of the 521 sectors before the data, two tables leave 33, which is within 1 to
// 199.
bool ProcessOnePartitionWithPTRecord(TSR_Nodes* FATTables, uint32_t Start, uint8_t MediaByte,
                                     TFATPossiblePartition& Candidate, const TPartitionTable& PartTab, uint32_t End,
                                     uint32_t BytesPerSector) {
    const uint32_t sc = Candidate.SC, spc = Candidate.SPC;
    // With SC strictly inside the entry, size and data are positive.
    if (!(Start < sc && sc < End) || spc == 0 || BytesPerSector == 0) return false;
    const int64_t size = int64_t(End) - Start, data = int64_t(End) - sc, n = data / spc;
    const auto gapFits = [&](int64_t F, int64_t GapMax) {
        const int64_t g = size - data - 2 * F;
        return g >= 1 && g <= GapMax;
    };
    bool fits = false;
    TStandardFAT kind = sfFAT16;
    for (const TStandardLayout& l : kStandardLayouts) {
        if (!InRange(l, size, spc)) continue;
        const int64_t f = int64_t(CeilDiv(uint64_t(n) * (l.Kind == sfFAT16 ? 2 : 4), BytesPerSector));
        if (gapFits(f, 199)) {
            fits = true, kind = l.Kind;
            break;
        }
    }
    // FAT12 has no row in the table, so it is tried last, for this media byte and cluster size
    // alone.
    if (!fits && MediaByte == 0xF8 && spc == 8 && gapFits(int64_t(CeilDiv(uint64_t(3 * n / 2), BytesPerSector)), 64))
        fits = true, kind = sfFAT12;
    if (!fits) return false;

    // The candidate is untouched up to here, so a refused entry leaves no trace in it.
    Candidate.Flags |= PRT_HAVE_PART_TAB;
    Candidate.PartTab = PartTab;
    uint32_t fat1 = 0, fat2 = 0;
    const bool haveBoot = (Candidate.Flags & FAT_PRT_HAVE_BOOT_MASK) != 0;
    DoSearchForFATs(FATTables, sc, spc, uint32_t(data), haveBoot ? &Candidate.Boot : nullptr, BytesPerSector, fat1,
                    fat2);
    if (fat1 != 0) Candidate.FAT1 = fat1, Candidate.Flags |= FAT_PRT_FOUND_FAT1;
    if (fat2 != 0) Candidate.FAT2 = fat2, Candidate.Flags |= FAT_PRT_FOUND_FAT2;
    // The distance between the copies is the length of one FAT, which caps the cluster count: 244
    // sectors of 512 bytes hold 62464 FAT16 entries.
    if (fat1 != 0 && fat2 != 0 && fat2 > fat1) {
        const uint64_t d = fat2 - fat1;
        const uint64_t m = kind == sfFAT16   ? d * BytesPerSector / 2
                           : kind == sfFAT32 ? d * (BytesPerSector / 4)
                                             : d * 2 * BytesPerSector / 3;
        Candidate.MaxClustersFromFATs = uint32_t(std::min<uint64_t>(m, UINT32_MAX));
    }
    return true;
}

// ---- the merge ----

namespace {

// The pair of FAT-table sectors (s, t) below SC that reads as two copies of
// one FAT ending at SC. The last pair that fits wins.
void SearchFATPairBelow(TSR_Nodes* FATTables, TFATPossiblePartition& P, const TPartitionsStageContext& Context) {
    if (P.SPC == 0) return;
    const int64_t sc = P.SC, bps = Context.BytesPerSector;
    // The volume's end is unknown, so the disk's end gives the most clusters, and 4 bytes each the
    // longest FAT. m is how far below SC two such copies and a root directory can reach; if that
    // passes the disk's start, the search begins at sector 0.
    const int64_t k = (int64_t(Context.DiskSectors) - sc) / P.SPC;
    const int64_t m = 2 * (int64_t(CeilDiv(uint64_t(std::max<int64_t>(k, 0)) * 4, uint64_t(bps))) + 16) + 32;
    const TSectors items = FATTableSectors(FATTables, m >= sc ? 0 : sc - m, sc - 1);
    for (size_t i = 0; i < items.size(); ++i) {
        const int64_t s = items[i];
        // Starts at the nearest second copy whose end comes within 32 sectors of SC: for SC 1000
        // and s 500 that is 734, ending at 968.
        int64_t tFrom = s + (sc - (s + 32)) / 2;
        if (tFrom <= s || s + 32 >= sc) tFrom = s + 1;
        for (size_t j = size_t(std::lower_bound(items.begin(), items.end(), uint32_t(tFrom)) - items.begin());
             j < items.size(); ++j) {
            const int64_t t = items[j];
            const int64_t l = (t - s) * bps;
            // Lengths between the FAT types are skipped: at most 4084 clusters fit 6144 bytes as
            // FAT12, while FAT16 needs 8192 to 131072 bytes and FAT32 at least 262144.
            if ((l > 6144 && l < 8192) || (l > 131072 && l < 262144)) continue;
            const int64_t e = s + 2 * (t - s);
            if (e > sc) break;
            // FAT32 data follows the second copy directly; the other types have 1 to 32 sectors of
            // root directory in between.
            const bool fits = l >= 262144 ? e == sc : (e >= sc - 32 && e < sc);
            if (!fits) continue;
            P.Flags |= FAT_PRT_FOUND_FAT1 | FAT_PRT_FOUND_FAT2;
            P.FAT1 = uint32_t(s), P.FAT2 = uint32_t(t);
            const int64_t clusters = (l <= 6144 ? 2 * l / 3 : l <= 131072 ? l / 2 : l / 4) - 2;
            P.MaxClustersFromFATs = uint32_t(std::clamp<int64_t>(clusters, 0, UINT32_MAX));
        }
    }
}

}  // namespace

// The three input lists are copied from, not emptied. The order of work matters: geometries are
// folded first, table entries come next, and only candidates left without a boot record and
// without FATs get the costlier pair search.
void MergeFATPartitions(TFATPossiblePartitions& FromFolders, TFATPossiblePartitions& FromBoot,
                        TFATPossiblePartitions& FromFiles, TSR_RawFiles* RawFiles, TSR_Nodes* PartitionTables,
                        TSR_Nodes* FATTables, const TPartitionsStageContext& Context,
                        TFATPossiblePartitions& Result) {
    Result.clear();
    RunPartitionsStage(Result, [&] {
        // The k-way merge in candidate order, equal geometries folded.
        TFATPossiblePartitions* inputs[] = {&FromFolders, &FromBoot, &FromFiles};
        size_t heads[3] = {0, 0, 0};
        for (;;) {
            int best = -1;
            for (int k = 0; k < 3; ++k) {
                if (heads[k] >= inputs[k]->size()) continue;
                if (best < 0 || FATCandidateLess((*inputs[k])[heads[k]], (*inputs[best])[heads[best]])) best = k;
            }
            if (best < 0) break;
            const TFATPossiblePartition& r = *(*inputs[best])[heads[best]++];
            if (!Result.empty() && Result.back()->SC == r.SC && Result.back()->SPC == r.SPC) {
                TFATPossiblePartition& o = *Result.back();
                // Of two boot records the one at the lower sector is kept, since the FAT positions
                // are counted from it. The test must come before the flags are combined, or the
                // candidate would seem to have a record already.
                if ((r.Flags & FAT_PRT_HAVE_BOOT_MASK) != 0 &&
                    ((o.Flags & FAT_PRT_HAVE_BOOT_MASK) == 0 || o.Boot.Sector > r.Boot.Sector))
                    o.Boot = r.Boot;
                o.Flags |= r.Flags;
                o.FoldersWeight += r.FoldersWeight;
                o.FilesWeight += r.FilesWeight;
            } else {
                Result.push_back(std::make_unique<TFATPossiblePartition>(r));
                Result.back()->MaxClustersFromFATs = 0;
            }
        }
        const std::vector<TPartitionTable> tables = RootItems<TPartitionTable>(PartitionTables);
        const int64_t max = int64_t(Result.size()) * (tables.empty() ? 1 : 2);
        int64_t position = 0;
        if (Context.Report(EP_PRT_FAT_MERGE, max, 0)) return;

        if (!tables.empty()) {
            for (auto& p : Result) {
                bool fitted = false;
                // Stops at the first table at or behind the data start, which relies on tables in
                // ascending sector order. The first entry that fits is taken.
                for (size_t t = 0; t < tables.size() && !fitted && tables[t].Sector < p->SC; ++t) {
                    const TPartitionTable& pt = tables[t];
                    const std::pair<uint32_t, uint32_t> entries[] = {{pt.S1, pt.E1}, {pt.S2, pt.E2}, {pt.S3, pt.E3},
                                                                     {pt.S4, pt.E4}};
                    for (const auto& [s, e] : entries)
                        if (s != e && ProcessOnePartitionWithPTRecord(FATTables, s, Context.MediaByte, *p, pt, e,
                                                                      Context.BytesPerSector)) {
                            fitted = true;
                            break;
                        }
                }
                if (Context.Report(EP_PRT_FAT_MERGE, max, ++position)) return;
            }
        }
        for (auto& p : Result) {
            if (Context.Cancelled()) return;
            if ((p->Flags & FAT_PRT_HAVE_BOOT_MASK) != 0) {
                uint32_t fat1 = 0, fat2 = 0;
                // The data size can be 0 here, because with a boot record DoSearchForFATs does not
                // use it.
                DoSearchForFATs(FATTables, p->SC, p->SPC, 0, &p->Boot, Context.BytesPerSector, fat1, fat2);
                if (fat1 != 0) p->FAT1 = fat1, p->Flags |= FAT_PRT_FOUND_FAT1;
                if (fat2 != 0) p->FAT2 = fat2, p->Flags |= FAT_PRT_FOUND_FAT2;
            } else if ((p->Flags & (FAT_PRT_FOUND_FAT1 | FAT_PRT_FOUND_FAT2)) == 0) {
                SearchFATPairBelow(FATTables, *p, Context);
            }
            if (Context.Report(EP_PRT_FAT_MERGE, max, ++position)) return;
        }
        Context.Report(EP_PRT_FAT_MERGE, max, max);
        if (!Context.Cancelled()) DoProcessFATClustersAndFiles(Result, RawFiles, Context);
    });
}

// For each candidate, computes the sector where a file's first cluster would lie and raises
// FilesWeight when a signature is found there. With SC 1016 and SPC 8, cluster 10 is expected at
// 1080. Clusters and signatures must both ascend, as s moves only forward. The hits add to the
// weight already there, so a second run would count them twice.
void DoProcessFATClustersAndFiles(TFATPossiblePartitions& List, TSR_RawFiles* RawFiles,
                                  const TPartitionsStageContext& Context) {
    const std::vector<TFATEvidenceType> types = CollectFATEvidenceTypes(RawFiles);
    int64_t max = 0;
    for (const TFATEvidenceType& t : types)
        max += int64_t(List.size()) * int64_t(std::max(t.Signatures.size(), t.Clusters.size()));
    int64_t position = 0;
    if (Context.Report(EP_PRT_FAT_SIGNATURES_CLUSTERS_COMPARE, max, 0)) return;
    for (const TFATEvidenceType& t : types) {
        const int64_t step = int64_t(std::max(t.Signatures.size(), t.Clusters.size()));
        for (auto& p : List) {
            size_t s = 0;
            for (uint32_t cluster : t.Clusters) {
                // Clusters 0 and 1 have no place in the data area.
                if (cluster < 2) continue;
                const int64_t x = (int64_t(cluster) - 2) * p->SPC + p->SC;
                while (s < t.Signatures.size() && t.Signatures[s] < x) ++s;
                if (s < t.Signatures.size() && t.Signatures[s] == x) {
                    ++p->FilesWeight;
                    // A signature that matched is used up, so a repeated cluster number does not
                    // count it again.
                    ++s;
                }
            }
            position += step;
            if (Context.Report(EP_PRT_FAT_SIGNATURES_CLUSTERS_COMPARE, max, position)) return;
        }
    }
    Context.Report(EP_PRT_FAT_SIGNATURES_CLUSTERS_COMPARE, max, max);
}

// ---- floppies ----

void PredefinedCases(TFATPossiblePartitions& FATMerged, uint32_t DiskSectors, bool DefaultUseFAT1,
                     bool DefaultUseFAT2) {
    // Evidence of any kind takes precedence over the presets. A disk size that is not in the table
    // leaves the list empty.
    if (!FATMerged.empty()) return;
    struct TFloppy {
        uint32_t Sectors, SPC, FATSectors, RootEntries, RootSectors;
    };
    static constexpr TFloppy kFloppies[] = {
        {720, 2, 2, 112, 7}, {1440, 2, 3, 112, 7}, {2400, 1, 7, 224, 14}, {2880, 1, 9, 224, 14}, {5760, 2, 9, 240, 15},
    };
    for (const TFloppy& f : kFloppies) {
        if (f.Sectors != DiskSectors) continue;
        auto p = std::make_unique<TFATPossiblePartition>();
        p->Boot.Sector = 0;
        p->Boot.SectPerCluster = uint8_t(f.SPC);
        p->Boot.ReservedSectors = 1;
        p->Boot.SectorsPerFAT = f.FATSectors;
        p->Boot.NofFAT = 2;
        p->Boot.SectorsCnt = f.Sectors;
        p->Boot.SerialNumber = 0;
        // The entry count sits in the low bits, in the form GetFromFATBootRecords masks.
        p->Boot.Root = 0x80000000u + f.RootEntries;
        p->Flags = FAT_PRT_FROM_BOOT12 | FAT_PRT_FOUND_FAT1 | FAT_PRT_FOUND_FAT2;
        if (DefaultUseFAT1) p->Flags |= FAT_PRT_USE_FAT1;
        if (DefaultUseFAT2) p->Flags |= FAT_PRT_USE_FAT2;
        // Boot sector, two FATs and root directory: 1 + 2 * 9 + 14 = 33 for 2880 sectors.
        p->SC = 1 + 2 * f.FATSectors + f.RootSectors;
        p->SPC = f.SPC;
        p->FAT1 = 1;
        p->FAT2 = 1 + f.FATSectors;
        FATMerged.push_back(std::move(p));
        return;
    }
}
