/*
 * Decides which kind of frame a module tab gets and implements the frames that show a logo, a text
 * and a prompt. A StartModule here records the index through the base class, builds its sentences
 * from ModulesTable and passes them to ShowLogo. ShowLogo fills the controls and calls Resize,
 * which stacks them and gives PlaceButtons the row below the prompt. The buttons carry out nothing
 * themselves but call the frame's events, which its creator sets.
 */
#include "launcher/UfrLogoFrames.h"

#include <algorithm>

#include "launcher/LauncherModules.h"
#include "launcher/UdmResources.h"

namespace kestrune {

namespace {
constexpr int32_t ButtonWidth = 170, ButtonHeight = 29, ButtonGap = 20;
}

bool VersionsAgree(int32_t Index) {
    const TModuleInfo& m = ModulesTable.at(Index);
    return m.InstalledVersion.Major == m.AvailableVersion.Major &&
           m.InstalledVersion.Minor == m.AvailableVersion.Minor &&
           m.InstalledVersion.Build == m.AvailableVersion.Build;
}

// The first rule that fits wins, so a download of the same section hides everything else. An
// installed module with 5.1.20 against an available 5.2.3 gets the upgrade offer only if the
// launcher itself is current and the user has not chosen to keep the old version; otherwise it
// just runs. A module that is not installed needs a download address to be offered.
// fkModuleDownload is not among the answers: the main frame makes that kind itself.
TFrameKind ChooseFrameKind(int32_t Index, bool DownloadOfSameSection, bool KeepOldVersion) {
    const TModuleInfo& m = ModulesTable.at(Index);
    if (DownloadOfSameSection) return fkDownloadInProgress;
    if (m.Installed)
        return VersionsAgree(Index) || !LauncherVersionCurrent || KeepOldVersion ? fkModule : fkNewVersion;
    if (!m.DownloadURL.empty()) return fkNotInstalled;
    return fkNotAvailable;
}

TfrBaseWithLogo::TfrBaseWithLogo(TComponent* AOwner) : TfrBaseFrame(AOwner) {
    LogoImage = new TImage(this);
    LogoImage->SetParent(this);
    TextLabel = new TLabel(this);
    TextLabel->SetParent(this);
    TFont bold = TextLabel->GetFont();
    bold.Style = fsBold;
    TextLabel->SetFont(bold);
    PromptLabel = new TLabel(this);
    PromptLabel->SetParent(this);
}

void TfrBaseWithLogo::ShowLogo(int32_t Index, const std::string& Text, const std::string& Prompt) {
    TPictureClip* logos = dmResources()->PicClipBigLogos;
    // Without a picture cell the logo stays as it was, and the texts are still shown.
    if (TBitmap* cell = logos->GetGraphicCell(ModulesTable.at(Index).LogoIndex)) {
        LogoImage->GetPicture()->GetBitmap()->Assign(*cell);
        LogoImage->SetBounds(0, 0, cell->GetWidth(), cell->GetHeight());
    }
    TextLabel->SetCaption(Text);
    PromptLabel->SetCaption(Prompt);
    PromptLabel->SetVisible(!Prompt.empty());
    // New captions and a new logo can change the controls' sizes, so all of them are placed again.
    Resize();
}

void TfrBaseWithLogo::Resize() {
    TfrBaseFrame::Resize();
    const int32_t width = GetClientWidth();
    const auto centre = [&](TControl* C, int32_t Top) { C->SetBounds((width - C->GetWidth()) / 2, Top, C->GetWidth(), C->GetHeight()); };
    // The text starts at half the height and the logo is centred in the space above it: a frame
    // 400 high and a logo of 100 put the text at 200 and the logo at 50. A logo higher than that
    // space starts at row 0. A hidden prompt still counts with its height.
    const int32_t textTop = GetClientHeight() / 2;
    centre(LogoImage, std::max(0, (textTop - LogoImage->GetHeight()) / 2));
    centre(TextLabel, textTop);
    const int32_t promptTop = textTop + TextLabel->GetHeight() + 8;
    centre(PromptLabel, promptTop);
    PlaceButtons(promptTop + PromptLabel->GetHeight() + 16);
}

TTwButton* TfrBaseWithLogo::MakeButton(const std::string& Caption, const std::string& Hint) {
    auto* button = new TTwButton(this);
    button->SetParent(this);
    button->SetTwStyle(dmResources()->ButtonsBoldStyle);
    button->SetCaption(Caption);
    button->Hint = Hint;
    button->ShowHint = true;
    button->SetBounds(0, 0, ButtonWidth, ButtonHeight);
    return button;
}

TfrModuleNotInstalled::TfrModuleNotInstalled(TComponent* AOwner) : TfrBaseWithLogo(AOwner) {
    btnYes = MakeButton("Yes, Install Module.", "Click Yes to install module and start recovery.");
    btnYes->OnClick = [this](TComponent*) {
        if (OnInstall) OnInstall(this);
    };
}

bool TfrModuleNotInstalled::StartModule(int32_t Index) {
    TfrBaseFrame::StartModule(Index);
    ShowLogo(Index, ModulesTable.at(Index).Title + " module is not installed.",
             "Would you like to download and install this module now?");
    return true;
}

void TfrModuleNotInstalled::PlaceButtons(int32_t Top) {
    btnYes->SetBounds((GetClientWidth() - ButtonWidth) / 2, Top, ButtonWidth, ButtonHeight);
}

TfrNewVersion::TfrNewVersion(TComponent* AOwner) : TfrBaseWithLogo(AOwner) {
    btnYes = MakeButton("Yes, Install.", "Click Yes to perform upgrade of recovery module.");
    btnNo = MakeButton("No. Not this time.", "Click No to work with the current version.");
    // The main frame's handlers release this frame by a posted message, so it still exists when
    // the click returns.
    btnYes->OnClick = [this](TComponent*) {
        if (OnInstall) OnInstall(this);
    };
    btnNo->OnClick = [this](TComponent*) {
        if (OnKeepVersion) OnKeepVersion(this);
    };
}

bool TfrNewVersion::StartModule(int32_t Index) {
    TfrBaseFrame::StartModule(Index);
    const TModuleInfo& m = ModulesTable.at(Index);
    ShowLogo(Index,
             "A newer version of the " + m.Title + " module is available (version " +
                 std::to_string(m.AvailableVersion.Major) + "." + std::to_string(m.AvailableVersion.Minor) + "." +
                 std::to_string(m.AvailableVersion.Build) + ").",
             "Would you like to download and install this free upgrade now?");
    return true;
}

void TfrNewVersion::PlaceButtons(int32_t Top) {
    // Both buttons and the gap take 2 * 170 + 20 = 360 pixels; in a frame of 800 they start at 220
    // and 410.
    const int32_t left = (GetClientWidth() - 2 * ButtonWidth - ButtonGap) / 2;
    btnYes->SetBounds(left, Top, ButtonWidth, ButtonHeight);
    btnNo->SetBounds(left + ButtonWidth + ButtonGap, Top, ButtonWidth, ButtonHeight);
}

bool TfrDownloadInProgress::StartModule(int32_t Index) {
    TfrBaseFrame::StartModule(Index);
    ShowLogo(Index, "Module " + ModulesTable.at(Index).Title + " comes with another module you are downloading right now.",
             "");
    return true;
}

bool TfrModuleNotAvailable::StartModule(int32_t Index) {
    TfrBaseFrame::StartModule(Index);
    std::string prompt;
    // By the main frame's tabs, index 1 is File Undelete and 4 is Photos; the other modules get no
    // prompt, and ShowLogo then hides its label.
    if (Index == 1) prompt = "You can try Volume Recover to recover your files.";
    if (Index == 4) prompt = "You can try Volume Recover or Undelete to recover your files.";
    ShowLogo(Index, ModulesTable.at(Index).Title + " module is not available for download at this moment.", prompt);
    return true;
}

}  // namespace kestrune
