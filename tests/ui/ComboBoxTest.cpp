// The combo box: keys, the user's changes against the program's, and the
// owner-drawn drop-down list.
#include <gtest/gtest.h>

#include <memory>

#include "UITestSupport.h"
#include "ui/ComboBox.h"
#include "ui/Grab.h"
#include "ui/Input.h"

namespace {

// The form owns the combo, which is why the test holds a plain pointer. The items are unsorted on
// purpose of the letter keys: C matches index 1 and index 3, with Banana between them. OnChange
// records the index at the time of the event, so a test can check both how often it fires and with
// which item.
struct ComboBoxTest : ::testing::Test {
    void SetUp() override {
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(10, 10, 300, 200);
        combo = new TComboBox(form.get());
        combo->SetParent(form.get());
        combo->SetBounds(10, 10, 150, 21);
        combo->SetStyle(csDropDownList);
        for (const char* text : {"Apple", "Cherry", "Banana", "Citrus"}) combo->Items.Add(text);
        combo->OnChange = [this](TComponent*) { changes.push_back(combo->GetItemIndex()); };
        form->Show();
        combo->SetFocus();
    }
    std::unique_ptr<TForm> form;
    TComboBox* combo = nullptr;
    std::vector<int32_t> changes;
};

TEST_F(ComboBoxTest, KeysChangeTheItemAndOnChangeFiresForUserChangesOnly) {
    EXPECT_EQ(combo->GetItemIndex(), -1);
    struct TStep {
        uint16_t Key;
        int32_t Index;
    };
    // Down from none gives the first; at the last it stays; letters find the next item starting with them.
    for (const TStep& s : {TStep{VK_DOWN, 0}, TStep{VK_DOWN, 1}, TStep{VK_DOWN, 2}, TStep{VK_DOWN, 3},
                           TStep{VK_DOWN, 3}, TStep{VK_UP, 2}, TStep{'C', 3}, TStep{'C', 1}, TStep{'A', 0},
                           TStep{'Z', 0}, TStep{VK_UP, 0}}) {
        PressKey(combo, s.Key);
        EXPECT_EQ(combo->GetItemIndex(), s.Index) << s.Key;
    }
    // Eleven keys give eight events: Down at the last item, Z without a match and Up at the first
    // item leave the index alone and fire nothing. The second C goes on from 3 and wraps round to
    // 1.
    EXPECT_EQ(changes, (std::vector<int32_t>{0, 1, 2, 3, 2, 3, 1, 0}));
    EXPECT_EQ(combo->GetText(), "Apple");
    combo->SetItemIndex(2);
    EXPECT_EQ(combo->GetText(), "Banana");
    EXPECT_EQ(changes.size(), 8u);  // nothing for the program's change

    // F4 and Alt+Down drop the list down and up again; OnDropDown comes first.
    int dropDowns = 0;
    combo->OnDropDown = [&](TComponent*) { ++dropDowns; };
    PressKey(combo, VK_F1 + 3);
    EXPECT_TRUE(combo->GetDroppedDown());
    // All four items, the chosen one in the highlight colour.
    ASSERT_NE(combo->GetListWindow(), nullptr);
    GrabControlToPNG(combo->GetListWindow(), "/tmp/ui77/combolist_std.png");
    const TGrabbedImage list = GrabControl(combo->GetListWindow());
    const int32_t ih = combo->GetItemHeight();
    // The 2 is the frame, one pixel above the items and one below.
    EXPECT_EQ(list.Height, 4 * ih + 2);
    // Item 2 starts at 1 + 2 * ih, and the point near the right edge keeps clear of the text.
    // ColorToRGB has red in the low byte while a grabbed pixel has it in the high one, so the
    // outer bytes are swapped: 0x0000FF becomes 0xFF0000.
    EXPECT_EQ(list.Pixel(list.Width - 3, 1 + 2 * ih + 1) & 0xFFFFFF, ColorToRGB(clHighlight) >> 16 |
                                                                           (ColorToRGB(clHighlight) & 0xFF00) |
                                                                           (ColorToRGB(clHighlight) & 0xFF) << 16);
    EXPECT_EQ(list.Pixel(list.Width - 3, 1 + ih + 1) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(list.Pixel(0, 0) & 0xFFFFFF, 0u);  // the frame
    EXPECT_EQ(list.Pixel(list.Width - 1, list.Height - 1) & 0xFFFFFF, 0u);
    PressKey(combo, VK_DOWN, ssAlt);
    EXPECT_FALSE(combo->GetDroppedDown());
    PressKey(combo, VK_DOWN, ssAlt);
    EXPECT_TRUE(combo->GetDroppedDown());
    PressKey(combo, VK_ESCAPE);  // closes the list, not the form
    EXPECT_FALSE(combo->GetDroppedDown());
    // F4 and the second Alt+Down opened the list; the two closings are not counted.
    EXPECT_EQ(dropDowns, 2);
    EXPECT_TRUE(form->GetVisible());
}

TEST_F(ComboBoxTest, OwnerDrawnListDrawsEachVisibleItemEighteenPixelsApart) {
    combo->SetStyle(csOwnerDrawFixed);
    combo->SetItemHeight(18);
    // One fewer than the four items, so the last item must get no draw call.
    combo->DropDownCount = 3;
    combo->SetItemIndex(1);
    struct TCall {
        int32_t Index;
        TRect Rect;
        TOwnerDrawState State;
    };
    std::vector<TCall> calls;
    combo->OnDrawItem = [&](TWinControl*, int32_t Index, TRect Rect, TOwnerDrawState State) {
        calls.push_back({Index, Rect, State});
        TCanvas* canvas = combo->GetCanvas();
        canvas->Brush.Color = (State & odSelected) ? clRed : clWhite;
        canvas->FillRect(Rect);
    };
    combo->SetDroppedDown(true);
    ASSERT_TRUE(combo->GetDroppedDown());
    GrabControlToPNG(form.get(), "/tmp/ui77/combo.png");
    calls.clear();
    TWinControl* list = combo->GetListWindow();
    ASSERT_NE(list, nullptr);
    // Just below the combo, as wide.
    EXPECT_EQ(list->ClientToScreen({0, 0}), combo->ClientToScreen({0, combo->GetHeight()}));
    EXPECT_EQ(list->GetWidth(), combo->GetWidth());
    Application()->ProcessMessages();
    // Opening the list, the grab of the form and pending paints may all have drawn items. They are
    // processed and dropped first, so that the count below is of one grab alone.
    calls.clear();
    const TGrabbedImage image = GrabControl(list);
    ASSERT_EQ(calls.size(), 3u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].Index, static_cast<int32_t>(i));
        // Rows start below the one-pixel frame, at 1, 19 and 37.
        EXPECT_EQ(calls[i].Rect.Top, 1 + 18 * static_cast<int32_t>(i));
        EXPECT_EQ(calls[i].Rect.Height(), 18);
        EXPECT_EQ((calls[i].State & odSelected) != 0, i == 1) << i;
        EXPECT_FALSE(calls[i].State & odComboBoxEdit);
    }
    GrabControlToPNG(list, "/tmp/ui77/combolist.png");
    EXPECT_EQ(image.Height, 3 * 18 + 2);
    // y = 28 is the middle of row 1, which covers 19 to 36.
    EXPECT_EQ(image.Pixel(20, 1 + 18 + 9) & 0xFFFFFF, 0xFF0000u);  // the selected item, red
    EXPECT_EQ(image.Pixel(20, 1 + 9) & 0xFFFFFF, 0xFFFFFFu);
    // A click on the third item chooses it and closes the list.
    Mouse()->MoveTo(list, 20, 1 + 36 + 9);
    // The pointer is at y = 46, inside row 2, which covers 37 to 54.
    Mouse()->Click();
    EXPECT_FALSE(combo->GetDroppedDown());
    EXPECT_EQ(combo->GetItemIndex(), 2);
    // The click is the single event; SetItemIndex(1) above fired none.
    EXPECT_EQ(changes, (std::vector<int32_t>{2}));
    // The field draws the chosen item as the edit part.
    calls.clear();
    GrabControl(combo);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().Index, 2);
    // This flag lets a handler tell the field from a row of the list, where it was clear.
    EXPECT_TRUE(calls.back().State & odComboBoxEdit);
    // Takes the pointer off the form, which starts at 10, 10.
    Mouse()->MoveTo({0, 0});
}

TEST_F(ComboBoxTest, DropDownStyleTypesInItsEditPart) {
    combo->SetStyle(csDropDown);
    combo->SetItemIndex(0);
    EXPECT_EQ(combo->GetText(), "Apple");
    combo->SetFocus();
    PressKey(combo, VK_DOWN);
    EXPECT_EQ(combo->GetText(), "Cherry");
    // Only the key's change is recorded, not the SetItemIndex(0) before it; the edit part's text
    // follows both.
    EXPECT_EQ(changes, (std::vector<int32_t>{1}));
    GrabControlToPNG(form.get(), "/tmp/ui77/combodrop.png");
}

}  // namespace
