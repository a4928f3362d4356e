// The disk-image wizard's pages of copying a device into a new image
// (mode 1): welcome, the destination file, the region of the disk, the
// summary, the copy with its progress, and done.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "controls/TWAreaSelector.h"
#include "controls/TWPathLabel.h"
#include "controls/TwButton.h"
#include "diskmere/UfriwOpenPages.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/images/QnDiskImages.h"
#include "ui/ComboBox.h"
#include "ui/FileDialogs.h"
#include "ui/HTMLLabel.h"
#include "ui/Spin.h"
#include "ui/StdCtrls.h"

namespace diskmere {

// The filter of the image save dialog and of the slice save dialog.
constexpr const char* DiskImageSaveFilter = "Quillonade Disk Image (*.qni)|*.qni";
constexpr const char* DiskImageSliceFilter = "Quillonade Disk Image file(*.qnv)|*.qnv";
constexpr const char* DiskImageSliceExt = "qnv";

// The slice sizes the destination page offers, in the order of its list.
constexpr int64_t SliceSizes[] = {640000000, 1073737728, 2147475456, 4705989120};
// The entry of SplitCombo that shows Size (0 for any size it does not list).
int32_t SliceSizeIndex(int64_t Size);
// The compression level's name in the summary: "None", "Fastest", "Normal", "Maximum".
std::string CompressionLevelName(int32_t Level);
// Name with ".qni" appended unless it already ends so (in any case).
std::string WithImageExtension(const std::string& Name);
// The image name offered for a device: the home folder, the device name
// with every character but letters, digits, blank, "-", "_" and "." made
// "_", and ".qni".
std::string DefaultImageFileName(const std::string& DeviceName);

// What the summary page shows of a copy.
struct TCopySummary {
    std::string DiskName;
    int64_t DiskSize = 0;  // bytes
    int64_t FirstSector = 0, LastSector = 0;
    int64_t SectorSize = 512;
    std::string FileName;
    int32_t CompressionLevel = 1;
    int64_t MaxSliceSize = 0;
};
// The summary memo's lines.
std::vector<std::string> CopySummaryLines(const TCopySummary& S);

// Page 0.
class TfriwcsWelcome : public TfrImgBase {
public:
    explicit TfriwcsWelcome(TComponent* AOwner);
    THTMLLabel* SelectedDiskLabel;
    TCheckBox* AdvModeCB;
};

// Page 1: the image's main file and, in advanced mode, its settings.
class TfriwcsDestination : public TfrImgFileSelect {
public:
    explicit TfriwcsDestination(TComponent* AOwner);
    TLabel* HintLabel;
    TLabel* SettingsLabel;
    TCheckBox* CompressCB;
    TComboBox* CompressCombo;
    TCheckBox* SplitCB;
    TComboBox* SplitCombo;
    TSaveDialog* SaveDialog;

    void SetAdvanced(bool Advanced);
    // 0 unchecks CompressCB; 1, 2, 3 select the list's entries.
    void SetCompressionLevel(int32_t Level);
    int32_t GetCompressionLevel() const;
    // 0 unchecks SplitCB; a listed size selects its entry, any other the first.
    void SetMaxSliceSize(int64_t Size);
    int64_t GetMaxSliceSize() const;
    void SaveButtonClick(TComponent* Sender);
};

// Page 2: the region of the source disk.
class TfriwcsDiskArea : public TfrImgBase {
public:
    explicit TfriwcsDiskArea(TComponent* AOwner);
    TLabel* DiskLabel;
    TLabel* SelectedSizeLabel;
    TLabel* ZeroLabel;
    TLabel* LastSectorLabel;
    TTwButtonStyle* AreaSelectorStyle;
    TTwAreaSelector* AreaSelector;
    TLabel* StartSectorLabel;
    TSpinEdit64* StartSectorEdit;
    TLabel* LastSectorCaption;
    TSpinEdit64* LastSectorEdit;

    // Shows the disk Index of Drives with First .. Last selected.
    void Init(TDrives* Drives, int32_t Index, int64_t Last, int64_t First);

private:
    void AreaChanged(TComponent* Sender);
    void EditChanged(TComponent* Sender);
    void ShowSelectedSize();
    int64_t FSectorSize = 512;
    bool FUpdating = false;
};

// Page 3.
class TfriwcsSummary : public TfrImgBase {
public:
    explicit TfriwcsSummary(TComponent* AOwner);
    TMemo* SummaryMemo;
    TLabel* ReadyLabel;
};

// Page 4: the copy runs here.
class TfriwcsProgress : public TfrImgBase {
public:
    explicit TfriwcsProgress(TComponent* AOwner);
    TLabel* HintLabel;
    TLabel* CurrentFileLabel;
    TTwPathLabel* FileLabel;
    TTwAreaSelector* ProgressBar;
    TLabel* TimeLeftLabel;
    TLabel* DiskFreeSpaceLabel;
    TTWButtonsReset* ButtonsReset;
    TSaveDialog* SaveDialog;

    // Copies First .. Last of the item ItemID into the image FileName
    // (which the user may change when a file cannot be made).
    TCopyDiskResult Run(TDrives& Drives, const TItemID& ItemID, const std::string& DiskName,
                        std::string& FileName, int32_t CompressionLevel, int64_t FirstSector, int64_t LastSector,
                        int64_t MaxSliceSize);
    // The copy stops at its next progress call.
    void Cancel() { FCancelled = true; }
    bool Running() const { return FRunning; }
    // Told after every processing of the pending messages during the copy.
    std::function<void()> OnMessagesProcessed;

    // The writer's callbacks.
    void Progress(const std::string& FileName, bool& Cancel, int64_t Done, int64_t Total);
    void FileCreateError(std::string& FileName, TDiskCopyErrorAction& Action);
    void NotEnoughFreeSpace(std::string& FileName, TDiskCopyErrorAction& Action);

private:
    // Asks Question; OK lets the user pick another slice name.
    void AskForAnotherFile(const std::string& Question, std::string& FileName, TDiskCopyErrorAction& Action);
    bool FCancelled = false;
    bool FRunning = false;
    bool FHandledOnce = false;
    uint32_t FStartTick = 0;
    uint32_t FLastTick = 0;
};

// Page 5.
class TfriwcsDone : public TfrImgBase {
public:
    explicit TfriwcsDone(TComponent* AOwner);
    TLabel* FileNameLabel;
    TEdit* FileNameEdit;
    TCheckBox* CheckBox1;
};

}  // namespace diskmere
