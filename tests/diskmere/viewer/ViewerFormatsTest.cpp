/*
 * Checks how the hex, plain text and formatted text views cut a stream into lines, and the code
 * page conversions they rest on. Most tests put bytes in a memory stream, build a format over its
 * address with a code page (-1 means UTF-16), then compare line counts, line widths and line text
 * with values worked out by hand. The hex view goes back to the stream while lines are being asked
 * for, so the stream is declared before the format and outlives it. Counting reads, rather than
 * timing them, shows how much of a huge stream one page needs. The list of registered formats is
 * shared by the whole process, so the test that empties it also fills it again.
 */
#include "diskmere/viewer/ViewerFormats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "modulecommon/QnModulesCommon.h"
#include "platform/CodePageConversions.h"
#include "platform/CodePages.h"
#include "SparseFile.h"
#include "support/TestSupport.h"

namespace {

std::string U8(const WideString& s) { return Utf16ToUtf8(s); }

// Goes by the string's length, so embedded NUL bytes survive as long as the caller built the
// string with an explicit length.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A stream that counts the bytes read from it; reads answer zeros past the
// bytes it holds, up to the size it claims.
class TCountingStream : public TStream64 {
public:
    // byteAt receives the absolute position in the stream and computes the byte there, so a stream
    // claiming 2^40 bytes needs no storage.
    TCountingStream(int64_t size, std::function<uint8_t(int64_t)> byteAt) : FSize(size), FByteAt(std::move(byteAt)) {}
    int64_t Read64(void* buffer, int64_t count) override {
        // Cuts the request to what is left: with size 10 and position 8, asking for 5 gives 2. The
        // outer max turns a position beyond the end into a read of 0 bytes instead of a negative
        // count.
        count = std::max<int64_t>(0, std::min(count, FSize - FPos));
        auto* b = static_cast<uint8_t*>(buffer);
        for (int64_t i = 0; i < count; ++i) b[i] = FByteAt(FPos + i);
        FPos += count;
        BytesRead += count;
        ++Reads;
        return count;
    }
    int64_t Write64(const void*, int64_t) override { return 0; }
    // The position is not clamped here; a seek beyond the end is accepted and the next Read64
    // returns 0. Seeking by 0 from the end yields the claimed size.
    int64_t Seek64(int64_t offset, uint16_t origin) override {
        int64_t base = origin == soFromBeginning ? 0 : origin == soFromCurrent ? FPos : FSize;
        FPos = base + offset;
        return FPos;
    }
    // Counts bytes delivered after clamping, not bytes requested. Tests take a snapshot and
    // compare differences, which leaves out whatever was read while the format was built.
    int64_t BytesRead = 0;
    int64_t Reads = 0;

private:
    int64_t FSize;
    int64_t FPos = 0;
    std::function<uint8_t(int64_t)> FByteAt;
};

std::string HexLine(const std::vector<uint8_t>& data, int64_t line, int32_t cp = 1252) {
    TMemoryStream64 s(data);
    THexFormat f(&s, nullptr, cp);
    return U8(f.GetLine(line));
}

}  // namespace

TEST(ViewerFormats, RegistryHoldsTheThreeFormatsInOrder) {
    // Starts from an empty list, so the indexes below don't depend on what ran earlier in the
    // process.
    UnregisterTextFormats();
    RegisterViewerFormats();
    // The second call must add nothing: the count stays at 3.
    RegisterViewerFormats();
    ASSERT_EQ(TextFormats().size(), 3u);
    EXPECT_EQ(TextFormats()[0].Name, "Hex");
    EXPECT_EQ(TextFormats()[1].Name, "Text");
    EXPECT_EQ(TextFormats()[2].Name, "Formatted Text");
    TMemoryStream64 s(Bytes("abc\ndef"));
    auto f = TextFormats()[2].FormatClass(&s, nullptr, 1252);
    EXPECT_EQ(f->GetLinesCount(), 2);
    // The return value is the new entry's index, 3 after the entries 0 to 2. A class already
    // listed may be registered again under another name.
    EXPECT_EQ(RegisterTextFormat(TextFormats()[0].FormatClass, "Again"), 3);
    UnregisterTextFormats();
    EXPECT_TRUE(TextFormats().empty());
    // Puts the standard formats back for whatever runs later in the same process.
    RegisterViewerFormats();
}

