// Raw files placed on a real FAT16 volume (mkfs.fat and mtools): JPEG
// pictures made by ImageMagick are planted into its free clusters, some
// whole, some split over the holes that deleted files left. Two are found by
// the JPEG recogniser scanning the image, the split ones are given as the
// scan of a file system would give them: all their runs, their first run
// and length, or their start and length. Every placed file reads back
// exactly the planted bytes and lies in the JPEG group. Sleuthkit's blkls
// confirms the free space the files were planted in.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "engine/files/QnFilesStreams.h"
#include "engine/files/QnRawFilesProcessing.h"
#include "engine/recognizers/RJPG.h"
#include "engine/scan/QnScanResultFind.h"
#include "platform/CodePages.h"
#include "RawFilesFixture.h"
#include "support/TestSupport.h"

using namespace rawtest;

namespace {

struct TPlanted {
    std::vector<uint8_t> Data;
    int64_t Size = 0;
    std::vector<TRawItemRunListRecord> Runs;  // offsets in bytes
};

struct TManifest {
    uint32_t Zero = 0, Spc = 0, Bps = 0, Clusters = 0;
    TRunList Busy;
    std::map<std::string, TPlanted> Files;
};

TManifest ReadManifest(const std::string& Text, const qntest::TempDir& Dir) {
    TManifest m;
    std::istringstream lines(Text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string what;
        in >> what;
        if (what == "geometry") {
            in >> m.Zero >> m.Spc >> m.Bps >> m.Clusters;
        } else if (what == "busy") {
            TRunListRecord r;
            in >> r.LCN >> r.Size;
            m.Busy.push_back(r);
        } else if (what == "file") {
            std::string name, run;
            TPlanted p;
            in >> name >> p.Size;
            while (in >> run) {
                TRawItemRunListRecord r;
                char colon;
                std::istringstream(run) >> r.OffsetInFile >> colon >> r.Sector >> colon >> r.Count;
                p.Runs.push_back(r);
            }
            p.Data = qntest::ReadFileBytes(Dir.File(name));
            m.Files[name] = p;
        }
    }
    return m;
}

std::vector<uint8_t> ReadPlaced(const TRawFile& File, const TManifest& M, TStream64& Disk) {
    TQnRunListFileStream stream(WideString(), 0, 0, 0, &Disk, false, M.Zero, M.Spc, File.RunList, File.Sparse,
                                File.Size, M.Bps);
    std::vector<uint8_t> out(size_t(File.Size));
    EXPECT_EQ(stream.Read64(out.data(), File.Size), File.Size);
    return out;
}

}  // namespace

