// The sector read of the drive tree over fake devices: read errors and the
// user's answer, the read lock, positions that do not exist, 32-bit sector
// limits, logical sectors over larger device sectors, and read-only sources.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "DrivesReadFixture.h"
#include "DrivesTestTree.h"
#include "engine/drives/QnDrives9x.h"
#include "platform/Devices.h"
#include "platform/Files.h"

namespace {

using readtest::TMapDrive;

// Reads small fake disks, volumes and disk copies through TDrives::ReadSectors and checks the
// bytes, the stored error and the questions put to the user. The fixture writes two random images;
// Build maps them as drives 0 and 1 of a fresh tree, and Answer then installs a handler that
// records each question in FReports and gives a fixed reply. Because Build replaces the tree, a
// handler must be set after it. Tests that need other sector sizes or volumes make their own map
// and tree, and the Windows 9x test replaces the BIOS services.
constexpr uint32_t kSectors = 64;

// One call of the error handler, kept so that a test can check it after the read has returned.
// Disk points into the tree and is usable only while that tree lives.
struct TReport {
    int32_t DiskIndex;
    TStaticLeaf* Disk;
    uint32_t Sector;
    std::string Message;
    bool CanAbort;
};

// FDevices is declared before FDrives, so the tree is destroyed first, while its fake devices
// still exist. FImage holds the contents of disk.img for comparison; clean.img is not kept in
// memory.
class DrivesReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        FImage = qntest::RandomBytes(kSectors * 512, 5);
        qntest::WriteFileBytes(FDevices.File("disk.img"), FImage);
        qntest::WriteFileBytes(FDevices.File("clean.img"), qntest::RandomBytes(kSectors * 512, 6));
    }

    // Drive 0 over disk.img (SectCnt sectors in the node), drive 1 over clean.img.
    void Build(const std::string& BadList, int64_t SectCnt = kSectors) {
        // The bad list names sectors of drive 0 only, such as "7" or "20-27". Drive 1 stays
        // readable, so it can serve as the undisturbed second disk.
        FDevices.WriteMap({{"disk.img", 512, BadList.empty() ? "" : "bad=" + BadList}, {"clean.img", 512, ""}});
        FDrives = NewStatic<TDrives>();
        auto* physical = NewStaticChild<TST_PhysicalDrives>(*FDrives);
        readtest::AddMappedDrive(*physical, 0, 512, 512, SectCnt);
        readtest::AddMappedDrive(*physical, 1, 512, 512, kSectors);
        FDrives->CreateIndex(false);
    }

    // Action is captured by value, since the handler runs long after this call has returned. The
    // reports pile up across calls, so tests that loop clear FReports themselves.
    void Answer(TOnReadSectorErrorAction Action) {
        FDrives->OnReadSectorError = [this, Action](TDrives&, int32_t DiskIndex, TStaticLeaf* Disk, uint32_t Sector,
                                                    const std::string& Msg, bool CanAbort,
                                                    TOnReadSectorErrorAction& A) {
            FReports.push_back({DiskIndex, Disk, Sector, Msg, CanAbort});
            A = Action;
        };
    }

    // The bytes expected from drive 0, taken from memory and not through the code under test. The
    // range must lie inside the 64 sectors of the image.
    std::vector<uint8_t> Sectors(uint32_t First, uint32_t Count) const {
        return {FImage.begin() + First * 512, FImage.begin() + (First + Count) * 512};
    }

    readtest::TFakeDevices FDevices;
    std::vector<uint8_t> FImage;
    std::unique_ptr<TDrives> FDrives;
    std::vector<TReport> FReports;
};

