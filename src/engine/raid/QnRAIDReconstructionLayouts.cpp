// Layout mappings, configuration sizes, deltas and the cycle models.
#include <algorithm>
#include <limits>

#include "engine/base/QnUtils.h"
#include "engine/raid/QnRAIDReconstruction.h"
#include "platform/Exceptions.h"

// ---- layouts ----

namespace {

// A layout other than rtRAID0 counts as having one parity stripe in each row, so RAIDMapSector
// requires two members for it and divides by n - 1.
bool IsParityLayout(TRAIDType t) { return t != TRAIDType::rtRAID0; }

// The cast to an unsigned byte makes one comparison enough to reject values past the last layout.
// RAIDMapSector relies on this before its switch, where an unknown value would otherwise take the
// default branch.
bool IsKnownLayout(TRAIDType t) { return static_cast<uint8_t>(t) < RAID_TYPES_COUNT; }

}  // namespace

TRAIDSectorPlace RAIDMapSector(TRAIDType RaidType, int32_t DrivesCount, uint32_t SectorsPerStripe,
                               uint32_t ParityDelay, int64_t LogicalSector) {
    if (!IsKnownLayout(RaidType)) throw ERangeError("Unknown RAID layout");
    // These checks keep the divisors below from being zero: the stripe size, the member count, n -
    // 1 for parity layouts and ParityDelay for rtRAID5_HP. RAID 0 may have a single member.
    if (LogicalSector < 0 || SectorsPerStripe == 0 || DrivesCount < 1 ||
        (IsParityLayout(RaidType) && DrivesCount < 2) ||
        (RaidType == TRAIDType::rtRAID5_HP && ParityDelay == 0))
        throw ERangeError("Invalid RAID layout parameters");

    const int64_t n = DrivesCount;
    const int64_t s = SectorsPerStripe;
    const int64_t stripe = LogicalSector / s;
    const int64_t inner = LogicalSector % s;
    TRAIDSectorPlace place;
    if (RaidType == TRAIDType::rtRAID0) {
        // RAID 0 has no parity stripe, so ParityMember keeps the value it was constructed with.
        place.Member = static_cast<int32_t>(stripe % n);
        place.MemberSector = (stripe / n) * s + inner;
        return place;
    }
    // A row holds n - 1 data stripes and one parity stripe; k is the data stripe's position in the
    // row. With n = 4, s = 128 and logical sector 1000, stripe is 7 and inner 104, so row is 2 and
    // k is 1. For rtRAID5_bk parity is then on member 1 and the data on member 2, at member sector
    // 2 * 128 + 104 = 360.
    const int64_t row = stripe / (n - 1);
    const int64_t k = stripe % (n - 1);
    int64_t parity = 0;
    switch (RaidType) {
        case TRAIDType::rtRAID5_bk:
        case TRAIDType::rtRAID5_bk_dynamic: parity = n - 1 - row % n; break;
        case TRAIDType::rtRAID5_fw:
        case TRAIDType::rtRAID5_fw_dynamic: parity = row % n; break;
        // rtRAID5_HP moves parity back like rtRAID5_bk, but only after ParityDelay rows. With four
        // members and a delay of 16, rows 0 to 15 have parity on member 3 and rows 16 to 31 on
        // member 2.
        default: parity = n - 1 - (row / ParityDelay) % n; break;
    }
    int64_t member = 0;
    // Dynamic layouts start the row's data on the member after parity and wrap around. The others
    // number data from member 0 and step over the parity member. With n = 4, parity 1 and k = 1
    // this gives member 3 for the former and 2 for the latter.
    if (RaidType == TRAIDType::rtRAID5_bk_dynamic || RaidType == TRAIDType::rtRAID5_fw_dynamic)
        member = (parity + 1 + k) % n;
    else
        member = k < parity ? k : k + 1;
    place.Member = static_cast<int32_t>(member);
    place.ParityMember = static_cast<int32_t>(parity);
    place.MemberSector = row * s + inner;
    return place;
}

