// The feeding side of the configuration search: the runs found on each drive
// become deltas (logical and physical distances to the next run, in stripes
// of a guessed size), and every drive's deltas are offered to the cycle
// models of the hypotheses tree.
#include <algorithm>
#include <bit>

#include "engine/raid/QnRAIDReconstruction.h"

namespace {

// The stripe guess from a run's span: rounded up to a power of two.
int64_t StripeGuess(int64_t Span) {
    if (Span <= 0) return 0;
    if (Span > (int64_t{1} << 31)) return 0;
    return int64_t(std::bit_ceil(uint64_t(Span)));
}

struct TRunStep {
    int64_t dA = 0, dB = 0;
    bool Split = false;
};

// dA and dB of the step from a run (first sector First, first number FirstNo,
// last number LastNo, v structures per stripe f) to the next run (NextSector,
// NextNo).
TRunStep RunStep(int64_t First, int64_t FirstNo, int64_t LastNo, int64_t NextSector, int64_t NextNo, int64_t f,
                 int64_t v) {
    TRunStep step;
    if (f <= 0 || v <= 0) return step;
    const int64_t distance = NextSector - First;
    if (distance % f == 0 && FirstNo < NextNo) {
        step.dB = distance / f;
        step.dA = (NextNo - FirstNo) / v;
    } else if (distance % f != 0 && f >= 2 && distance == 3 * (f / 2) && FirstNo + v / 2 < LastNo) {
        // The step pattern of a three-member forward dynamic array, whose
        // runs span two stripes of half the guess.
        step.Split = true;
    }
    return step;
}

}  // namespace

void GetNTFSDeltas(const TMFTBlocks& Blocks, TDeltaList& Out) {
    std::vector<const TMFTBlock*> runs;
    for (const TMFTBlock& b : Blocks) runs.push_back(&b);
    std::stable_sort(runs.begin(), runs.end(),
                     [](const TMFTBlock* a, const TMFTBlock* b) { return a->FirstSector < b->FirstSector; });
    const auto make = [&](const TMFTBlock& r, int64_t dA, int64_t dB, int64_t f) {
        auto d = std::make_unique<TNTFSDelta>();
        d->FdA = dA;
        d->FdB = dB;
        d->FStripeSize = uint32_t(f);
        d->FFirstSector = r.FirstSector;
        d->FLastSector = r.LastSector;
        d->FirstFileID = r.FirstNo;
        d->LastFileID = r.LastNo;
        d->RecordSize = r.RecordSize;
        d->LastFixups = r.LastFixups;
        d->LastTrustLevel = r.LastTrustLevel;
        d->LastValid = r.LastValid;
        return d;
    };
    for (size_t k = 0; k + 1 < runs.size(); ++k) {
        const TMFTBlock& r = *runs[k];
        const TMFTBlock& q = *runs[k + 1];
        const int64_t f = StripeGuess(int64_t(r.LastSector) - r.FirstSector + 1);
        const int64_t v = r.RecordSize == 0 ? 0 : f / r.RecordSize;
        const TRunStep step = RunStep(r.FirstSector, r.FirstNo, r.LastNo, q.FirstSector, q.FirstNo, f, v);
        if (!step.Split) {
            Out.push_back(make(r, step.dA, step.dB, f));
            continue;
        }
        const int64_t half = f / 2;
        auto first = make(r, 1, 1, half);
        first->FLastSector = uint32_t(r.FirstSector + half - 1);
        first->LastFileID = uint32_t(r.FirstNo + v / 2 - 1);
        first->LastFixups = r.RecordSize;
        first->LastTrustLevel = 1;
        first->LastValid = false;
        auto rest = make(r, 5, 2, half);
        rest->FFirstSector = uint32_t(r.FirstSector + half);
        rest->FirstFileID = uint32_t(r.FirstNo + v / 2);
        Out.push_back(std::move(first));
        Out.push_back(std::move(rest));
    }
}

void GetHFSDeltas(const THFSCatBlocks& Blocks, TDeltaList& Out) {
    std::vector<const THFSCatBlock*> runs;
    for (const THFSCatBlock& b : Blocks)
        if (b.FirstBlock != nullptr && b.LastBlock != nullptr) runs.push_back(&b);
    // A run's first node is its lowest sector.
    std::stable_sort(runs.begin(), runs.end(), [](const THFSCatBlock* a, const THFSCatBlock* b) {
        return a->FirstBlock->Sector < b->FirstBlock->Sector;
    });
    const auto make = [&](const THFSCatBlock& q, int64_t dA, int64_t dB, int64_t f) {
        auto d = std::make_unique<THFSDelta>();
        d->FdA = dA;
        d->FdB = dB;
        d->FStripeSize = uint32_t(f);
        d->FFirstSector = q.FirstBlock->Sector;
        d->FLastSector = q.LastBlock->Sector;
        d->FirstTreeBlock = q.FirstBlock->TreeBlock;
        d->LastTreeBlock = q.LastBlock->TreeBlock;
        d->LastValid = q.LastBlock->Valid;
        d->RecordSize = uint32_t(std::max(q.FirstBlock->RecSize, 0));
        d->LastRecordSize = uint32_t(std::max(q.LastBlock->RecSize, 0));
        return d;
    };
    for (size_t k = 0; k + 1 < runs.size(); ++k) {
        const THFSCatBlock& q = *runs[k];
        const THFSCatBlock& next = *runs[k + 1];
        const THFSFileRecord& first = *q.FirstBlock;
        if (first.TreeBlock == 0 || next.FirstBlock->TreeBlock == 0 || first.TreeBlock >= next.FirstBlock->TreeBlock ||
            first.RecSize < int32_t(kHFSMinCatalogNodeDataSectors))
            continue;
        const int64_t e = StripeGuess(first.RecSize);
        const int64_t f = StripeGuess(int64_t(q.LastBlock->Sector) + e - first.Sector);
        const int64_t v = e == 0 ? 0 : f / e;
        const TRunStep step = RunStep(first.Sector, first.TreeBlock, q.LastBlock->TreeBlock, next.FirstBlock->Sector,
                                      next.FirstBlock->TreeBlock, f, v);
        if (!step.Split) {
            Out.push_back(make(q, step.dA, step.dB, f));
            continue;
        }
        const int64_t half = f / 2;
        auto head = make(q, 1, 1, half);
        head->FLastSector = uint32_t(first.Sector + half - e);
        head->LastTreeBlock = uint32_t(first.TreeBlock + v / 2 - 1);
        head->LastValid = false;
        head->LastRecordSize = uint32_t(e);
        auto rest = make(q, 5, 2, half);
        rest->FFirstSector = uint32_t(first.Sector + half);
        rest->FirstTreeBlock = uint32_t(first.TreeBlock + v / 2);
        Out.push_back(std::move(head));
        Out.push_back(std::move(rest));
    }
}

