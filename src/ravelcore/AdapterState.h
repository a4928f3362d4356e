// The adapter state: the process-wide state that the exports, the work
// thread, detection and the drive list share, built when the library is
// loaded; and the small services on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Threads.h"
#include "platform/Types.h"
#include "ravelcore/Detection.h"
#include "ravelcore/DriveList.h"
#include "ravelcore/ItemSets.h"
#include "ravelcore/LowLevelIo.h"
#include "ravelcore/RaidConfig.h"
#include "ravelcore/WorkThread.h"

namespace ravelcore {

// The command lock. Callers name themselves and their line for tracing; the
// lock ignores both.
class CTracedCriticalSection {
public:
    void Enter(const char* caller, int32_t line);
    void Leave(const char* caller, int32_t line);
    bool TryEnter(const char* caller, int32_t line);

private:
    TCriticalSection m_section;
};

// One entry of the to-save list; entries are copied by value.
struct tag_tosavelist_item {
    int64_t itemId = 0;
    int64_t parentId = 0;
    int64_t size = 0;
    WideString name;
};

struct CAdapterState {
    // Single bytes read and written without the lock by every thread.
    std::atomic<uint8_t> initialised{0};  // set by the first start-up call, never cleared
    std::atomic<uint8_t> cancel{0};       // the running command is to stop
    std::atomic<uint8_t> shutdown{0};     // ends the work thread and every long loop

    CTracedCriticalSection commandLock;
    uint32_t statusWord = 0;  // guarded by the command lock
    tag_raidconfig detectionConfig;
    tag_raidconfig currentConfig;
    TRaidTestList testList;  // the candidates of the running detection
    std::vector<tag_tosavelist_item> toSaveList;
    tag_driveslot driveSlots[DRIVE_SLOTS];
    CLowLevelIo volume;  // the virtual RAID volume
    TWorkTable work;
    std::unique_ptr<TThread> workThread;  // none while no work thread exists
    // Work threads that shutdown stopped waiting for; they end with their work.
    std::vector<std::unique_ptr<TThread>> retiredThreads;
    // The running or last save, started by CmdSaveStart; saveLock guards it.
    std::mutex saveLock;
    std::unique_ptr<TThread> saveThread;
    // The older store of recovered items.
    tag_itemsets itemSets;
};

// Valid while the library is loaded.
CAdapterState& AdapterState();

// Initialised, and neither cancelling nor shutting down.
bool IsAdapterReady();
// Sets the status text of the shared status record.
void PostStatusText(const WideString& text);

// Checks of a configuration set by the caller: 0 consistent; 100 a type other
// than 1 or 2 (RAID 0 and 1 also: a strip size that is not a multiple of
// 512); 1 parameters that cannot describe the array; 2 too few operable
// members. Without an argument they check the current configuration.
int32_t CheckStripedConfig(const tag_raidconfig& config);
int32_t CheckMirroredConfig(const tag_raidconfig& config);
int32_t CheckParityConfig(const tag_raidconfig& config);
int32_t CheckStripedConfig();
int32_t CheckMirroredConfig();
int32_t CheckParityConfig();

// The target folder of saving as wide text ending in a separator ("/", or the
// caller's own "\"); empty for an empty or absent folder. The folder is UTF-8;
// invalid UTF-8 raises std::runtime_error.
void NormalizeTargetFolder(const char* folder, WideString& target);

// Big-endian values of on-disk structures, at any alignment.
uint16_t ReadBigEndianU16(const void* p);
int16_t ReadBigEndianI16(const void* p);
uint32_t ReadBigEndianU32(const void* p);
uint64_t ReadBigEndianU64(const void* p);
WideChar ReadBigEndianWChar(const void* p);
// Copies n bytes (1, 2, 4 or 8) and reverses their order.
void CopyReversedBytes(const void* source, void* target, size_t n);
bool IsZeroBuffer(const void* buffer, size_t n);

}  // namespace ravelcore
