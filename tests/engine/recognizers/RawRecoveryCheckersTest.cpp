// The recognisers that tell a file from its first sector: real files made by
// the tools that write them, and files laid out by hand for the formats no
// installed tool writes, each found at its own sector inside noise with its
// type and length; then headers that are cut short or lie about their sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "RecognizerFixtures.h"
#include "engine/base/QnStreams64.h"
#include "engine/recognizers/QnRawRecoveryCheckers.h"
#include "support/TestSupport.h"

namespace {

using namespace rectest;

// Sector size in bytes for laying out and scanning the images. The table of damaged headers counts
// in the same unit, so a file of 4 * 512 bytes exactly fills an item of 4 sectors there.
constexpr uint32_t kSector = 512;

// One file and the descriptions that a scan must report at its first sector;
// a description ending in '=' is reported with the file's length, the others
// with the start only.
struct TSample {
    std::string Name;
    Bytes Data;
    // May stand in any order, since ExpectedAt sorts the result, but no description may be empty,
    // because its last character is read without a check.
    std::vector<std::string> Expected;
};

// Turns the marks into full finds. For 1536 bytes of data at sector 7, "BMP images=" becomes "BMP
// images" at 7 with rikBeginningAndLength and 1536; without the '=' it becomes rikBeginningOnly
// with length 0, so a recogniser that adds a length to a start-only find fails the comparison too.
std::vector<TFound> ExpectedAt(const TSample& s, uint32_t sector) {
    std::vector<TFound> out;
    // Taken by value because the '=' is removed from it; the sample itself stays unchanged.
    for (std::string d : s.Expected) {
        const bool sized = d.back() == '=';
        if (sized) d.pop_back();
        out.push_back({d, sector, sized ? rikBeginningAndLength : rikBeginningOnly,
                       sized ? static_cast<int64_t>(s.Data.size()) : 0});
    }
    // The finds of a scan are compared element by element and are not sorted again by the caller,
    // so this order is also the one in which they must arrive when two recognisers claim the same
    // sector.
    std::sort(out.begin(), out.end());
    return out;
}

// Lays the samples out in noise, scans the whole image with every registered
// recogniser, and checks what starts at each sample's first sector; nothing
// may be found in the noise between the files.
void ExpectFoundAtTheirSectors(const std::vector<TSample>& samples, uint32_t seed) {
    // Kept in the order of the samples, because PlaceInNoise fills sectors by position and the
    // checks below pair sectors[i] with samples[i].
    std::vector<Bytes> files;
    for (const TSample& s : samples) files.push_back(s.Data);
    std::vector<uint32_t> sectors;
    const Bytes image = PlaceInNoise(files, seed, sectors, kSector);
    const std::vector<TFound> found = ScanImage(image, RawFileCheckers(), kSector);

    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(samples[i].Name + " at sector " + std::to_string(sectors[i]));
        // An empty sample usually means that its tool failed. The assertion leaves this helper at
        // once, so the samples after it and the noise check are skipped, while the calling test
        // goes on.
        ASSERT_FALSE(samples[i].Data.empty());
        std::vector<TFound> here;
        for (const TFound& f : found)
            if (f.Beginning == sectors[i]) here.push_back(f);
        const std::vector<TFound> expected = ExpectedAt(samples[i], sectors[i]);
        EXPECT_EQ(here, expected) << "found:\n" << ToString(here) << "expected:\n" << ToString(expected);
    }
    // Looks at the whole scan again, since the loop above sees nothing but first sectors. A find
    // at a later sector of a file is allowed, because file contents may happen to look like
    // another header; one outside the files is an error.
    for (const TFound& f : found) {
        bool insideAFile = false;
        for (size_t i = 0; i < samples.size(); ++i) {
            // First sector after the file, with its length rounded up: 1536 bytes take (1536 +
            // 511) / 512 = 3 sectors, 1537 bytes take 4. The noise that fills up a last sector
            // therefore counts as part of the file.
            const uint32_t end = sectors[i] + static_cast<uint32_t>((samples[i].Data.size() + kSector - 1) / kSector);
            insideAFile = insideAFile || (f.Beginning >= sectors[i] && f.Beginning < end);
        }
        EXPECT_TRUE(insideAFile) << "found in the noise:\n" << ToString({f});
    }
}

