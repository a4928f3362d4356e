// A disk-sized buffer holding compound documents, TIFF, JPEG and camera raw
// files at random sectors, walked sector by sector through the signature
// identification: every file comes back with its start and its length, and
// nothing else is found, between zeros with the photo recognisers alone and
// in random noise with every registered recogniser.
#include <gtest/gtest.h>

#include <random>

#include "RecognizerFixtures.h"
#include "engine/recognizers/OleDoc.h"
#include "engine/recognizers/QnRawRecovery.h"
#include "engine/recognizers/RCanonCRW.h"
#include "engine/recognizers/RFujiRAF.h"
#include "engine/recognizers/RJPG.h"
#include "engine/recognizers/RMinoltaMRW.h"
#include "engine/recognizers/RTIFFFiles.h"
#include "engine/recognizers/RX3F.h"
#include "support/TestSupport.h"

namespace {

using rectest::Bytes;
using rectest::TFound;

TEST(PhotoCarving, EveryFileIsFoundWithItsStartAndLength) {
    QN_REQUIRE_TOOL("python3");
    QN_REQUIRE_TOOL("convert");
    QN_REQUIRE_TOOL("exiftool");
    qntest::TempDir dir;
    const Bytes tiff = rectest::MakeWithTool(dir.Path(), "convert -size 60x40 gradient:red-blue -compress none a.tif", "a.tif");
    const Bytes jfif = rectest::MakeWithTool(dir.Path(), "convert -size 160x120 plasma:fractal -seed 9 p.jpg", "p.jpg");
    const Bytes exif = rectest::MakeWithTool(
        dir.Path(), "cp p.jpg e.jpg && exiftool -q -overwrite_original -Make=NIKON -Model=D70 e.jpg", "e.jpg");
    struct TFile {
        const char* Description;
        Bytes Data;
        // Length the scan should report; 0 stands for the length of Data, filled in when the
        // expected list is built.
        int64_t Size;
    };
    // The TIFF recogniser reports an even length, so an odd file counts one byte more: 7347 bytes
    // would be expected as 7348, while 7348 stays as it is.
    const int64_t tiffSize = static_cast<int64_t>(tiff.size() + (tiff.size() & 1));
    std::vector<TFile> files = {
        {"Compound Storage files", rectest::BuildCompoundDoc("doc"), 0},
        {"Compound Storage files", rectest::BuildCompoundDoc("xls"), 0},
        {"Compound Storage files", rectest::BuildCompoundDoc("ppt"), 0},
        {"TIFF Images", tiff, tiffSize},
        {"JPEG images", jfif, 0},
        {"Digital photos (EXIF JPEG)", exif, 0},
        {"Canon CRW images", rectest::MakeCrw(700419), 0},
        {"Fuji Raw File (RAF) images", rectest::MakeRaf(148, 3000, 40000), 0},
        {"Minolta MRW images", rectest::MakeMrw(120, 90, 12, 300), 0},
        {"X3F image files", rectest::MakeX3f(6000), 0},
    };
    // Files in random order at random sectors, each after the previous one.
    std::mt19937 gen(20240607);
    // The shuffle, the noise and the gaps all draw from the same generator in this order, so
    // moving one of them changes the layout of the whole image. The expected list is built from
    // the same draws and follows along.
    std::shuffle(files.begin(), files.end(), gen);
    Bytes zeros(4 * 1024 * 1024, 0);
    Bytes noise(zeros.size());
    for (uint8_t& b : noise) b = static_cast<uint8_t>(gen());
    std::vector<TFound> expected;
    // Holds pointers into the elements of files, so that vector must not be reordered or resized
    // from here on.
    std::vector<std::pair<size_t, const Bytes*>> placed;
    size_t sector = 1;
    for (TFile& f : files) {
        // The gap is 1 to 300 sectors, so the first file starts somewhere from sector 2 to 301 and
        // two files never touch.
        sector += 1 + gen() % 300;
        // Stops the test before a file would be copied past the end of the image, which has the
        // size of zeros.
        ASSERT_LE(sector * 512 + f.Data.size(), zeros.size());
        placed.push_back({sector, &f.Data});
        const int64_t size = f.Size ? f.Size : static_cast<int64_t>(f.Data.size());
        // The RAF and MRW files are expected with a beginning and a length only; the other formats
        // come back with a run list. The choice is made by searching the description, so a renamed
        // description changes the expected kind.
        const bool oneRun = std::string(f.Description).find("RAF") == std::string::npos &&
                            std::string(f.Description).find("MRW") == std::string::npos;
        expected.push_back({f.Description, static_cast<uint32_t>(sector), oneRun ? rikRunListAndLength
                                                                                 : rikBeginningAndLength, size});
        // Rounds up to whole sectors: a file of 513 bytes takes two, so the next one cannot start
        // in its last sector.
        sector += (f.Data.size() + 511) / 512;
    }
    // The lists are compared element by element, so the expected one has to be in the order of the
    // scan's result, whatever order the files were shuffled into.
    std::sort(expected.begin(), expected.end());
    TOleDocChecker ole;
    TTIFFChecker tiffChecker;
    TJPEGChecker jpeg;
    TEXIFChecker photo;
    TCanonCRWChecker crw;
    TFujiRAFChecker raf;
    TMinoltaMRWChecker mrw;
    TX3FPhotosChecker x3f;
    const std::vector<TRawFileChecker*> photos = {&ole, &crw, &tiffChecker, &jpeg, &photo, &raf, &mrw, &x3f};
    // Fill and Checkers are references, so the buffers and the photo list must outlive this table.
    struct TBackground {
        const char* Name;
        const Bytes& Fill;
        const std::vector<TRawFileChecker*>& Checkers;
    } backgrounds[] = {{"zeros, photo recognisers", zeros, photos},
                       {"noise, every recogniser", noise, RawFileCheckers()}};
    for (const TBackground& b : backgrounds) {
        SCOPED_TRACE(b.Name);
        // Each background gets its own copy to lay the files into. The rest of a file's last
        // sector keeps the background, so in the second round noise follows directly after the
        // file's last byte and must not change the length found.
        Bytes image = b.Fill;
        for (const auto& [at, data] : placed) std::copy(data->begin(), data->end(), image.begin() + at * 512);
        // Read ahead in blocks of 64 KiB, as the whole-disk scan does.
        EXPECT_EQ(rectest::ScanImage(image, b.Checkers, 512, 65536), expected);
    }
}

}  // namespace
