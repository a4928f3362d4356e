/*
 * Checks RAID sector placement, the recognition of layouts from stripe distances, the pairing of
 * deltas, the stored form and progress reporting. RAIDMapSector is first compared with an
 * independent Python model; MemberSteps then uses it to produce the distances that the cycle
 * classes must recognise, so a wrong mapping can upset both groups. The storage tests share
 * SampleReconstruction, written and read through WriteTree and ReadTree. Some of the damage they
 * inject sits at byte positions counted from that sample, so changing its last configuration means
 * recounting them.
 */
#include "engine/raid/QnRAIDReconstruction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <tuple>

#include "support/TestSupport.h"

namespace {

// Pairs a layout with the word the model script takes for it on its command line.
struct LayoutName {
    TRAIDType Type;
    const char* Name;
};
const LayoutName kLayouts[] = {
    {TRAIDType::rtRAID0, "raid0"},           {TRAIDType::rtRAID5_bk, "bk"},
    {TRAIDType::rtRAID5_fw, "fw"},           {TRAIDType::rtRAID5_bk_dynamic, "bkdyn"},
    {TRAIDType::rtRAID5_fw_dynamic, "fwdyn"}, {TRAIDType::rtRAID5_HP, "hp"},
};

// Every layout, for several member counts, stripe sizes and parity delays,
// places each logical sector of a few full parity cycles where the
// independent model of the fixtures places it.
TEST(RAIDLayouts, MapLikeTheReferenceModel) {
    const std::string model = std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/raid_layouts.py";
    QN_REQUIRE_TOOL("python3");
    struct Shape {
        int32_t Members;
        uint32_t Stripe;
        uint32_t Delay;
    };
    const Shape shapes[] = {{2, 1, 1}, {3, 1, 1}, {3, 4, 2}, {4, 128, 1}, {5, 8, 3}, {7, 2, 4}, {16, 1, 2}};
    // One argument given to the script. The script's output refers to it by its index, so cases
    // and the command line must grow together and in the same order.
    struct Case {
        TRAIDType Type;
        Shape S;
        int64_t Count;
    };
    std::vector<Case> cases;
    std::ostringstream cmd;
    cmd << "python3 " << qntest::ShellQuote(model);
    for (const LayoutName& layout : kLayouts) {
        for (Shape s : shapes) {
            // Only rtRAID5_HP is tried with longer delays. The loop variable is a copy, so the
            // next layout still gets the shape's own Delay.
            if (layout.Type != TRAIDType::rtRAID5_HP) s.Delay = 1;
            // A parity cycle holds Members * (Members - 1) * Delay * Stripe data sectors, so this
            // covers more than two. For 3 members, stripe 4 and delay 2 a cycle is 48 sectors and
            // the count is 147: three cycles and 3 sectors more. The cast to int64_t makes the
            // whole product 64-bit.
            const int64_t count = int64_t{s.Members} * s.Members * s.Delay * s.Stripe * 2 + 3;
            cases.push_back({layout.Type, s, count});
            cmd << ' ' << layout.Name << ',' << s.Members << ',' << s.Stripe << ',' << s.Delay << ',' << count;
        }
    }
    // All cases go into a single run, so Python starts once rather than once per shape.
    std::istringstream lines(qntest::RunOrFail(cmd.str()));
    std::vector<int64_t> checked(cases.size());
    size_t index = 0;
    int64_t logical = 0, sector = 0;
    int32_t member = 0, parity = 0;
    // The loop ends at the first value that does not parse, so short or garbled output stops it
    // without an error here; the counts compared after the loop reveal that.
    while (lines >> index >> logical >> member >> sector >> parity) {
        // The index comes from the script's output and is checked before it is used on cases and
        // checked.
        ASSERT_LT(index, cases.size());
        const Case& c = cases[index];
        const TRAIDSectorPlace p = RAIDMapSector(c.Type, c.S.Members, c.S.Stripe, c.S.Delay, logical);
        // Called only when an assertion fails, because gtest evaluates the streamed message just
        // then; the thousands of matching sectors build no strings.
        const auto where = [&] {
            return "layout " + std::to_string(int(c.Type)) + " N=" + std::to_string(c.S.Members) +
                   " S=" + std::to_string(c.S.Stripe) + " D=" + std::to_string(c.S.Delay) + " logical " +
                   std::to_string(logical);
        };
        ASSERT_EQ(p.Member, member) << where();
        ASSERT_EQ(p.MemberSector, sector) << where();
        ASSERT_EQ(p.ParityMember, parity) << where();
        ++checked[index];
    }
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(checked[i], cases[i].Count) << "case " << i;
}

// The refused shapes at the end each spoil one argument: no members, a single member for a parity
// layout, a zero stripe, a zero delay, a negative logical sector and a type value that is no
// layout.
TEST(RAIDLayouts, KnownPlacesAndRefusedShapes) {
    // 4 members, 128 sectors per stripe, backward: logical stripe 3 is on member 0, row 1.
    TRAIDSectorPlace p = RAIDMapSector(TRAIDType::rtRAID5_bk, 4, 128, 1, 3 * 128 + 5);
    // A row of four members holds three data stripes, so stripes 0 to 2 fill row 0 and stripe 3
    // opens row 1, at sector 128 + 5 = 133 of its member.
    EXPECT_EQ(p.Member, 0);
    EXPECT_EQ(p.MemberSector, 128 + 5);
    EXPECT_EQ(p.ParityMember, 2);
    // The configuration adds the member's data offset.
    TRAIDConfiguration c;
    c.RaidType = TRAIDType::rtRAID5_bk;
    c.SectorsPerStripe = 128;
    // Each member has a different offset, so adding the offset of the wrong one would change the
    // result. Member 0 starts at 63, which gives 196 below.
    c.Disks = {{0, {1}, 63}, {1, {2}, 2048}, {2, {3}, 0}, {3, {4}, 7}};
    EXPECT_EQ(c.MapSector(3 * 128 + 5).MemberSector, 63 + 128 + 5);

    for (auto bad : {std::make_tuple(TRAIDType::rtRAID0, 0, 8u, 1u, int64_t{0}),
                     std::make_tuple(TRAIDType::rtRAID5_fw, 1, 8u, 1u, int64_t{0}),
                     std::make_tuple(TRAIDType::rtRAID5_bk, 3, 0u, 1u, int64_t{0}),
                     std::make_tuple(TRAIDType::rtRAID5_HP, 3, 8u, 0u, int64_t{0}),
                     std::make_tuple(TRAIDType::rtRAID0, 2, 8u, 1u, int64_t{-1}),
                     std::make_tuple(static_cast<TRAIDType>(6), 3, 8u, 1u, int64_t{0})})
        EXPECT_THROW(std::apply(RAIDMapSector, bad), ERangeError);
}

TEST(RAIDConfiguration, SizesComeFromTheMembersPresent) {
    TRAIDConfiguration c;
    c.RaidType = TRAIDType::rtRAID5_fw;
    c.SectorsPerStripe = 16;
    // The middle member has drive index -1, meaning absent. It takes no entry in the list given to
    // CalcSizes, so 950 belongs to the third member, yet it still counts as a member of the array.
    c.Disks = {{0, {1}, 100}, {-1, {}, 0}, {1, {2}, 0}};
    c.CalcSizes({1000, 950});
    EXPECT_EQ(c.ComponentSize, 896);  // min(900, 950) rounded down to 16
    EXPECT_EQ(c.RAIDSize, 896 * 2);
    c.RaidType = TRAIDType::rtRAID0;
    c.CalcSizes({1000, 950});
    // Without parity all three members carry data, the absent one included: 896 * 3 = 2688.
    EXPECT_EQ(c.RAIDSize, 896 * 3);
    // Members whose sizes (from a stored form) make an array past Int64.
    c.CalcSizes({int64_t{1} << 62, int64_t{1} << 62});
    // The first member leaves 2^62 - 100 after its offset, which rounds down to a multiple of 16
    // as 2^62 - 112. Three times that does not fit in 64 bits, so RAIDSize stops at INT64_MAX
    // instead of wrapping.
    EXPECT_EQ(c.ComponentSize, (int64_t{1} << 62) - 112);
    EXPECT_EQ(c.RAIDSize, INT64_MAX);
}

// ---- cycles ----

struct Step {
    // Distances are counted in stripes: dA along the array, dB along the member. Sector is in
    // sectors of the member.
    int64_t dA, dB;
    uint32_t Sector;
};

// The deltas one member of a layout shows: between the runs of its
// consecutive data stripes, the logical and the physical distance and the
// first sector of the earlier run.
std::vector<Step> MemberSteps(TRAIDType type, int32_t n, uint32_t s, uint32_t d, int32_t member, int rows) {
    // Keyed by row, so iteration follows the member's physical order. Rows where the member holds
    // parity never get an entry, and that gap later shows as a dB above 1.
    std::map<int64_t, int64_t> logicalByRow;
    const int64_t stripes = int64_t{rows} * n;
    for (int64_t l = 0; l < stripes; ++l) {
        // A stripe size of 1 makes each logical sector a whole stripe, so MemberSector is directly
        // the row number.
        const TRAIDSectorPlace p = RAIDMapSector(type, n, 1, d, l);
        // Parity layouts hold fewer than n data stripes per row, so rows * n stripes run past the
        // wanted rows; the excess is dropped here.
        if (p.Member == member && p.MemberSector < rows) logicalByRow[p.MemberSector] = l;
    }
    std::vector<Step> steps;
    // Needs at least one entry, since std::next may not step past the end of an empty map. One
    // entry gives no steps.
    for (auto it = logicalByRow.begin(); std::next(it) != logicalByRow.end(); ++it) {
        auto next = std::next(it);
        // For RAID0 with 3 members and s = 16, member 1 holds stripes 1, 4, 7, giving steps {3, 1,
        // 0} and {3, 1, 16}.
        steps.push_back({next->second - it->second, next->first - it->first, static_cast<uint32_t>(it->first * s)});
    }
    return steps;
}

// Each cycle model follows every member of its own layout through several
// full cycles and, where the pattern tells it, names the member's position.
TEST(RAIDCycles, FollowTheirOwnLayouts) {
    const uint32_t s = 16;
    const auto& classes = RAIDCycleClasses();
    ASSERT_EQ(classes.size(), 6u);
    for (const TRAIDCycleClass* cls : classes) {
        const TRAIDType type = cls->RAIDType;
        for (int32_t n : {3, 4, 5, 8}) {
            for (uint32_t d : {1u, 2u, 3u}) {
                if (type != TRAIDType::rtRAID5_HP && d != 1) continue;
                if (type == TRAIDType::rtRAID5_HP && d == 1) continue;  // the same as backward
                for (int32_t m = 0; m < n; ++m) {
                    // The parity pattern repeats after n * d rows, so this is six cycles.
                    // Beginning at the first peak costs part of one, which leaves enough for the
                    // count of at least 4 checked below.
                    const std::vector<Step> steps = MemberSteps(type, n, s, d, m, n * d * 6);
                    // A parity layout's cycle starts at a peak (the step over the parity stripe).
                    size_t first = 0;
                    while (type != TRAIDType::rtRAID0 && first < steps.size() && steps[first].dB == 1) ++first;
                    // Stops the test if no peak was found, before steps[first] would read past the
                    // end.
                    ASSERT_LT(first, steps.size());
                    const Step& start = steps[first];
                    int32_t found = 0;
                    ASSERT_TRUE(cls->IsYours(start.dA, start.dB, found))
                        << int(type) << " N=" << n << " member " << m << " dA " << start.dA;
                    EXPECT_EQ(found, n);
                    // The member count is not passed on: Create has to work from the same starting
                    // deltas that IsYours accepted.
                    auto cycle = cls->Create(start.dA, start.dB, s, start.Sector);
                    EXPECT_EQ(cycle->RAIDType(), type);
                    // The starting step was already handed to Create, so feeding resumes with the
                    // one after it.
                    for (size_t i = first + 1; i < steps.size(); ++i)
                        ASSERT_TRUE(cycle->NextBlock(steps[i].dA, steps[i].dB, steps[i].Sector))
                            << int(type) << " N=" << n << " D=" << d << " member " << m << " step " << i;
                    EXPECT_GE(cycle->FCyclesCount, 4) << int(type) << " N=" << n << " member " << m;
                    const bool positional = type == TRAIDType::rtRAID5_bk || type == TRAIDType::rtRAID5_fw ||
                                            type == TRAIDType::rtRAID5_HP;
                    // The first and last members show the same distances as each other, so the
                    // pattern cannot tell them apart and FDiskIndex stays -1. Only members between
                    // them can be named.
                    const bool inner = positional && m != 0 && m != n - 1;
                    EXPECT_EQ(cycle->FDiskIndex, inner ? m : -1) << int(type) << " N=" << n << " member " << m;
                    // A run that starts one stripe off breaks the cycle.
                    const Step& last = steps.back();
                    // A fresh cycle is needed because the first has consumed every step. This one
                    // is fed all but the last, then gets the last with correct distances but its
                    // sector moved by one stripe, so only the sector can cause the refusal.
                    auto copy = cls->Create(start.dA, start.dB, s, start.Sector);
                    for (size_t i = first + 1; i + 1 < steps.size(); ++i)
                        copy->NextBlock(steps[i].dA, steps[i].dB, steps[i].Sector);
                    EXPECT_FALSE(copy->NextBlock(last.dA, last.dB, last.Sector + s)) << int(type);
                }
            }
        }
    }
}

TEST(RAIDCycles, StartingDeltas) {
    int32_t n = 0;
    EXPECT_TRUE(TRAID5FWDYNCycle::IsYours(2, 2, n));
    EXPECT_EQ(n, 2);
    // In RAID0 dA is the member count, so 17 would mean 17 members, which is refused. The next
    // pair skips a row, which an array without parity has no reason to do.
    EXPECT_FALSE(TRAID0Cycle::IsYours(17, 1, n));
    EXPECT_FALSE(TRAID0Cycle::IsYours(2, 2, n));
    EXPECT_FALSE(TRAID5BKDYNCycle::IsYours(17, 2, n));
    EXPECT_FALSE(TRAID5HPCycle::IsYours(4, 2, n));  // HP needs a delay of at least 2
    // A step of 3 rows passes over 2 parity rows, hence delay 2. It covers 6 data stripes, or 2
    // per row, hence 3 members. The cycle size below is members * delay * sectors per stripe = 48.
    EXPECT_TRUE(TRAID5HPCycle::IsYours(6, 3, n));
    EXPECT_EQ(n, 3);
    auto hp = TRAID5HPCycle::Class().Create(6, 3, 8, 0);
    EXPECT_EQ(hp->ParityDelay(), 2u);
    EXPECT_EQ(hp->GetCycleSize(), 3 * 2 * 8);
}

// ---- deltas ----

TEST(RAIDDeltas, CandidateOffsetsAndOrder) {
    TNTFSDelta a;
    a.RecordSize = 2;
    a.LastFixups = 2;
    a.LastTrustLevel = 2;
    a.FLastSector = 100;
    a.FirstFileID = 10;
    a.LastFileID = 19;
    EXPECT_EQ(a.OffsetsCount(), 2);
    EXPECT_EQ(a.Offset(1), 102);
    a.LastValid = true;
    // Index 0 is a stripe end inside the last record and index 1 is the record's own end, which is
    // favoured while the record is valid.
    EXPECT_EQ(a.OffsetWeight(0), 1);
    EXPECT_EQ(a.OffsetWeight(1), 3);
    // The record's second sector is not in use: its end still weighs more
    // than a stripe end inside it.
    a.LastTrustLevel = 1;
    EXPECT_EQ(a.OffsetWeight(0), 1);
    EXPECT_EQ(a.OffsetWeight(1), 2);
    // With an invalid last record the preference turns round: the stripe probably ended inside it,
    // and its own end drops to weight 0.
    a.LastValid = false;
    EXPECT_EQ(a.OffsetWeight(0), 2);
    EXPECT_EQ(a.OffsetWeight(1), 0);

    TNTFSDelta b;
    b.FirstFileID = 40;  // 19 + 2 runs of 10 + 1
    EXPECT_EQ(b.IsAfterLogicalIndex(a, 2), 0);
    // With one run in between the next id would be 30, so 40 lies beyond it and the result is
    // positive.
    EXPECT_GT(b.IsAfterLogicalIndex(a, 1), 0);
    EXPECT_GT(b.Cmp_ByLogicalIndex(a), 0);
    THFSDelta h;
    // NTFS and HFS deltas never combine, and they must not compare as equal either.
    EXPECT_FALSE(a.ValidOffsetsCombination(0, h, 0));
    EXPECT_NE(a.Cmp_ByLogicalIndex(h), 0);

    a.FStripeSize = 16;
    b.FFirstSector = 200;
    b.FLastSector = 215;
    EXPECT_TRUE(a.ValidOffsetsCombination(1, b, 2));   // 1 + 16 + 200 - 215 = 2
    EXPECT_TRUE(a.ValidOffsetsCombination(1, b, 0));   // = 0 + record size
    // The computed 2 must equal the candidate or the candidate plus the record size; for candidate
    // 1 those are 1 and 3.
    EXPECT_FALSE(a.ValidOffsetsCombination(1, b, 1));

    THFSDelta u, w;
    u.FStripeSize = 16;
    u.LastRecordSize = 8;
    u.RecordSize = 8;
    w.FFirstSector = 100;
    w.FLastSector = 108;
    w.LastRecordSize = 8;
    EXPECT_TRUE(u.ValidOffsetsCombination(0, w, 0));  // 100 + 8 + 16 - 108 - 8 = 8 = record size
    // The sum is still 8, which no longer matches the record size.
    u.RecordSize = 6;
    EXPECT_FALSE(u.ValidOffsetsCombination(0, w, 0));
}

// ---- stored form ----

std::unique_ptr<TRAIDReconstruction> SampleReconstruction() {
    auto r = NewStatic<TRAIDReconstruction>();
    r->FMinSectorsCnt = 123456789012;
    r->FMaxDrivesCnt = 5;
    r->FDrives = {{{2, 1, 0xAA, 0xBB}, 2000000}, {{}, 3000000}, {{9}, 42}};
    // The per-drive lists run parallel to FDrives, so each has three entries, some left empty on
    // purpose to store empty lists too.
    r->FMFTFileRecords.resize(3);
    // The last record uses the top bit of both fields, which would show a signed or narrowed read.
    r->FMFTFileRecords[0] = {{10, 1}, {20, 2}, {0xFFFFFFFF, 0x80000000}};
    r->FMFTBlocks.resize(3);
    r->FMFTBlocks[2] = {{2, 16, 100, 47, 162, 1, 2, true}, {2, 0, 0, 15, 30, 2, 2, false}};
    r->FHFSFileRecords.resize(3);
    r->FHFSFileRecords[1] = {{7, true, 1, 8, 3, 2, u"Documents", 12}, {9, false, -1, 16, 0, 0, u"", 0}};
    r->FHFSIndexRecords.resize(3);
    auto& idx = r->FHFSIndexRecords[0];
    idx = {{100, 2, u"a", 1, 5}, {100, 2, u"b", 1, 6}, {300, 4, u"\u00e9t\u00e9", 2, 9}};
    // The links point at elements of idx itself, so they are set only after it is filled. The
    // chain runs against the list order, from the second record to the first, and the third stays
    // unlinked.
    auto first = idx.begin(), second = std::next(first);
    second->NextInChain = &*first;
    first->PrevInChain = &*second;
    r->FHFSBlocks.resize(3);
    r->FDeltas.resize(3);
    // This configuration has an absent middle member; the second one has a member with an empty id
    // and a negative value, so both forms pass through storage.
    auto c1 = std::make_unique<TRAIDConfiguration>();
    *c1 = {TRAIDType::rtRAID5_HP, 128, 2, 999936, 1999872, 77, {{0, {2, 1, 0xAA, 0xBB}, 63}, {-1, {}, 0}, {2, {9}, 5}}};
    auto c2 = std::make_unique<TRAIDConfiguration>();
    *c2 = {TRAIDType::rtRAID0, 8, 1, 40, 80, -3, {{1, {}, 0}, {0, {2, 1, 0xAA, 0xBB}, 1}}};
    r->FConfigs.push_back(std::move(c1));
    r->FConfigs.push_back(std::move(c2));
    return r;
}

std::vector<uint8_t> WriteTree(TStaticTree& tree) {
    TMemoryStream s;
    TStaticWriter(s).Write(tree);
    return s.Bytes();
}

std::unique_ptr<TStaticTree> ReadTree(const std::vector<uint8_t>& bytes) {
    TMemoryStream s(bytes);
    return TStaticReader(s).Read();
}

template <class List>
auto Items(const List& l) {
    return std::vector<typename List::value_type>(l.begin(), l.end());
}

TEST(RAIDReconstructionStore, RoundTripsThroughTheTreeStream) {
    auto original = SampleReconstruction();
    const std::vector<uint8_t> bytes = WriteTree(*original);
    auto tree = ReadTree(bytes);
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->ClassType().GetClassCode(), CLSCD_RAIDReconstruction);
    auto& r = static_cast<TRAIDReconstruction&>(*tree);
    EXPECT_EQ(r.GetClassDescription(), "RAID Reconstruction");
    EXPECT_EQ(r.FMinSectorsCnt, original->FMinSectorsCnt);
    EXPECT_EQ(r.FMaxDrivesCnt, 5);
    EXPECT_EQ(r.FDrives, original->FDrives);
    EXPECT_EQ(r.DriveId(0), (TItemID{2, 1, 0xAA, 0xBB}));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Items(r.FMFTFileRecords[i]), Items(original->FMFTFileRecords[i]));
        EXPECT_EQ(Items(r.FMFTBlocks[i]), Items(original->FMFTBlocks[i]));
        EXPECT_EQ(Items(r.FHFSFileRecords[i]), Items(original->FHFSFileRecords[i]));
    }
    // Pointers to the loaded records are collected rather than copies, because the chain checks
    // compare addresses. The links must lead to records of the loaded list, so they have to be
    // rebuilt on reading.
    std::vector<THFSIndexRecord*> idx;
    for (auto& x : r.FHFSIndexRecords[0]) idx.push_back(&x);
    ASSERT_EQ(idx.size(), 3u);
    EXPECT_EQ(idx[2]->Name, u"\u00e9t\u00e9");
    EXPECT_EQ(idx[1]->TreeBlock, 6u);
    EXPECT_EQ(idx[1]->NextInChain, idx[0]);
    EXPECT_EQ(idx[0]->PrevInChain, idx[1]);
    EXPECT_EQ(idx[0]->NextInChain, nullptr);
    EXPECT_EQ(idx[2]->NextInChain, nullptr);
    EXPECT_EQ(idx[1]->PrevInChain, nullptr);
    ASSERT_EQ(r.ConfigsCount(), 2);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(*r.Config(i), *original->Config(i));
    // Writing the loaded copy gives the same bytes.
    EXPECT_EQ(WriteTree(r), bytes);
}

