// The RAID reconstruction model: the layouts the engine knows and how a
// logical sector of each lands on a member, the configurations found, the
// scan records gathered from the member drives, the deltas between runs of
// file-system structures and the cycle models that recognise a layout from
// successive deltas of one drive, and the persistent reconstruction object
// that keeps all of it in the session.
#pragma once

#include <cstdint>
#include <forward_list>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/AVLTree.h"
#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnClassCodes.h"
#include "engine/base/QnUtils.h"  // IsZeroSectors
#include "engine/base/QnEngineProgress.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/scan/QnScanResult.h"


// ---- layouts ----

enum class TRAIDType : uint8_t {
    rtRAID0 = 0,
    rtRAID5_bk = 1,
    rtRAID5_fw = 2,
    rtRAID5_bk_dynamic = 3,
    rtRAID5_fw_dynamic = 4,
    rtRAID5_HP = 5,
};
constexpr int32_t RAID_TYPES_COUNT = 6;

// Where one logical sector of an array lies.
struct TRAIDSectorPlace {
    int32_t Member = 0;         // member position, 0 .. N - 1
    int64_t MemberSector = 0;   // sector on the member, counted from its data offset
    int32_t ParityMember = -1;  // parity member of the row, -1 for RAID 0
};

// Maps LogicalSector of an array of DrivesCount members with SectorsPerStripe
// sectors per stripe (and ParityDelay rows per parity member for rtRAID5_HP;
// ignored by the other layouts). Raises ERangeError for a negative sector or
// a shape the layout cannot have (no members, a parity layout with fewer
// than two, a stripe or delay of 0).
TRAIDSectorPlace RAIDMapSector(TRAIDType RaidType, int32_t DrivesCount, uint32_t SectorsPerStripe,
                               uint32_t ParityDelay, int64_t LogicalSector);

// The dynamic-disk component type whose sector reading serves the layout.
int32_t RAIDComponentType(TRAIDType RaidType);

// Whether the layout's step pattern tells a member's position (bk, fw, HP).
inline bool RAIDKnowsPositions(TRAIDType t) {
    return t == TRAIDType::rtRAID5_bk || t == TRAIDType::rtRAID5_fw || t == TRAIDType::rtRAID5_HP;
}

