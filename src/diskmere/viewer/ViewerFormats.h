// Line formats of the file viewer: a file of any size shown as numbered
// lines made on demand. "Hex" and "Text" read the file through one 64 KiB
// block; "Formatted Text" loads the file (at most 2,000,000 bytes) and cuts
// it at its line breaks. Characters are decoded with a Windows code page, or
// as UTF-16 little-endian for a negative code page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QnStreams64.h"
#include "platform/Classes.h"
#include "platform/Types.h"

// Progress of a format's work: Position of Max; setting Cancel stops it.
using TFormatProgressEvent = std::function<void(void* Sender, bool& Cancel, int64_t Position, int64_t Max)>;

class TFormat {
public:
    // The stream is not owned; it is seeked to its start.
    TFormat(TStream* Stream, TFormatProgressEvent OnProgress, int32_t CodePage);
    virtual ~TFormat() = default;
    TFormat(const TFormat&) = delete;
    TFormat& operator=(const TFormat&) = delete;

    virtual int64_t GetLinesCount() = 0;
    virtual WideString GetLine(int64_t Index) = 0;
    virtual int32_t GetMaxLineLength() = 0;

    void SetCodePage(int32_t Value);
    int32_t GetCodePage() const { return FCodePage; }
    int32_t GetCodePageMaxCharSize() const { return FCodePageMaxCharSize; }

protected:
    // The stream through 64-bit positions when it has them.
    int64_t StreamSize() const { return FSize; }
    int64_t StreamSeek(int64_t Position);
    int64_t StreamRead(void* Buffer, int64_t Count);
    void Progress(bool& Cancel, int64_t Position, int64_t Max);
    // Hex digits of the stream's size: the width of the offset column.
    int32_t OffsetDigits() const;
    // The offset column: the offset in upper-case hex, as wide as the
    // size's digits, then two blanks.
    WideString OffsetColumn(int64_t Offset) const;

    TStream* FInStrm;
    TStream64* FInStrm64;
    TFormatProgressEvent FOnProgress;
    int32_t FCodePage = 0;
    int32_t FCodePageMaxCharSize = 1;

private:
    int64_t FSize = 0;
};

// A format that reads its stream through one block of 65,536 bytes.
class TFormatWithStaticCache : public TFormat {
public:
    static constexpr int32_t CacheSize = 65536;
    TFormatWithStaticCache(TStream* Stream, TFormatProgressEvent OnProgress, int32_t CodePage);

protected:
    // Makes the bytes Offset .. Offset + Count - 1 (those the stream has) be
    // in the block, reading one block from Offset when they are not.
    virtual void UpdateCache(int64_t Count, int64_t Offset);
    // The byte at Offset, which UpdateCache has brought into the block.
    const uint8_t* CacheAt(int64_t Offset) const { return FDataCache.data() + (Offset - FCacheStart); }
    // Where the bytes actually read into the block end.
    int64_t CacheEnd() const { return FCacheStart + FCacheLength; }
    // The characters of Count bytes at Offset: UTF-16 for a negative code
    // page, else decoded, with "." for what does not decode; 0 and $FFFF
    // become ".".
    WideString CharactersOf(int64_t Offset, int32_t Count);

    std::vector<uint8_t> FDataCache;

private:
    // Where the block starts in the stream and how many bytes of it are read.
    // Kept here, not taken from the stream's position, so that another
    // reader of the same stream cannot make the block look like other bytes.
    int64_t FCacheStart = 0;
    int64_t FCacheLength = 0;
};

// Offset, 16 bytes in hex, the same bytes as characters.
class THexFormat : public TFormatWithStaticCache {
public:
    using TFormatWithStaticCache::TFormatWithStaticCache;
    int64_t GetLinesCount() override;
    WideString GetLine(int64_t Index) override;
    int32_t GetMaxLineLength() override;
};

// Offset and 48 bytes as characters.
class TTextFormat : public TFormatWithStaticCache {
public:
    using TFormatWithStaticCache::TFormatWithStaticCache;
    int64_t GetLinesCount() override;
    WideString GetLine(int64_t Index) override;
    int32_t GetMaxLineLength() override;
};

// The whole file cut at its line breaks.
class TFormatedTextFormat : public TFormat {
public:
    static constexpr int64_t MaxFileSize = 2000000;
    // Raises EFormatNonHardException for a stream over MaxFileSize bytes.
    TFormatedTextFormat(TStream* Stream, TFormatProgressEvent OnProgress, int32_t CodePage);
    int64_t GetLinesCount() override { return static_cast<int64_t>(FLines.size()); }
    WideString GetLine(int64_t Index) override;
    int32_t GetMaxLineLength() override { return FMaxLineLen; }

private:
    void AddLine(const void* Chars, size_t Count);

    std::vector<WideString> FLines;
    int32_t FMaxLineLen = 0;
};

// Decodes Bytes with the code page: at each byte, 1 to MaxCharSize bytes are
// tried as exactly one character; bytes that begin a character the text
// ends inside are left in Rest; a byte no character begins with becomes
// DefaultChar.
void W_MB_TranslateStr(int32_t CodePage, int32_t MaxCharSize, WideChar DefaultChar, std::string& Rest,
                       WideString& Result, const std::string& Bytes);
void W_MB_TranslateStr(int32_t CodePage, int32_t MaxCharSize, WideChar DefaultChar, std::string& Rest,
                       WideString& Result, const uint8_t* Bytes, size_t Count);

// The registry of formats: the viewer makes a format from its entry.
using TFormatClass = std::function<std::unique_ptr<TFormat>(TStream* Stream, TFormatProgressEvent OnProgress,
                                                            int32_t CodePage)>;
struct TTextFormatEntry {
    TFormatClass FormatClass;
    std::string Name;
};

// Appends a format; answers its index.
int32_t RegisterTextFormat(TFormatClass FormatClass, const std::string& Name);
void UnregisterTextFormats();
const std::vector<TTextFormatEntry>& TextFormats();
// Registers "Hex", "Text" and "Formatted Text" as formats 0, 1 and 2 (once).
void RegisterViewerFormats();
