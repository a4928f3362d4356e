// What the sector-reading files of the drive tree share.
#pragma once

#include <cstdint>

namespace qndrivesread {

// The read path's messages.
inline constexpr const char* SInvalidDisk = "Invalid Disk specified.";
inline constexpr const char* SOutOfRange = "Out of range read attempt.";
inline constexpr const char* SCannotRead = "Cannot read data from device.";
inline constexpr const char* SSourceNotFound = "Source disk is not found in the system.";
inline constexpr const char* SNotEnoughDisks = "Not enough disks to recover sector from parity block.";
inline constexpr const char* SInvalidFTVolume = "Invalid fault tolerant volume structure.";

// Whether sectors First .. First + Count - 1 all have 32-bit numbers.
inline bool Fits32(int64_t First, uint64_t Count) {
    return First >= 0 && uint64_t(First) + Count <= 0x100000000ull;
}

}  // namespace qndrivesread
