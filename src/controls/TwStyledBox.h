// A passive panel that shows one face of a button style (group frames,
// wizard headers); without a style a dashed outline.
#pragma once

#include "controls/TwButtonStyle.h"

class TTwStyledBox : public TGraphicControl {
public:
    explicit TTwStyledBox(TComponent* AOwner);
    ~TTwStyledBox() override;

    TTwButtonStyle* GetTwStyle() const { return FTwStyle; }
    void SetTwStyle(TTwButtonStyle* Value);
    TButtonFace GetFace() const { return FFace; }
    void SetFace(TButtonFace Value);
    int32_t GetImageIndex() const { return FImageIndex; }
    void SetImageIndex(int32_t Value);
    TButtonLayout GetLayout() const { return FLayout; }
    void SetLayout(TButtonLayout Value);
    int32_t GetMargin() const { return FMargin; }
    // Values below -1 are ignored.
    void SetMargin(int32_t Value);
    int32_t GetSpacing() const { return FSpacing; }
    void SetSpacing(int32_t Value);

    // Runs after every paint, with or without a style.
    TNotifyEvent OnAfterPaint;
    // The mouse came onto the box, and left it again.
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;

    void Paint() override;
    void Dispatch(TMessage& Message) override;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    TTwButtonStyle* FTwStyle = nullptr;
    std::unique_ptr<TTwButtonStyleChangeLink> FLink;
    TButtonFace FFace = bfNormal;
    int32_t FImageIndex = -1;
    TButtonLayout FLayout = blGlyphLeft;
    int32_t FMargin = 0;
    int32_t FSpacing = 0;
    bool FMouseInside = false;
};
