// The base of the disk-image wizard's pages: the wizard's colour and font, a
// header band drawn in the frame's own button style with the page's title,
// its first line and the disk-image picture at the right; and the header
// painting of the lists some pages show.
#pragma once

#include <cstdint>
#include <string>

#include "controls/TwButtonStyle.h"
#include "controls/TwStyledBox.h"
#include "diskmere/UfrBaseFrame.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"
#include "ui/VirtualTrees.h"

namespace diskmere {

constexpr TColor WizardColor = 0xFDFCFB;  // RGB(251, 252, 253)

// The pages' place in the wizard at 96 pixels per inch.
constexpr int32_t ImgFrameWidth = 512;
constexpr int32_t ImgFrameHeight = 320;
constexpr int32_t ImgHeaderHeight = 55;
constexpr int32_t ImgMargin = 16;

// The header colours of the pages' lists; the right border is the other
// pages' (HeaderEdgeColor).
constexpr TColor SlicesHeaderTopColor = 0xEEDACB;   // RGB(203, 218, 238)
constexpr TColor SlicesHeaderLineColor = 0xA39191;  // RGB(145, 145, 163)

class TfrImgBase : public TFrame {
public:
    explicit TfrImgBase(TComponent* AOwner);

    TTwButtonStyle* AreaStyles;
    TTwStyledBox* HeaderBox;
    TImage* HeaderImage;
    TLabel* TitleLabel;     // bold
    TLabel* SubTitleLabel;  // the page's first line, under the title

protected:
    // The page's title and first line in the header band.
    void SetTitle(const std::string& Title, const std::string& SubTitle);
    // A word-wrapped text of the page body from Top, Height high.
    TLabel* AddText(const std::string& Text, int32_t Top, int32_t Height = 28, int32_t Left = ImgMargin);
};

// A page with a list: the list's header is painted as the wizard's.
class TfrImgSimple : public TfrImgBase {
public:
    explicit TfrImgSimple(TComponent* AOwner);

    // Elements asks for the background only; the drawing is a top-to-bottom
    // gradient to white with a line at the bottom and, with the right border
    // shown, two at the right.
    static void ListHeaderDrawQueryElements(TVTHeader* Sender, THeaderPaintInfo& PaintInfo, uint32_t& Elements);
    static void ListAdvancedHeaderDraw(TVTHeader* Sender, THeaderPaintInfo& PaintInfo, uint32_t Elements);
};

}  // namespace diskmere
