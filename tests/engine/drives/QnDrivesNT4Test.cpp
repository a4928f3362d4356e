// NT 4.0 sets from the registry value SYSTEM\Disk "Information".
#include <gtest/gtest.h>

#include <cstdio>

#include "engine/drives/QnDrivesInterface.h"
#include "platform/Registry.h"

namespace {

constexpr int64_t MiB = 1 << 20;

// One partition record as Information writes it. Start and Length are in bytes. FtType 4 marks the
// plain partitions of the samples, while set members carry their set's type. Member is the
// partition's index within its set and need not follow the order in which the set lists its
// members.
struct TPart {
    uint32_t FtType;
    int64_t Start;
    int64_t Length;
    uint8_t Letter;
    uint8_t Assign;
    uint16_t Member;
};

struct TDisk {
    uint32_t Signature;
    std::vector<TPart> Parts;
};

// DiskNo and PartNo are indexes into the disk list given to Information, which turns them into the
// byte offset of a partition record. The signature is written separately, so it has to match that
// disk's own.
struct TSetMember {
    uint32_t Signature;
    int DiskNo;  // which disk's partition list
    int PartNo;
};

struct TSet {
    // The samples use 0 for a mirror, 1 for a stripe set, 2 for a parity set and 3 for a volume
    // set.
    uint16_t Type;
    std::vector<TSetMember> Members;
};

// Writes the low Bytes bytes of Value in little-endian order. Writing past the end grows the
// vector, and the skipped bytes become zero, so Information sets only the fields it needs and pads
// a record by writing a zero at its end.
void Put(std::vector<uint8_t>& V, size_t Pos, uint64_t Value, int Bytes) {
    if (V.size() < Pos + Bytes) V.resize(Pos + Bytes);
    for (int i = 0; i < Bytes; ++i, Value >>= 8) V[Pos + i] = static_cast<uint8_t>(Value);
}

// The value as NT 4.0 stores it: header, disk information, FT information.
std::vector<uint8_t> Information(const std::vector<TDisk>& Disks, const std::vector<TSet>& Sets) {
    std::vector<uint8_t> v(44);
    const size_t diskInfo = v.size();
    Put(v, diskInfo, Disks.size(), 2);
    Put(v, diskInfo + 2, 0, 2);
    // Remembers where each partition record begins, counted from the start of the whole value,
    // because set members refer to partitions by that offset. The disks therefore have to be
    // written before the sets.
    std::vector<std::vector<size_t>> partPos(Disks.size());
    for (size_t d = 0; d < Disks.size(); ++d) {
        const size_t at = v.size();
        Put(v, at, Disks[d].Parts.size(), 2);
        Put(v, at + 4, Disks[d].Signature, 4);
        for (const TPart& p : Disks[d].Parts) {
            const size_t pp = v.size();
            partPos[d].push_back(pp);
            Put(v, pp, p.FtType, 4);
            Put(v, pp + 8, p.Start, 8);
            Put(v, pp + 16, p.Length, 8);
            Put(v, pp + 40, p.Letter, 1);
            Put(v, pp + 41, p.Assign, 1);
            Put(v, pp + 46, p.Member, 2);
            // Pads the record to 52 bytes. The next record starts at the vector's end, so without
            // this it would begin too early.
            Put(v, pp + 51, 0, 1);
        }
    }
    const size_t ftInfo = v.size();
    Put(v, ftInfo, Sets.size(), 2);
    Put(v, ftInfo + 2, 0, 2);
    for (const TSet& s : Sets) {
        const size_t at = v.size();
        Put(v, at, s.Members.size(), 2);
        Put(v, at + 2, s.Type, 2);
        // Fills the set header up to 12 bytes; each member after it takes 16.
        Put(v, at + 8, 0, 4);
        for (const TSetMember& m : s.Members) {
            const size_t mp = v.size();
            Put(v, mp + 4, m.Signature, 4);
            Put(v, mp + 8, partPos[m.DiskNo][m.PartNo], 4);
            Put(v, mp + 12, 0, 4);
        }
    }
    // The offsets and sizes of both blocks go into the header last, when they are known. For
    // SampleValue the disk block starts at 44 and holds 4 + 4 x 8 + 10 x 52 = 556 bytes, so the FT
    // block starts at 600.
    Put(v, 12, diskInfo, 4);
    Put(v, 16, ftInfo - diskInfo, 4);
    Put(v, 20, ftInfo, 4);
    Put(v, 24, v.size() - ftInfo, 4);
    return v;
}

// Replaces the whole registry content with this one value, written as comma-separated hex bytes;
// an empty vector gives a value without bytes. A failed ASSERT here leaves only this function, so
// the calling test still runs on.
void LoadRegistry(const std::vector<uint8_t>& Value) {
    std::string text = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SYSTEM\\Disk]\n\"Information\"=hex:";
    for (size_t i = 0; i < Value.size(); ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02x", Value[i]);
        text += (i ? "," : "") + std::string(b);
    }
    text += "\n";
    RegistryClear();
    std::string error;
    ASSERT_TRUE(RegistryLoadFromText(text, "test", error)) << error;
}

