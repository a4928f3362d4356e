// MPEG audio streams and ID3 tags: streams written by lame and tagged by
// id3v2 are found with their exact length, frame chains broken by foreign
// sectors become runs, and the tag reader names the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "RecognizerFixtures.h"
#include "engine/base/QnStreams64.h"
#include "engine/recognizers/RID3Parser.h"
#include "engine/recognizers/RMP3.h"
#include "support/TestSupport.h"

using namespace rectest;

namespace {

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no padding: 417-byte frames.
constexpr uint32_t FrameBytes = 417;
Bytes Frames(size_t Count) {
    Bytes b(Count * FrameBytes, 0);
    for (size_t i = 0; i < Count; ++i) {
        b[i * FrameBytes] = 0xFF;
        b[i * FrameBytes + 1] = 0xFB;
        b[i * FrameBytes + 2] = 0x90;
        b[i * FrameBytes + 3] = 0x00;
        b[i * FrameBytes + 4] = static_cast<uint8_t>(i);  // some payload
    }
    return b;
}

Bytes SyncSafe(uint32_t v) {
    return {uint8_t((v >> 21) & 0x7F), uint8_t((v >> 14) & 0x7F), uint8_t((v >> 7) & 0x7F), uint8_t(v & 0x7F)};
}
struct TFrameDef {
    std::string Id;
    Bytes Data;
    Bytes SizeField;  // empty: the version's own form
};

// An ID3 version 2 tag of the given major version, padded to TagSize bytes
// (the header included) when TagSize is larger than its frames.
Bytes Id3Tag(uint8_t Major, const std::vector<TFrameDef>& FramesList, size_t TagSize = 0, uint8_t Flags = 0) {
    Bytes body;
    for (const TFrameDef& f : FramesList) {
        body.insert(body.end(), f.Id.begin(), f.Id.end());
        Bytes size = f.SizeField;
        if (size.empty()) {
            if (Major < 3)
                size = {uint8_t(f.Data.size() >> 16), uint8_t(f.Data.size() >> 8), uint8_t(f.Data.size())};
            else
                size = Major == 3 ? BE32Bytes(uint32_t(f.Data.size())) : SyncSafe(uint32_t(f.Data.size()));
        }
        body.insert(body.end(), size.begin(), size.end());
        if (Major >= 3) body.insert(body.end(), {0, 0});
        body.insert(body.end(), f.Data.begin(), f.Data.end());
    }
    if (TagSize > body.size() + 10) body.resize(TagSize - 10, 0);
    Bytes tag = {'I', 'D', '3', Major, 0, Flags};
    Bytes size = SyncSafe(uint32_t(body.size()));
    tag.insert(tag.end(), size.begin(), size.end());
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

Bytes Latin1(const std::string& s) {
    Bytes b = {0};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

std::vector<TFoundRuns> ScanMp3(const Bytes& Image) {
    TMP3Checker mp3;
    return ScanImageRuns(Image, {&mp3});
}

// ffmpeg's own muxer writes its first (Info) frame with the copyright and
// original flags of its own, unlike the audio frames after it: the stream is
// still one, and found whole from its tag on.
TEST(MP3Checker, FfmpegStreamsFoundFromTheirTag) {
    QN_REQUIRE_TOOL("ffmpeg");
    qntest::TempDir dir;
    const std::string mp3 = qntest::ShellQuote(dir.File("f.mp3"));
    qntest::RunOrFail("ffmpeg -v error -y -f lavfi -i sine=frequency=500:duration=3 -metadata title=Tone " + mp3);
    const Bytes file = qntest::ReadFileBytes(dir.File("f.mp3"));
    ASSERT_GT(file.size(), 1024u);
    ASSERT_EQ(std::string(file.begin(), file.begin() + 3), "ID3");
    const auto found = ScanMp3(ImageWith(file, 5, file.size() / 512 + 40));
    ASSERT_EQ(found.size(), 1u) << "ffmpeg's stream was broken at its first frame";
    EXPECT_EQ(found[0].Start, 5u);
    EXPECT_EQ(found[0].FileSize, static_cast<int64_t>(file.size()));
}

TEST(MP3Checker, LameStreamsTaggedByID3v2) {
    QN_REQUIRE_TOOL("ffmpeg");
    QN_REQUIRE_TOOL("lame");
    QN_REQUIRE_TOOL("id3v2");
    qntest::TempDir dir;
    const std::string wav = qntest::ShellQuote(dir.File("a.wav"));
    const std::string mp3 = qntest::ShellQuote(dir.File("a.mp3"));
    const std::string longWav = qntest::ShellQuote(dir.File("long.wav"));
    const std::string longMp3 = qntest::ShellQuote(dir.File("long.mp3"));
    qntest::RunOrFail("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=2 " + wav);
    qntest::RunOrFail("lame --quiet " + wav + " " + mp3);
    const Bytes bare = qntest::ReadFileBytes(dir.File("a.mp3"));
    // A short stream without a tag in front is not taken.
    EXPECT_TRUE(ScanMp3(ImageWith(bare, 7, 200)).empty());

    qntest::RunOrFail("id3v2 -2 -t 'A Title' -a Someone --TOFN 'orig name.wav' " + mp3);
    const Bytes tagged = qntest::ReadFileBytes(dir.File("a.mp3"));
    ASSERT_GT(tagged.size(), bare.size());
    auto found = ScanMp3(ImageWith(tagged, 7, 200));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Description, "MP3 Audio");
    EXPECT_EQ(found[0].Kind, rikRunListAndLength);
    EXPECT_EQ(found[0].Start, 7u);
    EXPECT_EQ(found[0].FileSize, static_cast<int64_t>(tagged.size()));
    ASSERT_EQ(found[0].Runs.size(), 1u);
    EXPECT_EQ(found[0].Runs[0].Count, (tagged.size() + 511) / 512);

    TMP3Checker checker;
    TMemoryStream64 stream(tagged);
    EXPECT_EQ(checker.ExtractFileName(&stream), u"orig name.mp3");

    // A long stream with an ID3 version 1 tag at its end.
    qntest::RunOrFail("ffmpeg -v error -y -f lavfi -i sine=frequency=300:duration=33 " + longWav);
    qntest::RunOrFail("lame --quiet -b 128 " + longWav + " " + longMp3);
    qntest::RunOrFail("id3v2 -1 -t Closing " + longMp3);
    const Bytes withV1 = qntest::ReadFileBytes(dir.File("long.mp3"));
    ASSERT_GE(withV1.size(), size_t(MIN_FILE_SIZE));
    ASSERT_EQ(std::string(withV1.end() - 128, withV1.end() - 125), "TAG");
    found = ScanMp3(ImageWith(withV1, 1, withV1.size() / 512 + 50));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Start, 1u);
    EXPECT_EQ(found[0].FileSize, static_cast<int64_t>(withV1.size()));
}

Bytes HugeTag() {
    Bytes tag = Cat({Id3Tag(3, {{"TIT2", Latin1("x"), {}}}, 300), Frames(5)});
    const Bytes size = SyncSafe(200000000);
    std::copy(size.begin(), size.end(), tag.begin() + 6);
    return tag;
}

TEST(MP3Checker, SizeRulesAndTagEndings) {
    const Bytes stream400k = Frames(959);  // 399,903 bytes
    const Bytes tag = Id3Tag(3, {{"TIT2", Latin1("x"), {}}}, 300);
    const Bytes stream = Frames(40);
    const Bytes v1 = Cat({{'T', 'A', 'G'}, Bytes(125, 'v')});
    struct TCase {
        const char* Name;
        Bytes File;
        int64_t Size;  // -1: nothing found
    };
    const TCase cases[] = {
        {"400,000 bytes of frames alone", stream400k, -1},
        {"the same behind a tag", Cat({tag, stream400k}), int64_t(tag.size() + stream400k.size())},
        {"a version 1 tag right after the last frame", Cat({tag, stream, v1}),
         int64_t(tag.size() + stream.size() + 128)},
        {"a version 1 tag one byte later", Cat({tag, stream, {0x55}, v1}), int64_t(tag.size() + stream.size() + 129)},
        {"a tag that claims more than the disk holds", HugeTag(), -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto found = ScanMp3(ImageWith(c.File, 2, c.File.size() / 512 + 40));
        if (c.Size < 0) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].Start, 2u);
        EXPECT_EQ(found[0].FileSize, c.Size);
        ASSERT_EQ(found[0].Runs.size(), 1u);
        EXPECT_EQ(found[0].Runs[0].Count, (c.Size + 511) / 512);
    }
}

