/*
 * Turns numbers and dates into text after a pattern, and moves dates by calendar months.
 * FormatFloat parses its pattern into a TNumberPattern, rounds the value into the digit strings of
 * a TDecimal, and lets WriteNumber join the two. FormatDateTime splits the value into TDateParts
 * and walks the format in AppendDateTime, which calls itself for formats held in the settings.
 * Those settings are the shared state: a mutex guards them and callers get a copy, so a date text
 * under way keeps the set it started with.
 */
#include "platform/FormatText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/Exceptions.h"
#include "platform/Time.h"

namespace {

// A local static is built on first use, so the lock and the settings are ready even when another
// file's static initialiser formats something.
std::mutex& SettingsLock() {
    static std::mutex lock;
    return lock;
}

TFormatSettings& Settings() {
    static TFormatSettings settings;
    return settings;
}

// ---- FormatFloat ----

// What a pattern asks for.
struct TNumberPattern {
    std::string Prefix;  // the text before the first digit
    std::string Suffix;  // the text after the digits (and "%" where it stood)
    int IntZeros = 0;    // integer digits always written
    int Decimals = 0;
    int MinDecimals = 0;  // decimals always written
    bool Grouping = false;
    bool Percent = false;
};

[[noreturn]] void RefusePattern(const std::string& Pattern, const char* Why) {
    throw EConvertError("Format pattern \"" + Pattern + "\" " + Why);
}

// Reads the pattern once from left to right. "#,##0.0#" has four integer places with the first "0"
// at index 3, so IntZeros is 1; it also gives Grouping, Decimals 2 and MinDecimals 1.
TNumberPattern ParsePattern(const std::string& Pattern) {
    TNumberPattern p;
    bool seenDigit = false, afterPoint = false;
    int intDigits = 0, firstZero = -1;
    // Literal text belongs to the prefix until the first digit place is seen, and to the suffix
    // from then on.
    auto text = [&](const std::string& S) { (seenDigit ? p.Suffix : p.Prefix) += S; };
    for (size_t i = 0; i < Pattern.size(); ++i) {
        const char c = Pattern[i];
        switch (c) {
            case '0':
            case '#':
                seenDigit = true;
                if (afterPoint) {
                    ++p.Decimals;
                    // A "0" makes the decimals before it fixed too: ".#0" gives MinDecimals 2.
                    if (c == '0') p.MinDecimals = p.Decimals;
                } else {
                    if (c == '0' && firstZero < 0) firstZero = intDigits;
                    ++intDigits;
                }
                break;
            case '.':
                afterPoint = true;
                break;
            case ',':
                if (!afterPoint) p.Grouping = true;
                break;
            case '%':
                p.Percent = true;
                text("%");
                break;
            case ';':
                RefusePattern(Pattern, "has sections, which are not supported");
            case 'E':
            case 'e':
                // Only an "E" with a sign after it counts as an exponent; any other is copied as a
                // letter.
                if (i + 1 < Pattern.size() && (Pattern[i + 1] == '+' || Pattern[i + 1] == '-'))
                    RefusePattern(Pattern, "has an exponent, which is not supported");
                text(std::string(1, c));
                break;
            case '"':
            case '\'': {
                const size_t end = Pattern.find(c, i + 1);
                text(Pattern.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1));
                // Stops on the closing quote, which the loop's own step then passes. Without a
                // closing quote the rest of the pattern is literal and the loop ends.
                i = end == std::string::npos ? Pattern.size() : end;
                break;
            }
            default:
                text(std::string(1, c));
        }
    }
    // Every integer place from the first "0" onwards is always written: "#0##" has four places and
    // its first "0" at index 1, so three digits.
    p.IntZeros = firstZero < 0 ? 0 : intDigits - firstZero;
    return p;
}

// A number as decimal digits: the integer part without leading zeros, and
// exactly the pattern's decimals.
struct TDecimal {
    bool Negative = false;
    std::string Int;
    std::string Frac;
};

