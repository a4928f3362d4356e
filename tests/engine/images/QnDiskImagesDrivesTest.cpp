// Images and disk copies of drives presented through a device map.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "ImagesTestSupport.h"
#include "engine/images/QnDiskCopy.h"
#include "engine/images/QnDiskImages.h"
#include "support/TestSupport.h"

using namespace imagestest;

namespace {

// Nth counts matches from zero. It is decremented only when the kind matches, because && skips the
// right side otherwise; with Nth = 1 the first match lowers it to 0 and the second is returned.
// Too few matches give -1, which callers must check before using it as an index.
int32_t FindKind(const TDrives& Drives, int32_t Kind, int32_t Nth = 0) {
    for (int32_t i = 0; i < Drives.GetCount(); ++i)
        if (Drives.GetItemType(i) == Kind && Nth-- == 0) return i;
    return -1;
}

// The buffer is sized by the item's own sector size. A failed read is recorded but does not stop
// the test, so the caller still gets a buffer of full length to compare.
std::vector<uint8_t> ReadItem(TDrives& Drives, int32_t Index, uint32_t First, uint32_t Count) {
    std::vector<uint8_t> out(size_t{Count} * Drives.GetSectorSize(Index));
    EXPECT_TRUE(Drives.ReadSectors(Index, First, Count, out.data())) << Drives.LastReadError;
    return out;
}

TEST(CopyDisk, DriveToImageAndBackThroughTheDriveTree) {
    QN_REQUIRE_TOOL("mkfs.fat");
    QN_REQUIRE_TOOL("mcopy");
    qntest::TempDir dir;
    const std::vector<uint8_t> volume = MakeFatVolume(dir.Path(), 2048);
    const uint32_t sectors = static_cast<uint32_t>(volume.size() / 512);
    // The map names the file that MakeFatVolume left in the same folder, so the drive and the
    // vector hold the same bytes.
    DeviceMap map(dir, "drive 0 fat.img model=\"Test Disk\" serial=S1\n");
    auto drives = NewStatic<TDrives>();
    drives->EnumDrives();
    const int32_t disk = FindKind(*drives, INDEX_PHYSICAL);
    ASSERT_GE(disk, 0);
    // CopyDisk finds its source by item id, not by the index that FindKind returns.
    const TItemID id = drives->GetItemIdByIndex(disk);

    for (const bool compressed : {false, true}) {
        TDiskImageWriter w;
        std::string main = dir.File(compressed ? "packed.qni" : "plain.qni");
        // The noise file alone has 699,050 bytes, more than twice the 307,200 passed as the last
        // argument, and does not compress. That is why even the packed copy is expected to span at
        // least two files.
        ASSERT_EQ(w.CopyDisk(main, compressed, *drives, id, 0, sectors, 300 * 1024), cdrOk);
        EXPECT_GE(w.LastImageFiles().size(), 2u);
        drives->AddDiskImage(main, false);
    }
    // The source was only read.
    EXPECT_EQ(qntest::ReadFileBytes(dir.File("fat.img")), volume);

    // The next enumeration opens the images; they read as the drive does.
    drives->EnumDrives();
    // Two images were added above, one plain and one packed, and both must give back the same
    // volume.
    for (int32_t n = 0; n < 2; ++n) {
        const int32_t image = FindKind(*drives, INDEX_DISK_IMAGE, n);
        ASSERT_GE(image, 0);
        EXPECT_EQ(drives->GetSectorsCount(image), sectors);
        EXPECT_EQ(ReadItem(*drives, image, 0, sectors), volume);
    }

    // Unknown items, runs past the drive's end, and the source itself as destination.
    TDiskImageWriter w;
    std::string main = dir.File("x.qni");
    EXPECT_EQ(w.CopyDisk(main, false, *drives, TItemID{9, 9, 9}, 0, 1, 0), sdrDiskNotFound);
    // Starting at sector 1 with the full count asks for one sector more than the drive has: 1 +
    // 4,096 against 4,096.
    EXPECT_EQ(w.CopyDisk(main, false, *drives, id, 1, sectors, 0), cdrFailed);
    std::string onSource = dir.File("fat.img");
    // The destination is the very file behind the drive, so the copy has to stop before it writes;
    // the comparison below proves the file kept its bytes.
    EXPECT_EQ(w.CopyDisk(onSource, false, *drives, id, 0, sectors, 0), cdrCanceled);
    EXPECT_EQ(qntest::ReadFileBytes(dir.File("fat.img")), volume);
}

// The handler of an image that does not open may remove images while the
// enumeration walks them: the walk finds its place again, tries every image
// left, and never opens a removed one (AddressSanitizer would see it).
TEST(OpenDiskImages, HandlerThatRemovesImages) {
    // Both numbers index the images array, where 0 is a.qni. Asked is the sequence of files the
    // handler is called for, repeats included.
    struct TCase {
        const char* What;
        int32_t RemovedWhenAsked;  // when asked about this image
        int32_t Removed;           // the image removed
        std::vector<std::string> Asked;
    };
    // Each sequence follows from Retry being left set in the call that removes. In the last case
    // a.qni is asked about and given up, b.qni is asked about and a.qni is removed, b.qni is tried
    // again at its new place, and then comes c.qni. If the removed image is the current one there
    // is nothing to retry, so the walk goes on to the next.
    const TCase cases[] = {
        {"the image asked about", 0, 0, {"a.qni", "b.qni", "c.qni"}},
        // The image asked about stays and is tried again.
        {"an image after it", 0, 2, {"a.qni", "a.qni", "b.qni"}},
        {"an image before it", 1, 0, {"a.qni", "b.qni", "b.qni", "c.qni"}},
    };
    qntest::TempDir dir;
    DeviceMap map(dir, "");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        auto drives = NewStatic<TDrives>();
        TST_DiskImage* images[3] = {};
        // None of these files is ever created, so each attempt to open one fails and calls the
        // handler.
        for (int32_t i = 0; i < 3; ++i)
            images[i] = drives->AddDiskImage(dir.File(std::string(1, char('a' + i)) + ".qni"), false);
        std::vector<std::string> asked;
        bool removed = false;
        drives->EnumDrives([&](TDrives& D, TST_DiskImage& Image, const std::string& Message, bool& Retry) {
            // The last five characters are the bare name, such as "a.qni", without the temporary
            // folder.
            asked.push_back(Image.FMainFile.substr(Image.FMainFile.size() - 5));
            EXPECT_FALSE(Message.empty());
            // Retry stays True as a handler that removed the image might leave it.
            if (!removed && &Image == images[c.RemovedWhenAsked]) {
                // Set once per case, so that a second call for the same image falls through to
                // Retry = false and the walk can end.
                removed = true;
                TST_DiskImage* gone = images[c.Removed];
                // Image may be the object removed here, so it must not be touched after this call.
                // The call resets the pointer it is given, which is the local one; the array entry
                // has to be cleared separately.
                D.RemoveDiskImage(gone);
                EXPECT_EQ(gone, nullptr);
                images[c.Removed] = nullptr;
                return;
            }
            Retry = false;
        });
        EXPECT_EQ(asked, c.Asked);
        int32_t left = 0;
        // The tree can hold children of other types, so only those that really are disk images
        // count. One of the three was removed.
        for (int32_t i = 0; i < drives->GetChildrensCount(); ++i)
            left += dynamic_cast<TST_DiskImage*>(drives->GetChildren(i)) != nullptr;
        EXPECT_EQ(left, 2);
    }
}

