/*
 * Turns RTF bytes into paragraphs of formatted text runs, and renders such a document as plain
 * text or as a listing with one line a paragraph. A single pass hands each byte to the group,
 * control word or text handler, and the characters they produce meet in Emit, which the current
 * destination steers into the paragraph, a font name or nowhere. Character format and destination
 * belong to the group and come back when it closes; paragraph settings, fonts and colours outlive
 * it. Colours and code pages are looked up as the text is read, so the font and colour tables must
 * come before the text that uses them. Malformed input raises no error: stray braces are ignored
 * and undecodable bytes become U+FFFD.
 */
#include "ui/RtfReader.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/CodePageConversions.h"
#include "platform/CodePages.h"

namespace {

// Where the text of a group goes: into the paragraph, nowhere, into the name of the open font
// entry, or, for the colour table, only its semicolons count, each closing one colour.
enum TDestination { dNormal, dSkip, dFontTable, dColorTable };

// What an opening brace saves and its closing brace brings back. A nested group starts with a copy
// of the outer state, so it inherits format, destination and skip count.
struct TGroupState {
    TRtfCharFormat Char;
    TDestination Destination = dNormal;
    int32_t SkipCount = 1;  // \ucN: characters that stand for each \uN
    bool Ignorable = false;  // the group began with \*
};

// Destinations whose text is not part of the document.
const char* const SkippedDestinations[] = {
    "stylesheet", "info", "pict", "object", "fldinst", "filetbl", "listtable", "listoverridetable", "revtbl",
    "rsidtbl", "xmlnstbl", "generator", "themedata", "colorschememapping", "latentstyles", "datastore",
    "nonshppict", "falt", "panose", "bkmkstart", "bkmkend", "template", "userprops", "docvar", "fontemb",
    "fontfile", "background", "shpinst", "pnseclvl", "pntext", "pntxta", "pntxtb"};

struct TCharacterWord {
    const char* Word;
    WideChar Char;
};
// Words that stand for one character. A table cell ends in a tab, and a line break is kept as
// U+2028 so that it stays inside its paragraph; TRtfParagraph::Text turns it into a newline.
const TCharacterWord CharacterWords[] = {
    {"tab", u'\t'},        {"cell", u'\t'},       {"emdash", u'\u2014'},    {"endash", u'\u2013'},
    {"bullet", u'\u2022'}, {"lquote", u'\u2018'}, {"rquote", u'\u2019'},    {"ldblquote", u'\u201C'},
    {"rdblquote", u'\u201D'}, {"emspace", u'\u2003'}, {"enspace", u'\u2002'}, {"line", u'\u2028'},
};

class TRtfParser {
public:
    // Input beyond RtfMaxBytes is not read. The bytes are not copied, so they must outlive the
    // parser.
    TRtfParser(const uint8_t* Bytes, size_t Size, TRtfDocument& Document)
        : FAt(Bytes), FEnd(Bytes + std::min(Size, RtfMaxBytes)), FDocument(Document) {}

    void Run() {
        FDocument = TRtfDocument();
        while (FAt < FEnd) {
            const uint8_t c = *FAt++;
            switch (c) {
                case '{': OpenGroup(); break;
                case '}': CloseGroup(); break;
                case '\\': ControlWord(); break;
                // Raw line breaks in the source are not text; only control words and symbols end a
                // paragraph. They do not flush FPending either, so a double-byte character may be
                // split across two lines.
                case '\r':
                case '\n': break;
                default: TextByte(c); break;
            }
        }
        FlushPending();
        // Text after the last paragraph mark still makes a paragraph, but a document that ends in
        // \par gets no extra empty one.
        if (!FParagraph.Runs.empty()) FDocument.Paragraphs.push_back(std::move(FParagraph));
    }

private:
    void OpenGroup() {
        FlushPending();
        FSkipChars = 0;
        // Groups past the depth limit are only counted, not saved, which bounds the stack. The
        // count lets their closing braces pair up, so the outer groups still restore the right
        // state.
        if (FOverflow > 0 || int32_t(FStack.size()) >= RtfMaxGroupDepth) {
            ++FOverflow;
            return;
        }
        FStack.push_back(FState);
        FState.Ignorable = false;
    }

