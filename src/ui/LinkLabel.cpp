/*
 * Adds hovering and clicking on links to an HTML label. All of it works on the runs that LayOut
 * returns, where a Link of 0 or more names the link a run belongs to. Mouse moves keep FHotLink up
 * to date, which StyleRun turns into a colour; a press stores FPressedLink, and the release
 * compares it with the link then under the mouse.
 */
#include "ui/LinkLabel.h"

#include "ui/UIInternal.h"

TLinkLabel::TLinkLabel(TComponent* AOwner) : THTMLLabel(AOwner) { SetBounds(0, 0, 160, 17); }

void TLinkLabel::SetWordWrap(bool Value) {
    FWrap = Value;
    Invalidate();
}

void TLinkLabel::SetCaption(const std::string& Value) {
    // Both numbers count links of the old caption and could name a different link in the new one.
    FHotLink = -1;
    FPressedLink = -1;
    THTMLLabel::SetCaption(Value);
}

std::vector<std::string> TLinkLabel::RenderedLines() const {
    std::vector<std::string> lines;
    int32_t y = -1;
    for (const TRun& run : LayOut()) {
        if (lines.empty() || run.Y != y) {
            lines.emplace_back();
            y = run.Y;
        }
        lines.back() += run.Text;
    }
    return lines;
}

int32_t TLinkLabel::LinkAt(int32_t X, int32_t Y) const {
    TCanvas canvas;
    canvas.Font = GetFont();
    // The height of a capital and a descender together serves as the line height for each run.
    const int32_t lineHeight = canvas.TextHeight("Wg");
    for (const TRun& run : LayOut())
        if (run.Link >= 0 && X >= run.X && X < run.X + run.Width && Y >= run.Y && Y < run.Y + lineHeight) return run.Link;
    return -1;
}

std::string TLinkLabel::LinkText(int32_t LinkNumber) const {
    std::string text;
    int32_t y = -1;
    for (const TRun& run : LayOut()) {
        if (run.Link != LinkNumber) continue;
        // A link broken over two lines reads with a blank between.
        if (!text.empty() && run.Y != y && text.back() != ' ') text += ' ';
        text += run.Text;
        y = run.Y;
    }
    return text;
}

void TLinkLabel::StyleRun(TCanvas* Canvas, const TRun& Run) const {
    // The order decides: the base style first, the link's look over it, and the disabled colour
    // last so that it wins over both.
    THTMLLabel::StyleRun(Canvas, Run);
    if (Run.Link >= 0) {
        Canvas->Font.Style |= fsUnderline;
        Canvas->Font.Color = Run.Link == FHotLink ? LinkColorHot : LinkColor;
    }
    if (!GetEnabled()) Canvas->Font.Color = clBtnShadow;
}

void TLinkLabel::SetHotLink(int32_t Value) {
    // Mouse moves within one link end here, without a repaint.
    if (Value == FHotLink) return;
    FHotLink = Value;
    Cursor = Value >= 0 ? crHandPoint : crDefault;
    qnui::TInput::CursorChanged(this);
    Invalidate();
}

void TLinkLabel::MouseMove(uint32_t Shift, int32_t X, int32_t Y) {
    SetHotLink(LinkAt(X, Y));
    THTMLLabel::MouseMove(Shift, X, Y);
}

void TLinkLabel::MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    FPressedLink = Button == mbLeft ? LinkAt(X, Y) : -1;
    THTMLLabel::MouseDown(Button, Shift, X, Y);
}

void TLinkLabel::MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) {
    // Taken and cleared before other code runs, so that a press never outlasts its release.
    const int32_t pressed = FPressedLink;
    FPressedLink = -1;
    THTMLLabel::MouseUp(Button, Shift, X, Y);
    // A click is a press and a release on the same link.
    if (Button != mbLeft || pressed < 0 || LinkAt(X, Y) != pressed) return;
    if (OnLinkClick) {
        // Fetched before the handler runs, which may change the caption.
        const std::string text = LinkText(pressed);
        GuardEvent([&] { OnLinkClick(this, pressed, text); });
    }
}

void TLinkLabel::Dispatch(TMessage& Message) {
    // No move arrives once the mouse is outside, so the hot link is cleared here.
    if (Message.Msg == CM_MOUSELEAVE) SetHotLink(-1);
    THTMLLabel::Dispatch(Message);
}
