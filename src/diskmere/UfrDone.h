// The done page: where the files were saved, and the way back to the files
// list while the engine is there.
#pragma once

#include <cstdint>

#include "controls/TwButton.h"
#include "diskmere/UfrBaseFrame.h"
#include "ui/StdCtrls.h"

class TEngine;
class TQnClient;

namespace diskmere {

class TfrDone : public TfrBaseFrame {
public:
    explicit TfrDone(TComponent* AOwner);

    TLabel* TitleLabel;
    TLabel* TargetLabel;
    TTwButton* BackButton;

    // Binds the page to the session; the client must outlive the page.
    void AttachClient(TQnClient* Client);
    void EngineAvailable(int32_t JobPosition, TEngine* Engine) override;
    void EngineNotAvailable() override;

    void BackButtonClick(TComponent* Sender);
    void FrameResize(TComponent* Sender);

    TQnClient* GetClient() const { return FClient; }

private:
    TQnClient* FClient = nullptr;
};

}  // namespace diskmere
