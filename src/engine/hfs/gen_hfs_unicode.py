#!/usr/bin/env python3
"""Generates the HFS+ Unicode tables (and the Mac Roman widening of plain HFS
names) from the Unicode 3.2 data that Python carries, and checks them
against the sizes HFS+ volumes need, so that the build fails when the data
drift.

    gen_hfs_unicode.py <output .cpp>

Decomposition: the full canonical decomposition of every character from
U+00C0 to U+FB4E that HFS+ decomposes (not U+2000..U+2FFF, U+F900..U+FAFF
nor the Hangul syllables, which are decomposed by rule). HFS+ fixed its
decompositions before Unicode 3.0; the catalogs that real writers make
differ from the Unicode 3.2 data in the characters listed under
CATALOG_* below, and the catalog wins.

Case folding: the simple lower-case mapping of the characters of the ten
pages HFS+ folds (a character and its lower case both assigned in Unicode
3.2), the characters HFS+ ignores folding to 0, and NUL to 0xFFFF so that
it sorts after everything else. Python's Unicode 3.2 database has no case
mappings, so the current mapping is taken where both ends exist in 3.2.
"""
import sys
import unicodedata

U32 = unicodedata.ucd_3_2_0

FIRST_KEY, LAST_KEY = 0x00C0, 0xFB4E

# Decompositions the Unicode data gained after HFS+ fixed its table: the
# catalogs keep these characters as they are.
CATALOG_NOT_DECOMPOSED = [
    0x01F8, 0x01F9, 0x0218, 0x0219, 0x021A, 0x021B, 0x021E, 0x021F, 0x0226, 0x0227, 0x0228, 0x0229, 0x022A,
    0x022B, 0x022C, 0x022D, 0x022E, 0x022F, 0x0230, 0x0231, 0x0232, 0x0233, 0x0400, 0x040D, 0x0450, 0x045D,
    0x04EC, 0x04ED, 0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x06C0, 0x06C2, 0x06D3, 0x0A33, 0x0A36, 0x0DDA,
    0x0DDC, 0x0DDD, 0x0DDE, 0x1026, 0xFB1D,
]

# Decompositions the catalogs apply that Unicode 3.2 no longer lists as
# canonical (one level; they decompose further like any other).
CATALOG_DECOMPOSED = {
    0x0310: [0x0306, 0x0307],
    0x04D4: [0x00C6], 0x04D5: [0x00E6], 0x04D8: [0x018F], 0x04D9: [0x0259],
    0x04E0: [0x01B7], 0x04E1: [0x0292], 0x04E8: [0x019F], 0x04E9: [0x0275],
    0x09B0: [0x09AC, 0x09BC], 0x0A5C: [0x0A21, 0x0A3C], 0x0B5F: [0x0B2F, 0x0B3C],
    0x0E33: [0x0E4D, 0x0E32], 0x0EB3: [0x0ECD, 0x0EB2],
    0x0F77: [0x0FB2, 0x0F81], 0x0F79: [0x0FB3, 0x0F81],
}

# Tibetan vowel signs: the catalogs put U+0F71 after the other sign.
CATALOG_ONE_LEVEL = {
    0x0F73: [0x0F72, 0x0F71], 0x0F75: [0x0F74, 0x0F71], 0x0F81: [0x0F80, 0x0F71],
}

# In the Greek letters with tonos (from the combining dialytika tonos on)
# the catalogs write the tonos as U+030D, not U+0301.
GREEK_TONOS_KEYS = range(0x0344, 0x0400)
ACUTE, TONOS = 0x0301, 0x030D
# The catalogs put the ypogegrammeni right after the base letter.
YPOGEGRAMMENI = 0x0345
# One entry of the catalogs' table reads omicron where Unicode has omega.
CATALOG_FULL = {0x1FF4: [0x03BF, 0x0345, 0x0301]}

# Case mappings the Unicode data gained after HFS+ fixed its table (the
# catalogs sort these characters as they are), and the Georgian capitals,
# which HFS+ folds to the small letters although Unicode 3.2 gives them no
# lower case.
CATALOG_NOT_FOLDED = [0x01A6, 0x01F6, 0x01F7, 0x03F4, 0x0400, 0x040D, 0x2126, 0x212A, 0x212B]
CATALOG_FOLDED = {0x10A0 + i: 0x10D0 + i for i in range(0x26)}

FOLD_PAGES = [0x00, 0x01, 0x03, 0x04, 0x05, 0x10, 0x20, 0x21, 0xFE, 0xFF]
IGNORABLE = list(range(0x200C, 0x2010)) + list(range(0x202A, 0x202F)) + list(range(0x206A, 0x2070)) + [0xFEFF]


def excluded(c):
    return 0x2000 <= c <= 0x2FFF or 0xF900 <= c <= 0xFAFF or 0xAC00 <= c <= 0xD7A3


