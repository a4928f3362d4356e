/*
 * Edits the engine's recovery options in a modal dialog. ShowOptionsDialog loads the controls with
 * FillFromEngine, runs the dialog and calls WriteToEngine only after Ok, so any other way out
 * leaves the engine's options as they were. A maximal RAW size of 0 stands for "RAW recovery off"
 * in both directions, and RecoverRAWFiles_cbClick keeps the size edit, the two RAW check boxes and
 * the two remembered values in step with that. FUpdating marks changes made by the code itself, so
 * that they do not set off that handler in the middle of an update.
 */
#include "diskmere/UfmOptionsDlg.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "diskmere/DiskmereArtwork.h"
#include "diskmere/ShippedPageControl.h"
#include "diskmere/UdmCommon.h"
#include "engine/QnEngine.h"
#include "ui/Dialogs.h"

namespace diskmere {

namespace {

constexpr int32_t ClientWidth = 460, ClientHeight = 372;
// The pages take what the button row leaves: 372 - 3 * 8 - 25 = 323, so they end at 331 and the
// buttons start 8 lower, at 339. The 25 is the ButtonHeight declared below; both must change
// together.
constexpr int32_t Margin = 8, PageHeight = ClientHeight - 3 * Margin - 25;
constexpr int32_t Indent = 12, TextLeft = 52, TextWidth = 372, BoxWidth = 400;
constexpr int32_t ButtonWidth = 80, ButtonHeight = 25;
constexpr const char* DefaultMaxSize = "50000000";

// Indexed by the number given to TSheetLayout::Explanation. The dialog's Explanations and Pictures
// arrays have the same nine slots, so another text needs all three enlarged.
const char* const ExplanationTexts[9] = {
    "Turning these options off may generate more found files, but the content may become less accurate.",
    "This option helps to find more files which is especially useful if you are searching for deleted or lost "
    "files.",
    "It is recommended to use both FAT copies. But if you are not satisfied with recovery results try once more "
    "with these options turned off.",
    "This option may affect size of located NTFS volumes.",
    "Turning this option on forces Quillonade to use $MFT for data recovery. In most cases, it gives better "
    "accuracy of data recovery. But if $MFT is corrupted, it may lead to incorrect results.",
    "Files not included in $MFT most probably are just garbage. But in some rare cases turning this option on "
    "allows to locate good copy of file.",
    "Using Partition Tables and Boot Records can help to calculate file system details with better accuracy. But "
    "if they are corrupted, it may cause worse precision.",
    "Turning this option on forces Quillonade to find all possible volumes on the drive. It takes more time, but "
    "gives better prediction on combining volumes and their parameters.",
    "RAW recovery uses internal structure of some popular file formats. Quillonade can recognize files without "
    "references from folders, all these files are grouped by types (*.BMP, *.JPG etc). RAW files can't be "
    "recovered with original file names and sizes.",
};

// Places the controls of one tab from the top down.
class TSheetLayout {
public:
    TSheetLayout(TfmOptionsDlg* Dialog, TPvTabSheet* Sheet) : FDialog(Dialog), FSheet(Sheet) {}

