// The FAT processor on FAT12, FAT16 and FAT32 images made by mkfs.fat and
// filled by mtools (nested folders, long names, files and folder trees
// deleted): after a real scan of the image, the tree's paths and deleted
// marks equal those of sleuthkit's fls, every live file reads back what
// icat reads, and every deleted contiguous file its original bytes.
#include <gtest/gtest.h>

#include "FatProcessorFixture.h"

using namespace fatproc;

namespace {

struct TTreeImage {
    qntest::TempDir Dir;
    Bytes Disk;
    std::string Img;
};

std::unique_ptr<TTreeImage> MakeTreeImage(int Bits) {
    auto t = std::make_unique<TTreeImage>();
    qntest::RunOrFail("sh " + qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/files/make_fat_tree.sh") +
                      " " + qntest::ShellQuote(t->Dir.Path()) + " " + std::to_string(Bits));
    t->Img = qntest::ShellQuote(t->Dir.File("vol.img"));
    t->Disk = qntest::ReadFileBytes(t->Dir.File("vol.img"));
    return t;
}

}  // namespace

TEST(FATProcessorImage, TreeAndContentsAgreeWithSleuthkit) {
    for (const char* tool : {"mkfs.fat", "mmd", "mcopy", "mdel", "mdeltree", "fls", "icat", "python3"})
        QN_REQUIRE_TOOL(tool);
    for (int bits : {12, 16, 32}) {
        SCOPED_TRACE("FAT" + std::to_string(bits));
        auto t = MakeTreeImage(bits);
        auto scan = Scan(t->Disk);
        const TFATPartitionInfo candidate = CandidateFromBoot(t->Disk, 0, 1);
        ASSERT_EQ(candidate.IsFAT32(), bits == 32);
        ASSERT_EQ(candidate.IsFAT16(), bits == 16);
        TBuilt built = Build(t->Disk, *scan, {candidate});
        ASSERT_EQ(built.Volumes.size(), 1u);
        TST_Folder* root = built.Volumes[0]->GetRootFolder();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(Name(root), "1 FAT" + std::to_string(bits) + "(TREEVOL)");

        std::map<std::string, std::string> ours;
        Paths(root, "", ours);
        const std::string flsOut = qntest::RunOrFail("fls -r -p " + t->Img);
        const auto theirs = FlsPaths(flsOut);
        EXPECT_EQ(Dump(ours), Dump(theirs));

        // Contents: live files as icat reads them; deleted ones (all laid
        // out contiguously by mtools on an empty volume) as they were.
        std::map<std::string, TSL_FATFile*> files;
        FilesByPath(root, "", files);
        std::istringstream lines(flsOut);
        std::string line;
        int live = 0, deleted = 0;
        while (std::getline(lines, line)) {
            const size_t tab = line.find('\t');
            if (tab == std::string::npos || line.compare(0, 3, "r/r") != 0 || line.find("Volume Label") != std::string::npos)
                continue;
            const std::string path = line.substr(tab + 1);
            const bool del = line.find(" * ") < tab;
            const std::string inode = line.substr(line.find_first_of("0123456789", 4),
                                                  line.find(':') - line.find_first_of("0123456789", 4));
            SCOPED_TRACE(path);
            ASSERT_TRUE(files.count(path));
            const Bytes ours = ReadContent(*files[path], t->Disk);
            const std::string peer = qntest::RunOrFail("icat -r " + t->Img + " " + inode);
            EXPECT_TRUE(ours == Bytes(peer.begin(), peer.end()));
            EXPECT_FALSE(files[path]->GetCorrupted());
            ++(del ? deleted : live);
        }
        EXPECT_GE(live, 20);
        EXPECT_GE(deleted, 10);
    }
}
