// TIFF, JPEG and EXIF photos made by real tools, and the TIFF walker's limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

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
    // Just under the 1024 entries that get no size in SizesTypesAndLimits, so the directory is as
    // large as it can usefully be. With it the strip data starts at 8 + 2 + 12 * 1022 + 4 = 12278.
    constexpr uint32_t kEntries = 1022;
    const uint32_t data = 8 + 2 + 12 * kEntries + 4;
    rectest::TByteBuilder b(data + 32768 * 4);
    // The asterisk is 42, the TIFF magic number, and the zero after it completes the little-endian
    // 16-bit value. The first directory is at 8.
    b.Text(0, "II*").U8(3, 0).U32(4, 8).U16(8, kEntries);
    for (uint32_t i = 0; i < kEntries; ++i) {
        const size_t at = 10 + 12 * i;
        // Entries alternate between strip offsets (273) and strip byte counts (279). Each is an
        // array of 32768 four-byte values, 128 KiB, and they all lie at the same place.
        b.U16(at, i % 2 == 0 ? 273 : 279).U16(at + 2, 4).U32(at + 4, 32768).U32(at + 8, data);
    }
    // The next-directory field names offset 8 again, so a walk that does not remember where it has
    // been would never end.
    b.U32(10 + 12 * kEntries, 8);
    rectest::TCountingStream stream(b.Get());
    TTIFFParser parser(&stream, 0, 0);
    parser.Parse();
    // Reading the array once for each entry would take 1022 * 128 KiB, nearly 128 MiB, so the
    // limit of 64 MiB already fails a single pass that reads them all.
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
    // A sub-type of -1 means a plain TIFF. Only the last picture is given a maker and a model, and
    // that makes it a generic photo.
    for (TCase c : {TCase{"convert -size 64x48 gradient:red-blue -compress none le.tif", "le.tif", -1},
                    TCase{"convert -size 90x70 plasma:fractal -seed 3 -endian MSB -compress lzw be.tif", "be.tif", -1},
                    TCase{"convert -size 40x30 gradient: ph.tif && exiftool -q -overwrite_original -Make=Canon "
                          "-Model='Canon EOS' ph.tif",
                          "ph.tif", tiffGenericPhoto}}) {
        SCOPED_TRACE(c.Name);
        const Bytes file = rectest::MakeWithTool(dir.Path(), c.Command, c.Name);
        TTIFFChecker checker;
        // The picture starts at sector 3, byte 1536, and the image is 8192 bytes longer than the
        // file, so data follows its end and the length cannot simply come from the end of the
        // image.
        auto found = rectest::ScanImage(Place(file, 3, file.size() + 8192), {&checker});
        ASSERT_EQ(found.size(), 1u) << rectest::ToString(found);
        EXPECT_EQ(found[0].Beginning, 3u);
        EXPECT_EQ(found[0].Kind, rikRunListAndLength);
        // A generic TIFF of odd length is sized one byte longer.
        EXPECT_EQ(found[0].FileSize, Size(file) + (c.SubType < 0 ? (Size(file) & 1) : 0));
        // The sub-type is determined from the file alone, with its header at offset 0 of the
        // stream.
        TMemoryStream64 stream(file);
        WideString name;
        EXPECT_EQ(checker.DetermineSubType(&stream, name), c.SubType);
    }
}

// A little-endian TIFF: one directory at 8 of the entries given, then data.
Bytes MakeTiff(const std::vector<std::array<uint32_t, 4>>& entries, uint32_t next = 0, size_t size = 4096) {
    // The buffer is usually longer than the sizes the tests expect, so a result has to come from
    // the directory and not from the end of the stream.
    TByteBuilder b(size);
    b.Text(0, "II").U16(2, 42).U32(4, 8).U16(8, static_cast<uint16_t>(entries.size()));
    size_t at = 10;
    for (const auto& e : entries) {
        // An entry is tag, type, count and value, 2 + 2 + 4 + 4 = 12 bytes. The value is written
        // as given: arrays and strings it points to have to be added by the caller.
        b.U16(at, static_cast<uint16_t>(e[0])).U16(at + 2, static_cast<uint16_t>(e[1])).U32(at + 4, e[2]).U32(at + 8, e[3]);
        at += 12;
    }
    // After n entries this is offset 10 + 12 * n. Zero ends the chain; 8 makes the directory its
    // own successor.
    b.U32(at, next);
    return b;
}

