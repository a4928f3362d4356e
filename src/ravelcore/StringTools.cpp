/*
 * Converts text between UTF-16, UTF-8 and the OEM code page, turns byte counts into size texts and
 * back, and matches wildcard patterns. CStringConverter keeps one form of a text and builds the
 * other on request: Convert allocates the output and calls the locale's step until it reports ok,
 * growing the buffer on partial. Input the locale rejects ends in a std::runtime_error that names
 * the locale. Decimal numbers are formatted and read under a CClassicNumbers, so the host's locale
 * cannot change the decimal point.
 */
#include "ravelcore/StringTools.h"

#include <locale.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "platform/CodePages.h"

namespace ravelcore {

namespace {

// UTF-8, the narrow encoding of this platform's default locale.
class CUtf8Conversion final : public CLocaleConversion {
public:
    const std::string& Name() const override { return m_name; }
    int32_t MaxLength() const override { return 4; }

    // Checks the room before it writes a character, so partial leaves both pointers between
    // characters and the next call resumes there. A high surrogate at the very end of the input is
    // an error too.
    TResult ToNarrow(const char16_t*& from, const char16_t* end, char*& to, char* toEnd) const override {
        while (from < end) {
            char32_t cp = from[0];
            size_t used = 1;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (end - from < 2 || from[1] < 0xDC00 || from[1] > 0xDFFF) return error;
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (from[1] - 0xDC00);
                used = 2;
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                return error;
            }
            const ptrdiff_t need = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
            if (toEnd - to < need) return partial;
            if (need == 1) {
                *to++ = static_cast<char>(cp);
            } else {
                // Indexed by the byte count, which is at least 2 here. U+20AC needs 3: E0 | 2
                // gives E2, then the loop emits the lower six-bit groups as 82 and AC.
                const unsigned char lead[] = {0, 0, 0xC0, 0xE0, 0xF0};
                *to++ = static_cast<char>(lead[need] | (cp >> (6 * (need - 1))));
                for (ptrdiff_t k = need - 2; k >= 0; --k) *to++ = static_cast<char>(0x80 | ((cp >> (6 * k)) & 0x3F));
            }
            from += used;
        }
        return ok;
    }

    TResult ToWide(const char*& from, const char* end, char16_t*& to, char16_t* toEnd) const override {
        while (from < end) {
            const auto* s = reinterpret_cast<const unsigned char*>(from);
            const ptrdiff_t left = end - from;
            char32_t cp;
            ptrdiff_t length;
            unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
            if (s[0] < 0x80) {
                cp = s[0];
                length = 1;
            } else if (s[0] >= 0xC2 && s[0] <= 0xDF) {
                cp = s[0] & 0x1F;
                length = 2;
            } else if (s[0] >= 0xE0 && s[0] <= 0xEF) {
                cp = s[0] & 0x0F;
                length = 3;
                if (s[0] == 0xE0) low = 0xA0;   // no overlong forms
                if (s[0] == 0xED) high = 0x9F;  // no surrogates
            } else if (s[0] >= 0xF0 && s[0] <= 0xF4) {
                cp = s[0] & 0x07;
                length = 4;
                if (s[0] == 0xF0) low = 0x90;
                if (s[0] == 0xF4) high = 0x8F;  // nothing above U+10FFFF
            } else {
                return error;
            }
            // A sequence cut off by the end of the input is an error, not partial: Convert passes
            // the whole text, so no more bytes can follow.
            if (left < length) return error;
            for (ptrdiff_t k = 1; k < length; ++k) {
                const unsigned char lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
                if (s[k] < lo || s[k] > hi) return error;
                // Each continuation byte appends six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
                cp = (cp << 6) | (s[k] & 0x3F);
            }
            const ptrdiff_t units = cp >= 0x10000 ? 2 : 1;
            if (toEnd - to < units) return partial;
            if (units == 1) {
                *to++ = static_cast<char16_t>(cp);
            } else {
                *to++ = static_cast<char16_t>(0xD800 | ((cp - 0x10000) >> 10));
                *to++ = static_cast<char16_t>(0xDC00 | ((cp - 0x10000) & 0x3FF));
            }
            from += length;
        }
        return ok;
    }

private:
    const std::string m_name = "C.UTF-8";
};

// The conversion loop: the output grows by doubling while the locale reports
// it full; a locale that converts nothing hands the text over unchanged.
template <class To, class From, class Step>
std::basic_string<To> Convert(const std::basic_string<From>& input, size_t room, Step step, const char* failure,
                              const std::string& localeName) {
    std::basic_string<To> out;
    if (input.empty()) return out;
    // At least one element, because doubling a size of 0 would never make room.
    out.resize(room > 0 ? room : 1);
    const From* from = input.data();
    const From* end = input.data() + input.size();
    To* to = out.data();
    for (;;) {
        switch (step(from, end, to, out.data() + out.size())) {
            case CLocaleConversion::ok:
                out.resize(static_cast<size_t>(to - out.data()));
                return out;
            case CLocaleConversion::partial: {
                const size_t used = static_cast<size_t>(to - out.data());
                // Growing may move the buffer, so the write position is rebuilt from its offset;
                // from stays where the step left it.
                out.resize(out.size() * 2);
                to = out.data() + used;
                break;
            }
            case CLocaleConversion::noconv:
                out.assign(input.begin(), input.end());
                return out;
            case CLocaleConversion::error:
            default:
                throw std::runtime_error(failure + localeName);
        }
    }
}

locale_t ClassicLocale() {
    static const locale_t classic = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return classic;
}

std::string Printf(const char* format, double value, const char* unit) {
    char buffer[64];
    CClassicNumbers classic;
    std::snprintf(buffer, sizeof buffer, format, value, unit);
    return buffer;
}

WideString Widen(const std::string& ascii) { return WideString(ascii.begin(), ascii.end()); }

}  // namespace