// ---- files made by real tools, once per test program ----

class RealFiles : public ::testing::Test {
protected:
    // Result of one recipe. An empty Error means success; after a failure Data stays empty and
    // Error says why.
    struct TMade {
        Bytes Data;
        std::string Error;
    };

    // Runs once before the first test of the suite. The folder has to exist before the payload is
    // written into it, and the archive recipes read payload.bin from there. The fixed seed 7 asks
    // for the same payload in each run.
    static void SetUpTestSuite() {
        Dir = std::make_unique<qntest::TempDir>();
        Made = std::make_unique<std::map<std::string, TMade>>();
        qntest::WriteFileBytes(Dir->File("payload.bin"), qntest::RandomBytes(30000, 7));
    }

    // Makes a file on its first request; the tests of one program share it.
    static TMade& Make(const std::string& name) {
        // Failures are remembered as well: a recipe that went wrong has its entry in the map, so
        // later requests get the same error back without running the tool again.
        auto known = Made->find(name);
        if (known != Made->end()) return known->second;
        // tool, file made, command line run in the folder.
        const struct {
            const char* Tool;
            const char* Name;
            // Uses bare file names, so it depends on the change of folder made before it is run.
            // The file it writes must be called exactly as Name says, since that is the file read
            // back.
            std::string Command;
        } recipes[] = {
            {"convert", "true.bmp", "convert -size 40x30 gradient:red-blue -type truecolor true.bmp"},
            {"convert", "palette.bmp", "convert -size 33x17 gradient: -type palette bmp3:palette.bmp"},
            {"convert", "a.gif", "convert -size 40x30 gradient: a.gif"},
            {"convert", "a87.gif", "convert -size 40x30 gradient: gif87:a87.gif"},
            {"convert", "a.png", "convert -size 40x30 gradient: a.png"},
            {"convert", "a.psd", "convert -size 40x30 gradient: a.psd"},
            {"zip", "a.zip", "zip -q a.zip payload.bin"},
            {"7z", "a7.zip", "7z a -tzip -bd a7.zip payload.bin >/dev/null"},
            {"gzip", "a.gz", "gzip -9 -c payload.bin > a.gz"},
            {"bzip2", "a.bz2", "bzip2 -c payload.bin > a.bz2"},
            {"gcab", "a.cab", "gcab -c -z a.cab payload.bin"},
            {"groff", "a.ps", "printf 'Hello, world.\\n' | groff -Tps > a.ps"},
            {"ps2pdf", "a.pdf", "printf 'Hello, world.\\n' | groff -Tps > p.ps && ps2pdf p.ps a.pdf"},
            {"ffmpeg", "a.wav", "ffmpeg -v error -f lavfi -i sine=d=0.5 a.wav"},
            {"ffmpeg", "a.aiff", "ffmpeg -v error -f lavfi -i sine=d=0.5 -c:a pcm_s16be a.aiff"},
            {"ffmpeg", "a.avi", "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=5:d=1 -c:v mjpeg a.avi"},
            {"ffmpeg", "a.wma", "ffmpeg -v error -f lavfi -i sine=d=0.5 -c:a wmav2 a.wma"},
            {"ffmpeg", "a.wmv",
             "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=5:d=1 -f lavfi -i sine=d=1 -c:v wmv2 "
             "-c:a wmav2 a.wmv"},
            {"ffmpeg", "a.swf", "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=5:d=1 -c:v flv1 -f swf a.swf"},
        };
        // Creates the entry before the tool runs. References to elements of a std::map stay valid
        // when others are inserted, so the reference returned here survives later calls.
        TMade& m = (*Made)[name];
        // Stands until a recipe matches, so a misspelt name gives an error of its own and not a
        // silent empty file.
        m.Error = name + " has no recipe";
        for (const auto& r : recipes) {
            if (name != r.Name) continue;
            m.Error.clear();
            // The folder is quoted for the shell, and && keeps the tool from running elsewhere if
            // the change of folder fails. A pipe binds tighter than &&, so recipes with pipes run
            // wholly inside the folder as well.
            qntest::CommandResult res = qntest::Run("cd " + qntest::ShellQuote(Dir->Path()) + " && " + r.Command);
            // The exit code alone decides. In a recipe with a pipe it is by default that of the
            // last program in the pipe, so a failing printf in front of groff would not show here.
            if (res.ExitCode != 0)
                m.Error = r.Command + " failed: " + res.Output;
            else
                m.Data = qntest::ReadFileBytes(Dir->File(r.Name));
        }
        return m;
    }
    static void TearDownTestSuite() {
        Made.reset();
        Dir.reset();
    }

