// The scroll box of the viewer's picture page: it brings a focused child
// into view only when asked to, and tells of its scrolling.
#pragma once

#include "ui/ScrollBars.h"

// The Theme Manager's question whether a control may be subclassed; the
// answer 1 keeps the manager out.
constexpr uint32_t CM_DENYSUBCLASSING = CM_BASE + 2000;

class TTwScrollBox : public TScrollBox {
public:
    explicit TTwScrollBox(TComponent* AOwner);

    bool DenyThemeMgrSubclassing = false;
    // Whether a child that takes the focus is scrolled into view.
    bool AllowAutoScroll = false;
    // After a vertical (horizontal) scroll message was handled.
    TNotifyEvent OnVScroll;
    TNotifyEvent OnHScroll;

    void AutoScrollInView(TControl* Control) override;
    void Dispatch(TMessage& Message) override;
};
