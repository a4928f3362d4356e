// The launcher's home screen: the home picture over a gradient, one big
// button per module and two link areas on the picture.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "controls/TwButton.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/HTMLLabel.h"

namespace kestrune {

class TfrHome : public TFrame {
public:
    explicit TfrHome(TComponent* AOwner);

    TPaintBox* PaintBox;
    // Left to right: PC Partition, File Undelete, Mac Partition, Deleted
    // Email, CD/DVD, Photos, RAID; Tag = module index.
    std::array<TTwButton*, 7> HomeButtons{};
    THTMLLabel* BottomLabel;
    TTwButtonStyle* HomeButtonStyle;
    // Called with a button's module index.
    std::function<void(int32_t Index)> OnShowModule;

    // The picture drawn over the gradient: 32-bit with per-pixel alpha.
    const TBitmap& GetHomePicture() const { return FHomePicture; }
    void SetHomePicture(const TBitmap& Picture);
    // The picture's left edge in the paint box: negative when the box is narrower.
    int32_t PictureLeft() const;
    // Paints the home screen at the paint box's size into Surface.
    void PaintHome(TBitmap& Surface);
    // The link areas, in paint-box coordinates: whether the hand shows, and
    // which page a left click opens (false: none).
    bool OverLink(int32_t X, int32_t Y) const;
    bool LinkAt(int32_t X, int32_t Y, std::string& URL) const;

protected:
    void Resize() override;

private:
    TBitmap FHomePicture{0, 0, pf32bit};
    TBitmap FSurface{0, 0, pf32bit};
};

}  // namespace kestrune
