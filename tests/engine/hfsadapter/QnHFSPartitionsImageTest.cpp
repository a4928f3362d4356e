// The HFS partitions adapter after a real scan of images made by the tools:
// the xorriso -hfsplus image with its Apple map, an hformat volume placed
// inside a larger disk, and damaged copies of them (first volume header
// wiped, an HFS wrapper around the HFS+ volume), each compared with the
// Python walk of the same image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "engine/base/QnStreams64.h"
#include "engine/hfs/HfsTestSupport.h"
#include "engine/hfsadapter/QnHFSPartitions.h"
#include "engine/partitions/QnPartitions.h"
#include "engine/scan/QnScanResultItems.h"
#include "engine/scan/ScanTestSupport.h"
#include "support/TestSupport.h"
#include "HfsScanTestSupport.h"

using namespace hfsscantest;

namespace {

struct TFound {
    std::unique_ptr<TScanResult> R = NewStatic<TScanResult>();
    std::unique_ptr<TPartitions> P = NewStatic<TPartitions>();
    std::unique_ptr<THFSPartitionsAdapter> A;
    std::vector<const THFSTempPartition*> Of(THFSPartitionType Type) const {
        std::vector<const THFSTempPartition*> out;
        for (const auto& p : A->Partitions())
            if (p->fsType == Type) out.push_back(p.get());
        return out;
    }
};

// With QN_HFS_PARTITIONS_SEEDS set to a folder, the stored scan result is
// written there under SeedName (a seed of the HFS partitions fuzz target).
void WriteSeed(TScanResult& R, const std::string& SeedName) {
    if (const char* dir = std::getenv("QN_HFS_PARTITIONS_SEEDS"); dir != nullptr && !SeedName.empty()) {
        qntest::WriteFileBytes(std::string(dir) + "/" + SeedName, scantest::WriteTree(R));
    }
}

std::unique_ptr<TFound> ScanAndSearch(const Bytes& Image, const std::string& SeedName = {}) {
    RegisterHFSScanResultClasses();
    RegisterHFSPartitionsClasses();
    auto f = std::make_unique<TFound>();
    TMemoryStream64 stream(Image);
    f->R->Scan(uint32_t(Image.size() / 512), 512, {1}, "hfs", 0xF8, false, stream, true, true, {}, nullptr,
               {&THFSScanFSAdapter::Make}, 0, 0xFFFFFFFF);
    WriteSeed(*f->R, SeedName);
    f->P->SearchPartitions(f->R.get(), false, true, false, true, true, false, true, true, false, false, false, false,
                           nullptr, nullptr, {});
    f->A = std::make_unique<THFSPartitionsAdapter>(f->P.get());
    bool cancel = false;
    f->A->SearchPartitions(*f->R, cancel, {});
    return f;
}

struct TPeerVolume {
    std::string Kind;
    uint32_t Start = 0, Size = 0;
};

// The HFS volumes testdisk lists in its log after Commands ("partition_none,
// analyze", ...) over Disk: start and size in sectors (geometry 255 × 63).
std::vector<TPeerVolume> TestdiskVolumes(const Bytes& Disk, const std::string& Commands) {
    qntest::TempDir work;
    qntest::WriteFileBytes(work.File("disk.img"), Disk);
    qntest::Run("cd " + qntest::ShellQuote(work.Path()) + " && TERM=dumb timeout 120 testdisk /log /cmd disk.img " +
                Commands + " >/dev/null 2>&1");
    const Bytes log = qntest::ReadFileBytes(work.File("testdisk.log"));
    std::istringstream lines(std::string(log.begin(), log.end()));
    std::vector<TPeerVolume> out;
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("HFS");
        if (at == std::string::npos || line.find("blocksize") != std::string::npos) continue;
        std::istringstream words(line.substr(at));
        TPeerVolume v;
        words >> v.Kind;
        uint32_t n[7];
        bool ok = true;
        for (uint32_t& x : n) ok = ok && bool(words >> x);
        if (!ok) continue;
        v.Start = (n[0] * 255 + n[1]) * 63 + n[2] - 1;
        v.Size = n[6];
        out.push_back(v);
    }
    return out;
}

