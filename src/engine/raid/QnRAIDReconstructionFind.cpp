// The feeding side of the configuration search: the runs found on each drive
// become deltas (logical and physical distances to the next run, in stripes
// of a guessed size), and every drive's deltas are offered to the cycle
// models of the hypotheses tree.
#include <algorithm>
#include <bit>
#include <map>

#include "engine/raid/QnRAIDReconstruction.h"

namespace {

// The stripe guess from a run's span: rounded up to a power of two.
int64_t StripeGuess(int64_t Span) {
    if (Span <= 0) return 0;
    if (Span > (int64_t{1} << 31)) return 0;
    return int64_t(std::bit_ceil(uint64_t(Span)));
}

// Steps past claimed runs: at most this many per delta, reaching at most
// this many stripes on (a parity stripe is cut in two runs at most; the HP
// layout keeps the parity on one member for several rows).
constexpr size_t kMaxSkips = 8;
constexpr size_t kMaxSkippedRuns = 16;
constexpr int64_t kMaxSkipStripes = 17;
// Stripe boundaries at which a claimed run is cut, at most.
constexpr int64_t kMaxCuts = 2;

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
    std::vector<TMFTBlock> runs(Blocks.begin(), Blocks.end());
    std::stable_sort(runs.begin(), runs.end(),
                     [](const TMFTBlock& a, const TMFTBlock& b) { return a.FirstSector < b.FirstSector; });
    GetNTFSDeltas(runs, std::vector<bool>(runs.size(), false), Out);
}

void GetNTFSDeltas(const std::vector<TMFTBlock>& Runs, const std::vector<bool>& Claimed, TDeltaList& Out) {
    const auto make = [&](const TMFTBlock& r, int64_t dA, int64_t dB, int64_t f, const TMFTBlock& q) {
        auto d = std::make_unique<TNTFSDelta>();
        d->FdA = dA;
        d->FdB = dB;
        d->FStripeSize = uint32_t(f);
        d->FFirstSector = r.FirstSector;
        d->FLastSector = r.LastSector;
        d->FNextRunSector = q.FirstSector;
        d->FirstFileID = r.FirstNo;
        d->LastFileID = r.LastNo;
        d->RecordSize = r.RecordSize;
        d->LastFixups = r.LastFixups;
        d->LastTrustLevel = r.LastTrustLevel;
        d->LastValid = r.LastValid;
        return d;
    };
    const auto claimed = [&](size_t k) { return k < Claimed.size() && Claimed[k]; };
    for (size_t k = 0; k + 1 < Runs.size(); ++k) {
        const TMFTBlock& r = Runs[k];
        const TMFTBlock& q = Runs[k + 1];
        const int64_t f = StripeGuess(int64_t(r.LastSector) - r.FirstSector + 1);
        const int64_t v = r.RecordSize == 0 ? 0 : f / r.RecordSize;
        const TRunStep step = RunStep(r.FirstSector, r.FirstNo, r.LastNo, q.FirstSector, q.FirstNo, f, v);
        if (!step.Split) {
            auto d = make(r, step.dA, step.dB, f, q);
            // Steps past claimed runs to a run at least two stripes on.
            for (size_t j = k + 2; j < Runs.size() && j <= k + 1 + kMaxSkippedRuns && claimed(j - 1) &&
                                   d->FSkips.size() < kMaxSkips;
                 ++j) {
                const TMFTBlock& s = Runs[j];
                if (int64_t(s.FirstSector) - r.FirstSector > kMaxSkipStripes * f) break;
                const TRunStep past = RunStep(r.FirstSector, r.FirstNo, r.LastNo, s.FirstSector, s.FirstNo, f, v);
                if (!past.Split && past.dB >= 2 && past.dA > 0) d->FSkips.push_back(make(r, past.dA, past.dB, f, s));
            }
            Out.push_back(std::move(d));
            continue;
        }
        const int64_t half = f / 2;
        auto first = make(r, 1, 1, half, q);
        first->FLastSector = uint32_t(r.FirstSector + half - 1);
        first->LastFileID = uint32_t(r.FirstNo + v / 2 - 1);
        first->LastFixups = r.RecordSize;
        first->LastTrustLevel = 1;
        first->LastValid = false;
        first->FNextRunSector = uint32_t(r.FirstSector + half);
        auto rest = make(r, 5, 2, half, q);
        rest->FFirstSector = uint32_t(r.FirstSector + half);
        rest->FirstFileID = uint32_t(r.FirstNo + v / 2);
        Out.push_back(std::move(first));
        Out.push_back(std::move(rest));
    }
}

