/*
 * Checks the text helpers: wildcard matching, writing and reading sizes, the OEM code page, and
 * the converter between narrow and wide strings. Most tests are tables whose rows run through one
 * loop. The converter is made from one form and asked for the other, which is where bad input
 * raises an error. A small conversion class defined here stands in for the locale to reach two
 * paths of the converter's loop.
 */
#include "ravelcore/StringTools.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace ravelcore;

namespace {

// The table lists the pattern first, but MatchWildcard takes the text first. Case matters, and the
// pattern has to cover the whole text. In "*ab*cd" against "aabxcxcd" the second star first tries
// the "c" followed by "x", fails, and moves on to the closing "cd".
TEST(StringToolsTest, MatchWildcard) {
    struct Case {
        const char16_t* pattern;
        const char16_t* text;
        int32_t match;
    } cases[] = {
        {u"*.txt", u"a.txt", 1}, {u"*.txt", u".txt", 1}, {u"*.txt", u"a.txz", 0}, {u"a*", u"a", 1},
        {u"*", u"", 1},          {u"?", u"", 0},         {u"*?", u"ab", 1},       {u"A*", u"a", 0},
        {u"", u"", 1},           {u"", u"a", 0},         {u"a?c", u"abc", 1},     {u"a?c", u"ac", 0},
        // A run of stars is one star.
        {u"a**c", u"abc", 1},    {u"**.doc", u"x.doc", 1}, {u"a***", u"a", 1},
        // Back to the last star on a mismatch, not the first.
        {u"*ab*cd", u"aabxcxcd", 1}, {u"*ab*cd", u"aabxcxc", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchWildcard(c.text, c.pattern), c.match)
            << std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern));
    // A null text counts as an empty one, which "*" matches; a null pattern does not match "a".
    EXPECT_EQ(MatchWildcard(nullptr, u"*"), 1);
    EXPECT_EQ(MatchWildcard(u"a", nullptr), 0);
    // Answers at once where trying every split of every star would not end.
    const std::u16string sixty(60, u'a');
    EXPECT_EQ(MatchWildcard(sixty.c_str(), u"*a*a*a*a*a*a*a*a*b"), 0);
}

// The base sets the step between units, and TB is the largest unit: UINT64_MAX with base 1024 is
// about 2^64 / 2^40 = 16777216 TB, not a bigger unit.
TEST(StringToolsTest, FormatSizeText) {
    struct Case {
        uint64_t size;
        uint32_t base;
        const char16_t* text;
    } cases[] = {
        {0, 1024, u"0 Bytes"},          {1000, 1024, u"1000 Bytes"},        {1536, 1024, u"1.5 KB"},
        {1048576, 1024, u"1.0 MB"},     {1500000000, 1000, u"1.5 GB"},      {1, 1000, u"1 Bytes"},
        {5ull << 40, 1024, u"5.0 TB"},  {UINT64_MAX, 1024, u"16777216.0 TB"},
    };
    for (const Case& c : cases) {
        WideString text;
        EXPECT_TRUE(FormatSizeText(c.size, text, c.base));
        EXPECT_EQ(text, c.text) << c.size;
    }
}

// Units are decimal here, so "1.5kb" is 1500, and their case does not matter. Numbers out of range
// are clamped and still count as read, while "nan" is refused.
TEST(StringToolsTest, ParseSizeText) {
    struct Case {
        const char* text;
        bool read;
        int64_t size;
    } cases[] = {
        {"2 GB", true, 2000000000},
        {"1.5kb", true, 1500},
        {"100", true, 100},
        {"abc", false, 0},
        {"", false, 0},
        // Computed in double precision: exact where single precision gives 16777216.
        {"16777217", true, 16777217},
        {"3 Tb", true, 3000000000000},
        {"  7mb", true, 7000000},
        {"-2 kb", true, -2000},
        // Beyond a 64-bit size: the largest (smallest) there is, never undefined.
        {"1e30 tb", true, INT64_MAX},
        {"-1e30", true, INT64_MIN},
        {"nan", false, 0},
    };
    for (const Case& c : cases) {
        int64_t size = 0;
        EXPECT_EQ(ParseSizeText(c.text, size), c.read) << c.text;
        if (c.read) {
            EXPECT_EQ(size, c.size) << c.text;
        }
    }
}

