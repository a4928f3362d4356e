/*
 * Draws the home screen and turns clicks on it into module choices or opened web pages. The
 * gradient and the picture are composed in an off-screen bitmap, which the paint box then copies
 * to the screen in one step. Buttons, picture and link areas share one horizontal origin,
 * PictureLeft, so they move together when the frame is resized. A button passes its module index
 * to OnShowModule, while clicks on the picture go through LinkAt.
 */
#include "launcher/UfrHome.h"

#include <algorithm>

#include "controls/ShippedStyles.h"
#include "controls/TwXPToolBar.h"
#include "launcher/LauncherArtwork.h"
#include "launcher/LauncherModules.h"
#include "launcher/UfrBaseFrame.h"
#include "launcher/UfrMain.h"
#include "platform/Shell.h"

namespace kestrune {

namespace {

constexpr TColor TopColor = 0xEAEEEF, BottomColor = 0x956135;  // BGR
constexpr int32_t TopRows = 65;
constexpr int32_t ButtonWidth = 90, ButtonHeight = 76, ButtonTop = 185;
// Module index of each button, left to right.
constexpr int32_t ButtonModules[7] = {0, 1, 5, 3, 2, 4, 6};
// Counted from the picture's left edge, not the frame's: 90 pixels of button and 8 of gap make a
// step of 98, so the last one stands at 45 + 6 * 98 = 633.
constexpr int32_t ButtonOffsets[7] = {45, 143, 241, 339, 437, 535, 633};

TTwButtonStyle* HomeStyle(TComponent* Owner) {
    TShippedStyle shipped;
    shipped.Name = "HomeButtonStyle";
    shipped.Where = "TfrHome";
    shipped.CellWidth = shipped.ClientRight = ButtonWidth;
    shipped.CellHeight = shipped.ClientBottom = ButtonHeight;
    shipped.Faces = 3;
    shipped.CenterX = ButtonWidth / 2;
    shipped.CenterY = ButtonHeight / 2;
    for (TShippedFont& f : shipped.Fonts) f = {clWhite, fsBold};
    auto* style = new TTwButtonStyle(Owner);
    TBitmap strip;
    LoadArtwork(strip, "HomeButtonStyle.bmp");
    ApplyShippedStyle(*style, shipped, &strip);
    return style;
}

// Both ends belong to the range.
bool Inside(int32_t V, int32_t Low, int32_t High) { return V >= Low && V <= High; }

}  // namespace

TfrHome::TfrHome(TComponent* AOwner) : TFrame(AOwner) {
    // The picture and its buttons are laid out to the frame's size, never scrolled.
    SetAutoScroll(false);
    LoadArtwork(FHomePicture, "WholeHome3.png");
    // PaintHome blends by the picture's own alpha, which needs the 32-bit format.
    FHomePicture.SetPixelFormat(pf32bit);
    HomeButtonStyle = HomeStyle(this);
    PaintBox = new TPaintBox(this);
    PaintBox->SetParent(this);
    PaintBox->SetAlign(alClient);
    PaintBox->OnPaint = [this](TComponent*) {
        PaintHome(FSurface);
        PaintBox->GetCanvas()->Draw(0, 0, &FSurface);
    };
    PaintBox->OnMouseMove = [this](TComponent*, uint32_t, int32_t X, int32_t Y) {
        PaintBox->Cursor = OverLink(X, Y) ? crHandPoint : crDefault;
    };
    PaintBox->OnMouseDown = [this](TComponent*, TMouseButton Button, uint32_t, int32_t X, int32_t Y) {
        std::string url;
        if (Button == mbLeft && LinkAt(X, Y, url)) OpenLink(url);
    };
    for (int i = 0; i < 7; ++i) {
        auto* button = new TTwButton(this);
        button->SetParent(this);
        button->SetTwStyle(HomeButtonStyle);
        button->SetHoldFocus(false);
        button->Tag = ButtonModules[i];
        button->SetCaption(ModuleTabCaptions[ButtonModules[i]]);
        button->Hint = TabHint(ButtonModules[i]);
        button->ShowHint = true;
        button->SetBounds(ButtonOffsets[i], ButtonTop, ButtonWidth, ButtonHeight);
        // The module index is copied into the handler, as the loop variable is gone by the time of
        // a click.
        button->OnClick = [this, index = ButtonModules[i]](TComponent*) {
            if (OnShowModule) OnShowModule(index);
        };
        HomeButtons[i] = button;
    }
    BottomLabel = new THTMLLabel(this);
    BottomLabel->SetParent(this);
    TFont font = BottomLabel->GetFont();
    font.Color = clWhite;
    font.Style = fsBold;
    BottomLabel->SetFont(font);
    BottomLabel->SetCaption(
        "Quillonade <u>never</u> transmits your recovered data over the internet unless you choose to save to a "
        "remote location.");
}

void TfrHome::SetHomePicture(const TBitmap& Picture) {
    FHomePicture.Assign(Picture);
    FHomePicture.SetPixelFormat(pf32bit);
    // A picture of another width moves PictureLeft, and the buttons have to follow it.
    Resize();
    PaintBox->Invalidate();
}

// A box of 1000 and a picture of 800 give 100; a box of 600 gives -100, which means that 100
// columns are cut off at the left.
int32_t TfrHome::PictureLeft() const { return (PaintBox->GetWidth() - FHomePicture.GetWidth()) / 2; }

void TfrHome::PaintHome(TBitmap& Surface) {
    const int32_t width = PaintBox->GetWidth(), height = PaintBox->GetHeight();
    Surface.SetPixelFormat(pf32bit);
    Surface.SetSize(width, height);
    if (width <= 0 || height <= 0) return;
    TCanvas* canvas = Surface.GetCanvas();
    canvas->Brush.Color = TopColor;
    canvas->Brush.Style = bsSolid;
    canvas->FillRect({0, 0, width, std::min(TopRows, height)});
    if (height > TopRows) DrawVGradient(canvas, {0, TopRows, width, height - 1}, TopColor, BottomColor);
    // Centred; a box narrower than the picture shows its middle.
    const int32_t left = PictureLeft();
    const int32_t w = std::min(width, FHomePicture.GetWidth()), h = std::min(height, FHomePicture.GetHeight());
    // A negative left edge becomes an offset into the picture: with a box of 600, a picture of 800
    // and left = -100, columns 100 to 699 are drawn from x = 0.
    if (w > 0 && h > 0) SafeAlphaBlend(&Surface, std::max(left, 0), 0, w, h, &FHomePicture, std::max(-left, 0), 0);
}

bool TfrHome::OverLink(int32_t X, int32_t Y) const {
    const int32_t x = X - PictureLeft();
    return Inside(Y, 352, 449) && (Inside(x, 5, 319) || Inside(x, 447, 761));
}

bool TfrHome::LinkAt(int32_t X, int32_t Y, std::string& URL) const {
    // Only X is shifted, since the picture is drawn from row 0. URL keeps its old value when the
    // answer is false.
    const int32_t x = X - PictureLeft();
    if (!Inside(Y, 362, 449)) return false;
    if (Inside(x, 18, 322)) URL = LauncherLinks().AccountURL;
    else if (Inside(x, 361, 666)) URL = LauncherLinks().SupportURL;
    else return false;
    return true;
}

void TfrHome::Resize() {
    TFrame::Resize();
    const int32_t left = PictureLeft();
    for (int i = 0; i < 7; ++i) HomeButtons[i]->SetBounds(left + ButtonOffsets[i], ButtonTop, ButtonWidth, ButtonHeight);
    // One line of text, centred, its bottom 16 pixels above the frame's.
    TBitmap measure(1, 1, pf32bit);
    // A one-pixel bitmap is enough here, because its canvas only measures text and nothing is
    // drawn on it.
    TCanvas* canvas = measure.GetCanvas();
    canvas->Font = BottomLabel->GetFont();
    int32_t textWidth = 0;
    BottomLabel->SetWidth(4096);  // laid out on one line to be measured
    for (const THTMLLabel::TRun& run : BottomLabel->LayOut()) {
        // A run adds its own style, such as the underline, to the label's bold; measuring without
        // the bold would give too small a width.
        canvas->Font.Style = BottomLabel->GetFont().Style | run.Style;
        textWidth = std::max(textWidth, run.X + canvas->TextWidth(run.Text));
    }
    const int32_t textHeight = canvas->TextHeight("Qq") + 2;
    // Four spare pixels are added, and the result is held between 1 and the frame's width: a text
    // of 700 in a frame of 800 gives a label of 704 starting at 48.
    const int32_t labelWidth = std::min(GetClientWidth(), std::max(textWidth + 4, 1));
    BottomLabel->SetBounds((GetClientWidth() - labelWidth) / 2, GetClientHeight() - 16 - textHeight, labelWidth,
                           textHeight);
}

}  // namespace kestrune
