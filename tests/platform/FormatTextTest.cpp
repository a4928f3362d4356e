// Number and date texts: the patterns the pages use, rounding as the
// original's decimal arithmetic rounds, exact 64-bit sizes, the date-and-time
// texts, values no calendar holds, the month step, and the same texts under
// other process locales.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale>
#include <string>

#include "platform/Exceptions.h"
#include "platform/FormatText.h"
#include "platform/Time.h"
#include "support/TestSupport.h"

namespace {

// Builds a date for use inside expressions. An invalid date is recorded as a failure and gives 0,
// since ASSERT cannot be used in a function that returns a value.
TDateTime Date(int Y, int M, int D, int H = 0, int N = 0, int S = 0, int MS = 0) {
    TDateTime dt = 0;
    EXPECT_TRUE(TryEncodeDateTime(Y, M, D, H, N, S, MS, dt));
    return dt;
}

// Kept apart from the tests because it runs once under the default settings and again under each
// available locale. The expected texts stay the same, with a comma for thousands and a point for
// decimals.
void CheckFormatFloat() {
    struct Row {
        // A 0 prints a digit even when it is not needed, a # only when it is: 7 under 000 gives
        // 007, and 2 under 0.0# gives 2.0. Quoted text is copied as it stands.
        const char* Pattern;
        // Halves round away from zero, so 99.5 gives 100 and -0.5 gives -1. A percent sign
        // multiplies by 100 before rounding: 0.12345 becomes 12.345 and prints as 12.35%.
        double Value;
        // The decimal point disappears when no digit follows it, as in 50%, and a value that
        // rounds to zero loses its minus sign, so -0.001 prints 0.
        const char* Text;
    } rows[] = {
        {"###,###,###,##0", 0, "0"},
        {"###,###,###,##0", 1234567, "1,234,567"},
        {"###,###,###,##0", -1234, "-1,234"},
        {"###,###,###,###,##0", 999999999999.0, "999,999,999,999"},
        {"##0", 99.5, "100"},
        {"##0", 0.4, "0"},
        {"##0", -0.5, "-1"},
        {"##0.00%", 0.12345, "12.35%"},
        {"##0.###%", 1, "100%"},
        {"##0.###%", 0.5, "50%"},
        {"##0.###%", 0.123456, "12.346%"},
        {"0.## KB", 0.999, "1 KB"},
        {"0.## KB", 0.5, "0.5 KB"},
        {"0.## KB", 0.005, "0.01 KB"},
        {"###,###,###,##0 KB", 1234.567, "1,235 KB"},
        {"0.##", -0.001, "0"},
        {"0.00", 1.005, "1.01"},  // 1.00499999999999989... in binary; 15 digits first
        {"#,##0.00", 1234567.891, "1,234,567.89"},
        {"000", 7, "007"},
        {"0.0#", 2, "2.0"},
        {"'Total' 0 \"files\"", 12, "Total 12 files"},
        {"0", 1e20, "100000000000000000000"},
        {"0.###", 1e-20, "0"},
    };
    for (const Row& r : rows) EXPECT_EQ(FormatFloat(r.Pattern, r.Value), r.Text) << r.Pattern << " " << r.Value;
    struct IntRow {
        const char* Pattern;
        // Integers must not pass through a double. 9007199254740993 is 2^53 + 1, which a double
        // cannot hold; it would print with 992 at the end. The smallest value is listed because
        // its magnitude does not fit int64_t, so it cannot simply be negated.
        int64_t Value;
        const char* Text;
    } ints[] = {
        {"###,###,###,###,###,##0", std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807"},
        {"###,###,###,###,###,##0", std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
        {"###,###,###,###,###,##0", 9007199254740993, "9,007,199,254,740,993"},
        {"###,###,###,##0", 0, "0"},
        {"###,###,###,##0 KB", 1235, "1,235 KB"},
        {"##0.00%", 3, "300.00%"},
        {"0.##", -5, "-5"},
    };
    for (const IntRow& r : ints) EXPECT_EQ(FormatFloat(r.Pattern, r.Value), r.Text) << r.Pattern << " " << r.Value;
    // The module shell's sizes in KB of 1,000 bytes: 999, 500 and 1,234,567
    // bytes.
    EXPECT_EQ(FormatFloat("0.## KB", 999 / 1000.0), "1 KB");
    // One decimal is enough here, as the second # prints nothing for a zero.
    EXPECT_EQ(FormatFloat("0.## KB", 500 / 1000.0), "0.5 KB");
    EXPECT_EQ(FormatFloat("###,###,###,##0 KB", 1234567 / 1000.0), "1,235 KB");
}

// Covers the general text, the ends of the calendar and the format letters. Like the number table,
// it is run again under other locales.
void CheckDateTimes() {
    // The whole part counts days from 30 December 1899. The fraction times 86400 is about
    // 50708.99998 seconds, so it has to be rounded; cutting it off would show 14:05:08.
    const TDateTime march7 = 38053.586909722;  // 7 March 2004, 14:05:09
    EXPECT_EQ(DateTimeToStr(march7), "3/7/2004 2:05:09 PM");
    // A value without a fraction prints the date alone, with no midnight time.
    EXPECT_EQ(DateTimeToStr(38053), "3/7/2004");
    EXPECT_EQ(DateTimeToStr(0), "12/30/1899");
    // Noon is 12 PM, and the half hour after midnight in the next line is 12:30 AM; there is no
    // hour 0 on the 12-hour clock.
    EXPECT_EQ(DateTimeToStr(Date(2004, 3, 7, 12)), "3/7/2004 12:00:00 PM");
    EXPECT_EQ(DateTimeToStr(Date(2004, 3, 7, 0, 30)), "3/7/2004 12:30:00 AM");
    EXPECT_EQ(DateTimeToStr(Date(1, 1, 1)), "1/1/0001");
    EXPECT_EQ(DateTimeToStr(Date(9999, 12, 31, 23, 59, 59)), "12/31/9999 11:59:59 PM");
    EXPECT_EQ(DateTimeToStr(Date(1850, 7, 4, 6, 15)), "7/4/1850 6:15:00 AM");
    // Before 30 December 1899: the whole days count back, the fraction is
    // the time of day.
    EXPECT_EQ(DateTimeToStr(-1.25), "12/29/1899 6:00:00 AM");
    // The first two values are the days just outside the calendar: 31 December 9999 is 2958465 and
    // 1 January 0001 is -693593. Values out of range, infinite or not a number give an empty text
    // instead of an exception.
    for (double bad : {2958466.0, -693594.0, 1e300, -1e300, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(DateTimeToStr(bad), "") << bad;
        EXPECT_EQ(FormatDateTime("dddd, mmmm d, yyyy", bad), "") << bad;
    }
    struct Row {
        // The letters mm mean minutes after an hour and the month elsewhere, while nn always means
        // minutes. With ampm the hour runs to 12. Letters match in either case, and quoted ones
        // are copied literally.
        const char* Format;
        const char* Text;
    } rows[] = {
        {"dddd, mmmm d, yyyy h:nn:ss ampm", "Sunday, March 7, 2004 2:05:09 PM"},
        {"hh:mm", "14:05"},
        {"h:mm ampm", "2:05 PM"},
        {"mm/dd/yy", "03/07/04"},
        {"ddd mmm d 'at' hh:nn:ss.zzz", "Sun Mar 7 at 14:05:09.000"},
        {"\"mm\" m", "mm 3"},
        {"ddddd", "3/7/2004"},
        {"dddddd", "Sunday, March 7, 2004"},
        {"YYYY-MM-DD", "2004-03-07"},
        {"c", "3/7/2004 2:05:09 PM"},
    };
    for (const Row& r : rows) EXPECT_EQ(FormatDateTime(r.Format, march7), r.Text) << r.Format;
    const TFormatSettings s = GetFormatSettings();
    EXPECT_EQ(FormatDateTime(s.LongDateFormat + " " + s.LongTimeFormat, Date(2026, 12, 17, 9, 3, 7)),
              "Thursday, December 17, 2026 9:03:07 AM");
    // A single z prints the milliseconds without leading zeros, unlike zzz in the table above.
    EXPECT_EQ(FormatDateTime("z", Date(2004, 3, 7, 1, 2, 3, 45)), "45");
}

}  // namespace

TEST(FormatText, FormatFloatPatternsOfThePages) {
    CheckFormatFloat();
    // Values that are no number print fixed texts.
    EXPECT_EQ(FormatFloat("##0.00%", std::nan("")), "NAN");
    EXPECT_EQ(FormatFloat("###,##0", std::numeric_limits<double>::infinity()), "INF");
    EXPECT_EQ(FormatFloat("###,##0", -std::numeric_limits<double>::infinity()), "-INF");
    // The value is finite, but multiplying it by 100 for the percent sign overflows to infinity.
    EXPECT_EQ(FormatFloat("##0%", 1e308), "INF");
    // Sections and exponents are refused, naming the pattern.
    for (const char* pattern : {"#,##0;(#,##0)", "0.00E+00", "0e-0"}) {
        // The failure line is reached only when nothing was thrown. The exception has to contain
        // the pattern so that its source can be found.
        try {
            FormatFloat(pattern, 1.0);
            ADD_FAILURE() << pattern;
        } catch (const EConvertError& e) {
            EXPECT_NE(std::string(e.what()).find(pattern), std::string::npos) << e.what();
        }
        // The explicit type selects the integer overload, which must refuse the same patterns.
        EXPECT_THROW(FormatFloat(pattern, int64_t{1}), EConvertError);
    }
}

TEST(FormatText, DateAndTimeTexts) { CheckDateTimes(); }

// The settings are shared by all formatting calls, so the saved copy is put back before the test
// ends.
TEST(FormatText, SettingsReachEveryText) {
    const TFormatSettings saved = GetFormatSettings();
    TFormatSettings s = saved;
    // Patterns keep using the comma and point as symbols; only the printed characters change. In
    // the same way the slash in d/m/yyyy prints as the date separator, giving 7-3-2004.
    s.ThousandSeparator = '.';
    s.DecimalSeparator = ',';
    s.DateSeparator = '-';
    s.ShortDateFormat = "d/m/yyyy";
    s.LongTimeFormat = "hh:nn:ss";
    SetFormatSettings(s);
    EXPECT_EQ(FormatFloat("#,##0.00", 1234.5), "1.234,50");
    EXPECT_EQ(DateTimeToStr(38053.586909722), "7-3-2004 14:05:09");
    SetFormatSettings(saved);
    EXPECT_EQ(FormatFloat("#,##0.00", 1234.5), "1,234.50");
}

// A day the target month lacks becomes that month's last day: 31 March 2004 less one month is 29
// February, but 28 February in 2003. Steps may cross years, as 25 months back from January 2004 is
// December 2001.
TEST(FormatText, IncMonthKeepsTheDayWhereTheMonthHasIt) {
    struct Row {
        int Y, M, D, Months, WantY, WantM, WantD;
    } rows[] = {
        {2004, 3, 31, -1, 2004, 2, 29}, {2003, 3, 31, -1, 2003, 2, 28}, {2004, 1, 15, 13, 2005, 2, 15},
        {2004, 1, 31, 1, 2004, 2, 29},  {2004, 2, 29, -12, 2003, 2, 28}, {2004, 5, 31, 0, 2004, 5, 31},
        {2004, 1, 10, -25, 2001, 12, 10}, {1899, 12, 30, -1, 1899, 11, 30}, {1, 2, 28, -1, 1, 1, 28},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.Y) + "-" + std::to_string(r.M) + "-" + std::to_string(r.D) + " " +
                     std::to_string(r.Months));
        int y, m, d, h, n, s, ms;
        // The time 13:45:07.250 is added to each date to check that it survives the step, also for
        // dates before 30 December 1899, whose values are negative.
        DecodeDateTime(IncMonth(Date(r.Y, r.M, r.D, 13, 45, 7, 250), r.Months), y, m, d, h, n, s, ms);
        EXPECT_EQ(std::vector<int>({y, m, d, h, n, s, ms}), std::vector<int>({r.WantY, r.WantM, r.WantD, 13, 45, 7, 250}));
    }
    // A result outside the years 1 to 9999 raises instead of being clamped.
    EXPECT_THROW(IncMonth(Date(9999, 12, 1), 1), EConvertError);
    EXPECT_THROW(IncMonth(Date(1, 1, 1), -1), EConvertError);
    EXPECT_THROW(IncMonth(std::nan(""), 1), EConvertError);
    // The largest step checks that adding the months raises an error and does not wrap round to a
    // valid date.
    EXPECT_THROW(IncMonth(Date(2004, 1, 1), std::numeric_limits<int32_t>::max()), EConvertError);
}

// The texts do not follow the process's locale: the same tables under a
// German one and a French number locale. A locale the machine lacks is made
// with localedef into a temporary folder; without localedef it is skipped.
TEST(FormatText, SameTextsUnderOtherLocales) {
    qntest::TempDir dir;
    int ran = 0;
    for (const char* name : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        SCOPED_TRACE(name);
        if (std::setlocale(LC_ALL, name) == nullptr && qntest::HaveTool("localedef")) {
            const std::string n = name;
            // The first five characters, such as de_DE, name the locale source. The outcome is not
            // checked here, because the setlocale call below decides whether the locale can be
            // used.
            qntest::Run("localedef -i " + n.substr(0, 5) + " -f UTF-8 " + qntest::ShellQuote(dir.File(n)));
            // Makes the C library look for locales in the temporary folder.
            setenv("LOCPATH", dir.Path().c_str(), 1);
        }
        const bool numericOnly = std::string(name) == "fr_FR.UTF-8";
        if (std::setlocale(numericOnly ? LC_NUMERIC : LC_ALL, name) == nullptr) {
            std::printf("locale %s is not on this machine: skipped\n", name);
            continue;
        }
        try {
            // The C++ global locale is changed as well, since streams follow it and not only
            // setlocale. The constructor throws for a name the library does not support; the
            // tables then run with just the C locale changed.
            std::locale::global(std::locale(name));
        } catch (const std::runtime_error&) {
        }
        ++ran;
        CheckFormatFloat();
        CheckDateTimes();
        // Both locales are reset after each round, so neither the next name nor later tests start
        // from a changed one.
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
    }
    unsetenv("LOCPATH");
    // The C locale exists everywhere, so at least one round must have run even where the others
    // were skipped.
    EXPECT_GE(ran, 1);
}
