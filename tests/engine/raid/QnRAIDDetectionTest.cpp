// The feeding side of the layout detection: runs of FILE records become
// deltas, the deltas of each drive go through the cycle models, completed
// cycles become weighted hypotheses; progress and cancel of the search.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "engine/raid/QnRAIDReconstruction.h"

namespace {

TMFTBlock MFTRun(uint32_t FirstSector, uint32_t FirstNo, uint32_t Records, uint32_t RecordSize = 2) {
    TMFTBlock b;
    b.RecordSize = RecordSize;
    b.FirstNo = FirstNo;
    b.FirstSector = FirstSector;
    b.LastNo = FirstNo + Records - 1;
    b.LastSector = FirstSector + (Records - 1) * RecordSize;
    b.LastFixups = RecordSize;
    b.LastTrustLevel = RecordSize;
    b.LastValid = true;
    return b;
}

// The runs an MFT of Records records of RecordSize sectors, laid from the
// array's first sector, leaves on member Member of a layout.
TMFTBlocks MemberRuns(TRAIDType Type, int32_t N, uint32_t S, uint32_t D, int32_t Member, uint32_t Records,
                      uint32_t RecordSize = 2) {
    std::vector<TMFTBlock> runs;
    for (uint32_t no = 0; no < Records; ++no) {
        const TRAIDSectorPlace p = RAIDMapSector(Type, N, S, D, int64_t{no} * RecordSize);
        if (p.Member != Member) continue;
        const uint32_t sector = uint32_t(p.MemberSector);
        if (!runs.empty() && runs.back().LastNo + 1 == no && runs.back().LastSector + RecordSize == sector) {
            runs.back().LastNo = no;
            runs.back().LastSector = sector;
        } else {
            runs.push_back(MFTRun(sector, no, 1, RecordSize));
        }
    }
    TMFTBlocks list;
    for (const TMFTBlock& b : runs) list.push_front(b);  // newest first, as the scan keeps them
    return list;
}

using Key = std::tuple<TRAIDType, uint32_t, int32_t, uint32_t>;

// The hypotheses and their weights after feeding the deltas of each drive.
std::map<Key, int64_t> Feed(const std::vector<TMFTBlocks>& Drives, std::vector<TDeltaList>& Deltas) {
    TRAIDCfgsTree tree;
    Deltas.resize(Drives.size());
    for (size_t i = 0; i < Drives.size(); ++i) {
        GetNTFSDeltas(Drives[i], Deltas[i]);
        for (auto& d : Deltas[i]) tree.NextDelta(int32_t(i), d.get());
    }
    tree.FlushAll();
    EXPECT_EQ(tree.ActiveCyclesCount(), 0);
    std::map<Key, int64_t> nodes;
    for (const TRAIDCfgNode* n : tree.Nodes()) {
        int64_t perDrive = 0;
        for (const TDiskIndexRecord& r : n->DiskIndexes) perDrive += r.DeltasWeight;
        EXPECT_EQ(perDrive, n->DeltasWeight);
        nodes[{n->RaidType, n->SectorsPerStripe, n->DisksCount, n->HPParityDelay}] = n->DeltasWeight;
    }
    return nodes;
}

struct TDeltaSeen {
    int64_t dA, dB;
    uint32_t Stripe, FirstSector, LastSector, FirstNo, LastNo;
    friend bool operator==(const TDeltaSeen&, const TDeltaSeen&) = default;
};

std::vector<TDeltaSeen> Seen(const TDeltaList& Deltas) {
    std::vector<TDeltaSeen> out;
    for (const auto& d : Deltas) {
        const auto& n = static_cast<const TNTFSDelta&>(*d);
        out.push_back({n.FdA, n.FdB, n.FStripeSize, n.FFirstSector, n.FLastSector, n.FirstFileID, n.LastFileID});
    }
    return out;
}

// The cases of one table: runs of one drive, the deltas they give and the
// hypotheses the deltas support.
TEST(RAIDDetectionFeeding, RunsDeltasAndHypotheses) {
    struct Case {
        const char* Name;
        std::vector<TMFTBlock> Runs;
        std::vector<TDeltaSeen> Deltas;       // empty: not compared
        std::map<Key, int64_t> Hypotheses;
    };
    const Key raid0x2{TRAIDType::rtRAID0, 128, 2, 1};
    std::vector<Case> cases;
    {
        // Two members, 64 KiB stripes, 1 KiB records: member 0 holds stripes
        // 0, 2, 4 ... of 64 records each, one stripe after the other.
        Case c{"raid0 two members", {}, {}, {}};
        for (uint32_t k = 0; k < 8; ++k) c.Runs.push_back(MFTRun(128 * k, 128 * k, 64));
        for (uint32_t k = 0; k < 7; ++k) c.Deltas.push_back({2, 1, 128, 128 * k, 128 * k + 126, 128 * k, 128 * k + 63});
        c.Hypotheses[raid0x2] = 128 * 3;  // seven steps: three full cycles of two
        cases.push_back(c);
    }
    // A run of 64 two-sector records spans 127 sectors from its first to its
    // last record: the stripe guess is 128, 64 records a stripe.
    cases.push_back({"127 sectors give 128",
                     {MFTRun(1000, 0, 64), MFTRun(1128, 128, 64)},
                     {{2, 1, 128, 1000, 1126, 0, 63}},
                     {}});
    // The next run 192 sectors on with a 128-sector guess: two deltas of 64
    // sectors, the steps of a three-member forward dynamic array.
    cases.push_back({"192 sectors split",
                     {MFTRun(0, 0, 64), MFTRun(192, 160, 32)},
                     {{1, 1, 64, 0, 63, 0, 31}, {5, 2, 64, 64, 126, 32, 63}},
                     {}});
    // Four members: three matching steps are not one full cycle of four.
    cases.push_back({"raid0 short of a cycle",
                     {MFTRun(0, 0, 64), MFTRun(128, 256, 64), MFTRun(256, 512, 64), MFTRun(384, 768, 64)},
                     {},
                     {}});
    cases.push_back({"raid0 one full cycle",
                     {MFTRun(0, 0, 64), MFTRun(128, 256, 64), MFTRun(256, 512, 64), MFTRun(384, 768, 64), MFTRun(512, 1024, 64)},
                     {},
                     {{Key{TRAIDType::rtRAID0, 128, 4, 1}, 128}}});
    // The cycle stops at a run one stripe off; the steps before it were too few.
    cases.push_back({"raid0 broken by a gap",
                     {MFTRun(0, 0, 64), MFTRun(128, 128, 64), MFTRun(384, 256, 64), MFTRun(512, 384, 64)},
                     {},
                     {}});
    // Numbers that go backwards or repeat give steps of nothing.
    cases.push_back({"numbers backwards",
                     {MFTRun(0, 900, 64), MFTRun(128, 800, 64), MFTRun(256, 800, 64), MFTRun(384, 700, 64), MFTRun(512, 600, 64)},
                     {{0, 0, 128, 0, 126, 900, 963},
                      {0, 0, 128, 128, 254, 800, 863},
                      {0, 0, 128, 256, 382, 800, 863},
                      {0, 0, 128, 384, 510, 700, 763}},
                     {}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TMFTBlocks blocks;
        for (const TMFTBlock& b : c.Runs) blocks.push_front(b);
        std::vector<TDeltaList> deltas;
        const std::map<Key, int64_t> nodes = Feed({blocks}, deltas);
        if (!c.Deltas.empty()) {
            EXPECT_EQ(Seen(deltas[0]), c.Deltas);
        }
        EXPECT_EQ(nodes, c.Hypotheses);
    }
}

// All members of every layout fed in turn: the true layout, stripe size and member count carry the largest
// weight.
TEST(RAIDDetectionFeeding, TrueLayoutWeighsMost) {
    const TRAIDType types[] = {TRAIDType::rtRAID0,           TRAIDType::rtRAID5_bk,
                               TRAIDType::rtRAID5_fw,        TRAIDType::rtRAID5_bk_dynamic,
                               TRAIDType::rtRAID5_fw_dynamic, TRAIDType::rtRAID5_HP};
    for (const TRAIDType type : types) {
        for (const int32_t n : {3, 4, 5}) {
            const uint32_t s = 128;
            const uint32_t d = type == TRAIDType::rtRAID5_HP ? 2 : 1;
            SCOPED_TRACE(testing::Message() << "type " << int(type) << " N " << n);
            std::vector<TMFTBlocks> members;
            for (int32_t m = 0; m < n; ++m) members.push_back(MemberRuns(type, n, s, d, m, 64 * 8 * 6 * n));
            std::vector<TDeltaList> deltas;
            const std::map<Key, int64_t> nodes = Feed(members, deltas);
            const Key truth{type, s, n, d};
            ASSERT_TRUE(nodes.count(truth));
            for (const auto& [key, weight] : nodes) {
                if (key == truth) continue;
                // Three members: the step patterns of bk and bk_dynamic (and
                // of fw and fw_dynamic) are the same on every member.
                const bool twin = n == 3 && std::get<2>(key) == 3 &&
                                  std::abs(int(std::get<0>(key)) - int(type)) == 2 && type != TRAIDType::rtRAID0 &&
                                  type != TRAIDType::rtRAID5_HP && std::get<0>(key) != TRAIDType::rtRAID5_HP;
                if (twin) {
                    EXPECT_LE(weight, nodes.at(truth));
                } else {
                    EXPECT_LT(weight, nodes.at(truth)) << int(std::get<0>(key)) << " N " << std::get<2>(key);
                }
            }
        }
    }
}

// The runs each member of a layout holds of an MFT of Records two-sector
// records that starts at array sector Start. With Parity, a parity stripe
// holds the XOR of its row's records, which for an odd number of FILE
// records is a FILE record again, numbered with the XOR of their numbers.
std::vector<TMFTBlocks> ArrayRuns(TRAIDType Type, int32_t N, uint32_t S, uint32_t D, uint32_t Start,
                                  uint32_t Records, bool Parity) {
    std::vector<std::map<uint32_t, std::pair<uint32_t, int32_t>>> at(static_cast<size_t>(N));  // sector -> (number, count)
    for (uint32_t no = 0; no < Records; ++no) {
        const TRAIDSectorPlace p = RAIDMapSector(Type, N, S, D, int64_t{Start} + 2 * int64_t{no});
        at[size_t(p.Member)][uint32_t(p.MemberSector)] = {no, 1};
        if (!Parity || p.ParityMember < 0) continue;
        auto& x = at[size_t(p.ParityMember)][uint32_t(p.MemberSector)];
        x.first ^= no;
        ++x.second;
    }
    std::vector<TMFTBlocks> members(static_cast<size_t>(N));
    for (int32_t m = 0; m < N; ++m) {
        std::vector<TMFTBlock> runs;
        for (const auto& [sector, record] : at[size_t(m)]) {
            const auto [no, count] = record;
            if (count % 2 == 0) continue;  // an even count leaves no "FILE"
            if (!runs.empty() && runs.back().LastNo + 1 == no && runs.back().LastSector + 2 == sector) {
                runs.back().LastNo = no;
                runs.back().LastSector = sector;
            } else {
                runs.push_back(MFTRun(sector, no, 1));
            }
        }
        for (const TMFTBlock& b : runs)
            if (b.LastNo > b.FirstNo) members[size_t(m)].push_front(b);
    }
    return members;
}

// The hypotheses the runs of every drive give through the claims check.
std::map<Key, int64_t> FeedClaimed(const std::vector<TMFTBlocks>& Drives) {
    std::vector<std::vector<TMFTBlock>> runs;
    std::vector<std::vector<bool>> claimed;
    ClaimedRuns(Drives, runs, claimed);
    std::vector<TDeltaList> deltas(Drives.size());
    TRAIDCfgsTree tree;
    for (size_t i = 0; i < Drives.size(); ++i) {
        GetNTFSDeltas(runs[i], claimed[i], deltas[i]);
        for (auto& d : deltas[i]) tree.NextDelta(int32_t(i), d.get());
    }
    tree.FlushAll();
    std::map<Key, int64_t> nodes;
    for (const TRAIDCfgNode* n : tree.Nodes())
        nodes[{n->RaidType, n->SectorsPerStripe, n->DisksCount, n->HPParityDelay}] = n->DeltasWeight;
    return nodes;
}

// Three data stripes a row: the parity stripes look like runs of FILE
// records whose numbers data stripes elsewhere carry. Fed as they are they
// break every cycle; through the claims check the true layout weighs most.
// With an MFT that starts inside a stripe the parity stripes break in two
// runs, one of which joins the data stripe next to it; those are cut and
// dropped, and the hypotheses are those of the members without parity.
TEST(RAIDDetectionFeeding, ParityRecordsOfOddRowsArePassedOver) {
    struct Case {
        TRAIDType Type;
        uint32_t S, D, Start;
    };
    const std::vector<Case> cases = {
        {TRAIDType::rtRAID5_bk, 64, 1, 0},           {TRAIDType::rtRAID5_bk, 64, 1, 40},
        {TRAIDType::rtRAID5_fw, 128, 1, 0},          {TRAIDType::rtRAID5_fw, 128, 1, 200},
        {TRAIDType::rtRAID5_bk_dynamic, 64, 1, 0},   {TRAIDType::rtRAID5_bk_dynamic, 64, 1, 24},
        {TRAIDType::rtRAID5_fw_dynamic, 32, 1, 0},   {TRAIDType::rtRAID5_fw_dynamic, 32, 1, 8},
        {TRAIDType::rtRAID5_HP, 32, 2, 0},           {TRAIDType::rtRAID5_HP, 32, 2, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.Type) << " S " << c.S << " start " << c.Start);
        const uint32_t records = 3 * c.S * 40;
        const Key truth{c.Type, c.S, 4, c.D};
        const std::vector<TMFTBlocks> withParity = ArrayRuns(c.Type, 4, c.S, c.D, c.Start, records, true);
        std::vector<TDeltaList> deltas;
        EXPECT_EQ(Feed(withParity, deltas).count(truth), 0u);
        const std::map<Key, int64_t> nodes = FeedClaimed(withParity);
        ASSERT_TRUE(nodes.count(truth));
        for (const auto& [key, weight] : nodes) {
            if (key == truth) continue;
            EXPECT_LT(weight, nodes.at(truth)) << int(std::get<0>(key)) << " N " << std::get<2>(key);
        }
        if (c.Start % c.S != 0) {
            deltas.clear();
            EXPECT_EQ(nodes, Feed(ArrayRuns(c.Type, 4, c.S, c.D, c.Start, records, false), deltas));
        }
    }
    // Without parity nothing is claimed: the runs and hypotheses are those
    // of the plain feeding, and a run of fresh numbers still breaks a cycle.
    std::vector<TMFTBlocks> plain = ArrayRuns(TRAIDType::rtRAID0, 4, 64, 1, 40, 4 * 32 * 40, true);
    plain[2].push_front(MFTRun(64 * 23 + 8, 90000, 8));
    std::vector<std::vector<TMFTBlock>> runs;
    std::vector<std::vector<bool>> claimed;
    ClaimedRuns(plain, runs, claimed);
    for (size_t m = 0; m < plain.size(); ++m) {
        EXPECT_EQ(runs[m].size(), size_t(std::distance(plain[m].begin(), plain[m].end())));
        EXPECT_THAT(claimed[m], testing::Each(false));
    }
    std::vector<TDeltaList> deltas;
    const std::map<Key, int64_t> nodes = FeedClaimed(plain);
    EXPECT_EQ(nodes, Feed(plain, deltas));
    const Key raid0{TRAIDType::rtRAID0, 64, 4, 1};
    deltas.clear();
    EXPECT_LT(nodes.at(raid0), Feed(ArrayRuns(TRAIDType::rtRAID0, 4, 64, 1, 40, 4 * 32 * 40, true), deltas).at(raid0));
}

TEST(RAIDDetectionFeeding, MaxProgressOfAHypothesis) {
    TNTFSDelta peak, regular;
    peak.FdB = 2;
    regular.FdB = 1;
    const auto record = [](int32_t Disk, int32_t Position, std::vector<TDelta*> Deltas) {
        TDiskIndexRecord r;
        r.DiskNo = Disk;
        r.RAIDDiskNo = Position;
        r.Deltas = std::move(Deltas);
        return r;
    };
    // Member positions known: a record of unknown position pairs with every
    // other record, a known one with those of unknown or higher position.
    TRAIDCfgNode bk(TRAIDType::rtRAID5_bk, 128, 4, 1);
    bk.FdB = 2;
    bk.DiskIndexes = {record(0, -1, {&peak, &peak, &regular}), record(1, 1, {&peak, &peak, &peak}),
                      record(2, 2, {&peak, &regular})};
    EXPECT_EQ(bk.CalcMaxProgress(), (2 + 3 + 1) + 2 * 2 + 3 * 2 + 1 * 1);
    // RAID 0 and the dynamic layouts: every pair of positions of every other drive.
    TRAIDCfgNode raid0(TRAIDType::rtRAID0, 128, 3, 1);
    raid0.FdB = 1;
    raid0.DiskIndexes = {record(0, -1, {&regular, &regular}), record(1, -1, {&regular}), record(2, -1, {&regular})};
    EXPECT_EQ(raid0.CalcMaxProgress(), 4 + 4 * 2 * 3);
}

// A reconstruction with runs of two RAID 0 members: the search reports only
// step 73, from its band's start to its end, and a cancel empties it.
TEST(RAIDDetectionFeeding, SearchProgressAndCancel) {
    auto r = NewStatic<TRAIDReconstruction>();
    for (int32_t m = 0; m < 2; ++m) {
        r->FDrives.push_back({TItemID{uint8_t(m)}, 1 << 20});
        r->FMFTBlocks.push_back(MemberRuns(TRAIDType::rtRAID0, 2, 128, 1, m, 64 * 40));
    }
    r->FMFTFileRecords.resize(2);
    r->FHFSFileRecords.resize(2);
    r->FHFSIndexRecords.resize(2);
    std::vector<int64_t> positions;
    bool cancelAt95 = false;
    const TEngineProgress progress = [&](int32_t step, int64_t max, int64_t pos, const std::string&, bool& cancel) {
        EXPECT_EQ(step, EP_RAID_SEARCHING_CONFIGURATIONS);
        EXPECT_EQ(max, PROGRESS_CFG_TO);
        positions.push_back(pos);
        if (cancelAt95 && pos >= 95500000) cancel = true;
    };
    ASSERT_TRUE(r->FindConfigurations(progress));
    ASSERT_FALSE(positions.empty());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions.front(), PROGRESS_CFG_FROM);
    EXPECT_EQ(positions.back(), PROGRESS_CFG_TO);
    EXPECT_NE(r->FCfgsTree->FindNode(TRAIDType::rtRAID0, 128, 2, 1), nullptr);