// ---- disk copies ----

TDiskCopyHeader SampleHeader() {
    // Describes a disk of 100 sectors of which 50 were copied, sectors 5 to 54. With 4 heads and 5
    // sectors per track a cylinder has 20 sectors, which gives 5 cylinders. CompressedSector
    // counts from the start of the copied run, and -1 means that no sector is kept in the header.
    TDiskCopyHeader h;
    std::memcpy(h.HeaderGUID, DiskCopyHeaderGUID, 16);
    for (int i = 0; i < 16; ++i) h.DiskCopyGUID[i] = static_cast<uint8_t>(0xA0 + i);
    h.Version = DISK_COPY_VERSION;
    // The 11 bytes include two leading spaces and a tab, which the friendly name must lose when it
    // is read.
    std::memcpy(h.DiskFriendlyName, "  Old Disk\t", 11);
    h.DiskSectorsCount = 100;
    h.DiskHeads = 4;
    h.DiskSectorsPerTrack = 5;
    h.StartSector = 5;
    h.SectorsCount = 50;
    h.CompressedSector = -1;
    return h;
}

TEST(DiskCopyHeader, RoundTripsAndDamageIsRefused) {
    TDiskCopyHeader h = SampleHeader();
    h.CompressedSector = 7;
    h.CompressedSectorSize = 3;
    h.CompressedSectorData[0] = 0x78;
    uint8_t bytes[DISK_COPY_SECTOR_SIZE];
    EncodeDiskCopyHeader(h, bytes);
    EXPECT_EQ(std::memcmp(bytes, DiskCopyHeaderGUID, 16), 0);
    EXPECT_EQ(bytes[32], 1);
    EXPECT_EQ(bytes[115], 5);  // StartSector
    EXPECT_EQ(bytes[131], 7);  // CompressedSector
    EXPECT_EQ(bytes[141], 0x78);
    const TDiskCopyHeader back = DecodeDiskCopyHeader(bytes);
    uint8_t again[DISK_COPY_SECTOR_SIZE];
    EncodeDiskCopyHeader(back, again);
    // Encoding the decoded header again compares the whole sector at once, so a nonzero field lost
    // in decoding shows up without a check of its own.
    EXPECT_EQ(std::memcmp(bytes, again, sizeof bytes), 0);
    EXPECT_TRUE(IsDiskCopyHeaderValid(back));

    // Each entry spoils one field of a valid header, mostly by the smallest step over its limit. A
    // run of 96 from sector 5 would end at 101 on a disk of 100, copied sectors are numbered 0 to
    // 49, and compressed data starts at byte 141 of 512, which leaves room for 371 bytes and not
    // 372.
    const std::vector<std::pair<const char*, std::function<void(TDiskCopyHeader&)>>> damage = {
        {"guid", [](TDiskCopyHeader& x) { x.HeaderGUID[15] ^= 1; }},
        {"version 2", [](TDiskCopyHeader& x) { x.Version = 2; }},
        {"start at the end", [](TDiskCopyHeader& x) { x.StartSector = 100; }},
        {"run past the end", [](TDiskCopyHeader& x) { x.SectorsCount = 96; }},
        {"negative run", [](TDiskCopyHeader& x) { x.SectorsCount = -10; }},
        {"negative start", [](TDiskCopyHeader& x) { x.StartSector = -1; }},
        {"compressed sector outside", [](TDiskCopyHeader& x) { x.CompressedSector = 50; }},
        {"compressed size too big", [](TDiskCopyHeader& x) { x.CompressedSectorSize = 372; }},
        {"no heads", [](TDiskCopyHeader& x) { x.DiskHeads = 0; }},
        {"no sectors per track", [](TDiskCopyHeader& x) { x.DiskSectorsPerTrack = 0; }},
    };
    for (const auto& [name, change] : damage) {
        // A fresh copy each time keeps one damage from hiding the next.
        TDiskCopyHeader d = back;
        change(d);
        EXPECT_FALSE(IsDiskCopyHeaderValid(d)) << name;
    }
}