// uselocale switches the calling thread only and returns what was in force, so guards can nest but
// must end on the thread that made them. If the classic locale could not be created, m_previous
// stays null and nothing is restored.
CClassicNumbers::CClassicNumbers() : m_previous(nullptr) {
    if (const locale_t classic = ClassicLocale()) m_previous = ::uselocale(classic);
}

CClassicNumbers::~CClassicNumbers() {
    if (m_previous) ::uselocale(static_cast<locale_t>(m_previous));
}

TLocale UserDefaultLocale() {
    static const TLocale locale = std::make_shared<const CUtf8Conversion>();
    return locale;
}

CStringConverter::CStringConverter(const std::string& text, TLocale locale)
    : m_locale(std::move(locale)), m_ansi(std::make_shared<const std::string>(text)) {}

CStringConverter::CStringConverter(const char* text, TLocale locale)
    : CStringConverter(std::string(text ? text : ""), std::move(locale)) {}

CStringConverter::CStringConverter(const WideString& text, TLocale locale)
    : m_locale(std::move(locale)), m_wide(std::make_shared<const WideString>(text)) {}

CStringConverter::CStringConverter(const char16_t* text, TLocale locale)
    : CStringConverter(WideString(text ? text : u""), std::move(locale)) {}

// A failed conversion throws before m_ansi is set, so a later call tries again. The form is stored
// without a lock, so threads that share a converter need one of their own. Narrow text given at
// construction is returned without going through the locale.
const std::string& CStringConverter::GetNarrow() {
    if (!m_ansi) {
        // Both forms are null once the converter has been moved from.
        if (!m_wide) throw std::logic_error("CStringConverter holds no text");
        const CLocaleConversion& conversion = *m_locale;
        m_ansi = std::make_shared<const std::string>(Convert<char>(
            *m_wide, static_cast<size_t>(conversion.MaxLength()) * m_wide->size(),
            [&](const char16_t*& f, const char16_t* e, char*& t, char* te) { return conversion.ToNarrow(f, e, t, te); },
            "Cannot convert wstring to string. Locale: ", conversion.Name()));
    }
    return *m_ansi;
}

const WideString& CStringConverter::GetWide() {
    if (!m_wide) {
        if (!m_ansi) throw std::logic_error("CStringConverter holds no text");
        const CLocaleConversion& conversion = *m_locale;
        m_wide = std::make_shared<const WideString>(Convert<char16_t>(
            *m_ansi, m_ansi->size(),
            [&](const char*& f, const char* e, char16_t*& t, char16_t* te) { return conversion.ToWide(f, e, t, te); },
            "Cannot convert string to wstring. Locale: ", conversion.Name()));
    }
    return *m_wide;
}

