// Raw files of FAT volumes: JPEG pictures made by ImageMagick are planted
// into the free clusters of a FAT16 volume made by mkfs.fat; the real scan
// finds them and the FAT processor puts them under "Raw Files" in range
// folders of 300, each reading back its planted bytes.
#include <gtest/gtest.h>

#include "FatProcessorFixture.h"
#include "RawFilesFixture.h"

#include <cstdio>
#include <set>

using namespace fatproc;

namespace {

struct TPlantedImage {
    qntest::TempDir Dir;
    Bytes Disk;
    // Keyed by sector because a raw file has lost its name: the place where it was found tells
    // which picture it must equal.
    std::map<uint32_t, Bytes> ByFirstSector;  // planted pictures
};

std::unique_ptr<TPlantedImage> PlantPictures(int Count) {
    auto t = std::make_unique<TPlantedImage>();
    // The volume is 8 MiB with one 512-byte sector per cluster, so sector and cluster distances
    // are the same. The live file is copied in first, before the pictures are planted in free
    // clusters.
    std::string make = "cd " + qntest::ShellQuote(t->Dir.Path()) +
                       " && mkfs.fat -C -F 16 -S 512 -s 1 -i 13572468 vol.img 8192 >/dev/null"
                       " && echo kept > kept.txt && MTOOLS_SKIP_CHECK=1 mcopy -i vol.img kept.txt ::/KEPT.TXT"
                       " && convert";
    // A different seed for each picture gives different contents, so a file read from the wrong
    // place does not compare equal by chance.
    for (int i = 0; i < Count; ++i) make += " -seed " + std::to_string(i + 1) + " -size 40x40 plasma:fractal";
    make += " -quality 85 +adjoin p%03d.jpg";
    qntest::RunOrFail(make);
    std::string plant = "cd " + qntest::ShellQuote(t->Dir.Path()) + " && python3 " +
                        qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/files/plant_files.py") +
                        " vol.img";
    for (int i = 0; i < Count; ++i) {
        // " c:p000.jpg" takes 11 characters and the closing zero, so 16 bytes leave room for
        // longer numbers.
        char name[16];
        std::snprintf(name, sizeof name, " c:p%03d.jpg", i);
        plant += name;
    }
    std::istringstream lines(qntest::RunOrFail(plant));
    std::string line;
    while (std::getline(lines, line)) {
        // A line of interest holds the word file, the name, the size and the run. The number after
        // the run's first colon is the sector, and stoul stops at whatever follows the digits.
        std::istringstream in(line);
        std::string what, name, run;
        int64_t size = 0;
        in >> what;
        if (what != "file") continue;
        in >> name >> size >> run;
        const uint32_t sector = uint32_t(std::stoul(run.substr(run.find(':') + 1)));
        t->ByFirstSector[sector] = qntest::ReadFileBytes(t->Dir.File(name));
    }
    // Read only after the planting, which changes vol.img on disk.
    t->Disk = qntest::ReadFileBytes(t->Dir.File("vol.img"));
    return t;
}

// Accepts null, so lookups can be chained without a check between them. Files are passed over by
// the cast, and the parameter Name hides the helper, hence the qualified call.
TST_Folder* Child(TST_Folder* F, const std::string& Name) {
    if (F == nullptr) return nullptr;
    for (int32_t i = 0; i < F->GetChildrensCount(); ++i)
        if (auto* c = dynamic_cast<TST_Folder*>(F->GetChildren(i)); c != nullptr && fatproc::Name(c) == Name) return c;
    return nullptr;
}

}  // namespace