    void CloseGroup() {
        FlushPending();
        FSkipChars = 0;
        if (FOverflow > 0) {
            --FOverflow;
            return;
        }
        if (FStack.empty()) return;
        // Must look at the inner state, before it is restored. Closing an entry's own group ends
        // the entry, while a nested \*\falt group has become dSkip by now and leaves the entry
        // open for the rest of its name.
        if (FState.Destination == dFontTable) FFontEntryOpen = false;
        FState = FStack.back();
        FStack.pop_back();
    }

    void ControlWord() {
        if (FAt >= FEnd) return;
        const uint8_t c = *FAt;
        if (!IsLetter(c)) {
            ++FAt;
            ControlSymbol(c);
            return;
        }
        char word[RtfMaxControlWord + 1];
        int32_t length = 0;
        bool overlong = false;
        while (FAt < FEnd && IsLetter(*FAt)) {
            // Letters past the limit are still consumed, so that the rest of an overlong word does
            // not turn up as text. Such a word is dropped whole together with its number.
            if (length < RtfMaxControlWord) word[length++] = char(*FAt);
            else overlong = true;
            ++FAt;
        }
        word[length] = 0;
        bool hasParam = false;
        bool negative = false;
        int64_t param = 0;
        // A minus counts only with a digit behind it; otherwise it stays in the input as text.
        if (FAt < FEnd && *FAt == '-' && FAt + 1 < FEnd && IsDigit(FAt[1])) {
            negative = true;
            ++FAt;
        }
        while (FAt < FEnd && IsDigit(*FAt)) {
            hasParam = true;
            // Digits stop adding up once the value passes INT32_MAX, so param cannot overflow 64
            // bits however long the number is. The clamp below then brings it into range:
            // \li99999999999 gives 2147483647.
            if (param < int64_t(INT32_MAX) + 1) param = param * 10 + (*FAt - '0');
            ++FAt;
        }
        if (negative) param = -param;
        param = std::clamp<int64_t>(param, INT32_MIN, INT32_MAX);
        // One blank after a control word is its delimiter, not text; a second one is. With \bin
        // this must happen before the data bytes are counted.
        if (FAt < FEnd && *FAt == ' ') ++FAt;
        if (overlong) return;
        Word(word, hasParam, int32_t(param));
    }

    void ControlSymbol(uint8_t c) {
        switch (c) {
            case '\'': {
                // An escape cut off by the end of the input ends the parse.
                if (FEnd - FAt < 2) {
                    FAt = FEnd;
                    return;
                }
                const int high = HexDigitValue(char(FAt[0])), low = HexDigitValue(char(FAt[1]));
                FAt += 2;
                if (high < 0 || low < 0) return;
                // Goes through TextByte rather than Emit, since the byte may be half of a
                // double-byte character or a fallback to be skipped: \'e9 is byte 233, which code
                // page 1252 shows as é.
                TextByte(uint8_t(high * 16 + low), true);
                return;
            }
            case '*': FState.Ignorable = true; return;
            case '~': Emit(u'\u00A0'); return;
            case '_': Emit(u'\u2011'); return;
            case '-': return;  // an optional hyphen shows nothing
            case '\r':
            case '\n': EndParagraph(); return;
            case '{':
            case '}':
            case '\\': TextByte(c); return;
            default: return;
        }
    }

