// The rich-text reader: formats, code pages, Unicode, fields and tables over
// small documents as tables of cases; the plain text of enscript's RTF and
// of the samples against unrtf's reading; hostile documents within bounds.
#include "ui/RtfReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/CodePages.h"
#include "support/TestSupport.h"

namespace {

// Gives the parsed document as text to compare exactly: one line for a paragraph, with its
// alignment and any measures first, then each run after its format in brackets. A bold italic c
// reads [b,i]c, and [] marks a run without formatting.
std::string Dump(const std::string& Rtf) {
    TRtfDocument doc;
    ReadRtf(reinterpret_cast<const uint8_t*>(Rtf.data()), Rtf.size(), doc);
    return doc.Dump();
}

std::string Plain(const std::string& Rtf) {
    TRtfDocument doc;
    ReadRtf(reinterpret_cast<const uint8_t*>(Rtf.data()), Rtf.size(), doc);
    return Utf16ToUtf8(doc.PlainText());
}

// Blanks and line ends collapsed to one space, trimmed.
std::string Collapsed(const std::string& Text) {
    std::string out;
    bool blank = false;
    for (char c : Text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            blank = true;
            continue;
        }
        // A pending blank is written only when another character follows, so none ends the result,
        // and the check for an empty string keeps one from starting it: a tab, "a", two spaces,
        // "b" and a newline give "a b".
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

}  // namespace

TEST(RtfReader, FormatsAndCharacters) {
    // The head opens the outer group, and each body below ends with the brace that closes it.
    // Colour 0 is the empty entry before the first semicolon, so \cf1 is red (FF0000) and
    // \highlight2 blue (0000FF). Font 1 differs by its charset, which decides the page for \'e0.
    const std::string head = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fcharset204 Arial Cyr;}}"
                             "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}";
    const struct {
        const char* Name;
        std::string Body;
        std::string Dump;
    } rows[] = {
        {"nested groups restore the format", "a{\\b b{\\i c}d}e\\par}", "left: []a [b]b [b,i]c [b]d []e\n"},
        {"plain, sizes and colours", "\\b\\fs32\\cf1 x\\plain y{\\highlight2 z}\\par}",
         "left: [b,fs=32,c=FF0000]x []y [hl=0000FF]z\n"},
        {"underline, strike and their ends", "\\ul u\\ulnone n\\strike s\\strike0 t\\b0 o\\par}",
         "left: [u]u []n [s]s []to\n"},
        {"paragraph formats and \\pard", "\\qc\\li720\\sb120 c\\par d\\par\\pard\\qr r\\par\\qj j}",
         "center li=720 ri=0 fi=0 sb=120 sa=0: []c\ncenter li=720 ri=0 fi=0 sb=120 sa=0: []d\nright: []r\n"
         "justify: []j\n"},
        {"\\'e0 in the document's page 1251", "\\ansicpg1251 \\'e0\\par}", "left: []\xD0\xB0\n"},
        {"\\'e0 in a font of charset 204", "\\f1\\'e0\\f0\\'e0\\par}", "left: []\xD0\xB0 []\xC3\xA0\n"},
        {"\\u with its fallback skipped", "\\u1076\\'3f!\\par}", "left: []\xD0\xB4!\n"},
        {"\\uc0 and \\uc2", "{\\uc0\\u1076 x}{\\uc2\\u1076 xyz}\\par}", "left: []\xD0\xB4x\xD0\xB4z\n"},
        {"a negative \\u", "\\u-4064?\\par}", "left: []\xEF\x80\xA0\n"},
        {"a field's result stays, its instruction goes",
         "{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}}\\par}", "left: []link\n"},
        {"table cells as tabs, rows as paragraphs", "\\trowd a\\cell b\\cell\\row c\\par}",
         "left: []a\tb\t\nleft: []c\n"},
        {"skipped destinations", "{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}}{\\*\\unknown u}"
         "{\\pict\\pngblip 0011}{\\object x}k\\par}", "left: []k\n"},
        {"\\bin skips its bytes", "a\\bin3 }}}b\\par}", "left: []ab\n"},
        {"special characters",
         "\\~\\_\\-\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote\\tab\\{\\}\\\\\\par}",
         "left: []\xC2\xA0\xE2\x80\x91\xE2\x80\x94\xE2\x80\x93\xE2\x80\xA2\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C"
         "\xE2\x80\x9D\t{}\\\n"},
        {"line and page breaks", "a\\line b\\page c}", "left: []a\xE2\x80\xA8" "b\nleft page: []c\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Name);
        EXPECT_EQ(Dump(head + r.Body), r.Dump);
    }
    // In the plain text \line and \par both give a newline, though the dump keeps \line as U+2028
    // inside its paragraph.
    EXPECT_EQ(Plain(head + "a\\line b\\par c}"), "a\nb\nc");
    // Double-byte pages take two escapes for one character.
    EXPECT_EQ(Plain("{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0}"), "\xE3\x81\x82");
}

