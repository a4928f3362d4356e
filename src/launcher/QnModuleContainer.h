// The launcher control that hosts one module library: it loads the library,
// starts it through the plug-in table, forwards size, focus, idle time,
// shortcut keys and main-window changes to it and answers its calls back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modulecommon/QnModulesCommonPlugin.h"
#include "platform/Modules.h"
#include "ui/Controls.h"

// The controls atoms of every started module, in order of starting.
namespace QnModuleContainer {
std::vector<uint16_t>& PluginAtoms();
// The launcher's message hook: a key message for a window of a started
// module goes to that module's marked window (else to the launcher control
// that holds the window) as its control notification; Handled when answered.
void RoutePluginKeyMessage(TMsg& Msg, bool& Handled);
}

// The container's events, one per host method of the entries table; the
// frame keeps a copy and hands it to its container.
struct TQnModuleContainerEvents {
    // Fired only while the container is not being destroyed.
    std::function<void()> OnPluginRunningStart;
    std::function<void()> OnPluginRunningEnd;
    std::function<void(TqnConnectEvent Event)> OnPluginConnection;
    std::function<void()> OnPluginDisconnected;
    std::function<void(bool Value)> OnPluginCanConnect;
    std::function<int32_t()> OnPluginShowConnectionProgress;
    std::function<void(const std::string& Text)> OnPluginShowConnectionMsg;
    std::function<void(bool Value)> OnPluginCloseConnectionProgress;
    std::function<bool(int32_t ErrorCode, const std::string& ErrorMsg)> OnPluginConnectionError;
    std::function<bool(TConnectionProperties& Properties)> OnPluginSuccessfullyConnected;
    std::function<bool(TConnectionProperties& Properties)> OnPluginGetLastConnectionProperties;
    std::function<void(bool Value)> OnPluginEncryptedConnectionState;
    std::function<TOnErrorAction(const std::string& Caption, const std::string& Text1, const std::string& Text2,
                                 std::u16string& FileName, bool FileNameReadOnly, bool ShowSizes, int64_t SourceSize,
                                 int64_t DestSize, TOnErrorActions Actions)>
        OnPluginSaveError;
    std::function<void(const std::string& Host, const std::string& Realm, std::string& UserName,
                       std::string& Password, bool& Remember, bool& Cancel)>
        OnPluginProxyLoginDlg;
    std::function<void(int32_t ModuleIndex)> OnPluginSwitchModule;
};

class TQnModuleContainer : public TCustomControl, public TQnModuleContainerEvents {
public:
    explicit TQnModuleContainer(TComponent* AOwner);
    ~TQnModuleContainer() override;

    // Starts module record Index of ModulesTable; false when a module is
    // loaded already, the library is missing or lacks an export, or the
    // module refuses to start.
    bool LoadModule(int32_t Index);
    void UnloadModule();
    bool IsModuleLoaded() const { return FLibraryHandle != nullptr; }
    HMODULE GetLibraryHandle() const { return FLibraryHandle; }
    HWND GetContainerHandle() const { return FContainerHandle; }

    bool CloseQuery(bool& CanClose);
    bool IsShortCut(TWMKey& Msg);
    // The module's idle step, only while the launcher is not minimised and
    // nothing waits in the layer's queue.
    void ApplicationIdle();
    void NotifyConnected(const TConnectionProperties* Properties);
    void ConnectNow();
    void ChangeMainWindow(HWND Wnd);

    bool Running = false, Connected = false, CanConnect = false, PreviousCanConnect = false,
         EncryptedConnection = false;
    void Dispatch(TMessage& Message) override;

protected:
    void CreateWnd() override;
    void Resize() override;
    void Paint() override;

private:
    TRect ClientRect() const { return {0, 0, GetClientWidth(), GetClientHeight()}; }
    bool Live() const { return !IsDestroying(); }
    void FillHostSide();
    HMODULE FLibraryHandle = nullptr;
    TPluginFinalizeExport FPluginFinalize = nullptr;
    TPluginEntriesTable FEntries;
    HWND FContainerHandle = nullptr;
};
