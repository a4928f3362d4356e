// The frame that shows an installed module: it owns one module container,
// made when the module is started.
#pragma once

#include <cstdint>

#include "launcher/QnModuleContainer.h"
#include "launcher/UfrBaseFrame.h"
#include "ui/Forms.h"

namespace kestrune {

class TfrModuleContainer : public TfrBaseFrame {
public:
    explicit TfrModuleContainer(TComponent* AOwner);

    // Makes the container (filling the frame) and loads module Index into
    // it; the container goes again when that fails.
    bool StartModule(int32_t Index) override;
    bool QueryCloseModule(TComponent* Sender, bool& CanClose) override;
    bool IsModuleRunning() const;
    bool IsModuleConnected() const;
    void ApplicationIdle();
    bool IsShortCut(TWMKey& Msg);
    void ChangeMainWindow(HWND Wnd);
    void ConnectNow();

    TQnModuleContainer* GetContainer() const { return FContainer; }
    const TQnModuleContainerEvents& GetEvents() const { return FEvents; }
    // The handlers for the container; an existing container takes them too.
    void SetEvents(const TQnModuleContainerEvents& Value);

private:
    TQnModuleContainer* FContainer = nullptr;
    TQnModuleContainerEvents FEvents;
};

}  // namespace kestrune
