/*
 * Converts among FILETIME ticks, calendar fields, TDateTime, packed DOS values and Unix seconds,
 * and reads the system clocks. Calendar work meets in a day number relative to 1970-01-01:
 * DaysFromCivil makes it, CivilFromDays takes it apart, and the epoch constants shift it to the
 * origin of each format. A TDateTime goes through linear milliseconds before it is split or
 * compared, because its fraction does not run forward before day 0. Local time rests on
 * UtcOffsetAt, which consults the process's time zone at each call, so results can change with TZ.
 */
#include "platform/Time.h"

#include <cmath>
#include <ctime>
#include <limits>

namespace {

constexpr int64_t MSecsPerDay = 86400000;
constexpr int64_t TicksPerMSec = 10000;        // FILETIME ticks are 100 ns
constexpr int64_t TicksPerSecond = 10000000;
// Day numbers relative to 1970-01-01.
constexpr int64_t DateTimeEpochDay = -25569;   // 1899-12-30, day 0 of TDateTime
constexpr int64_t FileTimeEpochDay = -134774;  // 1601-01-01, tick 0 of FILETIME
// The distance of FileTimeEpochDay in seconds: 134774 * 86400.
constexpr int64_t UnixEpochInFileTimeSeconds = 11644473600;
// TDateTime's own calendar range: 0001-01-01 .. 9999-12-31.
constexpr int64_t MinDateTimeDay = -693593;
constexpr int64_t MaxDateTimeDay = 2958465;

// Days since 1970-01-01 of a proleptic Gregorian date, and back
// (H. Hinnant's civil-calendar algorithms; exact for every int32 year).
int64_t DaysFromCivil(int64_t y, int m, int d) {
    // January and February are counted as months 10 and 11 of the year before, so that a leap day
    // is the last day of its counted year and does not shift any month after it.
    y -= m <= 2;
    // Subtracting 399 first makes the truncating division round down for negative years: y = -1
    // gives era -1 and yoe 399, so yoe stays within 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // (153 * month + 2) / 5 is the number of days before a month counted from March = 0: April (1)
    // gives 31, May (2) gives 61.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 itself era is 4, yoe 369 and doy 306, so doe is 135080 and the result 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, through the same March-based eras, for day numbers on either side
// of 1970.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters only on the final day
    // of an era, doe = 146096, which would otherwise give year 400 instead of 399.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Months 10 and 11 of the March-based year are January and February, which is why the year
    // goes up by one for them below.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

// Division rounding towards minus infinity, so that the remainder is a time of day or part of a
// second that is not negative: FloorDiv(-1, 1000) is -1 where plain division gives 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// A TDateTime keeps the time of day as the magnitude of its fraction even
// before 1899-12-30 (-1.25 is 1899-12-29 06:00), so it is not a linear
// count. These two convert between it and whole milliseconds since
// 1899-12-30, which is linear.
TDateTime DateTimeFromLinearMSecs(int64_t msecs) {
    // 1899-12-29 06:00 is -64800000 ms: the day rounds down to -1, the time left is 0.25, and
    // subtracting it gives -1.25.
    const int64_t day = FloorDiv(msecs, MSecsPerDay);
    const double time = double(msecs - day * MSecsPerDay) / double(MSecsPerDay);
    return day >= 0 ? double(day) + time : double(day) - time;
}

bool LinearMSecsFromDateTime(TDateTime dt, int64_t& msecs) {
    // Written as a negated test so that NaN, which fails every comparison, is refused too. The
    // limits lie one day outside the range because the fraction adds to the magnitude on both
    // sides.
    if (!(dt > double(MinDateTimeDay - 1) && dt < double(MaxDateTimeDay + 1))) return false;
    const double whole = std::trunc(dt);
    // Rounds to the nearest millisecond, since most times have no exact binary fraction. Rounding
    // may reach a full day; the linear sum then carries it into the next date, as for
    // 0.9999999999, which becomes day 1 at 00:00.
    const int64_t time = std::llround(std::fabs(dt - whole) * double(MSecsPerDay));
    msecs = int64_t(whole) * MSecsPerDay + time;
    return true;
}

// The zone offset in seconds east of UTC at a UTC instant, under TZ.
bool UtcOffsetAt(int64_t unixSeconds, long& offset) {
    // Matters where time_t is narrower than 64 bits: the cast below would otherwise wrap to
    // another instant.
    if (unixSeconds < std::numeric_limits<time_t>::min() || unixSeconds > std::numeric_limits<time_t>::max())
        return false;
    // tzset makes a TZ changed since the last call take effect.
    tzset();
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm tmLocal {};
    if (!localtime_r(&t, &tmLocal)) return false;
    // tm_gmtoff already includes any daylight saving time in force at that instant.
    offset = tmLocal.tm_gmtoff;
    return true;
}

// Parts of a second are dropped here only for the offset lookup; the callers shift the full tick
// count, so no precision is lost.
int64_t FileTimeUnixSeconds(int64_t ticks) { return FloorDiv(ticks, TicksPerSecond) - UnixEpochInFileTimeSeconds; }

// Shifts a tick count by a zone offset. Callers have checked that base fits in int64_t; out is
// left alone on failure.
bool AddTicks(uint64_t base, int64_t delta, FILETIME& out) {
    const int64_t maxTicks = std::numeric_limits<int64_t>::max();
    const int64_t b = static_cast<int64_t>(base);
    // The upper limit is tested by subtraction, as the sum itself could overflow. A negative delta
    // cannot overflow because b is not negative, but it can lead before 1601, which is refused.
    if ((delta > 0 && b > maxTicks - delta) || b + delta < 0) return false;
    out = UInt64ToFileTime(static_cast<uint64_t>(b + delta));
    return true;
}

// Second 60 is refused, so a leap second cannot be encoded.
bool ValidTime(int hour, int minute, int second, int msec) {
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && msec >= 0 &&
           msec < 1000;
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool FileTimeToSystemTime(const FILETIME& ft, SYSTEMTIME& st) {
    const uint64_t ticks = FileTimeToUInt64(ft);
    // Counts with the top bit set do not fit the signed arithmetic below.
    if (ticks > uint64_t(std::numeric_limits<int64_t>::max())) return false;
    // Ticks below a millisecond are cut off, so a round trip through SYSTEMTIME loses them.
    const int64_t msecs = static_cast<int64_t>(ticks) / TicksPerMSec;
    const int64_t day = msecs / MSecsPerDay;
    int64_t msOfDay = msecs % MSecsPerDay;
    int64_t year;
    int month, dayOfMonth;
    CivilFromDays(day + FileTimeEpochDay, year, month, dayOfMonth);
    // The largest accepted tick count falls in the year 30828, so the year fits 16 bits.
    st.wYear = static_cast<uint16_t>(year);
    st.wMonth = static_cast<uint16_t>(month);
    st.wDay = static_cast<uint16_t>(dayOfMonth);
    st.wDayOfWeek = static_cast<uint16_t>((day + 1) % 7);  // 1601-01-01 was a Monday
    st.wHour = static_cast<uint16_t>(msOfDay / 3600000);
    msOfDay %= 3600000;
    st.wMinute = static_cast<uint16_t>(msOfDay / 60000);
    msOfDay %= 60000;
    st.wSecond = static_cast<uint16_t>(msOfDay / 1000);
    st.wMilliseconds = static_cast<uint16_t>(msOfDay % 1000);
    return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME& st, FILETIME& ft) {
    // wDayOfWeek is not looked at. The limit of 30827 is the last full year whose ticks fit in
    // int64_t, so the multiplication below cannot overflow. The month is tested before DaysInMonth
    // is asked about it.
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > DaysInMonth(st.wYear, st.wMonth) || !ValidTime(st.wHour, st.wMinute, st.wSecond, st.wMilliseconds))
        return false;
    const int64_t day = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - FileTimeEpochDay;
    const int64_t msecs =
        day * MSecsPerDay + st.wHour * 3600000LL + st.wMinute * 60000LL + st.wSecond * 1000LL + st.wMilliseconds;
    ft = UInt64ToFileTime(static_cast<uint64_t>(msecs * TicksPerMSec));
    return true;
}

bool FileTimeToLocalFileTime(const FILETIME& utc, FILETIME& local) {
    const uint64_t ticks = FileTimeToUInt64(utc);
    if (ticks > uint64_t(std::numeric_limits<int64_t>::max())) return false;
    long offset;
    if (!UtcOffsetAt(FileTimeUnixSeconds(static_cast<int64_t>(ticks)), offset)) return false;
    return AddTicks(ticks, int64_t(offset) * TicksPerSecond, local);
}

bool LocalFileTimeToFileTime(const FILETIME& local, FILETIME& utc) {
    const uint64_t ticks = FileTimeToUInt64(local);
    if (ticks > uint64_t(std::numeric_limits<int64_t>::max())) return false;
    const int64_t localSeconds = FileTimeUnixSeconds(static_cast<int64_t>(ticks));
    // The offset depends on the UTC instant we are looking for: guess it from
    // the local reading, then take the offset in force at the guess.
    long guess, offset;
    // The second lookup corrects a guess on the wrong side of a clock change. Take a zone going
    // from +1 to +2 hours at 01:00 UTC and a local reading of 01:30: the guess is +2, but 23:30
    // UTC the day before still has +1, so the answer is 00:30 UTC.
    if (!UtcOffsetAt(localSeconds, guess) || !UtcOffsetAt(localSeconds - guess, offset)) return false;
    return AddTicks(ticks, -int64_t(offset) * TicksPerSecond, utc);
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& result) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        !ValidTime(hour, minute, second, msec))
        return false;
    const int64_t date = DaysFromCivil(year, month, day) - DateTimeEpochDay;
    const double time = double(hour * 3600000LL + minute * 60000LL + second * 1000LL + msec) / double(MSecsPerDay);
    // Before day 0 the time is subtracted. Adding it would put 1899-12-29 06:00 at -0.75, which
    // reads as 1899-12-30 18:00.
    result = date >= 0 ? double(date) + time : double(date) - time;
    return true;
}

