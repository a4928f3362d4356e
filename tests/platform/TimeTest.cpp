/*
 * Checks the conversions between FILETIME ticks, SYSTEMTIME fields, TDateTime day numbers, DOS
 * date and time words, Unix seconds and local time. Most tests walk a table of known pairs,
 * convert in both directions and then feed values just outside the valid range, which must be
 * refused or give a fixed neutral answer. The zone tests change the TZ variable of the whole
 * process, so their fixture saves it before and restores it after each test.
 */
#include "platform/Time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace {

// Ticks count 100 ns steps from 1601-01-01, DateTime counts days from 1899-12-30, and DayOfWeek is
// 0 for Sunday. For 1970-01-01, 116444736000000000 ticks / 864000000000 per day = 134774 days, and
// 134774 - 109205 = 25569.
struct KnownDate {
    uint64_t Ticks;
    int Year, Month, Day, Hour, Minute, Second, MSec, DayOfWeek;
    double DateTime;
};

// FILETIME ticks and TDateTime values of dates worked out by hand and by a
// second calendar implementation.
const KnownDate KnownDates[] = {
    {0, 1601, 1, 1, 0, 0, 0, 0, 1, -109205},
    {94353120000000000ULL, 1899, 12, 30, 0, 0, 0, 0, 6, 0},
    {116444736000000000ULL, 1970, 1, 1, 0, 0, 0, 0, 4, 25569},
    {119600064000000000ULL, 1980, 1, 1, 0, 0, 0, 0, 2, 29221},
    {125963423999990000ULL, 2000, 2, 29, 23, 59, 59, 999, 2, 36585 + 86399999.0 / 86400000},
    {2650467743999990000ULL, 9999, 12, 31, 23, 59, 59, 999, 5, 2958465 + 86399999.0 / 86400000},
};

TEST(Time, FileTimeOfKnownDates) {
    for (const auto& k : KnownDates) {
        SCOPED_TRACE(k.Year);
        SYSTEMTIME st;
        ASSERT_TRUE(FileTimeToSystemTime(UInt64ToFileTime(k.Ticks), st));
        EXPECT_EQ(st.wYear, k.Year);
        EXPECT_EQ(st.wMonth, k.Month);
        EXPECT_EQ(st.wDay, k.Day);
        EXPECT_EQ(st.wHour, k.Hour);
        EXPECT_EQ(st.wMinute, k.Minute);
        EXPECT_EQ(st.wSecond, k.Second);
        EXPECT_EQ(st.wMilliseconds, k.MSec);
        EXPECT_EQ(st.wDayOfWeek, k.DayOfWeek);

        FILETIME back;
        ASSERT_TRUE(SystemTimeToFileTime(st, back));
        // The round trip can be exact because each tick value in the table is a whole number of
        // milliseconds, the finest step SYSTEMTIME holds.
        EXPECT_EQ(FileTimeToUInt64(back), k.Ticks);

        TDateTime dt;
        ASSERT_TRUE(TrySystemTimeToDateTime(st, dt));
        // 1e-9 day is about 0.09 ms: wide enough for the precision of a double near day 2958465,
        // yet well below one millisecond.
        EXPECT_NEAR(dt, k.DateTime, 1e-9);
        SYSTEMTIME again;
        ASSERT_TRUE(DateTimeToSystemTime(dt, again));
        EXPECT_EQ(again.wDay, k.Day);
        // Needs rounding to the nearest millisecond; cutting off the fraction could turn 999 into
        // 998.
        EXPECT_EQ(again.wMilliseconds, k.MSec);
        EXPECT_EQ(again.wDayOfWeek, k.DayOfWeek);
    }
}

TEST(Time, ImpossibleCalendarFieldsAreRefused) {
    SYSTEMTIME st;
    // Ticks are valid up to the largest signed 64-bit value. One more sets the top bit and is
    // refused, while the limit itself still converts, to a date in 30828.
    EXPECT_FALSE(FileTimeToSystemTime(UInt64ToFileTime(0x8000000000000000ULL), st));
    EXPECT_TRUE(FileTimeToSystemTime(UInt64ToFileTime(0x7FFFFFFFFFFFFFFFULL), st));
    EXPECT_EQ(st.wYear, 30828);

    // The third field is the day of the week and the fourth the day, so the first entry is 29
    // February 2023. The year 1600 lies before the first FILETIME date.
    const SYSTEMTIME bad[] = {
        {2023, 2, 0, 29, 0, 0, 0, 0}, {2024, 13, 0, 1, 0, 0, 0, 0}, {1600, 12, 0, 31, 0, 0, 0, 0},
        {2024, 4, 0, 31, 0, 0, 0, 0}, {2024, 1, 0, 1, 24, 0, 0, 0},  {2024, 1, 0, 1, 0, 0, 60, 0},
        {2024, 1, 0, 0, 0, 0, 0, 0},  {2024, 1, 0, 1, 0, 0, 0, 1000},
    };
    for (const auto& b : bad) {
        FILETIME ft;
        EXPECT_FALSE(SystemTimeToFileTime(b, ft)) << b.wYear << "-" << b.wMonth << "-" << b.wDay;
    }
}

