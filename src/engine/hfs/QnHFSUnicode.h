// HFS+ names: the canonical decomposition HFS+ stores, the case-insensitive
// order of catalog keys, and the widening of plain-HFS (Mac Roman) names.
// All routines are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Types.h"

// Dest := Source with every character that HFS+ decomposes replaced by its
// decomposition (one pass; marks are not reordered).
void HFSUnicodeDecompose(const WideString& Source, WideString& Dest);
// -1, 0 or 1: the order of two names in an HFS+ catalog (case folded,
// ignorable characters skipped, NUL after every other character).
int32_t HFSFastUnicodeCompare(const WideString& Str1, const WideString& Str2);
// The same on host-order characters, as catalog keys hold them in memory.
int32_t HFSFastUnicodeCompareBuf(const WideChar* Str1, const WideChar* Str2, int32_t Length1, int32_t Length2);
// Length characters of the Mac Roman character set as UTF-16.
WideString HFSMacRomanToWide(const uint8_t* Chars, size_t Length);