TEST(MP3Checker, FrameChainBrokenByForeignSectorsBecomesRuns) {
    // The stream's sectors 0..9, three sectors of something else, then the rest.
    const Bytes file = Cat({Id3Tag(3, {{"TIT2", Latin1("split"), {}}}, 100), Frames(60)});
    const size_t split = 10 * 512;
    Bytes image(200 * 512, 0);
    std::copy(file.begin(), file.begin() + split, image.begin() + 4 * 512);
    std::copy(file.begin() + split, file.end(), image.begin() + (4 + 10 + 3) * 512);
    auto found = ScanMp3(image);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].FileSize, static_cast<int64_t>(file.size()));
    ASSERT_EQ(found[0].Runs.size(), 2u);
    // Offsets within the file count sectors here.
    EXPECT_EQ(found[0].Runs[0].OffsetInFile, 0u);
    EXPECT_EQ(found[0].Runs[0].Sector, 4u);
    EXPECT_EQ(found[0].Runs[0].Count, 10u);
    EXPECT_EQ(found[0].Runs[1].OffsetInFile, 10u);
    EXPECT_EQ(found[0].Runs[1].Sector, 17u);
    EXPECT_EQ(found[0].Runs[1].Count, (file.size() - split + 511) / 512);
}

TEST(MP3Checker, LoneCandidateGivenUpAfterItsDropCount) {
    // Tag and frames end exactly at a sector's end: nothing tells the stream
    // is over but the sectors that no longer continue it.
    const Bytes file = Cat({Id3Tag(3, {{"TIT2", Latin1("Hello"), {}}}, 284), Frames(100)});
    ASSERT_EQ(file.size() % 512, 0u);
    const uint32_t next = uint32_t(file.size() / 512);  // first sector after it
    auto found = ScanMp3(ImageWith(file, 0, next + MAX_FILE_DROP_COUNT + 20));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].FileSize, static_cast<int64_t>(file.size()));
    EXPECT_EQ(found[0].ReportedAt, int64_t(next) + MAX_FILE_DROP_COUNT - 1);
    // Reached by the end of the scan first, it is handed out by Finalize.
    found = ScanMp3(ImageWith(file, 0, next + 100));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].ReportedAt, -1);
}

