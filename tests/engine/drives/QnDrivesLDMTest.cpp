// Dynamic disks: the LDM structures, the database of generated member disks,
// damaged databases, and reading the dynamic volumes back through the drive
// tree.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "support/TestSupport.h"
#include "engine/drives/QnDrivesLDM.h"
#include "platform/Exceptions.h"

namespace {

// Size of each generated disk in 512-byte sectors, about 154 MB. Together with kPart, the 2048
// sectors of one member partition, it has to agree with what the generator script writes.
constexpr int64_t kDiskSectors = 300000;
constexpr int64_t kPart = 2048;
const char* kGroupGuid = "5a3f0c21-7b44-4e1d-9c8a-1f2e3d4c5b6a";

std::string Generator() {
    return std::string(QN_SOURCE_DIR) + "/tests/fixtures/drives/make_ldm_disks.py";
}

// Options goes into the command line unquoted, so one string can carry several switches. Without
// --disks the tests find disk1.img to disk3.img in the directory.
void MakeDisks(const qntest::TempDir& Dir, const std::string& Options = "") {
    qntest::RunOrFail("python3 " + qntest::ShellQuote(Generator()) + " " + qntest::ShellQuote(Dir.Path()) + " " +
                      Options);
}

// Sector reads straight from an image file.
TLDMSectorReader FileReader(const std::string& Path) {
    // The descriptor sits in a shared_ptr so that copies of the reader use the same open file. A
    // failed open stores -1, and reads then return false.
    auto fd = std::make_shared<int>(open(Path.c_str(), O_RDONLY));
    return [fd](uint32_t First, uint32_t Count, void* Buffer) {
        // A short read counts as a failure, so a request running past the end of the image returns
        // false. First is widened before the multiplication, which would otherwise overflow 32
        // bits from 4 GB on.
        const ssize_t want = ssize_t(Count) * 512;
        return *fd >= 0 && pread(*fd, Buffer, want, off_t(First) * 512) == want;
    };
}

// Result of reading one disk's database. Group exists from the start, so the parser has something
// to fill and callers can inspect it even when Found is false.
struct TDiskRead {
    bool Found = false;
    TDynamicInfo Info;
    std::unique_ptr<TST_LDMGroup> Group = NewStatic<TST_LDMGroup>();
    std::vector<std::string> Log;
};

TDiskRead ReadDisk(const std::string& Path, int64_t Sectors = kDiskSectors) {
    TDiskRead r;
    r.Found = ReadLDMDiskDatabase(FileReader(Path), Sectors, 512, r.Info, *r.Group,
                                  [&r](const std::string& Line) { r.Log.push_back(Line); });
    return r;
}

// Returns the first volume of that name, or nullptr. The group keeps ownership, so the pointer
// must not outlive the TDiskRead or tree it came from.
TST_LDMVolume* VolumeNamed(TST_LDMGroup& Group, const std::string& Name) {
    for (int32_t i = 0; i < Group.GetVolumesCount(); ++i)
        if (Group.GetVolume(i)->Data.Name == Name) return Group.GetVolume(i);
    return nullptr;
}

// Expected content of one volume sector: sector 7 of RAID5 is the 8 characters "RAID5:7:" repeated
// 64 times. As the text holds both name and sector number, data from the wrong volume or place
// shows up at once. The generator must write the same text.
std::vector<uint8_t> Pattern(const std::string& Name, int64_t Sector) {
    const std::string unit = Name + ":" + std::to_string(Sector) + ":";
    std::vector<uint8_t> s(512);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(unit[i % unit.size()]);
    return s;
}

// Stores the low Bytes bytes of V with the highest first, filling from the end: 2048 in 4 bytes
// becomes 00 00 08 00. The buffer must already reach Pos + Bytes.
void PutBE(std::vector<uint8_t>& B, size_t Pos, uint64_t V, int Bytes) {
    for (int i = Bytes - 1; i >= 0; --i, V >>= 8) B[Pos + i] = static_cast<uint8_t>(V);
}

// The log stream holds zlib data, while GetEnumLogSize supplies the unpacked length that sizes the
// buffer. uncompress then sets size to what it really wrote, and the text is cut to that.
std::string EnumLogText(TDrives& Drives) {
    const TMemoryStream& log = Drives.GetEnumLog();
    std::string text(static_cast<size_t>(Drives.GetEnumLogSize()), '\0');
    uLongf size = static_cast<uLongf>(text.size());
    uncompress(reinterpret_cast<Bytef*>(text.data()), &size, log.Memory(),
               static_cast<uLong>(log.Bytes().size()));
    text.resize(size);
    return text;
}

}  // namespace

