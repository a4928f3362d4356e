/*
 * Implements a date or time edit field that is changed part by part, and the month calendar that
 * drops down from it. The format settings are split into parts, the editable ones are numbered for
 * the caret, and stepping, typing and picking a day each change one copy of the decoded fields and
 * hand it to UserSet, which validates, stores, repaints and fires OnChange. Assignments from code
 * go through SetDateTime instead, which fires no event. The popup keeps no date of its own: it
 * draws the picker's shown month and reports clicks back through ShowMonth and PickDay. Painting
 * and hit testing share the same rectangle helpers, so a layout change has to be made in those.
 */
#include "ui/DateTimePicker.h"

#include <algorithm>
#include <cctype>

#include "platform/FormatText.h"
#include "platform/Time.h"
#include "ui/Forms.h"
#include "ui/UIInternal.h"
#include "ui/WindowApi.h"

namespace {

constexpr int32_t TextLeft = 4;
constexpr int32_t StepButtonWidth = 15;
// The calendar: a frame of 1 pixel, the title band, the day names (their first
// two letters), a line, the grid.
constexpr int32_t CellWidth = 24, CellHeight = 16, TitleHeight = 22, NamesHeight = 16;
// With these sizes NamesTop is 1 + 22 = 23 and GridTop is 23 + 16 + 1 = 40; the extra pixel leaves
// row 39 free for the line between names and grid.
constexpr int32_t NamesTop = 1 + TitleHeight, GridTop = NamesTop + NamesHeight + 1;
// The 2 is the frame on both sides, so the window is 7 * 24 + 2 = 170 wide and 40 + 6 * 16 + 1 =
// 137 high. Six rows are needed because a month of 31 days can start on a Saturday.
constexpr int32_t CalendarWidth = 7 * CellWidth + 2, CalendarHeight = GridTop + 6 * CellHeight + 1;

// Fills up with zeros but never cuts: 7 with two digits gives "07", 123 stays "123".
std::string Padded(int Value, int32_t Digits) {
    std::string text = std::to_string(Value);
    while (static_cast<int32_t>(text.size()) < Digits) text.insert(text.begin(), '0');
    return text;
}

// The remainder of a negative number is negative in C++, hence the second addition: Wrapped(-1,
// 12) is (-1 + 12) % 12 = 11. Count must not be 0.
int Wrapped(int Value, int Count) { return ((Value % Count) + Count) % Count; }

// 0 Sunday .. 6 Saturday; -1 outside the calendar's range.
int32_t DayOfWeek(TDateTime Day) {
    SYSTEMTIME st;
    return DateTimeToSystemTime(Day, st) ? st.wDayOfWeek : -1;
}

// Midnight of the day, or 0 when there is no such date. 0 is also the real day 30 December 1899,
// so a caller can take it for a failure only where that day cannot occur, as with the first of a
// month.
TDateTime DayOf(int Year, int Month, int Day) {
    TDateTime value = 0;
    return TryEncodeDateTime(Year, Month, Day, 0, 0, 0, 0, value) ? value : 0;
}

// A triangle pointing left or right, rows of 1, 3, 5, 7 and back, centred.
void DrawSideArrow(TCanvas* Canvas, const TRect& Rect, bool Right) {
    const int32_t cx = (Rect.Left + Rect.Right) / 2, cy = (Rect.Top + Rect.Bottom) / 2;
    Canvas->Pen.Color = clBlack;
    // Drawn as four upright strokes of 7, 5, 3 and 1 pixels, from the base to the tip. LineTo
    // leaves out its end point, so the first runs from cy - 3 to cy + 3.
    for (int32_t col = 0; col < 4; ++col) {
        const int32_t x = Right ? cx - 1 + col : cx + 2 - col;
        Canvas->MoveTo(x, cy - 3 + col);
        Canvas->LineTo(x, cy + 4 - col);
    }
}

TRect CalendarPrev() { return {4, 4, 4 + 20, 4 + 16}; }
TRect CalendarNext() { return {CalendarWidth - 4 - 20, 4, CalendarWidth - 4, 4 + 16}; }
TRect CalendarCell(int32_t Row, int32_t Column) {
    const int32_t left = 1 + Column * CellWidth, top = GridTop + Row * CellHeight;
    return {left, top, left + CellWidth, top + CellHeight};
}

}  // namespace

// ---- the drop-down calendar ------------------------------------------------------

