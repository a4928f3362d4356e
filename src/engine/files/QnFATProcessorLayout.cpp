// The FAT processor's file layout: which clusters each file of a volume's
// tree occupies. Live files follow their chains; deleted files take, in this
// order, the run list of another file with the same first cluster, a free
// contiguous stretch, or a walk over the virtual FAT. The files the scan
// found by their content (raw items) come in at the cluster starts of the
// data area: where no directory entry covers one it becomes a raw file, and
// the raw files left at the end go under "Raw Files", one folder per type.
#include <algorithm>
#include <map>
#include <string>

#include "engine/base/QnUtils.h"
#include "engine/files/QnFATProcessor.h"
#include "engine/files/QnFilesStreams.h"
#include "engine/files/QnRawFilesProcessing.h"
#include "engine/recognizers/QnRawRecovery.h"
#include "engine/recognizers/RMP3.h"
#include "engine/scan/QnScanResult.h"
#include "engine/scan/QnScanResultNodes.h"
#include "platform/CodePages.h"

namespace {

// Raw files larger than this are cut: the size of a FAT file is 32 bits.
constexpr int64_t MAX_FAT_RAW_FILE_SIZE = 0xFFFFFFF0;
// Raw files of one type go into range folders of this many.
constexpr int32_t RAW_FILES_PER_RANGE_FOLDER = 300;
// Raw files are read through this much buffer for their names and sub-types.
constexpr int32_t RAW_NAMING_BUFFER_SIZE = 16384;
// The gap searches of one volume's fragmented raw files look at no more than
// this many times the volume's clusters, however many items lie about their
// runs.
constexpr uint64_t RAW_GAP_BUDGET_PER_CLUSTER = 8;

uint32_t ClustersOf(uint64_t Length, uint32_t BytesPerCluster) {
    return uint32_t((Length + BytesPerCluster - 1) / BytesPerCluster);
}

uint64_t RunListClusters(const TRunList& RL) {
    uint64_t n = 0;
    for (const TRunListRecord& r : RL) n += r.Size;
    return n;
}

// Shortens RL from its end to N clusters; nothing when it holds no more.
void CutRunList(TRunList& RL, uint64_t N) {
    uint64_t total = 0;
    for (size_t i = 0; i < RL.size(); ++i) {
        if (total + RL[i].Size >= N) {
            RL[i].Size = uint32_t(N - total);
            RL.resize(RL[i].Size == 0 ? i : i + 1);
            return;
        }
        total += RL[i].Size;
    }
}

bool HasSparseRun(const TRunList& RL) {
    return std::any_of(RL.begin(), RL.end(), [](const TRunListRecord& r) { return r.LCN == 0; });
}

// A byte length of Clusters clusters, as a 32-bit file size.
uint32_t LengthOfClusters(uint64_t Clusters, uint32_t BytesPerCluster) {
    return uint32_t(std::min<uint64_t>(Clusters * BytesPerCluster, 0xFFFFFFFFull));
}

// A raw file takes the clusters of RL that nobody holds: it never pushes out
// a folder or a file of the tree.
void GiveFreeClustersToRawFile(TVirtualFAT& VFAT, TFATFileDescriptor* D, const TRunList& RL) {
    const uint32_t total = VFAT.GetTotalClusters();
    for (const TRunListRecord& r : RL) {
        if (r.LCN < 2) continue;
        const uint64_t end = std::min<uint64_t>(uint64_t(r.LCN) + r.Size, total);
        for (uint64_t c = r.LCN; c < end; ++c) {
            uint32_t next = 0;
            TVirtualFATOwner owner;
            VFAT.ReadItemFromVirtualFAT(uint32_t(c), next, owner);
            if (owner.IsEmpty()) VFAT.WriteItemToVirtualFAT(uint32_t(c), 0xFFFFFFFFu, TVirtualFATOwner::Of(D));
        }
    }
}

// Whether the extension of D's name is one of the type's.
bool HasExtensionOf(const TFATFileDescriptor* D, const TSR_RawFileType* Type) {
    const std::string ext = Utf16ToUtf8(ExtractFileExtW(D->Name));
    return ext.size() > 1 && IsExtInList(ext, Type->FExtList);
}

// One member of a group of descriptors sharing a first cluster: a directory
// entry (Raw -1) or the raw file of that index.
struct TMember {
    TFATFileDescriptor* D;
    int32_t Raw;
};

}  // namespace

// ---- the step ----

