// The sampling of member drives on real volumes: an NTFS image made by
// mkntfs and grown through an ntfs-3g mount is striped over member files in
// each layout, with stripe sizes, parity delays, member data offsets and a
// shuffled member order; the records found on every member are those the
// striper put there from the first probe that meets one, and the hypotheses
// fed carry the true layout with the largest weight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>

#include "engine/raid/QnRAIDReconstruction.h"
#include "support/TestSupport.h"

namespace {

constexpr int64_t kMemberSectors = 131072;  // 64 MiB, sparse

struct TLayoutCase {
    const char* Layout;  // the reference model's name
    TRAIDType Type;
    int32_t Members;
    uint32_t Stripe;
    uint32_t Delay;
    std::vector<int32_t> Offsets;  // per member file
    std::vector<int32_t> Order;    // member position of each file
    int64_t Pad = -1;              // noise sectors before the volume; -1: the test's own
};

using TPlaced = std::vector<std::set<std::pair<uint32_t, uint32_t>>>;  // per file: (sector, number)

std::string Join(const std::vector<int32_t>& V) {
    std::string s;
    for (int32_t v : V) s += (s.empty() ? "" : ",") + std::to_string(v);
    return s;
}

// Runs the striper; answers the FILE records it placed in each member file.
TPlaced Stripe(const std::string& Image, const qntest::TempDir& Dir, const TLayoutCase& C, int64_t Pad,
               int64_t MemberSectors = kMemberSectors) {
    const std::string striper = std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/raid_striper.py";
    std::ostringstream cmd;
    cmd << "python3 " << qntest::ShellQuote(striper) << ' ' << qntest::ShellQuote(Image) << ' '
        << qntest::ShellQuote(Dir.Path()) << ' ' << C.Layout << ' ' << C.Members << ' ' << C.Stripe << ' ' << C.Delay
        << ' ' << Pad << ' ' << MemberSectors << ' ' << Join(C.Offsets) << ' ' << Join(C.Order);
    std::istringstream lines(qntest::RunOrFail(cmd.str()));
    TPlaced placed(size_t(C.Members));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        if (line.rfind("node ", 0) == 0) in.ignore(5);
        size_t file;
        uint32_t sector, number;
        if (in >> file >> sector >> number) placed.at(file).insert({sector, number});
    }
    std::string map;
    for (int32_t i = 0; i < C.Members; ++i) map += "drive " + std::to_string(i) + " " + Dir.File("m" + std::to_string(i)) + "\n";
    std::ofstream(Dir.File("devices.map")) << map;
    return placed;
}

// What the probes reach of a member's records: from the first probe whose
// 64 sectors hold a record start (moved back by whole windows while the
// window before holds one) on.
std::set<std::pair<uint32_t, uint32_t>> Reached(const std::set<std::pair<uint32_t, uint32_t>>& Placed) {
    const auto any = [&](int64_t from, int64_t to) {
        auto it = Placed.lower_bound({uint32_t(from), 0});
        return it != Placed.end() && it->first < to;
    };
    int64_t start = -1;
    for (int64_t p = SYS_STRUCTS_PROBE_STEP; p + 64 < kMemberSectors; p += SYS_STRUCTS_PROBE_STEP)
        if (any(p, p + 64)) {
            start = p;
            break;
        }
    if (start < 0) return {};
    while (start > 16383 && any(start - 16384, start)) start -= 16384;
    return {Placed.lower_bound({uint32_t(start), 0}), Placed.end()};
}

// The true hypothesis is there, every drive gave evidence for it and no
// other weighs as much (three members: bk and bk_dynamic, fw and
// fw_dynamic step alike on every member and may weigh the same).
void ExpectTruthWeighsMost(const TRAIDReconstruction& Raid, const TLayoutCase& C) {
    const TRAIDCfgNode* truth = Raid.FCfgsTree->FindNode(C.Type, C.Stripe, C.Members, C.Delay);
    ASSERT_NE(truth, nullptr);
    for (const TRAIDCfgNode* n : Raid.FCfgsTree->Nodes()) {
        if (n == truth) continue;
        const bool twin = C.Members == 3 && n->DisksCount == 3 && n->SectorsPerStripe == C.Stripe &&
                          ((C.Type == TRAIDType::rtRAID5_bk && n->RaidType == TRAIDType::rtRAID5_bk_dynamic) ||
                           (C.Type == TRAIDType::rtRAID5_fw_dynamic && n->RaidType == TRAIDType::rtRAID5_fw));
        if (twin) {
            EXPECT_LE(n->DeltasWeight, truth->DeltasWeight);
        } else {
            EXPECT_LT(n->DeltasWeight, truth->DeltasWeight)
                << "type " << int(n->RaidType) << " S " << n->SectorsPerStripe << " N " << n->DisksCount;
        }
    }
    std::set<int32_t> disks;
    for (const TDiskIndexRecord& r : truth->DiskIndexes) disks.insert(r.DiskNo);
    EXPECT_EQ(int32_t(disks.size()), C.Members);
}