class NT4Sets : public ::testing::Test {
protected:
    void SetUp() override {
        Drives = NewStatic<TDrives>();
        Physical = NewStaticChild<TST_PhysicalDrives>(*Drives);
        // The order fixes the drive numbers the tests expect: 0xA1 is drive 0, 0xB2 drive 1 and
        // 0xC3 drive 2.
        for (uint32_t sig : {0xA1u, 0xB2u, 0xC3u}) NewStaticChild<TST_PhysicalDrive>(*Physical)->Signature = sig;
        Volumes = NewStaticChild<TST_NT4RegistryVolumes>(*Drives);
    }
    void TearDown() override { RegistryClear(); }

    void Build(const std::vector<uint8_t>& Value) {
        LoadRegistry(Value);
        Drives->CreateNT4FaultTolerantVolumes(*Volumes, *Physical);
    }

    std::unique_ptr<TDrives> Drives;
    // Both point to children of the tree in Drives. Each SetUp builds a new tree and sets them
    // again, so volume pointers must not be kept across it.
    TST_PhysicalDrives* Physical = nullptr;
    TST_NT4RegistryVolumes* Volumes = nullptr;
};

// Three disks: a lettered plain partition, and members of a mirror, a
// stripe set and a parity set; a fourth disk (0xD4) is missing.
std::vector<uint8_t> SampleValue() {
    const std::vector<TDisk> disks = {
        {0xA1, {{4, 32256, 100 * MiB, 'E', 1, 0}, {0, 200 * MiB, 50 * MiB, 0, 0, 0}, {2, 300 * MiB, 40 * MiB, 0, 0, 2},
                {1, 400 * MiB, 30 * MiB, 0, 0, 1}}},
        {0xB2, {{0, 200 * MiB, 50 * MiB, 'M', 1, 1}, {2, 300 * MiB, 38 * MiB, 0, 0, 0}, {4, 500 * MiB, MiB, 0, 1, 0}}},
        {0xC3, {{2, 300 * MiB, 40 * MiB, 'P', 1, 1}, {1, 400 * MiB, 30 * MiB + 1000, 0, 0, 0}}},
        {0xD4, {{0, 10 * MiB, 5 * MiB, 0, 0, 1}}},
    };
    // Each member is {signature, disk index, partition index}. The last set names the same 0xB2
    // partition as the first mirror.
    const std::vector<TSet> sets = {
        {0, {{0xA1, 0, 1}, {0xB2, 1, 0}}},                 // mirror with letter M
        {2, {{0xA1, 0, 2}, {0xB2, 1, 1}, {0xC3, 2, 0}}},   // parity set listed as members 2, 0, 1
        {1, {{0xA1, 0, 3}, {0xC3, 2, 1}}},                 // stripe set
        {0, {{0xB2, 1, 0}, {0xD4, 3, 0}}},                 // mirror whose second disk is missing
    };
    return Information(disks, sets);
}

}  // namespace

