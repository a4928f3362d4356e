// The FAT processor on FAT12, FAT16 and FAT32 images made by mkfs.fat and
// filled by mtools (nested folders, long names, files and folder trees
// deleted): after a real scan of the image, the tree's paths and deleted
// marks equal those of sleuthkit's fls, every live file reads back what
// icat reads, and every deleted contiguous file its original bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "FatProcessorFixture.h"
#include "engine/base/QnUtils.h"

using namespace fatproc;

namespace {

// Dir is kept next to the bytes because fls and icat open the image by its path, while the engine
// works on the copy in Disk.
struct TTreeImage {
    qntest::TempDir Dir;
    Bytes Disk;
    // Already quoted for the shell, so it is pasted into commands as it stands. It is not a path
    // to open a file with.
    std::string Img;
};

std::unique_ptr<TTreeImage> MakeTreeImage(int Bits) {
    auto t = std::make_unique<TTreeImage>();
    // The script takes the folder and the FAT width. It has to finish first: vol.img is read right
    // after it, and the tests later take manifest.txt from the same folder.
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
        // The two checks together cover three widths: for 12 both sides must be false, so a FAT12
        // volume taken for either of the others stops the test here.
        ASSERT_EQ(candidate.IsFAT32(), bits == 32);
        ASSERT_EQ(candidate.IsFAT16(), bits == 16);
        TBuilt built = Build(t->Disk, *scan, {candidate});
        ASSERT_EQ(built.Volumes.size(), 1u);
        TST_Folder* root = built.Volumes[0]->GetRootFolder();
        ASSERT_NE(root, nullptr);
        // The leading 1 is the candidate's number, followed by the FAT kind and the volume label
        // in brackets.
        EXPECT_EQ(Name(root), "1 FAT" + std::to_string(bits) + "(TREEVOL)");

        // Maps a path to its kind: "d" for a folder, "r" for a file, with " *" added when it is
        // deleted. Comparing the dumps of both maps checks names, nesting and deleted marks in one
        // step.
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
            // A line such as "r/r * 5:", a tab and the path is a deleted file. Folders and lines
            // without a tab are passed over, and so is the volume label, which fls also lists as
            // r/r and which has no file in the tree.
            const size_t tab = line.find('\t');
            if (tab == std::string::npos || line.compare(0, 3, "r/r") != 0 || line.find("Volume Label") != std::string::npos)
                continue;
            const std::string path = line.substr(tab + 1);
            // The star counts only before the tab, so a name that itself holds " * " is not taken
            // for deleted. Without a star find gives npos, which is not below tab, and the file is
            // live.
            const bool del = line.find(" * ") < tab;
            // The search starts at 4, past "r/r ", and skips the star if there is one. In "r/r *
            // 5:" the digit is at 6 and the colon at 7, which gives "5".
            const std::string inode = line.substr(line.find_first_of("0123456789", 4),
                                                  line.find(':') - line.find_first_of("0123456789", 4));
            SCOPED_TRACE(path);
            // Must come before files[path]: on an unknown path operator[] would insert a null
            // pointer, and the next line would dereference it.
            ASSERT_TRUE(files.count(path));
            const Bytes ours = ReadContent(*files[path], t->Disk);
            // With -r icat also recovers deleted files, so one command serves both kinds. The
            // string carries raw bytes and is compared as such.
            const std::string peer = qntest::RunOrFail("icat -r " + t->Img + " " + inode);
            EXPECT_TRUE(ours == Bytes(peer.begin(), peer.end()));
            EXPECT_FALSE(files[path]->GetCorrupted());
            // The conditional yields one of the two counters itself, not a copy, so the increment
            // lands in the right one.
            ++(del ? deleted : live);
        }
        // Lower bounds keep the loop from passing without having compared anything, for instance
        // if the fls lines no longer parsed.
        EXPECT_GE(live, 20);
        EXPECT_GE(deleted, 10);

