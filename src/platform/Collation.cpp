// Case folding goes through both simple mappings, upper then lower, so that
// characters whose upper forms coincide (the Kelvin sign and K, the long s
// and s) compare equal, and the lower form keeps '_' and the other ASCII
// punctuation between the digits and the letters.
#include "platform/Collation.h"

#include "platform/CodePages.h"

namespace {

bool IsHighSurrogate(WideChar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(WideChar c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The folded code point at S[I], stepping I past it; false for an unpaired
// surrogate.
bool NextFolded(const WideString& S, size_t& I, uint32_t& CodePoint) {
    const WideChar c = S[I++];
    if (IsHighSurrogate(c)) {
        if (I >= S.size() || !IsLowSurrogate(S[I])) return false;
        // Outside the Basic Multilingual Plane there is no case mapping to apply.
        CodePoint = 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(S[I++]) - 0xDC00);
        return true;
    }
    if (IsLowSurrogate(c)) return false;
    CodePoint = WideCharLower(WideCharUpper(c));
    return true;
}

}  // namespace

bool CollateIgnoreCase(const WideString& A, const WideString& B, int32_t& Result) {
    Result = 0;
    size_t i = 0, j = 0;
    int32_t order = 0;
    while (i < A.size() && j < B.size()) {
        uint32_t a = 0, b = 0;
        if (!NextFolded(A, i, a) || !NextFolded(B, j, b)) return false;
        if (order == 0 && a != b) order = a < b ? -1 : 1;
    }
    // Equal up to the end of one text: the shorter sorts first.
    if (order == 0) order = i < A.size() ? 1 : (j < B.size() ? -1 : 0);
    // The rest of both texts must be valid too, or the answer would depend on
    // where the first difference fell.
    for (uint32_t cp = 0; i < A.size();)
        if (!NextFolded(A, i, cp)) return false;
    for (uint32_t cp = 0; j < B.size();)
        if (!NextFolded(B, j, cp)) return false;
    Result = order;
    return true;
}
