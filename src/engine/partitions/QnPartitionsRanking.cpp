// The last stage of a search over a whole-disk scan: every candidate gets a
// weight from its evidence, the network picks the best three layouts of the
// heaviest ones (one layer each), and every candidate becomes a node of the
// partitions list, heaviest first.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/partitions/QnOperationNet.h"
#include "engine/partitions/QnPartitions.h"
#include "engine/partitions/QnPartitionsCombinations.h"
#include "engine/scan/QnScanResult.h"
#include "engine/scan/QnScanResultFind.h"
#include "platform/Classes.h"

namespace {

constexpr int32_t NET_HIDDEN_NEURONS = 2;
// Indexed by layer number minus one. Only the first entry carries PRT_SELECTED, so of the three
// layouts just the best one is flagged as selected.
constexpr uint32_t kLayerFlags[3] = {PRT_EXCLUDE_FROM_ANALYSIS | PRT_LAYER1 | PRT_SELECTED,
                                     PRT_EXCLUDE_FROM_ANALYSIS | PRT_LAYER2,
                                     PRT_EXCLUDE_FROM_ANALYSIS | PRT_LAYER3};

// The evidence bits add up to one factor, which is then multiplied by the file and folder weights.
// The 1 added to each weight keeps a missing kind of evidence from wiping out the rest. With a
// table entry and a BOOT32 record, w is 1 + 72 + 12 = 85; a FilesWeight of 9 and a FoldersWeight
// of 1 then give 10 × 85 × 2 = 1700.
double FATRawWeight(const TFATPossiblePartition& P) {
    const uint32_t f = P.Flags;
    double w = 1;
    if (f & PRT_HAVE_PART_TAB) w += 72;
    for (uint32_t bit : {FAT_PRT_FROM_BOOT32, FAT_PRT_FROM_BOOT32_COPY, FAT_PRT_FROM_BOOT16, FAT_PRT_FROM_BOOT12})
        if (f & bit) w += 12;
    if (f & FAT_PRT_FROM_FOLDERS) w += 6;
    for (uint32_t bit : {FAT_PRT_FROM_FILES, FAT_PRT_FOUND_FAT1, FAT_PRT_FOUND_FAT2})
        if (f & bit) w += 1;
    return (double(P.FilesWeight) + 1) * w * (double(P.FoldersWeight) + 1);
}

// Same scheme as FATRawWeight, so that both kinds can share one scale. The $UpCase and $AttrDef
// weights are divided first, so 256 and 5 respectively double the result. An MFT pair with a first
// boot record gives 1 + 36 + 12 = 49; an UpCaseWeight of 128 raises that to 73.5 when the other
// weights are 0.
double NTFSRawWeight(const TNTFSPossiblePartition& P) {
    const uint32_t f = P.Flags;
    double w = 1;
    if (f & PRT_HAVE_PART_TAB) w += 72;
    if (f & NTFS_PRT_FROM_MFT_PAIR) w += 36;
    if (f & NTFS_PRT_FROM_FIRST_BOOT) w += 12;
    if (f & NTFS_PRT_FROM_LAST_BOOT) w += 12;
    if (f & NTFS_PRT_FROM_INDX) w += 4;
    if (f & NTFS_PRT_FROM_FILES) w += 4;
    if (f & NTFS_PRT_FROM_MFT_MIRR) w += 2;
    if (f & NTFS_PRT_FROM_MFT_SINGLE) w += 2;
    return w * (P.UpCaseWeight / 256.0 + 1) * (P.AttrDefWeight / 5.0 + 1) * (double(P.IndexWeight) + 1) *
           (double(P.FilesWeight) + 1);
}

// trunc(Weight × (2^30 − 1) / Max) + 1, kept inside 1 .. 2^30 whatever an
// adapter answers.
uint32_t VisibleWeight(double Weight, double Max) {
    const double v = std::trunc(Weight * double(MAX_VISIBLE_WEIGHT - 1) / Max);
    // Written as a negated test so that NaN, which compares false with everything, also ends up as
    // 1 instead of reaching the integer cast. A weight equal to Max takes the next branch and gets
    // exactly MAX_VISIBLE_WEIGHT.
    if (!(v > 0)) return 1;
    if (v >= double(MAX_VISIBLE_WEIGHT - 1)) return MAX_VISIBLE_WEIGHT;
    return uint32_t(v) + 1;
}

}  // namespace