TEST_F(DrivesReadTest, IgnoredBadSectorReadsAsZerosAndIsNamed) {
    for (const bool withHandler : {false, true}) {
        SCOPED_TRACE(withHandler);
        Build("7");
        // The first round has no handler at all and must give the same result as an explicit
        // ignore: zeros for sector 7, success, and the error kept in the tree.
        if (withHandler) Answer(rseaIgnore);
        std::vector<uint8_t> buffer(16 * 512, 0xAA);
        ASSERT_TRUE(FDrives->ReadSectors(0, 0, 16, buffer.data()));
        std::vector<uint8_t> expected = Sectors(0, 16);
        std::fill(expected.begin() + 7 * 512, expected.begin() + 8 * 512, 0);
        EXPECT_TRUE(buffer == expected);
        EXPECT_EQ(FDrives->LastReadErrorSector, 7u);
        EXPECT_EQ(FDrives->LastReadError, SysErrorMessage(ERROR_CRC));
    }
    // Asked for the whole request, which the device fails as a whole, then
    // for the one sector alone: both times the bad sector is named.
    ASSERT_EQ(FReports.size(), 2u);
    EXPECT_EQ(FReports[0].Sector, 7u);
    EXPECT_EQ(FReports[1].Sector, 7u);
    for (const TReport& r : FReports) {
        EXPECT_EQ(r.DiskIndex, 0);
        EXPECT_EQ(r.Disk, FDrives->GetItem(0));
        EXPECT_EQ(r.Message, SysErrorMessage(ERROR_CRC));
        // No cancel flag is passed to ReadSectors here, so the user is not offered an abort.
        // AbortFailsTheReadAndSetsTheCancelFlag passes one and expects true.
        EXPECT_FALSE(r.CanAbort);
    }
}

// A run of bad sectors inside a block the device fails as a whole: the
// question names the run's first sector, never the block's readable start,
// and the readable sectors around the run arrive whole.
TEST_F(DrivesReadTest, ReadErrorNamesTheFirstBadSectorOfAFailingBlock) {
    // Named is the sector of the first question. The second case starts at sector 10, so it also
    // shows that the sector is counted from the drive's start and not from the request's.
    const struct {
        const char* Bad;
        std::vector<uint32_t> BadSectors;
        uint32_t First, Count, Named;
    } cases[] = {{"20-27", {20, 21, 22, 23, 24, 25, 26, 27}, 0, 64, 20},
                 {"20-27", {20, 21, 22, 23, 24, 25, 26, 27}, 10, 30, 20},
                 {"25,40", {25, 40}, 24, 40, 25},
                 {"63", {63}, 0, 64, 63}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Bad) + " from " + std::to_string(c.First));
        FReports.clear();
        Build(c.Bad);
        Answer(rseaIgnore);
        std::vector<uint8_t> buffer(size_t(c.Count) * 512, 0xAA);
        ASSERT_TRUE(FDrives->ReadSectors(0, c.First, c.Count, buffer.data()));
        ASSERT_FALSE(FReports.empty());
        // Only the first question is pinned down. How many follow is left open, as a request with
        // several bad sectors may ask again.
        EXPECT_EQ(FReports[0].Sector, c.Named);
        EXPECT_EQ(FReports[0].Message, SysErrorMessage(ERROR_CRC));
        std::vector<uint8_t> expected = Sectors(c.First, c.Count);
        // The buffer starts at c.First, so bad sector 20 in the read from 10 lies at byte 10 * 512
        // = 5120.
        for (uint32_t bad : c.BadSectors) std::fill_n(expected.begin() + size_t(bad - c.First) * 512, 512, 0);
        EXPECT_TRUE(buffer == expected);
    }
}

TEST_F(DrivesReadTest, RetryReadsAgain) {
    Build("9-10");
    // The handler changes the device and the index in the middle of a read, so the read must go on
    // correctly with a drive that was closed under it.
    FDrives->OnReadSectorError = [this](TDrives& Drives, int32_t, TStaticLeaf*, uint32_t Sector, const std::string&,
                                        bool, TOnReadSectorErrorAction& A) {
        FReports.push_back({0, nullptr, Sector, "", false});
        // The sector becomes readable while the user decides (a new
        // enumeration lets go of the open device).
        FDevices.WriteMap({{"disk.img", 512, ""}, {"clean.img", 512, ""}});
        Drives.CreateIndex(false);
        A = rseaRetry;
    };
    std::vector<uint8_t> buffer(32 * 512);
    ASSERT_TRUE(FDrives->ReadSectors(0, 0, 32, buffer.data()));
    EXPECT_TRUE(buffer == Sectors(0, 32));
    // Exactly one question: the retry found both formerly bad sectors readable. A retry that
    // reused the failed data would ask again or return wrong bytes.
    ASSERT_EQ(FReports.size(), 1u);
}

TEST_F(DrivesReadTest, AbortFailsTheReadAndSetsTheCancelFlag) {
    Build("3");
    Answer(rseaAbort);
    bool cancel = false;
    std::vector<uint8_t> buffer(8 * 512);
    // Passing the flag is what makes abort available; the read sets it when the answer is abort.
    EXPECT_FALSE(FDrives->ReadSectors(0, 0, 8, buffer.data(), &cancel));
    EXPECT_TRUE(cancel);
    ASSERT_EQ(FReports.size(), 1u);
    EXPECT_TRUE(FReports[0].CanAbort);
    // The same flag stops later reads before they touch the device.
    EXPECT_FALSE(FDrives->ReadSectors(1, 0, 8, buffer.data(), &cancel));
    EXPECT_EQ(FReports.size(), 1u);
}

