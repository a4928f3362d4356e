// The XML report writer and the escaping of free text into it.
#include "engine/base/QnBaseClasses.h"
#include "platform/CodePages.h"

namespace {

const char* const XML_FIRST_LINE = "<?xml version=\"1.0\"?>";
const char* const XML_LINE_END = "\r\n";

// Whether XML 1.0 can carry the character at all, as text or as a reference.
bool IsXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsDigit(WideChar c) { return c >= u'0' && c <= u'9'; }

int HexValue(WideChar c) { return c < 128 ? HexDigitValue(static_cast<char>(c)) : -1; }

// Whether S holds, from the '&' at I, a character reference that a parser
// accepts: "&#" decimal digits ";" or "&#x" hex digits ";" naming a character
// XML allows.
bool IsCharacterReference(const WideString& S, size_t I) {
    size_t p = I + 2;  // after "&#"
    const bool hex = p < S.size() && S[p] == u'x';
    if (hex) ++p;
    const size_t first = p;
    uint32_t value = 0;
    for (; p < S.size(); ++p) {
        int digit = hex ? HexValue(S[p]) : (IsDigit(S[p]) ? S[p] - u'0' : -1);
        if (digit < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
        if (value > 0x10FFFF) return false;
    }
    return p > first && p < S.size() && S[p] == u';' && IsXmlChar(value);
}

// The predefined entity that starts at the '&' at I, matched without regard to
// case and ending at the first ';' after it; empty when there is none.
std::string PredefinedEntityAt(const WideString& S, size_t I) {
    static const char* const entities[] = {"&lt;", "&gt;", "&amp;", "&apos;", "&quot;"};
    // The longest entity has six characters: a ';' further on cannot end one.
    const size_t end = S.find(u';', I + 1);
    if (end == WideString::npos || end - I + 1 > 6) return {};
    std::string lowered;
    for (size_t k = I; k <= end; ++k) {
        WideChar c = S[k];
        if (c >= u'A' && c <= u'Z') c = static_cast<WideChar>(c - u'A' + u'a');
        if (c > 126) return {};
        lowered.push_back(static_cast<char>(c));
    }
    for (const char* e : entities) {
        if (lowered == e) return lowered;
    }
    return {};
}

}  // namespace

TStaticReport::TStaticReport() { FStrings.emplace_back(XML_FIRST_LINE); }

void TStaticReport::WriteLn(const std::string& S) { FStrings.push_back(S); }

int64_t TStaticReport::ReportSize() const {
    int64_t size = 0;
    for (const auto& line : FStrings) size += static_cast<int64_t>(line.size()) + 2;
    return size;
}

void TStaticReport::SaveToStream(TStream& Stream) const {
    for (const auto& line : FStrings) {
        std::string text = line + XML_LINE_END;
        if (Stream.Write(text.data(), static_cast<int32_t>(text.size())) != static_cast<int32_t>(text.size())) {
            throw EWriteError("Write Error");
        }
    }
}

std::string TStaticReport::XMLValidateStr(const WideString& S) {
    std::string out;
    out.reserve(S.size());
    for (size_t i = 0; i < S.size(); ++i) {
        const WideChar c = S[i];
        switch (c) {
            case 9:
            case 10:
            case 13: out.push_back(static_cast<char>(c)); continue;
            case u'"': out += "&quot;"; continue;
            case u'\'': out += "&apos;"; continue;
            case u'<': out += "&lt;"; continue;
            case u'>': out += "&gt;"; continue;
            case u'&': {
                if (i + 1 < S.size() && S[i + 1] == u'#') {
                    // A reference the text already holds passes through; one a
                    // parser would refuse is escaped like a bare ampersand.
                    out += IsCharacterReference(S, i) ? "&" : "&amp;";
                    continue;
                }
                const std::string entity = PredefinedEntityAt(S, i);
                if (!entity.empty()) {
                    out += entity;
                    i += entity.size() - 1;
                } else {
                    out += "&amp;";
                }
                continue;
            }
            default: break;
        }
        if (c >= 32 && c <= 126) {
            out.push_back(static_cast<char>(c));
        } else if ((c >= 0xD800 && c <= 0xDFFF) || !IsXmlChar(c)) {
            // Surrogates are dropped as the report has always done; the other
            // characters XML cannot carry, even as references, go with them.
            continue;
        } else {
            out += "&#" + std::to_string(c) + ";";
        }
    }
    return out;
}