    // Adds a bold check box at FTop and moves FTop down by 21, which leaves 4 between boxes 17
    // high: the first stands at 12, the next at 33.
    TCheckBox* CheckBox(const char* Caption) {
        auto* box = new TCheckBox(FDialog);
        box->SetBounds(Indent, FTop, BoxWidth, 17);
        TFont bold = FDialog->GetFont();
        bold.Style = fsBold;
        box->SetFont(bold);
        box->SetCaption(Caption);
        box->TabStop = true;
        box->SetParent(FSheet);
        FTop += 21;
        return box;
    }
    TLabel* Label(const char* Caption, int32_t Left, int32_t Top) {
        auto* label = new TLabel(FDialog);
        label->SetTransparent(true);
        label->SetBounds(Left, Top, 100, 13);
        label->SetCaption(Caption);
        label->SetParent(FSheet);
        return label;
    }
    // Explanation number Index with its picture.
    void Explanation(int32_t Index) {
        FTop += 2;
        auto* picture = new TImage(FDialog);
        picture->SetBounds(Indent, FTop, 32, 32);
        picture->SetParent(FSheet);
        LoadArtwork(*picture->GetPicture()->GetBitmap(), "OptionsHint.png");
        auto* label = new TLabel(FDialog);
        label->SetTransparent(true);
        label->ShowAccelChar = false;
        label->SetWordWrap(true);
        label->SetBounds(TextLeft, FTop, TextWidth, 13);
        label->SetParent(FSheet);
        // Set after the width and the word wrap, because the height read below has to be that of
        // the wrapped text.
        label->SetCaption(ExplanationTexts[Index]);
        FDialog->Pictures[Index] = picture;
        FDialog->Explanations[Index] = label;
        // The taller of picture and text decides the step: a text 26 high still moves FTop by 32 +
        // 12 = 44, one 39 high by 51.
        FTop += std::max(32, label->GetHeight()) + 12;
    }
    // Top of the next control on the sheet. Public because the dialog's constructor places the
    // size row of the RAW tab itself and then moves FTop past it.
    int32_t FTop = 12;

private:
    TfmOptionsDlg* FDialog;
    TPvTabSheet* FSheet;
};

}  // namespace

// Takes an optional sign, then the digits one by one. Empty text and a sign alone give nothing,
// and so does any other character, spaces and thousands separators included.
std::optional<int64_t> ParseMaxSizeText(const std::string& Text) {
    size_t at = 0;
    const bool negative = !Text.empty() && Text[0] == '-';
    if (!Text.empty() && (Text[0] == '-' || Text[0] == '+')) at = 1;
    if (at == Text.size()) return std::nullopt;
    // Accumulated negatively, so that the smallest value fits too.
    int64_t value = 0;
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    for (; at < Text.size(); ++at) {
        const char c = Text[at];
        if (c < '0' || c > '9') return std::nullopt;
        const int64_t digit = c - '0';
        // Tests for overflow before it can happen. Division truncates toward zero, which makes the
        // bound exact: with -922337203685477580 so far, a digit 8 passes and gives the lowest
        // value, while for a 9 the bound is -922337203685477579 and the text is refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The lowest value has no positive counterpart, so 9223372036854775808 without a minus sign is
    // out of range and must not reach the negation below.
    if (value == lowest) return std::nullopt;
    return -value;
}

TfmOptionsDlg::TfmOptionsDlg(TComponent* AOwner) : TfmBaseDlg(AOwner) {
    SetCaption("Advanced Recovery Settings");
    SetClientSize(ClientWidth, ClientHeight);
    TdmCommon* common = dmCommon();

    PageControl = new TTWStyledPageControl(this);
    PageControl->SetBounds(Margin, Margin, ClientWidth - 2 * Margin, PageHeight);
    PageControl->SetParent(this);
    ApplyShippedPageControl(PageControl, common, pcvDialog);
    auto sheet = [&](const char* Caption, const char* Hint) {
        auto* page = new TPvTabSheet(this);
        page->SetPageControl(PageControl);
        page->SetCaption(Caption);
        page->Hint = Hint;
        page->ShowHint = true;
        return page;
    };
    FATSheet = sheet("FAT 12/16/32", "Recovery settings for FAT 12/16/32 file systems");
    NTFSSheet = sheet("NTFS", "Recovery settings for NTFS file system");
    CommonSheet = sheet("Common", "Recovery settings common to all file systems");
    RAWSheet = sheet("RAW", "File system independent recovery settings");

    // Each layout starts at the top of its own sheet, so the order of the calls is the order on
    // screen. The explanation numbers run on from tab to tab, 0 to 8, each used once.
    TSheetLayout fat(this, FATSheet);
    CheckD_cb = fat.CheckBox("Check DATE field of file descriptors.");
    CheckT_cb = fat.CheckBox("Check TIME field of file descriptors.");
    fat.Explanation(0);
    ReadWhole_cb = fat.CheckBox("Redundant folder cluster reading.");
    fat.Explanation(1);
    UseFAT1_cb = fat.CheckBox("Use first FAT copy.");
    UseFAT2_cb = fat.CheckBox("Use second FAT copy.");
    fat.Explanation(2);

    TSheetLayout ntfs(this, NTFSSheet);
    UseNTFiles_cb = ntfs.CheckBox("Use NTFS Files for volume size detection.");
    ntfs.Explanation(3);
    UseMFT_cb = ntfs.CheckBox("Use $MFT file.");
    ntfs.Explanation(4);
    MFTFilesOnly_cb = ntfs.CheckBox("Show files that belong to $MFT only.");
    ntfs.Explanation(5);

    TSheetLayout all(this, CommonSheet);
    UseBoot_cb = all.CheckBox("Use Boot Records.");
    UsePT_cb = all.CheckBox("Use Partition Tables.");
    all.Explanation(6);
    ExtSearch_cb = all.CheckBox("Extensive volumes search.");
    all.Explanation(7);

    TSheetLayout raw(this, RAWSheet);
    RecoverRAWFiles_cb = raw.CheckBox("Recover RAW files.");
    // Label, edit and unit share one row, so it is laid out by hand: with FTop at 33 the row is at
    // 35, the labels 3 lower to line up with the text in the edit, and the next box goes to 62.
    const int32_t row = raw.FTop + 2;
    MaxSizeLabel = raw.Label("Maximal file size:", Indent + 18, row + 3);
    MaxSizeEdit = new TEdit(this);
    MaxSizeEdit->SetBounds(Indent + 118, row, 130, 21);
    MaxSizeEdit->TabStop = true;
    MaxSizeEdit->SetParent(RAWSheet);
    BytesLabel = raw.Label("bytes.", Indent + 254, row + 3);
    raw.FTop = row + 27;
    ForceRAW_cb = raw.CheckBox("Recover RAW files only.");
    raw.Explanation(8);
    PageControl->SetActivePage(FATSheet);

    DefaultButton = new TTwButton(this);
    OkButton = new TTwButton(this);
    CancelButton = new TTwButton(this);
    const int32_t top = ClientHeight - Margin - ButtonHeight;
    DefaultButton->SetBounds(Margin, top, ButtonWidth, ButtonHeight);
    DefaultButton->SetCaption("Default");
    DefaultButton->Hint = "Reset all settings to default values.";
    DefaultButton->ShowHint = true;
    // Ok and Cancel stand at the right edge, at 460 - 2 * 88 = 284 and 460 - 88 = 372. Ok gets no
    // ModalResult here, unlike Cancel, because OkButtonClick sets it only once the size is valid.
    OkButton->SetBounds(ClientWidth - 2 * (Margin + ButtonWidth), top, ButtonWidth, ButtonHeight);
    OkButton->SetCaption("Ok");
    OkButton->SetDefault(true);
    CancelButton->SetBounds(ClientWidth - Margin - ButtonWidth, top, ButtonWidth, ButtonHeight);
    CancelButton->SetCaption("Cancel");
    CancelButton->Cancel = true;
    CancelButton->ModalResult = mrCancel;
    for (TTwButton* button : {DefaultButton, OkButton, CancelButton}) {
        if (common) button->SetTwStyle(common->ButtonStyle);
        button->SetParent(this);
    }

    // Skipped while FUpdating is set; otherwise a box changed from code could overwrite the
    // remembered values before the other controls are filled.
    RecoverRAWFiles_cb->OnClick = [this](TComponent* Sender) {
        if (!FUpdating) RecoverRAWFiles_cbClick(Sender);
    };
    OkButton->OnClick = [this](TComponent* Sender) { OkButtonClick(Sender); };
    DefaultButton->OnClick = [this](TComponent* Sender) { DefaultButtonClick(Sender); };
    ScaleToScreen();
}

void TfmOptionsDlg::FillFromEngine(const TEngine& Engine, bool LockScanOptions) {
    FUpdating = true;
    CheckD_cb->SetChecked(Engine.GetCheckDateOfFileDescriptors());
    CheckT_cb->SetChecked(Engine.GetCheckTimeOfFileDescriptors());
    ReadWhole_cb->SetChecked(Engine.GetFATReadWholeCluster());
    UseFAT1_cb->SetChecked(Engine.GetDefaultUseFAT1());
    UseFAT2_cb->SetChecked(Engine.GetDefaultUseFAT2());
    UseNTFiles_cb->SetChecked(Engine.GetUseNTFilesForVolumeSizeDetection());
    UseMFT_cb->SetChecked(Engine.GetDefaultUseMFT());
    MFTFilesOnly_cb->SetChecked(Engine.GetDefaultUseMFTAsFilesFilter());
    UseBoot_cb->SetChecked(Engine.GetUseBootRecords());
    UsePT_cb->SetChecked(Engine.GetUsePartTabsForVolumeSizeDetection());
    ExtSearch_cb->SetChecked(Engine.GetExtensiveSearch());
    RecoverRAWFiles_cb->SetChecked(Engine.GetMaxRAWFileSize() > 0);
    MaxSizeEdit->SetText(std::to_string(Engine.GetMaxRAWFileSize()));
    ForceRAW_cb->SetChecked(Engine.GetForceRAWRecovery());
    FUpdating = false;
    // Has to come before the handler call below, which reads the enabled state of ExtSearch_cb as
    // the sign that the scan options are locked.
    ForceRAW_cb->SetEnabled(!LockScanOptions);
    ExtSearch_cb->SetEnabled(!LockScanOptions);
    // Seeds the remembered values first: with RAW recovery on, the handler copies them back into
    // the controls, and an empty size would replace the engine's own with the default.
    FRememberedSize = MaxSizeEdit->GetText();
    FRememberedForceRAW = ForceRAW_cb->GetChecked();
    RecoverRAWFiles_cbClick(RecoverRAWFiles_cb);
}

void TfmOptionsDlg::WriteToEngine(TEngine& Engine) const {
    Engine.SetCheckDateOfFileDescriptors(CheckD_cb->GetChecked());
    Engine.SetCheckTimeOfFileDescriptors(CheckT_cb->GetChecked());
    Engine.SetFATReadWholeCluster(ReadWhole_cb->GetChecked());
    Engine.SetDefaultUseFAT1(UseFAT1_cb->GetChecked());
    Engine.SetDefaultUseFAT2(UseFAT2_cb->GetChecked());
    Engine.SetUseNTFilesForVolumeSizeDetection(UseNTFiles_cb->GetChecked());
    Engine.SetDefaultUseMFT(UseMFT_cb->GetChecked());
    Engine.SetDefaultUseMFTAsFilesFilter(MFTFilesOnly_cb->GetChecked());
    Engine.SetUseBootRecords(UseBoot_cb->GetChecked());
    Engine.SetUsePartTabsForVolumeSizeDetection(UsePT_cb->GetChecked());
    Engine.SetExtensiveSearch(ExtSearch_cb->GetChecked());
    // With RAW recovery off the edit holds "0", so 0 is stored and the box comes up unchecked next
    // time. The remembered size lives only as long as the dialog.
    Engine.SetMaxRAWFileSize(ParseMaxSizeText(MaxSizeEdit->GetText()).value_or(0));
    Engine.SetForceRAWRecovery(ForceRAW_cb->GetChecked());
}

// Going off saves the size and ForceRAW_cb and then clears them; going on puts them back, so
// unticking and ticking again loses nothing. It leaves FUpdating false, so callers finish their
// own updates first. Running it twice in the off state would save the cleared values over the real
// ones.
void TfmOptionsDlg::RecoverRAWFiles_cbClick(TComponent*) {
    const bool on = RecoverRAWFiles_cb->GetChecked();
    FUpdating = true;
    if (on) {
        // A remembered "0" or empty text would fail the check in OkButtonClick as soon as RAW
        // recovery is on, so the default size takes its place.
        MaxSizeEdit->SetText(FRememberedSize.empty() || FRememberedSize == "0" ? DefaultMaxSize : FRememberedSize);
        // ExtSearch_cb is disabled only by LockScanOptions, so its state tells whether ForceRAW_cb
        // may be given back to the user.
        ForceRAW_cb->SetEnabled(ExtSearch_cb->GetEnabled());
        ForceRAW_cb->SetChecked(FRememberedForceRAW);
    } else {
        // Both must be saved before the lines below overwrite them.
        FRememberedSize = MaxSizeEdit->GetText();
        FRememberedForceRAW = ForceRAW_cb->GetChecked();
        MaxSizeEdit->SetText("0");
        ForceRAW_cb->SetChecked(false);
        ForceRAW_cb->SetEnabled(false);
    }
    for (TControl* control : {static_cast<TControl*>(MaxSizeEdit), static_cast<TControl*>(MaxSizeLabel),
                              static_cast<TControl*>(BytesLabel)})
        control->SetEnabled(on);
    FUpdating = false;
}

void TfmOptionsDlg::OkButtonClick(TComponent*) {
    const std::optional<int64_t> size = ParseMaxSizeText(MaxSizeEdit->GetText());
    // Text that is no number is refused in either state, but 0 only while RAW recovery is on,
    // since 0 is what the edit shows when it is off. Returning without a ModalResult keeps the
    // dialog open for a correction.
    if (!size || (RecoverRAWFiles_cb->GetChecked() && *size <= 0)) {
        Application()->MessageBox("\"Maximal file size\" contains invalid value. Should be a number bigger than 0",
                                  Application()->Title, MB_OK | MB_ICONERROR);
        return;
    }
    ModalResult = mrOk;
}

// Changes the controls only; the engine gets the defaults through Ok, like any other edit.
void TfmOptionsDlg::DefaultButtonClick(TComponent*) {
    FUpdating = true;
    for (TCheckBox* box : {UseNTFiles_cb, CheckD_cb, CheckT_cb, ReadWhole_cb, UseBoot_cb, UseMFT_cb, MFTFilesOnly_cb,
                           UseFAT1_cb, UseFAT2_cb})
        box->SetChecked(true);
    UsePT_cb->SetChecked(false);
    RecoverRAWFiles_cb->SetChecked(true);
    MaxSizeEdit->SetText(DefaultMaxSize);
    // The remembered values are reset too, because the handler called at the end copies them into
    // the controls and would bring the old ones back.
    FRememberedSize = DefaultMaxSize;
    ForceRAW_cb->SetChecked(false);
    FRememberedForceRAW = false;
    // While the scan options are locked, this box keeps the value read from the engine.
    if (ExtSearch_cb->GetEnabled()) ExtSearch_cb->SetChecked(false);
    FUpdating = false;
    RecoverRAWFiles_cbClick(RecoverRAWFiles_cb);
}

bool ShowOptionsDialog(TEngine& Engine, bool LockScanOptions) {
    auto dialog = std::make_unique<TfmOptionsDlg>(nullptr);
    dialog->FillFromEngine(Engine, LockScanOptions);
    if (dialog->ShowModal() != mrOk) return false;
    dialog->WriteToEngine(Engine);
    return true;
}

}  // namespace diskmere
