/* A scripted saving callback, written in C as the RAID recovery module's
 * callers write theirs: it records every call and answers from a script. */
#ifndef RAVELCORE_TESTS_SAVINGSCRIPT_H
#define RAVELCORE_TESTS_SAVINGSCRIPT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RcSaveCall {
    uint32_t value;
    uint32_t fileId;
    int64_t length;
    uint32_t operation;
    uint32_t option;
} RcSaveCall;

/* Forgets the calls and the script: every call is then answered with 1. */
void RcScriptReset(void);
/* Calls of the operation with the file id are answered with answer. */
void RcScriptAnswer(uint32_t operation, uint32_t fileId, int32_t answer);
/* The callback to hand to CmdSaveStart. */
int32_t RcScriptedCallback(uint32_t value, uint32_t fileId, int64_t length, uint32_t operation, uint32_t option);
/* Copies at most max of the calls recorded so far; answers their count. */
size_t RcScriptCalls(RcSaveCall* calls, size_t max);
/* Blocks the callback at its next call of the operation until released. */
void RcScriptHold(uint32_t operation);
/* Whether the callback is held; releases it. */
int RcScriptHeld(void);
void RcScriptRelease(void);

#ifdef __cplusplus
}
#endif

#endif
