/*
 * Turns a byte stream into indexed display lines in three ways: a hex dump of 16 bytes a line,
 * characters of 48 bytes a line, and text cut at its line breaks. The first two work out a line's
 * offset from its index and read through one cached block; the third reads and decodes the stream
 * in its constructor and then serves lines from memory. A negative code page means UTF-16 with the
 * low byte first. Factories in a registry let a caller choose a format by its index.
 */
#include "diskmere/viewer/ViewerFormats.h"

#include <algorithm>

#include "modulecommon/QnModulesCommon.h"
#include "platform/CodePageConversions.h"

namespace {

constexpr WideChar Dot = u'.';

WideChar HexDigit(unsigned v) { return static_cast<WideChar>(v < 10 ? u'0' + v : u'A' + (v - 10)); }

// Replaces in place, so the length and the columns after it do not shift; other control characters
// are left as they are.
void DotForNulAndNonChar(WideString& s, size_t from = 0) {
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] == 0 || s[i] == 0xFFFF) s[i] = Dot;
}

std::vector<TTextFormatEntry>& Registry() {
    // Built on first use, so a format may be registered even while other static objects are being
    // set up.
    static std::vector<TTextFormatEntry> formats;
    return formats;
}

template <class T>
TFormatClass ClassOf() {
    // Wraps the constructor of T in the one signature the registry stores; the caller owns the
    // format it returns.
    return [](TStream* stream, TFormatProgressEvent onProgress, int32_t codePage) -> std::unique_ptr<TFormat> {
        return std::make_unique<T>(stream, std::move(onProgress), codePage);
    };
}

}  // namespace

// ---- TFormat ----

TFormat::TFormat(TStream* Stream, TFormatProgressEvent OnProgress, int32_t CodePage)
    : FInStrm(Stream), FInStrm64(dynamic_cast<TStream64*>(Stream)), FOnProgress(std::move(OnProgress)) {
    // The 64-bit interface is used whenever the stream has it; the plain one reports its size and
    // position in 32 bits.
    if (FInStrm64) {
        FSize = std::max<int64_t>(0, FInStrm64->GetSize());
        FInStrm64->Seek64(0, soFromBeginning);
    } else if (FInStrm) {
        FSize = std::max<int32_t>(0, FInStrm->GetSize());
        FInStrm->Seek(0, soFromBeginning);
    }
    SetCodePage(CodePage);
}

void TFormat::SetCodePage(int32_t Value) {
    FCodePage = Value;
    TCPInfo info;
    // Sets how many bytes W_MB_TranslateStr may try for one character. A page the system does not
    // know counts as single-byte.
    if (Value < 0)
        FCodePageMaxCharSize = 2;
    else if (GetCPInfo(static_cast<uint32_t>(Value), info))
        FCodePageMaxCharSize = static_cast<int32_t>(info.MaxCharSize);
    else
        FCodePageMaxCharSize = 1;
}

int64_t TFormat::StreamSeek(int64_t Position) {
    if (FInStrm64) return FInStrm64->Seek64(Position, soFromBeginning);
    // A plain stream cannot be positioned past INT32_MAX; -1 matches no valid offset, so
    // UpdateCache sees the seek as failed.
    if (!FInStrm || Position > INT32_MAX) return -1;
    return FInStrm->Seek(static_cast<int32_t>(Position), soFromBeginning);
}

int64_t TFormat::StreamRead(void* Buffer, int64_t Count) {
    if (Count <= 0) return 0;
    if (FInStrm64) return FInStrm64->Read64(Buffer, Count);
    if (!FInStrm) return 0;
    return FInStrm->Read(Buffer, static_cast<int32_t>(std::min<int64_t>(Count, INT32_MAX)));
}

void TFormat::Progress(bool& Cancel, int64_t Position, int64_t Max) {
    if (FOnProgress) FOnProgress(this, Cancel, Position, Max);
}

int32_t TFormat::OffsetDigits() const {
    int32_t digits = 1;
    // One hex digit for each four bits of the stream size: 1000 is 0x3E8, so 62 and then 3 remain
    // and the result is 3. Using the size and not the line's own offset gives all lines of a
    // stream the same column width.
    for (uint64_t v = static_cast<uint64_t>(FSize) >> 4; v != 0; v >>= 4) ++digits;
    return digits;
}

