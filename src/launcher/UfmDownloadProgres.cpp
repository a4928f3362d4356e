/*
 * Runs one HTTP download behind a modal dialog. Execute starts the transfer and then enters the
 * modal loop; the download's events move the bar and end the loop through ModalResult, with mrOk
 * on success and mrCancel on an error. Downloading is the state they share with the close query:
 * while it is true, closing the dialog asks first.
 */
#include "launcher/UfmDownloadProgres.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "launcher/SetupFiles.h"
#include "launcher/UdmResources.h"
#include "ui/Dialogs.h"
#include "ui/UIClock.h"

namespace kestrune {

namespace {

void ShowError(const std::string& Text) { Application()->MessageBox(Text, "Error", MB_ICONERROR); }

}  // namespace

TfmDownloadProgres::TfmDownloadProgres(TComponent* AOwner) : TForm(AOwner) {
    SetBorderStyle(bsDialog);
    BorderIcons = biSystemMenu;
    Position = poScreenCenter;
    SetCaption("Downloading...");
    SetClientSize(336, 104);

    lblTitle = new TLabel(this);
    lblTitle->SetParent(this);
    lblTitle->SetBounds(8, 8, 320, 30);
    lblTime = new TLabel(this);
    lblTime->SetParent(this);
    lblTime->SetBounds(8, 76, 230, 16);
    lblTime->SetCaption("Calculating...");
    ProgressBar = new TTwAreaSelector(this);
    ProgressBar->SetParent(this);
    ProgressBar->SetBounds(8, 44, 320, 20);
    ProgressBar->SetReadOnly(true);
    ProgressBar->SetMax(1000);
    if (dmResources()) ProgressBar->SetTwStyle(dmResources()->ProgressBarStyle);
    btnCancel = new TButton(this);
    btnCancel->SetParent(this);
    btnCancel->SetBounds(253, 72, 75, 25);
    btnCancel->SetCaption("Cancel");
    btnCancel->Cancel = true;
    btnCancel->ModalResult = mrCancel;

    OnCloseQuery = [this](TComponent*, bool& CanClose) {
        // With no download running the question is skipped and CanClose keeps the value it came
        // with. A "No" leaves the transfer going and the dialog open.
        if (Downloading)
            CanClose = Application()->MessageBox("Cancel download?", "Confirmation", MB_YESNO | MB_ICONQUESTION) == IDYES;
        if (CanClose) {
            HttpDownload.Stop();
            Downloading = false;
        }
    };
    HttpDownload.OnProgress = [this](int64_t Received, int64_t Total) { DownloadProgress(Received, Total); };
    HttpDownload.OnDone = [this](TMemoryStream&) { DownloadDone(); };
    HttpDownload.OnError = [this](const std::string& Text) { DownloadError(Text); };
}

// The download's handlers capture this, so the transfer is stopped before the form's members go.
TfmDownloadProgres::~TfmDownloadProgres() { HttpDownload.Stop(); }

bool TfmDownloadProgres::Execute(const std::string& Url, const std::string& FilePath, const std::string& Title) {
    SetupFile = FilePath;
    {
        // Creating the file first shows at once whether the path can be written. The inner scope
        // closes the stream before the download opens the same path.
        std::ofstream create(FilePath, std::ios::binary | std::ios::trunc);
        if (!create) {
            ShowError("Cannot create file " + FilePath + ": " + std::strerror(errno));
            return false;
        }
    }
    std::string refused;
    if (!SetupAddressAllowed(Url, refused)) {
        ShowError(refused);
        return false;
    }
    Downloading = true;
    lblTitle->SetCaption(Title);
    lblTime->SetCaption("Calculating...");
    // DownloadProgress measures the elapsed time from here, so this must be set before the
    // transfer starts.
    StartTick = UIClock().Now();
    // Streamed into the private file: the set-up is never held in memory.
    if (!HttpDownload.Download(UniqueAddress(Url), SetupFile)) {
        Downloading = false;
        ShowError("Cannot retrieve setup file.");
        return false;
    }
    return ShowModal() == mrOk;
}

void TfmDownloadProgres::DownloadProgress(int64_t Received, int64_t Total) {
    const uint64_t elapsed = UIClock().Now() - StartTick;
    // Until more than 8000 clock units have passed the label stays at "Calculating...". Requiring
    // Received > 0 keeps a zero byte count out of the estimate.
    if (elapsed > 8000 && Received > 0)
        lblTime->SetCaption(RemainingText(RemainingMinutes(static_cast<int64_t>(elapsed), Received, Total),
                                          "less than a minute remaining..."));
    // The bar counts in bytes from here on: Total replaces the constructor's maximum of 1000, and
    // the filled part ends at Received.
    ProgressBar->SetMax(Total);
    ProgressBar->SetAreaMax(Received);
}

void TfmDownloadProgres::DownloadDone() {
    // The close query must find no running download, or it would ask whether to cancel one that
    // has finished.
    Downloading = false;
    ModalResult = mrOk;
}

void TfmDownloadProgres::DownloadError(const std::string& Text) {
    ShowError(Text.empty() ? "Cannot retrieve setup file." : Text);
    Downloading = false;
    ModalResult = mrCancel;
}

}  // namespace kestrune
