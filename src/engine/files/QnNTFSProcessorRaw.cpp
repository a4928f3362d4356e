// The NTFS processor's raw files: the raw items found by their signatures
// inside a candidate become raw file readers in clusters that no file of the
// volume uses, grouped under "Raw Files" by file type and sub-type. Items at
// the first cluster of a file the volume still shows, with an extension of
// the item's type, are passed over. Aligned items whose clusters are known
// are placed at once; the rest go into a cluster-ordered index and are
// placed from the top of the volume down, so that a file without a known end
// stops where the next raw file starts.
#include <algorithm>
#include <bit>
#include <map>

#include "engine/base/QnBaseClasses.h"
#include "engine/files/QnFilesStreams.h"
#include "engine/files/QnNTFSProcessor.h"
#include "engine/files/QnNTFSProcessorSupport.h"
#include "engine/recognizers/RMP3.h"
#include "engine/scan/QnScanResult.h"
#include "platform/CodePages.h"

using namespace ntfsprocessor;

namespace {

constexpr int32_t RAW_BUCKET_ITEMS = 300;
constexpr int32_t RAW_READ_BUFFER_SIZE = 65536;
constexpr uint32_t RAW_FILE_FLAGS = NTFS_FILE_INUSE | NTFS_FILE_RAW_FILE;

uint64_t ClustersIn(const TRunList& R) {
    uint64_t n = 0;
    for (const TRunListRecord& r : R) n += r.Size;
    return n;
}

// A file's first run, for the test of items at the start of known files.
struct TXLEntry {
    const TNTFSFileReader* Reader;
    uint32_t LCN;
};

// Appends runs to a file's run list; a sparse run (LCN 0) stands alone.
class TRunAppender {
public:
    explicit TRunAppender(TRunList& R) : FR(R) {}
    void Real(const TRunListRecord& Run) {
        if (Run.Size == 0) return;
        if (FLastSparse)
            FR.push_back(Run);
        else
            TBASEProcessor::AddRunListRecord_NonSorted(FR, Run);
        FLastSparse = false;
    }
    void Sparse(uint32_t Count) {
        if (Count == 0) return;
        FR.push_back({0, Count});
        FLastSparse = true;
    }

private:
    TRunList& FR;
    bool FLastSparse = false;
};

TNTFSFileReader* NewRawFolder(const WideString& Name) {
    auto* r = new TNTFSFileReader();
    r->SetName(Name);
    r->SetFolder(true);
    r->SetDeleted(false);
    r->SetRawFile(true);
    return r;
}

// The geometry of one candidate as the raw step uses it.
struct TRawVolume {
    uint32_t Zero = 0, Spc = 0, Log2 = 0, Bps = 0, Total = 0;
    uint64_t BytesPerCluster = 0, End = 0;

