/*
 * Records the calls a save makes and answers them from rows set beforehand, so a test can steer
 * the save and inspect it from another thread. One mutex guards all the state, and a condition
 * variable lets a chosen call block until it is released. Reset comes first, then answers and
 * holds, then the save.
 */
#include "SavingScript.h"

#include <pthread.h>

#define RC_SCRIPT_CALLS 4096
#define RC_SCRIPT_ANSWERS 64

typedef struct RcScriptRow {
    uint32_t operation;
    uint32_t fileId;
    int32_t answer;
} RcScriptRow;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_changed = PTHREAD_COND_INITIALIZER;
static RcSaveCall g_calls[RC_SCRIPT_CALLS];
static size_t g_count;
static RcScriptRow g_rows[RC_SCRIPT_ANSWERS];
static size_t g_rowCount;
/* Zero means no hold is pending, so operation 0 cannot be held. */
static uint32_t g_holdOperation;
static int g_held;

void RcScriptReset(void) {
    pthread_mutex_lock(&g_lock);
    g_count = 0;
    g_rowCount = 0;
    g_holdOperation = 0;
    g_held = 0;
    /* Wakes a callback still blocked from before, which would otherwise sleep on with its flag
       already cleared. */
    pthread_cond_broadcast(&g_changed);
    pthread_mutex_unlock(&g_lock);
}

void RcScriptAnswer(uint32_t operation, uint32_t fileId, int32_t answer) {
    pthread_mutex_lock(&g_lock);
    /* Rows past the table's 64 are dropped silently. */
    if (g_rowCount < RC_SCRIPT_ANSWERS) {
        g_rows[g_rowCount].operation = operation;
        g_rows[g_rowCount].fileId = fileId;
        g_rows[g_rowCount].answer = answer;
        ++g_rowCount;
    }
    pthread_mutex_unlock(&g_lock);
}

int32_t RcScriptedCallback(uint32_t value, uint32_t fileId, int64_t length, uint32_t operation, uint32_t option) {
    int32_t answer = 1;
    size_t i;
    pthread_mutex_lock(&g_lock);
    /* Calls past 4096 are no longer recorded but still get their scripted answer. */
    if (g_count < RC_SCRIPT_CALLS) {
        g_calls[g_count].value = value;
        g_calls[g_count].fileId = fileId;
        g_calls[g_count].length = length;
        g_calls[g_count].operation = operation;
        g_calls[g_count].option = option;
        ++g_count;
    }
    /* There is no early exit, so the latest matching row wins: answers 0 and then 2 for the same
       pair give 2. */
    for (i = 0; i < g_rowCount; ++i)
        if (g_rows[i].operation == operation && g_rows[i].fileId == fileId) answer = g_rows[i].answer;
    if (g_holdOperation != 0 && g_holdOperation == operation) {
        /* Clearing the request makes the hold catch one call only; later calls of the operation
           pass through. */
        g_holdOperation = 0;
        /* Waiting gives up the mutex, so other threads can still poll and release. The loop
           rechecks the flag because waits may wake spuriously. */
        g_held = 1;
        pthread_cond_broadcast(&g_changed);
        while (g_held) pthread_cond_wait(&g_changed, &g_lock);
    }
    pthread_mutex_unlock(&g_lock);
    return answer;
}

size_t RcScriptCalls(RcSaveCall* calls, size_t max) {
    size_t i, n;
    pthread_mutex_lock(&g_lock);
    n = g_count;
    /* The answer is the full count, which may exceed max; calls is left untouched when max is 0. */
    for (i = 0; i < n && i < max; ++i) calls[i] = g_calls[i];
    pthread_mutex_unlock(&g_lock);
    return n;
}

void RcScriptHold(uint32_t operation) {
    pthread_mutex_lock(&g_lock);
    g_holdOperation = operation;
    pthread_mutex_unlock(&g_lock);
}

int RcScriptHeld(void) {
    int held;
    pthread_mutex_lock(&g_lock);
    held = g_held;
    pthread_mutex_unlock(&g_lock);
    return held;
}

void RcScriptRelease(void) {
    pthread_mutex_lock(&g_lock);
    /* Only a call already held is let go; a hold still pending stays armed. */
    g_held = 0;
    pthread_cond_broadcast(&g_changed);
    pthread_mutex_unlock(&g_lock);
}
