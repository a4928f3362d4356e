/*
 * Extends a scroll box with an opt-in for scrolling focused children into view, scroll events and
 * an answer to the subclassing question.
 */
#include "controls/TwScrollBox.h"

TTwScrollBox::TTwScrollBox(TComponent* AOwner) : TScrollBox(AOwner) {}

void TTwScrollBox::AutoScrollInView(TControl* Control) {
    if (AllowAutoScroll) TScrollBox::AutoScrollInView(Control);
}

void TTwScrollBox::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        case CM_DENYSUBCLASSING: Message.Result = DenyThemeMgrSubclassing ? 1 : 0; return;
        case WM_VSCROLL:
            // The base handles the message first, so the handler runs after the scrolling, not
            // before it.
            TScrollBox::Dispatch(Message);
            if (OnVScroll) OnVScroll(this);
            return;
        case WM_HSCROLL:
            TScrollBox::Dispatch(Message);
            if (OnHScroll) OnHScroll(this);
            return;
        default: TScrollBox::Dispatch(Message);
    }
}