    positions.clear();
    cancelAt95 = true;
    EXPECT_FALSE(r->FindConfigurations(progress));
    EXPECT_EQ(r->ConfigsCount(), 0);
    EXPECT_EQ(r->FCfgsTree->Nodes().size(), 0u);
    EXPECT_LE(positions.back(), 95500000 + 1);

    // A cancel inside the link search of a hypothesis.
    positions.clear();
    cancelAt95 = false;
    bool inside = false;
    const TEngineProgress late = [&](int32_t, int64_t, int64_t pos, const std::string&, bool& cancel) {
        positions.push_back(pos);
        if (pos > 95500000 && pos < PROGRESS_CFG_TO) inside = cancel = true;
    };
    EXPECT_FALSE(r->FindConfigurations(late));
    EXPECT_TRUE(inside);
    EXPECT_EQ(r->ConfigsCount(), 0);
    EXPECT_LT(positions.back(), PROGRESS_CFG_TO);
    ASSERT_TRUE(r->FindConfigurations(nullptr));
    EXPECT_GT(r->ConfigsCount(), 0);
}

// The runs of a member whose data begins Offset sectors into its drive.
TMFTBlocks Shifted(TMFTBlocks Runs, uint32_t Offset) {
    for (TMFTBlock& b : Runs) {
        b.FirstSector += Offset;
        b.LastSector += Offset;
    }
    return Runs;
}