int32_t RAIDComponentType(TRAIDType RaidType) {
    switch (RaidType) {
        case TRAIDType::rtRAID0: return 1;             // COMPONENT_TYPE_STRIPE
        case TRAIDType::rtRAID5_bk: return 21;         // COMPONENT_TYPE_RAID5_BK
        case TRAIDType::rtRAID5_fw: return 20;         // COMPONENT_TYPE_RAID5_FW
        case TRAIDType::rtRAID5_bk_dynamic: return 3;  // COMPONENT_TYPE_RAID5_BKDYN
        case TRAIDType::rtRAID5_fw_dynamic: return 22; // COMPONENT_TYPE_RAID5_FWDYN
        case TRAIDType::rtRAID5_HP: return 23;         // COMPONENT_TYPE_RAID5_HPCompaq
    }
    // The switch has no default, so a value that matches none of its cases ends here instead of
    // yielding a type number.
    throw ERangeError("Unknown RAID layout");
}

// ---- configurations ----

void TRAIDConfiguration::CalcSizes(const std::vector<int64_t>& DriveSectorsCounts) {
    // -1 means that no usable drive has been seen yet. It must differ from 0, which is a real
    // result for a drive whose offset lies at or past its end.
    int64_t smallest = -1;
    for (const TRAIDDisk& d : Disks) {
        // A member whose index names no drive does not limit the component size, yet the RAID size
        // below still uses the full DisksCount().
        if (d.DiskIndex < 0 || d.DiskIndex >= static_cast<int32_t>(DriveSectorsCounts.size())) continue;
        const int64_t usable = std::max<int64_t>(0, DriveSectorsCounts[d.DiskIndex] - d.Offset);
        if (smallest < 0 || usable < smallest) smallest = usable;
    }
    if (smallest < 0 || SectorsPerStripe == 0) smallest = 0;
    else smallest -= smallest % SectorsPerStripe;
    ComponentSize = smallest;
    const int64_t n = DisksCount();
    // Sizes from a stored form may be any Int64: an array too large to count
    // is given the largest size there is.
    if (__builtin_mul_overflow(ComponentSize, RaidType == TRAIDType::rtRAID0 ? n : std::max<int64_t>(0, n - 1),
                               &RAIDSize))
        RAIDSize = INT64_MAX;
}

TRAIDSectorPlace TRAIDConfiguration::MapSector(int64_t LogicalSector) const {
    // The mapping knows nothing of where a member's data begins on its drive, so the offset is
    // added afterwards. Disks must be in member order, because place.Member is used as its index.
    TRAIDSectorPlace place =
        RAIDMapSector(RaidType, DisksCount(), SectorsPerStripe, HPParityDelay, LogicalSector);
    place.MemberSector += Disks[place.Member].Offset;
    return place;
}

// ---- deltas ----

int32_t TDelta::Cmp_ByLogicalIndex(const TDelta& Other) const { return RAIDSign(ClassId(), Other.ClassId()); }

// Deltas of different classes have no common numbering, so they are ordered by class alone and the
// shift plays no part. The derived classes fall back to this for a foreign class.
int32_t TDelta::IsAfterLogicalIndex(const TDelta& Other, int64_t) const {
    return RAIDSign(ClassId(), Other.ClassId());
}

int32_t TNTFSDelta::Cmp_ByLogicalIndex(const TDelta& Other) const {
    // The class check has to come before the cast, which is valid only for another TNTFSDelta.
    if (Other.ClassId() != ClassId()) return TDelta::Cmp_ByLogicalIndex(Other);
    return RAIDSign(FirstFileID, static_cast<const TNTFSDelta&>(Other).FirstFileID);
}

int32_t TNTFSDelta::IsAfterLogicalIndex(const TDelta& Other, int64_t Shift) const {
    if (Other.ClassId() != ClassId()) return TDelta::IsAfterLogicalIndex(Other, Shift);
    const auto& o = static_cast<const TNTFSDelta&>(Other);
    const int64_t runLength = int64_t{o.LastFileID} - o.FirstFileID + 1;
    // Compares this run's start with the number right after Other's run, moved on by Shift runs of
    // Other's length. For a run of 100 to 107, the start to meet is 108 with Shift 0 and 116 with
    // Shift 1. The sums are done in 64 bits so that numbers near the 32-bit limit do not wrap.
    return RAIDSign<int64_t>(FirstFileID, int64_t{o.LastFileID} + Shift * runLength + 1);
}

int32_t TNTFSDelta::OffsetsCount() const {
    return static_cast<int32_t>(std::min<uint32_t>(LastFixups, std::numeric_limits<int32_t>::max()));
}

// Candidate i puts the stripe end after i + 1 sectors of the last record, so candidate 0 lies one
// sector past its start.
int64_t TNTFSDelta::Offset(int32_t i) const { return int64_t{FLastSector} + 1 + i; }

