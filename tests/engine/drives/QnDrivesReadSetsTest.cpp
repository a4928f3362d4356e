// Sets assembled from member images that an independent generator wrote from
// known bytes must read back as those bytes, also with a member missing.
#include <gtest/gtest.h>

#include <cstdio>

#include "DrivesReadFixture.h"
#include "support/ArrayMembers.h"

namespace {

using readtest::TMapDrive;

// Builds dynamic-disk and NT 4 sets from generated member images and checks that reading a set
// returns the bytes its members were made from. BuildSet has the generator split random data, puts
// each member behind filler sectors on a fake drive and describes the set in a drive tree, so that
// the member drives take positions 0 to 2 and the set position 3. The parameterized test runs this
// over kCases; two further tests cover the parity layouts and a parity set with too few members.
// The fake devices must stay alive while the tree is read, so each test holds both.
constexpr uint32_t kStripe = 16;   // sectors
constexpr int32_t kMembers = 3;
constexpr int64_t kLDMStart = 3;   // partition start inside the LDM data area
constexpr int64_t kLDMArea = 2;    // first sector of the LDM data area
constexpr int64_t kNT4Lead = 7;    // member partitions start at sector 7

// Unassigned leaves the image in place but clears DiskAssigned in the tree, so the set knows
// beforehand that the member is gone. ImageGone keeps the member assigned and deletes its image
// file, so the loss shows only when the drive is read.
enum class TMissing { None, Unassigned, ImageGone };

// Sector is the sector size in bytes. MissingMember is -1 when the set is complete, which matches
// no member number. NT 4 cases must use 512, because BuildSet converts their starts and sizes with
// a fixed 512.
struct TSetCase {
    const char* Name;
    const char* Layout;  // generator layout
    uint32_t Sector;
    int32_t MissingMember;
    TMissing How;
};

// The rfind call with position 0 is a prefix test. The name volset lacks the prefix but also
// describes an NT 4 set, so it is compared separately.
bool IsNT4(const TSetCase& c) { return std::string(c.Layout).rfind("nt4", 0) == 0 || std::string(c.Layout) == "volset"; }

// Callers ask about one kind of loss at a time, so a member is either unassigned or without its
// image, not both. An AlsoMissing of -1 adds no second member.
bool Missing(const TSetCase& c, int32_t Member, TMissing How, int32_t AlsoMissing) {
    return c.How == How && (Member == c.MissingMember || Member == AlsoMissing);
}

// Member drives 0 .. kMembers - 1, then the set at position kMembers.
std::unique_ptr<TDrives> BuildSet(const TSetCase& c, readtest::TFakeDevices& devices, std::vector<uint8_t>& original,
                                  int32_t AlsoMissing = -1) {
    const bool nt4 = IsNT4(c);
    const uint32_t chunk = c.Sector * kStripe;
    // Twelve chunks fill whole rows both ways: 4 rows of three data stripes, or 6 rows of two data
    // stripes plus parity. At 16 sectors a chunk the set holds 192 sectors for either sector size.
    original = qntest::RandomBytes(size_t(chunk) * 12, 77);
    qntest::WriteFileBytes(devices.File("data"), original);
    const uint64_t totalSectors = original.size() / c.Sector;
    // Unequal spans, 50, 70 and 72 sectors of the 192. None is a multiple of the 16-sector stripe,
    // so the borders between members fall inside a chunk.
    const std::vector<int64_t> spanSizes = {50, 70, int64_t(totalSectors) - 120};
    std::string layout = c.Layout;
    // The generator knows spans and mirrors under one name each; the case's own name still decides
    // below which kind of tree is built.
    if (layout == "volset") layout = "span";
    if (layout == "ldmmirror" || layout == "nt4mirror") layout = "mirror";
    const std::string sizes = std::to_string(spanSizes[0]) + "," + std::to_string(spanSizes[1]) + "," +
                              std::to_string(spanSizes[2]);
    readtest::MakeSetMembers(layout, devices.File("data"), c.Sector, kStripe, kMembers, devices.File("m"), sizes);

    // Each member lies behind a run of foreign sectors, as partitions do.
    const int64_t lead = nt4 ? kNT4Lead : kLDMStart + kLDMArea;
    std::vector<TMapDrive> map;
    std::vector<int64_t> memberSectors;
    for (int32_t i = 0; i < kMembers; ++i) {
        const std::string name = "m." + std::to_string(i);
        // The filler differs from the random member data, so a read that misses the partition
        // start shows up in the comparison. For a dynamic disk it is 3 + 2 = 5 sectors, for NT 4
        // it is 7.
        std::vector<uint8_t> image(size_t(lead) * c.Sector, 0xEE);
        const std::vector<uint8_t> member = qntest::ReadFileBytes(devices.File(name));
        memberSectors.push_back(int64_t(member.size() / c.Sector));
        image.insert(image.end(), member.begin(), member.end());
        qntest::WriteFileBytes(devices.File(name + ".img"), image);
        map.push_back({name + ".img", c.Sector, ""});
    }
    devices.WriteMap(map);
    for (int32_t i = 0; i < kMembers; ++i) {
        // The image is deleted only after the map names it: the drive stays in the map and in the
        // tree, and just its file cannot be found.
        if (Missing(c, i, TMissing::ImageGone, AlsoMissing)) std::remove(devices.File("m." + std::to_string(i) + ".img").c_str());
    }

    auto drives = NewStatic<TDrives>();
    auto* physical = NewStaticChild<TST_PhysicalDrives>(*drives);
    for (int32_t i = 0; i < kMembers; ++i) {
        // The drives go into the tree before the set, which gives them the positions 0 to 2 that
        // DiskNo refers to below. Each is just long enough for its filler and its member.
        readtest::AddMappedDrive(*physical, uint32_t(i), int32_t(c.Sector), int32_t(c.Sector), lead + memberSectors[size_t(i)]);
    }
    if (nt4) {
        auto* volumes = NewStaticChild<TST_NT4RegistryVolumes>(*drives);
        auto* v = NewStaticChild<TST_NT4FTVolume>(*volumes);
        const std::string l = c.Layout;
        // Mirror is 0, stripe 1, parity 2, and what remains, the volume set, is 3.
        v->VolumeType = l == "nt4mirror" ? 0 : l == "nt4stripe" ? 1 : l == "nt4parity" ? 2 : 3;
        v->StripeSz = kStripe * 512;
        // NT 4 sizes and starts are in bytes, while the dynamic-disk branch gives its sizes in
        // sectors. Here that is 192 * 512 = 98304.
        v->Size = int64_t(original.size());
        for (int32_t i = 0; i < kMembers; ++i) {
            auto* m = NewStaticChild<TSL_NT4FTMember>(*v);
            m->MemberIndex = uint32_t(i);
            m->Partition.Start = kNT4Lead * 512;
            m->Partition.Size = memberSectors[size_t(i)] * 512;
            m->Partition.DiskNo = i;
            m->Partition.DiskAssigned = !Missing(c, i, TMissing::Unassigned, AlsoMissing);
        }
    } else {
        auto* groups = NewStaticChild<TST_LDMGroups>(*drives);
        auto* group = NewStaticChild<TST_LDMGroup>(*groups);
        auto* v = NewStaticChild<TST_LDMVolume>(*group);
        v->SectorSize = int32_t(c.Sector);
        v->DeviceSectorSize = int32_t(c.Sector);
        v->Data.Size = int64_t(totalSectors);
        const std::string l = c.Layout;
        // A mirror is a volume of several one-partition components.
        const int32_t components = l == "ldmmirror" ? kMembers : 1;
        for (int32_t k = 0; k < components; ++k) {
            auto* comp = NewStaticChild<TST_LDMComponent>(*v);
            // Stripe is 1 and parity 3. Spans and the one-partition components of a mirror both
            // use 2.
            comp->Data.ComponentType = l == "stripe" ? 1 : l == "raid5" ? 3 : 2;
            comp->Data.StripeSize = kStripe;
            for (int32_t i = 0; i < kMembers; ++i) {
                // In a mirror, component k gets partition k alone; otherwise the single component
                // takes all three partitions in member order.
                if (components > 1 && i != k) continue;
                auto* p = NewStaticChild<TSL_LDMPartition>(*comp);
                // The start counts from the data area, so the member begins at disk sector 2 + 3 =
                // 5, right behind the filler.
                p->Data.Start = kLDMStart;
                p->Data.Size = memberSectors[size_t(i)];
                p->DiskLogicalStart = kLDMArea;
                p->DiskNo = i;
                p->DiskAssigned = !Missing(c, i, TMissing::Unassigned, AlsoMissing);
            }
        }
    }
    drives->CreateIndex(false);
    return drives;
}

class SetReadTest : public ::testing::TestWithParam<TSetCase> {};

TEST_P(SetReadTest, ReadsBackTheGeneratedBytes) {
    const TSetCase& c = GetParam();
    readtest::TFakeDevices devices;
    std::vector<uint8_t> original;
    std::unique_ptr<TDrives> drives = BuildSet(c, devices, original);
    const int32_t set = kMembers;
    // Proves that position 3 is the set and that it has the full size before its bytes are
    // compared.
    ASSERT_EQ(drives->GetSectorsCount(set) * c.Sector, int64_t(original.size()));

    int32_t reports = 0;
    // The handler only counts and leaves the action as it was passed in, so the test does not
    // choose how a failed read goes on.
    drives->OnReadSectorError = [&](TDrives&, int32_t, TStaticLeaf*, uint32_t, const std::string&, bool,
                                    TOnReadSectorErrorAction&) { ++reports; };
    const std::vector<uint8_t> read = readtest::ReadWholeItem(*drives, set);
    EXPECT_TRUE(read == original) << drives->LastReadError;
    // Only a member whose image went away is ever reported; the set itself reads.
    if (c.How != TMissing::ImageGone) {
        EXPECT_EQ(reports, 0);
    }
}

// Losses appear only in layouts with redundancy, parity and mirror, since the test expects the
// full data back in each case.
const TSetCase kCases[] = {
    {"LDMStriped512", "stripe", 512, -1, TMissing::None},
    {"LDMStriped4096", "stripe", 4096, -1, TMissing::None},
    {"LDMSpanned512", "span", 512, -1, TMissing::None},
    {"LDMSpanned4096", "span", 4096, -1, TMissing::None},
    {"LDMParity512", "raid5", 512, -1, TMissing::None},
    {"LDMParity4096", "raid5", 4096, -1, TMissing::None},
    {"LDMParity512MissingFirst", "raid5", 512, 0, TMissing::Unassigned},
    {"LDMParity4096MissingMiddle", "raid5", 4096, 1, TMissing::Unassigned},
    {"LDMParity512MissingLast", "raid5", 512, 2, TMissing::Unassigned},
    {"LDMMirror512MissingFirst", "ldmmirror", 512, 0, TMissing::Unassigned},
    {"LDMMirror4096MissingFirst", "ldmmirror", 4096, 0, TMissing::Unassigned},
    {"NT4Stripe", "nt4stripe", 512, -1, TMissing::None},
    {"NT4Parity", "nt4parity", 512, -1, TMissing::None},
    {"NT4ParityMissingMiddle", "nt4parity", 512, 1, TMissing::Unassigned},
    {"NT4ParityImageGone", "nt4parity", 512, 0, TMissing::ImageGone},
    {"NT4VolumeSet", "volset", 512, -1, TMissing::None},
    {"NT4MirrorImageGone", "nt4mirror", 512, 0, TMissing::ImageGone},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Sets, SetReadTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TSetCase>& i) { return std::string(i.param.Name); });

}  // namespace

