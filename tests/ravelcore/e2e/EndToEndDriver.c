/* Walks a loaded library through its exports in one fixed pass, from drive list and configuration
   to scan, save and restart. RcE2eDrive resolves the names with dlsym into one table, calls them
   through casts and polls each long step until its answer changes or a limit is reached; results
   land in RcE2eRun. During a save, SavingCallback passes each step to SavingWorker through
   file-level variables and two events, so one process can run only one save at a time. The macro
   must stand before the includes, because it makes the headers declare the POSIX clock and sleep
   calls. */
#define _POSIX_C_SOURCE 200809L

#include "EndToEndDriver.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The 36 exports the module binds, in the order it looks them up. */
enum {
    /* Each value indexes both kExports and the table of resolved addresses, so a new entry must go
       at the same place in the enum and in the name list. */
    E_Init, E_Shutdown, E_IsCmdDone, E_InitDrivesList, E_GetDriveInfo, E_GetPartitionInfo, E_SetStripeSize,
    E_FsAutodetect, E_SetDriveInRaid, E_GetStripSize, E_GetIdInRaid, E_StartScan, E_GetScanInfo, E_StopScan,
    E_GetItemsCnt, E_UpdateFileInfo, E_GetFileInfo, E_FsPause, E_FsResume, E_ApplyFilter, E_ReadFile, E_FsClose,
    E_GetSelFileInfo, E_GetRaidConfig, E_SetRaidConfig, E_TestConfig, E_GetTestResult, E_GetDetectionInfo,
    E_FsRestart, E_GetRestartState, E_AddToSaveList, E_ReadToSaveList, E_ClearToSaveList, E_SaveStart,
    E_ActivePartition, E_GetToSaveObjectInfo, E_COUNT
};

static const char* const kExports[E_COUNT] = {
    "_InitStripwell", "_ShutdownStripwell", "_IsCmdDone", "CmdInitDrivesList", "ReqGetDriveInfo",
    "ReqGetPartitionInfo", "CmdSetStripeSize", "CmdFsAutodetect", "CmdSetDriveInRaid", "CmdGetStripSize",
    "CmdGetIdInRaid", "CmdStartTheFsScan", "CmdGetScanInfo", "CmdStopScan", "CmdGetFsItemsCnt",
    "CmdUpdateFileInfo", "CmdGetFileInfo", "CmdFsPause", "CmdFsResume", "CmdApplyFilter", "CmdReadFile",
    "CmdFsClose", "CmdGetSelFileInfo", "CmdGetRaidConfig", "CmdSetRaidConfig", "CmdTestConfig",
    "CmdGetTestResult", "CmdGetDetectionInfo", "CmdFsRestart", "CmdGetFsRestartState", "CmdAddToSaveList",
    "CmdReadToSaveList", "CmdClearToSaveList", "CmdSaveStart", "CmdActivePartition", "CmdGetToSaveObjectInfo"};

/* The required ones, in the seven groups the module checks. */
static const int kRequired[7][3] = {{E_Init, E_Shutdown, -1},           {E_IsCmdDone, -1, -1},
                                    {E_InitDrivesList, E_GetDriveInfo, -1}, {E_SetStripeSize, E_FsAutodetect, -1},
                                    {E_AddToSaveList, E_ReadToSaveList, -1}, {E_GetPartitionInfo, E_ActivePartition, -1},
                                    {E_GetToSaveObjectInfo, -1, -1}};

/* dlsym gives untyped addresses, so nothing checks these signatures: each must match its export
   exactly. TNoArgs serves the exports without parameters. */
