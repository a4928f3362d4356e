// The modal "Downloading..." dialog of the launcher's self-update: fetches
// one set-up file with its progress and the time left.
#pragma once

#include <cstdint>
#include <string>

#include "controls/TWAreaSelector.h"
#include "platform/Internet.h"
#include "ui/StdCtrls.h"

namespace kestrune {

class TfmDownloadProgres : public TForm {
public:
    explicit TfmDownloadProgres(TComponent* AOwner);
    ~TfmDownloadProgres() override;

    TLabel* lblTitle;
    TLabel* lblTime;
    TTwAreaSelector* ProgressBar;
    TButton* btnCancel;
    THttpDownload HttpDownload;

    std::string SetupFile;
    bool Downloading = false;
    uint64_t StartTick = 0;  // of the UI clock

    // Downloads Url into FilePath while the dialog shows; true when the whole
    // file was written. FilePath is made (empty) first.
    bool Execute(const std::string& Url, const std::string& FilePath, const std::string& Title);

    // The download component's events.
    void DownloadProgress(int64_t Received, int64_t Total);
    void DownloadDone();
    void DownloadError(const std::string& Text);
};

}  // namespace kestrune
