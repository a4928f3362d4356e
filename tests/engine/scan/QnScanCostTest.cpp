// What the scans cost on crafted disks: the bytes they read grow with the
// disk, not with how often its structures name one another; and drive
// nodes the scans cannot read are refused before anything is sized from
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/base/QnByteOrder.h"
#include "engine/base/QnStreams64.h"
#include "engine/ntfs/NtfsTestSupport.h"
#include "engine/scan/QnScanResult.h"
#include "engine/scan/QnScanResultFind.h"
#include "support/TestSupport.h"
#include "ScanTestSupport.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define QN_TEST_MALLOC_HOOKS 1
#endif
#endif

using namespace ntfstest;
using scantest::AttrListEntry;

namespace {

// A disk in memory that counts the bytes read from it.
class TCountingDisk : public TMemoryStream64 {
public:
    using TMemoryStream64::TMemoryStream64;
    int64_t Read64(void* Buffer, int64_t Count) override {
        const int64_t n = TMemoryStream64::Read64(Buffer, Count);
        Taken += std::max<int64_t>(n, 0);
        return n;
    }
    int64_t Taken = 0;
};

// N copies of one 64 KiB $MFT record, number 0, whose attribute list names
// records 1..2,000: entry k of each copy names the copy k places further on.
// With Pieces, copy j is of sequence number 0, as its base reference, and
// holds the $DATA piece of cluster j: every later copy is an extension
// record of every earlier one.
Bytes MFTCopies(uint32_t N, bool Pieces = false) {
    Bytes list;
    for (uint32_t k = 1; k <= 2000; ++k) {
        const Bytes e = AttrListEntry(NTFS_ATTR_DATA, k);
        list.insert(list.end(), e.begin(), e.end());
    }
    Bytes image;
    for (uint32_t j = 0; j < N; ++j) {
        TFileRecordBuilder b(65536);
        b.Resident(NTFS_ATTR_STANDARD_INFORMATION, Bytes(72))
            .Resident(NTFS_ATTR_FILE_NAME, FileNameValue(5, 3, u"$MFT"))
            .Resident(NTFS_ATTR_ATTRIBUTE_LIST, list);
        if (Pieces) {
            TEncodedRunList runs;
            NTFS_EncodeRunList({{100 + 2 * j, 1}}, true, runs);
            b.NonResident(NTFS_ATTR_DATA, runs, j, j, j == 0 ? int64_t(N) * 4096 : 0, j == 0 ? int64_t(N) * 4096 : 0);
        }
        Bytes record = b.Build(false);
        if (Pieces) PutWord(record, 16, 0);
        ProtectWithFixups(record, TFileRecordBuilder::FixupOffs, 128, TFileRecordBuilder::Usn);
        image.insert(image.end(), record.begin(), record.end());
    }
    return image;
}

// The runs the metadata-file records of R keep, all copies together.
size_t KeptRuns(TScanResult& R) {
    size_t runs = 0;
    TScanResultFindItem w;
    for (void* p = ScanResultFindFirstItem(R.FindDirectChild<TSR_NTFSSysFiles>(), w); p != nullptr;
         p = ScanResultFindNextItem(w))
        for (const TNTFSReaderDataStream& d : static_cast<TNTFSSysFile*>(p)->DataStreams) runs += d.RunList.size();
    return runs;
}

struct TCost {
    int64_t Image = 0, Taken = 0;
};

TCost WholeDiskScanCost(const Bytes& Image, TScanResult& R) {
    TCountingDisk disk(Image);
    const TRawFilesCheckersArray none;
    R.Scan(uint32_t(Image.size() / 512), 512, {1}, "disk", 0xF8, false, disk, false, false, {}, &none, {}, 0,
           0xFFFFFFFF);
    return {int64_t(Image.size()), disk.Taken};
}

// A FAT16 volume of 512-byte clusters made by mkfs.fat, its root holding
// folder BIG (clusters 2..4097, 2 MiB) that lists N folders; folder i has
// the empty cluster 4098 + i, whose FAT entry leads back to cluster 2.
Bytes FoldersLeadingBack(const qntest::TempDir& Dir, uint32_t N) {
    const std::string file = Dir.File("fat16-" + std::to_string(N) + ".img");
    {
        std::ofstream(file).close();
    }
    qntest::RunOrFail("truncate -s " + std::to_string((4096 + N + 2048) * 512) + " " + qntest::ShellQuote(file));
    qntest::RunOrFail("mkfs.fat -F 16 -s 1 -S 512 -n COST " + qntest::ShellQuote(file) + " >/dev/null");
    Bytes image = qntest::ReadFileBytes(file);
    const uint32_t reserved = LE16(&image[14]), fatSize = LE16(&image[22]), fats = image[16];
    const uint32_t root = reserved + fats * fatSize;
    const uint32_t data = root + (LE16(&image[17]) * 32 + 511) / 512;
    EXPECT_EQ(image[13], 1);
    const auto link = [&](uint32_t Cluster, uint16_t Next) {
        for (uint32_t f = 0; f < fats; ++f) PutLE16(&image[(reserved + f * fatSize) * 512 + 2 * Cluster], Next);
    };
    const auto entry = [&](uint8_t* E, const std::string& Name, uint16_t Cluster) {
        std::memset(E, ' ', 11);
        std::memcpy(E, Name.data(), Name.size());
        E[11] = 0x10;
        PutLE16(E + 22, 0x6000);  // 12:00
        PutLE16(E + 24, 0x5A21);  // 2025-01-01
        PutLE16(E + 26, Cluster);
    };
    entry(&image[size_t(root) * 512], "BIG", 2);
    for (uint32_t c = 2; c < 4097; ++c) link(c, uint16_t(c + 1));
    link(4097, 0xFFFF);
    for (uint32_t i = 0; i < N; ++i) {
        const std::string name = "D" + std::to_string(100000 + i);
        entry(&image[size_t(data) * 512 + 32 * size_t(i)], name, uint16_t(4098 + i));
        link(4098 + i, 2);
    }
    return image;
}

struct TQuickCost {
    TCost Cost;
    size_t FolderLists = 0;
};

TQuickCost QuickScanCost(const Bytes& Image) {
    TCountingDisk disk(Image);
    auto r = NewStatic<TScanResult>();
    TQuickCost out;
    const TOnGotRunListEvent onRunList = [&](TFileRunListType Kind, uint32_t, const TRunList&) {
        if (Kind == frltFATFolder) ++out.FolderLists;
    };
    EXPECT_TRUE(r->QuickScan(uint32_t(Image.size() / 512), 512, {9}, "volume", 0xF8, disk, false, false, {},
                             onRunList, nullptr, {}, 0));
    EXPECT_EQ(r->QuickScanInfo().FileSystem, qsfsFAT16);
    out.Cost = {int64_t(Image.size()), disk.Taken};
    return out;
}

}  // namespace

// Each row at N and 4N: the bytes read stay within a small multiple of the
// image and grow no faster than it.
TEST(ScanCost, ReadsGrowWithTheDiskNotWithCrossReferences) {
    {
        SCOPED_TRACE("N identical 64 KiB $MFT records, each listing 2,000 extension records");
        TCost cost[2];
        const uint32_t n[2] = {16, 64};
        for (int k = 0; k < 2; ++k) {
            auto r = NewStatic<TScanResult>();
            cost[k] = WholeDiskScanCost(MFTCopies(n[k]), *r);
            EXPECT_EQ(r->CounterNTFSFileRecords(), int32_t(n[k]));
            // One pass over the image, and each of the other copies once as
            // an extension record: its first sector, then all of it.
            EXPECT_EQ(cost[k].Taken, cost[k].Image + int64_t(n[k] - 1) * (512 + 65536)) << n[k];
            // Copies that are extension records of every earlier copy: the
            // first takes the pieces of all others, which keep their own.
            auto merged = NewStatic<TScanResult>();
            const TCost pieces = WholeDiskScanCost(MFTCopies(n[k], true), *merged);
            EXPECT_EQ(pieces.Taken, cost[k].Taken) << n[k];
            EXPECT_LE(KeptRuns(*merged), size_t(2 * n[k])) << n[k];
        }
    }
    if (!qntest::HaveTool("mkfs.fat")) {
        GTEST_SKIP() << "needs mkfs.fat";
    }
    {
        SCOPED_TRACE("a 2 MiB folder BIG listing N folders whose chains lead back into it");
        qntest::TempDir dir;
        TQuickCost cost[2];
        const uint32_t n[2] = {500, 2000};
        for (int k = 0; k < 2; ++k) {
            cost[k] = QuickScanCost(FoldersLeadingBack(dir, n[k]));
            // The root, BIG and every folder it lists were walked.
            EXPECT_EQ(cost[k].FolderLists, n[k] + 2);
            // The FATs, the folders and the free space: about the image once.
            EXPECT_LE(cost[k].Cost.Taken, 2 * cost[k].Cost.Image) << n[k];
        }
        EXPECT_LE(cost[1].Cost.Taken, 4 * cost[0].Cost.Taken);
    }
}

