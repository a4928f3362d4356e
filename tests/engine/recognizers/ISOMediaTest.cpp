// ISO media files (MP4, QuickTime, iTunes audio, JPEG 2000) and JPEG 2000
// codestreams: files written by ffmpeg and openjpeg are found with their
// exact length and typed and named from their boxes, also when what follows
// them on the disk passes for a box; lying box sizes and deep nesting end
// with a bounded length or nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RecognizerFixtures.h"
#include "engine/base/QnStreams64.h"
#include "engine/recognizers/RISOMedia.h"
#include "support/TestSupport.h"

using namespace rectest;

namespace {

// The size field is big-endian and counts its own 8-byte header, so an empty payload gives a box
// of size 8. Exactly four characters of type are copied, so shorter brands and types must be
// padded with spaces by the caller.
Bytes Box(const char* type, const Bytes& payload) {
    Bytes b = BE32Bytes(uint32_t(payload.size() + 8));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
// The payload is the major brand, a four-byte version and then the compatible brands: Ftyp("isom")
// is 8 + 4 + 4 = 16 bytes, and a compatible brand adds 4. Tests below compute sector-exact layouts
// from this size.
Bytes Ftyp(const char* major, std::initializer_list<const char*> compatible = {}) {
    Bytes p(major, major + 4);
    p.insert(p.end(), {0, 0, 2, 0});
    for (const char* c : compatible) p.insert(p.end(), c, c + 4);
    return Box("ftyp", p);
}
Bytes Filler(size_t n, uint8_t v = 0xA5) { return Bytes(n, v); }

// Both checkers run over the same image, so a test that expects one result also fails when the
// second checker reports the codestream inside a JP2 file as a file of its own. The checkers are
// new for each call, so no state passes from one scan to the next.
std::vector<TFoundRuns> ScanIso(const Bytes& Image, size_t Block = 0) {
    TISOMediaChecker iso;
    TJPEG2000KChecker j2k;
    return ScanImageRuns(Image, {&iso, &j2k}, 512, Block);
}

// The ASSERT lines leave only this helper, not the calling test, and keep found[0] and Runs[0]
// from being read when the lists are empty. The run covers whole sectors, rounded up: 513 bytes
// need (513 + 511) / 512 = 2.
void ExpectOneWhole(const std::vector<TFoundRuns>& found, const char* Description, uint32_t Start, size_t Size) {
    ASSERT_EQ(found.size(), 1u) << ToString({});
    EXPECT_EQ(found[0].Description, Description);
    EXPECT_EQ(found[0].Kind, rikRunListAndLength);
    EXPECT_EQ(found[0].Start, Start);
    EXPECT_EQ(found[0].FileSize, static_cast<int64_t>(Size));
    ASSERT_EQ(found[0].Runs.size(), 1u);
    EXPECT_EQ(found[0].Runs[0].Count, (Size + 511) / 512);
}

TEST(ISOMediaChecker, FilesOfRealToolsFoundTypedAndNamed) {
    QN_REQUIRE_TOOL("ffmpeg");
    QN_REQUIRE_TOOL("opj_compress");
    QN_REQUIRE_TOOL("pgmnoise");
    qntest::TempDir dir;
    const std::string video = "ffmpeg -v error -y -f lavfi -i testsrc=d=2:s=320x240:r=25 -pix_fmt yuv420p ";
    const std::string audio = "ffmpeg -v error -y -f lavfi -i sine=d=1 -c:a aac ";
    qntest::RunOrFail("pgmnoise 200 150 > " + qntest::ShellQuote(dir.File("n.pgm")));
    // Ends in "-o " because the output path is appended directly. Tiles of 64x64 over the 200x150
    // picture give 4 x 3 = 12 tiles, so the codestream has many tile parts to follow.
    const std::string opj = "opj_compress -i " + qntest::ShellQuote(dir.File("n.pgm")) + " -t 64,64 -o ";
    struct TCase {
        const char* Name;
        std::string Command;  // writes File
        const char* File;
        int32_t SubType;
        // The name built from the file's metadata; empty where there is nothing to build it from.
        std::u16string FileName;
    };
    // Where a command has no -f, ffmpeg picks the container from the extension of File, so
    // renaming an output changes what is tested. The audio book has no title, and its album takes
    // that place in the expected name.
    const TCase cases[] = {
        {"MP4, index at the end", video + "-f mp4", "a.mp4", ftypMP4, u""},
        {"MP4, index first", video + "-movflags +faststart", "b.mp4", ftypMP4, u""},
        {"MP4 in fragments with a segment index",
         video + "-movflags frag_keyframe+empty_moov+default_base_moof+global_sidx -f mp4", "g.mp4", ftypMP4, u""},
        {"QuickTime", video, "c.mov", ftypQT, u""},
        {"iTunes audio", audio + "-metadata artist=Someone -metadata title='A Song' -metadata album=Alb", "d.m4a",
         ftypM4A, u"Someone - A Song.m4a"},
        {"iTunes audio book", audio + "-metadata artist=Reader -metadata album=Book -metadata media_type=2", "e.m4a",
         ftypM4B, u"Reader - Book.m4b"},
        {"JPEG 2000", opj, "f.jp2", ftypJPEG2000, u""},
        {"JPEG 2000 with index boxes", "opj_compress -jpip -i " + qntest::ShellQuote(dir.File("n.pgm")) + " -o",
         "h.jp2", ftypJPEG2000, u""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        qntest::RunOrFail(c.Command + " " + qntest::ShellQuote(dir.File(c.File)) + " > /dev/null");
        const Bytes file = qntest::ReadFileBytes(dir.File(c.File));
        ASSERT_GT(file.size(), 1000u);
        ExpectOneWhole(ScanIso(ImageWith(file, 3, file.size() / 512 + 30)), "ISO Media Files", 3, file.size());
        // The same image scanned with another block size must give the same result.
        ExpectOneWhole(ScanIso(ImageWith(file, 3, file.size() / 512 + 30), 512), "ISO Media Files", 3, file.size());
        TISOMediaChecker checker;
        TMemoryStream64 stream(file);
        // Starts out filled, so the cases that expect an empty name also prove that
        // DetermineSubType clears what the caller passed in.
        WideString name = u"old";
        EXPECT_EQ(checker.DetermineSubType(&stream, name), c.SubType);
        EXPECT_EQ(name, c.FileName);
    }

    // The codestream box of the JPEG 2000 file running to the end: the
    // codestream's own markers tell where the file ends.
    Bytes jp2 = qntest::ReadFileBytes(dir.File("f.jp2"));
    size_t at = 0;
    // Steps from one top-level box to the next by its 32-bit size. The bound is tested first, so
    // that the eight header bytes may be read. The ASSERT after the loop catches a file in which
    // no codestream box was met.
    while (at + 8 <= jp2.size() && std::memcmp(&jp2[at + 4], "jp2c", 4) != 0)
        at += (size_t(jp2[at]) << 24 | size_t(jp2[at + 1]) << 16 | size_t(jp2[at + 2]) << 8 | jp2[at + 3]);
    ASSERT_LT(at + 8, jp2.size());
    // A size of 0 means that the box runs to the end of the file. The bytes themselves stay the
    // same, so the expected length is still jp2.size().
    std::memset(&jp2[at], 0, 4);
    ExpectOneWhole(ScanIso(ImageWith(jp2, 5, jp2.size() / 512 + 30)), "ISO Media Files", 5, jp2.size());

    // A bare codestream of several tiles.
    qntest::RunOrFail(opj + qntest::ShellQuote(dir.File("g.j2k")) + " > /dev/null");
    const Bytes j2k = qntest::ReadFileBytes(dir.File("g.j2k"));
    ExpectOneWhole(ScanIso(ImageWith(j2k, 9, j2k.size() / 512 + 30)), "JPEG 2000 Images (J2K)", 9, j2k.size());
}

TEST(ISOMediaChecker, BoxStructures) {
    const Bytes mvhd = Box("mvhd", Filler(100));
    const Bytes moov = Box("moov", mvhd);
    // A size field of 1 announces a 64-bit size after the type, here as a high half of 0 and a low
    // half of 716: 16 header bytes plus 700 of payload.
    Bytes big64 = Cat({BE32Bytes(1), {'m', 'd', 'a', 't'}, BE32Bytes(0), BE32Bytes(16 + 700), Filler(700)});
    // The udta box of size 0 ends where this moov ends, at 8 + 108 + 8 + 16 = 140 bytes, not at
    // the end of the disk. The moov after it must still be found as the third top-level box.
    Bytes zeroInside = Box("moov", Cat({mvhd, BE32Bytes(0), {'u', 'd', 't', 'a'}, Box("free", Filler(8))}));
    Bytes childTooLarge = Box("moov", Cat({BE32Bytes(5000), {'t', 'r', 'a', 'k'}, Filler(50)}));
    Bytes deep = Box("free", Filler(4));
    // Every round adds one level and 8 bytes: 12 + 200 * 8 = 1612 bytes. The sizes are all true,
    // so the depth is the only unusual thing about this box.
    for (int i = 0; i < 200; ++i) deep = Box("abcd", deep);
    Bytes liarAtTop = Cat({BE32Bytes(0x7FFFFFF0), {'m', 'd', 'a', 't'}, Filler(40)});
    struct TCase {
        const char* Name;
        Bytes File;
        int64_t Size;  // -1: nothing
    };
    // At least three top-level boxes must hold before a file is reported. In the last two cases
    // the oversized mdat does not count: with the free box three remain and the file ends at 16 +
    // 8 + 116 = 140 bytes, without it two remain and nothing is found.
    const TCase cases[] = {
        {"three top boxes", Cat({Ftyp("isom"), Box("free", {}), Box("mdat", Filler(900)), moov}), -2},
        {"fewer than three top boxes", Cat({Ftyp("isom"), Box("mdat", Filler(900))}), -1},
        {"a 64-bit box size", Cat({Ftyp("isom"), big64, moov}), -2},
        {"a box of size 0 runs to the end of its container", Cat({Ftyp("isom"), zeroInside, moov}), -2},
        {"a child larger than its container", Cat({Ftyp("isom"), childTooLarge, moov}), -2},
        {"nesting far deeper than any file", Cat({Ftyp("isom"), Box("moov", deep), moov}), -2},
        {"a box larger than the disk ends the file before it",
         Cat({Ftyp("isom"), Box("free", {}), moov, liarAtTop}), int64_t(Ftyp("isom").size() + 8 + moov.size())},
        {"a box larger than the disk leaves too few boxes", Cat({Ftyp("isom"), moov, liarAtTop}), -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A table size of -2 stands for the whole of File; other values are taken as they are.
        const int64_t size = c.Size == -2 ? int64_t(c.File.size()) : c.Size;
        auto found = ScanIso(ImageWith(c.File, 2, c.File.size() / 512 + 20));
        if (size < 0) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ExpectOneWhole(found, "ISO Media Files", 2, size_t(size));
    }
}

TEST(ISOMediaChecker, BytesAfterTheLastTopLevelBoxAreNoPartOfTheFile) {
    QN_REQUIRE_TOOL("ffmpeg");
    qntest::TempDir dir;
    qntest::RunOrFail("ffmpeg -v error -y -f lavfi -i testsrc=d=2:s=320x240:r=15 -pix_fmt yuv420p " +
                      qntest::ShellQuote(dir.File("a.mp4")));
    const Bytes file = qntest::ReadFileBytes(dir.File("a.mp4"));
    ASSERT_GT(file.size(), 1000u);
    const uint32_t start = 3;
    const size_t sectors = file.size() / 512 + 200;
    // A header as random filler makes it: a type no file has, a size that
    // takes up most of what is left of the disk.
    const uint32_t huge = uint32_t(sectors * 512 - start * 512 - file.size() - 2000);
    // The claimed size ends 2000 bytes before the end of the disk when the box directly follows
    // the file, and 1692 bytes before it behind the 308-byte free box. The size is therefore
    // possible, and the type has to give the box away.
    const Bytes unknown = Cat({BE32Bytes(huge), {'_', '!', 'D', '6'}, Filler(64)});
    // The same claim in the 64-bit form, so the type must also be judged when the size field holds
    // 1.
    const Bytes unknown64 = Cat({BE32Bytes(1), {'k', 'Q', '#', 'w'}, BE32Bytes(0), BE32Bytes(huge), Filler(64)});
    const Bytes free = Box("free", Filler(300));
    const Bytes skip = Box("skip", Filler(40));
    struct TCase {
        const char* Name;
        Bytes Trailer;
        size_t Kept;  // bytes of the trailer that belong to the file
    };
    const TCase cases[] = {
        {"a box of an unknown type", unknown, 0},
        {"a box of an unknown type with a 64-bit size", unknown64, 0},
        {"a free box of the file, then the filler", Cat({free, unknown}), free.size()},
        {"a skip box of the file, then the filler", Cat({skip, unknown64}), skip.size()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes image = ImageWith(Cat({file, c.Trailer}), start, sectors);
        // A free or skip box behind the last box still counts as part of the file, so the expected
        // end moves by its full size, 308 or 48 bytes, and stops before the unknown box.
        ExpectOneWhole(ScanIso(image), "ISO Media Files", start, file.size() + c.Kept);
        ExpectOneWhole(ScanIso(image, 65536), "ISO Media Files", start, file.size() + c.Kept);
    }
}

TEST(ISOMediaChecker, SignaturesAtSectorStartsOfAFollowedFile) {
    const size_t ftypSize = Ftyp("isom").size();
    // 16 + 8 + 488 bytes fill the sector exactly, which puts the next box at the start of a
    // sector, where the scan also looks for new files.
    const Bytes head = Cat({Ftyp("isom"), Box("free", Filler(512 - ftypSize - 8))});  // one sector
    ASSERT_EQ(head.size(), 512u);
    const Bytes tail = Cat({Box("mdat", Filler(1024 - 8)), Box("moov", Box("mvhd", Filler(60)))});
    // An "mdat" at a sector start, where the followed file's next box begins, continues that file.
    const Bytes one = Cat({head, tail});
    ExpectOneWhole(ScanIso(ImageWith(one, 4, 40)), "ISO Media Files", 4, one.size());
    // An "ftyp" there starts a new file.
    const Bytes first = Cat({Ftyp("isom"), Box("free", {}), Box("skip", Filler(512 - ftypSize - 16))});
    ASSERT_EQ(first.size(), 512u);
    // The first file has three boxes in its single sector, enough to be reported by itself when
    // this ftyp cuts it off at 512 bytes. The second has four boxes and 16 + 8 + 1024 + 76 = 1124
    // bytes.
    const Bytes second = Cat({Ftyp("mp42"), Box("free", {}), tail});
    auto found = ScanIso(ImageWith(Cat({first, second}), 4, 40));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].Start, 4u);
    EXPECT_EQ(found[0].FileSize, 512);
    EXPECT_EQ(found[1].Start, 5u);
    EXPECT_EQ(found[1].FileSize, static_cast<int64_t>(second.size()));
}

TEST(ISOMediaChecker, TextSectorIsNoFileStart) {
    TISOMediaChecker checker;
    checker.Prepare();
    std::string text = "    ftypisom and then nothing but words in a text file";
    Bytes sector(512, ' ');
    std::copy(text.begin(), text.end(), sector.begin());
    TCheckerInData in;
    in.Buffer = sector.data();
    in.BufferSize = 512;
    in.BytesPerSector = 512;
    // The four spaces read as a box size of 0x20202020, 538,976,288 bytes, and this disk holds
    // 4,096,000,000. The size is thus no reason to refuse the sector, which leaves its being text.
    in.DiskSectorsCount = 8000000;  // large enough for the size the text makes
    TCheckerOutData out;
    checker.CheckBuffer(true, in, out);
    EXPECT_FALSE(out.WantNextSector);
    // The size becomes 0x20202000 and still fits the disk, so this one byte decides the different
    // answer. The input points at sector itself and sees the change without being set up again.
    sector[3] = 0;  // no longer all text
    checker.CheckBuffer(true, in, out);
    EXPECT_TRUE(out.WantNextSector);
}

TEST(ISOMediaChecker, SubTypeFromBrandsAndBoxes) {
    // An encrypted sample entry under the sample description.
    const Bytes stsd = Cat({BE32Bytes(8 + 4 + 4 + 16), {'s', 't', 's', 'd'}, BE32Bytes(0), BE32Bytes(1), BE32Bytes(16),
                            {'d', 'r', 'm', 's'}, Filler(8, 0)});
    const Bytes protectedMoov = Box("moov", Box("trak", Box("mdia", Box("minf", Box("stbl", stsd)))));
    struct TCase {
        const char* Name;
        Bytes File;
        int32_t SubType;
    };
    // A compatible brand can refine a known major brand or stand in for an unknown one. Without a
    // file-type box, or with too few bytes to hold one, the answer is QuickTime; -1 is left for
    // brands of which none is known.
    const TCase cases[] = {
        {"3GPP", Cat({Ftyp("3gp4"), Box("mdat", {})}), ftyp3GPP},
        {"3GPP made 3GPP2 by a compatible brand", Cat({Ftyp("3gp5", {"3g2a"}), Box("mdat", {})}), ftyp3GPP2},
        {"iTunes audio made protected by a compatible brand", Cat({Ftyp("M4A ", {"M4P "}), Box("mdat", {})}), ftypM4P},
        {"QuickTime made mobile", Cat({Ftyp("qt  ", {"mqt "}), Box("mdat", {})}), ftypMQT},
        {"Motion JPEG 2000", Cat({Ftyp("mjp2"), Box("mdat", {})}), ftypMJPEG2000},
        {"an unknown brand", Cat({Ftyp("abcd"), Box("mdat", {})}), -1},
        {"an unknown brand and a known one", Cat({Ftyp("abcd", {"mp41"}), Box("mdat", {})}), ftypMP4},
        {"no file-type box", Cat({Box("wide", {}), Box("mdat", Filler(20))}), ftypQT},
        {"iTunes audio with a protected sample entry", Cat({Ftyp("M4A "), protectedMoov}), ftypM4P},
        {"nothing readable", Bytes{1, 2}, ftypQT},
    };
    // One checker serves all cases, so a subtype kept from an earlier stream would show up as a
    // failure in a later one.
    TISOMediaChecker checker;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream64 stream(c.File);
        WideString name;
        EXPECT_EQ(checker.DetermineSubType(&stream, name), c.SubType);
        EXPECT_TRUE(name.empty());
    }
}

// A codestream: start, a size marker segment, then tile parts.
Bytes Codestream(bool CloseLastTile) {
    // The size marker's length of 6 counts its own two bytes and the four that follow. The first
    // tile part therefore starts at offset 10, which the lying-length test relies on.
    Bytes cs = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x06, 1, 2, 3, 4};
    for (int tile = 0; tile < 3; ++tile) {
        // The tile part's length counts from its own marker: 12 bytes of tile header, the 2-byte
        // start-of-data marker and 300 bytes of data, 314 together.
        const uint32_t psot = 12 + 2 + 300;
        Bytes sot = {0xFF, 0x90, 0x00, 0x0A, 0x00, uint8_t(tile)};
        Bytes len = BE32Bytes(psot);
        sot.insert(sot.end(), len.begin(), len.end());
        sot.insert(sot.end(), {0, 1});
        cs.insert(cs.end(), sot.begin(), sot.end());
        // The header just written still promises 314 bytes, but the end marker comes right after
        // its 12.
        if (tile == 2 && !CloseLastTile) break;  // the end comes before the tile's data
        cs.insert(cs.end(), {0xFF, 0x93});
        const Bytes data = Filler(300, 0x11);
        cs.insert(cs.end(), data.begin(), data.end());
    }
    cs.insert(cs.end(), {0xFF, 0xD9});
    return cs;
}

TEST(JPEG2000KChecker, CodestreamEnds) {
    const Bytes whole = Codestream(true);
    ExpectOneWhole(ScanIso(ImageWith(whole, 1, 20)), "JPEG 2000 Images (J2K)", 1, whole.size());
    // The end marker while a tile part is still open: reported as incomplete,
    // its run covering the good part.
    const Bytes open = Codestream(false);
    auto found = ScanIso(ImageWith(open, 1, 20));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].FileSize, 0);
    ASSERT_EQ(found[0].Runs.size(), 1u);
    EXPECT_EQ(found[0].Runs[0].Count, (open.size() + 511) / 512);
    // A tile part longer than what follows it ends at the bytes that lie.
    Bytes liar = whole;
    // The length sits 6 bytes into the tile header, so its top byte is at offset 16. It turns 314
    // into 0x7F00013A, over 2 GB on a disk of 20 sectors.
    liar[10 + 6] = 0x7F;  // the first tile part's length
    found = ScanIso(ImageWith(liar, 1, 20));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].FileSize, 0);
    // Only an upper bound is checked: the run may not be longer than the image.
    EXPECT_LE(found[0].Runs[0].Count, 20u);
}

}  // namespace
