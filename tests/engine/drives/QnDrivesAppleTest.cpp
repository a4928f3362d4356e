// Apple RAID member headers, their property lists, and the assembly of
// members into the volumes of the "Apple RAID" group.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/drives/QnDrivesApple.h"

namespace {

// Builds Apple RAID headers of both versions in memory and checks how they are parsed, refused and
// joined into volumes. Version 1 headers come from the numeric fields of a TV1, version 2 headers
// from a property list placed behind two UUID texts. Each header goes through
// TAppleRAIDMember::Init, and the parser tests read the fields of the resulting member. The
// AppleRAIDSets tests collect such members in a list, pass it to ProcessAppleRAIDMembers and only
// then read the group, because that call fills the tree.
void PutBE32(std::vector<uint8_t>& b, size_t o, uint32_t v) {
    b[o] = uint8_t(v >> 24);
    b[o + 1] = uint8_t(v >> 16);
    b[o + 2] = uint8_t(v >> 8);
    b[o + 3] = uint8_t(v);
}

// The defaults form a valid first member of a two-member stripe, so a test changes just the field
// it is about. ChunkSize is in bytes, and Index counts from 0.
struct TV1 {
    uint32_t Level = 0, Count = 2, Index = 0, ChunkSize = 65536, ChunkCount = 1000, Sequence = 5;
    // Expands to 16 consecutive byte values. Members with the same seed belong to the same set.
    uint8_t UUIDSeed = 1;
};

std::vector<uint8_t> HeaderV1(const TV1& h) {
    std::vector<uint8_t> b(4096, 0);
    // 16 bytes are the 15 letters plus the terminating NUL.
    std::memcpy(b.data(), "AppleRAIDHeader", 16);
    PutBE32(b, 16, 4096);
    PutBE32(b, 20, 0x00010000);
    PutBE32(b, 24, h.Sequence);
    PutBE32(b, 28, h.Level);
    for (int i = 0; i < 16; ++i) b[32 + i] = uint8_t(h.UUIDSeed + i);
    std::memcpy(b.data() + 48, "Set", 3);
    PutBE32(b, 80, h.Count);
    PutBE32(b, 84, h.Index);
    PutBE32(b, 88, h.ChunkSize);
    PutBE32(b, 92, h.ChunkCount);
    return b;
}

const char* kSetUUID = "11223344-5566-7788-99AA-BBCCDDEEFF00";
const char* kMemberUUID = "A1A2A3A4-B1B2-C1C2-D1D2-E1E2E3E4E5E6";

std::string Members(int n) {
    std::string s = "<array>";
    for (int i = 0; i < n; ++i) {
        char uuid[40];
        // Padding the index to 12 digits completes a 36-character UUID text, so every member
        // differs and the 40-byte buffer has room for the NUL.
        std::snprintf(uuid, sizeof uuid, "00000000-0000-0000-0000-%012d", i);
        s += std::string("<string>") + uuid + "</string>";
    }
    return s + "</array>";
}

// Numbers are passed as text so that cases can use hex or out-of-range values. The member index is
// fixed at 1, so a list needs at least two members to be valid.
std::string Plist(const std::string& ChunkCount, const std::string& Level, const std::string& Type, int MemberCount,
                  const std::string& Extra = "") {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
           "<key>AppleRAID-ChunkCount</key><integer>" + ChunkCount + "</integer>"
           "<key>AppleRAID-LevelName</key><string>" + Level + "</string>"
           "<key>AppleRAID-ChunkSize</key><integer>0x8000</integer>"
           "<key>AppleRAID-MemberType</key><string>" + Type + "</string>"
           "<key>AppleRAID-SetName</key><string>Media</string>"
           "<key>AppleRAID-MemberIndex</key><integer>1</integer>"
           "<key>AppleRAID-SequenceNumber</key><integer>7</integer>"
           "<key>AppleRAID-Members</key>" + Members(MemberCount) + Extra + "</dict></plist>";
}

std::vector<uint8_t> HeaderV2(const std::string& PlistText) {
    std::vector<uint8_t> b(4096, 0);
    std::memcpy(b.data(), "AppleRAIDHeader", 16);
    std::memcpy(b.data() + 16, kSetUUID, 36);
    std::memcpy(b.data() + 80, kMemberUUID, 36);
    // The limit of 3943 bytes ends the copy at offset 4095 at the latest, so the last byte stays
    // zero and the text is always terminated.
    std::memcpy(b.data() + 152, PlistText.data(), std::min<size_t>(PlistText.size(), 4096 - 153));
    return b;
}

struct TPlistCase {
    const char* Name;
    std::string Text;
    bool Accepted;
    int64_t ChunkCount;
    bool Spare;
};

TEST(AppleRAIDHeaderV2, PropertyListCases) {
    // Each refused row spoils one thing. 2147483648 is one more than a signed 32-bit integer
    // holds, and the one-member list is too short for index 1. The lower-case "stripe" must be
    // accepted too. In the last row the chunk count refers to ID 4, which is defined further down
    // as the sequence number 12, so references must also resolve forwards.
    const std::vector<TPlistCase> cases = {
        {"mirror", Plist("100", "Mirror", "AppleRAID-Members", 2), true, 100, false},
        {"hex count", Plist("0x10", "stripe", "AppleRAID-Members", 2), true, 16, false},
        {"count above 32 bits", Plist("2147483648", "Mirror", "AppleRAID-Members", 2), false, 0, false},
        {"zero count", Plist("0", "Mirror", "AppleRAID-Members", 2), false, 0, false},
        {"unknown level", Plist("100", "RAID5", "AppleRAID-Members", 2), false, 0, false},
        {"21 members", Plist("100", "Concat", "AppleRAID-Members", 21), false, 0, false},
        {"index past members", Plist("100", "Concat", "AppleRAID-Members", 1), false, 0, false},
        {"spare", Plist("100", "Mirror", "AppleRAID-Spares", 2), true, 100, true},
        {"more data than the partition", Plist("1000", "Mirror", "AppleRAID-Members", 2), false, 0, false},
        {"not XML", "<plist><dict><key>AppleRAID-ChunkCount", false, 0, false},
        {"referenced value",
         "<plist><dict><key>AppleRAID-ChunkCount</key><integer IDREF=\"4\"/>"
         "<key>AppleRAID-LevelName</key><string>Concat</string>"
         "<key>AppleRAID-ChunkSize</key><integer>512</integer>"
         "<key>AppleRAID-MemberType</key><string>AppleRAID-Members</string>"
         "<key>AppleRAID-SetName</key><string>S</string>"
         "<key>AppleRAID-MemberIndex</key><integer>0</integer>"
         "<key>AppleRAID-SequenceNumber</key><integer ID=\"4\">12</integer>"
         "<key>AppleRAID-Members</key>" + Members(1) + "</dict></plist>",
         true, 12, false},
    };
    for (const TPlistCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> header = HeaderV2(c.Text);
        // Holds for the broken property lists as well: this check does not judge the XML, which is
        // left to Init.
        ASSERT_TRUE(IsAppleRAIDHeaderV2(header.data()));
        TAppleRAIDMember m;
        // 32 KiB chunks are 64 sectors: 100 chunks fit in 10,000 sectors, 1,000 do not.
        EXPECT_EQ(m.Init(header.data(), 3, 10000, 2048), c.Accepted);
        if (!c.Accepted) continue;
        EXPECT_EQ(m.FRAIDVersion, arV2);
        EXPECT_EQ(m.FChunkCount, c.ChunkCount);
        EXPECT_EQ(m.FSpare, c.Spare);
        EXPECT_EQ(m.FDiskIndex, 3);
        // Version 2 data begins at the partition start itself, with no header in front of it.
        EXPECT_EQ(m.GetDataStartSector(), 2048);
    }
}

TEST(AppleRAIDHeaderV2, UUIDTextsAndHeaderPlace) {
    TGUID g;
    // The length of 37 counts the 36 characters and the NUL.
    ASSERT_TRUE(AppleUUIDFromText("11223344-5566-7788-99AA-BBCCDDEEFF00", 37, g));
    EXPECT_EQ(g.D1, 0x11223344u);
    EXPECT_EQ(g.D2, 0x5566);
    EXPECT_EQ(g.D3, 0x7788);
    const uint8_t d4[8] = {0xAA, 0x99, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};  // group 4 low byte first
    EXPECT_EQ(std::memcmp(g.D4, d4, 8), 0);
    EXPECT_FALSE(AppleUUIDFromText("11223344-5566-7788-99AA-BBCCDDEEFF00x", 38, g));  // no NUL after the digits
    EXPECT_FALSE(AppleUUIDFromText("11223344+5566-7788-99AA-BBCCDDEEFF00", 37, g));

    // The header is looked for in the last 4096 bytes: 8 sectors of 512 bytes, so 1000 - 8 = 992,
    // or a single sector of 4096 bytes.
    EXPECT_EQ(AppleRAIDV2BlockStart(1000, 512), 992);
    EXPECT_EQ(AppleRAIDV2BlockStart(8, 512), 0);
    EXPECT_EQ(AppleRAIDV2BlockStart(1001, 4096), 1000);
    // Sectors larger than the header leave no 4096-byte block to look in.
    EXPECT_EQ(AppleRAIDV2BlockStart(1000, 8192), -1);
}

TEST(AppleRAIDHeaderV1, ChecksAndStripeShare) {
    const TV1 base;
    TAppleRAIDMember m;
    // The header buffer is a temporary that dies with this statement, so the member must not
    // depend on it afterwards.
    ASSERT_TRUE(m.Init(HeaderV1(base).data(), 0, 100000, 63));
    EXPECT_EQ(m.FRAIDLevel, rlStripe);
    EXPECT_EQ(m.FChunkSize, 128);
    // Version 1 stores the count for the whole stripe, while the version 2 stripe case above keeps
    // its count undivided.
    EXPECT_EQ(m.FChunkCount, 500);  // 1,000 chunks over two members
    EXPECT_EQ(m.GetDataSectorsCount(), 64000);
    // The 4096-byte header takes the first 8 sectors of the partition.
    EXPECT_EQ(m.GetDataStartSector(), 63 + 8);

    auto rejected = [](TV1 h, int64_t partition) {
        TAppleRAIDMember x;
        return !x.Init(HeaderV1(h).data(), 0, partition, 0);
    };
    TV1 h = base;
    h.Sequence = 0;
    EXPECT_TRUE(rejected(h, 100000));
    h = base;
    // A share of 1000 / 21 = 47 chunks would easily fit the partition, so the member count itself
    // is what gets refused.
    h.Count = 21;
    EXPECT_TRUE(rejected(h, 100000));
    h = base;
    h.Index = 2;
    EXPECT_TRUE(rejected(h, 100000));
    h = base;
    // 1000 bytes are not a whole number of 512-byte sectors.
    h.ChunkSize = 1000;
    EXPECT_TRUE(rejected(h, 100000));
    h = base;
    h.Level = 1;  // a mirror member must hold all 128,000 sectors
    EXPECT_TRUE(rejected(h, 100000));
    // The same mirror header passes once the partition is large enough, which shows that size
    // caused the refusal before.
    EXPECT_FALSE(rejected(h, 130000));
}

class AppleRAIDSets : public ::testing::Test {
protected:
    void SetUp() override {
        Drives = NewStatic<TDrives>();
        Simple = NewStaticChild<TST_SimpleVolumes>(*Drives);
        Groups = NewStaticChild<TST_LDMGroups>(*Drives);
    }

