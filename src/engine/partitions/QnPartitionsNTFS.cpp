/*
 * Derives possible NTFS volumes from scan evidence, each pinned down by ZC (the sector of cluster
 * 0) and SPC (sectors per cluster). Each stage sorts its evidence by sector, solves for the volume
 * start that would put a record where it was found, and leaves its list in the order of
 * NTFSCandidateLess. The merge depends on that order to walk five lists at once and fold equal
 * geometries into one, then weighs the results against partition tables and metadata files.
 * Candidates keep pointers to metadata records in the scan tree, so the tree must stay unchanged
 * while they are in use.
 */
#include "engine/partitions/QnPartitionsNTFS.h"

#include <algorithm>
#include <map>
#include <utility>

#include "engine/base/AVLTree.h"
#include "engine/scan/QnScanResultFind.h"
#include "engine/scan/QnScanResultRaw.h"
#include "platform/CodePages.h"

namespace {

// The item records of a root, in ascending sector order (a stored tree may
// hold them unsorted). Records of arrays of another item type are passed
// over. The pointers stay valid while the root is unchanged.
template <class TItem>
std::vector<const TItem*> SortedItems(TSR_Nodes* Root) {
    std::vector<const TItem*> out;
    if (Root == nullptr) return out;
    TScanResultFindItem w;
    for (void* p = ScanResultFindFirstItem(Root, w); p != nullptr; p = ScanResultFindNextItem(w))
        if (dynamic_cast<TSL_ItemsArray<TItem>*>(w.ItemsArray) != nullptr) out.push_back(static_cast<const TItem*>(p));
    // Records on the same sector keep their walk order, so a later choice of the first match has a
    // fixed outcome.
    std::stable_sort(out.begin(), out.end(), [](const TItem* A, const TItem* B) { return A->Sector < B->Sector; });
    return out;
}

// Asks the array for each sector instead of casting the item, so it works for trees of any item
// type. Duplicates stay in the list and count separately wherever the sectors are counted.
std::vector<uint32_t> SortedSectors(TSR_Nodes* Root) {
    std::vector<uint32_t> out;
    if (Root == nullptr) return out;
    TScanResultFindItem w;
    for (void* p = ScanResultFindFirstItem(Root, w); p != nullptr; p = ScanResultFindNextItem(w))
        out.push_back(w.ItemsArray->GetSector(w.ItemIndex));
    std::sort(out.begin(), out.end());
    return out;
}

// Fills in just the geometry and its origin; the caller attaches the record or weight that goes
// with the flag.
std::unique_ptr<TNTFSPossiblePartition> NewCandidate(uint32_t Flags, uint32_t ZC, uint32_t SPC) {
    auto p = std::make_unique<TNTFSPossiblePartition>();
    p->Flags = Flags;
    p->ZC = ZC;
    p->SPC = SPC;
    return p;
}

// Puts the list in candidate order. Evidence lying past the disk (a stored
// tree may hold any sector) gives no candidate: one whose start is not on the
// disk is dropped.
void SortCandidates(TNTFSPossiblePartitions& List, uint32_t DiskSectors) {
    std::erase_if(List, [&](const auto& P) { return P->ZC >= DiskSectors; });
    // The merge takes the smallest head of each list, so a list left out of this order would keep
    // equal geometries from meeting.
    std::stable_sort(List.begin(), List.end(), NTFSCandidateLess);
}

// A volume start the disk holds.
bool StartOnDisk(int64_t ZC, uint32_t DiskSectors) { return ZC >= 0 && ZC < int64_t(DiskSectors); }

// Flags a stream of a metadata file must not carry to place its file:
// resident, corrupted, from an attribute list, an index allocation.
constexpr uint8_t kUnusableStream = NTFS_DATA_STREAM_RESIDENT | NTFS_DATA_STREAM_CORRUPTED |
                                    NTFS_DATA_STREAM_ATTRLIST | NTFS_DATA_STREAM_INDEX_ALLOCATION;

// The first unnamed stream with runs that places its file; nullptr when none.
const TNTFSReaderDataStream* FirstUsableStream(const TNTFSSysFile& F) {
    // The first match decides. Named streams are passed over because the place of a metadata file
    // is computed from its main data, and a resident stream has no clusters to compute from.
    for (const TNTFSReaderDataStream& d : F.DataStreams)
        if (d.Name.empty() && (d.Flags & kUnusableStream) == 0 && !d.RunList.empty()) return &d;
    return nullptr;
}

// Folds just the file name, so Upper must be given in upper case already.
bool NameIs(const TNTFSSysFile& F, const char* Upper) { return UpperCase(F.FileName) == Upper; }

// The sector Offset sectors into a file of runs Runs with SPC sectors per
// cluster, relative to cluster 0; -1 past the runs.
int64_t FileSectorOnVolume(const TRunList& Runs, uint32_t SPC, uint64_t Offset) {
    if (SPC == 0) return -1;
    // Walks the runs in file order, taking off the clusters of each run passed. With SPC 8, runs
    // of 4 clusters at LCN 100 and 10 at LCN 50, offset 40 is cluster 5, the second cluster of the
    // second run: (50 + 1) * 8 = 408.
    uint64_t vcn = Offset / SPC;
    for (const TRunListRecord& r : Runs) {
        if (vcn < r.Size) return (int64_t(r.LCN) + int64_t(vcn)) * SPC + int64_t(Offset % SPC);
        vcn -= r.Size;
    }
    return -1;
}


// Sectors of Runs (sorted by LCN) placed at ZC with SPC that the sorted,
// disjoint sector runs Covered hold.
int64_t CoveredSectors(const TRunList& Runs, int64_t ZC, uint32_t SPC, const std::vector<TSectorRun>& Covered) {
    int64_t n = 0;
    for (const TRunListRecord& r : Runs) {
        const int64_t a = ZC + int64_t(r.LCN) * SPC, b = a + int64_t(r.Size) * SPC;
        // Finds the first covered run that ends after a; the ones before it cannot overlap. The
        // search is valid because disjoint runs in start order are in end order too. For sectors
        // 100 to 163 and covered runs of 20 at 90 and 10 at 160, the sum is 10 + 4 = 14.
        auto it = std::upper_bound(Covered.begin(), Covered.end(), a,
                                   [](int64_t V, const TSectorRun& C) { return V < C.Start + C.Count; });
        for (; it != Covered.end() && it->Start < b; ++it)
            n += std::min(b, it->Start + it->Count) - std::max(a, it->Start);
    }
    return n;
}

// Whether a restart page with AllocSize lies at Sector.
bool RestartPageAt(const std::vector<const TLogFileSector*>& RSTR, int64_t Sector, uint32_t AllocSize) {
    // The range is checked before the cast to 32 bits, since a wider sector would wrap around and
    // could match an unrelated page.
    if (Sector < 0 || Sector > int64_t(UINT32_MAX)) return false;
    auto it = std::lower_bound(RSTR.begin(), RSTR.end(), uint32_t(Sector),
                               [](const TLogFileSector* R, uint32_t V) { return R->Sector < V; });
    // Several records may share the sector, so each of them is tried before the answer is no.
    for (; it != RSTR.end() && (*it)->Sector == Sector; ++it)
        if ((*it)->AllocSize == AllocSize) return true;
    return false;
}

}  // namespace