TEST(RawFilesOnFatVolume, PlantedPicturesReadBackExactly) {
    for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "convert", "python3"}) QN_REQUIRE_TOOL(tool);
    qntest::TempDir dir;
    const std::string img = qntest::ShellQuote(dir.File("vol.img"));
    std::string build = "cd " + qntest::ShellQuote(dir.Path()) +
                        " && mkfs.fat -C -F 16 -S 512 -s 4 -n RAWVOL -i 12345678 vol.img 16384 >/dev/null";
    // Twenty files of three clusters; the odd ones below 16 deleted leave
    // holes of three clusters between files still in use.
    for (int i = 0; i < 20; ++i)
        build += " && yes 'file " + std::to_string(i) + "' | head -c 6000 > f" + std::to_string(i) +
                 ".txt && mcopy -i vol.img f" + std::to_string(i) + ".txt ::";
    for (int i = 1; i < 16; i += 2) build += " && mdel -i vol.img ::f" + std::to_string(i) + ".txt";
    for (int s = 1; s <= 5; ++s)
        build += " && convert -size 200x150 plasma:fractal -seed " + std::to_string(s) + " -quality 92 p" +
                 std::to_string(s) + ".jpg";
    qntest::RunOrFail(build);
    const TManifest m = ReadManifest(
        qntest::RunOrFail("cd " + qntest::ShellQuote(dir.Path()) + " && python3 " +
                          qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/files/plant_files.py") +
                          " vol.img f:p1.jpg f:p2.jpg f:p3.jpg c:p4.jpg c:p5.jpg"),
        dir);
    ASSERT_EQ(m.Files.size(), 5u);
    ASSERT_GT(m.Spc, 1u);
    for (const char* split : {"p1.jpg", "p2.jpg", "p3.jpg"}) ASSERT_GT(m.Files.at(split).Runs.size(), 1u) << split;
    for (const char* whole : {"p4.jpg", "p5.jpg"}) ASSERT_EQ(m.Files.at(whole).Runs.size(), 1u) << whole;

    // The peer reader sees the same free space: every planted sector is
    // unallocated to sleuthkit, every busy data cluster allocated.
    if (qntest::HaveTool("blkls")) {
        std::set<uint32_t> unallocated;
        std::istringstream lines(qntest::RunOrFail("blkls -l -A " + img));
        std::string line;
        while (std::getline(lines, line))
            if (line.size() > 2 && line.compare(line.size() - 2, 2, "|f") == 0)
                unallocated.insert(uint32_t(std::stoul(line)));
        for (const auto& [name, planted] : m.Files)
            for (const TRawItemRunListRecord& r : planted.Runs)
                for (uint32_t s = r.Sector; s < r.Sector + r.Count; ++s)
                    ASSERT_TRUE(unallocated.count(s)) << name << " sector " << s;
        for (const TRunListRecord& r : m.Busy)
            for (uint32_t c = std::max(r.LCN, 2u); c < r.LCN + r.Size; ++c)
                ASSERT_FALSE(unallocated.count(m.Zero + c * m.Spc)) << "cluster " << c;
    }

    const std::vector<uint8_t> image = qntest::ReadFileBytes(dir.File("vol.img"));
    TMemoryStream64 disk(image);

    // The JPEG recogniser scans the image sector by sector.
    TJPEGChecker* jpeg = FindCheckerByClass<TJPEGChecker>();
    ASSERT_NE(jpeg, nullptr);
    auto scan = NewStatic<TSR_RawFiles>();
    scan->CreateFileTypes({jpeg});
    const uint32_t sectors = uint32_t(image.size() / m.Bps);
    int32_t counter = 0;
    for (uint32_t s = 0; s < sectors; ++s) {
        const size_t at = size_t(s) * m.Bps;
        const size_t blockEnd = std::min(image.size(), (at / 65536 + 1) * 65536);
        scan->CheckBufferAndAdd(s, m.Bps, counter, &disk, sectors, int32_t(blockEnd - at), image.data() + at);
    }
    scan->Finalize(m.Bps, counter);
    TSR_RawFileType* scanned = nullptr;
    for (int32_t i = 0; i < scan->GetChildrensCount(); ++i)
        if (static_cast<TSR_RawFileType*>(scan->GetChildren(i))->FDescription == jpeg->Description())
            scanned = static_cast<TSR_RawFileType*>(scan->GetChildren(i));
    ASSERT_NE(scanned, nullptr);

    // The raw items: what the scan found at the whole pictures, and the split
    // ones as given.
    TRawFilesFixture f;
    TSR_RawFileType* type = f.AddType(*jpeg);
    std::map<uint32_t, int64_t> foundWhole;
    TScanResultFindItem walk;
    for (void* p = ScanResultFindFirstItem(scanned->SignaturesList(), walk); p != nullptr;
         p = ScanResultFindNextItem(walk)) {
        const auto& item = *static_cast<TRawFileListItem*>(p);
        const auto& list = *static_cast<TSL_RawFilesListArray*>(walk.ItemsArray);
        const uint32_t sector = list.GetItemSector(item);
        if (sector != m.Files.at("p4.jpg").Runs[0].Sector && sector != m.Files.at("p5.jpg").Runs[0].Sector) continue;
        ASSERT_EQ(item.Kind, rikRunListAndLength);
        foundWhole[sector] = item.tLength;
        f.AddRuns(type, item.tLength, list.GetRuns(item));
    }
    EXPECT_EQ(foundWhole, (std::map<uint32_t, int64_t>{{m.Files.at("p4.jpg").Runs[0].Sector, m.Files.at("p4.jpg").Size},
                                                        {m.Files.at("p5.jpg").Runs[0].Sector, m.Files.at("p5.jpg").Size}}));
    const TPlanted& p1 = m.Files.at("p1.jpg");
    const TPlanted& p2 = m.Files.at("p2.jpg");
    const TPlanted& p3 = m.Files.at("p3.jpg");
    f.AddRuns(type, p1.Size, p1.Runs);                                    // every run known
    f.AddRuns(type, p2.Size, {p2.Runs[0]});                               // the first run and the length
    f.Add(type, WithLength(p3.Runs[0].Sector, p3.Size));                  // the start and the length
    type->SignaturesList()->SortBySector();

    TRawFilesProcessor processor;
    bool cancel = false;
    processor.Process(m.Zero, m.Spc, m.Bps, m.Clusters, m.Busy, f.Root(), &disk, 1 << 20, nullptr, nullptr, cancel);
    ASSERT_EQ(processor.GetFilesCount(), 5);
    ASSERT_EQ(processor.GetFoldersCount(), 1);
    TRawFolder folder;
    ASSERT_TRUE(processor.GetFolder(0, folder));
    EXPECT_EQ(folder.Name, Utf8ToUtf16(jpeg->Description()));

    std::map<uint32_t, TRawFile> byFirstCluster;
    for (int32_t i = 0; i < processor.GetFilesCount(); ++i) {
        TRawFile file;
        ASSERT_TRUE(processor.GetFiles(i, file));
        EXPECT_EQ(file.FileType->FDescription, jpeg->Description());
        EXPECT_EQ(file.Folder, 0);
        EXPECT_FALSE(file.Sparse);
        // Every run lies in the data clusters of the volume.
        for (const TRunListRecord& r : file.RunList) {
            EXPECT_GE(r.LCN, 2u);
            EXPECT_LE(uint64_t(r.LCN) + r.Size, m.Clusters);
        }
        byFirstCluster[file.RunList[0].LCN] = file;
    }
    for (const auto& [name, planted] : m.Files) {
        const uint32_t cluster = (planted.Runs[0].Sector - m.Zero) / m.Spc;
        ASSERT_TRUE(byFirstCluster.count(cluster)) << name;
        const TRawFile& file = byFirstCluster[cluster];
        EXPECT_EQ(file.Size, planted.Size) << name;
        EXPECT_TRUE(ReadPlaced(file, m, disk) == planted.Data) << name;
    }
}
