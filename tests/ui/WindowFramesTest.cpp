// The frame of windowed controls (client area, frame painting, bevels),
// the position notifications, the wheel and the fixed metrics.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "PixelMap.h"
#include "UITestSupport.h"
#include "ui/ExtCtrls.h"
#include "ui/Grab.h"
#include "ui/Graphics.h"
#include "ui/WindowApi.h"

namespace {

using Rows = std::vector<std::string>;
constexpr TColor KGreen = RGB(0, 0xFF, 0);

// A control whose frame is 6 pixels on the left and 33 on the right (a
// gripper and a logo), painted green; its client area is blue.
class TFramed : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    // Tests change the margins directly. A new value has no effect until the next WM_NCCALCSIZE
    // reads it.
    int32_t LeftMargin = 6, RightMargin = 33;
    int32_t CalcCount = 0;
    void WndProc(TMessage& Message) override {
        if (Message.Msg == WM_NCCALCSIZE) {
            // The default handling goes first, so that bevels and border have already been taken
            // off rgrc[0]; the margins then shrink what is left. Returning afterwards keeps the
            // default from running twice.
            TCustomControl::WndProc(Message);
            auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(Message.LParam);
            params->rgrc[0].Left += LeftMargin;
            params->rgrc[0].Right -= RightMargin;
            ++CalcCount;
            return;
        }
        if (Message.Msg == WM_NCPAINT) {
            // The message carries the canvas in WParam, in window coordinates, so the fill starts
            // at the window's corner and not at the client's.
            auto* canvas = reinterpret_cast<TCanvas*>(Message.WParam);
            canvas->Brush.Color = KGreen;
            canvas->FillRect({0, 0, GetWidth(), GetHeight()});
            return;
        }
        TCustomControl::WndProc(Message);
    }

protected:
    void Paint() override {
        GetCanvas()->Brush.Color = clBlue;
        GetCanvas()->FillRect({-100, -100, 1000, 1000});  // the client clip holds it
    }
};

// Records the position notifications; ConsumeChanged keeps them from the default handling.
class TPositioned : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    // Holds a message with its rectangle as edges; the defaulted comparison lets a test compare
    // the whole log at once.
    struct TEntry {
        uint32_t Msg;
        TRect Rect;
        bool operator==(const TEntry&) const = default;
    };
    std::vector<TEntry> Log;
    bool ConsumeChanged = false;
    int32_t WheelDelta = 0;
    uint32_t WheelShift = 0;
    int32_t Wheels = 0;
    void WndProc(TMessage& Message) override {
        if (Message.Msg == WM_WINDOWPOSCHANGING || Message.Msg == WM_WINDOWPOSCHANGED) {
            const auto* pos = reinterpret_cast<const WINDOWPOS*>(Message.LParam);
            // Logged before the default handling, so a changing entry shows the rectangle as asked
            // for, not as the constraints later make it. Position and size become edges: x = 1
            // with cx = 30 gives a right edge of 31.
            Log.push_back({Message.Msg, {pos->x, pos->y, pos->x + pos->cx, pos->y + pos->cy}});
            if (ConsumeChanged && Message.Msg == WM_WINDOWPOSCHANGED) return;
        }
        TCustomControl::WndProc(Message);
    }
    bool DoMouseWheel(uint32_t Shift, int32_t Delta, TPoint MousePos) override {
        WheelShift = Shift;
        WheelDelta = Delta;
        ++Wheels;
        // The result comes from the default handling, so recording the wheel here does not count
        // as taking it and the parent can still be asked.
        return TCustomControl::DoMouseWheel(Shift, Delta, MousePos);
    }
};

// Gives each test a shown white form. The controls are created with it as owner, so they go when
// the form goes and the tests need not delete them.
struct WindowFramesTest : ::testing::Test {
    void SetUp() override {
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(20, 20, 300, 200);
        form->SetColor(clWhite);
        form->Show();
    }
    std::unique_ptr<TForm> form;
};

