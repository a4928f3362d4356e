// Windows 9x disks: the unit set-up, the enumeration from the configuration
// manager's registry and the I/O supervisor's DCBs, and the reads through the
// BIOS services and the driver, against stand-ins that answer as the real
// services do.
#include "engine/drives/QnDrives9x.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/drives/QnDrivesInterface.h"
#include "platform/Registry.h"

namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct TFakeDcb {
    uint8_t Unit;
    uint32_t DevNode;
    uint32_t BlockSize;
    uint32_t C, H, S;
    uint64_t Sectors;
};

std::vector<uint8_t> DcbBytes(const TFakeDcb& d) {
    std::vector<uint8_t> b(DCB_SIZE, 0);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0xA0 ^ i);  // the fields not used
    b[DCB_UNIT_NUMBER_OFFSET] = d.Unit;
    Put32(b, DCB_ACTUAL_SECTOR_CNT_LOW_OFFSET, static_cast<uint32_t>(d.Sectors));
    Put32(b, DCB_ACTUAL_SECTOR_CNT_HIGH_OFFSET, static_cast<uint32_t>(d.Sectors >> 32));
    Put32(b, DCB_ACTUAL_HEAD_CNT_OFFSET, d.H);
    Put32(b, DCB_ACTUAL_CYL_CNT_OFFSET, d.C);
    Put32(b, DCB_ACTUAL_SPT_OFFSET, d.S);
    Put32(b, DCB_DEV_NODE_OFFSET, d.DevNode);
    Put32(b, DCB_APPARENT_BLK_SIZE_OFFSET, d.BlockSize);
    return b;
}

struct TFakeBios {
    bool Extensions;
    uint32_t C, H, S;
    uint64_t Sectors;
};

// The byte every disk holds at a place: which disk (DCB position, or BIOS
// drive number), which sector, which byte.
uint8_t Pattern(uint32_t Disk, uint64_t Sector, size_t Byte) {
    return static_cast<uint8_t>(Disk * 31 + Sector * 7 + Byte);
}

// Both services with what they were asked.
struct TFakeServices {
    std::vector<std::vector<uint8_t>> Dcbs;
    std::map<uint8_t, TFakeBios> Bios;
    std::set<uint64_t> BadSectors;  // of every disk
    bool AllSixExports = true;
    std::vector<std::pair<uint64_t, uint32_t>> Reads;  // first sector and count per request
    std::vector<uint32_t> ReadDcbNumbers;

    bool Driver(uint32_t Code, void* In, uint32_t InSize, void* Out, uint32_t OutSize, uint32_t* Returned) {
        if (Code == IOSRV_GET_DCB) {
            if (Out != nullptr || OutSize != 0) return false;
            if (InSize >= Dcbs.size()) {
                *Returned = 1;
                return true;
            }
            std::memcpy(In, Dcbs[InSize].data(), DCB_SIZE);
            *Returned = 0;
            return true;
        }
        if (Code == IOSRV_READ_SECTORS) {
            if (InSize != sizeof(TIO_REQUEST) || In != Out || OutSize != sizeof(TIO_REQUEST)) return false;
            auto* r = static_cast<TIO_REQUEST*>(In);
            if (r->iSectorsCnt > WIN9X_MAX_SECTORS_PER_REQUEST || r->iBuffSize != r->iSectorsCnt * 512) return false;
            Reads.emplace_back(r->iSectorNumber, r->iSectorsCnt);
            ReadDcbNumbers.push_back(r->iDcbNumber);
            r->iResult = Fill(r->iDcbNumber, r->iSectorNumber, r->iSectorsCnt, r->lpDataBuffer) ? 0 : 1;
            return true;
        }
        return false;
    }

    bool Fill(uint32_t Disk, uint64_t Sector, uint32_t Count, void* Buffer) {
        auto* p = static_cast<uint8_t*>(Buffer);
        for (uint32_t s = 0; s < Count; ++s) {
            if (BadSectors.count(Sector + s)) return false;
            for (size_t i = 0; i < 512; ++i) p[s * 512 + i] = Pattern(Disk, Sector + s, i);
        }
        return true;
    }