// Rates how likely candidate i is as the stripe end. An invalid last record suggests a cut inside
// it: with RecordSize 2, candidate 0 weighs 2 and candidate 1 weighs 0. For a valid record the end
// of the record is preferred, and the test for weight 3 must come first because the one for weight
// 2 can hold for the same candidate.
int32_t TNTFSDelta::OffsetWeight(int32_t i) const {
    if (!LastValid) return static_cast<uint32_t>(i) + 1 < RecordSize ? 2 : 0;
    if (static_cast<uint32_t>(i) + 1 == RecordSize && RecordSize == LastTrustLevel) return 3;
    // A whole valid record whose later sectors are not in use: every sector
    // passed the update-sequence check on this drive, so the stripe more
    // likely ends after the record than inside it. Weighing both ends alike
    // leaves the true offset and the one a sector lower tied.
    if (static_cast<uint32_t>(i) + 1 == RecordSize && LastFixups >= RecordSize) return 2;
    return 1;
}

// Checks that candidate i here and candidate k of Other can bound one stripe. If one sector of a
// two-sector record lies here (i = 0), the rest starts Other's stripe at 1000 and its first record
// is at 1001. With 128 sectors per stripe and a last record at 1127, also cut after one sector (k
// = 0), a is 0 + 128 + 1001 - 1127 = 2, which is k + RecordSize. The a == k case covers equal cuts
// whose first and last sectors are exactly one stripe apart.
bool TNTFSDelta::ValidOffsetsCombination(int32_t i, const TDelta& Other, int32_t k) const {
    if (Other.ClassId() != ClassId()) return false;
    const int64_t a = int64_t{i} + FStripeSize + Other.FFirstSector - int64_t{Other.FLastSector};
    return a == k || a == int64_t{k} + RecordSize;
}

int32_t THFSDelta::Cmp_ByLogicalIndex(const TDelta& Other) const {
    if (Other.ClassId() != ClassId()) return TDelta::Cmp_ByLogicalIndex(Other);
    return RAIDSign(FirstTreeBlock, static_cast<const THFSDelta&>(Other).FirstTreeBlock);
}

int32_t THFSDelta::IsAfterLogicalIndex(const TDelta& Other, int64_t Shift) const {
    if (Other.ClassId() != ClassId()) return TDelta::IsAfterLogicalIndex(Other, Shift);
    const auto& o = static_cast<const THFSDelta&>(Other);
    const int64_t runLength = int64_t{o.LastTreeBlock} - o.FirstTreeBlock + 1;
    return RAIDSign<int64_t>(FirstTreeBlock, int64_t{o.LastTreeBlock} + Shift * runLength + 1);
}

// There is one candidate whatever the index: the sector right after the part of the last record
// that was found. This is also why the weight is constant and ValidOffsetsCombination ignores both
// indexes.
int64_t THFSDelta::Offset(int32_t) const { return int64_t{FLastSector} + LastRecordSize; }

int32_t THFSDelta::OffsetWeight(int32_t) const { return 2; }

bool THFSDelta::ValidOffsetsCombination(int32_t, const TDelta& Other, int32_t) const {
    if (Other.ClassId() != ClassId()) return false;
    const auto& o = static_cast<const THFSDelta&>(Other);
    // Compares ends of records instead of candidate numbers. With 8-sector records cut in the
    // middle, 4 sectors lie here and 4 open Other's stripe at 1000, so its first record is at
    // 1004. If its last record starts at 1124 with 4 sectors, a is 1004 + 4 + 128 - 1124 - 4 = 8,
    // the record size. That match is accepted only for record sizes that are powers of two from 8
    // up.
    const int64_t a = int64_t{Other.FFirstSector} + LastRecordSize + FStripeSize - Other.FLastSector -
                      o.LastRecordSize;
    const bool powerOfTwoAbove7 = RecordSize > 7 && IsPowerOfTwo(RecordSize);
    return a == 0 || (powerOfTwoAbove7 && a == RecordSize);
}

// ---- cycles ----

TRAIDCycle::TRAIDCycle(int64_t dA, int64_t dB, uint32_t StripeSize, uint32_t Sector, int32_t N)
    : FStepIndex(1), FdA(dA), FdB(dB), FStripeSize(StripeSize), FDrivesCount(N),
      FNextSector(int64_t{Sector} + StripeSize) {}

