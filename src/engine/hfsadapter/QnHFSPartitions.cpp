/*
 * Turns scan evidence (volume headers, journal and B-tree sectors, raw file signatures) into
 * candidate HFS and HFS+ volumes and then into partition nodes. SearchPartitions runs five
 * independent sources into separate lists, fuses equal candidates in Merge, recounts file matches,
 * ties in wrappers and partition map entries, and only then computes sizes and weights, which need
 * all of that evidence. Candidates borrow pointers to header records held by the scan result, so
 * they must not outlive it; InitializeFromTempPrt copies the records into the node. CalcCriterion
 * judges a candidate against an end limit, and CalcParameters later fixes the chosen node's size
 * by the same order of preference.
 */
#include "engine/hfsadapter/QnHFSPartitions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "engine/base/QnStreams64.h"
#include "engine/base/QnUtils.h"
#include "engine/partitions/QnPartitions.h"
#include "engine/scan/QnScanResultItems.h"
#include "engine/scan/QnScanResultRaw.h"

namespace {

constexpr uint16_t kSigHPlus = 'H' | ('+' << 8);  // "H+" as stored, read in host order
constexpr uint16_t kSigHX = 'H' | ('X' << 8);
// Upper bound on the candidates Match_Finalize hands back, and so on what raw files alone can add
// to the merge.
constexpr int kMaxRawResults = 12;
// Above this many hit-and-record pairs FromRawFiles takes a sample of the records instead of all
// of them, unless a full search is asked for.
constexpr uint64_t kSampledPairs = 200000;

// A wrapper is an HFS volume that only carries an embedded HFS+ volume. FromMDBs leaves these out
// and FindWrappers takes exactly these, so both must use the same test.
bool IsWrapper(const THFSMDBRecord& M) { return M.EmbedSigWord == kSigHPlus || M.EmbedSigWord == kSigHX; }

// Sectors per block a volume header may state: a power of two. An HFS block
// is any multiple of the sector, so an MDB needs only a non-zero one.
bool PlusBlockOk(uint32_t SPC) { return SPC != 0 && std::has_single_bit(SPC); }

// A start and a data start that lie on a disk addressed by 32-bit sectors.
bool OnDisk(int64_t Start, int64_t Zero, uint32_t Disk) {
    // Zero may equal Start but must not precede it. The comparison is done in 64 bits so that a
    // negative or very large result of the caller's arithmetic is rejected before it is narrowed
    // to a 32-bit sector.
    return Start >= 0 && Zero >= Start && Zero < int64_t(Disk);
}

// Saturates instead of wrapping: a negative value becomes 0 and one past 32 bits becomes
// UINT32_MAX. In the volume size fields 0 also stands for "not known", so a negative size falls
// back to the next way of measuring.
uint32_t ClampU32(int64_t V) { return V <= 0 ? 0 : V >= int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(V); }

std::unique_ptr<THFSTempPartition> NewPrt(uint32_t Flags, THFSPartitionType Type, uint32_t Start, uint32_t Zero,
                                          uint32_t SPC, uint32_t Total, uint32_t Date) {
    // The fields not set here keep their defaults. A Total of 0 means the source can't tell the
    // block count, and a Date of 0 that it can't tell the creation date; Merge fills both from
    // other evidence.
    auto p = std::make_unique<THFSTempPartition>();
    p->flags = Flags;
    p->fsType = Type;
    p->startSector = Start;
    p->zeroLCN = Zero;
    p->SPC = SPC;
    p->totalClusters = Total;
    p->creationDate = Date;
    return p;
}

// What one search reads and reports through.
struct TSearch {
    TScanResult& SR;
    // A reference to the caller's flag, so a cancel raised inside the progress callback is seen at
    // once by the source loops and by the checks between the steps.
    bool& Cancel;
    const TEngineProgress& OnProgress;
    uint32_t Disk = 0;
    // Sectors between a volume's start and its header, which lies 1024 bytes in: 2 for 512-byte
    // sectors, 1 for 1024 and 0 for larger ones.
    uint32_t HdrOfs = 0;
    int64_t Max = 0, Pos = 0;
    bool Report(int32_t Step) {
        // Without a callback nothing is reported, but the flag is still answered, so callers can
        // leave their loops in either case.
        if (OnProgress) OnProgress(Step, Max, Pos, std::string(), Cancel);
        return Cancel;
    }
};

// A raw file type the analysis uses, with its signature hits (ascending)
// and its catalog file records.
struct TRawType {
    // Must be ascending, because the journal-like pairing in Match_ProcessFile and the walk in
    // FilesWeight both use a binary search on it.
    std::vector<uint32_t> Hits;
    std::vector<TRAWFileHFSFileRecord> Files;
};

std::vector<TRawType> RawTypes(TScanResult& SR) {
    std::vector<TRawType> out;
    TSR_RawFiles* raw = SR.RawFiles();
    // A scan without raw files gives an empty list, which makes FromRawFiles and FilesWeight do
    // nothing.
    if (raw == nullptr) return out;
    for (int32_t i = 0; i < raw->GetChildrensCount(); ++i) {
        auto* type = dynamic_cast<TSR_RawFileType*>(raw->GetChildren(i));
        if (type == nullptr || !type->FForAnalysis || type->SignaturesList() == nullptr) continue;
        TRawType t;
        t.Hits = RootSectors(type->SignaturesList());
        // A type without hits can't confirm the place of a file, so its catalog records would be
        // of no use.
        if (t.Hits.empty()) continue;
        for (int32_t c = 0; c < type->GetChildrensCount(); ++c) {
            TStaticLeaf* child = type->GetChildren(c);
            // The class code is tested first because the cast below is unchecked.
            if (child->ClassType().GetClassCode() != CLSCD_HFSRawFilesClusters) continue;
            auto more = RootItems<TRAWFileHFSFileRecord>(static_cast<TSR_Nodes*>(child));
            t.Files.insert(t.Files.end(), more.begin(), more.end());
        }
        // A stored tree may hold its hits out of order; the walks below
        // search them.
        std::sort(t.Hits.begin(), t.Hits.end());
        out.push_back(std::move(t));
    }
    return out;
}

// ---- the five sources ----

void FromMDBs(TSearch& S, THFSTempPartitions& Out) {
    std::vector<const THFSMDBRecord*> all = RootRecords<THFSMDBRecord>(S.SR.FindDirectChild<TSR_HFSMDBs>());
    std::vector<const THFSMDBRecord*> mdbs;
    for (const THFSMDBRecord* m : all)
        if (!IsWrapper(*m) && m->Sector >= S.HdrOfs) mdbs.push_back(m);
    // The skipped MDBs are counted in one go, since the progress maximum in SearchPartitions
    // counts every MDB once for this step and once for FindWrappers.
    S.Pos += int64_t(all.size() - mdbs.size());
    // Sorting by date and then sector puts copies with one creation date side by side, the earlier
    // sector first. The search for the alternate MDB below can therefore look forward only and
    // stop at the first other date.
    std::stable_sort(mdbs.begin(), mdbs.end(), [](const THFSMDBRecord* A, const THFSMDBRecord* B) {
        return std::tie(A->CreationDate, A->Sector) < std::tie(B->CreationDate, B->Sector);
    });
    for (size_t i = 0; i < mdbs.size(); ++i) {
        if (S.Report(EP_PRT_HFS_FROM_MDB)) return;
        ++S.Pos;
        const THFSMDBRecord& m = *mdbs[i];
        if (m.SectPerCluster == 0) continue;
        // Both counts are 32-bit in a stored record: the product needs all 64
        // bits, unsigned.
        const uint64_t length = uint64_t(m.SectPerCluster) * m.TotalClusters + m.ZeroCluster;
        // Tests that the length fits between the MDB and the disk's end. The subtraction follows
        // the check that the MDB is on the disk, so it can't wrap, and passing it bounds length
        // enough for the signed conversion below.
        if (m.Sector > S.Disk || uint64_t(S.Disk - m.Sector) < length) continue;
        const int64_t len = int64_t(length);
        // ZeroCluster counts sectors from the volume's start to block 0. With an MDB at sector 2,
        // HdrOfs 2 and ZeroCluster 16, start is 0 and zero is 16.
        const int64_t start = int64_t(m.Sector) - S.HdrOfs, zero = start + m.ZeroCluster;
        if (!OnDisk(start, zero, S.Disk)) continue;
        auto p = NewPrt(HFS_PRT_FROM_MDB, ptHFS, uint32_t(start), uint32_t(zero), m.SectPerCluster, m.TotalClusters,
                        m.CreationDate);
        // A borrowed pointer into the scan result's record.
        p->firstHdr = &m;
        for (size_t j = i + 1; j < mdbs.size() && mdbs[j]->CreationDate == m.CreationDate; ++j) {
            // Measured from the volume start: the alternate lies right after
            // the last block (hformat: at exactly that sector).
            const int64_t d = int64_t(mdbs[j]->Sector) - start - len;
            // Up to 32 sectors of slack are allowed past the expected place. For start 0,
            // ZeroCluster 16, two sectors per block and 1000 blocks, len is 2016, so a copy at
            // sectors 2016 to 2048 is accepted. The copy itself is still tried as a first MDB when
            // its turn comes.
            if (d >= 0 && d <= 32) {
                p->lastHdr = mdbs[j];
                p->flags |= HFS_PRT_HAS_TWO_MDB;
                break;
            }
        }
        Out.push_back(std::move(p));
    }
}

bool SameGeometry(const THFSTempPartition& A, const THFSTempPartition& B) {
    // Date and flags are left out on purpose of the comparison: they may differ between the two
    // headers of one volume, while its place and size may not.
    return A.zeroLCN == B.zeroLCN && A.SPC == B.SPC && A.totalClusters == B.totalClusters;
}

void Compact(THFSTempPartitions& L) {
    // The passes that drop candidates only empty their slots, to keep indexes steady while they
    // run. The emptied slots must be gone before later code dereferences the list.
    L.erase(std::remove(L.begin(), L.end(), nullptr), L.end());
}

void FromVHs(TSearch& S, THFSTempPartitions& Out) {
    for (const THFSPlusVHRecord* v : RootRecords<THFSPlusVHRecord>(S.SR.FindDirectChild<TSR_HFSPlusVHs>())) {
        // A block count of 0 would give a zero length, and both readings of the header below rest
        // on the length.
        if (v->Sector < S.HdrOfs || !PlusBlockOk(v->SectPerCluster) || v->TotalClusters == 0) continue;
        const int64_t len = int64_t(v->SectPerCluster) * v->TotalClusters;
        // First reading: the header is the one near the volume's start, HdrOfs sectors in. It is
        // kept only if the whole volume then ends on the disk.
        if (int64_t(S.HdrOfs) + S.Disk - v->Sector >= len) {
            const uint32_t start = v->Sector - S.HdrOfs;
            auto p = NewPrt(HFS_PRT_FROM_FIRST_VH, ptHFSPlus, start, start, v->SectPerCluster, v->TotalClusters,
                            v->CreationDate);
            p->firstHdr = v;
            Out.push_back(std::move(p));
        }
        // Second reading of the same record: the header is the alternate one, 1024 bytes before
        // the volume's end. Both readings are recorded because the record itself doesn't tell
        // which copy it is.
        if (int64_t(S.HdrOfs) + v->Sector >= len) {
            // The end is Sector + HdrOfs, and the start lies len before it. An alternate at sector
            // 7998 with HdrOfs 2, 8 sectors per block and 1000 blocks gives 7998 + 2 - 8000 = 0,
            // the same start the first header at sector 2 gives.
            const uint32_t start = uint32_t(int64_t(v->Sector) + S.HdrOfs - len);
            auto p = NewPrt(HFS_PRT_FROM_SECOND_VH, ptHFSPlus, start, start, v->SectPerCluster, v->TotalClusters,
                            v->CreationDate);
            p->lastHdr = v;
            Out.push_back(std::move(p));
        }
    }
    // Brings equal geometries next to each other, which the pairing loop below relies on.
    std::stable_sort(Out.begin(), Out.end(), [](const auto& A, const auto& B) {
        return std::tie(A->zeroLCN, A->SPC, A->totalClusters) < std::tie(B->zeroLCN, B->SPC, B->totalClusters);
    });
    for (size_t i = 1; i < Out.size();) {
        // When the first reading of one header and the second reading of another agree, they
        // become one candidate with both flags and both header pointers.
        if (SameGeometry(*Out[i], *Out[i - 1])) {
            THFSTempPartition& keep = *Out[i - 1];
            keep.flags |= Out[i]->flags;
            if (Out[i]->firstHdr != nullptr) keep.firstHdr = Out[i]->firstHdr;
            if (Out[i]->lastHdr != nullptr) keep.lastHdr = Out[i]->lastHdr;
            Out[i].reset();
            // Steps over the emptied slot; a step of one would dereference it as the previous
            // entry.
            i += 2;
        } else {
            i += 1;
        }
    }
    Compact(Out);
    constexpr uint32_t both = HFS_PRT_FROM_FIRST_VH | HFS_PRT_FROM_SECOND_VH;
    std::vector<bool> drop(Out.size(), false);
    // A candidate confirmed by both headers rules out the one-sided readings with its creation
    // date. In the example of the alternate at sector 7998, its first reading would start at 7996;
    // if the disk is long enough for that candidate to exist, it is dropped here in favour of the
    // one at 0.
    for (size_t i = 0; i < Out.size(); ++i)
        if ((Out[i]->flags & both) == both)
            for (size_t j = 0; j < Out.size(); ++j)
                if (j != i && Out[j]->creationDate == Out[i]->creationDate && (Out[j]->flags & both) != both)
                    drop[j] = true;
    for (size_t i = 0; i < Out.size(); ++i)
        if (drop[i]) Out[i].reset();
    Compact(Out);
}

void FromJournal(TSearch& S, THFSTempPartitions& Out) {
    TSectors headers = RootSectors(S.SR.FindDirectChild<TSR_HFSPlusJournalHeaders>());
    const auto files = RootItems<TRAWFileHFSFileRecord>(S.SR.FindDirectChild<TSR_HFSPlusJournalClusters>());
    // Both kinds of evidence are needed, since a start comes only from pairing a header sector
    // with a file record. The progress maximum likewise leaves this step out when there are no
    // headers.
    if (headers.empty() || files.empty()) return;
    std::sort(headers.begin(), headers.end());
    // Votes for each pair of block 0 sector and sectors per block. Pairings that agree raise one
    // count, while chance pairings tend to scatter.
    std::map<std::pair<uint32_t, uint32_t>, int32_t> counts;
    for (const TRAWFileHFSFileRecord& f : files) {
        if (S.Report(EP_PRT_HFS_FROM_JOURNAL)) return;
        ++S.Pos;
        if (f.ClustSize == 0 || !PlusBlockOk(f.ClustSize)) continue;
        // The file's first block lies dist sectors after block 0, so a header at sector H puts
        // block 0 at H - dist. With 8 sectors per block, first block 100 and a header at 2800,
        // dist is 800 and block 0 is at 2000.
        const uint64_t dist = uint64_t(f.ClustSize) * f.FirstLCN;
        // Sectors are 32-bit, so no header can lie this far out, and the narrowing in the search
        // below would wrap.
        if (dist > UINT32_MAX) continue;
        // Starting at the first header not below dist keeps the difference from going negative.
        // The loop ends once block 0 would no longer lie before the sector the file record was
        // found in, as the record must be inside the volume.
        for (auto it = std::lower_bound(headers.begin(), headers.end(), uint32_t(dist));
             it != headers.end() && *it - dist < f.Sector; ++it)
            ++counts[{uint32_t(*it - dist), f.ClustSize}];
    }
    for (const auto& [key, n] : counts) {
        // HFS+ has block 0 at the volume's start, so one sector serves for both. The block count
        // stays 0 and matches any count in Merge.
        auto p = NewPrt(HFS_PRT_FROM_JOURNAL, ptHFSPlus, key.first, key.first, key.second, 0, 0);
        p->journalCount = n;
        Out.push_back(std::move(p));
    }
}

void FromBTreeHeaders(TSearch& S, THFSTempPartitions& Out) {
    const auto nodes = RootItems<THFSBTreeNodeRecord>(S.SR.FindDirectChild<TSR_HFSBTHeaderNodes>());
    const auto vhs = RootRecords<THFSPlusVHRecord>(S.SR.FindDirectChild<TSR_HFSPlusVHs>());
    // A header node gives a sector and a volume header gives the distance to it from the start;
    // neither places a volume alone.
    if (nodes.empty() || vhs.empty()) return;
    std::vector<THFSBTreeNodeRecord> sorted = nodes;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& A, const auto& B) { return A.Sector < B.Sector; });
    struct TCount {
        int32_t Count = 0;
        uint32_t Date = 0;
    };
    // Keyed by block 0, sectors per block and block count, so that several volume headers and both
    // tree files can vote for the same volume.
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, TCount> counts;
    // At least 1, so the node size test below never multiplies by zero.
    const uint32_t bps = std::max<uint32_t>(S.SR.BytesPerSector(), 1);
    for (const THFSPlusVHRecord* v : vhs) {
        if (S.Report(EP_PRT_HFS_FROM_BTREE)) return;
        ++S.Pos;
        if (!PlusBlockOk(v->SectPerCluster) || v->TotalClusters == 0) continue;
        const int64_t len = int64_t(v->SectPerCluster) * v->TotalClusters;
        // Tries the extents file first and the catalog file second, each by the first block of its
        // first extent, where the tree's header node lies.
        for (int file = 0; file < 2; ++file) {
            const TRunListRecord& first = (file == 0 ? v->ExtentsFile : v->CatalogFile).extents[0];
            if (first.Size == 0) continue;
            const int64_t offset = int64_t(first.LCN) * v->SectPerCluster;
            // The smallest node accepted for each tree: an HFS+ catalog uses nodes of at least
            // 4096 bytes, while the extents tree may have nodes of 512.
            const uint32_t minBytes = file == 0 ? 512 : 4096;
            // The last sector at which a node still leaves room for the whole volume. With a disk
            // of 20000 sectors, offset 400 and len 8000 it is 12400, which puts block 0 at 12000
            // and the end exactly at 20000.
            const int64_t last = int64_t(S.Disk) + offset - len;
            auto it = std::lower_bound(sorted.begin(), sorted.end(), offset,
                                       [](const THFSBTreeNodeRecord& R, int64_t O) { return R.Sector < O; });
            for (; it != sorted.end() && int64_t(it->Sector) <= last; ++it) {
                if (uint64_t(it->SectorsCount) * bps < minBytes) continue;
                // The lower bound above guarantees a node at or after offset, so the difference is
                // not negative. A node at 2400 with offset 400 votes for block 0 at 2000.
                TCount& c = counts[{uint32_t(it->Sector - offset), v->SectPerCluster, v->TotalClusters}];
                // The date comes from the first volume header that votes for this key.
                if (c.Count++ == 0) c.Date = v->CreationDate;
            }
        }
    }
    for (const auto& [key, c] : counts) {
        const auto [zero, spc, total] = key;
        auto p = NewPrt(HFS_PRT_FROM_HEADERS, ptHFSPlus, zero, zero, spc, total, c.Date);
        p->btreeCount = c.Count;
        Out.push_back(std::move(p));
    }
    // Puts candidates of one date together, the larger block counts first, and within equal counts
    // the one with the most votes first. The pass below keeps the earlier entry, so this order
    // decides which place wins.
    std::stable_sort(Out.begin(), Out.end(), [](const auto& A, const auto& B) {
        if (A->creationDate != B->creationDate) return A->creationDate < B->creationDate;
        if (A->totalClusters != B->totalClusters) return A->totalClusters > B->totalClusters;
        return A->btreeCount > B->btreeCount;
    });
    // Drops an entry with the same date, block size and block count as the nearest surviving one
    // before it: one volume seen at several places. The walk back over emptied slots ends at the
    // latest at index 0, which is never emptied.
    for (size_t i = 1; i < Out.size(); ++i) {
        size_t k = i - 1;
        while (Out[k] == nullptr) --k;
        if (Out[k]->creationDate == Out[i]->creationDate && Out[k]->SPC == Out[i]->SPC &&
            Out[k]->totalClusters == Out[i]->totalClusters)
            Out[i].reset();
    }
    Compact(Out);
}

