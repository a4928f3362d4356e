// A label whose caption is a little HTML: <b>...</b> bold, <u>...</u>
// underlined, <br> a line break (and <link>...</link>, which this label
// shows as plain text); the text is in the label's font and colour and
// wraps at blanks to the label's width.
#pragma once

#include <string>
#include <vector>

#include "ui/Controls.h"
#include "ui/Graphics.h"

class THTMLLabel : public TGraphicControl {
public:
    explicit THTMLLabel(TComponent* AOwner);

    // One piece of text in one style at its place.
    struct TRun {
        std::string Text;
        TFontStyles Style = 0;
        int32_t X = 0, Y = 0;
        int32_t Width = 0;
        int32_t Link = -1;  // the number of the <link> it belongs to, from 0
    };
    // The caption laid out in Width pixels, pieces of one style and line joined.
    std::vector<TRun> LayOut() const;

    bool Transparent = true;
    void SetCaption(const std::string& Value) override;
    void Paint() override;

protected:
    // Sets the canvas's font for Run before it is drawn.
    virtual void StyleRun(TCanvas* Canvas, const TRun& Run) const;
    // Off: lines break only at <br>.
    bool FWrap = true;
};
