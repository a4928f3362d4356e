// A window's own scroll bars: the range, page and position rules, the room
// a bar takes from the client area, what the user's clicks and drags send,
// and the scrolling control over them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "UITestSupport.h"
#include "ui/Grab.h"
#include "ui/Input.h"
#include "ui/ScrollBars.h"
#include "ui/WindowApi.h"

namespace {

// Records the scroll messages it receives and, like a window that scrolls,
// moves its bar to the position a message asks.
class TScrolled : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    struct TEntry {
        uint32_t Msg;
        uint16_t Code;
        uint16_t Pos;
        bool operator==(const TEntry&) const = default;
    };
    std::vector<TEntry> Log;
    bool Follow = true;
    void WndProc(TMessage& Message) override {
        if (Message.Msg == WM_VSCROLL || Message.Msg == WM_HSCROLL) {
            Log.push_back({Message.Msg, LOWORD(Message.WParam), HIWORD(Message.WParam)});
            const int32_t bar = Message.Msg == WM_VSCROLL ? SB_VERT : SB_HORZ;
            SCROLLINFO info;
            info.fMask = SIF_ALL;
            GetScrollInfo(GetHandle(), bar, info);
            int32_t pos = info.nPos;
            switch (LOWORD(Message.WParam)) {
                case SB_LINEDOWN: pos += 1; break;
                case SB_LINEUP: pos -= 1; break;
                case SB_PAGEDOWN: pos += static_cast<int32_t>(info.nPage); break;
                case SB_PAGEUP: pos -= static_cast<int32_t>(info.nPage); break;
                case SB_THUMBPOSITION: pos = info.nTrackPos; break;
                default: break;
            }
            if (Follow) {
                info.fMask = SIF_POS;
                info.nPos = pos;
                SetScrollInfo(GetHandle(), bar, info, true);
            }
        }
        TCustomControl::WndProc(Message);
    }
};

struct ScrollBarsTest : ::testing::Test {
    void SetUp() override {
        form = std::make_unique<TForm>(nullptr);
        form->SetBounds(20, 20, 300, 250);
        control = new TScrolled(form.get());
        control->SetParent(form.get());
        control->SetBounds(10, 10, 200, 150);
        form->Show();
    }
    SCROLLINFO Range(int32_t Min, int32_t Max, uint32_t Page, int32_t Pos, uint32_t Extra = 0) {
        SCROLLINFO info;
        info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | Extra;
        info.nMin = Min;
        info.nMax = Max;
        info.nPage = Page;
        info.nPos = Pos;
        return info;
    }
    // Presses and releases the left button on the middle of a part of the vertical bar.
    void ClickPart(TScrollBarPart Part) {
        const TRect r = ScrollBarPartRect(control, SB_VERT, Part);
        ASSERT_GT(r.Width(), 0);
        MoveToWindowPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
        Mouse()->Click();
    }
    void MoveToWindowPoint(int32_t X, int32_t Y) {
        const TRect client = control->GetClientInWindow();
        Mouse()->MoveTo(control, X - client.Left, Y - client.Top);
    }
    std::unique_ptr<TForm> form;
    TScrolled* control = nullptr;
};

TEST_F(ScrollBarsTest, PositionIsClampedToRangeLessPagePlusOne) {
    const HWND wnd = control->GetHandle();
    struct TCase {
        int32_t Min, Max;
        uint32_t Page;
        int32_t Pos, Expected;
    };
    for (const TCase& c : {TCase{0, 1000, 100, 950, 901}, TCase{0, 1000, 100, -5, 0}, TCase{0, 1000, 0, 2000, 1000},
                           TCase{10, 20, 5, 3, 10}, TCase{0, 1000, 100, 500, 500}}) {
        EXPECT_EQ(SetScrollInfo(wnd, SB_VERT, Range(c.Min, c.Max, c.Page, c.Pos), true), c.Expected) << c.Pos;
        SCROLLINFO back;
        back.fMask = SIF_ALL;
        ASSERT_TRUE(GetScrollInfo(wnd, SB_VERT, back));
        EXPECT_EQ(back.nPos, c.Expected);
        EXPECT_EQ(back.nTrackPos, c.Expected);
        EXPECT_EQ(back.nMin, c.Min);
        EXPECT_EQ(back.nMax, c.Max);
    }
    // A bar never set answers nothing; a handle without a window neither.
    SCROLLINFO none;
    none.fMask = SIF_ALL;
    EXPECT_FALSE(GetScrollInfo(wnd, SB_HORZ, none));
    EXPECT_EQ(SetScrollInfo(nullptr, SB_VERT, Range(0, 10, 1, 5), true), 0);
}