// -1, 0 or 1 as a sorts before, with or after b.
template <class T>
int32_t RAIDSign(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// ---- configurations ----

struct TRAIDDisk {
    int32_t DiskIndex = -1;  // position in the reconstruction's drive list, -1 when missing
    TItemID DiskId;          // empty for a missing member
    int64_t Offset = 0;      // first data sector of the member on its drive
    friend bool operator==(const TRAIDDisk&, const TRAIDDisk&) = default;
};

struct TRAIDConfiguration {
    TRAIDType RaidType = TRAIDType::rtRAID0;
    uint32_t SectorsPerStripe = 0;
    uint32_t HPParityDelay = 1;
    int64_t ComponentSize = 0;
    int64_t RAIDSize = 0;
    int64_t Weight = 0;
    std::vector<TRAIDDisk> Disks;  // in member order

    int32_t DisksCount() const { return static_cast<int32_t>(Disks.size()); }
    // ComponentSize and RAIDSize from the member drives' sector counts
    // (indexed by DiskIndex): the smallest (size - Offset) over the members
    // present, rounded down to whole stripes.
    void CalcSizes(const std::vector<int64_t>& DriveSectorsCounts);
    // The member and the sector on its drive (Offset included).
    TRAIDSectorPlace MapSector(int64_t LogicalSector) const;
    friend bool operator==(const TRAIDConfiguration&, const TRAIDConfiguration&) = default;
};

// ---- scan records ----

struct TMFTFileRecord {
    uint32_t Sector = 0;
    uint32_t MFTRecordNumber = 0;
    friend bool operator==(const TMFTFileRecord&, const TMFTFileRecord&) = default;
};

struct TMFTBlock {
    uint32_t RecordSize = 0;
    uint32_t FirstNo = 0;
    uint32_t FirstSector = 0;
    uint32_t LastNo = 0;
    uint32_t LastSector = 0;
    uint32_t LastFixups = 0;
    uint32_t LastTrustLevel = 0;
    bool LastValid = false;
    friend bool operator==(const TMFTBlock&, const TMFTBlock&) = default;
};

struct THFSFileRecord {
    uint32_t Sector = 0;
    bool Valid = false;
    int32_t Level = 0;
    int32_t RecSize = 0;
    int32_t RemRecs = 0;
    uint32_t ParentID = 0;
    WideString Name;
    uint32_t TreeBlock = 0;
    friend bool operator==(const THFSFileRecord&, const THFSFileRecord&) = default;
};

struct THFSIndexRecord {
    uint32_t Sector = 0;
    uint32_t ParentID = 0;
    WideString Name;
    int32_t Level = 0;
    uint32_t TreeBlock = 0;
    // Neighbouring keys of the same index node (not owned).
    THFSIndexRecord* NextInChain = nullptr;
    THFSIndexRecord* PrevInChain = nullptr;
};

struct THFSCatBlock {
    THFSFileRecord* FirstBlock = nullptr;  // not owned
    THFSFileRecord* LastBlock = nullptr;
};

// The per-drive record lists, newest first.
using TMFTFileRecords = std::forward_list<TMFTFileRecord>;
using TMFTBlocks = std::forward_list<TMFTBlock>;
using THFSFileRecords = std::forward_list<THFSFileRecord>;
using THFSIndexRecords = std::forward_list<THFSIndexRecord>;
using THFSCatBlocks = std::forward_list<THFSCatBlock>;

// ---- deltas ----

// The step from one run of structures to the next run on the same drive.
class TDelta {
public:
    virtual ~TDelta() = default;

    virtual int32_t ClassId() const { return 0; }
    // Order by logical index: negative, 0 or positive.
    virtual int32_t Cmp_ByLogicalIndex(const TDelta& Other) const;
    // Where this delta's first structure lies against the one Shift runs of
    // Other's length after Other: negative before, 0 exactly there, positive after.
    virtual int32_t IsAfterLogicalIndex(const TDelta& Other, int64_t Shift) const;
    virtual int32_t OffsetsCount() const { return 0; }
    virtual int64_t Offset(int32_t) const { return 0; }
    virtual int32_t OffsetWeight(int32_t) const { return 0; }
    virtual bool ValidOffsetsCombination(int32_t, const TDelta&, int32_t) const { return false; }

    TDelta* FNext = nullptr;
    int64_t FdA = 0;  // logical distance in stripes
    int64_t FdB = 0;  // physical distance in stripes
    uint32_t FStripeSize = 0;
    uint32_t FFirstSector = 0;  // the earlier run
    uint32_t FLastSector = 0;
    uint32_t FNextRunSector = 0;  // first sector of the run the step reaches
    // Steps from the same run past the next runs to a later one, offered
    // where the next runs carry record numbers that other runs carry too
    // (the parity of an odd number of data stripes looks like their
    // records); a cycle whose step to the next run fails may take one.
    std::vector<std::unique_ptr<TDelta>> FSkips;
};

class TNTFSDelta : public TDelta {
public:
    int32_t ClassId() const override { return 1; }
    int32_t Cmp_ByLogicalIndex(const TDelta& Other) const override;
    int32_t IsAfterLogicalIndex(const TDelta& Other, int64_t Shift) const override;
    int32_t OffsetsCount() const override;
    int64_t Offset(int32_t i) const override;
    int32_t OffsetWeight(int32_t i) const override;
    bool ValidOffsetsCombination(int32_t i, const TDelta& Other, int32_t k) const override;

    uint32_t FirstFileID = 0;
    uint32_t LastFileID = 0;
    uint32_t RecordSize = 0;
    uint32_t LastFixups = 0;
    uint32_t LastTrustLevel = 0;
    bool LastValid = false;
};

class THFSDelta : public TDelta {
public:
    int32_t ClassId() const override { return 2; }
    int32_t Cmp_ByLogicalIndex(const TDelta& Other) const override;
    int32_t IsAfterLogicalIndex(const TDelta& Other, int64_t Shift) const override;
    int32_t OffsetsCount() const override { return 1; }
    int64_t Offset(int32_t i) const override;
    int32_t OffsetWeight(int32_t i) const override;
    bool ValidOffsetsCombination(int32_t i, const TDelta& Other, int32_t k) const override;

    uint32_t FirstTreeBlock = 0;
    uint32_t LastTreeBlock = 0;
    bool LastValid = false;
    uint32_t RecordSize = 0;
    uint32_t LastRecordSize = 0;
};

using TDeltaList = std::vector<std::unique_ptr<TDelta>>;

// ---- cycle models ----

enum class TRAIDCycleStep : uint8_t { stPeak = 0, stReg1 = 1, stPoint = 2, stReg2 = 3 };

// Checks whether the successive deltas of one drive follow one layout with
// one member count.
class TRAIDCycle {
public:
    virtual ~TRAIDCycle() = default;

    virtual int64_t GetCycleSize() const = 0;
    virtual TRAIDType RAIDType() const = 0;
    // Whether the run that starts at Sector, reached by a step (dA, dB),
    // continues the cycle; on a match the state moves on.
    virtual bool NextBlock(int64_t dA, int64_t dB, uint32_t Sector);

    uint32_t ParityDelay() const { return FParityDelay; }

    // The step state, kept while a step is tried and given back when it fails.
    struct TStepState {
        int32_t StepIndex = 0;
        TRAIDCycleStep Step = TRAIDCycleStep::stReg1;
        int64_t NextSector = 0;
        int64_t CyclesCount = 0;
        int32_t DiskIndex = -1;
        bool AfterPeak = false;
        int32_t RegIndex = 0, Reg1Cnt = 0, Reg2Cnt = 0;
    };
    virtual TStepState SaveState() const;
    virtual void RestoreState(const TStepState& State);

    TRAIDCycle* FNext = nullptr;
    TRAIDCycle* FPrev = nullptr;
    std::vector<TDelta*> FDeltas;  // accepted deltas, not owned
    TDelta* FLastDelta = nullptr;
    int64_t FCyclesCount = 0;
    int32_t FStepsPerCycle = 0;
    int32_t FStepIndex = 0;
    TRAIDCycleStep FStep = TRAIDCycleStep::stReg1;
    int64_t FdA = 0;
    int64_t FdB = 0;
    uint32_t FStripeSize = 0;
    int32_t FDrivesCount = 0;
    int32_t FDiskIndex = -1;
    int64_t FNextSector = 0;
    // After a step past runs: the first sector of the run it reached; the
    // deltas of the runs before it are not this cycle's.
    int64_t FResumeSector = -1;
    bool FPassing = false;  // passing over the delta being fed

protected:
    TRAIDCycle(int64_t dA, int64_t dB, uint32_t StripeSize, uint32_t Sector, int32_t N);
    // Whether Sector is where the next run must start.
    bool SectorFits(uint32_t Sector) const;
    void Accept(uint32_t Sector);
    // The extra sectors a peak step leaves behind it (0: no peaks).
    int64_t FPeakDeltaSectors = 0;
    uint32_t FParityDelay = 1;
    bool FAfterPeak = false;
};

// The class-level side of a cycle model: its layout, the test whether a
// delta can start it, and its virtual constructor.
struct TRAIDCycleClass {
    TRAIDType RAIDType;
    bool (*IsYours)(int64_t dA, int64_t dB, int32_t& N);
    std::unique_ptr<TRAIDCycle> (*Create)(int64_t dA, int64_t dB, uint32_t StripeSize, uint32_t Sector);
};

class TRAID0Cycle : public TRAIDCycle {
public:
    TRAID0Cycle(int64_t dA, int64_t dB, uint32_t StripeSize, uint32_t Sector);
    static bool IsYours(int64_t dA, int64_t dB, int32_t& N);
    static const TRAIDCycleClass& Class();
    int64_t GetCycleSize() const override { return FStripeSize; }
    TRAIDType RAIDType() const override { return TRAIDType::rtRAID0; }
    bool NextBlock(int64_t dA, int64_t dB, uint32_t Sector) override;
};

// The dynamic layouts: each cycle is one peak and FStepsPerCycle - 1 regular steps.
class TRAID5DynCycle : public TRAIDCycle {
public:
    int64_t GetCycleSize() const override { return int64_t{FDrivesCount} * FStripeSize; }
    bool NextBlock(int64_t dA, int64_t dB, uint32_t Sector) override;

protected:
    TRAID5DynCycle(int64_t dA, int64_t dB, uint32_t StripeSize, uint32_t Sector, int32_t N, int64_t RegA);
    int64_t FRegA;
};

class TRAID5BKDYNCycle : public TRAID5DynCycle {
public:
    TRAID5BKDYNCycle(int64_t dA, int64_t dB, uint32_t StripeSize, uint32_t Sector);
    static bool IsYours(int64_t dA, int64_t dB, int32_t& N);
    static const TRAIDCycleClass& Class();
    TRAIDType RAIDType() const override { return TRAIDType::rtRAID5_bk_dynamic; }
};

class TRAID5FWDYNCycle : public TRAID5DynCycle {
public:
    TRAID5FWDYNCycle(int64_t dA, int64_t dB, uint32_t StripeSize, uint32_t Sector);
    static bool IsYours(int64_t dA, int64_t dB, int32_t& N);
    static const TRAIDCycleClass& Class();
    TRAIDType RAIDType() const override { return TRAIDType::rtRAID5_fw_dynamic; }
};

// Layouts in which the step pattern tells the member's position.
class TRAID_WithDiskIndex_Cycle : public TRAIDCycle {
public:
    bool NextBlock(int64_t dA, int64_t dB, uint32_t Sector) override;
    virtual bool CalcDiskIndex(int32_t RegCount) = 0;
    TStepState SaveState() const override;
    void RestoreState(const TStepState& State) override;

    bool FSomeSide = false;
    int32_t FRegIndex = 0;
    int32_t FMaxReg = 0;
    int32_t FReg1Cnt = 0;
    int32_t FReg2Cnt = 0;
    int64_t FRegA = 0;
    int64_t FPointA = 0;

protected:
    TRAID_WithDiskIndex_Cycle(int64_t dA, int64_t dB, uint32_t StripeSize, uint32_t Sector, int32_t N,
                              bool SomeSide);
    bool IsPeak(int64_t dA, int64_t dB) const { return dA == FdA && dB == FdB; }
    bool IsReg(int64_t dA, int64_t dB) const { return dB == 1 && dA == FRegA; }
    bool IsPoint(int64_t dA, int64_t dB) const { return dB == 1 && dA == FPointA; }
    bool StepInnerMember(int64_t dA, int64_t dB);
    void AfterPeak();
};

class TRAID5BKCycle : public TRAID_WithDiskIndex_Cycle {
public:
    TRAID5BKCycle(int64_t dA, int64_t dB, uint32_t StripeSize, uint32_t Sector);
    static bool IsYours(int64_t dA, int64_t dB, int32_t& N);
    static const TRAIDCycleClass& Class();
    int64_t GetCycleSize() const override { return int64_t{FDrivesCount} * FStripeSize; }
    TRAIDType RAIDType() const override { return TRAIDType::rtRAID5_bk; }
    bool CalcDiskIndex(int32_t RegCount) override;
};

class TRAID5FWCycle : public TRAID_WithDiskIndex_Cycle {
public:
    TRAID5FWCycle(int64_t dA, int64_t dB, uint32_t StripeSize, uint32_t Sector);
    static bool IsYours(int64_t dA, int64_t dB, int32_t& N);
    static const TRAIDCycleClass& Class();
    int64_t GetCycleSize() const override { return int64_t{FDrivesCount} * FStripeSize; }
    TRAIDType RAIDType() const override { return TRAIDType::rtRAID5_fw; }
    bool CalcDiskIndex(int32_t RegCount) override;
};

class TRAID5HPCycle : public TRAID_WithDiskIndex_Cycle {
public:
    TRAID5HPCycle(int64_t dA, int64_t dB, uint32_t StripeSize, uint32_t Sector);
    static bool IsYours(int64_t dA, int64_t dB, int32_t& N);
    static const TRAIDCycleClass& Class();
    int64_t GetCycleSize() const override {
        return int64_t{FDrivesCount} * FParityLength * FStripeSize;
    }
    TRAIDType RAIDType() const override { return TRAIDType::rtRAID5_HP; }
    bool CalcDiskIndex(int32_t RegCount) override;

    int32_t FParityLength = 1;  // D
};

// The six cycle classes in the order they are asked.
const std::vector<const TRAIDCycleClass*>& RAIDCycleClasses();

// ---- the reconstruction ----

constexpr int32_t MAX_BLOCK_READ_SECTORS = 256;
constexpr int64_t PROGRESS_SYS_SCAN_FROM = 0;
constexpr int64_t PROGRESS_SYS_SCAN_TO = 10000000;
constexpr int64_t PROGRESS_PROBE_FROM = PROGRESS_SYS_SCAN_TO;
constexpr int64_t PROGRESS_PROBE_TO = 95000000;
constexpr int64_t PROGRESS_CFG_FROM = PROGRESS_PROBE_TO;
constexpr int64_t PROGRESS_CFG_TO = 100000000;

// The sampling of the member drives.
constexpr uint32_t TO_SCAN_AT_START = 262144;       // most sectors of the first pass per drive
constexpr uint32_t PERCENT_TO_SCAN_AT_START = 15;   // share of a drive when that is less
constexpr int32_t MAX_DISK_IN_RAID = 16;
constexpr uint32_t SYS_STRUCTS_PROBE_STEP = 16065;  // 255 x 63
constexpr uint32_t SYS_STRUCTS_PROBE_SECTORS = 64;
constexpr uint32_t SYS_STRUCTS_PROBE_LIMIT = 12428800;
constexpr uint32_t SYS_STRUCTS_SECT_PER_BUFFER = 16384;  // window of the run scans (8 MiB)
constexpr uint32_t kHFSMinCatalogNodeDataSectors = 8;
constexpr uint32_t HFS_MAX_CATALOG_NODES = 4000000;

// Whether a 512-byte sector starts an NTFS FILE record that carries its own
// record number (update-sequence offset of at least 48); V bounds the volume.
bool IsRAIDFileRecordStart(const uint8_t* Sector, int64_t V);
// Whether Buffer (SectorsCount sectors) starts with HFS+ catalog data: two
// consecutive valid leaf or index records at an even offset of its first
// sector.
bool IsHFSBlock(const uint8_t* Buffer, int32_t SectorsCount, int64_t V);
// The deltas between successive runs of one drive (Blocks in any order),
// appended to Out in ascending order of the earlier run's sector.
void GetNTFSDeltas(const TMFTBlocks& Blocks, TDeltaList& Out);
// The same over Runs in ascending sector order; Claimed[k] marks a run whose
// record numbers another run also carries: the step to such a run comes
// with the steps past it (TDelta::FSkips).
void GetNTFSDeltas(const std::vector<TMFTBlock>& Runs, const std::vector<bool>& Claimed, TDeltaList& Out);
// The runs of every drive (Blocks per drive) in ascending sector order, and
// per run whether a run elsewhere carries any of its record numbers. On a
// drive with such runs, a claimed run that crosses a stripe boundary of the
// drive (its most common stripe guess and phase) is cut there (a parity
// stripe cut short in its numbers joins a data stripe next to it), and runs
// that share a stripe with another run are dropped.
void ClaimedRuns(const std::vector<TMFTBlocks>& Blocks, std::vector<std::vector<TMFTBlock>>& Runs,
                 std::vector<std::vector<bool>>& Claimed);
void GetHFSDeltas(const THFSCatBlocks& Blocks, TDeltaList& Out);

// A disk stream that seeks as if the drive were FakeSize bytes long, so that
// a scan of a member's first sectors accepts structures that point past the
// member's end; reads past the real end give nothing.
class TFakeStream : public TDiskStream {
public:
    TFakeStream(TDrives* Drives, int64_t FakeSize, int32_t DiskIndex);
    int64_t Read64(void* Buffer, int64_t Count) override;
    int64_t Seek64(int64_t Offset, uint16_t Origin) override;

    int64_t FFakeSize;

private:
    int64_t FPosition = 0;
};

// One drive's part in a hypothesis: the deltas of the cycles that drive
// completed with one member position.
struct TDiskIndexRecord {
    int32_t DiskNo = 0;       // drive position in the reconstruction
    int32_t RAIDDiskNo = -1;  // member position, -1 unknown
    bool HasLinks = false;
    int64_t DeltasWeight = 0;
    std::vector<TDelta*> Deltas;  // accepted deltas in feeding order (not owned)
    std::vector<TDelta*> Index;   // working array of the configuration search
};

// ---- links and member offsets ----

class TLinkNode;

// A drive at a member position whose data would begin at Offset (taken
// modulo the layout's cycle), with the evidence for it.
class TOffsetNode : public TAVLNode {
public:
    TOffsetNode(int32_t ARaidDisk, int32_t ADisk, uint32_t AOffset)
        : RaidDisk(ARaidDisk), Disk(ADisk), Offset(AOffset) {}
    // Order: RaidDisk, then Disk, then Offset.
    int32_t Compare(TAVLNode* Node) override;

    int32_t RaidDisk;
    int32_t Disk;
    uint32_t Offset;
    int64_t Weight = 0;
    std::vector<TLinkNode*> LinksToThisNode;    // not owned
    std::vector<TLinkNode*> LinksFromThisNode;  // not owned
};

// Two offset nodes that the structures on their drives tie together, and
// the distance of their data offsets (second minus first).
class TLinkNode : public TAVLNode {
public:
    TLinkNode(TOffsetNode* From, TOffsetNode* To, int64_t Delta) : FromDisk(From), ToDisk(To), DeltaOffset(Delta) {}
    // Order: FromDisk, ToDisk (by node order), DeltaOffset.
    int32_t Compare(TAVLNode* Node) override;

    TOffsetNode* FromDisk;
    TOffsetNode* ToDisk;
    int64_t DeltaOffset;
    int64_t Weight = 0;
    int64_t Count = 0;
};

// One member of a kept configuration.
struct TConfigMember {
    int32_t Disk = -1;
    int64_t Offset = 0;
    friend bool operator==(const TConfigMember&, const TConfigMember&) = default;
};

struct TConfigRecord {
    std::vector<TConfigMember> Cfg;  // per member position
    int32_t DisksCount = 0;          // members present
    int64_t Weight = 0;
    int64_t LinksCount = 0;
    TConfigRecord* Next = nullptr;
    TConfigRecord* Prev = nullptr;
};

// The member offsets of one hypothesis, the links between them and the
// configurations (chains of linked members) kept for it, best first.
class TOffsetsAVLTree : public TAVLTree {
public:
    TOffsetsAVLTree(TRAIDType RaidType, int32_t DisksCount, uint32_t StripeSize, uint32_t ParityDelay,
                    int32_t MaxDiskNumber);
    ~TOffsetsAVLTree() override;

    // The node (RaidDisk, Disk, Offset), made when missing; Weight is added.
    TOffsetNode* AddOffset(int32_t RaidDisk, int32_t Disk, uint32_t Offset, int64_t Weight);
    // Adds both weights to the two offset nodes and to their link.
    void AddLink(int32_t FromRaidDisk, int32_t FromDisk, uint32_t FromOffset, int64_t FromWeight, int32_t ToRaidDisk,
                 int32_t ToDisk, uint32_t ToOffset, int64_t ToWeight, int64_t DeltaOffset);
    // Lists every link with its two nodes and every node under its member position.
    void IndexNodes();
    // Chains of linked members, then one-member configurations.
    void FindConfigs();
    // Adds the chain in FCurConfig (a full list keeps the better ones).
    void AddCurConfig(int32_t Members, int64_t LinksCount, int64_t Weight);
    // Inserts a configuration record by rank; the list keeps at most FMaxConfigs.
    void InsertConfig(std::unique_ptr<TConfigRecord> Record);
    // Rewrites every kept configuration into the canonical form of the layout.
    void NormalizeConfigs();
    // Removes every configuration that a better one contains.
    void CleanupConfigs();
    // The kept configurations, best first.
    std::vector<const TConfigRecord*> Configs() const;

    TRAIDType FRaidType;
    int32_t FRaidDisksCount;
    uint32_t FStripeSize;
    uint32_t FParityDelay;
    int32_t FMaxDiskNumber;
    int32_t FMaxConfigs;
    TConfigRecord* FConfigs = nullptr;
    TConfigRecord* FConfigsLast = nullptr;
    int32_t FConfigsCount = 0;
    TAVLTree FDiskLinks;
    int64_t FRaidCycleSectors;
    struct TCurMember {
        TOffsetNode* Node = nullptr;
        TLinkNode* Link = nullptr;
    };
    std::vector<TCurMember> FCurConfig;
    std::vector<bool> FCurUsedDrives;
    std::vector<std::vector<TOffsetNode*>> OffsetsIndex;
    // Work left to the chain search (a node visited and its links): a bound
    // against link graphs that branch at every member.
    int64_t FSearchBudget = 0;

private:
    void ProcessConfigs(TOffsetNode* Node, int32_t Members);
    void RemoveConfig(TConfigRecord* Record);
    void NormalizeConfig(TConfigRecord& Record) const;
    bool Contains(const TConfigRecord& P, const TConfigRecord& Q) const;
};

// One hypothesis: a layout with its stripe size, member count and parity
// delay, and the evidence the drives gave for it.
class TRAIDCfgNode : public TAVLNode {
public:
    TRAIDCfgNode(TRAIDType Type, uint32_t Stripe, int32_t Disks, uint32_t Delay)
        : RaidType(Type), SectorsPerStripe(Stripe), DisksCount(Disks), HPParityDelay(Delay) {}
    // Key order: RaidType, SectorsPerStripe, DisksCount, HPParityDelay.
    int32_t Compare(TAVLNode* Node) override;
    // The record of drive DiskNo at member position RAIDDiskNo, made when missing.
    TDiskIndexRecord& DiskRecord(int32_t DiskNo, int32_t RAIDDiskNo);
    // The accepted deltas of Record whose dB is the node's FdB.
    int64_t PeakDeltasCount(const TDiskIndexRecord& Record) const;
    // The progress steps the configuration search reports for this node.
    int64_t CalcMaxProgress() const;

    TRAIDType RaidType;
    uint32_t SectorsPerStripe;
    int32_t DisksCount;
    uint32_t HPParityDelay;
    int64_t FCycleWeight = 0;  // cycle size of the starting cycle
    int64_t FdB = 0;           // dB of the starting delta
    int64_t DeltasWeight = 0;
    std::vector<TDiskIndexRecord> DiskIndexes;
    std::unique_ptr<TOffsetsAVLTree> DiskOffsets;

    // The cycle size: N x S, for HP N x D x S, for RAID 0 S.
    int64_t CycleSectors() const;
    // Links the drives, finds and ranks the configurations of this
    // hypothesis into DiskOffsets. Step(n) reports n progress steps and
    // answers false to stop (cancel).
    bool CalcDiskConfigs(int32_t DrivesCount, const std::function<bool(int64_t)>& Step);

private:
    bool CalcDisksLinks(TDiskIndexRecord& A, int32_t J, TDiskIndexRecord& B, int32_t T,
                        const std::function<bool(int64_t)>& Step);
    void CalcDisksOffsets(TDiskIndexRecord& Record);
};

// The configuration search's working tree: the active cycle models of the
// drive being fed and the hypotheses their completed cycles support.
class TRAIDCfgsTree {
public:
    TRAIDCfgsTree();
    virtual ~TRAIDCfgsTree();
    TRAIDCfgsTree(const TRAIDCfgsTree&) = delete;
    TRAIDCfgsTree& operator=(const TRAIDCfgsTree&) = delete;

    // Offers one delta of drive DiskIndex (a reconstruction position) to the
    // cycle models.
    void NextDelta(int32_t DiskIndex, TDelta* Delta);
    // Ends every active cycle, adding those that completed a cycle.
    void FlushAll();
    // Flushes all cycles, then runs the configuration search over the
    // hypotheses, reporting through FOnProgress from RangeFrom to RangeTo of
    // PROGRESS_CFG_TO. False when cancelled.
    bool StopAndCalcConfigs(int64_t RangeFrom, int64_t RangeTo);
    // The hypothesis with the key, or nullptr.
    TRAIDCfgNode* FindNode(TRAIDType Type, uint32_t Stripe, int32_t Disks, uint32_t Delay) const;
    // The hypotheses in key order.
    std::vector<TRAIDCfgNode*> Nodes() const;
    int32_t ActiveCyclesCount() const { return static_cast<int32_t>(FCurCheckers.size()); }

    int32_t FLastDiskIndex = -1;
    uint32_t FLastStripeSize = 0;
    const std::vector<const TRAIDCycleClass*>& FCheckers;
    std::vector<std::unique_ptr<TRAIDCycle>> FCurCheckers;  // newest first
    TEngineProgress FOnProgress;
    int64_t FMaxProgress = 0;
    int64_t FCurProgress = 0;
    int64_t FTotalMaxProgress = PROGRESS_CFG_TO;
    int64_t FProgressRangeFrom = 0;
    int64_t FProgressRangeTo = 0;
    double FProgressK = 0;
    bool FCanceled = false;
    TAVLTree Tree;

private:
    void FlushCycle(TRAIDCycle& Cycle);
    void ReportProgress();
    int64_t FLastReported = -1;
};

class TRAIDReconstruction : public TAbstractRAIDReconstruction {
    QN_STATIC_CLASS(TRAIDReconstruction, TAbstractRAIDReconstruction, CLSCD_RAIDReconstruction, 0,
                    "RAID Reconstruction")
    struct TDriveEntry {
        TItemID id;
        int64_t SectorsCount = 0;
        friend bool operator==(const TDriveEntry&, const TDriveEntry&) = default;
    };

    TRAIDReconstruction();
    ~TRAIDReconstruction() override;

    TItemID GetDriveId(int32_t Index) const override;
    int32_t GetDrivesCount() const override { return static_cast<int32_t>(FDrives.size()); }
    const TRAIDConfiguration* GetConfig(int32_t Index) const override;
    int32_t GetConfigsCount() const override { return static_cast<int32_t>(FConfigs.size()); }
    bool ScanDrives(TDrives& Drives, const std::vector<int32_t>& DiskIndexes, int32_t MaxDrivesCnt,
                    TEngineProgress OnProgress) override;
    bool FindConfigurations(TEngineProgress OnProgress) override;
    void ClearTemporaryData() override;
    void ClearConfigs();
    void Clear() override;

    void SaveToStream(TStream& Stream) override;
    // Reads everything first; on an error the reconstruction's own data is
    // left as it was.
    void LoadFromStream(TStream& Stream, const TOnGetClassVersion& OnGetVersion) override;

    // Reports FProgressStep and FProgress through FOnProgress.
    void DoOnProgress();
    // Count sectors of drive DiskIndex (a drive-tree position) from Sector
    // into Buffer, in pieces of at most MAX_BLOCK_READ_SECTORS with the
    // reconstruction's cancel flag; a failed piece is read again sector by
    // sector, unreadable sectors as zeros. False when cancelled.
    bool ReadSectors(TDrives& Drives, int32_t DiskIndex, uint32_t Sector, uint32_t Count, void* Buffer);
    // Count logical 512-byte sectors of the array Config describes, its
    // members being this reconstruction's drives. A member that is missing
    // (no drive, or one the tree no longer has) of a parity layout is rebuilt
    // from the others; false when that cannot be done, when a sector lies
    // past the array, or when cancelled.
    bool ReadArraySectors(TDrives& Drives, const TRAIDConfiguration& Config, int64_t Sector, uint32_t Count,
                          void* Buffer);

    // The volume bound of every structure check: the smallest drive times
    // the larger of the allowed member count and the number of drives.
    int64_t VolumeBound() const;
    // The first pass: a scan of each drive's first sectors (step 72).
    void ScanFirstSectors(TDrives& Drives, const std::vector<int32_t>& DiskIndexes);
    // The second pass: probes every SYS_STRUCTS_PROBE_STEP sectors and run
    // scans where a probe hits (step 71).
    void ProbeSysStructs(TDrives& Drives, const std::vector<int32_t>& DiskIndexes);
    // Run scans over 8 MiB windows around Sector of drive DiskIndex (a
    // drive-tree position); answer the next sector to probe.
    uint32_t ScanNTFSBlock(TDrives& Drives, int32_t DiskIndex, uint32_t Sector, int64_t V, TMFTBlocks& Blocks,
                           TMFTFileRecords& Records);
    uint32_t ScanHFSBlock(TDrives& Drives, int32_t DiskIndex, uint32_t Sector, int64_t V,
                          THFSFileRecords& FileRecords, THFSIndexRecords& IndexRecords);
    // The configurations of every hypothesis, ranked by weight, highest first.
    void FillConfigurationsList();
    // Node numbers of the catalog nodes from the index keys of all drives,
    // then each drive's runs of consecutive nodes.
    void FindHFSTreeBlocks();

    // The scan adapters of the first pass; unset: the scan adapters of the
    // registered file-system adapters.
    std::optional<TScanAdapterClasses> FirstPassAdapters;

    int64_t FMinSectorsCnt = 0;
    int32_t FMaxDrivesCnt = 0;
    std::vector<TDriveEntry> FDrives;
    std::vector<TMFTFileRecords> FMFTFileRecords;
    std::vector<TMFTBlocks> FMFTBlocks;
    std::vector<THFSFileRecords> FHFSFileRecords;
    std::vector<THFSIndexRecords> FHFSIndexRecords;
    std::vector<THFSCatBlocks> FHFSBlocks;
    std::vector<TDeltaList> FDeltas;
    std::unique_ptr<TRAIDCfgsTree> FCfgsTree;
    std::vector<std::unique_ptr<TRAIDConfiguration>> FConfigs;

    TEngineProgress FOnProgress;
    int32_t FProgressStep = 0;
    double FProgress = 0;
    bool FCanceled = false;
    int64_t FSysScanMax = 0;
    int64_t FSysScanLast = 0;

private:
    void LoadOwnData(TStream& Stream, const TOnGetClassVersion& OnGetVersion);
    // Adds one sub-step of the configuration search to FProgress and reports.
    void ConfigSubStep();
    double FSubStep = 0;
};

// The persistent classes of this library (TRAIDReconstruction), registered once.
void RegisterRAIDClasses();