// The best configuration is the truth (files i of the case are the
// reconstruction's drives in order, Withheld left out: -1 at its position),
// and the volume read back through it is the image, byte for byte; fls
// lists the same files on the read-back image as on the image.
void ExpectBestReadsBack(TDrives& Drives, TRAIDReconstruction& Raid, const TLayoutCase& C, const std::string& Image,
                         int64_t Pad, int32_t Withheld = -1) {
    ASSERT_GT(Raid.ConfigsCount(), 0);
    const TRAIDConfiguration& best = *Raid.Config(0);
    EXPECT_EQ(best.RaidType, C.Type);
    EXPECT_EQ(best.SectorsPerStripe, C.Stripe);
    EXPECT_EQ(best.HPParityDelay, C.Delay);
    ASSERT_EQ(best.DisksCount(), C.Members);
    std::vector<TRAIDDisk> truth(size_t(C.Members));
    for (int32_t i = 0, k = 0; i < C.Members; ++i) {
        if (i == Withheld) continue;
        truth[size_t(C.Order[size_t(i)])] = {k, Raid.GetDriveId(k), C.Offsets[size_t(i)]};
        ++k;
    }
    for (int32_t p = 0; p < C.Members; ++p)
        EXPECT_EQ(best.Disks[size_t(p)], truth[size_t(p)])
            << "position " << p << ": drive " << best.Disks[size_t(p)].DiskIndex << " at " << best.Disks[size_t(p)].Offset;
    int32_t least = std::numeric_limits<int32_t>::max();
    for (int32_t i = 0; i < C.Members; ++i)
        if (i != Withheld) least = std::min(least, int32_t(kMemberSectors) - C.Offsets[size_t(i)]);
    EXPECT_EQ(best.ComponentSize, least / int32_t(C.Stripe) * int32_t(C.Stripe));
    if (::testing::Test::HasFailure()) return;

    const std::vector<uint8_t> image = qntest::ReadFileBytes(Image);
    std::vector<uint8_t> back(image.size());
    const uint32_t chunk = 4096;
    for (size_t at = 0; at < image.size(); at += size_t(chunk) * 512) {
        const uint32_t n = uint32_t(std::min<size_t>(chunk, (image.size() - at) / 512));
        ASSERT_TRUE(Raid.ReadArraySectors(Drives, best, Pad + int64_t(at / 512), n, back.data() + at)) << at;
    }
    ASSERT_TRUE(back == image);
    qntest::TempDir out;
    qntest::WriteFileBytes(out.File("back.img"), back);
    if (!qntest::HaveTool("fls")) return;
    const std::string listed = qntest::RunOrFail("fls -r " + qntest::ShellQuote(out.File("back.img")));
    EXPECT_EQ(listed, qntest::RunOrFail("fls -r " + qntest::ShellQuote(Image)));
    EXPECT_GT(std::count(listed.begin(), listed.end(), '\n'), 100);
}

// The reconstruction of a drive tree over the member files of the device
// map Dir holds, its drives scanned.
TRAIDReconstruction* ScanMembers(TDrives& Drives, const TLayoutCase& C) {
    Drives.EnumDrives();
    auto* raid = dynamic_cast<TRAIDReconstruction*>(Drives.GetRAIDReconstruction());
    if (raid == nullptr) return nullptr;
    raid->FirstPassAdapters = TScanAdapterClasses{};
    std::vector<int32_t> indexes;
    for (int32_t i = 0; i < C.Members; ++i) indexes.push_back(i);
    return raid->ScanDrives(Drives, indexes, C.Members, nullptr) ? raid : nullptr;
}

// The drives are read through the device map of Dir while it lives.
struct TDeviceMapInUse {
    explicit TDeviceMapInUse(const qntest::TempDir& Dir) { setenv("QN_DEVICE_MAP", Dir.File("devices.map").c_str(), 1); }
    ~TDeviceMapInUse() { unsetenv("QN_DEVICE_MAP"); }
};

// The best configuration has the case's layout, its files in order at
// offset 0.
void ExpectBestInOrder(TRAIDReconstruction& Raid, const TLayoutCase& C) {
    ASSERT_TRUE(Raid.FindConfigurations(nullptr));
    ASSERT_GT(Raid.ConfigsCount(), 0);
    const TRAIDConfiguration& best = *Raid.Config(0);
    EXPECT_EQ(best.RaidType, C.Type);
    EXPECT_EQ(best.SectorsPerStripe, C.Stripe);
    ASSERT_EQ(best.DisksCount(), C.Members);
    for (int32_t p = 0; p < C.Members; ++p) {
        EXPECT_EQ(best.Disks[size_t(p)].DiskIndex, p);
        EXPECT_EQ(best.Disks[size_t(p)].Offset, 0);
    }
}

class RAIDDetectionImage : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!qntest::HaveTool("mkntfs") || !qntest::HaveTool("python3")) return;
        Image = std::make_unique<qntest::TempDir>();
        const std::string maker = std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/make_raid_ntfs_image.py";
        Mounted = qntest::RunOrFail("python3 " + qntest::ShellQuote(maker) + " " +
                                    qntest::ShellQuote(Image->File("ntfs.img")) + " 3900")
                      .find("full") != std::string::npos;
    }
    static void TearDownTestSuite() { Image.reset(); }

    static inline std::unique_ptr<qntest::TempDir> Image;
    static inline bool Mounted = false;
};