TEST_F(ScrollBarsTest, ABarTakesItsWidthFromTheClientAreaUnlessNothingScrolls) {
    const HWND wnd = control->GetHandle();
    const int32_t bar = GetSystemMetrics(SM_CXVSCROLL);
    ASSERT_EQ(bar, 17);
    EXPECT_EQ(control->GetClientWidth(), 200);
    SetScrollInfo(wnd, SB_VERT, Range(0, 1000, 100, 0), true);
    EXPECT_EQ(control->GetClientWidth(), 200 - bar);
    EXPECT_EQ(control->GetClientHeight(), 150);

    // Nothing to scroll with SIF_DISABLENOSCROLL: the bar stays, disabled, and so does the width.
    SetScrollInfo(wnd, SB_VERT, Range(0, 99, 100, 0, SIF_DISABLENOSCROLL), true);
    EXPECT_EQ(control->GetClientWidth(), 200 - bar);
    const TGrabbedImage disabled = GrabControl(control);
    // Without the flag the bar goes and the client widens by the metric.
    SetScrollInfo(wnd, SB_VERT, Range(0, 99, 100, 0), true);
    EXPECT_EQ(control->GetClientWidth(), 200);
    EXPECT_EQ(ScrollBarPartRect(control, SB_VERT, sbpThumb), TRect{});
    // The disabled bar was drawn where the client now reaches.
    const TGrabbedImage gone = GrabControl(control);
    EXPECT_NE(disabled.Pixel(200 - bar / 2, 75), gone.Pixel(200 - bar / 2, 75));

    // A horizontal bar takes its height; ShowScrollBar shows a bar whatever its range.
    ASSERT_TRUE(ShowScrollBar(wnd, SB_HORZ, true));
    EXPECT_EQ(control->GetClientHeight(), 150 - GetSystemMetrics(SM_CYHSCROLL));
    ASSERT_TRUE(ShowScrollBar(wnd, SB_BOTH, false));
    EXPECT_EQ(control->GetClientHeight(), 150);
}

TEST_F(ScrollBarsTest, ClicksOnArrowTrackAndThumbArriveAsScrollCodesEndingWithEndScroll) {
    const HWND wnd = control->GetHandle();
    SetScrollInfo(wnd, SB_VERT, Range(0, 1000, 100, 400), true);
    using E = TScrolled::TEntry;
    ClickPart(sbpLineDown);
    EXPECT_EQ(control->Log, (std::vector<E>{{WM_VSCROLL, SB_LINEDOWN, 0}, {WM_VSCROLL, SB_ENDSCROLL, 0}}));
    control->Log.clear();
    ClickPart(sbpLineUp);
    EXPECT_EQ(control->Log, (std::vector<E>{{WM_VSCROLL, SB_LINEUP, 0}, {WM_VSCROLL, SB_ENDSCROLL, 0}}));
    control->Log.clear();
    ClickPart(sbpPageDown);
    EXPECT_EQ(control->Log, (std::vector<E>{{WM_VSCROLL, SB_PAGEDOWN, 0}, {WM_VSCROLL, SB_ENDSCROLL, 0}}));
    control->Log.clear();
    ClickPart(sbpPageUp);
    EXPECT_EQ(control->Log, (std::vector<E>{{WM_VSCROLL, SB_PAGEUP, 0}, {WM_VSCROLL, SB_ENDSCROLL, 0}}));
    SCROLLINFO info;
    info.fMask = SIF_POS;
    GetScrollInfo(wnd, SB_VERT, info);
    EXPECT_EQ(info.nPos, 400);

    // A window that does not move its bar keeps the thumb where it was.
    control->Follow = false;
    control->Log.clear();
    const TRect thumb = ScrollBarPartRect(control, SB_VERT, sbpThumb);
    ClickPart(sbpLineDown);
    EXPECT_EQ(ScrollBarPartRect(control, SB_VERT, sbpThumb), thumb);
    GetScrollInfo(wnd, SB_VERT, info);
    EXPECT_EQ(info.nPos, 400);
    Mouse()->MoveTo({0, 0});
}

