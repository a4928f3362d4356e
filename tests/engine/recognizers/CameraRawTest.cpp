// Camera raw files that are not TIFF-based, built from their layouts.
#include <gtest/gtest.h>

#include "RecognizerFixtures.h"
#include "engine/base/QnStreams64.h"
#include "engine/recognizers/RCanonCRW.h"
#include "engine/recognizers/RFujiRAF.h"
#include "engine/recognizers/RMinoltaMRW.h"
#include "engine/recognizers/RX3F.h"

namespace {

using rectest::Bytes;
using rectest::Place;
using rectest::TFound;

TEST(CanonCRWChecker, EndIsFoundInTheSectorOrAcrossTwo) {
    // Sizes whose closing offset lies inside a sector and across a boundary.
    for (uint32_t size : {700001u, 700419u, 700418u, 700930u}) {
        for (bool be : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (be ? " MM" : " II"));
            const Bytes file = rectest::MakeCrw(size, be);
            TCanonCRWChecker checker;
            auto found = rectest::ScanImage(Place(file, 9, size + 16 * 512), {&checker});
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0], (TFound{"Canon CRW images", 9, rikRunListAndLength, size}));
            TMemoryStream64 stream(file);
            EXPECT_EQ(checker.ExtractFileName(&stream), u"CRW_0001.CRW");
        }
    }
}

TEST(CanonCRWChecker, SmallFileIsReportedFromItsStartOnly) {
    TCanonCRWChecker checker;
    Bytes image = Place(rectest::MakeCrw(300000), 0, 1100 * 1024);
    const Bytes second = rectest::MakeCrw(660000);
    std::copy(second.begin(), second.end(), image.begin() + 600 * 512);
    auto found = rectest::ScanImage(image, {&checker});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (TFound{"Canon CRW images", 0, rikBeginningOnly, 0}));
    EXPECT_EQ(found[1], (TFound{"Canon CRW images", 600, rikRunListAndLength, 660000}));
}

TEST(CanonCRWChecker, OptionalDataCheck) {
    rectest::TByteBuilder b(4096);
    b.Text(100, "CANON OPTIONAL DATA").U32BE(124, 1000).Text(100 + 1000 + 28, "CANON OPTIONAL DATA");
    TMemoryStream64 stream(b);
    stream.SetPosition(17);
    int64_t size = 0;
    EXPECT_TRUE(CheckForCanonOptionalData(&stream, size, 100));
    EXPECT_EQ(size, 1092);
    EXPECT_EQ(stream.GetPosition(), 17);
    EXPECT_FALSE(CheckForCanonOptionalData(&stream, size, 0));
    EXPECT_FALSE(CheckForCanonOptionalData(&stream, size, 101));
}

// Optional data after the file's end grows its size; the run must still
// cover every byte of the size, also when the data crosses into a sector
// that the grown end's remainder alone would not name.
TEST(CanonCRWChecker, RunCoversTheOptionalData) {
    struct TCase {
        uint32_t Size;  // of the CRW before the optional data
        uint32_t L;     // the optional data's length field
    };
    for (const TCase& c : {TCase{700404, 8}, TCase{700404, 400}, TCase{700001, 8}}) {
        SCOPED_TRACE(std::to_string(c.Size) + " " + std::to_string(c.L));
        rectest::TByteBuilder b(0);
        b.Put(0, rectest::MakeCrw(c.Size));
        b.Text(c.Size, "CANON OPTIONAL DATA").U32BE(c.Size + 24, c.L).Text(c.Size + c.L + 28, "CANON OPTIONAL DATA");
        const uint64_t grown = uint64_t(c.Size) + c.L + 92;
        TCanonCRWChecker checker;
        auto found = rectest::ScanImageRuns(Place(b.Get(), 4, grown + 16 * 512), {&checker});
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].FileSize, int64_t(grown));
        const std::vector<uint32_t> sectors = rectest::RunSectors(found[0]);
        // Every byte of the size, and at most the 4 bytes after it.
        EXPECT_GE(sectors.size() * 512, grown);
        EXPECT_LE(sectors.size() * 512, grown + 4 + 511);
        EXPECT_EQ(sectors.front(), 4u);
    }
}