TEST_F(RAIDDetectionImage, RecordsFoundAreThosePlacedAndTheTrueLayoutWeighsMost) {
    if (!Mounted) GTEST_SKIP() << "needs mkntfs and an ntfs-3g mount";
    // Four members (three data stripes a row): the parity of an odd number
    // of FILE records looks like FILE records again, numbered with the XOR
    // of their numbers. The MFT starts inside a stripe unless a pad puts it
    // on a stripe boundary (47,328: the MFT at array sector 47,360).
    const std::vector<TLayoutCase> cases = {
        {"bk", TRAIDType::rtRAID5_bk, 4, 32, 1, {0, 3, 0, 5}, {2, 0, 3, 1}},
        {"fw", TRAIDType::rtRAID5_fw, 4, 64, 1, {0, 0, 9, 1}, {1, 3, 2, 0}},
        {"bkdyn", TRAIDType::rtRAID5_bk_dynamic, 4, 64, 1, {0, 0, 7, 0}, {3, 1, 0, 2}},
        {"fwdyn", TRAIDType::rtRAID5_fw_dynamic, 4, 32, 1, {2, 0, 0, 0}, {0, 2, 1, 3}},
        {"hp", TRAIDType::rtRAID5_HP, 4, 32, 2, {0, 7, 0, 3}, {1, 0, 3, 2}},
        {"bk", TRAIDType::rtRAID5_bk, 4, 64, 1, {3, 0, 1, 0}, {1, 3, 0, 2}, 47328},
        {"hp", TRAIDType::rtRAID5_HP, 4, 16, 3, {1, 0, 2, 0}, {2, 1, 0, 3}, 47328},
        // Parity layouts with an even number of data stripes per row.
        {"raid0", TRAIDType::rtRAID0, 2, 128, 1, {0, 40}, {1, 0}},
        {"raid0", TRAIDType::rtRAID0, 4, 64, 1, {8, 0, 63, 3}, {2, 0, 3, 1}},
        {"bk", TRAIDType::rtRAID5_bk, 3, 128, 1, {0, 0, 16}, {0, 2, 1}},
        {"bk", TRAIDType::rtRAID5_bk, 5, 32, 1, {5, 0, 0, 2, 9}, {3, 1, 4, 0, 2}},
        {"fw", TRAIDType::rtRAID5_fw, 5, 64, 1, {0, 11, 0, 0, 1}, {1, 3, 2, 0, 4}},
        {"bkdyn", TRAIDType::rtRAID5_bk_dynamic, 5, 128, 1, {0, 0, 0, 63, 0}, {2, 3, 4, 0, 1}},
        {"fwdyn", TRAIDType::rtRAID5_fw_dynamic, 3, 64, 1, {4, 0, 9}, {1, 2, 0}},
        {"fwdyn", TRAIDType::rtRAID5_fw_dynamic, 5, 32, 1, {0, 0, 0, 0, 0}, {0, 1, 2, 3, 4}},
        {"hp", TRAIDType::rtRAID5_HP, 5, 32, 2, {0, 7, 33, 60, 2}, {2, 0, 3, 1, 4}},
        {"hp", TRAIDType::rtRAID5_HP, 3, 16, 3, {1, 0, 2}, {2, 1, 0}},
    };
    for (const TLayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Layout << " N " << c.Members << " S " << c.Stripe << " D " << c.Delay);
        qntest::TempDir dir;
        // The noise before the volume puts its MFT on every member a little
        // before the first probe.
        const int32_t dataMembers = c.Type == TRAIDType::rtRAID0 ? c.Members : c.Members - 1;
        const int64_t pad = c.Pad >= 0 ? c.Pad : int64_t{dataMembers} * 15800 - 32;
        const TPlaced placed = Stripe(Image->File("ntfs.img"), dir, c, pad);
        setenv("QN_DEVICE_MAP", dir.File("devices.map").c_str(), 1);
        auto drives = NewStatic<TDrives>();
        drives->EnumDrives();
        // The drives are read through the map until the case ends.
        struct TMapReset {
            ~TMapReset() { unsetenv("QN_DEVICE_MAP"); }
        } mapReset;
        auto* raid = dynamic_cast<TRAIDReconstruction*>(drives->GetRAIDReconstruction());
        ASSERT_NE(raid, nullptr);
        raid->FirstPassAdapters = TScanAdapterClasses{};
        std::vector<int32_t> indexes;
        for (int32_t i = 0; i < c.Members; ++i) indexes.push_back(i);
        std::set<int32_t> steps;
        const TEngineProgress progress = [&](int32_t step, int64_t, int64_t, const std::string&, bool&) {
            steps.insert(step);
        };
        ASSERT_TRUE(raid->ScanDrives(*drives, indexes, c.Members, progress));
        EXPECT_EQ(steps, (std::set<int32_t>{EP_RAID_SCAN, EP_RAID_SCAN_BEGINNINGS}));
        ASSERT_EQ(raid->DrivesCount(), c.Members);
        EXPECT_EQ(raid->FMinSectorsCnt, kMemberSectors);
        // The first pass left one scan result per drive; the one of the
        // member that holds the volume's first sector found its boot sector.
        ASSERT_EQ(raid->GetChildrensCount(), c.Members);
        int32_t boots = 0;
        for (int32_t i = 0; i < c.Members; ++i)
            if (auto* r = dynamic_cast<TScanResult*>(raid->GetChildren(i))) boots += r->CounterNTFSBootRecords();
        EXPECT_GE(boots, 1);

        size_t blocks = 0;
        for (int32_t i = 0; i < c.Members; ++i) {
            std::set<std::pair<uint32_t, uint32_t>> found;
            for (const TMFTFileRecord& r : raid->FMFTFileRecords[size_t(i)]) found.insert({r.Sector, r.MFTRecordNumber});
            const auto expected = Reached(placed[size_t(i)]);
            EXPECT_GT(expected.size(), 100u) << "file " << i;
            std::vector<std::pair<uint32_t, uint32_t>> missing, extra;
            std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(), std::back_inserter(missing));
            std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(), std::back_inserter(extra));
            EXPECT_TRUE(missing.empty()) << "file " << i << ": " << missing.size() << " missing, first at "
                                         << (missing.empty() ? 0 : missing[0].first);
            EXPECT_TRUE(extra.empty()) << "file " << i << ": " << extra.size() << " not placed, first at "
                                       << (extra.empty() ? 0 : extra[0].first) << " number "
                                       << (extra.empty() ? 0 : extra[0].second);
            for (const TMFTBlock& b : raid->FMFTBlocks[size_t(i)]) {
                ++blocks;
                EXPECT_TRUE(placed[size_t(i)].count({b.FirstSector, b.FirstNo}) &&
                            placed[size_t(i)].count({b.LastSector, b.LastNo}))
                    << "file " << i << " run " << b.FirstSector << " " << b.FirstNo << " .. " << b.LastSector << " "
                    << b.LastNo;
                EXPECT_EQ(b.RecordSize, 2u);
            }
        }
        EXPECT_GT(blocks, size_t(c.Members) * 4);

        ASSERT_TRUE(raid->FindConfigurations(nullptr));
        const TRAIDCfgNode* truth = raid->FCfgsTree->FindNode(c.Type, c.Stripe, c.Members, c.Delay);
        ASSERT_NE(truth, nullptr);
        ExpectTruthWeighsMost(*raid, c);
        ExpectBestReadsBack(*drives, *raid, c, Image->File("ntfs.img"), pad);

        // The reconstruction stored and loaded again finds the same list
        // from its stored records alone.
        TMemoryStream stored;
        raid->SaveToStream(stored);
        auto again = NewStatic<TRAIDReconstruction>();
        TMemoryStream in(stored.Bytes());
        again->LoadFromStream(in, [](const TStaticClass& k) { return k.GetVersion(); });
        ASSERT_TRUE(again->FindConfigurations(nullptr));
        ASSERT_EQ(again->ConfigsCount(), raid->ConfigsCount());
        for (int32_t i = 0; i < raid->ConfigsCount(); ++i) EXPECT_EQ(*again->Config(i), *raid->Config(i)) << i;
    }
}

