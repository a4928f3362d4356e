// The exported names of ravelcore.so: each starts the library once and
// hands its arguments to the body in ravelcore::exports.
#include "ravelcore/CommandInterface.h"
#include "ravelcore/so/RavelcoreExports.h"

extern "C" {

// The inner call must name its namespace: from this scope a bare CmdActivePartition would be this
// very function, calling itself without end. The same holds for each export below.
__attribute__((visibility("default"))) int32_t CmdActivePartition(uint32_t slot, uint32_t partition) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdActivePartition(slot, partition);
}

// Start-up has to come before the body. When two threads make their first calls together, one runs
// RavelcoreLoad and std::call_once holds the other until it has returned, so neither enters its
// body on a half-started library.
__attribute__((visibility("default"))) int32_t CmdAddToSaveList(uint32_t index) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdAddToSaveList(index);
}

// The filter pointer goes on exactly as given, null included. Nothing is read through it at this
// level, so any check of it belongs in the body.
__attribute__((visibility("default"))) int32_t CmdApplyFilter(const TFsFilter* filter) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdApplyFilter(filter);
}

__attribute__((visibility("default"))) int32_t CmdBuildFileName(void) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdBuildFileName();
}

__attribute__((visibility("default"))) int32_t CmdClearToSaveList(void) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdClearToSaveList();
}

__attribute__((visibility("default"))) int32_t CmdDetectRaidParams(void) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdDetectRaidParams();
}

// If RavelcoreLoad throws, std::call_once does not count the attempt: the exception leaves before
// the body is entered, and the next export called tries the start-up again.
__attribute__((visibility("default"))) int32_t CmdFsAutodetect(const TRaidConfig* description) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdFsAutodetect(description);
}

__attribute__((visibility("default"))) int32_t CmdFsClose(void) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdFsClose();
}

__attribute__((visibility("default"))) int32_t CmdFsPause(void) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdFsPause();
}

__attribute__((visibility("default"))) int32_t CmdFsRestart(void) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdFsRestart();
}

__attribute__((visibility("default"))) int32_t CmdFsResume(void) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdFsResume();
}

// The two ignored arguments are passed on in their places. Dropping one here would shift the
// others for callers built against this signature, and an unmangled C name gives the linker
// nothing by which to notice the change.
__attribute__((visibility("default"))) int32_t CmdGetDetectionInfo(void* ignored, char* text, uint32_t ignoredWord, uint32_t stop) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdGetDetectionInfo(ignored, text, ignoredWord, stop);
}

__attribute__((visibility("default"))) int32_t CmdGetFileInfo(uint32_t index, TFsInfo* info) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdGetFileInfo(index, info);
}

__attribute__((visibility("default"))) int32_t CmdGetFsItemsCnt(void) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdGetFsItemsCnt();
}

__attribute__((visibility("default"))) int32_t CmdGetFsRestartState(uint32_t* current, uint32_t* maximum) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdGetFsRestartState(current, maximum);
}

__attribute__((visibility("default"))) int32_t CmdGetIdInRaid(void) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdGetIdInRaid();
}

__attribute__((visibility("default"))) int32_t CmdGetRaidConfig(TRaidConfig* config) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdGetRaidConfig(config);
}

__attribute__((visibility("default"))) int32_t CmdGetRaidType(void) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdGetRaidType();
}

// Here stop is a single byte, while CmdGetDetectionInfo and CmdGetTestResult take a 32-bit word. A
// caller that declares these functions by hand has to keep the difference, since a value such as
// 0x100 would arrive here as 0.
__attribute__((visibility("default"))) int32_t CmdGetScanInfo(int64_t* current, int64_t* maximum, char* text, uint32_t size, uint8_t stop) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdGetScanInfo(current, maximum, text, size, stop);
}

__attribute__((visibility("default"))) int32_t CmdGetSelFileInfo(uint32_t word) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdGetSelFileInfo(word);
}

__attribute__((visibility("default"))) int32_t CmdGetStripSize(void) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdGetStripSize();
}

// The four texts come back through pointers to pointers, with no sizes, so there is no caller's
// buffer to fill as in CmdGetScanInfo; how long the texts stay valid is up to the body.
__attribute__((visibility("default"))) int32_t CmdGetTestResult(const char** mbr, const char** boot, const char** good, const char** bad, uint32_t stop) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdGetTestResult(mbr, boot, good, bad, stop);
}