// Value rounded to 15 significant digits, then to Decimals places, halves
// away from zero, on the decimal digits.
TDecimal DecimalOf(double Value, int Decimals) {
    TDecimal d;
    d.Negative = std::signbit(Value);
    char buf[64];
    // One digit before the point and 14 after it make the 15 significant digits. This first
    // rounding turns the binary value just below 2.675 back into 267500000000000, so two decimals
    // give 2.68 and not 2.67.
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(Value), std::chars_format::scientific, 14);
    const std::string s(buf, r.ptr);  // d.dddddddddddddde[+-]xx
    std::string digits = s.substr(0, 1) + s.substr(2, 14);
    int pointAt = std::atoi(s.c_str() + s.find('e') + 1) + 1;  // digits before the point
    if (Value == 0) pointAt = 1;
    const int keep = pointAt + Decimals;  // digits of `digits` that stay
    // The first digit lies beyond even the rounding place, so the value becomes zero: 0.00123 to
    // one decimal has pointAt -2 and keep -1.
    if (keep < 0) {
        digits.clear();
    } else if (keep < int(digits.size())) {
        // When keep is 0 the first digit itself decides: 0.07 to one decimal keeps no digits,
        // rounds up on the 7, and the inserted "1" becomes 0.1.
        const bool up = digits[size_t(keep)] >= '5';
        digits.resize(size_t(keep));
        if (up) {
            int i = keep - 1;
            for (; i >= 0 && digits[size_t(i)] == '9'; --i) digits[size_t(i)] = '0';
            if (i >= 0) {
                ++digits[size_t(i)];
            } else {
                // The carry ran past the first digit, so the number grows by one place: 9.96 to
                // one decimal goes from "99" to "00" to "100", and pointAt moves from 1 to 2,
                // giving 10.0.
                digits.insert(digits.begin(), '1');
                ++pointAt;
            }
        }
    }
    // Place the digits around the point.
    std::string all;
    if (pointAt <= 0) {
        // A pointAt of zero or less means that many zeros stand between the point and the first
        // digit: two for 0.00123.
        all.assign(size_t(-pointAt), '0');
        all += digits;
        pointAt = 0;
    } else {
        all = digits;
    }
    // Fills the places that the 15 digits do not reach, in large numbers and in long decimals, so
    // both substr calls below find their full length.
    if (int(all.size()) < pointAt + Decimals) all.resize(size_t(pointAt + Decimals), '0');
    d.Int = all.substr(0, size_t(pointAt));
    d.Frac = all.substr(size_t(pointAt), size_t(Decimals));
    return d;
}

TDecimal DecimalOf(int64_t Value, int Decimals, bool Percent) {
    TDecimal d;
    d.Negative = Value < 0;
    // Negating as unsigned is defined for the lowest int64_t too, whose magnitude of
    // 9223372036854775808 does not fit the signed type.
    const uint64_t magnitude = d.Negative ? 0 - uint64_t(Value) : uint64_t(Value);
    d.Int = std::to_string(magnitude);
    // Appending two digits multiplies by 100 with no overflow; zero is left as a single "0".
    if (Percent && magnitude != 0) d.Int += "00";
    d.Frac.assign(size_t(Decimals), '0');
    return d;
}

std::string WriteNumber(const TNumberPattern& P, TDecimal D) {
    const TFormatSettings settings = GetFormatSettings();
    // Leading zeros are dropped here, so that only the pattern decides on them: 0.5 is ".5" under
    // "#.0" and "0.5" under "0.0".
    size_t lead = D.Int.find_first_not_of('0');
    std::string integer = lead == std::string::npos ? std::string() : D.Int.substr(lead);
    // Judged on the rounded digits before any padding, so that -0.004 under "0.00" gives "0.00"
    // without a sign.
    const bool zero = integer.empty() && D.Frac.find_first_not_of('0') == std::string::npos;
    // Padding comes before grouping so that the added zeros are grouped too: 12 under "0,000"
    // becomes "0012", then "0,012". Grouping works from the right, which keeps the positions still
    // to come valid.
    if (int(integer.size()) < P.IntZeros) integer.insert(0, size_t(P.IntZeros) - integer.size(), '0');
    if (P.Grouping)
        for (size_t at = integer.size(); at > 3; at -= 3) integer.insert(at - 3, 1, settings.ThousandSeparator);
    std::string frac = D.Frac;
    while (int(frac.size()) > P.MinDecimals && frac.back() == '0') frac.pop_back();
    std::string out = P.Prefix;
    if (D.Negative && !zero) out += '-';
    out += integer;
    if (!frac.empty()) {
        out += settings.DecimalSeparator;
        out += frac;
    }
    return out + P.Suffix;
}

