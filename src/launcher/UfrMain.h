// The launcher's main frame: the column of module tabs on the left and, on
// the right, the frame of the selected tab with the hint line below it. It
// keeps started modules and running downloads alive behind other tabs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "controls/TwButton.h"
#include "controls/TWPathLabel.h"
#include "controls/TwImgButton.h"
#include "launcher/LauncherSettings.h"
#include "launcher/UfrLogoFrames.h"
#include "launcher/UfrModuleContainer.h"
#include "launcher/UfrModuleDownload.h"
#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"

namespace kestrune {

constexpr uint32_t WM_SELECT_TAB = WM_USER + 1;     // WParam: module index
constexpr uint32_t WM_RESTART_TAB = WM_USER + 2;    // WParam = LParam = 100
constexpr uint32_t WM_SWITCH_MODULE = WM_USER + 3;  // WParam: client kind

// What the start-up's version check found, as the version button reads it.
struct TVersionCheckState {
    bool CheckFinished = false;  // the update list was received and processed
    bool UpToDate = false;
    std::string VersionText;       // "v " + major.minor.build of the launcher
    std::string LauncherSetupUrl;  // the newest launcher's set-up program
};


// The hint of module Index's tab.
const char* TabHint(int32_t ModuleIndex);

// "?pid=" and the URL-encoded first line of Pid.txt in the "Tarnwell"
// folder of the user's configuration ($XDG_CONFIG_HOME, else ~/.config);
// empty when the file cannot be read.
std::string PidQuery();

class TfrMain : public TFrame {
public:
    explicit TfrMain(TComponent* AOwner);
    ~TfrMain() override;

    TPanel* LeftPanel;
    // In table order of the left panel: PC Partition, File Undelete, Mac
    // Partition, CD/DVD ROM, Deleted Email, Photos, Raid; Tag = module index + 1.
    std::array<TTwButton*, 7> TabButtons{};
    TTwButton *btnTabHdd, *btnTabUndelete, *btnTabMac, *btnTabCD, *btnTabEmail, *btnTabPhotos, *btnTabRaid;
    TTwSpeedButton *btnSupportCenter, *btnMyAccount, *btnLiveChat, *btnVersion;
    TImageList* VersionImages;  // the version button's pictures 5, 6 and 7
    TPanel* ModulePanel;
    TPanel* BottomBar;
    TImage* LogoPicture;
    TTwPathLabel* HintLine;  // end ellipsis
    TTwImgButton* btnGuide;  // laid out, never shown
    TTwButtonStyle* TwsSubCatNormalStyle;  // the selected tab
    TTwButtonStyle* TwsSubCatDownStyle;    // the others

    uint8_t ModuleIndex = 0;
    bool HasSelection = false;
    TfrBaseFrame* CurrentFrame = nullptr;
    uint8_t FrameKind = fkNotAvailable;
    std::vector<TfrBaseFrame*> DownloadFrames;  // hidden, kind 3
    std::vector<TfrBaseFrame*> ModuleFrames;    // hidden, kind 5
    bool KeepOldVersion = false;
    bool Switching = false;
    // The launcher's ini file, where connection settings are kept.
    std::string IniFileName;

    // Selects the tab of module Index as its button would.
    void SelectModule(int32_t Index);
    void TabButtonClick(TComponent* Sender);
    // True when the shown module may be and was closed.
    bool CloseCurrentModule();
    void SetHintText(const std::string& Text);
    // The shown module frame, if the current frame is one.
    TfrModuleContainer* CurrentModuleFrame() const;
    void Dispatch(TMessage& Message) override;

    // The version button's source of the start-up check's result; until it
    // is set the check counts as not finished.
    std::function<TVersionCheckState()> VersionCheck;
    TTimer* VersionTimer;  // 1350 ms
    void VersionTimerTimer();
    void VersionClick();

private:
    TTwButton* TabOf(int32_t Index) const;
    TfrBaseFrame* TakeKept(std::vector<TfrBaseFrame*>& Kept, int32_t Index);
    TfrBaseFrame* NewFrame(TFrameKind Kind);
    void PlaceFrame(TfrBaseFrame* Frame);
    void StartDownload();
    void DownloadEnded(TfrBaseFrame* Sender);
    void Restart(TfrBaseFrame* Sender);
    void RemoveKept(TfrBaseFrame* Frame);
    void PlayNavigationSound();
    TQnModuleContainerEvents EventsFor(TfrModuleContainer* Frame);
    bool SuccessfullyConnected(TfrModuleContainer* Caller, TConnectionProperties& Properties);
    std::string FSoundFile;
};

}  // namespace kestrune