TEST_F(WindowFramesTest, CalcSizeMovesTheClientEdgesAndNCPaintColoursTheMargins) {
    auto* control = new TFramed(form.get());
    control->SetParent(form.get());
    control->SetBounds(10, 10, 100, 20);
    // The client width is 100 - 6 - 33 = 61. The client rectangle starts at 0, while the same area
    // in window coordinates runs from 6 to 67.
    EXPECT_EQ(control->GetClientRect(), (TRect{0, 0, 61, 20}));
    EXPECT_EQ(control->GetClientInWindow(), (TRect{6, 0, 67, 20}));
    TRect client;
    ASSERT_TRUE(GetClientRect(control->GetHandle(), client));
    EXPECT_EQ(client, (TRect{0, 0, 61, 20}));
    TRect window;
    ASSERT_TRUE(GetWindowRect(control->GetHandle(), window));
    const TPoint origin = control->ClientToScreen({0, 0});
    EXPECT_EQ(window.Left, origin.X - 6);
    EXPECT_EQ(window.Width(), 100);
    EXPECT_EQ(control->ScreenToClient({window.Left + 6, window.Top}), (TPoint{0, 0}));

    const TGrabbedImage picture = GrabControl(control);
    // The mask drops the alpha byte and leaves red, green and blue from high to low. Columns 66
    // and 67 below are the last of the client and the first of the right margin.
    auto at = [&](int x, int y) { return picture.Pixel(x, y) & 0xFFFFFF; };
    EXPECT_EQ(at(0, 5), 0x00FF00u);   // left margin
    EXPECT_EQ(at(5, 19), 0x00FF00u);
    EXPECT_EQ(at(6, 0), 0x0000FFu);   // client
    EXPECT_EQ(at(66, 19), 0x0000FFu);
    EXPECT_EQ(at(67, 0), 0x00FF00u);  // right margin
    EXPECT_EQ(at(99, 10), 0x00FF00u);

    // The frame is computed again only when told the frame changed.
    const int32_t calcs = control->CalcCount;
    control->RightMargin = 10;
    EXPECT_EQ(control->GetClientWidth(), 61);
    // The flags make the call ignore the zero position and size, so recomputing the frame is all
    // it does: the bounds stay and the client becomes 100 - 6 - 10 = 84 wide.
    ASSERT_TRUE(SetWindowPos(control->GetHandle(), nullptr, 0, 0, 0, 0,
                             SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
    EXPECT_EQ(control->CalcCount, calcs + 1);
    EXPECT_EQ(control->GetClientWidth(), 84);
    EXPECT_EQ(control->GetBoundsRect(), (TRect{10, 10, 110, 30}));
    EXPECT_TRUE(RedrawWindow(control->GetHandle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ALLCHILDREN));
    // Column 80 lay in the old right margin, which began at 67. It is now inside the client, which
    // reaches column 89, so it turns blue.
    EXPECT_EQ(GrabControl(control).Pixel(80, 5) & 0xFFFFFF, 0x0000FFu);
    EXPECT_FALSE(SetWindowPos(nullptr, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED));
}

TEST_F(WindowFramesTest, ChildrenAndWindowlessControlsSitInTheClientArea) {
    auto* control = new TFramed(form.get());
    control->SetParent(form.get());
    control->SetBounds(10, 10, 100, 40);
    auto* child = new TPanel(form.get());
    child->SetParent(control);
    child->SetAlign(alClient);
    child->SetColor(clRed);
    // Without its bevel the panel is plain red up to its edges, so the pixels at the client's
    // border can be tested.
    child->BevelOuter = bvNone;
    // An aligned child is placed in client coordinates: it starts at 0, although it appears at
    // column 6 of the window.
    EXPECT_EQ(child->GetBoundsRect(), (TRect{0, 0, 61, 40}));
    const TGrabbedImage picture = GrabControl(control);
    EXPECT_EQ(picture.Pixel(5, 5) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(picture.Pixel(6, 5) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(picture.Pixel(66, 39) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(picture.Pixel(67, 5) & 0xFFFFFF, 0x00FF00u);
}

TEST_F(WindowFramesTest, BevelsDrawTheClassicEdgesAroundTheClientArea) {
    const auto golden = qntest::ReadGolden(std::string(QN_TEST_DIR) + "/golden/Bevels.txt");
    struct TCase {
        const char* Name;
        TBevelCut Inner, Outer;
        TBevelKind Kind;
        int32_t BorderWidth;
        TBevelEdges Edges;
    };
    const std::vector<TCase> cases = {
        {"sunken", bvLowered, bvLowered, bkTile, 0, beLeft | beTop | beRight | beBottom},
        {"raised outer, border 1", bvNone, bvRaised, bkTile, 1, beLeft | beTop | beRight | beBottom},
        {"flat, top and left", bvNone, bvLowered, bkFlat, 0, beLeft | beTop},
    };
    // System colours are resolved to plain values first, since the grabbed pixels hold only those.
    const std::vector<std::pair<uint32_t, char>> legend = {
        {ColorToRGB(clBlue), 'b'}, {ColorToRGB(clRed), 'r'}, {ColorToRGB(clBtnShadow), 's'}, {ColorToRGB(cl3DDkShadow), 'd'},
        {ColorToRGB(clBtnHighlight), 'w'}, {ColorToRGB(cl3DLight), 'l'}};
    std::ostringstream actual;
    for (const TCase& c : cases) {
        auto* control = new TFramed(form.get());
        // With no margins of its own, the control's frame comes from the bevels and the border
        // width alone.
        control->LeftMargin = control->RightMargin = 0;
        control->BevelInner = c.Inner;
        control->BevelOuter = c.Outer;
        control->BevelKind = c.Kind;
        control->BorderWidth = c.BorderWidth;
        control->BevelEdges = c.Edges;
        control->SetColor(clRed);
        control->SetParent(form.get());
        control->SetBounds(0, 0, 8, 7);
        // The default painting: this control's own answer goes.
        control->WindowProc = [control](TMessage& m) {
            // Only the painting goes straight to the base class, past the override that would fill
            // the window green. Other messages still pass through the override, so the size
            // calculation is the usual one.
            if (m.Msg == WM_NCPAINT) return control->TCustomControl::WndProc(m);
            control->WndProc(m);
        };
        // Makes the control compute its frame with the bevel settings given above before the
        // picture is taken.
        SetWindowPos(control->GetHandle(), nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE);
        const TGrabbedImage picture = GrabControl(control);
        Rows rows;
        for (int y = 0; y < picture.Height; ++y) {
            std::string row;
            for (int x = 0; x < picture.Width; ++x) {
                const uint32_t argb = picture.Pixel(x, y) & 0xFFFFFF;
                // The grabbed pixel has red in the high byte, the legend's colours have it in the
                // low one, so the two are swapped: blue 0x0000FF becomes 0xFF0000.
                const uint32_t bgr = ((argb & 0xFF) << 16) | (argb & 0xFF00) | (argb >> 16);
                char ch = '?';
                // The loop runs to the end, so when two system colours share a value the later
                // letter is shown. A colour outside the legend stays '?'.
                for (const auto& [colour, letter] : legend)
                    if (colour == bgr) ch = letter;
                row += ch;
            }
            rows.push_back(row);
        }
        actual << "[" << c.Name << "]\n";
        for (const auto& row : rows) actual << row << "\n";
        // A case missing from the golden file compares with no rows and fails under its name,
        // where at() alone would throw and end the test.
        EXPECT_EQ(rows, golden.count(c.Name) ? golden.at(c.Name) : Rows{}) << c.Name;
        // The cases share the same place on the form, so each control goes before the next one is
        // made.
        delete control;
    }
    if (HasFailure()) std::cout << actual.str();
}

TEST_F(WindowFramesTest, SetBoundsNotifiesBeforeAndAfterAndAConsumedChangeKeepsTheLayout) {
    auto* control = new TPositioned(form.get());
    control->SetParent(form.get());
    auto* child = new TPanel(form.get());
    child->SetParent(control);
    child->SetAlign(alClient);
    control->SetBounds(1, 2, 30, 40);
    using E = TPositioned::TEntry;
    EXPECT_EQ(control->Log, (std::vector<E>{{WM_WINDOWPOSCHANGING, {1, 2, 31, 42}}, {WM_WINDOWPOSCHANGED, {1, 2, 31, 42}}}));
    EXPECT_EQ(child->GetBoundsRect(), (TRect{0, 0, 30, 40}));

    // A changing handler may change the rectangle: here the constraints of the default handling do.
    control->Log.clear();
    control->SetConstraints({0, 0, 50, 0});
    // Setting the constraint may itself send notifications; clearing again leaves only those of
    // the SetBounds call.
    control->Log.clear();
    control->SetBounds(1, 2, 80, 40);
    ASSERT_EQ(control->Log.size(), 2u);
    // The third constraint value limits the width to 50, so the right edge is 1 + 50 = 51 and not
    // 81. A zero sets no limit, and the height stays 40.
    EXPECT_EQ(control->Log[1].Rect, (TRect{1, 2, 51, 42}));

    // Consumed: the children keep their layout.
    control->ConsumeChanged = true;
    control->Log.clear();
    control->SetBounds(5, 5, 20, 20);
    EXPECT_EQ(control->Log.back(), (E{WM_WINDOWPOSCHANGED, {5, 5, 25, 25}}));
    EXPECT_EQ(control->GetBoundsRect(), (TRect{5, 5, 25, 25}));
    // The control itself has moved, but realigning the children belongs to the default handling
    // that was skipped, so the child keeps the 50 by 40 of the previous layout.
    EXPECT_EQ(child->GetBoundsRect(), (TRect{0, 0, 50, 40}));

    // Alignment moves it through the same notifications.
    control->ConsumeChanged = false;
    control->Log.clear();
    control->SetAlign(alTop);
    ASSERT_FALSE(control->Log.empty());
    EXPECT_EQ(control->Log.back().Rect.Width(), 50);  // the constraint still holds
}

TEST_F(WindowFramesTest, TheWheelReachesDoMouseWheelWithDeltaAndKeys) {
    auto* control = new TPositioned(form.get());
    control->SetParent(form.get());
    control->SetBounds(0, 0, 50, 50);
    // One wheel step is 120, so -240 stands for two steps towards the user.
    WheelControl(control, 10, 10, -240, ssCtrl);
    EXPECT_EQ(control->Wheels, 1);
    EXPECT_EQ(control->WheelDelta, -240);
    EXPECT_EQ(control->WheelShift, ssCtrl);
    // Not taken: the parent is asked next.
    int32_t formDelta = 0;
    form->OnMouseWheel = [&](TComponent*, uint32_t, int32_t Delta, TPoint, bool& Handled) {
        formDelta = Delta;
        Handled = true;
    };
    WheelControl(control, 10, 10, 120);
    EXPECT_EQ(formDelta, 120);
    // The shift state went from ssCtrl back to 0, which shows that the control was asked again
    // before the form's handler took the wheel.
    EXPECT_EQ(control->WheelShift, 0u);
    uint32_t lines = 0;
    EXPECT_TRUE(SystemParametersInfo(SPI_GETWHEELSCROLLLINES, 0, &lines, 0));
    EXPECT_EQ(lines, 3u);
    EXPECT_FALSE(SystemParametersInfo(0x1234, 0, &lines, 0));
}

TEST(SystemMetricsTest, FixedTableScaledToTheScreen) {
    EXPECT_EQ(GetSystemMetrics(SM_CYSMSIZE), 18);
    EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 17);
    EXPECT_EQ(GetSystemMetrics(SM_CXEDGE), 2);
    EXPECT_EQ(GetSystemMetrics(9999), 0);
    Screen()->PixelsPerInch = 144;
    // The table holds values for 96 pixels per inch and scales them: 18 * 144 / 96 = 27.
    EXPECT_EQ(GetSystemMetrics(SM_CYSMSIZE), 27);
    // The screen object is shared, so the density is put back for the tests that follow.
    Screen()->PixelsPerInch = 96;
}

}  // namespace
