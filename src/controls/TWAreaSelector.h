// A horizontal bar over a 64-bit value range Min..Max with a highlighted
// sub-range AreaMin..AreaMax whose ends can be dragged by two sliders. Read
// only, with AreaMin 0 and AreaMax as the position, it is the progress bar
// of the progress, scan and saving pages; editable, with slider pictures,
// it picks the sector range of a disk to copy. While Max is 0 (no range yet)
// only the bar is drawn, no area and no sliders.
#pragma once

#include <cstdint>
#include <memory>

#include "controls/TwButtonStyle.h"

using TNonNegativeInt = int32_t;  // 0..2147483647
enum THitTestResult { htrLeftSlider, htrRightSlider, htrArea, htrBk };

class TTwAreaSelector : public TGraphicControl {
public:
    explicit TTwAreaSelector(TComponent* AOwner);
    ~TTwAreaSelector() override;

    // Outside loading the setters keep Min <= AreaMin <= AreaMax <= Max;
    // while loading the values are stored as given. Every change fires
    // OnChanged; setting the current value does nothing.
    int64_t GetMin() const { return FMin; }
    void SetMin(int64_t Value);
    int64_t GetMax() const { return FMax; }
    void SetMax(int64_t Value);
    int64_t GetAreaMin() const { return FAreaMin; }
    void SetAreaMin(int64_t Value);
    int64_t GetAreaMax() const { return FAreaMax; }
    void SetAreaMax(int64_t Value);

    // Background and area are drawn with faces of the style; without one
    // as plain rectangles.
    TTwButtonStyle* GetTwStyle() const { return FTwStyle; }
    void SetTwStyle(TTwButtonStyle* Value);
    TButtonFace GetBkStyleFace() const { return FBkStyleFace; }
    void SetBkStyleFace(TButtonFace Value);
    TButtonFace GetAreaStyleFace() const { return FAreaStyleFace; }
    void SetAreaStyleFace(TButtonFace Value);

    // Pixels kept free at both ends of the bar.
    int32_t GetAreaSpacingWidth() const { return FAreaSpacingWidth; }
    void SetAreaSpacingWidth(int32_t Value);
    // The area is always this many pixels wider than its value range
    // (negative values are taken as 0).
    TNonNegativeInt GetMinAreaWidthInPixels() const { return FMinAreaWidthInPixels; }
    void SetMinAreaWidthInPixels(TNonNegativeInt Value);
    // Offsets of the sliders from the area's left and right edge.
    int32_t GetLeftSliderMargin() const { return FLeftSliderMargin; }
    void SetLeftSliderMargin(int32_t Value);
    int32_t GetRightSliderMargin() const { return FRightSliderMargin; }
    void SetRightSliderMargin(int32_t Value);

    // Slider pictures, plain and under the mouse; the setters copy them.
    TPicture* GetSliderImageLeft() { return &FSliderImageLeft; }
    TPicture* GetSliderImageLeftHot() { return &FSliderImageLeftHot; }
    TPicture* GetSliderImageRight() { return &FSliderImageRight; }
    TPicture* GetSliderImageRightHot() { return &FSliderImageRightHot; }
    void SetSliderImageLeft(const TPicture& Value) { SetSliderPicture(FSliderImageLeft, Value); }
    void SetSliderImageLeftHot(const TPicture& Value) { SetSliderPicture(FSliderImageLeftHot, Value); }
    void SetSliderImageRight(const TPicture& Value) { SetSliderPicture(FSliderImageRight, Value); }
    void SetSliderImageRightHot(const TPicture& Value) { SetSliderPicture(FSliderImageRightHot, Value); }
    // The slider pictures are drawn transparent.
    bool GetTransparentSliders() const { return FTransparentSliders; }
    void SetTransparentSliders(bool Value);

    // The sliders cannot be dragged (presses are still recorded).
    bool GetReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }

    TNotifyEvent OnChanged;

    // While an update is open nothing is painted; closing the last one
    // repaints at once. OnChanged still fires for every change.
    void BeginUpdate();
    void EndUpdate();
    int32_t GetUpdateCount() const { return FUpdateCount; }

    // Left and right pixel of the area.
    void GetAreaPixelPositions(int32_t& Left, int32_t& Right) const;
    // What lies at pixel X: a slider (the nearer by the midpoint rule when
    // both zones hold X), the area or the background.
    THitTestResult HitTest(int32_t X) const;
    // The value at pixel X.
    int64_t PosFromX(int32_t X) const;
    // The slider the last press landed on.
    THitTestResult GetDraggedSlider() const { return FDraggedSlider; }

    void Paint() override;
    // Paints the bar now.
    void Repaint() override;

protected:
    void Loaded() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;
    void MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseMove(uint32_t Shift, int32_t X, int32_t Y) override;

private:
    void DoChanged();
    void SetSliderPicture(TPicture& Target, const TPicture& Value);
    void ApplyTransparency();
    // Client width less both spacings and the minimum area width.
    int64_t UsableWidth() const;

    int64_t FMin = 0, FMax = 100, FAreaMin = 0, FAreaMax = 75;
    TTwButtonStyle* FTwStyle = nullptr;
    std::unique_ptr<TTwButtonStyleChangeLink> FLink;
    TButtonFace FBkStyleFace = bfNormal;
    TButtonFace FAreaStyleFace = bfHot;
    int32_t FAreaSpacingWidth = 0;
    TNonNegativeInt FMinAreaWidthInPixels = 0;
    int32_t FLeftSliderMargin = 0, FRightSliderMargin = 0;
    TPicture FSliderImageLeft, FSliderImageLeftHot, FSliderImageRight, FSliderImageRightHot;
    bool FTransparentSliders = false;
    bool FReadOnly = false;
    THitTestResult FDraggedSlider = htrBk;
    int32_t FUpdateCount = 0;
};
