/*
 * Decodes bytes of numbered Windows code pages into UTF-16 on top of iconv. A page number is
 * looked up in a table of converter names, and its converter is opened once and kept in a cache
 * that the validity checks and decoders share. UTF-8 text is decoded by hand here instead of
 * through iconv. Single-byte pages are answered from a 256-entry table, while multi-byte pages
 * call iconv under a lock of their own. The cache has a separate lock, held while a converter is
 * looked up or opened but not while a caller's text is decoded.
 */
#include "platform/CodePageConversions.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct TPageName {
    uint32_t CodePage;
    const char* Converter;  // the C library's name of the page
};

// The Windows code pages the viewer offers, by number, with the name of the
// C library's converter for each. Pages whose converter this system lacks
// are not offered.
constexpr TPageName PageNames[] = {
    {37, "IBM037"},           {437, "IBM437"},          {500, "IBM500"},
    {708, "ASMO-708"},        {720, "CP720"},           {737, "CP737"},
    {775, "CP775"},           {850, "CP850"},           {852, "CP852"},
    {855, "CP855"},           {857, "CP857"},           {858, "IBM858"},
    {860, "CP860"},           {861, "CP861"},           {862, "CP862"},
    {863, "CP863"},           {864, "CP864"},           {865, "CP865"},
    {866, "CP866"},           {869, "CP869"},           {870, "IBM870"},
    {874, "CP874"},           {875, "IBM875"},          {932, "CP932"},
    {936, "CP936"},           {949, "CP949"},           {950, "CP950"},
    {1026, "IBM1026"},        {1047, "IBM1047"},        {1140, "IBM1140"},
    {1141, "IBM1141"},        {1142, "IBM1142"},        {1143, "IBM1143"},
    {1144, "IBM1144"},        {1145, "IBM1145"},        {1146, "IBM1146"},
    {1147, "IBM1147"},        {1148, "IBM1148"},        {1149, "IBM1149"},
    {1250, "CP1250"},         {1251, "CP1251"},         {1252, "CP1252"},
    {1253, "CP1253"},         {1254, "CP1254"},         {1255, "CP1255"},
    {1256, "CP1256"},         {1257, "CP1257"},         {1258, "CP1258"},
    {1361, "JOHAB"},          {10000, "MACINTOSH"},     {10004, "MAC-ARABIC"},
    {10006, "MAC-GREEK"},     {10007, "MAC-CYRILLIC"},  {10017, "MAC-UK"},
    {10029, "MAC-CENTRALEUROPE"}, {10079, "MAC-IS"},    {10081, "MAC-TURKISH"},
    {20105, "ISO646-IRV:1983"}, {20106, "ISO646-DE"},   {20107, "ISO646-SE"},
    {20108, "ISO646-NO"},     {20127, "ASCII"},         {20261, "T.61-8BIT"},
    {20269, "ISO_6937"},      {20273, "IBM273"},        {20277, "IBM277"},
    {20278, "IBM278"},        {20280, "IBM280"},        {20284, "IBM284"},
    {20285, "IBM285"},        {20290, "IBM290"},        {20297, "IBM297"},
    {20420, "IBM420"},        {20423, "IBM423"},        {20424, "IBM424"},
    {20838, "IBM838"},        {20866, "KOI8-R"},        {20871, "IBM871"},
    {20880, "IBM880"},        {20905, "IBM905"},        {20924, "IBM924"},
    {20932, "EUC-JP"},        {20936, "GB2312"},        {20949, "EUC-KR"},
    {21025, "IBM1025"},       {21866, "KOI8-U"},        {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},    {28593, "ISO-8859-3"},    {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},    {28596, "ISO-8859-6"},    {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},    {28599, "ISO-8859-9"},    {28603, "ISO-8859-13"},
    {28605, "ISO-8859-15"},   {38598, "ISO-8859-8"},    {50220, "ISO-2022-JP"},
    {50221, "ISO-2022-JP"},   {50222, "ISO-2022-JP"},   {50225, "ISO-2022-KR"},
    {50227, "ISO-2022-CN"},   {51932, "EUC-JP"},        {51936, "EUC-CN"},
    {51949, "EUC-KR"},        {52936, "HZ"},            {54936, "GB18030"},
    {65000, "UTF-7"},         {65001, "UTF-8"},
};

