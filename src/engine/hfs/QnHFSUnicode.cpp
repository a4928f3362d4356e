/*
 * Decomposes, compares and widens HFS names with the help of lookup tables. Decomposition finds a
 * character by binary search and copies its replacement from a shared character array. Comparison
 * folds both names one character at a time, skips those that fold to 0 and stops at the first
 * difference.
 */
#include "engine/hfs/QnHFSUnicode.h"

#include "engine/hfs/QnHFSUnicodeTables.h"

namespace {

constexpr char16_t FIRST_KEY = 0x00C0, LAST_KEY = 0xFB4E;

// The entry of c, or -1.
int DecompositionEntry(char16_t c) {
    if (c == FIRST_KEY) return 0;
    if (c == LAST_KEY) return HFS_DECOMPOSITION_KEYS - 1;
    if (c < FIRST_KEY || c > LAST_KEY) return -1;
    // The search never probes entry 0, because mid is always above lo, so the test for FIRST_KEY
    // above is required.
    int lo = 0, hi = HFS_DECOMPOSITION_KEYS;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        const char16_t key = HFSDecompositionIndex[mid].Key;
        if (c < key)
            hi = mid;
        else if (c == key)
            return mid;
        else
            lo = mid;
    }
    return -1;
}

uint16_t Fold(char16_t c) {
    // The high byte selects a page offset within the same table, and 0 marks a page without
    // changes. For 0x0141, entry 1 gives the page and 0x41 the place in it.
    const uint16_t page = HFSCaseFoldTable[c >> 8];
    return page == 0 ? c : HFSCaseFoldTable[page + (c & 0xFF)];
}

// The next character of S that does not fold to 0, folded; 0 when S is
// exhausted.
uint16_t NextFolded(const WideChar* S, int32_t Length, int32_t& At) {
    while (At < Length) {
        const uint16_t c = Fold(S[At++]);
        if (c != 0) return c;
    }
    return 0;
}

}  // namespace

void HFSUnicodeDecompose(const WideString& Source, WideString& Dest) {
    // Four units per character must cover the longest decomposition. Dest must not be Source,
    // which this resize would alter.
    Dest.resize(4 * Source.size());
    size_t n = 0;
    for (const char16_t c : Source) {
        const int e = DecompositionEntry(c);
        if (e < 0) {
            Dest[n++] = c;
            continue;
        }
        // The next entry's offset ends the replacement, so the index needs one more entry after
        // the last key.
        for (uint32_t i = HFSDecompositionIndex[e].Offset; i < HFSDecompositionIndex[e + 1].Offset; ++i)
            Dest[n++] = HFSDecompositionChars[i];
    }
    Dest.resize(n);
}

int32_t HFSFastUnicodeCompareBuf(const WideChar* Str1, const WideChar* Str2, int32_t Length1, int32_t Length2) {
    int32_t i = 0, j = 0;
    for (;;) {
        const uint16_t c1 = NextFolded(Str1, Length1, i), c2 = NextFolded(Str2, Length2, j);
        if (c1 != c2) return c1 < c2 ? -1 : 1;
        // Both names ended together. If one ends earlier, its 0 sorts it first.
        if (c1 == 0) return 0;
    }
}

int32_t HFSFastUnicodeCompare(const WideString& Str1, const WideString& Str2) {
    return HFSFastUnicodeCompareBuf(Str1.data(), Str2.data(), int32_t(Str1.size()), int32_t(Str2.size()));
}

WideString HFSMacRomanToWide(const uint8_t* Chars, size_t Length) {
    WideString out(Length, u'\0');
    for (size_t i = 0; i < Length; ++i) out[i] = Chars[i] < 0x80 ? char16_t(Chars[i]) : HFSMacRomanHigh[Chars[i] - 0x80];
    return out;
}
