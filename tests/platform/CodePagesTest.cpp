/*
 * Checks conversion between UTF-8, UTF-16 and OEM code page 437, and case mapping by single UTF-16
 * units. Small tables pin chosen edge cases, while Python and iconv act as outside references for
 * random bytes and for all 256 OEM bytes. Malformed UTF-8 or UTF-16 is expected to yield
 * replacement characters. The last test builds the whole case table under two locales and compares
 * them.
 */
#include "platform/CodePages.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

// Writes each unit as four hex digits, so a failed comparison stays readable even for unpaired
// surrogates and control characters.
std::string Hex(const WideString& s) {
    std::string out;
    char buf[8];
    for (char16_t c : s) {
        snprintf(buf, sizeof buf, "%04X ", unsigned(c));
        out += buf;
    }
    return out;
}

TEST(CodePages, Utf8AndUtf16RoundTrip) {
    // The last case gives explicit lengths, because its embedded NUL would otherwise cut the text
    // to "a".
    const struct {
        std::string Utf8;
        WideString Utf16;
    } cases[] = {
        {"", u""},
        {"plain ASCII", u"plain ASCII"},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xE2\x82\xAC 5", u"\u20AC 5"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF0\x9D\x84\x9E", u"\xD834\xDD1E"},      // U+1D11E, a surrogate pair
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},      // U+10FFFF, the last code point
        {std::string("a\0b", 3), WideString(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(Utf8ToUtf16(c.Utf8)), Hex(c.Utf16)) << c.Utf8;
        EXPECT_EQ(Utf16ToUtf8(c.Utf16), c.Utf8);
    }
}

TEST(CodePages, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
    // A run that could still have become a valid character counts as one: E2 82 gives a single
    // U+FFFD. In ED A0 80 the second byte is already impossible after ED, so each of the three
    // bytes gives its own.
    const struct {
        std::string Utf8;
        WideString Utf16;
    } cases[] = {
        {"\x80", u"\uFFFD"},
        {"\xFF", u"\uFFFD"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                           // overlong slash
        {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},                 // overlong NUL
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},                 // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},       // above U+10FFFF
        {"\xE2\x82", u"\uFFFD"},                                 // truncated at the end
        {"a\xE2\x82z", u"a\uFFFDz"},                             // truncated in the middle
        {"\xF0\x9F\x98x", u"\uFFFDx"},
        {"\xC3\xA9\xA9", u"\u00E9\uFFFD"},                       // stray continuation byte
    };
    for (const auto& c : cases) EXPECT_EQ(Hex(Utf8ToUtf16(c.Utf8)), Hex(c.Utf16)) << Hex(Utf8ToUtf16(c.Utf8));
}

TEST(CodePages, DecodingRandomBytesAgreesWithPython) {
    QN_REQUIRE_TOOL("python3");
    qntest::TempDir dir;
    // Biased towards lead and continuation bytes so that every kind of
    // sequence, valid and broken, turns up.
    std::vector<uint8_t> data = qntest::RandomBytes(20000, 2024);
    // Two bytes out of three get their top bit set, for instance 41 becomes C1; every third stays
    // as drawn. The fixed seed makes a failure repeatable.
    for (size_t i = 0; i < data.size(); ++i)
        if (i % 3) data[i] = static_cast<uint8_t>(0x80 | (data[i] & 0x7F));
    qntest::WriteFileBytes(dir.File("in.bin"), data);
    // Python's replace mode follows the same rule of one replacement per maximal subpart, and
    // utf-16-le writes no byte order mark, so the units line up from the first byte.
    qntest::RunOrFail("python3 -c \"import sys; d=open(sys.argv[1],'rb').read(); "
                      "open(sys.argv[2],'wb').write(d.decode('utf-8','replace').encode('utf-16-le'))\" " +
                      qntest::ShellQuote(dir.File("in.bin")) + " " + qntest::ShellQuote(dir.File("out.bin")));
    const auto expected = qntest::ReadFileBytes(dir.File("out.bin"));
    const WideString got = Utf8ToUtf16(std::string(data.begin(), data.end()));
    // Must stop the test on a mismatch, as the loop below indexes the expected bytes by the length
    // of the result.
    ASSERT_EQ(got.size() * 2, expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], expected[2 * i] | (expected[2 * i + 1] << 8)) << "at " << i;
}

