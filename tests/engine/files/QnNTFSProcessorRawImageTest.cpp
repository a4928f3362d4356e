// Raw files of a volume made by mkntfs and filled through ntfs-3g: JPEG
// pictures made by ImageMagick are written into its free clusters, into the
// clusters a deleted file left, and at the first clusters of the existing
// files photo.jpg and data.bin. The real scan with the JPEG recogniser finds
// them; the processor places every one but the picture at photo.jpg, and
// each reads back exactly. With the volume's FILE records wiped, a raw
// candidate over the same clusters still yields every picture.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "NtfsProcessorFixture.h"
#include "engine/base/QnByteOrder.h"
#include "engine/files/QnFilesStreams.h"
#include "engine/files/QnNTFSProcessor.h"
#include "engine/recognizers/RJPG.h"
#include "support/TestSupport.h"

using namespace ntfsproc;

namespace {

struct TPlanted {
    uint32_t Cluster = 0;
    Bytes Data;
};

struct TPictures {
    uint32_t Spc = 0, Clusters = 0;
    std::map<std::string, TPlanted> Files;
    Bytes Image;
};

// Builds the image; false when no FUSE mount was possible.
bool MakePictures(const qntest::TempDir& Dir, TPictures& P) {
    std::string build = "cd " + qntest::ShellQuote(Dir.Path());
    for (int s = 1; s <= 6; ++s)
        build += " && convert -size 200x150 plasma:fractal -seed " + std::to_string(10 + s) + " -quality 92 p" +
                 std::to_string(s) + ".jpg";
    qntest::RunOrFail(build);
    const qntest::CommandResult r =
        qntest::Run("python3 " +
                    qntest::ShellQuote(std::string(QN_SOURCE_DIR) + "/tests/fixtures/files/plant_ntfs_jpegs.py") +
                    " " + qntest::ShellQuote(Dir.Path()));
    if (r.ExitCode == 2) return false;
    EXPECT_EQ(r.ExitCode, 0);
    std::istringstream lines(r.Output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string what, name;
        in >> what;
        if (what == "geometry") {
            in >> P.Spc >> P.Clusters;
        } else if (what == "file") {
            TPlanted f;
            int64_t size = 0;
            in >> name >> f.Cluster >> size;
            f.Data = qntest::ReadFileBytes(Dir.File(name));
            EXPECT_EQ(int64_t(f.Data.size()), size);
            P.Files[name] = f;
        }
    }
    P.Image = qntest::ReadFileBytes(Dir.File("vol.img"));
    return true;
}

TNTFSPartitionInfo VolumeCandidate(const TPictures& P, bool Raw) {
    TNTFSPartitionInfo p;
    const uint64_t total = LE64(&P.Image[0x28]);
    p.FPartitionNumber = 1;
    p.FFlags = PRT_SELECTED | (Raw ? 0 : 1 | NTFS_PRT_USE_MFT | NTFS_PRT_USE_MFT_FILTER);
    p.FSectPerClust = P.Spc;
    p.FTotalClusters = P.Clusters;
    p.FVolumeSize = uint32_t(total);
    p.FMFT = uint32_t(LE64(&P.Image[0x30]) * P.Spc);
    p.FBoot.ClustPerFileRec = LE32(&P.Image[0x40]);
    p.Raw = Raw;
    return p;
}

// The raw files the processor made, by first cluster, read back through
// their run lists.
std::map<uint32_t, Bytes> PlacedFiles(const TNTFSPrtData& D, TStream64& Disk, uint32_t Spc, uint32_t Clusters) {
    std::map<uint32_t, Bytes> out;
    for (const TNTFSFileReader* r : D.RawFiles) {
        const TNTFSReaderDataStream piece = r->GetDataStreams(0);
        for (const TRunListRecord& run : piece.RunList) EXPECT_LE(uint64_t(run.LCN) + run.Size, Clusters);
        TQnRunListFileStream s(WideString(), 0, 0, 0, &Disk, false, 0, Spc, piece.RunList,
                               (piece.Flags & NTFS_DATA_STREAM_SPARSE) != 0, piece.GetRealSize(), 512);
        Bytes data(size_t(piece.GetRealSize()));
        EXPECT_EQ(s.Read64(data.data(), int64_t(data.size())), int64_t(data.size()));
        out[piece.RunList.at(0).LCN] = data;
    }
    return out;
}

}  // namespace

TEST(NtfsProcessorRawImage, PlantedPicturesReadBackExactly) {
    for (const char* tool : {"mkntfs", "ntfs-3g", "convert", "python3", "ifind", "istat", "icat"})
        QN_REQUIRE_TOOL(tool);
    qntest::TempDir dir;
    TPictures pics;
    if (!MakePictures(dir, pics)) GTEST_SKIP() << "no FUSE mount for ntfs-3g";
    ASSERT_EQ(pics.Files.size(), 6u);
    TJPEGChecker* jpeg = FindCheckerByClass<TJPEGChecker>();
    ASSERT_NE(jpeg, nullptr);

    for (bool wiped : {false, true}) {
        SCOPED_TRACE(wiped ? "FILE records wiped, raw candidate" : "NTFS candidate");
        TDisk disk(uint32_t(pics.Image.size() / 512));
        disk.Image() = pics.Image;
        if (wiped)
            for (size_t at = 0; at + 512 <= disk.Image().size(); at += 512)
                if (std::equal(disk.Image().begin() + std::ptrdiff_t(at), disk.Image().begin() + std::ptrdiff_t(at) + 4,
                               "FILE"))
                    std::fill_n(disk.Image().begin() + std::ptrdiff_t(at), 1024, 0);
        disk.Scan({jpeg});
        TNTFSPartitionInfo p = VolumeCandidate(pics, wiped);
        TNTFSProcessor proc;
        const TNTFSPrtData& d = RunUpToRawFiles(proc, disk.Stream(), disk.Result(), p, true, 1 << 20);
        if (!wiped) ASSERT_GT(d.Files.size(), 20u);
        std::map<uint32_t, Bytes> placed = PlacedFiles(d, disk.Stream(), pics.Spc, pics.Clusters);
        for (const auto& [name, planted] : pics.Files) {
            SCOPED_TRACE(name);
            if (name == "p4.jpg" && !wiped) {
                // At the first cluster of photo.jpg: that file itself.
                EXPECT_EQ(placed.count(planted.Cluster), 0u);
                continue;
            }
            ASSERT_EQ(placed.count(planted.Cluster), 1u);
            EXPECT_TRUE(placed[planted.Cluster] == planted.Data);
        }
        // Every raw file lies under "Raw Files" in the JPEG group.
        ASSERT_NE(d.RawRoot, nullptr);
        EXPECT_EQ(d.RawRoot->GetName(), u"Raw Files");
        ASSERT_EQ(d.RawRoot->GetSubNodesCount(), 1);
        EXPECT_EQ(Utf16ToUtf8(d.RawRoot->GetSubNodes(0)->GetName()), jpeg->Description());
        EXPECT_EQ(d.RawRoot->GetSubNodes(0)->GetSubNodesCount(), int32_t(d.RawFiles.size()));
    }
}