// Members of 30,000 sectors: the window from the first probe that meets
// the MFT (sector 16,065) does not fit on the member; it is read up to the
// member's end, and the layout is found as on larger members.
TEST_F(RAIDDetectionImage, TheLastWindowOfASmallMemberIsRead) {
    if (!Mounted) GTEST_SKIP() << "needs mkntfs and an ntfs-3g mount";
    constexpr int64_t members = 30000;
    const std::vector<TLayoutCase> cases = {
        {"raid0", TRAIDType::rtRAID0, 3, 128, 1, {0, 0, 0}, {0, 1, 2}, 3 * 14000 - 32},
        {"bk", TRAIDType::rtRAID5_bk, 4, 64, 1, {0, 0, 0, 0}, {0, 1, 2, 3}, 3 * 15800 - 32},
    };
    for (const TLayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Layout << " N " << c.Members << " S " << c.Stripe);
        qntest::TempDir dir;
        // The volume is cut at the members' end; its MFT is not.
        const TPlaced placed = Stripe(Image->File("ntfs.img"), dir, c, c.Pad, members);
        const TDeviceMapInUse map(dir);
        auto drives = NewStatic<TDrives>();
        TRAIDReconstruction* raid = ScanMembers(*drives, c);
        ASSERT_NE(raid, nullptr);
        ASSERT_EQ(raid->FMinSectorsCnt, members);
        for (int32_t i = 0; i < c.Members; ++i) {
            // Every record from the probe on to the member's end.
            std::set<std::pair<uint32_t, uint32_t>> expected, found;
            for (const auto& r : placed[size_t(i)])
                if (r.first >= SYS_STRUCTS_PROBE_STEP && r.first + 2 <= members) expected.insert(r);
            for (const TMFTFileRecord& r : raid->FMFTFileRecords[size_t(i)]) found.insert({r.Sector, r.MFTRecordNumber});
            EXPECT_GT(expected.size(), 100u) << "file " << i;
            EXPECT_EQ(found, expected) << "file " << i;
        }
        ExpectBestInOrder(*raid, c);
        ExpectTruthWeighsMost(*raid, c);
    }
}

// One member withheld from the scan: the best configuration has no drive
// at its position, sizes from the members present, and a parity volume
// read through it is rebuilt from the others.
TEST_F(RAIDDetectionImage, AWithheldMemberIsRebuiltFromParity) {
    if (!Mounted) GTEST_SKIP() << "needs mkntfs and an ntfs-3g mount";
    const std::vector<std::pair<TLayoutCase, int32_t>> cases = {
        {{"bk", TRAIDType::rtRAID5_bk, 5, 32, 1, {5, 0, 0, 2, 9}, {3, 1, 4, 0, 2}}, 1},
        {{"fwdyn", TRAIDType::rtRAID5_fw_dynamic, 5, 32, 1, {0, 3, 0, 0, 0}, {0, 1, 2, 3, 4}}, 3},
        {{"hp", TRAIDType::rtRAID5_HP, 5, 32, 2, {0, 7, 33, 60, 2}, {2, 0, 3, 1, 4}}, 0},
        {{"bk", TRAIDType::rtRAID5_bk, 4, 32, 1, {0, 3, 0, 5}, {2, 0, 3, 1}}, 2},
    };
    for (const auto& [c, withheld] : cases) {
        SCOPED_TRACE(testing::Message() << c.Layout << " N " << c.Members << " withheld " << withheld);
        qntest::TempDir dir;
        const int64_t pad = int64_t{c.Members - 1} * 15800 - 32;
        Stripe(Image->File("ntfs.img"), dir, c, pad);
        setenv("QN_DEVICE_MAP", dir.File("devices.map").c_str(), 1);
        struct TMapReset {
            ~TMapReset() { unsetenv("QN_DEVICE_MAP"); }
        } mapReset;
        auto drives = NewStatic<TDrives>();
        drives->EnumDrives();
        auto* raid = dynamic_cast<TRAIDReconstruction*>(drives->GetRAIDReconstruction());
        ASSERT_NE(raid, nullptr);
        raid->FirstPassAdapters = TScanAdapterClasses{};
        std::vector<int32_t> indexes;
        for (int32_t i = 0; i < c.Members; ++i)
            if (i != withheld) indexes.push_back(i);
        ASSERT_TRUE(raid->ScanDrives(*drives, indexes, c.Members, nullptr));
        ASSERT_TRUE(raid->FindConfigurations(nullptr));
        ExpectBestReadsBack(*drives, *raid, c, Image->File("ntfs.img"), pad, withheld);
    }
}

class RAIDDetectionHFSImage : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!qntest::HaveTool("xorriso") || !qntest::HaveTool("python3")) return;
        Image = std::make_unique<qntest::TempDir>();
        const std::string maker = std::string(QN_SOURCE_DIR) + "/tests/fixtures/raid/make_raid_hfs_image.py";
        std::istringstream(qntest::RunOrFail("python3 " + qntest::ShellQuote(maker) + " " +
                                             qntest::ShellQuote(Image->File("hfs.img")) + " 6000")) >>
            NodeSize >> Nodes >> Root;
    }
    static void TearDownTestSuite() { Image.reset(); }

    static inline std::unique_ptr<qntest::TempDir> Image;
    static inline uint32_t NodeSize = 0, Nodes = 0, Root = 0;
};

