// The saving page: where the files go, the step of the saving and the file
// being saved, a bar of the amount saved with the time left, and Cancel. It
// tells the server every 20 seconds that the user is still there.
#pragma once

#include <cstdint>
#include <string>

#include "controls/TWAreaSelector.h"
#include "controls/TwButton.h"
#include "diskmere/UfrBaseFrame.h"
#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"

class TQnClient;

namespace diskmere {

// An address without its user information: for "scheme://user:password@
// host/..." everything between "://" and the last "@" before the first "/"
// after it is left out. Anything else comes back as it is.
std::string StripUrlCredentials(const std::string& URL);
// The destination of the client's last saving as the pages show it: an FTP
// address without its user and password.
std::string ShownSaveTarget(TQnClient* Client);

class TfrSaving : public TfrBaseFrame {
public:
    explicit TfrSaving(TComponent* AOwner);

    TLabel* TargetLabel;
    TLabel* StepLabel;
    TLabel* FileNameLabel;
    TLabel* CommentLabel;
    TTwAreaSelector* ProgressBar;
    TTwButton* CancelButton;
    TTimer* Timer1;

    // Binds the page to the session; the client must outlive the page.
    void AttachClient(TQnClient* Client);
    // Every progress report of the saving.
    void UpdateProgress(int32_t Step, const std::string& Comment, int64_t Max, int64_t Position);

    void CancelButtonClick(TComponent* Sender);
    void Timer1Timer(TComponent* Sender);
    void FrameResize(TComponent* Sender);

    TQnClient* GetClient() const { return FClient; }
    int64_t GetTotal() const { return FTotal; }
    int32_t GetLastStep() const { return FLastStep; }

private:
    TQnClient* FClient = nullptr;
    int32_t FLastStep = -1;
    int64_t FTotal = 0;
    int64_t FSavedBefore = 0;
    uint32_t FStartTick = 0;
    uint32_t FLastEstimateTick = 0;
};

}  // namespace diskmere