// Whether the catalog record at Sector came from an HFS (not HFS+) leaf.
bool IsPlainHFSRecord(TSR_Nodes* HFSLeaves, uint32_t Sector) {
    // Without HFS leaves the answer is false, and FromRawFiles then treats the record as HFS+.
    if (HFSLeaves == nullptr) return false;
    TScanResultFindItem w;
    // The search may answer with an item at another sector, so only an exact match counts.
    return ScanResultFindFirstItemFromSector(HFSLeaves, Sector, w) != nullptr &&
           w.ItemsArray->GetSector(w.ItemIndex) == Sector;
}

void FromRawFiles(TSearch& S, const std::vector<TRawType>& Types, bool Full, THFSTempPartitions& Out) {
    TMatch_Context ctx;
    Match_Initialize(ctx);
    TSR_Nodes* hfsLeaves = S.SR.FindDirectChild<TSR_HFSBTCatalogNodes>();
    for (const TRawType& t : Types) {
        if (t.Files.empty()) continue;
        int64_t n = 0;
        // Only records with a known block size can be matched, so the sample is measured against
        // these and not against the whole list.
        for (const auto& f : t.Files) n += f.ClustSize != 0;
        int64_t take = n;
        // The work grows with hits times records, because each record is paired with a range of
        // hits.
        if (!Full && uint64_t(t.Hits.size()) * uint64_t(n) > kSampledPairs)
            take = std::min<int64_t>(n, int64_t(CeilLog2(uint32_t(t.Files.size()))) * 8);
        // Spreads the sample evenly: each usable record adds take, and a processed one subtracts
        // n. With n 1000 and take 80, the first record is used, the counter drops to -920 and next
        // reaches zero or more for the fourteenth, so about one in 12.5 is used. With take equal
        // to n it returns to 0 each time and every usable record is processed.
        int64_t counter = 0;
        for (const TRAWFileHFSFileRecord& f : t.Files) {
            if (S.Report(EP_PRT_HFS_FROM_RAW_FILES)) return;
            ++S.Pos;
            if (f.ClustSize == 0) continue;
            if (counter >= 0) {
                // The record's own sector bounds the possible block 0, and the leaf it came from
                // decides between HFS and HFS+.
                Match_ProcessFile(f.Sector, f.FirstLCN, f.ClustSize, !IsPlainHFSRecord(hfsLeaves, f.Sector), ctx,
                                  t.Hits);
                counter -= n;
            }
            counter += take;
        }
        S.Pos += ProgressPrtMult;
    }
    for (const TMatchPartition& m : Match_Finalize(ctx)) {
        auto p = NewPrt(HFS_PRT_FROM_RAW_FILES, m.HFSPlus ? ptHFSPlus : ptHFS, m.ZeroLCN, m.ZeroLCN, m.SectPerClust, 0,
                        0);
        // A provisional count, possibly from a sample; FilesWeight replaces it with a full recount
        // when it runs to its end.
        p->filesMatch = uint32_t(m.Weight);
        Out.push_back(std::move(p));
    }
}

