// The frames of the module panel that show a module's logo with a line of
// text and a prompt: not installed, new version, download in progress and
// not available (the module download frame is in UfrModuleDownload.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "controls/TwButton.h"
#include "launcher/UfrBaseFrame.h"
#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"

namespace kestrune {

// What the main frame shows for the selected tab.
enum TFrameKind : uint8_t {
    fkNotAvailable = 0,
    fkNotInstalled = 1,
    fkNewVersion = 2,
    fkModuleDownload = 3,
    fkDownloadInProgress = 4,
    fkModule = 5
};

// The frame a new tab gets for module Index (not one kept alive):
// DownloadOfSameSection tells whether a kept download frame fetches a module
// of the same Section.
TFrameKind ChooseFrameKind(int32_t Index, bool DownloadOfSameSection, bool KeepOldVersion);
// Installed and available versions agree in major, minor and build.
bool VersionsAgree(int32_t Index);

class TfrBaseWithLogo : public TfrBaseFrame {
public:
    explicit TfrBaseWithLogo(TComponent* AOwner);
    TImage* LogoImage;
    TLabel* TextLabel;
    TLabel* PromptLabel;
    // The logo of module record Index, Text in bold and Prompt.
    void ShowLogo(int32_t Index, const std::string& Text, const std::string& Prompt);

    TTwButton* MakeButton(const std::string& Caption, const std::string& Hint);

protected:
    void Resize() override;
    // The buttons under the prompt, laid out with the labels.
    virtual void PlaceButtons(int32_t Top) { (void)Top; }
};

class TfrModuleNotInstalled : public TfrBaseWithLogo {
public:
    explicit TfrModuleNotInstalled(TComponent* AOwner);
    bool StartModule(int32_t Index) override;
    TTwButton* btnYes;
    TNotifyEvent OnInstall;  // Yes

protected:
    void PlaceButtons(int32_t Top) override;
};

class TfrNewVersion : public TfrBaseWithLogo {
public:
    explicit TfrNewVersion(TComponent* AOwner);
    bool StartModule(int32_t Index) override;
    TTwButton* btnYes;
    TTwButton* btnNo;
    TNotifyEvent OnInstall;     // Yes: download the upgrade
    TNotifyEvent OnKeepVersion;  // No: work with the installed version

protected:
    void PlaceButtons(int32_t Top) override;
};

class TfrDownloadInProgress : public TfrBaseWithLogo {
public:
    explicit TfrDownloadInProgress(TComponent* AOwner) : TfrBaseWithLogo(AOwner) {}
    bool StartModule(int32_t Index) override;
};

class TfrModuleNotAvailable : public TfrBaseWithLogo {
public:
    explicit TfrModuleNotAvailable(TComponent* AOwner) : TfrBaseWithLogo(AOwner) {}
    bool StartModule(int32_t Index) override;
};

}  // namespace kestrune
