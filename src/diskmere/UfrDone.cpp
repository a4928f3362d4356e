/*
 * Shows the page that follows a save: a title, where the files went, and a button back to the file
 * list. AttachClient supplies the client and the target text; before it the button has no client
 * to act on. The button starts disabled and follows EngineAvailable and EngineNotAvailable.
 * FrameResize stacks the three controls and also runs after the text changes, since the text's
 * height shifts the whole stack.
 */
#include "diskmere/UfrDone.h"

#include <algorithm>

#include "diskmere/UdmCommon.h"
#include "diskmere/UfrSaving.h"
#include "session/QnClient.h"

namespace diskmere {

TfrDone::TfrDone(TComponent* AOwner) : TfrBaseFrame(AOwner) {
    SetBounds(0, 0, 560, 360);
    TdmCommon* common = dmCommon();
    TitleLabel = new TLabel(this);
    TitleLabel->SetTransparent(true);
    TitleLabel->SetAlignment(taCenter);
    TitleLabel->SetCaption("Saving is complete.");
    TFont bold = GetFont();
    bold.Style = fsBold;
    TitleLabel->SetFont(bold);
    TitleLabel->SetParent(this);

    TargetLabel = new TLabel(this);
    TargetLabel->SetTransparent(true);
    TargetLabel->SetAlignment(taCenter);
    TargetLabel->SetWordWrap(true);
    TargetLabel->SetCaption("");
    TargetLabel->SetParent(this);

    BackButton = new TTwButton(this);
    BackButton->SetBounds(0, 0, 160, 28);
    BackButton->SetCaption("Back to Files List");
    if (common) BackButton->SetTwStyle(common->ButtonStyle);
    BackButton->SetImageIndex(8);
    BackButton->SetEnabled(false);
    BackButton->OnClick = [this](TComponent* Sender) { BackButtonClick(Sender); };
    BackButton->SetParent(this);

    OnResize = [this](TComponent* Sender) { FrameResize(Sender); };
    FrameResize(this);
}

void TfrDone::AttachClient(TQnClient* Client) {
    FClient = Client;
    const std::string target = ShownSaveTarget(Client);
    if (Client && Client->GetLastSaveDirection() == sdFTC)
        TargetLabel->SetCaption("Files saved to: " + target +
                                "\r\n\r\nYou can retrieve files on the \"Remote Storage\" main page.");
    else
        TargetLabel->SetCaption("Files saved to: " + target);
    FrameResize(this);
}

void TfrDone::EngineAvailable(int32_t, TEngine*) { BackButton->SetEnabled(true); }

void TfrDone::EngineNotAvailable() { BackButton->SetEnabled(false); }

void TfrDone::BackButtonClick(TComponent*) {
    if (FClient) FClient->MoveForward_FromDone();
}

void TfrDone::FrameResize(TComponent*) {
    // Distances are given for 96 pixels per inch and scaled in whole pixels: at 144 the margin is
    // 12 and the gap 36.
    const int32_t m = Screen()->PixelsPerInch * 8 / 96;
    const int32_t gap = Screen()->PixelsPerInch * 24 / 96;
    const int32_t w = GetClientWidth(), h = GetClientHeight();
    const int32_t reach = std::max(0, w - 2 * m);
    TitleLabel->SetAutoSize(false);
    TitleLabel->SetBounds(m, 0, reach, TitleLabel->GetHeight());
    // The text wraps to the full width and takes the height it needs.
    TargetLabel->SetAutoSize(true);
    // Set while automatic sizing is on, so that the height follows the wrapped text; sizing is
    // then switched off so that the label keeps the full width its centred text needs.
    TargetLabel->SetWidth(reach);
    TargetLabel->SetWordWrap(true);
    TargetLabel->SetAutoSize(false);
    TargetLabel->SetBounds(m, 0, reach, TargetLabel->GetHeight());
    const int32_t block = TitleLabel->GetHeight() + gap + TargetLabel->GetHeight() + gap + BackButton->GetHeight();
    // With h 360 and a block of 120 the stack starts at 120. A block taller than the page starts
    // at 0, which keeps the title in view.
    const int32_t top = std::max(0, (h - block) / 2);
    TitleLabel->SetTop(top);
    TargetLabel->SetTop(top + TitleLabel->GetHeight() + gap);
    BackButton->SetBounds((w - BackButton->GetWidth()) / 2, TargetLabel->GetTop() + TargetLabel->GetHeight() + gap,
                          BackButton->GetWidth(), BackButton->GetHeight());
}

}  // namespace diskmere