std::string WideToOem(const char16_t* text) {
    std::string out;
    if (!text) return out;
    for (; *text; ++text) {
        const unsigned char c = WideCharToOemChar(*text);
        out += static_cast<char>(c ? c : '?');
    }
    return out;
}

WideString OemToWide(const char* text) {
    WideString out;
    if (!text) return out;
    // The cast keeps bytes from 0x80 up positive where char is signed.
    for (; *text; ++text) out += OemCharToWide(static_cast<unsigned char>(*text));
    return out;
}

// Tries the units from the largest down, dividing by base each time: 1536 with base 1024 passes
// over TB, GB and MB and gives "1.5 KB". The unit is chosen before rounding, so 1048575 reads
// "1024.0 KB".
bool FormatSizeText(uint64_t size, WideString& text, uint32_t base) {
    if (size == 0) {
        text = u"0 Bytes";
        return true;
    }
    static const char* const units[] = {"TB", "GB", "MB", "KB"};
    double unit = std::pow(static_cast<double>(base), 4);
    for (const char* name : units) {
        if (static_cast<double>(size) >= unit) {
            text = Widen(Printf("%2.1f %s", static_cast<float>(static_cast<double>(size) / unit), name));
            return true;
        }
        unit /= base;
    }
    text = Widen(std::to_string(static_cast<int32_t>(size)) + " Bytes");
    return true;
}

// The unit word may stand anywhere in the text and the first match in table order wins; without
// one the number counts bytes. "1.5kb" gives 1.5 * 1000 = 1500. On failure size is left untouched.
bool ParseSizeText(const std::string& text, int64_t& size) {
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    double factor = 1;
    static const struct {
        const char* word;
        double factor;
    } units[] = {{"tb", 1e12}, {"gb", 1e9}, {"mb", 1e6}, {"kb", 1e3}};
    for (const auto& unit : units) {
        if (lower.find(unit.word) != std::string::npos) {
            factor = unit.factor;
            break;
        }
    }
    double number = 0;
    {
        CClassicNumbers classic;
        if (std::sscanf(lower.c_str(), "%lf", &number) != 1) return false;
    }
    // sscanf also reads "nan", which would fail both range tests below and reach a cast with no
    // defined result; "inf" is clamped instead.
    if (std::isnan(number)) return false;
    const double value = std::trunc(factor * number);
    // Out of range of a 64-bit size: the nearest size there is.
    if (value >= 9223372036854775807.0) {
        // As a double, the bound in the test rounds to 2^63, so the values that reach the cast
        // fit.
        size = INT64_MAX;
    } else if (value <= -9223372036854775808.0) {
        size = INT64_MIN;
    } else {
        size = static_cast<int64_t>(value);
    }
    return true;
}

// Only the last star is ever retried, since earlier ones have already matched as early as they
// can. For "abcbd" and "a*bd", the first b matches but c fails against d, so the star grows to
// "bc" and "bd" fits the rest.
int32_t MatchWildcard(const char16_t* text, const char16_t* pattern) {
    const char16_t* t = text ? text : u"";
    const char16_t* p = pattern ? pattern : u"";
    // Where the pattern resumes after the last star, and the text position
    // that star has reached: a mismatch lets the star take one more character.
    const char16_t* resume = nullptr;
    const char16_t* starText = nullptr;
    while (*t) {
        if (*p == u'*') {
            while (*p == u'*') ++p;
            if (!*p) return 1;
            resume = p;
            starText = t;
        } else if (*p && (*p == u'?' || *p == *t)) {
            ++p;
            ++t;
        } else if (resume) {
            p = resume;
            t = ++starText;
        } else {
            return 0;
        }
    }
    while (*p == u'*') ++p;
    // The text is used up, so only stars may remain in the pattern: "a*" matches "a", "a?" does
    // not.
    return *p ? 0 : 1;
}

}  // namespace ravelcore