// ---- merge, weights, wrappers, partition records ----

bool ComparePrt_ForMerge(const std::unique_ptr<THFSTempPartition>& A, const std::unique_ptr<THFSTempPartition>& B) {
    // The block count comes last, so a candidate with an unknown count (0) sorts right before
    // those of the same place with a known one, where Merge can join them.
    return std::tie(A->fsType, A->zeroLCN, A->SPC, A->totalClusters) <
           std::tie(B->fsType, B->zeroLCN, B->SPC, B->totalClusters);
}

bool IsSamePrtParams(const THFSTempPartition& A, const THFSTempPartition& B) {
    // An unknown block count agrees with any other. Two known counts must be equal, or the
    // candidates stay separate volumes.
    return A.fsType == B.fsType && A.zeroLCN == B.zeroLCN && A.SPC == B.SPC &&
           (A.totalClusters == B.totalClusters || A.totalClusters == 0 || B.totalClusters == 0);
}

// Evidence records beyond the disk (a stored tree may hold them) place no
// volume: a candidate needs a block size and block 0 on the disk, at or
// after its start.
void Merge(THFSTempPartitions (&Lists)[5], uint32_t Disk, THFSTempPartitions& Out) {
    THFSTempPartitions all;
    for (auto& l : Lists) {
        // Candidates with equal keys keep the order of their lists through both stable sorts, so
        // the date and header pointers of the earlier source win in the merge.
        std::stable_sort(l.begin(), l.end(), ComparePrt_ForMerge);
        for (auto& p : l)
            if (p->SPC != 0 && p->zeroLCN < Disk && p->startSector <= p->zeroLCN) all.push_back(std::move(p));
        l.clear();
    }
    std::stable_sort(all.begin(), all.end(), ComparePrt_ForMerge);
    for (auto& p : all) {
        // Comparing with the last output entry is enough because of the sort. For one place with
        // counts 0, 1000, 1000 and 1200, the first takes on 1000 and absorbs the second and third,
        // while 1200 starts a new candidate.
        if (!Out.empty() && IsSamePrtParams(*Out.back(), *p)) {
            THFSTempPartition& m = *Out.back();
            // Only an MDB measures an HFS volume's start apart from its
            // block 0; the other sources put the start at block 0, and one
            // of them (without a block count) sorts before the MDB's.
            if ((p->flags & HFS_PRT_FROM_MDB) != 0 && (m.flags & HFS_PRT_FROM_MDB) == 0) m.startSector = p->startSector;
            m.flags |= p->flags;
            if (m.creationDate == 0) m.creationDate = p->creationDate;
            // Once the count is known the entry stops matching every other count, so it can't
            // swallow a second volume of a different size.
            if (m.totalClusters == 0) m.totalClusters = p->totalClusters;
            if (m.firstHdr == nullptr) m.firstHdr = p->firstHdr;
            if (m.lastHdr == nullptr) m.lastHdr = p->lastHdr;
            m.journalCount += p->journalCount;
            m.btreeCount += p->btreeCount;
            m.filesMatch += p->filesMatch;
        } else {
            Out.push_back(std::move(p));
        }
    }
}