// The answer also picks the decoding path: 1 makes ConverterOf build a byte table, so a page with
// longer characters added to PageNames needs a case here too.
uint32_t MaxCharSizeOf(uint32_t cp) {
    switch (cp) {
    case 932: case 936: case 949: case 950: case 1361:
    case 20936: case 20949: case 51936: case 51949: case 52936:
        return 2;
    case 20932: case 51932:
        return 3;
    case 54936: case 65001:
        return 4;
    case 65000: case 50220: case 50221: case 50222: case 50225: case 50227:
        return 5;
    default:
        return 1;
    }
}

const TPageName* FindPage(uint32_t cp) {
    for (const auto& p : PageNames)
        if (p.CodePage == cp) return &p;
    return nullptr;
}

// Lies outside Unicode, so it cannot be confused with a decoded character, not even with U+0000.
// It is also why the table holds char32_t and not WideChar.
constexpr char32_t NoChar = 0xFFFFFFFF;
constexpr WideChar Replacement = 0xFFFD;

// One opened converter. Single-byte pages are decoded once into a table and
// never call the converter again; the others share the converter under the
// lock, its shift state reset before each use.
struct TConverter {
    uint32_t MaxCharSize = 1;
    // The value iconv_open gives on failure; it marks a converter the destructor must not close.
    iconv_t Cd = reinterpret_cast<iconv_t>(-1);
    std::array<char32_t, 256> Table{};
    std::mutex Lock;
    ~TConverter() {
        if (Cd != reinterpret_cast<iconv_t>(-1)) iconv_close(Cd);
    }
};

// Converts the bytes in one go; answers 0 when all went into out, EILSEQ or
// EINVAL otherwise (with what converted before the bad bytes in out and
// consumed telling how many bytes that took).
int RunIconv(iconv_t cd, const unsigned char* bytes, size_t count, WideString& out, size_t& consumed) {
    // Puts the descriptor back into its initial shift state, so a call that stopped midway leaves
    // nothing behind for this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    size_t inLeft = count;
    char buffer[1024];
    int result = 0;
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        // iconv advances in and lowers inLeft as it converts. A full buffer is reported as E2BIG,
        // which is no failure here: the units produced, at most 512, are moved to out and the loop
        // carries on with the rest.
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        size_t produced = (sizeof buffer - oLeft) / 2;
        // Units are put together low byte first, matching UTF-16LE whatever the host order: the
        // bytes AC 20 become 0x20AC.
        for (size_t i = 0; i < produced; ++i)
            out += static_cast<WideChar>(static_cast<unsigned char>(buffer[2 * i]) |
                                         (static_cast<unsigned char>(buffer[2 * i + 1]) << 8));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // EINVAL means the input ended inside a character, which callers may treat as a
            // request for more bytes; other errors count as a bad sequence.
            result = errno == EINVAL ? EINVAL : EILSEQ;
            break;
        }
    }
    if (result == 0) {
        // The end of a stateful page's text may still hold output.
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        // With no input given, iconv writes out what it was still holding back, such as a letter
        // kept because the next byte might combine with it.
        iconv(cd, nullptr, nullptr, &o, &oLeft);
        size_t produced = (sizeof buffer - oLeft) / 2;
        for (size_t i = 0; i < produced; ++i)
            out += static_cast<WideChar>(static_cast<unsigned char>(buffer[2 * i]) |
                                         (static_cast<unsigned char>(buffer[2 * i + 1]) << 8));
    }
    consumed = count - inLeft;
    return result;
}

std::mutex CacheLock;
// A local static is built at first use, so the cache is ready even for a call made while other
// globals are being initialised.
std::map<uint32_t, std::unique_ptr<TConverter>>& Cache() {
    static std::map<uint32_t, std::unique_ptr<TConverter>> cache;
    return cache;
}