TEST(CodePages, UnpairedSurrogatesBecomeReplacementCharacters) {
    EXPECT_EQ(Utf16ToUtf8(u"\xD800"), "\xEF\xBF\xBD");
    // The literal is split because a hex escape takes in every hex digit that follows, and "a" is
    // one.
    EXPECT_EQ(Utf16ToUtf8(u"\xDC00" u"a"), "\xEF\xBF\xBD" "a");
    // A low surrogate before a high one is no pair, so each is replaced separately.
    EXPECT_EQ(Utf16ToUtf8(u"\xDC00\xD800"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToUtf8(u"a\xD834"), "a\xEF\xBF\xBD");
}

TEST(CodePages, Oem437AgreesWithIconvForEveryByte) {
    QN_REQUIRE_TOOL("iconv");
    qntest::TempDir dir;
    std::vector<uint8_t> all(256);
    for (int b = 0; b < 256; ++b) all[b] = static_cast<uint8_t>(b);
    qntest::WriteFileBytes(dir.File("all.bin"), all);
    qntest::RunOrFail("iconv -f CP437 -t UTF-16LE " + qntest::ShellQuote(dir.File("all.bin")) + " > " +
                      qntest::ShellQuote(dir.File("all.u16")));
    const auto u16 = qntest::ReadFileBytes(dir.File("all.u16"));
    // One two-byte unit for each of the 256 bytes, with no byte order mark in front.
    ASSERT_EQ(u16.size(), 512u);
    const WideString wide = OemToWide(std::string(all.begin(), all.end()));
    for (int b = 0; b < 256; ++b) {
        const WideChar expected = static_cast<WideChar>(u16[2 * b] | (u16[2 * b + 1] << 8));
        EXPECT_EQ(OemCharToWide(static_cast<unsigned char>(b)), expected) << "byte " << b;
        EXPECT_EQ(wide[b], expected);
        // Going back must give the same byte, so no two bytes may share a character.
        EXPECT_EQ(WideCharToOemChar(expected), b) << "byte " << b;
    }
    EXPECT_EQ(WideToOem(wide), std::string(all.begin(), all.end()));
}

TEST(CodePages, CharactersOutsideOem437) {
    // 0 means that the code page lacks the character. It is also the proper answer for U+0000, so
    // a caller has to tell the two apart itself.
    EXPECT_EQ(WideCharToOemChar(u'\u0416'), 0);  // Cyrillic Zhe
    EXPECT_EQ(WideCharToOemChar(u'\u20AC'), 0);  // euro sign
    // In whole texts a missing character becomes a question mark instead, which keeps one byte per
    // unit: 41 3F 82 3F.
    EXPECT_EQ(WideToOem(u"A\u0416\u00E9\u20AC"), "A?\x82?");
    EXPECT_EQ(OemToWide("\x9E\xE1\xFE"), u"\u20A7\u00DF\u25A0");
}

TEST(CodePages, CaseMappingPerCodeUnit) {
    const struct {
        char16_t Lower, Upper;
    } pairs[] = {
        {u'a', u'A'},          {u'z', u'Z'},          {u'\u00E9', u'\u00C9'}, {u'\u00FF', u'\u0178'},
        {u'\u03C3', u'\u03A3'}, {u'\u0436', u'\u0416'}, {u'\u1F80', u'\u1F88'}, {u'\u0561', u'\u0531'},
        {u'\uFF41', u'\uFF21'},
    };
    // These pairs map both ways. U+00FF goes to U+0178, which a fixed distance of 0x20, right for
    // U+00E9 and U+00C9, would miss.
    for (const auto& p : pairs) {
        EXPECT_EQ(WideCharUpper(p.Lower), p.Upper) << std::hex << unsigned(p.Lower);
        EXPECT_EQ(WideCharLower(p.Upper), p.Lower) << std::hex << unsigned(p.Upper);
    }
    // One-way mappings, and characters whose full mapping needs more than one unit.
    EXPECT_EQ(WideCharUpper(u'\u0131'), u'I');       // dotless i
    EXPECT_EQ(WideCharUpper(u'\u03C2'), u'\u03A3');  // final sigma
    EXPECT_EQ(WideCharUpper(u'\u00B5'), u'\u039C');  // micro sign
    EXPECT_EQ(WideCharUpper(u'\u00DF'), u'\u00DF');  // sharp s stays
    EXPECT_EQ(WideCharLower(u'\u0130'), u'i');       // capital I with dot
    // Units without case come back unchanged, and so do lone surrogates, which are not characters
    // by themselves.
    for (char16_t c : {u'1', u'_', u'\xD800', u'\xDFFF', u'\uFFFD'}) {
        EXPECT_EQ(WideCharUpper(c), c);
        EXPECT_EQ(WideCharLower(c), c);
    }
    // Mapping unit by unit keeps the length: sharp s does not grow to two letters and the
    // surrogate pair passes through whole.
    EXPECT_EQ(WideUpperCase(u"Stra\u00DFe \u00E9t\u00E9 \xD834\xDD1E"), u"STRA\u00DFE \u00C9T\u00C9 \xD834\xDD1E");
    EXPECT_EQ(WideLowerCase(u"\u0416\u0423\u041A"), u"\u0436\u0443\u043A");
    // 8-bit text: characters map, bytes that are not UTF-8 stay as they are.
    EXPECT_EQ(AnsiUpperCase("caf\xC3\xA9 \xFF\xC3"), "CAF\xC3\x89 \xFF\xC3");
    EXPECT_EQ(AnsiLowerCase("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(AnsiUpperCase("\xC4\xB1"), "I");       // the UTF-8 length may change
}

TEST(CodePages, CaseMappingDoesNotDependOnTheProcessLocale) {
    const auto table = [] {
        // Two entries per code unit, upper case at 2 * c and lower case at 2 * c + 1.
        std::vector<char16_t> t(65536 * 2);
        for (unsigned c = 0; c < 65536; ++c) {
            t[2 * c] = WideCharUpper(static_cast<WideChar>(c));
            t[2 * c + 1] = WideCharLower(static_cast<WideChar>(c));
        }
        return t;
    };
    // Copied into a string at once, since later setlocale calls may overwrite the text the pointer
    // refers to.
    const std::string saved = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, "C");
    const auto inC = table();
    // A failed call would leave the C locale in place, and the comparison would then pass without
    // testing anything.
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    const auto inUtf8 = table();
    setlocale(LC_ALL, saved.c_str());
    EXPECT_TRUE(inC == inUtf8);
    // Two tables that map nothing would also be equal, so one known mapping is checked as well.
    EXPECT_EQ(inC[2 * 0xE9], 0xC9);
}

}  // namespace