// ---- FormatDateTime ----

struct TDateParts {
    int Year, Month, Day, Hour, Minute, Second, MSec, DayOfWeek;
};

// Answers false for NaN and for a value the conversion refuses, which FormatDateTime turns into
// the empty text.
bool PartsOf(TDateTime Value, TDateParts& P) {
    if (std::isnan(Value)) return false;
    SYSTEMTIME st;
    if (!DateTimeToSystemTime(Value, st)) return false;
    P = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, st.wDayOfWeek};
    return true;
}

std::string Padded(int Value, int Width) {
    std::string s = std::to_string(Value);
    if (int(s.size()) < Width) s.insert(0, size_t(Width) - s.size(), '0');
    return s;
}

// Changes ASCII letters only, so the locale has no say and other bytes pass through unchanged.
char Upper(char C) { return C >= 'a' && C <= 'z' ? char(C - 32) : C; }

bool IsAmPmAt(const std::string& F, size_t I) {
    if (I + 4 > F.size()) return false;
    for (size_t k = 0; k < 4; ++k)
        if (Upper(F[I + k]) != "AMPM"[k]) return false;
    return true;
}

// Whether an "ampm" follows position From, outside quotes.
bool AmPmFollows(const std::string& F, size_t From) {
    for (size_t i = From; i < F.size(); ++i) {
        if (F[i] == '"' || F[i] == '\'') {
            const size_t end = F.find(F[i], i + 1);
            // An unclosed quote makes all the rest literal, so no marker can follow.
            if (end == std::string::npos) return false;
            i = end;
        } else if (IsAmPmAt(F, i)) {
            return true;
        }
    }
    return false;
}

// Appends F to Out token by token, a run of one letter in either case being one token. "h:nn:ss
// ampm" at 15:04:05 finds the marker ahead, turns 15 into 3 and gives "3:04:05 PM". Depth rises
// with each format taken from the settings; without the limit, a short date format containing "c"
// would recurse without end.
void AppendDateTime(std::string& Out, const std::string& F, const TDateParts& P, const TFormatSettings& S,
                    int Depth) {
    if (Depth > 2) return;  // settings whose formats name one another
    char last = 0;
    size_t i = 0;
    while (i < F.size()) {
        const char c = F[i];
        char token = Upper(c);
        size_t count = 1;
        if (token >= 'A' && token <= 'Z') {
            while (i + count < F.size() && Upper(F[i + count]) == token) ++count;
            // Only letter tokens change last, so the colon in "h:mm" does not hide the hour and
            // "mm" means minutes. It is then recorded as "N", so a further "m" is a month again.
            if (token == 'M' && last == 'H') token = 'N';
            last = token;
        }
        switch (token) {
            case 'Y':
                Out += count <= 2 ? Padded(P.Year % 100, 2) : Padded(P.Year, 4);
                break;
            case 'M':
                if (count <= 2) Out += Padded(P.Month, int(count));
                else Out += count == 3 ? S.ShortMonthNames[size_t(P.Month - 1)] : S.LongMonthNames[size_t(P.Month - 1)];
                break;
            case 'D':
                if (count <= 2) Out += Padded(P.Day, int(count));
                else if (count == 3) Out += S.ShortDayNames[size_t(P.DayOfWeek)];
                else if (count == 4) Out += S.LongDayNames[size_t(P.DayOfWeek)];
                else AppendDateTime(Out, count == 5 ? S.ShortDateFormat : S.LongDateFormat, P, S, Depth + 1);
                break;
            case 'H': {
                int hour = P.Hour;
                // The search covers this format string alone, from the hour onwards. Hour 0
                // becomes 12 and 13 becomes 1.
                if (AmPmFollows(F, i + count)) {
                    hour %= 12;
                    if (hour == 0) hour = 12;
                }
                Out += Padded(hour, count >= 2 ? 2 : 1);
                break;
            }
            case 'N':
                Out += Padded(P.Minute, count >= 2 ? 2 : 1);
                break;
            case 'S':
                Out += Padded(P.Second, count >= 2 ? 2 : 1);
                break;
            case 'Z':
                Out += Padded(P.MSec, count >= 2 ? 3 : 1);
                break;
            case 'C':
                AppendDateTime(Out, S.ShortDateFormat, P, S, Depth + 1);
                if (P.Hour != 0 || P.Minute != 0 || P.Second != 0 || P.MSec != 0) {
                    Out += ' ';
                    AppendDateTime(Out, S.LongTimeFormat, P, S, Depth + 1);
                }
                // Each "c" of a run is handled by itself, so the letters counted above are given
                // back.
                count = 1;
                break;
            case 'A':
                if (IsAmPmAt(F, i)) {
                    Out += P.Hour < 12 ? S.TimeAMString : S.TimePMString;
                    // The run counted only the "a"; the step must cover the whole marker, or its
                    // "m" would be read as a month.
                    count = 4;
                } else {
                    Out.append(F, i, count);
                }
                break;
            case '/':
                Out += S.DateSeparator;
                break;
            case ':':
                Out += S.TimeSeparator;
                break;
            case '"':
            case '\'': {
                const size_t end = F.find(c, i + 1);
                Out += F.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
                // Covers both quotes and the text between them, or everything left when the quote
                // is not closed: for "'at' h" it is 4.
                count = (end == std::string::npos ? F.size() : end + 1) - i;
                break;
            }
            default:
                Out.append(F, i, count);
        }
        i += count;
    }
}

}  // namespace

