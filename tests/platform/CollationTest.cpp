#include <gtest/gtest.h>

#include "platform/Collation.h"

namespace {

TEST(Collation, CaseInsensitiveCodePointOrder) {
    struct TCase {
        std::u16string a, b;
        int32_t want;
    };
    const TCase cases[] = {
        {u"", u"", 0},
        {u"abc", u"ABC", 0},
        {u"\u00E9t\u00E9", u"\u00C9T\u00C9", 0},   // Latin-1 letters
        {u"\u0436", u"\u0416", 0},                  // Cyrillic
        {u"\u212A", u"k", 0},                       // Kelvin sign folds with K
        {u"a", u"b", -1},
        {u"B", u"a", 1},
        {u"ab", u"abc", -1},
        {u"abc", u"AB", 1},
        {u"file_1", u"fileA", -1},                  // '_' sorts before letters
        {u"file 1", u"file1", -1},
        {u"9", u"a", -1},
        {u"\U0001F600", u"\uFFFD", 1},              // a pair orders by its code point
        {u"z", u"\U0001F600", -1},
    };
    for (const TCase& t : cases) {
        int32_t r = 99;
        ASSERT_TRUE(CollateIgnoreCase(t.a, t.b, r));
        EXPECT_EQ(r, t.want) << std::string(t.a.begin(), t.a.end());
        ASSERT_TRUE(CollateIgnoreCase(t.b, t.a, r));
        EXPECT_EQ(r, -t.want);
    }
}

TEST(Collation, UnpairedSurrogatesAreRefused) {
    int32_t r = 99;
    const std::u16string loneHigh(1, char16_t(0xD800));
    const std::u16string loneLow(1, char16_t(0xDC00));
    EXPECT_FALSE(CollateIgnoreCase(u"a" + loneHigh, u"b", r));
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(CollateIgnoreCase(u"a", u"b" + loneLow, r));
    // Also behind the first difference, so the answer never depends on where it falls.
    EXPECT_FALSE(CollateIgnoreCase(u"a" + loneLow, u"b", r));
    EXPECT_FALSE(CollateIgnoreCase(u"abc", u"ab" + loneHigh + u"x", r));
}

}  // namespace
