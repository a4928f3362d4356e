// The progress page the main window shows for every job position without a
// page of its own: what the session does now (a text per job position and
// per progress step), a bar, the remaining time of the lost-volume search
// and a Cancel button where the work can be cancelled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "controls/TWAreaSelector.h"
#include "controls/TwButton.h"
#include "diskmere/UfrBaseFrame.h"
#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"

class TQnClient;

namespace diskmere {

// What the page asks of the session.
class TProgressClient {
public:
    virtual ~TProgressClient() = default;
    virtual void LockProgress() = 0;
    virtual void UnlockProgress() = 0;
    virtual void CancelOperation() = 0;
    virtual void SkipOperation() = 0;
};

enum TCancelChange { ccUnchanged, ccDisabled, ccEnabled };

// How the page starts at a job position.
struct TProgressAttachRow {
    int32_t JobPosition;
    bool HasStep;          // a first UpdateProgress(Step, 100, Position)
    int32_t Step;
    int64_t Position;
    TCancelChange Cancel;
    const char* Info;      // null: the information text stays as it is
};

// The row of JobPosition; null for a position the table does not list
// (the information panel is hidden there).
const TProgressAttachRow* FindProgressAttachRow(int32_t JobPosition);
// The text of a progress step; empty for codes without one.
std::string ProgressStepText(int32_t Step);

class TfrProgress : public TfrBaseFrame {
public:
    explicit TfrProgress(TComponent* AOwner);
    ~TfrProgress() override;

    TTwAreaSelector* ProgressBar;
    TTwButton* CancelButton;
    TLabel* StepLabel;
    TLabel* CommentLabel;
    TImage* InfoImage;
    TBevel* InfoBevel;
    TLabel* InfoLabel;
    TLabel* InfoTextLabel;

    // Binds the page to the session at JobPosition and shows what the
    // position does. The client must outlive the page (or a later attach).
    void AttachClient(TQnClient* Client, int32_t JobPosition);
    void AttachClient(TProgressClient* Client, int32_t JobPosition);
    // Every progress report of the session while the page is shown.
    void UpdateProgress(int32_t Step, const std::string& Comment, int64_t Max, int64_t Position);
    void CancelButtonClick(TComponent* Sender);
    void FrameResize(TComponent* Sender);

    bool GetInfoShown() const { return InfoTextLabel->GetVisible(); }
    int32_t GetJobPosition() const { return FJobPosition; }

private:
    void ShowInfo(bool Value);
    void WrapInfoText();

    int32_t FLastStep = -1;
    uint32_t FStartTick = 0;
    int32_t FJobPosition = 0;
    TProgressClient* FClient = nullptr;
    std::unique_ptr<TProgressClient> FOwnClient;  // over a TQnClient
};

}  // namespace diskmere