    bool Init(const TNTFSPartitionInfo& P, uint32_t BytesPerSector) {
        Zero = P.FZeroLCN, Spc = P.FSectPerClust, Bps = BytesPerSector;
        Total = P.FTotalClusters;
        // The shift comes from the cluster size itself, so a candidate whose
        // two fields disagree cannot map items with the wrong one.
        if (!std::has_single_bit(Spc) || Bps == 0 || Total == 0) return false;
        Log2 = uint32_t(std::countr_zero(Spc));
        BytesPerCluster = uint64_t(Spc) * Bps;
        // The volume ends with its last sector or its last cluster,
        // whichever comes first.
        End = std::min<uint64_t>(uint64_t(Zero) + P.FVolumeSize, uint64_t(Zero) + uint64_t(Total) * Spc);
        return true;
    }
    // The clusters of Bytes, at most the volume's.
    uint32_t ClustersOf(int64_t Bytes) const {
        if (Bytes <= 0) return 0;
        return uint32_t(std::min<uint64_t>((uint64_t(Bytes) + BytesPerCluster - 1) / BytesPerCluster, Total));
    }
    // A length the volume could hold.
    bool LengthFits(int64_t Length) const { return Length >= 0 && uint64_t(Length) <= uint64_t(Total) * BytesPerCluster; }
};

// The item's runs mapped onto clusters; false when they cannot be, or when
// a run leaves the volume or lies at cluster 0 (which reads as sparse).
bool MapItem(const TRawVolume& V, const TRawFileListItem& Item, const TSL_RawFilesListArray& List,
             TRawFileChecker* Checker, TRunOffsets& Offsets, TRunList& Mapped) {
    Offsets.clear();
    Mapped.clear();
    std::vector<TRawItemRunListRecord> runs = List.GetRuns(Item);
    if (runs.empty()) return false;
    // Run offsets come in bytes from every recogniser but the MP3 one.
    if (dynamic_cast<TMP3Checker*>(Checker) == nullptr && !TBASEProcessor::ItemRunListOffsetsToSectors(runs, V.Bps))
        return false;
    if (TBASEProcessor::MapItemRunListToVolumeStructure(V.Zero, V.Spc, Offsets, Mapped, runs, V.Log2) == 0) return false;
    for (const TRunListRecord& r : Mapped)
        if (r.LCN == 0 || r.LCN >= V.Total || uint64_t(r.LCN) + r.Size > V.Total) return false;
    // A run placed at or past the file's end (the largest raw file when
    // the end is not known) is a lie of the item.
    return true;
}

bool OffsetsBelow(const TRunOffsets& Offsets, uint32_t Bound) {
    return std::all_of(Offsets.begin(), Offsets.end(), [&](uint32_t O) { return O < Bound; });
}


// A bucket named with the numbers of its first and last file.
void NameBucket(TNTFSFileReader* Bucket, int32_t First, int32_t Last) {
    Bucket->SetName(AnsiToWide(IntToStr(First) + "-" + IntToStr(Last)));
}

// The type and sub-type folders under "Raw Files" and their buckets.
struct TRawFilesLinks {
    TRawFileChecker* Checker = nullptr;
    int32_t SubType = -1;
    int32_t Count = 0;
    TNTFSFileReader* Bucket = nullptr;
    int32_t BucketFirst = 0;
    TNTFSFileReader* Folder = nullptr;
};

// Groups the raw files of D under a new "Raw Files" folder: a folder per
// type and per sub-type, buckets of RAW_BUCKET_ITEMS files, a lone bucket
// dissolved into its folder, empty folders dropped. Each file is named from
// its content when the checker can tell a name, else "file" + number + the
// type's extension. Answers true on cancel.
bool GroupRawFiles(TNTFSPrtData& D, const TRawVolume& V, TStream64& Stream, TStepProgress& Progress) {
    if (D.RawFiles.empty()) return false;
    D.RawRoot = NewRawFolder(u"Raw Files");
    std::vector<TRawFilesLinks> links;
    std::map<std::pair<TRawFileChecker*, int32_t>, size_t> linkOf;
    auto addFolder = [&](TRawFileChecker* Checker, int32_t SubType, const std::string& Name) {
        TNTFSFileReader* f = NewRawFolder(Utf8ToUtf16(Name));
        D.RawRoot->AddSubNode(f);
        D.FoldersInRawRoot.push_back(f);
        linkOf[{Checker, SubType}] = links.size();
        links.push_back({Checker, SubType, 0, nullptr, 0, f});
    };
    for (TRawFileChecker* c : D.RawFileCheckers) {
        if (linkOf.count({c, -1})) continue;
        addFolder(c, -1, c->Description());
        for (int32_t i = 0; i < c->SubTypesCount(); ++i) addFolder(c, i, c->SubTypeDescription(i));
    }

    for (size_t k = 0; k < D.RawFiles.size(); ++k) {
        TNTFSFileReader* file = D.RawFiles[k];
        TRawFileChecker* checker = D.RawFileCheckers[k];
        const TNTFSReaderDataStream piece = file->GetDataStreams(0);
        WideString name;
        const int32_t subType =
            ReadRawFileIdentity(*checker, Stream, V.Zero, V.Spc, piece.RunList,
                                (piece.Flags & NTFS_DATA_STREAM_SPARSE) != 0, piece.GetRealSize(), V.Bps,
                                RAW_READ_BUFFER_SIZE, name);
        if (subType != -1 && !checker->SubTypeGetSelectedForRecovery(subType)) {
            delete file;
            D.RawFiles[k] = nullptr;
            if (Progress.Step()) return true;
            continue;
        }
        TRawFilesLinks& l = links[linkOf.at({checker, subType})];
        if (l.Bucket != nullptr && l.Bucket->GetSubNodesCount() >= RAW_BUCKET_ITEMS) {
            NameBucket(l.Bucket, l.BucketFirst, l.Count);
            l.Bucket = nullptr;
        }
        if (l.Bucket == nullptr) {
            l.Bucket = NewRawFolder(WideString());
            l.BucketFirst = l.Count + 1;
            l.Folder->AddSubNode(l.Bucket);
            D.FoldersInRawRoot.push_back(l.Bucket);
        }
        ++l.Count;
        if (name.empty())
            name = Utf8ToUtf16("file" + IntToStr(l.Count) +
                               (subType == -1 ? checker->CommonExt() : checker->SubTypeCommonExt(subType)));
        file->SetName(name);
        l.Bucket->AddSubNode(file);
        if (Progress.Step()) return true;
    }
    Compact(D.RawFiles);

    for (TRawFilesLinks& l : links)
        if (l.Bucket != nullptr) NameBucket(l.Bucket, l.BucketFirst, l.Count);
    auto forget = [&](TNTFSFileReader* F) {
        auto it = std::find(D.FoldersInRawRoot.begin(), D.FoldersInRawRoot.end(), F);
        if (it != D.FoldersInRawRoot.end()) D.FoldersInRawRoot.erase(it);
        delete F;
    };
    for (TRawFilesLinks& l : links) {
        TNTFSFileReader* folder = l.Folder;
        if (folder->GetSubNodesCount() == 0) {
            D.RawRoot->RemoveSubNode(folder);
            forget(folder);
        } else if (folder->GetSubNodesCount() == 1) {
            TNTFSFileReader* bucket = folder->GetSubNodes(0);
            folder->RemoveSubNode(bucket);
            while (bucket->GetSubNodesCount() > 0) {
                TNTFSFileReader* f = bucket->GetSubNodes(0);
                bucket->RemoveSubNode(f);
                folder->AddSubNode(f);
            }
            forget(bucket);
        }
    }
    if (D.RawRoot->GetSubNodesCount() == 0) {
        delete D.RawRoot;
        D.RawRoot = nullptr;
    }
    return false;
}

}  // namespace