        // Every file, deleted ones included, as it was copied in.
        const Bytes manifestBytes = qntest::ReadFileBytes(t->Dir.File("manifest.txt"));
        std::istringstream manifest(std::string(manifestBytes.begin(), manifestBytes.end()));
        int originals = 0;
        // A manifest line has the name of the source file in the temporary folder before the bar
        // and the path on the volume after it.
        while (std::getline(manifest, line)) {
            const size_t bar = line.find('|');
            const std::string path = line.substr(bar + 1);
            SCOPED_TRACE(path);
            ASSERT_TRUE(files.count(path));
            // This compares with the source files themselves, so it also catches a mistake that
            // the engine and icat would share.
            EXPECT_TRUE(ReadContent(*files[path], t->Disk) == qntest::ReadFileBytes(t->Dir.File(line.substr(0, bar))));
            ++originals;
        }
        // An exact count: a file added to or taken from the script's manifest needs a new number
        // here.
        EXPECT_EQ(originals, 35);
    }
}

namespace {

// One image per FAT kind, made once for the damage table.
TTreeImage& CachedTreeImage(int Bits) {
    // The images stay until the program ends, and the reference handed out points to the object
    // behind the pointer, so adding another width does not move it.
    static std::map<int, std::unique_ptr<TTreeImage>> images;
    auto& slot = images[Bits];
    // operator[] makes an empty pointer for a width asked for the first time, and only then is the
    // script run.
    if (!slot) slot = MakeTreeImage(Bits);
    return *slot;
}

// Runs a new scan and build on the bytes given, so damage is seen by both steps. RootName may be
// null when the caller has no use for the name.
std::map<std::string, std::string> BuildPaths(const Bytes& Disk, const TFATPartitionInfo& Candidate,
                                              std::string* RootName = nullptr,
                                              const TFATProcessorOptions& Options = {}) {
    auto scan = Scan(Disk);
    TBuilt built = Build(Disk, *scan, {Candidate}, Options);
    std::map<std::string, std::string> paths;
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and an empty map is returned. RootName is then left as it was.
    EXPECT_EQ(built.Volumes.size(), 1u);
    if (built.Volumes.size() != 1) return paths;
    TST_Folder* root = built.Volumes[0]->GetRootFolder();
    if (RootName != nullptr) *RootName = Name(root);
    Paths(root, "", paths);
    return paths;
}

// Giving "missing" for an unknown path lets one EXPECT_EQ check both presence and kind, and a
// failure shows which of them was wrong.
std::string KindOf(const std::map<std::string, std::string>& Paths, const std::string& Path) {
    auto it = Paths.find(Path);
    return it == Paths.end() ? "missing" : it->second;
}

bool HasPathEndingWith(const std::map<std::string, std::string>& Paths, const std::string& Tail) {
    // The length is tested first because the unsigned subtraction would wrap for a path shorter
    // than Tail, and compare would throw. The match is on characters, not on whole path parts.
    for (const auto& [p, kind] : Paths)
        if (p.size() >= Tail.size() && p.compare(p.size() - Tail.size(), Tail.size(), Tail) == 0) return true;
    return false;
}

}  // namespace