    // The order of the checks matters: \bin must jump its data in skipped groups too, and
    // characters and paragraph ends still count in groups past the depth limit. Words that nothing
    // below knows are ignored.
    void Word(const char* W, bool HasParam, int32_t Param) {
        // A group that began with \* and whose word is not known is skipped
        // whole; known destinations decide for themselves.
        if (FState.Ignorable) {
            FState.Ignorable = false;
            if (FOverflow == 0) FState.Destination = dSkip;
            return;
        }
        if (std::strcmp(W, "bin") == 0) {
            const size_t skip = HasParam && Param > 0 ? size_t(Param) : 0;
            // Raw data may hold braces and backslashes, so it is jumped by its length, at most to
            // the end of the input.
            FAt += std::min(skip, size_t(FEnd - FAt));
            return;
        }
        if (std::strcmp(W, "u") == 0) {
            int32_t code = Param;
            if (code < 0) code += 65536;
            FlushPending();
            Emit(code >= 0 && code <= 0xFFFF ? WideChar(code) : u'\uFFFD');
            FSkipChars = FState.SkipCount;
            return;
        }
        // An unfinished multi-byte character must end before the word changes the format or the
        // font, and with it the code page.
        FlushPending();
        for (const TCharacterWord& w : CharacterWords)
            if (std::strcmp(W, w.Word) == 0) {
                Emit(w.Char);
                return;
            }
        if (std::strcmp(W, "par") == 0 || std::strcmp(W, "row") == 0 || std::strcmp(W, "sect") == 0) {
            EndParagraph();
            return;
        }
        if (std::strcmp(W, "page") == 0) {
            EndParagraph();
            FParagraph.PageBreakBefore = true;
            return;
        }
        // Groups past the depth limit have no saved state, so a format or destination set there
        // would leak into the group around them.
        if (FOverflow > 0) return;
        if (Destination(W)) return;
        if (Header(W, HasParam, Param)) return;
        if (FState.Destination == dFontTable) {
            FontTableWord(W, HasParam, Param);
            return;
        }
        if (FState.Destination == dColorTable) {
            ColorTableWord(W, Param);
            return;
        }
        if (CharacterFormat(W, HasParam, Param)) return;
        ParagraphFormat(W, Param);
    }

    bool Destination(const char* W) {
        if (std::strcmp(W, "fonttbl") == 0) {
            FState.Destination = dFontTable;
            return true;
        }
        if (std::strcmp(W, "colortbl") == 0) {
            FState.Destination = dColorTable;
            FColorSet = false;
            return true;
        }
        if (std::strcmp(W, "fldrslt") == 0) {
            // The visible result of a field is shown, unless the field itself lies in skipped
            // text.
            if (FState.Destination != dSkip) FState.Destination = dNormal;
            return true;
        }
        // Page headers and footers match by prefix, so variants such as headerl and footerr are
        // dropped as well.
        for (const char* d : SkippedDestinations)
            if (std::strcmp(W, d) == 0 ||
                (std::strncmp(W, "header", 6) == 0 || std::strncmp(W, "footer", 6) == 0 || std::strcmp(W, "footnote") == 0)) {
                FState.Destination = dSkip;
                return true;
            }
        return false;
    }

    bool Header(const char* W, bool HasParam, int32_t Param) {
        if (std::strcmp(W, "ansi") == 0) FCodePage = 1252;
        else if (std::strcmp(W, "mac") == 0) FCodePage = 10000;
        else if (std::strcmp(W, "pc") == 0) FCodePage = 437;
        else if (std::strcmp(W, "pca") == 0) FCodePage = 850;
        else if (std::strcmp(W, "ansicpg") == 0) {
            // An unknown code page leaves the earlier one in force.
            if (HasParam && Param > 0 && IsValidCodePage(uint32_t(Param))) FCodePage = uint32_t(Param);
        } else if (std::strcmp(W, "deff") == 0) FDefaultFont = Param;
        else if (std::strcmp(W, "uc") == 0) FState.SkipCount = std::clamp(Param, 0, 16);
        else return std::strcmp(W, "rtf") == 0;
        return true;
    }

