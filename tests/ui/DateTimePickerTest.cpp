// The date and time picker: its values and text, the parts the keys edit,
// the drop-down month calendar; and the focus-loss event of windowed controls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "UITestSupport.h"
#include "platform/Time.h"
#include "ui/DateTimePicker.h"
#include "ui/Grab.h"
#include "ui/Input.h"
#include "ui/StdCtrls.h"

namespace {

TDateTime At(int Year, int Month, int Day, int Hour = 0, int Minute = 0, int Second = 0) {
    TDateTime value = 0;
    EXPECT_TRUE(TryEncodeDateTime(Year, Month, Day, Hour, Minute, Second, 0, value));
    return value;
}

// The grabbed pixel value (0xRRGGBB) of a colour.
uint32_t Rgb(TColor Color) {
    const uint32_t bgr = ColorToRGB(Color);
    return (bgr & 0xFF) << 16 | (bgr & 0xFF00) | (bgr >> 16 & 0xFF);
}

// Saves a grab where QN_UI_GRABS names a folder, to look at.
void SaveGrab(TWinControl* Control, const std::string& Name) {
    if (const char* dir = std::getenv("QN_UI_GRABS")) GrabControlToPNG(Control, std::string(dir) + "/" + Name + ".png");
}

struct DateTimePickerTest : ::testing::Test {
    void SetUp() override {
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(10, 10, 300, 120);
        picker = new TDateTimePicker(form.get());
        picker->SetParent(form.get());
        picker->SetBounds(10, 10, 120, 21);
        picker->OnChange = [this](TComponent*) { changes.push_back(picker->GetDateTime()); };
        form->Show();
        picker->SetFocus();
    }
    void TearDown() override { Mouse()->MoveTo({0, 0}); }
    std::unique_ptr<TForm> form;
    TDateTimePicker* picker = nullptr;
    std::vector<TDateTime> changes;
};

TEST_F(DateTimePickerTest, ValuesShowInTheFormatSettingsAndSettingThemFiresNothing) {
    picker->SetDateTime(At(2026, 2, 7, 13, 5, 9));
    EXPECT_EQ(picker->GetText(), "2/7/2026");
    EXPECT_EQ(picker->GetDate(), At(2026, 2, 7));
    EXPECT_NEAR(picker->GetTime(), At(1899, 12, 30, 13, 5, 9), 1e-9);
    EXPECT_EQ(picker->PartCount(), 3);
    // The date keeps the time of day, the time keeps the day.
    picker->SetDate(At(2025, 12, 31, 1, 2, 3));
    EXPECT_NEAR(picker->GetDateTime(), At(2025, 12, 31, 13, 5, 9), 1e-9);
    picker->SetTime(At(2000, 1, 1, 23, 59, 58));
    EXPECT_NEAR(picker->GetDateTime(), At(2025, 12, 31, 23, 59, 58), 1e-9);
    // A value outside the calendar leaves the value.
    picker->SetDateTime(std::nan(""));
    picker->SetDateTime(1e9);
    EXPECT_NEAR(picker->GetDateTime(), At(2025, 12, 31, 23, 59, 58), 1e-9);
    picker->SetKind(dtkTime);
    EXPECT_EQ(picker->GetText(), "11:59:58 PM");
    EXPECT_EQ(picker->PartCount(), 4);
    picker->SetTime(At(1899, 12, 30, 0, 7, 0));
    EXPECT_EQ(picker->GetText(), "12:07:00 AM");
    EXPECT_TRUE(changes.empty());
}

TEST_F(DateTimePickerTest, KeysEditThePartUnderTheCaret) {
    struct TStep {
        const char* Keys;  // typed text, or "<" ">" "^" "v" for Left, Right, Up, Down
        const char* Text;
        int32_t Caret;
    };
    const auto run = [&](const std::vector<TStep>& Steps) {
        for (const TStep& s : Steps) {
            for (const char* k = s.Keys; *k; ++k) {
                switch (*k) {
                    case '<': PressKey(picker, VK_LEFT); break;
                    case '>': PressKey(picker, VK_RIGHT); break;
                    case '^': PressKey(picker, VK_UP); break;
                    case 'v': PressKey(picker, VK_DOWN); break;
                    default: TypeText(picker, std::string(1, *k)); break;
                }
            }
            EXPECT_EQ(picker->GetText(), s.Text) << s.Keys;
            EXPECT_EQ(picker->GetCaretPart(), s.Caret) << s.Keys;
        }
    };
    picker->SetDateTime(At(2026, 1, 31, 8, 30, 0));
    run({
        {"^", "2/28/2026", 0},     // the month up: the day shortened to the month's last
        {"v", "1/28/2026", 0},
        {"vv", "11/28/2026", 0},   // the month wraps
        {"3", "3/28/2026", 1},     // no month starts with 3 and another digit: on to the day
        {"^", "3/29/2026", 1},
        {"^^^", "3/1/2026", 1},    // 31 wraps to 1
        {"v", "3/31/2026", 1},
        {"<12", "12/31/2026", 1},  // two digits fill the month
        {"05", "12/5/2026", 2},
        {"2024", "12/5/2024", 2},  // four digits for the year; the caret stays at the last part
        {"v", "12/5/2023", 2},
        {"<<", "12/5/2023", 0},
        {"<", "12/5/2023", 0},
        {"2", "2/5/2023", 1},      // no month 20 and more: on to the day
        {"</", "2/5/2023", 1},     // the separator moves on
        {"29", "2/9/2023", 2},     // the 2nd, then 29 more than February has: the 9th alone
    });
    // Each change told once, also the years 2, 20 and 202 on the way to 2024; the 0 of "05" none.
    EXPECT_EQ(changes.size(), 21u);
    EXPECT_NEAR(picker->GetDateTime(), At(2023, 2, 9, 8, 30, 0), 1e-9);  // the time of day is kept
}

TEST_F(DateTimePickerTest, TimePartsStepWrapAndTakeAmPm) {
    picker->SetKind(dtkTime);
    picker->SetDateTime(At(2026, 3, 1, 23, 59, 59));
    const auto check = [&](const char* Text) { EXPECT_EQ(picker->GetText(), Text); };
    PressKey(picker, VK_UP);  // the hour wraps from 23 to 0; the day stays
    check("12:59:59 AM");
    EXPECT_EQ(picker->GetDate(), At(2026, 3, 1));
    TypeText(picker, "7");  // 7 cannot take a second digit: on to the minutes
    check("7:59:59 AM");
    EXPECT_EQ(picker->GetCaretPart(), 1);
    TypeText(picker, "4");
    check("7:04:59 AM");
    TypeText(picker, "5");
    check("7:45:59 AM");
    EXPECT_EQ(picker->GetCaretPart(), 2);
    PressKey(picker, VK_UP);
    check("7:45:00 AM");
    PressKey(picker, VK_RIGHT);
    TypeText(picker, "p");
    check("7:45:00 PM");
    TypeText(picker, "p");
    check("7:45:00 PM");
    PressKey(picker, VK_DOWN);
    check("7:45:00 AM");
    // The step buttons step the caret's part.
    const TRect b = picker->ButtonRect();
    ClickControl(picker, b.Left + 4, b.Top + 2);
    check("7:45:00 PM");
    PressKey(picker, VK_HOME);
    ClickControl(picker, b.Left + 4, b.Bottom - 2);
    check("6:45:00 PM");
    // A click on a part puts the caret there.
    const TRect minutes = picker->PartRect(1);
    ClickControl(picker, minutes.Left + 2, 10);
    EXPECT_EQ(picker->GetCaretPart(), 1);
    EXPECT_EQ(changes.size(), 9u);
    // A time picker drops nothing down.
    PressKey(picker, VK_F1 + 3);
    EXPECT_FALSE(picker->GetDroppedDown());
}

TEST_F(DateTimePickerTest, TheCalendarShowsTheMonthAndAClickPicksTheDay) {
    picker->SetDateTime(At(2026, 12, 18, 9, 15, 0));
    PressKey(picker, VK_F1 + 3);
    ASSERT_TRUE(picker->GetDroppedDown());
    TWinControl* calendar = picker->GetCalendarWindow();
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->ClientToScreen({0, 0}), picker->ClientToScreen({0, picker->GetHeight()}));
    EXPECT_EQ(picker->CalendarYear(), 2026);
    EXPECT_EQ(picker->CalendarMonth(), 12);
    Application()->ProcessMessages();
    SaveGrab(form.get(), "picker");
    SaveGrab(calendar, "calendar");
    // 1 December 2026 is a Tuesday: the 18th sits in row 2, column 5, highlighted;
    // the 29th of November (row 0, column 0) is grey, the 1st is not.
    const TGrabbedImage picture = GrabControl(calendar);
    const auto background = [&](int32_t Row, int32_t Column) {
        const TRect c = picker->CalendarCellRect(Row, Column);
        return picture.Pixel(c.Left + 1, c.Top + 1) & 0xFFFFFF;
    };
    const auto inked = [&](int32_t Row, int32_t Column, uint32_t Colour) {
        const TRect c = picker->CalendarCellRect(Row, Column);
        int32_t count = 0;
        for (int32_t y = c.Top; y < c.Bottom; ++y)
            for (int32_t x = c.Left; x < c.Right; ++x) count += (picture.Pixel(x, y) & 0xFFFFFF) == Colour;
        return count;
    };
    EXPECT_EQ(background(2, 5), Rgb(clHighlight));
    EXPECT_GT(inked(2, 5, Rgb(clHighlightText)), 4);
    EXPECT_EQ(background(2, 4), 0xFFFFFFu);
    EXPECT_GT(inked(0, 0, Rgb(clBtnShadow)), 4);
    EXPECT_EQ(inked(0, 0, 0), 0);
    EXPECT_GT(inked(0, 2, 0), 4);
    EXPECT_EQ(picture.Pixel(0, 0) & 0xFFFFFF, 0u);  // the frame
    // The title band's face colour beside the buttons, the text dark in the middle.
    EXPECT_EQ(picture.Pixel(picker->CalendarPrevRect().Right + 2, 2) & 0xFFFFFF, Rgb(clBtnFace));

