/* Runs one complete save through function pointers looked up in a loaded library, one step after
   another, each depending on the state the previous one left there. Slow steps are started and
   then polled: a command word for the drive list and the scan, a settling item count for the found
   files, and the recorded callback calls for the save. After a successful start, every way out
   passes through the shutdown call. The macro has to precede the first system header, or nanosleep
   may stay undeclared under a strict C standard. */
#define _POSIX_C_SOURCE 200809L

#include "SaveThroughLibrary.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "SavingScript.h"
#include "ravelcore/RavelcoreApi.h"

/* dlsym returns an untyped pointer, so nothing checks these signatures against the exports; they
   must be kept in step by hand. */
typedef int32_t (*TNoArgs)(void);
typedef int32_t (*TDone)(char*, uint32_t);
typedef int32_t (*TSetConfig)(const TRaidConfig*);
typedef int32_t (*TFileInfo)(uint32_t, TFsInfo*);
typedef int32_t (*TAdd)(uint32_t);
typedef int32_t (*TReadList)(uint8_t**, uint32_t*, int64_t*);
typedef int32_t (*TSaveStart)(uint32_t, const char*, TRcSavingCallback);

static void Pause(long ms) {
    struct timespec t;
    t.tv_sec = ms / 1000;
    /* The remainder keeps tv_nsec below one billion, as nanosleep demands: 1500 ms becomes 1 s and
       500000000 ns. */
    t.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}

static int Fail(char* error, size_t size, const char* text) {
    /* A null or zero-sized buffer only loses the text; the answer is still 1, so callers can
       return it or store it as the result. */
    if (error && size) snprintf(error, size, "%s", text);
    return 1;
}

/* Polls the command word until it leaves "running" (up to a minute). */
static int WaitForCommand(TDone done) {
    int i;
    /* 3000 rounds of 20 ms make the minute. */
    for (i = 0; i < 3000; ++i) {
        int32_t answer = done(NULL, 0);
        if (answer != 1) return answer;
        Pause(20);
    }
    /* Running out of time gives the same 1 as a running command, which callers comparing with 0
       take as failure. */
    return 1;
}

/* Whether name (UTF-8, ASCII here) equals the record's UTF-16 name. */
static int SameName(const TFsInfo* info, const char* name) {
    size_t i, n = strlen(name);
    /* A shorter record name ends the loop at its terminating zero, which differs from any
       character of name. The cast stops a negative char from being sign-extended. */
    for (i = 0; i < n; ++i)
        if (info->oFileName[i] != (unsigned char)name[i]) return 0;
    /* Without this check a prefix would match, such as "a.txt" against "a.txt2". */
    return info->oFileName[n] == 0;
}