TEST(MP3Checker, TagNotFollowedByFramesLeavesTheSectorToTheStream) {
    Bytes file = Cat({Id3Tag(3, {{"TIT2", Latin1("stream"), {}}}, 64), Frames(40)});
    // A sector of the stream whose first bytes, inside a frame, read as the
    // start of a tag; the bytes after that tag are no frame header.
    size_t sector = 0;
    for (size_t s = 5; s < 30 && sector == 0; ++s) {
        const size_t firstHeader = (s * 512 - 64 + FrameBytes - 1) / FrameBytes * FrameBytes + 64 - s * 512;
        if (firstHeader >= 24) sector = s;
    }
    ASSERT_NE(sector, 0u);
    const Bytes fake = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 4, 'T', 'I', 'T', '2'};
    std::copy(fake.begin(), fake.end(), file.begin() + sector * 512);
    auto found = ScanMp3(ImageWith(file, 3, file.size() / 512 + 20));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Start, 3u);
    EXPECT_EQ(found[0].FileSize, static_cast<int64_t>(file.size()));
    ASSERT_EQ(found[0].Runs.size(), 1u);
    EXPECT_EQ(found[0].Runs[0].Count, (file.size() + 511) / 512);
}

// ---- the tag reader ----

Bytes Utf16BE(const std::u16string& s, bool Bom, bool Little = false) {
    Bytes b = {1};
    if (Bom) {
        b.push_back(Little ? 0xFF : 0xFE);
        b.push_back(Little ? 0xFE : 0xFF);
    }
    for (char16_t c : s) {
        if (Little) {
            b.push_back(uint8_t(c));
            b.push_back(uint8_t(c >> 8));
        } else {
            b.push_back(uint8_t(c >> 8));
            b.push_back(uint8_t(c));
        }
    }
    return b;
}

// Candidates that random data starts and the checker then drops are never
// handed out: their run lists must not pile up over the scan.
TEST(MP3Checker, DroppedCandidatesKeepNoRunLists) {
    const Bytes image = qntest::RandomBytes(8 << 20, 11);
    TMP3Checker mp3;
    TRawFileIdentifier identifier;
    identifier.AddChecker(&mp3, &mp3);
    identifier.Prepare();
    TMemoryStream64 disk(image);
    const uint32_t sectors = static_cast<uint32_t>(image.size() / 512);
    TIdentifiedFileType ft;
    size_t most = 0;
    int reported = 0;
    for (uint32_t s = 0; s < sectors; ++s) {
        if (identifier.IdentifyFileType(s, image.data() + size_t(s) * 512, int32_t(image.size() - size_t(s) * 512),
                                        sectors, 512, &disk, ft))
            ++reported;
        most = std::max(most, mp3.KeptRunListsCount());
    }
    EXPECT_EQ(reported, 0);
    EXPECT_EQ(most, 0u);
}

