/*
 * Shows message boxes and turns the button pressed into an ID answer. MessageDlgOf packs a button
 * set and a dialog type into MB_ flags and hands them to the facade or, without one, to the
 * current service; the Qt service unpacks the flags into a QMessageBox. GService holds the one
 * service in use, which SetMessageBoxService replaces. The Qt and the scripted service share
 * CancelAnswer, so both give the same answer when no choice was made.
 */
#include "ui/Dialogs.h"

#include <QMessageBox>

namespace {

// The buttons are a number in the low four bits: 0x34 gives 4, MB_YESNO.
uint32_t ButtonsOf(uint32_t Flags) { return Flags & 0x0F; }

// The answer of a box closed without a choice.
int32_t CancelAnswer(uint32_t Flags) {
    switch (ButtonsOf(Flags)) {
        case MB_OKCANCEL: case MB_YESNOCANCEL: case MB_RETRYCANCEL: return IDCANCEL;
        // This box has no Cancel button, so closing it counts as declining.
        case MB_YESNO: return IDNO;
        case MB_ABORTRETRYIGNORE: return IDABORT;
        default: return IDOK;
    }
}

class TQtBoxes : public TMessageBoxService {
public:
    int32_t Show(const TBoxRequest& Box) override {
        QMessageBox box;
        box.setWindowTitle(QString::fromStdString(Box.Caption));
        box.setText(QString::fromStdString(Box.Text));
        // The icon is a number in bits 4 to 7, not a set of flags: MB_ICONWARNING (0x30) equals
        // error | question, so testing single bits would mix them up.
        switch (Box.Flags & 0xF0) {
            case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
            case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
            case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
            case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
            default: break;
        }
        // One table both sets up the buttons and translates the result, so the two cannot drift
        // apart.
        struct TButton { QMessageBox::StandardButton Qt; int32_t Id; };
        std::vector<TButton> buttons;
        switch (ButtonsOf(Box.Flags)) {
            case MB_OKCANCEL: buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}}; break;
            case MB_ABORTRETRYIGNORE:
                buttons = {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY}, {QMessageBox::Ignore, IDIGNORE}};
                break;
            case MB_YESNOCANCEL:
                buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
                break;
            case MB_YESNO: buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}}; break;
            case MB_RETRYCANCEL: buttons = {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}}; break;
            default: buttons = {{QMessageBox::Ok, IDOK}}; break;
        }
        QMessageBox::StandardButtons all;
        for (const auto& b : buttons) all |= b.Qt;
        box.setStandardButtons(all);
        const int chosen = box.exec();
        for (const auto& b : buttons)
            if (chosen == b.Qt) return b.Id;
        return CancelAnswer(Box.Flags);
    }
};

std::shared_ptr<TMessageBoxService> GService;

}  // namespace

int32_t TScriptedBoxes::Show(const TBoxRequest& Box) {
    Shown.push_back(Box);
    if (Answers.empty()) return CancelAnswer(Box.Flags);
    const int32_t answer = Answers.front();
    Answers.pop_front();
    return answer;
}

// Makes the Qt service on first use, and again after a null was set. The reference should not be
// kept across SetMessageBoxService, which lets go of the old service.
TMessageBoxService& MessageBoxService() {
    if (!GService) GService = std::make_shared<TQtBoxes>();
    return *GService;
}

void SetMessageBoxService(std::shared_ptr<TMessageBoxService> Service) { GService = std::move(Service); }

TModalResult MessageDlgOf(TApplication* Facade, const std::string& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                          int32_t) {
    // The set must match exactly; one that matches none, such as mbYes alone, gets a plain OK box.
    uint32_t flags = MB_OK;
    if (Buttons == mbOKCancel) flags = MB_OKCANCEL;
    else if (Buttons == mbYesNo) flags = MB_YESNO;
    else if (Buttons == mbYesNoCancel) flags = MB_YESNOCANCEL;
    else if (Buttons == mbRetryCancel) flags = MB_RETRYCANCEL;
    else if (Buttons == (mbAbort | mbRetry | mbIgnore)) flags = MB_ABORTRETRYIGNORE;
    switch (DlgType) {
        case mtError: flags |= MB_ICONERROR; break;
        case mtConfirmation: flags |= MB_ICONQUESTION; break;
        case mtInformation: flags |= MB_ICONINFORMATION; break;
        case mtWarning: flags |= MB_ICONWARNING; break;
        default: break;
    }
    // Box answers and modal results share their numbers.
    return Facade ? Facade->MessageBox(Msg, {}, flags) : MessageBoxService().Show({bkMessageBox, {}, Msg, flags});
}
