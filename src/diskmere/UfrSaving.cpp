#include "diskmere/UfrSaving.h"
#include "diskmere/ProgressLock.h"

#include <algorithm>

#include "diskmere/UdmCommon.h"
#include "engine/base/QnEngineProgress.h"
#include "session/QnClient.h"
#include "ui/Dialogs.h"
#include "ui/UIClock.h"

namespace diskmere {

std::string StripUrlCredentials(const std::string& URL) {
    const size_t scheme = URL.find("://");
    if (scheme == std::string::npos) return URL;
    const size_t host = scheme + 3;
    const size_t slash = URL.find('/', host);
    const size_t end = slash == std::string::npos ? URL.size() : slash;
    const size_t at = URL.rfind('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < host) return URL;
    return URL.substr(0, host) + URL.substr(at + 1);
}

std::string ShownSaveTarget(TQnClient* Client) {
    if (!Client) return {};
    const std::string target = Client->GetLastSaveTarget();
    return Client->GetLastSaveDirection() == sdFTP ? StripUrlCredentials(target) : target;
}

TfrSaving::TfrSaving(TComponent* AOwner) : TfrBaseFrame(AOwner) {
    DoubleBuffered = true;
    SetBounds(0, 0, 560, 360);
    TdmCommon* common = dmCommon();
    auto addLabel = [&]() {
        auto* label = new TLabel(this);
        label->SetTransparent(true);
        label->SetAutoSize(false);
        label->SetHeight(13);
        label->SetCaption("");
        label->SetParent(this);
        return label;
    };
    TargetLabel = addLabel();
    StepLabel = addLabel();
    TFont bold = GetFont();
    bold.Style = fsBold;
    StepLabel->SetFont(bold);
    FileNameLabel = addLabel();

    ProgressBar = new TTwAreaSelector(this);
    ProgressBar->SetHeight(23);
    ProgressBar->SetReadOnly(true);
    ProgressBar->SetAreaSpacingWidth(3);
    ProgressBar->SetMinAreaWidthInPixels(3);
    if (common) ProgressBar->SetTwStyle(common->ProgressBarStyle);
    ProgressBar->SetParent(this);
    CommentLabel = addLabel();

    CancelButton = new TTwButton(this);
    CancelButton->SetBounds(0, 0, 100, 28);
    CancelButton->SetCaption("Cancel");
    if (common) CancelButton->SetTwStyle(common->ButtonsBoldStyle);
    CancelButton->SetImageIndex(5);
    CancelButton->OnClick = [this](TComponent* Sender) { CancelButtonClick(Sender); };
    CancelButton->SetParent(this);

    Timer1 = new TTimer(this);
    Timer1->SetInterval(20000);
    Timer1->SetOnTimer([this](TComponent* Sender) { Timer1Timer(Sender); });

    OnResize = [this](TComponent* Sender) { FrameResize(Sender); };
    FrameResize(this);
}

void TfrSaving::AttachClient(TQnClient* Client) {
    FClient = Client;
    CommentLabel->SetCaption("");
    FileNameLabel->SetCaption("");
    StepLabel->SetCaption("");
    TargetLabel->SetCaption("Saving files to: " + ShownSaveTarget(Client));
    DoubleBuffered = true;
    FStartTick = FLastEstimateTick = UIGetTickCount();
}

void TfrSaving::UpdateProgress(int32_t Step, const std::string& Comment, int64_t Max, int64_t Position) {
    bool amounts = false;
    int64_t done = 0, maximum = 0;
    switch (Step) {
        case EP_QN_SAVING_FILE_STREAM:
            if (Step != FLastStep) StepLabel->SetCaption("Saving file:");
            if (Position == 0) FileNameLabel->SetCaption(Comment);
            done = FSavedBefore + Position;
            maximum = std::max(FTotal, done);
            amounts = true;
            break;
        case EP_QN_FTP_CONNECTING:
            StepLabel->SetCaption("Connecting to FTP host ...");
            FileNameLabel->SetCaption("");
            break;
        case EP_QN_FTP_CONNECT:
            StepLabel->SetCaption("Connected to FTP host.");
            FileNameLabel->SetCaption("");
            break;
        case EP_QN_CREATE_FOLDER:
            if (Step != FLastStep) StepLabel->SetCaption("Creating folder:");
            FileNameLabel->SetCaption(Comment);
            break;
        case EP_QN_TOTAL_SAVING_PROGREESS:
            if (Position == 0) FStartTick = UIGetTickCount();
            FTotal = Max;
            FSavedBefore = Position;
            done = Position;
            maximum = Max;
            amounts = true;
            break;
        case EP_QN_SERVER_PREPARING_FOR_SAVING:
            StepLabel->SetCaption("Quillonade server is preparing to start saving ...");
            FileNameLabel->SetCaption("");
            break;
        default:
            StepLabel->SetCaption("");
            FileNameLabel->SetCaption("");
    }
    if (amounts) {
        ProgressBar->SetMin(0);
        ProgressBar->SetAreaMin(0);
        ProgressBar->SetMax(maximum);
        ProgressBar->SetAreaMax(done);
        const uint32_t now = UIGetTickCount();
        // The estimate divides only by a maximum that is not 0.
        if (maximum != 0 && now - FLastEstimateTick > 999) {
            FLastEstimateTick = now;
            std::string text;
            EstimatedTimeLeftText(FStartTick, text, static_cast<double>(done) / static_cast<double>(maximum));
            CommentLabel->SetCaption(text);
        }
    }
    FLastStep = Step;
}

void TfrSaving::CancelButtonClick(TComponent*) {
    if (!FClient) return;
    TQnClient* client = FClient;
    const TProgressLock<TQnClient> lock(client);
    TApplication* facade = GetApplication();
    if (facade->MessageBox("Are you sure you want to Cancel saving?", facade->Title, MB_YESNO | MB_ICONQUESTION) ==
        IDYES) {
        client->CancelOperation();
        CancelButton->SetEnabled(false);
    }
}

void TfrSaving::Timer1Timer(TComponent*) {
    if (FClient) FClient->SendActivityNotice();
}

void TfrSaving::FrameResize(TComponent*) {
    const int32_t m = Screen()->PixelsPerInch * 8 / 96;
    const int32_t w = GetClientWidth(), h = GetClientHeight();
    CancelButton->SetBounds(w - m - CancelButton->GetWidth(), h - m - CancelButton->GetHeight(),
                            CancelButton->GetWidth(), CancelButton->GetHeight());
    const int32_t reach = std::max(0, w - 2 * m);
    ProgressBar->SetBounds(m, CancelButton->GetTop() - m - ProgressBar->GetHeight(), reach, ProgressBar->GetHeight());
    CommentLabel->SetBounds(m, ProgressBar->GetTop() + ProgressBar->GetHeight() + m, reach, CommentLabel->GetHeight());
    FileNameLabel->SetBounds(m, ProgressBar->GetTop() - m - FileNameLabel->GetHeight(), reach,
                             FileNameLabel->GetHeight());
    StepLabel->SetBounds(m, FileNameLabel->GetTop() - m - StepLabel->GetHeight(), reach, StepLabel->GetHeight());
    TargetLabel->SetBounds(m, StepLabel->GetTop() - 2 * m - TargetLabel->GetHeight(), reach,
                           TargetLabel->GetHeight());
}

}  // namespace diskmere