// Parses File from its start and checks the type and size it is taken for.
void ExpectTypeAndSize(const Bytes& File, TTIFFFileType Type, int64_t Size) {
    TMemoryStream64 stream(File);
    TTIFFParser parser(&stream, 0, 0);
    // The type and the size are results of the walk, so they are asked for only after Parse.
    parser.Parse();
    EXPECT_EQ(parser.FileType(), Type);
    EXPECT_EQ(parser.MaxFileSize(), Size);
}

TEST(TIFFParser, SizesTypesAndLimits) {
    struct TCase {
        const char* What;
        Bytes File;
        TTIFFFileType Type;
        int64_t Size;
    };
    // The strips case ends at 1000 + 2001 = 3001 and is rounded up to 3002; the DNG is rounded
    // too, while the NEF keeps 3001. In the overlap case the strips cover 1000 to 1600 and 1500 to
    // 1600, so what remains is the end of the byte-count array, 200 + 2 * 4 = 208. A JPEG length
    // (514) without its offset (513) leaves the file without a size, even though its strip is
    // sound, and so does a directory of 1024 entries.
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
        // MakeTiff writes only the directory, so the maker's name at 200 and the sub-directory at
        // 300, which two of its entries point to, are added here.
        if (std::string(c.What) == "odd nef") {
            TByteBuilder b(0);
            b.Put(0, file).Text(200, "NIKON");
            // The sub-directory at 300: no entries, no next.
            b.U16(300, 0).U32(302, 0);
            file = b;
        }
        ExpectTypeAndSize(file, c.Type, c.Size);
    }
}