WideString TFormat::OffsetColumn(int64_t Offset) const {
    int32_t digits = OffsetDigits();
    WideString s(static_cast<size_t>(digits) + 2, u' ');
    uint64_t v = static_cast<uint64_t>(Offset);
    // Filled from the right, which leaves leading zeros: offset 0x1F in 3 digits gives 01F and the
    // two spaces.
    for (int32_t i = digits - 1; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = HexDigit(v & 0xF);
    return s;
}

// ---- TFormatWithStaticCache ----

TFormatWithStaticCache::TFormatWithStaticCache(TStream* Stream, TFormatProgressEvent OnProgress, int32_t CodePage)
    : TFormat(Stream, std::move(OnProgress), CodePage), FDataCache(CacheSize) {
    FCacheLength = std::max<int64_t>(0, StreamRead(FDataCache.data(), std::min<int64_t>(CacheSize, StreamSize())));
    StreamSeek(0);
}

void TFormatWithStaticCache::UpdateCache(int64_t Count, int64_t Offset) {
    // Cut to what the stream still has, so that a short last line can count as cached: at offset
    // 96 of 100 bytes only 4 are asked for. Otherwise each request for that line would read the
    // block again.
    Count = std::min(Count, StreamSize() - Offset);
    if (Offset >= FCacheStart && Offset + Count <= FCacheStart + FCacheLength) return;
    // The new block starts at the requested line, so the lines after it come from memory while one
    // before it causes another read. The length is zeroed before the seek so that a failure leaves
    // an empty block and not old bytes under a new offset.
    FCacheStart = Offset;
    FCacheLength = 0;
    if (StreamSeek(Offset) != Offset) return;
    FCacheLength = std::max<int64_t>(0, StreamRead(FDataCache.data(), std::min<int64_t>(CacheSize, StreamSize() - Offset)));
    StreamSeek(Offset);
}

WideString TFormatWithStaticCache::CharactersOf(int64_t Offset, int32_t Count) {
    const uint8_t* bytes = CacheAt(Offset);
    WideString chars;
    if (FCodePage < 0) {
        // Two bytes make a unit, low byte first: 41 00 gives the letter A. An odd byte at the end
        // stands as a unit by itself.
        for (int32_t i = 0; i < Count; i += 2) {
            WideChar c = bytes[i];
            if (i + 1 < Count) c = static_cast<WideChar>(c | (bytes[i + 1] << 8));
            chars += c;
        }
    } else {
        std::string rest;
        W_MB_TranslateStr(FCodePage, FCodePageMaxCharSize, Dot, rest, chars, bytes, static_cast<size_t>(Count));
        // Each line is decoded alone. A character cut off by the line's end shows as one dot, and
        // its other bytes are decoded afresh at the start of the next line.
        if (!rest.empty()) chars += Dot;
    }
    DotForNulAndNonChar(chars);
    return chars;
}

// ---- THexFormat and TTextFormat ----

namespace {

// The line's bytes that the block holds: fewer than asked only at the end of
// the stream or where the stream could not be read.
int32_t BytesOfLine(int64_t end, int64_t offset, int32_t perLine) {
    return static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(perLine, end - offset)));
}

}  // namespace

// Rounded up, so that a partial line counts: 17 bytes make 2 lines.
int64_t THexFormat::GetLinesCount() { return std::max<int64_t>(0, (StreamSize() + 15) / 16); }

WideString THexFormat::GetLine(int64_t Index) {
    if (Index < 0 || Index >= GetLinesCount()) return WideString();
    const int64_t offset = Index * 16;
    UpdateCache(16, offset);
    // Less than 16 at the end of the stream or after a failed read; the offset column is shown
    // even when no byte is.
    int32_t n = BytesOfLine(std::min(StreamSize(), CacheEnd()), offset, 16);
    WideString line = OffsetColumn(offset);
    const uint8_t* bytes = CacheAt(offset);
    for (int32_t i = 0; i < n; ++i) {
        line += HexDigit(bytes[i] >> 4);
        line += HexDigit(bytes[i] & 0xF);
        line += u' ';
    }
    // Pads the missing bytes and adds one space, so the characters begin in the same column: 4
    // bytes take 12 places and 37 spaces follow, 49 in all as for a full line.
    line.append(static_cast<size_t>(3 * (16 - n) + 1), u' ');
    line += CharactersOf(offset, n);
    return line;
}

// The 2 spaces after the offset, 49 places of hex and 16 characters make 67; in UTF-16 the 16
// bytes give only 8 characters, hence 59.
int32_t THexFormat::GetMaxLineLength() { return OffsetDigits() + (FCodePage < 0 ? 59 : 67); }

int64_t TTextFormat::GetLinesCount() { return std::max<int64_t>(0, (StreamSize() + 47) / 48); }

WideString TTextFormat::GetLine(int64_t Index) {
    if (Index < 0 || Index >= GetLinesCount()) return WideString();
    const int64_t offset = Index * 48;
    UpdateCache(48, offset);
    int32_t n = BytesOfLine(std::min(StreamSize(), CacheEnd()), offset, 48);
    return OffsetColumn(offset) + CharactersOf(offset, n);
}

// The 2 spaces and 48 characters, or 24 in UTF-16. This has to change along with the 48 in
// GetLine.
int32_t TTextFormat::GetMaxLineLength() { return OffsetDigits() + (FCodePage < 0 ? 26 : 50); }

// ---- TFormatedTextFormat ----

namespace {

constexpr int64_t BlockSize = 65536;

bool IsBreak(char32_t c) { return c == 10 || c == 11 || c == 12 || c == 13; }

// Cuts the text into lines, block by block. A line ends at a break
// character, which is dropped; CR LF is one break, also when the block ends
// between them (a CR at the end of a block waits for the next one's first
// character). A line longer than the limit is cut into pieces.
template <class C>
class TLineCutter {
public:
    TLineCutter(size_t limit, std::function<void(const C*, size_t)> addLine)
        : FLimit(limit), FAddLine(std::move(addLine)) {}

    void Add(const C* chars, size_t count, bool last) {
        // FText starts with the unfinished line of earlier blocks. That part holds no break except
        // a waiting CR, so scanning resumes behind it, or on the CR itself, now that its successor
        // can be seen.
        size_t scan = FText.size();
        if (FWaitingCR) --scan;
        FWaitingCR = false;
        FText.append(chars, count);
        size_t start = 0;
        for (size_t i = scan; i < FText.size(); ++i) {
            C c = FText[i];
            if (IsBreak(c)) {
                // With last set no LF can follow, so the CR is taken as a break at once.
                if (c == 13 && i + 1 == FText.size() && !last) {
                    FWaitingCR = true;
                    break;
                }
                FAddLine(FText.data() + start, i - start);
                if (c == 13 && i + 1 < FText.size() && FText[i + 1] == 10) ++i;
                // Cut only when a further character arrives that is not a break, so a line of
                // exactly FLimit characters followed by a break does not leave an empty line
                // behind.
                start = i + 1;
            } else if (i - start == FLimit) {
                FAddLine(FText.data() + start, FLimit);
                start = i;
            }
        }
        // Keeps the unfinished line, with its waiting CR if there is one, for the next call.
        FText.erase(0, start);
    }

    // What the text holds after its last break becomes the last line.
    void Finish() {
        // Reached with a CR still waiting when reading stopped after a block not marked last, as
        // on a cancel; the CR is dropped. Text that ends in a break gets no empty line after it.
        if (FWaitingCR) {
            FAddLine(FText.data(), FText.size() - 1);
        } else if (!FText.empty()) {
            FAddLine(FText.data(), FText.size());
        }
        FText.clear();
        FWaitingCR = false;
    }

private:
    size_t FLimit;
    std::function<void(const C*, size_t)> FAddLine;
    std::basic_string<C> FText;
    bool FWaitingCR = false;
};

}  // namespace

TFormatedTextFormat::TFormatedTextFormat(TStream* Stream, TFormatProgressEvent OnProgress, int32_t CodePage)
    : TFormat(Stream, std::move(OnProgress), CodePage) {
    const int64_t size = StreamSize();
    // All lines are kept in memory, so the size is checked before anything is read.
    if (size > MaxFileSize) throw EFormatNonHardException("Can't view files bigger than 2 Mb.");
    bool cancel = false;
    Progress(cancel, 0, size);
    const bool wide = FCodePage < 0;
    // UTF-16 needs whole units: of 5 bytes 4 are read and the odd one is dropped.
    const int64_t total = wide ? size & ~int64_t(1) : size;
    std::vector<uint8_t> block(BlockSize);
    // Both limits come to 64,000 bytes, as a UTF-16 unit takes two.
    TLineCutter<char> bytes(64000, [this](const char* s, size_t n) { AddLine(s, n); });
    TLineCutter<char16_t> units(32000, [this](const char16_t* s, size_t n) { AddLine(s, n); });
    std::u16string wideBlock;
    int64_t done = 0;
    // The progress handler may set cancel; the lines cut so far are kept and Finish still adds the
    // remainder.
    while (done < total && !cancel) {
        int64_t want = std::min(BlockSize, total - done);
        int64_t got = StreamRead(block.data(), want);
        if (got <= 0) break;
        if (wide) got &= ~int64_t(1);
        done += got;
        // A short read counts as the end of the stream, so the cutter does not hold back a final
        // CR.
        const bool last = done >= total || got < want;
        if (wide) {
            wideBlock.resize(static_cast<size_t>(got / 2));
            for (size_t i = 0; i < wideBlock.size(); ++i) {
                char16_t c = static_cast<char16_t>(block[2 * i] | (block[2 * i + 1] << 8));
                wideBlock[i] = c == 0 ? u' ' : c;
            }
            units.Add(wideBlock.data(), wideBlock.size(), last);
        } else {
            for (int64_t i = 0; i < got; ++i)
                if (block[static_cast<size_t>(i)] == 0) block[static_cast<size_t>(i)] = ' ';
            bytes.Add(reinterpret_cast<const char*>(block.data()), static_cast<size_t>(got), last);
        }
        Progress(cancel, done, size);
        if (got < want) break;
    }
    if (wide)
        units.Finish();
    else
        bytes.Finish();
    for (auto& line : FLines)
        for (auto& c : line)
            if (c == 0xFFFF) c = Dot;
    // The handler may have set this earlier; the closing report starts with it cleared.
    cancel = false;
    Progress(cancel, size, size);
}

void TFormatedTextFormat::AddLine(const void* Chars, size_t Count) {
    // Measured before decoding, in bytes for a code page, so a line of multi-byte characters
    // counts for more than it shows.
    FMaxLineLen = std::max<int32_t>(FMaxLineLen, static_cast<int32_t>(Count));
    WideString line;
    if (FCodePage < 0) {
        line.assign(static_cast<const char16_t*>(Chars), Count);
    } else if (!MultiByteToWideChar(static_cast<uint32_t>(FCodePage), MB_PRECOMPOSED, Chars, Count, line)) {
        // A page the system cannot decode: the bytes as they are.
        const auto* b = static_cast<const uint8_t*>(Chars);
        // Read as unsigned bytes, so 0xE9 becomes U+00E9; as signed char it would be extended to
        // 0xFFE9.
        line.assign(b, b + Count);
    }
    FLines.push_back(std::move(line));
}

WideString TFormatedTextFormat::GetLine(int64_t Index) {
    if (Index < 0 || Index >= GetLinesCount()) return WideString();
    return FLines[static_cast<size_t>(Index)];
}

// ---- decoding ----

void W_MB_TranslateStr(int32_t CodePage, int32_t MaxCharSize, WideChar DefaultChar, std::string& Rest,
                       WideString& Result, const uint8_t* Bytes, size_t Count) {
    Rest.clear();
    Result.clear();
    const size_t maxSize = static_cast<size_t>(std::max(1, MaxCharSize));
    WideString ch;
    size_t i = 0;
    while (i < Count) {
        bool decoded = false;
        // Tries 1 byte, then 2, up to the page's maximum, and takes the first length that decodes.
        // An invalid sequence ends the attempt early, while an unfinished one goes on to the next
        // length.
        for (size_t len = 1; len <= maxSize; ++len) {
            if (i + len > Count) {
                // The text ends inside a character that may still be whole.
                Rest.assign(reinterpret_cast<const char*>(Bytes + i), Count - i);
                return;
            }
            TCharDecode r = DecodeOneCharacter(static_cast<uint32_t>(CodePage), Bytes + i, len, ch);
            if (r == TCharDecode::Decoded) {
                Result += ch;
                i += len;
                decoded = true;
                break;
            }
            if (r == TCharDecode::Invalid) break;
        }
        if (!decoded) {
            // One default character for one byte: decoding resumes at the very next byte, so a bad
            // lead byte does not swallow the valid character behind it.
            Result += DefaultChar;
            ++i;
        }
    }
}

// Rest is cleared before Bytes is read, so the two must not be the same string.
void W_MB_TranslateStr(int32_t CodePage, int32_t MaxCharSize, WideChar DefaultChar, std::string& Rest,
                       WideString& Result, const std::string& Bytes) {
    W_MB_TranslateStr(CodePage, MaxCharSize, DefaultChar, Rest, Result,
                      reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
}

// ---- the registry ----

int32_t RegisterTextFormat(TFormatClass FormatClass, const std::string& Name) {
    Registry().push_back({std::move(FormatClass), Name});
    // The index is the position in the registry, the number Browse takes as FormatIndex; it holds
    // until the registry is cleared.
    return static_cast<int32_t>(Registry().size()) - 1;
}

void UnregisterTextFormats() { Registry().clear(); }

// Refers to the live registry, so registering or clearing formats can invalidate references to its
// entries.
const std::vector<TTextFormatEntry>& TextFormats() { return Registry(); }

void RegisterViewerFormats() {
    // A second call adds no duplicates, but a format registered beforehand also keeps these three
    // out.
    if (!Registry().empty()) return;
    // The order fixes the indexes 0, 1 and 2, and makes the hex dump the one Browse falls back to.
    RegisterTextFormat(ClassOf<THexFormat>(), "Hex");
    RegisterTextFormat(ClassOf<TTextFormat>(), "Text");
    RegisterTextFormat(ClassOf<TFormatedTextFormat>(), "Formatted Text");
}