void FilesWeight(TSearch& S, const std::vector<TRawType>& Types, THFSTempPartitions& Prts) {
    if (Prts.empty() || Types.empty()) return;
    // The counts summed by Merge come from raw matching alone. They are cleared so that every
    // candidate, whatever its source, is measured in the same way.
    for (auto& p : Prts) p->filesMatch = p->maxFileLCN = 0;
    for (const TRawType& t : Types) {
        if (t.Files.empty()) continue;
        std::vector<TRAWFileHFSFileRecord> files = t.Files;
        // Ascending first blocks give ascending expected sectors, so records and hits can be
        // walked together in one forward pass per candidate.
        std::stable_sort(files.begin(), files.end(), [](const auto& A, const auto& B) { return A.FirstLCN < B.FirstLCN; });
        const int64_t base = S.Pos;
        for (size_t c = 0; c < Prts.size(); ++c) {
            // Shares one ProgressPrtMult among the candidates, whatever their number, and the
            // position is set to the full share after the loop.
            S.Pos = base + int64_t(c) * ProgressPrtMult / int64_t(Prts.size());
            if (S.Report(EP_PRT_HFS_WEIGHT_FROM_FILES)) return;
            THFSTempPartition& p = *Prts[c];
            // Hits before block 0 can't be the start of a file in this volume.
            auto hit = std::lower_bound(t.Hits.begin(), t.Hits.end(), p.zeroLCN);
            // No expected sector can have this value, as those at or past the disk's end leave the
            // loop first.
            uint64_t lastMatched = UINT64_MAX;
            for (const TRAWFileHFSFileRecord& f : files) {
                if (hit == t.Hits.end()) break;
                // A record found before block 0 is not part of this volume, and one with a
                // different known block size belongs to another. A block size of 0 is unknown and
                // is let through.
                if (f.Sector < p.zeroLCN || (f.ClustSize != 0 && f.ClustSize != p.SPC)) continue;
                // Where the file must start if this candidate is right: first block 100 with 8
                // sectors per block and block 0 at 2000 gives 2800, and a signature hit at exactly
                // that sector confirms it.
                const uint64_t expected = uint64_t(f.FirstLCN) * p.SPC + p.zeroLCN;
                // All later records expect the same sector or a higher one, so none of them can
                // match either.
                if (expected >= S.Disk) break;
                // Several records may name the same first block, for example old copies of a
                // catalog leaf; they count as one match. A sector below the current hit has no hit
                // of its own.
                if (expected == lastMatched || expected < *hit) continue;
                while (hit != t.Hits.end() && *hit < expected) ++hit;
                if (hit != t.Hits.end() && *hit == expected) {
                    ++p.filesMatch;
                    // Taken only from confirmed files, since it later sets the smallest size the
                    // volume may have.
                    p.maxFileLCN = std::max(p.maxFileLCN, f.MaxLCN);
                    lastMatched = expected;
                    ++hit;
                }
            }
        }
        S.Pos = base + ProgressPrtMult;
    }
}