    void FontTableWord(const char* W, bool HasParam, int32_t Param) {
        if (std::strcmp(W, "f") == 0 && HasParam) {
            FDocument.Fonts.push_back({Param, 0, {}});
            FFontEntryOpen = true;
        } else if (std::strcmp(W, "fcharset") == 0 && FFontEntryOpen) {
            // The charset gives 0 when it maps to no page, which later means the document's code
            // page. A valid \cpg after it wins.
            FDocument.Fonts.back().CodePage = RtfCharsetCodePage(Param);
        } else if (std::strcmp(W, "cpg") == 0 && FFontEntryOpen && Param > 0 && IsValidCodePage(uint32_t(Param))) {
            FDocument.Fonts.back().CodePage = uint32_t(Param);
        }
    }

    void ColorTableWord(const char* W, int32_t Param) {
        const uint32_t v = uint32_t(std::clamp(Param, 0, 255));
        if (std::strcmp(W, "red") == 0) FColor = (FColor & 0x00FFFF) | (v << 16);
        else if (std::strcmp(W, "green") == 0) FColor = (FColor & 0xFF00FF) | (v << 8);
        else if (std::strcmp(W, "blue") == 0) FColor = (FColor & 0xFFFF00) | v;
        else return;
        // Tells an explicit black, \red0\green0\blue0, from an empty entry, which stands for the
        // default colour.
        FColorSet = true;
    }

    bool CharacterFormat(const char* W, bool HasParam, int32_t Param) {
        TRtfCharFormat& f = FState.Char;
        // A bare word or any number but zero switches on: \b and \b1 start bold, \b0 ends it.
        const bool on = !HasParam || Param != 0;
        if (std::strcmp(W, "plain") == 0) f = TRtfCharFormat();
        else if (std::strcmp(W, "b") == 0) f.Bold = on;
        else if (std::strcmp(W, "i") == 0) f.Italic = on;
        else if (std::strcmp(W, "ul") == 0) f.Underline = on;
        else if (std::strcmp(W, "ulnone") == 0) f.Underline = false;
        else if (std::strcmp(W, "strike") == 0) f.Strike = on;
        else if (std::strcmp(W, "fs") == 0) f.HalfPoints = HasParam && Param > 0 ? std::min(Param, 3276) : 24;
        else if (std::strcmp(W, "f") == 0) f.Font = Param;
        else if (std::strcmp(W, "cf") == 0) f.Color = ColorAt(Param);
        else if (std::strcmp(W, "highlight") == 0 || std::strcmp(W, "cb") == 0) f.Highlight = ColorAt(Param);
        else return false;
        return true;
    }

    // Writes to the open paragraph rather than the group state, so a closing brace does not undo
    // it, and a word that follows some of the text still sets the whole paragraph.
    void ParagraphFormat(const char* W, int32_t Param) {
        TRtfParagraph& p = FParagraph;
        if (std::strcmp(W, "pard") == 0) {
            p.Alignment = raLeft;
            p.LeftIndent = p.RightIndent = p.FirstIndent = p.SpaceBefore = p.SpaceAfter = 0;
        } else if (std::strcmp(W, "ql") == 0) p.Alignment = raLeft;
        else if (std::strcmp(W, "qc") == 0) p.Alignment = raCenter;
        else if (std::strcmp(W, "qr") == 0) p.Alignment = raRight;
        else if (std::strcmp(W, "qj") == 0) p.Alignment = raJustify;
        else if (std::strcmp(W, "li") == 0) p.LeftIndent = Param;
        else if (std::strcmp(W, "ri") == 0) p.RightIndent = Param;
        else if (std::strcmp(W, "fi") == 0) p.FirstIndent = Param;
        else if (std::strcmp(W, "sb") == 0) p.SpaceBefore = Param;
        else if (std::strcmp(W, "sa") == 0) p.SpaceAfter = Param;
    }