__attribute__((visibility("default"))) int32_t CmdGetToSaveObjectInfo(uint32_t position, TFsInfo* info) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdGetToSaveObjectInfo(position, info);
}

// The result is the body's own value. EnsureRavelcoreLoaded returns nothing, so the start-up adds
// no code of its own to what callers see.
__attribute__((visibility("default"))) int32_t CmdInitDrivesList(void) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdInitDrivesList();
}

// No separate size comes with the buffer: count is the only length that reaches the body. Both
// offset and count are signed, so negative values can arrive there too.
__attribute__((visibility("default"))) int32_t CmdReadFile(uint32_t index, int64_t offset, int64_t count, void* buffer) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdReadFile(index, offset, count, buffer);
}

__attribute__((visibility("default"))) int32_t CmdReadToSaveList(uint8_t** buffer, uint32_t* length, int64_t* total) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdReadToSaveList(buffer, length, total);
}

__attribute__((visibility("default"))) int32_t CmdSaveStart(uint32_t value, const char* folder, TRcSavingCallback callback) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdSaveStart(value, folder, callback);
}

__attribute__((visibility("default"))) int32_t CmdSetDriveInRaid(uint32_t slot, uint32_t flag, uint32_t value) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdSetDriveInRaid(slot, flag, value);
}

__attribute__((visibility("default"))) int32_t CmdSetRaidConfig(const TRaidConfig* config) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdSetRaidConfig(config);
}

__attribute__((visibility("default"))) int32_t CmdSetRaidType(uint32_t type) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdSetRaidType(type);
}

__attribute__((visibility("default"))) int32_t CmdSetStripeSize(const char* text, char* error, uint32_t esize) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdSetStripeSize(text, error, esize);
}

__attribute__((visibility("default"))) int32_t CmdStartTheFsScan(void) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdStartTheFsScan();
}

// Even a stop request starts the library when it is the first export called, and that start-up
// waits for threads, so such a call need not return at once.
__attribute__((visibility("default"))) int32_t CmdStopScan(void) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdStopScan();
}

__attribute__((visibility("default"))) int32_t CmdTestConfig(void) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdTestConfig();
}

__attribute__((visibility("default"))) int32_t CmdUpdateFileInfo(uint32_t index, const TFsInfo* info) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::CmdUpdateFileInfo(index, info);
}

// Each text is followed by its own size. Both pairs have the same types, so swapping them in the
// forwarding call would still compile.
__attribute__((visibility("default"))) int32_t ReqGetDriveInfo(uint32_t slot, char* description, uint32_t dsize, char* sizes, uint32_t ssize, int64_t* size) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::ReqGetDriveInfo(slot, description, dsize, sizes, ssize, size);
}

// The text is made of 16-bit units, unlike the char texts of ReqGetDriveInfo. The start and length
// pointers share one type, so only their order tells them apart.
__attribute__((visibility("default"))) int32_t ReqGetPartitionInfo(uint32_t slot, uint32_t partition, uint16_t* text, uint32_t tsize, int64_t* start, int64_t* length) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::ReqGetPartitionInfo(slot, partition, text, tsize, start, length);
}

__attribute__((visibility("default"))) int32_t ReqGetRaidParams(void) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::ReqGetRaidParams();
}

__attribute__((visibility("default"))) int32_t ReqSelectDrives(void) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::ReqSelectDrives();
}

// Two start-ups meet here: the library's own, which runs once, and then the body's, which is
// entered on every call.
__attribute__((visibility("default"))) int32_t _InitStripwell(void) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::_InitStripwell();
}

// Suits repeated polling: after the first successful start-up std::call_once merely finds its flag
// set, and the call goes straight to the body.
__attribute__((visibility("default"))) int32_t _IsCmdDone(char* text, uint32_t size) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::_IsCmdDone(text, size);
}

// Does not undo EnsureRavelcoreLoaded. RavelcoreUnload is left to the library's ELF destructor and
// the once flag stays set, so an export called after this one does not run RavelcoreLoad again.
__attribute__((visibility("default"))) int32_t _ShutdownStripwell(void) {
    ravelcore::EnsureRavelcoreLoaded();
    return ravelcore::exports::_ShutdownStripwell();
}

}  // extern "C"