namespace {

// Per run of Runs (every drive's, by drive): whether another run, at another
// place, carries any of its record numbers.
std::vector<std::vector<bool>> MarkClaimed(const std::vector<std::vector<TMFTBlock>>& Runs) {
    // The runs of distinct places; the same run read twice claims nothing.
    std::vector<std::pair<uint32_t, uint32_t>> numbers;  // (first, last)
    std::vector<std::vector<size_t>> place(Runs.size());
    for (size_t d = 0; d < Runs.size(); ++d)
        for (size_t k = 0; k < Runs[d].size(); ++k) {
            const TMFTBlock& r = Runs[d][k];
            if (k > 0 && Runs[d][k - 1].FirstSector == r.FirstSector && Runs[d][k - 1].FirstNo == r.FirstNo &&
                Runs[d][k - 1].LastNo == r.LastNo) {
                place[d].push_back(place[d].back());
                continue;
            }
            place[d].push_back(numbers.size());
            numbers.push_back({r.FirstNo, std::max(r.FirstNo, r.LastNo)});
        }
    std::vector<uint32_t> firsts, lasts;
    for (const auto& [a, b] : numbers) {
        firsts.push_back(a);
        lasts.push_back(b);
    }
    std::sort(firsts.begin(), firsts.end());
    std::sort(lasts.begin(), lasts.end());
    std::vector<std::vector<bool>> claimed(Runs.size());
    for (size_t d = 0; d < Runs.size(); ++d)
        for (size_t k = 0; k < Runs[d].size(); ++k) {
            const auto [a, b] = numbers[place[d][k]];
            // The runs that overlap [a, b]: all but those ending before a and
            // those starting after b; the run itself is one of them.
            const size_t before = size_t(std::lower_bound(lasts.begin(), lasts.end(), a) - lasts.begin());
            const size_t after = size_t(firsts.end() - std::upper_bound(firsts.begin(), firsts.end(), b));
            claimed[d].push_back(numbers.size() - before - after > 1);
        }
    return claimed;
}

}  // namespace