TFormatSettings GetFormatSettings() {
    std::lock_guard<std::mutex> lock(SettingsLock());
    return Settings();
}

void SetFormatSettings(const TFormatSettings& Value) {
    std::lock_guard<std::mutex> lock(SettingsLock());
    Settings() = Value;
}

std::string FormatFloat(const std::string& Pattern, double Value) {
    // Parsed before the value is looked at, so an unsupported pattern raises even for NaN.
    const TNumberPattern p = ParsePattern(Pattern);
    if (std::isnan(Value)) return "NAN";
    if (std::isinf(Value)) return Value > 0 ? "INF" : "-INF";
    if (p.Percent) Value *= 100;
    // The multiplication can overflow: 1e307 as a percentage is beyond the range of a double.
    if (std::isinf(Value)) return Value > 0 ? "INF" : "-INF";
    return WriteNumber(p, DecimalOf(Value, p.Decimals));
}

// The value never passes through a double, which cannot hold every integer above 2^53.
std::string FormatFloat(const std::string& Pattern, int64_t Value) {
    const TNumberPattern p = ParsePattern(Pattern);
    return WriteNumber(p, DecimalOf(Value, p.Decimals, p.Percent));
}

std::string FormatDateTime(const std::string& Format, TDateTime Value) {
    TDateParts parts;
    if (!PartsOf(Value, parts)) return std::string();
    std::string out;
    AppendDateTime(out, Format, parts, GetFormatSettings(), 0);
    return out;
}

std::string DateTimeToStr(TDateTime Value) { return FormatDateTime("c", Value); }

TDateTime IncMonth(TDateTime Value, int32_t Months) {
    int y, m, d, h, n, s, ms;
    DecodeDateTime(Value, y, m, d, h, n, s, ms);
    if (y == 0) throw EConvertError("Invalid argument to date encode");
    // Counts months from year 0 in 64 bits, so no int32_t step can overflow. 31 January 2024 plus
    // 1 is 24289, which gives year 2024 and month 2, and the day is cut from 31 to 29.
    const int64_t total = int64_t(y) * 12 + (m - 1) + Months;
    // Rounds down for negative totals as well, where plain division would round towards zero and
    // put the month outside 1 to 12.
    const int64_t year = total >= 0 ? total / 12 : -((-total + 11) / 12);
    const int month = int(total - year * 12) + 1;
    TDateTime result = 0;
    // The year is tested first, so DaysInMonth and the encoder see only years 1 to 9999.
    if (year < 1 || year > 9999 ||
        !TryEncodeDateTime(int(year), month, std::min(d, DaysInMonth(int(year), month)), h, n, s, ms, result))
        throw EConvertError("Invalid argument to date encode");
    return result;
}