// ---- boot records ----

void GetFromNTFSBootRecords(TSR_Nodes* BootRecords, const TPartitionsStageContext& Context,
                            TNTFSPossiblePartitions& Result) {
    Result.clear();
    RunPartitionsStage(Result, [&] {
        if (Context.Report(EP_PRT_FROM_NTFS_BOOTR, 1, 0)) return;
        const auto records = SortedItems<TNTFSBootRecord_>(BootRecords);
        // The extra step keeps the maximum above zero without records and leaves the last step for
        // the closing report.
        const int64_t max = int64_t(records.size()) + 1;
        const int64_t disk = Context.DiskSectors;
        // Marks records already used as the backup of an earlier one, so that they give no
        // candidates of their own.
        std::vector<bool> consumed(records.size(), false);
        for (size_t i = 0; i < records.size(); ++i) {
            if (Context.Report(EP_PRT_FROM_NTFS_BOOTR, max, int64_t(i) + 1)) return;
            if (consumed[i]) continue;
            const TNTFSBootRecord_& r = *records[i];
            // A record without a cluster size or a volume size places nothing.
            if (r.SectPerCluster == 0 || r.TotalSectors <= 0) continue;
            // Written as a subtraction because a damaged record may claim a huge TotalSectors, and
            // adding that to the sector could overflow.
            const bool fits = r.TotalSectors <= disk - int64_t(r.Sector);
            if (fits) {
                // The backup boot record lies directly behind the sectors the volume counts: a
                // record at 2048 with 1000 total sectors has its backup at 3048.
                const int64_t backup = int64_t(r.Sector) + r.TotalSectors;
                // Zero can stand for "no pair" because the search starts behind i, so a real
                // partner has index 1 or higher.
                size_t pair = 0;
                for (auto it = std::lower_bound(records.begin() + long(i) + 1, records.end(), backup,
                                                [](const TNTFSBootRecord_* R, int64_t V) { return R->Sector < V; });
                     it != records.end() && (*it)->Sector == backup; ++it) {
                    const size_t j = size_t(it - records.begin());
                    // The position alone could match the boot record of a neighbouring volume, so
                    // the serial numbers must agree as well.
                    if (!consumed[j] && (*it)->SerialNumber == r.SerialNumber) {
                        pair = j;
                        break;
                    }
                }
                if (pair != 0) {
                    consumed[pair] = true;
                    auto p = NewCandidate(NTFS_PRT_FROM_FIRST_BOOT | NTFS_PRT_FROM_LAST_BOOT, r.Sector, r.SectPerCluster);
                    p->Boot = r;
                    Result.push_back(std::move(p));
                    // A confirmed pair settles which record is the first, so the backup reading
                    // below is skipped.
                    continue;
                }
                auto p = NewCandidate(NTFS_PRT_FROM_FIRST_BOOT, r.Sector, r.SectPerCluster);
                p->Boot = r;
                Result.push_back(std::move(p));
            }
            // A record without a partner may itself be the backup, and then the volume starts
            // TotalSectors before it: a record at 3048 with 1000 sectors gives 2048. When both
            // readings fit on the disk, both become candidates.
            if (r.TotalSectors <= disk && r.TotalSectors <= int64_t(r.Sector)) {
                auto p = NewCandidate(NTFS_PRT_FROM_LAST_BOOT, uint32_t(r.Sector - r.TotalSectors), r.SectPerCluster);
                p->Boot = r;
                Result.push_back(std::move(p));
            }
        }
        SortCandidates(Result, Context.DiskSectors);
        Context.Report(EP_PRT_FROM_NTFS_BOOTR, max, max);
    });
}

// ---- $MFT records ----

