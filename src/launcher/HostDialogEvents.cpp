/*
 * Connects a module's requests for user interaction to the launcher's dialogs. Each handler
 * forwards its arguments to one dialog function and passes the answer back, either as a return
 * value or through reference parameters. The handlers capture nothing, so the events can be copied
 * and kept freely.
 */
#include "launcher/HostDialogEvents.h"

#include "launcher/HostDialogs.h"
#include "launcher/UfmConnection.h"
#include "launcher/UfmProxyLoginDlg.h"
#include "launcher/UfmSaveErrorDlg.h"

namespace kestrune {

void SetHostDialogEvents(TQnModuleContainerEvents& Events) {
    Events.OnPluginConnection = [](TqnConnectEvent Event) { SetConnectionStep(Event); };
    Events.OnPluginShowConnectionProgress = [] { return ShowConnectionWindow(); };
    Events.OnPluginShowConnectionMsg = [](const std::string& Text) { SetConnectionText(Text); };
    // A true Value closes the window with mrCancel, a false one with mrOk.
    Events.OnPluginCloseConnectionProgress = [](bool Value) { CloseConnectionWindow(Value ? mrCancel : mrOk); };
    Events.OnPluginConnectionError = [](int32_t ErrorCode, const std::string& ErrorMsg) {
        return ShowConnectionError(ErrorCode, ErrorMsg);
    };
    Events.OnPluginSaveError = [](const std::string& Caption, const std::string& Text1, const std::string& Text2,
                                  std::u16string& FileName, bool FileNameReadOnly, bool ShowSizes,
                                  int64_t SourceSize, int64_t DestSize, TOnErrorActions Actions) {
        return ShowSaveErrorDlg(Caption, Text1, Text2, FileName, FileNameReadOnly, ShowSizes, SourceSize, DestSize,
                                Actions);
    };
    Events.OnPluginProxyLoginDlg = [](const std::string& Host, const std::string& Realm, std::string& UserName,
                                      std::string& Password, bool& Remember, bool& Cancel) {
        // The dialog answers whether the login was accepted, the reverse of Cancel. It fills in
        // the texts first; they are cut afterwards, even on cancel, with one byte of the capacity
        // left for the terminator.
        Cancel = !ShowProxyLoginDlg(Host, Realm, UserName, Password, Remember);
        // The module's buffers hold 255 bytes: a longer text is cut here
        // before a character, not inside one.
        UserName = CutText(UserName, PluginProxyTextCapacity - 1);
        Password = CutText(Password, PluginProxyTextCapacity - 1);
    };
}

}  // namespace kestrune