// FAfterPeak describes the step accepted before this one, so callers must test the sector before
// they update the flag. After a peak the expected sector lies further on by the parity stripes
// passed over: from 1000 with a stripe of 128 and one parity stripe, it is 1256 instead of 1128.
bool TRAIDCycle::SectorFits(uint32_t Sector) const {
    return Sector == FNextSector + (FAfterPeak ? FPeakDeltaSectors : 0);
}

// Called once a step has passed all its tests. The constructor sets FStepIndex to 1 because the
// starting delta is itself a step, so a four-member RAID 0 closes its first cycle after three
// more.
void TRAIDCycle::Accept(uint32_t Sector) {
    FNextSector = int64_t{Sector} + FStripeSize;
    if (++FStepIndex >= FStepsPerCycle) {
        ++FCyclesCount;
        FStepIndex = 0;
    }
}

bool TRAIDCycle::NextBlock(int64_t, int64_t, uint32_t) { return false; }

// A refused NextBlock can leave counters or the member position changed in cycles with a disk
// index. A state saved before the attempt lets the caller go back. Values fixed at construction
// are not included.
TRAIDCycle::TStepState TRAIDCycle::SaveState() const {
    TStepState s;
    s.StepIndex = FStepIndex;
    s.Step = FStep;
    s.NextSector = FNextSector;
    s.CyclesCount = FCyclesCount;
    s.DiskIndex = FDiskIndex;
    s.AfterPeak = FAfterPeak;
    return s;
}

void TRAIDCycle::RestoreState(const TStepState& State) {
    FStepIndex = State.StepIndex;
    FStep = State.Step;
    FNextSector = State.NextSector;
    FCyclesCount = State.CyclesCount;
    FDiskIndex = State.DiskIndex;
    FAfterPeak = State.AfterPeak;
}

// RAID 0: every step is the same.
TRAID0Cycle::TRAID0Cycle(int64_t dA, int64_t dB, uint32_t StripeSize, uint32_t Sector)
    : TRAIDCycle(dA, dB, StripeSize, Sector, static_cast<int32_t>(dA)) {
    // FDrivesCount comes from dA, since consecutive stripes on one RAID 0 member are as many
    // logical stripes apart as there are members. With no peak, FAfterPeak plays no part.
    FStepsPerCycle = FDrivesCount;
}

bool TRAID0Cycle::IsYours(int64_t dA, int64_t dB, int32_t& N) {
    if (dB != 1 || dA < 2 || dA > 16) return false;
    N = static_cast<int32_t>(dA);
    return true;
}

bool TRAID0Cycle::NextBlock(int64_t dA, int64_t dB, uint32_t Sector) {
    if (dA != FdA || dB != FdB || !SectorFits(Sector)) return false;
    Accept(Sector);
    return true;
}

// Dynamic layouts: a peak starts every cycle, regular steps fill it.
TRAID5DynCycle::TRAID5DynCycle(int64_t dA, int64_t dB, uint32_t StripeSize, uint32_t Sector, int32_t N,
                               int64_t RegA)
    : TRAIDCycle(dA, dB, StripeSize, Sector, N), FRegA(RegA) {
    // A member has data in N - 1 of every N rows, so a cycle is one peak across its parity stripe
    // and N - 2 regular steps. On member 0 of four, rtRAID5_bk_dynamic gives logical stripes 0, 4,
    // 8 and 12: two steps of 4 and then a peak of 4 that spans two member stripes.
    FStepsPerCycle = N - 1;
    FPeakDeltaSectors = StripeSize;
    FAfterPeak = true;
    // Two members: every step is a peak. The starting delta alone completes
    // no cycle; the count starts with the first matched step.
    if (FStepIndex >= FStepsPerCycle) FStepIndex = 0;
}

bool TRAID5DynCycle::NextBlock(int64_t dA, int64_t dB, uint32_t Sector) {
    // Read before Accept, which moves FStepIndex on.
    const bool peak = FStepIndex == 0;
    const bool fits = peak ? (dA == FdA && dB == FdB) : (dB == 1 && dA == FRegA);
    if (!fits || !SectorFits(Sector)) return false;
    FAfterPeak = peak;
    Accept(Sector);
    return true;
}

TRAID5BKDYNCycle::TRAID5BKDYNCycle(int64_t dA, int64_t dB, uint32_t StripeSize, uint32_t Sector)
    : TRAID5DynCycle(dA, dB, StripeSize, Sector, static_cast<int32_t>(dA), dA) {}