typedef int32_t (*TNoArgs)(void);
typedef int32_t (*TIsCmdDone)(char*, uint32_t);
typedef int32_t (*TGetDriveInfo)(uint32_t, char*, uint32_t, char*, uint32_t, int64_t*, uint32_t*);
typedef int32_t (*TConfig)(const TRaidConfig*);
typedef int32_t (*TGetConfig)(TRaidConfig*);
typedef int32_t (*TDetectionInfo)(void*, char*, uint32_t, uint32_t);
typedef int32_t (*TScanInfo)(int64_t*, int64_t*, char*, uint32_t, uint8_t);
typedef int32_t (*TFileInfo)(uint32_t, TFsInfo*);
typedef int32_t (*TUpdateInfo)(uint32_t, const TFsInfo*);
typedef int32_t (*TFilter)(const TFsFilter*);
typedef int32_t (*TReadFile)(uint32_t, int64_t, int64_t, void*);
typedef int32_t (*TIndex)(uint32_t);
typedef int32_t (*TSaveStart)(uint32_t, const char*, TRcSavingCallback);
typedef int32_t (*TTestResult)(const char**, const char**, const char**, const char**, uint32_t);
typedef int32_t (*TRestartState)(uint32_t*, uint32_t*);

/* Splits the time because nanosleep wants less than a second in tv_nsec: 250 ms becomes 0 s and
   250000000 ns. A signal may end the sleep early, which only shortens one poll. */
static void Pause(long ms) {
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}

/* Answers 1 so that a caller can record the failed step and leave in one return statement. */
static int Fail(RcE2eRun* run, const char* text) {
    snprintf(run->error, sizeof run->error, "%s", text);
    return 1;
}

/* UTF-16 (zero-ended, at most n units) to UTF-8. */
static void ToUtf8(const uint16_t* in, size_t n, char* out, size_t size) {
    size_t i, o = 0;
    /* The margin leaves room for the longest sequence, four bytes, and the closing zero, so a long
       name is cut between characters and never inside one. size must be at least 1. */
    for (i = 0; i < n && in[i] && o + 5 < size; ++i) {
        uint32_t c = in[i];
        /* Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A half
           without its partner falls through and is written as three bytes. */
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00);
        if (c < 0x80) out[o++] = (char)c;
        else if (c < 0x800) {
            out[o++] = (char)(0xC0 | (c >> 6));
            out[o++] = (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            /* For example, 0x20AC becomes E2 82 AC. */
            out[o++] = (char)(0xE0 | (c >> 12));
            out[o++] = (char)(0x80 | ((c >> 6) & 0x3F));
            out[o++] = (char)(0x80 | (c & 0x3F));
        } else {
            out[o++] = (char)(0xF0 | (c >> 18));
            out[o++] = (char)(0x80 | ((c >> 12) & 0x3F));
            out[o++] = (char)(0x80 | ((c >> 6) & 0x3F));
            out[o++] = (char)(0x80 | (c & 0x3F));
        }
    }
    out[o] = 0;
}

/* ---- Saving: the engine's thread calls back, a worker answers through two
 * auto-reset events, as the module's client does. ---- */

typedef struct TEvent {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    /* Guarded by mutex. It remembers a signal that comes before the wait; several signals before
       one wait count as one. */
    int set;
} TEvent;

/* The events live as long as the process: the engine's thread may still be
 * leaving the callback when the worker has ended. */
static void EventReset(TEvent* e) {
    pthread_mutex_lock(&e->mutex);
    e->set = 0;
    pthread_mutex_unlock(&e->mutex);
}
static void EventSet(TEvent* e) {
    pthread_mutex_lock(&e->mutex);
    e->set = 1;
    pthread_cond_signal(&e->cond);
    pthread_mutex_unlock(&e->mutex);
}
/* Waits at most ms (forever when ms < 0); answers whether it was set. */
static int EventWait(TEvent* e, long ms) {
    struct timespec until;
    int got;
    /* timedwait takes an absolute time on the realtime clock, the default for a statically
       initialized condition. A fixed deadline also means that early wakeups do not lengthen the
       wait. */
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += (ms % 1000) * 1000000L;
    /* Carries a full second: 0.9 s plus 250 ms gives 1150000000 ns, which becomes one more second
       and 150000000 ns. pthread_cond_timedwait rejects larger nanosecond values. */
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&e->mutex);
    /* A condition wait may wake without a signal, so the flag decides, not the wakeup. */
    while (!e->set) {
        if (ms < 0) pthread_cond_wait(&e->cond, &e->mutex);
        else if (pthread_cond_timedwait(&e->cond, &e->mutex, &until) == ETIMEDOUT) break;
    }
    /* Read again under the mutex, so a signal that arrives just at the deadline still counts.
       Clearing it here is what makes the event auto-reset. */
    got = e->set;
    e->set = 0;
    pthread_mutex_unlock(&e->mutex);
    return got;
}