void GetFromMFT(TSR_Nodes* SysFiles, const TPartitionsStageContext& Context, TNTFSPossiblePartitions& Result) {
    Result.clear();
    RunPartitionsStage(Result, [&] {
        if (Context.Report(EP_PRT_FROM_NTFS_MFT, 1, 0)) return;
        // Both lists inherit the ascending sector order of the sorted walk, which the binary
        // search and the forward-moving mirror index below need.
        std::vector<const TNTFSSysFile*> mft, mirr;
        for (const TNTFSSysFile* f : SortedItems<TNTFSSysFile>(SysFiles)) {
            if (f->ClustSize == 0 || f->DataStreams.empty()) continue;
            const std::string name = UpperCase(f->FileName);
            if (name == "$MFT") mft.push_back(f);
            if (name == "$MFTMIRR") mirr.push_back(f);
        }
        const int64_t max = int64_t(mft.size()) + 1;
        std::vector<bool> consumed(mft.size(), false);
        size_t m = 0;  // the mirror walk only moves forward
        for (size_t i = 0; i < mft.size(); ++i) {
            if (Context.Report(EP_PRT_FROM_NTFS_MFT, max, int64_t(i) + 1)) return;
            if (consumed[i]) continue;
            const TNTFSSysFile& M = *mft[i];
            const int64_t cs = M.ClustSize;
            const TNTFSReaderDataStream* d = FirstUsableStream(M);
            if (d == nullptr) continue;
            const int64_t lcn0 = d->RunList.front().LCN;
            // LCN 0 gives no usable position for $MFT, and a distance larger than the record's own
            // sector would put the volume start below sector 0.
            if (lcn0 <= 0 || lcn0 * cs > int64_t(M.Sector)) continue;
            // The record of $MFT is the first one in the file, so it lies on the file's first
            // cluster. With the record at sector 2080, LCN 4 and 8 sectors per cluster, the volume
            // starts at 2080 - 32 = 2048.
            const int64_t z = int64_t(M.Sector) - lcn0 * cs;

            while (m < mirr.size() && mirr[m]->Sector < M.Sector) ++m;
            // The record of $MFTMirr is number 1 and directly follows that of $MFT, in the
            // original as well as in the mirror copy.
            const int64_t mirrorAt = int64_t(M.Sector) + M.SectPerFile;
            int64_t zm = -1;
            bool pair = false;
            for (size_t k = m; k < mirr.size() && int64_t(mirr[k]->Sector) <= mirrorAt; ++k) {
                if (mirr[k]->Sector != mirrorAt) continue;
                const TNTFSReaderDataStream* md = FirstUsableStream(*mirr[k]);
                if (md == nullptr || md->RunList.front().LCN == 0) break;
                const int64_t lcnm = md->RunList.front().LCN;
                const int64_t expected = lcnm * cs + z;  // where the mirror copy of $MFT's record lies
                // The other reading: M is the copy inside the mirror file, so its distance from
                // the volume start is the mirror's LCN. With M at 2064, LCN 2 and 8 sectors per
                // cluster, the start is again 2048.
                if (lcnm * cs <= int64_t(M.Sector)) zm = int64_t(M.Sector) - lcnm * cs;
                for (auto it = std::lower_bound(mft.begin() + long(i) + 1, mft.end(), expected,
                                                [](const TNTFSSysFile* F, int64_t V) { return F->Sector < V; });
                     it != mft.end() && (*it)->Sector == expected; ++it) {
                    const size_t j = size_t(it - mft.begin());
                    if (consumed[j]) continue;
                    // The copy is spent on this pair; without the mark the outer loop would reach
                    // it later and derive more candidates from it.
                    consumed[j] = true;
                    pair = true;
                    break;
                }
                break;
            }
            // Two records lying exactly where each other's runs say confirm z, so the single and
            // mirror readings are not added.
            if (pair) {
                auto p = NewCandidate(NTFS_PRT_FROM_MFT_PAIR, uint32_t(z), M.ClustSize);
                p->MFT = &M;
                Result.push_back(std::move(p));
                continue;
            }
            // Without a second copy nothing tells whether M is the original or the mirror copy, so
            // the mirror reading is added beside the plain one below.
            if (zm >= 0) {
                auto p = NewCandidate(NTFS_PRT_FROM_MFT_MIRR, uint32_t(zm), M.ClustSize);
                p->MFT = &M;
                Result.push_back(std::move(p));
            }
            auto p = NewCandidate(NTFS_PRT_FROM_MFT_SINGLE, uint32_t(z), M.ClustSize);
            p->MFT = &M;
            Result.push_back(std::move(p));
        }
        SortCandidates(Result, Context.DiskSectors);
        Context.Report(EP_PRT_FROM_NTFS_MFT, max, max);
    });
}

// ---- index blocks of folders ----

namespace {

// One (volume start, sectors per cluster) with its vote count.
class TIndexVoteNode : public TAVLNode {
public:
    TIndexVoteNode(uint32_t AZeroLCN, uint32_t ASPC) : ZeroLCN(AZeroLCN), SPC(ASPC) {}
    // Orders by geometry alone. Weight must stay out of the key, because it changes while the node
    // is in the tree and equal votes have to find the same node.
    int32_t Compare(TAVLNode* Node) override {
        const auto* n = static_cast<TIndexVoteNode*>(Node);
        if (ZeroLCN != n->ZeroLCN) return ZeroLCN < n->ZeroLCN ? -1 : 1;
        if (SPC != n->SPC) return SPC < n->SPC ? -1 : 1;
        return 0;
    }
    uint32_t ZeroLCN, SPC;
    // The vote that creates the node is already counted.
    uint32_t Weight = 1;
};

// 4096 blocks of 4 KiB: 16 MiB of index, far more than any folder's.
constexpr uint32_t kMaxUnknownBlockTries = 4096;

void Vote(TAVLTree& Votes, uint32_t ZeroLCN, uint32_t SPC) {
    auto* n = new TIndexVoteNode(ZeroLCN, SPC);
    TAVLNode* in = Votes.Insert(n);
    // Another node coming back means the geometry was voted for before: the new node is dropped
    // and the old one counts the vote.
    if (in != n) {
        delete n;
        if (in != nullptr) ++static_cast<TIndexVoteNode*>(in)->Weight;
    }
}

}  // namespace