TEST_F(NT4Sets, BuildsVolumesAndSets) {
    Build(SampleValue());
    // Plain partitions first (E:, and "C:" for an assigned letter 0), then the four sets.
    ASSERT_EQ(6, Volumes->GetVolumesCount());
    TST_NT4FTVolume* e = Volumes->GetVolumes(0);
    EXPECT_EQ("E:", e->LogicalName);
    EXPECT_TRUE(e->Good);
    EXPECT_EQ(100 * MiB, e->Size);
    EXPECT_EQ(32256, e->GetMembers(0)->Partition.Start);
    EXPECT_EQ("C:", Volumes->GetVolumes(1)->LogicalName);

    TST_NT4FTVolume* mirror = Volumes->GetVolumes(2);
    EXPECT_EQ(0u, mirror->VolumeType);
    EXPECT_TRUE(mirror->Good);
    // Only the second member has a letter, so the set's letter may come from a member other than
    // the first.
    EXPECT_EQ("M:", mirror->LogicalName);
    EXPECT_EQ(50 * MiB, mirror->Size);
    EXPECT_EQ(1, mirror->GetMembers(1)->Partition.DiskNo);

    TST_NT4FTVolume* parity = Volumes->GetVolumes(3);
    EXPECT_EQ(2u, parity->VolumeType);
    EXPECT_EQ(65536u, parity->StripeSz);
    EXPECT_TRUE(parity->Good);
    // Three members give two members' worth of data, counted by the smallest: (3 - 1) x 38 MiB =
    // 76 MiB, although the other two have 40 MiB.
    EXPECT_EQ(2 * 38 * MiB, parity->Size);
    EXPECT_EQ("P:", parity->LogicalName);
    ASSERT_EQ(3, parity->GetMembersCount());
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(uint32_t(i), parity->GetMembers(i)->MemberIndex);
    EXPECT_EQ(0xB2u, parity->GetMembers(0)->Partition.DiskSign);
    EXPECT_EQ(0xA1u, parity->GetMembers(2)->Partition.DiskSign);

    TST_NT4FTVolume* stripe = Volumes->GetVolumes(4);
    EXPECT_TRUE(stripe->Good);
    // The 1000 extra bytes of the 0xC3 member do not count: 2 x 30 MiB.
    EXPECT_EQ(2 * 30 * MiB, stripe->Size);
    EXPECT_FALSE(stripe->LetterAssigned);

    TST_NT4FTVolume* broken = Volumes->GetVolumes(5);
    EXPECT_FALSE(broken->Good);
    EXPECT_FALSE(broken->GetMembers(1)->Partition.DiskAssigned);
    // A member without a disk keeps DiskNo 0, which is also a real drive number, so DiskAssigned
    // has to be looked at first.
    EXPECT_EQ(0, broken->GetMembers(1)->Partition.DiskNo);
}