/* Engine to worker: a step lies ready in the variables below. */
static TEvent g_stepReceived = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0};
/* Worker to engine: g_answer is ready. */
static TEvent g_stepConfirmed = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0};
/* Written by the callback before it sets g_stepReceived and read by the worker after that wait;
   the event's mutex makes the values visible across the threads. */
static uint32_t g_operation, g_option, g_fileId;
static int64_t g_length;
static int32_t g_answer;

/* Runs on the engine's side and blocks until the worker has answered, so the step's values stay
   unchanged while the worker reads them. Without an answer within 120 seconds it returns 3. */
static int32_t SavingCallback(uint32_t value, uint32_t fileId, int64_t length, uint32_t operation, uint32_t option) {
    (void)value;
    g_operation = operation;
    g_option = option;
    g_fileId = fileId;
    g_length = length;
    EventSet(&g_stepReceived);
    /* Bounded, so a worker that has given up cannot hang the engine. */
    if (!EventWait(&g_stepConfirmed, 120000)) return 3;
    return g_answer;
}

typedef struct TWorker {
    RcE2eRun* run;
    uint32_t capacity;
    /* Set only when operation 5 arrived. RcE2eDrive reads it after joining the thread, so it needs
       no lock. */
    int ended;
} TWorker;

/* Takes one step at a time, logs it in run->calls, sets the answer and confirms. It ends on
   operation 5 or after too long a silence. */
static void* SavingWorker(void* p) {
    TWorker* w = (TWorker*)p;
    uint32_t idle = 0;
    for (;;) {
        uint32_t operation;
        if (!EventWait(&g_stepReceived, 250)) {
            /* With a limit of 240 the 241st empty wait in a row ends the loop, after about 60
               seconds; ended then stays 0. */
            if (++idle > w->run->pollLimit) break;
            continue;
        }
        idle = 0;
        operation = g_operation;
        /* Start: 1. File start: 1 (no cancel, no standing answer). Alert: 1
         * (the handler of "file exists" leaves the answer at 1). Done: 1. */
        g_answer = 1;
        /* Steps beyond the capacity are still answered but no longer logged, so a full log need
           not end with operation 5. */
        if (w->run->callCount < w->capacity) {
            RcE2eCall* c = &w->run->calls[w->run->callCount++];
            c->fileId = g_fileId;
            c->operation = operation;
            c->option = g_option;
            c->answer = g_answer;
        }
        if (operation == 5) {
            w->ended = 1;
            break;
        }
        EventSet(&g_stepConfirmed);
    }
    /* Operation 5 leaves the loop before the usual confirmation, and its callback is still
       waiting; this releases it. After a silence the signal may stay set, which is why each save
       resets the events first. */
    EventSet(&g_stepConfirmed);
    return NULL;
}

/* ---- The road. ---- */