TEST(FATProcessorImage, DamagedVolumes) {
    for (const char* tool : {"mkfs.fat", "mmd", "mcopy", "mdel", "mdeltree", "python3"}) QN_REQUIRE_TOOL(tool);
    using TPaths = std::map<std::string, std::string>;
    // Damage gets its own copy of the disk and the candidate and may change either. Check then
    // sees the tree built from them, the tree of the undamaged image and the root's name.
    struct TCase {
        const char* Name;
        int Bits;
        std::function<void(Bytes&, TFATPartitionInfo&)> Damage;
        std::function<void(const TPaths&, const TPaths& Intact, const std::string& RootName)> Check;
    };
    const TCase cases[] = {
        {"FAT16 root read from the span before the data area", 16, [](Bytes&, TFATPartitionInfo&) {},
         [](const TPaths& p, const TPaths&, const std::string& root) {
             EXPECT_EQ(root, "1 FAT16(TREEVOL)");
             EXPECT_EQ(KindOf(p, "Read Me First.txt"), "r");
             EXPECT_EQ(KindOf(p, "Removed Root File.txt"), "r *");
             EXPECT_EQ(p.count("Lost Folders"), 0u);
         }},
        {"FAT32 without boot records", 32, [](Bytes&, TFATPartitionInfo& c) { c.FFlags &= ~FAT_PRT_HAVE_BOOT_MASK; },
         [](const TPaths& p, const TPaths& intact, const std::string&) {
             // The sub-folders' ".." entries vote the root's first cluster
             // to the root; every folder keeps its place.
             for (const auto& [path, kind] : intact)
                 if (path.find('/') != std::string::npos) EXPECT_EQ(p.count(path), 1u) << path;
             EXPECT_EQ(KindOf(p, "Documents"), "d");
             // For files directly in the root only the end of the path is checked, so the folder
             // they come out in is left open.
             for (const char* f : {"Read Me First.txt", "PLAIN.TXT", "Removed Root File.txt"})
                 EXPECT_TRUE(HasPathEndingWith(p, f)) << f;
         }},
        {"a folder whose second cluster was not found", 16,
         [](Bytes& d, TFATPartitionInfo& c) {
             // NextCluster follows the FAT from the folder's first cluster, so only the second one
             // is wiped. The first, with the "." and ".." entries, stays, and the folder keeps its
             // name and place.
             const TEntry q = FindEntry(d, c, "Documents/Reports 2024/Quarter One");
             ZeroCluster(d, c, NextCluster(d, c, q.Cluster));
         },
         [](const TPaths& p, const TPaths&, const std::string&) {
             EXPECT_EQ(KindOf(p, "Documents/Reports 2024/Quarter One"), "d");
             // Some pages must survive in the first cluster, and fewer than 12 may be left since
             // the others had their entries in the wiped one.
             int pages = 0;
             for (const auto& [path, kind] : p) pages += path.find("Report Page Number") != std::string::npos;
             EXPECT_GT(pages, 0);
             EXPECT_LT(pages, 12);
         }},
        {"meat placed by no vote", 16,
         [](Bytes& d, TFATPartitionInfo& c) { ZeroCluster(d, c, FindEntry(d, c, "Documents").Cluster); },
         [](const TPaths& p, const TPaths&, const std::string&) {
             // The folder's second cluster has only files: "Dir1" under
             // "Lost Folders". Its sub-folder is found by its ".." entry and
             // the root's entry of the folder.
             EXPECT_EQ(KindOf(p, "Lost Folders"), "d");
             EXPECT_EQ(KindOf(p, "Lost Folders/Dir2/Project Timeline.xls"), "r");
             EXPECT_EQ(KindOf(p, "Lost Folders/Dir2/Contract Scan.pdf"), "r");
             // The sub-folder lost its name with the first cluster: "Dir1"
             // under the folder rebuilt from the root's entry.
             EXPECT_EQ(KindOf(p, "Documents/Dir1/Quarter One/Report Page Number 1.txt"), "r");
             // The entry of this file went with the zeroed first cluster, so nothing is left to
             // name it.
             EXPECT_EQ(KindOf(p, "Documents/Annual Summary.txt"), "missing");
         }},
        {"two folders naming each other as parent", 16,
         [](Bytes& d, TFATPartitionInfo& c) {
             // Both clusters are looked up before either ".." is changed. Afterwards Documents
             // names Pictures and Pictures names Documents, so neither reaches the root by its
             // "..", though the root's own entries still point to both.
             const uint32_t docs = FindEntry(d, c, "Documents").Cluster, pics = FindEntry(d, c, "Pictures").Cluster;
             SetDotDot(d, c, docs, pics);
             SetDotDot(d, c, pics, docs);
         },
         [](const TPaths& p, const TPaths&, const std::string&) {
             for (const char* f : {"Annual Summary.txt", "Holiday Photo 1.jpg", "Report Page Number 12.txt"})
                 EXPECT_TRUE(HasPathEndingWith(p, f)) << f;
             // Documents, first in sector order, loses its parent; the root's
             // entry of the parent it names brings it back under "Pictures".
             EXPECT_EQ(KindOf(p, "Pictures/Dir1/Annual Summary.txt"), "r");
             // Read from the top: "Pictures" comes from the root's entry, Dir1 holds the files of
             // Documents, and Dir2 under it holds those of Pictures, whose ".." names Documents.
             EXPECT_EQ(KindOf(p, "Pictures/Dir1/Dir2/Holiday Photo 1.jpg"), "r");
             // A loop left in the tree would repeat folder names and make the paths grow, so their
             // length is bounded.
             for (const auto& [path, kind] : p) EXPECT_LT(path.size(), 200u) << path;
         }},
        {"a zeroed FAT copy", 16,
         [](Bytes& d, TFATPartitionInfo& c) {
             // FFirstFat and FFatSize count sectors, hence the 512. The casts come before the
             // products so that these are not computed in 32 bits.
             std::fill_n(d.begin() + std::ptrdiff_t(c.FFirstFat) * 512, size_t(c.FFatSize) * 512, 0);
         },
         [](const TPaths& p, const TPaths& intact, const std::string&) { EXPECT_EQ(Dump(p), Dump(intact)); }},
        {"the volume label and the candidate number name the root", 16,
         [](Bytes& d, TFATPartitionInfo& c) {
             // Cluster 0 stands for the root here. The attribute is compared for equality because
             // long name entries also have the volume bit set, and a mask test would overwrite
             // them. The label fills the 11-byte name field, padded with blanks.
             for (const TEntry& e : ReadEntries(d, c, 0))
                 if (e.Attr == ATTR_VOLUME_ID) std::memcpy(d.data() + e.Offset, "DATA       ", 11);
             c.FPartitionNumber = 2;
         },
         [](const TPaths&, const TPaths&, const std::string& root) { EXPECT_EQ(root, "2 FAT16(DATA)"); }},
        {"a live entry whose name begins 0x05", 16,
         [](Bytes& d, TFATPartitionInfo& c) { d[FindEntry(d, c, "PLAIN.TXT").Offset] = 0x05; },
         [](const TPaths& p, const TPaths&, const std::string&) {
             // In FAT a first byte of 0xE5 marks a deleted entry, so a name that really begins
             // with that byte stores 0x05. The expected letter goes through the engine's own
             // conversions, so it follows the code page they use.
             const std::string e5 = Utf16ToUtf8(AnsiToWide(OemStrToAnsi(std::string(1, char(0xE5)))));
             EXPECT_EQ(KindOf(p, e5 + "LAIN.TXT"), "r");
             EXPECT_EQ(p.count("PLAIN.TXT"), 0u);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTreeImage& t = CachedTreeImage(c.Bits);
        TFATPartitionInfo intactCandidate = CandidateFromBoot(t.Disk, 0, 1);
        const TPaths intact = BuildPaths(t.Disk, intactCandidate);
        // The cached image is shared by all rows of its width, so the damage must go to a copy or
        // it would leak into later rows.
        Bytes disk = t.Disk;
        TFATPartitionInfo candidate = intactCandidate;
        c.Damage(disk, candidate);
        std::string rootName;
        const TPaths paths = BuildPaths(disk, candidate, &rootName);
        // Taken after the build and just before the check. Passed expectations add no part, so a
        // higher count afterwards means that Check failed, and the whole tree is then printed
        // once.
        const int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        c.Check(paths, intact, rootName);
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != before)
            ADD_FAILURE() << Dump(paths);
    }
}
