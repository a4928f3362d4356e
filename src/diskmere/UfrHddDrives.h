// The drives page: the devices of the session's drive tree, listed as the
// recovery mode wants them, the previous session offered for continuation,
// the disk images managed, and the start of a scan once the user picked a
// device and the scan type.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "controls/TwButton.h"
#include "engine/base/QnEngineAdapters.h"
#include "engine/recognizers/QnRawRecovery.h"
#include "session/QnClient.h"
#include "diskmere/UfrBaseFrame.h"
#include "ui/ExtCtrls.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"
#include "ui/VirtualTrees.h"

class TEngine;
class TStaticLeaf;

namespace diskmere {

// One row of the list. DriveIndex is the position in the drive tree, -1 for
// the previous-session row (which has no Item).
struct TDriveRow {
    std::string Name;
    std::string Capacity;
    std::string Information;
    int32_t ImageIndex = 0;
    int32_t DriveIndex = -1;
    TStaticLeaf* Item = nullptr;
};

// What a scan started from the page asks for in a recovery mode (client
// kind): the scan, the file-system adapters, the raw-file recognisers, and
// whether recovery of raw files is forced on the session's engine.
struct TScanChoice {
    TQnClientScanCase ScanCase = scLostVolumesScan;
    TFSAdaptersList Adapters;
    TRawFilesCheckersArray Checkers;
    bool ForceRAWRecovery = false;
};
TScanChoice ScanChoiceOf(int32_t ClientKind);

// The row heights of the list: the default, and the space kept around the
// wrapped information text.
constexpr int32_t DriveRowHeight = 48;
constexpr int32_t DriveInfoInset = 2;

class TfrHddDrives : public TfrBaseFrame {
public:
    explicit TfrHddDrives(TComponent* AOwner);
    ~TfrHddDrives() override;

    TLabel* MainTopLabel;
    TPanel* RightPanel;
    TLabel* TopHintLabel;
    TTwButton* StartButton;
    TTwButton* RefreshButton;
    TTwButton* OptionsButton;
    TTwButton* CopyDiskButton;
    TTwButton* OpenImageButton;
    TTwButton* RemoveButton;
    TVirtualStringTree* DrivesList;
    TPopupMenu* PopupMenu;
    TMenuItem* MStart;
    TMenuItem* MRemove;
    TMenuItem* MSeparator;
    TMenuItem* MProperties;

    // Continues the previous recovery; set by the main window.
    std::function<void()> OnContinuePrevious;

    // Keeps the client and the name of the last-session file (inside the
    // module folder) and sets the page up for the client's recovery mode.
    void AttachClient(TQnClient* Client, const std::string& LastSessionFileName);
    const std::string& GetLastSessionFileName() const { return FLastSessionFileName; }
    TQnClient* GetClient() const { return FClient; }
    TEngine* GetEngine() const { return FEngine; }

    void EngineAvailable(int32_t JobPosition, TEngine* Engine) override;
    void EngineNotAvailable() override;

    void StartButtonClick(TComponent* Sender);
    void RefreshButtonClick(TComponent* Sender);
    void OptionsButtonClick(TComponent* Sender);
    void RemoveButtonClick(TComponent* Sender);
    // The disk-image wizard adds an image: the worker lists the devices again.
    void OpenImageButtonClick(TComponent* Sender);
    // The disk-image wizard copies the focused device into a new image;
    // asked to, it is added to the list and the worker lists the devices again.
    void CopyDiskButtonClick(TComponent* Sender);
    void DrivesListFocusChanged(TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column);
    void DrivesListGetText(TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column, TVSTTextType TextType,
                           std::string& CellText);
    void DrivesListGetImageIndex(TBaseVirtualTree* Sender, TVirtualNode* Node, TVTImageKind Kind,
                                 TColumnIndex Column, bool& Ghosted, int32_t& ImageIndex);
    void DrivesListPaintText(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, TVirtualNode* Node,
                             TColumnIndex Column, TVSTTextType TextType);
    void DrivesListAfterCellPaint(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, TVirtualNode* Node,
                                  TColumnIndex Column, const TRect& CellRect);
    void DrivesListFreeNode(TBaseVirtualTree* Sender, TVirtualNode* Node);
    void DrivesListColumnResize(TVTHeader* Sender, TColumnIndex Column);
    void DrivesListDblClick(TComponent* Sender);
    void PopupMenuPopup(TComponent* Sender);
    void MStartClick(TComponent* Sender);
    void MRemoveClick(TComponent* Sender);
    void MPropertiesClick(TComponent* Sender);
    void FrameResize(TComponent* Sender);

    // The row record of a node of the list.
    TDriveRow* Row(TVirtualNode* Node) const { return DrivesList->GetNodeData<TDriveRow>(Node); }
    // The full path of the last-session file.
    std::string LastSessionPath() const;

private:
    void FillDeviceRows();
    TVirtualNode* AddDiskRow(int32_t Index, int32_t Image);
    TVirtualNode* AddVolumeRow(int32_t Index, int32_t Image, TVirtualNode* Parent);
    TVirtualNode* FindRow(int32_t DriveIndex) const;
    void UpdateRowHeights();
    bool PreviousSessionFocused() const;

    // False once the page is gone: a handler that ran a modal loop (in which
    // the window may have replaced and freed the page) looks at it first.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    bool Gone(const std::shared_ptr<bool>& Alive) const { return !*Alive || GetReleased(); }
    TQnClient* FClient = nullptr;
    TEngine* FEngine = nullptr;
    std::string FLastSessionFileName;
};

}  // namespace diskmere