TEST(ViewerFormats, HexLinesOfSmallFiles) {
    std::vector<uint8_t> seventeen(17);
    for (int i = 0; i < 17; ++i) seventeen[i] = static_cast<uint8_t>('A' + i);
    {
        TMemoryStream64 s(seventeen);
        THexFormat f(&s, nullptr, 1252);
        EXPECT_EQ(f.GetLinesCount(), 2);
        // The 67 is two blanks, 16 times 3 for the hex bytes, one more blank and 16 characters.
        // The 2 in front is the number of offset digits.
        EXPECT_EQ(f.GetMaxLineLength(), 2 + 67);
        EXPECT_EQ(U8(f.GetLine(0)), "00  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ABCDEFGHIJKLMNOP");
        // After 51 come its own blank, 15 missing bytes of 3 columns each and the separator: 1 +
        // 45 + 1 = 47 blanks, which keeps the character column aligned on a short last line.
        EXPECT_EQ(U8(f.GetLine(1)), "10  51" + std::string(47, ' ') + "Q");
        // A line number past the end gives an empty string rather than an error.
        EXPECT_EQ(U8(f.GetLine(2)), "");
    }
    // The offset is as wide as the stream size written in hex, not as the last offset. Size 0xFF
    // needs two digits, while 0x100 needs three, so its last line starts with 0F0 although F0
    // would fit in two.
    struct Row {
        size_t size;
        int64_t lines;
        std::string lastLineStart;
    } rows[] = {
        {0, 0, ""}, {1, 1, "0  00 "}, {16, 1, "00  00 "}, {0xFF, 16, "F0  00 "}, {0x100, 16, "0F0  00 "}, {0x101, 17, "100  00 "},
    };
    for (const auto& r : rows) {
        TMemoryStream64 s(std::vector<uint8_t>(r.size, 0));
        THexFormat f(&s, nullptr, 1252);
        EXPECT_EQ(f.GetLinesCount(), r.lines) << r.size;
        // An empty stream has no last line, and lines - 1 would ask for line -1.
        if (r.lines) EXPECT_EQ(U8(f.GetLine(r.lines - 1)).substr(0, r.lastLineStart.size()), r.lastLineStart) << r.size;
    }
    // Zero bytes show as dots in the character part.
    EXPECT_EQ(HexLine({0, 'a', 0}, 0), "0  00 61 00 " + std::string(3 * 13 + 1, ' ') + ".a.");
}

TEST(ViewerFormats, HexLinesEqualOdOfTheSameFile) {
    QN_REQUIRE_TOOL("od");
    qntest::TempDir dir;
    auto data = qntest::RandomBytes(4096, 77);
    qntest::WriteFileBytes(dir.File("r.bin"), data);
    std::string od = qntest::RunOrFail("od -An -tx1 -v -w16 " + dir.File("r.bin"));
    TMemoryStream64 s(data);
    THexFormat f(&s, nullptr, 1252);
    ASSERT_EQ(f.GetLinesCount(), 256);
    size_t pos = 0;
    for (int64_t i = 0; i < 256; ++i) {
        size_t end = od.find('\n', pos);
        std::string want = od.substr(pos + 1, end - pos - 1);  // od puts a blank before each byte
        pos = end + 1;
        for (auto& c : want) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        WideString line = f.GetLine(i);
        // Four digits and two blanks put the first hex byte at column 6; 16 bytes with 15 blanks
        // between them take 47 columns.
        std::string got = U8(line.substr(6, 47));  // 4096 bytes: four offset digits
        ASSERT_EQ(got, want) << "line " << i;
        // The characters: each byte decoded under 1252 on its own.
        WideString chars = line.substr(6 + 48 + 1);
        ASSERT_EQ(chars.size(), 16u) << i;
        for (int k = 0; k < 16; ++k) {
            uint8_t b = data[static_cast<size_t>(i * 16 + k)];
            WideString one;
            WideChar want1 = u'.';
            // A byte that doesn't decode by itself and a byte that decodes to NUL are both
            // expected as a dot, so the character column keeps 16 places.
            if (DecodeOneCharacter(1252, &b, 1, one) == TCharDecode::Decoded && one[0] != 0) want1 = one[0];
            ASSERT_EQ(chars[static_cast<size_t>(k)], want1) << i << ":" << k;
        }
    }
}