// The raw format a TIFF is taken for, from its header, maker, model and the
// directories it has: one directory at 16 with a strip ending at 3000.
TEST(TIFFParser, HeaderMakerAndModelDecideTheRawFormat) {
    // Flags that can be combined: kEP adds the TIFF/EP version tag (37398), kSub a sub-directory
    // tag (330), kKodak tag 33424, and kCR the letters "CR" at offset 8 of the header.
    enum : unsigned { kEP = 1, kSub = 2, kKodak = 4, kCR = 8 };
    struct TCase {
        const char* Header;
        const char* Make;
        const char* Model;
        unsigned Has;
        TTIFFFileType Type;
        int64_t Size;
    };
    // The strip of every case ends at 1000 + 2000 = 3000, so a different size comes from the rule
    // of the format: 3000 goes up to 4096 for the "IIRS" header, and the E-20 model is given 65536
    // where the E-10 keeps 3000.
    const std::vector<TCase> cases = {
        {"II*", "", "", 0, tiffGeneric, 3000},
        {"II*", "Unknown Maker", "X1", kEP | kSub, tiffGeneric, 3000},
        {"II*", "", "", kCR, tiffCR2, 3000},
        {"IIRO", "", "", 0, tiffORF, 3000},
        {"IIRS", "", "", 0, tiffORF, 4096},  // "S" files end on a 2048-byte boundary
        {"MMOR", "", "", 0, tiffORF, 3000},
        {"IIU", "", "", 0, tiffPanasonicRAW, 3000},
        {"IIU", "LEICA", "", 0, tiffLeicaRAW, 3000},
        {"IIU", "Leica Camera AG", "", 0, tiffLeicaRAW, 3000},
        // Known models count only with a TIFF/EP version or sub-directories.
        {"II*", "", "DSLR-A100", kEP, tiffARW, 3000},
        {"II*", "", "DSLR-A100", 0, tiffGeneric, 3000},
        {"II*", "", "DSC-R1", kSub, tiffSR2, 3000},
        {"II*", "", "NIKON D70", kEP, tiffNEF, 3000},
        {"II*", "", "KODAK DC25", kSub, tiffK25, 3000},
        {"II*", "", "Kodak DC120", kEP, tiffKDC, 3000},
        {"II*", "", "DCS760C", kEP, tiffDCR, 3000},
        {"II*", "", "MAMIYA ZD", kSub, tiffMEF, 3000},
        {"II*", "", "R-D1", kEP, tiffERF, 3000},
        {"II*", "", "Hasselblad H3D", kEP, tiff3FR, 3000},
        {"II*", "", "FinePixS2Pro", kEP, tiffGeneric, 3000},
        // Makers: NIKON needs both marks; the others one of them.
        {"II*", "NIKON", "COOLPIX", kEP | kSub, tiffNEF, 3000},
        {"II*", "NIKON", "COOLPIX", kEP, tiffGenericPhoto, 3000},
        {"II*", "PENTAX Corporation", "X", kEP | kSub, tiffPEF, 3000},
        {"II*", "Mamiya-OP", "X", kEP | kSub, tiffMEF, 3000},
        {"II*", "Hasselblad", "X", kEP | kSub, tiff3FR, 3000},
        {"II*", "", "", kKodak, tiffDCR, 3000},
        {"II*", "Kodak", "", kKodak, tiffDCR, 3000},
        {"II*", "SONY", "DSLR-A100", 0, tiffGenericPhoto, 3000},
        {"II*", "OLYMPUS OPTICAL CO.,LTD", "E-20,E-20N,E-20P", 0, tiffGenericPhoto, 65536},
        {"II*", "OLYMPUS OPTICAL CO.,LTD", "E-10", 0, tiffGenericPhoto, 3000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Header) + " / " + c.Make + " / " + c.Model);
        // The first letter of the header sets the byte order, and every number in the file has to
        // follow it; "MMOR" is the big-endian case.
        const bool little = c.Header[0] == 'I';
        TByteBuilder b(4096);
        b.Text(0, c.Header);
        auto u16 = [&](size_t At, uint32_t V) {
            if (little) b.U16(At, static_cast<uint16_t>(V));
            else b.U8(At, static_cast<uint8_t>(V >> 8)).U8(At + 1, static_cast<uint8_t>(V));
        };
        auto u32 = [&](size_t At, uint32_t V) {
            if (little) b.U32(At, V);
            else b.U32BE(At, V);
        };
        // The directory is at 16 rather than 8 to leave room in the header for the "CR" mark at
        // offset 8.
        u32(4, 16);
        if (c.Has & kCR) b.Text(8, "CR");
        std::vector<std::array<uint32_t, 4>> entries = {{273, 4, 1, 1000}, {279, 4, 1, 2000}};
        // Without a maker there is no tag at all, rather than an empty string. The count includes
        // the closing zero, so "NIKON" has 6. These entries come after tags with higher numbers,
        // so the parser must not depend on sorted tags.
        if (*c.Make) {
            entries.push_back({271, 2, static_cast<uint32_t>(std::strlen(c.Make) + 1), 200});
            b.Text(200, c.Make);
        }
        if (*c.Model) {
            entries.push_back({272, 2, static_cast<uint32_t>(std::strlen(c.Model) + 1), 260});
            // Maker, model, sub-directory and Kodak directory have fixed places at 200, 260, 320
            // and 340. A longer name in the table must still end before the next of them.
            b.Text(260, c.Model);
        }
        if (c.Has & kEP) entries.push_back({37398, 1, 4, 1});
        if (c.Has & kSub) entries.push_back({330, 4, 1, 320});  // an empty directory
        if (c.Has & kKodak) entries.push_back({33424, 4, 1, 340});
        // The number of entries is known only now that the optional ones are in the list.
        u16(16, static_cast<uint32_t>(entries.size()));
        size_t at = 18;
        for (const auto& e : entries) {
            u16(at, e[0]);
            u16(at + 2, e[1]);
            u32(at + 4, e[2]);
            u32(at + 8, e[3]);
            at += 12;
        }
        ExpectTypeAndSize(b, c.Type, c.Size);
    }
}

