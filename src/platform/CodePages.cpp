#include "platform/CodePages.h"

#include <array>
#include <locale.h>
#include <wctype.h>

namespace {

// Code page 437 as Windows maps it: bytes below 0x80 are ASCII (control
// codes stay control codes), the upper half holds the accented letters,
// box drawing and Greek of the original PC character set.
constexpr char16_t Cp437[256] = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007,  // 00
    0x0008, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F,  // 08
    0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017,  // 10
    0x0018, 0x0019, 0x001A, 0x001B, 0x001C, 0x001D, 0x001E, 0x001F,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x007F,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The byte of every UTF-16 code unit in code page 437, 0 where it has none.
const std::array<unsigned char, 65536>& Cp437Reverse() {
    static const std::array<unsigned char, 65536> table = [] {
        std::array<unsigned char, 65536> t{};
        for (int b = 1; b < 256; ++b) t[Cp437[b]] = static_cast<unsigned char>(b);
        return t;
    }();
    return table;
}

// Case mapping comes from the C library's own UTF-8 locale, held apart from
// the process locale so that the answer never depends on LANG or setlocale.
locale_t CaseLocale() {
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

WideChar MapCase(WideChar c, bool upper) {
    if (IsSurrogate(c)) return c;
    const locale_t loc = CaseLocale();
    if (loc == static_cast<locale_t>(nullptr)) {
        // Without the locale only ASCII can be mapped with certainty.
        if (upper && c >= u'a' && c <= u'z') return static_cast<WideChar>(c - 32);
        if (!upper && c >= u'A' && c <= u'Z') return static_cast<WideChar>(c + 32);
        return c;
    }
    const wint_t r = upper ? towupper_l(c, loc) : towlower_l(c, loc);
    // A mapping that leaves the Basic Multilingual Plane cannot be one code unit.
    return (r > 0xFFFF || IsSurrogate(r)) ? c : static_cast<WideChar>(r);
}

// Decodes the well-formed UTF-8 sequence at s[i] and moves i past it. An
// ill-formed sequence answers false and moves i past its maximal subpart
// (the longest prefix that could have begun a valid sequence), so that each
// such subpart becomes one replacement character.
bool DecodeUtf8(const std::string& s, size_t& i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    }
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;       // no overlong forms
        if (b0 == 0xED) hi = 0x9F;       // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;       // no overlong forms
        if (b0 == 0xF4) hi = 0x8F;       // nothing above U+10FFFF
    } else {
        ++i;
        return false;
    }
    ++i;
    for (int k = 0; k < need; ++k, lo = 0x80, hi = 0xBF) {
        if (i >= s.size()) return false;
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < lo || b > hi) return false;
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    return true;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr char32_t Replacement = 0xFFFD;

std::string MapAnsiCase(const std::string& s, bool upper) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const size_t start = i;
        char32_t cp;
        if (DecodeUtf8(s, i, cp) && cp < 0x10000)
            AppendUtf8(out, MapCase(static_cast<WideChar>(cp), upper));
        else
            out.append(s, start, i - start);  // bytes that are not text, and other planes, stay as they are
    }
    return out;
}

}  // namespace

WideString Utf8ToUtf16(const std::string& s) {
    WideString out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        if (!DecodeUtf8(s, i, cp)) cp = Replacement;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<WideChar>(0xD800 | (cp >> 10));
            out += static_cast<WideChar>(0xDC00 | (cp & 0x3FF));
        } else {
            out += static_cast<WideChar>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(const WideString& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (IsSurrogate(c)) {
            c = Replacement;  // an unpaired surrogate has no UTF-8 form
        }
        AppendUtf8(out, c);
    }
    return out;
}

WideChar OemCharToWide(unsigned char c) { return Cp437[c]; }

unsigned char WideCharToOemChar(WideChar c) { return Cp437Reverse()[c]; }

WideString OemToWide(const std::string& s) {
    WideString out(s.size(), u'\0');
    for (size_t i = 0; i < s.size(); ++i) out[i] = Cp437[static_cast<unsigned char>(s[i])];
    return out;
}

std::string WideToOem(const WideString& s) {
    std::string out(s.size(), '\0');
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char b = Cp437Reverse()[s[i]];
        out[i] = static_cast<char>(b == 0 && s[i] != 0 ? '?' : b);
    }
    return out;
}

WideChar WideCharUpper(WideChar c) { return MapCase(c, true); }

WideChar WideCharLower(WideChar c) { return MapCase(c, false); }

WideString WideUpperCase(const WideString& s) {
    WideString out(s);
    for (auto& c : out) c = MapCase(c, true);
    return out;
}

WideString WideLowerCase(const WideString& s) {
    WideString out(s);
    for (auto& c : out) c = MapCase(c, false);
    return out;
}

std::string AnsiUpperCase(const std::string& s) { return MapAnsiCase(s, true); }

std::string AnsiLowerCase(const std::string& s) { return MapAnsiCase(s, false); }

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

namespace {
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

std::string UpperCase(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = UpperAscii(c);
    return out;
}

std::string IntToStr(int64_t v) { return std::to_string(v); }

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