    // A made file; an empty one fails the test that asks for it.
    static Bytes File(const std::string& name) {
        const TMade& m = Make(name);
        // ADD_FAILURE records the error and carries on, which a function returning a value needs,
        // as the fatal assertions compile only in void functions. Since the error is kept in the
        // map, each test that asks for the file fails with it.
        if (!m.Error.empty()) ADD_FAILURE() << m.Error;
        return m.Data;
    }

    // Static because GoogleTest builds a new fixture object for each test; ordinary members would
    // lose the folder and the finished files between tests.
    static std::unique_ptr<qntest::TempDir> Dir;
    static std::unique_ptr<std::map<std::string, TMade>> Made;
};
std::unique_ptr<qntest::TempDir> RealFiles::Dir;
std::unique_ptr<std::map<std::string, RealFiles::TMade>> RealFiles::Made;

// The tool is required before the first File call, since without it the recipe would merely come
// back as a failed command. The bitmaps cover a 24-bit and a palette image, and they alone among
// these pictures must be reported with a length.
TEST_F(RealFiles, PicturesFromImageMagick) {
    QN_REQUIRE_TOOL("convert");
    ExpectFoundAtTheirSectors({{"true.bmp", File("true.bmp"), {"BMP images="}},
                               {"palette.bmp", File("palette.bmp"), {"BMP images="}},
                               {"a.gif", File("a.gif"), {"GIF images"}},
                               {"a87.gif", File("a87.gif"), {"GIF images"}},
                               {"a.png", File("a.png"), {"PNG images"}},
                               {"a.psd", File("a.psd"), {"Adobe Photoshop Images"}}},
                              101);
}

// Two programs write the ZIP files, so the recogniser cannot depend on the habits of one archiver.
// Just the start is expected for these formats.
TEST_F(RealFiles, ArchivesFromTheArchivers) {
    QN_REQUIRE_TOOL("zip");
    QN_REQUIRE_TOOL("7z");
    QN_REQUIRE_TOOL("gzip");
    QN_REQUIRE_TOOL("bzip2");
    ExpectFoundAtTheirSectors({{"a.zip", File("a.zip"), {"ZIP Archives"}},
                               {"a7.zip", File("a7.zip"), {"ZIP Archives"}},
                               {"a.gz", File("a.gz"), {"GZIP Archives"}},
                               {"a.bz2", File("a.bz2"), {"BZIP2 Archives"}}},
                              102);
}

// Kept apart from the other archives so that a machine without gcab still runs those.
TEST_F(RealFiles, CabinetWithItsLength) {
    QN_REQUIRE_TOOL("gcab");
    ExpectFoundAtTheirSectors({{"a.cab", File("a.cab"), {"MS CAB Archives="}}}, 103);
}

TEST_F(RealFiles, PostScriptFromGroff) {
    QN_REQUIRE_TOOL("groff");
    ExpectFoundAtTheirSectors({{"a.ps", File("a.ps"), {"Adobe PostScript Documents"}}}, 104);
}