// Makers' notes: a little-endian TIFF whose Exif directory (at 400) holds a
// maker note of 100 bytes at 500; the main directory's strip ends at 3000.
TEST(TIFFParser, MakerNotesThatSizeTheFile) {
    using TEntries = std::vector<std::array<uint32_t, 4>>;
    // Writes a complete little-endian directory: the count, 12 bytes per entry and a zero for the
    // next directory. Calling it with no entries gives an empty directory of 6 bytes.
    auto directory = [](TByteBuilder& B, size_t At, const TEntries& Entries) {
        B.U16(At, static_cast<uint16_t>(Entries.size()));
        for (size_t i = 0; i < Entries.size(); ++i) {
            const size_t e = At + 2 + 12 * i;
            B.U16(e, static_cast<uint16_t>(Entries[i][0])).U16(e + 2, static_cast<uint16_t>(Entries[i][1]));
            B.U32(e + 4, Entries[i][2]).U32(e + 8, Entries[i][3]);
        }
        B.U32(At + 2 + 12 * Entries.size(), 0);
    };
    struct TCase {
        const char* What;
        const char* Make;
        // Writes the maker note, and whatever it points to, into a file whose directories are
        // already in place.
        std::function<void(TByteBuilder&)> Note;
        TTIFFFileType Type;
        int64_t Size;
    };
    // The first JPEG ends at 2048 + 1500 = 3548, past the strip. The short one would end at 3072,
    // also past the strip, but a length of 1024 is not accepted, so 3000 stands; so it does when
    // no JPEG start is found at 2048. The Canon size is 3500 + 160 = 3660, and the same note under
    // another maker counts for nothing. The Sony size is the sub-directory value 320 plus the 5000
    // of tag 64.
    const std::vector<TCase> cases = {
        // A preview JPEG named by the note: the file ends with it.
        {"STMN01 with its JPEG", "",
         [](TByteBuilder& B) { B.Text(500, "STMN01").U32(508, 2048).U32(512, 1500).U32BE(2048, 0xFFD8FFDB); },
         tiffGeneric, 3548},
        {"STMN01, short JPEG", "",
         [](TByteBuilder& B) { B.Text(500, "STMN01").U32(508, 2048).U32(512, 1024).U32BE(2048, 0xFFD8FFDB); },
         tiffGeneric, 3000},
        {"STMN01 without JPEG", "", [](TByteBuilder& B) { B.Text(500, "STMN01").U32(508, 2048).U32(512, 1500); },
         tiffGeneric, 3000},
        // A Canon note is a directory; its tag 131 reaches 160 bytes past its value.
        {"Canon 131", "Canon", [&](TByteBuilder& B) { directory(B, 500, {{131, 4, 1, 3500}}); }, tiffGenericPhoto,
         3660},
        {"not Canon", "Unknown", [&](TByteBuilder& B) { directory(B, 500, {{131, 4, 1, 3500}}); }, tiffGeneric, 3000},
        // Sony: the note's tag 45096 names the Minolta directory, whose tag 64
        // is the compressed size of the data the one sub-directory names.
        {"SONY", "SONY", [&](TByteBuilder& B) {
             // The note's directory starts 12 bytes after the beginning of this text. It ends at
             // 530 and the one at 560 ends at 578, both within the 100 bytes the note is declared
             // to have.
             B.Text(500, "SONY DSC ");
             directory(B, 512, {{45096, 4, 1, 560}});
             directory(B, 560, {{64, 4, 1, 5000}});
         }, tiffARW, 5320},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TByteBuilder b(8192);
        b.Text(0, "II*").U32(4, 16);
        // Tag 34665 leads to the Exif directory at 400, whose tag 37500 in turn names the note at
        // 500. Tag 330 leads to the empty directory at 320.
        TEntries main = {{273, 4, 1, 1000}, {279, 4, 1, 2000}, {34665, 4, 1, 400}, {330, 4, 1, 320}};
        if (*c.Make) {
            main.push_back({271, 2, static_cast<uint32_t>(std::strlen(c.Make) + 1), 200});
            b.Text(200, c.Make);
        }
        directory(b, 16, main);
        directory(b, 320, {});
        directory(b, 400, {{37500, 7, 100, 500}});
        // The note comes last, over a file that is otherwise the same in each case, so a
        // difference in size comes from the note and the maker.
        c.Note(b);
        ExpectTypeAndSize(b, c.Type, c.Size);
    }
}

TEST(TIFFParser, ChainOfManyDirectoriesStopsAfterTheLimit) {
    // 300 directories, each pointing to the next and each one reaching further.
    TByteBuilder b(300 * 32 + 16);
    b.Text(0, "II").U16(2, 42).U32(4, 8);
    for (uint32_t i = 0; i < 300; ++i) {
        const uint32_t at = 8 + 32 * i;
        // A directory of one entry takes 2 + 12 + 4 = 18 bytes in a slot of 32. Its last field
        // names the following slot, and for the final directory that is the spare space at the end
        // of the buffer.
        b.U16(at, 1).U16(at + 2, 256).U16(at + 4, 3).U32(at + 6, 1).U32(at + 10, 1).U32(at + 14, at + 32);
    }
    TMemoryStream64 stream(b);
    TTIFFParser parser(&stream, 0, 0);
    parser.Parse();
    // The end of directory number 255, counted from 0: 8 + 32 * 255 + 18 = 8186. The walk
    // therefore takes 256 directories; following all 300 would give 9594.
    EXPECT_EQ(parser.MaxFileSize(), 8 + 32 * 255 + 12 + 6);
}