void GetFromFoldersIndexes(TSR_Nodes* Folders, TSR_Nodes* INDXRecords, const TPartitionsStageContext& Context,
                           TNTFSPossiblePartitions& Result) {
    Result.clear();
    RunPartitionsStage(Result, [&] {
        if (Context.Report(EP_PRT_FROM_NTFS_FILES_INDX, 1, 0)) return;
        std::vector<const TINDXPointer*> indx;
        for (const TINDXPointer* x : SortedItems<TINDXPointer>(INDXRecords))
            if (x->Size != 0 && x->Prior != 0) indx.push_back(x);
        // Groups the index blocks by the folder record they name, so each folder finds its blocks
        // with two binary searches. Within a group the sector order remains.
        std::stable_sort(indx.begin(), indx.end(),
                         [](const TINDXPointer* A, const TINDXPointer* B) { return A->Prior < B->Prior; });
        const auto folders = SortedItems<TNTFSFolder>(Folders);
        const int64_t max = int64_t(folders.size()) + 1;
        const int64_t disk = Context.DiskSectors;
        TAVLTree votes;
        for (size_t fi = 0; fi < folders.size(); ++fi) {
            if (Context.Report(EP_PRT_FROM_NTFS_FILES_INDX, max, int64_t(fi) + 1)) return;
            const TNTFSFolder& F = *folders[fi];
            // The votes go into 8-bit cluster sizes: larger ones are no NTFS geometry.
            if (F.ClustSize == 0 || F.ClustSize > 128 || F.Self_number == 0 || F.INDX_buffers.empty()) continue;
            const int64_t cs = F.ClustSize;
            const auto from = std::lower_bound(indx.begin(), indx.end(), F.Self_number,
                                               [](const TINDXPointer* A, uint32_t V) { return A->Prior < V; });
            const auto to = std::upper_bound(from, indx.end(), F.Self_number,
                                             [](uint32_t V, const TINDXPointer* A) { return V < A->Prior; });
            for (auto it = from; it != to; ++it) {
                const TINDXPointer& X = **it;
                const int64_t xs = X.Sector;
                // P must lie in (X.Sector - F.Sector, X.Sector]: the volume
                // starts below the folder's own record.
                const auto cast = [&](int64_t P) {
                    // With the folder record at 6000, the block at 10048 and P = 8000, the start
                    // is 2048, below 6000, and gets a vote. With P = 4000 it would be 6048, behind
                    // the folder's own record, and gets none.
                    if (P <= xs && xs < P + int64_t(F.Sector)) Vote(votes, uint32_t(xs - P), F.ClustSize);
                };
                if (X.vcn != 0xFFFFFFFF) {
                    // The block names its place in the index, so just one position on the volume
                    // fits it and it casts at most one vote.
                    uint64_t vcn = X.vcn;
                    for (const TRunListRecord& r : F.INDX_buffers) {
                        if (vcn < r.Size) {
                            // LCN 0 marks a hole of the list, not a place on disk.
                            if (r.LCN != 0) cast((int64_t(r.LCN) + int64_t(vcn)) * cs);
                            // The run holding the cluster has been found, so the walk ends here
                            // even when that run is a hole.
                            break;
                        }
                        vcn -= r.Size;
                    }
                    continue;
                }
                // The block length in whole clusters: 4096 bytes with 8 sectors of 512 bytes per
                // cluster give 1. With 16 sectors per cluster the result is 0, and the block is
                // skipped because the step below would not advance.
                const uint64_t block = uint64_t(X.Size) / F.ClustSize / Context.BytesPerSector;
                if (block == 0) continue;
                // A block without its VCN is tried at no more than this many
                // places: a lying run list cannot make the walk long.
                uint32_t tries = kMaxUnknownBlockTries;
                uint64_t vcn = 0;  // the first cluster of the run
                for (const TRunListRecord& r : F.INDX_buffers) {
                    // Blocks start at VCNs that are multiples of the block length.
                    const uint64_t first = (vcn + block - 1) / block * block;
                    const uint64_t end = vcn + r.Size;
                    if (r.LCN != 0) {
                        // Only blocks with P in the window can vote: start the walk at its low end.
                        const int64_t runStart = int64_t(r.LCN) * cs;
                        // The smallest P that cast accepts, kept from going below sector 0.
                        const int64_t low = std::max<int64_t>(xs - int64_t(F.Sector) + 1, 0);
                        uint64_t b = first;
                        if (runStart < low) {
                            // Rounded up, so that the walk starts at or above low: for low 1001, a
                            // run at sector 800 and 8 sectors per cluster, (201 + 7) / 8 = 26
                            // clusters lead to sector 1008.
                            const uint64_t skip = uint64_t((low - runStart + cs - 1) / cs);  // clusters into the run
                            const uint64_t at = vcn + skip;
                            // Skipping clusters may land in the middle of a block, so the VCN is
                            // rounded up to a block boundary again.
                            if (at > b) b = (at + block - 1) / block * block;
                        }
                        for (; b < end && tries != 0; b += block, --tries) {
                            const int64_t P = (int64_t(r.LCN) + int64_t(b - vcn)) * cs;
                            // P grows with b, so once it has passed the block's sector or the end
                            // of the disk, no later place in this run can vote.
                            if (P > xs || P >= disk) break;
                            cast(P);
                        }
                    }
                    // The tries are shared by all runs of the folder for this index block, so the
                    // outer walk has to stop too.
                    if (tries == 0) break;
                    vcn = end;
                }
            }
        }
        TTempPartitions flat;
        votes.Iterate(
            [&](TAVLNode* N, void*, bool&) {
                const auto* v = static_cast<TIndexVoteNode*>(N);
                // The cluster size fits 8 bits because folders with more than 128 sectors per
                // cluster were left out above. The count is clamped as the poll's weights are
                // signed.
                flat.push_back({uint8_t(v->SPC), v->ZeroLCN, int32_t(std::min<uint32_t>(v->Weight, INT32_MAX))});
            },
            nullptr);
        votes.Clear();
        // At most 12 geometries go on. Choosing by weight also suppresses votes a few clusters off
        // a stronger one, which would otherwise fill the list with shifted copies of the same
        // volume.
        for (const TTempPartition& w : SelectPollWinners(flat, 12)) {
            auto p = NewCandidate(NTFS_PRT_FROM_INDX, w.ZeroLCN, w.SectPerClust);
            p->IndexWeight = uint32_t(w.Weight);
            Result.push_back(std::move(p));
        }
        SortCandidates(Result, Context.DiskSectors);
        Context.Report(EP_PRT_FROM_NTFS_FILES_INDX, max, max);
    });
}

// ---- $LogFile ----

std::vector<TSectorRun> GetLogRecSectorsRunList(TSR_Nodes* RCRDRecords) {
    std::vector<TSectorRun> runs;
    for (const TLogFileSector* r : SortedItems<TLogFileSector>(RCRDRecords)) {
        const int64_t s = r->Sector, e = s + r->SectorsCnt;
        // Pages that touch or overlap are joined, giving the sorted, disjoint runs CoveredSectors
        // needs. Pages of 8 sectors at 100, 108 and 112 become one run of 20 sectors at 100.
        if (!runs.empty() && s <= runs.back().Start + runs.back().Count) {
            // Pages that overlap are counted once.
            runs.back().Count = std::max(runs.back().Start + runs.back().Count, e) - runs.back().Start;
        } else if (r->SectorsCnt != 0) {
            runs.push_back({s, r->SectorsCnt});
        }
    }
    return runs;
}

TTempLogRecords GetLogFilesArray(TSR_Nodes* SysFiles) {
    TTempLogRecords all;
    for (const TNTFSSysFile* f : SortedItems<TNTFSSysFile>(SysFiles)) {
        if (f->ClustSize == 0 || f->DataStreams.empty() || !NameIs(*f, "$LOGFILE")) continue;
        const TNTFSReaderDataStream* d = FirstUsableStream(*f);
        if (d == nullptr) continue;
        TTempLogRecord r;
        // Two copies of the runs are kept because they serve different questions: RealRuns in file
        // order maps offsets in the file to sectors, while RunList in disk order has the lowest
        // place in front and serves the coverage count.
        r.RealRuns = d->RunList;
        r.RunList = d->RunList;
        std::stable_sort(r.RunList.begin(), r.RunList.end(),
                         [](const TRunListRecord& A, const TRunListRecord& B) { return A.LCN < B.LCN; });
        r.SPC = f->ClustSize;
        r.LogFileRec = f;
        // LastVCN is the number of the last cluster, hence the + 1. The result is in sectors, the
        // unit the restart pages are compared in: LastVCN 8191 with 8 sectors per cluster gives
        // 65536.
        r.AllocatedSize = (int64_t(d->LastVCN) + 1) * f->ClustSize;
        all.push_back(std::move(r));
    }
    // Records of the same log file, such as those in $MFT and its mirror, become neighbours here,
    // and the pass below keeps the first of each row of equal run lists. The stable sort makes
    // that the one on the lowest sector.
    std::stable_sort(all.begin(), all.end(), [](const TTempLogRecord& A, const TTempLogRecord& B) {
        return A.RealRuns.front().LCN < B.RealRuns.front().LCN;
    });
    TTempLogRecords kept;
    for (TTempLogRecord& r : all)
        if (kept.empty() || kept.back().RealRuns != r.RealRuns) kept.push_back(std::move(r));
    return kept;
}

