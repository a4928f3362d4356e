// Whole recovery of the partitioned disks after their partition tables and
// the volumes' primary boot sectors were wiped: the whole-drive scan and the
// partition search give layer-1 candidates at the original volumes (and at
// every volume testdisk's analysis and search lists), and the file trees of
// these candidates are the ones sleuthkit lists on the unwiped disk. The
// same whole-scan session over the intact disks gives the same.
#include <gtest/gtest.h>

#include "RecoverySupport.h"
#include "support/Testdisk.h"

namespace {

using namespace recovery;

// The disk with its tables and each volume's first sector zeroed: the DOS
// table's sector, or the GUID table's protective record, header and entries
// at both ends. The NTFS backup boot sector (the volume's last) and the
// FAT32 backup (its sector 6) stay.
std::string Wiped(const TDisk& Disk, const qntest::TempDir& Dir) {
    const std::string out = Dir.File("wiped.img");
    qntest::RunOrFail("cp " + qntest::ShellQuote(Disk.Image) + " " + qntest::ShellQuote(out));
    std::vector<std::pair<int64_t, int64_t>> zero{{0, 1}};  // first sector, count
    if (Disk.Table == "gpt") zero = {{0, 34}, {Disk.Sectors - 33, 33}};
    for (const TVolume& v : Disk.Volumes) zero.emplace_back(v.Start, 1);
    for (auto [at, count] : zero)
        qntest::RunOrFail("dd if=/dev/zero of=" + qntest::ShellQuote(out) + " bs=512 seek=" + std::to_string(at) +
                          " count=" + std::to_string(count) + " conv=notrunc status=none");
    return out;
}

using TPeerVolume = qntest::TTestdiskVolume;

class LostPartitions : public testing::TestWithParam<std::string> {};

TEST_P(LostPartitions, CandidatesAndTreesOfTheWipedDiskAreTheOriginalOnes) {
    // "<image>" wiped, or "<image> intact": the same whole-scan session over
    // the disk as it was made.
    const std::string image = GetParam().substr(0, GetParam().find(' '));
    const bool intact = GetParam().ends_with(" intact");
    QN_REQUIRE_RECOVERY_DISK(image);
    QN_REQUIRE_TOOL("testdisk");
    if (!Disks(image).NtfsFilled) GTEST_SKIP() << "no FUSE mount for ntfs-3g: the NTFS volumes were not made";
    const TDisk& disk = *Disks(image).Find(image);
    qntest::TempDir dir;
    const std::string wiped = intact ? disk.Image : Wiped(disk, dir);

    // The peer's list: each volume it finds is an original one.
    const std::vector<TPeerVolume> peer = qntest::TestdiskSearch(wiped, disk.Table, dir);
    for (const TPeerVolume& p : peer) {
        bool known = false;
        for (const TVolume& v : disk.Volumes) known = known || (v.Start == p.Start && v.Sectors == p.Sectors);
        EXPECT_TRUE(known) << "testdisk lists " << p.Kind << " at " << p.Start << ", " << p.Sectors << " sectors";
    }

    // The geometry of each volume from its boot sector before the wipe.
    std::vector<Bytes> boots;
    for (const TVolume& v : disk.Volumes) {
        std::ifstream in(disk.Image, std::ios::binary);
        in.seekg(v.Start * 512);
        Bytes b(512);
        in.read(reinterpret_cast<char*>(b.data()), 512);
        boots.push_back(b);
    }

    TSession s(dir, {"drive 0 " + wiped + " model=WipedDisk serial=LOST-46"});
    ASSERT_GE(s.Physical(), 0);
    s.FullRecover(s.Physical());
    const std::vector<TSR_Partition*> layer1 = s.Layer1();
    ASSERT_FALSE(layer1.empty()) << "the whole-scan partition search gives no layer-1 candidate";

    // Layer 1: one candidate for each original volume, of its kind, with
    // its geometry. Where a boot sector survives (the NTFS backup at the
    // volume's end, the FAT32 backup in its reserved area) the start is the
    // original one and the size ends within the last cluster and the backup
    // sector; a FAT12/16 volume keeps no copy, so the sectors before its
    // first FAT are unknown and only its data geometry is compared (on the
    // intact disk, its start and size too).
    auto le16 = [](const Bytes& b, size_t o) { return uint32_t(b[o] | (b[o + 1] << 8)); };
    auto le32 = [&](const Bytes& b, size_t o) { return le16(b, o) | (le16(b, o + 2) << 16); };
    std::vector<const TSR_Partition*> matched(disk.Volumes.size(), nullptr);
    for (size_t k = 0; k < disk.Volumes.size(); ++k) {
        const TVolume& v = disk.Volumes[k];
        const Bytes& b = boots[k];
        SCOPED_TRACE(v.Fs + " at " + std::to_string(v.Start));
        const uint32_t spc = b[13];
        for (TSR_Partition* p : layer1) {
            if (v.Fs == "NTFS") {
                auto* n = dynamic_cast<TSR_NTFSPartition*>(p);
                if (n == nullptr || n->FZeroLCN != v.Start) continue;
                matched[k] = p;
                EXPECT_EQ(n->FSectPerClust, spc);
                EXPECT_EQ(p->VolumeStart(), v.Start);
                EXPECT_LE(p->VolumeSize(), v.Sectors);
                EXPECT_GE(p->VolumeSize() + spc + 1, v.Sectors);
            } else {
                auto* f = dynamic_cast<TSR_FATPartition*>(p);
                const uint32_t reserved = le16(b, 14), fatSize = le16(b, 22) != 0 ? le16(b, 22) : le32(b, 36);
                const uint32_t rootSectors = (le16(b, 17) * 32 + 511) / 512;
                if (f == nullptr || f->FFirstFat != v.Start + reserved) continue;
                matched[k] = p;
                EXPECT_EQ(f->FSecondFat, v.Start + reserved + fatSize);
                EXPECT_EQ(f->FSecondClust, v.Start + reserved + 2 * fatSize + rootSectors);
                EXPECT_EQ(f->FSectPerClust, spc);
                if (v.Fs == "FAT32" || intact) {
                    EXPECT_EQ(p->VolumeStart(), v.Start);
                    EXPECT_EQ(p->VolumeSize(), v.Sectors);
                }
                RecordProperty(v.Fs + "_start_off_by", int64_t(p->VolumeStart()) - v.Start);
                RecordProperty(v.Fs + "_end_off_by", int64_t(p->VolumeStart()) + p->VolumeSize() - v.Start - v.Sectors);
            }
        }
        EXPECT_NE(matched[k], nullptr) << "no layer-1 candidate with the volume's geometry";
    }
    EXPECT_EQ(layer1.size(), disk.Volumes.size());
    for (const TPeerVolume& p : peer) {
        bool found = false;
        for (TSR_Partition* c : layer1) found = found || (c->VolumeStart() == p.Start);
        EXPECT_TRUE(found) << "no layer-1 candidate at testdisk's " << p.Kind << " " << p.Start;
    }

    // The user keeps the layer-1 candidates; the file-tree step builds them.
    ASSERT_TRUE(s.ProcessLayer1());

    // The trees: those fls lists on the disk before the wipe.
    ASSERT_TRUE(s.Processed);
    const std::vector<TFoundVolume> volumes = s.Volumes();
    for (const TVolume& v : disk.Volumes) {
        SCOPED_TRACE(v.Fs + " at " + std::to_string(v.Start));
        const size_t k = size_t(&v - disk.Volumes.data());
        if (matched[k] == nullptr) continue;
        const TFoundVolume* found = nullptr;
        for (const TFoundVolume& f : volumes)
            if (f.Volume->FVolumeStart == matched[k]->VolumeStart() && f.Root != nullptr) found = &f;
        ASSERT_NE(found, nullptr);
        TPathLines peerLines;
        for (const TFlsEntry& e : Fls(disk.Image, v.Start))
            if (e.Stream.empty() && !e.Path.starts_with("$"))
                peerLines[e.Path] = std::string(e.Folder ? "d" : "r") + (e.Deleted ? " *" : "");
        EXPECT_EQ(Dump(TreeLines(found->Root)), Dump(peerLines));
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, LostPartitions,
                         testing::Values("mbr.img", "gpt.img", "mbr.img intact", "gpt.img intact"),
                         [](const testing::TestParamInfo<std::string>& I) {
                             return I.param.substr(0, I.param.find('.')) + (I.param.ends_with(" intact") ? "_intact" : "");
                         });

}  // namespace