TEST(LDMGuid, TextFormsAndSwap) {
    const TGUID g = LDMGUIDFromText("11223344-5566-7788-99AA-bbccddeeff00");
    uint8_t b[16];
    GUIDToBytes(g, b);
    // All fields are stored low byte first, including the last eight bytes as a single unit:
    // 99AA-bbccddeeff00 ends up as 00 FF down to 99. The usual Windows layout would keep those
    // eight in text order.
    const uint8_t expect[16] = {0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77,
                                0x00, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99};
    EXPECT_EQ(0, std::memcmp(b, expect, 16));
    // The binary form of the same GUID (text order bytes, read reversed) is the swapped one.
    const uint8_t textOrder[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                   0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};
    // Worked through: the reversed bytes are 00 FF EE DD CC BB AA 99, 88 77, 66 55, 44 33 22 11.
    // That is the array above with its 8-byte half first and the smaller fields following in
    // opposite order.
    EXPECT_EQ(LDMGUIDFromReversedBytes(textOrder), LDMSwapGUIDFields(g));

    // One text for each way to fail: empty, a digit short, a wrong separator, a letter that is not
    // a hex digit, and the form with braces.
    for (const char* bad : {"", "11223344-5566-7788-99AA-bbccddeeff0", "11223344x5566-7788-99AA-bbccddeeff00",
                            "1122334g-5566-7788-99AA-bbccddeeff00", "{1223344-5566-7788-99AA-bbccddeeff00}"}) {
        try {
            LDMGUIDFromText(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const EConvertError& e) {
            EXPECT_STREQ("Error - GUID not valid", e.what());
        }
    }
}

TEST(LDMHeaders, PrivHeadAndVMDBChecks) {
    qntest::TempDir dir;
    MakeDisks(dir, "--disks 1");
    const TLDMSectorReader read = FileReader(dir.File("disk1.img"));
    std::vector<uint8_t> good(512);
    // Sector 6 is where the generated disk keeps its primary private header.
    ASSERT_TRUE(read(6, 1, good.data()));
    TPrivHeadStructure ph;
    ASSERT_TRUE(IsPrivHeadValid(good.data(), good.size(), kDiskSectors, ph));
    EXPECT_EQ(63, ph.LogicalDiskStart);
    // The database occupies the last 2048 sectors, from 297952 to the end of the disk. The rows
    // below are built around that boundary.
    EXPECT_EQ(kDiskSectors - 2048, ph.ConfigurationStart);
    EXPECT_EQ(2048, ph.ConfigurationSize);
    EXPECT_EQ("TestDg0", ph.GroupID_Name);
    EXPECT_FALSE(IsPrivHeadValid(good.data(), good.size(), ph.ConfigurationStart, ph)) << "area past the device";

    // Each row overwrites one field of a valid header. The limits are nearly hit: a logical area
    // starting at 63 with 297952 sectors ends at 298015, 63 sectors inside the database, and a
    // database of 4096 sectors from 297952 would end at 302048, beyond the disk's 300000.
    struct Case {
        const char* What;
        size_t Pos;
        uint64_t Value;
        int Bytes;
    } cases[] = {
        {"magic", 0, 0x5052495648454144ull ^ 1, 8},
        {"logical start 0", 283, 0, 8},
        {"logical area into the database", 291, kDiskSectors - 2048, 8},
        {"database past the end", 307, 4096, 8},
        {"129 TOCs", 315, 129, 8},
        {"two configurations", 331, 2, 4},
        {"no log", 335, 0, 4},
        {"config and log larger than the area", 347, 600, 8},
        {"disk GUID text", 48 + 8, 'x', 1},
    };
    for (const Case& c : cases) {
        // A new copy per row, so defects don't add up and a rejection can be traced to the one
        // field changed.
        std::vector<uint8_t> b = good;
        PutBE(b, c.Pos, c.Value, c.Bytes);
        EXPECT_FALSE(IsPrivHeadValid(b.data(), b.size(), kDiskSectors, ph)) << c.What;
    }

    std::vector<uint8_t> vmdb(512);
    // The VMDB lies 17 sectors into the database area, at sector 297969 of the disk.
    ASSERT_TRUE(read(uint32_t(kDiskSectors - 2048 + 17), 1, vmdb.data()));
    TVMDBStructure vm;
    ASSERT_TRUE(IsVMDBValid(vmdb.data(), vmdb.size(), kDiskSectors, vm));
    EXPECT_EQ(128u, vm.VBLKSize);
    EXPECT_EQ(512u, vm.FirstVBLKOffset);
    // The sequence row sets a number equal to the sector count, so the limit itself is already
    // refused.
    Case vcases[] = {{"block size 16", 8, 16, 4}, {"block size 2048", 8, 2048, 4},
                     {"first block beyond", 12, 2050, 4}, {"sequence past the device", 4, kDiskSectors, 4},
                     {"group GUID", 53, '-', 1}};
    for (const Case& c : vcases) {
        std::vector<uint8_t> b = vmdb;
        PutBE(b, c.Pos, c.Value, c.Bytes);
        EXPECT_FALSE(IsVMDBValid(b.data(), b.size(), kDiskSectors, vm)) << c.What;
    }
    // The sequence field has four bytes, so no value it can hold reaches the 2^33 sectors given
    // here.
    EXPECT_TRUE(IsVMDBValid(vmdb.data(), vmdb.size(), int64_t(1) << 33, vm)) << "any sequence on a huge device";
}

TEST(LDMRecords, FieldsMustEndInsideTheRecord) {
    // A partition record: id 7, name "P", 12 skipped, start, offset, size, parent, disk, index (flag 08h).
    std::vector<uint8_t> fields = {1, 7, 1, 'P'};
    fields.resize(fields.size() + 12 + 16);
    // Offset 16 follows the 4 bytes of id and name and the 12 skipped ones; the volume offset
    // comes 8 bytes later.
    PutBE(fields, 4 + 12, 100, 8);
    PutBE(fields, 4 + 20, 2048, 8);
    // In order: size in two bytes, 10h 00h for 4096, then parent 5, disk 6 and index 3 with one
    // byte each.
    for (uint8_t v : {uint8_t(2), uint8_t(0x10), uint8_t(0x00), uint8_t(1), uint8_t(5), uint8_t(1), uint8_t(6),
                      uint8_t(1), uint8_t(3)})
        fields.push_back(v);
    // The eight-byte header has the flags in byte 2, the type in byte 3 and the data size in its
    // last four bytes, high byte first. The size is 4 + 12 + 16 + 9 = 41, so it fits in byte 7
    // alone.
    std::vector<uint8_t> rec = {0, 0, 0x08, LDM_VBLK_PARTITION, 0, 0, 0, static_cast<uint8_t>(fields.size())};
    rec.insert(rec.end(), fields.begin(), fields.end());

    TLDMRecords r;
    ASSERT_TRUE(ParseVBLKRecord(rec, 0, r));
    ASSERT_EQ(1u, r.Partitions.size());
    const TVBLKPartition& p = r.Partitions[0];
    EXPECT_EQ(7, p.ObjectId);
    EXPECT_EQ(100, p.Start);
    EXPECT_EQ(2048, p.VolumeOffset);
    EXPECT_EQ(0x1000, p.Size);
    EXPECT_EQ(5, p.ParentId);
    EXPECT_EQ(6, p.DiskId);
    EXPECT_EQ(3, p.ComponentIndex);

    std::vector<uint8_t> shortSize = rec;
    // With 40 bytes declared, the index's length byte is still inside the record but its value is
    // not. The byte exists in the buffer, so the check has to go by the declared size.
    shortSize[7] = static_cast<uint8_t>(fields.size() - 1);  // the index no longer fits
    EXPECT_FALSE(IsVBLKRecordValid(shortSize, 0));
    std::vector<uint8_t> longSize = rec;
    longSize[7] = static_cast<uint8_t>(fields.size() + 1);  // data size past the collected data
    EXPECT_FALSE(IsVBLKRecordValid(longSize, 0));
    std::vector<uint8_t> bigNumber = rec;
    // Byte 8 is the length in front of the object id, the first byte after the header.
    bigNumber[8] = 200;  // a number longer than the record
    EXPECT_FALSE(IsVBLKRecordValid(bigNumber, 0));
    // Starting three bytes before the end leaves too little for even the eight-byte header.
    EXPECT_FALSE(IsVBLKRecordValid(rec, rec.size() - 3));
}

TEST(LDMDatabase, GeneratedGroupHasEveryVolumeKind) {
    qntest::TempDir dir;
    MakeDisks(dir);
    TDiskRead r = ReadDisk(dir.File("disk1.img"));
    ASSERT_TRUE(r.Found);
    EXPECT_TRUE(r.Info.GotDynamicInfo);
    EXPECT_EQ(63, r.Info.LogicalStart);
    EXPECT_EQ(LDMGUIDFromText("11111111-2222-4333-8444-555555555501"), r.Info.DiskId);
    EXPECT_EQ(LDMGUIDFromText(kGroupGuid), r.Group->GroupId);
    EXPECT_EQ("TestDg0", r.Group->GroupName);
    ASSERT_EQ(5, r.Group->GetVolumesCount());

    // Sizes are in sectors. Spanned and striped volumes add up their two partitions to 4096, a
    // mirror counts one of its two components, 2048, and RAID5 loses one of three partitions to
    // parity, again 4096. Component type 1 is striped, 2 is concatenated, which simple, spanned
    // and mirrored share, and 3 is RAID5.
    struct Expect {
        const char* Name;
        int32_t Components;
        uint8_t Type;
        int32_t Partitions;
        int64_t Stripe;
        int64_t Size;
    } table[] = {{"Simple", 1, 2, 1, 0, kPart},       {"Spanned", 1, 2, 2, 0, 2 * kPart},
                 {"Striped", 1, 1, 2, 128, 2 * kPart}, {"Mirrored", 2, 2, 1, 0, kPart},
                 {"RAID5", 1, 3, 3, 128, 2 * kPart}};
    for (const Expect& e : table) {
        TST_LDMVolume* v = VolumeNamed(*r.Group, e.Name);
        // Fatal checks guard the pointer and the counts, because the lines after them dereference
        // the volume and walk its components and partitions.
        ASSERT_NE(nullptr, v) << e.Name;
        EXPECT_EQ(e.Size, v->Data.Size) << e.Name;
        EXPECT_EQ(e.Components, v->Data.ChildrenCount) << e.Name;
        ASSERT_EQ(e.Components, v->GetComponentsCount()) << e.Name;
        for (int32_t c = 0; c < v->GetComponentsCount(); ++c) {
            TST_LDMComponent* comp = v->GetComponents(c);
            EXPECT_EQ(e.Type, comp->Data.ComponentType) << e.Name;
            EXPECT_EQ(e.Stripe, comp->Data.StripeSize) << e.Name;
            ASSERT_EQ(e.Partitions, comp->GetPartitionsCount()) << e.Name;
            for (int32_t p = 0; p < comp->GetPartitionsCount(); ++p) {
                EXPECT_TRUE(comp->GetPartitions(p)->Good) << e.Name;
                EXPECT_EQ(kPart, comp->GetPartitions(p)->Data.Size) << e.Name;
            }
        }
    }
    EXPECT_EQ("raid5", VolumeNamed(*r.Group, "RAID5")->Data.VolumeType);
    EXPECT_EQ(4, VolumeNamed(*r.Group, "RAID5")->Data.VolumeTypeByte);
}

TEST(LDMDatabase, DamagedDatabases) {
    // LogPart is looked up as a substring, and an empty one is found in any log, so those rows
    // check just the volume count.
    struct Case {
        const char* Options;
        int32_t Volumes;  // of disk 1's database
        const char* LogPart;
    } cases[] = {
        {"--damage-primary", 5, ""},  // read through the copy in the last sector
        {"--long-name", 5, ""},       // a record over three blocks
        {"--long-name --drop-fragment", 0, "incomplete VBLK chain"},
        {"--count-past", 0, "incomplete VBLK chain"},
        {"--size-past", 4, ""},
        {"--missing-disk-ref", 5, ""},
        {"--disk-record 44", 5, ""},
    };
    // Damage costs different amounts. A broken chain of blocks discards the whole database,
    // leaving 0 volumes, while an oversized record loses one volume of five. In both cases the
    // disk still counts as found and keeps its own id.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Options);
        qntest::TempDir dir;
        MakeDisks(dir, std::string(c.Options) + " --disks 2");
        TDiskRead r = ReadDisk(dir.File("disk1.img"));
        EXPECT_TRUE(r.Found);
        EXPECT_EQ(LDMGUIDFromText("11111111-2222-4333-8444-555555555501"), r.Info.DiskId);
        EXPECT_EQ(c.Volumes, r.Group->GetVolumesCount());
        std::string log;
        for (const std::string& l : r.Log) log += l + "\n";
        EXPECT_NE(std::string::npos, log.find(c.LogPart)) << log;
        // Disk 2 carries its own whole copy.
        TDiskRead other = ReadDisk(dir.File("disk2.img"));
        // The switches damage disk 1 alone, so the count here stays at 5 for every row.
        EXPECT_EQ(5, other.Group->GetVolumesCount());
    }

    qntest::TempDir dir;
    MakeDisks(dir, "--missing-disk-ref");
    TDiskRead r = ReadDisk(dir.File("disk1.img"));
    TST_LDMVolume* simple = VolumeNamed(*r.Group, "Simple");
    ASSERT_NE(nullptr, simple);
    // The volume is still listed in full when its disk record is missing. Only the partition's
    // Good flag tells that it can't be tied to a disk.
    EXPECT_FALSE(simple->GetComponents(0)->GetPartitions(0)->Good) << "its disk has no record";
    EXPECT_TRUE(VolumeNamed(*r.Group, "Spanned")->GetComponents(0)->GetPartitions(0)->Good);

    // A device without any private header.
    std::vector<uint8_t> zeros(512 * 64);
    // The size passed below matches the 64 sectors of this file, so the result comes from the
    // blank content and not from reading beyond it.
    qntest::WriteFileBytes(dir.File("empty.img"), zeros);
    EXPECT_FALSE(ReadDisk(dir.File("empty.img"), 64).Found);
}