int RcE2eDrive(void* library, RcE2eRun* run) {
    void* f[E_COUNT];
    int i, g;
    uint32_t k, poll;
    int32_t count, stable;
    char text[256];
    TFsInfo* info;
    const uint32_t limit = run->pollLimit ? run->pollLimit : 240;

    /* Stored back because SavingWorker reads the limit from run, where 0 would make it give up
       almost at once. */
    run->pollLimit = limit;
    run->error[0] = 0;
    run->missing = 0;
    run->requiredGroup = 0;
    for (i = 0; i < E_COUNT; ++i) {
        f[i] = dlsym(library, kExports[i]);
        if (!f[i]) ++run->missing;
    }
    /* Stops at the first incomplete group and numbers it from 1: without CmdGetPartitionInfo the
       result is 6, if the groups before it are complete. The -1 entries end a short group. */
    for (g = 0; g < 7 && !run->requiredGroup; ++g)
        for (i = 0; i < 3 && kRequired[g][i] >= 0; ++i)
            if (!f[kRequired[g][i]]) run->requiredGroup = g + 1;
    /* Past this point every address is set, so the calls below need no null checks. */
    if (run->missing || run->requiredGroup) return Fail(run, "an export is missing");

    ((TNoArgs)f[E_Init])();
    if (((TNoArgs)f[E_InitDrivesList])() != 0) return Fail(run, "CmdInitDrivesList");
    for (poll = 0; ((TIsCmdDone)f[E_IsCmdDone])(text, 255) == 1; ++poll) {
        if (poll >= limit) return Fail(run, "the drive list does not end");
        Pause(250);
    }

    run->driveCount = 0;
    /* Tries all 32 slots, since used ones need not be adjacent: drives in slots 1 and 3 give a
       count of 2, with their names at indexes 1 and 3. */
    for (k = 0; k < 32; ++k) {
        char name[256], description[256];
        int64_t size = 0;
        uint32_t unused = 0;
        name[0] = description[0] = 0;
        run->driveNames[k][0] = 0;
        if (((TGetDriveInfo)f[E_GetDriveInfo])(k, name, 255, description, 255, &size, &unused) == 0) {
            ++run->driveCount;
            snprintf(run->driveNames[k], sizeof run->driveNames[k], "%s", name);
        }
    }

    if (run->detect) {
        if (((TConfig)f[E_FsAutodetect])(&run->description) != 0) return Fail(run, "CmdFsAutodetect");
        for (poll = 0;; ++poll) {
            run->detectAnswer = ((TDetectionInfo)f[E_GetDetectionInfo])(NULL, run->detectText, 0, 0);
            /* The waits differ in what means "go on": 2 here, 0 for the configuration test, 1 for
               the drive list and the scan. */
            if (run->detectAnswer != 2) break;
            /* On a timeout the export is called once more with its last argument 1 instead of 0;
               the test and scan waits do the same. */
            if (poll >= limit) {
                ((TDetectionInfo)f[E_GetDetectionInfo])(NULL, run->detectText, 0, 1);
                return Fail(run, "the detection does not end");
            }
            Pause(250);
        }
        memset(&run->found, 0, sizeof run->found);
        ((TGetConfig)f[E_GetRaidConfig])(&run->found);
        /* This early end also answers 0, so a caller must check detectAnswer before using any
           later result. */
        if (run->detectAnswer != 0) return 0;  /* the module stays on its configure page */
    } else {
        /* The manual dialog's configuration becomes the engine's at once. */
        run->found = run->manual;
        /* This answer is replaced by that of the second CmdSetRaidConfig call, just before the
           scan. */
        run->setAnswer = ((TConfig)f[E_SetRaidConfig])(&run->found);
    }

    if (run->test) {
        const char *mbr = NULL, *sbr = NULL, *good = NULL, *bad = NULL;
        run->testAnswer = ((TNoArgs)f[E_TestConfig])();
        for (poll = 0; ((TTestResult)f[E_GetTestResult])(&mbr, &sbr, &good, &bad, 0) == 0; ++poll) {
            if (poll >= limit) {
                ((TTestResult)f[E_GetTestResult])(&mbr, &sbr, &good, &bad, 1);
                return Fail(run, "the configuration test does not end");
            }
            Pause(250);
        }
        /* Copies the texts into run, so the results do not depend on the library's pointers; a
           pointer left NULL becomes an empty text. */
        snprintf(run->testText[0], 256, "%s", mbr ? mbr : "");
        snprintf(run->testText[1], 256, "%s", sbr ? sbr : "");
        snprintf(run->testText[2], 256, "%s", good ? good : "");
        snprintf(run->testText[3], 256, "%s", bad ? bad : "");
    }

    /* The module starts the library again before every scan. */
    ((TNoArgs)f[E_Init])();
    /* The answer is only recorded: the scan is started even if the configuration was refused. */
    run->setAnswer = ((TConfig)f[E_SetRaidConfig])(&run->found);
    if (((TNoArgs)f[E_StartScan])() != 0) return Fail(run, "CmdStartTheFsScan");
    for (poll = 0;; ++poll) {
        int64_t current = 0, maximum = 0;
        run->scanAnswer = ((TScanInfo)f[E_GetScanInfo])(&current, &maximum, text, 255, 0);
        if (run->scanAnswer != 1) break;
        /* Scans get four times the usual limit: 240 gives 960 polls, or about four minutes. */
        if (poll >= 4 * limit) {
            ((TScanInfo)f[E_GetScanInfo])(&current, &maximum, text, 255, 1);
            return Fail(run, "the scan does not end");
        }
        Pause(250);
    }

    /* The view is complete once its count stays put. */
    count = -1;
    /* Needs three repeats in a row: counts 5, 9, 9, 9, 9 end the loop at the fifth read. At the
       limit it goes on with the last count instead of failing. */
    for (poll = 0, stable = 0; poll < limit && stable < 3; ++poll) {
        int32_t now = ((TNoArgs)f[E_GetItemsCnt])();
        stable = now == count ? stable + 1 : 0;
        count = now;
        Pause(100);
    }
    if (count < 0) count = 0;
    info = (TFsInfo*)malloc(sizeof(TFsInfo));
    /* Asks for at least one element, because calloc of zero may return NULL and an empty view
       would then look like a lack of memory. */
    run->items = (RcE2eItem*)calloc(count ? (size_t)count : 1, sizeof(RcE2eItem));
    if (!info || !run->items) {
        free(info);
        return Fail(run, "no memory");
    }
    run->itemCount = 0;
    run->handlesKept = 0;
    for (i = 0; i < count; ++i) {
        /* The slot advances only for an item that was read, so a skipped view index leaves no gap,
           and later items then sit below their view index. */
        RcE2eItem* item = &run->items[run->itemCount];
        memset(info, 0, sizeof *info);
        if (((TFileInfo)f[E_GetFileInfo])((uint32_t)i, info) != 1) continue;
        item->fileId = info->iFileId;
        item->parentId = info->iParentId;
        item->realId = info->iRealId;
        item->folder = info->bIsFolder;
        item->deleted = info->bIsDeleted;
        item->size = info->iFileSize;
        ToUtf8(info->oFileName, 512, item->name, sizeof item->name);
        item->previewAnswer = -1;
        if (!info->bIsFolder && info->iFileSize > 0) {
            /* The preview stream reads the head of the file. */
            int64_t n = info->iFileSize < RC_E2E_PREVIEW ? info->iFileSize : RC_E2E_PREVIEW;
            /* n is at most the size of item->preview: a file of 10 bytes asks for 10, one of 5000
               for 64. previewLength holds the length asked for, even if the read fails. */
            item->previewAnswer = ((TReadFile)f[E_ReadFile])((uint32_t)i, 0, n, item->preview);
            item->previewLength = (uint32_t)n;
        }
        /* The list page keeps its own values with the item. */
        info->iHandle = 0x5A000000LL + i;
        info->bIsUnrolled = 1;
        ((TUpdateInfo)f[E_UpdateFileInfo])((uint32_t)i, info);
        /* Cleared so that the values compared next can only come from the library, not from what
           was just written. */
        memset(info, 0, sizeof *info);
        if (((TFileInfo)f[E_GetFileInfo])((uint32_t)i, info) == 1 && info->iHandle == 0x5A000000LL + i &&
            info->bIsUnrolled == 1)
            ++run->handlesKept;
        ++run->itemCount;
    }

    {
        TFsFilter filter;
        memset(&filter, 0, sizeof filter);
        filter.iIsGlobalActive = 1;
        filter.iIsTemplateActive = 1;
        filter.pTemplate = "*.txt";
        filter.iIsRegularRequired = 1;
        filter.iIsDeletedRequired = 1;
        ((TFilter)f[E_ApplyFilter])(&filter);
        Pause(300);
        run->filteredCount = ((TNoArgs)f[E_GetItemsCnt])();
        memset(&filter, 0, sizeof filter);
        ((TFilter)f[E_ApplyFilter])(&filter);
        /* The save list below is filled by view index up to count, so the full view has to be back
           first. */
        for (poll = 0; poll < limit && ((TNoArgs)f[E_GetItemsCnt])() != count; ++poll) Pause(100);
    }

    ((TNoArgs)f[E_ClearToSaveList])();
    run->toSaveCount = 0;
    {
        /* Every file, by its place in the (unfiltered) view. */
        uint32_t added = 0;
        for (i = 0; i < count; ++i) {
            memset(info, 0, sizeof *info);
            /* CmdGetFileInfo reports success with 1, CmdAddToSaveList with 0. Folders are never
               added, as the conditions are tested in order. */
            if (((TFileInfo)f[E_GetFileInfo])((uint32_t)i, info) == 1 && !info->bIsFolder &&
                ((TIndex)f[E_AddToSaveList])((uint32_t)i) == 0)
                ++added;
        }
        /* Here k is a place in the save list, not in the view. */
        for (k = 0; k < added; ++k)
            if (((TFileInfo)f[E_GetToSaveObjectInfo])(k, info) == 1 && !info->bIsFolder) ++run->toSaveCount;
    }
    free(info);

    if (run->folder) {
        TWorker worker;
        pthread_t thread;
        worker.run = run;
        worker.capacity = RC_E2E_MAX_CALLS;
        worker.ended = 0;
        run->calls = (RcE2eCall*)calloc(RC_E2E_MAX_CALLS, sizeof(RcE2eCall));
        if (!run->calls) return Fail(run, "no memory");
        run->callCount = 0;
        EventReset(&g_stepReceived);
        EventReset(&g_stepConfirmed);
        g_answer = 1;
        /* The worker must exist before the save starts, because the callback blocks until it gets
           an answer. */
        if (pthread_create(&thread, NULL, SavingWorker, &worker) != 0) return Fail(run, "no worker thread");
        run->saveAnswer = ((TSaveStart)f[E_SaveStart])(77, run->folder, SavingCallback);
        /* worker lives on this stack frame, so the thread must end before the block does. If no
           step ever comes, the worker's idle limit ends this wait. */
        pthread_join(thread, NULL);
        if (!worker.ended) return Fail(run, "the save did not end");
    }

    if (((TNoArgs)f[E_FsRestart])() != 0) return Fail(run, "CmdFsRestart");
    for (poll = 0;; ++poll) {
        /* Unequal values are set before each call, so a call that writes nothing is not taken for
           a finished restart. */
        run->restartCurrent = 0;
        run->restartMaximum = 1;
        ((TRestartState)f[E_GetRestartState])(&run->restartCurrent, &run->restartMaximum);
        if (run->restartCurrent == run->restartMaximum) break;
        if (poll >= limit) return Fail(run, "the restart does not end");
        Pause(300);
    }
    run->itemsAfterRestart = ((TNoArgs)f[E_GetItemsCnt])();
    return 0;
}

/* Works after a failed run too, as free accepts NULL, and a second call does nothing. The counts
   keep their values, so do not index the arrays by them afterwards. */
void RcE2eFree(RcE2eRun* run) {
    free(run->items);
    free(run->calls);
    run->items = NULL;
    run->calls = NULL;
}
