// The viewer's rich-text page: a rich edit that only shows its document. It
// takes neither the focus nor keys nor mouse buttons (a left press hands the
// focus to its parent) and gives none of its text away; and the scroll box
// around it, which keeps the arrow keys for itself.
#pragma once

#include "ui/JvRichEdit.h"
#include "ui/ScrollBars.h"

class TJvxRichView : public TJvRichEdit {
public:
    explicit TJvxRichView(TComponent* AOwner);
    bool CanFocus() const override { return false; }
    void Dispatch(TMessage& Message) override;

protected:
    bool TextInteraction() const override { return false; }
    void MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y) override;
    void MouseUp(TMouseButton, uint32_t, int32_t, int32_t) override {}
    void DblClick() override {}
    void KeyDown(uint16_t& Key, uint32_t) override { Key = 0; }
    void KeyUp(uint16_t& Key, uint32_t) override { Key = 0; }
    void KeyPress(char16_t& Key) override { Key = 0; }
};

class TSpecialScrollBox : public TScrollBox {
public:
    using TScrollBox::TScrollBox;
    void Dispatch(TMessage& Message) override;
};