// The accented letter maps both ways, but a character outside the code page becomes "?" and cannot
// be turned back. Null gives an empty string.
TEST(StringToolsTest, OemCodePage) {
    EXPECT_EQ(WideToOem(u"\u00e9"), "\x82");
    EXPECT_EQ(WideToOem(u""), "");
    EXPECT_EQ(WideToOem(nullptr), "");
    EXPECT_EQ(WideToOem(u"a\u20acb"), "a?b");
    EXPECT_EQ(OemToWide("\x82z"), u"\u00e9z");
    EXPECT_EQ(OemToWide(""), u"");
}

TEST(StringToolsTest, ConverterMakesTheOtherFormOnceAndKeepsIt) {
    CStringConverter narrow(std::string("caf\xc3\xa9 \xf0\x9f\x98\x80"));
    const WideString& wide = narrow.GetWide();
    EXPECT_EQ(wide, u"caf\u00e9 \U0001F600");
    // The same address shows that the second call returns the stored string instead of making a
    // new one.
    EXPECT_EQ(&narrow.GetWide(), &wide);
    CStringConverter fromWide(u"caf\u00e9 \U0001F600");
    EXPECT_EQ(fromWide.GetNarrow(), "caf\xc3\xa9 \xf0\x9f\x98\x80");
    EXPECT_EQ(CStringConverter("").GetWide(), u"");
    EXPECT_EQ(CStringConverter(u"").GetNarrow(), "");
}

TEST(StringToolsTest, ConverterErrorsNameTheLocale) {
    // An empty narrow text selects the direction from wide to narrow, so each row fills one of the
    // two.
    struct Case {
        std::string narrow;
        WideString wide;
        const char* message;
    } cases[] = {
        {"a\xff", u"", "Cannot convert string to wstring. Locale: C.UTF-8"},
        {"\xc3", u"", "Cannot convert string to wstring. Locale: C.UTF-8"},          // cut sequence
        {"\xed\xa0\x80", u"", "Cannot convert string to wstring. Locale: C.UTF-8"},  // encoded surrogate
        {"\xc0\xaf", u"", "Cannot convert string to wstring. Locale: C.UTF-8"},      // overlong
        {"", u"a\xD800", "Cannot convert wstring to string. Locale: C.UTF-8"},
        {"", u"\xDC00z", "Cannot convert wstring to string. Locale: C.UTF-8"},
    };
    for (const Case& c : cases) {
        try {
            if (!c.narrow.empty()) {
                CStringConverter(c.narrow).GetWide();
            } else {
                CStringConverter(c.wide).GetNarrow();
            }
            ADD_FAILURE() << c.message << " not raised";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// A locale whose narrow form needs two bytes for each character while it
// claims one, so that the output has to grow; and one that converts nothing.
class CTwoBytesEach final : public CLocaleConversion {
public:
    const std::string& Name() const override { return m_name; }
    // Deliberately too low: a buffer sized by it has 10 bytes for ten characters, while ToNarrow
    // writes 20.
    int32_t MaxLength() const override { return 1; }
    TResult ToNarrow(const char16_t*& from, const char16_t* end, char*& to, char* toEnd) const override {
        for (; from < end; ++from) {
            // Checks room for both bytes before writing either, so a pair is never split. The
            // pointers are references and have already moved past the finished characters, which
            // lets the caller go on from there with more room.
            if (toEnd - to < 2) return partial;
            *to++ = static_cast<char>(*from);
            *to++ = '-';
        }
        return ok;
    }
    // Moves neither pointer and writes nothing, so the converter has to copy the characters
    // itself.
    TResult ToWide(const char*&, const char*, char16_t*&, char16_t*) const override { return noconv; }

private:
    const std::string m_name = "test";
};

TEST(StringToolsTest, ConverterLoopGrowsTheOutputAndCopiesWithoutConversion) {
    const auto locale = std::make_shared<const CTwoBytesEach>();
    CStringConverter wide(u"abcdefghij", locale);
    EXPECT_EQ(wide.GetNarrow(), "a-b-c-d-e-f-g-h-i-j-");
    CStringConverter narrow("xyz", locale);
    EXPECT_EQ(narrow.GetWide(), u"xyz");
}

}  // namespace
