// Time: FILETIME, DOS date and time, TDateTime, and local time under the
// process's time zone (TZ).
#pragma once

#include <cstdint>

#include "platform/Types.h"

// 100-nanosecond intervals since 1601-01-01 UTC, as two 32-bit halves.
struct FILETIME {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;
};

inline uint64_t FileTimeToUInt64(const FILETIME& ft) {
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME UInt64ToFileTime(uint64_t v) {
    return FILETIME{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)};
}

struct SYSTEMTIME {
    uint16_t wYear = 0, wMonth = 0, wDayOfWeek = 0, wDay = 0;
    uint16_t wHour = 0, wMinute = 0, wSecond = 0, wMilliseconds = 0;
};

// Calendar fields of a FILETIME, without clamping; false when out of range.
bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& st);
bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft);
// UTC <-> local FILETIME under the current time zone (TZ).
bool FileTimeToLocalFileTime(const FILETIME& utc, FILETIME& local);
bool LocalFileTimeToFileTime(const FILETIME& local, FILETIME& utc);

// TDateTime from calendar fields; false when a field is out of range.
bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& result);
// Calendar fields of a TDateTime; all 0 for a value outside years 1..9999
// (or not a number).
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& msec);
// A TDateTime as a SYSTEMTIME (the day of the week filled in), and back
// (the day of the week ignored); false when out of range.
bool DateTimeToSystemTime(TDateTime dt, SYSTEMTIME& st);
bool TrySystemTimeToDateTime(const SYSTEMTIME& st, TDateTime& dt);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for a month outside 1..12

// DOS (FAT) packed date and time: date = (year-1980)<<9 | month<<5 | day,
// time = hour<<11 | minute<<5 | second/2. Answers 0 for an impossible value.
TDateTime DosDateTimeToDateTime(uint16_t dosDate, uint16_t dosTime);
// Answers false for a date-time that DOS cannot hold (before 1980, after 2107).
bool DateTimeToDosDateTime(TDateTime dt, uint16_t& dosDate, uint16_t& dosTime);

// Unix seconds <-> TDateTime (both UTC).
TDateTime UnixToDateTime(int64_t seconds);
int64_t DateTimeToUnix(TDateTime dt);

// The current time: local, and UTC.
TDateTime Now();
TDateTime NowUTC();
// Milliseconds since an arbitrary start, monotonic (GetTickCount).
uint32_t GetTickCount();
uint64_t GetTickCount64();