def one_level(c):
    if c in CATALOG_ONE_LEVEL:
        return CATALOG_ONE_LEVEL[c]
    if c in CATALOG_DECOMPOSED:
        return CATALOG_DECOMPOSED[c]
    d = U32.decomposition(chr(c))
    if not d or d.startswith('<'):
        return None
    return [int(h, 16) for h in d.split()]


def full(c):
    parts = one_level(c)
    if parts is None:
        return None
    out = []
    for p in parts:
        out.extend(full(p) or [p])
    return out


def decomposition(c):
    """The key's decomposition, or None; the characters the catalogs keep
    as they are still decompose inside the others."""
    if c in CATALOG_FULL:
        return CATALOG_FULL[c]
    if c in CATALOG_NOT_DECOMPOSED:
        return None
    d = full(c)
    if d is None:
        return None
    if c in GREEK_TONOS_KEYS:
        d = [TONOS if x == ACUTE else x for x in d]
    if YPOGEGRAMMENI in d[1:]:
        d.remove(YPOGEGRAMMENI)
        d.insert(1, YPOGEGRAMMENI)
    return d


def decomposition_table():
    entries = []
    for c in range(FIRST_KEY, LAST_KEY + 1):
        if excluded(c):
            continue
        d = decomposition(c)
        if d is not None:
            entries.append((c, d))
    return entries


def assigned(c):
    return U32.category(chr(c)) != 'Cn'


def fold(c):
    if c == 0:
        return 0xFFFF
    if c in IGNORABLE:
        return 0
    if c in CATALOG_FOLDED:
        return CATALOG_FOLDED[c]
    if c in CATALOG_NOT_FOLDED or not assigned(c):
        return c
    lower = chr(c).lower()
    # U+0130 lower-cases to two characters; its simple mapping is the first.
    target = ord(lower[0])
    if target == c or not assigned(target):
        return c
    return target


def fold_table():
    table = [0] * 256
    for k, page in enumerate(FOLD_PAGES):
        table[page] = 256 * (k + 1)
    for page in FOLD_PAGES:
        table.extend(fold((page << 8) | lo) for lo in range(256))
    return table


def mac_roman_table():
    return [ord(c) for c in bytes(range(0x80, 0x100)).decode('mac_roman')]


def check(cond, what):
    if not cond:
        sys.exit('gen_hfs_unicode.py: ' + what)


def words(values, per_line=12):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append('    ' + ' '.join('0x%04X,' % v for v in values[i:i + per_line]))
    return '\n'.join(lines)


def main():
    entries = decomposition_table()
    chars = [x for _c, d in entries for x in d]
    lengths = [len(d) for _c, d in entries]
    check(len(entries) == 942, 'decomposition keys: %d, not 942' % len(entries))
    check(len(chars) == 2154, 'decomposition characters: %d, not 2154' % len(chars))
    check([lengths.count(n) for n in (1, 2, 3, 4)] == [17, 674, 215, 36],
          'decomposition lengths: %s' % [lengths.count(n) for n in (1, 2, 3, 4)])
    check(entries[0] == (0x00C0, [0x0041, 0x0300]), 'first decomposition')
    check(entries[-1] == (0xFB4E, [0x05E4, 0x05BF]), 'last decomposition')

    fold_values = fold_table()
    check(len(fold_values) == 2816, 'fold values: %d, not 2816' % len(fold_values))
    check(fold_values[0x100 + 0x41] == 0x61 and fold_values[0x100] == 0xFFFF, 'fold of "A" and NUL')
    check(fold_values[0x0700 + 0x0C] == 0 and fold_values[0x0900 + 0xFF] == 0, 'ignorable characters')

    offsets = []
    at = 0
    for _c, d in entries:
        offsets.append(at)
        at += len(d)
    index = ['    {0x%04X, %d},' % (c, o) for (c, _d), o in zip(entries, offsets)]
    index.append('    {0xFFFF, %d},' % at)

    roman = mac_roman_table()
    check(len(roman) == 128, 'Mac Roman table')

    with open(sys.argv[1], 'w', encoding='ascii') as out:
        out.write('// Generated by gen_hfs_unicode.py from the Unicode 3.2 data; do not edit.\n')
        out.write('#include "engine/hfs/QnHFSUnicodeTables.h"\n\n')
        out.write('const THFSDecompositionEntry HFSDecompositionIndex[HFS_DECOMPOSITION_KEYS + 1] = {\n')
        out.write('\n'.join(index) + '\n};\n\n')
        out.write('const char16_t HFSDecompositionChars[HFS_DECOMPOSITION_CHARS] = {\n')
        out.write(words(chars) + '\n};\n\n')
        out.write('const uint16_t HFSCaseFoldTable[HFS_CASE_FOLD_VALUES] = {\n')
        out.write(words(fold_values) + '\n};\n\n')
        out.write('const char16_t HFSMacRomanHigh[128] = {\n')
        out.write(words(roman) + '\n};\n')


if __name__ == '__main__':
    main()
