/*
 * Collects a file name and two options for a search that its creator carries out.
 * CreateSearchByNameDlg connects "Find Next" to the caller's handler, which can read GetMask and
 * GetMatchCase at each click; the click itself does not close the dialog. Enter and Escape are
 * handled by the form, and the name edit gets the focus back whenever the window becomes active.
 */
#include "diskmere/UfmSearchByNameDlg.h"

#include "diskmere/UdmCommon.h"
#include "platform/CodePages.h"
#include "ui/Messages.h"
#include "ui/WindowApi.h"

namespace diskmere {

namespace {

constexpr int32_t ClientWidth = 352, ClientHeight = 97;
constexpr int32_t ButtonWidth = 80, ButtonHeight = 25;

}  // namespace

TfmSearchByNameDlg::TfmSearchByNameDlg(TComponent* AOwner) : TfmBaseDlg(AOwner) {
    SetCaption("Find file by name");
    Position = poDefault;
    // Lets the form see keys before the focused control does, which FormKeyDown relies on.
    KeyPreview = true;
    SetClientSize(ClientWidth, ClientHeight);
    TdmCommon* common = dmCommon();

    FileNameLabel = new TLabel(this);
    FileNameLabel->SetTransparent(true);
    FileNameLabel->SetBounds(8, 12, 52, 13);
    FileNameLabel->SetCaption("File Name:");
    FileNameLabel->SetParent(this);

    FileNameEdit = new TEdit(this);
    FileNameEdit->SetBounds(68, 8, 180, 21);
    FileNameEdit->TabStop = true;
    FileNameEdit->SetParent(this);

    MatchCaseCB = new TCheckBox(this);
    MatchCaseCB->SetBounds(8, 44, 120, 17);
    MatchCaseCB->SetCaption("Match Case");
    MatchCaseCB->TabStop = true;
    MatchCaseCB->SetParent(this);
    WholeWordCB = new TCheckBox(this);
    WholeWordCB->SetBounds(8, 68, 120, 17);
    WholeWordCB->SetCaption("Whole Word");
    WholeWordCB->TabStop = true;
    WholeWordCB->SetParent(this);

    FindButton = new TTwButton(this);
    FindButton->SetBounds(ClientWidth - 8 - ButtonWidth, 8, ButtonWidth, ButtonHeight);
    FindButton->SetCaption("Find Next");
    FindButton->SetDefault(true);
    CloseButton = new TTwButton(this);
    CloseButton->SetBounds(ClientWidth - 8 - ButtonWidth, 40, ButtonWidth, ButtonHeight);
    CloseButton->SetCaption("Close");
    CloseButton->Cancel = true;
    CloseButton->OnClick = [this](TComponent* Sender) { CloseButtonClick(Sender); };
    for (TTwButton* button : {FindButton, CloseButton}) {
        if (common) button->SetTwStyle(common->ButtonStyle);
        button->TabStop = true;
        button->SetParent(this);
    }
    OnKeyDown = [this](TComponent* Sender, uint16_t& Key, uint32_t Shift) { FormKeyDown(Sender, Key, Shift); };
    SetActiveControl(FileNameEdit);
    ScaleToScreen();
}

// Typing "abc" gives "*abc*", which finds the text anywhere in a name; with "Whole Word" it stays
// "abc". Wildcards typed by the user are kept in both cases.
WideString TfmSearchByNameDlg::GetMask() const {
    const WideString text = Utf8ToUtf16(FileNameEdit->GetText());
    return WholeWordCB->GetChecked() ? text : u"*" + text + u"*";
}

void TfmSearchByNameDlg::FormActivate(TComponent*) {
    // Focus can be set only on a control able to take it; the form's active control is set in
    // either case.
    if (FileNameEdit->CanFocus()) FileNameEdit->SetFocus();
    SetActiveControl(FileNameEdit);
}

void TfmSearchByNameDlg::FormKeyDown(TComponent*, uint16_t& Key, uint32_t) {
    if (Key == VK_RETURN) {
        // Zeroing the key marks it as used, so the focused control does not act on the same key
        // press again.
        Key = 0;
        FindButton->Click();
    } else if (Key == VK_ESCAPE) {
        Key = 0;
        Close();
    }
}

void TfmSearchByNameDlg::CloseButtonClick(TComponent*) { Close(); }

void TfmSearchByNameDlg::Dispatch(TMessage& Message) {
    // Read before the base class handles the message, because afterwards the form may already
    // count as active. A repeated CM_ACTIVATE to an active form thus does not move the focus.
    const bool activating = Message.Msg == CM_ACTIVATE && !GetActive();
    TfmBaseDlg::Dispatch(Message);
    if (activating) FormActivate(this);
}

TfmSearchByNameDlg* CreateSearchByNameDlg(TComponent* Owner, int32_t Left, int32_t Top, TNotifyEvent OnFindNext,
                                          TComponent*) {
    auto* dialog = new TfmSearchByNameDlg(Owner);
    // Each coordinate is judged by itself: a negative one leaves that side where the form put it.
    if (Left >= 0) dialog->SetLeft(Left);
    if (Top >= 0) dialog->SetTop(Top);
    dialog->FindButton->OnClick = std::move(OnFindNext);
    return dialog;
}

}  // namespace diskmere