// The catalog of an xorriso HFS+ volume striped like the NTFS one, its nodes
// on stripe boundaries: every node is found whole, gets its node number from
// the index keys found on all members (all but the root), and the true
// layout weighs most.
TEST_F(RAIDDetectionHFSImage, NodesFoundAreThosePlacedWithTheirNumbers) {
    if (Image == nullptr) GTEST_SKIP() << "needs xorriso";
    ASSERT_EQ(NodeSize, 4096u);
    ASSERT_GT(Nodes, 1000u);
    ASSERT_GT(Root, 0u);
    // The catalog's index nodes come first: the probes must meet the
    // catalog's first stripe on every member, so it starts in the first
    // probe's sectors (16,064 + offset, one stripe later on the member that
    // holds the row's parity).
    const std::vector<TLayoutCase> cases = {
        {"raid0", TRAIDType::rtRAID0, 2, 64, 1, {8, 24}, {1, 0}},
        {"raid0", TRAIDType::rtRAID0, 3, 128, 1, {72, 80, 120}, {2, 0, 1}},
        {"bk", TRAIDType::rtRAID5_bk, 3, 32, 1, {8, 8, 16}, {0, 2, 1}},
        {"fw", TRAIDType::rtRAID5_fw, 5, 16, 1, {8, 16, 8, 8, 8}, {4, 0, 3, 1, 2}},
        {"fwdyn", TRAIDType::rtRAID5_fw_dynamic, 3, 32, 1, {8, 16, 8}, {1, 2, 0}},
        {"bkdyn", TRAIDType::rtRAID5_bk_dynamic, 5, 32, 1, {8, 8, 16, 8, 8}, {2, 3, 4, 0, 1}},
        {"hp", TRAIDType::rtRAID5_HP, 3, 16, 2, {8, 16, 8}, {2, 1, 0}},
        // Three data stripes a row.
        {"bk", TRAIDType::rtRAID5_bk, 4, 32, 1, {8, 8, 16, 8}, {0, 2, 1, 3}},
        {"hp", TRAIDType::rtRAID5_HP, 4, 16, 2, {8, 16, 8, 8}, {2, 1, 0, 3}},
    };
    for (const TLayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Layout << " N " << c.Members << " S " << c.Stripe << " D " << c.Delay);
        qntest::TempDir dir;
        // The catalog starts 4 sectors into the volume: the noise before it
        // puts the catalog at the start of the row of member sector 16,064
        // (16,000 for 128-sector stripes), its nodes on whole stripes.
        const int32_t dataMembers = c.Type == TRAIDType::rtRAID0 ? c.Members : c.Members - 1;
        const int64_t row = (16064 / c.Stripe) * c.Stripe;
        const TPlaced placed = Stripe(Image->File("hfs.img"), dir, c, row * dataMembers - 4);
        setenv("QN_DEVICE_MAP", dir.File("devices.map").c_str(), 1);
        struct TMapReset {
            ~TMapReset() { unsetenv("QN_DEVICE_MAP"); }
        } mapReset;
        auto drives = NewStatic<TDrives>();
        TRAIDReconstruction* raid = ScanMembers(*drives, c);
        ASSERT_NE(raid, nullptr);
        ASSERT_TRUE(raid->FindConfigurations(nullptr));
        for (int32_t i = 0; i < c.Members; ++i) {
            std::map<uint32_t, const THFSFileRecord*> found;
            for (const THFSFileRecord& r : raid->FHFSFileRecords[size_t(i)]) found[r.Sector] = &r;
            const auto& expected = placed[size_t(i)];
            EXPECT_EQ(Reached(expected), expected) << "file " << i;
            EXPECT_GT(expected.size(), 100u) << "file " << i;
            for (const auto& [sector, number] : expected) {
                auto it = found.find(sector);
                ASSERT_NE(it, found.end()) << "file " << i << " node " << number << " at " << sector;
                EXPECT_TRUE(it->second->Valid);
                EXPECT_EQ(it->second->RecSize, 8);
                // No index key names the root.
                EXPECT_EQ(it->second->TreeBlock, number == Root ? 0 : number) << "file " << i << " at " << sector;
            }
            // Three data stripes a row: the parity of three catalog nodes
            // reads as a node too. Every other node found lies in a stripe
            // that holds its row's parity on this member.
            std::set<uint32_t> placedSectors;
            for (const auto& [sector, number] : expected) placedSectors.insert(sector);
            size_t inParity = 0;
            for (const auto& [sector, record] : found) {
                if (placedSectors.count(sector) != 0) continue;
                const int64_t at = int64_t{sector} - c.Offsets[size_t(i)];
                const int64_t firstOfRow = at / c.Stripe * c.Stripe * dataMembers;
                const bool parity = at >= 0 && RAIDMapSector(c.Type, c.Members, c.Stripe, c.Delay, firstOfRow)
                                                       .ParityMember == c.Order[size_t(i)];
                EXPECT_TRUE(parity && dataMembers % 2 == 1) << "file " << i << " node at " << sector;
                inParity += parity;
            }
            EXPECT_EQ(found.size(), expected.size() + inParity) << "file " << i;
            EXPECT_FALSE(raid->FHFSBlocks[size_t(i)].empty());
        }
        ExpectTruthWeighsMost(*raid, c);
        ExpectBestReadsBack(*drives, *raid, c, Image->File("hfs.img"), row * dataMembers - 4);
    }
}

// Members of 30,000 sectors, the catalog from member sector 16,000 past
// their end: the last window is read up to the end, every whole node in it
// is found, and the layout with it.
TEST_F(RAIDDetectionHFSImage, TheLastWindowOfASmallMemberIsRead) {
    if (Image == nullptr) GTEST_SKIP() << "needs xorriso";
    constexpr int64_t members = 30000;
    const TLayoutCase c{"raid0", TRAIDType::rtRAID0, 3, 128, 1, {0, 0, 0}, {0, 1, 2}};
    qntest::TempDir dir;
    const TPlaced placed = Stripe(Image->File("hfs.img"), dir, c, 16000 * 3 - 4, members);
    const TDeviceMapInUse map(dir);
    auto drives = NewStatic<TDrives>();
    TRAIDReconstruction* raid = ScanMembers(*drives, c);
    ASSERT_NE(raid, nullptr);
    for (int32_t i = 0; i < c.Members; ++i) {
        std::set<uint32_t> found, expected;
        for (const THFSFileRecord& r : raid->FHFSFileRecords[size_t(i)])
            if (r.Valid) found.insert(r.Sector);
        for (const auto& [sector, number] : placed[size_t(i)])
            if (sector >= SYS_STRUCTS_PROBE_STEP && sector + 8 <= members) expected.insert(sector);
        EXPECT_GT(expected.size(), 100u) << "file " << i;
        std::vector<uint32_t> missing;
        std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(), std::back_inserter(missing));
        EXPECT_TRUE(missing.empty()) << "file " << i << ": " << missing.size() << " missing, first at "
                                     << (missing.empty() ? 0 : missing[0]);
    }
    ExpectBestInOrder(*raid, c);
}