TEST(RtfReader, CharsetsAndDetection) {
    EXPECT_EQ(RtfCharsetCodePage(0), 1252u);
    EXPECT_EQ(RtfCharsetCodePage(204), 1251u);
    EXPECT_EQ(RtfCharsetCodePage(128), 932u);
    EXPECT_EQ(RtfCharsetCodePage(255), 437u);
    EXPECT_EQ(RtfCharsetCodePage(3), 0u);
    EXPECT_TRUE(IsRtf(reinterpret_cast<const uint8_t*>("{\\rtf1"), 6));
    // The length is passed in, and four bytes stop before the f, too short for the signature.
    EXPECT_FALSE(IsRtf(reinterpret_cast<const uint8_t*>("{\\rt"), 4));
    EXPECT_FALSE(IsRtf(reinterpret_cast<const uint8_t*>("hello"), 5));
}

// Each hostile document reads without a fault, quickly and into a document
// no larger than its input.
TEST(RtfReader, HostileDocumentsStayBounded) {
    const struct {
        const char* Name;
        std::string Rtf;
        std::string Plain;
    } rows[] = {
        {"100,000 nested groups", "{\\rtf1 " + std::string(100000, '{') + "\\b deep" + std::string(100000, '}') + " after}",
         "deep after"},
        {"extra closing braces", "{\\rtf1 a}}}}}} b", "a b"},
        {"\\bin past the end", "{\\rtf1 a\\bin999999999 xyz", "a"},
        {"\\u far out of range", "{\\rtf1 \\u-70000 x}", "\xEF\xBF\xBD"},
        {"a control word of 1,000 letters", "{\\rtf1 a\\" + std::string(1000, 'q') + " b}", "ab"},
        {"an escape cut at the end", "{\\rtf1 a\\'", "a"},
        {"an escape with one digit", "{\\rtf1 a\\'4", "a"},
        {"a parameter of 40 digits", "{\\rtf1 \\fs" + std::string(40, '9') + " x}", "x"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Name);
        const auto start = std::chrono::steady_clock::now();
        TRtfDocument doc;
        ReadRtf(reinterpret_cast<const uint8_t*>(r.Rtf.data()), r.Rtf.size(), doc);
        EXPECT_EQ(Utf16ToUtf8(doc.PlainText()), r.Plain);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    // Deeper than the bound: the text is read, the format stays the parent's.
    EXPECT_EQ(Dump("{\\rtf1 " + std::string(300, '{') + "\\b x" + std::string(300, '}') + "y}"), "left: []xy\n");
    // At most the cap is read.
    std::string big = "{\\rtf1 ";
    big.resize(RtfMaxBytes + 1000, 'a');
    TRtfDocument doc;
    ReadRtf(reinterpret_cast<const uint8_t*>(big.data()), big.size(), doc);
    // Seven bytes of the cap go to the opening, {\rtf1 and its space; each a after them is one
    // UTF-16 unit. The group is never closed, which must not cost any text.
    EXPECT_EQ(doc.PlainText().size(), RtfMaxBytes - 7);
}

// enscript's RTF of a large text and the samples read as unrtf reads them.
TEST(RtfReader, PlainTextAgreesWithUnrtf) {
    if (!qntest::HaveTool("unrtf") || !qntest::HaveTool("enscript")) GTEST_SKIP() << "needs unrtf and enscript";
    qntest::TempDir dir;
    std::string text;
    // Braces and backslashes are syntax in RTF, so enscript has to escape them and both readers
    // have to undo that. The loop stops on size, just past 200,000 bytes, whatever number of lines
    // that takes.
    for (int i = 0; text.size() < 200000; ++i)
        text += "Line " + std::to_string(i) + " of the sample, with {braces} and \\backslashes\\ and tabs\there.\n";
    qntest::WriteFileBytes(dir.File("text.txt"), std::vector<uint8_t>(text.begin(), text.end()));
    qntest::RunOrFail("enscript --quiet --no-header --language=rtf -o " + qntest::ShellQuote(dir.File("text.rtf")) +
                      " " + qntest::ShellQuote(dir.File("text.txt")));
    const std::vector<std::string> samples = {
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\\f0 Hello {\\b bold} and {\\i italic}.\\par Second paragraph.\\par}",
        "{\\rtf1\\ansi Tables:\\par\\trowd one\\cell two\\cell\\row three\\par}",
        "{\\rtf1\\ansi Shown {\\*\\ignored not shown} text.\\par}",
    };
    std::vector<std::string> files = {dir.File("text.rtf")};
    for (size_t i = 0; i < samples.size(); ++i) {
        files.push_back(dir.File("s" + std::to_string(i) + ".rtf"));
        qntest::WriteFileBytes(files.back(), std::vector<uint8_t>(samples[i].begin(), samples[i].end()));
    }
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> bytes = qntest::ReadFileBytes(file);
        std::string theirs = qntest::RunOrFail("unrtf --text " + qntest::ShellQuote(file) + " 2>/dev/null");
        // unrtf opens with comment lines of its own.
        std::istringstream lines(theirs);
        std::string kept;
        bool seenDash = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("###", 0) == 0) continue;
            // Only the first dashed line is taken as part of that heading; a later one counts as
            // text and is kept.
            if (!seenDash && line.rfind("-----------------", 0) == 0) {
                seenDash = true;
                continue;
            }
            kept += line + "\n";
        }
        const std::string ours = Plain(std::string(bytes.begin(), bytes.end()));
        // The two programs may break lines and space table cells differently, so only the words
        // and their order are compared.
        EXPECT_EQ(Collapsed(ours), Collapsed(kept));
    }
}
