/*
 * Checks how drives named like \\.\PhysicalDrive0 are listed, opened, queried and read when
 * ordinary files lie behind them. The drives come either from a map text named by QN_DEVICE_MAP or
 * from a sysfs-like tree whose root is set with SetSystemRootForTests. The fixture writes images
 * and a map, and its tests then go through the device calls and compare the results with the image
 * bytes kept in memory. The map parser is also called directly, for its error texts and the order
 * of its results. Both the variable and the root are process-wide state, so the tests put them
 * back.
 */
#include "platform/Devices.h"

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/SysStructs.h"
#include "platform/Environment.h"
#include "platform/Files.h"
#include "support/TestSupport.h"

namespace {

void WriteText(const std::string& path, const std::string& text) {
    qntest::WriteFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Two image files presented as drives 0 (512-byte sectors, sectors 7 and 20-21 bad)
// and 1 (4096-byte sectors, with 100 bytes past its last whole sector).
class MappedDrives : public ::testing::Test {
protected:
    // Leaves the fixture with two readable drives. The final assertion stops a test early when the
    // map itself does not parse, so later failures concern the device calls and not the setup.
    void SetUp() override {
        Image512 = qntest::RandomBytes(64 * 512, 1);
        Image4k = qntest::RandomBytes(32 * 4096 + 100, 2);
        qntest::WriteFileBytes(Dir.File("small.img"), Image512);
        qntest::WriteFileBytes(Dir.File("big disk.img"), Image4k);
        WriteMap(
            "# test drives\n"
            "drive 0 small.img sector=512 model=\"QN Test 512\" serial=SN512-0001 bad=7,20-21\n"
            "drive 1 \"big disk.img\" sector=4096 model=\"QN Test 4K\" serial=SN4K-0002 bus=usb vendor=QN\n");
        ASSERT_EQ(DeviceMapError(), "");
    }
    // The variable belongs to the process and would otherwise still name this fixture's map in the
    // tests that run afterwards.
    void TearDown() override { DeleteEnvironmentVariable("QN_DEVICE_MAP"); }

    // Replaces the map under the same path, also in the middle of a test. Image names in the text
    // can be relative because they are resolved against the folder that holds the map.
    void WriteMap(const std::string& text) {
        WriteText(Dir.File("map.txt"), text);
        SetEnvironmentVariable("QN_DEVICE_MAP", Dir.File("map.txt"));
    }

    // Holds the images and the map.
    qntest::TempDir Dir;
    std::vector<uint8_t> Image512, Image4k;
};

// Sends one control request with a fixed-size answer. The answer is zeroed first, so a field the
// call leaves unwritten reads as 0 and not as stack contents. T has to be a plain struct, since it
// is filled as raw bytes.
template <typename T>
bool Query(THandle h, uint32_t code, T& out, const void* in = nullptr, uint32_t inSize = 0) {
    uint32_t returned = 0;
    std::memset(&out, 0, sizeof out);
    return DeviceIoControl(h, code, const_cast<void*>(in), inSize, &out, sizeof out, &returned);
}

// Reads a NUL-terminated text inside a descriptor buffer. Offset 0 stands for no text, and an
// offset past the buffer gives an empty string too. The buffer needs a NUL after the text; the
// caller here provides zero-filled space.
std::string TextAt(const std::vector<uint8_t>& buf, uint32_t offset) {
    if (offset == 0 || offset >= buf.size()) return {};
    return std::string(reinterpret_cast<const char*>(buf.data() + offset));
}

// Puts the same questions to both drives through several control codes, so that size, sector size
// and identity have to agree whichever way they are asked.
TEST_F(MappedDrives, AnswerSizeGeometryModelAndSerial) {
    struct Case {
        uint32_t Number;
        uint32_t SectorSize;
        int64_t Size;
        std::string Model, Serial;
        // The bus decides below whether the ATA identify request is expected to succeed.
        uint32_t Bus;
    };
    // Drive 0 names no bus in the map and is expected as SATA; drive 1 says bus=usb. The size of
    // drive 1 is 32 * 4096 = 131072, without the 100 bytes that follow in the image.
    const Case cases[] = {
        {0, 512, 64 * 512, "QN Test 512", "SN512-0001", BusTypeSata},
        {1, 4096, 32 * 4096, "QN Test 4K", "SN4K-0002", BusTypeUsb},
    };
    ASSERT_EQ(GetPhysicalDrives().size(), 2u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Number);
        const THandle h = DeviceOpen("\\\\.\\PhysicalDrive" + std::to_string(c.Number));
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << SysErrorMessage(GetLastError());

        DISK_GEOMETRY g;
        ASSERT_TRUE(Query(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, g));
        EXPECT_EQ(g.BytesPerSector, c.SectorSize);
        EXPECT_EQ(g.MediaType, FixedMedia);
        // Heads and sectors per track are the same conventional 255 and 63 for both sector sizes;
        // they say nothing about the image.
        EXPECT_EQ(g.TracksPerCylinder, 255u);
        EXPECT_EQ(g.SectorsPerTrack, 63u);
        // The extended answer starts with the plain geometry followed by the 64-bit size, and this
        // struct mirrors that layout.
        struct {
            DISK_GEOMETRY Geometry;
            int64_t DiskSize;
        } gx;
        ASSERT_TRUE(Query(h, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, gx));
        EXPECT_EQ(gx.DiskSize, c.Size);
        GET_LENGTH_INFORMATION len;
        ASSERT_TRUE(Query(h, IOCTL_DISK_GET_LENGTH_INFO, len));
        EXPECT_EQ(len.Length, c.Size);
        STORAGE_DEVICE_NUMBER num;
        ASSERT_TRUE(Query(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, num));
        EXPECT_EQ(num.DeviceType, FILE_DEVICE_DISK);
        EXPECT_EQ(num.DeviceNumber, c.Number);

        // The storage descriptor, with its texts at the offsets it gives.
        STORAGE_PROPERTY_QUERY q{StorageDeviceProperty, PropertyStandardQuery, {0}};
        // Zero-filled and larger than the descriptor, because the texts follow the fixed part at
        // offsets that are known only after the call.
        std::vector<uint8_t> out(8192);
        uint32_t returned = 0;
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof q, out.data(), 8192, &returned));
        STORAGE_DEVICE_DESCRIPTOR d;
        // Copied out because the byte buffer holds no descriptor object that could be read through
        // a cast pointer.
        std::memcpy(&d, out.data(), sizeof d);
        EXPECT_EQ(TextAt(out, d.ProductIdOffset), c.Model);
        EXPECT_EQ(TextAt(out, d.SerialNumberOffset), c.Serial);
        EXPECT_EQ(d.BusType, c.Bus);
        // The size the descriptor claims must lie within the bytes the call reports as returned.
        EXPECT_LE(d.Size, returned);