// A parent drive: the header, then the copied sectors masked; with a
// compressed sector c, that one lives in the header.
std::vector<uint8_t> MakeParent(const TDiskCopyHeader& Header, const std::vector<uint8_t>& Source) {
    // Copied sector r lands in parent sector r + 1 as long as no sector has been left out before
    // it. Past the compressed sector everything moves down by one, so with c = 0 copied sector 1
    // is in parent sector 1.
    std::vector<uint8_t> parent(512);
    uint8_t bytes[512];
    EncodeDiskCopyHeader(Header, bytes);
    std::memcpy(parent.data(), bytes, 512);
    for (int64_t r = 0; r < Header.SectorsCount; ++r) {
        if (r == Header.CompressedSector) continue;
        std::vector<uint8_t> s(Source.begin() + (Header.StartSector + r) * 512,
                               Source.begin() + (Header.StartSector + r + 1) * 512);
        // Run here on clear data to put the mask on; the sector is a copy, so Source stays clear
        // for the comparisons.
        UnmaskSector(s.data());
        parent.insert(parent.end(), s.begin(), s.end());
    }
    return parent;
}

TEST(DiskCopy, ReadsTheSourceDiskFromItsParent) {
    qntest::TempDir dir;
    std::vector<uint8_t> source = qntest::RandomBytes(100 * 512, 21);
    // Source sector 5 (copied sector 0) compresses well enough for the header.
    std::memset(source.data() + 5 * 512, 'Q', 512);
    TDiskCopyHeader h = SampleHeader();
    h.CompressedSector = 0;
    // compress2 reads len as the room available and replaces it with the size used, so it must be
    // set before the call.
    uLongf len = DISK_COPY_COMPRESSED_DATA_SIZE;
    ASSERT_EQ(compress2(h.CompressedSectorData, &len, source.data() + 5 * 512, 512, 9), Z_OK);
    h.CompressedSectorSize = static_cast<uint16_t>(len);
    qntest::WriteFileBytes(dir.File("parent.img"), MakeParent(h, source));

    TDiskCopyHeader broken = h;
    // A zlib stream closes with a four-byte checksum, so cutting two bytes leaves it without a
    // proper end.
    broken.CompressedSectorSize = static_cast<uint16_t>(len - 2);  // inflates short
    qntest::WriteFileBytes(dir.File("broken.img"), MakeParent(broken, source));
    TDiskCopyHeader v2 = h;
    v2.Version = 2;
    qntest::WriteFileBytes(dir.File("v2.img"), MakeParent(v2, source));

    // The three parents become drives 0 to 2, and FindKind picks them by the same numbers below.
    DeviceMap map(dir, "drive 0 parent.img\ndrive 1 broken.img\ndrive 2 v2.img\n");
    auto drives = NewStatic<TDrives>();
    drives->EnumDrives();
    const int32_t parent = FindKind(*drives, INDEX_PHYSICAL, 0);
    ASSERT_GE(parent, 0);

    auto copy = NewStatic<TST_DiskCopy>();
    ASSERT_TRUE(copy->Initialize(*drives, parent));
    EXPECT_EQ(copy->GetFriendlyName(), "Old Disk");
    EXPECT_EQ(copy->GetSectorsCount(), 100);
    EXPECT_EQ(copy->GetC(), 5u);
    std::vector<uint8_t> got(100 * 512);
    ASSERT_TRUE(copy->ReadSectors(0, 100, got.data(), nullptr)) << copy->GetLastReadError();
    // Only sectors 5 to 54 were copied. The others must read as zeros although the source has
    // random data there.
    std::vector<uint8_t> expected(100 * 512, 0);
    std::copy(source.begin() + 5 * 512, source.begin() + 55 * 512, expected.begin() + 5 * 512);
    EXPECT_EQ(got, expected);
    // Runs on either side of the kept sector, and past the disk's end.
    std::vector<uint8_t> two(2 * 512);
    ASSERT_TRUE(copy->ReadSectors(6, 2, two.data(), nullptr));
    EXPECT_TRUE(std::equal(two.begin(), two.end(), source.begin() + 6 * 512));
    // Sector 99 exists but 100 does not, and the whole request is refused.
    EXPECT_FALSE(copy->ReadSectors(99, 2, two.data(), nullptr));
    EXPECT_EQ(copy->GetLastReadError(), "Read beyond end of drive.");
    EXPECT_FALSE(copy->ReadSectors(-1, 1, two.data(), nullptr));

    auto bad = NewStatic<TST_DiskCopy>();
    // The shortened size is still within range, so the header passes and the damage shows only
    // when the sector is inflated.
    ASSERT_TRUE(bad->Initialize(*drives, FindKind(*drives, INDEX_PHYSICAL, 1)));
    EXPECT_FALSE(bad->ReadSectors(5, 1, two.data(), nullptr));
    EXPECT_EQ(bad->GetLastReadError(), "Cannot decompress sector.");
    // The error names the sector of the source disk, 5, not its number 0 within the copied run.
    EXPECT_EQ(bad->GetLastReadErrorSector(), 5);
    // Sector 6 is stored outside the header, so the damaged one does not affect it.
    EXPECT_TRUE(bad->ReadSectors(6, 1, two.data(), nullptr));

    auto notACopy = NewStatic<TST_DiskCopy>();
    EXPECT_FALSE(notACopy->Initialize(*drives, FindKind(*drives, INDEX_PHYSICAL, 2)));

    // Stored and loaded, the node keeps what it found but reads nothing
    // until it is initialised again.
    copy->ValidMBR = true;
    // Set by hand to values that stand out, so that the loaded node cannot match by its defaults.
    copy->Signature = 0x12345678;
    TMemoryStream stream;
    copy->SaveToStream(stream);
    stream.SetPosition(0);
    auto loaded = NewStatic<TST_DiskCopy>();
    loaded->LoadFromStream(stream, [](const TStaticClass&) { return uint16_t{0}; });
    // Loading must use up exactly what saving wrote, or whatever followed in a stream would be
    // read from the wrong place.
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
    EXPECT_EQ(loaded->GetFriendlyName(), "Old Disk");
    EXPECT_EQ(loaded->GetDataStartSector(), 5);
    EXPECT_EQ(loaded->GetDataSectorsCount(), 50);
    EXPECT_EQ(loaded->GetDiskCopyGUID(), copy->GetDiskCopyGUID());
    EXPECT_EQ(loaded->GetParentDiskIndex(), parent);
    EXPECT_EQ(loaded->Signature, 0x12345678u);
    EXPECT_TRUE(loaded->ValidMBR);
    EXPECT_FALSE(loaded->ReadSectors(0, 1, two.data(), nullptr));
    EXPECT_EQ(loaded->GetLastReadError(), "Drive not found.");
}

}  // namespace