TEST(ViewerFormats, Utf16AndDoubleByteCharacterParts) {
    // 16 bytes of UTF-16: 8 characters.
    std::vector<uint8_t> wide;
    for (char c : std::string("ABCDEFGH")) {
        wide.push_back(static_cast<uint8_t>(c));
        wide.push_back(0);
    }
    {
        TMemoryStream64 s(wide);
        THexFormat f(&s, nullptr, -1);
        // As for single bytes, but 16 bytes make 8 UTF-16 units: 2 + 48 + 1 + 8 = 59.
        EXPECT_EQ(f.GetMaxLineLength(), 2 + 59);
        std::string line = U8(f.GetLine(0));
        EXPECT_EQ(line.substr(line.size() - 8), "ABCDEFGH");
        EXPECT_EQ(line.size(), 2u + 2 + 48 + 1 + 8);
    }
    if (IsValidCodePage(932)) {
        // 15 ASCII bytes, then the lead byte of a two-byte character that
        // the next line completes.
        std::vector<uint8_t> sjis(15, 'x');
        sjis.push_back(0x82);
        sjis.push_back(0xA0);
        std::string line = HexLine(sjis, 0, 932);
        EXPECT_EQ(line.substr(line.size() - 16), std::string(15, 'x') + ".");
    }
    // Text lines: 48 bytes each.
    TMemoryStream64 s(std::vector<uint8_t>(100, 'z'));
    TTextFormat t(&s, nullptr, 1252);
    // 100 bytes split as 48 + 48 + 4, so the third line starts at offset 96, which is 60 in hex.
    EXPECT_EQ(t.GetLinesCount(), 3);
    EXPECT_EQ(t.GetMaxLineLength(), 2 + 50);
    EXPECT_EQ(U8(t.GetLine(0)), "00  " + std::string(48, 'z'));
    EXPECT_EQ(U8(t.GetLine(2)), "60  zzzz");
    TTextFormat tw(&s, nullptr, -1);
    // The 48 bytes of a line make 24 UTF-16 units, plus the two blanks after the offset.
    EXPECT_EQ(tw.GetMaxLineLength(), 2 + 26);
    EXPECT_EQ(tw.GetLine(0).size(), 4u + 24);
}

TEST(ViewerFormats, TranslateStrKeepsUnfinishedCharactersInRest) {
    std::string rest;
    WideString result;
    W_MB_TranslateStr(65001, 4, u'.', rest, result, std::string("a\xC3"));
    EXPECT_EQ(U8(result), "a");
    ASSERT_EQ(rest, "\xC3");
    // The caller puts the kept bytes in front of the next chunk; the function doesn't add rest by
    // itself. The literal is split because "\xA9b" would be read as one longer hex escape.
    W_MB_TranslateStr(65001, 4, u'.', rest, result, rest + "\xA9" "b");
    EXPECT_EQ(U8(result), "\xC3\xA9" "b");
    EXPECT_EQ(rest, "");
    // 0x28 can't continue the character begun by 0xC3, so the lead byte alone becomes the
    // substitute and 0x28 is decoded afresh as an opening parenthesis. Nothing is kept, as more
    // input couldn't repair it.
    W_MB_TranslateStr(65001, 4, u'.', rest, result, std::string("\xC3\x28"));
    EXPECT_EQ(U8(result), ".(");
    EXPECT_EQ(rest, "");
    W_MB_TranslateStr(65001, 4, u'?', rest, result, std::string("\xF0\x9F\x98\x80!"));
    // One four-byte UTF-8 character becomes a surrogate pair, so the result has three units, not
    // two.
    EXPECT_EQ(result, u"\U0001F600!");
    if (IsValidCodePage(932)) {
        W_MB_TranslateStr(932, 2, u'.', rest, result, std::string("A\x82"));
        EXPECT_EQ(U8(result), "A");
        EXPECT_EQ(rest, "\x82");
        W_MB_TranslateStr(932, 2, u'.', rest, result, std::string("\x82\xA0"));
        EXPECT_EQ(result, u"\u3042");
    }
}

