/*
 * Gives module dialogs their common look and hands CM_APPSYSCOMMAND to the forwarding routine
 * shared with the module form; other messages take the normal path.
 */
#include "modulecommon/template/UfmBaseDlg.h"

#include "engine/base/QnUtils.h"
#include "modulecommon/template/UfmBaseForm.h"
#include "ui/Graphics.h"

TfmBaseDlg::TfmBaseDlg(TComponent* AOwner) : TForm(AOwner) {
    SetBorderStyle(bsDialog);
    BorderIcons = biSystemMenu;
    Position = poDesktopCenter;
    SetColor(RGB(233, 238, 246));
    TFont font;
    font.Name = "MS Shell Dlg 2";
    font.Height = -11;  // 8 points at 96 pixels per inch
    SetFont(font);
    FixFonts9x(this);
}

void TfmBaseDlg::ScaleToScreen() {
    const int32_t ppi = Screen()->PixelsPerInch;
    // At 144 pixels per inch this enlarges by 144/96, or 1.5; a second call would enlarge again.
    if (ppi != 96) ScaleBy(ppi, 96);
}

void TfmBaseDlg::Dispatch(TMessage& Message) {
    if (Message.Msg == CM_APPSYSCOMMAND) return CMAppSysCommand(Message);
    TForm::Dispatch(Message);
}

void TfmBaseDlg::CMAppSysCommand(TMessage& Message) { ForwardAppSysCommand(Message); }
