/*
 * Gradient drawing for a canvas, and a tool bar that keeps a grip strip at its left edge and a
 * logo at its right, both outside the client area. WM_NCCALCSIZE takes the two strips off the
 * client rectangle and WM_NCPAINT paints them, so logo setters go through InvalidateLogo, which
 * has the frame calculated again, while an animation step only repaints. The logo is a GIF picture
 * or an entry of an image list. While animated, a timer composes the GIF's frames in FFrameBitmap,
 * which PaintLogo prefers to the still picture. Painting, cursor and clicks derive the logo's
 * place from the current client rectangle.
 */
#include "controls/TwXPToolBar.h"

#include <algorithm>
#include <cmath>

#include "ui/Input.h"

namespace {

// The colour of step I of Steps: t is kept in single precision, the
// channels are worked out in extended precision and rounded half to even.
TColor GradientStep(uint32_t From, uint32_t To, int32_t I, int32_t Steps) {
    const float t = static_cast<float>(static_cast<long double>(I) / Steps);
    auto channel = [t](uint8_t A, uint8_t B) {
        // B is widened to a signed type so that a falling channel gives a negative difference.
        // From 10 to 20 at step 1 of 4, t is 0.25 and 12.5 rounds to the even 12.
        const long double v = std::nearbyint(A + static_cast<long double>(t) * (static_cast<int32_t>(B) - A));
        return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    };
    return RGB(channel(GetRValue(From), GetRValue(To)), channel(GetGValue(From), GetGValue(To)),
               channel(GetBValue(From), GetBValue(To)));
}

// Lines 0 .. Steps across, each drawn by Line(i) with the pen set to its
// colour; the pen changes only when the colour does.
template <class TLine>
void DrawGradient(TCanvas* Canvas, int32_t Steps, TColor C1, TColor C2, TLine Line) {
    // Steps of zero or less draws nothing, which also keeps GradientStep from dividing by zero.
    if (!Canvas || Steps + 1 < 2) return;
    const uint32_t from = ColorToRGB(C1), to = ColorToRGB(C2);
    Canvas->Lock();
    Canvas->Pen.Style = psSolid;
    Canvas->Pen.Width = 1;
    // Black is 0, the starting value of last, so a gradient that begins in black needs this flag
    // to get its pen colour set.
    bool first = true;
    TColor last = 0;
    for (int32_t i = 0; i <= Steps; ++i) {
        const TColor colour = GradientStep(from, to, i, Steps);
        if (first || colour != last) Canvas->Pen.Color = colour;
        first = false;
        last = colour;
        Line(i);
    }
    Canvas->Unlock();
}

}  // namespace

void DrawVGradient(TCanvas* Canvas, const TRect& R, TColor C1, TColor C2) {
    // The height is the number of steps, not of rows: a rectangle from 0 to 10 gets eleven rows,
    // the one at 0 in C1 and the one at 10, R.Bottom itself, in C2.
    DrawGradient(Canvas, R.Bottom - R.Top, C1, C2, [&](int32_t i) {
        Canvas->MoveTo(R.Left, R.Top + i);
        Canvas->LineTo(R.Right, R.Top + i);
    });
}

void DrawHGradient(TCanvas* Canvas, const TRect& R, TColor C1, TColor C2) {
    DrawGradient(Canvas, R.Right - R.Left, C1, C2, [&](int32_t i) {
        Canvas->MoveTo(R.Left + i, R.Top);
        Canvas->LineTo(R.Left + i, R.Bottom);
    });
}