TEST(ViewerFormats, CodePagesOfTheSystem) {
    auto pages = SystemCodePages();
    ASSERT_FALSE(pages.empty());
    EXPECT_TRUE(std::is_sorted(pages.begin(), pages.end()));
    for (uint32_t cp : {437u, 1252u, 65001u}) EXPECT_TRUE(IsValidCodePage(cp)) << cp;
    EXPECT_FALSE(IsValidCodePage(12345));
    TCPInfo info;
    EXPECT_FALSE(GetCPInfo(12345, info));
    struct {
        uint32_t cp, size;
    } sizes[] = {{1252, 1}, {437, 1}, {932, 2}, {936, 2}, {54936, 4}, {65001, 4}, {65000, 5}};
    // Pages that this system lacks are passed over, so the table can name more pages than are
    // installed.
    for (auto r : sizes)
        if (GetCPInfo(r.cp, info)) EXPECT_EQ(info.MaxCharSize, r.size) << r.cp;
    EXPECT_EQ(GetACP(), 65001u);
    EXPECT_EQ(GetOEMCP(), 437u);
    int seen = 0;
    // Enumeration stops when the callback returns false: the calls give 1 and 2 (go on), then 3
    // (stop).
    EnumSystemCodePages([&](uint32_t) { return ++seen < 3; });
    EXPECT_EQ(seen, 3);

    WideString out;
    EXPECT_TRUE(MultiByteToWideChar(437, 0, "\x82", 1, out));
    EXPECT_EQ(out, u"\u00E9");
    EXPECT_FALSE(MultiByteToWideChar(65001, MB_ERR_INVALID_CHARS, "a\xC3", 2, out));
    EXPECT_FALSE(MultiByteToWideChar(65001, MB_ERR_INVALID_CHARS, "\xED\xA0\x80", 3, out));  // a surrogate
    // Without the strict flag the same cut-off input succeeds, with U+FFFD in place of the
    // unfinished character.
    EXPECT_TRUE(MultiByteToWideChar(65001, 0, "a\xC3", 2, out));
    EXPECT_EQ(out, u"a\uFFFD");
    if (IsValidCodePage(936)) {
        EXPECT_FALSE(MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, "\xC4", 1, out));
        EXPECT_TRUE(MultiByteToWideChar(936, MB_PRECOMPOSED, "\xC4\xE3!", 3, out));
        EXPECT_EQ(out, u"\u4F60!");
    }
}