void FindWrappers(TSearch& S, THFSTempPartitions& Prts) {
    for (const THFSMDBRecord* m : RootRecords<THFSMDBRecord>(S.SR.FindDirectChild<TSR_HFSMDBs>())) {
        if (S.Report(EP_PRT_HFS_FIND_HFS_WRAPPERS)) return;
        ++S.Pos;
        if (!IsWrapper(*m) || m->Sector < S.HdrOfs) continue;
        // The embedded volume's start on the disk. An MDB at sector 2 with HdrOfs 2, ZeroCluster
        // 16, 8 sectors per block and embedded block 10 gives 2 + 16 + 80 - 2 = 96.
        const int64_t embedded = int64_t(m->Sector) + m->ZeroCluster +
                                 int64_t(m->SectPerCluster) * m->EmbedExtent.xdrStABN - S.HdrOfs;
        // The list is ordered by kind first, so every HFS+ candidate is
        // looked at rather than stopping at the first later start.
        for (auto& p : Prts)
            if (p->fsType == ptHFSPlus && p->wrapperMDB == nullptr && int64_t(p->startSector) == embedded) {
                p->flags |= HFS_PRT_HAS_HFS_WRAPPER;
                p->wrapperMDB = m;
                // The volume now starts at its wrapper while zeroLCN stays at the embedded block
                // 0. In the example these are 0 and 96, and SizeFromClusters adds the 96 sectors
                // between them to the size.
                p->startSector = m->Sector - S.HdrOfs;
                break;
            }
    }
}

void FindPartitionRecords(TSearch& S, THFSTempPartitions& Prts) {
    for (const TApplePartitionSRRecord* e :
         RootRecords<TApplePartitionSRRecord>(S.SR.FindDirectChild<TSR_ApplePartitions>())) {
        if (S.Report(EP_PRT_HFS_FIND_PRT_RECORDS)) return;
        ++S.Pos;
        // The entry's start plus the offset of its logical area, in 64 bits because the sum of two
        // stored values may exceed 32.
        const int64_t start = int64_t(e->PrtStart) + e->PrtLgStart;
        for (auto& p : Prts)
            if (int64_t(p->startSector) == start &&
                (p->PartitionRecord == nullptr || p->PartitionRecord->PrtSectorsCnt < e->PrtSectorsCnt)) {
                // Of several entries with the same start the longest is kept, and on equal lengths
                // the first.
                p->flags |= HFS_PRT_HAS_PARTITION_RECORD;
                p->PartitionRecord = e;
            }
    }
}

int64_t SizeFromClusters(int64_t Clusters, const THFSTempPartition& P) {
    // Sectors from the volume's start to the end of its last counted block, including the stretch
    // before block 0. Start 0, block 0 at 16, two sectors per block and 1000 blocks give 2016.
    return Clusters * P.SPC + P.zeroLCN - P.startSector;
}

}  // namespace

// ---- weights ----

uint32_t HFSFlagsWeight(uint32_t F) {
    // Starts at 1 so that a candidate without any flag still has a positive weight in the product
    // below. An MDB with its alternate gets 1 + 12 + 24 = 37, and both volume headers together get
    // 1 + 12 + 12 + 20 = 45.
    uint32_t w = 1;
    if (F & HFS_PRT_FROM_MDB) w += 12;
    if (F & HFS_PRT_HAS_TWO_MDB) w += 24;
    if (F & HFS_PRT_FROM_FIRST_VH) w += 12;
    if (F & HFS_PRT_FROM_SECOND_VH) w += 12;
    if ((F & HFS_PRT_FROM_FIRST_VH) && (F & HFS_PRT_FROM_SECOND_VH)) w += 20;
    if (F & HFS_PRT_FROM_JOURNAL) w += 12;
    if (F & HFS_PRT_FROM_HEADERS) w += 24;
    if (F & HFS_PRT_FROM_RAW_FILES) w += 20;
    if (F & HFS_PRT_HAS_HFS_WRAPPER) w += 10;
    if (F & HFS_PRT_HAS_PARTITION_RECORD) w += 24;
    return w;
}

double HFSDetectionWeight(uint32_t Flags, uint32_t FilesMatch, int32_t J, int32_t B) {
    // One is added so that no matches leave the weight unchanged instead of making it zero. The
    // product grows with this value to the power 1.5: three matches, no journal votes, two B-tree
    // votes and only the B-tree flag give 2 * 1 * 25 * 2 * 4 = 400.
    const double f1 = double(FilesMatch) + 1;
    return std::sqrt(f1) * (0.2 * J + 1) * HFSFlagsWeight(Flags) * (0.5 * B + 1) * f1;
}

void HFSCalcSizesAndWeight(THFSTempPartition& P, bool UseBootRecords, uint32_t DiskSectors) {
    // Must run after the merge and the searches for files, wrappers and partition entries, because
    // they all change the flags and counts read here.
    P.DWeight = HFSDetectionWeight(P.flags, P.filesMatch, P.journalCount, P.btreeCount);
    P.VolumeSize_PrtTab = 0;
    if (P.PartitionRecord != nullptr && P.SPC != 0) {
        // Whole blocks between block 0 and the end of the partition entry; a remainder smaller
        // than a block is dropped. An entry that ends before block 0 gives 0 and leaves the size
        // unknown.
        int64_t clusters =
            std::max<int64_t>(0, (int64_t(P.startSector) + P.PartitionRecord->PrtSectorsCnt - P.zeroLCN) / P.SPC);
        // Plain HFS can't address more blocks than this, however long its partition is.
        if (P.fsType == ptHFS) clusters = std::min<int64_t>(clusters, HFS_MAX_CLUSTERS);
        if (clusters != 0) P.VolumeSize_PrtTab = ClampU32(SizeFromClusters(clusters, P));
    }
    P.VolumeSize_Boot = 0;
    if (UseBootRecords) {
        uint32_t total = 0;
        bool have = false;
        if (P.fsType == ptHFSPlus) {
            // The first header is preferred, and the alternate serves when it is missing. The
            // count is read from the header and not from totalClusters, so the size stays 0 for a
            // candidate without any header.
            if (const auto* v = P.FirstVH() ? P.FirstVH() : P.LastVH()) total = v->TotalClusters, have = true;
        } else {
            if (const auto* m = P.FirstMDB() ? P.FirstMDB() : P.LastMDB()) total = m->TotalClusters, have = true;
        }
        if (have) P.VolumeSize_Boot = ClampU32(SizeFromClusters(total, P));
    }
    P.VolumeSize_WrapperMDB =
        P.wrapperMDB == nullptr ? 0 : ClampU32(int64_t(P.wrapperMDB->EmbedExtent.xdrNumABlks) * P.wrapperMDB->SectPerCluster);
    // The volume must reach at least to the end of the highest block of a confirmed file, hence
    // the + 1. It is capped at the disk's size so that a damaged block number can't ask for more.
    // A highest block of 0 sets no minimum.
    P.minVolumeSize = 0;
    if (P.maxFileLCN != 0)
        P.minVolumeSize = std::min(ClampU32(SizeFromClusters(int64_t(P.maxFileLCN) + 1, P)), DiskSectors);
}

// ---- raw-file matching ----