    // Index 0, negative numbers and numbers past the table give the default colour. After
    // {\colortbl;\red255\green0\blue0;} the table holds the default and FF0000, so \cf1 is red.
    uint32_t ColorAt(int32_t Index) const {
        return Index > 0 && size_t(Index) < FColors.size() ? FColors[size_t(Index)] : RtfDefaultColor;
    }

    uint32_t CurrentCodePage() const {
        const int32_t font = FState.Char.Font >= 0 ? FState.Char.Font : FDefaultFont;
        for (const TRtfFont& f : FDocument.Fonts)
            if (f.Number == font) return f.CodePage != 0 ? f.CodePage : FCodePage;
        return FCodePage;
    }

    // A byte of text: plain ASCII at once, others through the current code
    // page (two escapes can make one character of a double-byte page).
    void TextByte(uint8_t c, bool Escaped = false) {
        if (FState.Destination == dColorTable && c == ';') {
            FColors.push_back(FColorSet ? FColor : RtfDefaultColor);
            FColor = 0;
            FColorSet = false;
            return;
        }
        if (FState.Destination != dNormal && FState.Destination != dFontTable) return;
        if (FSkipChars > 0) {
            --FSkipChars;
            return;
        }
        // An ASCII byte that follows a pending lead byte may be its second half, as 0x41 after
        // 0x83 in code page 932, so it takes the short way only when nothing is pending.
        if (c < 0x80 && FPending.empty()) {
            Emit(WideChar(c));
            return;
        }
        (void)Escaped;
        FPending.push_back(char(c));
        const uint32_t page = CurrentCodePage();
        WideString ch;
        const TCharDecode decoded = DecodeOneCharacter(page, FPending.data(), FPending.size(), ch);
        if (decoded == TCharDecode::Decoded) {
            FPending.clear();
            for (WideChar w : ch) Emit(w);
        } else if (decoded == TCharDecode::Invalid || FPending.size() >= 4) {
            FPending.clear();
            Emit(u'\uFFFD');
        }
    }

    void FlushPending() {
        if (FPending.empty()) return;
        FPending.clear();
        Emit(u'\uFFFD');
    }

    void Emit(WideChar c) {
        if (FState.Destination == dFontTable) {
            // Fonts.back() below relies on this: an entry is open only after \f has added a font.
            // The semicolon closes it.
            if (!FFontEntryOpen) return;
            if (c == u';') FFontEntryOpen = false;
            else if (FDocument.Fonts.back().Name.size() < 256) FDocument.Fonts.back().Name += char(c < 0x80 ? c : '?');
            return;
        }
        if (FState.Destination != dNormal) return;
        std::vector<TRtfRun>& runs = FParagraph.Runs;
        // A run starts only when the format really differs from that of the last one, so switching
        // bold on and off with no text between splits nothing.
        if (runs.empty() || !(runs.back().Format == FState.Char)) runs.push_back({FState.Char, {}});
        runs.back().Text += c;
    }

    void EndParagraph() {
        FlushPending();
        if (FState.Destination != dNormal) return;
        // The next paragraph inherits alignment, indents and spacing, which hold until \pard, but
        // not the page break, which belongs to one paragraph.
        TRtfParagraph next;
        next.Alignment = FParagraph.Alignment;
        next.LeftIndent = FParagraph.LeftIndent;
        next.RightIndent = FParagraph.RightIndent;
        next.FirstIndent = FParagraph.FirstIndent;
        next.SpaceBefore = FParagraph.SpaceBefore;
        next.SpaceAfter = FParagraph.SpaceAfter;
        FDocument.Paragraphs.push_back(std::move(FParagraph));
        FParagraph = std::move(next);
    }

    static bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

