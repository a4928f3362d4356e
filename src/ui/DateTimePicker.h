// The date and time picker: a field showing a date in the short date format
// or a time in the long time format of the format settings, whose parts
// (day, month, year; hour, minute, second, AM/PM) are edited one at a time:
// the part under the caret takes typed digits and steps with Up and Down,
// Left and Right move the caret. A date picker drops a month calendar down
// (a pop-up window of the layer, drawn by the picker) whose click picks the
// day; a time picker has up and down buttons that step the caret's part.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Types.h"
#include "ui/Controls.h"
#include "ui/Graphics.h"

enum TDateTimeKind { dtkDate, dtkTime };

class TDateTimePicker : public TCustomControl {
public:
    explicit TDateTimePicker(TComponent* AOwner);
    ~TDateTimePicker() override;

    TDateTimeKind GetKind() const { return FKind; }
    void SetKind(TDateTimeKind Value);
    // Setting any of the values fires nothing: OnChange is for the user's changes.
    TDateTime GetDateTime() const { return FDateTime; }
    void SetDateTime(TDateTime Value);
    // The day (at midnight); setting it keeps the time of day.
    TDateTime GetDate() const;
    void SetDate(TDateTime Value);
    // The time of day (on day 0); setting it keeps the day.
    TDateTime GetTime() const;
    void SetTime(TDateTime Value);
    TNotifyEvent OnChange;

    // The value as the field shows it.
    std::string GetText() const;
    // The part under the caret: its place among the editable parts of the
    // format (for "m/d/yyyy" 0 the month, 1 the day, 2 the year).
    int32_t GetCaretPart() const { return FCaret; }
    void SetCaretPart(int32_t Value);
    int32_t PartCount() const;
    // Where a part's text is drawn, in client coordinates.
    TRect PartRect(int32_t Part) const;

    bool GetDroppedDown() const { return FCalendar != nullptr; }
    void SetDroppedDown(bool Value);
    // The dropped-down calendar's window (null when it is up).
    TWinControl* GetCalendarWindow() const;
    // The month the calendar shows.
    int32_t CalendarYear() const { return FShownYear; }
    int32_t CalendarMonth() const { return FShownMonth; }
    // Places in the calendar's window: the previous and next month buttons
    // and the cell of a row (0..5) and column (0 Sunday .. 6) of the day grid.
    TRect CalendarPrevRect() const;
    TRect CalendarNextRect() const;
    TRect CalendarCellRect(int32_t Row, int32_t Column) const;
    // The drop-down button (dates) or the two step buttons (times).
    TRect ButtonRect() const;

    void Dispatch(TMessage& Message) override;
    void KeyDown(uint16_t& Key, uint32_t Shift) override;
    void KeyPress(char16_t& Key) override;

protected:
    void Paint() override;
    void MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void EnabledChanged() override;

private:
    friend class TMonthCalendarPopup;
    enum TPartKind { pkText, pkWeekday, pkDay, pkMonth, pkYear, pkHour, pkMinute, pkSecond, pkAmPm };
    struct TPart {
        TPartKind Kind;
        std::string Text;  // pkText: the literal
        // The width written: 1 (no padding), 2 or 4; of a month or weekday 3 and 4
        // are its short and long name.
        int32_t Digits;
    };
    struct TFields {
        int Year, Month, Day, Hour, Minute, Second, MSec;
    };
    std::vector<TPart> Parts() const;
    // The editable parts' indexes into Parts().
    std::vector<int32_t> Editable() const;
    std::string PartText(const TPart& Part, const TFields& F) const;
    TFields Fields() const;
    // Takes F as the value (when it is a valid date) and tells OnChange.
    void UserSet(const TFields& F);
    void StepPart(int32_t Delta);
    void TypeDigit(int32_t Digit);
    void PickDay(int32_t Year, int32_t Month, int32_t Day);
    // The first day the calendar's grid shows (its row 0, column 0): the
    // Sunday on or before the first of the month shown.
    TDateTime GridFirstDay() const;
    void ShowMonth(int32_t Year, int32_t Month);
    TDateTimeKind FKind = dtkDate;
    TDateTime FDateTime = 0;
    int32_t FCaret = 0;
    int32_t FTyped = 0, FTypedDigits = 0;  // digits typed into the caret's part so far
    int32_t FShownYear = 0, FShownMonth = 0;
    class TMonthCalendarPopup* FCalendar = nullptr;
};