TEST(Time, DateTimeEncodeAndDecode) {
    // The whole part picks the day and the fraction counts forward from its midnight, even for
    // negative values: -1.25 is day -1, 1899-12-29, plus a quarter of a day, 06:00, and not 18:00
    // of the day before.
    struct Case {
        int Y, M, D, H, N, S, MS;
        double Value;
    };
    // Before 1899-12-30 the fraction's magnitude is still the time of day.
    const Case cases[] = {
        {1899, 12, 30, 0, 0, 0, 0, 0},       {1899, 12, 29, 6, 0, 0, 0, -1.25},
        {1900, 1, 1, 12, 0, 0, 0, 2.5},      {1, 1, 1, 0, 0, 0, 0, -693593},
        {1600, 2, 29, 18, 0, 0, 0, -109512.75}, {2024, 2, 29, 0, 0, 0, 0, 45351},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        TDateTime dt;
        ASSERT_TRUE(TryEncodeDateTime(c.Y, c.M, c.D, c.H, c.N, c.S, c.MS, dt));
        EXPECT_DOUBLE_EQ(dt, c.Value);
        int y, m, d, h, n, s, ms;
        DecodeDateTime(c.Value, y, m, d, h, n, s, ms);
        EXPECT_EQ(y, c.Y);
        EXPECT_EQ(m, c.M);
        EXPECT_EQ(d, c.D);
        EXPECT_EQ(h, c.H);
        EXPECT_EQ(n, c.N);
    }

    TDateTime dt = 0;
    EXPECT_FALSE(TryEncodeDateTime(2023, 2, 29, 0, 0, 0, 0, dt));
    EXPECT_FALSE(TryEncodeDateTime(0, 1, 1, 0, 0, 0, 0, dt));
    EXPECT_FALSE(TryEncodeDateTime(10000, 1, 1, 0, 0, 0, 0, dt));
    EXPECT_FALSE(TryEncodeDateTime(2000, 1, 1, 24, 0, 0, 0, dt));

    // A fraction that rounds to a whole day moves to the next date.
    int y, m, d, h, n, s, ms;
    // Day 36525 is 1999-12-31 and the fraction ends about 9 microseconds before midnight. Rounded
    // to milliseconds that is a full day, which must carry into the date as 2000-01-01 instead of
    // giving hour 24.
    DecodeDateTime(36525.9999999999, y, m, d, h, n, s, ms);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(y, 2000);
    EXPECT_EQ(h, 0);
    // The last two values lie one day past 9999-12-31 (2958465) and one day before 0001-01-01
    // (-693593). NaN and the huge values have to be caught before any conversion to an integer,
    // which would be undefined for them.
    for (double odd : {std::nan(""), 1e300, -1e300, 2958466.0, -693594.0}) {
        DecodeDateTime(odd, y, m, d, h, n, s, ms);
        EXPECT_EQ(y, 0) << odd;
        EXPECT_EQ(m, 0) << odd;
    }
}