// A reconstruction whose drive i has the runs Runs[i] and Sectors[i]
// sectors (ids 0, 1, ...), its configurations found.
std::unique_ptr<TRAIDReconstruction> FindIn(std::vector<TMFTBlocks> Runs, const std::vector<int64_t>& Sectors) {
    auto r = NewStatic<TRAIDReconstruction>();
    for (size_t i = 0; i < Runs.size(); ++i) r->FDrives.push_back({TItemID{uint8_t(i)}, Sectors.at(i)});
    r->FMFTBlocks = std::move(Runs);
    r->FMFTFileRecords.resize(r->FDrives.size());
    r->FHFSFileRecords.resize(r->FDrives.size());
    r->FHFSIndexRecords.resize(r->FDrives.size());
    EXPECT_TRUE(r->FindConfigurations(nullptr));
    return r;
}

struct TTruth {
    TRAIDType Type;
    int32_t N;
    uint32_t S, D;
    std::vector<uint32_t> Offsets;  // per drive
    std::vector<int32_t> Order;     // member position of each drive
    int32_t Withheld = -1;          // a drive left out of the reconstruction
};

constexpr int64_t kDriveSectors = 1 << 22;

// A reconstruction over the members of the case (the withheld one left
// out), its configurations found.
std::unique_ptr<TRAIDReconstruction> FindTruth(const TTruth& C) {
    const uint32_t records = C.S / 2 * uint32_t(C.N) * C.D * 16;  // sixteen cycles
    std::vector<TMFTBlocks> runs;
    std::vector<int64_t> sizes;
    for (int32_t i = 0; i < C.N; ++i) {
        if (i == C.Withheld) continue;
        sizes.push_back(kDriveSectors - 64 * i);
        runs.push_back(Shifted(MemberRuns(C.Type, C.N, C.S, C.D, C.Order[size_t(i)], records), C.Offsets[size_t(i)]));
    }
    return FindIn(std::move(runs), sizes);
}