// groff makes the input for ps2pdf, hence two required tools. The recipe writes its own p.ps and
// so does not depend on a.ps having been made by another test.
TEST_F(RealFiles, PdfFromGhostscript) {
    QN_REQUIRE_TOOL("groff");
    QN_REQUIRE_TOOL("ps2pdf");
    ExpectFoundAtTheirSectors({{"a.pdf", File("a.pdf"), {"Adobe Acrobat Documents"}}}, 107);
}

// RIFF forms share one signature and Windows Media headers three nested
// ones: each recogniser must claim only its own files, with their lengths.
TEST_F(RealFiles, AudioAndVideoFromFfmpeg) {
    QN_REQUIRE_TOOL("ffmpeg");
    const Bytes swf = File("a.swf");
    // The first eight bytes of a Flash file hold the signature, the version and the length.
    // Without a body after them there is nothing for MakeCws to compress, so the test stops here.
    ASSERT_GT(swf.size(), 8u);
    ExpectFoundAtTheirSectors({{"a.wav", File("a.wav"), {"WAVE Files="}},
                               {"a.aiff", File("a.aiff"), {"AIFF Sounds="}},
                               {"a.avi", File("a.avi"), {"AVI Files="}},
                               {"a.wma", File("a.wma"), {"Windows Media=", "Windows Media Audio="}},
                               {"a.wmv", File("a.wmv"), {"Windows Media=", "Windows Media Video="}},
                               {"a.swf", swf, {"Macromedia Flash Files="}}},
                              105);
    // A compressed movie keeps the length of the uncompressed one in its
    // header, and that is the length reported.
    const Bytes cws = MakeCws(swf);
    // If the compressed file were not shorter, the check below could not tell the length in the
    // header from the length of the data.
    ASSERT_LT(cws.size(), swf.size());
    // Offers the movie as the start of an item of 100 sectors, that is 51200 bytes; the
    // uncompressed length has to fit into it to be reported.
    const std::vector<TFound> found = IdentifyOne(cws, 100);
    EXPECT_EQ(found, (std::vector<TFound>{{"Macromedia Flash Files", 0, rikBeginningAndLength,
                                           static_cast<int64_t>(swf.size())}}))
        << ToString(found);
}

// ---- formats no installed tool writes, laid out by hand ----

TEST(RawRecoveryCheckers, LaidOutFilesAtTheirSectors) {
    // Several rows differ in one detail that the recogniser must tell apart: MakePst with "SM" or
    // "BA" leads to different descriptions, Corel forms appear in small and capital letters, and
    // an ASF header with neither audio nor video stream must yield the general Windows Media find
    // alone.
    ExpectFoundAtTheirSectors({{"exe", MakeExeHeader(0x80, 1536), {"Executables"}},
                               {"chm", MakeChm(), {"HTML Help Files"}},
                               {"lnk", MakeLnk(), {"Shortcuts (*.lnk)"}},
                               {"hlp", MakeHlp(5000), {"Help Files="}},
                               {"signed cab", MakeSignedCab(3000, 1200), {"MS CAB Archives="}},
                               {"dbx", MakeDbx(), {"Outlook Express Email"}},
                               {"pst", MakePst("SM", 4608), {"Outlook Email="}},
                               {"pab", MakePst("BA", 2100), {"Personal Address Book="}},
                               {"wab 1", MakeWab(0), {"Windows Address Book"}},
                               {"wab 2", MakeWab(1), {"Windows Address Book"}},
                               {"cdr8", MakeRiff("cdr8", 2222), {"Corel Draw Graphics="}},
                               {"CDR5", MakeRiff("CDR5", 3000), {"Corel Draw Graphics="}},
                               {"cmx", MakeRiff("CMX1", 1234), {"Corel Presentation Exchange="}},
                               {"wmf", MakeWmf(700), {"Windows Metafiles="}},
                               {"emf", MakeEmf(1500), {"Enhanced Metafiles="}},
                               {"fp7", MakeFp7(), {"FileMaker Pro 7"}},
                               {"mae", MakeMae(3333), {"Comptabilite 100 (*.MAE files)="}},
                               {"plist", MakePlist(), {"Apple Property Lists"}},
                               {"rev", MakeRev("Stack"), {"Runtime Revolution REV file"}},
                               {"rar", MakeRar(), {"WinRAR Archives"}},
                               {"rtf", MakeRtf(), {"RTF Documents"}},
                               {"pdf", MakePdf('4'), {"Adobe Acrobat Documents"}},
                               {"asf command only", MakeAsfHeader(4000, "c"), {"Windows Media="}}},
                              106);
}