void Match_Initialize(TMatch_Context& C) {
    // One empty row to begin with. Row 0 later holds the merged candidates, and the rows after it
    // each take those of one further file.
    C.Partitions.assign(1, {});
    C.CurRow = 0;
    // Lowest weight a finished group needs to survive a merge; it moves with the number of
    // candidates and never falls below 1.
    C.Threshold = 1;
    C.MaxRows = 6;
    C.MaxPartitions = 64;
}

void Match_ProcessFile(uint32_t Sector, uint32_t FirstLCN, uint32_t ClustSize, bool HFSPlus, TMatch_Context& C,
                       const std::vector<uint32_t>& Hits) {
    if (C.Partitions.empty()) Match_Initialize(C);
    // Same reasoning as for the journal: block 0 is the hit's sector minus this distance.
    const uint64_t shift = uint64_t(FirstLCN) * ClustSize;
    // Block sizes above 255 are refused because the candidate stores the size in one byte.
    if (ClustSize == 0 || ClustSize > 0xFF || shift > UINT32_MAX) return;
    TMatchPartitions& row = C.Partitions[size_t(C.CurRow)];
    for (auto it = std::lower_bound(Hits.begin(), Hits.end(), uint32_t(shift)); it != Hits.end() && *it - shift < Sector;
         ++it)
        row.push_back({uint32_t(*it - shift), uint8_t(ClustSize), 1, HFSPlus});
    // A file without candidates leaves its row empty, and the next file uses it again.
    if (row.empty()) return;
    ++C.CurRow;
    // Keeps memory bounded: the rows are folded into row 0 after the first six files with
    // candidates, and then after every five more, as writing resumes at row 1.
    if (C.CurRow >= C.MaxRows) {
        Match_MergeAndCleanupPartitions(C, C.Threshold);
        // Adapts the pruning: too many survivors make the next merge stricter by one, otherwise it
        // is relaxed by one.
        if (int32_t(C.Partitions[0].size()) > C.MaxPartitions)
            ++C.Threshold;
        else
            C.Threshold = std::max(1, C.Threshold - 1);
        C.CurRow = 1;
    }
    // Makes sure the row CurRow points to exists, empty, for the next call. It may move the rows,
    // so the reference taken above must not be used after this.
    C.Partitions.resize(size_t(C.CurRow) + 1);
}

void Match_MergeAndCleanupPartitions(TMatch_Context& C, int32_t Threshold) {
    TMatchPartitions all;
    for (auto& row : C.Partitions) all.insert(all.end(), row.begin(), row.end());
    // HFS and HFS+ finds at one place stay apart, as do different block sizes.
    auto key = [](const TMatchPartition& M) { return std::make_tuple(M.ZeroLCN, M.SectPerClust, M.HFSPlus); };
    std::stable_sort(all.begin(), all.end(), [&](const auto& A, const auto& B) { return key(A) < key(B); });
    TMatchPartitions out;
    out.reserve(64);
    for (const TMatchPartition& m : all) {
        // Equal keys are adjacent after the sort, so weights add up in the last entry. When a new
        // key arrives, the group before it is complete and is overwritten if it is too light. With
        // threshold 2 and weights 1, 3, 1, the first is replaced by the second and the last stays,
        // as no later key follows it.
        if (!out.empty() && key(out.back()) == key(m))
            out.back().Weight += m.Weight;
        else if (!out.empty() && out.back().Weight < Threshold)
            out.back() = m;
        else
            out.push_back(m);
    }
    C.Partitions.assign(1, std::move(out));
}

TMatchPartitions Match_Finalize(TMatch_Context& C) {
    TMatchPartitions result;
    // Folds in the rows written since the last merge, so that weights are complete before the best
    // are picked.
    if (C.Partitions.size() >= 2) Match_MergeAndCleanupPartitions(C, C.Threshold);
    if (C.Partitions.empty()) return result;
    TMatchPartitions& row = C.Partitions[0];
    // Repeatedly takes the heaviest remaining candidate. On equal weights the first in key order
    // wins, which is the lower block 0.
    for (int n = 0; n < kMaxRawResults; ++n) {
        size_t best = row.size();
        for (size_t i = 0; i < row.size(); ++i)
            if (best == row.size() || row[i].Weight > row[best].Weight) best = i;
        if (best == row.size() || row[best].Weight <= 0) break;
        const TMatchPartition b = row[best];
        for (size_t i = 0; i < row.size(); ++i) {
            if (i == best || row[i].SectPerClust != b.SectPerClust || b.SectPerClust == 0) continue;
            const uint32_t d = row[i].ZeroLCN > b.ZeroLCN ? row[i].ZeroLCN - b.ZeroLCN : b.ZeroLCN - row[i].ZeroLCN;
            // Candidates shifted by whole blocks from the chosen one are taken as echoes of the
            // same volume and struck out. With block 0 at 2000 and 8 sectors per block, 2080 is 10
            // blocks away and goes, while 2083 stays. Shifts of 65536 blocks or more are kept as
            // separate volumes.
            if (d % b.SectPerClust == 0 && d / b.SectPerClust < 65536) row[i].Weight = 0;
        }
        result.push_back(b);
        // A zero weight marks the entry as used, and the loop ends when nothing above zero is
        // left.
        row[best].Weight = 0;
    }
    return result;
}

// ---- THFSPartitionsAdapter ----

std::unique_ptr<TCustomPartitionsAdapter> THFSPartitionsAdapter::Make(TPartitions* Owner) {
    return std::make_unique<THFSPartitionsAdapter>(Owner);
}

double THFSPartitionsAdapter::GetMaxDWeight() const {
    // Weights are not negative, so 0.0 is the answer for an empty list.
    double m = 0.0;
    for (const auto& p : FPrts) m = std::max(m, p->DWeight);
    return m;
}

