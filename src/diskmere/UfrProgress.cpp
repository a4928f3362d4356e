#include "diskmere/UfrProgress.h"
#include "diskmere/ProgressLock.h"

#include <array>

#include "diskmere/DiskmereArtwork.h"
#include "diskmere/UdmCommon.h"
#include "session/QnClient.h"
#include "ui/Dialogs.h"
#include "ui/UIClock.h"

namespace diskmere {

namespace {

constexpr const char* SavingState = "Quillonade is saving recovery session state now.";

constexpr std::array<TProgressAttachRow, 13> AttachRows{{
    {1, true, 29, 0, ccDisabled, SavingState},
    {2, true, 30, 0, ccDisabled, "Quillonade is loading recovery session state now."},
    {3, true, 43, 30, ccDisabled, "Quillonade is searching for attached devices and their parameters."},
    {4, true, 31, 0, ccDisabled, SavingState},
    {6, true, 0, 0, ccDisabled, nullptr},
    {8, true, 32, 0, ccDisabled, SavingState},
    {9, true, 44, 0, ccDisabled,
     "Quillonade is waiting for data from the Server which helps to find lost partitions on your device."},
    {10, true, 0, 0, ccEnabled,
     "Quillonade is analyzing data collected during scan and searching lost partitions based on this data."},
    {11, true, 33, 0, ccDisabled, SavingState},
    {13, true, 0, 0, ccEnabled, "Quillonade is building virtual file system in memory."},
    {14, true, 34, 0, ccDisabled, SavingState},
    {21, true, 50, 0, ccEnabled, "Searching lost partitions on the device."},
    // Position 0 changes nothing at all.
    {0, false, 0, 0, ccUnchanged, nullptr},
}};

struct TStepText {
    int32_t Step;
    const char* Text;
};

constexpr const char* SavingStep = "Saving recovery session state ...";

constexpr std::array<TStepText, 57> StepTexts{{
    {1, "Searching FAT volumes: processing folders..."},
    {2, "Searching FAT volumes: processing boot records..."},
    {3, "Searching FAT volumes: analyzing..."},
    {4, "Searching FAT volumes: determining volumes relevancy..."},
    {5, "Searching NTFS volumes: processing boot records..."},
    {6, "Searching NTFS volumes: processing $MFT..."},
    {7, "Searching NTFS volumes: processing folders..."},
    {8, "Searching NTFS volumes: processing log files..."},
    {9, "Searching NTFS volumes: processing files..."},
    {10, "Searching NTFS volumes: analyzing..."},
    {11, "Detemining volumes layout..."},
    {12, "NTFS: Reading files..."},
    {13, "NTFS: Searching crosslinks..."},
    {14, "Reading FATs from disk..."},
    {15, "FAT: Reading folders from disk..."},
    {16, "FAT: Building files tree..."},
    {17, "FAT: Validating FATs from disk..."},
    {18, "FAT: Processing RAW files..."},
    {19, "FAT: Determining files layout..."},
    {20, "FAT: Building tree, sorting files..."},
    {21, "FAT: Searching folder names..."},
    {22, "NTFS: Processing folders..."},
    {23, "NTFS: Processing files..."},
    {24, "NTFS: Searching files layout..."},
    {25, "NTFS: Building files tree..."},
    {26, "NTFS: Processing RAW files..."},
    {27, "NTFS: Building tree, sorting files..."},
    {29, SavingStep},
    {30, "Loading recovery session state ..."},
    {31, SavingStep},
    {32, SavingStep},
    {33, SavingStep},
    {34, SavingStep},
    {35, "Checking maximal path..."},
    {36, "Preparing list of files to save ..."},
    {43, "Enumerating hardware components ..."},
    {44, "Waiting for data from Quillonade Server, please be patient ..."},
    {46, "Searching FAT volumes: processing files..."},
    {50, "Searching lost partitions..."},
    {52, "Searching HFS volumes: processing Master Directory Blocks..."},
    {53, "Searching HFS+ volumes: processing journal files..."},
    {54, "Searching HFS+ volumes: processing B-Tree records..."},
    {55, "Searching HFS+ volumes: processing files..."},
    {56, "Searching HFS+ volumes: determining volumes relevancy..."},
    {57, "Searching HFS+ volumes: processing HFS wrappers..."},
    {58, "Searching HFS+ volumes: processing partition map..."},
    {59, "HFS+: Reading extents records..."},
    {60, "HFS+: Removing duplicated extents records..."},
    {61, "HFS+: Reading catalog records..."},
    {62, "HFS+: Removing duplicated catalog items..."},
    {63, "HFS+: Processing files..."},
    {64, "HFS+: Processing lost files..."},
    {65, "HFS+: Checking files layout..."},
    {66, "HFS+: Building files tree..."},
    {67, "HFS+: Searching crosslinks..."},
    {68, "HFS+: Processing RAW files..."},
    {69, "HFS+: Building tree, sorting files..."},
}};

class TQnClientProgress : public TProgressClient {
public:
    explicit TQnClientProgress(TQnClient* Client) : FClient(Client) {}
    void LockProgress() override { FClient->LockProgress(); }
    void UnlockProgress() override { FClient->UnlockProgress(); }
    void CancelOperation() override { FClient->CancelOperation(); }
    void SkipOperation() override { FClient->SkipOperation(); }

private:
    TQnClient* FClient;
};

// The colour of the information caption, RGB(34, 70, 117).
constexpr TColor InfoCaptionColor = 0x754622;
constexpr int32_t JobPositionLostVolumes = 21;

}  // namespace

const TProgressAttachRow* FindProgressAttachRow(int32_t JobPosition) {
    for (const TProgressAttachRow& row : AttachRows)
        if (row.JobPosition == JobPosition) return &row;
    return nullptr;
}

std::string ProgressStepText(int32_t Step) {
    for (const TStepText& t : StepTexts)
        if (t.Step == Step) return t.Text;
    return {};
}

TfrProgress::TfrProgress(TComponent* AOwner) : TfrBaseFrame(AOwner) {
    DoubleBuffered = true;
    SetBounds(0, 0, 560, 360);
    TdmCommon* common = dmCommon();

    InfoImage = new TImage(this);
    InfoImage->SetBounds(16, 16, 32, 32);
    InfoImage->SetParent(this);
    LoadArtwork(*InfoImage->GetPicture()->GetBitmap(), "Information.png");
    InfoLabel = new TLabel(this);
    InfoLabel->SetBounds(56, 16, 100, 13);
    InfoLabel->SetCaption("Information");
    TFont bold = GetFont();
    bold.Style = fsBold;
    bold.Color = InfoCaptionColor;
    InfoLabel->SetFont(bold);
    InfoLabel->SetTransparent(true);
    InfoLabel->SetParent(this);
    InfoBevel = new TBevel(this);
    InfoBevel->Shape = bsTopLine;
    InfoBevel->SetBounds(56, 34, 488, 2);
    InfoBevel->SetParent(this);
    InfoTextLabel = new TLabel(this);
    InfoTextLabel->SetBounds(56, 42, 488, 13);
    InfoTextLabel->SetTransparent(true);
    InfoTextLabel->SetWordWrap(true);
    InfoTextLabel->SetParent(this);
    ShowInfo(false);

    StepLabel = new TLabel(this);
    StepLabel->SetTransparent(true);
    StepLabel->SetParent(this);
    ProgressBar = new TTwAreaSelector(this);
    ProgressBar->SetHeight(23);
    ProgressBar->SetReadOnly(true);
    ProgressBar->SetAreaSpacingWidth(3);
    ProgressBar->SetMinAreaWidthInPixels(3);
    if (common) ProgressBar->SetTwStyle(common->ProgressBarStyle);
    ProgressBar->SetParent(this);
    CommentLabel = new TLabel(this);
    CommentLabel->SetTransparent(true);
    CommentLabel->SetParent(this);

    CancelButton = new TTwButton(this);
    CancelButton->SetBounds(0, 0, 100, 28);
    CancelButton->SetCaption("Cancel");
    CancelButton->SetEnabled(false);
    if (common) CancelButton->SetTwStyle(common->ButtonsBoldStyle);
    CancelButton->SetImageIndex(5);
    CancelButton->OnClick = [this](TComponent* Sender) { CancelButtonClick(Sender); };
    CancelButton->SetParent(this);

    StepLabel->SetCaption("");
    CommentLabel->SetCaption("");
    InfoTextLabel->SetCaption("");
    OnResize = [this](TComponent* Sender) { FrameResize(Sender); };
    FrameResize(this);
}

TfrProgress::~TfrProgress() = default;

void TfrProgress::ShowInfo(bool Value) {
    for (TControl* c : {static_cast<TControl*>(InfoImage), static_cast<TControl*>(InfoBevel),
                        static_cast<TControl*>(InfoLabel), static_cast<TControl*>(InfoTextLabel)})
        c->SetVisible(Value);
}

void TfrProgress::WrapInfoText() {
    InfoTextLabel->SetWidth(InfoBevel->GetWidth());
    InfoTextLabel->SetWordWrap(true);
}

void TfrProgress::AttachClient(TQnClient* Client, int32_t JobPosition) {
    FOwnClient = Client ? std::make_unique<TQnClientProgress>(Client) : nullptr;
    AttachClient(FOwnClient.get(), JobPosition);
}

void TfrProgress::AttachClient(TProgressClient* Client, int32_t JobPosition) {
    if (Client != FOwnClient.get()) FOwnClient.reset();
    FClient = Client;
    ProgressBar->SetMin(0);
    ProgressBar->SetAreaMin(0);
    FJobPosition = JobPosition;
    FStartTick = UIGetTickCount();
    if (const TProgressAttachRow* row = FindProgressAttachRow(JobPosition)) {
        if (row->HasStep) UpdateProgress(row->Step, "", 100, row->Position);
        if (row->Cancel != ccUnchanged) CancelButton->SetEnabled(row->Cancel == ccEnabled);
        if (row->Info) {
            InfoTextLabel->SetCaption(row->Info);
            ShowInfo(true);
            WrapInfoText();
        }
    } else {
        ShowInfo(false);
    }
    if (JobPosition == JobPositionLostVolumes) {
        std::string text;
        EstimatedTimeLeftText(FStartTick, text, 0);
        CommentLabel->SetCaption(text);
    } else {
        CommentLabel->SetCaption("");
    }
}

void TfrProgress::UpdateProgress(int32_t Step, const std::string&, int64_t Max, int64_t Position) {
    if (Step != FLastStep || Position == 0) {
        StepLabel->SetCaption(ProgressStepText(Step));
        FLastStep = Step;
    }
    ProgressBar->SetMax(Max);
    ProgressBar->SetAreaMax(Position);
    if (FJobPosition == JobPositionLostVolumes) {
        std::string text;
        // Max 0 gives no fraction in (0, 1]: the estimate keeps calculating.
        EstimatedTimeLeftText(FStartTick, text, Max != 0 ? static_cast<double>(Position) / Max : 0);
        CommentLabel->SetCaption(text);
    }
}

void TfrProgress::CancelButtonClick(TComponent*) {
    if (!FClient) return;
    TProgressClient* client = FClient;
    const TProgressLock<TProgressClient> lock(client);
    TApplication* facade = GetApplication();
    if (FJobPosition == JobPositionLostVolumes) {
        const int32_t answer = facade->MessageBox("Continue recovery using collected data?", facade->Title,
                                                  MB_YESNOCANCEL | MB_ICONQUESTION);
        if (answer == IDYES) {
            client->SkipOperation();
            CancelButton->SetEnabled(false);
        } else if (answer == IDNO) {
            client->CancelOperation();
            CancelButton->SetEnabled(false);
        }
        return;
    }
    if (facade->MessageBox("Cancel?", facade->Title, MB_YESNO | MB_ICONQUESTION) == IDYES) client->CancelOperation();
}

void TfrProgress::FrameResize(TComponent*) {
    const int32_t m = Screen()->PixelsPerInch * 16 / 96;
    const int32_t w = GetClientWidth(), h = GetClientHeight();
    CancelButton->SetBounds(w - m - CancelButton->GetWidth(), h - m - CancelButton->GetHeight(),
                            CancelButton->GetWidth(), CancelButton->GetHeight());
    ProgressBar->SetBounds(m, CancelButton->GetTop() - m - ProgressBar->GetHeight(), w - 2 * m,
                           ProgressBar->GetHeight());
    StepLabel->SetLeft(m);
    StepLabel->SetTop(ProgressBar->GetTop() - m / 2 - StepLabel->GetHeight());
    CommentLabel->SetLeft(m);
    CommentLabel->SetTop(ProgressBar->GetTop() + ProgressBar->GetHeight() + m / 2);
    InfoBevel->SetWidth(w - m - InfoBevel->GetLeft());
    WrapInfoText();
}

}  // namespace diskmere