// Fills Rect with Colors flat bands, the first in BeginColor and the last in EndColor. The brush
// gets its style back afterwards but keeps the last band's colour.
void GradientFillRect(TCanvas* Canvas, const TRect& Rect, TColor BeginColor, TColor EndColor,
                      TFillDirection Direction, int32_t Colors) {
    if (!Canvas || Colors < 1 || Rect.Right <= Rect.Left || Rect.Bottom <= Rect.Top) return;
    const bool vertical = Direction == fdTopToBottom || Direction == fdBottomToTop;
    const bool reversed = Direction == fdBottomToTop || Direction == fdRightToLeft;
    const int32_t extent = vertical ? Rect.Height() : Rect.Width();
    const uint32_t from = ColorToRGB(BeginColor), to = ColorToRGB(EndColor);
    auto channel = [Colors](int32_t I, uint8_t A, uint8_t B) {
        // A single band takes BeginColor; the formula below would divide by zero for it.
        if (Colors == 1) return A;
        return static_cast<uint8_t>(A + MulDiv(I, static_cast<int32_t>(B) - A, Colors - 1));
    };
    Canvas->Lock();
    const TBrushStyle style = Canvas->Brush.Style;
    Canvas->Brush.Style = bsSolid;
    for (int32_t i = 0; i < Colors; ++i) {
        // Each band ends where the next one starts, so rounding leaves neither gaps nor overlaps.
        // An extent of 10 in 4 colours gives the edges 0, 3, 5, 8 and 10. With more colours than
        // pixels some bands come out empty and are skipped.
        const int32_t first = MulDiv(i, extent, Colors), last = MulDiv(i + 1, extent, Colors);
        if (last <= first) continue;
        Canvas->Brush.Color = RGB(channel(i, GetRValue(from), GetRValue(to)), channel(i, GetGValue(from), GetGValue(to)),
                                  channel(i, GetBValue(from), GetBValue(to)));
        TRect band = Rect;
        if (vertical && !reversed) band = {Rect.Left, Rect.Top + first, Rect.Right, Rect.Top + last};
        // The reversed directions measure from the far edge: with Bottom at 10, the band 0 to 3
        // becomes rows 7 to 10, so BeginColor lies at the bottom.
        if (vertical && reversed) band = {Rect.Left, Rect.Bottom - last, Rect.Right, Rect.Bottom - first};
        if (!vertical && !reversed) band = {Rect.Left + first, Rect.Top, Rect.Left + last, Rect.Bottom};
        if (!vertical && reversed) band = {Rect.Right - last, Rect.Top, Rect.Right - first, Rect.Bottom};
        Canvas->FillRect(band);
    }
    Canvas->Brush.Style = style;
    Canvas->Unlock();
}

// ---- TTwXPToolBar ---------------------------------------------------------------

TTwXPToolBar::TTwXPToolBar(TComponent* AOwner) : TToolBar(AOwner), FGIFImage(std::make_unique<TGIFImage>()) {
    SetWrapable(true);
    SetFlat(true);
    SetTransparent(true);
    SetAutoSize(true);
    SetEdgeBorders(0);
    FLogoChangeLink.OnChange = [this](TComponent*) { InvalidateLogo(); };
    // The bar's background under the buttons, then the user's drawing.
    TToolBar::OnCustomDraw = [this](TToolBar* Sender, const TRect& ARect, bool& DefaultDraw) {
        // The canvas here has its origin at the client's corner, so the whole window's rectangle
        // is shifted by the client's offset; its left and top are zero or negative.
        const TRect client = GetClientInWindow();
        PaintToolBar(GetCanvas(), {-client.Left, -client.Top, GetWidth() - client.Left, GetHeight() - client.Top});
        if (OnCustomDraw) OnCustomDraw(Sender, ARect, DefaultDraw);
    };
}

TTwXPToolBar::~TTwXPToolBar() {
    // Comes first so that InvalidateLogo, which tests IsDestroying, leaves the window alone from
    // here on.
    Destroying();
    // The timer's handler captures this bar, so it goes before the state it works on.
    FTimer.reset();
    if (FLogoImageList) {
        // The list is not owned and may outlive the bar; it must not keep a pointer to the link,
        // which is a member of the bar.
        FLogoImageList->UnRegisterChanges(&FLogoChangeLink);
        FLogoImageList->RemoveFreeNotification(this);
    }
}

void TTwXPToolBar::SetLogoImageList(TCustomImageList* Value) {
    if (Value == FLogoImageList) return;
    // The old list is let go completely before the new one is hooked up. The change link reports
    // new pictures, the free notification the list's end; both must be paired with their removal
    // here and in the destructor.
    if (FLogoImageList) {
        FLogoImageList->UnRegisterChanges(&FLogoChangeLink);
        FLogoImageList->RemoveFreeNotification(this);
    }
    FLogoImageList = Value;
    if (Value) {
        Value->RegisterChanges(&FLogoChangeLink);
        Value->FreeNotification(this);
    }
    InvalidateLogo();
}

