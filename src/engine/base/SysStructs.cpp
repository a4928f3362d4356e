/*
 * Reverses a buffer in place, swapping bytes from both ends towards the middle.
 */
#include "engine/base/SysStructs.h"

void ReverseBytes(void* Buffer, uint32_t Size) {
    auto* p = static_cast<uint8_t*>(Buffer);
    for (uint32_t i = 0, j = Size; i + 1 < j; ++i, --j) {
        const uint8_t t = p[i];
        p[i] = p[j - 1];
        p[j - 1] = t;
    }
}