// The entries built here refer to candidates by list index, so neither list may be reordered while
// this runs. The DWeight of the candidates changes meaning on the way: raw weight up to the
// visible weights, bit number afterwards.
void TPartitions::SearchGoodCombinationsAndInitializeSubitems(TNTFSPossiblePartitions& NTFSList,
                                                              TFATPossiblePartitions& FATList,
                                                              const TEngineProgress& OnProgress,
                                                              TStream* LogicalNet, TStream* PhysicalNet,
                                                              TScanResult* ScanResult,
                                                              TPartitionsAdapters& Adapters) {
    if (ScanResult == nullptr) return;
    // A cancelled ranking leaves none of its nodes, whichever way it ends.
    struct TCancelCleanup {
        // Declared ahead of the other locals, so its destructor runs after theirs on each return
        // and also when an exception passes through. FCancel is read at that moment, not when the
        // guard is set up. Clearing the three pointers keeps later code from following detached
        // nodes.
        TPartitions& P;
        ~TCancelCleanup() {
            if (!P.FCancel) return;
            for (TStaticLeaf* node : {static_cast<TStaticLeaf*>(P.FCriterions), static_cast<TStaticLeaf*>(P.FFATTables),
                                      static_cast<TStaticLeaf*>(P.FPartitionsList)})
                if (node != nullptr) DetachStatic(*node);
            P.FCriterions = nullptr;
            P.FFATTables = nullptr;
            P.FPartitionsList = nullptr;
        }
    } cleanup{*this};
    // The callback is handed FCancel and can set it, which is why the flag is tested after the
    // reports that precede further work.
    const auto report = [&](int64_t Max, int64_t Position, const std::string& Comment = {}) {
        if (OnProgress) OnProgress(EP_PRT_SEARCHING_COMBINATION, Max, Position, Comment, FCancel);
    };

    report(1, 0);
    if (FCancel) return;

    // The FAT-table sectors the sizing may look at: those below the highest
    // FAT data area.
    if (!FATList.empty()) {
        FFATTables = NewStaticChild<TSR_FATTables>(*this);
        // Taking the last element as the highest start relies on FATList being in ascending order
        // of SC; in another order, sectors that sizing needs would be left out.
        const uint32_t below = FATList.back()->SC;
        const uint32_t bps = ScanResult->BytesPerSector();
        TScanResultFindItem w;
        if (TSR_FATTables* found = ScanResult->FATTables())
            for (void* p = ScanResultFindFirstItem(found, w); p != nullptr; p = ScanResultFindNextItem(w))
                if (const uint32_t s = w.ItemsArray->GetSector(w.ItemIndex); s < below) FFATTables->Add(s, bps, nullptr);
        // Covers both a scan without FAT tables and one whose tables all lie at or above the
        // limit. A null FFATTables then stands for "none" in the sizing calls below.
        if (FFATTables->GetTotalItemsCount() == 0) {
            DetachStatic(*FFATTables);
            FFATTables = nullptr;
        }
    }

    // Raw and visible weights.
    double max = 0;
    // One maximum is taken over FAT, NTFS and adapter candidates, so visible weights can be
    // compared across kinds. It must be complete before the first division; if it stays 0, the
    // division is skipped and the weight is 1.
    for (auto& p : FATList) max = std::max(max, p->DWeight = FATRawWeight(*p));
    for (auto& p : NTFSList) max = std::max(max, p->DWeight = NTFSRawWeight(*p));
    for (auto& a : Adapters) max = std::max(max, a->GetMaxDWeight());
    for (auto& p : FATList) p->VisibleWeight = max > 0 ? VisibleWeight(p->DWeight, max) : 1;
    for (auto& p : NTFSList) p->VisibleWeight = max > 0 ? VisibleWeight(p->DWeight, max) : 1;
    for (auto& a : Adapters)
        for (int32_t i = 0; i < a->GetPartitionsCount(); ++i)
            a->SetVisibleWeight(i, max > 0 ? VisibleWeight(a->GetDWeight(i), max) : 1);

    // Every candidate by descending visible weight (equal weights keep the
    // order FAT, NTFS, adapters), then the heaviest by descending start.
    TPrtIndex all;
    for (size_t i = 0; i < FATList.size(); ++i) all.push_back({rtFAT, int32_t(i), 0, nullptr});
    for (size_t i = 0; i < NTFSList.size(); ++i) all.push_back({rtNTFS, int32_t(i), 0, nullptr});
    for (auto& a : Adapters)
        for (int32_t i = 0; i < a->GetPartitionsCount(); ++i) all.push_back({rtAdapter, i, 0, a.get()});
    const auto weightOf = [&](const TPrtIndexEntry& E) -> uint32_t {
        switch (E.Kind) {
            case rtFAT: return FATList[size_t(E.Index)]->VisibleWeight;
            case rtNTFS: return NTFSList[size_t(E.Index)]->VisibleWeight;
            default: return E.Adapter->GetVisibleWeight(E.Index);
        }
    };
    const auto startOf = [&](const TPrtIndexEntry& E) -> uint32_t {
        switch (E.Kind) {
            case rtFAT: return FATList[size_t(E.Index)]->SC;
            case rtNTFS: return NTFSList[size_t(E.Index)]->ZC;
            default: return E.Adapter->GetZeroCluster(E.Index);
        }
    };
    std::stable_sort(all.begin(), all.end(),
                     [&](const TPrtIndexEntry& A, const TPrtIndexEntry& B) { return weightOf(A) > weightOf(B); });
    // A copy, cut to the heaviest MAX_INDEXED_PARTITIONS entries, because the layouts are
    // enumerated over subsets of it. The full list stays in weight order for numbering the nodes
    // at the end.
    TPrtIndex kept(all.begin(), all.begin() + std::min<ptrdiff_t>(ptrdiff_t(all.size()), MAX_INDEXED_PARTITIONS));
    // VisibleWeight returns at least 1, so starting from 0 makes the first entry open class 1.
    // Weights 900, 900, 40 get classes 1, 1, 2. This compares neighbours and therefore has to run
    // before the entries are reordered by start.
    uint32_t previous = 0;
    int32_t rankClass = 0;
    for (TPrtIndexEntry& e : kept) {
        if (weightOf(e) != previous) ++rankClass, previous = weightOf(e);
        e.RankClass = rankClass;
    }
    // Exchange sort, affordable because the list is capped. Starts 63, 2048, 1000 become 2048, 63,
    // 1000 after the first pass and 2048, 1000, 63 after the second. Entries with equal starts may
    // change places. The position reached here is the bit number of the candidate, so the order
    // must stay fixed from now on.
    for (size_t i = 0; i < kept.size(); ++i)
        for (size_t j = i + 1; j < kept.size(); ++j)
            if (startOf(kept[j]) > startOf(kept[i])) std::swap(kept[i], kept[j]);
    const int32_t n = int32_t(kept.size());

    // The sizes the candidates have of their own (boot record, table entry,
    // files); what only a limit would give stays 0.
    for (const TPrtIndexEntry& e : kept) {
        if (e.Kind == rtNTFS) {
            TNTFSPossiblePartition& c = *NTFSList[size_t(e.Index)];
            InitVolumeSizeNTFS(c, ScanResult->NTFSSysFiles(), c.ZC);
        } else if (e.Kind == rtFAT) {
            TFATPossiblePartition& c = *FATList[size_t(e.Index)];
            InitVolumeSizeFATandFATTables(c, FDiskSectors, FFATTables, false, c.SC);
        }
    }

    // A volume scan tries each candidate alone, a disk scan reckons with all subsets. Ten
    // candidates give 10 or 1024 steps per layer, hence a total of 31 or 3073. The extra step
    // keeps the bar short of its end until the nodes are built.
    const int64_t perLayer = FVolumeScan ? n : int64_t(1) << n;
    const int64_t total = 3 * perLayer + 1;

    // The weights of the item's kind; the built-in ones when the given file
    // cannot be read.
    {
        TOperationNet net(NET_INPUTS_COUNT, NET_HIDDEN_NEURONS);
        TStream* given = FVolumeScan ? LogicalNet : PhysicalNet;
        const char* name = FVolumeScan ? "LOGICAL.NNF" : "PHYSICAL.NNF";
        // The null test comes first, so a missing stream goes straight to the built-in weights
        // without a message; only a given stream that fails to load is reported, to stderr and to
        // the callback.
        if (given == nullptr || !net.LoadNetFromStream(*given)) {
            TMemoryStream builtIn(BuiltInNetFile(name));
            net.LoadNetFromStream(builtIn);
            if (given != nullptr) {
                const std::string message =
                    std::string("The weight file \"") + name + "\" could not be read; the built-in weights are used.";
                std::fprintf(stderr, "%s\n", message.c_str());
                report(total, 0, message);
                if (FCancel) return;
            }
        }

        TLayoutEnumerator layouts(*this, NTFSList, FATList, kept, FCancel);
        layouts.OnProgress = OnProgress;
        layouts.ProgressTotal = total;
        // The passes depend on their order: ApplyBitmap hands the chosen layout its layer flags,
        // PRT_EXCLUDE_FROM_ANALYSIS among them, before the next pass enumerates again.
        for (int32_t k = 1; k <= 3; ++k) {
            layouts.Criterions.clear();
            if (FVolumeScan)
                layouts.EnumerateSingles(FDiskSectors);
            else
                layouts.Enumerate(TCriterionsRecord{}, FDiskSectors, 0, 0);
            // A cancelled enumeration may have stopped halfway, so its criterions must not be
            // normalised or ranked.
            if (FCancel) return;
            Normalise(layouts.Criterions);
            ApplyBitmap(kept, NTFSList, FATList, ChooseBest(layouts.Criterions, net), kLayerFlags[k - 1]);
            // Only the first layer's criterions become a node, and in their normalised form, since
            // this follows Normalise.
            if (k == 1) {
                FCriterions = NewStaticChild<TSL_LayerCriterions>(*this);
                FCriterions->Initialize(layouts.Criterions);
            }
            // Sets the position to the exact end of the layer, so the next one starts from there
            // however many layouts were really enumerated.
            layouts.ProgressPosition = k * perLayer;
            report(total, layouts.ProgressPosition);
            if (FCancel) return;
        }
    }

    // From here DWeight holds the candidate's bit in the layouts' bitmaps.
    for (auto& p : FATList) p->DWeight = -1;
    for (auto& p : NTFSList) p->DWeight = -1;
    for (int32_t k = 0; k < n; ++k) {
        const TPrtIndexEntry& e = kept[size_t(k)];
        switch (e.Kind) {
            case rtFAT: FATList[size_t(e.Index)]->DWeight = k; break;
            case rtNTFS: NTFSList[size_t(e.Index)]->DWeight = k; break;
            case rtAdapter: e.Adapter->SetPrtBitmapIndex(e.Index, k); break;
        }
    }

    FPartitionsList = NewStaticChild<TSR_PartitionsList>(*this);
    // Walks the full list, so candidates cut from the layouts get a node too. Numbers start at 1
    // for the heaviest.
    for (size_t p = 0; p < all.size(); ++p) {
        const TPrtIndexEntry& e = all[p];
        const int32_t number = int32_t(p) + 1;
        switch (e.Kind) {
            case rtNTFS: {
                const TNTFSPossiblePartition& c = *NTFSList[size_t(e.Index)];
                TSR_NTFSPartition* node = (c.Flags & PRT_RAW_PARTITION) != 0
                                              ? NewStaticChild<TSR_RAWPartition>(*FPartitionsList)
                                              : NewStaticChild<TSR_NTFSPartition>(*FPartitionsList);
                node->InitializeFromPossiblePartition(c, number);
                node->SetUseMFT(FDefaultUseMFT);
                node->SetUseMFTasFilesFilter(FDefaultUseMFTAsFilesFilter);
                break;
            }
            case rtFAT: {
                auto* node = NewStaticChild<TSR_FATPartition>(*FPartitionsList);
                node->InitializeFromPossiblePartition(*FATList[size_t(e.Index)], number);
                node->SetUseFirstFAT(FDefaultUseFAT1);
                node->SetUseSecondFAT(FDefaultUseFAT2);
                break;
            }
            case rtAdapter:
                e.Adapter->CreatePartitionNode(*FPartitionsList, e.Index, number);
                break;
        }
    }
    // Without any child node the list is dropped again, so a null FPartitionsList means that
    // nothing was found.
    if (FPartitionsList->GetChildrensCount() == 0) {
        DetachStatic(*FPartitionsList);
        FPartitionsList = nullptr;
    } else {
        RecalcLayersParams();
    }
    // The cleanup guard is still alive during this report, so a cancel set by this last callback
    // also removes the finished nodes.
    report(total, total);
}

