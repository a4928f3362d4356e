// A label with links: its caption is the little HTML of THTMLLabel, where
// <link>...</link> marks a link (numbered from 0) drawn underlined in
// LinkColor, in LinkColorHot while the mouse is over it, with the hand
// cursor. A click on a link runs OnLinkClick.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/HTMLLabel.h"

using TLinkClickEvent = std::function<void(TComponent* Sender, int32_t LinkNumber, const std::string& LinkText)>;


class TLinkLabel : public THTMLLabel {
public:
    explicit TLinkLabel(TComponent* AOwner);

    bool GetWordWrap() const { return FWrap; }
    void SetWordWrap(bool Value);
    TColor LinkColor = clBlue;
    TColor LinkColorHot = clRed;
    TLinkClickEvent OnLinkClick;

    // The lines as they are drawn, the text of each run joined.
    std::vector<std::string> RenderedLines() const;
    // The link at (X, Y) of the label, -1 for none.
    int32_t LinkAt(int32_t X, int32_t Y) const;
    // The whole text of link LinkNumber.
    std::string LinkText(int32_t LinkNumber) const;
    // The link under the mouse, -1 for none.
    int32_t GetHotLink() const { return FHotLink; }

    void SetCaption(const std::string& Value) override;
    void Dispatch(TMessage& Message) override;

protected:
    void StyleRun(TCanvas* Canvas, const TRun& Run) const override;
    void MouseMove(uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;

private:
    void SetHotLink(int32_t Value);
    int32_t FHotLink = -1;
    int32_t FPressedLink = -1;
};
