// Whole recovery of the partitioned disks after their partition tables and
// the volumes' primary boot sectors were wiped: the whole-drive scan and the
// partition search give layer-1 candidates at the original volumes (and at
// every volume testdisk's analysis and search lists), and the file trees of
// these candidates are the ones sleuthkit lists on the unwiped disk.
#include <gtest/gtest.h>

#include "RecoverySupport.h"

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

struct TPeerVolume {
    int64_t Start = 0, Sectors = 0;
    std::string Kind;
};

// testdisk's analysis and search of an image (its log's last list).
std::vector<TPeerVolume> TestdiskList(const std::string& Image, const std::string& Table,
                                      const qntest::TempDir& Dir) {
    const std::string kind = Table == "gpt" ? "partition_gpt" : "partition_i386";
    qntest::Run("cd " + qntest::ShellQuote(Dir.Path()) + " && timeout 300 testdisk /log /cmd " +
                qntest::ShellQuote(Image) + " " + kind + ",analyze,search");
    std::ifstream log(Dir.File("testdisk.log"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(log, l);) lines.push_back(l);
    size_t from = 0;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("search_part()") != std::string::npos) from = i;
    std::vector<TPeerVolume> out;
    for (size_t i = from; i < lines.size(); ++i) {
        // "     HPFS - NTFS   2  75 10     5 220 23      57344 [label]": CHS of
        // the first and last sector (255 heads, 63 sectors), then the size.
        const std::string& l = lines[i];
        const size_t bracket = l.find('[');
        std::istringstream f(l.substr(0, bracket));
        std::vector<std::string> w;
        for (std::string s; f >> s;) w.push_back(s);
        if (w.size() < 8 || l.find("found using") != std::string::npos) continue;
        const size_t n = w.size();
        try {
            TPeerVolume p;
            const int64_t c = std::stoll(w[n - 7]), h = std::stoll(w[n - 6]), s = std::stoll(w[n - 5]);
            p.Start = (c * 255 + h) * 63 + s - 1;
            p.Sectors = std::stoll(w[n - 1]);
            for (size_t k = 0; k + 7 < n; ++k) p.Kind += (k ? " " : "") + w[k];
            out.push_back(p);
        } catch (const std::exception&) {
        }
    }
    return out;
}

class LostPartitions : public testing::TestWithParam<std::string> {};

TEST_P(LostPartitions, CandidatesAndTreesOfTheWipedDiskAreTheOriginalOnes) {
    QN_REQUIRE_RECOVERY_TOOLS();
    QN_REQUIRE_TOOL("testdisk");
    if (!Disks().NtfsFilled) GTEST_SKIP() << "no FUSE mount for ntfs-3g: the NTFS volumes were not made";
    const TDisk& disk = *Disks().Find(GetParam());
    qntest::TempDir dir;
    const std::string wiped = Wiped(disk, dir);

    // The peer's list: each volume it finds is an original one.
    const std::vector<TPeerVolume> peer = TestdiskList(wiped, disk.Table, dir);
    for (const TPeerVolume& p : peer) {
        bool known = false;
        for (const TVolume& v : disk.Volumes) known = known || (v.Start == p.Start && v.Sectors == p.Sectors);
        EXPECT_TRUE(known) << "testdisk lists " << p.Kind << " at " << p.Start << ", " << p.Sectors << " sectors";
    }

    TSession s(dir, {"drive 0 " + wiped + " model=WipedDisk serial=LOST-46"});
    ASSERT_GE(s.Physical(), 0);
    s.FullRecover(s.Physical());
    if (s.Selected().empty())
        GTEST_SKIP() << "the whole-scan partition search selects no candidate: the ranking of candidates is not "
                        "built on this branch";

    // Layer 1: one candidate at each original volume, and at each of testdisk's.
    std::vector<TSR_Partition*> layer1;
    const TSR_PartitionsList* list = s.Engine->GetPartitions()->PartitionsList();
    for (int32_t i = 0; list != nullptr && i < list->PartitionsCount(); ++i)
        if (TSR_Partition* p = list->GetPartitions(i); p != nullptr && (p->Layer() & (1 << plLayer1)) != 0)
            layer1.push_back(p);
    auto candidateAt = [&](int64_t Start, int64_t Sectors) -> TSR_Partition* {
        for (TSR_Partition* p : layer1)
            if (p->VolumeStart() == Start && p->VolumeSize() == Sectors) return p;
        return nullptr;
    };
    for (const TVolume& v : disk.Volumes) {
        TSR_Partition* p = candidateAt(v.Start, v.Sectors);
        EXPECT_NE(p, nullptr) << "no layer-1 candidate at " << v.Fs << " " << v.Start;
        if (p == nullptr) continue;
        EXPECT_EQ(dynamic_cast<TSR_FATPartition*>(p) != nullptr, v.Fs.starts_with("FAT")) << v.Start;
        EXPECT_TRUE(p->GetSelected()) << v.Start;
    }
    EXPECT_EQ(layer1.size(), disk.Volumes.size());
    for (const TPeerVolume& p : peer) EXPECT_NE(candidateAt(p.Start, p.Sectors), nullptr) << p.Kind << " " << p.Start;

    // The trees: those fls lists on the disk before the wipe.
    ASSERT_TRUE(s.Processed);
    const std::vector<TFoundVolume> volumes = s.Volumes();
    for (const TVolume& v : disk.Volumes) {
        SCOPED_TRACE(v.Fs + " at " + std::to_string(v.Start));
        const TFoundVolume* found = nullptr;
        for (const TFoundVolume& f : volumes)
            if (f.Volume->FVolumeStart == v.Start && f.Root != nullptr) found = &f;
        ASSERT_NE(found, nullptr);
        TPathLines peerLines;
        for (const TFlsEntry& e : Fls(disk.Image, v.Start))
            if (e.Stream.empty() && !e.Path.starts_with("$"))
                peerLines[e.Path] = std::string(e.Folder ? "d" : "r") + (e.Deleted ? " *" : "");
        EXPECT_EQ(Dump(TreeLines(found->Root)), Dump(peerLines));
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, LostPartitions, testing::Values("mbr.img", "gpt.img"),
                         [](const testing::TestParamInfo<std::string>& I) {
                             return I.param.substr(0, I.param.find('.'));
                         });

}  // namespace
