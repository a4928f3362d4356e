// The hypotheses tree: deltas of one drive are offered to the six cycle
// models; a cycle that completed at least one full cycle before it stopped
// matching adds its evidence to the hypothesis of its layout, stripe size,
// member count and parity delay.
#include <algorithm>
#include <cmath>

#include "engine/raid/QnRAIDReconstruction.h"

// ---- hypotheses ----

int32_t TRAIDCfgNode::Compare(TAVLNode* Node) {
    const auto* o = static_cast<const TRAIDCfgNode*>(Node);
    if (const int32_t c = RAIDSign(static_cast<uint8_t>(RaidType), static_cast<uint8_t>(o->RaidType))) return c;
    if (const int32_t c = RAIDSign(SectorsPerStripe, o->SectorsPerStripe)) return c;
    if (const int32_t c = RAIDSign(DisksCount, o->DisksCount)) return c;
    return RAIDSign(HPParityDelay, o->HPParityDelay);
}

TDiskIndexRecord& TRAIDCfgNode::DiskRecord(int32_t DiskNo, int32_t RAIDDiskNo) {
    for (TDiskIndexRecord& r : DiskIndexes)
        if (r.DiskNo == DiskNo && r.RAIDDiskNo == RAIDDiskNo) return r;
    TDiskIndexRecord& r = DiskIndexes.emplace_back();
    r.DiskNo = DiskNo;
    r.RAIDDiskNo = RAIDDiskNo;
    return r;
}

int64_t TRAIDCfgNode::PeakDeltasCount(const TDiskIndexRecord& Record) const {
    return std::count_if(Record.Deltas.begin(), Record.Deltas.end(),
                         [&](const TDelta* d) { return d->FdB == FdB; });
}

int64_t TRAIDCfgNode::CalcMaxProgress() const {
    const int64_t R = static_cast<int64_t>(DiskIndexes.size());
    const int64_t N = DisksCount;
    int64_t total = 0;
    for (const TDiskIndexRecord& r : DiskIndexes) {
        const int64_t n = PeakDeltasCount(r);
        total += n;
        if (RAIDKnowsPositions(RaidType)) {
            if (r.RAIDDiskNo < 0) {
                total += n * (R - 1);
            } else {
                for (const TDiskIndexRecord& o : DiskIndexes)
                    if (o.RAIDDiskNo < 0 || o.RAIDDiskNo > r.RAIDDiskNo) total += n;
            }
        } else {
            // Every pair of member positions of every other drive:
            // the sum of N - 1 - f over f = 0 .. N - 1.
            total += n * (R - 1) * (N * (N - 1) / 2);
        }
    }
    return total;
}

// ---- the tree ----

namespace {
constexpr size_t kMaxActiveCycles = 1024;
}  // namespace

TRAIDCfgsTree::TRAIDCfgsTree() : FCheckers(RAIDCycleClasses()) {}

TRAIDCfgsTree::~TRAIDCfgsTree() = default;

TRAIDCfgNode* TRAIDCfgsTree::FindNode(TRAIDType Type, uint32_t Stripe, int32_t Disks, uint32_t Delay) const {
    TRAIDCfgNode key(Type, Stripe, Disks, Delay);
    return static_cast<TRAIDCfgNode*>(Tree.Find(&key));
}

std::vector<TRAIDCfgNode*> TRAIDCfgsTree::Nodes() const {
    std::vector<TRAIDCfgNode*> nodes;
    Tree.Iterate([&](TAVLNode* n, void*, bool&) { nodes.push_back(static_cast<TRAIDCfgNode*>(n)); }, nullptr);
    return nodes;
}

void TRAIDCfgsTree::FlushCycle(TRAIDCycle& Cycle) {
    if (Cycle.FCyclesCount < 1) return;
    auto fresh = std::make_unique<TRAIDCfgNode>(Cycle.RAIDType(), Cycle.FStripeSize, Cycle.FDrivesCount,
                                                Cycle.ParityDelay());
    auto* node = static_cast<TRAIDCfgNode*>(Tree.Insert(fresh.get()));
    if (node == nullptr) return;
    if (node == fresh.get()) {
        fresh.release();
        node->FCycleWeight = Cycle.GetCycleSize();
        node->FdB = Cycle.FdB;
    }
    const int64_t weight = Cycle.GetCycleSize() * Cycle.FCyclesCount;
    node->DeltasWeight += weight;
    TDiskIndexRecord& record = node->DiskRecord(FLastDiskIndex, Cycle.FDiskIndex);
    record.DeltasWeight += weight;
    record.Deltas.insert(record.Deltas.end(), Cycle.FDeltas.begin(), Cycle.FDeltas.end());
    Cycle.FDeltas.clear();
    Cycle.FLastDelta = nullptr;
}

void TRAIDCfgsTree::FlushAll() {
    for (auto& c : FCurCheckers) FlushCycle(*c);
    FCurCheckers.clear();
}