// ---- headers cut short or lying ----

Bytes Bmp(uint32_t size, uint16_t bits, uint32_t compression, uint32_t pixelOffset = 54, uint16_t reserved = 0,
          size_t bufferSize = 600) {
    // The buffer keeps its own length whatever the size field says, so size can claim 0 or
    // 0xFFFFFFFF bytes while 600 are really there.
    TByteBuilder b(bufferSize, 31);
    b.Text(0, "BM").U32(2, size).U16(6, reserved).U16(8, 0).U32(10, pixelOffset);
    // The 40 is the length of the information header, which starts at byte 14. Pixels can
    // therefore begin at 14 + 40 = 54 at the earliest, the default of pixelOffset; the case with
    // 53 puts them one byte inside the header.
    b.U32(14, 40).U32(18, 10).U32(22, 10).U16(26, 1).U16(28, bits).U32(30, compression);
    return b.Resize(bufferSize);
}

// Copies the first size bytes into a new block of just that length. The minimum keeps the end
// iterator inside the data when size is larger than what is there.
Bytes Cut(const Bytes& data, size_t size) { return Bytes(data.begin(), data.begin() + std::min(size, data.size())); }

// Changes a copy, so that one header can serve many rows. The change is a plain function pointer,
// which a lambda converts to only if it captures nothing; offsets and values must be written as
// constants inside it.
Bytes With(Bytes data, void (*change)(TByteBuilder&)) {
    TByteBuilder b;
    b.Put(0, data);
    change(b);
    return b;
}

// Start and Sized build finds at sector 0, where IdentifyOne is expected to place a single block.
TFound Start(const char* d) { return {d, 0, rikBeginningOnly, 0}; }
TFound Sized(const char* d, int64_t size) { return {d, 0, rikBeginningAndLength, size}; }