void TFATProcessor::BuildFilesLayout(TStream64* DiskStream, TScanResult* ScanResult) {
    if (FOptions.MaxRAWFileSize > MAX_FAT_RAW_FILE_SIZE) FOptions.MaxRAWFileSize = MAX_FAT_RAW_FILE_SIZE;
    if (FOptions.MaxRAWFileSize < 0) FOptions.MaxRAWFileSize = 0;
    int64_t max = 7, cur = 0;
    if (Report(EP_FILES_FAT_BUILDING_FILES, max, 0)) return;
    for (TFATPrtData& e : FPartitions) e.Tag = FOptions.MaxRAWFileSize > 0 ? CountRawItems(e, ScanResult) : 0;
    if (FOnProgress != nullptr && *FOnProgress) {
        max = 0;
        for (const TFATPrtData& e : FPartitions) {
            max += int64_t(e.Folders.size()) + 1 + 6 * int64_t(e.Tag);
            auto count = [&](const TFATFolderReader* f) {
                f->ForEachFileDescriptor([&](const TFATFileDescriptor* d) {
                    if (d->Length != 0) max += (d->Attr & FAT_FILE_REALLY_DELETED) && FOptions.XPCase ? 1 : 4;
                });
            };
            count(e.Root);
            for (const TFATFolderReader* f : e.Folders) count(f);
        }
    }
    for (TFATPrtData& e : FPartitions) {
        BuildEntryLayout(e, DiskStream, ScanResult, cur, max);
        if (*FCancel) return;
    }
    Report(EP_FILES_FAT_BUILDING_FILES, max, max);
}

void TFATProcessor::BuildEntryLayout(TFATPrtData& E, TStream64* DiskStream, TScanResult* ScanResult, int64_t& Cur,
                                     int64_t Max) {
    TVirtualFAT& vfat = *E.VFAT;
    const TFATPartitionInfo& p = *E.Prt;
    const uint32_t bpc = vfat.GetBytesPerCluster();
    vfat.ClearVFAT();
    TFATFileDescriptorsArray files, deferred;
    vfat.WriteFolderClustersAndFileClusters(E.Root, files, deferred);
    for (TFATFolderReader* f : E.Folders) {
        vfat.WriteFolderClustersAndFileClusters(f, files, deferred);
        if (Report(EP_FILES_FAT_BUILDING_FILES, Max, ++Cur)) return;
    }
    if (!FOptions.XPCase) {
        files.insert(files.end(), deferred.begin(), deferred.end());
        deferred.clear();
    }
    std::stable_sort(files.begin(), files.end(), [](const TFATFileDescriptor* a, const TFATFileDescriptor* b) {
        return a->Cluster != b->Cluster ? a->Cluster < b->Cluster : a->Length > b->Length;
    });

    // The raw items of the data area, in cluster order beside the entries.
    TFATRawFiles raw;
    std::vector<TSR_RawFileType*> types;
    const uint32_t maxClusters = ClustersOf(uint64_t(FOptions.MaxRAWFileSize), bpc);
    FGapBudget = RAW_GAP_BUDGET_PER_CLUSTER * p.FTotalClusters;
    if (FOptions.MaxRAWFileSize > 0 && BringInRawItems(E, ScanResult, files, raw, types, Cur, Max)) return;
    const int64_t steps = int64_t(files.size() + raw.size());

    // Entries and raw files together, ascending by cluster; on one cluster
    // the entries first.
    std::vector<TMember> all;
    all.reserve(files.size() + raw.size());
    {
        size_t i = 0, j = 0;
        while (i < files.size() || j < raw.size()) {
            if (j == raw.size() || (i < files.size() && files[i]->Cluster <= raw[j].D->Cluster))
                all.push_back({files[i++], -1});
            else {
                all.push_back({raw[j].D.get(), int32_t(j)});
                ++j;
            }
        }
    }
    auto isRaw = [&](const TMember& m, uint8_t Kind) { return m.Raw >= 0 && raw[size_t(m.Raw)].Kind == Kind; };
    // Raw files take free clusters only; entries push out whom they may.
    auto write = [&](const TMember& m, const TRunList& RL) {
        if (m.Raw >= 0)
            GiveFreeClustersToRawFile(vfat, m.D, RL);
        else
            vfat.WriteFileRunListToVirtualFAT(m.D, RL);
    };

    // Groups of one first cluster, from the highest cluster down.
    std::vector<std::pair<size_t, size_t>> groups;
    for (size_t i = all.size(); i > 0;) {
        size_t j = i - 1;
        while (j > 0 && all[j - 1].D->Cluster == all[i - 1].D->Cluster) --j;
        groups.emplace_back(j, i);
        i = j;
    }
    auto inRange = [&](const TFATFileDescriptor* d) { return d->Cluster >= 2 && d->Cluster < p.FTotalClusters; };

    // Pass 1: a shared first cluster shares the run list of the longest
    // member that has one.
    for (auto [b, en] : groups) {
        TFATFileDescriptor* source = nullptr;
        bool someWithout = false;
        for (size_t i = b; i < en; ++i) {
            TFATFileDescriptor* d = all[i].D;
            if (d->RunList.empty())
                someWithout = true;
            else if (source == nullptr || ClustersOf(d->Length, bpc) > ClustersOf(source->Length, bpc))
                source = d;
        }
        if (!someWithout || source == nullptr) continue;
        const uint64_t have = RunListClusters(source->RunList);
        for (size_t i = b; i < en; ++i) {
            TFATFileDescriptor* d = all[i].D;
            if (!d->RunList.empty() || d->Length == 0) continue;
            const uint32_t need = ClustersOf(d->Length, bpc);
            if (need <= ClustersOf(source->Length, bpc) && need <= have) {
                d->RunList = source->RunList;
                CutRunList(d->RunList, need);
            }
        }
    }
    if (Report(EP_FILES_FAT_BUILDING_FILES, Max, Cur += steps)) return;

    // Pass 2: the contiguous guess, when the clusters after the first are
    // free here and zero in both FAT copies. A file a fragmented raw file
    // claims, and such a raw file itself, is not guessed.
    for (auto [b, en] : groups)
        for (size_t i = b; i < en; ++i) {
            TFATFileDescriptor* d = all[i].D;
            if (!d->RunList.empty() || d->Length == 0 || (d->Attr & FAT_FILE_RESERVED) || !inRange(d) ||
                isRaw(all[i], rikRunListAndLength))
                continue;
            const uint32_t need = ClustersOf(d->Length, bpc);
            if (uint64_t(d->Cluster) + need > p.FTotalClusters) continue;
            if (vfat.ClustersCountUpToEndOfNextFreeBlock(d->Cluster, need) >= need &&
                !vfat.HasNonEmptyClustersInDiskFat(d->Cluster + 1, need - 1)) {
                TRunList rl{{d->Cluster, need}};
                d->RunList = rl;
                write(all[i], rl);
            }
        }
    if (Report(EP_FILES_FAT_BUILDING_FILES, Max, Cur += steps)) return;

    // Pass 3: the best evidence of the group, completed by a walk over the
    // virtual FAT.
    for (auto [b, en] : groups) {
        TFATFileDescriptor* source = nullptr;
        TFATFileDescriptor* longest = nullptr;
        TRunList sourceRL;
        uint64_t sourceClusters = 0;
        bool someWithout = false;
        size_t sourceAt = 0, longestAt = 0;
        for (size_t i = b; i < en; ++i) if (all[i].D->RunList.empty()) someWithout = true;
        if (!someWithout) continue;
        for (size_t i = b; i < en; ++i) {
            TFATFileDescriptor* d = all[i].D;
            if (!d->RunList.empty()) {
                const uint64_t n = RunListClusters(d->RunList);
                if (source == nullptr || n > sourceClusters) {
                    source = d;
                    sourceRL = d->RunList;
                    sourceClusters = n;
                    sourceAt = i;
                }
            } else if (isRaw(all[i], rikRunListAndLength)) {
                // A fragmented raw file's runs, completed, are evidence too.
                TRunList completed;
                const uint32_t n = CompleteRawRunList(raw[size_t(all[i].Raw)], vfat, completed);
                if (n > sourceClusters) {
                    source = d;
                    sourceRL = std::move(completed);
                    sourceClusters = n;
                    sourceAt = i;
                }
            }
            if (longest == nullptr || d->Length > longest->Length) {
                longest = d;
                longestAt = i;
            }
        }
        if (longest->Length == 0 || !inRange(longest)) continue;
        TFATFileDescriptor* owner = source != nullptr && sourceAt >= longestAt ? source : longest;
        // No run list is longer than the volume; a longer length is marked.
        const uint32_t need = std::min(ClustersOf(longest->Length, bpc), p.FTotalClusters);
        TRunList result;
        bool corrupted = false;
        if (source != nullptr && !sourceRL.empty()) {
            result = sourceRL;
            const uint64_t have = RunListClusters(result);
            if (have < need) {
                const TRunListRecord& lastRun = result.back();
                const uint64_t from = uint64_t(lastRun.LCN) + lastRun.Size;
                TRunList tail;
                if (lastRun.LCN != 0 && from < p.FTotalClusters) {
                    vfat.BuildTailRunList(uint32_t(from), uint32_t(need - have), owner, tail, corrupted);
                } else {
                    tail.push_back({0, uint32_t(need - have)});
                    corrupted = true;
                }
                for (const TRunListRecord& r : tail) {
                    if (!result.empty() && result.back().LCN != 0 && r.LCN != 0 &&
                        uint64_t(result.back().LCN) + result.back().Size == r.LCN)
                        result.back().Size += r.Size;
                    else
                        result.push_back(r);
                }
            }
        } else {
            vfat.BuildTailRunList(longest->Cluster, need, owner, result, corrupted);
        }
        for (size_t i = en; i > b; --i) {
            TFATFileDescriptor* d = all[i - 1].D;
            if (!d->RunList.empty() || d->Length == 0) continue;
            TRunList rl = result;
            CutRunList(rl, ClustersOf(d->Length, bpc));
            d->RunList = rl;
            write(all[i - 1], rl);
            if ((corrupted && HasSparseRun(rl)) || ClustersOf(d->Length, bpc) > p.FTotalClusters)
                d->Attr |= FAT_FILE_CORRUPTED;
        }
    }
    if (Report(EP_FILES_FAT_BUILDING_FILES, Max, Cur += steps)) return;

    // Pass 4: whatever is left follows its own chain or the virtual FAT; raw
    // files without an end run on up to the largest raw file size.
    for (size_t i = all.size(); i > 0; --i) {
        const TMember& m = all[i - 1];
        TFATFileDescriptor* d = m.D;
        if (!d->RunList.empty()) continue;
        if (m.Raw >= 0)
            PlaceRawFile(raw[size_t(m.Raw)], vfat, maxClusters);
        else if (d->Length != 0 && inRange(d))
            vfat.BuildFileRunList(d);
    }
    if (Report(EP_FILES_FAT_BUILDING_FILES, Max, Cur += steps)) return;

    // The deleted entries that may have lost the high word of their cluster.
    for (TFATFileDescriptor* d : deferred) {
        bool placed = false;
        for (uint64_t c = d->Cluster; c < p.FTotalClusters && !placed; c += 0x10000) {
            if (c < 2) continue;
            uint32_t next = 0;
            TVirtualFATOwner owner;
            vfat.ReadItemFromVirtualFAT(uint32_t(c), next, owner);
            const bool free = owner.IsEmpty();
            const bool takeable = owner.File != nullptr &&
                                  ((owner.File->Attr & FAT_FILE_RAW) ||
                                   ((owner.File->Attr & FAT_FILE_REALLY_DELETED) && owner.File->Cluster != c));
            if (free || takeable) {
                d->Cluster = uint32_t(c);
                vfat.BuildFileRunList(d);
                placed = true;
            }
        }
        if (!placed && d->Length != 0 && inRange(d)) vfat.BuildFileRunList(d);
        if (Report(EP_FILES_FAT_BUILDING_FILES, Max, ++Cur)) return;
    }

    // Nothing may leave the volume: a run outside the data clusters becomes
    // a hole and marks the file.
    auto bound = [&](TFATFileDescriptor* d) {
        for (TRunListRecord& r : d->RunList)
            if (r.LCN != 0 && (r.LCN < 2 || uint64_t(r.LCN) + r.Size > p.FTotalClusters)) {
                r.LCN = 0;
                d->Attr |= FAT_FILE_CORRUPTED;
            }
    };
    for (const TMember& m : all) bound(m.D);
    for (TFATFileDescriptor* d : deferred) bound(d);

    E.VFAT.reset();
    if (!raw.empty()) BuildRawFolders(E, DiskStream, raw, types, Cur, Max);
}