    TInt13Services Int13() {
        TInt13Services s;
        s.Int13_GetDiskCount = [this] { return static_cast<uint8_t>(Bios.size()); };
        s.Int13_CheckExtension = [this](uint8_t d) { return Bios.count(d) && Bios[d].Extensions; };
        s.Int13_GetDriveGeometryEx = [this](uint8_t d, void* p) -> int32_t {
            if (!Bios.count(d)) return 1;
            uint8_t* b = static_cast<uint8_t*>(p);
            if (b[0] < DISK_EX_INT13_INFO_SIZE) return 1;  // the caller offers too little room
            const TFakeBios& g = Bios[d];
            std::vector<uint8_t> v(DISK_EX_INT13_INFO_SIZE, 0);
            v[0] = DISK_EX_INT13_INFO_SIZE;
            Put32(v, 4, g.C);
            Put32(v, 8, g.H);
            Put32(v, 12, g.S);
            Put32(v, 16, static_cast<uint32_t>(g.Sectors));
            Put32(v, 20, static_cast<uint32_t>(g.Sectors >> 32));
            v[24] = 0;
            v[25] = 2;  // 512
            std::memcpy(b, v.data(), v.size());
            return 0;
        };
        s.Int13_GetDriveGeometry = [](uint8_t, uint32_t*, uint32_t*, uint32_t*) -> int32_t { return 1; };
        s.Int13_ReadSectorsEx = [this](uint8_t d, uint64_t sector, uint16_t count, void* buffer) -> int32_t {
            if (count > WIN9X_MAX_SECTORS_PER_REQUEST) return 1;
            Reads.emplace_back(sector, count);
            return Fill(d, sector, count, buffer) ? 0 : 1;
        };
        if (AllSixExports) {
            s.Int13_ReadSectors = [](uint8_t, uint16_t, uint8_t, uint8_t, uint8_t, void*) -> int32_t { return 1; };
        }
        return s;
    }
};

// The registry of a machine with two hard disks, a CD-ROM drive and devices
// that do not qualify.
const char* const kRegistry = R"(REGEDIT4
[HKEY_DYN_DATA\Config Manager\Enum\C29A]
"HardWareKey"="ESDI\\DISK0"
[HKEY_DYN_DATA\Config Manager\Enum\C2B0]
"HardWareKey"="SCSI\\DISK1"
[HKEY_DYN_DATA\Config Manager\Enum\C300]
"HardWareKey"="SCSI\\CDROM"
[HKEY_DYN_DATA\Config Manager\Enum\C310]
"HardWareKey"="SCSI\\OPTICAL"
[HKEY_DYN_DATA\Config Manager\Enum\C320]
"HardWareKey"="ESDI\\NONAME"
[HKEY_DYN_DATA\Config Manager\Enum\C330]
"HardWareKey"="ESDI\\GONE"
[HKEY_DYN_DATA\Config Manager\Enum\NODE]
"HardWareKey"="ESDI\\NOTHEX"
[HKEY_DYN_DATA\Config Manager\Enum\C340]
"HardWareKey"="ESDI\\WRONGTYPE"
[HKEY_LOCAL_MACHINE\Enum\ESDI\DISK0]
"Class"="DiskDrive"
"Manufacturer"="VENDOR"
"ProductId"=" MODEL1 "
"RevisionLevel"="R1"
"CurrentDriveLetterAssignment"="CD"
[HKEY_LOCAL_MACHINE\Enum\SCSI\DISK1]
"Class"="DiskDrive"
"ProductId"="  SECOND "
"RevisionLevel"=dword:00000001
[HKEY_LOCAL_MACHINE\Enum\SCSI\CDROM]
"Class"="CDROM"
"Manufacturer"="CDVENDOR"
[HKEY_LOCAL_MACHINE\Enum\SCSI\OPTICAL]
"Class"="DiskDrive"
"Manufacturer"="OPTICAL"
[HKEY_LOCAL_MACHINE\Enum\ESDI\NONAME]
"Class"="DiskDrive"
"Manufacturer"="  "
[HKEY_LOCAL_MACHINE\Enum\ESDI\NOTHEX]
"Class"="DiskDrive"
"Manufacturer"="NOTHEX"
[HKEY_LOCAL_MACHINE\Enum\ESDI\WRONGTYPE]
"Class"=dword:00000001
"Manufacturer"="WRONGTYPE"
)";