int RcSaveThroughLibrary(void* library, const char* const* names, size_t count, const char* folder, char* error,
                         size_t size) {
    TNoArgs init = (TNoArgs)dlsym(library, "_InitStripwell");
    TNoArgs list = (TNoArgs)dlsym(library, "CmdInitDrivesList");
    TDone done = (TDone)dlsym(library, "_IsCmdDone");
    TSetConfig setConfig = (TSetConfig)dlsym(library, "CmdSetRaidConfig");
    TNoArgs scan = (TNoArgs)dlsym(library, "CmdStartTheFsScan");
    TNoArgs itemCount = (TNoArgs)dlsym(library, "CmdGetFsItemsCnt");
    TFileInfo fileInfo = (TFileInfo)dlsym(library, "CmdGetFileInfo");
    TAdd add = (TAdd)dlsym(library, "CmdAddToSaveList");
    TReadList readList = (TReadList)dlsym(library, "CmdReadToSaveList");
    TSaveStart saveStart = (TSaveStart)dlsym(library, "CmdSaveStart");
    TNoArgs shutdown = (TNoArgs)dlsym(library, "_ShutdownStripwell");
    TRaidConfig config;
    TFsInfo* info;
    int32_t items = -1, stable = 0, i;
    size_t k, added = 0;
    uint8_t* block = NULL;
    uint32_t length = 0;
    int64_t total = -1;
    RcSaveCall last;
    int result = 0;

    /* All pointers are checked before the first call, so this exit has nothing to shut down. */
    if (!init || !list || !done || !setConfig || !scan || !itemCount || !fileInfo || !add || !readList ||
        !saveStart || !shutdown)
        return Fail(error, size, "an export is missing");
    if (init() != 0) return Fail(error, size, "_InitStripwell");
    if (list() != 0 || WaitForCommand(done) != 0) {
        shutdown();
        return Fail(error, size, "the drive list");
    }
    /* Drive slots and fields not set below reach the library as zero. */
    memset(&config, 0, sizeof config);
    config.iRaidLevel = 1;
    config.iRaidType = 2;
    config.iRaidDrivesCnt = 1;
    config.iStripeSize = 65536;
    config.oDrivesList[0].iSystemId = 1;
    config.oDrivesList[0].iDriveState = 1;
    if (setConfig(&config) != 0) {
        shutdown();
        return Fail(error, size, "CmdSetRaidConfig");
    }
    if (scan() != 0 || WaitForCommand(done) != 0) {
        shutdown();
        return Fail(error, size, "the scan");
    }
    /* The view is complete once its count stays put. */
    for (i = 0; i < 500 && stable < 5; ++i) {
        int32_t now = itemCount();
        /* Five repeats of a positive count are needed. Readings 0, 7, 7, 7, 7, 7, 7 settle on the
           last one, because the first 7 still differs from 0. After 500 rounds, about 25 s, the
           last count is used as it is. */
        stable = now == items && now > 0 ? stable + 1 : 0;
        items = now;
        Pause(50);
    }
    info = (TFsInfo*)malloc(sizeof(TFsInfo));
    if (!info) {
        shutdown();
        return Fail(error, size, "no memory");
    }
    for (k = 0; k < count; ++k)
        for (i = 0; i < items; ++i)
            if (fileInfo((uint32_t)i, info) == 1 && !info->bIsFolder && SameName(info, names[k])) {
                /* Stopping at the first match adds one item per name, even when several items
                   share it, so added can be compared with count. */
                add((uint32_t)i);
                ++added;
                break;
            }
    free(info);
    if (added != count) result = Fail(error, size, "a file was not found");
    /* The list is expected to take 4 bytes plus 12 per file, so two files give 28. The order of
       the tests ensures block is read only when it is non-null. */
    if (result == 0 && (readList(&block, &length, &total) != 0 || !block || length != 4 + 12 * count ||
                        block[0] != 1))
        result = Fail(error, size, "CmdReadToSaveList");
    /* The block belongs to this function once read; free accepts the null left when the read was
       skipped. */
    free(block);
    if (result == 0) {
        /* Clearing first matters: an operation 5 recorded by an earlier save would end the wait
           below at once. */
        RcScriptReset();
        if (saveStart(5, folder, RcScriptedCallback) != 0) result = Fail(error, size, "CmdSaveStart");
        for (i = 0; result == 0 && i < 3000; ++i) {
            /* With max 0 nothing is copied and only the count comes back. */
            size_t n = RcScriptCalls(&last, 0);
            if (n > 0) {
                RcSaveCall* calls = (RcSaveCall*)malloc(n * sizeof(RcSaveCall));
                if (!calls) break;
                /* The save may record more calls between the two reads; passing n keeps the copy
                   inside the allocation. */
                RcScriptCalls(calls, n);
                last = calls[n - 1];
                free(calls);
                if (last.operation == 5) break;
            }
            Pause(20);
        }
        /* The loop ends well only when the newest copied call has operation 5; reaching 3000
           rounds means it timed out. */
        if (result == 0 && (i == 3000 || last.operation != 5)) result = Fail(error, size, "the save did not end");
    }
    shutdown();
    return result;
}
