// Message boxes and message dialogs. Every box goes through one service, so
// tests can queue the answers and read back what was shown.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ui/Forms.h"

// Message box flags and answers.
constexpr uint32_t MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4,
                   MB_RETRYCANCEL = 0x5, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30,
                   MB_ICONINFORMATION = 0x40;
constexpr int32_t IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : uint16_t { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAbort = 16, mbRetry = 32, mbIgnore = 64 };
using TMsgDlgButtons = uint16_t;
constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;
constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo;
constexpr TMsgDlgButtons mbYesNoCancel = mbYes | mbNo | mbCancel;
constexpr TMsgDlgButtons mbRetryCancel = mbRetry | mbCancel;

enum TBoxKind { bkMessageBox, bkExceptionReport };

// One box as it is shown: the answer is an ID value (IDOK ...).
struct TBoxRequest {
    TBoxKind Kind = bkMessageBox;
    std::string Caption;
    std::string Text;
    uint32_t Flags = 0;  // MB_ buttons and icon
};

class TMessageBoxService {
public:
    virtual ~TMessageBoxService() = default;
    virtual int32_t Show(const TBoxRequest& Box) = 0;
};

// Answers from a queue (IDOK, or the box's cancel answer, once it is empty)
// and keeps every box shown.
class TScriptedBoxes : public TMessageBoxService {
public:
    int32_t Show(const TBoxRequest& Box) override;
    std::deque<int32_t> Answers;
    std::vector<TBoxRequest> Shown;
};

TMessageBoxService& MessageBoxService();
// Null restores the service that shows real boxes.
void SetMessageBoxService(std::shared_ptr<TMessageBoxService> Service);

// A message dialog of the given facade; the answer is a modal result.
TModalResult MessageDlgOf(TApplication* Facade, const std::string& Msg, TMsgDlgType DlgType,
                          TMsgDlgButtons Buttons, int32_t HelpCtx = 0);

// A message dialog of the calling library's facade (its Title is the caption).
inline TModalResult MessageDlg(const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                               int32_t HelpCtx = 0) {
    return MessageDlgOf(Application(), Msg, DlgType, Buttons, HelpCtx);
}