// A volume whose index keys all point past node 4,000,000: its leaves are
// found, none gets a number, and no hypothesis comes of them.
TEST_F(RAIDDetectionHFSImage, IndexKeysPastTheNodeLimitGiveNoNumbers) {
    if (Image == nullptr) GTEST_SKIP() << "needs xorriso";
    std::vector<uint8_t> v = qntest::ReadFileBytes(Image->File("hfs.img"));
    const auto be16 = [&](size_t at) { return uint32_t(v.at(at) << 8 | v.at(at + 1)); };
    const auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
    const size_t block = be32(1024 + 40);
    const size_t catalog = be32(1024 + 272 + 16) * block;
    size_t patched = 0;
    for (uint32_t n = 1; n < Nodes; ++n) {
        const size_t node = catalog + size_t(n) * NodeSize;
        if (v.at(node + 8) != 0) continue;  // index nodes only
        for (uint32_t k = 0; k < be16(node + 10); ++k) {
            const size_t record = node + be16(node + NodeSize - 2 * (k + 1));
            const size_t pointer = record + 2 + be16(record) + (be16(record) & 1);
            const uint32_t child = be32(pointer) + HFS_MAX_CATALOG_NODES;
            for (int b = 0; b < 4; ++b) v.at(pointer + size_t(b)) = uint8_t(child >> (24 - 8 * b));
            ++patched;
        }
    }
    ASSERT_GT(patched, 100u);
    qntest::TempDir dir;
    qntest::WriteFileBytes(dir.File("lying.img"), v);
    const TLayoutCase c{"raid0", TRAIDType::rtRAID0, 2, 64, 1, {8, 24}, {1, 0}};
    // The catalog's last leaves under the second probe: the windows before
    // it hold the whole catalog, index nodes included.
    const int64_t memberCatalog = int64_t{Nodes} * (NodeSize / 512) / 2;
    const int64_t start = (2 * SYS_STRUCTS_PROBE_STEP + 320 - memberCatalog) / 64 * 64;
    const TPlaced placed = Stripe(dir.File("lying.img"), dir, c, start * 2 - 4);
    setenv("QN_DEVICE_MAP", dir.File("devices.map").c_str(), 1);
    struct TMapReset {
        ~TMapReset() { unsetenv("QN_DEVICE_MAP"); }
    } mapReset;
    auto drives = NewStatic<TDrives>();
    TRAIDReconstruction* raid = ScanMembers(*drives, c);
    ASSERT_NE(raid, nullptr);
    ASSERT_TRUE(raid->FindConfigurations(nullptr));
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(raid->FHFSIndexRecords[size_t(i)].empty());
        size_t leaves = 0;
        for (const THFSFileRecord& r : raid->FHFSFileRecords[size_t(i)]) {
            leaves += r.Level == 1;
            EXPECT_EQ(r.TreeBlock, 0u);
        }
        EXPECT_GT(leaves, 100u);
        EXPECT_TRUE(raid->FHFSBlocks[size_t(i)].empty());
    }
    EXPECT_TRUE(raid->FCfgsTree->Nodes().empty());
}

}  // namespace

namespace {

// Member files built from the FILE records of an mkntfs volume.
class RAIDDetectionMembers : public testing::Test {
protected:
    void SetUp() override {
        QN_REQUIRE_TOOL("mkntfs");
        const std::string image = Dir.File("plain.img");
        qntest::RunOrFail("truncate -s 32M " + qntest::ShellQuote(image) + " && mkntfs -F -Q -f -q -c 4096 -s 512 " +
                          qntest::ShellQuote(image) + " >/dev/null 2>&1");
        const std::vector<uint8_t> bytes = qntest::ReadFileBytes(image);
        // The system files' records, 1 KiB each from sector 32 on.
        for (size_t k = 0; k < 16; ++k)
            Records.emplace_back(bytes.begin() + (32 + 2 * k) * 512, bytes.begin() + (34 + 2 * k) * 512);
    }

    // A sparse member of Sectors sectors whose runs (sector, first number,
    // records) hold copies of the system records carrying those numbers.
    // Edit, when given, changes a record (its number, its sector) before it
    // is written.
    void WriteMember(const std::string& Name, int64_t Sectors,
                     const std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>& Runs,
                     const std::function<void(std::vector<uint8_t>&, uint32_t, uint32_t)>& Edit = {}) {
        std::ofstream f(Dir.File(Name), std::ios::binary | std::ios::trunc);
        for (const auto& [sector, first, count] : Runs)
            for (uint32_t k = 0; k < count; ++k) {
                std::vector<uint8_t> r = Records[k % Records.size()];
                const uint32_t number = first + k;
                std::memcpy(r.data() + 44, &number, 4);
                if (Edit) Edit(r, number, sector + 2 * k);
                f.seekp(std::streamoff(sector + 2 * k) * 512);
                f.write(reinterpret_cast<const char*>(r.data()), std::streamsize(r.size()));
            }
        f.close();
        std::filesystem::resize_file(Dir.File(Name), uint64_t(Sectors) * 512);
        Map += "drive " + std::to_string(Drives++) + " " + Dir.File(Name) + "\n";
    }

    std::unique_ptr<TDrives> Enum() {
        std::ofstream(Dir.File("devices.map")) << Map;
        setenv("QN_DEVICE_MAP", Dir.File("devices.map").c_str(), 1);
        auto drives = NewStatic<TDrives>();
        drives->EnumDrives();
        return drives;
    }
    void TearDown() override { unsetenv("QN_DEVICE_MAP"); }

