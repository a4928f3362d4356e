/*
 * Builds the common look of the wizard pages and paints the headers of their lists. The
 * constructor sets colour and font first, then stacks the header band, picture and two labels; the
 * labels take their width from the picture, so it has to be placed before them. Derived pages fill
 * the band through SetTitle and add body text with AddText.
 */
#include "diskmere/UfrImgBase.h"

#include "diskmere/DiskmereArtwork.h"
#include "diskmere/UdmCommon.h"
#include "engine/base/QnUtils.h"

namespace diskmere {

namespace {

constexpr int32_t HeaderPictureSize = 48;

}  // namespace

TfrImgBase::TfrImgBase(TComponent* AOwner) : TFrame(AOwner) {
    SetBounds(0, 0, ImgFrameWidth, ImgFrameHeight);
    SetColor(WizardColor);
    DoubleBuffered = true;
    TFont font = GetFont();
    font.Name = "MS Shell Dlg 2";
    font.SetSize(8);
    SetFont(font);
    FixFonts9x(this);

    AreaStyles = ShippedButtonStyle(this, "AreaStyles", "AreaStyles.png", nullptr);
    HeaderBox = new TTwStyledBox(this);
    HeaderBox->SetParent(this);
    HeaderBox->SetBounds(0, 0, ImgFrameWidth, ImgHeaderHeight);
    HeaderBox->SetAlign(alTop);
    HeaderBox->SetTwStyle(AreaStyles);

    HeaderImage = new TImage(this);
    HeaderImage->SetParent(this);
    // Left is 512 - 8 - 48 = 456, and top is (55 - 48) / 2 = 3, rounded down.
    HeaderImage->SetBounds(ImgFrameWidth - 8 - HeaderPictureSize, (ImgHeaderHeight - HeaderPictureSize) / 2,
                           HeaderPictureSize, HeaderPictureSize);
    HeaderImage->Anchors = akTop | akRight;
    LoadArtwork(*HeaderImage->GetPicture()->GetBitmap(), "WizardDiskImage.png");

    TitleLabel = new TLabel(this);
    TitleLabel->SetParent(this);
    TitleLabel->SetAutoSize(false);
    TitleLabel->SetTransparent(true);
    TitleLabel->ShowAccelChar = false;
    TitleLabel->SetBounds(ImgMargin, 10, HeaderImage->GetLeft() - 2 * ImgMargin, 14);
    // Copied after the frame's font was set, so the title differs from it in style alone.
    TFont bold = GetFont();
    bold.Style = fsBold;
    TitleLabel->SetFont(bold);

    SubTitleLabel = new TLabel(this);
    SubTitleLabel->SetParent(this);
    SubTitleLabel->SetAutoSize(false);
    SubTitleLabel->SetWordWrap(true);
    SubTitleLabel->SetTransparent(true);
    SubTitleLabel->ShowAccelChar = false;
    SubTitleLabel->SetBounds(2 * ImgMargin, 27, HeaderImage->GetLeft() - 3 * ImgMargin, 26);
}

void TfrImgBase::SetTitle(const std::string& Title, const std::string& SubTitle) {
    TitleLabel->SetCaption(Title);
    SubTitleLabel->SetCaption(SubTitle);
}

TLabel* TfrImgBase::AddText(const std::string& Text, int32_t Top, int32_t Height, int32_t Left) {
    auto* label = new TLabel(this);
    label->SetParent(this);
    label->SetAutoSize(false);
    label->SetWordWrap(true);
    label->SetTransparent(true);
    label->ShowAccelChar = false;
    // The width ends one margin before the right edge: with Left at 16 it is 512 - 16 - 16 = 480.
    label->SetBounds(Left, Top, ImgFrameWidth - Left - ImgMargin, Height);
    label->SetCaption(Text);
    return label;
}

TfrImgSimple::TfrImgSimple(TComponent* AOwner) : TfrImgBase(AOwner) {}

void TfrImgSimple::ListHeaderDrawQueryElements(TVTHeader*, THeaderPaintInfo&, uint32_t& Elements) {
    // Replaces the whole set, so the tree itself still draws captions and the other header parts.
    Elements = hpeBackground;
}

void TfrImgSimple::ListAdvancedHeaderDraw(TVTHeader*, THeaderPaintInfo& PaintInfo, uint32_t Elements) {
    if (Elements & hpeBackground)
        DrawListHeaderBackground(PaintInfo, SlicesHeaderTopColor, clWhite, {SlicesHeaderLineColor});
}

}  // namespace diskmere