// The configuration the case describes, drives numbered as FindTruth does.
TRAIDConfiguration Expected(const TTruth& C) {
    TRAIDConfiguration t;
    t.RaidType = C.Type;
    t.SectorsPerStripe = C.S;
    t.HPParityDelay = C.D;
    t.Disks.resize(size_t(C.N));
    std::vector<int64_t> sizes;
    for (int32_t i = 0, k = 0; i < C.N; ++i) {
        if (i == C.Withheld) continue;
        t.Disks[size_t(C.Order[size_t(i)])] = {k, TItemID{uint8_t(k)}, C.Offsets[size_t(i)]};
        sizes.push_back(kDriveSectors - 64 * i);
        ++k;
    }
    t.CalcSizes(sizes);
    return t;
}

// Runs of every layout with stripe sizes, parity delays, member offsets
// and a shuffled order: the best configuration is the truth, with one
// member withheld too (-1 there, sizes from the members present).
TEST(RAIDConfigurations, BestIsTheTruth) {
    using T = TRAIDType;
    const std::vector<TTruth> cases = {
        {T::rtRAID0, 2, 128, 1, {0, 40}, {1, 0}},
        {T::rtRAID0, 4, 64, 1, {8, 0, 62, 4}, {2, 0, 3, 1}},
        {T::rtRAID0, 3, 32, 1, {6, 2, 0}, {0, 2, 1}},
        {T::rtRAID5_bk, 3, 128, 1, {0, 0, 16}, {0, 2, 1}},
        {T::rtRAID5_bk, 5, 32, 1, {6, 0, 0, 2, 10}, {3, 1, 4, 0, 2}},
        {T::rtRAID5_fw, 4, 64, 1, {0, 12, 0, 2}, {1, 3, 2, 0}},
        {T::rtRAID5_fw, 5, 64, 1, {0, 12, 0, 0, 2}, {1, 3, 2, 0, 4}},
        {T::rtRAID5_bk_dynamic, 5, 128, 1, {0, 0, 0, 64, 0}, {2, 3, 4, 0, 1}},
        {T::rtRAID5_bk_dynamic, 4, 32, 1, {2, 0, 8, 0}, {3, 0, 1, 2}},
        {T::rtRAID5_fw_dynamic, 3, 64, 1, {4, 0, 10}, {1, 2, 0}},
        {T::rtRAID5_fw_dynamic, 5, 32, 1, {0, 0, 0, 0, 0}, {0, 1, 2, 3, 4}},
        {T::rtRAID5_HP, 5, 32, 2, {0, 8, 34, 60, 2}, {2, 0, 3, 1, 4}},
        {T::rtRAID5_HP, 3, 16, 3, {2, 0, 2}, {2, 1, 0}},
        {T::rtRAID5_HP, 4, 64, 4, {0, 6, 0, 0}, {3, 1, 2, 0}},
        // One member withheld.
        {T::rtRAID5_bk, 5, 32, 1, {6, 0, 0, 2, 10}, {3, 1, 4, 0, 2}, 2},
        {T::rtRAID5_fw, 5, 64, 1, {0, 12, 0, 0, 2}, {1, 3, 2, 0, 4}, 3},
        {T::rtRAID5_bk_dynamic, 5, 128, 1, {0, 0, 0, 64, 0}, {2, 3, 4, 0, 1}, 0},
        {T::rtRAID5_HP, 5, 32, 2, {0, 8, 34, 60, 2}, {2, 0, 3, 1, 4}, 4},
        {T::rtRAID0, 4, 64, 1, {8, 0, 62, 4}, {2, 0, 3, 1}, 1},
    };
    for (const TTruth& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.Type) << " N " << c.N << " S " << c.S << " D " << c.D
                                        << " withheld " << c.Withheld);
        const auto r = FindTruth(c);
        ASSERT_GT(r->ConfigsCount(), 0);
        TRAIDConfiguration best = *r->Config(0);
        EXPECT_GT(best.Weight, 0);
        for (int32_t i = 1; i < r->ConfigsCount(); ++i) EXPECT_LE(r->Config(i)->Weight, best.Weight);
        best.Weight = 0;
        EXPECT_EQ(best, Expected(c)) << "best: type " << int(best.RaidType) << " S " << best.SectorsPerStripe << " N "
                                     << best.DisksCount() << " first disk " << best.Disks[0].DiskIndex << " at "
                                     << best.Disks[0].Offset;
        // No two-member parity layout is listed.
        for (int32_t i = 0; i < r->ConfigsCount(); ++i)
            EXPECT_TRUE(r->Config(i)->RaidType == T::rtRAID0 || r->Config(i)->DisksCount() >= 3);
    }
}

