// Name collation for sorted views: case-insensitive, deterministic, the same
// on every machine. The locale-dependent string sort of the original system
// cannot be reproduced here; this one folds case per character and orders by
// Unicode code point, so that every run and every user sees one order.
#pragma once

#include <cstdint>

#include "platform/Types.h"

// Compares A and B without regard to case. Answers true with Result -1, 0
// or 1; answers false (Result 0) when a text is not valid UTF-16 (an
// unpaired surrogate), which no collation can order.
bool CollateIgnoreCase(const WideString& A, const WideString& B, int32_t& Result);