    // Next month, then a click on row 1, column 0: Sunday 3 January 2027; the time stays.
    ClickControl(calendar, picker->CalendarNextRect().Left + 5, picker->CalendarNextRect().Top + 5);
    EXPECT_EQ(picker->CalendarMonth(), 1);
    EXPECT_EQ(picker->CalendarYear(), 2027);
    EXPECT_TRUE(changes.empty());  // showing another month changes nothing
    const TRect cell = picker->CalendarCellRect(1, 0);
    ClickControl(calendar, cell.Left + 5, cell.Top + 5);
    EXPECT_FALSE(picker->GetDroppedDown());
    EXPECT_NEAR(picker->GetDateTime(), At(2027, 1, 3, 9, 15, 0), 1e-9);
    EXPECT_EQ(picker->GetText(), "1/3/2027");
    EXPECT_EQ(changes.size(), 1u);
    qntest::Settle();  // the closed calendar goes from the queue

    // Back two months from January: November 2026; a grey day of the next month picks it too.
    picker->SetDroppedDown(true);
    calendar = picker->GetCalendarWindow();
    ASSERT_NE(calendar, nullptr);
    for (int i = 0; i < 2; ++i)
        ClickControl(calendar, picker->CalendarPrevRect().Left + 5, picker->CalendarPrevRect().Top + 5);
    EXPECT_EQ(picker->CalendarMonth(), 11);
    const TRect last = picker->CalendarCellRect(5, 6);  // 1 November is a Sunday: row 5 ends on 12 December
    ClickControl(calendar, last.Left + 5, last.Top + 5);
    EXPECT_EQ(picker->GetText(), "12/12/2026");
    qntest::Settle();

