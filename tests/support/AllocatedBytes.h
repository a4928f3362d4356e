// The bytes the allocator has handed out and not yet taken back: the
// sanitizer runtime's count under AddressSanitizer, glibc's otherwise. For
// tests that bound what an operation allocates by the difference of two
// readings.
#pragma once

#include <malloc.h>

#include <cstddef>

// gcc says AddressSanitizer is on with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QN_TEST_ASAN 1
#endif
#endif

#if defined(QN_TEST_ASAN)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace qntest {

inline size_t AllocatedBytes() {
#if defined(QN_TEST_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

}  // namespace qntest