// Records that repeat an ObjectId are damage: each id is attached once, so
// the group grows with the database, not with the square of its records.
TEST(LDMDatabase, RepeatedObjectIdsAreAttachedOnce) {
    // Large enough to expose growth by pairs: 2000 records matched against 2000 others would make
    // 4000000 nodes.
    constexpr int kCopies = 2000;
    qntest::TempDir dir;
    MakeDisks(dir, "--disks 2 --duplicate-ids " + std::to_string(kCopies));
    TDiskRead r = ReadDisk(dir.File("disk1.img"));
    ASSERT_TRUE(r.Found);
    EXPECT_EQ(5, r.Group->GetVolumesCount());
    TST_LDMVolume* simple = VolumeNamed(*r.Group, "Simple");
    ASSERT_NE(nullptr, simple);
    ASSERT_EQ(1, simple->GetComponentsCount());
    TST_LDMComponent* comp = simple->GetComponents(0);
    // One original partition plus 2000 further ids give 2001. Where several records share an id
    // the first one is kept, as the name checked next shows.
    ASSERT_EQ(1 + kCopies, comp->GetPartitionsCount());  // the first record of each id
    EXPECT_EQ("Disk1-0000", comp->GetPartitions(0)->Data.Name);
    qntest::TempDir plainDir;
    MakeDisks(plainDir, "--disks 2");
    TDiskRead plain = ReadDisk(plainDir.File("disk1.img"));
    // The same database without the duplicates serves as the baseline. The difference has to be
    // exactly one node per added id.
    EXPECT_EQ(plain.Group->TotalItemsCount() + kCopies, r.Group->TotalItemsCount());
}