void TTwXPToolBar::Notification(TComponent* AComponent, TOperation Operation) {
    TToolBar::Notification(AComponent, Operation);
    if (Operation == opRemove && AComponent == FLogoImageList) {
        // The list is being destroyed, so the pointer is only dropped. HasLogo then turns false
        // unless the GIF logo is on, and the strip is given back to the client area.
        FLogoImageList = nullptr;
        if (!IsDestroying()) InvalidateLogo();
    }
}

void TTwXPToolBar::SetLogoImageIndex(int32_t Value) {
    FLogoImageIndex = Value;
    InvalidateLogo();
}

void TTwXPToolBar::SetLogoTransparent(bool Value) {
    FLogoTransparent = Value;
    InvalidateLogo();
}

void TTwXPToolBar::SetLogoBkColor1(TColor Value) {
    FLogoBkColor1 = Value;
    InvalidateLogo();
}

void TTwXPToolBar::SetLogoBkColor2(TColor Value) {
    FLogoBkColor2 = Value;
    InvalidateLogo();
}

void TTwXPToolBar::SetLogoGradient(TtbGradientDirection Value) {
    if (Value == FLogoGradient) return;
    FLogoGradient = Value;
    InvalidateLogo();
}

void TTwXPToolBar::SetGIFImage(const TGIFImage* Value) {
    // The bar keeps a picture object of its own at all times; null replaces it with an empty one,
    // so FGIFImage can be used without a null test.
    if (Value) FGIFImage->Assign(*Value);
    else FGIFImage = std::make_unique<TGIFImage>();
    // A running animation starts again on the new picture's frames.
    FFrameBitmap.reset();
    FCurrentFrame = 0;
    if (FTimer) FTimer->SetInterval(FirstFrameInterval);
    InvalidateLogo();
}

void TTwXPToolBar::SetGIFLogo(bool Value) {
    FGIFLogo = Value;
    InvalidateLogo();
}

void TTwXPToolBar::SetSmoothRebar(bool Value) {
    if (Value == FSmoothRebar) return;
    FSmoothRebar = Value;
    if (!HandleAllocated()) return;
    InvalidateLogo();
    Invalidate();
}

void TTwXPToolBar::SetAnimated(bool Value) {
    // Switching on while the timer runs does not restart the animation. Switching off drops the
    // composed frame, so PaintLogo goes back to the still picture.
    if (Value && !FTimer) {
        FCurrentFrame = 0;
        FTimer = std::make_unique<TTimer>(nullptr);
        FTimer->SetInterval(FirstFrameInterval);
        FTimer->SetOnTimer([this](TComponent*) { AnimationTick(); });
    } else if (!Value) {
        FTimer.reset();
        FFrameBitmap.reset();
    }
    RepaintLogo();
}

void TTwXPToolBar::AnimationTick() {
    const int32_t count = FGIFImage->GetFrameCount();
    if (count == 0) return;
    try {
        // The first tick lays down frame 0 as the base that later frames are drawn over.
        if (!FFrameBitmap) {
            FFrameBitmap = std::make_unique<TBitmap>(0, 0, pf32bit);
            FFrameBitmap->Assign(FGIFImage->GetFrame(0));
        }
        // A picture of one frame stays on it.
        if (count > 1 && ++FCurrentFrame >= count) {
            // A new round redraws frame 0 over what the last one left and goes on to frame 1 in
            // the same tick. With three frames the ticks show 1, 2, 1, 2, with frame 0 beneath.
            FCurrentFrame = 1;
            FFrameBitmap->GetCanvas()->Draw(0, 0, &FGIFImage->GetFrame(0));
        }
        FFrameBitmap->GetCanvas()->Draw(0, 0, &FGIFImage->GetFrame(FCurrentFrame));
        // A frame without a display time would stop the timer: it keeps the first interval.
        const int32_t delay = FGIFImage->GetFrameDelay(FCurrentFrame);
        FTimer->SetInterval(delay > 0 ? static_cast<uint32_t>(delay) : FirstFrameInterval);
    } catch (const EInvalidGraphic&) {
        // A damaged frame ends the animation on the last good picture.
        FTimer.reset();
    }
    RepaintLogo();
}