void TRAIDCfgsTree::NextDelta(int32_t DiskIndex, TDelta* Delta) {
    if (Delta == nullptr) return;
    if (DiskIndex != FLastDiskIndex) {
        FlushAll();
        FLastDiskIndex = DiskIndex;
    }
    FLastStripeSize = Delta->FStripeSize;
    const auto take = [](TRAIDCycle& c, TDelta* d) {
        c.FDeltas.push_back(d);
        c.FLastDelta = d;
    };
    // The active cycles that go on with this step keep it; the others end.
    // A cycle of another stripe size ends too, unless it stepped past this
    // delta's run.
    for (auto it = FCurCheckers.begin(); it != FCurCheckers.end();) {
        TRAIDCycle& c = **it;
        c.FPassing = c.FResumeSector > int64_t{Delta->FFirstSector};
        if (c.FPassing) {
            ++it;
            continue;
        }
        bool goesOn = false;
        if (c.FStripeSize == Delta->FStripeSize) {
            const TRAIDCycle::TStepState state = c.SaveState();
            if (c.NextBlock(Delta->FdA, Delta->FdB, Delta->FFirstSector)) {
                take(c, Delta);
                goesOn = true;
            }
            // Where the next runs may be parity, a step past them.
            for (size_t k = 0; k < Delta->FSkips.size() && !goesOn; ++k) {
                TDelta* skip = Delta->FSkips[k].get();
                c.RestoreState(state);
                if (c.NextBlock(skip->FdA, skip->FdB, skip->FFirstSector)) {
                    take(c, skip);
                    c.FResumeSector = skip->FNextRunSector;
                    goesOn = true;
                }
            }
            if (!goesOn) c.RestoreState(state);
        }
        if (goesOn) {
            ++it;
        } else {
            FlushCycle(c);
            it = FCurCheckers.erase(it);
        }
    }
    // A step can start a cycle of every model that takes it, unless one of
    // that model started from the same step is still running (and has not
    // stepped past this run: that one follows other runs).
    const auto start = [&](TDelta* d) {
        for (const TRAIDCycleClass* cls : FCheckers) {
            int32_t n = 0;
            if (!cls->IsYours(d->FdA, d->FdB, n)) continue;
            const bool running = std::any_of(FCurCheckers.begin(), FCurCheckers.end(), [&](const auto& c) {
                return c->RAIDType() == cls->RAIDType && c->FdA == d->FdA && c->FdB == d->FdB && !c->FPassing;
            });
            // Cycles that step past runs may follow the same runs: their
            // number is bounded.
            if (running || (d != Delta && FCurCheckers.size() >= kMaxActiveCycles)) continue;
            std::unique_ptr<TRAIDCycle> c = cls->Create(d->FdA, d->FdB, d->FStripeSize, d->FFirstSector);
            take(*c, d);
            if (d != Delta) c->FResumeSector = d->FNextRunSector;
            FCurCheckers.insert(FCurCheckers.begin(), std::move(c));
        }
    };
    start(Delta);
    for (const auto& skip : Delta->FSkips) start(skip.get());
}

void TRAIDCfgsTree::ReportProgress() {
    if (!FOnProgress) return;
    const int64_t position =
        std::min<int64_t>(FProgressRangeFrom + std::llround(double(FCurProgress) * FProgressK), FProgressRangeTo);
    // Only a position that moved is reported.
    if (position == FLastReported) return;
    FLastReported = position;
    FOnProgress(EP_RAID_SEARCHING_CONFIGURATIONS, FTotalMaxProgress, position, std::string(), FCanceled);
}

bool TRAIDCfgsTree::StopAndCalcConfigs(int64_t RangeFrom, int64_t RangeTo) {
    FlushAll();
    FProgressRangeFrom = RangeFrom;
    FProgressRangeTo = RangeTo;
    FMaxProgress = 1;
    int32_t drives = 0;
    for (const TRAIDCfgNode* n : Nodes()) {
        FMaxProgress += n->CalcMaxProgress();
        for (const TDiskIndexRecord& r : n->DiskIndexes) drives = std::max(drives, r.DiskNo + 1);
    }
    FProgressK = double(RangeTo - RangeFrom) / double(FMaxProgress);
    FCurProgress = 0;
    FLastReported = -1;
    ReportProgress();
    if (FCanceled) return false;
    int64_t end = 0;
    const auto step = [this, &end](int64_t Steps) {
        FCurProgress = std::min(FCurProgress + Steps, end);
        ReportProgress();
        return !FCanceled;
    };
    for (TRAIDCfgNode* n : Nodes()) {
        // Each hypothesis moves on by its own share, whatever its search took.
        end = FCurProgress + n->CalcMaxProgress();
        if (!n->CalcDiskConfigs(drives, step)) return false;
        FCurProgress = std::max(FCurProgress, end);
        ReportProgress();
        if (FCanceled) return false;
    }
    // The last step: the search is through.
    FCurProgress = FMaxProgress;
    ReportProgress();
    return !FCanceled;
}