    const uint8_t* FAt;
    const uint8_t* FEnd;
    TRtfDocument& FDocument;
    std::vector<TGroupState> FStack;
    TGroupState FState;
    int32_t FOverflow = 0;
    int32_t FSkipChars = 0;
    uint32_t FCodePage = 1252;
    int32_t FDefaultFont = 0;
    bool FFontEntryOpen = false;
    std::vector<uint32_t> FColors;
    uint32_t FColor = 0;
    bool FColorSet = false;
    // Bytes of a character that is not complete yet.
    std::string FPending;
    TRtfParagraph FParagraph;
};

std::string Hex6(uint32_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%06X", v & 0xFFFFFF);
    return text;
}

}  // namespace

// The Windows code page for a font's charset number, or 0 when the number has none here and the
// document's own page should apply.
uint32_t RtfCharsetCodePage(int32_t Charset) {
    switch (Charset) {
        case 0: return 1252;
        case 2: return 1252;  // symbol fonts: their bytes shown as Latin letters
        case 77: return 10000;
        case 128: return 932;
        case 129: return 949;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 163: return 1258;
        case 177: return 1255;
        case 178: return 1256;
        case 186: return 1257;
        case 204: return 1251;
        case 222: return 874;
        case 238: return 1250;
        case 255: return 437;
        default: return 0;
    }
}

// The signature must be the very first bytes; leading blanks or a byte order mark make it fail.
bool IsRtf(const uint8_t* Bytes, size_t Size) { return Size >= 5 && std::memcmp(Bytes, "{\\rtf", 5) == 0; }

// Replaces whatever Document held. The signature is not checked here: other bytes are simply read
// as text.
void ReadRtf(const uint8_t* Bytes, size_t Size, TRtfDocument& Document) {
    TRtfParser(Bytes, Size, Document).Run();
}

WideString TRtfParagraph::Text() const {
    WideString text;
    for (const TRtfRun& r : Runs)
        for (WideChar c : r.Text) text += c == u'\u2028' ? u'\n' : c;
    return text;
}

WideString TRtfDocument::PlainText() const {
    WideString text;
    for (size_t i = 0; i < Paragraphs.size(); ++i) {
        if (i) text += u'\n';
        text += Paragraphs[i].Text();
    }
    return text;
}

// An indented bold heading comes out as "center li=720 ri=0 fi=0 sb=0 sa=0: [b,fs=28]Title".
// Values at their default are left out, so a plain run shows as "[]" and its text.
std::string TRtfDocument::Dump() const {
    // Indexed by the alignment's value, so the names must stay in the order of that enumeration.
    static const char* const alignments[] = {"left", "center", "right", "justify"};
    std::string out;
    for (const TRtfParagraph& p : Paragraphs) {
        out += alignments[p.Alignment];
        if (p.LeftIndent || p.RightIndent || p.FirstIndent || p.SpaceBefore || p.SpaceAfter)
            out += " li=" + std::to_string(p.LeftIndent) + " ri=" + std::to_string(p.RightIndent) +
                   " fi=" + std::to_string(p.FirstIndent) + " sb=" + std::to_string(p.SpaceBefore) +
                   " sa=" + std::to_string(p.SpaceAfter);
        if (p.PageBreakBefore) out += " page";
        out += ":";
        for (const TRtfRun& r : p.Runs) {
            std::string attrs;
            const auto add = [&](const std::string& a) { attrs += (attrs.empty() ? "" : ",") + a; };
            if (r.Format.Bold) add("b");
            if (r.Format.Italic) add("i");
            if (r.Format.Underline) add("u");
            if (r.Format.Strike) add("s");
            if (r.Format.HalfPoints != 24) add("fs=" + std::to_string(r.Format.HalfPoints));
            if (r.Format.Color != RtfDefaultColor) add("c=" + Hex6(r.Format.Color));
            if (r.Format.Highlight != RtfDefaultColor) add("hl=" + Hex6(r.Format.Highlight));
            out += " [" + attrs + "]" + Utf16ToUtf8(r.Text);
        }
        out += "\n";
    }
    return out;
}