uint32_t TNTFSProcessor::BuildRunList(const TRunList& Runs, const TRunOffsets& Offsets, bool& Sparse,
                                      TRunList& Result, uint32_t NextRAWFileCluster, uint32_t TotalClusters,
                                      uint32_t Need, const TBusyClusters& DeletedLayout,
                                      const TBusyClusters& UsedLayout) {
    Result.clear();
    Sparse = false;
    if (Runs.empty() || Offsets.size() != Runs.size()) return 0;
    TRunAppender out(Result);
    size_t h = 0;
    out.Real(Runs[0]);
    for (size_t i = 1; i < Runs.size(); ++i) {
        if (Offsets[i] == 0) continue;  // a run of unknown place in the file
        const uint64_t hEnd = uint64_t(Offsets[h]) + Runs[h].Size;
        if (Offsets[i] > hEnd) {
            const uint32_t hole = uint32_t(Offsets[i] - hEnd);
            const uint64_t from = uint64_t(Runs[h].LCN) + Runs[h].Size;
            const uint32_t to = Runs[i].LCN;
            TRunList n, d, o;
            uint32_t nCount = 0, oCount = 0;
            if (from < to) {
                nCount = TRawFilesProcessor::GetFreeSpaceRunList(uint32_t(from), to, n, UsedLayout);
                TRawFilesProcessor::GetFreeSpaceRunList(uint32_t(from), to, d, DeletedLayout);
                oCount = OverlapSortedRunLists(n, d, o);
            }
            // Clusters no file holds first, then those of deleted files; a
            // live file's clusters never.
            TRunList* chosen = nullptr;
            if (oCount >= hole) {
                chosen = &o;
                TBASEProcessor::ShrinkRunList(o, oCount - hole);
            } else if (nCount >= hole) {
                chosen = &n;
                TBASEProcessor::ShrinkRunList(n, nCount - hole);
            } else {
                chosen = &n;
            }
            for (const TRunListRecord& r : *chosen) out.Real(r);
            const uint64_t got = ClustersIn(*chosen);
            if (got < hole) {
                // What cannot be filled reads as zeros and keeps the next
                // run at its place in the file.
                out.Sparse(uint32_t(hole - got));
                Sparse = true;
            }
        }
        out.Real(Runs[i]);
        h = i;
    }
    uint64_t placed = ClustersIn(Result);
    if (placed < Need && !Result.empty() && Result.back().LCN != 0) {
        // The rest continues after the last run in clusters no live file
        // uses: the continuation starts from the last run as a file of its
        // own and replaces it.
        const TRunListRecord last = Result.back();
        Result.pop_back();
        TRunList more;
        bool moreSparse = false;
        TRawFilesProcessor::BuildRunList({last}, {0}, moreSparse, more, NextRAWFileCluster, TotalClusters,
                                         uint32_t(std::min<uint64_t>(Need - placed + last.Size, 0xFFFFFFFF)),
                                         UsedLayout);
        const bool priorSparse = !Result.empty() && Result.back().LCN == 0;
        for (size_t k = 0; k < more.size(); ++k) {
            const TRunListRecord& r = more[k];
            if (moreSparse && r.LCN == 0)
                Result.push_back(r);
            else if (k == 0 && priorSparse)
                Result.push_back(r);
            else
                TBASEProcessor::AddRunListRecord_NonSorted(Result, r);
        }
        Sparse = Sparse || moreSparse;
        placed = ClustersIn(Result);
    }
    return uint32_t(std::min<uint64_t>(placed, 0xFFFFFFFF));
}