// While drive 0 waits in the handler, a second thread reads all of drive 1. That can finish only
// if the first read has let go of the tree's read lock before asking.
TEST_F(DrivesReadTest, LockIsReleasedWhileTheUserAnswers) {
    Build("2");
    std::mutex m;
    std::condition_variable cv;
    bool otherDone = false;
    bool otherOk = false;
    std::vector<uint8_t> otherBuffer(kSectors * 512);
    std::thread other;
    bool sawOther = false;
    FDrives->OnReadSectorError = [&](TDrives&, int32_t, TStaticLeaf*, uint32_t, const std::string&, bool,
                                     TOnReadSectorErrorAction& A) {
        A = rseaIgnore;
        // One read can ask more than once about the same sector. The second thread is started on
        // the first question only, because assigning to a thread that is still joinable ends the
        // program.
        if (other.joinable()) return;
        other = std::thread([&] {
            const bool ok = FDrives->ReadSectors(1, 0, kSectors, otherBuffer.data());
            // The mutex covers the two flags that the handler's wait looks at. The buffer needs no
            // such cover, as it is compared only after the join.
            std::lock_guard<std::mutex> lock(m);
            otherOk = ok;
            otherDone = true;
            cv.notify_all();
        });
        // The other reader needs the lock this thread held; a generous
        // limit only keeps a broken build from hanging.
        std::unique_lock<std::mutex> lock(m);
        // The condition is checked before waiting, so a reader that finished earlier is not
        // missed. On a timeout sawOther stays false and the test fails instead of blocking here.
        sawOther = cv.wait_for(lock, std::chrono::seconds(30), [&] { return otherDone; });
    };
    std::vector<uint8_t> buffer(4 * 512);
    EXPECT_TRUE(FDrives->ReadSectors(0, 0, 4, buffer.data()));
    if (other.joinable()) other.join();
    EXPECT_TRUE(sawOther);
    EXPECT_TRUE(otherOk);
    EXPECT_TRUE(otherBuffer == qntest::ReadFileBytes(FDevices.File("clean.img")));
}

TEST_F(DrivesReadTest, ShortReadKeepsWhatArrivedAndNamesTheFirstMissingSector) {
    Build("", kSectors + 16);  // the node claims more than the image holds
    Answer(rseaIgnore);
    std::vector<uint8_t> buffer(10 * 512, 0xAA);
    // The node claims 80 sectors, so a read of 60 to 69 passes the range check, yet the image ends
    // after 63. Four sectors arrive, six become zeros, and the first question names sector 64.
    ASSERT_TRUE(FDrives->ReadSectors(0, kSectors - 4, 10, buffer.data()));
    std::vector<uint8_t> expected = Sectors(kSectors - 4, 4);
    expected.resize(10 * 512, 0);
    EXPECT_TRUE(buffer == expected);
    ASSERT_FALSE(FReports.empty());
    EXPECT_EQ(FReports[0].Sector, kSectors);
}

