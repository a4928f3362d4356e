// The RAID engine library's text tools on random input: the size text of the
// item filter, the wildcard match (checked against a plain table matcher) and
// the UTF-8 conversion (a text that converts converts back unchanged).
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "ravelcore/StringTools.h"

namespace {

// Text prefix i against pattern prefix j, every cell from its neighbours.
int32_t TableMatch(const std::u16string& t, const std::u16string& p) {
    const size_t w = p.size() + 1;
    std::vector<char> m((t.size() + 1) * w, 0);
    auto at = [&](size_t i, size_t j) -> char& { return m[i * w + j]; };
    at(0, 0) = 1;
    for (size_t j = 1; j <= p.size(); ++j) at(0, j) = p[j - 1] == u'*' && at(0, j - 1);
    for (size_t i = 1; i <= t.size(); ++i)
        for (size_t j = 1; j <= p.size(); ++j) {
            if (p[j - 1] == u'*')
                at(i, j) = at(i, j - 1) || at(i - 1, j);
            else
                at(i, j) = (p[j - 1] == u'?' || p[j - 1] == t[i - 1]) && at(i - 1, j - 1);
        }
    return at(t.size(), p.size());
}

// One character for each byte up to the first 0 (the texts are NUL-terminated);
// the first byte 0 of the input splits the text from the pattern.
std::u16string Letters(const uint8_t* data, size_t size) {
    std::u16string s;
    for (size_t i = 0; i < size && data[i] != 0; ++i) s += static_cast<char16_t>(data[i]);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);

    int64_t parsed = 0;
    ravelcore::ParseSizeText(text, parsed);

    size_t split = 0;
    while (split < size && data[split] != 0) ++split;
    const std::u16string t = Letters(data, split);
    const std::u16string p = split < size ? Letters(data + split + 1, size - split - 1) : std::u16string();
    if (t.size() * p.size() <= 1u << 18) FUZZ_CHECK(ravelcore::MatchWildcard(t.c_str(), p.c_str()) == TableMatch(t, p));

    try {
        ravelcore::CStringConverter narrow(text);
        const std::u16string wide = narrow.GetWide();
        FUZZ_CHECK(ravelcore::CStringConverter(wide).GetNarrow() == text);
    } catch (const std::runtime_error&) {
    }
    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2) units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    try {
        ravelcore::CStringConverter wide(units);
        FUZZ_CHECK(ravelcore::CStringConverter(wide.GetNarrow()).GetWide() == units);
    } catch (const std::runtime_error&) {
    }
    WideString sizeText;
    ravelcore::FormatSizeText(static_cast<uint64_t>(parsed), sizeText, 1024);
    return 0;
}
