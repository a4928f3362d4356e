/*
 * Gives the module panel's frames their common start, close and release behaviour.
 * PostDeferredStart sets FStartPending and posts a message, and Dispatch calls DeferredStart only
 * while that flag is still set. ReleaseFrame clears the flag, so a start message still in the
 * queue then does nothing.
 */
#include "launcher/UfrBaseFrame.h"

#include "platform/Shell.h"
#include "ui/Dialogs.h"

namespace kestrune {

bool OpenLink(const std::string& Url) {
    if (ShellOpen(Url)) return true;
    Application()->MessageBox("The address could not be opened:\r\n" + Url, Application()->Title, MB_ICONERROR);
    return false;
}

TfrBaseFrame::TfrBaseFrame(TComponent* AOwner) : TFrame(AOwner) {}

bool TfrBaseFrame::StartModule(int32_t Index) {
    ModuleIndex = static_cast<uint8_t>(Index);
    return true;
}

bool TfrBaseFrame::QueryCloseModule(TComponent*, bool&) { return false; }

void TfrBaseFrame::ReleaseFrame() {
    // Popup menus of the layer are modal: none is open once their handler
    // has returned, so there is none to close here.
    FStartPending = false;
    PostMessage(GetHandle(), CM_RELEASE, 0, 0);
}

void TfrBaseFrame::PostDeferredStart() {
    if (FStartPending) return;
    FStartPending = true;
    PostMessage(GetHandle(), WM_DEFERRED_START, 0, 0);
}

void TfrBaseFrame::CreateWnd() {
    TFrame::CreateWnd();
    if (FStartPending) PostMessage(GetHandle(), WM_DEFERRED_START, 0, 0);
}

void TfrBaseFrame::Dispatch(TMessage& Message) {
    if (Message.Msg == WM_DEFERRED_START) {
        if (!FStartPending) return;
        // Cleared before the call, so that DeferredStart may itself post another start.
        FStartPending = false;
        DeferredStart();
        return;
    }
    TFrame::Dispatch(Message);
}

}  // namespace kestrune
