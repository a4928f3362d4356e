/* What the C view of the boundary header hands to the C++ tests. */
#ifndef RAVELCORE_TESTS_RAVELCOREAPILAYOUT_H
#define RAVELCORE_TESTS_RAVELCOREAPILAYOUT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RcLayoutEntry {
    const char* name;  /* "sizeof TRecord" or "TRecord.field" */
    size_t value;
} RcLayoutEntry;

const RcLayoutEntry* RcLayoutFromC(size_t* count);
uint32_t RcToSaveIdFromC(const uint8_t* buffer, uint32_t i);
int64_t RcToSaveSizeFromC(const uint8_t* buffer, uint32_t i);

#ifdef __cplusplus
}
#endif

#endif