// Selection serves here as a working state: partitions are selected alone or as a layer, queried
// or locked in that state, then deselected. The selection found on entry is not restored; on
// normal return all are deselected.
void TPartitions::RecalcLayersParams() {
    if (FPartitionsList == nullptr) return;
    std::vector<TSR_Partition*> all;
    for (int32_t i = 0; i < FPartitionsList->GetChildrensCount(); ++i)
        if (TSR_Partition* p = FPartitionsList->GetPartitions(i)) all.push_back(p);
    for (TSR_Partition* p : all) {
        p->SetSelected(false);
        // Partitions selected by tech keep their lock at this point, and the last loop then passes
        // over those still locked.
        if (!p->GetSelectedByTech()) p->SetParamsLocked(false);
    }
    // A FAT copy found only with the whole layer in place (the layer's
    // volumes bound each other's sizes) is kept as the layer places it.
    for (uint32_t layer : {PRT_LAYER1, PRT_LAYER2}) {
        std::vector<TSR_Partition*> members;
        std::vector<TSR_FATPartition*> fats;
        for (TSR_Partition* p : all)
            if ((p->Flags() & layer) != 0) {
                members.push_back(p);
                if (auto* f = dynamic_cast<TSR_FATPartition*>(p)) fats.push_back(f);
            }
        std::vector<bool> bothAlone;
        for (TSR_FATPartition* f : fats) {
            // Each volume is probed with nothing else selected, and deselected before the next
            // one, to learn what it finds without neighbours. The answers share their index with
            // fats.
            f->SetSelected(true);
            bothAlone.push_back(f->GetFoundFAT1() && f->GetFoundFAT2());
            f->SetSelected(false);
        }
        // The whole layer has to be selected before the first query, otherwise the early volumes
        // would be judged without some of their neighbours.
        for (TSR_Partition* p : members) p->SetSelected(true);
        for (size_t i = 0; i < fats.size(); ++i) {
            const bool one = fats[i]->GetFoundFAT1(), two = fats[i]->GetFoundFAT2();
            // Locks when both copies are found inside the layer, or when just one is found and the
            // volume alone did not find both. If it found both alone but only one here, the layer
            // costs it a copy, so it stays unlocked and is handled alone below. This also
            // overrides a lock kept from before.
            fats[i]->SetParamsLocked((one && two) || (one != two && !bothAlone[i]));
        }
        for (TSR_Partition* p : members) p->SetSelected(false);
    }
    // What is still unlocked, including layer 3 members, is locked while it is the only one
    // selected. On an exception the partition is deselected before the error goes on; locks set
    // earlier remain.
    for (TSR_Partition* p : all) {
        if (p->GetParamsLocked()) continue;
        p->SetSelected(true);
        try {
            p->SetParamsLocked(true);
        } catch (...) {
            p->SetSelected(false);
            throw;
        }
        p->SetSelected(false);
    }
}
