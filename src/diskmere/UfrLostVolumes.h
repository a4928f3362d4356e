// The lost partitions page: the lost volumes the quick search added to the
// drive tree, with the two ways on (scan one volume quickly, or the whole
// source disk sector by sector), the advanced settings and the way back to
// the devices list. The unit also gives the default set of file-type
// recognisers every scan started from the module uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controls/TwButton.h"
#include "diskmere/UfrBaseFrame.h"
#include "engine/recognizers/QnRawRecovery.h"
#include "ui/ExtCtrls.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"
#include "ui/VirtualTrees.h"

class TDrives;
class TEngine;
class TQnClient;

namespace diskmere {

// The default recognisers: every one of Registered, in its order, except
// the MP3 recogniser (and recognisers derived from it).
void DefaultRawCheckersOf(const TRawFilesCheckersArray& Registered, TRawFilesCheckersArray& Checkers);
// Checkers := the default recognisers of the engine's registration.
void GetDefaultRawCheckers(TRawFilesCheckersArray& Checkers);

// One row of the list.
struct TLostVolumeNode {
    std::string Caption;   // the device's display name
    std::string Capacity;  // its formatted size
    int32_t Index = -1;    // its position in the device index
};

// One row per lost volume of the device index, in index order.
std::vector<TLostVolumeNode> LostVolumeRows(const TDrives& Drives);
// The device index of the disk a lost volume was found on; -1 when the disk
// is not in the drive tree now, or Index names no lost volume.
int32_t LostVolumeDisk(const TDrives& Drives, int32_t Index);
// The disk the lost volumes were found on: SearchedDisk (the item the
// session scanned last: the disk searched, or after a scan of one lost
// volume that volume, which stands for its disk) when it is known, else the
// disk of the last lost volume listed; -1 when that disk is not in the
// drive tree.
int32_t LostVolumesSourceDisk(const TDrives& Drives, int32_t SearchedDisk);
// The page's title for SourceDisk.
std::string LostVolumesTitle(const TDrives& Drives, int32_t SourceDisk);

class TfrLostVolumes : public TfrBaseFrame {
public:
    explicit TfrLostVolumes(TComponent* AOwner);
    ~TfrLostVolumes() override;

    TLabel* MainTopLabel;
    TVirtualStringTree* DrivesList;
    TPanel* RightPanel;
    TLabel* TopHintLabel;
    TTwButton* ScanButton;
    TLabel* Label1;
    TTwButton* FullScanButton;
    TTwButton* OptionsButton;
    TTwButton* BackButton;
    TPopupMenu* PopupMenu;
    TMenuItem* MShowFiles;
    TMenuItem* N1;
    TMenuItem* MProperties;

    // Binds the page to the session; the client must outlive the page.
    void AttachClient(TQnClient* Client);
    void EngineAvailable(int32_t JobPosition, TEngine* Engine) override;
    void EngineNotAvailable() override;

    int32_t GetSourceDisk() const { return FSourceDisk; }
    TEngine* GetEngine() const { return FEngine; }

    void FrameResize(TComponent* Sender);
    void RightPanelResize(TComponent* Sender);
    void DrivesListGetText(TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column, TVSTTextType TextType,
                           std::string& CellText);
    void DrivesListPaintText(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, TVirtualNode* Node, TColumnIndex Column,
                             TVSTTextType TextType);
    void DrivesListGetImageIndex(TBaseVirtualTree* Sender, TVirtualNode* Node, TVTImageKind Kind, TColumnIndex Column,
                                 bool& Ghosted, int32_t& ImageIndex);
    void DrivesListFreeNode(TBaseVirtualTree* Sender, TVirtualNode* Node);
    void DrivesListDblClick(TComponent* Sender);
    void ScanButtonClick(TComponent* Sender);
    void FullScanButtonClick(TComponent* Sender);
    void BackButtonClick(TComponent* Sender);
    void OptionsButtonClick(TComponent* Sender);
    void PopupMenuPopup(TComponent* Sender);
    void MShowFilesClick(TComponent* Sender);
    void MPropertiesClick(TComponent* Sender);

private:
    void SetButtonsEnabled(bool Value);
    // The focused node's row, or null.
    const TLostVolumeNode* FocusedVolume() const;

    TQnClient* FClient = nullptr;
    TEngine* FEngine = nullptr;
    int32_t FSourceDisk = -1;
};

}  // namespace diskmere