TEST(FujiRAFChecker, SizeFromTheHeaderAndRefusals) {
    TFujiRAFChecker checker;
    const Bytes file = rectest::MakeRaf(148, 2000, 30000);
    EXPECT_EQ(rectest::ScanImage(Place(file, 4, 64 * 1024), {&checker}),
              (std::vector<TFound>{{"Fuji Raw File (RAF) images", 4, rikBeginningAndLength, 32148}}));
    // A preview offset that does not show FF D8 inside the first sector.
    for (uint32_t jpeg : {600u, 511u}) {
        Bytes bad = rectest::MakeRaf(148, 2000, 30000);
        rectest::TByteBuilder b(0);
        b.Put(0, bad).U32BE(84, jpeg);
        EXPECT_TRUE(rectest::ScanImage(Place(b, 0, 64 * 1024), {&checker}).empty()) << jpeg;
    }
}

TEST(MinoltaMRWChecker, SizeFromTheDimensionsAndRefusals) {
    TMinoltaMRWChecker checker;
    EXPECT_EQ(rectest::ScanImage(Place(rectest::MakeMrw(100, 80, 12, 200), 2, 64 * 1024), {&checker}),
              (std::vector<TFound>{{"Minolta MRW images", 2, rikBeginningAndLength, 12208}}));
    struct TCase {
        uint16_t W, H;
        uint8_t D;
        uint32_t L;
    };
    for (TCase c : {TCase{100, 80, 11, 200}, TCase{20001, 2, 8, 200}, TCase{10, 10, 8, 70000}}) {
        rectest::TByteBuilder b(0);
        b.Put(0, rectest::MakeMrw(10, 10, 8, 200)).U32BE(4, c.L).U8(24, c.W >> 8).U8(25, c.W & 0xFF).U8(32, c.D);
        b.Resize(1024);
        EXPECT_TRUE(rectest::ScanImage(Place(b, 0, 64 * 1024), {&checker}).empty()) << c.W << " " << int(c.D);
    }
}

TEST(X3FPhotosChecker, DirectoryEndsTheFile) {
    TX3FPhotosChecker checker;
    for (uint32_t dir : {4000u, 1528u, 1532u}) {
        const Bytes file = rectest::MakeX3f(dir);
        SCOPED_TRACE(dir);
        EXPECT_EQ(rectest::ScanImage(Place(file, 3, 64 * 1024), {&checker}),
                  (std::vector<TFound>{{"X3F image files", 3, rikRunListAndLength, dir + 40}}));
    }
    // 101 entries stop the follow: the file is kept from its start only.
    EXPECT_EQ(rectest::ScanImage(Place(rectest::MakeX3f(4000, 101), 0, 64 * 1024), {&checker}),
              (std::vector<TFound>{{"X3F image files", 0, rikBeginningOnly, 0}}));
    // An entry whose data lies beyond the directory ends the file right after it.
    rectest::TByteBuilder b(0);
    b.Put(0, rectest::MakeX3f(4000)).U32(4012, 9000);
    EXPECT_EQ(rectest::ScanImage(Place(b, 0, 64 * 1024), {&checker}),
              (std::vector<TFound>{{"X3F image files", 0, rikRunListAndLength, 4040}}));
}

TEST(CameraRawUnits, RegisterOnce) {
    InitializeRCanonCRW();
    InitializeRFujiRAF();
    InitializeRMinoltaMRW();
    InitializeRX3F();
    InitializeRX3F();
    EXPECT_NE(FindCheckerByClass<TCanonCRWChecker>(), nullptr);
    EXPECT_NE(FindCheckerByDescription("Fuji Raw File (RAF) images"), nullptr);
    EXPECT_NE(FindCheckerByDescription("Minolta MRW images"), nullptr);
    EXPECT_NE(FindCheckerByDescription("X3F image files"), nullptr);
}

}  // namespace
