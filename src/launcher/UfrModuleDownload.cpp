/*
 * Downloads a module's set-up into a file, runs it and checks that the module is then installed.
 * StartModule only prepares the display and posts the start; DeferredStart creates the file and
 * begins the transfer, which reports back through DownloadProgress, DownloadDone and
 * DownloadError. Done marks a settled outcome, and these callbacks and the Cancel button do
 * nothing while it is set. Failures end in Failed, success in OnInstalled.
 */
#include "launcher/UfrModuleDownload.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "launcher/LauncherModules.h"
#include "launcher/SetupFiles.h"
#include "launcher/UdmResources.h"
#include "ui/Dialogs.h"
#include "ui/UIClock.h"

namespace kestrune {

namespace {

const char* const kTimeLeft = "Estimated Time Left: ";

}  // namespace

TfrModuleDownload::TfrModuleDownload(TComponent* AOwner) : TfrBaseWithLogo(AOwner), LauncherFile(LauncherFileName()) {
    ProgressBar = new TTwAreaSelector(this);
    ProgressBar->SetParent(this);
    ProgressBar->SetReadOnly(true);
    ProgressBar->SetMax(1000);
    ProgressBar->SetTwStyle(dmResources()->ProgressBarStyle);
    TimeLabel = new TLabel(this);
    TimeLabel->SetParent(this);
    TimeLabel->SetCaption(std::string(kTimeLeft) + "Calculating...");
    btnCancel = MakeButton("Cancel", "Cancel download of recovery module.");
    btnCancel->OnClick = [this](TComponent*) { CancelClick(); };
    // These handlers hold a bare pointer to the frame, so the destructor has to stop the transfer.
    HttpDownload.OnProgress = [this](int64_t Received, int64_t Total) { DownloadProgress(Received, Total); };
    HttpDownload.OnDone = [this](TMemoryStream&) { DownloadDone(); };
    HttpDownload.OnError = [this](const std::string& Text) { DownloadError(Text); };
}

// Clears the shared flag first: a DownloadDone still waiting for the set-up holds its own copy of
// the pointer and learns from it that the frame is gone.
TfrModuleDownload::~TfrModuleDownload() {
    *FAlive = false;
    HttpDownload.Stop();
    RemoveSetupFile(SetupFile);
}

bool TfrModuleDownload::StartModule(int32_t Index) {
    TfrBaseFrame::StartModule(Index);
    ShowLogo(Index, "Downloading " + ModulesTable.at(Index).Title + " module...", "");
    ProgressBar->SetMin(0);
    // The range stays empty until the first progress report brings the total.
    ProgressBar->SetMax(0);
    PostDeferredStart();
    return true;
}

void TfrModuleDownload::ReleaseFrame() {
    // Set before Stop, so a callback arriving during or after it is ignored.
    Done = true;
    HttpDownload.Stop();
    TfrBaseWithLogo::ReleaseFrame();
}

void TfrModuleDownload::ShowError(const std::string& Text) {
    Application()->MessageBox(Text, Application()->Title, MB_ICONERROR);
}

// OnFailed comes last, and callers return straight after this, so no member is used once the
// handler has run.
void TfrModuleDownload::Failed() {
    RemoveSetupFile(SetupFile);
    if (OnFailed) OnFailed(this);
}

void TfrModuleDownload::DeferredStart() {
    const TModuleInfo& m = ModulesTable.at(ModuleIndex);
    std::string error;
    if (!SetupAddressAllowed(m.DownloadURL, error)) {
        Done = true;
        ShowError(error);
        Failed();
        return;
    }
    SetupFile = CreateSetupFile(m.Section + "setup", error);
    if (SetupFile.empty()) {
        Done = true;
        ShowError(error);
        Failed();
        return;
    }
    Done = false;
    // Base of the elapsed time from which DownloadProgress estimates the rest.
    StartTick = UIClock().Now();
    // Streamed into the private file: the set-up is never held in memory.
    if (!HttpDownload.Download(UniqueAddress(m.DownloadURL), SetupFile)) DownloadError(std::string());
}

void TfrModuleDownload::DownloadProgress(int64_t Received, int64_t Total) {
    if (Done) return;
    const uint64_t elapsed = UIClock().Now() - StartTick;
    // Until more than 8000 clock ticks have passed and some bytes have arrived, the label keeps
    // "Calculating...", as there is too little to estimate a rate from.
    if (elapsed > 8000 && Received > 0)
        TimeLabel->SetCaption(kTimeLeft + RemainingText(RemainingMinutes(static_cast<int64_t>(elapsed), Received, Total),
                                                        "less than one minute remaining..."));
    // The bar counts in bytes: 3,000,000 received of 12,000,000 fills a quarter of it.
    ProgressBar->SetMax(Total);
    ProgressBar->SetAreaMax(Received);
}

void TfrModuleDownload::DownloadDone() {
    if (Done) return;
    // Settled before the set-up runs, so a Cancel click during the wait has no effect.
    Done = true;
    if (SetupFile.empty()) {
        ShowError("Cannot save setup file to local disk.");
        Failed();
        return;
    }
    // Only a whole file whose digest agrees with the list (when it gives
    // one) is ever run.
    if (!SetupDigestMatches(SetupFile, ModulesTable.at(ModuleIndex).SetupSHA256)) {
        ShowError(SetupDigestMismatchText);
        Failed();
        return;
    }
    // Stays -1 if the file cannot be made executable, which then counts as a failed installation.
    int32_t code = -1;
    if (::chmod(SetupFile.c_str(), 0700) == 0) {
        // A local copy keeps the flag readable even if the frame is destroyed during the wait;
        // after that no member may be touched.
        const std::shared_ptr<bool> alive = FAlive;
        code = RunSetupAndWait("\"" + SetupFile + "\" /SP- /SILENT /NOCANCEL /DIR=\"" + FolderWithSlash(LauncherFile) + "\"");
        if (!*alive) return;
    }
    RemoveSetupFile(SetupFile);
    if (code != 0) {
        ShowError("Setup reported that installation failed.");
        Failed();
        return;
    }
    // An exit code of 0 is not enough: the table is read again, and its Installed mark decides.
    ReadInstalledModules(false, LauncherFile);
    if (!ModulesTable.at(ModuleIndex).Installed) {
        ShowError("Setup finished, but the " + ModulesTable.at(ModuleIndex).Title + " module was not found.");
        Failed();
        return;
    }
    if (OnInstalled) OnInstalled(this);
}

// Also called by DeferredStart with an empty text when the transfer cannot start, which gives the
// general message.
void TfrModuleDownload::DownloadError(const std::string& Text) {
    if (Done) return;
    ShowError(Text.empty() ? "Cannot retrieve setup file." : Text);
    Done = true;
    Failed();
}

void TfrModuleDownload::CancelClick() {
    if (Done) return;
    if (Application()->MessageBox("Cancel download?", Application()->Title, MB_YESNO | MB_ICONQUESTION) == IDNO) return;
    if (Done) return;  // it ended while the question was open
    Done = true;
    HttpDownload.Stop();
    Failed();
}

void TfrModuleDownload::Resize() {
    TfrBaseWithLogo::Resize();
    if (!ProgressBar || !btnCancel || !TimeLabel) return;
    // Sizes are given for 96 pixels per inch and scaled: at 144 the margin is 24 and the bar 30
    // high. With a client height of 400 and a button 36 high, the button starts at 340 and the bar
    // at 286.
    const int32_t m = 16 * Screen()->PixelsPerInch / 96;
    const int32_t width = GetClientWidth(), height = GetClientHeight();
    const int32_t buttonTop = height - m - btnCancel->GetHeight();
    btnCancel->SetBounds(width - m - btnCancel->GetWidth(), buttonTop, btnCancel->GetWidth(), btnCancel->GetHeight());
    const int32_t barHeight = 20 * Screen()->PixelsPerInch / 96;
    ProgressBar->SetBounds(m, buttonTop - m - barHeight, std::max(0, width - 2 * m), barHeight);
    TimeLabel->SetBounds(m, buttonTop, TimeLabel->GetWidth(), TimeLabel->GetHeight());
}

}  // namespace kestrune
