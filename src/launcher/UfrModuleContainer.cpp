/*
 * Hosts one module container and passes the frame's calls on to it. The container exists only from
 * a successful StartModule on, so each forwarding call tests the pointer first and otherwise does
 * nothing or answers false.
 */
#include "launcher/UfrModuleContainer.h"

namespace kestrune {

TfrModuleContainer::TfrModuleContainer(TComponent* AOwner) : TfrBaseFrame(AOwner) {}

bool TfrModuleContainer::StartModule(int32_t Index) {
    ModuleIndex = static_cast<uint8_t>(Index);
    if (FContainer) return false;
    FContainer = new TQnModuleContainer(this);
    FContainer->SetParent(this);
    FContainer->SetAlign(alClient);
    FContainer->SetVisible(true);
    // Assigns only the event part of the container, before LoadModule, so the handlers are already
    // in place while the module loads.
    static_cast<TQnModuleContainerEvents&>(*FContainer) = FEvents;
    if (FContainer->LoadModule(Index)) return true;
    delete FContainer;
    FContainer = nullptr;
    return false;
}

// Without a container this answers false and leaves CanClose as the caller set it.
bool TfrModuleContainer::QueryCloseModule(TComponent*, bool& CanClose) {
    return FContainer && FContainer->CloseQuery(CanClose);
}

bool TfrModuleContainer::IsModuleRunning() const { return FContainer && FContainer->Running; }
bool TfrModuleContainer::IsModuleConnected() const { return FContainer && FContainer->Connected; }

void TfrModuleContainer::ApplicationIdle() {
    if (FContainer) FContainer->ApplicationIdle();
}

bool TfrModuleContainer::IsShortCut(TWMKey& Msg) { return FContainer && FContainer->IsShortCut(Msg); }

void TfrModuleContainer::ChangeMainWindow(HWND Wnd) {
    if (FContainer) FContainer->ChangeMainWindow(Wnd);
}

void TfrModuleContainer::ConnectNow() {
    if (FContainer) FContainer->ConnectNow();
}

void TfrModuleContainer::SetEvents(const TQnModuleContainerEvents& Value) {
    // Kept in the frame as well, so handlers set before StartModule reach the container it makes
    // later.
    FEvents = Value;
    if (FContainer) static_cast<TQnModuleContainerEvents&>(*FContainer) = FEvents;
}

}  // namespace kestrune
