// The partitions page: the candidates the partition search reconstructed,
// checked where they may hold the user's data, with their per-candidate
// options in the list, the checked ones laid out on the disk, and the ways
// on (build the file trees of the checked candidates) and back (the devices
// list). Everything the page changes is written into the candidates of the
// engine tree, which the session worker reads when it goes on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controls/TwButton.h"
#include "controls/TwButtonStyle.h"
#include "controls/TwGradientBox.h"
#include "diskmere/QnDiskLayout.h"
#include "diskmere/UfrBaseFrame.h"
#include "ui/ExtCtrls.h"
#include "ui/ImgList.h"
#include "ui/PropertyGrid.h"
#include "ui/Splitter.h"
#include "ui/StdCtrls.h"
#include "ui/VirtualTrees.h"

class TDrives;
class TEngine;
class TPartitions;
class TQnClient;
class TSR_Partition;

namespace diskmere {

// ---- what the page shows of a candidate ----

// Sectors as bytes; a product past 64 bits (a stored tree may hold any
// sector size) is the largest size instead of a wrapped one.
int64_t SectorsBytes(uint64_t Sectors, uint32_t BytesPerSector);

// "RAW", "NTFS", the HFS kind, the FAT kind, or "Unknown", tested in that
// order (a RAW candidate is also an NTFS one).
std::string PartitionFileSystemText(const TSR_Partition& Partition);
// The text of a list cell; BytesPerSector sizes the volume.
std::string PartitionCellText(const TSR_Partition& Partition, TColumnIndex Column, uint32_t BytesPerSector);
// The colour of a cell's text: the focused node's white while the list has
// the focus; the first column by the candidate's layer; black elsewhere.
TColor PartitionTextColor(const TSR_Partition& Partition, TColumnIndex Column, bool FocusedNode, bool ListFocused);
// The header face of the candidate's layout item.
uint8_t PartitionLayoutKind(const TSR_Partition& Partition);
// The lines of the candidate's layout item below its caption.
std::string PartitionLayoutHint(const TSR_Partition& Partition, uint32_t BytesPerSector);
// The picture of the layout's gutter, in the shared disk pictures, for the
// scanned device Index.
int32_t PartitionsLayoutImageIndex(const TDrives& Drives, int32_t Index);

// ---- the options cell ----

enum TPartitionOption { poFirstFAT, poSecondFAT, poMFTOnly, poCatalogOnly };

// A square of the cell's height at the cell's left: Cell's left edge moves
// past it, and the answer is the square shrunk by a fifth of its side.
TRect OptionCheckBoxRect(TRect& Cell);

struct TPartitionOptionBox {
    TPartitionOption Option = poFirstFAT;
    TRect Box;        // the check box
    TRect LabelRect;  // where its label is drawn
    std::string Label;
    bool Checked = false;
};

// The option boxes of the candidate's options cell, from the left;
// FAT1Width is the text width of "FAT1" in the list's font.
std::vector<TPartitionOptionBox> PartitionOptionBoxes(const TSR_Partition& Partition, TRect Cell, int32_t FAT1Width);
// The option whose box holds the point, edges included; false for none.
bool PartitionOptionAt(const std::vector<TPartitionOptionBox>& Boxes, TPoint P, TPartitionOption& Option);
// Switches the option over on the candidate.
void TogglePartitionOption(TSR_Partition& Partition, TPartitionOption Option);

// ---- the page ----

class TfrPartitions : public TfrBaseFrame {
public:
    explicit TfrPartitions(TComponent* AOwner);
    ~TfrPartitions() override;

    TPanel* RightPanel;
    TLabel* TopHintLabel;
    TTwButton* ProcessButton;
    TTwButton* BackButton;
    TTwButton* OptionsButton;
    TPanel* BottomPanel;
    TLabel* PartitionsLayoutLabel;
    TQnDiskLayout* PartitionsLayout;
    TVirtualStringTree* PartitionsList;
    TTwSpeedButton* CollapseButton;
    TSplitter* AdvPanelSplitter;
    TPanel* AdvPanel;
    TTwGradientBox* AdvHeader;
    TLabel* AdvHeaderLabel;
    TJvInspector* JvInspector;
    TTwButton* ResetSettingsButton;
    TTimer* CollapseTimer;

    // The page's own styles and pictures.
    TTwButtonStyle* LayoutStyle;
    TTwButtonStyle* LayoutHeaders;
    TTwButtonStyle* TwButtonStyle2;
    TImageList* SmallPrtImageList;  // 16 x 16: a partition, and on the focused selection
    TImageList* CollapseImageList;  // 5 x 7: open and close arrows

