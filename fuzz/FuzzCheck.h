// The check every fuzz target uses for what the code promises: a failed
// check names itself and aborts, so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// Every target starts the engine as a program does: one start-up call that
// registers the persistent classes and the recognisers, before the first input.
#include "engine/startup/QnEngineStartup.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    InitializeEngineClasses();
    return 0;
}
