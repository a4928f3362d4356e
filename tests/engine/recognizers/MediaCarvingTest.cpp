// Carving: media files written by real tools, laid at random sector offsets
// into a few megabytes of noise, are found by the signature identification
// with their true start and length, and nothing else is.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "RecognizerFixtures.h"
#include "engine/recognizers/RISOMedia.h"
#include "engine/recognizers/RInDesign.h"
#include "engine/recognizers/RMP3.h"
#include "engine/recognizers/RPPM.h"
#include "support/TestSupport.h"

using namespace rectest;

namespace {

struct TPlaced {
    std::string Description;
    Bytes File;
    int64_t Size;  // the length the recogniser reports
    uint32_t Sector = 0;
};

TEST(MediaCarving, FilesAtRandomSectorsOfNoise) {
    for (const char* tool : {"ffmpeg", "lame", "id3v2", "opj_compress", "pgmnoise", "ppmmake", "pbmmake"})
        QN_REQUIRE_TOOL(tool);
    qntest::TempDir dir;
    auto make = [&](const std::string& command, const char* name) {
        qntest::RunOrFail(command + " " + qntest::ShellQuote(dir.File(name)) + " > /dev/null");
        return qntest::ReadFileBytes(dir.File(name));
    };
    auto sh = [&](const std::string& command, const char* name) {
        qntest::RunOrFail(command + " > " + qntest::ShellQuote(dir.File(name)));
        return qntest::ReadFileBytes(dir.File(name));
    };
    const std::string video = "ffmpeg -v error -y -f lavfi -i testsrc=d=2:s=320x240:r=25 -pix_fmt yuv420p";
    sh("pgmnoise 200 150", "n.pgm");
    const std::string opj = "opj_compress -i " + qntest::ShellQuote(dir.File("n.pgm")) + " -t 64,64 -o";
    make("ffmpeg -v error -y -f lavfi -i sine=d=2 " + qntest::ShellQuote(dir.File("s.wav")) + " && lame --quiet " +
             qntest::ShellQuote(dir.File("s.wav")),
         "s.mp3");
    qntest::RunOrFail("id3v2 -2 -t Carved " + qntest::ShellQuote(dir.File("s.mp3")));

    std::vector<TPlaced> files = {
        {"ISO Media Files", make(video, "a.mp4"), 0},
        {"ISO Media Files", make(video, "b.mov"), 0},
        {"ISO Media Files", make(opj, "c.jp2"), 0},
        {"JPEG 2000 Images (J2K)", make(opj, "d.j2k"), 0},
        {"MP3 Audio", qntest::ReadFileBytes(dir.File("s.mp3")), 0},
        {"Portable Pixel Map (PPM) images", sh("ppmmake rgb:20/40/60 150 100", "e.ppm"), 0},
        {"Portable Gray Map (PGM) images", qntest::ReadFileBytes(dir.File("n.pgm")), 0},
        {"Portable Bitmap (PBM) images", sh("pbmmake -g 300 200", "f.pbm"), 0},
        {"Adobe InDesign Book", MakeInDesign("BOOKBOOK", 40), 0},
        {"Adobe InDesign Document", MakeInDesign("DOCUMENT", 25), 0},
    };
    for (TPlaced& f : files) f.Size = static_cast<int64_t>(f.File.size());

    // Noise, with each file at a random sector after a random gap.
    std::mt19937 gen(20261216);
    Bytes image = qntest::RandomBytes(4 << 20, 99);
    const uint32_t sectors = uint32_t(image.size() / 512);
    uint32_t next = 1 + gen() % 64;
    for (TPlaced& f : files) {
        f.Sector = next;
        ASSERT_LE(size_t(f.Sector) * 512 + f.File.size(), image.size());
        std::copy(f.File.begin(), f.File.end(), image.begin() + size_t(f.Sector) * 512);
        // The rest of the last sector stays zero, as a file system leaves it.
        const size_t end = size_t(f.Sector) * 512 + f.File.size();
        std::fill(image.begin() + end, image.begin() + (end + 511) / 512 * 512, 0);
        next = uint32_t((end + 511) / 512) + 1 + gen() % 300;
    }
    ASSERT_LT(next, sectors);

    TISOMediaChecker iso;
    TJPEG2000KChecker j2k;
    TMP3Checker mp3;
    TPPMImagesChecker ppm;
    TPGMImagesChecker pgm;
    TPBMImagesChecker pbm;
    TAdobeInDesignDocument document;
    TAdobeInDesignLibrary library;
    TAdobeInDesignBook book;
    // As the whole-disk scan reads: blocks of 64 KB, each sector seeing the rest of its block.
    auto found = ScanImageRuns(image, {&iso, &j2k, &mp3, &ppm, &pgm, &pbm, &document, &library, &book}, 512, 65536);
    std::string got;
    for (const TFoundRuns& f : found)
        got += f.Description + " at " + std::to_string(f.Start) + " size " + std::to_string(f.FileSize) + "\n";
    ASSERT_EQ(found.size(), files.size()) << got;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].Description);
        EXPECT_EQ(found[i].Description, files[i].Description);
        EXPECT_EQ(found[i].Start, files[i].Sector);
        EXPECT_EQ(found[i].FileSize, files[i].Size);
        // The runs hold the file's sectors, in order and no others.
        std::vector<uint32_t> expected;
        for (uint32_t s = 0; s < (files[i].Size + 511) / 512; ++s) expected.push_back(files[i].Sector + s);
        EXPECT_EQ(RunSectors(found[i]), expected);
    }
}

}  // namespace
