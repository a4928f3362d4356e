// Folder listings as FTP servers send them: LIST in the Unix and the DOS
// forms, and MLSD.
#include <cstring>

#include "session/WinFTP.h"

namespace {

// Turns the text of an FTP folder listing into file descriptions, one line at a time. Feed gathers
// bytes into FLine up to a line end, and Line then hands the text to the MLSD parser or to the
// Unix and DOS ones, which answer false for a line to be skipped. FLine and FSkipping carry an
// unfinished line from one Feed to the next, so pieces may break anywhere. End has to follow the
// last Feed, or a last line without its line end is lost.
constexpr size_t kMaxLine = 64 * 1024;
constexpr size_t kMaxName = 260;

// Digits only and within 64 bits, else 0.
uint64_t Number(std::string_view S) {
    if (S.empty()) return 0;
    uint64_t v = 0;
    for (char c : S) {
        if (c < '0' || c > '9') return 0;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so v never wraps: after 1844674407370955161 a final 5 just
        // fits 64 bits, while a final 6 makes the answer 0.
        if (v > (UINT64_MAX - d) / 10) return 0;
        v = v * 10 + d;
    }
    return v;
}

bool SmallNumber(std::string_view S, int& Value) {
    // Four digits at most keep the value within 9999, so the int cannot overflow. On false, Value
    // may hold a partial number and must not be used.
    if (S.empty() || S.size() > 4) return false;
    Value = 0;
    for (char c : S) {
        if (c < '0' || c > '9') return false;
        Value = Value * 10 + (c - '0');
    }
    return true;
}

// Answers 1 to 12, or 0 when the word is no month; setting bit 0x20 makes the comparison ignore
// case.
int Month(std::string_view S) {
    static const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    if (S.size() != 3) return 0;
    for (int i = 0; i < 12; ++i) {
        bool same = true;
        for (int j = 0; j < 3; ++j)
            if ((S[j] | 0x20) != names[i][j]) same = false;
        if (same) return i + 1;
    }
    return 0;
}

FILETIME Stamp(int Year, int Mon, int Day, int Hour, int Minute, int Second) {
    SYSTEMTIME st;
    st.wYear = static_cast<uint16_t>(Year);
    st.wMonth = static_cast<uint16_t>(Mon);
    st.wDay = static_cast<uint16_t>(Day);
    st.wHour = static_cast<uint16_t>(Hour);
    st.wMinute = static_cast<uint16_t>(Minute);
    st.wSecond = static_cast<uint16_t>(Second);
    FILETIME ft;
    // Fields are not all range-checked by the parsers, so a date the conversion refuses gives an
    // empty time and the entry itself is kept.
    if (!SystemTimeToFileTime(st, ft)) return FILETIME{};
    return ft;
}

// Splits the size into 32-bit halves: 5368709120 bytes become high 1 and low 1073741824.
void SetSize(TFileDescription& D, uint64_t Size) {
    D.nFileSizeHigh = static_cast<uint32_t>(Size >> 32);
    D.nFileSizeLow = static_cast<uint32_t>(Size);
}

// A listing line yields a single time here, so all three stamps share it.
void SetTimes(TFileDescription& D, const FILETIME& Ft) {
    D.ftCreationTime = Ft;
    D.ftLastAccessTime = Ft;
    D.ftLastWriteTime = Ft;
}

bool SetName(TFileDescription& D, std::string_view Name) {
    if (Name.empty() || Name == "." || Name == "..") return false;
    D.RealName.assign(Name.substr(0, kMaxName));
    return true;
}

// End lets a caller go back to the original line for the file name, whose inner blanks splitting
// into words would lose.
struct TToken {
    std::string_view Text;
    size_t End;  // just past the token in the line
};

// The first Count blank-separated words of Line.
std::vector<TToken> Words(std::string_view Line, size_t Count) {
    std::vector<TToken> out;
    size_t i = 0;
    while (out.size() < Count) {
        while (i < Line.size() && (Line[i] == ' ' || Line[i] == '\t')) ++i;
        if (i >= Line.size()) break;
        const size_t start = i;
        while (i < Line.size() && Line[i] != ' ' && Line[i] != '\t') ++i;
        out.push_back({Line.substr(start, i - start), i});
    }
    return out;
}

// The rest of Line after the word ending at End and one run of blanks.
std::string_view Rest(std::string_view Line, size_t End) {
    while (End < Line.size() && (Line[End] == ' ' || Line[End] == '\t')) ++End;
    return Line.substr(End);
}

// "-rw-r--r-- 1 owner group 1234 Dec 18 00:00 name" (also "Dec 18 2025",
// and without the group column).
bool ParseUnix(std::string_view Line, TFileDescription& D) {
    const char kind = Line.empty() ? 0 : Line[0];
    // strchr also finds the terminating zero of its string, so kind 0 needs its own test.
    if (std::strchr("-dlbcps", kind) == nullptr || kind == 0) return false;
    const auto w = Words(Line, 9);
    // Searches for the month, day and time columns instead of counting on fixed places: with a
    // group column the month is word 5, without one word 4. Starting at 3 also ensures that w[m -
    // 1], the size, exists.
    for (size_t m = 3; m + 2 < w.size(); ++m) {
        const int mon = Month(w[m].Text);
        int day = 0;
        if (mon == 0 || !SmallNumber(w[m + 1].Text, day) || day < 1 || day > 31) continue;
        const std::string_view when = w[m + 2].Text;
        int year = 0, hour = 0, minute = 0;
        const size_t colon = when.find(':');
        // Without a colon the column is a year, and the time of day stays 00:00.
        if (colon == std::string_view::npos) {
            if (!SmallNumber(when, year)) continue;
        } else {
            if (!SmallNumber(when.substr(0, colon), hour) || !SmallNumber(when.substr(colon + 1), minute)) continue;
            int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
            DecodeDateTime(NowUTC(), y, mo, d, h, mi, s, ms);
            // The line gives no year. In March 2026, "May" is more than one month ahead and
            // becomes 2025, while "Apr" stays 2026.
            year = (mon > mo + 1) ? y - 1 : y;  // a recent date: this year or the last
        }
        std::string_view name = Rest(Line, w[m + 2].End);
        if (kind == 'l') {
            // A link is listed as "name -> target"; the entry keeps the name alone and counts as a
            // normal file.
            const size_t arrow = name.find(" -> ");
            if (arrow != std::string_view::npos) name = name.substr(0, arrow);
        }
        if (!SetName(D, name)) return false;
        D.dwFileAttributes = kind == 'd' ? FTP_ATTRIBUTE_DIRECTORY : FTP_ATTRIBUTE_NORMAL;
        SetSize(D, kind == 'd' ? 0 : Number(w[m - 1].Text));
        SetTimes(D, Stamp(year, mon, day, hour, minute, 0));
        return true;
    }
    return false;
}

// "12-18-26  09:15PM       <DIR>          name" or "... 1234 name".
bool ParseDos(std::string_view Line, TFileDescription& D) {
    const auto w = Words(Line, 3);
    if (w.size() < 3) return false;
    const std::string_view date = w[0].Text, time = w[1].Text;
    int mon = 0, day = 0, year = 0, hour = 0, minute = 0;
    if (date.size() < 8 || (date[2] != '-' && date[2] != '/') || date[5] != date[2]) return false;
    if (!SmallNumber(date.substr(0, 2), mon) || !SmallNumber(date.substr(3, 2), day) ||
        !SmallNumber(date.substr(6), year))
        return false;
    // Two-digit years pivot at 70: 69 becomes 2069 and 70 becomes 1970. Four-digit years pass
    // unchanged.
    if (year < 100) year += year < 70 ? 2000 : 1900;
    const size_t colon = time.find(':');
    if (colon == std::string_view::npos || time.size() < colon + 3) return false;
    if (!SmallNumber(time.substr(0, colon), hour) || !SmallNumber(time.substr(colon + 1, 2), minute)) return false;
    const std::string_view half = time.substr(colon + 3);
    if (half == "PM" || half == "pm") {
        // 09:15PM becomes 21:15, and 12:15PM stays 12:15. A time with no AM or PM suffix is taken
        // as 24-hour.
        if (hour < 12) hour += 12;
    } else if ((half == "AM" || half == "am") && hour == 12) {
        hour = 0;
    }
    const bool folder = w[2].Text == "<DIR>";
    if (!SetName(D, Rest(Line, w[2].End))) return false;
    D.dwFileAttributes = folder ? FTP_ATTRIBUTE_DIRECTORY : FTP_ATTRIBUTE_NORMAL;
    SetSize(D, folder ? 0 : Number(w[2].Text));
    SetTimes(D, Stamp(year, mon, day, hour, minute, 0));
    return true;
}

// "type=file;size=1234;modify=20261218001500; name"
bool ParseMlsd(std::string_view Line, TFileDescription& D) {
    const size_t space = Line.find(' ');
    // The first blank ends the facts, and everything after it is the name, further blanks
    // included.
    if (space == std::string_view::npos) return false;
    std::string_view facts = Line.substr(0, space);
    bool folder = false, known = false;
    uint64_t size = 0;
    FILETIME modified;
    while (!facts.empty()) {
        const size_t semi = facts.find(';');
        const std::string_view fact = facts.substr(0, semi);
        // A last fact without its semicolon is still read; emptying facts then ends the loop.
        facts = semi == std::string_view::npos ? std::string_view() : facts.substr(semi + 1);
        const size_t eq = fact.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key(fact.substr(0, eq));
        for (char& c : key) c = static_cast<char>(c | 0x20);
        const std::string_view value = fact.substr(eq + 1);
        if (key == "type") {
            std::string v(value);
            for (char& c : v) c = static_cast<char>(c | 0x20);
            // These stand for the listed folder itself and its parent, not for entries in it.
            if (v == "cdir" || v == "pdir") return false;
            folder = v == "dir";
            known = true;
        } else if (key == "size") {
            size = Number(value);
        } else if (key == "modify" && value.size() >= 14) {
            int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
            if (SmallNumber(value.substr(0, 4), y) && SmallNumber(value.substr(4, 2), mo) &&
                SmallNumber(value.substr(6, 2), d) && SmallNumber(value.substr(8, 2), h) &&
                SmallNumber(value.substr(10, 2), mi) && SmallNumber(value.substr(12, 2), s))
                modified = Stamp(y, mo, d, h, mi, s);
        }
    }
    // A line without a type fact is refused, since file and folder could not be told apart.
    if (!known || !SetName(D, Line.substr(space + 1))) return false;
    D.dwFileAttributes = folder ? FTP_ATTRIBUTE_DIRECTORY : FTP_ATTRIBUTE_NORMAL;
    SetSize(D, folder ? 0 : size);
    SetTimes(D, modified);
    return true;
}

}  // namespace