TEST(LDMDatabase, LargerCopyOfAGroupWins) {
    qntest::TempDir dir;
    MakeDisks(dir, "--older-on 2");
    // Both arrival orders are tried, since the fuller copy must replace a smaller one already
    // present and must also survive a smaller one arriving later.
    for (bool olderFirst : {false, true}) {
        auto groups = NewStatic<TST_LDMGroups>();
        for (const char* disk : olderFirst ? std::vector<const char*>{"disk2.img", "disk1.img"}
                                           : std::vector<const char*>{"disk1.img", "disk2.img"}) {
            TDiskRead r = ReadDisk(dir.File(disk));
            // Ownership of the group moves into the call, so r.Group can't be used after this.
            AddLDMGroup(*groups, std::move(r.Group));
        }
        ASSERT_EQ(1, groups->GetGroupsCount());
        EXPECT_EQ(5, groups->GetGroups(0)->GetVolumesCount()) << olderFirst;
    }
}

// The whole path: device map drives, ReadLDMGroups, the index, and reads.
class LDMDrives : public ::testing::Test {
protected:
    // Builds everything in the order the engine needs. Options goes to the generator, while Disks
    // sets how many images the tree gets to see, so a member goes missing by mapping fewer disks
    // than were made.
    void SetUpDisks(const std::string& Options, int Disks) {
        MakeDisks(Dir, Options);
        std::string map;
        for (int i = 0; i < Disks; ++i)
            map += "drive " + std::to_string(i) + " disk" + std::to_string(i + 1) + ".img\n";
        qntest::WriteFileBytes(Dir.File("map.txt"), std::vector<uint8_t>(map.begin(), map.end()));
        // Has to be set before the database is read, because the drives reach their images through
        // this map. It must stay set until the last ReadSectors of the test, so TearDown removes
        // it.
        setenv("QN_DEVICE_MAP", Dir.File("map.txt").c_str(), 1);
        Drives = NewStatic<TDrives>();
        auto* physical = NewStaticChild<TST_PhysicalDrives>(*Drives);
        for (int i = 0; i < Disks; ++i) {
            auto* d = NewStaticChild<TST_PhysicalDrive>(*physical);
            d->DriveId = i;
            d->NTInterface = "\\\\.\\PhysicalDrive" + std::to_string(i);
            d->SectCnt = kDiskSectors;
            d->H = 255;
            d->S = 63;
        }
        // Gives the physical drives their positions before ReadLDMGroups has to work with them.
        Drives->CreateIndex(false);
        auto* groups = NewStaticChild<TST_LDMGroups>(*Drives);
        Drives->EnumLogStart();
        Drives->ReadLDMGroups(*groups, *physical);
        // The log is closed before it is unpacked; EnumLogText expects the finished stream.
        Drives->EnumLogDone();
        Log = EnumLogText(*Drives);
        // The second pass adds the volumes just read to the index. Without it IndexOf would find
        // no LDM entry.
        Drives->CreateIndex(false);
        Groups = groups;
    }
    void TearDown() override { unsetenv("QN_DEVICE_MAP"); }