TEST(Time, DosDateAndTime) {
    struct Case {
        uint16_t Date, Time;
        int Y, M, D, H, N, S;
    };
    // The date word holds the year since 1980 from bit 9, the month from bit 5 and the day below;
    // the time word holds hours from bit 11, minutes from bit 5 and seconds halved. 0x0021 is
    // therefore 1980-01-01, and a seconds field of 29 means 58.
    const Case cases[] = {
        {0x0021, 0x0000, 1980, 1, 1, 0, 0, 0},
        {(40 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29, 2020, 2, 29, 23, 59, 58},
        {(127 << 9) | (12 << 5) | 31, 0, 2107, 12, 31, 0, 0, 0},
    };
    for (const auto& c : cases) {
        TDateTime expected;
        ASSERT_TRUE(TryEncodeDateTime(c.Y, c.M, c.D, c.H, c.N, c.S, 0, expected));
        EXPECT_DOUBLE_EQ(DosDateTimeToDateTime(c.Date, c.Time), expected);
        uint16_t date, time;
        ASSERT_TRUE(DateTimeToDosDateTime(expected, date, time));
        EXPECT_EQ(date, c.Date);
        EXPECT_EQ(time, c.Time);
    }
    // Month 0, 30 February, 24 o'clock and a seconds field of 30 are impossible.
    EXPECT_EQ(DosDateTimeToDateTime(0x0001, 0), 0);
    // The answer 0 stands for 1899-12-30, which no DOS stamp can express, so it cannot be mistaken
    // for a valid result.
    EXPECT_EQ(DosDateTimeToDateTime((2 << 5) | 30, 0), 0);
    EXPECT_EQ(DosDateTimeToDateTime(0x0021, 24 << 11), 0);
    EXPECT_EQ(DosDateTimeToDateTime(0x0021, 30), 0);

    uint16_t date, time;
    TDateTime t;
    // The seven year bits reach from 1980 to 1980 + 127 = 2107; the dates tried here are the
    // nearest ones outside.
    ASSERT_TRUE(TryEncodeDateTime(1979, 12, 31, 23, 59, 59, 0, t));
    EXPECT_FALSE(DateTimeToDosDateTime(t, date, time));
    ASSERT_TRUE(TryEncodeDateTime(2108, 1, 1, 0, 0, 0, 0, t));
    EXPECT_FALSE(DateTimeToDosDateTime(t, date, time));
}

TEST(Time, UnixTime) {
    // Day 25569 is the Unix epoch, so 10957 days and 43200 seconds give 25569 + 10957 + 0.5 =
    // 36526.5. In the third case 25569 - 25570 = -1, and the six hours then move the value away
    // from zero, to -1.25.
    const struct {
        int64_t Seconds;
        double Value;
    } cases[] = {
        {0, 25569},
        {86400LL * 10957 + 43200, 36526.5},           // 2000-01-01 12:00
        {-86400LL * 25570 + 21600, -1.25},             // 1899-12-29 06:00
        {-86400LL * 25569, 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(UnixToDateTime(c.Seconds), c.Value) << c.Seconds;
        EXPECT_EQ(DateTimeToUnix(c.Value), c.Seconds) << c.Value;
    }
    EXPECT_EQ(DateTimeToUnix(std::nan("")), 0);
    // Extreme inputs stay finite instead of overflowing.
    EXPECT_TRUE(std::isfinite(UnixToDateTime(std::numeric_limits<int64_t>::max())));
    EXPECT_TRUE(std::isfinite(UnixToDateTime(std::numeric_limits<int64_t>::min())));
}

// Sets TZ for one test and puts the previous value back.
class TimeZone : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Remembered separately, because an unset TZ and an empty one are different states to
        // restore. The text is copied since a later setenv may invalidate the pointer from getenv.
        FHadTZ = tz != nullptr;
        if (tz) FSavedTZ = tz;
    }
    void TearDown() override {
        if (FHadTZ) setenv("TZ", FSavedTZ.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    static void Use(const char* tz) {
        setenv("TZ", tz, 1);
        // Makes the C library take over the new TZ value; changing the variable alone may not be
        // noticed.
        tzset();
    }

private:
    bool FHadTZ = false;
    std::string FSavedTZ;
};

TEST_F(TimeZone, UtcAndLocalFollowTheZoneAndItsSummerTime) {
    constexpr uint64_t Hour = 36000000000ULL;
    const uint64_t winterNoon = 132539760000000000ULL;  // 2021-01-01 12:00 UTC
    const uint64_t summerNoon = 132696144000000000ULL;  // 2021-07-01 12:00 UTC
    // POSIX zone strings count hours west of Greenwich, so JST-9 is nine hours ahead of UTC. The
    // M3.2.0 and M11.1.0 rules spell out when summer time starts and ends, so no zone database is
    // needed.
    const struct {
        const char* TZ;
        uint64_t Utc;
        int64_t OffsetHours;
    } cases[] = {
        {"UTC0", winterNoon, 0},
        {"EST5EDT,M3.2.0,M11.1.0", winterNoon, -5},
        {"EST5EDT,M3.2.0,M11.1.0", summerNoon, -4},
        {"JST-9", summerNoon, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.TZ);
        Use(c.TZ);
        FILETIME local, utc;
        ASSERT_TRUE(FileTimeToLocalFileTime(UInt64ToFileTime(c.Utc), local));
        // The unsigned difference wraps when local time is behind UTC, and the cast brings the
        // sign back: five hours behind gives -180000000000.
        EXPECT_EQ(int64_t(FileTimeToUInt64(local) - c.Utc), c.OffsetHours * int64_t(Hour));
        ASSERT_TRUE(LocalFileTimeToFileTime(local, utc));
        EXPECT_EQ(FileTimeToUInt64(utc), c.Utc);
    }

    Use("JST-9");
    // The clocks are read one after the other, so the tolerance of 0.01 hours, 36 seconds, absorbs
    // the time between the calls.
    const double diffHours = (Now() - NowUTC()) * 24;
    EXPECT_NEAR(diffHours, 9, 0.01);
}

TEST_F(TimeZone, ConversionsRefuseResultsOutsideTheFileTimeRange) {
    // Nine hours ahead of UTC, the largest valid time would pass the upper limit when made local,
    // and local time 0 would fall before 1601 when made UTC.
    Use("JST-9");
    FILETIME out;
    EXPECT_FALSE(FileTimeToLocalFileTime(UInt64ToFileTime(0x7FFFFFFFFFFFFFFFULL), out));
    EXPECT_FALSE(FileTimeToLocalFileTime(UInt64ToFileTime(0xFFFFFFFFFFFFFFFFULL), out));
    EXPECT_FALSE(LocalFileTimeToFileTime(UInt64ToFileTime(0), out));
}

}  // namespace