// The page's converter, opened at the first request; nullptr when the system
// has none for it.
TConverter* ConverterOf(uint32_t cp) {
    std::lock_guard<std::mutex> guard(CacheLock);
    auto& cache = Cache();
    auto it = cache.find(cp);
    // A page that could not be opened is cached as nullptr, so it is neither looked up nor opened
    // again.
    if (it != cache.end()) return it->second.get();
    std::unique_ptr<TConverter> conv;
    if (const TPageName* page = FindPage(cp)) {
        iconv_t cd = iconv_open("UTF-16LE", page->Converter);
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            conv = std::make_unique<TConverter>();
            conv->MaxCharSize = MaxCharSizeOf(cp);
            conv->Cd = cd;
            if (conv->MaxCharSize == 1) {
                // Needs no hold on the converter's own Lock, as no other thread can reach it
                // before it enters the cache. A byte that fails, or gives anything but exactly one
                // unit, is marked NoChar.
                for (int b = 0; b < 256; ++b) {
                    unsigned char byte = static_cast<unsigned char>(b);
                    WideString ch;
                    size_t used = 0;
                    if (RunIconv(cd, &byte, 1, ch, used) == 0 && ch.size() == 1)
                        conv->Table[b] = ch[0];
                    else
                        conv->Table[b] = NoChar;
                }
            }
        }
    }
    // Taken before the move empties conv. The pointer stays good for callers because entries are
    // never removed from the cache.
    TConverter* result = conv.get();
    cache.emplace(cp, std::move(conv));
    return result;
}

// Strict UTF-8: the length of the character that begins at bytes[0] and
// whether the bytes given are that character, its beginning or neither.
TCharDecode DecodeUtf8One(const unsigned char* s, size_t count, char32_t& cp, size_t& length) {
    length = 0;
    if (count == 0) return TCharDecode::Incomplete;
    unsigned char b = s[0];
    // Bounds of the second byte only; later bytes use the full 80 to BF. The narrower bounds set
    // below shut out overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    size_t need;
    if (b < 0x80) {
        cp = b;
        length = 1;
        return TCharDecode::Decoded;
    } else if (b >= 0xC2 && b <= 0xDF) {
        need = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
        cp = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return TCharDecode::Invalid;
    }
    // Bytes are checked in order, so E2 82 is Incomplete but E2 41 is Invalid although it is short
    // as well. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
    for (size_t i = 1; i < need; ++i) {
        if (i >= count) return TCharDecode::Incomplete;
        unsigned char c = s[i];
        if (c < lo || c > hi) return TCharDecode::Invalid;
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (c & 0x3F);
    }
    length = need;
    return TCharDecode::Decoded;
}

// Code points above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives
// D83D and DE00.
void AppendCodePoint(WideString& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<WideChar>(0xD800 | (cp >> 10));
        out += static_cast<WideChar>(0xDC00 | (cp & 0x3FF));
    } else {
        out += static_cast<WideChar>(cp);
    }
}

// True for one unit that is no surrogate, or for a high surrogate followed by a low one. Empty
// text fails, as when the bytes were just a shift sequence.
bool IsOneCodePoint(const WideString& s) {
    if (s.size() == 1) return !(s[0] >= 0xD800 && s[0] <= 0xDFFF);
    return s.size() == 2 && s[0] >= 0xD800 && s[0] <= 0xDBFF && s[1] >= 0xDC00 && s[1] <= 0xDFFF;
}

}  // namespace

uint32_t GetACP() { return 65001; }
uint32_t GetOEMCP() { return 437; }

bool IsValidCodePage(uint32_t codePage) { return ConverterOf(codePage) != nullptr; }

// Leaves info untouched when it answers false.
bool GetCPInfo(uint32_t codePage, TCPInfo& info) {
    TConverter* conv = ConverterOf(codePage);
    if (!conv) return false;
    info.MaxCharSize = conv->MaxCharSize;
    return true;
}