// An hformat volume of Sectors sectors holding Photos JPEG files (made by
// ImageMagick's convert) copied onto it by hcopy; written to Dir/vol.img.
std::string HformatPhotos(const qntest::TempDir& Dir, uint32_t Sectors, int Photos) {
    const std::string d = qntest::ShellQuote(Dir.Path());
    qntest::RunOrFail("cd " + d + " && HOME=" + d + " && export HOME && dd if=/dev/zero of=vol.img bs=512 count=" +
                      std::to_string(Sectors) + " status=none && hformat -l Photos vol.img >/dev/null && " +
                      "for i in $(seq 1 " + std::to_string(Photos) + "); do convert -size 120x120 plasma:fractal " +
                      "-quality 95 photo$i.jpg && hcopy -r photo$i.jpg :photo$i.jpg || exit 1; done && " +
                      "humount >/dev/null");
    return Dir.File("vol.img");
}


// The heaviest candidate of L, nullptr when there is none.
const THFSTempPartition* Heaviest(const std::vector<const THFSTempPartition*>& L) {
    const THFSTempPartition* best = nullptr;
    for (const THFSTempPartition* p : L)
        if (best == nullptr || p->DWeight > best->DWeight) best = p;
    return best;
}

// The heaviest of candidates that the raw-file source alone must have made,
// within its cap of twelve.
const THFSTempPartition* HeaviestFromRawFiles(const std::vector<const THFSTempPartition*>& L) {
    EXPECT_LE(L.size(), 12u);
    for (const THFSTempPartition* p : L) EXPECT_EQ(p->flags & 0x1FF, HFS_PRT_FROM_RAW_FILES);
    return Heaviest(L);
}

TEST(HFSPartitionsImages, XorrisoImageGivesOneHFSPlusCandidateWithItsMapEntry) {
    QN_REQUIRE_HFS_TOOLS();
    const TWalk walk = Walk(Images().Plus());
    ASSERT_FALSE(walk.Vh.empty());
    const uint32_t block = walk.Vh.begin()->second;
    auto f = ScanAndSearch(qntest::ReadFileBytes(Images().Plus()), "scan-xorriso-hfsplus");
    const auto plus = f->Of(ptHFSPlus);
    ASSERT_EQ(plus.size(), 1u);
    const THFSTempPartition& p = *plus[0];
    EXPECT_EQ(p.startSector, walk.VolumeOffset / 512);
    EXPECT_EQ(p.zeroLCN, p.startSector);
    EXPECT_EQ(p.SPC, block / 512);
    EXPECT_EQ(uint64_t(p.totalClusters) * block, walk.VolumeSize);
    EXPECT_NE(p.flags & HFS_PRT_FROM_FIRST_VH, 0u);
    EXPECT_NE(p.flags & HFS_PRT_HAS_PARTITION_RECORD, 0u);
    ASSERT_NE(p.PartitionRecord, nullptr);
    EXPECT_EQ(p.PartitionRecord->PrtStart + p.PartitionRecord->PrtLgStart, p.startSector);
    EXPECT_EQ(p.VolumeSize_Boot, walk.VolumeSize / 512);
    EXPECT_EQ(f->Of(ptHFS).size(), 0u);

    // Kept, it becomes the partition node with the same geometry.
    auto* list = NewStaticChild<TSR_PartitionsList>(*f->P);
    f->A->CreatePartitionNode(*list, 0, 1);
    auto* node = dynamic_cast<TSR_HFSPartition*>(list->GetPartitions(0));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->VolumeStart(), p.startSector);
    EXPECT_EQ(node->FTotalClusters, p.totalClusters);
    EXPECT_EQ(node->FFirstVH.Sector, p.startSector + 2);
    EXPECT_EQ(node->FPartitionRecord.PrtType, p.PartitionRecord->PrtType);

    // The map (and all before the volume) wiped: the volume is still found
    // there, as testdisk's analysis finds it.
    Bytes wiped = qntest::ReadFileBytes(Images().Plus());
    std::fill_n(wiped.begin(), long(walk.VolumeOffset), 0);
    auto w = ScanAndSearch(wiped);
    const auto again = w->Of(ptHFSPlus);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]->startSector, p.startSector);
    EXPECT_EQ(again[0]->PartitionRecord, nullptr);
    if (!qntest::HaveTool("testdisk")) return;
    const auto peer = TestdiskVolumes(wiped, "partition_none,analyze");
    ASSERT_FALSE(peer.empty());
    for (const TPeerVolume& v : peer) {
        EXPECT_EQ(v.Kind, "HFS+");
        EXPECT_EQ(v.Start, again[0]->startSector);
        EXPECT_EQ(v.Size, again[0]->VolumeSize_Boot);
    }
}

