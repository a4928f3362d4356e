/*
 * Keeps the rich edit from acting on input or handing out its text by answering those messages in
 * Dispatch before the base class sees them. Messages not listed there go on to the base class
 * unchanged.
 */
#include "diskmere/viewer/JvxRichView.h"

#include "ui/Messages.h"

TJvxRichView::TJvxRichView(TComponent* AOwner) : TJvRichEdit(AOwner) {
    TabStop = false;
    SetReadOnly(true);
    SetWordWrap(true);
    SetCursor(crArrow);
}

void TJvxRichView::MouseDown(TMouseButton Button, uint32_t, int32_t, int32_t) {
    // The base handler is not called, so a press starts no selection.
    if (Button == mbLeft && GetParent() && GetParent()->CanFocus()) GetParent()->SetFocus();
}

void TJvxRichView::Dispatch(TMessage& Message) {
    switch (Message.Msg) {
        case EM_GETSEL:
        case EM_EXGETSEL:
        // These report failure with -1, whereas the text queries below answer 0, which reads as no
        // text.
        case WM_COPY: Message.Result = -1; return;
        case EM_GETSELTEXT:
        case EM_GETTEXTEX:
        case EM_GETTEXTRANGE:
        case EM_LINELENGTH:
        case EM_GETLINE:
        case EM_STREAMOUT:
        case WM_CUT:
        case WM_GETTEXT:
        case WM_GETTEXTLENGTH: Message.Result = 0; return;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_SYSCHAR: Message.Result = 0; return;
        // Keys the layer delivers: taken here, so that they reach nothing else.
        case CN_KEYDOWN:
        case CN_KEYUP:
        case CN_CHAR:
        case CN_SYSKEYDOWN:
        case CN_SYSKEYUP: Message.Result = 1; return;
        default: TJvRichEdit::Dispatch(Message);
    }
}

void TSpecialScrollBox::Dispatch(TMessage& Message) {
    if (Message.Msg == WM_GETDLGCODE) {
        // Asks for the arrow keys as input; otherwise dialog navigation would use them to move the
        // focus.
        Message.Result = DLGC_WANTARROWS;
        return;
    }
    TScrollBox::Dispatch(Message);
}