void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& msec) {
    // Cleared first so that a refused value leaves zeros; DateTimeToDosDateTime relies on year 0
    // failing its range test.
    year = month = day = hour = minute = second = msec = 0;
    int64_t msecs;
    if (!LinearMSecsFromDateTime(dt, msecs)) return;
    const int64_t date = FloorDiv(msecs, MSecsPerDay);
    int64_t msOfDay = msecs - date * MSecsPerDay;
    int64_t y;
    CivilFromDays(date + DateTimeEpochDay, y, month, day);
    year = static_cast<int>(y);
    hour = static_cast<int>(msOfDay / 3600000);
    msOfDay %= 3600000;
    minute = static_cast<int>(msOfDay / 60000);
    msOfDay %= 60000;
    second = static_cast<int>(msOfDay / 1000);
    msec = static_cast<int>(msOfDay % 1000);
}

bool DateTimeToSystemTime(TDateTime dt, SYSTEMTIME& st) {
    int64_t msecs;
    if (!LinearMSecsFromDateTime(dt, msecs)) return false;
    int y, m, d, h, n, s, ms;
    DecodeDateTime(dt, y, m, d, h, n, s, ms);
    // Rounding can carry the last half millisecond of 9999 into the year 10000, which is refused
    // here.
    if (y < 1 || y > 9999) return false;
    st.wYear = static_cast<uint16_t>(y);
    st.wMonth = static_cast<uint16_t>(m);
    st.wDay = static_cast<uint16_t>(d);
    st.wHour = static_cast<uint16_t>(h);
    st.wMinute = static_cast<uint16_t>(n);
    st.wSecond = static_cast<uint16_t>(s);
    st.wMilliseconds = static_cast<uint16_t>(ms);
    // 1899-12-30 was a Saturday.
    const int64_t date = FloorDiv(msecs, MSecsPerDay);
    // The second modulo brings a negative remainder into 0..6, with Sunday as 0: date 0 gives 6,
    // date -7 gives -1 and then 6.
    st.wDayOfWeek = static_cast<uint16_t>(((date + 6) % 7 + 7) % 7);
    return true;
}