TEST(HFSPartitionsImages, HformatVolumeInsideALargerDiskGivesBothMDBs) {
    QN_REQUIRE_HFS_TOOLS();
    const Bytes hfs = qntest::ReadFileBytes(Images().Hfs());
    const TWalk walk = Walk(Images().Hfs());
    ASSERT_FALSE(walk.Mdb.empty());
    constexpr uint32_t kAt = 2048;
    Bytes disk(size_t(kAt) * 512, 0);
    disk.insert(disk.end(), hfs.begin(), hfs.end());
    disk.resize(disk.size() + 4096 * 512, 0);
    auto f = ScanAndSearch(disk, "scan-hformat-inside-disk");
    const auto found = f->Of(ptHFS);
    ASSERT_EQ(found.size(), 1u);
    const THFSTempPartition& p = *found[0];
    EXPECT_EQ(p.startSector, kAt);
    EXPECT_EQ(p.SPC, walk.Mdb.begin()->second / 512);
    EXPECT_EQ(p.flags & 0x1FF, HFS_PRT_FROM_MDB | HFS_PRT_HAS_TWO_MDB);
    ASSERT_NE(p.LastMDB(), nullptr);
    EXPECT_EQ(p.LastMDB()->Sector, kAt + hfs.size() / 512 - 2);
    EXPECT_LE(uint64_t(p.VolumeSize_Boot) * 512, hfs.size());
    EXPECT_EQ(p.zeroLCN, kAt + p.FirstMDB()->ZeroCluster);
    if (!qntest::HaveTool("testdisk")) return;
    // testdisk's search: the same start; its size runs to the volume end the
    // alternate MDB marks (two sectors after it), ours to the last block.
    const auto peer = TestdiskVolumes(disk, "partition_i386,analyze,search");
    ASSERT_FALSE(peer.empty());
    for (const TPeerVolume& v : peer) {
        EXPECT_EQ(v.Kind, "HFS");
        EXPECT_EQ(v.Start, p.startSector);
        EXPECT_EQ(v.Size, p.LastMDB()->Sector + 2 - p.startSector);
        EXPECT_LE(p.VolumeSize_Boot, v.Size);
        EXPECT_GE(p.VolumeSize_Boot + 32, v.Size);
    }
}