// ---- raw items ----

uint32_t TFATProcessor::CountRawItems(const TFATPrtData& E, TScanResult* ScanResult) const {
    const TFATPartitionInfo& p = *E.Prt;
    TSR_RawFiles* root = ScanResult != nullptr ? ScanResult->RawFiles() : nullptr;
    if (root == nullptr) return 0;
    const uint64_t dataEnd = uint64_t(p.FSecondClust) + (uint64_t(p.FTotalClusters - 2) << p.FSectPerClust_Log2);
    uint32_t n = 0;
    TRAWSearchIndexArray walk;
    TSR_RawFileType* type = nullptr;
    for (TRawFileListItem* item = FindFirstRAWItem(walk, root, type, p.FSecondClust); item != nullptr;
         item = FindNextRAWItem(walk, type)) {
        const uint32_t sector = RawSearchItemSector(*walk.front());
        if (sector >= dataEnd) break;
        if (type->RawFileChecker() != nullptr && sector >= p.FSecondClust &&
            ((sector - p.FSecondClust) & (p.FSectPerClust - 1)) == 0)
            ++n;
    }
    return n;
}

bool TFATProcessor::BringInRawItems(TFATPrtData& E, TScanResult* ScanResult, TFATFileDescriptorsArray& Files,
                                    TFATRawFiles& Raw, std::vector<TSR_RawFileType*>& Types, int64_t& Cur,
                                    int64_t Max) {
    const TFATPartitionInfo& p = *E.Prt;
    TSR_RawFiles* root = ScanResult->RawFiles();
    if (root == nullptr) return false;
    TVirtualFAT& vfat = *E.VFAT;
    const uint32_t bpc = vfat.GetBytesPerCluster();
    const uint64_t dataEnd = uint64_t(p.FSecondClust) + (uint64_t(p.FTotalClusters - 2) << p.FSectPerClust_Log2);

    auto takeIfFree = [&](TFATFileDescriptor* D, uint32_t C) { GiveFreeClustersToRawFile(vfat, D, {{C, 1}}); };
    auto newRaw = [&](uint32_t C, uint32_t Length, TSR_RawFileType* Type, TRawFileChecker* Checker,
                      TRawFileListItem* Item) -> TFATRawFile& {
        TFATRawFile r;
        r.D = std::make_unique<TFATFileDescriptor>();
        r.D->Attr = FAT_FILE_RAW;
        r.D->Cluster = C;
        r.D->Length = Length;
        r.D->Item = Item;
        r.D->Checker = Checker;
        r.Type = Type;
        r.Checker = Checker;
        r.Kind = Item->Kind;
        Raw.push_back(std::move(r));
        return Raw.back();
    };

    size_t cursor = 0;
    // The types already brought in at the current cluster: a type that
    // reports one cluster twice found one file twice.
    uint32_t typesCluster = 0;
    std::vector<TSR_RawFileType*> typesHere;
    TRAWSearchIndexArray walk;
    TSR_RawFileType* type = nullptr;
    for (TRawFileListItem* item = FindFirstRAWItem(walk, root, type, p.FSecondClust); item != nullptr;
         item = FindNextRAWItem(walk, type)) {
        const uint32_t sector = RawSearchItemSector(*walk.front());
        if (sector >= dataEnd) break;
        TRawFileChecker* checker = type->RawFileChecker();
        if (checker == nullptr) continue;
        if (std::find(Types.begin(), Types.end(), type) == Types.end()) Types.push_back(type);
        if (sector < p.FSecondClust || ((sector - p.FSecondClust) & (p.FSectPerClust - 1)) != 0) continue;
        if (Report(EP_FILES_FAT_BUILDING_FILES, Max, ++Cur)) return true;
        const uint32_t c = ((sector - p.FSecondClust) >> p.FSectPerClust_Log2) + 2;
        if (c != typesCluster) {
            typesCluster = c;
            typesHere.clear();
        }
        if (std::find(typesHere.begin(), typesHere.end(), type) != typesHere.end()) continue;
        typesHere.push_back(type);

        while (cursor < Files.size() && Files[cursor]->Cluster < c) ++cursor;
        size_t last = cursor;
        while (last < Files.size() && Files[last]->Cluster == c) ++last;
        int64_t length = item->tLength;

        switch (item->Kind) {
            case rikBeginningOnly:
                if (cursor == last) takeIfFree(newRaw(c, 0, type, checker, item).D.get(), c);
                break;
            case rikBeginningAndLength: {
                if (length <= 0 || length > int64_t(0xFFFFFFFFu) - bpc) break;
                // The volume's clusters end the file: a length that runs past
                // them would only give it a tail of zeros larger than the
                // volume.
                if (c < p.FTotalClusters) length = std::min<int64_t>(length, int64_t(p.FTotalClusters - c) * bpc);
                bool known = false;
                for (size_t i = cursor; i < last && !known; ++i)
                    known = !Files[i]->RunList.empty() || HasExtensionOf(Files[i], type);
                if (known) break;
                TFATRawFile& r = newRaw(c, uint32_t(length), type, checker, item);
                if (length <= int64_t(bpc)) r.D->RunList = {{c, 1}};
                takeIfFree(r.D.get(), c);
                break;
            }
            case rikRunListAndLength: {
                if (length >= int64_t(0xFFFFFFFFu)) break;
                bool hasRunList = false;
                TFATFileDescriptorsArray matches;
                for (size_t i = cursor; i < last && !hasRunList; ++i) {
                    if (!Files[i]->RunList.empty())
                        hasRunList = true;
                    else if (HasExtensionOf(Files[i], type))
                        matches.push_back(Files[i]);
                }
                if (hasRunList) break;
                const TSL_RawFilesListArray* list = RawSearchItemList(*walk.front());
                if (list == nullptr) break;
                std::vector<TRawItemRunListRecord> runs = list->GetRuns(*item);
                // Run offsets come in bytes from every recogniser but the MP3 one.
                if (runs.empty() || (dynamic_cast<TMP3Checker*>(checker) == nullptr &&
                                     !ItemRunListOffsetsToSectors(runs, FBytesPerSector)))
                    break;
                // Mapped from the sector of cluster 2, then numbered as the FAT does.
                TRunOffsets offsets;
                TRunList rl;
                const uint32_t h = MapItemRunListToVolumeStructure(p.FSecondClust, p.FSectPerClust, offsets, rl, runs,
                                                                   p.FSectPerClust_Log2);
                if (h == 0) break;
                bool inside = true;
                for (TRunListRecord& r : rl) {
                    inside = inside && uint64_t(r.LCN) + 2 + r.Size <= p.FTotalClusters;
                    r.LCN += 2;
                }
                if (!inside) break;
                bool crossLinked = false, add = true;
                if (!matches.empty()) {
                    if (length <= 0) {
                        // Without a length: an entry longer than all but the
                        // last run may be this file.
                        for (TFATFileDescriptor* m : matches)
                            if (m->Length > uint64_t(h - 1) * bpc) m->Attr |= FAT_FILE_RESERVED;
                        crossLinked = true;
                    } else if (ClustersOf(uint64_t(length), bpc) > h) {
                        for (TFATFileDescriptor* m : matches)
                            if (m->Length <= uint64_t(length)) m->Attr |= FAT_FILE_RESERVED;
                        crossLinked = true;
                    } else {
                        // The item knows all the clusters: the entries take them.
                        bool taken = false;
                        for (TFATFileDescriptor* m : matches)
                            if (m->Length <= uint64_t(length)) {
                                m->RunList = rl;
                                CutRunList(m->RunList, ClustersOf(m->Length, bpc));
                                vfat.WriteFileRunListToVirtualFAT(m, m->RunList);
                                taken = true;
                            }
                        add = !taken;
                    }
                }
                if (!add) break;
                // An unknown length is 0 here, not the low bits of -1: the
                // last pass gives such a file its size.
                TFATRawFile& r = newRaw(c, length > 0 ? uint32_t(length) : 0, type, checker, item);
                if (crossLinked) r.D->Attr |= FAT_FILE_FIRST_CLUST_XLINK;
                if (length > 0 && h >= ClustersOf(uint64_t(length), bpc)) r.D->RunList = rl;
                GiveFreeClustersToRawFile(vfat, r.D.get(), rl);
                r.Offsets = std::move(offsets);
                r.Mapped = std::move(rl);
                break;
            }
            default:
                break;
        }
    }
    return false;
}