    // Escape and Alt+Up close it; a disabled picker drops nothing down.
    PressKey(picker, VK_DOWN, ssAlt);
    EXPECT_TRUE(picker->GetDroppedDown());
    PressKey(picker, VK_ESCAPE);
    EXPECT_FALSE(picker->GetDroppedDown());
    EXPECT_TRUE(form->GetVisible());
    picker->SetDroppedDown(true);
    picker->SetEnabled(false);
    EXPECT_FALSE(picker->GetDroppedDown());
    picker->SetDroppedDown(true);
    EXPECT_FALSE(picker->GetDroppedDown());
    qntest::Settle();
}

TEST_F(DateTimePickerTest, TheCaretPartIsHighlightedWhileFocusedAndTheDisabledTextIsGrey) {
    picker->SetDateTime(At(2026, 12, 18));
    picker->SetCaretPart(1);
    Application()->ProcessMessages();
    TGrabbedImage picture = GrabControl(picker);
    const TRect day = picker->PartRect(1), month = picker->PartRect(0);
    EXPECT_EQ(picture.Pixel(day.Left + 1, day.Top + 1) & 0xFFFFFF, Rgb(clHighlight));
    EXPECT_EQ(picture.Pixel(month.Left + 1, month.Top + 1) & 0xFFFFFF, 0xFFFFFFu);
    picker->SetEnabled(false);
    Application()->ProcessMessages();
    picture = GrabControl(picker);
    int32_t grey = 0, dark = 0;
    for (int32_t y = 3; y < picker->GetHeight() - 3; ++y)
        for (int32_t x = month.Left; x < picker->PartRect(2).Right; ++x) {
            const uint32_t p = picture.Pixel(x, y) & 0xFFFFFF;
            grey += p == Rgb(clBtnShadow);
            dark += p == 0;
        }
    EXPECT_GT(grey, 10);
    EXPECT_EQ(dark, 0);
    EXPECT_EQ(picture.Pixel(day.Left + 1, day.Top + 1) & 0xFFFFFF, Rgb(clBtnFace));
}

TEST(OnExitTest, FiresWhenTheFocusMovesToAnotherControlOfTheForm) {
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(10, 10, 300, 120);
    auto* first = new TEdit(form.get());
    first->SetParent(form.get());
    first->SetBounds(10, 10, 100, 21);
    auto* second = new TDateTimePicker(form.get());
    second->SetParent(form.get());
    second->SetBounds(10, 40, 100, 21);
    std::vector<TComponent*> exits;
    first->OnExit = [&](TComponent* Sender) { exits.push_back(Sender); };
    second->OnExit = [&](TComponent* Sender) { exits.push_back(Sender); };
    form->Show();
    first->SetFocus();
    EXPECT_TRUE(exits.empty());
    // A click into the picker takes the focus.
    ClickControl(second, 5, 5);
    ASSERT_EQ(exits, std::vector<TComponent*>{first});
    first->SetFocus();
    EXPECT_EQ(exits, (std::vector<TComponent*>{first, second}));
    // The focus going to another form is no exit.
    auto other = std::make_unique<TForm>(nullptr);
    other->SetBounds(400, 10, 200, 100);
    auto* elsewhere = new TEdit(other.get());
    elsewhere->SetParent(other.get());
    other->Show();
    elsewhere->SetFocus();
    EXPECT_EQ(exits.size(), 2u);
    other.reset();
    form.reset();
}

}  // namespace