void TNTFSProcessor::ProcessRAWFiles(TStream64& Stream, TScanResult& ScanResult, bool& Cancel,
                                     const TEngineProgress& OnProgress, int64_t MaxRAWFileSize) {
    TSR_RawFiles* rawFiles = ScanResult.RawFiles();
    if (rawFiles == nullptr || rawFiles->GetChildrensCount() == 0 || MaxRAWFileSize <= 0) return;
    const uint32_t bps = ScanResult.BytesPerSector();

    // The progress maximum: the known files' first runs, half as much again
    // for their sort, and four units per raw item inside each volume.
    std::vector<TRawVolume> volumes(FPartitions.size());
    std::vector<bool> usable(FPartitions.size(), false);
    int64_t total = 1;
    for (size_t k = 0; k < FPartitions.size(); ++k) {
        TNTFSPrtData& d = FPartitions[k];
        d.Tag = 0;
        usable[k] = volumes[k].Init(*d.Prt, bps);
        if (!usable[k]) continue;
        int64_t pieces = 0;
        for (const TNTFSFileReader* r : d.Files)
            for (int32_t i = 0; i < r->GetDataStreamsCount(); ++i) {
                const TNTFSReaderDataStream p = r->GetDataStreams(i);
                if (p.Name.empty() && !p.IsResident() && !p.RunList.empty() && p.RunList[0].LCN != 0) ++pieces;
            }
        TRAWSearchIndexArray walk;
        TSR_RawFileType* type = nullptr;
        for (TRawFileListItem* item = FindFirstRAWItem(walk, rawFiles, type, volumes[k].Zero); item != nullptr;
             item = FindNextRAWItem(walk, type)) {
            if (RawSearchItemSector(*walk.front()) >= volumes[k].End) break;
            if (type->RawFileChecker() != nullptr) ++d.Tag;
        }
        total += pieces + pieces / 2 + 4 * d.Tag;
    }
    TStepProgress progress(EP_FILES_NTFS_PROCESSING_RAW_FILES, total, OnProgress, Cancel);
    if (progress.Start()) {
        Clear();
        return;
    }

    for (size_t k = 0; k < FPartitions.size(); ++k) {
        if (!usable[k]) continue;
        TNTFSPrtData& d = FPartitions[k];
        const TRawVolume& v = volumes[k];
        TBusyClusters used(d.NFilesLayout), deleted(d.DFilesLayout);
        // The clusters raw files took: an item that claims some of them again
        // (a lying or repeated item) makes no second file over them.
        TBusyClusters rawTaken;
        auto takenByRaw = [&](const TRunListRecord& R) {
            const TBusyClusters::TMap& m = rawTaken.Map();
            auto it = m.upper_bound(R.LCN);
            if (it != m.begin() && std::prev(it)->second > R.LCN) return true;
            return it != m.end() && uint64_t(it->first) < uint64_t(R.LCN) + R.Size;
        };

        auto addRawFile = [&](TRawFileChecker* Checker, int64_t Size, TRunList RunList, bool Sparse) {
            if (RunList.empty()) return;
            for (const TRunListRecord& r : RunList)
                if (!(Sparse && r.LCN == 0) && (r.LCN == 0 || takenByRaw(r))) return;
            for (const TRunListRecord& r : RunList)
                if (!(Sparse && r.LCN == 0)) rawTaken.Add(r.LCN, r.Size);
            if (Checker->ForRecovery()) {
                auto* r = new TNTFSFileReader();
                r->InitFromData(0, RAW_FILE_FLAGS, Size, RunList, Sparse ? NTFS_DATA_STREAM_SPARSE : 0);
                d.RawFiles.push_back(r);
                d.RawFileCheckers.push_back(Checker);
            }
            // Later raw files never take these clusters; a sparse run takes none.
            for (const TRunListRecord& r : RunList)
                if (!(Sparse && r.LCN == 0)) used.Add(r.LCN, r.Size);
        };

        // a. The first clusters of the files the volume shows.
        std::vector<TXLEntry> xl;
        for (const TNTFSFileReader* r : d.Files)
            for (int32_t i = 0; i < r->GetDataStreamsCount(); ++i) {
                const TNTFSReaderDataStream p = r->GetDataStreams(i);
                if (p.Name.empty() && !p.IsResident() && !p.RunList.empty() && p.RunList[0].LCN != 0)
                    xl.push_back({r, p.RunList[0].LCN});
            }
        std::stable_sort(xl.begin(), xl.end(), [](const TXLEntry& A, const TXLEntry& B) { return A.LCN < B.LCN; });
        if (progress.Step(int64_t(xl.size() + xl.size() / 2))) {
            Clear();
            return;
        }
        auto startsKnownFile = [&](uint32_t Cluster, TRawFileChecker* Checker) {
            auto [lo, hi] = std::equal_range(xl.begin(), xl.end(), TXLEntry{nullptr, Cluster},
                                             [](const TXLEntry& A, const TXLEntry& B) { return A.LCN < B.LCN; });
            if (lo == hi) return false;
            const std::string extList = Checker->ExtList();
            for (auto it = lo; it != hi; ++it) {
                const std::string name = Utf16ToUtf8(it->Reader->GetName());
                const size_t dot = name.rfind('.');
                if (dot != std::string::npos && IsExtInList(name.substr(dot), extList)) return true;
            }
            return false;
        };
        // Answers for the cluster last asked about, by checker: items come in
        // cluster order, so many items at one cluster that many files start
        // at cost one look at those files per type.
        uint32_t askedCluster = 0;
        std::vector<std::pair<TRawFileChecker*, bool>> asked;
        auto isBeginningOfFile = [&](uint32_t Cluster, TRawFileChecker* Checker) {
            if (Cluster != askedCluster) asked.clear(), askedCluster = Cluster;
            for (const auto& [c, answer] : asked)
                if (c == Checker) return answer;
            const bool answer = startsKnownFile(Cluster, Checker);
            asked.emplace_back(Checker, answer);
            return answer;
        };

        // b. The forward walk: aligned items placed at once or indexed.
        TRawFilesIndex index;
        // The mapped runs of the indexed run-list items, by their entry.
        std::map<int32_t, std::pair<TRunOffsets, TRunList>> mappedOf;
        {
            TRAWSearchIndexArray walk;
            TSR_RawFileType* type = nullptr;
            for (TRawFileListItem* item = FindFirstRAWItem(walk, rawFiles, type, v.Zero); item != nullptr;
                 item = FindNextRAWItem(walk, type)) {
                const uint32_t sector = RawSearchItemSector(*walk.front());
                if (sector >= v.End) break;
                TRawFileChecker* checker = type->RawFileChecker();
                if (checker == nullptr) continue;
                if (progress.Step()) {
                    Clear();
                    return;
                }
                if (sector < v.Zero) continue;
                const uint32_t rel = sector - v.Zero;
                if ((rel & (v.Spc - 1)) != 0) continue;
                const uint32_t cluster = rel >> v.Log2;
                if (cluster == 0 || cluster >= v.Total || isBeginningOfFile(cluster, checker)) continue;
                const int64_t length = item->tLength;
                if (!v.LengthFits(length)) continue;
                switch (item->Kind) {
                    case rikBeginningOnly:
                        index.AddItem(cluster, checker, item);
                        break;
                    case rikBeginningAndLength:
                        if (length <= 0) break;
                        if ((uint64_t(length) + v.Bps - 1) / v.Bps > v.Spc)
                            index.AddItem(cluster, checker, item);
                        else
                            addRawFile(checker, length, {{cluster, 1}}, false);
                        break;
                    case rikRunListAndLength: {
                        TRunOffsets offsets;
                        TRunList mapped;
                        const TSL_RawFilesListArray* list = RawSearchItemList(*walk.front());
                        if (list == nullptr || !MapItem(v, *item, *list, checker, offsets, mapped)) break;
                        const uint32_t need = v.ClustersOf(length);
                        if (!OffsetsBelow(offsets, length > 0 ? need : v.ClustersOf(MaxRAWFileSize))) break;
                        if (length > 0 && ClustersIn(mapped) >= need) {
                            addRawFile(checker, length, mapped, false);
                            break;
                        }
                        index.AddItem(mapped[0].LCN, checker, item);
                        const int32_t main = index.Count() - 1;
                        mappedOf[main] = {offsets, mapped};
                        for (size_t i = 1; i < mapped.size(); ++i) index.AddPendingItem(main, item, mapped[i].LCN);
                        break;
                    }
                    default:
                        break;
                }
            }
        }
        index.IndexDone();

        // c, d. The backward passes.
        const int32_t count = index.Count();
        const uint32_t maxNeed = v.ClustersOf(MaxRAWFileSize);
        for (int32_t pass = 1; pass <= 2; ++pass) {
            uint32_t next = v.Total;
            for (int32_t i = count - 1; i >= 0; --i) {
                const int64_t before = count > 0 ? d.Tag * (count - 1 - i) / count : 0;
                const int64_t after = d.Tag * (count - i) / count;
                if (progress.Step(after - before)) {
                    Clear();
                    return;
                }
                TRawFilesIndexRecord& rec = *index.GetItem(i);
                const uint32_t cluster = rec.Cluster;
                // An entry of a later run, or one already placed, only marks
                // where the raw file below must end.
                TRawFilesIndexRecord* main = rec.MainItem >= 0 ? nullptr : &rec;
                if (main == nullptr || main->Item == nullptr) {
                    next = cluster;
                    continue;
                }
                const TRawFileListItem& item = *main->Item;
                TRawFileChecker* checker = main->Checker;
                const int64_t length = item.tLength;
                TRunList r;
                bool sparse = false;
                bool done = false;
                switch (item.Kind) {
                    case rikBeginningOnly:
                        if (pass == 2) {
                            TRawFilesProcessor::BuildRAWFileRunList(cluster, maxNeed, sparse, r, v.Total, next, used);
                            addRawFile(checker, int64_t(ClustersIn(r)) * int64_t(v.BytesPerCluster), r, sparse);
                            done = true;
                        }
                        break;
                    case rikBeginningAndLength: {
                        const uint32_t need = v.ClustersOf(length);
                        if (pass == 1) {
                            TRunList free;
                            const uint32_t got = TRawFilesProcessor::GetFreeSpaceRunList(cluster, next, free, used);
                            if (got >= need && !free.empty() && free[0].LCN == cluster) {
                                uint64_t left = need;
                                for (const TRunListRecord& f : free) {
                                    if (left == 0) break;
                                    const uint32_t take = uint32_t(std::min<uint64_t>(f.Size, left));
                                    r.push_back({f.LCN, take});
                                    left -= take;
                                }
                                addRawFile(checker, length, r, false);
                                done = true;
                            }
                        } else {
                            TRawFilesProcessor::BuildRAWFileRunList(cluster, need, sparse, r, v.Total, 0, used);
                            addRawFile(checker, length, r, sparse);
                            done = true;
                        }
                        break;
                    }
                    case rikRunListAndLength: {
                        if (pass == 1 && length <= 0) break;
                        auto m = mappedOf.find(i);
                        if (m != mappedOf.end()) {
                            const TRunOffsets& offsets = m->second.first;
                            const TRunList& runs = m->second.second;
                            if (length > 0) {
                                BuildRunList(runs, offsets, sparse, r, 0, v.Total, v.ClustersOf(length), deleted, used);
                                addRawFile(checker, length, r, sparse);
                            } else {
                                BuildRunList(runs, offsets, sparse, r, next, v.Total, maxNeed, deleted, used);
                                addRawFile(checker, int64_t(ClustersIn(r)) * int64_t(v.BytesPerCluster), r, sparse);
                            }
                        }
                        done = true;
                        break;
                    }
                    default:
                        done = true;
                        break;
                }
                if (done) main->Item = nullptr;
                next = cluster;
            }
        }
        mappedOf.clear();
        d.NFilesLayout.clear();
        d.DFilesLayout.clear();
        if (GroupRawFiles(d, v, Stream, progress)) {
            Clear();
            return;
        }
    }
    if (progress.Finish()) Clear();
}
