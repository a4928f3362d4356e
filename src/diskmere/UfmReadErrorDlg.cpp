/*
 * Asks the user what to do about a sector that cannot be read. ShowReadErrorDialog builds the
 * form, fills in title and message, runs it modally and turns the modal result into the caller's
 * Action. The form needs no click handlers, as each button carries its own modal result.
 */
#include "diskmere/UfmReadErrorDlg.h"

#include <memory>
#include <tuple>

#include "diskmere/DiskmereArtwork.h"
#include "diskmere/UdmCommon.h"

namespace diskmere {

namespace {

constexpr int32_t ClientWidth = 424, ClientHeight = 172;
// The text column runs from 56 to the right margin: 424 - 56 - 12 = 356 wide.
constexpr int32_t Margin = 12, TextLeft = 56, TextWidth = ClientWidth - TextLeft - Margin;
constexpr int32_t ButtonWidth = 80, ButtonHeight = 25, ButtonGap = 8;

}  // namespace

TfmReadErrorDlg::TfmReadErrorDlg(TComponent* AOwner) : TfmBaseDlg(AOwner) {
    SetClientSize(ClientWidth, ClientHeight);
    TdmCommon* common = dmCommon();

    Image1 = new TImage(this);
    Image1->SetBounds(Margin, Margin, 32, 32);
    Image1->SetParent(this);
    LoadArtwork(*Image1->GetPicture()->GetBitmap(), "ReadError.png");

    TitleLabel = new TLabel(this);
    // Without autosizing the heights stay as given, however long the text: the title ends at 40,
    // the message runs from 44 to 96 and the check box follows at 104.
    TitleLabel->SetAutoSize(false);
    TitleLabel->SetWordWrap(true);
    TitleLabel->SetTransparent(true);
    TitleLabel->ShowAccelChar = false;  // a disk's name may hold "&"
    TitleLabel->SetBounds(TextLeft, Margin, TextWidth, 28);
    TFont bold = GetFont();
    bold.Style = fsBold;
    TitleLabel->SetFont(bold);
    TitleLabel->SetCaption("Read error encountered:");
    TitleLabel->SetParent(this);

    ErrorMsg = new TLabel(this);
    ErrorMsg->SetAutoSize(false);
    ErrorMsg->SetWordWrap(true);
    ErrorMsg->SetTransparent(true);
    ErrorMsg->ShowAccelChar = false;
    ErrorMsg->SetBounds(TextLeft, Margin + 32, TextWidth, 52);
    ErrorMsg->SetCaption("");
    ErrorMsg->SetParent(this);

    cbDontShowAnymore = new TCheckBox(this);
    cbDontShowAnymore->SetBounds(TextLeft, 104, TextWidth, 17);
    cbDontShowAnymore->SetCaption("Don't show this messsage again during this recovery.");
    cbDontShowAnymore->TabStop = true;
    cbDontShowAnymore->SetParent(this);

    AbortButton = new TTwButton(this);
    RetryButton = new TTwButton(this);
    IgnoreButton = new TTwButton(this);
    const int32_t top = ClientHeight - Margin - ButtonHeight;
    // Starts the row so that it ends at the right margin: 424 - 12 - 240 - 16 = 156. Steps of 88
    // then give 156, 244 and 332, and the last button ends at 412.
    int32_t left = ClientWidth - Margin - 3 * ButtonWidth - 2 * ButtonGap;
    for (auto [button, caption, result] : {std::tuple{AbortButton, "Abort", mrAbort},
                                           std::tuple{RetryButton, "Retry", mrRetry},
                                           std::tuple{IgnoreButton, "Ignore", mrIgnore}}) {
        button->SetBounds(left, top, ButtonWidth, ButtonHeight);
        button->SetCaption(caption);
        button->ModalResult = result;
        if (common) button->SetTwStyle(common->ButtonStyle);
        button->SetParent(this);
        left += ButtonWidth + ButtonGap;
    }
    ScaleToScreen();
}

std::string ReadErrorTitle(uint32_t Sector, const std::string& DiskName) {
    // The sector is unsigned: sectors from 2^31 on keep their number.
    return "Read error encountered at sector " + std::to_string(Sector) + " on the disk \"" + DiskName + "\"";
}

void ShowReadErrorDialog(const TDrives& Drives, int32_t DiskIndex, uint32_t Sector, bool& IgnoreAll,
                         TOnReadSectorErrorAction& Action, bool CanAbort, const std::string& ErrorMsg) {
    auto dialog = std::make_unique<TfmReadErrorDlg>(nullptr);
    dialog->SetCaption(Application()->Title);
    // With no disk to name, the general title set by the constructor stays.
    if (DiskIndex >= 0) dialog->TitleLabel->SetCaption(ReadErrorTitle(Sector, Drives.GetFriendlyName(DiskIndex)));
    dialog->ErrorMsg->SetCaption(ErrorMsg);
    dialog->AbortButton->SetEnabled(CanAbort);
    switch (dialog->ShowModal()) {
        case mrAbort: Action = rseaAbort; break;
        case mrRetry: Action = rseaRetry; break;
        // Also covers a window closed without a button, so Action is set whatever the modal
        // result.
        default: Action = rseaIgnore; break;
    }
    // Taken over whichever button was pressed: Retry with the box ticked sets the flag as well,
    // and an unticked box clears it.
    IgnoreAll = dialog->cbDontShowAnymore->GetChecked();
}

}  // namespace diskmere