TEST(HFSPartitionsImages, DamagedImages) {
    QN_REQUIRE_HFS_TOOLS();
    const TWalk walk = Walk(Images().Plus());
    const Bytes iso = qntest::ReadFileBytes(Images().Plus());
    const uint32_t start = uint32_t(walk.VolumeOffset / 512);
    const uint32_t block = walk.Vh.begin()->second;

    // The first volume header wiped: the alternate alone places the volume.
    {
        Bytes img = iso;
        std::fill_n(img.begin() + long(walk.VolumeOffset + 1024), 512, 0);
        auto f = ScanAndSearch(img);
        // The alternate is also read as a first header of a volume after it;
        // that reading has no B-tree headers or map entry and weighs less.
        const THFSTempPartition* best = Heaviest(f->Of(ptHFSPlus));
        ASSERT_NE(best, nullptr);
        EXPECT_EQ(best->startSector, start);
        EXPECT_EQ(best->SPC, block / 512);
        EXPECT_EQ(best->flags & (HFS_PRT_FROM_FIRST_VH | HFS_PRT_FROM_SECOND_VH), HFS_PRT_FROM_SECOND_VH);
        EXPECT_NE(best->flags & HFS_PRT_HAS_PARTITION_RECORD, 0u);
        EXPECT_NE(best->flags & HFS_PRT_FROM_HEADERS, 0u);
        EXPECT_EQ(uint64_t(best->totalClusters) * block, walk.VolumeSize);
    }
    // Both volume headers wiped, the B-tree header nodes kept. The header
    // nodes are placed by a volume header's extents and catalog starts, so
    // with no header on the disk they place nothing; a copy of the header
    // elsewhere (past the volume, too near the disk end to start a volume of
    // its own) places them at the volume's start again.
    for (bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "a copy of the header past the volume" : "no header left");
        constexpr uint32_t kCopyAt = 10;  // sectors after the image
        Bytes img = iso;
        img.resize(img.size() + (kCopyAt + 54) * 512, 0);
        if (copy)
            std::copy_n(iso.begin() + long(walk.VolumeOffset + 1024), 512, img.begin() + long(iso.size() + kCopyAt * 512));
        std::fill_n(img.begin() + long(walk.VolumeOffset + 1024), 512, 0);
        std::fill_n(img.begin() + long(walk.VolumeOffset + walk.VolumeSize - 1024), 512, 0);
        auto f = ScanAndSearch(img, copy ? "scan-xorriso-headers-wiped-copy" : "scan-xorriso-headers-wiped");
        size_t headerNodes = 0;
        for (const auto& [offset, node] : walk.Nodes) headerNodes += node.first == "header";
        ASSERT_GE(headerNodes, 2u);
        EXPECT_EQ(RootSectors(f->R->FindDirectChild<TSR_HFSBTHeaderNodes>()).size(), headerNodes);
        EXPECT_EQ(RootSectors(f->R->FindDirectChild<TSR_HFSPlusVHs>()).size(), copy ? 1u : 0u);
        if (!copy) {
            EXPECT_EQ(f->A->GetPartitionsCount(), 0) << "nothing is made up from header nodes alone";
            continue;
        }
        const THFSTempPartition* best = Heaviest(f->Of(ptHFSPlus));
        ASSERT_NE(best, nullptr);
        EXPECT_EQ(best->startSector, start);
        EXPECT_EQ(best->SPC, block / 512);
        EXPECT_EQ(uint64_t(best->totalClusters) * block, walk.VolumeSize);
        EXPECT_EQ(best->flags & 0x1FF, HFS_PRT_FROM_HEADERS | HFS_PRT_HAS_PARTITION_RECORD);
        EXPECT_EQ(best->btreeCount, 2) << "the extents and the catalog header node";
        // The copy read as an alternate header gives one more candidate,
        // inside the volume, without header nodes.
        for (auto* p : f->Of(ptHFSPlus))
            if (p != best) EXPECT_EQ(p->flags & 0x1FF, HFS_PRT_FROM_SECOND_VH);
    }
    // An HFS wrapper (Python) around the volume: the start moves to the
    // wrapper, block 0 stays the embedded volume's.
    {
        qntest::TempDir dir;
        const std::string vol = dir.File("vol.bin"), out = dir.File("wrapped.img");
        qntest::WriteFileBytes(vol, PlusVolume());
        qntest::RunOrFail("python3 " + qntest::ShellQuote(Fixture("hfs_structures.py")) + " --wrap " +
                          qntest::ShellQuote(vol) + " " + qntest::ShellQuote(out) + " 3");
        auto f = ScanAndSearch(qntest::ReadFileBytes(out), "scan-hfs-wrapper");
        const auto plus = f->Of(ptHFSPlus);
        ASSERT_EQ(plus.size(), 1u);
        EXPECT_EQ(plus[0]->startSector, 0u);
        EXPECT_EQ(plus[0]->zeroLCN, 8u + 3 * 8);
        EXPECT_NE(plus[0]->flags & HFS_PRT_HAS_HFS_WRAPPER, 0u);
        ASSERT_NE(plus[0]->wrapperMDB, nullptr);
        EXPECT_EQ(plus[0]->VolumeSize_WrapperMDB, plus[0]->wrapperMDB->EmbedExtent.xdrNumABlks * 8u);
        EXPECT_EQ(f->Of(ptHFS).size(), 0u) << "the wrapper is no HFS volume of its own";
    }
    // Every header and map entry wiped: no volume is made up from the rest.
    {
        Bytes img = iso;
        std::fill_n(img.begin(), long(walk.VolumeOffset + 4096), 0);
        const uint64_t end = walk.VolumeOffset + walk.VolumeSize;
        std::fill_n(img.begin() + long(end - 1024), 1024, 0);
        auto f = ScanAndSearch(img);
        for (const auto& p : f->A->Partitions())
            EXPECT_EQ(p->flags & (HFS_PRT_FROM_FIRST_VH | HFS_PRT_FROM_SECOND_VH | HFS_PRT_FROM_MDB), 0u);
        EXPECT_LE(f->A->GetPartitionsCount(), 12);
    }
}

