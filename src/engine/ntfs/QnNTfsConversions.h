// NTFS times, 48-bit sizes and the wide-character buffers of the NTFS side
// of the file tree.
#pragma once

#include <cstdint>

#include "engine/ntfs/QnNTfsStructs.h"
#include "platform/Types.h"

// An NTFS time counts 100-ns ticks since 1601-01-01 UTC.
constexpr double NTFS_TICKS_PER_DAY = 8.64e11;
constexpr double NTFS_DAYS_BEFORE_DATETIME = 109205;  // 1601-01-01 .. 1899-12-30

// The local time zone's base bias in minutes (UTC minus local standard time,
// without daylight saving), read once; 0 when the system cannot report one.
// All NTFS time conversions of the reader use it.
int64_t NTFSTimeZoneBias();

// T / 8.64e11 - 109205 - Bias / 1440, Bias in minutes.
TDateTime NTFSTimeToDateTime(int64_t NTFSTime, int64_t Bias);
// round((DateTime + 109205) * 8.64e11); no bias is applied.
int64_t DateTimeToNTFSTime(TDateTime DateTime);
// The DOS date and time words (2-second resolution) of an NTFS time. Outside
// the DOS range a year before 1980 gives 1980-01-01 (0x0021) and a later one
// 2099-12-26 (0xEF9A), with time 0.
void NTFSTimeToDosDateTime(uint16_t& Date, uint16_t& Time, int64_t NTFSTime, int64_t Bias);

int64_t FileSizeToInt64(const TFileSize& Size);
// Keeps the low 48 bits.
void Int64ToFileSize(TFileSize& Size, int64_t Value);

// Replace the zero-terminated buffer P holds with a new copy of S: P's old
// buffer is released and P set to nil first; an empty or nil source (or a
// Count below 1) leaves P nil. Buffers are allocated with new[] and released
// with delete[] (ReleaseWideString).
void AssignWideString(char16_t*& P, const WideString& S);
void AssignWideString(char16_t*& P, const char16_t* S);
// The first Count characters of S, terminated.
void AssignWideString(char16_t*& P, const char16_t* S, int32_t Count);
void ReleaseWideString(char16_t*& P);
