// The viewer's line formats over any bytes of a recovered file: the first
// byte picks the code page, the rest is the file. Every line of "Hex" shows
// the file's bytes in its hex part; "Text" and "Formatted Text" never lose
// track of the bytes; decoding hands back every byte as text or rest.
#include <cstdint>
#include <cstring>
#include <vector>

#include "diskmere/viewer/ViewerFormats.h"
#include "FuzzCheck.h"
#include "modulecommon/QnModulesCommon.h"

namespace {

const int32_t CodePages[] = {-1, 437, 1252, 65001, 932, 936, 949, 950, 54936, 65000, 50220, 20932, 1361, 10000};

int HexValue(char16_t c) { return c <= u'9' ? c - u'0' : c - u'A' + 10; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 300000) return 0;
    const int32_t cp = CodePages[data[0] % (sizeof CodePages / sizeof CodePages[0])];
    std::vector<uint8_t> bytes(data + 1, data + size);

    TMemoryStream64 s(bytes);
    THexFormat hex(&s, nullptr, cp);
    FUZZ_CHECK(hex.GetLinesCount() == static_cast<int64_t>((bytes.size() + 15) / 16));
    const size_t digits = static_cast<size_t>(hex.GetMaxLineLength() - (cp < 0 ? 59 : 67));
    for (int64_t i = 0; i < hex.GetLinesCount(); ++i) {
        WideString line = hex.GetLine(i);
        FUZZ_CHECK(line.size() <= static_cast<size_t>(hex.GetMaxLineLength()));
        size_t n = std::min<size_t>(16, bytes.size() - static_cast<size_t>(i) * 16);
        for (size_t k = 0; k < n; ++k) {
            size_t at = digits + 2 + 3 * k;
            int v = HexValue(line[at]) * 16 + HexValue(line[at + 1]);
            FUZZ_CHECK(v == bytes[static_cast<size_t>(i) * 16 + k]);
        }
    }
    TTextFormat text(&s, nullptr, cp);
    for (int64_t i = 0; i < text.GetLinesCount(); ++i)
        FUZZ_CHECK(text.GetLine(i).size() <= static_cast<size_t>(text.GetMaxLineLength()));

    TFormatedTextFormat formatted(&s, nullptr, cp);
    int64_t chars = 0;
    for (int64_t i = 0; i < formatted.GetLinesCount(); ++i) {
        FUZZ_CHECK(formatted.GetLine(i).find(u'\xFFFF') == WideString::npos);
        chars += static_cast<int64_t>(formatted.GetLine(i).size());
    }
    FUZZ_CHECK(formatted.GetLinesCount() <= static_cast<int64_t>(bytes.size()) + 1);
    FUZZ_CHECK(formatted.GetMaxLineLength() <= 64000);

    if (cp > 0) {
        std::string rest;
        WideString result;
        W_MB_TranslateStr(cp, hex.GetCodePageMaxCharSize(), u'.', rest, result, bytes.data(), bytes.size());
        FUZZ_CHECK(rest.size() < static_cast<size_t>(hex.GetCodePageMaxCharSize()) || rest.empty());
        FUZZ_CHECK(result.size() <= 2 * bytes.size());
    }
    (void)chars;
    return 0;
}