    // A failed ASSERT here leaves only this helper; the test goes on with a shorter list.
    void AddV1(const TV1& h, int32_t Disk, int64_t Start = 0) {
        auto m = std::make_unique<TAppleRAIDMember>();
        ASSERT_TRUE(m->Init(HeaderV1(h).data(), Disk, 200000, Start));
        List.Add(std::move(m));
    }

    TST_LDMGroup* Group() const { return Groups->GetGroups(0); }

    std::unique_ptr<TDrives> Drives;
    TST_SimpleVolumes* Simple = nullptr;
    TST_LDMGroups* Groups = nullptr;
    TAppleRAIDMembersList List;
};

TEST_F(AppleRAIDSets, StripeOfTwoMembers) {
    TV1 h;
    // Index 1 is added first, so the partition order checked below must come from the member index
    // and not from the list order.
    h.Index = 1;
    AddV1(h, 1, 100);
    h.Index = 0;
    AddV1(h, 0, 200);
    Drives->ProcessAppleRAIDMembers(List, *Simple, *Groups);
    ASSERT_EQ(Groups->GetGroupsCount(), 1);
    EXPECT_EQ(Group()->GroupName, "Apple RAID");
    EXPECT_EQ(Group()->GroupId, AppleRAIDGroupId());
    ASSERT_EQ(Group()->GetVolumesCount(), 1);
    const TST_LDMVolume* v = Group()->GetVolume(0);
    EXPECT_EQ(v->Data.Size, 128000);
    EXPECT_TRUE(v->Good);
    const TST_LDMComponent* c = v->GetComponents(0);
    EXPECT_EQ(c->Data.Name, "Stripe-01");
    EXPECT_EQ(c->Data.StripeSize, 128);
    ASSERT_EQ(c->GetPartitionsCount(), 2);
    EXPECT_EQ(c->GetPartitions(0)->DiskNo, 0);
    // Partition start 200 plus 8 header sectors.
    EXPECT_EQ(c->GetPartitions(0)->Data.Start, 208);
    EXPECT_EQ(c->GetPartitions(1)->DiskNo, 1);
    // Names count from one: disk 1 becomes Disk2, and the second member gets 02.
    EXPECT_EQ(c->GetPartitions(1)->Data.Name, "Disk2-02");
}

TEST_F(AppleRAIDSets, MissingMembersAndOlderSequences) {
    TV1 stripe;  // member 1 of 2 is missing
    stripe.UUIDSeed = 10;
    AddV1(stripe, 0);
    TV1 mirror;  // one of two mirror halves
    mirror.Level = 1;
    mirror.ChunkCount = 100;
    mirror.UUIDSeed = 20;
    AddV1(mirror, 1, 500);
    TV1 old = mirror;  // an older copy of the same set on another disk
    // Same seed but sequence 4 against 5: only the members with the newer sequence form the set.
    old.Sequence = 4;
    old.Index = 1;
    AddV1(old, 2);
    // The mirror's plain volume goes: the set shows its data.
    TSL_SimpleVolume* plain = NewStaticChild<TSL_SimpleVolume>(*Simple);
    plain->DiskAssigned = true;
    plain->DiskIndex = 1;
    // Disk 1 and sector 500 are where the mirror member's partition starts, not its data, which
    // begins at 508.
    plain->VolumeStart = 500;

    Drives->ProcessAppleRAIDMembers(List, *Simple, *Groups);
    ASSERT_EQ(Group()->GetVolumesCount(), 2);
    const TST_LDMVolume* s = Group()->GetVolume(0);
    const TST_LDMVolume* m = Group()->GetVolume(1);
    ASSERT_EQ(s->GetComponents(0)->Data.Name, "Stripe-01");
    EXPECT_FALSE(s->Good);
    EXPECT_FALSE(s->AllDisksFound);
    // The missing member keeps its place in the stripe as a partition without a disk.
    EXPECT_FALSE(s->GetComponents(0)->GetPartitions(1)->DiskAssigned);
    // One half holds all the data of a mirror, so the volume is good, unlike the stripe.
    EXPECT_TRUE(m->Good);
    ASSERT_EQ(m->GetComponentsCount(), 1);  // the sequence-4 member is not part of it
    EXPECT_EQ(m->GetComponents(0)->GetPartitions(0)->DiskNo, 1);
    EXPECT_EQ(Simple->GetVolumesCount(), 0);
}

}  // namespace