void TTwXPToolBar::RepaintLogo() {
    // Queues a repaint of client and frame without calculating the frame again, which is enough
    // while the logo's width stays the same.
    if (HandleAllocated()) ::RedrawWindow(GetHandle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
}

void TTwXPToolBar::InvalidateLogo() {
    if (!HandleAllocated() || IsDestroying()) return;
    // SWP_FRAMECHANGED makes the window receive WM_NCCALCSIZE although neither place nor size
    // changes; that is how a new logo width reaches the client rectangle.
    SetWindowPos(GetHandle(), nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The GIF logo takes precedence over the image list. When this is true with FGIFLogo off,
// FLogoImageList is not null, which PaintLogo relies on.
bool TTwXPToolBar::HasLogo() const { return FGIFLogo || (FLogoImageIndex >= 0 && FLogoImageList); }

int32_t TTwXPToolBar::LogoWidth() const {
    if (FGIFLogo) return FGIFImage->GetWidth();
    return FLogoImageList ? FLogoImageList->GetWidth() : 0;
}

TRect TTwXPToolBar::LogoRectInWindow() const {
    // The extra 1 matches the one in WM_NCCALCSIZE. If the client would end at 300, the window's
    // width, a logo of 40 moves that end to 259 and the logo takes 260 to 300.
    return {GetClientInWindow().Right + 1, 0, GetWidth(), GetHeight()};
}

TRect TTwXPToolBar::LogoRectInClient() const {
    const TRect client = GetClientInWindow();
    const TRect r = LogoRectInWindow();
    // The result lies to the right of the client area, so an X inside it is larger than the
    // client's width.
    return {r.Left - client.Left, r.Top - client.Top, r.Right - client.Left, r.Bottom - client.Top};
}

void TTwXPToolBar::PaintToolBar(TCanvas* Canvas, const TRect& R) {
    Canvas->Brush.Style = bsSolid;
    Canvas->Brush.Color = GetColor();
    Canvas->FillRect(R);
    // When called for the client area, R.Left is minus the client's offset. Below -3 the first
    // grip line would fall left of the client, so the grip is left to the WM_NCPAINT pass, where
    // R.Left is 0.
    if (R.Left < -3) return;
    Canvas->Pen.Style = psSolid;
    Canvas->Pen.Width = 1;
    Canvas->Pen.Color = clBtnHighlight;
    Canvas->MoveTo(R.Left + 3, R.Top + BorderWidth);
    Canvas->LineTo(R.Left + 3, R.Bottom - BorderWidth);
    Canvas->Pen.Color = clBtnShadow;
    Canvas->MoveTo(R.Left + 4, R.Top + BorderWidth);
    Canvas->LineTo(R.Left + 4, R.Bottom - BorderWidth);
}

void TTwXPToolBar::PaintLogo(TCanvas* Canvas, const TRect& R) {
    if (!HasLogo()) return;
    const int32_t w = R.Width(), h = R.Height();
    if (w <= 0 || h <= 0) return;
    TBitmap logo(w, h, pf24bit);
    TCanvas* c = logo.GetCanvas();
    c->Brush.Style = bsSolid;
    // Fuchsia is the key colour: with FLogoTransparent it drops out at the end and the bar's
    // background shows through. Otherwise the two edge lines and the background fill cover it.
    c->Brush.Color = clFuchsia;
    c->FillRect({0, 0, w, h});
    c->Pen.Style = psSolid;
    c->Pen.Width = 1;
    c->Pen.Color = clBtnHighlight;
    c->MoveTo(0, 0);
    c->LineTo(0, h);
    c->Pen.Color = clBtnShadow;
    c->MoveTo(1, 0);
    c->LineTo(1, h);
    if (!FLogoTransparent) {
        const TRect back{2, 0, w, h};
        if (FLogoBkColor1 == FLogoBkColor2) {
            c->Brush.Color = FLogoBkColor1;
            c->FillRect(back);
        } else if (FLogoGradient == gdLeftToRight) {
            DrawHGradient(c, back, FLogoBkColor1, FLogoBkColor2);
        } else {
            DrawVGradient(c, back, FLogoBkColor1, FLogoBkColor2);
        }
    }
    if (FGIFLogo) {
        // The picture's own transparency decides what of the background shows.
        const TBitmap* frame = FFrameBitmap ? FFrameBitmap.get() : &FGIFImage->GetBitmap();
        // Centred vertically; a picture taller than the bar gets a negative top and loses about as
        // much above as below. At 22 rows a picture of 32 starts at -5.
        c->Draw(2, (h - FGIFImage->GetHeight()) / 2, frame);
    } else {
        FLogoImageList->Draw(c, 2, (h - FLogoImageList->GetHeight()) / 2, FLogoImageIndex);
    }
    if (FLogoTransparent) {
        logo.SetTransparentColor(clFuchsia);
        logo.SetTransparent(true);
    }
    Canvas->Draw(R.Left, R.Top, &logo);
}

void TTwXPToolBar::WndProc(TMessage& Message) {
    switch (Message.Msg) {
        case WM_NCCALCSIZE: {
            TToolBar::WndProc(Message);
            if (!Message.LParam) return;
            // LParam points to a plain rectangle or to NCCALCSIZE_PARAMS, depending on WParam;
            // rgrc[0] is at the start of both, so one cast serves.
            TRect& r = reinterpret_cast<NCCALCSIZE_PARAMS*>(Message.LParam)->rgrc[0];
            r.Left += GripperWidth;
            // The maximum keeps a bar too narrow for its logo from getting a client rectangle of
            // negative width.
            if (HasLogo()) r.Right = std::max(r.Left, r.Right - (LogoWidth() + 1));
            return;
        }
        case WM_NCPAINT: {
            // In place of the platform's frame: the client area is left out of the canvas already.
            auto* canvas = reinterpret_cast<TCanvas*>(Message.WParam);
            if (!canvas) return;
            // Fills the whole window, so the logo has to be painted after it.
            PaintToolBar(canvas, {0, 0, GetWidth(), GetHeight()});
            PaintLogo(canvas, LogoRectInWindow());
            return;
        }
        case CM_MOUSEENTER:
        case CM_MOUSELEAVE:
            TToolBar::WndProc(Message);
            // The logo lies outside the client area, so entering and leaving are checked as well,
            // from the pointer's screen position; on leaving, this brings the saved cursor back.
            CheckLogoCursor(ScreenToClient(Mouse()->GetCursorPos()));
            return;
        default: TToolBar::WndProc(Message);
    }
}

void TTwXPToolBar::CheckLogoCursor(TPoint P) {
    const TRect logo = LogoRectInClient();
    // Without a logo nothing counts as inside, so the saved cursor also returns at the next check
    // after the logo was taken away under the pointer.
    const bool inside = HasLogo() && P.X >= logo.Left && P.X < logo.Right && P.Y >= logo.Top && P.Y < logo.Bottom;
    if (inside) {
        // The cursor to go back to is the one from before the logo's.
        if (!FOverLogo) FSavedCursor = Cursor;
        FOverLogo = true;
        SetCursor(LogoCursor);
    } else if (FOverLogo) {
        FOverLogo = false;
        SetCursor(FSavedCursor);
    }
}

void TTwXPToolBar::MouseMove(uint32_t Shift, int32_t X, int32_t Y) {
    TToolBar::MouseMove(Shift, X, Y);
    CheckLogoCursor({X, Y});
}

void TTwXPToolBar::MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    TToolBar::MouseUp(Button, Shift, X, Y);
    const TRect logo = LogoRectInClient();
    // Release of any button over the logo counts as a click; where the button went down is not
    // considered.
    if (HasLogo() && X >= logo.Left && X < logo.Right && Y >= logo.Top && Y < logo.Bottom && OnLogoClick)
        OnLogoClick(this);
}