// Lying inputs: a link graph that branches at every member (every drive at
// every position linked to every drive at every later one) is searched
// within a bound and keeps at most 2 x N configurations; drives that repeat
// one MFT many times over, with fixup counts far past the record size, are
// searched too and list only configurations of the drives there are.
TEST(RAIDConfigurations, LyingInputsStayBounded) {
    const int32_t n = 16;
    TOffsetsAVLTree tree(TRAIDType::rtRAID0, n, 64, 1, n);
    for (int32_t j = 0; j < n; ++j)
        for (int32_t t = j + 1; t < n; ++t)
            for (int32_t a = 0; a < n; ++a)
                for (int32_t b = 0; b < n; ++b)
                    if (a != b) tree.AddLink(j, a, 0, 1, t, b, 0, 1, 0);
    tree.IndexNodes();
    tree.FSearchBudget = 2000000;
    tree.FindConfigs();
    EXPECT_LE(tree.FSearchBudget, 0);
    EXPECT_EQ(tree.FConfigsCount, 2 * n);
    for (const TConfigRecord* r : tree.Configs()) EXPECT_GE(r->DisksCount, 2);

    std::vector<TMFTBlocks> copies(3);
    for (int32_t i = 0; i < 3; ++i)
        for (uint32_t copy = 0; copy < 20; ++copy)
            for (TMFTBlock b : Shifted(MemberRuns(TRAIDType::rtRAID0, 3, 32, 1, i, 16 * 3 * 6), copy * 4096)) {
                b.LastFixups = 0xFFFFFFFF;
                copies[size_t(i)].push_front(b);
            }
    const auto r = FindIn(std::move(copies), {1 << 20, 1 << 20, 1 << 20});
    ASSERT_GT(r->ConfigsCount(), 0);
    for (int32_t i = 0; i < r->ConfigsCount(); ++i)
        for (const TRAIDDisk& d : r->Config(i)->Disks) EXPECT_LT(d.DiskIndex, 3);
}