void GetFromLogFile(TSR_Nodes* SysFiles, TSR_Nodes* RCRDRecords, TSR_Nodes* RSTRRecords,
                    const TPartitionsStageContext& Context, TNTFSPossiblePartitions& Result) {
    Result.clear();
    RunPartitionsStage(Result, [&] {
        if (Context.Report(EP_PRT_FROM_NTFS_LOG_FILES, 1, 0)) return;
        const std::vector<TSectorRun> covered = GetLogRecSectorsRunList(RCRDRecords);
        const TTempLogRecords logs = GetLogFilesArray(SysFiles);
        const auto rstr = SortedItems<TLogFileSector>(RSTRRecords);
        // One step for each pair of a log file and a restart page, as the inner loop reports once
        // per pair.
        const int64_t max = int64_t(logs.size()) * int64_t(rstr.size()) + 1;
        const int64_t disk = Context.DiskSectors;
        int64_t position = 0;
        for (const TTempLogRecord& L : logs) {
            const int64_t spc = L.SPC;
            // A restart page below the lowest run would put the volume start before sector 0, so
            // this bound discards it early.
            const int64_t lowest = int64_t(L.RunList.front().LCN) * spc;
            const int64_t first = int64_t(L.RealRuns.front().LCN) * spc;
            int64_t best = 0, bestZ = -1;
            bool bestSecond = false;
            for (const TLogFileSector* R : rstr) {
                if (Context.Report(EP_PRT_FROM_NTFS_LOG_FILES, max, ++position)) return;
                // The page records the size of its log file, so a different size belongs to
                // another volume or an older log.
                if (int64_t(R->AllocSize) != L.AllocatedSize || int64_t(R->Sector) < lowest) continue;
                // R taken as the first restart page, at offset 0 of the file.
                const int64_t z = int64_t(R->Sector) - first;
                // With the page at sector 34048 and the file's first cluster 4000 at 8 sectors
                // each, z is 34048 - 32000 = 2048. A negative result is no place on the disk.
                if (z < 0) continue;
                // The score is the number of log file sectors on which record pages were really
                // found when the volume starts at z.
                int64_t score = CoveredSectors(L.RunList, z, L.SPC, covered);
                bool second = false;
                // The second restart page follows the first one in the file, at SectorsCnt. It is
                // looked up through the runs because the two pages may lie in different fragments.
                const int64_t at = FileSectorOnVolume(L.RealRuns, L.SPC, R->SectorsCnt);
                if (at >= 0 && RestartPageAt(rstr, z + at, R->AllocSize)) {
                    // One extra point lets a placement with both restart pages win over another
                    // with the same coverage.
                    ++score;
                    second = true;
                }
                // The strict comparison keeps the first of equal scores, and a score of 0 leaves
                // bestZ at -1, so a placement without support gives no candidate.
                if (score > best) best = score, bestZ = z, bestSecond = second;
            }
            if (bestZ < 0 || bestZ >= disk) continue;
            const uint32_t weight = uint32_t(std::min<int64_t>(best, UINT32_MAX));
            const auto add = [&](uint32_t Flags, int64_t ZC) {
                if (!StartOnDisk(ZC, Context.DiskSectors)) return;
                auto p = NewCandidate(Flags, uint32_t(ZC), L.SPC);
                p->LogFile = L.LogFileRec;
                p->LogWeight = weight;
                Result.push_back(std::move(p));
            };
            // With both pages in place the role of R is settled, so one candidate carrying both
            // flags is enough.
            if (bestSecond) {
                add(NTFS_PRT_FROM_FIRST_RSTR | NTFS_PRT_FROM_SECOND_RSTR, bestZ);
                continue;
            }
            add(NTFS_PRT_FROM_FIRST_RSTR, bestZ);
            // The found page read as the second restart page, at the file's
            // sector 8; a file too short to have one gives no such reading.
            const TNTFSReaderDataStream* own = FirstUsableStream(*L.LogFileRec);
            const int64_t s0 = own != nullptr ? FileSectorOnVolume(own->RunList, L.SPC, 0) : -1;
            const int64_t s8 = own != nullptr ? FileSectorOnVolume(own->RunList, L.SPC, 8) : -1;
            // The distance s8 - s0 is 8 when the start of the file is contiguous, moving a start
            // of 2048 to 2040; with fragments it may differ or be negative. The shifted start may
            // leave the disk, which add checks.
            if (s0 >= 0 && s8 >= 0) add(NTFS_PRT_FROM_SECOND_RSTR, bestZ - (s8 - s0));
        }
        SortCandidates(Result, Context.DiskSectors);
        Context.Report(EP_PRT_FROM_NTFS_LOG_FILES, max, max);
    });
}

// ---- file signatures against first clusters ----