bool TRAID5BKDYNCycle::IsYours(int64_t dA, int64_t dB, int32_t& N) {
    // The logical distance is N for peaks and regular steps alike, so only dB = 2 marks the peak.
    if (dB != 2 || dA < 3 || dA > 16) return false;
    N = static_cast<int32_t>(dA);
    return true;
}

TRAID5FWDYNCycle::TRAID5FWDYNCycle(int64_t dA, int64_t dB, uint32_t StripeSize, uint32_t Sector)
    : TRAID5DynCycle(dA, dB, StripeSize, Sector, static_cast<int32_t>((dA + 4) / 3), (dA + 4) / 3 - 2) {}

bool TRAID5FWDYNCycle::IsYours(int64_t dA, int64_t dB, int32_t& N) {
    // A starting dA below 2 would give fewer than two members.
    if (dB != 2 || dA < 2 || (dA + 4) % 3 != 0 || (dA + 4) / 3 > 16) return false;
    // Here a peak covers 3N - 4 logical stripes and a regular step N - 2. Member 0 of four holds
    // stripes 5, 7, 9 and then 17, so the peak of 8 gives N = (8 + 4) / 3 = 4 and the regular step
    // is 2.
    N = static_cast<int32_t>((dA + 4) / 3);
    return true;
}

// Layouts with a member position.
TRAID_WithDiskIndex_Cycle::TRAID_WithDiskIndex_Cycle(int64_t dA, int64_t dB, uint32_t StripeSize,
                                                     uint32_t Sector, int32_t N, bool SomeSide)
    : TRAIDCycle(dA, dB, StripeSize, Sector, N), FSomeSide(SomeSide) {
    // The first and last members (SomeSide) see only a peak and regular steps of N - 1. A member
    // between them also has one point step, where the parity passes from one side of it to the
    // other, which leaves at most N - 3 regular steps in a cycle.
    FStepsPerCycle = N - 1;
    FMaxReg = N - 3;
    FRegA = N - 1;
    FPointA = N;
    FPeakDeltaSectors = StripeSize;
    FAfterPeak = true;
}

// Extends the base state with the regular-step counters; without them a restored cycle would look
// for its point or peak at the wrong step.
TRAIDCycle::TStepState TRAID_WithDiskIndex_Cycle::SaveState() const {
    TStepState s = TRAIDCycle::SaveState();
    s.RegIndex = FRegIndex;
    s.Reg1Cnt = FReg1Cnt;
    s.Reg2Cnt = FReg2Cnt;
    return s;
}

void TRAID_WithDiskIndex_Cycle::RestoreState(const TStepState& State) {
    TRAIDCycle::RestoreState(State);
    FRegIndex = State.RegIndex;
    FReg1Cnt = State.Reg1Cnt;
    FReg2Cnt = State.Reg2Cnt;
}

void TRAID_WithDiskIndex_Cycle::AfterPeak() {
    FRegIndex = 0;
    // With a known position and no regular steps before the point, stReg1 must be skipped: its
    // counter is raised before it is compared, so it would never equal zero.
    FStep = (FDiskIndex >= 0 && FReg1Cnt == 0) ? TRAIDCycleStep::stPoint : TRAIDCycleStep::stReg1;
}

bool TRAID_WithDiskIndex_Cycle::StepInnerMember(int64_t dA, int64_t dB) {
    switch (FStep) {
        case TRAIDCycleStep::stPeak:
            if (!IsPeak(dA, dB)) return false;
            AfterPeak();
            return true;
        case TRAIDCycleStep::stReg1:
            // Until the position is known, regular steps are counted, and the point step that ends
            // them gives the position through CalcDiskIndex. More than FMaxReg of them fit no
            // inner member. Later cycles must repeat the counts found here.
            if (FDiskIndex < 0) {
                if (IsReg(dA, dB)) return ++FRegIndex <= FMaxReg;
                if (!IsPoint(dA, dB) || !CalcDiskIndex(FRegIndex)) return false;
            } else {
                if (!IsReg(dA, dB)) return false;
                if (++FRegIndex == FReg1Cnt) FStep = TRAIDCycleStep::stPoint;
                return true;
            }
            break;
        case TRAIDCycleStep::stPoint:
            if (!IsPoint(dA, dB)) return false;
            break;
        case TRAIDCycleStep::stReg2:
            if (!IsReg(dA, dB)) return false;
            if (++FRegIndex == FReg2Cnt) FStep = TRAIDCycleStep::stPeak;
            return true;
    }
    // A point step was taken.
    FRegIndex = 0;
    // As in AfterPeak, a count of zero has to bypass its state.
    FStep = FReg2Cnt == 0 ? TRAIDCycleStep::stPeak : TRAIDCycleStep::stReg2;
    return true;
}

