/* A save driven in C through the exports of a loaded ravelcore.so, as the
 * RAID recovery module drives it. */
#ifndef RAVELCORE_TESTS_SAVETHROUGHLIBRARY_H
#define RAVELCORE_TESTS_SAVETHROUGHLIBRARY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the library, lists the drives (the device map names drive 0),
 * configures drive 0 alone as a RAID 0, scans, picks the found files named
 * in names (count of them) into the to-save list, reads the list back and
 * saves it into folder with the scripted callback, then shuts the library
 * down. Answers 0, or the step that failed with a text in error. */
int RcSaveThroughLibrary(void* library, const char* const* names, size_t count, const char* folder, char* error,
                         size_t size);

#ifdef __cplusplus
}
#endif

#endif