bool TrySystemTimeToDateTime(const SYSTEMTIME& st, TDateTime& dt) {
    return TryEncodeDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, dt);
}

TDateTime DosDateTimeToDateTime(uint16_t dosDate, uint16_t dosTime) {
    TDateTime result;
    // The bit fields can hold impossible values, such as month 0 or 15 or a seconds field of 30
    // that means 60; TryEncodeDateTime refuses them.
    if (!TryEncodeDateTime(1980 + (dosDate >> 9), (dosDate >> 5) & 15, dosDate & 31, dosTime >> 11,
                           (dosTime >> 5) & 63, (dosTime & 31) * 2, 0, result))
        return 0;
    return result;
}

bool DateTimeToDosDateTime(TDateTime dt, uint16_t& dosDate, uint16_t& dosTime) {
    int y, m, d, h, n, s, ms;
    DecodeDateTime(dt, y, m, d, h, n, s, ms);
    if (y < 1980 || y > 2107) return false;
    dosDate = static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d);
    // DOS keeps seconds in steps of two, so odd ones round down: 59 is stored as 29 and reads back
    // as 58.
    dosTime = static_cast<uint16_t>((h << 11) | (n << 5) | (s >> 1));
    return true;
}

TDateTime UnixToDateTime(int64_t seconds) {
    // Kept within TDateTime's calendar so that the millisecond count cannot overflow.
    const int64_t limit = (MaxDateTimeDay - MinDateTimeDay + 2) * 86400LL;
    // The limit lies well outside the calendar, so a clamped value still comes out beyond it and
    // is decoded as all zeros, not as a plausible date.
    if (seconds > limit) seconds = limit;
    if (seconds < -limit) seconds = -limit;
    return DateTimeFromLinearMSecs((seconds + DateTimeEpochDay * -86400LL) * 1000);
}

int64_t DateTimeToUnix(TDateTime dt) {
    int64_t msecs;
    if (!LinearMSecsFromDateTime(dt, msecs)) return 0;
    // Adding 500 rounds to the nearest second, and FloorDiv keeps that right for dates before day
    // 0. A refused value answers 0, as 1970-01-01 does.
    return FloorDiv(msecs + 500, 1000) + DateTimeEpochDay * 86400LL;
}

TDateTime NowUTC() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t unixMs = int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    return DateTimeFromLinearMSecs(unixMs - DateTimeEpochDay * MSecsPerDay);
}

TDateTime Now() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Stays 0 when the offset cannot be found, so Now then answers UTC.
    long offset = 0;
    UtcOffsetAt(ts.tv_sec, offset);
    const int64_t localMs = (int64_t(ts.tv_sec) + offset) * 1000 + ts.tv_nsec / 1000000;
    return DateTimeFromLinearMSecs(localMs - DateTimeEpochDay * MSecsPerDay);
}

uint64_t GetTickCount64() {
    struct timespec ts {};
    // The monotonic clock does not jump when the system time is set, so differences are usable as
    // durations.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// Wraps to 0 after 2^32 ms, about 49.7 days. Unsigned subtraction of two readings is still right
// across one wrap.
uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }
