/*
 * Shows a modal message whose text can contain a link, with one button or a pair.
 * ErrorWithLinkDlgExecute sets up the buttons, text and address in design units, scales the
 * finished form and reduces the modal result to a bool. SetText and SetButtons both end in
 * PlaceButtons, because either can change where the buttons belong.
 */
#include "diskmere/UfmErrorWithLinkDlg.h"

#include <algorithm>
#include <memory>

#include "diskmere/DiskmereArtwork.h"
#include "diskmere/UdmCommon.h"
#include "platform/Shell.h"

namespace diskmere {

namespace {

constexpr int32_t ClientWidth = 400, MinTextHeight = 32;
constexpr int32_t Margin = 12, TextLeft = 56, TextWidth = ClientWidth - TextLeft - Margin;
constexpr int32_t ButtonWidth = 80, ButtonHeight = 25, ButtonGap = 8;

}  // namespace

TfmErrorWithLinkDlg::TfmErrorWithLinkDlg(TComponent* AOwner) : TfmBaseDlg(AOwner) {
    SetClientSize(ClientWidth, Margin + MinTextHeight + Margin + ButtonHeight + Margin);
    TdmCommon* common = dmCommon();

    Image1 = new TImage(this);
    Image1->SetBounds(Margin, Margin, 32, 32);
    Image1->SetParent(this);
    LoadArtwork(*Image1->GetPicture()->GetBitmap(), "ErrorSign.png");

    jvll1 = new TLinkLabel(this);
    jvll1->SetBounds(TextLeft, Margin, TextWidth, MinTextHeight);
    jvll1->SetParent(this);
    jvll1->SetCaption("<link>Click here</link> for more information.");
    jvll1->OnLinkClick = [this](TComponent* Sender, int32_t LinkNumber, const std::string& LinkText) {
        jvll1LinkClick(Sender, LinkNumber, LinkText);
    };

    btnYesOk = new TTwButton(this);
    btnYesOk->ModalResult = mrOk;
    btnCancel = new TTwButton(this);
    btnCancel->SetCaption("Cancel");
    btnCancel->ModalResult = mrCancel;
    btnCancel->Cancel = true;
    for (TTwButton* button : {btnYesOk, btnCancel}) {
        button->SetBounds(0, 0, ButtonWidth, ButtonHeight);
        // Without the common data module the buttons keep their default style.
        if (common) button->SetTwStyle(common->ButtonStyle);
        button->SetParent(this);
    }
    SetButtons(0);
}

// The height follows the lowest laid-out run, but never drops below 32. A last run at Y 45 with a
// line height of 13 gives 58, so the client height becomes 12 + 58 + 12 + 25 + 12 = 119.
void TfmErrorWithLinkDlg::SetText(const std::string& Text) {
    jvll1->SetCaption(Text);
    int32_t bottom = 0;
    TCanvas canvas;
    canvas.Font = jvll1->GetFont();
    const int32_t lineHeight = canvas.TextHeight("Wg");
    for (const THTMLLabel::TRun& run : jvll1->LayOut()) bottom = std::max(bottom, run.Y + lineHeight);
    const int32_t height = std::max(MinTextHeight, bottom);
    jvll1->SetBounds(TextLeft, Margin, TextWidth, height);
    SetClientSize(ClientWidth, Margin + height + Margin + ButtonHeight + Margin);
    PlaceButtons();
}

void TfmErrorWithLinkDlg::SetButtons(int32_t DlgType) {
    switch (DlgType) {
        case 1:
            btnYesOk->SetCaption("Yes");
            btnCancel->SetCaption("No");
            break;
        case 2:
            btnYesOk->SetCaption("Ok");
            btnCancel->SetCaption("Cancel");
            break;
        default:
            btnYesOk->SetCaption("Ok");
            break;
    }
    const bool pair = DlgType == 1 || DlgType == 2;
    // A lone "Ok" returns mrCancel, so pressing it makes ErrorWithLinkDlgExecute return false;
    // only the pair's first button returns mrOk.
    btnYesOk->ModalResult = pair ? mrOk : mrCancel;
    btnCancel->SetVisible(pair);
    PlaceButtons();
}

void TfmErrorWithLinkDlg::PlaceButtons() {
    const int32_t top = GetClientHeight() - Margin - ButtonHeight;
    if (btnCancel->GetVisible()) {
        // The pair is centred as a block: (400 - 160 - 8) / 2 = 116, with the second button at
        // 204.
        const int32_t left = (ClientWidth - 2 * ButtonWidth - ButtonGap) / 2;
        btnYesOk->SetBounds(left, top, ButtonWidth, ButtonHeight);
        btnCancel->SetBounds(left + ButtonWidth + ButtonGap, top, ButtonWidth, ButtonHeight);
    } else {
        btnYesOk->SetBounds((ClientWidth - ButtonWidth) / 2, top, ButtonWidth, ButtonHeight);
    }
}

void TfmErrorWithLinkDlg::jvll1LinkClick(TComponent*, int32_t, const std::string&) {
    // With an address the dialog stays open after the click; without one the click counts as
    // acceptance, even when there is a single button.
    if (!Url.empty())
        ShellOpen(Url);
    else
        ModalResult = mrOk;
}

bool ErrorWithLinkDlgExecute(int32_t DlgType, const std::string& Text, const std::string& Url) {
    auto dialog = std::make_unique<TfmErrorWithLinkDlg>(nullptr);
    dialog->SetCaption(Application()->Title);
    dialog->SetButtons(DlgType);
    dialog->SetText(Text);
    dialog->Url = Url;
    // Scaling comes last because SetText and PlaceButtons write unscaled design sizes and would
    // undo it.
    dialog->ScaleToScreen();
    return dialog->ShowModal() == mrOk;
}

}  // namespace diskmere