// Only catalog leaves and the files are left: every header, the map and
// the alternate wiped from an xorriso image holding real JPEG files (made by
// ImageMagick's convert), so the raw-file source alone places the volume.
TEST(HFSPartitionsImages, CatalogRecordsAndFilesAlonePlaceTheVolume) {
    QN_REQUIRE_HFS_TOOLS();
    QN_REQUIRE_TOOL("convert");
    qntest::TempDir dir;
    const std::string tree = dir.File("tree"), iso = dir.File("photos.iso");
    qntest::RunOrFail("mkdir -p " + qntest::ShellQuote(tree) + " && for i in $(seq 1 16); do convert -size 120x120 " +
                      "plasma:fractal -quality 95 " + qntest::ShellQuote(tree) + "/photo$i.jpg; done && " +
                      "xorriso -as mkisofs -quiet -hfsplus -V PHOTOS -o " + qntest::ShellQuote(iso) + " " +
                      qntest::ShellQuote(tree) + " >/dev/null 2>&1");
    const TWalk walk = Walk(iso);
    ASSERT_FALSE(walk.Vh.empty());
    const uint32_t block = walk.Vh.begin()->second;
    Bytes img = qntest::ReadFileBytes(iso);
    std::fill_n(img.begin(), long(walk.VolumeOffset + 1536), 0);
    const uint64_t end = walk.VolumeOffset + walk.VolumeSize;
    std::fill_n(img.begin() + long(end - 1024), 512, 0);
    auto f = ScanAndSearch(img, "scan-photos-headers-wiped");
    const auto plus = f->Of(ptHFSPlus);
    ASSERT_FALSE(plus.empty());
    const THFSTempPartition* best = HeaviestFromRawFiles(plus);
    EXPECT_EQ(best->zeroLCN, walk.VolumeOffset / 512);
    EXPECT_EQ(best->startSector, best->zeroLCN);
    EXPECT_EQ(best->SPC, block / 512);
    EXPECT_EQ(best->filesMatch, 16u);
    EXPECT_NE(best->minVolumeSize, 0u);
    EXPECT_LE(uint64_t(best->minVolumeSize) * 512, walk.VolumeSize);
}

