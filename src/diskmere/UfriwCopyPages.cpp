/*
 * Builds the six pages of the disk copy wizard and runs the copy itself from the progress page.
 * The pages do not call one another: values go in and out through setters, getters and public
 * controls, and the caller carries them from page to page. On the region page the area selector
 * and the two spin edits mirror each other, with FUpdating stopping the echo. Run blocks until the
 * writer returns; meanwhile the writer calls back into Progress and the two file error handlers,
 * and Progress processes pending messages so that Cancel can be called in the middle of a copy.
 */
#include "diskmere/UfriwCopyPages.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "diskmere/DiskmereArtwork.h"
#include "diskmere/UdmCommon.h"
#include "engine/base/QnEngineProgress.h"
#include "engine/base/QnUtils.h"
#include "platform/CodePages.h"
#include "platform/Environment.h"
#include "platform/FormatText.h"
#include "ui/Dialogs.h"
#include "ui/Forms.h"
#include "ui/UIClock.h"

namespace diskmere {

namespace {

constexpr int32_t BodyTop = ImgHeaderHeight + 17;
constexpr int32_t LastLineTop = ImgFrameHeight - 40;
constexpr int32_t ComboWidth = 90;

// The closing 0 of both formats keeps a zero visible: sector 0 reads "0" and not an empty string,
// while 1234567 gets its group separators.
constexpr const char* SectorFormat = "###,###,###,##0";
constexpr const char* LongNumberFormat = "###,###,###,###,##0";

// Handled progress calls are at least this far apart.
constexpr uint32_t ProgressInterval = 100;
// The estimate shows once the copy ran this long.
constexpr uint32_t EstimateAfter = 10000;

// Owner frees the box and Parent displays it. The pages pass themselves as both, so they hold
// plain pointers and delete nothing here.
TCheckBox* AddCheckBox(TComponent* Owner, TWinControl* Parent, const std::string& Caption, int32_t Left,
                       int32_t Top, int32_t Width) {
    auto* cb = new TCheckBox(Owner);
    cb->SetParent(Parent);
    cb->SetBounds(Left, Top, Width, 17);
    cb->SetCaption(Caption);
    cb->TabStop = true;
    return cb;
}

TComboBox* AddCombo(TComponent* Owner, TWinControl* Parent, const std::vector<std::string>& Items, int32_t Left,
                    int32_t Top) {
    auto* combo = new TComboBox(Owner);
    combo->SetParent(Parent);
    // A drop-down list takes no typed text, so the getters can work from the item index alone.
    combo->SetStyle(csDropDownList);
    combo->SetBounds(Left, Top, ComboWidth, 21);
    combo->Items.Assign(Items);
    // The items must be in place first, since index 0 needs an entry to select.
    combo->SetItemIndex(0);
    combo->TabStop = true;
    return combo;
}

TLabel* AddLabel(TComponent* Owner, TWinControl* Parent, const std::string& Caption, int32_t Left, int32_t Top,
                 int32_t Width) {
    auto* label = new TLabel(Owner);
    label->SetParent(Parent);
    // With automatic sizing off, the label keeps the width given below whatever caption it gets
    // later, which right alignment also depends on.
    label->SetAutoSize(false);
    label->SetTransparent(true);
    // Captions can hold disk names, where an "&" has to appear as itself and not underline the
    // next letter.
    label->ShowAccelChar = false;
    label->SetBounds(Left, Top, Width, 14);
    label->SetCaption(Caption);
    return label;
}

TSpinEdit64* AddSpin(TComponent* Owner, TWinControl* Parent, int32_t Left, int32_t Top) {
    auto* spin = new TSpinEdit64(Owner);
    spin->SetParent(Parent);
    spin->SetBounds(Left, Top, 150, 21);
    spin->TabStop = true;
    return spin;
}

// A bare file name has no parent path and gives ".", the current folder, so the free space query
// gets a folder in either case: "/data/a.qni" gives "/data", "a.qni" gives ".".
std::string FolderOfFile(const std::string& FileName) {
    const std::string folder = std::filesystem::path(FileName).parent_path().string();
    return folder.empty() ? std::string(".") : folder;
}

}  // namespace

// The result 0 means either the first size or a size that is not listed, so a caller cannot tell
// the two apart. 1073737728 gives 1; 5 gives 0.
int32_t SliceSizeIndex(int64_t Size) {
    for (int32_t i = 0; i < int32_t(std::size(SliceSizes)); ++i)
        if (SliceSizes[i] == Size) return i;
    return 0;
}

// The names of 1 to 3 match the entries of CompressCombo, which sit one index lower. Any other
// level, negative ones included, reads "None".
std::string CompressionLevelName(int32_t Level) {
    switch (Level) {
        case 1: return "Fastest";
        case 2: return "Normal";
        case 3: return "Maximum";
        default: return "None";
    }
}

std::string WithImageExtension(const std::string& Name) {
    const std::string ext = DiskImageFileExtension;
    // The length test has to come first: for a name shorter than the extension the unsigned
    // subtraction would wrap and substr would throw. "disk.QNI" is returned as it is, while
    // "disk.qn" becomes "disk.qn.qni".
    if (Name.size() >= ext.size() && SameText(Name.substr(Name.size() - ext.size()), ext)) return Name;
    return Name + ext;
}

std::string DefaultImageFileName(const std::string& DeviceName) {
    std::string name = DeviceName;
    for (char& c : name) {
        // The cast keeps isalnum defined for bytes above 0x7F, which are negative where char is
        // signed.
        const auto u = static_cast<unsigned char>(c);
        // The 0x80 limit keeps the result independent of the locale. Replacement goes byte by
        // byte, so a two-byte UTF-8 letter becomes two underscores, and "Disk: 1/2" becomes "Disk_
        // 1_2".
        if (!(std::isalnum(u) && u < 0x80) && c != ' ' && c != '-' && c != '_' && c != '.') c = '_';
    }
    std::string home = GetEnvironmentVariable("HOME");
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    // Without a home folder the name is relative to the current one, as in "./Disk.qni".
    if (home.empty()) home = ".";
    return home + "/" + name + DiskImageFileExtension;
}

// Both sector numbers are inclusive, hence the + 1 in the region size: sectors 0 to 2047 of 512
// bytes are 2048 * 512 = 1048576 bytes. The sizes are worked out here from S, so the caller has to
// fill in SectorSize if it is not 512.
std::vector<std::string> CopySummaryLines(const TCopySummary& S) {
    std::vector<std::string> lines = {
        "Summary Disk Image Information:",
        "",
        "     Source Disk: " + S.DiskName + ";",
        "     Source Disk Size: " + FormatByteSize(S.DiskSize) + ";",
        "     Source Disk Region: " + FormatFloat(SectorFormat, S.FirstSector) + " - " +
            FormatFloat(SectorFormat, S.LastSector) + " sectors;",
        "     Source Disk Region Size: " + FormatByteSize((S.LastSector - S.FirstSector + 1) * S.SectorSize) + ";",
        "",
        "     Destination File: " + S.FileName + ";",
        "     Compression Level: " + CompressionLevelName(S.CompressionLevel) + ";",
    };
    // Zero stands for an image that is not split, as in GetMaxSliceSize, and then the line is left
    // out.
    if (S.MaxSliceSize > 0)
        lines.push_back("     Maximum Slice File Size: " + FormatFloat(LongNumberFormat, S.MaxSliceSize) + " bytes;");
    return lines;
}

// ---- page 0 ----

TfriwcsWelcome::TfriwcsWelcome(TComponent* AOwner) : TfrImgBase(AOwner) {
    SetTitle("Disk Copy Wizard.", "Welcome to Quillonade\u2122 Disk Copy Wizard.");
    AddText("This Wizard helps you to create Disk Image of a disk device.", BodyTop, 16);
    AddText("A Disk Image is a sector-by-sector copy of the data on disk device stored in files. You can open "
            "created Disk Image in Quillonade\u2122 Client and work with it the same way as with disk device.",
            BodyTop + 26, 42);
    SelectedDiskLabel = new THTMLLabel(this);
    SelectedDiskLabel->SetParent(this);
    SelectedDiskLabel->SetBounds(ImgMargin, BodyTop + 84, ImgFrameWidth - 2 * ImgMargin, 30);
    AdvModeCB = AddCheckBox(this, this, "Advanced Wizard mode.", ImgMargin, BodyTop + 130, 300);
    AddText("To continue, click Next.", LastLineTop, 16);
}

// ---- page 1 ----

TfriwcsDestination::TfriwcsDestination(TComponent* AOwner) : TfrImgFileSelect(AOwner) {
    SetTitle("Disk Image Destination File.", "");
    HintLabel = AddText("", BodyTop);
    PlaceFileControls(ImgMargin, BodyTop + 40);
    // The image is saved, not opened: the save dialog takes the open one's place.
    delete OpenDialog;
    // The base class still has this member, so it is cleared to leave no pointer to the deleted
    // dialog.
    OpenDialog = nullptr;
    SaveDialog = new TSaveDialog(this);
    SaveDialog->Filter = DiskImageSaveFilter;
    SaveDialog->DefaultExt = DiskImageExt;
    SaveDialog->Options |= ofOverwritePrompt;
    // This replaces the handler set by the base constructor, which would use OpenDialog and so run
    // into the null pointer.
    SelectFileButton->OnClick = [this](TComponent* Sender) { SaveButtonClick(Sender); };

    const int32_t top = BodyTop + 96;
    SettingsLabel = AddLabel(this, this, "Settings:", ImgMargin, top, 200);
    const int32_t comboLeft = ImgFrameWidth - ImgMargin - ComboWidth;
    // The boxes start at ImgMargin + 10 and this width ends them 8 pixels before the combos.
    const int32_t boxWidth = comboLeft - 8 - ImgMargin - 10;
    CompressCB = AddCheckBox(this, this, "Compress Disk Image files, compression level:", ImgMargin + 10, top + 24,
                             boxWidth);
    CompressCombo = AddCombo(this, this, {"Fastest", "Normal", "Maximum"}, comboLeft, top + 22);
    SplitCB = AddCheckBox(this, this, "Split Disk Image on slices, maximum size of a slice file:", ImgMargin + 10,
                          top + 54, boxWidth);
    // The entries must stay in the order of SliceSizes, because the item index is used directly as
    // the index into that array.
    SplitCombo = AddCombo(this, this, {"640 MB", "1 GB", "2 GB", "4.7 GB"}, comboLeft, top + 52);
}

// Visibility is all that changes. The getters read the hidden controls just the same, so a
// compression or split setting made earlier stays in force when the advanced mode is off.
void TfriwcsDestination::SetAdvanced(bool Advanced) {
    for (TControl* c : {static_cast<TControl*>(SettingsLabel), static_cast<TControl*>(CompressCB),
                        static_cast<TControl*>(CompressCombo), static_cast<TControl*>(SplitCB),
                        static_cast<TControl*>(SplitCombo)})
        c->SetVisible(Advanced);
}

// Level n sits at index n - 1. Zero or less clears the box and leaves the list where it was; a
// level above 3 ticks the box but also leaves the list alone.
void TfriwcsDestination::SetCompressionLevel(int32_t Level) {
    CompressCB->SetChecked(Level > 0);
    if (Level >= 1 && Level <= 3) CompressCombo->SetItemIndex(Level - 1);
}

int32_t TfriwcsDestination::GetCompressionLevel() const {
    if (!CompressCB->GetChecked()) return 0;
    // An index of -1, nothing selected, is clamped to 0 and so counts as level 1.
    return std::clamp(CompressCombo->GetItemIndex(), 0, 2) + 1;
}

// A listed size comes back unchanged from GetMaxSliceSize, but any other is replaced: setting 5
// selects the first entry, and reading then gives 640000000.
void TfriwcsDestination::SetMaxSliceSize(int64_t Size) {
    SplitCB->SetChecked(Size != 0);
    if (Size != 0) SplitCombo->SetItemIndex(SliceSizeIndex(Size));
}

int64_t TfriwcsDestination::GetMaxSliceSize() const {
    if (!SplitCB->GetChecked()) return 0;
    return SliceSizes[std::clamp(SplitCombo->GetItemIndex(), 0, int32_t(std::size(SliceSizes)) - 1)];
}

// The dialog starts from the name in the edit, and cancelling it leaves that text untouched.
void TfriwcsDestination::SaveButtonClick(TComponent*) {
    SaveDialog->FileName = FileNameEdit->GetText();
    if (SaveDialog->Execute()) FileNameEdit->SetText(SaveDialog->FileName);
}

// ---- page 2 ----

TfriwcsDiskArea::TfriwcsDiskArea(TComponent* AOwner) : TfrImgBase(AOwner) {
    SetTitle("Source Disk Region.",
             "Select region on the source disk which you want to store in the Disk Image and click Next.");
    const int32_t width = ImgFrameWidth - 2 * ImgMargin;
    DiskLabel = AddLabel(this, this, "", ImgMargin, BodyTop, width);
    SelectedSizeLabel = AddLabel(this, this, "", ImgMargin, BodyTop + 20, width);

    AreaSelectorStyle = ShippedButtonStyle(this, "AreaSelectorStyle", "AreaSelectorStyle.png", nullptr);
    AreaSelector = new TTwAreaSelector(this);
    AreaSelector->SetParent(this);
    AreaSelector->SetBounds(ImgMargin, BodyTop + 48, width, 40);
    AreaSelector->SetTwStyle(AreaSelectorStyle);
    AreaSelector->SetBkStyleFace(bfNormal);
    AreaSelector->SetAreaStyleFace(bfHot);
    AreaSelector->SetAreaSpacingWidth(6);
    AreaSelector->SetMinAreaWidthInPixels(6);
    TPicture slider, sliderHot;
    LoadArtwork(*slider.GetBitmap(), "AreaSlider.png");
    LoadArtwork(*sliderHot.GetBitmap(), "AreaSliderHot.png");
    AreaSelector->SetSliderImageLeft(slider);
    AreaSelector->SetSliderImageRight(slider);
    AreaSelector->SetSliderImageLeftHot(sliderHot);
    AreaSelector->SetSliderImageRightHot(sliderHot);
    // Until Init is called with a disk the selector has an empty range.
    AreaSelector->SetMax(0);
    // AreaChanged writes to the spin edits, which are created further down. The selector must
    // therefore not be changed between this line and their creation.
    AreaSelector->OnChanged = [this](TComponent* Sender) { AreaChanged(Sender); };

    ZeroLabel = AddLabel(this, this, "0", ImgMargin, BodyTop + 92, 100);
    LastSectorLabel = AddLabel(this, this, "", ImgFrameWidth - ImgMargin - 200, BodyTop + 92, 200);
    LastSectorLabel->SetAlignment(taRightJustify);

    StartSectorLabel = AddLabel(this, this, "Start sector:", ImgMargin, BodyTop + 124, 150);
    StartSectorEdit = AddSpin(this, this, ImgMargin, BodyTop + 142);
    LastSectorCaption = AddLabel(this, this, "Last sector:", ImgFrameWidth - ImgMargin - 150, BodyTop + 124, 150);
    LastSectorEdit = AddSpin(this, this, ImgFrameWidth - ImgMargin - 150, BodyTop + 142);
    StartSectorEdit->OnChange = [this](TComponent* Sender) { EditChanged(Sender); };
    LastSectorEdit->OnChange = [this](TComponent* Sender) { EditChanged(Sender); };
}

// Last comes before First in the parameters, and both are int64_t, so a swapped call compiles
// without a warning. The method can be called again for another disk, as it resets range, limits
// and values.
void TfriwcsDiskArea::Init(TDrives* Drives, int32_t Index, int64_t Last, int64_t First) {
    const int64_t sectors = Drives->GetSectorsCount(Index);
    FSectorSize = Drives->GetSectorSize(Index);
    DiskLabel->SetCaption("Source Disk: " + Drives->GetFriendlyName(Index) +
                          ", size: " + FormatByteSize(FSectorSize * sectors));
    // Sectors are numbered from 0, so a disk of 1000 sectors ends at 999. A disk reporting no
    // sectors gets the range 0 to 0 and not -1.
    const int64_t max = std::max<int64_t>(sectors - 1, 0);
    // Setting the selector and the edits can fire their change handlers, which would copy half-set
    // values from one to the other.
    FUpdating = true;
    AreaSelector->BeginUpdate();
    AreaSelector->SetMin(0);
    AreaSelector->SetMax(max);
    // The end goes to the maximum first to make room for First. After a region of 0 to 100, a new
    // one of 5000 to 9000 would otherwise put its start above the old end.
    AreaSelector->SetAreaMax(max);
    AreaSelector->SetAreaMin(First);
    AreaSelector->SetAreaMax(Last);
    AreaSelector->EndUpdate();
    LastSectorLabel->SetCaption(FormatFloat(LongNumberFormat, max));
    for (TSpinEdit64* e : {StartSectorEdit, LastSectorEdit}) {
        e->SetMinValue(0);
        e->SetMaxValue(max);
    }
    // The values are read back from the selector, so the edits show what it accepted and not
    // necessarily what was passed in. The limits above have to be set before them.
    StartSectorEdit->SetValue(AreaSelector->GetAreaMin());
    LastSectorEdit->SetValue(AreaSelector->GetAreaMax());
    FUpdating = false;
    // The handlers were held off during the update, so the size has to be refreshed by hand.
    ShowSelectedSize();
}

// Takes over a region dragged in the selector. Setting the edits fires EditChanged, which returns
// at once while FUpdating is set; without that the first SetValue would push the old last sector
// back into the selector.
void TfriwcsDiskArea::AreaChanged(TComponent*) {
    if (FUpdating) return;
    FUpdating = true;
    StartSectorEdit->SetValue(AreaSelector->GetAreaMin());
    LastSectorEdit->SetValue(AreaSelector->GetAreaMax());
    FUpdating = false;
    ShowSelectedSize();
}

// Takes over a number typed in either edit. Unlike AreaChanged it does not write the selector's
// answer back, so the text is not altered while the user is still typing.
void TfriwcsDiskArea::EditChanged(TComponent* Sender) {
    if (FUpdating) return;
    FUpdating = true;
    // The selector keeps its first sector below its last: the end moved
    // first is the one that makes room.
    if (Sender == StartSectorEdit && StartSectorEdit->GetValue() > AreaSelector->GetAreaMax()) {
        AreaSelector->SetAreaMax(LastSectorEdit->GetValue());
        AreaSelector->SetAreaMin(StartSectorEdit->GetValue());
    } else {
        AreaSelector->SetAreaMin(StartSectorEdit->GetValue());
        AreaSelector->SetAreaMax(LastSectorEdit->GetValue());
    }
    FUpdating = false;
    ShowSelectedSize();
}

// Works from the edits and not from the selector. While the last sector is below the first, as can
// happen in the middle of typing, the size is 0; sectors 10 to 10 count as one sector.
void TfriwcsDiskArea::ShowSelectedSize() {
    const int64_t first = StartSectorEdit->GetValue(), last = LastSectorEdit->GetValue();
    const int64_t count = last >= first ? last - first + 1 : 0;
    SelectedSizeLabel->SetCaption("Selected region size: " + FormatByteSize(count * FSectorSize));
}

// ---- page 3 ----

TfriwcsSummary::TfriwcsSummary(TComponent* AOwner) : TfrImgBase(AOwner) {
    SetTitle("Disk Image Summary Information.", "");
    SummaryMemo = new TMemo(this);
    SummaryMemo->SetParent(this);
    SummaryMemo->SetReadOnly(true);
    // Long paths stay on one line and are reached with the scroll bar.
    SummaryMemo->SetWordWrap(false);
    SummaryMemo->SetScrollBars(ssBoth);
    // The memo ends 10 pixels above ReadyLabel: its top is BodyTop - 6 and its height LastLineTop
    // - BodyTop - 4.
    SummaryMemo->SetBounds(ImgMargin, BodyTop - 6, ImgFrameWidth - 2 * ImgMargin, LastLineTop - BodyTop - 4);
    ReadyLabel = AddText("Disk Copy Wizard is ready to start copy data, click Next to continue.", LastLineTop, 16);
}

// ---- page 4 ----

TfriwcsProgress::TfriwcsProgress(TComponent* AOwner) : TfrImgBase(AOwner) {
    SetTitle("Disk Copy Progress.", "");
    HintLabel = AddText("", BodyTop);
    const int32_t width = ImgFrameWidth - 2 * ImgMargin;
    CurrentFileLabel = AddLabel(this, this, "Current file:", ImgMargin, BodyTop + 44, 80);
    FileLabel = new TTwPathLabel(this);
    FileLabel->SetParent(this);
    FileLabel->SetAutoSize(false);
    FileLabel->SetTransparent(true);
    FileLabel->ShowAccelChar = false;
    FileLabel->SetEllipsis(true);
    FileLabel->SetBounds(ImgMargin + 80, BodyTop + 44, width - 80, 14);

    // The progress bar is a read-only area selector: its area starts at 0 and its end moves
    // forward with the copy.
    ProgressBar = new TTwAreaSelector(this);
    ProgressBar->SetParent(this);
    ProgressBar->SetReadOnly(true);
    ProgressBar->SetAreaSpacingWidth(3);
    ProgressBar->SetMinAreaWidthInPixels(3);
    // Without the common module the bar keeps its default style.
    if (TdmCommon* common = dmCommon()) ProgressBar->SetTwStyle(common->ProgressBarStyle);
    ProgressBar->SetBounds(ImgMargin, BodyTop + 68, width, 23);
    ProgressBar->SetMax(0);
    ProgressBar->SetAreaMax(0);

    TimeLeftLabel = AddLabel(this, this, "Estimated time left: calculating...", ImgMargin, BodyTop + 100, width);
    DiskFreeSpaceLabel = AddLabel(this, this, "", ImgMargin, BodyTop + 120, width);
    ButtonsReset = new TTWButtonsReset(this);
    ButtonsReset->SetTimeout(1000);
    ButtonsReset->SetActive(true);
    SaveDialog = new TSaveDialog(this);
    SaveDialog->Filter = DiskImageSliceFilter;
    SaveDialog->DefaultExt = DiskImageSliceExt;
}

// Runs the whole copy and returns its result. The writer and its callbacks live on this call's
// stack, so the callbacks capture the page without outliving the call.
TCopyDiskResult TfriwcsProgress::Run(TDrives& Drives, const TItemID& ItemID, const std::string& DiskName,
                                     std::string& FileName, int32_t CompressionLevel, int64_t FirstSector,
                                     int64_t LastSector, int64_t MaxSliceSize) {
    // A cancel left over from an earlier run must not stop this one.
    FCancelled = false;
    // This lets the first progress call through whatever FLastTick holds.
    FHandledOnce = false;
    ProgressBar->SetMin(0);
    // The bar spans the number of sectors in the region, and Progress enters its Done there
    // without scaling.
    ProgressBar->SetMax(LastSector - FirstSector + 1);
    ProgressBar->SetAreaMin(0);
    ProgressBar->SetAreaMax(0);
    HintLabel->SetCaption("Please wait while data from the disk \"" + DiskName + "\" copied to Disk Image.");
    FStartTick = UIGetTickCount();
    // The wizard refuses a region outside the image's 32-bit sectors before it gets here.
    if (FirstSector < 0 || LastSector < FirstSector || LastSector > int64_t{0xFFFFFFFF} ||
        LastSector - FirstSector + 1 > int64_t{0xFFFFFFFF})
        return cdrFailed;

    TDiskImageWriter writer;
    writer.SetCompressionLevel(CompressionLevel);
    // The writer passes the maximum before the position, while Progress takes the position first.
    // The comment of this step is used as the current file name; other steps are ignored and leave
    // Cancel as it was.
    writer.OnProgress = [this](int32_t Step, int64_t Max, int64_t Position, const std::string& Comment,
                               bool& Cancel) {
        if (Step == EP_DISK_CREATING_IMAGE) Progress(Comment, Cancel, Position, Max);
    };
    writer.OnFileCreateError = [this](std::string& Name, TDiskCopyErrorAction& Action) {
        FileCreateError(Name, Action);
    };
    writer.OnNotEnoughFreeSpace = [this](std::string& Name, TDiskCopyErrorAction& Action) {
        NotEnoughFreeSpace(Name, Action);
    };
    // Progress processes messages during the copy, so other handlers can run before CopyDisk
    // returns and can ask Running() about it.
    FRunning = true;
    // The range test above makes both casts exact. Sectors 0 to 0xFFFFFFFF would count 4294967296,
    // one more than 32 bits hold, and the cast would turn that into 0.
    const TCopyDiskResult result =
        writer.CopyDisk(FileName, CompressionLevel > 0, Drives, ItemID, static_cast<uint32_t>(FirstSector),
                        static_cast<uint32_t>(LastSector - FirstSector + 1), MaxSliceSize);
    FRunning = false;
    // A cancel asked for after the last progress call still counts.
    return FCancelled && result == cdrOk ? cdrCanceled : result;
}

void TfriwcsProgress::Progress(const std::string& FileName, bool& Cancel, int64_t Done, int64_t Total) {
    const uint32_t now = UIGetTickCount();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x60 it
    // is 112, so that call is handled. A skipped call returns before Cancel is set, so a cancel is
    // passed on by the next handled one.
    if (FHandledOnce && now - FLastTick <= ProgressInterval) return;
    FHandledOnce = true;
    FLastTick = now;
    ProgressBar->SetAreaMax(Done);
    FileLabel->SetCaption(FileName);
    // A negative free space figure is shown as 0.
    DiskFreeSpaceLabel->SetCaption("Disk free space: " +
                                   FormatByteSize(std::max<int64_t>(GetDiskFreeBytes(FolderOfFile(FileName)), 0)));
    // Until then the label keeps its earlier text, as too little has been copied for a steady
    // estimate. The test of Total guards the division.
    if (now - FStartTick > EstimateAfter && Total != 0) {
        std::string text;
        EstimatedTimeLeftText(FStartTick, text, static_cast<double>(Done) / static_cast<double>(Total));
        TimeLeftLabel->SetCaption(text);
    }
    // The copy holds the calling thread, so clicks and repaints are handled here.
    Application()->ProcessMessages();
    if (OnMessagesProcessed) OnMessagesProcessed();
    // Read after the messages, so a click on cancel handled just now takes effect in this same
    // call.
    Cancel = FCancelled;
}

void TfriwcsProgress::AskForAnotherFile(const std::string& Question, std::string& FileName,
                                        TDiskCopyErrorAction& Action) {
    const uint32_t asked = UIGetTickCount();
    // Abort stands unless the user both confirms the question and picks a file. FileName is
    // changed in that case alone, together with the retry.
    Action = dceaAbort;
    if (Application()->MessageBox(Question, " ", MB_OKCANCEL | MB_ICONERROR) == IDOK) {
        SaveDialog->FileName = FileName;
        if (SaveDialog->Execute()) {
            FileName = SaveDialog->FileName;
            Action = dceaRetry;
        }
    }
    // The time the user took is no part of the copy's.
    FStartTick += UIGetTickCount() - asked;
}

void TfriwcsProgress::FileCreateError(std::string& FileName, TDiskCopyErrorAction& Action) {
    AskForAnotherFile("Cannot create file " + FileName +
                          ".\r\n\r\nClick \"Ok\" to select another location or \"Cancel\" to abort wizard.",
                      FileName, Action);
}

void TfriwcsProgress::NotEnoughFreeSpace(std::string& FileName, TDiskCopyErrorAction& Action) {
    AskForAnotherFile("There is no enough free space on the disk to save Disk Image data.\r\n\r\nClick \"Ok\" to "
                      "select another location for Disk Image files or \"Cancel\" to abort wizard.",
                      FileName, Action);
}

// ---- page 5 ----

TfriwcsDone::TfriwcsDone(TComponent* AOwner) : TfrImgBase(AOwner) {
    SetTitle("Disk Copy Wizard.", "Disk Image has been successfully created.");
    FileNameLabel = AddLabel(this, this, "Disk Image file:", ImgMargin, BodyTop, 200);
    // A read-only edit and not a label, so that a long path can be scrolled and copied.
    FileNameEdit = new TEdit(this);
    FileNameEdit->SetParent(this);
    FileNameEdit->SetReadOnly(true);
    FileNameEdit->SetBounds(ImgMargin, BodyTop + 18, ImgFrameWidth - 2 * ImgMargin, 21);
    CheckBox1 = AddCheckBox(this, this, "Open this Disk Image  in Quillonade\u2122 Client.", ImgMargin, BodyTop + 56,
                            400);
    // The box is ticked from the start; the page itself does not act on it.
    CheckBox1->SetChecked(true);
    AddText("Click Finish to close wizard.", LastLineTop, 16);
}

}  // namespace diskmere