uint32_t TFATProcessor::BuildRAWFileRunList(const TRunList& RunList, const TRunOffsets& Offsets,
                                            const TVirtualFAT& VFAT, TRunList& Result, uint64_t& Budget) {
    Result.clear();
    if (RunList.empty() || Offsets.size() != RunList.size()) return 0;
    size_t last = 0;
    for (size_t i = 1; i < RunList.size(); ++i) {
        if (Offsets[i] == 0) continue;  // a run of unknown place in the file
        const TRunListRecord& prior = RunList[last];
        AddRunListRecord_NonSorted(Result, prior);
        const int64_t missing = int64_t(Offsets[i]) - int64_t(Offsets[last]) - int64_t(prior.Size);
        if (missing > 0) {
            const uint32_t need = uint32_t(std::min<int64_t>(missing, 0xFFFFFFFF));
            const uint64_t from64 = uint64_t(prior.LCN) + prior.Size;
            const uint32_t to = RunList[i].LCN;
            const uint32_t from = uint32_t(std::min<uint64_t>(from64, to));
            TRunList dead, live, overlap;
            uint32_t a = 0, b = 0;
            if (to > from && to - from <= Budget) {
                Budget -= to - from;
                VFAT.GetFreeSpaceRunlist(from, to, dead, live, a, b);
            }
            const TRunList* filler = nullptr;
            if (need == a) {
                filler = &dead;
            } else if (need == b) {
                filler = &live;
            } else {
                const uint32_t f = OverlapSortedRunLists(dead, live, overlap);
                if (need == f) {
                    filler = &overlap;
                } else if (need > a) {
                    ExtendRunList(dead, to, need - a, from);
                    filler = &dead;
                } else if (need >= b) {
                    ShrinkRunList(dead, a - need);
                    filler = &dead;
                } else if (need >= f) {
                    ShrinkRunList(live, b - need);
                    filler = &live;
                } else {
                    ShrinkRunList(overlap, f - need);
                    filler = &overlap;
                }
            }
            for (const TRunListRecord& r : *filler)
                if (r.Size != 0) AddRunListRecord_NonSorted(Result, r);
        }
        last = i;
    }
    if (Offsets[last] != 0 || last == 0) AddRunListRecord_NonSorted(Result, RunList[last]);
    return uint32_t(std::min<uint64_t>(RunListClusters(Result), 0xFFFFFFFF));
}