TEST(TIFFParser, HeaderWithOddOrSmallDirectoryOffsetIsRefused) {
    // 7 and 9 are odd, and 4 lies inside the 8-byte header. The rest of the file is well formed,
    // so the offset is the only ground for refusal.
    for (uint32_t first : {7u, 9u, 4u}) {
        Bytes file = MakeTiff({{273, 4, 1, 100}, {279, 4, 1, 100}});
        TByteBuilder b(0);
        b.Put(0, file).U32(4, first);
        TMemoryStream64 stream(b);
        TTIFFParser parser(&stream, 0, 0);
        parser.Parse();
        EXPECT_EQ(parser.FileType(), tiffCorrupted) << first;
        TTIFFChecker checker;
        // The scan has to refuse the header as well, so that such a sector does not even become a
        // candidate with an estimated length.
        EXPECT_TRUE(rectest::ScanImage(Place(b, 0, 8192), {&checker}).empty());
    }
}

TEST(TIFFChecker, DngNameComesWithTheDngExtension) {
    TByteBuilder b(0);
    // Tag 50706 holds the DNG version in the value itself, as the bytes 1, 4, 0, 0. Tag 50827 is
    // the original raw file name: 12 characters and the closing zero make the count of 13.
    b.Put(0, MakeTiff({{50706, 1, 4, 0x00000401}, {50827, 2, 13, 400}, {273, 4, 1, 1000}, {279, 4, 1, 2000}}));
    b.Text(400, "IMG_0042.CR2");
    TMemoryStream64 stream(b);
    TTIFFChecker checker;
    WideString name;
    EXPECT_EQ(checker.DetermineSubType(&stream, name), tiffDNG);
    // The stored name ends in the extension of the raw file the DNG was made from, so the base
    // name is kept and the extension replaced.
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
    // The first photo has to end before sector 200, which leaves it 193 * 512 = 98816 bytes; a
    // larger one would be overwritten by the second.
    Bytes image(256 * 1024, 0);
    std::copy(jfif.begin(), jfif.end(), image.begin() + 7 * 512);
    std::copy(exif.begin(), exif.end(), image.begin() + 200 * 512);
    // Both recognisers see every sector, so each photo must be claimed by exactly one of them: the
    // plain JPEG one must decline the EXIF file and the photo one the JFIF file.
    auto found = rectest::ScanImage(image, {&jpeg, &photo});
    ASSERT_EQ(found.size(), 2u) << rectest::ToString(found);
    EXPECT_EQ(found[0], (rectest::TFound{"JPEG images", 7, rikRunListAndLength, Size(jfif)}));
    EXPECT_EQ(found[1], (rectest::TFound{"Digital photos (EXIF JPEG)", 200, rikRunListAndLength, Size(exif)}));
}

struct TParsed {
    int64_t Size;
    // Set once the parser wants no more data, whether it met the end marker or an error; Ok tells
    // these two apart and is only asked for in that state.
    bool Dropped;
    bool Ok;
    bool operator==(const TParsed&) const = default;
};

// Feeds the data in two blocks cut at Cut, the second one fed in pieces of
// at most Step bytes.
TParsed Parse(const Bytes& data, size_t Cut, size_t Step) {
    TJPEGParser parser(0, 0);
    // Cut may be 0, which feeds an empty block first, or the full length, in which case the loop
    // below does not run.
    parser.ProcessData(data.data(), static_cast<int64_t>(Cut));
    // Feeding goes on after the parser has dropped out, so the later pieces must not change its
    // answer.
    for (size_t i = Cut; i < data.size(); i += Step)
        parser.ProcessData(data.data() + i, static_cast<int64_t>(std::min(Step, data.size() - i)));
    return {parser.LastOkSize(), parser.Dropped(), parser.Dropped() && parser.FileOk()};
}