    // Binds the page to the session; the client must outlive the page.
    void AttachClient(TQnClient* Client);
    // Both arguments are passed over: the engine is the client's.
    void EngineAvailable(int32_t JobPosition, TEngine* Engine) override;
    void EngineNotAvailable() override;

    int32_t GetSelectedCount() const { return FSelectedCount; }
    int32_t GetMaxSelected() const { return FMaxSelected; }
    uint64_t GetDiskSectors() const { return FDiskSectors; }
    uint32_t GetBytesPerSector() const { return FBytesPerSector; }
    uint8_t GetAdvPanelState() const { return FAdvPanelState; }
    int32_t GetAdvPanelWidth() const { return FAdvPanelWidth; }
    TSR_Partition* GetShownPartition() const { return FShownPartition; }
    // The candidate of a list node.
    TSR_Partition* NodePartition(TVirtualNode* Node) const;
    // The options of a node's cell as they are painted and clicked.
    std::vector<TPartitionOptionBox> NodeOptionBoxes(TVirtualNode* Node) const;

    // Keeps the selection and the candidates' options across the
    // recomputation of their parameters; without KeepOptions the options
    // become the defaults again.
    void FillPartitionsList();
    void FillPartitionsList(bool KeepOptions);
    void RefreshLayout();
    // Empties the inspector for nil.
    void ShowPartitionProperties(TSR_Partition* Partition);
    // The panel's animation, each only from the states it reverses.
    void OpenAdvancedPanel();
    void CloseAdvancedPanel();
    uint32_t GetAdvPanelStart() const { return FAdvPanelStart; }

    // The inspector's edits: after an option (the list repainted), before
    // a new clusters count (refused with the reason while the sizing options
    // fix the count, and when it is no whole number) and after it (the list
    // and the layout follow).
    void PartitionOptionChanged();
    void ValidateTotalClusters(std::string& NewValue, bool& Allow);
    void TotalClustersChanged();

    void RightPanelResize(TComponent* Sender);
    void RightPanelConstrainedResize(TComponent* Sender, int32_t& MinWidth, int32_t& MinHeight, int32_t& MaxWidth,
                                     int32_t& MaxHeight);
    void BottomPanelResize(TComponent* Sender);
    void PartitionsListGetText(TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column,
                               TVSTTextType TextType, std::string& CellText);
    void PartitionsListPaintText(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, TVirtualNode* Node,
                                 TColumnIndex Column, TVSTTextType TextType);
    void PartitionsListGetImageIndex(TBaseVirtualTree* Sender, TVirtualNode* Node, TVTImageKind Kind,
                                     TColumnIndex Column, bool& Ghosted, int32_t& ImageIndex);
    void PartitionsListChecking(TBaseVirtualTree* Sender, TVirtualNode* Node, TCheckState& NewState, bool& Allowed);
    void PartitionsListAfterCellPaint(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, TVirtualNode* Node,
                                      TColumnIndex Column, const TRect& CellRect);
    void PartitionsListMouseDown(TComponent* Sender, TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y);
    void PartitionsListFocusChanged(TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column);
    void CollapseTimerTimer(TComponent* Sender);
    void CollapseButtonClick(TComponent* Sender);
    void AdvPanelSplitterCanResize(TComponent* Sender, int32_t& NewSize, bool& Accept);
    void AdvHeaderPaint(TComponent* Sender);
    void ResetSettingsButtonClick(TComponent* Sender);
    void OptionsButtonClick(TComponent* Sender);
    void BackButtonClick(TComponent* Sender);
    void ProcessButtonClick(TComponent* Sender);

private:
    void SetButtonsEnabled(bool Value);
    TPartitions* Partitions() const;
    // The cell of a node's column in the list's client coordinates.
    TRect CellRectOf(TVirtualNode* Node, TColumnIndex Column) const;
    int32_t FAT1Width(TCanvas& Canvas) const;
    void AttachChecking();
    // The candidate's category and rows.
    void AddPartitionCategory(TSR_Partition& Partition);
    // The focused node's candidate, or null.
    TSR_Partition* FocusedPartition() const;

    TQnClient* FClient = nullptr;
    int32_t FSelectedCount = 0;
    int32_t FMaxSelected = 6;
    uint64_t FDiskSectors = 0;
    uint32_t FBytesPerSector = 0;
    uint8_t FAdvPanelState = 3;  // 0 open, 1 opening, 2 closing, 3 closed
    uint32_t FAdvPanelStart = 0;
    int32_t FAdvPanelWidth = 0;
    TSR_Partition* FShownPartition = nullptr;
};

}  // namespace diskmere
