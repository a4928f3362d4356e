// The HFS+ name tables, generated at build time by gen_hfs_unicode.py.
#pragma once

#include <cstdint>

// One decomposition: the characters from Offset up to the next entry's
// Offset. A terminator (key 0xFFFF, the total character count) follows the
// last entry.
struct THFSDecompositionEntry {
    char16_t Key;
    uint32_t Offset;
};

constexpr int HFS_DECOMPOSITION_KEYS = 942;
constexpr int HFS_DECOMPOSITION_CHARS = 2154;
constexpr int HFS_CASE_FOLD_VALUES = 2816;

// Sorted ascending by key.
extern const THFSDecompositionEntry HFSDecompositionIndex[HFS_DECOMPOSITION_KEYS + 1];
extern const char16_t HFSDecompositionChars[HFS_DECOMPOSITION_CHARS];
// 256 page starts by high byte (0: the character is its own fold), then the
// pages; a page value of 0 marks an ignorable character.
extern const uint16_t HFSCaseFoldTable[HFS_CASE_FOLD_VALUES];
// The characters 0x80..0xFF of the Mac Roman character set of HFS names.
extern const char16_t HFSMacRomanHigh[128];