    qntest::TempDir Dir;
    std::vector<std::vector<uint8_t>> Records;
    std::string Map;
    int32_t Drives = 0;
};

// Runs of 16 records, one stripe of 32 sectors apart, whose first numbers
// follow First(k).
template <class F>
std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> Runs(uint32_t Count, F First) {
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> runs;
    for (uint32_t k = 0; k < Count; ++k) runs.emplace_back(16065 + 32 * k, First(k), 16);
    return runs;
}

// Members whose records number backwards or repeat give runs but no
// hypothesis; the same runs numbered as member 0 of a two-member RAID 0 do.
// A member of 0 sectors makes the volume bound 0: nothing is found, nothing
// breaks.
TEST_F(RAIDDetectionMembers, LyingMembersAddNoEvidence) {
    const int64_t size = 65536;
    WriteMember("forward", size, Runs(12, [](uint32_t k) { return 32 * k; }));
    WriteMember("backward", size, Runs(12, [](uint32_t k) { return 5000 - 32 * k; }));
    WriteMember("repeat", size, Runs(12, [](uint32_t) { return 700u; }));
    WriteMember("empty", 0, {});
    auto drives = Enum();
    auto* raid = dynamic_cast<TRAIDReconstruction*>(drives->GetRAIDReconstruction());
    raid->FirstPassAdapters = TScanAdapterClasses{};

    struct Case {
        std::vector<int32_t> Drives;
        bool Hypothesis;
    };
    for (const Case& c : {Case{{0}, true}, Case{{1}, false}, Case{{2}, false}, Case{{1, 2}, false}}) {
        SCOPED_TRACE(testing::Message() << "drive " << c.Drives[0] << " of " << c.Drives.size());
        ASSERT_TRUE(raid->ScanDrives(*drives, c.Drives, 2, nullptr));
        for (size_t i = 0; i < c.Drives.size(); ++i) {
            EXPECT_EQ(std::distance(raid->FMFTFileRecords[i].begin(), raid->FMFTFileRecords[i].end()), 12 * 16);
            EXPECT_EQ(std::distance(raid->FMFTBlocks[i].begin(), raid->FMFTBlocks[i].end()), 12);
        }
        ASSERT_TRUE(raid->FindConfigurations(nullptr));
        const std::vector<TRAIDCfgNode*> nodes = raid->FCfgsTree->Nodes();
        if (!c.Hypothesis) {
            EXPECT_TRUE(nodes.empty());
            continue;
        }
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0]->RaidType, TRAIDType::rtRAID0);
        EXPECT_EQ(nodes[0]->SectorsPerStripe, 32u);
        EXPECT_EQ(nodes[0]->DisksCount, 2);
        EXPECT_EQ(nodes[0]->DeltasWeight, 32 * 5);  // eleven steps: five cycles of two
    }

    ASSERT_TRUE(raid->ScanDrives(*drives, {0, 3}, 2, nullptr));
    EXPECT_EQ(raid->FMinSectorsCnt, 0);
    EXPECT_TRUE(raid->FMFTFileRecords[0].empty());
    EXPECT_TRUE(raid->FMFTFileRecords[1].empty());
    EXPECT_TRUE(raid->FindConfigurations(nullptr));
    EXPECT_TRUE(raid->FCfgsTree->Nodes().empty());
}

// A drive of 16,129 sectors is not probed (no read of the probe pass); one
// sector more is.
TEST_F(RAIDDetectionMembers, SmallDrivesAreNotProbed) {
    WriteMember("small", 16129, {{16065, 0, 16}});
    WriteMember("larger", 16130, {{16065, 0, 16}});
    auto drives = Enum();
    auto* raid = dynamic_cast<TRAIDReconstruction*>(drives->GetRAIDReconstruction());
    raid->FirstPassAdapters = TScanAdapterClasses{};
    for (const int32_t d : {0, 1}) {
        int32_t probeReports = 0;
        const TEngineProgress progress = [&](int32_t step, int64_t, int64_t, const std::string&, bool&) {
            probeReports += step == EP_RAID_SCAN;
        };
        ASSERT_TRUE(raid->ScanDrives(*drives, {d}, 1, progress));
        // The end of the pass is reported in both cases; on the larger
        // drive so are the probe's read and that of the run scan's window,
        // cut at the drive's end, which holds the records the probe met.
        EXPECT_EQ(probeReports, d == 0 ? 1 : 3) << "drive " << d;
        EXPECT_EQ(std::distance(raid->FMFTFileRecords[0].begin(), raid->FMFTFileRecords[0].end()), d == 0 ? 0 : 16);
    }
}

// A cancel while the probes run: what was found stays, the answer is False.
TEST_F(RAIDDetectionMembers, CancelInTheProbePassKeepsWhatWasFound) {
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> runs = Runs(12, [](uint32_t k) { return 32 * k; });
    // Where a later probe would meet it.
    runs.emplace_back(80963, 9000, 16);
    WriteMember("member", 16065 * 7, runs);
    auto drives = Enum();
    auto* raid = dynamic_cast<TRAIDReconstruction*>(drives->GetRAIDReconstruction());
    raid->FirstPassAdapters = TScanAdapterClasses{};
    // Cancelled while the run scan reads its second window.
    const TEngineProgress progress = [&](int32_t step, int64_t, int64_t, const std::string&, bool& cancel) {
        if (step == EP_RAID_SCAN && !raid->FMFTFileRecords[0].empty()) cancel = true;
    };
    EXPECT_FALSE(raid->ScanDrives(*drives, {0}, 1, progress));
    EXPECT_EQ(raid->DrivesCount(), 1);
    EXPECT_EQ(std::distance(raid->FMFTFileRecords[0].begin(), raid->FMFTFileRecords[0].end()), 12 * 16);
    for (const TMFTFileRecord& r : raid->FMFTFileRecords[0]) EXPECT_LT(r.MFTRecordNumber, 9000u);
    EXPECT_FALSE(raid->FMFTBlocks[0].empty());
}

// The first pass's stream seeks as if the drive were as long as the array
// bound; past the drive's end it reads nothing.
TEST_F(RAIDDetectionMembers, FakeStreamSeeksPastTheDrive) {
    WriteMember("short", 1000, {{10, 0, 1}});
    auto drives = Enum();
    TFakeStream stream(drives.get(), 4000 * 512, 0);
    std::vector<uint8_t> sector(512);
    EXPECT_EQ(stream.Seek64(0, soFromEnd), 4000 * 512);
    EXPECT_EQ(stream.Seek64(3000 * 512, soFromBeginning), 3000 * 512);
    EXPECT_EQ(stream.Read64(sector.data(), 512), 0);
    EXPECT_EQ(stream.Seek64(10 * 512, soFromBeginning), 10 * 512);
    ASSERT_EQ(stream.Read64(sector.data(), 512), 512);
    EXPECT_EQ(std::memcmp(sector.data(), "FILE", 4), 0);
    EXPECT_EQ(stream.Seek64(0, soFromCurrent), 11 * 512);
}