bool TRAID_WithDiskIndex_Cycle::NextBlock(int64_t dA, int64_t dB, uint32_t Sector) {
    if (!SectorFits(Sector)) return false;
    bool peak = false;
    if (FSomeSide) {
        peak = FStepIndex == 0;
        if (!(peak ? IsPeak(dA, dB) : IsReg(dA, dB))) return false;
    } else {
        // Taken before StepInnerMember, which changes FStep to the state for the following step.
        peak = FStep == TRAIDCycleStep::stPeak;
        if (!StepInnerMember(dA, dB)) return false;
    }
    FAfterPeak = peak;
    Accept(Sector);
    return true;
}

TRAID5BKCycle::TRAID5BKCycle(int64_t dA, int64_t dB, uint32_t StripeSize, uint32_t Sector)
    : TRAID_WithDiskIndex_Cycle(dA, dB, StripeSize, Sector,
                                static_cast<int32_t>(dA % 2 ? (dA + 3) / 2 : (dA + 2) / 2), dA % 2 == 0) {}

bool TRAID5BKCycle::IsYours(int64_t dA, int64_t dB, int32_t& N) {
    if (dB != 2 || dA < 0) return false;
    // The peak is 2N - 2 on the first and last members and 2N - 3 on the others, so the parity of
    // dA tells the two apart: 6 and 5 both mean four members.
    const int64_t n = dA % 2 ? (dA + 3) / 2 : (dA + 2) / 2;
    if (n < 3 || n > 16) return false;
    N = static_cast<int32_t>(n);
    return true;
}

// R is the number of regular steps between the peak and the point. With four members, R = 0 means
// member 1 with one regular step after the point, and R = 1 means member 2 with none. A negative
// remainder means that R fits no member.
bool TRAID5BKCycle::CalcDiskIndex(int32_t R) {
    FDiskIndex = R + 1;
    FReg1Cnt = R;
    FReg2Cnt = FDrivesCount - R - 3;
    return FReg2Cnt >= 0;
}

TRAID5FWCycle::TRAID5FWCycle(int64_t dA, int64_t dB, uint32_t StripeSize, uint32_t Sector)
    : TRAID_WithDiskIndex_Cycle(dA, dB, StripeSize, Sector,
                                static_cast<int32_t>(dA % 2 ? (dA + 1) / 2 : (dA + 2) / 2), dA % 2 == 0) {
    // In this layout the point step is shorter than a regular one. Member 1 of four holds stripes
    // 0, 7, 10 and 12: a peak of 7, a regular step of 3 and a point of 2.
    FPointA = FDrivesCount - 2;
}

bool TRAID5FWCycle::IsYours(int64_t dA, int64_t dB, int32_t& N) {
    if (dB != 2 || dA < 0) return false;
    // Inner members have a peak of 2N - 1 here, while an even dA gives the same N as in
    // TRAID5BKCycle. Both classes therefore accept the peak of a first or last member.
    const int64_t n = dA % 2 ? (dA + 1) / 2 : (dA + 2) / 2;
    if (n < 3 || n > 16) return false;
    N = static_cast<int32_t>(n);
    return true;
}

bool TRAID5FWCycle::CalcDiskIndex(int32_t R) {
    // Parity moves forward, so the position counts down as R grows: with four members, R = 0 gives
    // member 2 and R = 1 gives member 1.
    FDiskIndex = FDrivesCount - R - 2;
    FReg1Cnt = R;
    FReg2Cnt = FDrivesCount - R - 3;
    return FReg2Cnt >= 0;
}

