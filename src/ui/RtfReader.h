// A reader of the rich text format as converters and word processors write
// it: paragraphs of character runs with their format, the font and colour
// tables, the characters of each font's code page and Unicode, fields by
// their result and tables as tab-separated cells. Destinations it does not
// show (style sheet, document information, pictures, objects, ignorable
// ones) are skipped. Its time and memory stay in proportion to the bytes it
// is given, and it reads at most RtfMaxBytes of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Types.h"

inline constexpr size_t RtfMaxBytes = size_t(16) << 20;
// Deeper groups are read for their text but keep their parent's format.
inline constexpr int32_t RtfMaxGroupDepth = 256;
inline constexpr int32_t RtfMaxControlWord = 32;
inline constexpr uint32_t RtfDefaultColor = 0xFFFFFFFF;

enum TRtfAlignment { raLeft, raCenter, raRight, raJustify };

struct TRtfCharFormat {
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool Strike = false;
    int32_t HalfPoints = 24;
    int32_t Font = -1;                    // index in the font table
    uint32_t Color = RtfDefaultColor;      // 0x00RRGGBB
    uint32_t Highlight = RtfDefaultColor;  // 0x00RRGGBB
    bool operator==(const TRtfCharFormat&) const = default;
};

struct TRtfRun {
    TRtfCharFormat Format;
    WideString Text;
};

struct TRtfParagraph {
    TRtfAlignment Alignment = raLeft;
    int32_t LeftIndent = 0;  // twips
    int32_t RightIndent = 0;
    int32_t FirstIndent = 0;
    int32_t SpaceBefore = 0;
    int32_t SpaceAfter = 0;
    bool PageBreakBefore = false;
    std::vector<TRtfRun> Runs;
    WideString Text() const;
};

struct TRtfFont {
    int32_t Number = 0;
    uint32_t CodePage = 0;  // 0: the document's
    std::string Name;
};

struct TRtfDocument {
    std::vector<TRtfParagraph> Paragraphs;
    std::vector<TRtfFont> Fonts;
    // Paragraphs joined by line ends; a line break within one is a line end too.
    WideString PlainText() const;
    // One line per paragraph with its format and runs, for tests.
    std::string Dump() const;
};

// Whether the bytes begin as a rich-text file does.
bool IsRtf(const uint8_t* Bytes, size_t Size);
// Reads the bytes (at most RtfMaxBytes of them) into Document.
void ReadRtf(const uint8_t* Bytes, size_t Size, TRtfDocument& Document);
// The code page of a font's character set; 0 for one with none of its own.
uint32_t RtfCharsetCodePage(int32_t Charset);
