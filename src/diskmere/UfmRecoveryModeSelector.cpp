/*
 * Asks which of two scan types to run. Each button's click handler stores its choice in FChoice
 * and ends the dialog with mrOk, so the modal result only says that a choice was made and
 * GetChoice says which. A dialog closed in another way leaves FChoice at rmcNone.
 */
#include "diskmere/UfmRecoveryModeSelector.h"

#include "diskmere/DiskmereArtwork.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UfrBaseFrame.h"

namespace diskmere {

namespace {
constexpr int32_t ChoiceImage = 15;
}  // namespace

TfmRecoveryModeSelector::TfmRecoveryModeSelector(TComponent* AOwner) : TfmBaseDlg(AOwner) {
    SetCaption("Choose the scan type");
    SetBorderStyle(bsDialog);
    BorderIcons = biSystemMenu;
    Position = poMainFormCenter;
    SetColor(PageColor);
    SetClientSize(360, 200);
    TdmCommon* common = dmCommon();

    Picture = new TImage(this);
    Picture->SetParent(this);
    Picture->SetBounds(16, 16, 32, 32);
    LoadArtwork(*Picture->GetPicture()->GetBitmap(), "Information.png");

    Label1 = new TLabel(this);
    Label1->SetParent(this);
    Label1->SetBounds(56, 22, 288, 20);
    Label1->SetAlignment(taCenter);
    Label1->SetTransparent(true);
    // A copy of the label's font, so the face stays the same; the changes count only once it is
    // set back.
    TFont bold = Label1->GetFont();
    bold.Style = fsBold;
    bold.SetSize(12);
    Label1->SetFont(bold);
    Label1->SetCaption("Perform a Legacy Scan?");

    auto choiceButton = [&](const char* Caption, int32_t Top) {
        auto* b = new TTwButton(this);
        b->SetParent(this);
        b->SetBounds(16, Top, 120, 40);
        b->SetCaption(Caption);
        // Without the common module the button keeps the style it was created with.
        if (common) b->SetTwStyle(common->ButtonsBoldStyle);
        b->SetImageIndex(ChoiceImage);
        return b;
    };
    // Word wrap is not turned on here: the texts bring their own line breaks and must be broken by
    // hand to fit the width of 200.
    auto sideLabel = [&](const char* Text, int32_t Top) {
        auto* l = new TLabel(this);
        l->SetParent(this);
        l->SetBounds(148, Top, 200, 48);
        l->SetTransparent(true);
        l->SetCaption(Text);
        return l;
    };
    // The numbers run against the order on screen: TwButton2 is the upper button, Legacy, and
    // TwButton1 the lower one, Standard.
    TwButton2 = choiceButton("Legacy", 72);
    TwButton2->OnClick = [this](TComponent* Sender) { TwButton2Click(Sender); };
    Label2 = sideLabel("A legacy scan is slower but \r\nthe results are more precise.", 76);
    TwButton1 = choiceButton("Standard", 136);
    TwButton1->OnClick = [this](TComponent* Sender) { TwButton1Click(Sender); };
    Label3 = sideLabel("The standard scanning logic \r\ngenerally provides satisfactory \r\nresults.", 134);
}

void TfmRecoveryModeSelector::TwButton1Click(TComponent*) {
    FChoice = rmcStandard;
    ModalResult = mrOk;
}

void TfmRecoveryModeSelector::TwButton2Click(TComponent*) {
    FChoice = rmcLegacy;
    ModalResult = mrOk;
}

}  // namespace diskmere
