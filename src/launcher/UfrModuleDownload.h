// The module download frame: fetches a module's set-up with its progress and
// the time left, runs it silently into the launcher's folder, waits for it
// and reads the installed modules again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "controls/TWAreaSelector.h"
#include "launcher/UfrLogoFrames.h"
#include "platform/Internet.h"

namespace kestrune {

class TfrModuleDownload : public TfrBaseWithLogo {
public:
    explicit TfrModuleDownload(TComponent* AOwner);
    ~TfrModuleDownload() override;

    TTwAreaSelector* ProgressBar;
    TLabel* TimeLabel;
    TTwButton* btnCancel;
    THttpDownload HttpDownload;

    std::string SetupFile;
    bool Done = false;
    uint64_t StartTick = 0;  // of the UI clock
    // The launcher program: its folder is where set-ups install, its ini
    // file what is read again afterwards.
    std::string LauncherFile;

    std::function<void(TfrBaseFrame* Sender)> OnFailed;
    std::function<void(TfrBaseFrame* Sender)> OnInstalled;

    bool StartModule(int32_t Index) override;
    void ReleaseFrame() override;

    // The download component's events and the Cancel button.
    void DownloadProgress(int64_t Received, int64_t Total);
    void DownloadDone();
    void DownloadError(const std::string& Text);
    void CancelClick();

protected:
    void DeferredStart() override;
    void Resize() override;

private:
    void ShowError(const std::string& Text);
    void Failed();
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

}  // namespace kestrune