TEST_F(NT4Sets, TruncatedOrLyingValuesAreRefused) {
    const std::vector<uint8_t> good = SampleValue();
    // Returns a changed copy, so every case starts from the same intact value.
    auto lie = [&](size_t Pos, uint64_t Value, int Bytes) {
        std::vector<uint8_t> v = good;
        Put(v, Pos, Value, Bytes);
        return v;
    };
    // The top byte is widened to unsigned before the shift, since shifting it as an int could
    // reach the sign bit.
    const uint32_t ftInfo = good[20] | good[21] << 8 | good[22] << 16 | uint32_t(good[23]) << 24;
    struct Case {
        const char* What;
        std::vector<uint8_t> Value;
        // Expected volume count, or -1 for no check. The sample has 2 plain partitions and 4 sets:
        // a bad disk block leaves the 4 sets, whose members point straight at partition records,
        // and a bad FT block leaves the 2 plain partitions.
        int32_t Volumes;
    } cases[] = {
        {"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 43), 0},
        {"empty", {}, 0},
        {"disk offset past the end", lie(12, 0x7FFFFFFF, 4), 4},
        {"disk size past the end", lie(16, good.size(), 4), 4},
        {"FT offset past the end", lie(20, good.size() + 1, 4), 2},
        {"FT size 0", lie(24, 0, 4), 2},
        {"65535 disks", lie(44, 0xFFFF, 2), -1},  // the walk runs on into the set data; no count to hold it to
        {"65535 sets", lie(ftInfo, 0xFFFF, 2), 2 + 4},
        {"65535 members", lie(ftInfo + 4, 0xFFFF, 2), 2},
        {"truncated: FT information passes the end", std::vector<uint8_t>(good.begin(), good.end() - 8), 2},
    };
    for (const Case& c : cases) {
        // The framework calls SetUp once per test, so each case calls it again to start with an
        // empty volume list.
        SetUp();
        Build(c.Value);
        if (c.Volumes >= 0) {
            EXPECT_EQ(c.Volumes, Volumes->GetVolumesCount()) << c.What;
        }
    }
    // A member pointing outside the value is left out; its set is then not good.
    SetUp();
    // Skips the FT header (4), the first set's header (12) and 8 bytes into its first member,
    // reaching the partition offset. The value lies near the 32-bit limit: adding a 52-byte record
    // in 32 bits would wrap to 36 and seem to lie inside.
    Build(lie(ftInfo + 4 + 12 + 8, 0xFFFFFFF0u, 4));
    ASSERT_EQ(6, Volumes->GetVolumesCount());
    EXPECT_EQ(1, Volumes->GetVolumes(2)->GetMembersCount());
    EXPECT_FALSE(Volumes->GetVolumes(2)->Good);
}

// One set at a time on the drives 0xA1, 0xB2, 0xC3; 0xD4 is in the value but
// not among the drives. Each set misses a member, by its disk or by its
// listing, and so is not good; its size still counts the members it has.
TEST_F(NT4Sets, SetsMissingAMemberAreNotGood) {
    struct TMember {
        uint32_t Signature;
        int64_t Length;
        uint16_t Index;
    };
    struct TCase {
        const char* What;
        uint16_t Type;
        std::vector<TMember> Members;
        int64_t Size;
        // With -1 every listed member has its disk, and the set is not good only because it lists
        // too few members.
        int32_t Unassigned;  // position (by member index) of the member without a disk, or -1
    } cases[] = {
        {"stripe set, second disk missing", 1, {{0xA1, 40 * MiB, 0}, {0xD4, 40 * MiB, 1}}, 2 * 40 * MiB, 1},
        {"stripe set of one member", 1, {{0xA1, 40 * MiB, 0}}, 40 * MiB, -1},
        {"parity set of two members", 2, {{0xA1, 40 * MiB, 0}, {0xB2, 40 * MiB, 1}}, 40 * MiB, -1},
        {"parity set, middle disk missing", 2, {{0xA1, 40 * MiB, 2}, {0xB2, 40 * MiB, 0}, {0xD4, 40 * MiB, 1}},
         2 * 40 * MiB, 1},
        {"volume set, second disk missing", 3, {{0xA1, 10 * MiB, 0}, {0xD4, 20 * MiB, 1}}, 30 * MiB, 1},
        {"volume set of one member", 3, {{0xA1, 10 * MiB, 0}}, 10 * MiB, -1},
        {"mirror, first disk missing", 0, {{0xD4, 50 * MiB, 0}, {0xA1, 50 * MiB, 1}}, 50 * MiB, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<TDisk> disks = {{0xA1, {}}, {0xB2, {}}, {0xC3, {}}, {0xD4, {}}};
        TSet set{c.Type, {}};
        for (const TMember& m : c.Members) {
            // The signatures are 0x11 apart, so 0xA1, 0xB2, 0xC3 and 0xD4 give 0 to 3, the
            // positions in disks.
            const int diskNo = static_cast<int>(m.Signature - 0xA1) / 0x11;
            disks[diskNo].Parts.push_back({c.Type, 300 * MiB, m.Length, 0, 0, m.Index});
            // The partition was just added, so its index is the list's size less one.
            set.Members.push_back({m.Signature, diskNo, static_cast<int>(disks[diskNo].Parts.size()) - 1});
        }
        SetUp();
        Build(Information(disks, {set}));
        ASSERT_EQ(1, Volumes->GetVolumesCount());
        TST_NT4FTVolume* v = Volumes->GetVolumes(0);
        EXPECT_FALSE(v->Good);
        // The missing disk's member counts too: the volume set gives 10 + 20 = 30 MiB, and the
        // parity set with a missing disk (3 - 1) x 40 = 80 MiB.
        EXPECT_EQ(c.Size, v->Size);
        ASSERT_EQ(static_cast<int32_t>(c.Members.size()), v->GetMembersCount());
        for (int32_t i = 0; i < v->GetMembersCount(); ++i) {
            // Members come out sorted by index even when listed otherwise, as in the parity case
            // listed 2, 0, 1.
            EXPECT_EQ(uint32_t(i), v->GetMembers(i)->MemberIndex);
            EXPECT_EQ(i != c.Unassigned, v->GetMembers(i)->Partition.DiskAssigned) << i;
        }
    }
}

TEST_F(NT4Sets, NoKeyNoVolumes) {
    RegistryClear();
    // Called directly because Build would first store a value; here the key itself is absent,
    // unlike the "empty" case above.
    Drives->CreateNT4FaultTolerantVolumes(*Volumes, *Physical);
    EXPECT_EQ(0, Volumes->GetVolumesCount());
}