TEST(ID3Parser, FramesOfEveryVersion) {
    const Bytes utf8 = {3, 'G', 0xC3, 0xBC, 'n', 't', 'e', 'r', 0xE2, 0x82};  // cut in the middle of a character
    struct TCase {
        const char* Name;
        Bytes Tag;
        bool Parses;
        std::u16string TIT2, TOFN;
    };
    Bytes unsync = Id3Tag(3, {{"TIT2", {0, 'a', 0xFF, 'b'}, {}}}, 0, 0x80);
    // Unsynchronise the tag's body by hand: FF gets a zero after it.
    unsync.insert(unsync.begin() + 10 + 10 + 3, 0x00);
    Bytes unsyncSize = SyncSafe(uint32_t(unsync.size() - 10));
    std::copy(unsyncSize.begin(), unsyncSize.end(), unsync.begin() + 6);
    const TCase cases[] = {
        {"version 3, Latin-1", Id3Tag(3, {{"TIT2", Latin1("Caf\xE9"), {}}}), true, u"Caf\u00E9", u""},
        {"version 3, UTF-16 without a mark is big-endian", Id3Tag(3, {{"TIT2", Utf16BE(u"Hi", false), {}}}), true,
         u"Hi", u""},
        {"version 3, UTF-16 little-endian with its mark",
         Id3Tag(3, {{"TIT2", Utf16BE(u"Lo", true, true), {}}, {"TOFN", Latin1("f.ogg"), {}}}), true, u"Lo", u"f.ogg"},
        {"version 4, UTF-8 up to a cut character", Id3Tag(4, {{"TIT2", utf8, {}}}), true, u"G\u00FCnter", u""},
        {"version 4, a frame size stored as a plain number",
         Id3Tag(4, {{"TXXX", Bytes(200, 'x'), BE32Bytes(200)}, {"TOFN", Latin1("plain.mp3"), {}}}), true, u"",
         u"plain.mp3"},
        {"version 2, three-character frames", Id3Tag(2, {{"TT2", Latin1("Old"), {}}, {"TOF", Latin1("o.mp3"), {}}}),
         true, u"Old", u"o.mp3"},
        {"version 3, unsynchronised", unsync, true, u"a\u00FFb", u""},
        {"major version 5", Id3Tag(5, {{"TIT2", Latin1("no"), {}}}), false, u"", u""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes data = Cat({{'j', 'u', 'n', 'k'}, c.Tag, Frames(2)});
        TMemoryStream64 stream(data);
        stream.SetPosition(3);
        TID3Parser parser(&stream, 4);
        EXPECT_EQ(parser.Parse(), c.Parses);
        EXPECT_EQ(stream.GetPosition(), 3);
        EXPECT_EQ(parser.TIT2(), c.TIT2);
        EXPECT_EQ(parser.TOFN(), c.TOFN);
    }
    // A tag cut short, and one larger than any tag the reader takes.
    Bytes cut = Id3Tag(3, {{"TIT2", Latin1("cut"), {}}}, 400);
    cut.resize(200);
    TMemoryStream64 cutStream(cut);
    EXPECT_FALSE(TID3Parser(&cutStream, 0).Parse());
    Bytes huge = {'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
    TMemoryStream64 hugeStream(huge);
    EXPECT_FALSE(TID3Parser(&hugeStream, 0).Parse());
}

TEST(MP3Checker, ExtractFileNameRules) {
    struct TCase {
        const char* Name;
        std::vector<TFrameDef> FramesList;
        std::u16string Expected;
    };
    const std::string seventy(70, 't');
    const TCase cases[] = {
        {"another extension is replaced", {{"TOFN", Latin1("song.wav"), {}}}, u"song.mp3"},
        {"an upper-case .MP3 stays", {{"TOFN", Latin1("  SONG.MP3 "), {}}}, u"SONG.MP3"},
        {"no extension gets one", {{"TOFN", Latin1("noext"), {}}}, u"noext.mp3"},
        {"the original name goes before the title", {{"TIT2", Latin1("T"), {}}, {"TOFN", Latin1("o"), {}}}, u"o.mp3"},
        {"a long title is cut to 64", {{"TIT2", Latin1(seventy), {}}}, std::u16string(64, u't') + u".mp3"},
        {"a colon becomes an underscore", {{"TIT2", Latin1("a:b"), {}}}, u"a_b.mp3"},
        {"neither frame", {{"TPE1", Latin1("artist"), {}}}, u""},
    };
    TMP3Checker checker;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream64 stream(Cat({Id3Tag(3, c.FramesList), Frames(3)}));
        EXPECT_EQ(checker.ExtractFileName(&stream), c.Expected);
    }
    TMemoryStream64 noTag(Frames(3));
    EXPECT_EQ(checker.ExtractFileName(&noTag), u"");
}

}  // namespace
