/* The text converter interface: what a converter library exports and what
 * the program that loads it hands over. The converter library and the
 * viewer both include this header; it is C so that a converter may be
 * written in either language.
 *
 * On this platform:
 * - the entry points are plain C functions (no name mangling) of the
 *   names below, looked up by name after the library is loaded;
 * - a global memory block is a QnGlobalHandle: a pointer to a
 *   TQnGlobalBlock made zero-filled by QnGlobalAlloc. Lock answers the
 *   bytes, Unlock ends the lock, Size answers the byte count; only the
 *   side that allocated a block frees it. The functions are inline here, so
 *   both sides use the one C library of the process;
 * - the storage is a libgsf structured-storage object (GsfInfile), opened
 *   read-only by the caller and kept by it for the call;
 * - the output callback takes the byte count placed at the start of the
 *   output block and the percentage done, and answers 0 to go on or a
 *   converter error (negative) to stop.
 *
 * Sizes (x86-64 Linux): TQnGlobalBlock 24 bytes; every handle, window and
 * storage argument a pointer of 8 bytes; every integer argument 4 bytes.
 */
#ifndef QN_TEXT_CONVERTER_ABI_H
#define QN_TEXT_CONVERTER_ABI_H

#include <stdint.h>
#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* libgsf's storage object (gsf/gsf-fwd.h declares it the same way). */
typedef struct _GsfInfile GsfInfile;

typedef struct TQnGlobalBlock {
    uint8_t* Data;     /* Size zero-filled bytes */
    uint64_t Size;
    int32_t LockCount; /* locks not yet ended */
    uint32_t Flags;    /* as given to QnGlobalAlloc */
} TQnGlobalBlock;

typedef TQnGlobalBlock* QnGlobalHandle;

/* Flags of QnGlobalAlloc: the block may move while unlocked, and is zero-filled. */
#define QN_GMEM_MOVEABLE 0x0002u
#define QN_GMEM_ZEROINIT 0x0040u

/* Null when the memory is not there. */
static inline QnGlobalHandle QnGlobalAlloc(uint32_t Flags, uint64_t Size) {
    QnGlobalHandle block = (QnGlobalHandle)calloc(1, sizeof(TQnGlobalBlock));
    if (!block) return 0;
    block->Data = (uint8_t*)calloc(1, Size ? (size_t)Size : 1);
    if (!block->Data) {
        free(block);
        return 0;
    }
    block->Size = Size;
    block->Flags = Flags;
    return block;
}
static inline void* QnGlobalLock(QnGlobalHandle Block) {
    if (!Block) return 0;
    ++Block->LockCount;
    return Block->Data;
}
/* Answers whether the block is still locked. */
static inline int32_t QnGlobalUnlock(QnGlobalHandle Block) {
    if (!Block || Block->LockCount <= 0) return 0;
    return --Block->LockCount > 0;
}
static inline uint64_t QnGlobalSize(QnGlobalHandle Block) { return Block ? Block->Size : 0; }
static inline void QnGlobalFree(QnGlobalHandle Block) {
    if (!Block) return;
    free(Block->Data);
    free(Block);
}

/* Converter results: 0 is success, every error is negative. */
typedef int32_t FCE;
#define fceNoErr 0
#define fceOpenInFileErr (-1)
#define fceReadErr (-2)
#define fceOpenConvErr (-3)
#define fceWriteErr (-4)
#define fceInvalidFile (-5)
#define fceOpenExceptErr (-6)
#define fceWriteExceptErr (-7)
#define fceNoMemory (-8)
#define fceInvalidDoc (-9)
#define fceDiskFull (-10)
#define fceDocTooLarge (-11)
#define fceUrlNotFound (-12)
#define fceUserCancel (-13)
#define fceWrongFileType (-14)

/* The output (and input) callback: CchBuff bytes at the start of the block, the percentage done. */
typedef int32_t (*PFN_RTF)(int32_t CchBuff, int32_t NPercent);

/* The entry points. Window: the caller's window, which the converter only keeps.
 * Module: the running program's path. A registry key is a root of the
 * registry (platform/Registry.h's HKEY values). */
typedef int32_t (*TInitConverter32)(void* Window, const char* Module);
typedef void (*TUninitConverter)(void);
typedef FCE (*TIsFormatCorrect32)(QnGlobalHandle ghszFile, QnGlobalHandle ghszClass);
typedef FCE (*TForeignToRtf32)(QnGlobalHandle ghszFile, GsfInfile* pstgForeign, QnGlobalHandle ghBuff,
                               QnGlobalHandle ghszClass, QnGlobalHandle ghszSubset, PFN_RTF lpfnOut);
typedef FCE (*TRtfToForeign32)(QnGlobalHandle ghszFile, GsfInfile* pstgForeign, QnGlobalHandle ghBuff,
                               QnGlobalHandle ghszClass, PFN_RTF lpfnIn);
typedef QnGlobalHandle (*TRegisterApp)(uint32_t lFlags, void* lpFuture);
typedef int32_t (*TCchFetchLpszError)(int32_t fce, char* lpszError, int32_t cb);
typedef void (*TGetReadNames)(QnGlobalHandle haszClass, QnGlobalHandle haszDescrip, QnGlobalHandle haszExt);
typedef void (*TGetWriteNames)(QnGlobalHandle haszClass, QnGlobalHandle haszDescrip, QnGlobalHandle haszExt);
typedef FCE (*TFRegisterConverter)(uint32_t hkeyRoot);

#ifdef __cplusplus
}
#endif

#endif