        // READ CAPACITY (10) through the pass-through, as the enumeration asks it.
        std::vector<uint8_t> req(76 + 8);
        // One buffer serves as request and answer: the header at 0, 24 sense bytes at 44 to 67,
        // and 8 data bytes at 76 to 83. Only the header goes in, but all 84 bytes can come back.
        SCSI_PASS_THROUGH spt{};
        spt.Length = sizeof spt;
        spt.CdbLength = 10;
        spt.SenseInfoLength = 24;
        spt.DataIn = SCSI_IOCTL_DATA_IN;
        spt.DataTransferLength = 8;
        spt.SenseInfoOffset = 44;
        spt.DataBufferOffset = 76;
        spt.Cdb[0] = 0x25;
        std::memcpy(req.data(), &spt, sizeof spt);
        ASSERT_TRUE(DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH, req.data(), sizeof spt, req.data(),
                                    static_cast<uint32_t>(req.size()), &returned));
        // The status byte follows the two-byte Length field of the header.
        EXPECT_EQ(req[2], 0) << "SCSI status";
        // SCSI numbers have their high byte first. The bytes are widened to unsigned before the
        // shift, as a byte of 0x80 or more shifted by 24 would not fit a signed int.
        auto bigEndian = [&req](size_t at) {
            return (uint32_t{req[at]} << 24) | (uint32_t{req[at + 1]} << 16) | (uint32_t{req[at + 2]} << 8) | req[at + 3];
        };
        // The command gives the address of the last block, not the number of blocks: 64 sectors
        // answer 63, and 32 sectors answer 31.
        const uint32_t lastLba = bigEndian(76), blockLength = bigEndian(80);
        EXPECT_EQ(lastLba, static_cast<uint32_t>(c.Size / c.SectorSize - 1));
        EXPECT_EQ(blockLength, c.SectorSize);

        // ATA IDENTIFY answers on SATA only; its serial words hold the serial byte-swapped.
        std::vector<uint8_t> in(32, 0), id(528, 0);
        // The request starts with a little-endian 32-bit buffer size, so 0x00 0x02 means 512, and
        // the command register is at byte 10. The answer is a 16-byte header followed by the 512
        // identify bytes, 528 in total.
        in[0] = 0x00;
        in[1] = 0x02;  // cBufferSize 512
        in[10] = ID_CMD;
        const bool identified = DeviceIoControl(h, SMART_RCV_DRIVE_DATA, in.data(), 32, id.data(), 528, &returned);
        EXPECT_EQ(identified, c.Bus == BusTypeSata);
        if (identified) {
            std::string serial;
            // Words 10 to 19 hold 20 characters, the first of each pair in the high byte. Word 10
            // lies at bytes 36 and 37, so the first character of the serial is read from byte 37.
            // Shorter serials are padded with spaces on the right.
            for (int w = 10; w < 20; ++w) {
                serial += static_cast<char>(id[16 + w * 2 + 1]);
                serial += static_cast<char>(id[16 + w * 2]);
            }
            EXPECT_EQ(serial, c.Serial + std::string(20 - c.Serial.size(), ' '));
        }
        // An unknown control code has to fail with its own error, even with no buffers given.
        EXPECT_FALSE(DeviceIoControl(h, 0x00123456, nullptr, 0, nullptr, 0, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
        DeviceClose(h);
    }
    // A number the map does not define is reported as a missing file.
    EXPECT_EQ(DeviceOpen("\\\\.\\PhysicalDrive2"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Drive 0 covers bad sectors, alignment and the end of the disk; drive 1 repeats the end and
// alignment checks with 4096-byte sectors.
TEST_F(MappedDrives, ReadsFailOnBadSectorsAndStopAtTheEnd) {
    const THandle h = DeviceOpen("\\\\.\\PhysicalDrive0");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> buf(8 * 512);
    // Sectors 0-6 read; any read that touches 7 or 20-21 fails as a read error.
    ASSERT_EQ(DeviceReadAt(h, buf.data(), 7 * 512, 0), 7 * 512);
    EXPECT_EQ(std::memcmp(buf.data(), Image512.data(), 7 * 512), 0);
    // The runs meet a bad sector in different places: alone, as the last of 4-7, as the last of
    // 19-20, and as the first of 21-23.
    struct {
        int64_t First, Count;
    } bad[] = {{7, 1}, {4, 4}, {19, 2}, {21, 3}};
    for (const auto& b : bad) {
        // The whole read fails even when good sectors come first; no partial count is returned.
        EXPECT_EQ(DeviceReadAt(h, buf.data(), b.Count * 512, b.First * 512), -1) << b.First;
        EXPECT_EQ(GetLastError(), ERROR_CRC);
    }
    // Sectors 8 to 15 lie between the bad ones and read normally after the failures, so an error
    // does not stick to the handle.
    ASSERT_EQ(DeviceReadAt(h, buf.data(), 8 * 512, 8 * 512), 8 * 512);
    EXPECT_EQ(std::memcmp(buf.data(), Image512.data() + 8 * 512, 8 * 512), 0);
    // Off the sector boundaries.
    EXPECT_EQ(DeviceReadAt(h, buf.data(), 512, 100), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Here the offset is aligned but the length is not a whole sector.
    EXPECT_EQ(DeviceReadAt(h, buf.data(), 300, 0), -1);
    // Position-based reads past the end answer what is left, then nothing.
    EXPECT_EQ(DeviceSeek(h, -2 * 512, soFromEnd), 62 * 512);
    // Sectors 62 and 63 are left, so a request for eight gives 1024 bytes. The next read returns
    // 0, which marks the end, and not -1, which marks an error.
    EXPECT_EQ(DeviceRead(h, buf.data(), 8 * 512), 2 * 512);
    EXPECT_EQ(std::memcmp(buf.data(), Image512.data() + 62 * 512, 2 * 512), 0);
    EXPECT_EQ(DeviceRead(h, buf.data(), 512), 0);
    DeviceClose(h);

    // The 4K drive ends at its last whole sector.
    const THandle big = DeviceOpen("\\\\.\\physicaldrive1");
    // The name was given in lower case, so device names have to match without regard to case.
    ASSERT_NE(big, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> sector(2 * 4096);
    // Two sectors are asked for at the last one, and only 4096 bytes come back: the 100 bytes
    // behind it are no part of the drive.
    EXPECT_EQ(DeviceReadAt(big, sector.data(), 2 * 4096, 31 * 4096), 4096);
    EXPECT_EQ(std::memcmp(sector.data(), Image4k.data() + 31 * 4096, 4096), 0);
    EXPECT_EQ(DeviceReadAt(big, sector.data(), 512, 0), -1) << "512 bytes are not a 4K sector";
    DeviceClose(big);
}

// Write access is refused at opening, and a write through a read handle is refused as well. The
// image is compared as a whole at the end to show that nothing reached it.
TEST_F(MappedDrives, SourceIsNeverOpenedForWriting) {
    ASSERT_EQ(::chmod(Dir.File("small.img").c_str(), 0444), 0);
    EXPECT_EQ(DeviceOpen("\\\\.\\PhysicalDrive0", GENERIC_READ | GENERIC_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    EXPECT_EQ(DeviceOpen("\\\\.\\PhysicalDrive0", GENERIC_WRITE), INVALID_HANDLE_VALUE);

    const THandle h = DeviceOpen("\\\\.\\PhysicalDrive0", GENERIC_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Filled with a pattern so that a read that reports success without storing anything fails the
    // comparison.
    std::vector<uint8_t> buf(512, 0xAA);
    EXPECT_EQ(DeviceReadAt(h, buf.data(), 512, 512), 512);
    EXPECT_EQ(std::memcmp(buf.data(), Image512.data() + 512, 512), 0);
    EXPECT_EQ(FileWriteAt(h, buf.data(), 512, 0), -1) << "the handle is read-only";
    DeviceClose(h);
    // Compared after the handle is closed, so a write delayed until closing would show too.
    EXPECT_EQ(qntest::ReadFileBytes(Dir.File("small.img")), Image512);
}

TEST_F(MappedDrives, MapChangesAndMissingImages) {
    // A drive whose image went away fails to open; a rewritten map is read again.
    ASSERT_EQ(std::remove(Dir.File("small.img").c_str()), 0);
    // The map still defines drive 0, yet the error is the same as for a number it does not define.
    EXPECT_EQ(DeviceOpen("\\\\.\\PhysicalDrive0"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The path stays the same and only the content changes, so a list kept from the earlier map
    // would still contain drive 0 and fail here.
    WriteMap("drive 5 \"big disk.img\" sector=4096\n");
    TPhysicalDriveInfo info;
    EXPECT_FALSE(GetPhysicalDrive(0, info));
    ASSERT_TRUE(GetPhysicalDrive(5, info));
    EXPECT_EQ(info.DevicePath, "\\\\.\\PhysicalDrive5");
    // The image has 32 * 4096 + 100 bytes, and the count is rounded down to whole sectors.
    EXPECT_EQ(info.SectorCount(), 32);

    // A broken map leaves no drives at all, and says why.
    WriteMap("drive 0 small.img\ndrive 1 x.img sector=abc\n");
    // The first line is well formed, but the error in the second discards it as well.
    EXPECT_TRUE(GetPhysicalDrives().empty());
    // Searched for within the message because the map's path begins with a temporary folder that
    // differs between runs.
    EXPECT_NE(DeviceMapError().find("map.txt:2: sector size 'abc'"), std::string::npos) << DeviceMapError();
}

TEST(DeviceMap, MalformedLinesNameTheirLine) {
    const struct {
        const char* Text;
        // The beginning of the expected message; the parser may add more text after it.
        const char* Error;
    } cases[] = {
        {"drive 0 a.img\ndrive 0 b.img\n", "/m/map:2: drive 0 defined twice"},
        {"drive 70000 a.img\n", "/m/map:1: drive number '70000'"},
        {"drive 0 a.img sector=32\n", "/m/map:1: sector size '32'"},
        {"drive 0 a.img bad=9-3\n", "/m/map:1: bad sector list: range '9-3'"},
        {"drive 0 a.img bad=1,,2\n", "/m/map:1: bad sector list: ''"},
        {"drive 0 \"a.img\n", "/m/map:1: unterminated quote"},
        {"\n# c\ndrive 0 a.img colour=red\n", "/m/map:3: unknown key 'colour'"},
        {"volume 0 start=0 length=512\n", "/m/map:1: volume on drive 0, which no earlier line"},
        {"drive 0 a.img\nvolume 0 start=100 length=512\n", "/m/map:2: start= and length= must be whole sectors"},
        {"disk 0 a.img\n", "/m/map:1: unknown entry 'disk'"},
    };
    for (const auto& c : cases) {
        TDeviceMap map;
        std::string error;
        EXPECT_FALSE(ParseDeviceMap(c.Text, "/m/map", map, error)) << c.Text;
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test.
        EXPECT_EQ(error.rfind(c.Error, 0), 0u) << error;
        // Drives from good lines before the bad one must not remain in the result.
        EXPECT_TRUE(map.Drives.empty());
    }
    TDeviceMap map;
    std::string error;
    ASSERT_TRUE(ParseDeviceMap("drive 2 sub/a.img bad=9,3-4,5,100-101 # note\ndrive 1 /abs/b.img\n", "/m/map", map,
                               error))
        << error;
    // The result is ordered by drive number, not by line: drive 1 is written second but comes
    // first. Its absolute path is kept, while sub/a.img is joined to the map's folder /m.
    ASSERT_EQ(map.Drives.size(), 2u);
    EXPECT_EQ(map.Drives[0].ImagePath, "/abs/b.img");
    EXPECT_EQ(map.Drives[1].ImagePath, "/m/sub/a.img");
    // The list 9,3-4,5,100-101 is sorted and its adjacent entries joined, which gives 3-5, 9-9 and
    // 100-101. Both ends of a range are included.
    const auto& bad = map.Drives[1].BadSectors;
    ASSERT_EQ(bad.size(), 3u) << "3-4 and 5 merge";
    EXPECT_EQ(bad[0].First, 3u);
    EXPECT_EQ(bad[0].Last, 5u);
    EXPECT_EQ(bad[1].First, 9u);
    EXPECT_EQ(bad[2].Last, 101u);
}

// Drives found under /sys/block and /dev (a stand-in tree under a test folder).
TEST(SystemDrives, WholeDisksFromSysfsInNameOrder) {
    qntest::TempDir root;
    const std::string r = root.Path();
    // Builds one disk: its attribute files under sys/block and a regular file under dev in place
    // of the device node. The size file counts 512-byte units whatever the logical sector size is,
    // so 64 with 4096-byte sectors means 32768 bytes.
    auto disk = [&](const std::string& name, int64_t sectors512, int lbs, const std::string& model,
                    const std::string& serial) {
        const std::string sys = r + "/sys/block/" + name;
        qntest::RunOrFail("mkdir -p " + qntest::ShellQuote(sys + "/queue") + " " + qntest::ShellQuote(sys + "/device") +
                          " " + qntest::ShellQuote(r + "/dev"));
        WriteText(sys + "/size", std::to_string(sectors512) + "\n");
        WriteText(sys + "/queue/logical_block_size", std::to_string(lbs) + "\n");
        // The padding spaces and the newline have to be trimmed, as the model is later compared
        // with the bare name.
        WriteText(sys + "/device/model", model + "   \n");
        if (!serial.empty()) WriteText(sys + "/device/serial", serial + "\n");
        WriteText(sys + "/uevent", "MAJOR=8\nDEVNAME=" + name + "\nDEVTYPE=disk\n");
        qntest::WriteFileBytes(r + "/dev/" + name, qntest::RandomBytes(static_cast<size_t>(sectors512) * 512, 3));
    };
    // Created out of order on purpose of the comparison below. The expected list puts nvme0n1
    // behind the sd names, so it is not plain alphabetical order, and it leaves out loop0 and sr0.
    disk("sdb", 16, 512, "Second", "S2");
    disk("nvme0n1", 64, 4096, "Fast", "N1");
    disk("sda", 8, 512, "First", "S1");
    disk("loop0", 8, 512, "", "");
    disk("sr0", 8, 2048, "Optical", "");
    SetSystemRootForTests(r);
    const auto drives = GetPhysicalDrives();
    // The root is reset before the first assertion, since a failing ASSERT leaves the test at once
    // and would keep the root set for later tests.
    SetSystemRootForTests("");
    ASSERT_EQ(drives.size(), 3u);
    const char* names[] = {"sda", "sdb", "nvme0n1"};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(drives[i].DriveNumber, i);
        EXPECT_EQ(drives[i].SysName, names[i]);
        EXPECT_EQ(drives[i].SourcePath, r + "/dev/" + names[i]);
    }
    EXPECT_EQ(drives[0].Model, "First");
    EXPECT_EQ(drives[0].Serial, "S1");
    EXPECT_EQ(drives[2].SectorSize, 4096u);
    EXPECT_EQ(drives[2].SizeBytes, 64 * 512);
    EXPECT_EQ(drives[2].BusType, QnBusTypeNvme);

    // The root is needed only while the drive number is resolved to a path; the open handle keeps
    // working after the reset.
    SetSystemRootForTests(r);
    const THandle h = DeviceOpen("\\\\.\\PhysicalDrive1");
    SetSystemRootForTests("");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> buf(512);
    // Drive 1 is sdb with 16 sectors, so this reads its last one.
    EXPECT_EQ(DeviceReadAt(h, buf.data(), 512, 15 * 512), 512);
    EXPECT_EQ(FileWriteAt(h, buf.data(), 512, 0), -1) << "devices open read-only";
    DeviceClose(h);
}

}  // namespace