uint32_t TFATProcessor::CompleteRawRunList(const TFATRawFile& R, const TVirtualFAT& VFAT, TRunList& Result) {
    return BuildRAWFileRunList(R.Mapped, R.Offsets, VFAT, Result, FGapBudget);
}

void TFATProcessor::PlaceRawFile(TFATRawFile& R, TVirtualFAT& VFAT, uint32_t MaxClusters) {
    TFATFileDescriptor* d = R.D.get();
    const uint32_t bpc = VFAT.GetBytesPerCluster();
    if (MaxClusters == 0) return;
    TRunList rl;
    if (R.Kind == rikBeginningOnly) {
        // Its first cluster and at most MaxClusters - 1 more: no raw file
        // without an end grows past the largest raw file size.
        const uint32_t n = VFAT.CreateRAWFileWithLength(d->Cluster, MaxClusters - 1, d, rl);
        d->Length = LengthOfClusters(n, bpc);
    } else if (R.Kind == rikRunListAndLength && !(d->Attr & FAT_FILE_FIRST_CLUST_XLINK)) {
        const uint32_t l = CompleteRawRunList(R, VFAT, rl);
        if (l == 0) return;
        if (l >= MaxClusters) {
            d->Length = LengthOfClusters(l, bpc);
        } else {
            // The file runs on from its last cluster, up to MaxClusters in all.
            const TRunListRecord& end = rl.back();
            TRunList more;
            const uint32_t k = VFAT.CreateRAWFileWithLength(end.LCN + end.Size - 1, MaxClusters - l, d, more);
            bool first = true;
            for (TRunListRecord r : more) {
                if (first) {
                    // Its first cluster is the last one already placed.
                    ++r.LCN;
                    --r.Size;
                    first = false;
                }
                if (r.Size != 0) AddRunListRecord_NonSorted(rl, r);
            }
            d->Length = LengthOfClusters(uint64_t(l) + k - 1, bpc);
        }
    } else {
        return;
    }
    d->RunList = rl;
    GiveFreeClustersToRawFile(VFAT, d, rl);
}