// The first call tries to open a converter for each listed page; later calls are answered from the
// cache. Sorting here keeps the ascending order independent of how PageNames is arranged.
std::vector<uint32_t> SystemCodePages() {
    std::vector<uint32_t> pages;
    for (const auto& p : PageNames)
        if (IsValidCodePage(p.CodePage)) pages.push_back(p.CodePage);
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

// The list is complete before the first callback and no lock is held during one, so a callback may
// itself call the functions here.
void EnumSystemCodePages(const std::function<bool(uint32_t codePage)>& callback) {
    for (uint32_t cp : SystemCodePages())
        if (!callback(cp)) break;
}

TCharDecode DecodeOneCharacter(uint32_t codePage, const void* bytes, size_t count, WideString& ch) {
    ch.clear();
    const auto* s = static_cast<const unsigned char*>(bytes);
    if (codePage == 65001) {
        char32_t cp = 0;
        size_t length = 0;
        TCharDecode r = DecodeUtf8One(s, count, cp, length);
        if (r == TCharDecode::Decoded) {
            // A whole character followed by further bytes is not exactly one character: 41 42
            // decodes with length 1 against a count of 2.
            if (length != count) return TCharDecode::Invalid;
            AppendCodePoint(ch, cp);
        }
        return r;
    }
    TConverter* conv = ConverterOf(codePage);
    // No bytes at all count as Incomplete, even for a page without a converter.
    if (!conv || count == 0) return count == 0 ? TCharDecode::Incomplete : TCharDecode::Invalid;
    if (conv->MaxCharSize == 1) {
        if (count != 1 || conv->Table[s[0]] == NoChar) return TCharDecode::Invalid;
        ch += static_cast<WideChar>(conv->Table[s[0]]);
        return TCharDecode::Decoded;
    }
    // The descriptor carries shift state between its calls, so two threads must not use it at
    // once.
    std::lock_guard<std::mutex> guard(conv->Lock);
    size_t used = 0;
    int r = RunIconv(conv->Cd, s, count, ch, used);
    if (r == EINVAL) {
        ch.clear();
        return TCharDecode::Incomplete;
    }
    // Bytes that convert cleanly are still refused when they make no character or several; what
    // RunIconv appended is cleared so that ch is filled only for Decoded.
    if (r != 0 || !IsOneCodePoint(ch)) {
        ch.clear();
        return TCharDecode::Invalid;
    }
    return TCharDecode::Decoded;
}

bool MultiByteToWideChar(uint32_t codePage, uint32_t flags, const void* bytes, size_t count, WideString& out) {
    out.clear();
    const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
    const auto* s = static_cast<const unsigned char*>(bytes);
    if (codePage == 65001) {
        out.reserve(count);
        size_t i = 0;
        while (i < count) {
            char32_t cp = 0;
            size_t length = 0;
            if (DecodeUtf8One(s + i, count - i, cp, length) == TCharDecode::Decoded) {
                AppendCodePoint(out, cp);
                i += length;
            } else if (strict) {
                out.clear();
                return false;
            } else {
                // Steps on by one byte, not by the whole bad sequence: E2 82 41 gives two U+FFFD
                // and then A. Utf8ToUtf16 in CodePages.cpp gives just one for the same E2 82.
                out += Replacement;
                ++i;
            }
        }
        return true;
    }
    TConverter* conv = ConverterOf(codePage);
    if (!conv) return false;
    if (conv->MaxCharSize == 1) {
        // One byte makes exactly one unit on these pages, so the output size is known beforehand.
        out.resize(count);
        for (size_t i = 0; i < count; ++i) {
            char32_t c = conv->Table[s[i]];
            if (c == NoChar) {
                if (strict) {
                    out.clear();
                    return false;
                }
                c = Replacement;
            }
            out[i] = static_cast<WideChar>(c);
        }
        return true;
    }
    std::lock_guard<std::mutex> guard(conv->Lock);
    size_t i = 0;
    while (i < count) {
        size_t used = 0;
        int r = RunIconv(conv->Cd, s + i, count - i, out, used);
        // RunIconv has already appended the good text before the failure, and used counts its
        // bytes, so i now stands on the first undecodable byte. If the third of five bytes is bad,
        // used is 2; that byte becomes U+FFFD and the next round starts at the fourth.
        i += used;
        if (r == 0) break;
        if (strict) {
            out.clear();
            return false;
        }
        out += Replacement;
        ++i;
    }
    return true;
}