TEST_F(DrivesReadTest, PositionsThatDoNotExistFailWithTheirMessage) {
    Build("");
    Answer(rseaIgnore);
    // Each case is one call and its outcome. The last sector alone is fine, while two from there
    // reach 65 of 64. 0xFFFFFFFF plus 2 would wrap to 1 in 32 bits and look valid. A count of 0
    // succeeds on a real drive but still fails on a position that does not exist.
    struct TCase {
        int32_t Index;
        uint32_t First;
        uint32_t Count;
        bool Ok;
        const char* Message;
    } cases[] = {
        {-1, 0, 1, false, "Invalid Disk specified."},
        {5, 0, 1, false, "Invalid Disk specified."},
        {0, kSectors - 1, 1, true, ""},
        {0, kSectors - 1, 2, false, "Out of range read attempt."},
        {0, kSectors, 1, false, "Out of range read attempt."},
        {0, 0xFFFFFFFFu, 2, false, "Out of range read attempt."},
        {0, 0, 0, true, ""},
        {-1, 0, 0, false, "Invalid Disk specified."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Index) + " " + std::to_string(c.First) + " " + std::to_string(c.Count));
        // Cleared so that a message from the case before cannot pass for this one's, and so that a
        // good read can be seen to leave none.
        FDrives->LastReadError.clear();
        FReports.clear();
        // At least one sector even for a count of 0, so there are guard bytes to check when that
        // read fails.
        std::vector<uint8_t> buffer(size_t(std::max(c.Count, 1u)) * 512, 0xAA);
        EXPECT_EQ(FDrives->ReadSectors(c.Index, c.First, c.Count, buffer.data()), c.Ok);
        EXPECT_EQ(FDrives->LastReadError, c.Message);
        if (!c.Ok) {
            // Nothing of a read that fails comes back as zeros.
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xAA; }));
        }
        // A position outside the tree has no item to name, so the user is asked exactly once with
        // index -1 and a null disk.
        if (c.Index < 0 || c.Index >= FDrives->GetCount()) {
            ASSERT_EQ(FReports.size(), 1u);
            EXPECT_EQ(FReports[0].DiskIndex, -1);
            EXPECT_EQ(FReports[0].Disk, nullptr);
        }
    }
}

TEST_F(DrivesReadTest, NoReadWrapsA32BitSectorNumber) {
    FDevices.WriteMap({{"disk.img", 512, ""}});
    auto drives = NewStatic<TDrives>();
    auto* physical = NewStaticChild<TST_PhysicalDrives>(*drives);
    // A disk beyond 32-bit sector numbers, a volume near their end, and a
    // disk whose 4096-byte sectors are eight device sectors each.
    TST_PhysicalDrive* big = readtest::AddMappedDrive(*physical, 0, 512, 512, int64_t(1) << 33);
    // The last argument counts device sectors: 2^35 of 512 bytes are 2^32 sectors of 4096. Sector
    // 0x20000000 therefore lies well inside the disk, and only its device number, 0x20000000 * 8 =
    // 2^32, is too large.
    readtest::AddMappedDrive(*physical, 0, 4096, 512, int64_t(1) << 35);
    auto* v = NewStaticChild<TSL_SimpleVolume>(*big);
    // Volume sector 0x20 is inside the volume's 100 sectors, but 0xFFFFFFF0 + 0x20 is 0x100000010,
    // which cut to 32 bits would be disk sector 0x10 and would quietly return foreign data.
    v->VolumeStart = 0xFFFFFFF0ll;
    v->VolumeSize = 100;
    v->DiskIndex = 0;
    v->DiskAssigned = true;
    drives->CreateIndex(false);
    ASSERT_EQ(drives->GetItemType(2), INDEX_SIMPLE);

    std::vector<uint8_t> buffer(4096, 0xAA);
    EXPECT_FALSE(drives->ReadSectors(2, 0x20, 1, buffer.data()));  // would be disk sector 0x10
    EXPECT_EQ(drives->LastReadError, "Out of range read attempt.");
    EXPECT_FALSE(drives->ReadSectors(1, 0x20000000u, 1, buffer.data()));  // device sector 2^32
    EXPECT_EQ(drives->LastReadError, "Out of range read attempt.");
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xAA; }));
    // Inside 32 bits the same disks read.
    ASSERT_TRUE(drives->ReadSectors(1, 1, 1, buffer.data()));
    // Sector 1 of 4096 bytes is device sectors 8 to 15, bytes 4096 to 8191 of the image.
    EXPECT_TRUE(buffer == std::vector<uint8_t>(FImage.begin() + 4096, FImage.begin() + 8192));
}

TEST_F(DrivesReadTest, LogicalSectorsOverLargerDeviceSectors) {
    FDevices.WriteMap({{"disk.img", 4096, ""}});
    auto drives = NewStatic<TDrives>();
    auto* physical = NewStaticChild<TST_PhysicalDrives>(*drives);
    // Eight device sectors of 4096 bytes hold the same 64 logical sectors of 512.
    readtest::AddMappedDrive(*physical, 0, 512, 4096, kSectors / 8);
    drives->CreateIndex(false);
    // The pairs cover reads inside one device sector (1+3, 5+2), whole ones (0+8, 8+16), a ragged
    // end (0+17), and ragged edges on both sides: 7+10 takes the last eighth of device sector 0,
    // all of 1 and the first eighth of 2. 62+2 ends exactly at the disk's end.
    const std::pair<uint32_t, uint32_t> cases[] = {{1, 3}, {0, 8}, {0, 17}, {7, 10}, {8, 16}, {5, 2}, {62, 2}, {3, 56}};
    for (const auto& [first, count] : cases) {
        SCOPED_TRACE(std::to_string(first) + "+" + std::to_string(count));
        std::vector<uint8_t> buffer(count * 512);
        ASSERT_TRUE(drives->ReadSectors(0, first, count, buffer.data()));
        EXPECT_TRUE(buffer == Sectors(first, count));
    }
}