void THFSPartitionsAdapter::SearchPartitions(TScanResult& ScanResult, bool& Cancel, const TEngineProgress& OnProgress) {
    // Results of an earlier search are dropped first, so an early return or a cancel leaves an
    // empty list.
    ClearArray();
    const uint32_t bps = ScanResult.BytesPerSector();
    if (bps == 0) return;
    TSearch s{ScanResult, Cancel, OnProgress};
    s.Disk = ScanResult.DiskSectors();
    s.HdrOfs = 1024 / bps;
    // Collected once, because both FromRawFiles and FilesWeight walk the same types.
    const std::vector<TRawType> types = RawTypes(ScanResult);
    if (OnProgress) {
        const int64_t mdbs = int64_t(RootSectors(ScanResult.FindDirectChild<TSR_HFSMDBs>()).size());
        const bool journal = !RootSectors(ScanResult.FindDirectChild<TSR_HFSPlusJournalHeaders>()).empty();
        const bool headers = !RootSectors(ScanResult.FindDirectChild<TSR_HFSBTHeaderNodes>()).empty();
        // MDBs count twice, once for FromMDBs and once for FindWrappers. The terms below are added
        // only when the step they belong to will have something to pair.
        s.Max = mdbs * 2 + int64_t(RootSectors(ScanResult.FindDirectChild<TSR_ApplePartitions>()).size());
        if (journal) s.Max += int64_t(RootSectors(ScanResult.FindDirectChild<TSR_HFSPlusJournalClusters>()).size());
        if (headers) s.Max += int64_t(RootSectors(ScanResult.FindDirectChild<TSR_HFSPlusVHs>()).size());
        // The files weight moves the position by as much again per type.
        for (const TRawType& t : types) s.Max += int64_t(t.Files.size()) + 2 * ProgressPrtMult;
    }
    THFSTempPartitions lists[5];
    FromMDBs(s, lists[0]);
    if (!Cancel) FromVHs(s, lists[1]);
    if (!Cancel) FromJournal(s, lists[2]);
    if (!Cancel) FromBTreeHeaders(s, lists[3]);
    if (!Cancel) {
        // Raw files are matched in full when they are the only evidence left, since a sample might
        // then miss a volume altogether.
        const bool full = (FOwner != nullptr && FOwner->ExtensiveSearch()) ||
                          (lists[0].empty() && lists[1].empty() && lists[2].empty() && lists[3].empty());
        FromRawFiles(s, types, full, lists[4]);
    }
    if (Cancel) return;  // the lists free their records
    Merge(lists, s.Disk, FPrts);
    // Follows the merge so that each candidate is counted once, and precedes the weights, which
    // depend on the matches.
    FilesWeight(s, types, FPrts);
    // Must come before the partition entries: an entry describes the outer volume, and only this
    // step moves a candidate's start from the embedded volume to its wrapper.
    if (!Cancel) FindWrappers(s, FPrts);
    if (!Cancel) FindPartitionRecords(s, FPrts);
    if (Cancel) {
        // A half-evaluated list is not handed out, as its weights would not be comparable.
        ClearArray();
        return;
    }
    const bool useBoot = FOwner == nullptr || FOwner->GetUseBootRecords();
    for (auto& p : FPrts) HFSCalcSizesAndWeight(*p, useBoot, s.Disk);
}

int64_t THFSPartitionsAdapter::CalcCriterion(TCriterionsRecord& CR, int32_t Partition, int64_t Limit,
                                             int32_t PrtGroup) {
    // The answer -1 means the candidate can't end at Limit. Every such return comes before the
    // first change to CR, so a refused candidate leaves the running sums as they were.
    if (Partition < 0 || size_t(Partition) >= FPrts.size()) return -1;
    const THFSTempPartition& p = *FPrts[size_t(Partition)];
    const bool useBoot = FOwner == nullptr || FOwner->GetUseBootRecords();
    const bool usePT = FOwner == nullptr || FOwner->GetUsePartTabsForVolumeSizeDetection();
    const int64_t start = p.startSector;
    if (Limit <= 500 || int64_t(p.zeroLCN) >= Limit + 1024) return -1;
    // Each known size must fit between the start and Limit, not just the one used below. Unknown
    // sizes are 0 and pass when the start itself does not exceed Limit.
    if (useBoot && (start + p.VolumeSize_Boot > Limit || start + p.VolumeSize_WrapperMDB > Limit)) return -1;
    if (usePT && start + p.VolumeSize_PrtTab > Limit) return -1;
    if (start + p.minVolumeSize > Limit) return -1;
    int64_t size;
    // The order of trust is the volume header, the partition entry and the wrapper; CalcParameters
    // keeps the same order, so the size judged here agrees with the one set later.
    if (p.VolumeSize_Boot != 0 && useBoot)
        size = p.VolumeSize_Boot;
    else if (p.VolumeSize_PrtTab != 0 && usePT)
        size = p.VolumeSize_PrtTab;
    else if (p.VolumeSize_WrapperMDB != 0 && useBoot)
        size = p.VolumeSize_WrapperMDB;
    else {
        // With no stated size the volume is assumed to fill the space in whole blocks: Limit
        // 10000, block 0 at 2000 and 8 sectors per block give 1000 blocks and no gap.
        int64_t clusters = p.SPC == 0 ? 0 : std::max<int64_t>(0, (Limit - p.zeroLCN) / p.SPC);
        if (p.fsType == ptHFS) clusters = std::min<int64_t>(clusters, HFS_MAX_CLUSTERS);
        size = clusters * p.SPC + p.zeroLCN - start;
    }
    // The gap between the volume's assumed end and Limit, as an absolute value so that it can't
    // offset the gap of another candidate added to the same sums.
    CR.A += double(std::llabs(Limit - start - size));
    CR.B += 0.5 * p.filesMatch;
    CR.C += p.DWeight;
    CR.D += PrtGroup;
    CR.E += 1;
    CR.F += 0.5;
    CR.J += p.filesMatch;
    return start;
}

void THFSPartitionsAdapter::CreatePartitionNode(TSR_PartitionsList& Owner, int32_t PrtIndex, int32_t PartitionNo) {
    auto* node = NewStaticChild<TSR_HFSPartition>(Owner);
    // PrtIndex must be a valid index into the current search results; the node copies what it
    // needs from the candidate.
    node->InitializeFromTempPrt(*FPrts[size_t(PrtIndex)], PartitionNo);
}

bool THFSPartitionsAdapter::InitializePrtFromQuickScan(TSR_PartitionsList& Owner, TScanResult& Info) {
    auto* qs = Info.FindDirectChild<TSL_HFSQuickScanInfo>();
    if (qs == nullptr) return false;
    // A local candidate that borrows the quick scan's headers. That is enough because
    // InitializeFromTempPrt copies them before this function returns.
    THFSTempPartition p;
    // The figures come ready from the quick scan, so the parameters are locked against being
    // worked out anew from a limit.
    p.flags = PRT_LAYER1 | PRT_SELECTED | PRT_PARAMS_LOCKED;
    if (qs->HasWrapper) {
        p.flags |= HFS_PRT_HAS_HFS_WRAPPER;
        p.wrapperMDB = &qs->WrapperMDB;
    }
    p.creationDate = qs->CreationDate;
    p.zeroLCN = qs->ZeroLCN;
    p.SPC = qs->SectorsPerCluster;
    p.totalClusters = qs->TotalClusters;
    p.startSector = 0;
    p.DWeight = 1.0;
    p.VWeight = MAX_VISIBLE_WEIGHT;
    if (qs->HFSPlus) {
        p.fsType = ptHFSPlus;
        p.firstHdr = &qs->FirstVH;
        p.flags |= HFS_PRT_FROM_FIRST_VH;
    } else {
        p.fsType = ptHFS;
        p.firstHdr = &qs->FirstMDB;
        p.flags |= HFS_PRT_FROM_MDB;
    }
    NewStaticChild<TSR_HFSPartition>(Owner)->InitializeFromTempPrt(p, 1);
    return true;
}

// ---- TSR_HFSPartition ----