void TFtpListingParser::Feed(const char* Data, size_t Size) {
    for (size_t i = 0; i < Size;) {
        const void* nl = std::memchr(Data + i, '\n', Size - i);
        const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - Data) : Size;
        if (!FSkipping) {
            // Checked before appending, so FLine never outgrows the bound however the text is cut
            // into pieces. The rest of a longer line is dropped up to its line end, where skipping
            // stops.
            if (FLine.size() + (end - i) > kMaxLine) {
                FSkipping = true;
                FLine.clear();
            } else {
                FLine.append(Data + i, end - i);
            }
        }
        // The unfinished line stays in FLine for the next call.
        if (!nl) break;
        if (!FSkipping) Line();
        FSkipping = false;
        FLine.clear();
        i = end + 1;
    }
}

void TFtpListingParser::End() {
    if (!FSkipping && !FLine.empty()) Line();
    FSkipping = false;
    FLine.clear();
}

void TFtpListingParser::Line() {
    std::string_view line(FLine);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    TFileDescription d;
    // A DOS line starts with a digit, which ParseUnix turns down by its first character before
    // touching d.
    const bool ok = FMlsd ? ParseMlsd(line, d) : (ParseUnix(line, d) || ParseDos(line, d));
    if (ok) Entries.push_back(std::move(d));
}

std::vector<TFileDescription> ParseFtpListing(const std::string& Text, bool Mlsd) {
    TFtpListingParser p(Mlsd);
    p.Feed(Text.data(), Text.size());
    p.End();
    // The move is needed because a member of a local object is not moved on return by itself.
    return std::move(p.Entries);
}