// Extension records named again by later lists are not read again, and
// what the first list found of them stays.
TEST(ScanCost, AnExtensionRecordIsReadOncePerScan) {
    auto r = NewStatic<TScanResult>();
    const TCost once = WholeDiskScanCost(MFTCopies(8), *r);
    // The same scan again on the same result reads the same: the record of
    // extensions read starts anew with each scan.
    const TCost again = WholeDiskScanCost(MFTCopies(8), *r);
    EXPECT_EQ(once.Taken, again.Taken);
    EXPECT_EQ(r->CounterNTFSFileRecords(), 8);
}

namespace {

#ifdef QN_TEST_MALLOC_HOOKS
std::atomic<bool> gWatch{false};
std::atomic<size_t> gLargest{0};
void OnMalloc(const volatile void*, size_t Size) {
    if (!gWatch.load(std::memory_order_relaxed)) return;
    size_t seen = gLargest.load(std::memory_order_relaxed);
    while (Size > seen && !gLargest.compare_exchange_weak(seen, Size)) {
    }
}
void OnFree(const volatile void*) {}
#endif

// The largest single allocation Call makes; 0 where it cannot be watched.
template <class F>
size_t LargestAllocation(F&& Call) {
#ifdef QN_TEST_MALLOC_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    EXPECT_TRUE(installed);
    gLargest = 0;
    gWatch = true;
    Call();
    gWatch = false;
    return gLargest;
#else
    Call();
    return 0;
#endif
}

}  // namespace

// A stored drive tree may hold any sector size and count: sizes past what
// the scans read and items of 2^32 sectors or more are refused with a clear
// error before anything is allocated from them, and the result of the scan
// before stays as it was.
TEST(ScanCost, UnreadableDriveNodesAreRefusedBeforeAnyBufferIsSized) {
    qntest::TempDir dir;
    qntest::WriteFileBytes(dir.File("disk.img"), Bytes(700 * 512));
    const std::string map = dir.File("devices.map");
    std::ofstream(map) << "drive 0 \"" << dir.File("disk.img") << "\" sector=512\n";
    setenv("QN_DEVICE_MAP", map.c_str(), 1);
    struct TMapReset {
        ~TMapReset() { unsetenv("QN_DEVICE_MAP"); }
    } mapReset;

    struct TRow {
        const char* Name;
        int64_t Sectors;
        int32_t SectorSize;
        const char* Message;
    };
    const TRow rows[] = {
        {"sectors of 16 MiB", 2, 16777216, "The scan cannot read sectors of 16777216 bytes (at most 65536)."},
        {"sectors of 64 KiB + 512", 2, 66048, "The scan cannot read sectors of 66048 bytes (at most 65536)."},
        {"2^32 sectors", int64_t{1} << 32, 512,
         "The scan cannot read items of 2^32 sectors or more (4294967296 sectors)."},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TST_PhysicalDrive* d = nullptr;
        auto drives = scantest::OneMappedDrive(700, &d);
        TItemID id = drives->GetItemIdByIndex(0);

        auto r = NewStatic<TScanResult>();
        const TRawFilesCheckersArray none;
        bool cancelled = false;
        ASSERT_TRUE(r->ScanDrive(*drives, id, false, true, {}, cancelled, &none, {}));
        ASSERT_TRUE(r->WholeDiskScanned());

        d->SectCnt = row.Sectors;
        d->SectorSize = d->DeviceSectorSize = row.SectorSize;
        drives->CreateIndex(false);
        id = drives->GetItemIdByIndex(0);
        ASSERT_EQ(drives->GetSectorSize(0), row.SectorSize);
        ASSERT_EQ(drives->GetSectorsCount(0), row.Sectors);
        const auto expectRefused = [&](auto&& Call) {
            std::string message;
            const size_t largest = LargestAllocation([&] {
                try {
                    Call();
                } catch (const Exception& e) {
                    message = e.what();
                }
            });
            EXPECT_EQ(message, row.Message);
            EXPECT_LT(largest, size_t(1) << 20);
        };
        expectRefused([&] { r->ScanDrive(*drives, id, false, true, {}, cancelled, &none, {}); });
        expectRefused([&] { r->QuickScanDrive(*drives, id, false, true, {}, {}, cancelled, &none, {}); });
        EXPECT_TRUE(r->WholeDiskScanned());
        EXPECT_EQ(r->DiskSectors(), 700u);
        EXPECT_EQ(r->BytesPerSector(), 512u);
    }
}