TEST_F(ScrollBarsTest, ThumbDragReportsTrackPositionsThenThePositionWhereItIsLetGo) {
    const HWND wnd = control->GetHandle();
    SetScrollInfo(wnd, SB_VERT, Range(0, 1000, 100, 0), true);
    const TRect thumb = ScrollBarPartRect(control, SB_VERT, sbpThumb);
    const TRect track = ScrollBarPartRect(control, SB_VERT, sbpPageDown);
    const int32_t x = (thumb.Left + thumb.Right) / 2, y = (thumb.Top + thumb.Bottom) / 2;
    MoveToWindowPoint(x, y);
    Mouse()->Down();
    MoveToWindowPoint(x, y + 20);
    SCROLLINFO info;
    info.fMask = SIF_POS | SIF_TRACKPOS;
    ASSERT_TRUE(GetScrollInfo(wnd, SB_VERT, info));
    EXPECT_EQ(info.nPos, 0);  // the position waits for the window
    EXPECT_GT(info.nTrackPos, 0);
    MoveToWindowPoint(x, track.Bottom + 50);  // past the end: the last position
    Mouse()->Up();
    ASSERT_GE(control->Log.size(), 4u);
    const size_t n = control->Log.size();
    for (size_t i = 0; i + 2 < n; ++i) EXPECT_EQ(control->Log[i].Code, SB_THUMBTRACK) << i;
    EXPECT_LT(control->Log[0].Pos, control->Log[n - 3].Pos);
    EXPECT_EQ(control->Log[n - 3].Pos, 901);
    EXPECT_EQ(control->Log[n - 2].Code, SB_THUMBPOSITION);
    EXPECT_EQ(control->Log[n - 2].Pos, 901);
    EXPECT_EQ(control->Log[n - 1].Code, SB_ENDSCROLL);
    GetScrollInfo(wnd, SB_VERT, info);
    EXPECT_EQ(info.nPos, 901);
    EXPECT_EQ(info.nTrackPos, 901);
    Mouse()->MoveTo({0, 0});
}

// A window that frees itself on one scroll code (a viewer closing at the
// end of its content).
class TSelfFreeing : public TScrolled {
public:
    TSelfFreeing(TComponent* AOwner, uint16_t AFreeOn, bool& AFreed)
        : TScrolled(AOwner), FreeOn(AFreeOn), Freed(AFreed) {}
    void WndProc(TMessage& Message) override {
        if (Message.Msg == WM_VSCROLL && LOWORD(Message.WParam) == FreeOn && !Freed) {
            Freed = true;
            delete this;
            return;
        }
        TScrolled::WndProc(Message);
    }
    uint16_t FreeOn;
    bool& Freed;
};

// The bar the window went with is not used after (AddressSanitizer watches).
TEST_F(ScrollBarsTest, AWindowFreedByItsOwnScrollMessageTakesItsBarSafely) {
    enum TAct { ClickArrow, ClickTrack, DragThumb };
    struct TCase {
        TAct Act;
        uint16_t FreeOn;
    };
    for (const TCase& c : {TCase{ClickArrow, SB_LINEDOWN}, TCase{ClickTrack, SB_PAGEDOWN},
                           TCase{ClickArrow, SB_ENDSCROLL}, TCase{DragThumb, SB_THUMBTRACK},
                           TCase{DragThumb, SB_THUMBPOSITION}}) {
        SCOPED_TRACE(c.FreeOn);
        bool freed = false;
        auto* doomed = new TSelfFreeing(form.get(), c.FreeOn, freed);
        doomed->SetParent(form.get());
        doomed->SetBounds(220, 10, 60, 150);
        SetScrollInfo(doomed->GetHandle(), SB_VERT, Range(0, 1000, 100, 0), true);
        // The bar's parts in the form's client coordinates (the window has no frame).
        auto part = [&](TScrollBarPart Part) {
            const TRect r = ScrollBarPartRect(doomed, SB_VERT, Part);
            return TPoint{220 + (r.Left + r.Right) / 2, 10 + (r.Top + r.Bottom) / 2};
        };
        if (c.Act == DragThumb) {
            const TPoint at = part(sbpThumb);
            Mouse()->MoveTo(form.get(), at.X, at.Y);
            Mouse()->Down();
            Mouse()->MoveTo(form.get(), at.X, at.Y + 20);
            Mouse()->MoveTo(form.get(), at.X, at.Y + 30);
        } else {
            const TPoint at = part(c.Act == ClickArrow ? sbpLineDown : sbpPageDown);
            Mouse()->MoveTo(form.get(), at.X, at.Y);
            Mouse()->Down();
        }
        Mouse()->Up();
        EXPECT_TRUE(freed);
        qntest::Settle();
        Mouse()->MoveTo({0, 0});
    }
}