    // The type is tested ahead of the cast, since other positions hold nodes of other classes. A
    // missing name gives -1, which ExpectVolumeReads reports as a failure.
    int32_t IndexOf(const std::string& Name) {
        for (int32_t i = 0; i < Drives->GetCount(); ++i)
            if (Drives->GetItemType(i) == INDEX_LDM &&
                static_cast<TST_LDMVolume*>(Drives->GetItem(i))->Data.Name == Name)
                return i;
        return -1;
    }

    // Reads the whole volume in one request, 2 MB for the 4096 sectors of Striped, so that the
    // engine has to cross stripe and partition borders by itself. The comparison stops at the
    // first wrong sector, which keeps a shifted volume from logging thousands of failures.
    void ExpectVolumeReads(const std::string& Name) {
        const int32_t i = IndexOf(Name);
        ASSERT_GE(i, 0) << Name;
        const int64_t n = Drives->GetSectorsCount(i);
        ASSERT_GT(n, 0) << Name;
        std::vector<uint8_t> buf(size_t(n) * 512);
        ASSERT_TRUE(Drives->ReadSectors(i, 0, static_cast<uint32_t>(n), buf.data())) << Drives->LastReadError;
        for (int64_t k = 0; k < n; ++k) {
            if (std::memcmp(&buf[size_t(k) * 512], Pattern(Name, k).data(), 512) != 0) {
                ADD_FAILURE() << Name << " sector " << k;
                return;
            }
        }
    }