class Win9xDisks : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        RegistryClear();
        ASSERT_TRUE(RegistryLoadFromText(kRegistry, "win9x.reg", error)) << error;
        F.Dcbs = {
            DcbBytes({0x80, 0xC29A, 2048, 1000, 255, 63, 16000000}),  // same node, not 512-byte blocks
            DcbBytes({0x80, 0xC29A, 512, 1000, 255, 63, 16000000}),
            DcbBytes({0x81, 0xC2B0, 512, 100, 16, 63, 100000}),
            DcbBytes({0x82, 0xC310, 2048, 0, 0, 0, 300000}),  // the optical drive
            DcbBytes({0x83, 0xC340, 512, 10, 16, 63, 10080}),
        };
        // Disk 0x80 has more sectors for the BIOS than its DCB tells; disk
        // 0x81 fewer, so it is read through the driver.
        F.Bios[0x80] = {true, 1000, 255, 63, 16500000};
        F.Bios[0x81] = {true, 100, 16, 63, 90000};
    }

    void TearDown() override {
        QnDrivesInterfaceFinalize();
        SetWindowsNTForTests(true);
        SetIosrvDriver(nullptr);
        SetInt13Services(nullptr);
        QnDrivesInterfaceInitialize();
        RegistryClear();
    }

    // The unit set up again as on Windows 9x with the stand-ins installed.
    void StartAs9x(bool WithDriver = true, bool WithBios = true) {
        QnDrivesInterfaceFinalize();
        SetWindowsNTForTests(false);
        if (WithDriver) {
            SetIosrvDriver([this](uint32_t c, void* i, uint32_t is, void* o, uint32_t os, uint32_t* r) {
                return F.Driver(c, i, is, o, os, r);
            });
        }
        if (WithBios) {
            const TInt13Services s = F.Int13();
            SetInt13Services(&s);
        }
        QnDrivesInterfaceInitialize();
    }

    TFakeServices F;
};

TEST_F(Win9xDisks, ServicesOpenOnlyOffWindowsNTAndOnlyOnce) {
    // Started as Windows NT (as always on this platform): nothing is opened,
    // even with both services at hand.
    SetIosrvDriver([this](uint32_t c, void* i, uint32_t is, void* o, uint32_t os, uint32_t* r) {
        return F.Driver(c, i, is, o, os, r);
    });
    const TInt13Services s = F.Int13();
    SetInt13Services(&s);
    QnDrivesInterfaceFinalize();
    QnDrivesInterfaceInitialize();
    EXPECT_FALSE(Win9xIosrvOpened());
    EXPECT_FALSE(Win9xInt13Usable());

    StartAs9x();
    ASSERT_TRUE(Win9xIosrvOpened());
    EXPECT_TRUE(Win9xInt13Usable());
    const THandle h = Win9xIosrvHandle();
    EXPECT_TRUE(IsDeviceHandle(h));
    // A second set-up and its finalisation leave the services open; the
    // last finalisation closes the driver.
    QnDrivesInterfaceInitialize();
    QnDrivesInterfaceFinalize();
    EXPECT_TRUE(Win9xIosrvOpened());
    QnDrivesInterfaceFinalize();
    EXPECT_FALSE(Win9xIosrvOpened());
    EXPECT_FALSE(Win9xInt13Usable());
    EXPECT_FALSE(IsDeviceHandle(h));
    QnDrivesInterfaceInitialize();
}

TEST_F(Win9xDisks, EnumerationListsTheHardDisks) {
    StartAs9x();
    TDrives drives;
    drives.Create(nullptr);
    auto* list = NewStaticChild<TST_PhysicalDrives>(drives);
    drives.Win9xHardwareEnum(*list);
    ASSERT_EQ(list->GetDrivesCount(), 2);

    // Read through the BIOS: its geometry, the cylinders fitted to its total.
    const TST_PhysicalDrive& a = *list->GetDrives(0);
    EXPECT_EQ(a.Name, "VENDOR MODEL1R1");
    EXPECT_EQ(a.LogicalLetters, "CD");
    EXPECT_TRUE(a.Int13Disk);
    EXPECT_EQ(a.DriveId, 0x80u);
    EXPECT_EQ(a.H, 255u);
    EXPECT_EQ(a.S, 63u);
    EXPECT_EQ(a.SectCnt, 16500000);
    EXPECT_EQ(a.C, 16500000u / (255 * 63));
    EXPECT_EQ(a.SectorSize, 512);
    EXPECT_EQ(a.DeviceSectorSize, 512);
    EXPECT_FALSE(a.DynInfo.GotDynamicInfo);
    EXPECT_EQ(a.DCB, F.Dcbs[1]);  // the first DCB of the node with 512-byte blocks

    // The BIOS knows fewer sectors than the DCB: read through the driver,
    // named by its DCB position; the sector count raised to C x H x S. A
    // revision value of another type is left out of the name.
    const TST_PhysicalDrive& b = *list->GetDrives(1);
    EXPECT_EQ(b.Name, "SECOND");
    EXPECT_EQ(b.LogicalLetters, "");
    EXPECT_FALSE(b.Int13Disk);
    EXPECT_EQ(b.DriveId, 2u);
    EXPECT_EQ(b.C, 100u);
    EXPECT_EQ(b.H, 16u);
    EXPECT_EQ(b.S, 63u);
    EXPECT_EQ(b.SectCnt, 100 * 16 * 63);
    EXPECT_EQ(b.DCB, F.Dcbs[2]);
}