namespace {

// Every parity layout of a dynamic-disk volume, its members laid out by the
// independent reference model of the array layouts: the volume reads back as
// the bytes it was made of, and with one member unassigned its stripes are
// rebuilt from the others.
TEST(SetReadTest, DynamicParityLayoutsReadAsTheReferenceModelLaysThemOut) {
    constexpr uint32_t kDelay = 2;
    // 24 * 16 * 2 = 768 data sectors, which is 24 rows of two data stripes.
    constexpr int64_t kCount = 24 * kStripe * (kMembers - 1);  // whole rows of every layout
    const struct {
        uint8_t ComponentType;
        const char* Layout;
    } layouts[] = {{3, "bkdyn"}, {20, "fw"}, {21, "bk"}, {22, "fwdyn"}, {23, "hp"}};
    const std::vector<uint8_t> data = qntest::RandomBytes(size_t(kCount) * 512, 53);
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.Layout);
        const auto members = qntest::ArrayMembers(l.Layout, kMembers, kStripe, kDelay, kCount, data);
        // With -1 no member number matches and the set is complete; with 1 the middle member is
        // left unassigned.
        for (const int32_t missing : {-1, 1}) {
            SCOPED_TRACE(missing);
            readtest::TFakeDevices devices;
            const int64_t lead = kLDMStart + kLDMArea;
            std::vector<TMapDrive> map;
            for (int32_t i = 0; i < kMembers; ++i) {
                std::vector<uint8_t> image(size_t(lead) * 512, 0xEE);
                image.insert(image.end(), members[size_t(i)].begin(), members[size_t(i)].end());
                qntest::WriteFileBytes(devices.File("m." + std::to_string(i) + ".img"), image);
                map.push_back({"m." + std::to_string(i) + ".img", 512, ""});
            }
            devices.WriteMap(map);
            auto drives = NewStatic<TDrives>();
            auto* physical = NewStaticChild<TST_PhysicalDrives>(*drives);
            const int64_t memberSectors = int64_t(members[0].size() / 512);
            for (int32_t i = 0; i < kMembers; ++i) readtest::AddMappedDrive(*physical, uint32_t(i), 512, 512, lead + memberSectors);
            auto* v = NewStaticChild<TST_LDMVolume>(*NewStaticChild<TST_LDMGroup>(*NewStaticChild<TST_LDMGroups>(*drives)));
            v->Data.Size = kCount;
            auto* comp = NewStaticChild<TST_LDMComponent>(*v);
            comp->Data.ComponentType = l.ComponentType;
            comp->Data.StripeSize = kStripe;
            // The delay must be the one the reference model was given, or the two would place
            // parity in different rows.
            comp->ParityDelay = kDelay;
            for (int32_t i = 0; i < kMembers; ++i) {
                auto* p = NewStaticChild<TSL_LDMPartition>(*comp);
                p->Data.Start = kLDMStart;
                p->Data.Size = memberSectors;
                p->DiskLogicalStart = kLDMArea;
                p->DiskNo = i;
                p->DiskAssigned = i != missing;
            }
            drives->CreateIndex(false);
            EXPECT_TRUE(readtest::ReadWholeItem(*drives, kMembers) == data) << drives->LastReadError;
        }
    }
}