// Photos copied by hcopy onto an hformat volume inside a larger disk. Whole,
// the MDB pair places the volume and the photos' catalog records fold into
// it; with everything wiped but the catalog leaves and the photos, the
// records alone place an HFS volume at its block 0. 140,000 sectors give
// 1536-byte blocks, a size no power-of-two estimate reaches.
TEST(HFSPartitionsImages, HcopyPhotosAlonePlaceThePlainHFSVolume) {
    QN_REQUIRE_HFS_TOOLS();
    QN_REQUIRE_TOOL("hcopy");
    QN_REQUIRE_TOOL("convert");
    constexpr uint32_t kAt = 2048;
    constexpr int kPhotos = 16;
    for (uint32_t sectors : {20000u, 140000u}) {
        SCOPED_TRACE(sectors);
        qntest::TempDir dir;
        const std::string vol = HformatPhotos(dir, sectors, kPhotos);
        const TWalk walk = Walk(vol);
        ASSERT_EQ(walk.Mdb.size(), 2u);
        const uint32_t block = walk.Mdb.begin()->second;
        const Bytes volume = qntest::ReadFileBytes(vol);
        // drAlBlSt: the sector of block 0 in the volume.
        const uint32_t firstBlock = hfstest::Get16(volume.data(), 1024 + 28);
        const uint32_t zero = kAt + firstBlock;
        Bytes disk(size_t(kAt) * 512, 0);
        disk.insert(disk.end(), volume.begin(), volume.end());
        disk.resize(disk.size() + 4096 * 512, 0);

        auto whole = ScanAndSearch(disk, sectors == 140000 ? "scan-hformat-photos-whole" : "");
        const auto hfs = whole->Of(ptHFS);
        ASSERT_EQ(hfs.size(), 1u);
        EXPECT_EQ(hfs[0]->startSector, kAt);
        EXPECT_EQ(hfs[0]->zeroLCN, zero);
        EXPECT_EQ(hfs[0]->SPC, block / 512);
        EXPECT_EQ(hfs[0]->flags & 0x1FF, HFS_PRT_FROM_MDB | HFS_PRT_HAS_TWO_MDB | HFS_PRT_FROM_RAW_FILES);
        EXPECT_EQ(hfs[0]->filesMatch, uint32_t(kPhotos));
        if (qntest::HaveTool("testdisk"))
            for (const TPeerVolume& v : TestdiskVolumes(disk, "partition_i386,analyze,search")) {
                EXPECT_EQ(v.Kind, "HFS");
                EXPECT_EQ(v.Start, kAt);
            }

        Bytes leaves(disk.size(), 0);
        auto keep = [&](uint64_t At, uint64_t Count) {
            std::copy_n(disk.begin() + long(At), long(Count), leaves.begin() + long(At));
        };
        int kept = 0;
        for (const auto& [offset, node] : walk.Nodes)
            if (node.first == "catleaf") keep(uint64_t(kAt) * 512 + offset, node.second), ++kept;
        ASSERT_GE(kept, 1);
        for (const TWalk::TFile& file : walk.Files)
            for (const auto& [start, count] : DataRuns(file.Data))
                keep(uint64_t(zero) * 512 + uint64_t(start) * block, uint64_t(count) * block);
        auto f = ScanAndSearch(leaves, sectors == 140000 ? "scan-hformat-photos-leaves-only" : "");
        EXPECT_TRUE(f->Of(ptHFSPlus).empty()) << "the records matched are HFS ones";
        const auto found = f->Of(ptHFS);
        ASSERT_FALSE(found.empty());
        const THFSTempPartition* best = HeaviestFromRawFiles(found);
        EXPECT_EQ(best->zeroLCN, zero);
        EXPECT_EQ(best->SPC, block / 512);
        EXPECT_EQ(best->filesMatch, uint32_t(kPhotos));
        // No MDB is left to tell how far before block 0 the volume starts
        // (firstBlock sectors): the candidate starts at block 0.
        EXPECT_EQ(best->startSector, best->zeroLCN);
        EXPECT_NE(best->minVolumeSize, 0u);
        EXPECT_LE(uint64_t(best->minVolumeSize) * 512, volume.size() - uint64_t(firstBlock) * 512);
    }
}

}  // namespace