namespace {

struct TNTFSEvidenceType {
    std::vector<uint32_t> Signatures;           // sorted
    std::vector<TRAWFileNTFSFileRecord> Files;  // with a cluster size and a first cluster
};

std::vector<TNTFSEvidenceType> CollectNTFSEvidenceTypes(TSR_RawFiles* RawFiles) {
    std::vector<TNTFSEvidenceType> out;
    if (RawFiles == nullptr) return out;
    for (int32_t i = 0; i < RawFiles->GetChildrensCount(); ++i) {
        auto* type = dynamic_cast<TSR_RawFileType*>(RawFiles->GetChildren(i));
        // Without signatures there is nothing to compare first clusters with, so such a type gives
        // no evidence.
        if (type == nullptr || !type->FForAnalysis || type->SignaturesList() == nullptr) continue;
        auto* files = type->FindDirectChild<TSR_RawFileNTFSFiles>();
        if (files == nullptr) continue;
        TNTFSEvidenceType t;
        t.Signatures = SortedSectors(type->SignaturesList());
        if (t.Signatures.empty()) continue;
        // The records are copied into the list, so a caller may sort them by cluster without
        // touching the tree.
        for (const TRAWFileNTFSFileRecord* f : SortedItems<TRAWFileNTFSFileRecord>(files))
            if (f->ClustSize != 0 && f->FirstLCN != 0xFFFFFFFF) t.Files.push_back(*f);
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace

void NTFSGetFromFiles(TSR_RawFiles* RawFiles, const TPartitionsStageContext& Context,
                      TNTFSPossiblePartitions& Result) {
    Result.clear();
    RunPartitionsStage(Result, [&] {
        if (Context.Report(EP_PRT_FROM_NTFS_FILES, 1, 0)) return;
        const std::vector<TNTFSEvidenceType> types = CollectNTFSEvidenceTypes(RawFiles);
        int64_t max = 1;
        for (const TNTFSEvidenceType& t : types) max += int64_t(t.Files.size());
        int64_t position = 0;
        int32_t threshold = 1;
        TPartitionsPoll poll;
        for (const TNTFSEvidenceType& t : types) {
            for (const TRAWFileNTFSFileRecord& f : t.Files) {
                if (Context.Report(EP_PRT_FROM_NTFS_FILES, max, ++position)) return;
                // Distance of the file's first sector from cluster 0, computed in 64 bits because
                // a large LCN times the cluster size can exceed 32.
                const uint64_t h = uint64_t(f.FirstLCN) * f.ClustSize;
                TTempPartitions votes;
                // Each signature at or behind h may be the start of this file, which puts cluster
                // 0 at signature - h. For LCN 100 with 8 sectors, h is 800 and a signature at 2848
                // votes for 2048. Starts at or behind the file's own record are left out, as the
                // record lies inside the volume.
                for (auto it = std::lower_bound(t.Signatures.begin(), t.Signatures.end(), h);
                     it != t.Signatures.end() && *it - h < f.Sector; ++it)
                    votes.push_back({f.ClustSize, uint32_t(*it - h), 1});
                if (votes.empty()) continue;
                poll.push_back(std::move(votes));
                // The votes of one file are ascending, since the signatures are sorted and the
                // cluster size is fixed; the poll merge needs that order.
                if (poll.size() < PARTITIONS_POLL_LISTS) continue;
                MergePartitionsPoll(poll, threshold);
                // The threshold steers the length of the merged list: above 64 votes it rises and
                // more weak votes get displaced at the next merge, otherwise it falls back, but
                // not below 1.
                if (poll[0].size() > PARTITIONS_POLL_TARGET)
                    ++threshold;
                else if (threshold >= 2)
                    --threshold;
            }
        }
        // Fewer than six lists may be left at the end. A single list is already ascending and can
        // go to the selection as it is.
        if (poll.size() >= 2) MergePartitionsPoll(poll, threshold);
        if (!poll.empty())
            for (const TTempPartition& w : SelectPollWinners(poll[0], 12)) {
                auto p = NewCandidate(NTFS_PRT_FROM_FILES, w.ZeroLCN, w.SectPerClust);
                p->FilesWeight = uint32_t(w.Weight);
                Result.push_back(std::move(p));
            }
        SortCandidates(Result, Context.DiskSectors);
        Context.Report(EP_PRT_FROM_NTFS_FILES, max, max);
    });
}

// ---- the merge ----

int64_t GetStreamSize(const TNTFSSysFile& File, const std::string& Name) {
    constexpr uint8_t skipped =
        NTFS_DATA_STREAM_CORRUPTED | NTFS_DATA_STREAM_ATTRLIST | NTFS_DATA_STREAM_INDEX_ALLOCATION;
    // Both names are folded to upper case, so "$Bad" also finds "$BAD". An empty Name asks for the
    // unnamed stream.
    const WideString want = WideUpperCase(Utf8ToUtf16(Name));
    for (const TNTFSReaderDataStream& d : File.DataStreams) {
        if ((d.Flags & skipped) != 0 || WideUpperCase(d.Name) != want) continue;
        // The size is in bytes, and the first stream that matches decides; unusable ones before it
        // were passed over instead of ending the search.
        return d.IsResident() ? int64_t(d.GetResSize()) : d.GetRealSize();
    }
    // The same answer as for an empty stream, so callers have to take 0 as a size that is not
    // known.
    return 0;
}

namespace {

uint32_t VolumeSizeFromSortedFiles(const TNTFSSysFile& MFT, uint32_t ZC, uint32_t SPC,
                                   const std::vector<const TNTFSSysFile*>& files,
                                   const TPartitionsStageContext& Context) {
    // The list must be ascending by sector and hold MFT itself. Other records may share its
    // sector, so after the search the exact record is found by its address.
    auto it = std::lower_bound(files.begin(), files.end(), MFT.Sector,
                               [](const TNTFSSysFile* F, uint32_t V) { return F->Sector < V; });
    while (it != files.end() && *it != &MFT && (*it)->Sector == MFT.Sector) ++it;
    if (it == files.end() || *it != &MFT) return 0;
    const int64_t room = int64_t(Context.DiskSectors) - ZC;
    int64_t best = -1;
    for (int64_t j = 0; j < 10 && it != files.end(); ++j, ++it) {
        const TNTFSSysFile& f = **it;
        // The file records lie one behind another, so the record j steps on can be at most j
        // record lengths away. With 2 sectors per record, the one at j = 2 may lie up to 4 sectors
        // behind $MFT; a larger distance means a gap, and what follows may belong elsewhere.
        if (int64_t(f.Sector) - int64_t(MFT.Sector) > j * int64_t(MFT.SectPerFile)) break;
        int64_t size = -1;
        if (NameIs(f, "$BITMAP")) {
            // $Bitmap has one bit for each cluster: 32768 bytes stand for 262144 clusters, or
            // 2097152 sectors at 8 per cluster.
            size = 8 * GetStreamSize(f, "") * int64_t(SPC);
        } else if (NameIs(f, "$BADCLUS")) {
            // The $Bad stream is a sparse one as long as the volume itself, so its size in bytes
            // gives the sectors directly.
            size = GetStreamSize(f, "$Bad") / int64_t(Context.BytesPerSector);
        }
        // A size larger than the disk behind ZC is discarded. Of the rest the smallest is kept,
        // since the bitmap is rounded up to whole bytes and can overstate the volume.
        if (size > 0 && size <= room && (best < 0 || size < best)) best = size;
    }
    return best < 0 ? 0 : uint32_t(best);
}

}  // namespace

uint32_t NTFSVolumeSizeFromFiles(const TNTFSSysFile& MFT, uint32_t ZC, uint32_t SPC, TSR_Nodes* SysFiles,
                                 const TPartitionsStageContext& Context) {
    // Sorts the tree at each call. The merge passes its ready list to the inner function instead,
    // which saves a sort for every candidate. MFT must be a record of this same tree, otherwise
    // the answer is 0.
    return VolumeSizeFromSortedFiles(MFT, ZC, SPC, SortedItems<TNTFSSysFile>(SysFiles), Context);
}

namespace {

// Matches the metadata files named Name against the candidates: the parts
// (sorted sectors) their runs cover under a candidate's geometry count as its
// weight when they beat the weight it has.
void MatchSystemFile(TNTFSPossiblePartitions& List, const std::vector<const TNTFSSysFile*>& Files, const char* Name,
                     const std::vector<uint32_t>& Parts, uint32_t TNTFSPossiblePartition::*Weight,
                     const TNTFSSysFile* TNTFSPossiblePartition::*Record) {
    if (Parts.empty()) return;
    for (const TNTFSSysFile* f : Files) {
        if (f->DataStreams.empty() || !NameIs(*f, Name)) continue;
        const TNTFSReaderDataStream* d = FirstUsableStream(*f);
        if (d == nullptr) continue;
        TRunList runs = d->RunList;
        // Disk order makes the run starts ascend, which is what allows the loop below to stop at
        // the first one past 32 bits. The sort works on a copy, as the record belongs to the tree.
        std::sort(runs.begin(), runs.end(),
                  [](const TRunListRecord& A, const TRunListRecord& B) { return A.LCN < B.LCN; });
        for (auto& c : List) {
            // A metadata record lies inside its volume, so a candidate starting at or behind it
            // cannot own it.
            if (c->ZC >= f->Sector) continue;
            uint64_t count = 0;
            for (const TRunListRecord& r : runs) {
                const int64_t a = int64_t(c->ZC) + int64_t(r.LCN) * c->SPC, b = a + int64_t(r.Size) * c->SPC;
                if (a > int64_t(UINT32_MAX)) break;
                const auto lo = std::lower_bound(Parts.begin(), Parts.end(), uint32_t(a));
                // Counts the parts in a up to, but not including, b. The second search can start
                // at lo, and a run reaching past 32 bits takes in all the remaining sectors.
                const auto hi = b > int64_t(UINT32_MAX) ? Parts.end() : std::lower_bound(lo, Parts.end(), uint32_t(b));
                count += uint64_t(hi - lo);
            }
            // A record without any hit leaves the candidate alone, and of equal counts the first
            // record in sector order stays.
            if (count > (*c).*Weight) {
                (*c).*Weight = uint32_t(std::min<uint64_t>(count, UINT32_MAX));
                (*c).*Record = f;
            }
        }
    }
}

// Flags of the stages that set the candidate's MFT record; the merge tests them before it takes
// that pointer over.
constexpr uint32_t kMFTBits = NTFS_PRT_FROM_MFT_PAIR | NTFS_PRT_FROM_MFT_SINGLE | NTFS_PRT_FROM_MFT_MIRR;
// Flags of the $LogFile stage, which tell that LogFile points to a record.
constexpr uint32_t kRestartBits = NTFS_PRT_FROM_FIRST_RSTR | NTFS_PRT_FROM_SECOND_RSTR;

}  // namespace

void MergeNTFSPartitions(TNTFSPossiblePartitions& FromBoot, TNTFSPossiblePartitions& FromMFT,
                         TNTFSPossiblePartitions& FromIndexes, TNTFSPossiblePartitions& FromLogFile,
                         TNTFSPossiblePartitions& FromFiles, const TNTFSMergeInputs& Inputs,
                         const TPartitionsStageContext& Context, TNTFSPossiblePartitions& Result) {
    Result.clear();
    RunPartitionsStage(Result, [&] {
        TNTFSPossiblePartitions* inputs[] = {&FromBoot, &FromMFT, &FromIndexes, &FromLogFile, &FromFiles};
        size_t heads[5] = {};
        for (;;) {
            int best = -1;
            for (int k = 0; k < 5; ++k) {
                if (heads[k] >= inputs[k]->size()) continue;
                // The strict comparison gives ties to the earlier list, so boot record evidence is
                // folded in first and files come last.
                if (best < 0 || NTFSCandidateLess((*inputs[k])[heads[k]], (*inputs[best])[heads[best]])) best = k;
            }
            if (best < 0) break;
            const TNTFSPossiblePartition& r = *(*inputs[best])[heads[best]++];
            // Looking at the last result is enough because equal geometries come out of the
            // ordered lists one after another.
            if (!Result.empty() && Result.back()->ZC == r.ZC && Result.back()->SPC == r.SPC) {
                TNTFSPossiblePartition& o = *Result.back();
                // Of several boot records the one on the lowest sector stays, which prefers the
                // record at the volume's start to its backup.
                if ((r.Flags & NTFS_PRT_FROM_BOOT_MASK) != 0 &&
                    ((o.Flags & NTFS_PRT_FROM_BOOT_MASK) == 0 || o.Boot.Sector > r.Boot.Sector))
                    o.Boot = r.Boot;
                // A record confirmed by a pair is not replaced by one from a weaker reading; the
                // next line protects a first restart page in the same way.
                if ((r.Flags & kMFTBits) != 0 && (o.Flags & NTFS_PRT_FROM_MFT_PAIR) == 0) o.MFT = r.MFT;
                if ((r.Flags & kRestartBits) != 0 && (o.Flags & NTFS_PRT_FROM_FIRST_RSTR) == 0) o.LogFile = r.LogFile;
                // The flags are joined after the tests above, which have to see what o held before
                // r came in.
                o.Flags |= r.Flags;
                o.LogWeight += r.LogWeight;
                o.IndexWeight += r.IndexWeight;
                o.FilesWeight += r.FilesWeight;
            } else {
                // The result gets its own copy, so the input lists can be emptied after the loop.
                Result.push_back(std::make_unique<TNTFSPossiblePartition>(r));
            }
        }
        for (TNTFSPossiblePartitions* l : inputs) l->clear();

        const auto tables = SortedItems<TPartitionTable>(Inputs.PartitionTables);
        const auto files = SortedItems<TNTFSSysFile>(Inputs.SysFiles);
        // Two passes over the metadata files, one for $AttrDef and one for $UpCase, hence the
        // factor of 2. Matching the tables adds one step for each candidate.
        int64_t max = files.empty() ? 1 : 2 * int64_t(files.size());
        if (!tables.empty()) max += int64_t(Result.size());
        int64_t position = 0;
        if (Context.Report(EP_PRT_NTFS_MERGE, max, 0)) return;

        if (!tables.empty()) {
            // The first table (in sector order) with an entry starting at each sector.
            std::map<uint32_t, const TPartitionTable*> firstAt;
            for (const TPartitionTable* t : tables) {
                const std::pair<uint32_t, uint32_t> entries[] = {{t->S1, t->E1}, {t->S2, t->E2}, {t->S3, t->E3},
                                                                 {t->S4, t->E4}};
                for (const auto& [s, e] : entries)
                    if (s != e) firstAt.emplace(s, t);
            }
            for (auto& c : Result) {
                const auto it = firstAt.find(c->ZC);
                // The table that describes a partition lies before it, so one found at or behind
                // ZC is not attached.
                if (it != firstAt.end() && it->second->Sector < c->ZC) {
                    c->Flags |= PRT_HAVE_PART_TAB;
                    c->PartTab = *it->second;
                }
                if (Context.Report(EP_PRT_NTFS_MERGE, max, ++position)) return;
            }
        }
        if (!files.empty()) {
            MatchSystemFile(Result, files, "$ATTRDEF", SortedSectors(Inputs.AttrDefParts),
                            &TNTFSPossiblePartition::AttrDefWeight, &TNTFSPossiblePartition::AttrDef);
            if (Context.Report(EP_PRT_NTFS_MERGE, max, position += int64_t(files.size()))) return;
            MatchSystemFile(Result, files, "$UPCASE", SortedSectors(Inputs.UpCaseTables),
                            &TNTFSPossiblePartition::UpCaseWeight, &TNTFSPossiblePartition::UpCase);
            // The size is read from the records that follow $MFT's own, so candidates without that
            // record keep the size they have.
            for (auto& c : Result)
                if (c->MFT != nullptr)
                    c->VolumeSizeFromFiles = VolumeSizeFromSortedFiles(*c->MFT, c->ZC, c->SPC, files, Context);
        }
        Context.Report(EP_PRT_NTFS_MERGE, max, max);
        // Runs when the slow stages have not supplied these weights. DoProcessNTFSFiles adds to
        // FilesWeight, so after NTFSGetFromFiles the same files would count twice.
        if (!Inputs.ExtensiveSearch && !Inputs.SlowStagesRan && !Context.Cancelled()) {
            DoProcessNTFSFiles(Result, Inputs.RawFiles, Context);
            if (!Context.Cancelled())
                DoProcessLogFiles(Result, Inputs.SysFiles, Inputs.RSTRRecords, Inputs.RCRDRecords, Context);
        }
    });
}

void DoProcessNTFSFiles(TNTFSPossiblePartitions& List, TSR_RawFiles* RawFiles, const TPartitionsStageContext& Context) {
    std::vector<TNTFSEvidenceType> types = CollectNTFSEvidenceTypes(RawFiles);
    const int64_t max = 1 + int64_t(List.size()) * int64_t(types.size());
    int64_t position = 0;
    if (Context.Report(EP_PRT_FROM_NTFS_FILES, max, 0)) return;
    const int64_t disk = Context.DiskSectors;
    for (TNTFSEvidenceType& t : types) {
        // With the files ascending by first cluster, the expected sector x ascends for every
        // candidate too. One forward walk through the signatures is then enough, and s never has
        // to go back.
        std::stable_sort(t.Files.begin(), t.Files.end(), [](const TRAWFileNTFSFileRecord& A,
                                                            const TRAWFileNTFSFileRecord& B) {
            return A.FirstLCN < B.FirstLCN;
        });
        for (auto& c : List) {
            size_t s = 0;
            int64_t last = -1;
            for (const TRAWFileNTFSFileRecord& f : t.Files) {
                // The LCN counts in clusters of the record's own size, so a record with another
                // cluster size says nothing about this geometry.
                if (f.ClustSize != c->SPC || f.Sector < c->ZC) continue;
                const int64_t x = int64_t(f.FirstLCN) * c->SPC + c->ZC;
                // Later files start even further out, so none of them can lie on the disk.
                if (x >= disk) break;
                // Files that share a first cluster, such as several records of one file, add one
                // hit and not one each.
                if (x == last) continue;
                while (s < t.Signatures.size() && int64_t(t.Signatures[s]) < x) ++s;
                if (s < t.Signatures.size() && t.Signatures[s] == x) {
                    // For LCN 100, 8 sectors per cluster and a start at 2048, a signature exactly
                    // at 2848 gives this point; a signature nearby counts for nothing.
                    ++c->FilesWeight;
                    last = x;
                    ++s;
                }
            }
            if (Context.Report(EP_PRT_FROM_NTFS_FILES, max, ++position)) return;
        }
    }
    Context.Report(EP_PRT_FROM_NTFS_FILES, max, max);
}

void DoProcessLogFiles(TNTFSPossiblePartitions& List, TSR_Nodes* SysFiles, TSR_Nodes* RSTRRecords,
                       TSR_Nodes* RCRDRecords, const TPartitionsStageContext& Context) {
    const std::vector<TSectorRun> covered = GetLogRecSectorsRunList(RCRDRecords);
    const TTempLogRecords logs = GetLogFilesArray(SysFiles);
    const auto rstr = SortedItems<TLogFileSector>(RSTRRecords);
    const int64_t max = int64_t(logs.size()) * int64_t(List.size()) + 1;
    int64_t position = 0;
    if (Context.Report(EP_PRT_FROM_NTFS_LOG_FILES, max, 0)) return;
    for (const TTempLogRecord& L : logs) {
        for (auto& c : List) {
            if (Context.Report(EP_PRT_FROM_NTFS_LOG_FILES, max, ++position)) return;
            if (c->ZC >= L.LogFileRec->Sector || c->SPC == 0) continue;
            const int64_t count = CoveredSectors(L.RunList, c->ZC, c->SPC, covered);
            // LogWeight is replaced here, not added to as FilesWeight is: the log file that covers
            // more sectors than the present weight takes over, and on a tie the present one stays.
            if (count <= int64_t(c->LogWeight)) continue;
            c->LogFile = L.LogFileRec;
            c->LogWeight = uint32_t(std::min<int64_t>(count, UINT32_MAX));
            // The first restart page opens the file, so it is expected exactly on the file's first
            // cluster under this geometry.
            const int64_t first = int64_t(c->ZC) + int64_t(L.RealRuns.front().LCN) * c->SPC;
            const auto r = std::lower_bound(rstr.begin(), rstr.end(), first, [](const TLogFileSector* R, int64_t V) {
                return R->Sector < V;
            });
            // Without that page the new weight and record stay, but neither restart flag is set,
            // since the second page is looked for relative to the first.
            if (r == rstr.end() || (*r)->Sector != first) continue;
            c->Flags |= NTFS_PRT_FROM_FIRST_RSTR;
            const int64_t at = FileSectorOnVolume(L.RealRuns, c->SPC, (*r)->SectorsCnt);
            if (at >= 0 && RestartPageAt(rstr, int64_t(c->ZC) + at, (*r)->AllocSize))
                c->Flags |= NTFS_PRT_FROM_SECOND_RSTR;
        }
    }
    Context.Report(EP_PRT_FROM_NTFS_LOG_FILES, max, max);
}