// Every case is offered as a heap block exactly as long as its bytes, so a
// read past a header's end is caught; lying counts and sizes end in nothing
// found or in a length that fits the item, never in a hang.
TEST(RawRecoveryCheckers, TruncatedAndLyingHeaders) {
    // A fixed part of 30 bytes, then the file properties of 104 bytes, then a stream object. If
    // the object count is too high or an object size is wrong, Windows Media with its 4096 bytes
    // must still be found, but the audio claim is dropped. Cut to 30 + 47 bytes, the properties
    // are incomplete and nothing may be found. The last argument of MakeAsfHeader shifts the
    // count: -2 brings it to 0.
    const Bytes asf = MakeAsfHeader(4096, "a");
    // Byte 60 holds the offset of the PE mark in a block of 512 bytes. Offset 510 just leaves room
    // for two letters, 510 + 2 = 512; from 511 the second letter would lie outside, so nothing may
    // be reported.
    const Bytes mz = MakeExeHeader(0x80, 512);
    // RIFF and AIFF store a length without their first 8 bytes, so 1000 in the AIFF row means
    // 1008. For RIFF the sum needs 64 bits: 0xFFFFFFFF + 8 is 4294967303, while 32 bits would wrap
    // round to 7.
    const struct {
        const char* Name;
        Bytes Data;
        // Length of the item in sectors. A file must be shorter than the item: 2048 bytes are
        // refused on 4 sectors and found on 5. HLP and MAE lengths are rounded down to sectors
        // first, so 2047 bytes count as 3 and pass on 4. With 0xFFFFFFFF sectors, nearly 2 TiB,
        // the item has room for the lying sizes, so these must be refused for the value itself.
        int64_t DiskSectors;
        // An empty list means that no registered recogniser may claim the block, not merely the
        // one the row is about.
        std::vector<TFound> Expected;
    } cases[] = {
        {"BMP 24 bits", Bmp(600, 24, 0), 100, {Sized("BMP images", 600)}},
        {"BMP 24 bits, bit fields", Bmp(600, 24, 3), 100, {Sized("BMP images", 600)}},
        {"BMP 16 bits", Bmp(600, 16, 0), 100, {}},
        {"BMP compression 4", Bmp(600, 8, 4), 100, {}},
        {"BMP pixels inside the header", Bmp(600, 8, 0, 53), 100, {}},
        {"BMP reserved word set", Bmp(600, 8, 0, 54, 1), 100, {}},
        {"BMP as long as the item", Bmp(4 * 512, 24, 0), 4, {}},
        {"BMP one sector shorter", Bmp(4 * 512, 24, 0), 5, {Sized("BMP images", 2048)}},
        {"BMP of zero bytes", Bmp(0, 24, 0), 100, {}},
        {"BMP past the item", Bmp(0xFFFFFFFF, 24, 0), 100, {}},
        {"BMP cut to 30 bytes", Cut(Bmp(600, 24, 0), 30), 100, {}},
        {"BMP on an item of no sectors", Bmp(600, 24, 0), 0, {}},

        {"MZ with PE", mz, 100, {Start("Executables")}},
        {"MZ, PE at the last two bytes", With(mz, [](TByteBuilder& b) { b.U32(60, 510).Text(510, "PE"); }), 100,
         {Start("Executables")}},
        {"MZ, PE offset at the last byte", With(mz, [](TByteBuilder& b) { b.U32(60, 511).Text(510, "PE"); }), 100,
         {}},
        {"MZ, PE offset far away", With(mz, [](TByteBuilder& b) { b.U32(60, 0xFFFFFFFF); }), 100, {}},
        {"MZ cut to 65 bytes", Cut(mz, 65), 100, {}},

        {"RIFF AVI as long as the item", MakeRiff("AVI ", 2048), 4, {}},
        {"RIFF AVI", MakeRiff("AVI ", 2048), 5, {Sized("AVI Files", 2048)}},
        {"RIFF of 4 GiB counted in 64 bits",
         With(MakeRiff("WAVE", 512), [](TByteBuilder& b) { b.U32(4, 0xFFFFFFFF); }), 0xFFFFFFFF,
         {Sized("WAVE Files", 0xFFFFFFFFll + 8)}},
        {"RIFF of 4 GiB on a small item", With(MakeRiff("WAVE", 512), [](TByteBuilder& b) { b.U32(4, 0xFFFFFFFF); }),
         100, {}},
        {"RIFF cut to 10 bytes", Cut(MakeRiff("AVI ", 512), 10), 100, {}},
        {"RIFF CDR4", MakeRiff("CDR4", 512), 100, {}},
        {"RIFF CDRZ", MakeRiff("CDRZ", 512), 100, {Sized("Corel Draw Graphics", 512)}},

        {"CAB signature past the item", MakeSignedCab(1000, 200), 3, {}},
        {"CAB signature lying", With(MakeSignedCab(1000, 200), [](TByteBuilder& b) { b.U32(48, 0xFFFFFFF0); }), 100,
         {}},
        {"CAB without its reserve flag", With(MakeSignedCab(1000, 200), [](TByteBuilder& b) { b.U16(30, 0); }), 100,
         {Sized("MS CAB Archives", 1000)}},
        {"CAB cut to 51 bytes", Cut(MakeSignedCab(1000, 200), 51), 100, {}},

        {"ASF audio", asf, 100, {Sized("Windows Media", 4096), Sized("Windows Media Audio", 4096)}},
        {"ASF audio and video", MakeAsfHeader(4096, "av"), 100,
         {Sized("Windows Media", 4096), Sized("Windows Media Video", 4096)}},
        {"ASF video", MakeAsfHeader(4096, "v"), 100,
         {Sized("Windows Media", 4096), Sized("Windows Media Video", 4096)}},
        {"ASF objects past the buffer", Cut(asf, 30 + 104), 100, {Sized("Windows Media", 4096)}},
        {"ASF object count too high", MakeAsfHeader(4096, "a", 3), 100, {Sized("Windows Media", 4096)}},
        {"ASF object count 0xFFFFFFFF", With(asf, [](TByteBuilder& b) { b.U32(24, 0xFFFFFFFF); }), 100,
         {Sized("Windows Media", 4096)}},
        {"ASF object count 0", MakeAsfHeader(4096, "a", -2), 100, {}},
        {"ASF object of size 0", With(asf, [](TByteBuilder& b) { b.U64(30 + 16, 0); }), 100,
         {Sized("Windows Media", 4096)}},
        {"ASF object as long as the buffer", With(asf, [](TByteBuilder& b) { b.U64(30 + 16, 4096 - 30); }), 100,
         {Sized("Windows Media", 4096)}},
        {"ASF object of negative size", With(asf, [](TByteBuilder& b) { b.U64(30 + 16, 1ull << 63); }), 100,
         {Sized("Windows Media", 4096)}},
        {"ASF file of zero bytes", MakeAsfHeader(0, "a"), 100, {}},
        {"ASF file of negative size", MakeAsfHeader(-4096, "a"), 100, {}},
        {"ASF file past the item", MakeAsfHeader(4096, "a"), 8, {}},
        {"ASF header size 30", With(asf, [](TByteBuilder& b) { b.U64(16, 30); }), 100, {}},
        {"ASF cut to 29 bytes", Cut(asf, 29), 100, {}},
        {"ASF cut inside the file properties", Cut(asf, 30 + 47), 100, {}},

        {"WMF checksum wrong", With(MakeWmf(300), [](TByteBuilder& b) { b.U16(20, 0x1234); }), 100, {}},
        {"WMF size lying", With(MakeWmf(300), [](TByteBuilder& b) { b.U32(28, 0x7FFFFD00); }), 0xFFFFFFFF, {}},
        {"WMF cut to 31 bytes", Cut(MakeWmf(300), 31), 100, {}},
        {"EMF no longer than its header", MakeEmf(108), 100, {}},
        {"EMF size lying", With(MakeEmf(600), [](TByteBuilder& b) { b.U32(48, 0xFFFFFD00); }), 0xFFFFFFFF, {}},
        {"PST size lying", With(MakePst("SM", 1024), [](TByteBuilder& b) { b.U32(168, 0xFFFFFD00); }), 0xFFFFFFFF,
         {}},
        {"PST of another client", MakePst("XX", 1024), 100, {}},
        {"PST cut to 171 bytes", Cut(MakePst("SM", 1024), 171), 100, {}},
        {"Flash CWS", TByteBuilder(64, 32).Text(0, "CWS").U8(3, 10).U32(4, 1000), 100,
         {Sized("Macromedia Flash Files", 1000)}},
        {"Flash version 0", TByteBuilder(64, 32).Text(0, "FWS").U8(3, 0).U32(4, 1000), 100, {}},
        {"Flash version 21", TByteBuilder(64, 32).Text(0, "FWS").U8(3, 21).U32(4, 1000), 100, {}},
        {"Flash of zero bytes", TByteBuilder(64, 32).Text(0, "FWS").U8(3, 6).U32(4, 0), 100, {}},
        {"Flash size lying", TByteBuilder(64, 32).Text(0, "FWS").U8(3, 6).U32(4, 0x7FFFFFFF), 0xFFFFFFFF, {}},
        {"AIFF", TByteBuilder(64, 33).Text(0, "FORM").U32BE(4, 1000).Text(8, "AIFF"), 100,
         {Sized("AIFF Sounds", 1008)}},
        {"AIFF size lying", TByteBuilder(64, 33).Text(0, "FORM").U32BE(4, 0xFFFFFCF0).Text(8, "AIFF"), 0xFFFFFFFF,
         {}},
        {"AIFC", TByteBuilder(64, 33).Text(0, "FORM").U32BE(4, 1000).Text(8, "AIFC"), 100, {}},
        {"HLP rounded down fits", MakeHlp(2047), 4, {Sized("Help Files", 2047)}},
        {"HLP rounded down as long as the item", MakeHlp(2048), 4, {}},
        {"HLP size below the directory", With(MakeHlp(2048), [](TByteBuilder& b) { b.U32(4, 2048); }), 100, {}},
        {"MAE rounded down fits", MakeMae(2047), 4, {Sized("Comptabilite 100 (*.MAE files)", 2047)}},
        {"MAE of zero bytes", With(MakeMae(512), [](TByteBuilder& b) { b.U32BE(12, 0); }), 100, {}},
        {"PDF 1.0", MakePdf('0'), 100, {}},
        {"PDF 1.9", MakePdf('9'), 100, {Start("Adobe Acrobat Documents")}},
        {"PDF cut to 7 bytes", Cut(MakePdf('4'), 7), 100, {}},
        {"CHM second value too high", With(MakeChm(), [](TByteBuilder& b) { b.U32(8, 0x65536); }), 100, {}},
        {"CHM cut to 55 bytes", Cut(MakeChm(), 55), 100, {}},
        {"DBX of another kind", With(MakeDbx(), [](TByteBuilder& b) { b.U32(4, 0x6F74FDC8); }), 100, {}},
        {"BZIP2 without a block size", TByteBuilder(64, 34).Text(0, "BZhx"), 100, {}},
        {"BZIP2 cut to 3 bytes", TByteBuilder().Text(0, "BZh"), 100, {}},
        {"property list cut by a byte", Cut(MakePlist(), 149), 100, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Copied because the table is const; sorting lets a row name its finds in any order.
        std::vector<TFound> expected = c.Expected;
        std::sort(expected.begin(), expected.end());
        const std::vector<TFound> found = IdentifyOne(c.Data, c.DiskSectors);
        EXPECT_EQ(found, expected) << "found:\n" << ToString(found) << "expected:\n" << ToString(expected);
    }
}

TEST(RawRecoveryCheckers, RuntimeRevolutionNameFromTheHeader) {
    auto name = [](const Bytes& data) {
        // A new stream for each call, so no read position is carried over from one case to the
        // next.
        TMemoryStream64 stream(data);
        return FindCheckerByClass<TREVChecker>()->ExtractFileName(&stream);
    };
    // The nine characters start at byte 19, which puts the terminator at 19 + 9 = 28. The cuts and
    // the overwritten byte below are chosen from these two offsets.
    EXPECT_EQ(name(MakeRev("Stack One")), u"Stack One");
    EXPECT_EQ(name(MakeRev("")), u"");  // a length byte of 1
    // Ends just before the first character of the name, so there is nothing to read although the
    // header announces a name.
    EXPECT_EQ(name(Cut(MakeRev("Stack One"), 19)), u"");
    EXPECT_EQ(name(Cut(MakeRev("Stack One"), 28)), u"");  // the terminator is cut off
    // All characters are present, but the byte at 28 is no terminator; the name must then be given
    // up as a whole, not returned with an extra letter.
    EXPECT_EQ(name(With(MakeRev("Stack One"), [](TByteBuilder& b) { b.U8(28, 'x'); })), u"");
    // A missing stream is answered with an empty name, like a damaged header.
    EXPECT_EQ(FindCheckerByClass<TREVChecker>()->ExtractFileName(nullptr), u"");
}

}  // namespace