TEST_F(Win9xDisks, WithoutTheBiosLibraryEveryDiskGoesThroughTheDriver) {
    for (const bool oneExportMissing : {false, true}) {
        SCOPED_TRACE(oneExportMissing ? "one export missing" : "no library");
        F.AllSixExports = !oneExportMissing;
        StartAs9x(true, oneExportMissing);
        EXPECT_FALSE(Win9xInt13Usable());
        TDrives drives;
        drives.Create(nullptr);
        auto* list = NewStaticChild<TST_PhysicalDrives>(drives);
        drives.Win9xHardwareEnum(*list);
        ASSERT_EQ(list->GetDrivesCount(), 2);
        const TST_PhysicalDrive& a = *list->GetDrives(0);
        EXPECT_FALSE(a.Int13Disk);
        EXPECT_EQ(a.DriveId, 1u);
        EXPECT_EQ(a.SectCnt, 16065000);  // C x H x S of the DCB beats its sector count
        EXPECT_EQ(a.C, 1000u);
        SetInt13Services(nullptr);
    }
}

TEST_F(Win9xDisks, WithoutTheDriverNoDiskIsListedOrRead) {
    StartAs9x(false, true);
    EXPECT_FALSE(Win9xIosrvOpened());
    TDrives drives;
    drives.Create(nullptr);
    auto* list = NewStaticChild<TST_PhysicalDrives>(drives);
    drives.Win9xHardwareEnum(*list);
    EXPECT_EQ(list->GetDrivesCount(), 0);

    TST_PhysicalDrive d;
    d.DriveId = 2;
    std::vector<uint8_t> buf(512);
    std::string msg = "old";
    uint32_t sector = 0;
    EXPECT_FALSE(Win9xReadSectors(d, 0, 1, buf.data(), msg, sector));
    EXPECT_EQ(msg, "");
    EXPECT_TRUE(F.Reads.empty());
}

TEST_F(Win9xDisks, ReadsGoInRequestsOf64Sectors) {
    StartAs9x();
    struct Case {
        const char* Name;
        bool Int13;
        uint32_t DriveId;
    };
    for (const Case c : {Case{"BIOS", true, 0x180}, Case{"driver", false, 2}}) {
        SCOPED_TRACE(c.Name);
        TST_PhysicalDrive d;
        d.Int13Disk = c.Int13;
        d.DriveId = c.DriveId;
        const uint32_t disk = c.Int13 ? (c.DriveId & 0xFF) : c.DriveId;  // the BIOS is given the low byte
        F.Reads.clear();
        F.ReadDcbNumbers.clear();
        F.BadSectors.clear();
        std::vector<uint8_t> buf(150 * 512);
        std::string msg;
        uint32_t errorSector = 0;
        ASSERT_TRUE(Win9xReadSectors(d, 10, 150, buf.data(), msg, errorSector)) << msg;
        const std::vector<std::pair<uint64_t, uint32_t>> requests = {{10, 64}, {74, 64}, {138, 22}};
        EXPECT_EQ(F.Reads, requests);
        if (!c.Int13) {
            EXPECT_EQ(F.ReadDcbNumbers, std::vector<uint32_t>(3, 2));
        }
        bool same = true;
        for (size_t i = 0; i < buf.size() && same; ++i) same = buf[i] == Pattern(disk, 10 + i / 512, i % 512);
        EXPECT_TRUE(same);

        // An unreadable sector fails its whole request, named by its first sector.
        F.BadSectors = {140};
        EXPECT_FALSE(Win9xReadSectors(d, 10, 150, buf.data(), msg, errorSector));
        EXPECT_EQ(msg, "Cannot read data from device.");
        EXPECT_EQ(errorSector, 138u);

        // Sector numbers past 32 bits: the BIOS takes them, the driver's
        // request cannot carry them and nothing is asked.
        F.BadSectors.clear();
        F.Reads.clear();
        const bool read = Win9xReadSectors(d, 0xFFFFFFF0u, 32, buf.data(), msg, errorSector);
        EXPECT_EQ(read, c.Int13);
        if (!c.Int13) {
            EXPECT_EQ(msg, "Out of range read attempt.");
            EXPECT_TRUE(F.Reads.empty());
        } else {
            EXPECT_EQ(F.Reads, (std::vector<std::pair<uint64_t, uint32_t>>{{0xFFFFFFF0u, 32}}));
        }
    }
}

}  // namespace