void TRAIDReconstruction::ConfigSubStep() {
    FProgress += FSubStep;
    DoOnProgress();
}

bool TRAIDReconstruction::FindConfigurations(TEngineProgress OnProgress) {
    ClearConfigs();
    FOnProgress = std::move(OnProgress);
    FCanceled = false;
    FProgressStep = EP_RAID_SEARCHING_CONFIGURATIONS;
    FProgress = 0;
    const size_t drives = FDrives.size();
    FSubStep = 0.1 / double(5 * drives + 3);
    FHFSBlocks.resize(drives);
    FDeltas.resize(drives);
    const auto fail = [&] {
        ClearConfigs();
        FOnProgress = nullptr;
        return false;
    };

    DoOnProgress();
    if (FCanceled) return fail();
    FindHFSTreeBlocks();  // drives + 2 sub-steps
    if (FCanceled) return fail();

    // Per drive its HFS+ deltas, then its NTFS deltas.
    std::vector<size_t> hfsCount(drives, 0);
    for (size_t i = 0; i < drives; ++i) {
        TDeltaList& list = FDeltas[i];
        GetHFSDeltas(FHFSBlocks[i], list);
        hfsCount[i] = list.size();
        ConfigSubStep();
        if (FCanceled) return fail();
    }
    for (size_t i = 0; i < drives; ++i) {
        if (i < FMFTBlocks.size()) GetNTFSDeltas(FMFTBlocks[i], FDeltas[i]);
        ConfigSubStep();
        if (FCanceled) return fail();
    }
    for (size_t i = 0; i < drives; ++i) {
        TDeltaList& list = FDeltas[i];
        for (size_t k = 0; k < hfsCount[i]; ++k) FCfgsTree->NextDelta(int32_t(i), list[k].get());
        ConfigSubStep();
        if (FCanceled) return fail();
        for (size_t k = hfsCount[i]; k < list.size(); ++k) FCfgsTree->NextDelta(int32_t(i), list[k].get());
        ConfigSubStep();
        if (FCanceled) return fail();
    }
    ConfigSubStep();
    if (FCanceled) return fail();

    const int64_t from = PROGRESS_CFG_FROM + (PROGRESS_CFG_TO - PROGRESS_CFG_FROM) / 10;
    FCfgsTree->FOnProgress = FOnProgress;
    FCfgsTree->FCanceled = false;
    const bool done = FCfgsTree->StopAndCalcConfigs(from, PROGRESS_CFG_TO);
    FCfgsTree->FOnProgress = nullptr;
    if (!done || FCfgsTree->FCanceled) {
        FCanceled = true;
        return fail();
    }
    FillConfigurationsList();
    FOnProgress = nullptr;
    return true;
}

void TRAIDReconstruction::FillConfigurationsList() {
    std::vector<int64_t> sizes;
    for (const TDriveEntry& d : FDrives) sizes.push_back(d.SectorsCount);
    const int32_t drives = GetDrivesCount();
    for (const TRAIDCfgNode* node : FCfgsTree->Nodes()) {
        if (node->DiskOffsets == nullptr) continue;
        // A parity layout is read only with three members or more.
        if (node->RaidType != TRAIDType::rtRAID0 && node->DisksCount < 3) continue;
        for (const TConfigRecord* r : node->DiskOffsets->Configs()) {
            auto c = std::make_unique<TRAIDConfiguration>();
            c->RaidType = node->RaidType;
            c->SectorsPerStripe = node->SectorsPerStripe;
            c->HPParityDelay = node->RaidType == TRAIDType::rtRAID5_HP ? node->HPParityDelay : 1;
            c->Weight = r->Weight;
            for (const TConfigMember& m : r->Cfg) {
                TRAIDDisk d;
                if (m.Disk >= 0 && m.Disk < drives) {
                    d.DiskIndex = m.Disk;
                    d.DiskId = FDrives[size_t(m.Disk)].id;
                    d.Offset = m.Offset;
                }
                c->Disks.push_back(std::move(d));
            }
            c->CalcSizes(sizes);
            FConfigs.push_back(std::move(c));
        }
    }
    std::stable_sort(FConfigs.begin(), FConfigs.end(),
                     [](const auto& a, const auto& b) { return a->Weight > b->Weight; });
}
