// Netpbm images: the header and raster reader, and files written by netpbm
// found in a scanned image with their exact length.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "RecognizerFixtures.h"
#include "support/TestSupport.h"
#include "engine/recognizers/RPPM.h"

using namespace rectest;

namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct TParseCase {
    const char* Name;
    Bytes Data;
    bool Complete;
    bool Failed;
    int64_t Position;  // bytes taken
    int64_t FileSize;  // predicted size
};

TEST(TPMParser, HeaderAndRasterRules) {
    Bytes p5 = Text("P5 2 2 255\n");
    for (int i = 0; i < 4; ++i) p5.push_back(uint8_t(i));
    p5.push_back('x');  // beyond the file
    Bytes p6wide = Text("P6\n1 1\n1000\n");
    p6wide.insert(p6wide.end(), {0x03, 0xE8, 0x00, 0x01, 0x00, 0x02});
    Bytes p6over = Text("P6\n1 1\n1000\n");
    p6over.insert(p6over.end(), {0x03, 0xE9});
    const TParseCase cases[] = {
        {"P5 complete after its fourth raster byte", p5, true, false, 15, 15},
        {"P4 predicts packed rows", Text("P4\n10 10\n"), false, false, 9, 9 + 20},
        {"P6 above 255 reads two bytes a sample", p6wide, true, false, 18, 12 + 6},
        {"P6 sample above the maximum", p6over, false, true, 14, 12 + 6},
        {"P2 completes on the whitespace after its last sample", Text("P2 2 1 9 3 4\nrest"), true, false, 13, 0},
        {"P2 waits for that whitespace", Text("P2 2 1 9 3 4"), false, false, 12, 0},
        {"P2 with a stray byte after its last sample", Text("P2 2 1 9 3 4x"), false, true, 13, 0},
        {"P2 sample above the maximum", Text("P2 1 1 9 10 "), false, true, 12, 0},
        {"comment between header numbers", Text("P3 1 #c\n 1 2 0 1 2 "), true, false, 19, 0},
        {"comment straight after the magic", Text("P3#c\n1 1 2 0 1 2 "), false, true, 3, 0},
        {"comment after the last header number of a text format", Text("P2 1 1 9 #c\n3 "), false, true, 10, 0},
        {"whitespace must follow the magic", Text("P21 1 9 3 "), false, true, 3, 0},
        {"width of 0", Text("P5 0 2 255\n"), false, true, 5, 0},
        {"number above 65536", Text("P5 65537 1 255\n"), false, true, 9, 0},
        {"65536 is still a number", Text("P5 65536 1 255\n"), false, false, 15, 15 + 65536},
        {"unknown magic", Text("P7 1 1 1\n"), false, true, 2, 0},
        {"plain bitmap digits need no separators", Text("P1\n3 2\n010\n101\n"), true, false, 15, 0},
        {"plain bitmap sample above 1", Text("P1\n3 1\n210\n"), false, true, 8, 0},
    };
    for (const TParseCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPMParser parser;
        parser.Parse(c.Data.data(), static_cast<int64_t>(c.Data.size()));
        EXPECT_EQ(parser.Complete(), c.Complete);
        EXPECT_EQ(parser.Failed(), c.Failed);
        EXPECT_EQ(parser.Position(), c.Position);
        EXPECT_EQ(parser.FileSize(), c.FileSize);
        // Once complete or failed, it takes nothing more.
        if (c.Complete || c.Failed) {
            EXPECT_FALSE(parser.Parse(c.Data.data(), 1));
            EXPECT_EQ(parser.Position(), c.Position);
        }
    }
}