// With two members of three gone, the parity cannot give their stripes back:
// the user is told, and on ignore those stripes read as zeros while the
// stripes of the remaining member are still the data.
TEST(SetReadTest, ParityWithTwoMembersMissingAsksAndGivesZerosForTheirStripes) {
    // Member 0 is lost through the case and member 2 through the extra argument to BuildSet, which
    // leaves only member 1.
    const TSetCase c = {"", "raid5", 512, 0, TMissing::Unassigned};
    readtest::TFakeDevices devices;
    std::vector<uint8_t> original;
    std::unique_ptr<TDrives> drives = BuildSet(c, devices, original, 2);
    std::vector<std::pair<int32_t, std::string>> reports;
    drives->OnReadSectorError = [&](TDrives&, int32_t DiskIndex, TStaticLeaf* Disk, uint32_t, const std::string& Msg,
                                    bool, TOnReadSectorErrorAction& A) {
        EXPECT_EQ(Disk, drives->GetItem(DiskIndex));
        reports.push_back({DiskIndex, Msg});
        A = rseaIgnore;
    };
    const std::vector<uint8_t> read = readtest::ReadWholeItem(*drives, kMembers);
    ASSERT_EQ(read.size(), original.size());
    const size_t chunk = size_t(512) * kStripe;
    for (size_t k = 0; k < original.size() / chunk; ++k) {
        // Data stripe k: column k mod 2 of row k div 2, on member (column - row) mod 3.
        const int64_t row = int64_t(k / 2);
        // The added 3 brings C++'s negative remainders back into range. Stripe 2 is column 0 of
        // row 1: (0 - 1) % 3 is -1, which becomes member 2. Stripe 4 is column 0 of row 2 and
        // gives member 1, so of the twelve stripes 1, 4, 7 and 10 survive.
        const int64_t member = ((int64_t(k % 2) - row) % 3 + 3) % 3;
        const bool lost = member != 1;
        SCOPED_TRACE(k);
        const std::vector<uint8_t> expected = lost ? std::vector<uint8_t>(chunk, 0)
                                                   : std::vector<uint8_t>(original.begin() + long(k * chunk),
                                                                          original.begin() + long((k + 1) * chunk));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), read.begin() + long(k * chunk)));
    }
    ASSERT_FALSE(reports.empty());
    for (const auto& [index, message] : reports) {
        // The report names the set itself, position 3, and not one of the unassigned member
        // drives.
        EXPECT_EQ(index, kMembers);
        EXPECT_EQ(message, "Not enough disks to recover sector from parity block.");
    }
}

}  // namespace
