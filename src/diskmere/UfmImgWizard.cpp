/*
 * Runs the disk image wizard in three modes: opening an image file, correcting the file of an
 * image already added, and copying a disk into an image. ImageWizardExecute checks its arguments
 * through Setup, shows the first page and turns the modal result into its output arguments. Next
 * and Back clicks go to one handler per mode, which reads the current page, keeps its input in the
 * window's fields and calls ShowFrame. That call replaces the page object, so the fields, not the
 * pages, carry state between steps. Deliberate exits set FCloseAllowed together with ModalResult
 * so that the close query does not ask.
 */
#include "diskmere/UfmImgWizard.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <memory>

#include "diskmere/UdmCommon.h"
#include "diskmere/UfriwCopyPages.h"
#include "diskmere/UfriwOpenPages.h"
#include "diskmere/UfriwSelectSlices.h"
#include "engine/images/QnDiskImages.h"
#include "engine/images/QnDiskImagesFormat.h"
#include "engine/images/QnRawDiskImages.h"
#include "platform/CodePages.h"
#include "ui/Dialogs.h"
#include "ui/WindowApi.h"

namespace diskmere {

namespace {

// Sizes are for 96 pixels per inch; the constructor's last step, ScaleToScreen, adapts the window
// built from them.
constexpr int32_t BottomHeight = 48;
constexpr int32_t ButtonWidth = 80, ButtonHeight = 25;

constexpr const char* NextCaption = "Next >";
constexpr const char* FinishCaption = "Finish";

// Whether FileName is named as the system's own image.
bool NamedAsOwnImage(const std::string& FileName) {
    // sizeof also counts the closing zero of the character array, so 1 is taken off. The length
    // test must come first: for a shorter name the unsigned subtraction would wrap and substr
    // would throw.
    const size_t n = sizeof(DiskImageFileExtension) - 1;
    return FileName.size() >= n && SameText(FileName.substr(FileName.size() - n), DiskImageFileExtension);
}

// A plain dump holds at least one sector, in a regular file (a pipe or a
// device would block or never end).
bool CanBeSectorDump(const std::string& FileName) {
    // The error_code forms report a failure instead of throwing. A failed file_size returns the
    // largest value of its type, which would pass the size test, so ec is checked as well. A file
    // of 511 bytes is refused, one of 512 is accepted.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(FileName, ec)) return false;
    const auto size = std::filesystem::file_size(FileName, ec);
    return !ec && size >= 512;
}

// Puts the raw reader's class id in front of the path, so that FindDiskImageReaderClass can pick
// that reader by name instead of judging the file itself.
std::string RawDumpName(const std::string& FileName) {
    return std::string(VirtualDiskImagesPrefix) + TRawDiskImageReader::ReaderClassId() + "\\" + FileName;
}

// Opens and closes the image of List; false when the reader refuses it.
bool TrialOpen(const TDiskImageReaderClass& Reader, const std::vector<std::string>& List, bool IgnoreIntegrityErrors) {
    // The reader is destroyed as soon as it is created, so the files are not held open for the
    // later real opening. Exceptions derived from std::exception count as a refusal; others pass
    // through to the caller.
    try {
        Reader.Create(List, IgnoreIntegrityErrors).reset();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TTwButton* BottomButton(TfmImgWizard* Wizard, const char* Caption, int32_t Left) {
    auto* b = new TTwButton(Wizard);
    b->SetParent(Wizard->BottomPanel);
    // Centres the button in the bar with integer division: (48 - 25) / 2 gives a top of 11.
    b->SetBounds(Left, (BottomHeight - ButtonHeight) / 2, ButtonWidth, ButtonHeight);
    b->SetCaption(Caption);
    b->TabStop = true;
    if (TdmCommon* common = dmCommon()) b->SetTwStyle(common->ButtonStyle);
    return b;
}

}  // namespace

// On page 2, the slice selection, Next depends on Openable; on the other pages that argument has
// no effect. The last page offers Finish alone, since the image has been handled by then and there
// is nothing left to cancel.
TWizardButtons OpenImageButtons(int32_t Page, bool Openable) {
    TWizardButtons b;
    b.Back = Page == 1 || Page == 2;
    b.Next = Page == 0 || Page == 1 || Page == OpenImageLastPage || (Page == 2 && Openable);
    b.Cancel = Page != OpenImageLastPage;
    b.NextCaption = Page == OpenImageLastPage ? FinishCaption : NextCaption;
    return b;
}

// Page 4 runs the copy, so Back and Next are both off there and Cancel is the one way out.
TWizardButtons CopyDiskButtons(int32_t Page) {
    TWizardButtons b;
    b.Back = Page >= 1 && Page <= 3;
    b.Next = (Page >= 0 && Page <= 3) || Page == CopyDiskLastPage;
    b.Cancel = Page != CopyDiskLastPage;
    b.NextCaption = Page == CopyDiskLastPage ? FinishCaption : NextCaption;
    return b;
}

std::string WizardCaption(int32_t Mode) {
    switch (Mode) {
        case iwmCopyDisk: return "Disk Copy Wizard";
        case iwmCorrectImage: return "Correct Disk Image";
        default: return "Open Disk Image Wizard";
    }
}

// Classifies a file by really trying to read it: first with the reader its name selects, then,
// where allowed, as a plain sector dump. FileName is both input and output and changes only when
// the dump reading succeeds. List holds the slice files for the ifkOpens and broken results;
// callers should not use it after ifkNotAnImage.
TImageFileKind ExamineImageFile(std::string& FileName, bool IgnoreIntegrityErrors, std::vector<std::string>& List) {
    try {
        const TDiskImageReaderClass* reader = &FindDiskImageReaderClass(FileName);
        const bool own = reader == &TDiskImageReader::ClassRef();
        if (!reader->ReadFilesList(FileName, List)) {
            // The dump attempt is limited to files that fell to the system's own reader and lack
            // its extension. Without the name test a damaged image of the own format would be
            // accepted as raw sectors.
            if (!own || NamedAsOwnImage(FileName) || !CanBeSectorDump(FileName)) return ifkNotAnImage;
            const std::string dump = RawDumpName(FileName);
            reader = &FindDiskImageReaderClass(dump);
            if (reader == &TDiskImageReader::ClassRef() || !reader->ReadFilesList(dump, List)) return ifkNotAnImage;
            if (!TrialOpen(*reader, List, IgnoreIntegrityErrors)) return ifkBrokenOtherImage;
            // The prefixed name replaces the typed one so that later openings choose the raw
            // reader again; the bare path would lead back to the reader that has just failed.
            FileName = dump;
            return ifkOpens;
        }
        if (TrialOpen(*reader, List, IgnoreIntegrityErrors)) return ifkOpens;
        // The two broken kinds are kept apart because ExamineTypedFile offers the slice selection
        // page for the own format and just an error message for the others.
        return own ? ifkBrokenOwnImage : ifkBrokenOtherImage;
    } catch (const std::exception&) {
        // An exception may come after some entries were added, so the list is emptied rather than
        // returned half filled.
        List.clear();
        return ifkNotAnImage;
    }
}

// ---- the window ----

TfmImgWizard::TfmImgWizard(TComponent* AOwner) : TfmBaseDlg(AOwner) {
    SetBorderStyle(bsSingle);
    BorderIcons = biSystemMenu;
    Position = poScreenCenter;
    SetColor(WizardColor);
    SetClientSize(ImgFrameWidth, ImgFrameHeight + BottomHeight);

    BottomPanel = new TPanel(this);
    BottomPanel->SetParent(this);
    BottomPanel->BevelOuter = bvNone;
    BottomPanel->SetParentColor(true);
    BottomPanel->SetCaption("");
    BottomPanel->SetBounds(0, ImgFrameHeight, ImgFrameWidth, BottomHeight);
    BottomPanel->SetAlign(alBottom);
    BottomLine = new TBevel(this);
    BottomLine->SetParent(BottomPanel);
    BottomLine->Shape = bsTopLine;
    BottomLine->SetBounds(0, 0, ImgFrameWidth, 2);
    BottomLine->SetAlign(alTop);

    // The buttons are placed from the right edge: Cancel ends at the margin, Next ends 12 pixels
    // before Cancel, and Back touches Next without a gap.
    const int32_t cancelLeft = ImgFrameWidth - ImgMargin - ButtonWidth;
    const int32_t nextLeft = cancelLeft - 12 - ButtonWidth;
    ButtonBack = BottomButton(this, "< Back", nextLeft - ButtonWidth);
    ButtonNext = BottomButton(this, NextCaption, nextLeft);
    ButtonCancel = BottomButton(this, "Cancel", cancelLeft);
    ButtonCancel->Cancel = true;
    ButtonBack->OnClick = [this](TComponent* Sender) { ButtonBackClick(Sender); };
    ButtonNext->OnClick = [this](TComponent* Sender) { ButtonNextClick(Sender); };
    ButtonCancel->OnClick = [this](TComponent* Sender) { ButtonCancelClick(Sender); };

    FramesPanel = new TPanel(this);
    FramesPanel->SetParent(this);
    FramesPanel->BevelOuter = bvNone;
    FramesPanel->SetParentColor(true);
    FramesPanel->SetCaption("");
    FramesPanel->SetBounds(0, 0, ImgFrameWidth, ImgFrameHeight);
    FramesPanel->SetAlign(alClient);

    OnCloseQuery = [this](TComponent* Sender, bool& CanClose) { FormCloseQuery(Sender, CanClose); };
    OnClose = [this](TComponent* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
    // Comes last so that the controls created above are scaled with the window. Pages are created
    // later and are scaled one by one in ShowFrame.
    ScaleToScreen();
}

// Deletes no page here: pages are created with this window as their owner, which frees them.
TfmImgWizard::~TfmImgWizard() { FCurrentFrame = nullptr; }

// Checks the arguments for the mode and loads the starting values. On false the wizard must not be
// started, as FDrives and FMode have not been set. A disk is needed only for copying and a
// DiskImage only for correcting.
bool TfmImgWizard::Setup(int32_t Mode, TDrives* Drives, const TItemID& ItemID, TST_DiskImage* DiskImage) {
    if (!Drives || Mode < iwmOpenImage || Mode > iwmCorrectImage) return false;
    if (Mode == iwmCorrectImage && !DiskImage) return false;
    if (Mode == iwmCopyDisk) {
        FSourceIndex = Drives->GetItemIndexById(ItemID);
        if (FSourceIndex < 0) {
            Application()->MessageBox("Select disk please.", WizardCaption(Mode), MB_OK | MB_ICONERROR);
            return false;
        }
        FFirstSector = 0;
        // Sector bounds are inclusive: a disk of 1000 sectors gives 0 to 999. The whole disk is
        // thus the default when the area page is never shown.
        FLastSector = Drives->GetSectorsCount(FSourceIndex) - 1;
        FCompressionLevel = 1;
        FMaxSliceSize = 0;
    }
    FMode = Mode;
    FDrives = Drives;
    FItemID = ItemID;
    FDiskImage = DiskImage;
    return true;
}

void TfmImgWizard::Start() {
    SetCaption(WizardCaption(FMode));
    ShowFrame(0);
    // The cast succeeds only for the copy mode's first page, so it also serves as the mode test;
    // FSourceIndex has no meaning in the other modes.
    if (auto* welcome = dynamic_cast<TfriwcsWelcome*>(FCurrentFrame))
        welcome->SelectedDiskLabel->SetCaption("Selected disk to copy: <b>" + FDrives->GetFriendlyName(FSourceIndex) +
                                               "</b>");
}

TfrImgBase* TfmImgWizard::CreateFrame(int32_t Mode, int32_t Page) {
    if (Mode == iwmCopyDisk) {
        switch (Page) {
            case 0: return new TfriwcsWelcome(this);
            case 1: return new TfriwcsDestination(this);
            case 2: return new TfriwcsDiskArea(this);
            case 3: return new TfriwcsSummary(this);
            case 4: return new TfriwcsProgress(this);
            default: return new TfriwcsDone(this);
        }
    }
    // Opening and correcting share the slice selection page, so it is tested before the modes
    // part. In each mode a page number without a case of its own gives the closing page.
    if (Page == 2) return new TfriwSelectSlices(this);
    if (Mode == iwmCorrectImage) {
        switch (Page) {
            case 0: return new TfriwcrsWelcome(this);
            case 1: return new TfriwcrsSelectFile(this);
            default: return new TfriwcrsDone(this);
        }
    }
    switch (Page) {
        case 0: return new TfriwosWelcome(this);
        case 1: return new TfriwSelectFile(this);
        default: return new TfriwosDone(this);
    }
}

// Replaces the current page and records its number for the active mode. Whatever the old page held
// is lost, so callers must copy its input first, and fill in the new page after this returns. If
// creating the page throws, FCurrentFrame stays null, which the Next and Back handlers check.
void TfmImgWizard::ShowFrame(int32_t Page) {
    // Painting is held back while the pages are swapped, to avoid showing a half-built page. Each
    // way out must turn it on again, which is why the catch block below repeats the call before
    // rethrowing.
    FramesPanel->Perform(WM_SETREDRAW, 0, 0);
    try {
        if (TfrImgBase* old = FCurrentFrame) {
            FCurrentFrame = nullptr;
            // Freed from a posted message: the key or click that turned the
            // page may still be on its way through one of its controls.
            old->SetVisible(false);
            old->Release();
        }
        FPage[FMode] = Page;
        TfrImgBase* frame = CreateFrame(FMode, Page);
        // The old page may still be waiting for its release, and components of one owner must not
        // share a name; an empty name cannot clash.
        frame->SetName("");
        // Scales from the 96 pixel design: at 144 pixels per inch the page grows by 144/96, or 1.5
        // times.
        frame->ScaleBy(Screen()->PixelsPerInch, 96);
        frame->SetParent(FramesPanel);
        frame->SetAlign(alClient);
        FCurrentFrame = frame;
        // Whether the slices can be opened changes while the page is in use, so the page calls
        // back to have Next switched on or off.
        if (auto* slices = dynamic_cast<TfriwSelectSlices*>(frame))
            slices->OnOpenableChanged = [this] { UpdateButtons(); };
    } catch (...) {
        FramesPanel->Perform(WM_SETREDRAW, 1, 0);
        throw;
    }
    // Turning painting back on does not repaint what changed in the meantime, so the panel and its
    // children are invalidated and drawn at once.
    FramesPanel->Perform(WM_SETREDRAW, 1, 0);
    ::RedrawWindow(FramesPanel->GetHandle(), nullptr, nullptr,
                   RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    UpdateButtons();
}

// Derives the button states from the mode and page number, so it must run after ShowFrame has
// stored both the number and the new frame. On pages other than the slice selection the cast gives
// null and Openable counts as false.
void TfmImgWizard::UpdateButtons() {
    auto* slices = dynamic_cast<TfriwSelectSlices*>(FCurrentFrame);
    const TWizardButtons b = FMode == iwmCopyDisk ? CopyDiskButtons(GetPage())
                                                  : OpenImageButtons(GetPage(), slices && slices->GetOpenable());
    ButtonBack->SetEnabled(b.Back);
    ButtonNext->SetEnabled(b.Next);
    ButtonCancel->SetEnabled(b.Cancel);
    ButtonNext->SetCaption(b.NextCaption);
}

bool TfmImgWizard::OnLastPage() const {
    return GetPage() == (FMode == iwmCopyDisk ? CopyDiskLastPage : OpenImageLastPage);
}

void TfmImgWizard::CannotOpen(const std::string& FileName) {
    Application()->MessageBox("Cannot open file \"" + FileName + "\", or this is not a disk image file",
                              WizardCaption(FMode), MB_OK | MB_ICONERROR);
}

// Must be called with the slice selection page current, as the cast is unchecked. The list is
// taken from the page before writing, so FSlicesList holds the user's choice even after a failure;
// callers then stay on the page.
bool TfmImgWizard::WriteSlicesList() {
    auto* slices = static_cast<TfriwSelectSlices*>(FCurrentFrame);
    FSlicesList = slices->GetFilesList();
    if (TDiskImageReader::ReplaceFilesList(FFileName, FSlicesList)) return true;
    // An image on read-only media keeps its old list: saying it opened now
    // would be false.
    Application()->MessageBox("Cannot write the slice list into \"" + FFileName + "\".", WizardCaption(FMode),
                              MB_OK | MB_ICONERROR);
    return false;
}

void TfmImgWizard::ExamineTypedFile(bool IgnoreIntegrityErrors) {
    // Taken as a copy because ShowFrame discards the page. The typed text is kept beside name,
    // which may gain the raw reader's prefix, so that an error message shows what the user
    // entered.
    const std::string typed = static_cast<TfrImgFileSelect*>(FCurrentFrame)->FileNameEdit->GetText();
    std::string name = typed;
    std::vector<std::string> list;
    switch (ExamineImageFile(name, IgnoreIntegrityErrors, list)) {
        case ifkNotAnImage:
        case ifkBrokenOtherImage: CannotOpen(typed); return;
        case ifkOpens:
            FFileName = name;
            if (FMode == iwmOpenImage) {
                // In this mode the file is examined with integrity errors not ignored, so the
                // image is added on the same terms under which it has just opened.
                FDrives->AddDiskImage(FFileName, false);
                ShowFrame(OpenImageLastPage);
            } else {
                FDiskImage->FMainFile = FFileName;
                ShowFrame(OpenImageLastPage);
                static_cast<TfriwcrsDone*>(FCurrentFrame)->SetRemoved(false);
            }
            return;
        // The format is known but its slices do not open as listed, so the user gets page 2 to
        // repair the list. Nothing is added or changed until Next is pressed there.
        case ifkBrokenOwnImage:
            FFileName = name;
            FSlicesList = list;
            ShowFrame(2);
            static_cast<TfriwSelectSlices*>(FCurrentFrame)->Init(FFileName, FSlicesList, IgnoreIntegrityErrors);
            return;
    }
}

void TfmImgWizard::OpenImageNext() {
    switch (GetPage()) {
        case 0: ShowFrame(1); break;
        case 1: ExamineTypedFile(false); break;
        case 2: {
            auto* slices = static_cast<TfriwSelectSlices*>(FCurrentFrame);
            // A failed write leaves page 2 in place, so the image is added only after its new
            // slice list is in the file.
            if (!slices->GetOpenable() || !WriteSlicesList()) return;
            FDrives->AddDiskImage(FFileName, slices->IgnoreErrorsCB->GetChecked());
            ShowFrame(OpenImageLastPage);
            break;
        }
        default:
            // Both are needed: ModalResult ends the modal loop, and FCloseAllowed marks the exit
            // as intended for FormCloseQuery and FormClose.
            FCloseAllowed = true;
            ModalResult = mrOk;
            break;
    }
}

void TfmImgWizard::OpenImageBack() {
    switch (GetPage()) {
        case 1:
            FFileName.clear();
            ShowFrame(0);
            break;
        case 2:
            // The slice list belongs to the file examined before, so it is dropped, while the file
            // name is put back into the newly created page for editing.
            FSlicesList.clear();
            ShowFrame(1);
            static_cast<TfriwSelectFile*>(FCurrentFrame)->FileNameEdit->SetText(FFileName);
            break;
        default: break;
    }
}

void TfmImgWizard::CorrectImageNext() {
    switch (GetPage()) {
        case 0:
            // Reloaded from the image whenever the welcome page is left, which is why going back
            // to that page clears nothing.
            FFileName = FDiskImage->FMainFile;
            ShowFrame(1);
            static_cast<TfriwcrsSelectFile*>(FCurrentFrame)->FileNameEdit->SetText(FFileName);
            break;
        case 1:
            // Removal is tested before the file name is looked at, so an image whose file no
            // longer exists can still be removed.
            if (static_cast<TfriwcrsSelectFile*>(FCurrentFrame)->RemoveRB->GetChecked()) {
                FDrives->RemoveDiskImage(FDiskImage);
                ShowFrame(OpenImageLastPage);
                static_cast<TfriwcrsDone*>(FCurrentFrame)->SetRemoved(true);
                return;
            }
            // Uses the image's own setting, so one that was accepted with integrity errors ignored
            // is not refused for them here.
            ExamineTypedFile(FDiskImage->FIgnoreIntegrityErrors);
            break;
        case 2: {
            auto* slices = static_cast<TfriwSelectSlices*>(FCurrentFrame);
            if (!slices->GetOpenable() || !WriteSlicesList()) return;
            // The image entry is changed only after the list was written; a refused write leaves
            // its old file and flag in place.
            FDiskImage->FMainFile = FFileName;
            FDiskImage->FIgnoreIntegrityErrors = slices->IgnoreErrorsCB->GetChecked();
            ShowFrame(OpenImageLastPage);
            static_cast<TfriwcrsDone*>(FCurrentFrame)->SetRemoved(false);
            break;
        }
        default:
            FCloseAllowed = true;
            ModalResult = mrOk;
            break;
    }
}

void TfmImgWizard::CorrectImageBack() {
    switch (GetPage()) {
        case 1: ShowFrame(0); break;
        case 2:
            FSlicesList.clear();
            ShowFrame(1);
            static_cast<TfriwcrsSelectFile*>(FCurrentFrame)->FileNameEdit->SetText(FFileName);
            break;
        default: break;
    }
}

// ---- copying a device ----

void TfmImgWizard::CopyError(const std::string& Text) {
    Application()->MessageBox(Text, WizardCaption(FMode), MB_OK | MB_ICONERROR);
}

void TfmImgWizard::ShowDestinationPage() {
    ShowFrame(1);
    auto* page = static_cast<TfriwcsDestination*>(FCurrentFrame);
    const std::string name = FDrives->GetFriendlyName(FSourceIndex);
    page->HintLabel->SetCaption("Specify file name and path where you would like to store Disk Image of the \"" + name +
                                "\" disk and click Next.");
    page->SetAdvanced(FAdvancedMode);
    // A name is proposed only when none is stored, so coming back from a later page keeps the
    // user's own choice.
    if (FFileName.empty()) FFileName = DefaultImageFileName(name);
    page->FileNameEdit->SetText(FFileName);
    page->SetCompressionLevel(FCompressionLevel);
    page->SetMaxSliceSize(FMaxSliceSize);
}

void TfmImgWizard::ShowDiskAreaPage() {
    ShowFrame(2);
    // Passes the stored bounds, so a first visit shows the whole disk and a return visit the area
    // chosen before.
    static_cast<TfriwcsDiskArea*>(FCurrentFrame)->Init(FDrives, FSourceIndex, FLastSector, FFirstSector);
}

void TfmImgWizard::ShowSummaryPage() {
    ShowFrame(3);
    TCopySummary s;
    s.DiskName = FDrives->GetFriendlyName(FSourceIndex);
    s.SectorSize = FDrives->GetSectorSize(FSourceIndex);
    // Given in bytes: 2,000,000 sectors of 512 bytes make 1,024,000,000.
    s.DiskSize = FDrives->GetSectorsCount(FSourceIndex) * s.SectorSize;
    s.FirstSector = FFirstSector;
    s.LastSector = FLastSector;
    s.FileName = FFileName;
    s.CompressionLevel = FCompressionLevel;
    s.MaxSliceSize = FMaxSliceSize;
    static_cast<TfriwcsSummary*>(FCurrentFrame)->SummaryMemo->SetLines(CopySummaryLines(s));
}

// Last check before anything is written; on false a message has been shown and the summary page
// stays. With the last sector at 4,294,967,295, a start at 0 makes 4,294,967,296 sectors and is
// refused, while a start at 1 makes 4,294,967,295 and passes.
bool TfmImgWizard::CopyCanStart() {
    // The image addresses its sectors in 32 bits: a region past that is
    // refused, never cut short.
    // A run of all 2^32 sectors does not fit the copy's 32-bit count either.
    if (FLastSector > int64_t{0xFFFFFFFF} || FLastSector - FFirstSector + 1 > int64_t{0xFFFFFFFF}) {
        CopyError("This Disk Image format can hold sectors 0 to 4,294,967,295 only. Please, select a smaller region "
                  "in Advanced Wizard mode.");
        return false;
    }
    // An image written onto the disk it copies overwrites what it saves.
    std::string folder = std::filesystem::path(FFileName).parent_path().string();
    // A bare file name has no parent path, so the current folder is the one compared with the
    // source disk.
    if (folder.empty()) folder = ".";
    const int32_t cmp = FDrives->ComparePathWithDrive(folder, FSourceIndex);
    if (cmp == DRCMP_SAME || cmp == DRCMP_INTERSECTION) {
        CopyError("The Disk Image file cannot be stored on the disk being copied. Please, select a location on "
                  "another disk.");
        return false;
    }
    return true;
}

// Shows the progress page and stays inside its Run call until the copy ends, while messages are
// still handled through CopyMessagesProcessed. Success leads to the last page; cancelling or an
// error ends the wizard with mrCancel.
void TfmImgWizard::RunCopy() {
    FCopyCancelled = false;
    ShowFrame(4);
    auto* page = static_cast<TfriwcsProgress*>(FCurrentFrame);
    page->OnMessagesProcessed = [this] { CopyMessagesProcessed(); };
    // Run gets a local copy of the name, and FFileName takes it over only on success.
    std::string fileName = FFileName;
    const TCopyDiskResult result =
        page->Run(*FDrives, FItemID, FDrives->GetFriendlyName(FSourceIndex), fileName, FCompressionLevel,
                  FFirstSector, FLastSector, FMaxSliceSize);
    // Detached before the page is replaced, so that no late callback takes the finished copy for a
    // running one.
    page->OnMessagesProcessed = nullptr;
    switch (result) {
        case cdrOk:
            FFileName = fileName;
            ShowFrame(CopyDiskLastPage);
            static_cast<TfriwcsDone*>(FCurrentFrame)->FileNameEdit->SetText(FFileName);
            return;
        case sdrDiskNotFound: CopyError("Error: Source disk is not found in the devices list."); break;
        case cdrCanceled: break;
        default: CopyError("Failed to create Disk Image. Try to select another Disk Image file location."); break;
    }
    FCloseAllowed = true;
    ModalResult = mrCancel;
}

void TfmImgWizard::AskCancelCopy() {
    auto* page = dynamic_cast<TfriwcsProgress*>(FCurrentFrame);
    // Once cancelling has been agreed to, further clicks must not ask again while the copy is
    // winding down.
    if (!page || FCopyCancelled) return;
    if (Application()->MessageBox("Cancel Disk Copy?", WizardCaption(FMode), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    page->Cancel();
    FCopyCancelled = true;
    FCloseAllowed = true;
    ModalResult = mrCancel;
}

void TfmImgWizard::CopyMessagesProcessed() {
    // The window's own close button sets the result without asking: while
    // the copy runs that is the Cancel button.
    if (ModalResult != mrNone && !FCloseAllowed) {
        // Cleared before asking, so that answering No leaves the copy running with no result
        // pending. After Yes, AskCancelCopy sets mrCancel and FCloseAllowed, and the latter keeps
        // this branch from running again.
        ModalResult = mrNone;
        AskCancelCopy();
    }
}

void TfmImgWizard::CopyDiskNext() {
    switch (GetPage()) {
        case 0:
            FAdvancedMode = static_cast<TfriwcsWelcome*>(FCurrentFrame)->AdvModeCB->GetChecked();
            ShowDestinationPage();
            break;
        case 1: {
            auto* page = static_cast<TfriwcsDestination*>(FCurrentFrame);
            FFileName = page->FileNameEdit->GetText();
            FCompressionLevel = page->GetCompressionLevel();
            FMaxSliceSize = page->GetMaxSliceSize();
            if (FFileName.empty()) {
                Application()->MessageBox("Select Disk Image file name please.", WizardCaption(FMode),
                                          MB_OK | MB_ICONWARNING);
                return;
            }
            // Done after the test for an empty name, which could otherwise be hidden by the added
            // extension.
            FFileName = WithImageExtension(FFileName);
            if (FAdvancedMode) ShowDiskAreaPage();
            else ShowSummaryPage();
            break;
        }
        case 2: {
            auto* page = static_cast<TfriwcsDiskArea*>(FCurrentFrame);
            const int64_t first = page->StartSectorEdit->GetValue(), last = page->LastSectorEdit->GetValue();
            // Equal bounds are allowed and copy one sector. The fields are set only after this
            // test, so a refused range leaves the earlier one stored.
            if (first > last) {
                CopyError("The start sector must not be greater than the last sector.");
                return;
            }
            FFirstSector = first;
            FLastSector = last;
            ShowSummaryPage();
            break;
        }
        case 3:
            if (CopyCanStart()) RunCopy();
            break;
        case CopyDiskLastPage:
            // Read at the Finish click, while the page still exists; ImageWizardExecute fetches it
            // after the window has closed.
            FOpenAfter = static_cast<TfriwcsDone*>(FCurrentFrame)->CheckBox1->GetChecked();
            FCloseAllowed = true;
            ModalResult = mrOk;
            break;
        default: break;
    }
}

void TfmImgWizard::CopyDiskBack() {
    switch (GetPage()) {
        case 1:
            FFileName.clear();
            FCompressionLevel = 1;
            FMaxSliceSize = 0;
            // Start is used rather than ShowFrame(0) because the new welcome page needs its disk
            // label filled again.
            Start();
            static_cast<TfriwcsWelcome*>(FCurrentFrame)->AdvModeCB->SetChecked(FAdvancedMode);
            break;
        case 2: ShowDestinationPage(); break;
        case 3:
            if (FAdvancedMode) ShowDiskAreaPage();
            else ShowDestinationPage();
            break;
        default: break;
    }
}

void TfmImgWizard::ButtonNextClick(TComponent*) {
    // Tested here too, so that a direct call cannot leave a page whose Next button is off.
    if (!FCurrentFrame || !ButtonNext->GetEnabled()) return;
    if (FMode == iwmCopyDisk) CopyDiskNext();
    else if (FMode == iwmCorrectImage) CorrectImageNext();
    else OpenImageNext();
}

void TfmImgWizard::ButtonBackClick(TComponent*) {
    if (!FCurrentFrame || !ButtonBack->GetEnabled()) return;
    if (FMode == iwmCopyDisk) CopyDiskBack();
    else if (FMode == iwmCorrectImage) CorrectImageBack();
    else OpenImageBack();
}

void TfmImgWizard::ButtonCancelClick(TComponent*) {
    // During a copy the user is asked first, and AskCancelCopy sets the result. On other pages
    // Cancel closes at once, as FCloseAllowed suppresses the closing question.
    if (FMode == iwmCopyDisk && GetPage() == 4) {
        AskCancelCopy();
        return;
    }
    FCloseAllowed = true;
    ModalResult = mrCancel;
}

void TfmImgWizard::FormCloseQuery(TComponent*, bool& CanClose) {
    // The copy's page goes only once the copy returned: its callbacks run
    // on this window.
    if (auto* progress = dynamic_cast<TfriwcsProgress*>(FCurrentFrame); progress && progress->Running()) {
        CanClose = false;
        return;
    }
    // The running copy has been ruled out above, so page 4 here means that it has ended and no
    // question is needed.
    if (FCloseAllowed || OnLastPage() || (FMode == iwmCopyDisk && GetPage() == 4)) {
        CanClose = true;
        return;
    }
    CanClose = Application()->MessageBox("Close Wizard?", GetCaption(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// On the last page the work is done, so mrCancel from the close button becomes mrOk. The check box
// on the copy's last page is not read on this path, only by Finish.
void TfmImgWizard::FormClose(TComponent*, TCloseAction&) {
    // The window's own close button on the last page finishes the wizard.
    if (OnLastPage() && ModalResult == mrCancel && !FCloseAllowed) ModalResult = mrOk;
}

// Returns true when the wizard was finished. If Setup refuses, FileName and DiskImage keep the
// caller's values. FileName is set even after a cancel, so callers should look at the result
// first.
bool ImageWizardExecute(int32_t Mode, TDrives* Drives, const TItemID& ItemID, bool& OpenAfter,
                        std::string& FileName, TST_DiskImage*& DiskImage) {
    OpenAfter = false;
    auto wizard = std::make_unique<TfmImgWizard>(nullptr);
    if (!wizard->Setup(Mode, Drives, ItemID, DiskImage)) return false;
    wizard->Start();
    const bool ok = wizard->ShowModal() == mrOk;
    if (Mode == iwmCorrectImage) DiskImage = wizard->GetDiskImage();
    FileName = wizard->GetFileName();
    if (Mode == iwmCopyDisk) OpenAfter = ok && wizard->GetOpenAfter();
    return ok;
}

}  // namespace diskmere
