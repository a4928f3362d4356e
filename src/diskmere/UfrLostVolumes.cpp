/*
 * Lists the lost volumes of the session's drive tree and starts the next scan from them: a quick
 * scan of one volume, or a whole scan of their disk. Free functions turn the tree into rows, a
 * source disk and a title; the page calls them when an engine arrives and keeps the disk in
 * FSourceDisk for the full scan. Rows hold positions in that tree, so the list is emptied when the
 * engine goes. AttachClient must come before EngineAvailable for the session's selected disk to
 * count.
 */
#include "diskmere/UfrLostVolumes.h"

#include <algorithm>
#include <limits>

#include "diskmere/UdmCommon.h"
#include "diskmere/UfmDiskProperties.h"
#include "diskmere/UfmOptionsDlg.h"
#include "engine/QnEngine.h"
#include "engine/base/QnUtils.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/hfsadapter/QnHFSAdapter.h"
#include "engine/recognizers/RMP3.h"
#include "session/QnClient.h"
#include "ui/Dialogs.h"

namespace diskmere {

namespace {

constexpr const char* DesignTitle = "The following lost partitions were found during the quick scan on disk";
// The plural text is the heading over the list; the singular one below is for the message boxes.
constexpr const char* SourceDisksNotFound =
    "Source disk for the following lost partitions is not found, make sure it is still exists in the system.";
constexpr const char* SourceDiskNotFound =
    "Source disk for the following lost partition is not found, make sure it is still exists in the system.";
constexpr const char* SelectLostPartition = "Select lost partition please.";

// Selection colours of the list (BGR).
constexpr TColor FocusedSelection = 10646870;
constexpr TColor UnfocusedSelection = 15325647;

// Used for the first placement only; FrameResize later keeps whatever width the panel has.
constexpr int32_t PanelWidth = 184;

// Null covers both a position of another item type and an item of another class, so callers need a
// single test.
const TSL_SimpleVolume* LostVolumeAt(const TDrives& Drives, int32_t Index) {
    if (Drives.GetItemType(Index) != INDEX_LOST_VOLUME) return nullptr;
    return dynamic_cast<const TSL_SimpleVolume*>(Drives.GetItem(Index));
}

void ShowBox(TApplication* Facade, const std::string& Text, uint32_t Icon) {
    Facade->MessageBox(Text, Facade->Title, MB_OK | Icon);
}

}  // namespace

// ---- the default recognisers ----

void DefaultRawCheckersOf(const TRawFilesCheckersArray& Registered, TRawFilesCheckersArray& Checkers) {
    // The result is emptied first, so Registered and Checkers must not be the same array. The cast
    // also drops classes derived from TMP3Checker; the remaining pointers are copied in their
    // registered order.
    Checkers.clear();
    for (TRawFileChecker* checker : Registered)
        if (dynamic_cast<TMP3Checker*>(checker) == nullptr) Checkers.push_back(checker);
}

void GetDefaultRawCheckers(TRawFilesCheckersArray& Checkers) { DefaultRawCheckersOf(RawFileCheckers(), Checkers); }

// ---- what the page shows ----

std::vector<TLostVolumeNode> LostVolumeRows(const TDrives& Drives) {
    std::vector<TLostVolumeNode> rows;
    for (int32_t i = 0; i < Drives.GetCount(); ++i) {
        if (Drives.GetItemType(i) != INDEX_LOST_VOLUME) continue;
        // Counts from a stored tree may be anything: a size past 64 bits
        // shows as the largest one instead of wrapping.
        int64_t bytes = 0;
        // The builtin stores the product and returns true if it did not fit: 2048 sectors of 512
        // bytes give 1048576, while 2^60 sectors of 512 would need 2^69.
        if (__builtin_mul_overflow(Drives.GetSectorsCount(i), int64_t{Drives.GetSectorSize(i)}, &bytes))
            bytes = std::numeric_limits<int64_t>::max();
        // The third value is the position in the drive tree, not the row number: with two disks at
        // 0 and 1 and a lost volume at 2, the first row carries 2. Scans and properties are asked
        // for by this number.
        rows.push_back({Drives.GetFriendlyName(i), FormatByteSize(bytes), i});
    }
    return rows;
}

// Returns the tree position of the disk a lost volume lies on, or -1 if the item is no lost
// volume, has no disk assigned, or names a disk that the tree does not hold.
int32_t LostVolumeDisk(const TDrives& Drives, int32_t Index) {
    const TSL_SimpleVolume* volume = LostVolumeAt(Drives, Index);
    if (volume == nullptr || !volume->DiskAssigned) return -1;
    // The volume's record may outlive its disk, so the stored index counts only while the tree has
    // an item there.
    return Drives.GetItem(volume->DiskIndex) != nullptr ? volume->DiskIndex : -1;
}

// Picks the disk for the title and the full scan. A SearchedDisk of 0 or more is the session's
// answer and is final, even if it leads to -1; a negative one makes the volumes themselves decide.
int32_t LostVolumesSourceDisk(const TDrives& Drives, int32_t SearchedDisk) {
    if (SearchedDisk >= 0) {
        // Back here from a scan of one lost volume, the session names that
        // volume: its disk is the one searched.
        if (Drives.GetItemType(SearchedDisk) == INDEX_LOST_VOLUME) return LostVolumeDisk(Drives, SearchedDisk);
        return Drives.GetItem(SearchedDisk) != nullptr ? SearchedDisk : -1;
    }
    // Stays -1 for a tree without lost volumes.
    int32_t disk = -1;
    for (int32_t i = 0; i < Drives.GetCount(); ++i)
        if (Drives.GetItemType(i) == INDEX_LOST_VOLUME) disk = LostVolumeDisk(Drives, i);
    return disk;
}

std::string LostVolumesTitle(const TDrives& Drives, int32_t SourceDisk) {
    // Position 0 is a valid disk, so only negative values mean that none was found.
    if (SourceDisk < 0) return SourceDisksNotFound;
    return std::string(DesignTitle) + " \"" + Drives.GetFriendlyName(SourceDisk) + "\"";
}

// ---- the page ----

TfrLostVolumes::TfrLostVolumes(TComponent* AOwner) : TfrBaseFrame(AOwner) {
    SetBounds(0, 0, 584, 403);
    TdmCommon* common = dmCommon();
    // Multiplied before dividing, since 8 / 96 alone would be 0 in integers: 96 pixels per inch
    // give 8, 144 give 12.
    const int32_t margin = Screen()->PixelsPerInch * 8 / 96;

    MainTopLabel = new TLabel(this);
    MainTopLabel->SetBounds(margin, margin, 584 - PanelWidth - 2 * margin, 13);
    TFont bold = GetFont();
    bold.Style = fsBold;
    MainTopLabel->SetFont(bold);
    MainTopLabel->SetTransparent(true);
    MainTopLabel->SetWordWrap(true);
    MainTopLabel->SetCaption(DesignTitle);
    MainTopLabel->SetParent(this);

    PopupMenu = new TPopupMenu(this);
    MShowFiles = new TMenuItem(this);
    MShowFiles->Caption = "Show Files";
    MShowFiles->Default = true;
    MShowFiles->OnClick = [this](TComponent* Sender) { MShowFilesClick(Sender); };
    N1 = new TMenuItem(this);
    N1->Caption = "-";
    MProperties = new TMenuItem(this);
    MProperties->Caption = "Properties";
    MProperties->OnClick = [this](TComponent* Sender) { MPropertiesClick(Sender); };
    for (TMenuItem* item : {MShowFiles, N1, MProperties}) PopupMenu->GetItems()->Add(item);
    PopupMenu->OnPopup = [this](TComponent* Sender) { PopupMenuPopup(Sender); };

    DrivesList = new TVirtualStringTree(this);
    DrivesList->SetBounds(margin, 2 * margin + 13, 584 - PanelWidth - margin, 403 - 2 * margin - 13);
    // Must name the type that every GetNodeData call on this list uses, and be set before the
    // first row is added.
    DrivesList->SetNodeDataType<TLostVolumeNode>();
    DrivesList->DefaultNodeHeight = 48;
    DrivesList->Images = common ? common->HddImageList : nullptr;
    DrivesList->PopupMenu = PopupMenu;
    DrivesList->TabStop = true;
    DrivesList->TreeOptions.PaintOptions = toHideFocusRect;
    DrivesList->TreeOptions.SelectionOptions = toFullRowSelect | toRightClickSelect | toDisableRubberBand;
    DrivesList->TreeOptions.MiscOptions = toReportMode;
    DrivesList->Colors.FocusedSelectionColor = FocusedSelection;
    DrivesList->Colors.FocusedSelectionBorderColor = FocusedSelection;
    DrivesList->Colors.UnfocusedSelectionColor = UnfocusedSelection;
    DrivesList->Colors.UnfocusedSelectionBorderColor = UnfocusedSelection;
    // With hoOwnerDraw the tree calls the two header handlers assigned below; without it the
    // header would be drawn in the standard way.
    DrivesList->Header.SetOptions(hoVisible | hoAutoResize | hoOwnerDraw);
    DrivesList->Header.SetHeight(20);
    TVirtualTreeColumn* device = DrivesList->Header.Columns.Add();
    device->Text = "Device";
    device->SetWidth(230);
    TVirtualTreeColumn* capacity = DrivesList->Header.Columns.Add();
    capacity->Text = "Capacity";
    capacity->Alignment = taCenter;
    capacity->SetWidth(68);
    // The Device column takes up the width left over when the list is resized, and Capacity keeps
    // its own.
    DrivesList->Header.AutoSizeIndex = 0;
    DrivesList->OnHeaderDrawQueryElements = &TfrBaseFrame::VirtualTreeHeaderDrawQueryElements;
    DrivesList->OnAdvancedHeaderDraw = &TfrBaseFrame::VirtualTreeAdvancedHeaderDraw;
    DrivesList->OnGetText = [this](TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column,
                                   TVSTTextType TextType, std::string& CellText) {
        DrivesListGetText(Sender, Node, Column, TextType, CellText);
    };
    DrivesList->OnPaintText = [this](TBaseVirtualTree* Sender, TCanvas* Canvas, TVirtualNode* Node,
                                     TColumnIndex Column, TVSTTextType TextType) {
        DrivesListPaintText(Sender, Canvas, Node, Column, TextType);
    };
    DrivesList->OnGetImageIndex = [this](TBaseVirtualTree* Sender, TVirtualNode* Node, TVTImageKind Kind,
                                         TColumnIndex Column, bool& Ghosted, int32_t& ImageIndex) {
        DrivesListGetImageIndex(Sender, Node, Kind, Column, Ghosted, ImageIndex);
    };
    DrivesList->OnFreeNode = [this](TBaseVirtualTree* Sender, TVirtualNode* Node) { DrivesListFreeNode(Sender, Node); };
    DrivesList->OnDblClick = [this](TComponent* Sender) { DrivesListDblClick(Sender); };
    DrivesList->SetParent(this);

    RightPanel = new TPanel(this);
    RightPanel->BevelOuter = bvNone;
    RightPanel->SetParentColor(true);
    RightPanel->SetBounds(584 - PanelWidth, 0, PanelWidth, 403);
    RightPanel->SetParent(this);

    auto addLabel = [&](int32_t Top, int32_t Height, const char* Text) {
        auto* label = new TLabel(this);
        label->SetBounds(8, Top, PanelWidth - 16, Height);
        label->SetAlignment(taCenter);
        label->SetTransparent(true);
        label->SetWordWrap(true);
        label->SetCaption(Text);
        label->SetParent(RightPanel);
        return label;
    };
    // Buttons start disabled and stay so until EngineAvailable turns them on. Style may be null,
    // when there is no common data module; the button then keeps its default look.
    auto addButton = [&](int32_t Top, const char* Caption, TTwButtonStyle* Style, int32_t Image) {
        auto* button = new TTwButton(this);
        button->SetBounds(12, Top, PanelWidth - 24, 28);
        button->SetCaption(Caption);
        if (Style) button->SetTwStyle(Style);
        button->SetImageIndex(Image);
        button->SetEnabled(false);
        button->SetParent(RightPanel);
        return button;
    };
    TopHintLabel = addLabel(margin, 52,
                            "Select a partition on the left and click \"Show Files\" to view the list of found files.");
    ScanButton = addButton(64, "Show Files", common ? common->ButtonsBoldStyle : nullptr, 7);
    Label1 = addLabel(112, 65,
                      "To find other missing partitions and possibly more files, click \"Full Scan\" to search the "
                      "entire disk.");
    FullScanButton = addButton(184, "Full Scan", common ? common->ButtonsBoldStyle : nullptr, 9);
    OptionsButton = addButton(232, "Advanced Settings", common ? common->MinorButtonsStyle : nullptr, -1);
    OptionsButton->Hint = "Tune recovery settings in \"Advanced Settings\" dialog.";
    OptionsButton->ShowHint = true;
    OptionsButton->TabStop = false;
    // At 96 pixels per inch the top is 403 - 8 - 28 = 367; RightPanelResize moves the button with
    // the panel's bottom edge from then on.
    BackButton = addButton(403 - margin - 28, "Back To Devices List", common ? common->ButtonStyle : nullptr, 8);

    ScanButton->OnClick = [this](TComponent* Sender) { ScanButtonClick(Sender); };
    FullScanButton->OnClick = [this](TComponent* Sender) { FullScanButtonClick(Sender); };
    OptionsButton->OnClick = [this](TComponent* Sender) { OptionsButtonClick(Sender); };
    BackButton->OnClick = [this](TComponent* Sender) { BackButtonClick(Sender); };

    RightPanel->OnResize = [this](TComponent* Sender) { RightPanelResize(Sender); };
    OnResize = [this](TComponent* Sender) { FrameResize(Sender); };
    // Only now do all the controls exist that the two layout handlers read. The second is called
    // directly too, because the first pass may leave the panel's size as it was and so raise no
    // resize event.
    FrameResize(this);
    RightPanelResize(RightPanel);
}

TfrLostVolumes::~TfrLostVolumes() = default;

void TfrLostVolumes::SetButtonsEnabled(bool Value) {
    for (TTwButton* button : {ScanButton, BackButton, OptionsButton, FullScanButton}) button->SetEnabled(Value);
}

// The pointer leads into the node's own data, so it is valid only until the list is cleared. Null
// means no row has the focus.
const TLostVolumeNode* TfrLostVolumes::FocusedVolume() const {
    TVirtualNode* node = DrivesList->GetFocusedNode();
    return node ? DrivesList->GetNodeData<TLostVolumeNode>(node) : nullptr;
}

void TfrLostVolumes::AttachClient(TQnClient* Client) {
    FClient = Client;
    RightPanel->DoubleBuffered = true;
}

// Rebuilds the page from the engine's drive tree. Without an engine or a tree the list stays
// empty, the source disk is -1 and the heading says that the disk was not found.
void TfrLostVolumes::EngineAvailable(int32_t, TEngine* Engine) {
    FEngine = Engine;
    SetButtonsEnabled(true);
    TDrives* drives = Engine ? Engine->GetDrives() : nullptr;
    {
        // The inner block ends the update before the heading and the layout are worked out.
        TTreeUpdate update(DrivesList);
        DrivesList->Clear();
        if (drives) {
            // The rows are a temporary that lives for the whole loop, so their strings can be
            // moved into the nodes.
            for (TLostVolumeNode& row : LostVolumeRows(*drives))
                *DrivesList->GetNodeData<TLostVolumeNode>(DrivesList->AddChild(nullptr)) = std::move(row);
        }
    }
    // The disk the session searched; a disk that went since then, or a
    // session that does not know it, leaves the volumes' own record.
    const int32_t searched = FClient ? FClient->GetSelectedDriveIndex() : -1;
    FSourceDisk = drives ? LostVolumesSourceDisk(*drives, searched) : -1;
    MainTopLabel->SetCaption(drives ? LostVolumesTitle(*drives, FSourceDisk) : SourceDisksNotFound);
    // The new heading may wrap to another number of lines, and the list starts below it.
    FrameResize(this);
}

// Drops the rows along with the engine, because their positions mean nothing without its drive
// tree. Disabled buttons keep the scans from being started until the next engine comes.
void TfrLostVolumes::EngineNotAvailable() {
    {
        TTreeUpdate update(DrivesList);
        DrivesList->Clear();
    }
    FEngine = nullptr;
    SetButtonsEnabled(false);
}

// ---- list events ----

void TfrLostVolumes::DrivesListGetText(TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column,
                                       TVSTTextType, std::string& CellText) {
    const TLostVolumeNode* data = Sender->GetNodeData<TLostVolumeNode>(Node);
    // Other columns leave CellText as the tree passed it.
    if (Column == 0) CellText = data->Caption;
    else if (Column == 1) CellText = data->Capacity;
}

void TfrLostVolumes::DrivesListPaintText(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, TVirtualNode* Node,
                                         TColumnIndex, TVSTTextType) {
    // White goes with the dark focused selection; the same test picks the image in
    // DrivesListGetImageIndex, so text and picture change together when the list loses the focus.
    TargetCanvas->Font.Color = Sender->GetSelected(Node) && Sender->Focused() ? clWhite : clBlack;
}

void TfrLostVolumes::DrivesListGetImageIndex(TBaseVirtualTree* Sender, TVirtualNode*, TVTImageKind Kind,
                                             TColumnIndex Column, bool&, int32_t& ImageIndex) {
    if (Column != 0) return;
    // Each picture has variants at fixed offsets from its base index, one for a selected row and
    // one for a selected row in a focused list. Other kinds, such as state or overlay, get no
    // image here.
    if (Kind == ikNormal) ImageIndex = hpLostVolume;
    else if (Kind == ikSelected) ImageIndex = hpLostVolume + (Sender->Focused() ? HddSelectedFocused : HddSelected);
}

void TfrLostVolumes::DrivesListFreeNode(TBaseVirtualTree* Sender, TVirtualNode* Node) {
    TLostVolumeNode* data = Sender->GetNodeData<TLostVolumeNode>(Node);
    // Empties the strings held in the node's data while the node still exists.
    data->Caption.clear();
    data->Capacity.clear();
}

// Does the same as the menu's default item, including the message when no row has the focus.
void TfrLostVolumes::DrivesListDblClick(TComponent* Sender) { ScanButtonClick(Sender); }

// ---- the ways on ----

void TfrLostVolumes::ScanButtonClick(TComponent*) {
    // Checks run in order: a focused row, then a disk for that volume, then a client. The first
    // two report to the user; a missing client ends the click silently.
    const TLostVolumeNode* volume = FocusedVolume();
    if (!volume) {
        ShowBox(GetApplication(), SelectLostPartition, MB_ICONINFORMATION);
        return;
    }
    // The volume's own disk decides: the list may hold volumes of a disk
    // that is gone beside those of one that is present.
    TDrives* drives = FEngine ? FEngine->GetDrives() : nullptr;
    // Asked of the tree afresh instead of using FSourceDisk, so a volume whose disk is present can
    // be scanned even when FSourceDisk is -1.
    if (!drives || LostVolumeDisk(*drives, volume->Index) < 0) {
        ShowBox(GetApplication(), SourceDiskNotFound, MB_ICONERROR);
        return;
    }
    if (!FClient) return;
    TRawFilesCheckersArray checkers;
    GetDefaultRawCheckers(checkers);
    // The scan covers the volume itself, so its own tree position is passed and not that of its
    // disk. HFS is the one adapter named here.
    FClient->MoveForward_Scan(volume->Index, scQuickScan, checkers, {FSAdapterClassOf<THFSAdapter>()});
}

void TfrLostVolumes::FullScanButtonClick(TComponent*) {
    // Works on the disk found by EngineAvailable and needs no focused row.
    if (FSourceDisk < 0) {
        ShowBox(GetApplication(), SourceDiskNotFound, MB_ICONERROR);
        return;
    }
    if (!FClient) return;
    TRawFilesCheckersArray checkers;
    GetDefaultRawCheckers(checkers);
    // Same recognisers and adapter as for a single volume; the target and the scan case differ.
    FClient->MoveForward_Scan(FSourceDisk, scWholeScan, checkers, {FSAdapterClassOf<THFSAdapter>()});
}

void TfrLostVolumes::BackButtonClick(TComponent*) {
    if (FClient) FClient->MoveBackward();
}

void TfrLostVolumes::OptionsButtonClick(TComponent*) {
    if (FEngine) ShowOptionsDialog(*FEngine, false);
}

void TfrLostVolumes::PopupMenuPopup(TComponent*) {
    // Both items act on the focused row, so they are set anew each time the menu opens.
    const TLostVolumeNode* volume = FocusedVolume();
    const bool enabled = volume && volume->Index >= 0;
    MProperties->Enabled = enabled;
    MShowFiles->Enabled = enabled;
}

void TfrLostVolumes::MShowFilesClick(TComponent* Sender) { ScanButtonClick(Sender); }

void TfrLostVolumes::MPropertiesClick(TComponent*) {
    const TLostVolumeNode* volume = FocusedVolume();
    TDrives* drives = FEngine ? FEngine->GetDrives() : nullptr;
    // Tests the row and the tree again, so the handler does not depend on the menu's state. The
    // image list may be null.
    if (!volume || volume->Index < 0 || !drives) return;
    TdmCommon* common = dmCommon();
    ShowDiskProperties(*drives, volume->Index, common ? common->HddImageList : nullptr);
}

// ---- layout ----

void TfrLostVolumes::FrameResize(TComponent*) {
    // The layout can bring a scroll bar or take it away, which changes the
    // client size it was made for: once more then, until it settles.
    for (int32_t pass = 0; pass < 3; ++pass) {
        const int32_t width = GetClientWidth();
        const int32_t height = GetClientHeight();
        const int32_t gap = DrivesList->GetLeft();
        // Lowest panel height at which Back still clears Advanced Settings. At 96 pixels per inch
        // it is 232 + 2 * 28 + 8 + 8 = 304; Back then starts at 304 - 8 - 28 = 268, 8 below the
        // other button's end at 260.
        const int32_t least = OptionsButton->GetTop() + 2 * OptionsButton->GetHeight() + gap + 8;
        const int32_t panelWidth = RightPanel->GetWidth();
        // A taller frame gives the panel its full height. Otherwise the panel keeps the least
        // height and starts above the client area by the scrolled distance, since child positions
        // count from the visible top.
        if (height > least) RightPanel->SetBounds(width - panelWidth, 0, panelWidth, height);
        else RightPanel->SetBounds(width - panelWidth, -VertScrollBar.GetPosition(), panelWidth, least);

        // The width comes first because the wrapped text's height, read for the list's top,
        // depends on it. Narrow frames are held at 0 instead of going negative.
        MainTopLabel->SetWidth(std::max(0, RightPanel->GetLeft() - MainTopLabel->GetLeft() - gap));
        MainTopLabel->SetWordWrap(true);
        const int32_t top = MainTopLabel->GetTop() + MainTopLabel->GetHeight() + gap;
        // The list ends level with the panel, also when scrolled. For a client area of 584 by 403
        // and a one-line heading 13 high, top is 8 + 13 + 8 = 29, the width 400 - 8 = 392 and the
        // height 403 - 29 = 374.
        DrivesList->SetBounds(gap, top, std::max(0, RightPanel->GetLeft() - gap),
                              std::max(0, RightPanel->GetTop() + RightPanel->GetHeight() - top));
        // An unchanged client size means the layout fits. The limit of three passes ends the case
        // where a scroll bar would come and go forever.
        if (GetClientWidth() == width && GetClientHeight() == height) break;
    }
    Invalidate();
}

void TfrLostVolumes::RightPanelResize(TComponent*) {
    // Keeps the button one gap above the panel's bottom; the list's left edge serves as that gap,
    // as in FrameResize.
    BackButton->SetTop(RightPanel->GetClientHeight() - DrivesList->GetLeft() - BackButton->GetHeight());
}

}  // namespace diskmere