TEST(TPMParser, FedInPiecesAsInOne) {
    const Bytes data = Text("P3\n# made by hand\n2 2\n255\n1 2 3 4 5 6 7 8 9 10 11 12\n");
    TPMParser whole, pieces;
    whole.Parse(data.data(), static_cast<int64_t>(data.size()));
    for (size_t i = 0; i < data.size(); ++i) pieces.Parse(data.data() + i, 1);
    EXPECT_TRUE(whole.Complete());
    EXPECT_TRUE(pieces.Complete());
    EXPECT_EQ(whole.Position(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(pieces.Position(), whole.Position());
}

// Places File at sector 3 of a zero-filled image of 256 sectors.
// A file at sector 3 of a 256-sector image.
Bytes ImageWith(const Bytes& File) { return rectest::ImageWith(File, 3, 256); }

TEST(PortablePixmapCheckers, NetpbmFilesFoundWithTheirLength) {
    QN_REQUIRE_TOOL("ppmmake");
    QN_REQUIRE_TOOL("pnmtoplainpnm");
    qntest::TempDir dir;
    TPPMImagesChecker ppm;
    TPGMImagesChecker pgm;
    TPBMImagesChecker pbm;
    struct TCase {
        const char* Command;  // writes out.pnm
        TRawFileChecker* Checker;
    };
    const TCase cases[] = {
        {"ppmmake rgb:10/80/f0 37 29", &ppm},
        {"ppmmake rgb:10/80/f0 37 29 | pnmtoplainpnm", &ppm},
        {"ppmmake rgb:10/80/f0 40 30 | pnmdepth 1000", &ppm},
        {"pgmmake 0.3 130 9", &pgm},
        {"pgmmake 0.3 13 9 | pnmtoplainpnm", &pgm},
        {"pbmmake -g 45 19", &pbm},
        {"pbmmake -g 45 19 | pnmtoplainpnm", &pbm},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Command);
        qntest::RunOrFail(std::string(c.Command) + " > " + qntest::ShellQuote(dir.File("out.pnm")));
        const Bytes file = qntest::ReadFileBytes(dir.File("out.pnm"));
        ASSERT_FALSE(file.empty());
        // A text file ends with the whitespace byte after its last sample;
        // any further whitespace is not taken.
        int64_t size = static_cast<int64_t>(file.size());
        if (file[1] <= '3') {
            size_t last = file.size();
            while (last > 0 && !std::isdigit(file[last - 1])) --last;
            size = static_cast<int64_t>(last) + 1;
        }
        // A binary file of several sectors, and text files, with the rest of
        // the image both as one buffer and as one sector per buffer.
        for (size_t block : {size_t(0), size_t(512)}) {
            auto found = ScanImageRuns(ImageWith(file), {&ppm, &pgm, &pbm}, 512, block);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].Description, c.Checker->Description());
            EXPECT_EQ(found[0].Start, 3u);
            EXPECT_EQ(found[0].FileSize, size);
            ASSERT_EQ(found[0].Runs.size(), 1u);
            EXPECT_EQ(found[0].Runs[0].Count, (size + 511) / 512);
        }
    }
}

TEST(PortablePixmapCheckers, CutAndBrokenFiles) {
    TPGMImagesChecker pgm;
    // A binary gray map cut short keeps the size its header predicts.
    Bytes p5 = Text("P5\n64 64\n255\n");
    const size_t whole = p5.size() + 64 * 64;
    p5.resize(2000, 7);
    auto found = ScanImageRuns(rectest::ImageWith(p5, 0, 4), {&pgm});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].FileSize, static_cast<int64_t>(whole));
    // A text file that never completes yields nothing.
    EXPECT_TRUE(ScanImageRuns(rectest::ImageWith(Text("P2 3 3 9 1 2 3"), 0, 4), {&pgm}).empty());
}

TEST(PortablePixmapCheckers, MagicInsideAFollowedFileDoesNotInterruptIt) {
    TPGMImagesChecker pgm;
    Bytes p5 = Text("P5\n40 40\n255\n");
    const size_t header = p5.size();
    p5.resize(header + 1600, 0x20);
    // The raster's second sector begins with the gray-map magic and a byte
    // that no header allows after it.
    p5[512] = 'P';
    p5[513] = '5';
    p5[514] = 'x';
    auto found = ScanImageRuns(ImageWith(p5), {&pgm}, 512, 512);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Start, 3u);
    EXPECT_EQ(found[0].FileSize, static_cast<int64_t>(p5.size()));
    ASSERT_EQ(found[0].Runs.size(), 1u);
    EXPECT_EQ(found[0].Runs[0].Count, 4u);
}

TEST(PortablePixmapCheckers, NewMagicEndsTheFollowedFile) {
    TPPMImagesChecker ppm;
    // A cut pixel map, then a whole one at the next sector.
    Bytes first = Text("P6\n100 100\n255\n");
    const size_t predicted = first.size() + 30000;
    first.resize(512, 1);
    Bytes second = Text("P6 1 1 255\n");
    second.insert(second.end(), {1, 2, 3});
    Bytes image = rectest::ImageWith(first, 0, 8);
    std::copy(second.begin(), second.end(), image.begin() + 512);
    auto found = ScanImageRuns(image, {&ppm});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].Start, 0u);
    EXPECT_EQ(found[0].FileSize, static_cast<int64_t>(predicted));
    EXPECT_EQ(found[1].Start, 1u);
    EXPECT_EQ(found[1].FileSize, static_cast<int64_t>(second.size()));
}

}  // namespace