void TSR_HFSPartition::InitializeFromTempPrt(const THFSTempPartition& PT, int32_t PartitionNo) {
    // The header records are copied below and not pointed to, so the node stays valid after the
    // candidate is gone.
    InitValues(PartitionNo, PT.flags | HFS_PRT_FILES_FROM_BTREE_ONLY, TPartitionTable{}, PT.startSector,
               ClampU32(int64_t(PT.totalClusters) * PT.SPC), PT.VWeight, PT.BitmapIndex);
    FFSType = PT.fsType;
    FCreationDate = PT.creationDate;
    FZeroLCN = PT.zeroLCN;
    FSPC = PT.SPC;
    FTotalClusters = PT.totalClusters;
    FJournalCount = PT.journalCount;
    FBtreeCount = PT.btreeCount;
    FMaxFileLCN = PT.maxFileLCN;
    FFilesMatch = PT.filesMatch;
    FMinVolumeSize = PT.minVolumeSize;
    FVolumeSize_Boot = PT.VolumeSize_Boot;
    FVolumeSize_PrtTab = PT.VolumeSize_PrtTab;
    FVolumeSize_WrapperMDB = PT.VolumeSize_WrapperMDB;
    if (PT.wrapperMDB != nullptr) FWrapperMDB = *PT.wrapperMDB;
    if (PT.PartitionRecord != nullptr) FPartitionRecord = *PT.PartitionRecord;
    // The candidate's header pointers are untyped as to kind, and fsType decides whether they are
    // read as volume headers or MDBs. Missing ones leave the node's defaults.
    if (PT.fsType == ptHFSPlus) {
        if (PT.FirstVH() != nullptr) FFirstVH = *PT.FirstVH();
        if (PT.LastVH() != nullptr) FLastVH = *PT.LastVH();
    } else {
        if (PT.FirstMDB() != nullptr) FFirstMDB = *PT.FirstMDB();
        if (PT.LastMDB() != nullptr) FLastMDB = *PT.LastMDB();
    }
}

THFSPrtValidItems TSR_HFSPartition::GetValidItems() const {
    THFSPrtValidItems s = 0;
    const std::pair<uint32_t, THFSPrtValidItem> map[] = {
        {HFS_PRT_HAS_HFS_WRAPPER, viWrapperMDB}, {HFS_PRT_HAS_PARTITION_RECORD, viPrtRecord},
        {HFS_PRT_FROM_MDB, viFirstMDB},          {HFS_PRT_HAS_TWO_MDB, viLastMDB},
        {HFS_PRT_FROM_FIRST_VH, viFirstVH},      {HFS_PRT_FROM_SECOND_VH, viLastVH}};
    for (const auto& [flag, item] : map)
        if (FFlags & flag) s |= uint8_t(1u << item);
    return s;
}

void TSR_HFSPartition::SetFilesFromBTreeOnly(bool Value) {
    FFlags = Value ? FFlags | HFS_PRT_FILES_FROM_BTREE_ONLY : FFlags & ~HFS_PRT_FILES_FROM_BTREE_ONLY;
}

bool TSR_HFSPartition::CalcParameters(TPartitions* Partitions, int64_t& Limit, bool Force) {
    // A locked volume keeps its figures and only passes its start on as the next Limit.
    if (GetParamsLocked()) {
        Limit = FVolumeStart;
        return true;
    }
    // Cleared before the checks, so a volume that is refused or not selected shows no blocks.
    FTotalClusters = 0;
    // Limit must lie beyond block 0, and the block size is a divisor below.
    if (Partitions == nullptr || !(Force || GetSelected()) || Limit <= int64_t(FZeroLCN) || FSPC == 0) return false;
    const bool useBoot = Partitions->GetUseBootRecords();
    const int64_t start = FVolumeStart;
    int64_t size;
    if (FVolumeSize_Boot != 0 && useBoot)
        size = FVolumeSize_Boot;
    else if (FVolumeSize_PrtTab != 0 && Partitions->GetUsePartTabsForVolumeSizeDetection())
        size = FVolumeSize_PrtTab;
    else if (FVolumeSize_WrapperMDB == 0)
        size = Limit - start;
    else
        size = useBoot ? FVolumeSize_WrapperMDB : Limit - start;
    FVolumeSize = ClampU32(size);
    // Blocks are counted from block 0, so the stretch before it is taken off: start 0, block 0 at
    // 96, 8 sectors per block and a size of 8096 give 1000.
    const int64_t clusters = (int64_t(FVolumeSize) + start - int64_t(FZeroLCN)) / FSPC;
    FTotalClusters = ClampU32(clusters);
    // Volumes of 100 blocks or fewer are refused. Limit is left alone then, so the space stays
    // available to the volume before this one.
    if (clusters < 101) return false;
    Limit = start;
    return true;
}

void TSR_HFSPartition::SetTotalClusters(uint32_t Value) {
    TPartitions* owner = GetPartitions();
    // Nothing happens for an unchanged or tiny count, or for a node without an owner, whose disk
    // size is needed below.
    if (Value == FTotalClusters || Value < 3 || owner == nullptr || FSPC == 0) return;
    if (FFSType == ptHFS) Value = std::min(Value, HFS_MAX_CLUSTERS);
    const int64_t disk = owner->DiskSectors();
    // The count is turned into an end sector, cut off at the disk's end. The comparison divides
    // the room on the disk instead of trusting the requested count to fit.
    const int64_t limit =
        (disk - int64_t(FZeroLCN)) / FSPC < int64_t(Value) ? disk : int64_t(FZeroLCN) + int64_t(Value) * FSPC;
    RecalcForTotalClusters(limit);
}

void TSR_HFSPartition::SaveToStream(TStream& Stream) {
    TSR_Partition::SaveToStream(Stream);
    StreamWriteByte(Stream, uint8_t(FFSType));
    // The order written here is the stored format and must match LoadFromStream value for value;
    // the signed counts travel as unsigned.
    for (uint32_t v : {FCreationDate, FZeroLCN, FSPC, FTotalClusters, uint32_t(FJournalCount), uint32_t(FBtreeCount),
                       FMaxFileLCN, FFilesMatch, FMinVolumeSize, FVolumeSize_Boot, FVolumeSize_PrtTab,
                       FVolumeSize_WrapperMDB})
        StreamWriteInteger(Stream, v);
    StreamWrite_ApplePartition(Stream, FPartitionRecord);
    StreamWrite_MDB(Stream, FWrapperMDB);
    StreamWrite_MDB(Stream, FFirstMDB);
    StreamWrite_MDB(Stream, FLastMDB);
    StreamWrite_VH(Stream, FFirstVH);
    StreamWrite_VH(Stream, FLastVH);
}

void TSR_HFSPartition::LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) {
    TSR_Partition::LoadFromStream(Stream, OnGetVersion);
    FFSType = THFSPartitionType(StreamReadByte(Stream));
    // The two signed counters are read through unsigned locals so that one loop can serve all
    // twelve values in the order they were saved.
    uint32_t journal = 0, btree = 0;
    for (uint32_t* v : {&FCreationDate, &FZeroLCN, &FSPC, &FTotalClusters, &journal, &btree, &FMaxFileLCN,
                        &FFilesMatch, &FMinVolumeSize, &FVolumeSize_Boot, &FVolumeSize_PrtTab,
                        &FVolumeSize_WrapperMDB})
        *v = StreamReadCardinal(Stream);
    FJournalCount = int32_t(journal);
    FBtreeCount = int32_t(btree);
    StreamRead_ApplePartition(Stream, FPartitionRecord);
    StreamRead_MDB(Stream, FWrapperMDB);
    StreamRead_MDB(Stream, FFirstMDB);
    StreamRead_MDB(Stream, FLastMDB);
    StreamRead_VH(Stream, FFirstVH);
    StreamRead_VH(Stream, FLastVH);
}

void RegisterHFSPartitionsClasses() {
    static std::once_flag once;
    // Runs once even when called from several threads. The lookup also skips a class that was
    // already registered elsewhere under its code.
    std::call_once(once, [] {
        const TStaticClass& c = TSR_HFSPartition::StaticClass();
        const auto& codes = ClassCodes();
        const auto it = codes.find(c.GetClassCode());
        if (it == codes.end() || it->second != &c) RegisterStaticClass(c);
    });
}