// Runs two stripes apart on each of two drives are the steps of a
// two-member forward dynamic array; such an array cannot be read (parity
// needs three members), so no configuration of it is listed.
TEST(RAIDConfigurations, TwoMemberParityIsNotListed) {
    std::vector<TMFTBlocks> runs(2);
    for (uint32_t i = 0; i < 2; ++i)
        for (uint32_t k = 0; k < 12; ++k) runs[i].push_front(MFTRun(128 * (2 * k + i), 64 * (2 * k + i), 64));
    const auto r = FindIn(std::move(runs), {1 << 20, 1 << 20});
    ASSERT_NE(r->FCfgsTree->FindNode(TRAIDType::rtRAID5_fw_dynamic, 128, 2, 1), nullptr);
    for (int32_t i = 0; i < r->ConfigsCount(); ++i) EXPECT_EQ(r->Config(i)->RaidType, TRAIDType::rtRAID0);
}

// Kept configurations, one table: how a full list takes a chain as good as
// its worst, and the canonical forms of RAID 0 and of one-member bk and fw.
TEST(RAIDConfigurations, KeptListAndCanonicalForms) {
    using T = TRAIDType;
    struct TKept {
        std::vector<TConfigMember> Cfg;
        int32_t Members;
        int64_t Weight;
    };
    struct Case {
        const char* Name;
        T Type;
        int32_t N;
        uint32_t S;
        std::vector<TKept> Added;  // in this order
        bool Normalize;
        std::vector<TKept> Kept;   // best first
    };
    const auto m = [](std::initializer_list<std::pair<int32_t, int64_t>> l) {
        std::vector<TConfigMember> v;
        for (auto [d, o] : l) v.push_back({d, o});
        return v;
    };
    const std::vector<Case> cases = {
        {"a full list takes an equal chain and drops the older one",
         T::rtRAID0, 2, 64,
         {{m({{0, 0}, {1, 0}}), 2, 50}, {m({{0, 1}, {1, 1}}), 2, 40}, {m({{0, 2}, {1, 2}}), 2, 30},
          {m({{0, 3}, {1, 3}}), 2, 20}, {m({{0, 4}, {1, 4}}), 2, 20}},
         false,
         {{m({{0, 0}, {1, 0}}), 2, 50}, {m({{0, 1}, {1, 1}}), 2, 40}, {m({{0, 2}, {1, 2}}), 2, 30},
          {m({{0, 4}, {1, 4}}), 2, 20}}},
        {"a full list refuses a worse chain and one of fewer members",
         T::rtRAID0, 2, 64,
         {{m({{0, 0}, {1, 0}}), 2, 50}, {m({{0, 1}, {1, 1}}), 2, 40}, {m({{0, 2}, {1, 2}}), 2, 30},
          {m({{0, 3}, {1, 3}}), 2, 20}, {m({{0, 4}, {1, 4}}), 2, 19}, {m({{0, 5}, {-1, 0}}), 1, 900}},
         false,
         {{m({{0, 0}, {1, 0}}), 2, 50}, {m({{0, 1}, {1, 1}}), 2, 40}, {m({{0, 2}, {1, 2}}), 2, 30},
          {m({{0, 3}, {1, 3}}), 2, 20}}},
        {"raid0: empty last positions move the members up",
         T::rtRAID0, 4, 64,
         {{m({{0, 10}, {1, 63}, {-1, 0}, {-1, 0}}), 2, 5}},
         true,
         {{m({{-1, 0}, {-1, 0}, {0, 10}, {1, 63}}), 2, 5}}},
        {"raid0: members a stripe later start the order",
         T::rtRAID0, 4, 64,
         {{m({{0, 10}, {1, 5}, {2, 70}, {3, 100}}), 4, 5}},
         true,
         {{m({{2, 6}, {3, 36}, {0, 10}, {1, 5}}), 4, 5}}},
        {"bk: one member at position 0 a stripe in goes to N - 1",
         T::rtRAID5_bk, 4, 64,
         {{m({{0, 70}, {-1, 0}, {-1, 0}, {-1, 0}}), 1, 5}},
         true,
         {{m({{-1, 0}, {-1, 0}, {-1, 0}, {0, 6}}), 1, 5}}},
        {"bk: one member at N - 1 near the cycle's end goes to 0",
         T::rtRAID5_bk, 4, 64,
         {{m({{-1, 0}, {-1, 0}, {-1, 0}, {1, 200}}), 1, 5}},
         true,
         {{m({{1, 8}, {-1, 0}, {-1, 0}, {-1, 0}}), 1, 5}}},
        {"fw: one member at N - 1 a stripe in goes to 0",
         T::rtRAID5_fw, 4, 64,
         {{m({{-1, 0}, {-1, 0}, {-1, 0}, {1, 64}}), 1, 5}},
         true,
         {{m({{1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}), 1, 5}}},
        {"bk_dynamic: two stripes lower is two rotations left",
         T::rtRAID5_bk_dynamic, 3, 16,
         {{m({{0, 40}, {1, 33}, {2, 32}}), 3, 5}},
         true,
         {{m({{2, 0}, {0, 8}, {1, 1}}), 3, 5}}},
        {"fw_dynamic: one stripe lower is one rotation right",
         T::rtRAID5_fw_dynamic, 3, 16,
         {{m({{0, 40}, {1, 17}, {2, 20}}), 3, 5}},
         true,
         {{m({{2, 4}, {0, 24}, {1, 1}}), 3, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TOffsetsAVLTree tree(c.Type, c.N, c.S, 1, 4);
        for (const TKept& k : c.Added) {
            auto r = std::make_unique<TConfigRecord>();
            r->Cfg = k.Cfg;
            r->DisksCount = k.Members;
            r->Weight = k.Weight;
            tree.InsertConfig(std::move(r));
        }
        if (c.Normalize) tree.NormalizeConfigs();
        const std::vector<const TConfigRecord*> kept = tree.Configs();
        ASSERT_EQ(kept.size(), c.Kept.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i]->Cfg, c.Kept[i].Cfg) << i;
            EXPECT_EQ(kept[i]->Weight, c.Kept[i].Weight) << i;
        }
        // The list runs the same way back.
        const TConfigRecord* back = tree.FConfigsLast;
        for (size_t i = kept.size(); i-- > 0; back = back->Prev) EXPECT_EQ(back, kept[i]);
        EXPECT_EQ(back, nullptr);
    }
}

}  // namespace
