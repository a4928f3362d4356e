/*
 * Tests wildcard masks, both as single TWideStringMask objects and as colon-separated lists built
 * by CreateFilterMasks. Fixed tables pin down the matching rules, the positions given in error
 * messages and the limits on stars and states. A random comparison with the C library's fnmatch
 * then covers combinations the tables do not list. The last test uses a mask with the full number
 * of stars on a long name, where plain backtracking would take far too long.
 */
#include <gtest/gtest.h>

#include <fnmatch.h>

#include <random>
#include <string>

#include "engine/base/QnUtils.h"
#include "platform/CodePages.h"

namespace {

WideString W(const std::string& s) { return Utf8ToUtf16(s); }

TEST(QnUtilsMasks, FilterMasksMatchNames) {
    // One matching part of the list is enough. In "[a-c-e]x" the second hyphen forms a further
    // range ending at e, so d belongs to the set although a-c alone does not hold it.
    const struct {
        const char* List;
        bool MatchCase;
        const char* Name;
        bool Matches;
    } cases[] = {
        {"*.txt", false, "A.TXT", true},
        {"*.txt", false, "a.txt", true},
        {"*.txt", true, "A.TXT", false},
        {"*.txt", true, "a.txt", true},
        {"*.txt", false, "a.txt.bak", false},
        {"*.doc:*.txt", false, "x.TXT", true},
        {"*.doc:*.txt", false, "x.pdf", false},
        {"**::*.txt", false, "n.txt", true},  // doubled wildcards and separators collapse
        {"a?c", false, "abc", true},
        {"a?c", false, "ac", false},
        {"?", false, "", false},
        {"*", false, "", true},
        {"*?", false, "", true},  // a "?" right after a "*" adds nothing
        {"[a-c]*", false, "Beta", true},
        {"[!a-c]*", false, "beta", false},
        {"[!a-c]*", false, "delta", true},
        {"[a-c-e]x", false, "dx", true},
        {"[z-a]", true, "z", true},  // a descending range adds nothing to the "z" before it
        {"[z-a]", true, "y", false},  // a range starts from the last single character
        {"img_[0-9][0-9].jpg", false, "IMG_42.JPG", true},
        {"img_[0-9][0-9].jpg", false, "IMG_4X.JPG", false},
        {"*.\xC3\xA4", false, "file.\xC3\x84", true},  // wide upper-casing, not ASCII only
        {"\xD0\xB6*", false, "\xD0\x96URNAL", true},
        {"", false, "anything", false},                  // no masks at all
        {"*report*", false, "Annual REPORT 2020.pdf", true},
    };
    for (const auto& c : cases) {
        PFilterMasks fm = CreateFilterMasks(W(c.List), c.MatchCase);
        EXPECT_EQ(MatchFilterMasks(fm, W(c.Name)), c.Matches) << c.List << " ~ " << c.Name;
        FreeFilterMasks(fm);
        // The list is freed through a reference that is set to null, so the caller's pointer does
        // not dangle.
        EXPECT_EQ(fm, nullptr);
    }
    // A null list matches no name, the same answer as for an empty list string.
    EXPECT_FALSE(MatchFilterMasks(static_cast<const TFilterMasks*>(nullptr), u"x"));
}

TEST(QnUtilsMasks, InvalidMasksRaiseTheirMessage) {
    // These 62 characters hold 31 stars, one more than a mask may have. The first 60 hold the
    // permitted 30, from which the next string is built.
    const std::string thirtyOne = [] {
        std::string s;
        for (int i = 0; i < 31; ++i) s += "*a";
        return s;
    }();
    const std::string thirtyThenStar = thirtyOne.substr(0, 60) + "*";
    const struct {
        std::string Mask;
        std::string Message;
    } cases[] = {
        {"[abc", "'[abc' is an invalid mask at (5)"},
        {"[]", "'[]' is an invalid mask at (2)"},
        {"[!]", "'[!]' is an invalid mask at (3)"},
        {"[-a]", "'[-a]' is an invalid mask at (2)"},
        {"x[a-", "'x[a-' is an invalid mask at (5)"},
        {thirtyOne, "'" + thirtyOne + "' is an invalid mask at (62)"},
        {thirtyThenStar, "'" + thirtyThenStar + "' is an invalid mask at (62)"},
    };
    for (const auto& c : cases) {
        try {
            TWideStringMask m(W(c.Mask));
            ADD_FAILURE() << c.Mask << " compiled";
        } catch (const EMaskException& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
    // Thirty "*" are allowed.
    EXPECT_TRUE(TWideStringMask(W(thirtyOne.substr(0, 60))).Matches(W(std::string(30, 'a'))));

    // Through the filter list the message names the upper-cased part.
    try {
        // The position counts within the failing part and not within the whole list: "[X" has two
        // characters, hence 3.
        CreateFilterMasks(u"*.txt:[x", false);
        ADD_FAILURE() << "compiled";
    } catch (const EMaskException& e) {
        EXPECT_EQ(e.Message(), "'[X' is an invalid mask at (3)");
    }
}

TEST(QnUtilsMasks, StateLimit) {
    const TWideStringMask largest(WideString(128, u'x'));  // 128 characters and the end
    EXPECT_EQ(largest.GetSize(), 129);
    EXPECT_TRUE(largest.Matches(WideString(128, u'x')));
    EXPECT_THROW(TWideStringMask(WideString(129, u'x')), ERangeError);
}

// The mask matcher against the C library's fnmatch over random small masks
// and names. Masks avoid the two places where the syntaxes differ: a "?"
// after a "*" (dropped here) is removed from fnmatch's copy.
TEST(QnUtilsMasks, AgreesWithFnmatch) {
    std::mt19937 gen(99);
    // The star and the letter a are listed twice, so each is drawn in two of ten cases and masks
    // with several stars are common.
    const char* tokens[] = {"a", "b", "c", "*", "?", "[ab]", "[!a]", "[b-c]", "*", "a"};
    for (int round = 0; round < 3000; ++round) {
        std::string mask, reference;
        // Set from a star until a token other than "?" or another star follows. For "*?a" the copy
        // for fnmatch becomes "*a", while in "a?" the question mark stays.
        bool pending = false;
        const int len = int(gen() % 7);
        for (int t = 0; t < len; ++t) {
            const std::string tok = tokens[gen() % std::size(tokens)];
            mask += tok;
            if (tok == "*") pending = true;
            else if (tok == "?" && pending) continue;
            else pending = false;
            reference += tok;
        }
        const TWideStringMask m(W(mask));
        for (int k = 0; k < 8; ++k) {
            std::string name;
            const int nlen = int(gen() % 7);
            for (int i = 0; i < nlen; ++i) name += char('a' + gen() % 3);
            const bool expected = fnmatch(reference.c_str(), name.c_str(), FNM_NOESCAPE) == 0;
            ASSERT_EQ(m.Matches(W(name)), expected) << "mask '" << mask << "' name '" << name << "'";
        }
    }
}

TEST(QnUtilsMasks, ManyStarsOnALongNameFinish) {
    std::string mask;
    // Together with the final "*b" this makes 30 stars, the most a mask may have. The first name
    // has no b, so a matcher that retried every placement of the a's would have to exhaust them
    // all before answering.
    for (int i = 0; i < 29; ++i) mask += "*a";
    mask += "*b";
    const TWideStringMask m(W(mask));
    EXPECT_FALSE(m.Matches(WideString(20000, u'a')));
    EXPECT_TRUE(m.Matches(WideString(20000, u'a') + u"b"));
}

}  // namespace