namespace {
// A peak spans dB member stripes, one more than the parity delay, and (N - 1) * dB logical
// stripes, or one less on inner members. With a delay of 16 and four members dB is 17 and dA is 51
// or 50. A dB below 3 would mean a delay of 1 or less; 0 is returned for whatever does not fit,
// and IsYours rejects it.
int32_t HPDrivesCount(int64_t dA, int64_t dB) {
    if (dB < 3 || dA < 0) return 0;
    if ((dA + dB) % dB == 0) return static_cast<int32_t>((dA + dB) / dB);
    if ((dA + dB + 1) % dB == 0) return static_cast<int32_t>((dA + dB + 1) / dB);
    return 0;
}
}  // namespace

TRAID5HPCycle::TRAID5HPCycle(int64_t dA, int64_t dB, uint32_t StripeSize, uint32_t Sector)
    : TRAID_WithDiskIndex_Cycle(dA, dB, StripeSize, Sector, HPDrivesCount(dA, dB), (dA + dB) % dB == 0),
      FParityLength(static_cast<int32_t>(dB - 1)) {
    FParityDelay = static_cast<uint32_t>(FParityLength);
    // These replace the base values, as each parity position now lasts FParityLength rows. With a
    // delay of 16 and four members a cycle has 48 steps, at most 31 regular ones precede the
    // point, and a peak passes over 16 stripes.
    FStepsPerCycle = (FDrivesCount - 1) * FParityLength;
    FMaxReg = (FDrivesCount - 2) * FParityLength - 1;
    FPeakDeltaSectors = int64_t{FParityLength} * StripeSize;
}

bool TRAID5HPCycle::IsYours(int64_t dA, int64_t dB, int32_t& N) {
    const int32_t n = HPDrivesCount(dA, dB);
    if (n < 3 || n > 16) return false;
    N = n;
    return true;
}

bool TRAID5HPCycle::CalcDiskIndex(int32_t R) {
    // The parity changes sides only at the end of a whole group of rows, so a point after any
    // other count is refused. With a delay of 16, R = 15 gives member 1 and R = 31 gives member 2.
    if ((R + 1) % FParityLength != 0) return false;
    FDiskIndex = (R + 1) / FParityLength;
    FReg1Cnt = R;
    FReg2Cnt = FParityLength * (FDrivesCount - 1) - R - 2;
    return FReg2Cnt >= 0;
}

// ---- cycle classes ----

namespace {
// Gives the constructors one common function signature, so that a TRAIDCycleClass can hold a
// pointer to it. The constructors do not check the deltas, so IsYours has to accept them first.
template <class T>
std::unique_ptr<TRAIDCycle> MakeCycle(int64_t dA, int64_t dB, uint32_t StripeSize, uint32_t Sector) {
    return std::make_unique<T>(dA, dB, StripeSize, Sector);
}
}  // namespace

// The static inside the function is built on first use, so it is ready whenever another
// initializer asks for it, and each call returns the same object.
#define QN_CYCLE_CLASS(ClassName_, Type_)                                                  \
    const TRAIDCycleClass& ClassName_::Class() {                                           \
        static const TRAIDCycleClass info{Type_, &ClassName_::IsYours, &MakeCycle<ClassName_>}; \
        return info;                                                                       \
    }

QN_CYCLE_CLASS(TRAID0Cycle, TRAIDType::rtRAID0)
QN_CYCLE_CLASS(TRAID5BKCycle, TRAIDType::rtRAID5_bk)
QN_CYCLE_CLASS(TRAID5FWCycle, TRAIDType::rtRAID5_fw)
QN_CYCLE_CLASS(TRAID5BKDYNCycle, TRAIDType::rtRAID5_bk_dynamic)
QN_CYCLE_CLASS(TRAID5FWDYNCycle, TRAIDType::rtRAID5_fw_dynamic)
QN_CYCLE_CLASS(TRAID5HPCycle, TRAIDType::rtRAID5_HP)
#undef QN_CYCLE_CLASS

const std::vector<const TRAIDCycleClass*>& RAIDCycleClasses() {
    // Several classes can accept the same starting delta: dA = 5 with dB = 2 fits TRAID5BKCycle
    // with 4 members, TRAID5FWCycle with 3, TRAID5BKDYNCycle with 5 and TRAID5FWDYNCycle with 3.
    // Only the steps that follow can tell them apart.
    static const std::vector<const TRAIDCycleClass*> classes{
        &TRAID0Cycle::Class(),      &TRAID5BKCycle::Class(),    &TRAID5FWCycle::Class(),
        &TRAID5BKDYNCycle::Class(), &TRAID5FWDYNCycle::Class(), &TRAID5HPCycle::Class()};
    return classes;
}