TEST(JPEGParser, ScanDataMarkers) {
    // A start marker, an application segment of length 4 and a scan header of length 2, where a
    // length counts its own two bytes. The scan marker is at 8 to 10 and the scan data begins at
    // 12.
    const Bytes head = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x11, 0x22, 0xFF, 0xDA, 0x00, 0x02};
    struct TCase {
        const char* What;
        Bytes Scan;
        TParsed Want;
    };
    // Good files end just after FF D9. A second start or a fill byte stops the parser at the
    // marker, 12 + 1 = 13, while a segment length below 2 is noticed after the marker, at 15. When
    // the data runs out inside the scan, the parser is still waiting, so Dropped is false and the
    // size stays at 10.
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
            // The cut falls in turn between the two bytes of each marker and inside each length
            // field, so the parser has to carry its state from one block to the next.
            EXPECT_EQ(Parse(data, cut, data.size()), c.Want);
        }
        // An empty block first and then pieces of 3 bytes, so one file is spread over many calls
        // instead of two.
        EXPECT_EQ(Parse(data, 0, 3), c.Want);
    }
}

TEST(JPEGCheckers, FirstApplicationSegmentDecidesExif) {
    // JFIF, then an APP1 that is not EXIF, then an EXIF one: not a photo.
    TByteBuilder b(512);
    // The length of 16 takes the JFIF segment from 2 to 20, and the length of 8 takes the first
    // APP1 from 20 to 30, where the second one begins.
    b.U8(0, 0xFF).U8(1, 0xD8).U8(2, 0xFF).U8(3, 0xE0).U8(4, 0).U8(5, 16).Text(6, "JFIF");
    b.U8(20, 0xFF).U8(21, 0xE1).U8(22, 0).U8(23, 8).Text(24, "http");
    b.U8(30, 0xFF).U8(31, 0xE1).U8(32, 0).U8(33, 16).Text(34, "Exif");
    TPhotoMarkerType type;
    EXPECT_LT(FindPhotoMarker(b.Get().data(), 512, type), 0);
    b.Text(24, "Exif").U8(28, 0).U8(29, 0);
    // With the first APP1 now EXIF, the result is 24 + 6 = 30, just after "Exif" and its two
    // zeros.
    EXPECT_EQ(FindPhotoMarker(b.Get().data(), 512, type), 30);
    EXPECT_EQ(type, pmtExif);
}

TEST(JPEGCheckers, ExifPhotoWhoseTiffReachesBeyondTheEndMarker) {
    // A photo of two sectors whose TIFF thumbnail lies 3000 bytes further.
    TByteBuilder b(4096);
    // The APP1 length of 60 ends the segment at 4 + 60 = 64, where the scan marker is written
    // below. The TIFF header follows the 6-byte "Exif" mark, at 12.
    b.U8(0, 0xFF).U8(1, 0xD8).U8(2, 0xFF).U8(3, 0xE1).U8(4, 0).U8(5, 60).Text(6, "Exif");
    const size_t t = 12;
    b.Text(t, "II").U16(t + 2, 42).U32(t + 4, 8).U16(t + 8, 2);
    // Tags 513 and 514 give the offset and the length of the thumbnail.
    b.U16(t + 10, 513).U16(t + 12, 4).U32(t + 14, 1).U32(t + 18, 3000);
    b.U16(t + 22, 514).U16(t + 24, 4).U32(t + 26, 1).U32(t + 30, 500);
    b.U32(t + 34, 0);
    b.U8(64, 0xFF).U8(65, 0xDA).U8(66, 0).U8(67, 2);
    b.U8(700, 0xFF).U8(701, 0xD9);
    TEXIFChecker photo;
    auto found = rectest::ScanImage(Place(b, 1, 16384), {&photo});
    ASSERT_EQ(found.size(), 1u) << rectest::ToString(found);
    // The end marker alone would give 702 bytes. The thumbnail reaches further, and the expected
    // size is its offset plus its length, 3000 + 500.
    EXPECT_EQ(found[0].FileSize, 3500);
}

TEST(PhotoUnits, RegisterOnce) {
    // Registering the unit a second time must leave the lookups below working.
    InitializeRTIFFFiles();
    InitializeRTIFFFiles();
    InitializeRJPG();
    EXPECT_NE(FindCheckerByClass<TTIFFChecker>(), nullptr);
    EXPECT_EQ(FindCheckerByDescription("Canon RAW Photos (CR2)"), FindCheckerByClass<TTIFFChecker>());
    // The EXIF and the plain JPEG recogniser must be two separate objects, as a class lookup that
    // matched too broadly would return the same one for both.
    EXPECT_NE(FindCheckerByClass<TEXIFChecker>(), FindCheckerByClass<TJPEGChecker>());
    EXPECT_TRUE(IsExtInList(".tiff", FindCheckerByClass<TTIFFChecker>()->ExtList()));
}

}  // namespace
