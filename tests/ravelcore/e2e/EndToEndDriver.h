/* The RAID recovery module's road through a loaded ravelcore.so, written in C
 * against the exports alone: binding, drive list, configuration (detected or
 * set by hand), scan, the view of found items, previews, the to-save list,
 * saving with the module's two-event callback, and the restart. */
#ifndef RAVELCORE_TESTS_ENDTOENDDRIVER_H
#define RAVELCORE_TESTS_ENDTOENDDRIVER_H

#include <stddef.h>
#include <stdint.h>

#include "ravelcore/RavelcoreApi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RC_E2E_PREVIEW 64
#define RC_E2E_MAX_CALLS 65536

typedef struct RcE2eItem {
    uint32_t fileId;
    uint32_t parentId;
    uint32_t realId;
    uint32_t folder;
    uint32_t deleted;
    int64_t size;
    char name[1024];                /* UTF-8 */
    int32_t previewAnswer;          /* CmdReadFile's answer, -1 when not read */
    uint32_t previewLength;
    uint8_t preview[RC_E2E_PREVIEW];
} RcE2eItem;

typedef struct RcE2eCall {
    uint32_t fileId;
    uint32_t operation;
    uint32_t option;
    int32_t answer;
} RcE2eCall;

typedef struct RcE2eRun {
    /* Inputs. */
    const char* folder;             /* save target; NULL skips the save */
    uint32_t detect;                /* 1: CmdFsAutodetect with description, then CmdGetRaidConfig */
    TRaidConfig description;        /* detection's description of the chosen slots */
    TRaidConfig manual;             /* used when detect is 0 */
    uint32_t test;                  /* 1: CmdTestConfig and CmdGetTestResult after the configuration */
    uint32_t pollLimit;             /* most polls of each wait (every poll waits 250 or 300 ms) */
    /* Outputs. */
    uint32_t missing;               /* exports that dlsym did not find */
    int32_t requiredGroup;          /* 0, or the first of the seven required groups that is incomplete */
    uint32_t driveCount;
    char driveNames[32][256];
    int32_t detectAnswer;           /* CmdGetDetectionInfo's last answer */
    char detectText[256];
    TRaidConfig found;              /* CmdGetRaidConfig after detection (or the manual one) */
    int32_t setAnswer;              /* CmdSetRaidConfig */
    int32_t testAnswer;
    char testText[4][256];          /* MBR, SBR, good, bad */
    int32_t scanAnswer;             /* CmdGetScanInfo's last answer */
    RcE2eItem* items;               /* malloc'd; free with RcE2eFree */
    uint32_t itemCount;
    int32_t filteredCount;          /* the count under a "*.txt" template filter */
    uint32_t handlesKept;           /* items whose CmdUpdateFileInfo handle came back */
    uint32_t toSaveCount;           /* files put in the to-save list and read back */
    RcE2eCall* calls;               /* malloc'd: the callback's calls in order */
    uint32_t callCount;
    int32_t saveAnswer;
    uint32_t restartCurrent, restartMaximum;
    int32_t itemsAfterRestart;
    char error[256];                /* the step that failed */
} RcE2eRun;

/* Answers 0 when the whole road ran (its results in run), or 1 with the
 * failed step in run->error. The library stays started (the module never
 * shuts it down); call _ShutdownStripwell yourself. */
int RcE2eDrive(void* library, RcE2eRun* run);
void RcE2eFree(RcE2eRun* run);

#ifdef __cplusplus
}
#endif

#endif