TEST(RAIDReconstructionStore, EmptyFormAndClear) {
    auto r = NewStatic<TRAIDReconstruction>();
    TMemoryStream s;
    r->SaveToStream(s);
    // root flag and content id, FMinSectorsCnt, FMaxDrivesCnt, drive count, configuration count
    const std::vector<uint8_t> expected = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // 5 + 8 + 4 + 4 + 4 = 25 bytes. With no drives, no per-drive list leaves a trace in the data.
    EXPECT_EQ(s.Bytes(), expected);

    auto full = SampleReconstruction();
    full->Clear();
    EXPECT_EQ(full->DrivesCount(), 0);
    EXPECT_EQ(full->ConfigsCount(), 0);
    EXPECT_EQ(full->FMinSectorsCnt, 0);
    EXPECT_TRUE(full->FMFTFileRecords.empty());
    EXPECT_THROW(full->DriveId(0), ERangeError);
}

// A cut or damaged stored form raises; nothing is read out of bounds and no
// buffer is sized from a damaged count.
TEST(RAIDReconstructionStore, DamagedFormFailsCleanly) {
    auto original = SampleReconstruction();
    const std::vector<uint8_t> bytes = WriteTree(*original);
    // Every proper prefix has to fail, including the empty one and the one lacking just the final
    // byte.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
        EXPECT_THROW(ReadTree(part), Exception) << "cut at " << cut;
    }

    // The reconstruction's own data, loaded directly, with one field spoiled.
    TMemoryStream own;
    original->SaveToStream(own);
    const std::vector<uint8_t> good = own.Bytes();
    const size_t drivesAt = 5 + 8 + 4;  // root data, FMinSectorsCnt, FMaxDrivesCnt
    // Overwrites bytes in a copy without changing its length, so at plus the size of with must
    // stay inside the data.
    auto spoil = [&](size_t at, std::vector<uint8_t> with) {
        std::vector<uint8_t> b = good;
        std::copy(with.begin(), with.end(), b.begin() + at);
        return b;
    };
    // The last two positions count back from the end. The final member takes 20 bytes: drive index
    // 4, id length 4, id 4, offset 8. The member before it has an empty id and takes 16. With the
    // member count (4), the numeric fields (32) and the layout byte (1) that makes 73.
    const std::vector<std::vector<uint8_t>> damaged = {
        spoil(drivesAt, {0xFF, 0xFF, 0xFF, 0xFF}),           // drive count -1
        spoil(drivesAt, {0xFF, 0xFF, 0xFF, 0x7F}),           // far more drives than the data holds
        spoil(drivesAt + 4, {0xFF, 0xFF, 0xFF, 0x7F}),       // an item id longer than the stream
        spoil(good.size() - 73, {0x09}),                     // unknown layout of the second configuration
        spoil(good.size() - 16 - 4, {0x03, 0, 0, 0}),        // member of a drive that is not listed
    };
    for (size_t i = 0; i < damaged.size(); ++i) {
        // Loading into an object that already has content shows that a failed load leaves the old
        // drives and configurations in place.
        auto r = SampleReconstruction();
        TMemoryStream s(damaged[i]);
        EXPECT_THROW(r->LoadFromStream(s, [](const TStaticClass& c) { return c.GetVersion(); }), Exception)
            << "case " << i;
        // What was there stays.
        EXPECT_EQ(r->DrivesCount(), 3) << "case " << i;
        EXPECT_EQ(r->ConfigsCount(), 2) << "case " << i;
    }
}

TEST(RAIDReconstruction, ProgressBands) {
    auto r = NewStatic<TRAIDReconstruction>();
    std::vector<int64_t> positions;
    r->FOnProgress = [&](int32_t, int64_t max, int64_t pos, const std::string&, bool& cancel) {
        EXPECT_EQ(max, 100000000);
        positions.push_back(pos);
        // Cancelling is requested on every call, yet all four positions still arrive: DoOnProgress
        // records the request in FCanceled and goes on reporting when called again.
        cancel = true;
    };
    r->FProgress = 0.5;
    for (int32_t step : {EP_RAID_SCAN_BEGINNINGS, EP_RAID_SCAN, EP_RAID_SEARCHING_CONFIGURATIONS, 1}) {
        r->FProgressStep = step;
        r->DoOnProgress();
    }
    // Half of each step lands at 5, 52.5 and 97.5 percent, the midpoints of bands 0 to 10, 10 to
    // 95 and 95 to 100. Step value 1 has no band and reports 0.
    EXPECT_THAT(positions, ::testing::ElementsAre(5000000, 52500000, 97500000, 0));
    EXPECT_TRUE(r->FCanceled);
}

}  // namespace