TEST(ViewerFormats, FormattedTextLines) {
    auto lines = [](const std::string& text, int32_t cp = 1252) {
        TMemoryStream64 s(Bytes(text));
        TFormatedTextFormat f(&s, nullptr, cp);
        std::vector<std::string> out;
        for (int64_t i = 0; i < f.GetLinesCount(); ++i) out.push_back(U8(f.GetLine(i)));
        return out;
    };
    using V = std::vector<std::string>;
    // CR LF, lone CR, lone LF, vertical tab and form feed each end a line. In the literal, \v is
    // followed by the letter e and \f by the letter f.
    EXPECT_EQ(lines("a\r\nb\rc\nd\ve\ff"), (V{"a", "b", "c", "d", "e", "f"}));
    // An empty line in the middle is kept, but a break at the very end doesn't open another line.
    EXPECT_EQ(lines("a\n\nb\n"), (V{"a", "", "b"}));
    EXPECT_EQ(lines("a\r"), (V{"a"}));
    // A NUL inside the text shows as a blank; the explicit length keeps the literal from ending
    // there.
    EXPECT_EQ(lines(std::string("a\0b", 3)), (V{"a b"}));
    EXPECT_EQ(lines("caf\xE9", 1252), (V{"caf\xC3\xA9"}));
    EXPECT_EQ(lines(""), V{});
    // UTF-16: units, an odd last byte dropped.
    EXPECT_EQ(lines(std::string("a\0\n\0b\0\0\0x", 9), -1), (V{"a", "b "}));

    // CR LF across the first block boundary is one break.
    std::string across(65535, 'x');
    // Line feeds at 999, 1999 up to 64999 make 65 lines and leave 535 characters, so the cut at
    // 64000 characters doesn't interfere. The CR added next is byte 65535, the last of the first
    // 65536-byte block, and its LF opens the second. Taking them as two breaks would give 68
    // lines.
    for (size_t i = 999; i < across.size(); i += 1000) across[i] = '\n';
    across += "\r\nnext";
    auto acrossLines = lines(across);
    ASSERT_EQ(acrossLines.size(), 67u);
    EXPECT_EQ(acrossLines[65], std::string(535, 'x'));
    EXPECT_EQ(acrossLines[66], "next");

    // Long lines are cut.
    auto longLines = lines(std::string(70000, 'q'));
    ASSERT_EQ(longLines.size(), 2u);
    EXPECT_EQ(longLines[0].size(), 64000u);
    EXPECT_EQ(longLines[1].size(), 6000u);
    TMemoryStream64 s(Bytes(std::string(70000, 'q')));
    TFormatedTextFormat f(&s, nullptr, 1252);
    EXPECT_EQ(f.GetMaxLineLength(), 64000);
}

TEST(ViewerFormats, FormattedTextSizeCapProgressAndCancel) {
    {
        TMemoryStream64 s(std::vector<uint8_t>(2000000, 'a'));
        TFormatedTextFormat f(&s, nullptr, 1252);
        // 2,000,000 bytes without a break are cut every 64,000: 31 full lines and one of 16,000.
        // This size is still accepted; one byte more is refused in the constructor.
        EXPECT_EQ(f.GetLinesCount(), 32);
    }
    try {
        TMemoryStream64 s(std::vector<uint8_t>(2000001, 'a'));
        TFormatedTextFormat f(&s, nullptr, 1252);
        FAIL() << "no refusal";
    } catch (const EFormatNonHardException& e) {
        EXPECT_STREQ(e.what(), "Can't view files bigger than 2 Mb.");
    }
    // Three blocks of lines; the second progress call (after the first
    // block) cancels: the first block's lines stay, the end is reported.
    std::string text;
    while (text.size() < 3 * 65536) text += "0123456789abcde\n";
    TMemoryStream64 s(Bytes(text));
    std::vector<std::pair<int64_t, int64_t>> calls;
    TFormatedTextFormat f(&s, [&](void*, bool& cancel, int64_t pos, int64_t max) {
        calls.emplace_back(pos, max);
        if (calls.size() == 2) cancel = true;
    }, 1252);
    EXPECT_EQ(f.GetLinesCount(), 65536 / 16);
    const int64_t size = static_cast<int64_t>(text.size());
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], std::make_pair(int64_t(0), size));
    EXPECT_EQ(calls[1], std::make_pair(int64_t(65536), size));
    // Even after a cancel the last call reports position equal to size, so a progress display can
    // finish.
    EXPECT_EQ(calls[2], std::make_pair(size, size));
}

