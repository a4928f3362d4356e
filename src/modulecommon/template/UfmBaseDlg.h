// The base of every module dialog: a dialog frame in the module's colour
// and font, centred on the desktop, passing the application's system
// commands on as the module form does.
#pragma once

#include "ui/Forms.h"

class TfmBaseDlg : public TForm {
public:
    explicit TfmBaseDlg(TComponent* AOwner);
    void Dispatch(TMessage& Message) override;
    // The controls are placed at 96 pixels per inch; a dialog calls this once
    // they all are, to bring them to the screen's density.
    void ScaleToScreen();

protected:
    void CMAppSysCommand(TMessage& Message);
};