TEST_F(DrivesReadTest, VolumesReadThroughTheirDiskOrTheirVolumeDevice) {
    // The volume device covers the same bytes as the volume on the disk: 4096 / 512 is sector 8
    // and 16384 / 512 is 32 sectors. Both items can thus be held against one expected range.
    FDevices.WriteMap({{"disk.img", 512, ""}}, "volume 0 start=4096 length=16384 letter=E\n");
    auto drives = NewStatic<TDrives>();
    auto* physical = NewStaticChild<TST_PhysicalDrives>(*drives);
    TST_PhysicalDrive* disk = readtest::AddMappedDrive(*physical, 0, 512, 512, kSectors);
    auto* onDisk = NewStaticChild<TSL_SimpleVolume>(*disk);
    onDisk->VolumeStart = 8;
    onDisk->VolumeSize = 32;
    onDisk->DiskIndex = 0;
    onDisk->DiskAssigned = true;
    auto* volumes = NewStaticChild<TST_SimpleVolumes>(*drives);
    auto* mounted = NewStaticChild<TSL_SimpleVolume>(*volumes);
    // This volume has a drive letter but no assigned disk, so it can be read only through the
    // volume device that the map gives the letter E.
    mounted->LogicalName = "E:";
    mounted->VolumeSize = 32;
    drives->CreateIndex(false);
    for (int32_t i = 1; i < drives->GetCount(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(drives->GetItemType(i), INDEX_SIMPLE);
        EXPECT_TRUE(readtest::ReadWholeItem(*drives, i, 3000) == Sectors(8, 32));
    }
}

TEST_F(DrivesReadTest, ReadOnlyImageOpensAndReads) {
    const std::string image = FDevices.File("disk.img");
    // Write permission is taken away before the drive is first opened, and the modification time
    // is compared to the nanosecond afterwards, so a write that left the same bytes would show as
    // well.
    ASSERT_EQ(chmod(image.c_str(), 0444), 0);
    struct stat before {};
    ASSERT_EQ(stat(image.c_str(), &before), 0);
    Build("");
    EXPECT_TRUE(readtest::ReadWholeItem(*FDrives, 0) == FImage);
    struct stat after {};
    ASSERT_EQ(stat(image.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_TRUE(qntest::ReadFileBytes(image) == FImage);
}

// A disk copy answers through its own read; the base class reads nothing.
class TReadingDiskCopy : public drivestest::TTestDiskCopy {
public:
    bool ReadSectors(int64_t Sector, uint32_t Count, void* Buffer, bool*) override {
        // Failing reads leave their text and sector in the copy's own fields and do not touch the
        // buffer.
        if (Sector + Count > SectorsCount) {
            FLastReadError = "Read beyond end of drive.";
            FLastReadErrorSector = Sector;
            return false;
        }
        // The fill value is the low byte of the first sector number, so a test can tell from the
        // data which sector the copy was asked for.
        std::memset(Buffer, int(Sector & 0xFF), size_t(Count) * 512);
        return true;
    }
};

TEST(DiskCopyReadTest, ReadsGoToTheCopyAndItsErrorsAreKept) {
    auto drives = NewStatic<TDrives>();
    auto* physical = NewStaticChild<TST_PhysicalDrives>(*drives);
    // No device map is written in this test, so the data can come only from the copies. The parent
    // is position 0, the answering copy 1 and the plain one 2.
    TST_PhysicalDrive* parent = readtest::AddMappedDrive(*physical, 9, 512, 512, 100);
    auto* copy = NewStaticChild<TReadingDiskCopy>(*parent);
    copy->SectorsCount = 10;
    auto* plain = NewStaticChild<drivestest::TTestDiskCopy>(*parent);
    plain->SectorsCount = 10;
    drives->CreateIndex(false);
    ASSERT_EQ(drives->GetItemType(1), INDEX_DISK_COPY);
    std::vector<uint8_t> buffer(512);
    ASSERT_TRUE(drives->ReadSectors(1, 3, 1, buffer.data()));
    EXPECT_EQ(buffer[0], 3);
    // Without an answer from the user the unreadable sector is zeros.
    EXPECT_TRUE(drives->ReadSectors(2, 3, 1, buffer.data()));
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(drives->LastReadError, "Cannot read data from device.");
    EXPECT_EQ(drives->LastReadErrorSector, 3u);
}

}  // namespace

namespace {

// On Windows 9x a disk is read through the BIOS services (no handle), and a
// volume always through its disk.
TEST(Win9xReadTest, DisksGoThroughTheBiosServicesAndVolumesThroughTheirDisk) {
    // Holds the sector and count of each accepted BIOS read; refused ones are not recorded.
    std::vector<std::pair<uint64_t, uint16_t>> reads;
    TInt13Services s;
    s.Int13_GetDiskCount = [] { return uint8_t(1); };
    s.Int13_CheckExtension = [](uint8_t) { return true; };
    // A result of 1 stands for failure here and 0 for success, as in the read below. With both
    // geometry calls failing, the disk's size has to come from the node.
    s.Int13_GetDriveGeometryEx = [](uint8_t, void*) -> int32_t { return 1; };
    s.Int13_GetDriveGeometry = [](uint8_t, uint32_t*, uint32_t*, uint32_t*) -> int32_t { return 1; };
    s.Int13_ReadSectorsEx = [&](uint8_t drive, uint64_t sector, uint16_t count, void* buffer) -> int32_t {
        // Drive 0x80, the BIOS number of the first hard disk, is the only one served, and its
        // sector 50 plays the bad sector.
        if (drive != 0x80 || sector == 50) return 1;
        reads.emplace_back(sector, count);
        std::memset(buffer, int(sector), size_t(count) * 512);
        return 0;
    };
    s.Int13_ReadSectors = [](uint8_t, uint16_t, uint8_t, uint8_t, uint8_t, void*) -> int32_t { return 1; };
    // The switch happens between finalize and initialize, so the interface starts up again with
    // the 9x setting and the replaced services in place.
    QnDrivesInterfaceFinalize();
    SetWindowsNTForTests(false);
    SetInt13Services(&s);
    QnDrivesInterfaceInitialize();
    // Restores the NT setting from a destructor, so it also runs when an ASSERT leaves the test
    // early. Being declared after the services and before the tree, it acts once the tree is gone
    // and while the services still exist.
    struct TBackToNT {
        ~TBackToNT() {
            QnDrivesInterfaceFinalize();
            SetWindowsNTForTests(true);
            SetInt13Services(nullptr);
            QnDrivesInterfaceInitialize();
        }
    } backToNT;

    auto drives = NewStatic<TDrives>();
    auto* physical = NewStaticChild<TST_PhysicalDrives>(*drives);
    TST_PhysicalDrive* d = readtest::AddMappedDrive(*physical, 0, 512, 512, 100);
    d->Int13Disk = true;
    d->DriveId = 0x80;
    auto* v = NewStaticChild<TSL_SimpleVolume>(*d);
    v->LogicalName = "C:";
    v->VolumeStart = 10;
    v->VolumeSize = 80;
    drives->CreateIndex(false);

    std::vector<uint8_t> buffer(3 * 512);
    ASSERT_TRUE(drives->ReadSectors(1, 2, 3, buffer.data()));
    // Volume sector 2 with a volume start of 10 is disk sector 12, and the three sectors must go
    // out as one BIOS call.
    EXPECT_EQ(reads, (std::vector<std::pair<uint64_t, uint16_t>>{{12, 3}}));
    EXPECT_EQ(buffer[0], 12);
    EXPECT_FALSE(drives->ReadSectors(0, 99, 2, buffer.data()));
    EXPECT_EQ(drives->LastReadError, "Out of range read attempt.");
    drives->OnReadSectorError = [](TDrives&, int32_t, TStaticLeaf*, uint32_t Sector, const std::string& Msg, bool,
                                   TOnReadSectorErrorAction& A) {
        EXPECT_EQ(Sector, 50u);
        EXPECT_EQ(Msg, "Cannot read data from device.");
        A = rseaIgnore;
    };
    // Sector 50 is within range but refused by the service. The handler answers ignore, so the
    // read succeeds and gives zeros.
    ASSERT_TRUE(drives->ReadSectors(0, 50, 1, buffer.data()));
    EXPECT_EQ(buffer[0], 0);
}

}  // namespace
