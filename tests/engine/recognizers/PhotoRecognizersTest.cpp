// TIFF, JPEG and EXIF photos made by real tools, and the TIFF walker's limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "RecognizerFixtures.h"
#include "engine/base/QnStreams64.h"
#include "engine/recognizers/RJPG.h"
#include "engine/recognizers/RTIFFFiles.h"
#include "support/TestSupport.h"

namespace {

// One directory of strip arrays that all name the same 128 KiB and whose next
// directory is itself: the walk parses it once and its reads stay bounded,
// instead of re-reading every array for every entry of every repetition.
TEST(TIFFParser, CraftedDirectoriesCostABoundedRead) {
    constexpr uint32_t kEntries = 1022;
    const uint32_t data = 8 + 2 + 12 * kEntries + 4;
    rectest::TByteBuilder b(data + 32768 * 4);
    b.Text(0, "II*").U8(3, 0).U32(4, 8).U16(8, kEntries);
    for (uint32_t i = 0; i < kEntries; ++i) {
        const size_t at = 10 + 12 * i;
        b.U16(at, i % 2 == 0 ? 273 : 279).U16(at + 2, 4).U32(at + 4, 32768).U32(at + 8, data);
    }
    b.U32(10 + 12 * kEntries, 8);
    rectest::TCountingStream stream(b.Get());
    TTIFFParser parser(&stream, 0, 0);
    parser.Parse();
    EXPECT_LT(stream.Taken, int64_t(64) << 20);
}

using rectest::Bytes;
using rectest::Place;
using rectest::TByteBuilder;

int64_t Size(const Bytes& b) { return static_cast<int64_t>(b.size()); }

TEST(TIFFChecker, PicturesOfImageMagickAreFoundWithTheirLength) {
    QN_REQUIRE_TOOL("convert");
    QN_REQUIRE_TOOL("exiftool");
    qntest::TempDir dir;
    struct TCase {
        const char* Command;
        const char* Name;
        int32_t SubType;
    };
    for (TCase c : {TCase{"convert -size 64x48 gradient:red-blue -compress none le.tif", "le.tif", -1},
                    TCase{"convert -size 90x70 plasma:fractal -seed 3 -endian MSB -compress lzw be.tif", "be.tif", -1},
                    TCase{"convert -size 40x30 gradient: ph.tif && exiftool -q -overwrite_original -Make=Canon "
                          "-Model='Canon EOS' ph.tif",
                          "ph.tif", tiffGenericPhoto}}) {
        SCOPED_TRACE(c.Name);
        const Bytes file = rectest::MakeWithTool(dir.Path(), c.Command, c.Name);
        TTIFFChecker checker;
        auto found = rectest::ScanImage(Place(file, 3, file.size() + 8192), {&checker});
        ASSERT_EQ(found.size(), 1u) << rectest::ToString(found);
        EXPECT_EQ(found[0].Beginning, 3u);
        EXPECT_EQ(found[0].Kind, rikRunListAndLength);
        // A generic TIFF of odd length is sized one byte longer.
        EXPECT_EQ(found[0].FileSize, Size(file) + (c.SubType < 0 ? (Size(file) & 1) : 0));
        TMemoryStream64 stream(file);
        WideString name;
        EXPECT_EQ(checker.DetermineSubType(&stream, name), c.SubType);
    }
}

// A little-endian TIFF: one directory at 8 of the entries given, then data.
Bytes MakeTiff(const std::vector<std::array<uint32_t, 4>>& entries, uint32_t next = 0, size_t size = 4096) {
    TByteBuilder b(size);
    b.Text(0, "II").U16(2, 42).U32(4, 8).U16(8, static_cast<uint16_t>(entries.size()));
    size_t at = 10;
    for (const auto& e : entries) {
        b.U16(at, static_cast<uint16_t>(e[0])).U16(at + 2, static_cast<uint16_t>(e[1])).U32(at + 4, e[2]).U32(at + 8, e[3]);
        at += 12;
    }
    b.U32(at, next);
    return b;
}

TEST(TIFFParser, SizesTypesAndLimits) {
    struct TCase {
        const char* What;
        Bytes File;
        TTIFFFileType Type;
        int64_t Size;
    };
    const std::vector<TCase> cases = {
        {"strips", MakeTiff({{256, 3, 1, 10}, {273, 4, 1, 1000}, {279, 4, 1, 2001}}), tiffGeneric, 3002},
        // Overlapping strips are left out: the directory alone sizes the file.
        {"overlap", TByteBuilder(0)
                        .Put(0, MakeTiff({{273, 4, 2, 100}, {279, 4, 2, 200}}))
                        .U32(100, 1000).U32(104, 1500).U32(200, 600).U32(204, 100),
         tiffGeneric, 208},
        {"self loop", MakeTiff({{273, 4, 1, 1000}, {279, 4, 1, 2000}}, 8), tiffGeneric, 3000},
        {"odd dng", MakeTiff({{50706, 1, 4, 0x00000401}, {273, 4, 1, 1000}, {279, 4, 1, 2001}}), tiffDNG, 3002},
        {"odd nef", MakeTiff({{271, 2, 6, 200}, {330, 4, 1, 300}, {37398, 1, 4, 1}, {273, 4, 1, 1000},
                              {279, 4, 1, 2001}}),
         tiffNEF, 3001},
        {"jpeg length only", MakeTiff({{514, 4, 1, 5000}, {273, 4, 1, 1000}, {279, 4, 1, 2000}}), tiffGeneric, 0},
        {"1024 entries", MakeTiff(std::vector<std::array<uint32_t, 4>>(1024, {273, 4, 1, 100}), 0, 20000),
         tiffGeneric, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Bytes file = c.File;
        if (std::string(c.What) == "odd nef") {
            TByteBuilder b(0);
            b.Put(0, file).Text(200, "NIKON");
            // The sub-directory at 300: no entries, no next.
            b.U16(300, 0).U32(302, 0);
            file = b;
        }
        TMemoryStream64 stream(file);
        TTIFFParser parser(&stream, 0, 0);
        parser.Parse();
        EXPECT_EQ(parser.FileType(), c.Type);
        EXPECT_EQ(parser.MaxFileSize(), c.Size);
    }
}

TEST(TIFFParser, ChainOfManyDirectoriesStopsAfterTheLimit) {
    // 300 directories, each pointing to the next and each one reaching further.
    TByteBuilder b(300 * 32 + 16);
    b.Text(0, "II").U16(2, 42).U32(4, 8);
    for (uint32_t i = 0; i < 300; ++i) {
        const uint32_t at = 8 + 32 * i;
        b.U16(at, 1).U16(at + 2, 256).U16(at + 4, 3).U32(at + 6, 1).U32(at + 10, 1).U32(at + 14, at + 32);
    }
    TMemoryStream64 stream(b);
    TTIFFParser parser(&stream, 0, 0);
    parser.Parse();
    EXPECT_EQ(parser.MaxFileSize(), 8 + 32 * 255 + 12 + 6);
}

TEST(TIFFParser, HeaderWithOddOrSmallDirectoryOffsetIsRefused) {
    for (uint32_t first : {7u, 9u, 4u}) {
        Bytes file = MakeTiff({{273, 4, 1, 100}, {279, 4, 1, 100}});
        TByteBuilder b(0);
        b.Put(0, file).U32(4, first);
        TMemoryStream64 stream(b);
        TTIFFParser parser(&stream, 0, 0);
        parser.Parse();
        EXPECT_EQ(parser.FileType(), tiffCorrupted) << first;
        TTIFFChecker checker;
        EXPECT_TRUE(rectest::ScanImage(Place(b, 0, 8192), {&checker}).empty());
    }
}

TEST(TIFFChecker, DngNameComesWithTheDngExtension) {
    TByteBuilder b(0);
    b.Put(0, MakeTiff({{50706, 1, 4, 0x00000401}, {50827, 2, 13, 400}, {273, 4, 1, 1000}, {279, 4, 1, 2000}}));
    b.Text(400, "IMG_0042.CR2");
    TMemoryStream64 stream(b);
    TTIFFChecker checker;
    WideString name;
    EXPECT_EQ(checker.DetermineSubType(&stream, name), tiffDNG);
    EXPECT_EQ(name, u"IMG_0042.dng");
}

// ---- JPEG ----

TEST(JPEGCheckers, PhotosOfImageMagickAndExifToolGoToTheirChecker) {
    QN_REQUIRE_TOOL("convert");
    QN_REQUIRE_TOOL("exiftool");
    qntest::TempDir dir;
    const Bytes jfif = rectest::MakeWithTool(dir.Path(), "convert -size 200x150 plasma:fractal -seed 5 p.jpg", "p.jpg");
    const Bytes exif = rectest::MakeWithTool(
        dir.Path(), "cp p.jpg e.jpg && exiftool -q -overwrite_original -Make=Canon -Model='Canon EOS 5D' e.jpg", "e.jpg");
    ASSERT_GT(jfif.size(), 2000u);
    TJPEGChecker jpeg;
    TEXIFChecker photo;
    Bytes image(256 * 1024, 0);
    std::copy(jfif.begin(), jfif.end(), image.begin() + 7 * 512);
    std::copy(exif.begin(), exif.end(), image.begin() + 200 * 512);
    auto found = rectest::ScanImage(image, {&jpeg, &photo});
    ASSERT_EQ(found.size(), 2u) << rectest::ToString(found);
    EXPECT_EQ(found[0], (rectest::TFound{"JPEG images", 7, rikRunListAndLength, Size(jfif)}));
    EXPECT_EQ(found[1], (rectest::TFound{"Digital photos (EXIF JPEG)", 200, rikRunListAndLength, Size(exif)}));
}

struct TParsed {
    int64_t Size;
    bool Dropped;
    bool Ok;
    bool operator==(const TParsed&) const = default;
};

// Feeds the data in two blocks cut at Cut, the second one fed in pieces of
// at most Step bytes.
TParsed Parse(const Bytes& data, size_t Cut, size_t Step) {
    TJPEGParser parser(0, 0);
    parser.ProcessData(data.data(), static_cast<int64_t>(Cut));
    for (size_t i = Cut; i < data.size(); i += Step)
        parser.ProcessData(data.data() + i, static_cast<int64_t>(std::min(Step, data.size() - i)));
    return {parser.LastOkSize(), parser.Dropped(), parser.Dropped() && parser.FileOk()};
}

TEST(JPEGParser, ScanDataMarkers) {
    const Bytes head = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x11, 0x22, 0xFF, 0xDA, 0x00, 0x02};
    struct TCase {
        const char* What;
        Bytes Scan;
        TParsed Want;
    };
    const std::vector<TCase> cases = {
        {"restart and stuffing", {0x01, 0xFF, 0x00, 0x02, 0xFF, 0xD3, 0x03, 0xFF, 0xD9}, {12 + 9, true, true}},
        {"table after scan", {0x01, 0xFF, 0xC4, 0x00, 0x03, 0x00, 0xFF, 0xD9}, {12 + 8, true, true}},
        {"second start", {0x01, 0xFF, 0xD8, 0xFF, 0xD9}, {13, true, false}},
        {"bad length", {0x01, 0xFF, 0xC4, 0x00, 0x01, 0xFF, 0xD9}, {15, true, false}},
        {"fill byte", {0x01, 0xFF, 0xFF, 0xD9}, {13, true, false}},
        // Data that ends inside the scan is good only up to the scan's marker.
        {"ends on a restart marker", {0x01, 0x7A, 0x06, 0xFF, 0xD0}, {10, false, false}},
        {"ends on stuffing", {0x01, 0xFF, 0x00}, {10, false, false}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Bytes data = head;
        data.insert(data.end(), c.Scan.begin(), c.Scan.end());
        EXPECT_EQ(Parse(data, data.size(), 1), c.Want);
        // Where the blocks are cut never changes the answer.
        for (size_t cut = 0; cut < data.size(); ++cut) {
            SCOPED_TRACE(cut);
            EXPECT_EQ(Parse(data, cut, data.size()), c.Want);
        }
        EXPECT_EQ(Parse(data, 0, 3), c.Want);
    }
}

TEST(JPEGCheckers, FirstApplicationSegmentDecidesExif) {
    // JFIF, then an APP1 that is not EXIF, then an EXIF one: not a photo.
    TByteBuilder b(512);
    b.U8(0, 0xFF).U8(1, 0xD8).U8(2, 0xFF).U8(3, 0xE0).U8(4, 0).U8(5, 16).Text(6, "JFIF");
    b.U8(20, 0xFF).U8(21, 0xE1).U8(22, 0).U8(23, 8).Text(24, "http");
    b.U8(30, 0xFF).U8(31, 0xE1).U8(32, 0).U8(33, 16).Text(34, "Exif");
    TPhotoMarkerType type;
    EXPECT_LT(FindPhotoMarker(b.Get().data(), 512, type), 0);
    b.Text(24, "Exif").U8(28, 0).U8(29, 0);
    EXPECT_EQ(FindPhotoMarker(b.Get().data(), 512, type), 30);
    EXPECT_EQ(type, pmtExif);
}

TEST(JPEGCheckers, ExifPhotoWhoseTiffReachesBeyondTheEndMarker) {
    // A photo of two sectors whose TIFF thumbnail lies 3000 bytes further.
    TByteBuilder b(4096);
    b.U8(0, 0xFF).U8(1, 0xD8).U8(2, 0xFF).U8(3, 0xE1).U8(4, 0).U8(5, 60).Text(6, "Exif");
    const size_t t = 12;
    b.Text(t, "II").U16(t + 2, 42).U32(t + 4, 8).U16(t + 8, 2);
    b.U16(t + 10, 513).U16(t + 12, 4).U32(t + 14, 1).U32(t + 18, 3000);
    b.U16(t + 22, 514).U16(t + 24, 4).U32(t + 26, 1).U32(t + 30, 500);
    b.U32(t + 34, 0);
    b.U8(64, 0xFF).U8(65, 0xDA).U8(66, 0).U8(67, 2);
    b.U8(700, 0xFF).U8(701, 0xD9);
    TEXIFChecker photo;
    auto found = rectest::ScanImage(Place(b, 1, 16384), {&photo});
    ASSERT_EQ(found.size(), 1u) << rectest::ToString(found);
    EXPECT_EQ(found[0].FileSize, 3500);
}

TEST(PhotoUnits, RegisterOnce) {
    InitializeRTIFFFiles();
    InitializeRTIFFFiles();
    InitializeRJPG();
    EXPECT_NE(FindCheckerByClass<TTIFFChecker>(), nullptr);
    EXPECT_EQ(FindCheckerByDescription("Canon RAW Photos (CR2)"), FindCheckerByClass<TTIFFChecker>());
    EXPECT_NE(FindCheckerByClass<TEXIFChecker>(), FindCheckerByClass<TJPEGChecker>());
    EXPECT_TRUE(IsExtInList(".tiff", FindCheckerByClass<TTIFFChecker>()->ExtList()));
}

}  // namespace
