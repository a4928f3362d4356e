// The command protocol of the engine: the status word's phases and command
// codes, and the work thread that takes a queued command, runs it and
// writes its outcome.
#pragma once

#include <cstdint>
#include <functional>

#include "ravelcore/DriveList.h"

namespace ravelcore {

inline constexpr uint32_t CMD_STATE_REQUESTED = 0x100000;
inline constexpr uint32_t CMD_STATE_RUNNING = 0x010000;
inline constexpr uint32_t CMD_STATE_CANCELED = 0x020000;
inline constexpr uint32_t CMD_STATE_DONE = 0x040000;
inline constexpr uint32_t CMD_STATE_FAILED = 0x080000;  // always with CMD_STATE_DONE

inline constexpr uint32_t CMD_INIT_DRIVES_LIST = 0x01;
inline constexpr uint32_t CMD_RAID_AUTODETECT = 0x02;
inline constexpr uint32_t CMD_FS_SCAN = 0x08;
inline constexpr uint32_t CMD_TEST_CONFIG = 0x10;
inline constexpr uint32_t CMD_FS_AUTODETECT = 0x20;

// The work the thread reaches beyond the drive list, filled by the parts of
// the engine that do it; an empty entry makes its command fail.
struct TWorkTable {
    std::function<bool(int32_t depth, tag_driveslot* slots)> autoDetect;
    std::function<bool(int32_t depth)> testFileSystem;
    std::function<uint32_t()> searchFileSystems;  // answers a status word value
};

// The status word read without the lock (one aligned 32-bit load), and
// written under the command lock by the caller.
uint32_t LoadStatusWord();
void StoreStatusWord(uint32_t word);

// The work thread's routine: runs until the shutdown flag is set; answers 0.
int32_t WorkThread();

}  // namespace ravelcore