TEST(ViewerFormats, LargeStreamsReadOneBlockAPage) {
    // A 2 GiB sparse file with bytes at its start, at 1 GiB and at its end.
    qntest::TempDir dir;
    const int64_t size = qntest::SparseFileSize;
    const std::string path = dir.File("sparse.bin");
    ASSERT_TRUE(qntest::WriteSparseFile(path));
    TFileStream64 file(path, 0);
    THexFormat f(&file, nullptr, 1252);
    EXPECT_EQ(f.GetLinesCount(), 134217728);
    EXPECT_EQ(U8(f.GetLine(0)).substr(0, 24), "00000000  53 54 41 52 54");
    EXPECT_EQ(U8(f.GetLine(67108864)).substr(0, 27), "40000000  4D 49 44 44 4C 45");
    std::string last = U8(f.GetLine(134217727));
    EXPECT_EQ(last.substr(0, 8), "7FFFFFF0");
    EXPECT_EQ(last.substr(last.size() - 16), "0123456789ABCDEF");

    // Through a counting stream: one block for a far line, nothing for the
    // lines of the same block.
    TCountingStream counting(size, [](int64_t) { return uint8_t(0x20); });
    THexFormat g(&counting, nullptr, 1252);
    int64_t before = counting.BytesRead;
    g.GetLine(50000000);
    EXPECT_EQ(counting.BytesRead - before, 65536);
    before = counting.BytesRead;
    for (int64_t i = 1; i <= 4000; ++i) g.GetLine(50000000 + i);
    EXPECT_EQ(counting.BytesRead - before, 0);

    // A stream of 2^40 bytes: 2^36 lines, 11 offset digits.
    TCountingStream huge(int64_t(1) << 40, [](int64_t) { return uint8_t(0); });
    THexFormat h(&huge, nullptr, 1252);
    EXPECT_EQ(h.GetLinesCount(), int64_t(1) << 36);
    EXPECT_EQ(h.GetMaxLineLength(), 11 + 67);
    // The last line starts at 2^40 - 16, ten hex digits, padded to the eleven that the size itself
    // needs.
    EXPECT_EQ(U8(h.GetLine((int64_t(1) << 36) - 1)).substr(0, 13), "0FFFFFFFFF0  ");
}

TEST(ViewerFormats, AnotherReaderOfTheStreamDoesNotChangeTheBlock) {
    std::vector<uint8_t> data(200000);
    // The pattern repeats every 251 bytes, which doesn't divide 65536, so bytes taken from a
    // neighbouring block would show different values.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
    TMemoryStream64 s(data);
    THexFormat f(&s, nullptr, 1252);
    // 200,000 is 30D40 in hex: five offset digits and two blanks put the first byte at column 7.
    EXPECT_EQ(U8(f.GetLine(1)).substr(7, 2), "10");
    // The picture page reads the same stream: the block still holds the
    // bytes from the file's start, whatever the stream's position now is.
    std::vector<uint8_t> sink(100);
    s.Seek64(16, soFromBeginning);
    s.Read64(sink.data(), 3);
    EXPECT_EQ(U8(f.GetLine(2)).substr(7, 2), "20");
    // Offset 80,000 lies beyond the first 65,536 bytes, so a new block is needed. It has to be
    // fetched by seeking, since the read above left the stream at position 19.
    EXPECT_EQ(U8(f.GetLine(5000)).substr(7, 2), "B6");  // 80,000 % 251
}

TEST(ViewerFormats, PlainStreamsAreReadThroughThirtyTwoBitPositions) {
    TMemoryStream s(Bytes("hello\nworld"));
    TFormatedTextFormat f(&s, nullptr, 1252);
    ASSERT_EQ(f.GetLinesCount(), 2);
    EXPECT_EQ(U8(f.GetLine(1)), "world");
    // The second format shares a stream that the first has already read, so it must position the
    // stream itself to show offset 0. Eleven bytes need one offset digit, and 68 is the letter h.
    THexFormat h(&s, nullptr, 1252);
    EXPECT_EQ(U8(h.GetLine(0)).substr(0, 6), "0  68 ");
}