// A window freed by the handler of a message its own bar sent: a click on
// the arrow (sent while Qt is inside the bar's press) and the drag's end
// (sent from its release).
TEST_F(ScrollBarsTest, AWindowMayBeFreedByTheMessageOfItsOwnBar) {
    class TFreedOnScroll : public TCustomControl {
    public:
        using TCustomControl::TCustomControl;
        uint16_t FreeOn = SB_LINEDOWN;
        bool* Freed = nullptr;
        void WndProc(TMessage& Message) override {
            if (Message.Msg == WM_VSCROLL && LOWORD(Message.WParam) == FreeOn) {
                bool* freed = Freed;
                delete this;
                *freed = true;
                return;
            }
            TCustomControl::WndProc(Message);
        }
    };
    for (const uint16_t code : {SB_LINEDOWN, SB_THUMBTRACK, SB_THUMBPOSITION}) {
        bool freed = false;
        auto* doomed = new TFreedOnScroll(form.get());
        doomed->SetParent(form.get());
        doomed->SetBounds(220, 10, 60, 150);
        doomed->FreeOn = code;
        doomed->Freed = &freed;
        SetScrollInfo(doomed->GetHandle(), SB_VERT, Range(0, 1000, 100, 0), true);
        const TRect client = doomed->GetClientInWindow();
        const TRect part = ScrollBarPartRect(doomed, SB_VERT, code == SB_LINEDOWN ? sbpLineDown : sbpThumb);
        ASSERT_GT(part.Width(), 0);
        const int32_t x = (part.Left + part.Right) / 2 - client.Left, y = (part.Top + part.Bottom) / 2 - client.Top;
        Mouse()->MoveTo(doomed, x, y);
        if (code == SB_LINEDOWN) {
            Mouse()->Click();
        } else {
            Mouse()->Down();
            Mouse()->MoveTo(doomed->ClientToScreen({x, y + 30}));
            Mouse()->Up();
        }
        qntest::Settle();
        EXPECT_TRUE(freed) << code;
        EXPECT_EQ(form->GetControlCount(), 1) << code;  // the fixture's control alone
    }
    Mouse()->MoveTo({0, 0});
}

TEST(ScrollingControlTest, BarsFollowRangeAndClientSizeAndMessagesMoveTheContent) {
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(20, 20, 300, 250);
    auto* box = new TScrollBox(form.get());
    box->SetParent(form.get());
    box->SetBorderStyle(bsNone);
    box->SetBounds(0, 0, 200, 100);
    auto* child = new TScrolled(form.get());
    child->SetParent(box);
    child->SetBounds(5, 40, 20, 20);
    form->Show();
    const int32_t bar = GetSystemMetrics(SM_CXVSCROLL);

    box->VertScrollBar.SetRange(100);  // fits: no bar
    EXPECT_FALSE(box->VertScrollBar.IsScrollBarVisible());
    EXPECT_EQ(box->GetClientWidth(), 200);
    box->VertScrollBar.SetRange(400);
    EXPECT_TRUE(box->VertScrollBar.IsScrollBarVisible());
    EXPECT_EQ(box->GetClientWidth(), 200 - bar);
    SCROLLINFO info;
    info.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(box->GetHandle(), SB_VERT, info));
    EXPECT_EQ(info.nMax, 399);
    EXPECT_EQ(info.nPage, 100u);

    // Position runs to Range - client height and moves the children.
    box->VertScrollBar.SetPosition(1000);
    EXPECT_EQ(box->VertScrollBar.GetPosition(), 300);
    EXPECT_EQ(child->GetTop(), 40 - 300);
    box->VertScrollBar.Increment = 7;
    box->Perform(WM_VSCROLL, SB_LINEUP, 0);
    EXPECT_EQ(box->VertScrollBar.GetPosition(), 293);
    box->Perform(WM_VSCROLL, SB_PAGEUP, 0);
    EXPECT_EQ(box->VertScrollBar.GetPosition(), 193);
    box->Perform(WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 50), 0);  // not tracking
    EXPECT_EQ(box->VertScrollBar.GetPosition(), 193);
    box->VertScrollBar.Tracking = true;
    box->Perform(WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 50), 0);
    EXPECT_EQ(box->VertScrollBar.GetPosition(), 50);
    box->Perform(WM_VSCROLL, SB_TOP, 0);
    EXPECT_EQ(box->VertScrollBar.GetPosition(), 0);
    EXPECT_EQ(child->GetTop(), 40);
    box->Perform(WM_VSCROLL, SB_BOTTOM, 0);
    EXPECT_EQ(box->VertScrollBar.GetPosition(), 300);

    // A vertical bar that narrows the client can make a horizontal one needed.
    box->HorzScrollBar.SetRange(190);
    EXPECT_TRUE(box->HorzScrollBar.IsScrollBarVisible());
    EXPECT_EQ(box->GetClientHeight(), 100 - GetSystemMetrics(SM_CYHSCROLL));
    box->ScrollBy(3, 0);
    EXPECT_EQ(child->GetLeft(), 8);
    // Growing past the range hides both bars and brings the content home.
    box->SetBounds(0, 0, 280, 240);
    box->VertScrollBar.SetRange(200);
    EXPECT_FALSE(box->VertScrollBar.IsScrollBarVisible());
    EXPECT_FALSE(box->HorzScrollBar.IsScrollBarVisible());
    EXPECT_EQ(box->VertScrollBar.GetPosition(), 0);
    EXPECT_EQ(box->GetClientWidth(), 280);
}

}  // namespace