class TMonthCalendarPopup : public qnui::TDropDownWindow {
public:
    // The picker is only borrowed. It creates this window and must outlive it, since painting and
    // the mouse handlers go through the pointer.
    explicit TMonthCalendarPopup(TDateTimePicker* Picker) : FPicker(Picker) {}

protected:
    void Paint() override {
        TCanvas* canvas = GetCanvas();
        const TFormatSettings settings = GetFormatSettings();
        const int32_t width = GetClientWidth(), height = GetClientHeight();
        canvas->Brush.Style = bsSolid;
        canvas->Brush.Color = clWindow;
        canvas->FillRect({0, 0, width, height});
        // The title band: the month and year between the two buttons.
        canvas->Brush.Color = clBtnFace;
        canvas->FillRect({1, 1, width - 1, 1 + TitleHeight});
        // The same two rectangles are tested in MouseDown, so what is drawn is what can be
        // clicked.
        for (bool right : {false, true}) {
            const TRect button = right ? CalendarNext() : CalendarPrev();
            DrawFrameControl(canvas, button, DFC_BUTTON, DFCS_BUTTONPUSH);
            DrawSideArrow(canvas, button, right);
        }
        canvas->Font = FPicker->GetFont();
        canvas->Font.Color = clBtnText;
        canvas->Font.Style = fsBold;
        // Text is drawn with a clear brush from here on, so that it does not paint over the band
        // or the highlight beneath it.
        canvas->Brush.Style = bsClear;
        const int32_t month = FPicker->FShownMonth;
        TRect title{CalendarPrev().Right, 1, CalendarNext().Left, 1 + TitleHeight};
        // The clamp keeps the index inside the twelve names whatever month is stored.
        canvas->DrawText(settings.LongMonthNames[std::clamp(month, 1, 12) - 1] + " " +
                             std::to_string(FPicker->FShownYear),
                         title, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        canvas->Font.Style = 0;
        for (int32_t c = 0; c < 7; ++c) {
            TRect cell{1 + c * CellWidth, NamesTop, 1 + (c + 1) * CellWidth, NamesTop + NamesHeight};
            // The columns run from index 0, Sunday, which has to agree with GridFirstDay starting
            // each row on a Sunday.
            canvas->DrawText(settings.ShortDayNames[c].substr(0, 2), cell,
                             DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
        canvas->Pen.Color = clBtnShadow;
        canvas->MoveTo(3, GridTop - 1);
        canvas->LineTo(width - 3, GridTop - 1);
        // The grid: days of the months before and after in grey, the chosen day highlighted.
        const TDateTime first = FPicker->GridFirstDay(), chosen = FPicker->GetDate();
        // 42 cells, six weeks of seven days. A first day of 0 means there is no usable month, and
        // the grid stays empty.
        for (int32_t i = 0; first != 0 && i < 42; ++i) {
            int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
            DecodeDateTime(first + i, y, m, d, h, n, s, ms);
            // The year stays 0 for a day that cannot be decoded, as at the very start of the
            // calendar's range; its cell is left blank while the others are still drawn.
            if (y == 0) continue;
            TRect cell = CalendarCell(i / 7, i % 7);
            // Both sides are whole days, because GetDate drops the time; comparing with the full
            // date and time would miss whenever the time is not midnight.
            const bool picked = first + i == chosen;
            if (picked) {
                canvas->Brush.Style = bsSolid;
                canvas->Brush.Color = clHighlight;
                canvas->FillRect(cell);
                canvas->Brush.Style = bsClear;
            }
            canvas->Font.Color = picked ? clHighlightText : m == month ? clWindowText : clBtnShadow;
            canvas->DrawText(std::to_string(d), cell, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        }
        // The frame comes last, over the edges of everything drawn before, and needs the solid
        // brush back.
        canvas->Brush.Style = bsSolid;
        canvas->Brush.Color = clBlack;
        canvas->FrameRect({0, 0, width, height});
    }
    void MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override {
        TDropDownWindow::MouseDown(Button, Shift, X, Y);
        if (Button != mbLeft) return;
        const auto inside = [&](const TRect& R) { return X >= R.Left && X < R.Right && Y >= R.Top && Y < R.Bottom; };
        // Prev gives -1, Next gives 1, anywhere else 0. Paging changes only the month shown; the
        // picker's value stays until a day is picked.
        const int32_t step = inside(CalendarPrev()) ? -1 : inside(CalendarNext()) ? 1 : 0;
        if (step == 0) return;
        int32_t year = FPicker->FShownYear, month = FPicker->FShownMonth + step;
        // Stepping back from January 2024 gives month 0, which becomes December 2023; stepping on
        // from December gives month 13, which becomes January of the next year.
        if (month < 1) month = 12, --year;
        if (month > 12) month = 1, ++year;
        // At January of year 1 and December of 9999 the outward button does nothing.
        if (year >= 1 && year <= 9999) FPicker->ShowMonth(year, month);
    }
    void MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override {
        TDropDownWindow::MouseUp(Button, Shift, X, Y);
        // The bounds are tested before the divisions below, because integer division rounds toward
        // zero: a point just above or left of the grid would otherwise count as row or column 0.
        if (Button != mbLeft || X < 1 || X >= CalendarWidth - 1 || Y < GridTop || Y >= GridTop + 6 * CellHeight)
            return;
        const TDateTime first = FPicker->GridFirstDay();
        if (first == 0) return;
        int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
        // Row times seven plus column is the offset from the first cell. A release at X 50, Y 60
        // is row (60 - 40) / 16 = 1, column (50 - 1) / 24 = 2, so the day is first + 9. Grey days
        // of the neighbouring months can be picked too.
        DecodeDateTime(first + ((Y - GridTop) / CellHeight) * 7 + (X - 1) / CellWidth, y, m, d, h, n, s, ms);
        // Must stay the last statement: PickDay dismisses the calendar, so no member may be used
        // after it.
        if (y != 0) FPicker->PickDay(y, m, d);  // this window goes with it
    }

private:
    TDateTimePicker* FPicker;
};

// ---- TDateTimePicker ---------------------------------------------------------------

TDateTimePicker::TDateTimePicker(TComponent* AOwner) : TCustomControl(AOwner) {
    TabStop = true;
    SetBounds(0, 0, 186, 21);
    SetColor(clWindow);
    FDateTime = Now();
}

TDateTimePicker::~TDateTimePicker() {
    // Deleting a null pointer does nothing, so a closed calendar needs no test here.
    delete FCalendar;
    FCalendar = nullptr;
}

TWinControl* TDateTimePicker::GetCalendarWindow() const { return FCalendar; }
TRect TDateTimePicker::CalendarPrevRect() const { return CalendarPrev(); }
TRect TDateTimePicker::CalendarNextRect() const { return CalendarNext(); }
TRect TDateTimePicker::CalendarCellRect(int32_t Row, int32_t Column) const { return CalendarCell(Row, Column); }

void TDateTimePicker::SetKind(TDateTimeKind Value) {
    if (Value == FKind) return;
    // Closed before the kind changes, since only the date kind has a calendar.
    SetDroppedDown(false);
    FKind = Value;
    // The other kind has a different list of parts, so the old caret position and half-typed
    // number mean nothing in it.
    FCaret = 0;
    FTyped = FTypedDigits = 0;
    Invalidate();
}

// Sets the value from code: no OnChange, unlike UserSet. A number being typed is abandoned, and an
// open calendar turns to the new month.
void TDateTimePicker::SetDateTime(TDateTime Value) {
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    DecodeDateTime(Value, y, m, d, h, n, s, ms);
    if (y == 0) return;  // outside the calendar: the value stays
    FDateTime = Value;
    FTyped = FTypedDigits = 0;
    if (FCalendar) ShowMonth(y, m);
    Invalidate();
}

// Splits the stored value into numbers. Every edit starts from this copy, which is how the parts
// not being edited keep their values.
TDateTimePicker::TFields TDateTimePicker::Fields() const {
    TFields f{};
    DecodeDateTime(FDateTime, f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second, f.MSec);
    return f;
}

TDateTime TDateTimePicker::GetDate() const {
    const TFields f = Fields();
    return DayOf(f.Year, f.Month, f.Day);
}

// Takes year, month and day from Value and keeps the current time of day.
void TDateTimePicker::SetDate(TDateTime Value) {
    TFields f = Fields();
    int h = 0, n = 0, s = 0, ms = 0;
    DecodeDateTime(Value, f.Year, f.Month, f.Day, h, n, s, ms);
    TDateTime value = 0;
    if (TryEncodeDateTime(f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second, f.MSec, value)) SetDateTime(value);
}

TDateTime TDateTimePicker::GetTime() const {
    const TFields f = Fields();
    TDateTime value = 0;
    // 30 December 1899 is day 0 of TDateTime, so only the fraction of the day remains: 18:00 gives
    // 0.75.
    TryEncodeDateTime(1899, 12, 30, f.Hour, f.Minute, f.Second, f.MSec, value);
    return value;
}

// The counterpart of SetDate: the time comes from Value and the date stays. A bare time such as
// 0.75 decodes with the year 1899 and so passes the test for year 0.
void TDateTimePicker::SetTime(TDateTime Value) {
    TFields f = Fields();
    int y = 0, m = 0, d = 0;
    DecodeDateTime(Value, y, m, d, f.Hour, f.Minute, f.Second, f.MSec);
    if (y == 0) return;
    TDateTime value = 0;
    if (TryEncodeDateTime(f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second, f.MSec, value)) SetDateTime(value);
}

// Splits the format string into parts, in display order. "dd/mm/yyyy" gives day, separator, month,
// separator, year; "h:mm:ss ampm" gives hour, separator, minute, separator, second, a space and
// the AM/PM part. For names, Digits selects the short form (3) or the long one (4).
std::vector<TDateTimePicker::TPart> TDateTimePicker::Parts() const {
    const TFormatSettings settings = GetFormatSettings();
    const std::string& format = FKind == dtkDate ? settings.ShortDateFormat : settings.LongTimeFormat;
    std::vector<TPart> parts;
    // Neighbouring literals are joined into one part, so a multi-byte character that arrives byte
    // by byte is still measured and drawn whole.
    const auto literal = [&](const std::string& Text) {
        if (!parts.empty() && parts.back().Kind == pkText) parts.back().Text += Text;
        else parts.push_back({pkText, Text, 0});
    };
    // The letter m means minutes right after an hour and months elsewhere; this flag remembers the
    // hour.
    bool afterHour = false;
    for (size_t i = 0; i < format.size();) {
        // The cast matters: tolower is undefined for negative values, which a plain char above 127
        // can be.
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
        if (c == '"' || c == '\'') {
            // Quoted text ends at the same kind of quote and loses its quotes; without a closing
            // one it runs to the end of the format.
            const size_t end = format.find(format[i], i + 1);
            literal(format.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1));
            i = end == std::string::npos ? format.size() : end + 1;
            continue;
        }
        std::string four = format.substr(i, 4);
        for (char& k : four) k = static_cast<char>(std::tolower(static_cast<unsigned char>(k)));
        // Tested before the letter runs, since the m in it would otherwise be read as a month or a
        // minute.
        if (four == "ampm") {
            parts.push_back({pkAmPm, {}, 0});
            i += 4;
            continue;
        }
        // Counts how often the letter repeats, in either case, so "DD" and "dd" are the same part.
        size_t run = 1;
        while (i + run < format.size() && std::tolower(static_cast<unsigned char>(format[i + run])) == c) ++run;
        const int32_t digits = static_cast<int32_t>(std::min<size_t>(run, 2));
        switch (c) {
            case 'd':
                if (run <= 2) parts.push_back({pkDay, {}, digits});
                else parts.push_back({pkWeekday, {}, run == 3 ? 3 : 4});
                break;
            case 'm':
                if (afterHour) parts.push_back({pkMinute, {}, digits});
                else parts.push_back({pkMonth, {}, static_cast<int32_t>(std::min<size_t>(run, 4))});
                break;
            case 'y': parts.push_back({pkYear, {}, run <= 2 ? 2 : 4}); break;
            case 'h': parts.push_back({pkHour, {}, digits}); break;
            case 'n': parts.push_back({pkMinute, {}, digits}); break;
            case 's': parts.push_back({pkSecond, {}, digits}); break;
            case 'z': break;  // milliseconds are not shown
            case '/': literal(std::string(run, settings.DateSeparator)); break;
            case ':': literal(std::string(run, settings.TimeSeparator)); break;
            default: literal(format.substr(i, run)); break;
        }
        // Separators and spaces leave the flag alone, so in "h:mm" the hour still counts when m is
        // reached. Another letter run clears it: in "h:mm:ss m" the last m is a month again.
        if (c != '/' && c != ':' && c != ' ') afterHour = c == 'h';
        i += run;
    }
    return parts;
}

// Positions in Parts() of what the user can change. FCaret counts in this list, not in Parts():
// for "dd/mm/yyyy" the list is 0, 2, 4 and caret 1 is the month. The weekday is left out because
// it follows from the date.
std::vector<int32_t> TDateTimePicker::Editable() const {
    const std::vector<TPart> parts = Parts();
    std::vector<int32_t> editable;
    for (int32_t i = 0; i < static_cast<int32_t>(parts.size()); ++i)
        if (parts[i].Kind != pkText && parts[i].Kind != pkWeekday) editable.push_back(i);
    return editable;
}

int32_t TDateTimePicker::PartCount() const { return static_cast<int32_t>(Editable().size()); }

std::string TDateTimePicker::PartText(const TPart& Part, const TFields& F) const {
    const TFormatSettings settings = GetFormatSettings();
    const std::vector<TPart> parts = Parts();
    // Whether hours run to 12 or to 24 depends on an AM/PM part anywhere in the format, so the
    // whole list is searched, not just the part at hand.
    const bool twelve = std::any_of(parts.begin(), parts.end(), [](const TPart& P) { return P.Kind == pkAmPm; });
    switch (Part.Kind) {
        case pkText: return Part.Text;
        case pkWeekday: {
            const int32_t day = DayOfWeek(DayOf(F.Year, F.Month, F.Day));
            if (day < 0) return {};
            return Part.Digits == 3 ? settings.ShortDayNames[day] : settings.LongDayNames[day];
        }
        case pkDay: return Padded(F.Day, Part.Digits);
        case pkMonth:
            if (F.Month < 1 || F.Month > 12) return {};
            if (Part.Digits == 3) return settings.ShortMonthNames[F.Month - 1];
            if (Part.Digits == 4) return settings.LongMonthNames[F.Month - 1];
            return Padded(F.Month, Part.Digits);
        case pkYear: return Part.Digits == 2 ? Padded(F.Year % 100, 2) : Padded(F.Year, 4);
        // On the 12-hour clock 0 and 12 both show as 12, and 13 shows as 1.
        case pkHour: return Padded(twelve ? (F.Hour % 12 == 0 ? 12 : F.Hour % 12) : F.Hour, Part.Digits);
        case pkMinute: return Padded(F.Minute, Part.Digits);
        case pkSecond: return Padded(F.Second, Part.Digits);
        case pkAmPm: return F.Hour < 12 ? settings.TimeAMString : settings.TimePMString;
    }
    return {};
}

std::string TDateTimePicker::GetText() const {
    const TFields f = Fields();
    std::string text;
    for (const TPart& p : Parts()) text += PartText(p, f);
    return text;
}

void TDateTimePicker::SetCaretPart(int32_t Value) {
    // The inner max keeps the upper bound from becoming -1 when nothing is editable, which
    // std::clamp does not allow. The caret is then 0 with no part behind it, so its users still
    // compare it with the size of the list.
    Value = std::clamp(Value, 0, std::max(0, PartCount() - 1));
    // Done even when the caret does not move: an arrow key or a click ends the number being typed,
    // and the next digit starts a new one.
    FTyped = FTypedDigits = 0;
    if (Value == FCaret) return;
    FCaret = Value;
    Invalidate();
}

// Finds a part by adding up text widths from the left, on a canvas of its own so it also works
// outside painting. Start, font and order have to match Paint, or clicks would land on the wrong
// part. An index out of range gives an empty rectangle.
TRect TDateTimePicker::PartRect(int32_t Part) const {
    TCanvas canvas;
    canvas.Font = GetFont();
    const std::vector<TPart> parts = Parts();
    const std::vector<int32_t> editable = Editable();
    const TFields f = Fields();
    const int32_t target = Part >= 0 && Part < static_cast<int32_t>(editable.size()) ? editable[Part] : -1;
    int32_t x = TextLeft;
    for (int32_t i = 0; i < static_cast<int32_t>(parts.size()); ++i) {
        const int32_t w = canvas.TextWidth(PartText(parts[i], f));
        if (i == target) return {x, 3, x + w, FHeight - 3};
        x += w;
    }
    return {};
}

TRect TDateTimePicker::ButtonRect() const {
    const int32_t w = FKind == dtkDate ? GetSystemMetrics(SM_CXVSCROLL) : StepButtonWidth;
    return {FWidth - 2 - w, 2, FWidth - 2, FHeight - 2};
}

// The one way for user edits to reach the value. It leaves FTyped alone, because TypeDigit calls
// it between two digits of the same number.
void TDateTimePicker::UserSet(const TFields& F) {
    TFields f = F;
    // Changing the month or year can leave a day that does not exist: 31 January stepped to
    // February becomes the 28th, or the 29th in a leap year.
    f.Day = std::clamp(f.Day, 1, std::max(1, DaysInMonth(f.Year, f.Month)));
    TDateTime value = 0;
    if (!TryEncodeDateTime(f.Year, f.Month, f.Day, f.Hour, f.Minute, f.Second, f.MSec, value)) return;
    // No change, no event: stepping the year up at 9999 ends here.
    if (value == FDateTime) return;
    FDateTime = value;
    if (FCalendar) ShowMonth(f.Year, f.Month);
    Invalidate();
    // Fired last, when the value and the calendar already agree, so a handler reads the new state.
    if (OnChange) GuardEvent([&] { OnChange(this); });
}

// Each part wraps within itself without carrying over: 31 January plus a day is 1 January, 23
// hours plus one is 0 on the same date. The year stops at 1 and 9999 instead.
void TDateTimePicker::StepPart(int32_t Delta) {
    const std::vector<TPart> parts = Parts();
    const std::vector<int32_t> editable = Editable();
    if (FCaret < 0 || FCaret >= static_cast<int32_t>(editable.size())) return;
    FTyped = FTypedDigits = 0;
    TFields f = Fields();
    switch (parts[editable[FCaret]].Kind) {
        // Days count from 1, so they are shifted to 0 for the wrapping and back: on the 1st of a
        // month of 31 days, one down is Wrapped(-1, 31) + 1 = 31.
        case pkDay: f.Day = Wrapped(f.Day - 1 + Delta, DaysInMonth(f.Year, f.Month)) + 1; break;
        case pkMonth: f.Month = Wrapped(f.Month - 1 + Delta, 12) + 1; break;
        case pkYear: f.Year = std::clamp(f.Year + Delta, 1, 9999); break;
        case pkHour: f.Hour = Wrapped(f.Hour + Delta, 24); break;
        case pkMinute: f.Minute = Wrapped(f.Minute + Delta, 60); break;
        case pkSecond: f.Second = Wrapped(f.Second + Delta, 60); break;
        // Delta is ignored, since up and down both swap the half of the day.
        case pkAmPm: f.Hour = (f.Hour + 12) % 24; break;
        default: return;
    }
    UserSet(f);
}

// Builds a number digit by digit in FTyped and applies it as soon as it is in range, so a
// four-digit year passes through 2, 20 and 202 on the way to 2025, each set through UserSet.
void TDateTimePicker::TypeDigit(int32_t Digit) {
    const std::vector<TPart> parts = Parts();
    const std::vector<int32_t> editable = Editable();
    if (FCaret < 0 || FCaret >= static_cast<int32_t>(editable.size())) return;
    const TPart& part = parts[editable[FCaret]];
    const bool twelve = std::any_of(parts.begin(), parts.end(), [](const TPart& P) { return P.Kind == pkAmPm; });
    TFields f = Fields();
    int32_t low = 0, high = 0, most = 2;
    switch (part.Kind) {
        case pkDay: low = 1, high = DaysInMonth(f.Year, f.Month); break;
        case pkMonth: low = 1, high = 12; break;
        case pkYear:
            if (part.Digits == 2) low = 0, high = 99;
            else low = 1, high = 9999, most = 4;
            break;
        case pkHour:
            if (twelve) low = 1, high = 12;
            else low = 0, high = 23;
            break;
        case pkMinute: case pkSecond: low = 0, high = 59; break;
        default: return;
    }
    // The digits typed so far and this one, or this one alone when they would be too many or too much.
    int32_t typed = FTyped * 10 + Digit, count = FTypedDigits + 1;
    // In a month, 1 then 5 would be 15, above 12, so the 5 starts a new number and the month
    // becomes May.
    if (typed > high || count > most) typed = Digit, count = 1;
    FTyped = typed;
    FTypedDigits = count;
    // A leading 0 in a day or month is below the range: it is remembered but not applied, and 0
    // then 5 gives 5.
    if (typed >= low && typed <= high) {
        switch (part.Kind) {
            case pkDay: f.Day = typed; break;
            case pkMonth: f.Month = typed; break;
            // A two-digit year stays in its century: 7 typed over 2024 gives 2007.
            case pkYear: f.Year = part.Digits == 2 ? f.Year / 100 * 100 + typed : typed; break;
            // The current half of the day is kept. 12 typed in the afternoon is 12 % 12 + 12 = 12,
            // noon; in the morning it is 0, midnight.
            case pkHour: f.Hour = twelve ? typed % 12 + (f.Hour >= 12 ? 12 : 0) : typed; break;
            case pkMinute: f.Minute = typed; break;
            case pkSecond: f.Second = typed; break;
            default: break;
        }
        if (f.Year >= 1) UserSet(f);
    }
    // A part that can take no further digit is done: the caret goes on to the next.
    if (count >= most || typed * 10 > high) {
        const int32_t next = std::min(FCaret + 1, static_cast<int32_t>(editable.size()) - 1);
        // Needed on the last part as well, where the caret stays: the next digit then starts
        // afresh.
        FTyped = FTypedDigits = 0;
        if (next != FCaret) {
            FCaret = next;
            Invalidate();
        }
    }
}

void TDateTimePicker::KeyDown(uint16_t& Key, uint32_t Shift) {
    // The inherited handling comes first and gets Key by reference; if it sets Key to 0, no case
    // below matches.
    TCustomControl::KeyDown(Key, Shift);
    switch (Key) {
        case VK_F1 + 3:  // F4
            if (FKind == dtkDate) SetDroppedDown(!GetDroppedDown());
            // Setting Key to 0 marks the key as used. F4 is used up for the time kind too, though
            // it opens nothing there.
            Key = 0;
            return;
        case VK_UP: case VK_DOWN:
            if (Shift & ssAlt) {
                if (FKind == dtkDate) SetDroppedDown(!GetDroppedDown());
            } else {
                StepPart(Key == VK_UP ? 1 : -1);
            }
            Key = 0;
            return;
        case VK_LEFT: SetCaretPart(FCaret - 1); Key = 0; return;
        case VK_RIGHT: SetCaretPart(FCaret + 1); Key = 0; return;
        case VK_HOME: SetCaretPart(0); Key = 0; return;
        case VK_END: SetCaretPart(PartCount() - 1); Key = 0; return;
        case VK_RETURN: case VK_ESCAPE:
            // Enter and Escape are used up only while the calendar is open; otherwise they are
            // passed on untouched.
            if (GetDroppedDown()) {
                SetDroppedDown(false);
                Key = 0;
            }
            return;
        default: return;
    }
}

void TDateTimePicker::KeyPress(char16_t& Key) {
    TCustomControl::KeyPress(Key);
    if (Key == 0) return;
    const TFormatSettings settings = GetFormatSettings();
    if (Key >= u'0' && Key <= u'9') {
        TypeDigit(Key - u'0');
    } else if (Key == static_cast<unsigned char>(settings.DateSeparator) ||
               Key == static_cast<unsigned char>(settings.TimeSeparator) || Key == u' ') {
        SetCaretPart(FCaret + 1);
    } else if (Key < 0x80 && std::isalpha(static_cast<int>(Key))) {
        // The AM/PM part takes the first letter of either.
        const std::vector<TPart> parts = Parts();
        const std::vector<int32_t> editable = Editable();
        const char letter = static_cast<char>(std::toupper(static_cast<int>(Key)));
        const auto first = [](const std::string& S) {
            return S.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(S[0])));
        };
        if (FCaret < static_cast<int32_t>(editable.size()) && parts[editable[FCaret]].Kind == pkAmPm) {
            TFields f = Fields();
            // Moves the hour by 12 only when it lies in the other half. Should both texts begin
            // with the same letter, that letter switches back and forth.
            if (letter == first(settings.TimeAMString) && f.Hour >= 12) f.Hour -= 12;
            else if (letter == first(settings.TimePMString) && f.Hour < 12) f.Hour += 12;
            UserSet(f);
        }
    }
    // Every character is used up here, whether or not it changed something.
    Key = 0;
}

void TDateTimePicker::Paint() {
    TCanvas* canvas = GetCanvas();
    TRect whole{0, 0, FWidth, FHeight};
    const bool enabled = GetEnabled();
    canvas->Brush.Style = bsSolid;
    canvas->Brush.Color = enabled ? GetColor() : clBtnFace;
    canvas->FillRect(whole);
    DrawEdge(canvas, whole, EDGE_SUNKEN, BF_RECT);
    const TRect button = ButtonRect();
    if (FKind == dtkDate) {
        DrawFrameControl(canvas, button, DFC_BUTTON, DFCS_BUTTONPUSH | (FCalendar ? DFCS_PUSHED : 0));
        qnui::DrawArrowGlyph(canvas, button, true, enabled);
    } else {
        // The time kind splits the button in two; MouseDown uses the same middle to tell up from
        // down.
        const int32_t middle = button.Top + button.Height() / 2;
        const TRect up{button.Left, button.Top, button.Right, middle};
        const TRect down{button.Left, middle, button.Right, button.Bottom};
        DrawFrameControl(canvas, up, DFC_BUTTON, DFCS_BUTTONPUSH);
        DrawFrameControl(canvas, down, DFC_BUTTON, DFCS_BUTTONPUSH);
        qnui::DrawArrowGlyph(canvas, up, false, enabled);
        qnui::DrawArrowGlyph(canvas, down, true, enabled);
    }
    // Set after the buttons are drawn, so that a text too long for the field is cut off before
    // them.
    canvas->IntersectClipRect(2, 2, button.Left, FHeight - 2);
    canvas->Font = GetFont();
    const std::vector<TPart> parts = Parts();
    const std::vector<int32_t> editable = Editable();
    // The highlight needs the focus, an enabled control and a part under the caret; -1 below
    // matches no part.
    const bool shown = Focused() && enabled && FCaret < static_cast<int32_t>(editable.size());
    const int32_t caret = shown ? editable[FCaret] : -1;
    const TFields f = Fields();
    // Measured on fixed letters, one tall and one with a tail, so the line does not shift with the
    // text shown.
    const int32_t y = (FHeight - canvas->TextHeight("Wg")) / 2;
    int32_t x = TextLeft;
    for (int32_t i = 0; i < static_cast<int32_t>(parts.size()); ++i) {
        const std::string text = PartText(parts[i], f);
        const int32_t w = canvas->TextWidth(text);
        if (i == caret) {
            canvas->Brush.Style = bsSolid;
            canvas->Brush.Color = clHighlight;
            canvas->FillRect({x, 3, x + w, FHeight - 3});
        }
        canvas->Font.Color = i == caret ? clHighlightText : enabled ? GetFont().Color : clBtnShadow;
        canvas->Brush.Style = bsClear;
        canvas->TextOut(x, y, text);
        x += w;
    }
}

void TDateTimePicker::MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    if (Button == mbLeft) {
        // Focus is taken before the click is acted on, so that a calendar opened by it belongs to
        // a picker with the focus.
        SetFocus();
        const TRect b = ButtonRect();
        if (X >= b.Left && X < b.Right) {
            if (FKind == dtkDate) SetDroppedDown(!GetDroppedDown());
            else StepPart(Y < b.Top + b.Height() / 2 ? 1 : -1);
        } else {
            // The part under the mouse, or the last one left of it.
            int32_t part = 0;
            for (int32_t i = 0; i < PartCount(); ++i)
                if (X >= PartRect(i).Left) part = i;
            SetCaretPart(part);
        }
    }
    TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TDateTimePicker::EnabledChanged() {
    if (!GetEnabled()) SetDroppedDown(false);
    TCustomControl::EnabledChanged();
    Invalidate();
}

// The Sunday on or before the first of the shown month, or 0 when there is none. 1 March 2024 is a
// Friday, 5, so the grid starts on 25 February. 0 is free to mean failure, as that day is a
// Saturday.
TDateTime TDateTimePicker::GridFirstDay() const {
    // Days before the first of January of year 1 are left empty.
    const TDateTime first = DayOf(FShownYear, FShownMonth, 1);
    const int32_t day = DayOfWeek(first);
    return first == 0 || day < 0 ? 0 : first - day;
}

void TDateTimePicker::ShowMonth(int32_t Year, int32_t Month) {
    FShownYear = Year;
    FShownMonth = Month;
    if (FCalendar) FCalendar->Invalidate();
}

void TDateTimePicker::PickDay(int32_t Year, int32_t Month, int32_t Day) {
    // Closed before the value is set, so OnChange runs with the calendar already gone. The hour
    // and the smaller fields come from Fields() and are kept.
    SetDroppedDown(false);
    TFields f = Fields();
    f.Year = Year;
    f.Month = Month;
    f.Day = Day;
    UserSet(f);
}

void TDateTimePicker::SetDroppedDown(bool Value) {
    if (Value == GetDroppedDown()) return;
    if (!Value) {
        TMonthCalendarPopup* calendar = FCalendar;
        // Cleared before Dismiss, so anything called during the dismissal finds no calendar in
        // FCalendar and does not touch the window going away.
        FCalendar = nullptr;
        calendar->Dismiss();
        Invalidate();
        return;
    }
    // Asking to open is quietly ignored for the time kind and for a picker that is hidden or
    // disabled.
    if (FKind != dtkDate || !Showing() || !GetEnabled()) return;
    const TFields f = Fields();
    // The month is set before the window exists, so its first painting already finds it. Each
    // opening starts at the month of the value, not at the one last paged to.
    ShowMonth(f.Year, f.Month);
    const TPoint at = ClientToScreen({0, FHeight});
    FCalendar = new TMonthCalendarPopup(this);
    FCalendar->SetBounds(at.X, at.Y, CalendarWidth, CalendarHeight);
    FCalendar->HandleNeeded();
    FCalendar->Show();
    Invalidate();
}

void TDateTimePicker::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        case WM_GETDLGCODE:
            // All keys are asked for only while the calendar is open, so that Enter and Escape
            // reach KeyDown to close it; at other times a dialog can use them for its own buttons.
            Message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS | (GetDroppedDown() ? DLGC_WANTALLKEYS : 0);
            return;
        case WM_SETFOCUS:
            Invalidate();
            break;
        case WM_KILLFOCUS:
            // Losing the focus closes the calendar and drops a half-typed number; what was already
            // applied stays.
            SetDroppedDown(false);
            FTyped = FTypedDigits = 0;
            Invalidate();
            break;
        default: break;
    }
    TCustomControl::Dispatch(Message);
}