// The first pass's scan results stay under the reconstruction and are saved
// and loaded with the drive tree, beside the records found.
TEST_F(RAIDDetectionMembers, ScanResultsAndRecordsAreStoredWithTheTree) {
    WriteMember("member", 65536, Runs(12, [](uint32_t k) { return 32 * k; }));
    auto drives = Enum();
    auto* raid = dynamic_cast<TRAIDReconstruction*>(drives->GetRAIDReconstruction());
    raid->FirstPassAdapters = TScanAdapterClasses{};
    ASSERT_TRUE(raid->ScanDrives(*drives, {0}, 2, nullptr));
    ASSERT_EQ(raid->GetChildrensCount(), 1);
    const auto* scan = dynamic_cast<TScanResult*>(raid->GetChildren(0));
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->LastSector(), 65536u * 15 / 100);

    TMemoryStream stream;
    TStaticWriter(stream).Write(*drives);
    TMemoryStream copy(stream.Bytes());
    std::unique_ptr<TStaticTree> tree = TStaticReader(copy).Read();
    auto* loaded = dynamic_cast<TDrives*>(tree.get());
    ASSERT_NE(loaded, nullptr);
    auto* again = dynamic_cast<TRAIDReconstruction*>(loaded->GetRAIDReconstruction());
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->GetChildrensCount(), 1);
    const auto* scanAgain = dynamic_cast<TScanResult*>(again->GetChildren(0));
    ASSERT_NE(scanAgain, nullptr);
    EXPECT_EQ(scanAgain->LastSector(), scan->LastSector());
    EXPECT_EQ(scanAgain->DiskId(), scan->DiskId());
    EXPECT_TRUE(std::equal(again->FMFTFileRecords[0].begin(), again->FMFTFileRecords[0].end(),
                           raid->FMFTFileRecords[0].begin(), raid->FMFTFileRecords[0].end()));
    EXPECT_TRUE(std::equal(again->FMFTBlocks[0].begin(), again->FMFTBlocks[0].end(), raid->FMFTBlocks[0].begin(),
                           raid->FMFTBlocks[0].end()));
    // The configuration search runs again from the stored records.
    ASSERT_TRUE(again->FindConfigurations(nullptr));
    EXPECT_NE(again->FCfgsTree->FindNode(TRAIDType::rtRAID0, 32, 2, 1), nullptr);
}

// How records become runs: a record cut by the end of a window is read
// again at the start of the next one and the run goes on; a record whose
// second sector lost its update-sequence number, or whose attributes are
// damaged, is the last of its run; a gap in the numbers starts a new run.
TEST_F(RAIDDetectionMembers, RecordsBecomeRuns) {
    struct TRunSeen {
        uint32_t FirstSector, FirstNo, LastSector, LastNo, LastFixups;
        bool LastValid;
        bool operator==(const TRunSeen&) const = default;
    };
    struct Case {
        const char* Name;
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> Runs;
        std::function<void(std::vector<uint8_t>&, uint32_t, uint32_t)> Edit;
        std::vector<TRunSeen> Expected;  // by first sector
    };
    const std::vector<Case> cases = {
        // The first window ends after sector 32,448, which starts a record.
        {"across a window", {{16065, 0, 8}, {32400, 1000, 60}}, {},
         {{16065, 0, 16079, 7, 2, true}, {32400, 1000, 32518, 1059, 2, true}}},
        {"second sector lost its sequence number", {{16065, 0, 20}},
         [](std::vector<uint8_t>& r, uint32_t number, uint32_t) {
             if (number == 10) r[1022] ^= 0xFF;
         },
         {{16065, 0, 16085, 10, 1, false}, {16087, 11, 16103, 19, 2, true}}},
        {"attributes damaged", {{16065, 0, 20}},
         [](std::vector<uint8_t>& r, uint32_t number, uint32_t) {
             // The first attribute's length runs past the record.
             if (number == 6) r[r[20] + 4] = 0xFF, r[r[20] + 5] = 0xFF;
         },
         {{16065, 0, 16077, 6, 2, false}, {16079, 7, 16103, 19, 2, true}}},
        {"a number missing", {{16065, 0, 5}, {16075, 6, 5}}, {},
         {{16065, 0, 16073, 4, 2, true}, {16075, 6, 16083, 10, 2, true}}},
    };
    int32_t drive = 0;
    for (const Case& c : cases) WriteMember("m" + std::to_string(drive++), 65536, c.Runs, c.Edit);
    auto drives = Enum();
    auto* raid = dynamic_cast<TRAIDReconstruction*>(drives->GetRAIDReconstruction());
    raid->FirstPassAdapters = TScanAdapterClasses{};
    for (int32_t d = 0; d < int32_t(cases.size()); ++d) {
        SCOPED_TRACE(cases[size_t(d)].Name);
        ASSERT_TRUE(raid->ScanDrives(*drives, {d}, 1, nullptr));
        std::vector<TRunSeen> seen;
        for (const TMFTBlock& b : raid->FMFTBlocks[0]) {
            EXPECT_EQ(b.RecordSize, 2u);
            seen.push_back({b.FirstSector, b.FirstNo, b.LastSector, b.LastNo, b.LastFixups, b.LastValid});
        }
        std::sort(seen.begin(), seen.end(), [](const TRunSeen& a, const TRunSeen& b) { return a.FirstSector < b.FirstSector; });
        EXPECT_EQ(seen, cases[size_t(d)].Expected);
        uint32_t records = 0;
        for (const auto& run : cases[size_t(d)].Runs) records += std::get<2>(run);
        EXPECT_EQ(uint32_t(std::distance(raid->FMFTFileRecords[0].begin(), raid->FMFTFileRecords[0].end())), records);
    }
}

}  // namespace
