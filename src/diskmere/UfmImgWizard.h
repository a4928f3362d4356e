// The disk-image wizard: one modal window that opens an image and adds it
// to the device list (mode 0), copies a device into a new image (mode 1) or
// corrects an image the engine could not open (mode 2), each mode a fixed
// sequence of pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controls/TwButton.h"
#include "diskmere/UfrImgBase.h"
#include "engine/drives/QnDrivesInterface.h"
#include "modulecommon/template/UfmBaseDlg.h"
#include "ui/ExtCtrls.h"

namespace diskmere {

enum TImgWizardMode : int32_t { iwmOpenImage = 0, iwmCopyDisk = 1, iwmCorrectImage = 2 };

// The last page of modes 0 and 2.
constexpr int32_t OpenImageLastPage = 3;

// What the wizard's buttons show on a page.
struct TWizardButtons {
    bool Back = false;
    bool Next = false;
    bool Cancel = false;
    std::string NextCaption;
    bool operator==(const TWizardButtons&) const = default;
};
// The buttons of modes 0 and 2 on Page; Openable: the slices page may go on.
TWizardButtons OpenImageButtons(int32_t Page, bool Openable);
// The last page of copying a device.
constexpr int32_t CopyDiskLastPage = 5;
// The buttons of mode 1 on Page.
TWizardButtons CopyDiskButtons(int32_t Page);

// The window captions of the modes.
std::string WizardCaption(int32_t Mode);

// What a name the user gave turns out to be.
enum TImageFileKind {
    ifkNotAnImage,       // no reader lists it: "Cannot open file ..."
    ifkOpens,            // it opens with its list
    ifkBrokenOwnImage,   // the system's own image that does not open: the slices page
    ifkBrokenOtherImage  // another reader's image that does not open
};
// Finds the reader of the image FileName and its list of files, and tries
// to open it (closing it again). A file the own reader cannot list that is
// not named ".qni" is taken as a plain sector dump: FileName then becomes
// the raw reader's name of it. Never raises.
TImageFileKind ExamineImageFile(std::string& FileName, bool IgnoreIntegrityErrors, std::vector<std::string>& List);

class TfmImgWizard : public TfmBaseDlg {
public:
    explicit TfmImgWizard(TComponent* AOwner);
    ~TfmImgWizard() override;

    TPanel* BottomPanel;
    TBevel* BottomLine;
    TTwButton* ButtonBack;
    TTwButton* ButtonNext;
    TTwButton* ButtonCancel;
    TPanel* FramesPanel;

    // Sets the wizard up for Mode; False when it cannot run.
    bool Setup(int32_t Mode, TDrives* Drives, const TItemID& ItemID, TST_DiskImage* DiskImage);
    // The caption of the mode and its first page.
    void Start();

    int32_t GetMode() const { return FMode; }
    int32_t GetPage() const { return FPage[FMode]; }
    TfrImgBase* GetCurrentFrame() const { return FCurrentFrame; }
    const std::string& GetFileName() const { return FFileName; }
    // The image being corrected (mode 2); null once the user removed it.
    TST_DiskImage* GetDiskImage() const { return FDiskImage; }
    // Mode 1: what the pages hold so far.
    bool GetAdvancedMode() const { return FAdvancedMode; }
    int32_t GetCompressionLevel() const { return FCompressionLevel; }
    int64_t GetMaxSliceSize() const { return FMaxSliceSize; }
    int64_t GetFirstSector() const { return FFirstSector; }
    int64_t GetLastSector() const { return FLastSector; }
    bool GetOpenAfter() const { return FOpenAfter; }
    bool GetCopyCancelled() const { return FCopyCancelled; }

    void ButtonBackClick(TComponent* Sender);
    void ButtonNextClick(TComponent* Sender);
    void ButtonCancelClick(TComponent* Sender);
    void FormCloseQuery(TComponent* Sender, bool& CanClose);
    void FormClose(TComponent* Sender, TCloseAction& Action);

protected:
    // The fields of copying a device (mode 1).
    int32_t FSourceIndex = -1;
    TItemID FItemID;
    bool FAdvancedMode = false;
    int32_t FCompressionLevel = 1;  // 0 none, 1 fastest, 2 normal, 3 maximum
    int64_t FMaxSliceSize = 0;      // bytes, 0: no splitting
    int64_t FFirstSector = 0;
    int64_t FLastSector = 0;
    bool FOpenAfter = false;
    bool FCopyCancelled = false;

private:
    void ShowFrame(int32_t Page);
    TfrImgBase* CreateFrame(int32_t Mode, int32_t Page);
    void UpdateButtons();
    bool OnLastPage() const;
    // Shows the error FileName gave, with the mode's caption.
    void CannotOpen(const std::string& FileName);
    // Writes the slices page's list into the image; false (with the message
    // shown) when the main file cannot be written.
    bool WriteSlicesList();
    void OpenImageNext();
    void OpenImageBack();
    void CorrectImageNext();
    void CorrectImageBack();
    void CopyDiskNext();
    void CopyDiskBack();
    // Shows page 1, 2 or 3 of mode 1 filled from the fields.
    void ShowDestinationPage();
    void ShowDiskAreaPage();
    void ShowSummaryPage();
    // Page 3's checks of the region and the destination; false with the message shown.
    bool CopyCanStart();
    void RunCopy();
    // "Cancel Disk Copy?": Yes stops the copy and closes the wizard once it returned.
    void AskCancelCopy();
    // Called from the copy's progress after the messages were processed.
    void CopyMessagesProcessed();
    void CopyError(const std::string& Text);
    // Page 1 of modes 0 and 2: the name of the edit examined, the next page shown.
    void ExamineTypedFile(bool IgnoreIntegrityErrors);

    int32_t FMode = iwmOpenImage;
    TDrives* FDrives = nullptr;
    TST_DiskImage* FDiskImage = nullptr;
    int32_t FPage[3] = {0, 0, 0};
    TfrImgBase* FCurrentFrame = nullptr;
    std::string FFileName;
    std::vector<std::string> FSlicesList;
    // The wizard closes without the question (Cancel, Finish).
    bool FCloseAllowed = false;
};

// Runs the wizard modally in Mode over Drives: the source ItemID for mode 1,
// the image DiskImage for mode 2 (null afterwards when the user removed it).
// True when it closed with OK; mode 1 also gives the image's FileName and
// whether to open it afterwards.
bool ImageWizardExecute(int32_t Mode, TDrives* Drives, const TItemID& ItemID, bool& OpenAfter,
                        std::string& FileName, TST_DiskImage*& DiskImage);

}  // namespace diskmere