void ClaimedRuns(const std::vector<TMFTBlocks>& Blocks, std::vector<std::vector<TMFTBlock>>& Runs,
                 std::vector<std::vector<bool>>& Claimed) {
    Runs.assign(Blocks.size(), {});
    for (size_t d = 0; d < Blocks.size(); ++d) {
        Runs[d].assign(Blocks[d].begin(), Blocks[d].end());
        std::stable_sort(Runs[d].begin(), Runs[d].end(),
                         [](const TMFTBlock& a, const TMFTBlock& b) { return a.FirstSector < b.FirstSector; });
    }
    Claimed = MarkClaimed(Runs);
    bool gridded = false;
    std::vector<std::pair<int64_t, int64_t>> grids(Runs.size(), {0, 0});  // stripe guess, phase
    for (size_t d = 0; d < Runs.size(); ++d) {
        std::vector<TMFTBlock>& runs = Runs[d];
        if (std::none_of(Claimed[d].begin(), Claimed[d].end(), [](bool c) { return c; })) continue;
        // The drive's stripe grid: its most common stripe guess, and the most
        // common first sector of the runs of that guess modulo it.
        std::map<int64_t, size_t> guesses;
        for (const TMFTBlock& r : runs) ++guesses[StripeGuess(int64_t(r.LastSector) - r.FirstSector + 1)];
        int64_t f = 0;
        size_t most = 0;
        for (const auto& [g, n] : guesses)
            if (n > most) f = g, most = n;
        if (f <= 0 || most < 2) continue;
        std::map<int64_t, size_t> phases;
        for (const TMFTBlock& r : runs)
            if (StripeGuess(int64_t(r.LastSector) - r.FirstSector + 1) == f) ++phases[r.FirstSector % f];
        int64_t phase = 0;
        most = 0;
        for (const auto& [p, n] : phases)
            if (n > most) phase = p, most = n;
        std::vector<TMFTBlock> pieces;
        for (size_t k = 0; k < runs.size(); ++k) {
            const TMFTBlock& r = runs[k];
            if (!Claimed[d][k] || r.RecordSize == 0) {
                pieces.push_back(r);
                continue;
            }
            // The stripe boundaries inside the run where a record starts. A
            // parity stripe joins the data next to it on one side or both: a
            // run over more boundaries is left whole.
            TMFTBlock piece = r;
            const int64_t into = ((int64_t(r.FirstSector) - phase) % f + f) % f;
            int64_t line = int64_t(r.FirstSector) - into + f;
            if (line <= int64_t(r.LastSector) && (int64_t(r.LastSector) - line) / f + 1 > kMaxCuts) {
                pieces.push_back(r);
                continue;
            }
            for (; line <= int64_t(r.LastSector); line += f) {
                if ((line - piece.FirstSector) % r.RecordSize != 0) continue;
                const uint32_t records = uint32_t((line - piece.FirstSector) / r.RecordSize);
                TMFTBlock head = piece;
                head.LastNo = piece.FirstNo + records - 1;
                head.LastSector = uint32_t(line - r.RecordSize);
                // The record before the boundary passed the full check: only
                // a run's last record may fail it.
                head.LastFixups = r.RecordSize;
                head.LastTrustLevel = r.RecordSize;
                head.LastValid = true;
                if (records >= 2) pieces.push_back(head);
                piece.FirstNo += records;
                piece.FirstSector = uint32_t(line);
            }
            if (uint64_t{piece.LastNo} >= uint64_t{piece.FirstNo} + 1) pieces.push_back(piece);
        }
        runs = std::move(pieces);
        grids[d] = {f, phase};
        gridded = true;
    }
    if (!gridded) return;
    Claimed = MarkClaimed(Runs);
    // The numbers of a data stripe run on through the whole stripe; a
    // parity stripe's break where the numbers of its data stripes cross a
    // multiple of the records per stripe. On a drive with claimed runs, the
    // runs that share a stripe with another run are dropped (claimed or not:
    // the stripes its numbers name may lie on a member not scanned).
    bool dropped = false;
    for (size_t d = 0; d < Runs.size(); ++d) {
        const int64_t f = grids[d].first, phase = grids[d].second;
        if (f <= 0) continue;
        const auto slot = [&](const TMFTBlock& r) { return (int64_t(r.FirstSector) - phase + f) / f; };
        std::vector<TMFTBlock> kept;
        std::vector<bool> keptClaimed;
        for (size_t k = 0; k < Runs[d].size(); ++k) {
            const TMFTBlock& r = Runs[d][k];
            const bool shared = (k > 0 && slot(Runs[d][k - 1]) == slot(r)) ||
                                (k + 1 < Runs[d].size() && slot(Runs[d][k + 1]) == slot(r));
            if (shared) {
                dropped = true;
                continue;
            }
            kept.push_back(r);
            keptClaimed.push_back(Claimed[d][k]);
        }
        Runs[d] = std::move(kept);
        Claimed[d] = std::move(keptClaimed);
    }
    if (dropped) Claimed = MarkClaimed(Runs);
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
    {
        std::vector<TMFTBlocks> blocks(FMFTBlocks.begin(), FMFTBlocks.end());
        blocks.resize(drives);
        std::vector<std::vector<TMFTBlock>> runs;
        std::vector<std::vector<bool>> claimed;
        ClaimedRuns(blocks, runs, claimed);
        for (size_t i = 0; i < drives; ++i) {
            GetNTFSDeltas(runs[i], claimed[i], FDeltas[i]);
            ConfigSubStep();
            if (FCanceled) return fail();
        }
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