TEST(FATRawFiles, PlantedPicturesInRangeFolders) {
    for (const char* tool : {"mkfs.fat", "mcopy", "convert", "python3"}) QN_REQUIRE_TOOL(tool);
    auto t = PlantPictures(450);
    // Two pictures with the same first sector would share one map entry, so the size also proves
    // that the places differ.
    ASSERT_EQ(t->ByFirstSector.size(), 450u);
    auto scan = Scan(t->Disk);
    const TFATPartitionInfo candidate = CandidateFromBoot(t->Disk, 0, 1);
    TFATProcessorOptions options;
    options.MaxRAWFileSize = 1 << 20;
    TBuilt built = Build(t->Disk, *scan, {candidate}, options);
    ASSERT_EQ(built.Volumes.size(), 1u);
    TST_Folder* root = built.Volumes[0]->GetRootFolder();
    TST_Folder* raw = Child(root, "Raw Files");
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(raw->GetRaw());
    ASSERT_EQ(raw->GetChildrensCount(), 1);
    auto* type = dynamic_cast<TST_Folder*>(raw->GetChildren(0));
    ASSERT_NE(type, nullptr);
    std::vector<std::string> ranges;
    for (int32_t i = 0; i < type->GetChildrensCount(); ++i) ranges.push_back(Name(type->GetChildren(i)));
    // Ranges are named by first and last index, and the last one ends at the last file: 450 files
    // give 300-449, not 300-599.
    EXPECT_EQ(ranges, (std::vector<std::string>{"0-299", "300-449"}));

    std::map<std::string, TSL_FATFile*> files;
    FilesByPath(type, "", files);
    ASSERT_EQ(files.size(), 450u);
    std::set<uint32_t> seen;
    for (int i = 0; i < 450; ++i) {
        // Numbers run on across the folders: file 299 ends the first, and the second begins with
        // file300.jpg.
        const std::string path = (i < 300 ? "0-299/file" : "300-449/file") + std::to_string(i) + ".jpg";
        SCOPED_TRACE(path);
        ASSERT_TRUE(files.count(path));
        TSL_FATFile* f = files[path];
        EXPECT_TRUE(f->GetRaw());
        TStreamInfo info;
        f->GetRealDataStreamInfo(0, info);
        ASSERT_FALSE(info.RunList.empty());
        // Turns the first run's cluster into a sector. Cluster 2 is the first of the data area, so
        // LCN 2 gives FSecondClust itself.
        const uint32_t sector = candidate.FSecondClust + (info.RunList[0].LCN - 2) * candidate.FSectPerClust;
        ASSERT_TRUE(t->ByFirstSector.count(sector));
        seen.insert(sector);
        EXPECT_TRUE(ReadContent(*f, t->Disk) == t->ByFirstSector[sector]);
    }
    // 450 different sectors for 450 files mean that no picture was given out twice and none was
    // left out.
    EXPECT_EQ(seen.size(), 450u);
    // The live file keeps its place beside "Raw Files".
    EXPECT_NE(Child(root, "Raw Files"), nullptr);
    std::map<std::string, TSL_FATFile*> all;
    FilesByPath(root, "", all);
    EXPECT_EQ(all.count("KEPT.TXT"), 1u);
}

TEST(FATRawFiles, MaxRawFileSizeBoundsAndDisables) {
    for (const char* tool : {"mkfs.fat", "mcopy", "convert", "python3"}) QN_REQUIRE_TOOL(tool);
    auto t = PlantPictures(5);
    auto scan = Scan(t->Disk);
    // A type whose items give only their beginning, at a free cluster far
    // from the next item.
    rawtest::TPlainChecker plain("Plain data", ".pln");
    // Added to the scan's result by hand, so it must happen before the builds below read it.
    auto* type = NewStaticChild<TSR_RawFileType>(*scan->RawFiles());
    type->InitFromChecker(plain);
    const TFATPartitionInfo candidate = CandidateFromBoot(t->Disk, 0, 1);
    // With one sector per cluster this is cluster 5002.
    const uint32_t start = candidate.FSecondClust + 5000;
    rawtest::TRawFilesFixture::Add(type, rawtest::BeginningOnly(start));
    // 0 turns raw files off altogether, 10000 is no multiple of 512, and 10 GiB does not fit in 32
    // bits.
    struct {
        int64_t Max;
        bool RawFolder;
    } cases[] = {{0, false}, {10000, true}, {int64_t(10) << 30, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Max);
        TFATProcessorOptions options;
        options.MaxRAWFileSize = c.Max;
        TBuilt built = Build(t->Disk, *scan, {candidate}, options);
        ASSERT_EQ(built.Volumes.size(), 1u);
        TST_Folder* raw = Child(built.Volumes[0]->GetRootFolder(), "Raw Files");
        EXPECT_EQ(raw != nullptr, c.RawFolder);
        if (raw == nullptr) continue;
        std::map<std::string, TSL_FATFile*> files;
        FilesByPath(raw, "", files);
        int plainFiles = 0;
        for (const auto& [p, f] : files) {
            // At most MaxClusters = the bound rounded up to whole clusters,
            // not one cluster more.
            const int64_t maxClusters = (std::min<int64_t>(c.Max, 0xFFFFFFF0) + 511) / 512;
            // For 10000 the bound is (10000 + 511) / 512 = 20 clusters, so up to 10240 bytes are
            // allowed. 10 GiB is first cut to 0xFFFFFFF0.
            EXPECT_LE(f->GetFileSize(), maxClusters * 512) << p;
            TStreamInfo info;
            f->GetRealDataStreamInfo(0, info);
            uint64_t clusters = 0;
            for (const TRunListRecord& r : info.RunList) clusters += r.Size;
            EXPECT_LE(clusters, uint64_t(maxClusters)) << p;
            // An item with only a beginning has no end to stop at, so it must fill the bound
            // exactly.
            if (p.rfind("Plain data/", 0) == 0 && c.Max == 10000) EXPECT_EQ(clusters, 20u);
            if (p.rfind("Plain data/", 0) == 0) ++plainFiles;
        }
        // Makes sure that the item was there; otherwise the exact check above could be passed over
        // unnoticed.
        EXPECT_EQ(plainFiles, 1);
    }
}
