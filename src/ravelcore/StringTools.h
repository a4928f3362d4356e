// Text tools of the engine: wide (UTF-16) and narrow text held in both forms
// under a locale, the OEM code page, size texts and the item filter's
// wildcard match.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Types.h"

namespace ravelcore {

// The character conversion of a locale, one step at a time: a step converts
// from [from, end) into [to, toEnd), moves both pointers past what it did and
// tells how it ended.
class CLocaleConversion {
public:
    enum TResult { ok, partial, error, noconv };
    virtual ~CLocaleConversion() = default;
    virtual const std::string& Name() const = 0;
    // The most narrow characters one wide character can need.
    virtual int32_t MaxLength() const = 0;
    // ok: all input converted; partial: the output is full; error: the input
    // has no form in the locale; noconv: the locale converts nothing.
    virtual TResult ToNarrow(const char16_t*& from, const char16_t* end, char*& to, char* toEnd) const = 0;
    virtual TResult ToWide(const char*& from, const char* end, char16_t*& to, char16_t* toEnd) const = 0;
};
using TLocale = std::shared_ptr<const CLocaleConversion>;

// The user's default locale: UTF-8 ("C.UTF-8"). Invalid UTF-8 and unpaired
// surrogates are its errors.
TLocale UserDefaultLocale();

// A text held as narrow or wide text; the other form is made on first request
// (with the locale) and kept. A failed conversion raises std::runtime_error.
class CStringConverter {
public:
    CStringConverter(const std::string& text, TLocale locale = UserDefaultLocale());
    CStringConverter(const char* text, TLocale locale = UserDefaultLocale());
    CStringConverter(const WideString& text, TLocale locale = UserDefaultLocale());
    CStringConverter(const char16_t* text, TLocale locale = UserDefaultLocale());

    const std::string& GetNarrow();
    const WideString& GetWide();

private:
    TLocale m_locale;
    std::shared_ptr<const std::string> m_ansi;
    std::shared_ptr<const WideString> m_wide;
};

// NUL-terminated wide text to the OEM code page (437) and back, one unit for
// one unit; a character without an OEM form becomes "?". A null text is empty.
std::string WideToOem(const char16_t* text);
WideString OemToWide(const char* text);

// The size as "0 Bytes", "1.5 KB" ... "2.0 TB" in units of base (1024 or
// 1000), or "%d Bytes" below one unit. Always true.
bool FormatSizeText(uint64_t size, WideString& text, uint32_t base);

// A size text with an optional decimal unit word ("2 GB", "1.5kb", "100");
// true when a number was read.
bool ParseSizeText(const std::string& text, int64_t& size);

// 1 when text matches pattern, else 0: "?" stands for one character, a run
// of "*" for any characters; case matters. Null pointers are empty texts.
int32_t MatchWildcard(const char16_t* text, const char16_t* pattern);

}  // namespace ravelcore

namespace ravelcore {

// While it lives, the calling thread formats and reads numbers in the
// classic "C" way ("1.5", never "1,5"), whatever locale the host program
// has set: the engine's texts do not change with the user's settings.
class CClassicNumbers {
public:
    CClassicNumbers();
    ~CClassicNumbers();
    CClassicNumbers(const CClassicNumbers&) = delete;
    CClassicNumbers& operator=(const CClassicNumbers&) = delete;

private:
    void* m_previous;
};

}  // namespace ravelcore