    // Members are destroyed in reverse order, so the tree goes before the directory with its
    // images.
    qntest::TempDir Dir;
    std::unique_ptr<TDrives> Drives;
    // Owned by Drives; valid only as long as the tree is.
    TST_LDMGroups* Groups = nullptr;
    std::string Log;
};

TEST_F(LDMDrives, EveryVolumeKindReadsBack) {
    SetUpDisks("", 3);
    ASSERT_EQ(1, Groups->GetGroupsCount());
    TST_LDMGroup* g = Groups->GetGroups(0);
    for (int32_t v = 0; v < g->GetVolumesCount(); ++v) {
        EXPECT_TRUE(g->GetVolume(v)->Good) << g->GetVolume(v)->Data.Name;
        EXPECT_TRUE(g->GetVolume(v)->AllDisksFound) << g->GetVolume(v)->Data.Name;
    }
    // Spanned: listed disk 2 first, ordered by volume offset; striped: by component index.
    TST_LDMComponent* spanned = VolumeNamed(*g, "Spanned")->GetComponents(0);
    EXPECT_EQ(0, spanned->GetPartitions(0)->Data.VolumeOffset);
    // Disk numbers are positions in the index, and the drives were added first, so 0 and 1 stand
    // for disk1.img and disk2.img.
    EXPECT_EQ(0, spanned->GetPartitions(0)->DiskNo);
    EXPECT_EQ(1, spanned->GetPartitions(1)->DiskNo);
    TST_LDMComponent* striped = VolumeNamed(*g, "Striped")->GetComponents(0);
    EXPECT_EQ(0, striped->GetPartitions(0)->Data.ComponentIndex);
    // Copied from the member disk's private header, where the logical area begins at sector 63.
    EXPECT_EQ(63, striped->GetPartitions(0)->DiskLogicalStart);
    // The fatal checks inside the helper leave only the helper, so one unreadable volume does not
    // stop the others from being tested.
    for (const char* name : {"Simple", "Spanned", "Striped", "Mirrored", "RAID5"}) ExpectVolumeReads(name);
}

