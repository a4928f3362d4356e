// Number and date texts: FormatFloat's patterns, the date-and-time texts,
// the calendar month step and the settings they are written with. The
// settings are fixed (English, United States) and never read from the
// process's locale, and nothing here formats through the C library's
// locale-dependent routines: the texts are the same under any LANG.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/Types.h"

struct TFormatSettings {
    char ThousandSeparator = ',';
    char DecimalSeparator = '.';
    char DateSeparator = '/';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "m/d/yyyy";
    std::string LongDateFormat = "dddd, mmmm d, yyyy";
    std::string LongTimeFormat = "h:nn:ss ampm";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
    std::array<std::string, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 12> LongMonthNames{"January", "February", "March",     "April",   "May",      "June",
                                               "July",    "August",   "September", "October", "November", "December"};
    // Sunday first.
    std::array<std::string, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::array<std::string, 7> LongDayNames{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
};

// The settings of the process: the defaults above until SetFormatSettings.
TFormatSettings GetFormatSettings();
// For tests.
void SetFormatSettings(const TFormatSettings& Settings);

// The value written after Pattern: "0" a digit always written, "#" a digit
// written when significant, "," left of the point groups the integer part by
// three, "." the decimal point (the "0" and "#" after it count the decimals;
// zeros of trailing "#" decimals are dropped, the point with them), "%"
// multiplies by 100 and is written in place; quoted text and any other
// character are copied. Rounding is half away from zero, of the value
// rounded first to 15 significant digits. A value that rounds to zero has no
// "-"; NaN and the infinities give "NAN", "INF" and "-INF". A pattern with
// sections (";") or an exponent ("E+", "E-") raises EConvertError naming it.
std::string FormatFloat(const std::string& Pattern, double Value);
// The same, exact over the whole range of Value.
std::string FormatFloat(const std::string& Pattern, int64_t Value);

// Format's specifiers: c (the short date, and the long time unless the time
// is midnight), d dd ddd dddd ddddd dddddd, m mm mmm mmmm (minutes right
// after an hour), yy yyyy, h hh, n nn, s ss, z zzz, ampm (h then counts 1 to
// 12), "/" and ":" (the separators), text in double or single quotes; upper
// and lower case alike. A value outside 1 January 1 to 31 December 9999, or
// NaN, gives the empty text.
std::string FormatDateTime(const std::string& Format, TDateTime Value);
// FormatDateTime("c", Value).
std::string DateTimeToStr(TDateTime Value);

// Value moved by Months calendar months (either way): the same day of the
// month, or the month's last day when it is shorter, and the same time of
// day. Raises EConvertError when the result falls outside years 1 to 9999.
TDateTime IncMonth(TDateTime Value, int32_t Months = 1);