// ---- "Raw Files" ----

bool TFATProcessor::BuildRawFolders(TFATPrtData& E, TStream64* DiskStream, TFATRawFiles& Raw,
                                    const std::vector<TSR_RawFileType*>& Types, int64_t& Cur, int64_t Max) {
    const TFATPartitionInfo& p = *E.Prt;
    if (Types.empty()) return false;
    auto newFolder = [&](const WideString& Name, TFATFolderReader* Parent) {
        auto* f = new TFATFolderReader;
        f->FName = Name;
        f->SetRawFolder(true);
        f->SetArtefact(true);
        f->FSector = p.FSecondClust;
        if (Parent != nullptr) f->SetParent(Parent);
        return f;
    };
    E.RawRoot = newFolder(u"Raw Files", nullptr);

    // One link per type and per sub-type of each, its folder a child of
    // "Raw Files".
    struct TLink {
        TFATFolderReader* Folder = nullptr;
        TFATFolderReader* Range = nullptr;
        int32_t Counter = 0;
        int32_t InRange = 0;
    };
    std::vector<TLink> links;
    std::map<std::pair<TRawFileChecker*, int32_t>, size_t> linkOf;
    auto addLink = [&](TRawFileChecker* Checker, int32_t SubType, const std::string& Name) {
        TFATFolderReader* f = newFolder(Utf8ToUtf16(Name), E.RawRoot);
        E.RawFolders.push_back(f);
        linkOf[{Checker, SubType}] = links.size();
        links.push_back({f});
    };
    for (TSR_RawFileType* type : Types) {
        TRawFileChecker* checker = type->RawFileChecker();
        if (checker == nullptr || linkOf.count({checker, -1}) != 0) continue;
        addLink(checker, -1, checker->Description());
        for (int32_t i = 0; i < checker->SubTypesCount(); ++i) addLink(checker, i, checker->SubTypeDescription(i));
    }
    auto nameRange = [](TLink& L) {
        L.Range->FName = Utf8ToUtf16(std::to_string(L.Counter - L.InRange) + "-" + std::to_string(L.Counter - 1));
    };

    // The sector of cluster 0, when the volume has one, for reading the
    // files' contents.
    const bool canRead = DiskStream != nullptr && p.FSecondClust >= 2 * p.FSectPerClust;
    const uint32_t zero = canRead ? p.FSecondClust - 2 * p.FSectPerClust : 0;
    for (TFATRawFile& r : Raw) {
        if (Report(EP_FILES_FAT_BUILDING_FILES, Max, ++Cur)) return true;
        TRawFileChecker* checker = r.Checker;
        TFATFileDescriptor* d = r.D.get();
        if ((d->Attr & FAT_FILE_FIRST_CLUST_XLINK) || !checker->ForRecovery() || linkOf.count({checker, -1}) == 0) {
            r.D.reset();
            continue;
        }
        WideString name;
        const int32_t subType = canRead && !d->RunList.empty()
                                    ? ReadRawFileIdentity(*checker, *DiskStream, zero, p.FSectPerClust, d->RunList,
                                                          HasSparseRun(d->RunList), d->Length, FBytesPerSector,
                                                          RAW_NAMING_BUFFER_SIZE, name)
                                    : -1;
        if (subType != -1 && !checker->SubTypeGetSelectedForRecovery(subType)) {
            r.D.reset();
            continue;
        }
        TLink& link = links[linkOf.at({checker, subType})];
        if (link.Range == nullptr) {
            link.Range = newFolder(WideString(), link.Folder);
            E.RawFolders.push_back(link.Range);
            link.InRange = 0;
        }
        d->Name = !name.empty() ? name
                                : Utf8ToUtf16("file" + std::to_string(link.Counter) +
                                              (subType == -1 ? checker->CommonExt() : checker->SubTypeCommonExt(subType)));
        d->ADate = d->MTime = d->MDate = d->CTime = d->CDate = 0;
        link.Range->AddFileDescriptor(r.D.release());
        ++link.Counter;
        if (++link.InRange == RAW_FILES_PER_RANGE_FOLDER) {
            nameRange(link);
            link.Range = nullptr;
        }
    }
    for (TLink& link : links)
        if (link.Range != nullptr) nameRange(link);

    // A type or sub-type folder with a single range folder holds the files
    // itself; an empty one goes.
    for (TLink& link : links) {
        TFATFolderReader* f = link.Folder;
        if (f->GetChildrensCount() == 1) {
            TFATFolderReader* only = f->GetChildrens(0);
            only->TransfereFileDescriptorsToFolder(f);
            only->SetParent(nullptr);
        } else if (f->GetChildrensCount() == 0 && f->GetFileDescriptorsCount() == 0) {
            f->SetParent(nullptr);
        }
    }
    for (TFATFolderReader*& f : E.RawFolders)
        if (f->GetParent() == nullptr) {
            delete f;
            f = nullptr;
        }
    std::erase(E.RawFolders, nullptr);
    if (E.RawRoot->GetChildrensCount() == 0) {
        delete E.RawRoot;
        E.RawRoot = nullptr;
    }
    return false;
}
