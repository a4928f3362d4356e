/*
 * Shows one section of an ini file in a read-only memo and can pass that text to the mail program
 * as a mailto: address. The section is read once, in the constructor, so the memo holds the log as
 * it was when the window was made, and EmailLog sends the memo's text without reading the file
 * again.
 */
#include "launcher/UfmConnectionLog.h"

#include <memory>

#include "launcher/HostDialogs.h"
#include "launcher/LauncherSettings.h"
#include "modulecommon/QnModulesCommon.h"
#include "platform/Shell.h"

namespace kestrune {

std::string ConnectionLogMailTo(const std::string& Address, const std::string& Log) {
    // Encoding keeps an "&" or a line break in Log from ending the body early. Address goes in as
    // given, so it must already suit a mailto: address.
    return "mailto:" + Address + "?subject=" + URLEncode("connection log") + "&body=" + URLEncode(Log);
}

TfmConnectionLog::TfmConnectionLog(TComponent* AOwner, const std::string& IniFileName) : TForm(AOwner) {
    Position = poMainFormCenter;
    SetCaption("Connection Log");
    SetBounds(0, 0, 428, 378);

    Memo = new TMemo(this);
    Memo->SetParent(this);
    Memo->SetBounds(8, 8, 412, 321);
    Memo->Anchors = akLeft | akTop | akRight | akBottom;
    Memo->SetReadOnly(true);
    Memo->SetWordWrap(false);
    Memo->SetScrollBars(ssBoth);
    Memo->TabStop = true;
    Memo->SetText(ReadSplitIniValue(IniFileName, "CLOG"));

    btnEmail = MakeDialogButton(this, "Email...", 8, 341, 90);
    btnEmail->Anchors = akLeft | akBottom;
    btnEmail->OnClick = [this](TComponent*) { EmailLog(); };
    btnClose = MakeDialogButton(this, "Close Window", 330, 341, 90);
    btnClose->Anchors = akRight | akBottom;
    btnClose->Cancel = true;
    btnClose->ModalResult = mrCancel;
}

void TfmConnectionLog::EmailLog() {
    ShellOpen(ConnectionLogMailTo(HostDialogsSettings().SupportMailAddress, Memo->GetText()));
}

void ShowConnectionLog() {
    auto window = std::make_unique<TfmConnectionLog>(nullptr, HostDialogsIniFileName());
    window->ShowModal();
}

}  // namespace kestrune
