/*
 * Checks the XML that a TStaticReport produces, byte for byte on fixed cases and through two XML
 * parsers on bulk input. Text turns a report into a string by way of a memory stream, and Utf8
 * gives the expected form of a wide text. ReportOf puts each escaped text from Inputs into an
 * element of its own, so parsed values can be matched to inputs by position. The pugixml test
 * compares those values, while the python3 test only asks whether a stricter parser accepts the
 * same report.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <random>
#include <string>
#include <vector>

#include "engine/base/QnBaseClasses.h"
#include "engine/base/QnStreams64.h"
#include "support/TestSupport.h"

namespace {

std::string Text(const TStaticReport& report) {
    TMemoryStream64 s;
    report.SaveToStream(s);
    return std::string(s.Bytes().begin(), s.Bytes().end());
}

// A surrogate pair is joined into one code point first, while a lone half falls through to the
// three-byte branch and is encoded as it stands. For D83D DE00 the sum is 0x10000 + 0xF400 + 0x200
// = 0x1F600, which takes four bytes.
std::string Utf8(const WideString& w) {
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) {
        uint32_t c = w[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            // The increment consumes the low half, so the loop does not encode it a second time.
            c = 0x10000 + ((c - 0xD800) << 10) + (w[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

TEST(StaticReport, LinesAreJoinedWithCrLf) {
    TStaticReport report;
    // A new report already holds the 21-character declaration and its line end, so the size starts
    // at 23 and not at 0.
    EXPECT_EQ(report.ReportSize(), static_cast<int64_t>(std::string("<?xml version=\"1.0\"?>").size() + 2));
    report.WriteLn("<a>");
    report.WriteLn("");
    report.WriteLn("</a>");
    const std::string text = Text(report);
    EXPECT_EQ(text, "<?xml version=\"1.0\"?>\r\n<a>\r\n\r\n</a>\r\n");
    EXPECT_EQ(report.ReportSize(), static_cast<int64_t>(text.size()));

    // Takes no byte of a write, so SaveToStream has to turn the short answer into an exception
    // instead of returning as if the report were stored.
    class TRefusingStream : public TMemoryStream64 {
        int64_t Write64(const void*, int64_t) override { return 0; }
    } refusing;
    try {
        report.SaveToStream(refusing);
        ADD_FAILURE() << "no exception";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message(), "Write Error");
    }
}

TEST(StaticReport, EscapingOfFreeText) {
    struct Case {
        WideString In;
        std::string Out;
    };
    // Named references are recognised in upper or mixed case too and come out in lower case, but
    // only with their closing semicolon; without it the ampersand itself is escaped. Texts with a
    // NUL carry an explicit length, because a plain literal would end there.
    const std::vector<Case> cases = {
        {u"a < b & c", "a &lt; b &amp; c"},
        {u"\"quoted\" 'x' >", "&quot;quoted&quot; &apos;x&apos; &gt;"},
        {u"&AMP; &Lt;x &QUOT;", "&amp; &lt;x &quot;"},
        {u"&amp", "&amp;amp"},
        {u"&amp x;", "&amp;amp x;"},
        {u"&unknown;", "&amp;unknown;"},
        {u"&#233; &#x41;", "&#233; &#x41;"},
        {u"\u00E9\u007F\uFFFD", "&#233;&#127;&#65533;"},
        {u"\t\r\n", "\t\r\n"},
        {u"a\U0001F600b", "ab"},              // a surrogate pair leaves nothing
        {u"x\xD800y\xDC00", "xy"},            // nor do lone surrogates
        // Characters XML cannot carry even as references are left out.
        {WideString(u"\u0001\u001F\uFFFE\uFFFF", 4), ""},
        {WideString(u"a\0b", 3), "ab"},
        // References a parser would refuse are escaped as text.
        {u"&#", "&amp;#"},
        {u"&#;", "&amp;#;"},
        {u"&#x;", "&amp;#x;"},
        {u"&#65", "&amp;#65"},
        {u"&#1;", "&amp;#1;"},
        {u"&#xD800;", "&amp;#xD800;"},
        {u"&#X41;", "&amp;#X41;"},
        {u"&#99999999999;", "&amp;#99999999999;"},
        {u"&#-5;", "&amp;#-5;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TStaticReport::XMLValidateStr(c.In), c.Out) << Utf8(c.In);
    }
}

// A report with one <v> element per text, as nodes write them.
TStaticReport ReportOf(const std::vector<WideString>& texts) {
    TStaticReport report;
    report.WriteLn("<report>");
    for (const auto& t : texts) report.WriteLn("<v>" + TStaticReport::XMLValidateStr(t) + "</v>");
    report.WriteLn("</report>");
    return report;
}

// Every code unit on its own, and random texts built from the characters
// that matter to escaping.
std::vector<WideString> Inputs() {
    std::vector<WideString> texts;
    // Entry c holds exactly code unit c. The value comparison further down indexes by c and relies
    // on these 65536 entries coming first.
    for (uint32_t c = 0; c <= 0xFFFF; ++c) texts.emplace_back(1, static_cast<WideChar>(c));
    // The letters spell the five named references in both cases, and both halves of a surrogate
    // pair are present, so random draws can form whole, broken and nested references as well as
    // pairs and lone halves.
    const WideString alphabet = u"&#;xX0129aAfFlLtTgGmMpPqQuUoOsS<>\"' \t\r\n\x01\x7F\xE9\xD83D\xDE00\xFFFE";
    std::mt19937 rng(1234);
    for (int i = 0; i < 3000; ++i) {
        WideString t;
        const size_t n = rng() % 12;
        for (size_t k = 0; k < n; ++k) t += alphabet[rng() % alphabet.size()];
        texts.push_back(t);
    }
    return texts;
}

TEST(StaticReport, EveryTextGivesWellFormedXmlThatKeepsTheText) {
    const std::vector<WideString> texts = Inputs();
    const std::string xml = Text(ReportOf(texts));

    pugi::xml_document doc;
    // The default options drop text made only of white space; parse_ws_pcdata keeps it, which the
    // entries for a single space, tab or line feed need.
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    ASSERT_TRUE(parsed) << parsed.description() << " at " << parsed.offset;
    std::vector<std::string> values;
    for (pugi::xml_node v : doc.child("report").children("v")) values.push_back(v.text().get());
    ASSERT_EQ(values.size(), texts.size());
    // A single character comes back as itself unless XML cannot carry it.
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        const bool carried = c == 9 || c == 10 || c == 13 || (c >= 0x20 && c < 0xD800) || (c >= 0xE000 && c <= 0xFFFD);
        const std::string expected = carried ? Utf8(WideString(1, static_cast<WideChar>(c))) : "";
        // A parser normalises a lone CR to LF.
        EXPECT_EQ(values[c], c == 13 ? "\n" : expected) << c;
    }
}

TEST(StaticReport, StrictParserAcceptsEveryReport) {
    QN_REQUIRE_TOOL("python3");
    qntest::TempDir dir;
    const std::string xml = Text(ReportOf(Inputs()));
    // The True argument marks the end of the input, so an unclosed element is an error too, and an
    // uncaught parser exception makes python3 exit with a non-zero status.
    qntest::WriteFileBytes(dir.File("report.xml"), std::vector<uint8_t>(xml.begin(), xml.end()));
    // expat checks character references against the characters XML allows.
    qntest::RunOrFail("python3 -c 'import sys, xml.parsers.expat as e; p = e.ParserCreate(); "
                      "p.Parse(open(sys.argv[1], \"rb\").read(), True)' " +
                      qntest::ShellQuote(dir.File("report.xml")));
}

}  // namespace