TEST_F(LDMDrives, MissingMemberDisk) {
    // Just two drives are mapped, which leaves the third RAID5 partition without a disk.
    SetUpDisks("--disk-record 44", 2);
    ASSERT_EQ(1, Groups->GetGroupsCount());
    TST_LDMGroup* g = Groups->GetGroups(0);
    TST_LDMVolume* raid = VolumeNamed(*g, "RAID5");
    ASSERT_NE(nullptr, raid);
    EXPECT_FALSE(raid->AllDisksFound);
    EXPECT_FALSE(raid->GetComponents(0)->GetPartitions(2)->DiskAssigned);
    EXPECT_TRUE(VolumeNamed(*g, "Striped")->AllDisksFound) << "binary disk GUIDs link too";
    EXPECT_NE(std::string::npos, Log.find("RAID5")) << Log;
    // The third column comes back from parity; the other disks are unaffected.
    ExpectVolumeReads("RAID5");
    ExpectVolumeReads("Mirrored");
}

// Compares our reading of the database with an independent one. It needs the external ldmtool and
// skips where the tool is absent or refuses plain files.
TEST(LDMPeer, LdmtoolListsTheSameVolumes) {
    QN_REQUIRE_TOOL("ldmtool");
    qntest::TempDir dir;
    MakeDisks(dir);
    std::string devices;
    for (int i = 1; i <= 3; ++i) devices += " -d " + qntest::ShellQuote(dir.File("disk" + std::to_string(i) + ".img"));
    const qntest::CommandResult res =
        qntest::Run("ldmtool" + devices + " show diskgroup " + kGroupGuid + " 2>/dev/null");
    if (res.ExitCode != 0 || res.Output.find("volumes") == std::string::npos)
        GTEST_SKIP() << "ldmtool cannot read plain image files here: " << res.Output;
    TDiskRead r = ReadDisk(dir.File("disk1.img"));
    for (int32_t v = 0; v < r.Group->GetVolumesCount(); ++v) {
        const std::string& name = r.Group->GetVolume(v)->Data.Name;
        // The quotes are part of the search text, so a name can't pass by being a piece of a
        // longer one.
        EXPECT_NE(std::string::npos, res.Output.find("\"" + name + "\"")) << name << "\n" << res.Output;
        const qntest::CommandResult vol =
            qntest::Run("ldmtool" + devices + " show volume " + kGroupGuid + " " + name + " 2>/dev/null");
        // Matches the tool's JSON as text, including the blanks around the colon. Both sides count
        // sectors, so Simple is expected as 2048.
        EXPECT_NE(std::string::npos, vol.Output.find("\"size\" : " + std::to_string(r.Group->GetVolume(v)->Data.Size)))
            << vol.Output;
    }
    // The loop above would pass without a single check on an empty group; the count rules that
    // out.
    EXPECT_EQ(5, r.Group->GetVolumesCount());
}
