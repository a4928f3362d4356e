/*
 * Runs the device page: tree rows for disks, volumes, disk images and a saved session, from which
 * a scan is started or continued. AttachClient fixes the client kind, and EngineAvailable then
 * builds the rows from the engine's drive list to suit it, so the client has to be attached first.
 * Rows refer to that list by DriveIndex and Item, and index -1 marks the saved session. Commands
 * that go on after a modal dialog hold a copy of FAlive and check it before touching the page.
 * Changes to the drive list end in MoveBackward, and the next EngineAvailable rebuilds the rows.
 */
#include "diskmere/UfrHddDrives.h"

#include <algorithm>
#include <memory>

#include "diskmere/UdmCommon.h"
#include "diskmere/UfmCmnMain.h"
#include "diskmere/UfmDiskProperties.h"
#include "diskmere/UfmImgWizard.h"
#include "diskmere/UfmOptionsDlg.h"
#include "diskmere/UfmRecoveryModeSelector.h"
#include "diskmere/UfrLostVolumes.h"
#include "engine/QnEngine.h"
#include "engine/base/QnUtils.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/hfsadapter/QnHFSAdapter.h"
#include "engine/recognizers/QnRawRecovery.h"
#include "engine/recognizers/QnRawRecoveryCheckers.h"
#include "engine/recognizers/RCanonCRW.h"
#include "engine/recognizers/RFujiRAF.h"
#include "engine/recognizers/RISOMedia.h"
#include "engine/recognizers/RJPG.h"
#include "engine/recognizers/RMP3.h"
#include "engine/recognizers/RMinoltaMRW.h"
#include "engine/recognizers/RPPM.h"
#include "engine/recognizers/RTIFFFiles.h"
#include "engine/recognizers/RX3F.h"
#include "engine/scan/QnScanResult.h"
#include "platform/Files.h"
#include "session/QnClient.h"
#include "session/QnClientJobFile.h"
#include "ui/Dialogs.h"

namespace diskmere {

namespace {

constexpr const char* SelectDeviceCaption = "Select the Device you want to recover:";
constexpr const char* SelectDiskCaption = "Select disk to recover files from:";
std::string ResultsForDisk(const std::string& Description) { return "Results for disk \"" + Description + "\""; }
constexpr const char* ContinuePreviousText = "Continue Previous Recovery...";
constexpr const char* DeviceHint = "Click Recover button when you have the device selected";
constexpr const char* PreviousHint = "Click the Continue button to load previous recovery results";
constexpr const char* RecoverNowCaption = "Recover Now";
constexpr const char* RecoverNowHint = "Scan Device to search lost partitions and files";
constexpr const char* ContinueCaption = "Continue...";
constexpr const char* ContinueHint = "Load previous scan results or select some Device to start a new recovery";

// TColor keeps blue in the high byte and red in the low one, so 0xA27556 reads as blue 0xA2, green
// 0x75, red 0x56.
constexpr TColor FocusedSelection = 0xA27556;    // RGB(86, 117, 162)
constexpr TColor UnfocusedSelection = 0xE9D9CF;  // RGB(207, 217, 233)

constexpr int32_t RecoverImage = 0;
constexpr int32_t ContinueImage = 6;

// The panel's controls, in content coordinates of the panel.
constexpr int32_t PanelWidth = 184;
constexpr int32_t PanelGap = 8;
// One gap is left on each side: 184 - 2 * 8 = 168.
constexpr int32_t PanelButtonWidth = PanelWidth - 2 * PanelGap;

// These kinds get the disk image buttons, the "Device" wording and the partition picture on the
// saved session row.
bool IsClientWithImages(int32_t Kind) { return Kind == CLIENT_TYPE_QN_CLIENT || Kind == CLIENT_TYPE_QN_MAC; }

// Every registered recogniser but the MP3 one: the set every scan of the
// module uses unless the mode names its own.
TRawFilesCheckersArray DefaultRawCheckers() {
    TRawFilesCheckersArray checkers;
    GetDefaultRawCheckers(checkers);
    return checkers;
}

// The recognisers of photo recovery, in the order they are tried.
TRawFilesCheckersArray PhotoRawCheckers() {
    TRawFilesCheckersArray checkers{
        FindCheckerByClass<TJPEGChecker>(),       FindCheckerByClass<TEXIFChecker>(),
        FindCheckerByClass<TWAVEChecker>(),       FindCheckerByClass<TAVIChecker>(),
        FindCheckerByClass<TTIFFChecker>(),       FindCheckerByClass<TCanonCRWChecker>(),
        FindCheckerByClass<TWMVChecker>(),        FindCheckerByClass<TMP3Checker>(),
        FindCheckerByClass<TISOMediaChecker>(),   FindCheckerByClass<TFujiRAFChecker>(),
        FindCheckerByClass<TMinoltaMRWChecker>(), FindCheckerByClass<TPPMImagesChecker>(),
        FindCheckerByClass<TPBMImagesChecker>(),  FindCheckerByClass<TPGMImagesChecker>(),
        FindCheckerByClass<TX3FPhotosChecker>(),
    };
    // A lookup that finds no checker yields null. Erasing the nulls keeps the remaining checkers
    // in their order, so later code can use each entry without a test.
    std::erase(checkers, nullptr);
    return checkers;
}

// One part or more: an LDM or user volume is multi-part with more than one
// component or one component of two partitions or more, single-part with
// one component of one partition.
int32_t LDMPartitionsOfOnlyComponent(const TST_LDMVolume& V) {
    // Several components are reported as 2, which is enough for IsMultiPart. No component, or a
    // single null one, gives 0, so such a volume is neither multi-part nor single-part.
    if (V.GetComponentsCount() != 1 || !V.GetComponents(0)) return V.GetComponentsCount() > 1 ? 2 : 0;
    return V.GetComponents(0)->GetPartitionsCount();
}
bool IsMultiPart(const TST_LDMVolume& V) {
    return V.GetComponentsCount() > 1 || LDMPartitionsOfOnlyComponent(V) >= 2;
}
// A true result also proves that component 0 exists and holds one partition, which SinglePartDisk
// relies on.
bool IsSinglePart(const TST_LDMVolume& V) {
    return V.GetComponentsCount() == 1 && LDMPartitionsOfOnlyComponent(V) == 1;
}
// The disk of a single-part LDM volume's partition, -1 when unknown.
int32_t SinglePartDisk(const TST_LDMVolume& V) {
    // Call this after IsSinglePart has held, because component 0 is dereferenced without a test.
    // The partition itself may still be null or have no disk assigned, and both cases give -1.
    const TSL_LDMPartition* p = V.GetComponents(0)->GetPartitions(0);
    return p && p->DiskAssigned ? p->DiskNo : -1;
}
// Meant for a volume with exactly one member, which the caller checks first. A null member or one
// without an assigned disk gives -1, and the volume then lands at the top level.
int32_t OnlyMemberDisk(const TST_NT4FTVolume& V) {
    const TSL_NT4FTMember* m = V.GetMembers(0);
    return m && m->Partition.DiskAssigned ? m->Partition.DiskNo : -1;
}

// Puts each item of a "; " separated text on its own line and drops the space: "a; b;c" becomes
// "a;\r\nb;c". A semicolon with no space after it is copied unchanged.
std::string WithLineBreaks(std::string Text) {
    std::string out;
    for (size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == ';' && i + 1 < Text.size() && Text[i + 1] == ' ') {
            out += ";\r\n";
            // Skips the space that was just replaced; otherwise the next line would begin with it.
            ++i;
        } else {
            out += Text[i];
        }
    }
    return out;
}

TTwButton* PanelButton(TfrHddDrives* Page, TWinControl* Panel, const char* Caption, const char* Hint,
                       int32_t Top, int32_t Height, bool Visible) {
    auto* b = new TTwButton(Page);
    b->SetParent(Panel);
    b->SetBounds(PanelGap, Top, PanelButtonWidth, Height);
    b->SetCaption(Caption);
    b->Hint = Hint;
    b->ShowHint = true;
    // Buttons start disabled because there is no engine yet. EngineAvailable enables those that
    // need no particular row, and DrivesListFocusChanged decides about the row-dependent ones.
    b->SetEnabled(false);
    b->SetVisible(Visible);
    if (TdmCommon* common = dmCommon()) b->SetTwStyle(common->MinorButtonsStyle);
    return b;
}

TMenuItem* MenuItem(TPopupMenu* Menu, const char* Caption) {
    auto* item = new TMenuItem(Menu);
    item->Caption = Caption;
    Menu->GetItems()->Add(item);
    return item;
}

}  // namespace

// Maps the client kind to scan parameters. Fields a case does not set keep the values TScanChoice
// is constructed with, so the default case differs from a fresh choice in its checkers alone.
TScanChoice ScanChoiceOf(int32_t ClientKind) {
    TScanChoice choice;
    switch (ClientKind) {
        case CLIENT_TYPE_QN_MAC:
            choice.Adapters.push_back(FSAdapterClassOf<THFSAdapter>());
            choice.Checkers = DefaultRawCheckers();
            break;
        // Photo recovery is the one kind that forces raw recovery and brings its own checker list,
        // MP3 included. It names no file system adapter.
        case CLIENT_TYPE_QN_PHOTO:
            choice.ScanCase = scQuickScan;
            choice.Checkers = PhotoRawCheckers();
            choice.ForceRAWRecovery = true;
            break;
        case CLIENT_TYPE_QN_UNDELETE:
            choice.ScanCase = scQuickScan;
            choice.Adapters.push_back(FSAdapterClassOf<THFSAdapter>());
            choice.Checkers = DefaultRawCheckers();
            break;
        default: choice.Checkers = DefaultRawCheckers(); break;
    }
    return choice;
}

// Builds the controls and wires their events; no rows are added, since there is no engine yet. The
// texts and button visibility set here are provisional until AttachClient adapts them to the
// client kind. dmCommon may return null, so styles and images are applied only when it does not.
TfrHddDrives::TfrHddDrives(TComponent* AOwner) : TfrBaseFrame(AOwner) {
    SetBounds(0, 0, 800, 532);
    TdmCommon* common = dmCommon();

    MainTopLabel = new TLabel(this);
    MainTopLabel->SetParent(this);
    MainTopLabel->SetBounds(16, 16, 400, 16);
    TFont bold = MainTopLabel->GetFont();
    bold.Style = fsBold;
    MainTopLabel->SetFont(bold);
    MainTopLabel->SetTransparent(true);
    MainTopLabel->SetCaption(SelectDiskCaption);

    RightPanel = new TPanel(this);
    RightPanel->SetParent(this);
    RightPanel->BevelOuter = bvNone;
    RightPanel->SetParentColor(true);
    RightPanel->SetBounds(800 - PanelWidth, 0, PanelWidth, 532);
    RightPanel->Anchors = akTop | akRight;
    RightPanel->SetCaption("");

    TopHintLabel = new TLabel(this);
    TopHintLabel->SetParent(RightPanel);
    TopHintLabel->SetBounds(PanelGap, 64, PanelButtonWidth, 40);
    TopHintLabel->SetAlignment(taCenter);
    TopHintLabel->SetWordWrap(true);
    TopHintLabel->SetTransparent(true);
    TopHintLabel->SetCaption(DeviceHint);

    StartButton = PanelButton(this, RightPanel, RecoverNowCaption, RecoverNowHint, 120, 40, true);
    // Replaces the minor style PanelButton has just applied, so this has to follow the creation of
    // the button.
    if (common) StartButton->SetTwStyle(common->ButtonsBoldStyle);
    StartButton->SetImageIndex(RecoverImage);
    RefreshButton = PanelButton(this, RightPanel, "Rescan Devices",
                                "Click \"Rescan Devices\" to search for attached devices again.", 176, 28, true);
    OptionsButton = PanelButton(this, RightPanel, "Advanced Settings",
                                "Tune recovery settings in \"Advanced Settings\" dialog.", 208, 28, false);
    CopyDiskButton = PanelButton(this, RightPanel, "Image Disk", "Copy disk content into Disk Image.", 240, 28, false);
    OpenImageButton = PanelButton(this, RightPanel, "Open Disk Image",
                                  "Add Disk Image file to devices list and retrieve data from it.", 272, 28, false);
    RemoveButton = PanelButton(this, RightPanel, "Remove Disk Image", "Remove Disk Image from devices list.", 304, 28,
                               false);
    StartButton->OnClick = [this](TComponent* Sender) { StartButtonClick(Sender); };
    RefreshButton->OnClick = [this](TComponent* Sender) { RefreshButtonClick(Sender); };
    OptionsButton->OnClick = [this](TComponent* Sender) { OptionsButtonClick(Sender); };
    RemoveButton->OnClick = [this](TComponent* Sender) { RemoveButtonClick(Sender); };
    OpenImageButton->OnClick = [this](TComponent* Sender) { OpenImageButtonClick(Sender); };
    CopyDiskButton->OnClick = [this](TComponent* Sender) { CopyDiskButtonClick(Sender); };

    PopupMenu = new TPopupMenu(this);
    MStart = MenuItem(PopupMenu, RecoverNowCaption);
    // The default item matches what a double click on the list does: both end in StartButtonClick.
    MStart->Default = true;
    MRemove = MenuItem(PopupMenu, "Remove");
    MSeparator = MenuItem(PopupMenu, "-");
    MProperties = MenuItem(PopupMenu, "Properties");
    MStart->OnClick = [this](TComponent* Sender) { MStartClick(Sender); };
    MRemove->OnClick = [this](TComponent* Sender) { MRemoveClick(Sender); };
    MProperties->OnClick = [this](TComponent* Sender) { MPropertiesClick(Sender); };
    PopupMenu->OnPopup = [this](TComponent* Sender) { PopupMenuPopup(Sender); };

    DrivesList = new TVirtualStringTree(this);
    DrivesList->SetParent(this);
    // For the initial 800 by 532 frame this gives a list 600 wide and 484 high, touching the
    // panel's left edge at 616. FrameResize arrives at the same numbers.
    DrivesList->SetBounds(16, 48, 800 - PanelWidth - 16, 532 - 48);
    // Held on all four sides, the list never widens the frame's scroll
    // range: a bar shown only while the frame is being resized would leave
    // the list that much short once it goes.
    DrivesList->Anchors = akLeft | akTop | akRight | akBottom;
    DrivesList->SetColor(clWhite);
    DrivesList->DefaultNodeHeight = DriveRowHeight;
    // Each node carries a TDriveRow as its data, and Row() reads it back. This has to be declared
    // before the first AddChild.
    DrivesList->SetNodeDataType<TDriveRow>();
    if (common) DrivesList->Images = common->HddImageList;
    DrivesList->TreeOptions.SelectionOptions |= toFullRowSelect | toRightClickSelect;
    DrivesList->TreeOptions.PaintOptions = toShowHorzGridLines | toShowButtons | toShowRoot;
    DrivesList->Colors.FocusedSelectionColor = FocusedSelection;
    DrivesList->Colors.FocusedSelectionBorderColor = FocusedSelection;
    DrivesList->Colors.UnfocusedSelectionColor = UnfocusedSelection;
    DrivesList->Colors.UnfocusedSelectionBorderColor = UnfocusedSelection;
    DrivesList->PopupMenu = PopupMenu;
    DrivesList->Header.SetHeight(24);
    DrivesList->Header.SetOptions(hoVisible | hoColumnResize | hoAutoResize | hoOwnerDraw);
    // The Information column takes up the width the other columns leave, and its width in turn
    // decides how the text wraps.
    DrivesList->Header.AutoSizeIndex = 2;
    struct TColumnSpec {
        const char* Text;
        int32_t Width, MinWidth, MaxWidth;
        TAlignment Alignment;
    };
    for (const TColumnSpec& c : {TColumnSpec{"Disk", 200, 150, 350, taLeftJustify},
                                 TColumnSpec{"Capacity", 120, 120, 10000, taCenter},
                                 TColumnSpec{"Information", 212, 150, 10000, taLeftJustify}}) {
        TVirtualTreeColumn* column = DrivesList->Header.Columns.Add();
        column->Text = c.Text;
        // The limits go in before the width, so that the width is set on a column that already has
        // its final range.
        column->MinWidth = c.MinWidth;
        column->MaxWidth = c.MaxWidth;
        column->Alignment = c.Alignment;
        column->SetWidth(c.Width);
    }
    DrivesList->Header.Columns.GetItem(2)->SetOptions(coVisible | coResizable | coAutoSpring);
    DrivesList->OnHeaderDrawQueryElements = TfrBaseFrame::VirtualTreeHeaderDrawQueryElements;
    DrivesList->OnAdvancedHeaderDraw = TfrBaseFrame::VirtualTreeAdvancedHeaderDraw;
    DrivesList->OnFocusChanged = [this](TBaseVirtualTree* S, TVirtualNode* N, TColumnIndex C) {
        DrivesListFocusChanged(S, N, C);
    };
    DrivesList->OnGetText = [this](TBaseVirtualTree* S, TVirtualNode* N, TColumnIndex C, TVSTTextType T,
                                   std::string& Text) { DrivesListGetText(S, N, C, T, Text); };
    DrivesList->OnGetImageIndex = [this](TBaseVirtualTree* S, TVirtualNode* N, TVTImageKind K, TColumnIndex C,
                                         bool& G, int32_t& I) { DrivesListGetImageIndex(S, N, K, C, G, I); };
    DrivesList->OnPaintText = [this](TBaseVirtualTree* S, TCanvas* Canvas, TVirtualNode* N, TColumnIndex C,
                                     TVSTTextType T) { DrivesListPaintText(S, Canvas, N, C, T); };
    DrivesList->OnAfterCellPaint = [this](TBaseVirtualTree* S, TCanvas* Canvas, TVirtualNode* N, TColumnIndex C,
                                          const TRect& R) { DrivesListAfterCellPaint(S, Canvas, N, C, R); };
    DrivesList->OnFreeNode = [this](TBaseVirtualTree* S, TVirtualNode* N) { DrivesListFreeNode(S, N); };
    DrivesList->OnColumnResize = [this](TVTHeader* S, TColumnIndex C) { DrivesListColumnResize(S, C); };
    DrivesList->OnDblClick = [this](TComponent* Sender) { DrivesListDblClick(Sender); };

    // The handler is attached after all controls exist, because FrameResize uses the label, the
    // panel, the buttons and the list without null tests. The direct call then gives the first
    // layout.
    OnResize = [this](TComponent* Sender) { FrameResize(Sender); };
    FrameResize(this);
}

// Event handlers waiting on a modal dialog hold their own copy of the shared flag, so they can
// still read it after the page is gone.
TfrHddDrives::~TfrHddDrives() {
    *FAlive = false;
    // The rows go while the page is whole; the list itself goes later.
    DrivesList->Clear();
    // Detached after Clear so that the rows are still released through DrivesListFreeNode, while
    // the later destruction of the list cannot call back into a page that no longer exists.
    DrivesList->OnFreeNode = nullptr;
    DrivesList->OnFocusChanged = nullptr;
}

std::string TfrHddDrives::LastSessionPath() const {
    const auto* main = dynamic_cast<const TfmCmnMain*>(GetOwner());
    // Folder and name are joined as they are, so the folder must bring its own trailing separator.
    // With an owner other than TfmCmnMain the folder is empty and the path is the bare file name,
    // relative to the current directory.
    const std::string folder = main ? main->ModuleFolder() : std::string();
    return folder + FLastSessionFileName;
}

void TfrHddDrives::AttachClient(TQnClient* Client, const std::string& LastSessionFileName) {
    FClient = Client;
    FLastSessionFileName = LastSessionFileName;
    // Without a client the page behaves as for CLIENT_TYPE_QN_CLIENT. EngineAvailable and
    // FillDeviceRows use the same fallback, so texts and rows agree.
    const int32_t kind = Client ? Client->ClientType() : CLIENT_TYPE_QN_CLIENT;
    if (IsClientWithImages(kind)) {
        DrivesList->Header.Columns.GetItem(0)->Text = "Device";
        MainTopLabel->SetCaption(SelectDeviceCaption);
        RemoveButton->SetVisible(true);
        OpenImageButton->SetVisible(true);
        CopyDiskButton->SetVisible(true);
    } else {
        DrivesList->Header.Columns.GetItem(0)->Text = "Disk";
        MainTopLabel->SetCaption(SelectDiskCaption);
    }
    OptionsButton->SetVisible(kind != CLIENT_TYPE_QN_PHOTO);
    SetAlign(alNone);
    RightPanel->SetAlign(alNone);
    DrivesList->Invalidate();
    // Button visibility has just changed, and FrameResize derives the smallest content height from
    // the lowest visible button.
    FrameResize(this);
}

// ---- the list ----

void TfrHddDrives::EngineAvailable(int32_t, TEngine* Engine) {
    // Stored before the rows are built, because FillDeviceRows and the row helpers read the drive
    // list through FEngine.
    FEngine = Engine;
    // These commands work without a suitable focused row. Removing and copying depend on the row,
    // so they are left to the focus update at the end.
    for (TTwButton* b : {StartButton, RefreshButton, OptionsButton, OpenImageButton}) b->SetEnabled(true);
    RemoveButton->SetEnabled(false);

    const int32_t kind = FClient ? FClient->ClientType() : CLIENT_TYPE_QN_CLIENT;
    DrivesList->BeginUpdate();
    try {
        DrivesList->Clear();
        // Photo recovery nests volumes under their disks, so it needs a wide indent and tree
        // lines. The other kinds list everything at one level.
        if (kind == CLIENT_TYPE_QN_PHOTO) {
            DrivesList->Indent = 20;
            DrivesList->TreeOptions.PaintOptions |= toShowTreeLines;
        } else {
            DrivesList->Indent = 4;
            DrivesList->TreeOptions.PaintOptions &= ~toShowTreeLines;
        }

        // Required by ReadJobFileInfo but not used here; the row shows just the description.
        int32_t sessionId = 0, position = 0;
        std::string description;
        // The row for the saved session appears when a file name was given, the file exists and
        // its information can be read. A damaged or missing file simply yields no row.
        if (!FLastSessionFileName.empty() && FileExists(LastSessionPath()) &&
            ReadJobFileInfo(LastSessionPath(), sessionId, position, description)) {
            TDriveRow* row = Row(DrivesList->AddChild(nullptr));
            // A blank stands in for the name, because DrivesListAfterCellPaint draws the wrapped
            // "continue" text in this cell itself.
            row->Name = " ";
            row->Information = ResultsForDisk(description);
            // The marker for the saved session. Device rows take their index from a loop starting
            // at 0, so the two cannot be confused.
            row->DriveIndex = -1;
            row->ImageIndex = IsClientWithImages(kind) ? hpPreviousSessionPartitions : hpPreviousSession;
        }
        if (FEngine && FEngine->GetDrives()) FillDeviceRows();
        DrivesList->FullExpand();
    } catch (...) {
        // BeginUpdate must be balanced on the failure path too, or the list would stay frozen
        // after the exception has passed on.
        DrivesList->EndUpdate();
        throw;
    }
    DrivesList->EndUpdate();
    UpdateRowHeights();
    // Clearing the list has dropped the earlier focus, so hint, captions and row-dependent buttons
    // are brought into line with whatever is focused now, possibly nothing.
    DrivesListFocusChanged(DrivesList, DrivesList->GetFocusedNode(), 0);
}

void TfrHddDrives::EngineNotAvailable() {
    // The rows hold Item pointers obtained from the engine's drives, so they go before the engine
    // is let go.
    DrivesList->Clear();
    FEngine = nullptr;
    for (TTwButton* b : {StartButton, RefreshButton, OptionsButton, OpenImageButton, RemoveButton})
        b->SetEnabled(false);
}

TVirtualNode* TfrHddDrives::AddDiskRow(int32_t Index, int32_t Image) {
    const TDrives& d = *FEngine->GetDrives();
    TDriveRow* row = Row(DrivesList->AddChild(nullptr));
    row->Name = d.GetFriendlyName(Index);
    // The cast makes the product 64-bit. A disk of 1,953,525,168 sectors of 512 bytes has
    // 1,000,204,886,016 bytes, far beyond 32 bits.
    row->Capacity = FormatByteSize(int64_t(d.GetSectorSize(Index)) * d.GetSectorsCount(Index));
    // In photo recovery the volumes appear as child rows instead, so the text is left empty there.
    // It is also left empty while no client is attached.
    if (FClient && FClient->ClientType() != CLIENT_TYPE_QN_PHOTO) row->Information = WithLineBreaks(d.GetVolumesStr(Index));
    row->ImageIndex = Image;
    row->DriveIndex = Index;
    row->Item = d.GetItem(Index);
    // The node is looked up again by its index, since the AddChild result above went straight into
    // Row().
    return FindRow(Index);
}

TVirtualNode* TfrHddDrives::AddVolumeRow(int32_t Index, int32_t Image, TVirtualNode* Parent) {
    const TDrives& d = *FEngine->GetDrives();
    TVirtualNode* node = DrivesList->AddChild(Parent);
    TDriveRow* row = Row(node);
    row->Name = d.GetFriendlyName(Index);
    row->Capacity = FormatByteSize(int64_t(d.GetSectorSize(Index)) * d.GetSectorsCount(Index));
    // A nested row shows its location by its place under the disk. Top-level rows, including
    // volumes whose disk has no row, need it spelled out.
    if (!Parent) row->Information = d.GetLocationStr(Index);
    row->ImageIndex = Image;
    row->DriveIndex = Index;
    row->Item = d.GetItem(Index);
    return node;
}

// Walks the whole tree, children included, and returns the first match or null. Passing -1 would
// find the saved session row, so callers looking for a disk must rule out negative numbers first.
TVirtualNode* TfrHddDrives::FindRow(int32_t DriveIndex) const {
    for (TVirtualNode* n = DrivesList->GetFirst(); n; n = DrivesList->GetNext(n))
        if (Row(n)->DriveIndex == DriveIndex) return n;
    return nullptr;
}

// Chooses the rows by client kind. Photo recovery builds a tree of disks with their volumes,
// undelete lists volumes alone, and the other kinds list disks plus the volumes that do not belong
// to one disk. Needs an engine with a drive list, which EngineAvailable checks.
void TfrHddDrives::FillDeviceRows() {
    const TDrives& d = *FEngine->GetDrives();
    const int32_t kind = FClient ? FClient->ClientType() : CLIENT_TYPE_QN_CLIENT;
    auto removableOr = [&](int32_t Index, int32_t Image) { return d.GetIsRemovable(Index) ? hpRemovableDisk : Image; };
    // A physical item that is also a TAbstractDiskCopy gets no disk row of its own, so this test
    // guards the INDEX_PHYSICAL cases.
    auto isDiskCopy = [&](int32_t Index) { return dynamic_cast<const TAbstractDiskCopy*>(d.GetItem(Index)) != nullptr; };
    // The picture of a simple volume by the kind of its disk.
    auto volumeImage = [&](int32_t Index, int32_t Disk) {
        // The casts give all three returns the same type, which a lambda without a declared return
        // type requires.
        if (Disk >= 0 && d.GetItemType(Disk) == INDEX_DISK_COPY) return int32_t(hpVolumeOnDiskCopy);
        if (Disk >= 0 && d.GetItemType(Disk) == INDEX_DISK_IMAGE) return int32_t(hpVolumeOnDiskImage);
        return removableOr(Index, hpVolume);
    };
    // An unknown disk is -1, the same value that marks the saved session row; without the test
    // such volumes would be hung under that row.
    auto underDisk = [&](int32_t Disk) { return Disk >= 0 ? FindRow(Disk) : nullptr; };

    if (kind == CLIENT_TYPE_QN_PHOTO) {
        // First pass: disks, and volumes made of several parts. The latter have no single disk to
        // sit under and therefore stay at the top level.
        for (int32_t i = 0; i < d.GetCount(); ++i) {
            switch (d.GetItemType(i)) {
                case INDEX_PHYSICAL:
                    if (!isDiskCopy(i)) AddDiskRow(i, removableOr(i, hpFixedDisk));
                    break;
                case INDEX_LDM:
                case INDEX_USER:
                    if (IsMultiPart(*static_cast<const TST_LDMVolume*>(d.GetItem(i))))
                        AddVolumeRow(i, d.GetItemType(i) == INDEX_LDM ? hpVolume : hpUserVolume, nullptr);
                    break;
                case INDEX_FTNT4:
                    if (static_cast<const TST_NT4FTVolume*>(d.GetItem(i))->GetMembersCount() > 1)
                        AddVolumeRow(i, hpVolume, nullptr);
                    break;
                case INDEX_DISK_IMAGE: AddDiskRow(i, hpDiskImage); break;
                case INDEX_DISK_COPY: AddDiskRow(i, hpDiskCopy); break;
                default: break;
            }
        }
        // Second pass: volumes that belong to one disk. It has to wait for all disk rows, since a
        // volume may come earlier in the list than its disk. With the volume at 0 and the disk at
        // 3, a single pass would find no row for 3 and leave the volume at the top level.
        for (int32_t i = 0; i < d.GetCount(); ++i) {
            switch (d.GetItemType(i)) {
                case INDEX_SIMPLE: {
                    const int32_t disk = d.GetItemParent(i);
                    AddVolumeRow(i, disk >= 0 ? volumeImage(i, disk) : removableOr(i, hpVolume), underDisk(disk));
                    break;
                }
                case INDEX_LDM:
                case INDEX_USER: {
                    const auto& v = *static_cast<const TST_LDMVolume*>(d.GetItem(i));
                    // A volume with one component but no partitions passes neither this test nor
                    // the one in the first pass, so it gets no row.
                    if (IsSinglePart(v))
                        AddVolumeRow(i, d.GetItemType(i) == INDEX_LDM ? hpVolume : hpUserVolume,
                                     underDisk(SinglePartDisk(v)));
                    break;
                }
                case INDEX_FTNT4: {
                    const auto& v = *static_cast<const TST_NT4FTVolume*>(d.GetItem(i));
                    if (v.GetMembersCount() == 1) AddVolumeRow(i, hpVolume, underDisk(OnlyMemberDisk(v)));
                    break;
                }
                default: break;
            }
        }
        return;
    }

    for (int32_t i = 0; i < d.GetCount(); ++i) {
        const int32_t type = d.GetItemType(i);
        // Undelete works on volumes, so disks, disk images and disk copies get no row here. The
        // picture still tells whether a simple volume lies on an image or a copy.
        if (kind == CLIENT_TYPE_QN_UNDELETE) {
            switch (type) {
                case INDEX_SIMPLE: AddVolumeRow(i, volumeImage(i, d.GetItemParent(i)), nullptr); break;
                case INDEX_LDM:
                case INDEX_FTNT4: AddVolumeRow(i, hpVolume, nullptr); break;
                case INDEX_USER: AddVolumeRow(i, hpUserVolume, nullptr); break;
                default: break;
            }
            continue;
        }
        switch (type) {
            case INDEX_PHYSICAL:
                if (!isDiskCopy(i)) AddDiskRow(i, removableOr(i, hpFixedDisk));
                break;
            case INDEX_SIMPLE:
                // A simple volume with a parent disk is left out, as the disk's row already
                // describes its volumes in the Information column.
                if (d.GetItemParent(i) < 0) AddVolumeRow(i, removableOr(i, hpVolume), nullptr);
                break;
            case INDEX_LDM:
                // Single-part volumes are skipped here, whereas user volumes below are listed
                // whatever their number of parts.
                if (IsMultiPart(*static_cast<const TST_LDMVolume*>(d.GetItem(i)))) AddVolumeRow(i, hpVolume, nullptr);
                break;
            case INDEX_FTNT4:
                if (static_cast<const TST_NT4FTVolume*>(d.GetItem(i))->GetMembersCount() > 1)
                    AddVolumeRow(i, hpVolume, nullptr);
                break;
            case INDEX_USER: AddVolumeRow(i, hpUserVolume, nullptr); break;
            case INDEX_DISK_IMAGE: AddDiskRow(i, hpDiskImage); break;
            case INDEX_DISK_COPY: AddDiskRow(i, hpDiskCopy); break;
            default: break;
        }
    }
}

// Fits each row to its wrapped Information text. Has to run after the rows are filled and whenever
// the Information column changes width, because the wrapping depends on both.
void TfrHddDrives::UpdateRowHeights() {
    const int32_t width = DrivesList->Header.Columns.GetItem(2)->GetWidth() - 2 * DriveInfoInset;
    TCanvas* canvas = DrivesList->GetCanvas();
    // Measuring needs the font the list draws with, or the computed heights would not match the
    // painted text.
    canvas->Font = DrivesList->GetFont();
    for (TVirtualNode* n = DrivesList->GetFirst(); n; n = DrivesList->GetNext(n)) {
        int32_t height = DriveRowHeight;
        const std::string& info = Row(n)->Information;
        if (!info.empty() && width > 0) {
            TRect r{0, 0, width, 0};
            // DT_CALCRECT draws nothing and extends the rectangle to the height needed at this
            // width. DT_NOPREFIX keeps an ampersand in the text literal, as in the painting code.
            canvas->DrawText(info, r, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
            // Text no taller than the standard row keeps that height. Taller text gets its own
            // height plus an inset above and below, which the painting code takes off again.
            if (r.Height() > DriveRowHeight) height = r.Height() + 2 * DriveInfoInset;
        }
        DrivesList->SetNodeHeight(n, height);
    }
}

bool TfrHddDrives::PreviousSessionFocused() const {
    TVirtualNode* n = DrivesList->GetFocusedNode();
    return n && Row(n)->DriveIndex == -1;
}

// ---- painting ----

void TfrHddDrives::DrivesListGetText(TBaseVirtualTree*, TVirtualNode* Node, TColumnIndex Column, TVSTTextType,
                                     std::string& CellText) {
    const TDriveRow* row = Row(Node);
    switch (Column) {
        case 0: CellText = row->Name; break;
        case 1: CellText = row->Capacity; break;
        // The Information column reports no text, so the tree draws none and
        // DrivesListAfterCellPaint can paint the wrapped version without overlap.
        default: CellText.clear(); break;
    }
}

void TfrHddDrives::DrivesListGetImageIndex(TBaseVirtualTree* Sender, TVirtualNode* Node, TVTImageKind Kind,
                                           TColumnIndex Column, bool&, int32_t& ImageIndex) {
    if (Column != 0 || (Kind != ikNormal && Kind != ikSelected)) return;
    ImageIndex = Row(Node)->ImageIndex;
    // The image list holds selected variants at fixed offsets from the base picture, one for a
    // focused list and one for an unfocused list.
    if (Sender->GetSelected(Node)) ImageIndex += Sender->Focused() ? HddSelectedFocused : HddSelected;
}

void TfrHddDrives::DrivesListPaintText(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, TVirtualNode* Node,
                                       TColumnIndex, TVSTTextType) {
    // White is readable on the dark focused selection. The unfocused selection is pale, so its
    // text stays black like that of the other rows.
    TargetCanvas->Font.Color = Sender->GetSelected(Node) && Sender->Focused() ? clWhite : clBlack;
}

void TfrHddDrives::DrivesListAfterCellPaint(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, TVirtualNode* Node,
                                            TColumnIndex Column, const TRect& CellRect) {
    const TDriveRow* row = Row(Node);
    // Wrapped text, centred vertically in Box.
    auto wrapped = [&](const std::string& Text, TRect Box, uint32_t Flags) {
        // The text is measured first, then drawn at the computed top. In a box 40 high, text 26
        // high starts 7 below the top edge; text 50 high starts 5 above it and overflows evenly on
        // both sides.
        TRect measure{Box.Left, Box.Top, Box.Right, Box.Top};
        TargetCanvas->DrawText(Text, measure, Flags | DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
        const int32_t top = Box.Top + (Box.Height() - measure.Height()) / 2;
        TRect r{Box.Left, top, Box.Right, top + measure.Height()};
        // A clear brush keeps the selection colour or white background behind the letters.
        TargetCanvas->Brush.Style = bsClear;
        TargetCanvas->DrawText(Text, r, Flags | DT_WORDBREAK | DT_NOPREFIX);
    };
    // The insets match those in UpdateRowHeights, so the text wraps at the width it was measured
    // for.
    if (Column == 2 && !row->Information.empty()) {
        wrapped(row->Information,
                {CellRect.Left + DriveInfoInset, CellRect.Top + DriveInfoInset, CellRect.Right - DriveInfoInset,
                 CellRect.Bottom - DriveInfoInset},
                DT_LEFT);
    } else if (Column == 0 && row->DriveIndex == -1) {
        // Repeats the tree's own indentation to find where the name would begin. The session row
        // is at level 0, and with the root shown that counts as one step: 4 pixels at an indent of
        // 4, 20 in photo recovery. Margin and picture width are added after that.
        const int32_t level = int32_t(Sender->GetNodeLevel(Node)) +
                              ((Sender->TreeOptions.PaintOptions & toShowRoot) ? 1 : 0);
        int32_t left = CellRect.Left + Sender->Margin + level * Sender->Indent;
        if (Sender->Images) left += Sender->Images->GetWidth();
        wrapped(ContinuePreviousText,
                {left + Sender->TextMargin, CellRect.Top, CellRect.Right - Sender->TextMargin, CellRect.Bottom},
                DT_CENTER);
    }
}

// Empties the row's strings before the tree releases the node. Item is left untouched, because the
// object belongs to the engine's drive list and not to the row.
void TfrHddDrives::DrivesListFreeNode(TBaseVirtualTree*, TVirtualNode* Node) {
    TDriveRow* row = Row(Node);
    row->Name.clear();
    row->Capacity.clear();
    row->Information.clear();
}

void TfrHddDrives::DrivesListColumnResize(TVTHeader*, TColumnIndex Column) {
    // The other columns do not wrap their text, so their width has no effect on row heights.
    if (Column == 2) UpdateRowHeights();
}

// ---- focus and menu ----

void TfrHddDrives::DrivesListFocusChanged(TBaseVirtualTree*, TVirtualNode* Node, TColumnIndex) {
    // The saved session can be neither removed as an image nor copied, so both buttons go off. Its
    // deletion is offered in the popup menu instead.
    if (Node && Row(Node)->DriveIndex == -1) {
        TopHintLabel->SetCaption(PreviousHint);
        StartButton->SetCaption(ContinueCaption);
        StartButton->Hint = ContinueHint;
        StartButton->SetImageIndex(ContinueImage);
        RemoveButton->SetEnabled(false);
        CopyDiskButton->SetEnabled(false);
        return;
    }
    TopHintLabel->SetCaption(DeviceHint);
    StartButton->SetCaption(RecoverNowCaption);
    StartButton->Hint = RecoverNowHint;
    StartButton->SetImageIndex(RecoverImage);
    if (Node) {
        // Removal applies to disk images alone, and copying is offered for the rest, so one state
        // is the inverse of the other. A null Item fails the cast and counts as not an image.
        RemoveButton->SetEnabled(dynamic_cast<TST_DiskImage*>(Row(Node)->Item) != nullptr);
        CopyDiskButton->SetEnabled(!RemoveButton->GetEnabled());
    } else {
        RemoveButton->SetEnabled(false);
    }
}

void TfrHddDrives::PopupMenuPopup(TComponent*) {
    TVirtualNode* n = DrivesList->GetFocusedNode();
    const bool previous = PreviousSessionFocused();
    MProperties->Enabled = n && !previous;
    MStart->Enabled = n != nullptr;
    // The menu's Remove deletes the saved session; disk images are taken off the list with the
    // panel button.
    MRemove->Enabled = previous;
    MStart->Caption = previous ? ContinueCaption : RecoverNowCaption;
}

// ---- commands ----

void TfrHddDrives::StartButtonClick(TComponent*) {
    // Serves the button, the double click and the menu item alike. A double click can arrive with
    // nothing focused, hence the message.
    TVirtualNode* node = DrivesList->GetFocusedNode();
    if (!node) {
        Application()->MessageBox("Select a Device to recover please.", Application()->Title,
                                  MB_OK | MB_ICONINFORMATION);
        return;
    }
    // Clears the earlier mode, so that cancelling the dialog leaves 0 behind and not the choice of
    // a previous run.
    SetRecoveryModeSelection(0);
    const std::shared_ptr<bool> alive = FAlive;
    int32_t mode = rmcNone;
    {
        // The inner scope destroys the dialog before anything else happens; just the chosen mode
        // is carried out of it.
        auto selector = std::make_unique<TfmRecoveryModeSelector>(nullptr);
        selector->ShowModal();
        mode = selector->GetChoice();
    }
    if (mode != rmcStandard && mode != rmcLegacy) return;
    SetRecoveryModeSelection(mode);
    // The dialog ran the loop: the page may be gone, or have lost its engine
    // or its row.
    if (Gone(alive)) return;
    // Read again, because the rows may have been rebuilt during the dialog and the earlier pointer
    // could refer to a deleted node.
    node = DrivesList->GetFocusedNode();
    if (!node || !FClient) return;
    // The saved session is handed to the callback and must not reach the scan below, where -1 is
    // no valid drive index.
    if (Row(node)->DriveIndex == -1) {
        if (OnContinuePrevious) OnContinuePrevious();
        return;
    }
    const TScanChoice choice = ScanChoiceOf(FClient->ClientType());
    // Set on the engine before the scan is requested, so that the scan already starts with it.
    if (choice.ForceRAWRecovery)
        if (TEngine* engine = FClient->GetEngine()) engine->SetForceRAWRecovery(true);
    FClient->MoveForward_Scan(Row(node)->DriveIndex, choice.ScanCase, choice.Checkers, choice.Adapters);
}

void TfrHddDrives::DrivesListDblClick(TComponent* Sender) { StartButtonClick(Sender); }
void TfrHddDrives::MStartClick(TComponent* Sender) { StartButtonClick(Sender); }

void TfrHddDrives::RefreshButtonClick(TComponent*) {
    // The page does not search for devices itself. It steps the client back, and its rows are
    // rebuilt when EngineAvailable is called again.
    if (FClient) FClient->MoveBackward();
}

void TfrHddDrives::OptionsButtonClick(TComponent*) {
    if (FEngine) ShowOptionsDialog(*FEngine, false);
}

void TfrHddDrives::RemoveButtonClick(TComponent*) {
    TVirtualNode* node = DrivesList->GetFocusedNode();
    // The panel button is enabled for disk images only, but the row is tested again here because
    // the pointer is needed anyway.
    auto* image = node ? dynamic_cast<TST_DiskImage*>(Row(node)->Item) : nullptr;
    if (!image || !FEngine || !FEngine->GetDrives()) {
        Application()->MessageBox("Select Disk Image to remove please.", Application()->Title,
                                  MB_OK | MB_ICONINFORMATION);
        return;
    }
    const std::shared_ptr<bool> alive = FAlive;
    if (Application()->MessageBox("Remove Disk Image from the list?", Application()->Title,
                                  MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // The box ran the loop: the page or its engine may have gone meanwhile.
    if (Gone(alive) || !FEngine || !FEngine->GetDrives()) return;
    // The rows go before the image does, as one of them still holds a pointer to it in Item.
    DrivesList->Clear();
    FEngine->GetDrives()->RemoveDiskImage(image);
    if (FClient) FClient->MoveBackward();
}

void TfrHddDrives::OpenImageButtonClick(TComponent*) {
    if (!FEngine || !FEngine->GetDrives()) return;
    const std::shared_ptr<bool> alive = FAlive;
    bool openAfter = false;
    std::string fileName;
    TST_DiskImage* noImage = nullptr;
    // The wizard gets the drive list and no source item. When it reports success, stepping back
    // leads to a rebuilt list; the output arguments are not needed here.
    if (!ImageWizardExecute(iwmOpenImage, FEngine->GetDrives(), {}, openAfter, fileName, noImage)) return;
    // The wizard ran the loop: the page may be gone meanwhile.
    if (Gone(alive)) return;
    if (FClient) FClient->MoveBackward();
}

void TfrHddDrives::CopyDiskButtonClick(TComponent*) {
    if (!FEngine || !FEngine->GetDrives()) return;
    // Remembered for the comparison after the wizard. If the engine has a different drive list by
    // then, the image is not added.
    TDrives* drives = FEngine->GetDrives();
    TVirtualNode* node = DrivesList->GetFocusedNode();
    TItemID source;
    // With no focus, or with the saved session focused, the source stays a default TItemID and the
    // wizard starts without a preset disk.
    if (node && Row(node)->DriveIndex >= 0) source = drives->GetItemIdByIndex(Row(node)->DriveIndex);
    const std::shared_ptr<bool> alive = FAlive;
    bool openAfter = false;
    std::string fileName;
    TST_DiskImage* noImage = nullptr;
    // Two conditions in one: the wizard must have succeeded and the user must want the new image
    // opened. Otherwise the list stays as it is.
    if (!ImageWizardExecute(iwmCopyDisk, drives, source, openAfter, fileName, noImage) || !openAfter) return;
    // The wizard ran the loop: the page or its engine may be gone meanwhile.
    if (Gone(alive) || !FEngine || FEngine->GetDrives() != drives) return;
    drives->AddDiskImage(fileName, false);
    if (FClient) FClient->MoveBackward();
}

void TfrHddDrives::MRemoveClick(TComponent*) {
    if (!PreviousSessionFocused()) return;
    const std::shared_ptr<bool> alive = FAlive;
    if (Application()->MessageBox("Delete last scan result?", Application()->Title, MB_YESNO | MB_ICONQUESTION) !=
        IDYES)
        return;
    if (Gone(alive)) return;
    DeleteFile(LastSessionPath());
    // The session row sits at the top level, so walking the siblings is enough. The loop has to
    // stop right after the deletion, since the next step would start from a deleted node.
    for (TVirtualNode* n = DrivesList->GetFirst(); n; n = DrivesList->GetNextSibling(n)) {
        if (Row(n)->DriveIndex == -1) {
            DrivesList->DeleteNode(n);
            break;
        }
    }
    // The deleted row may have been the focused one, so "Continue..." and its hint are replaced to
    // suit the current focus.
    DrivesListFocusChanged(DrivesList, DrivesList->GetFocusedNode(), 0);
}

void TfrHddDrives::MPropertiesClick(TComponent*) {
    TVirtualNode* node = DrivesList->GetFocusedNode();
    // Excludes the saved session, whose index -1 refers to no drive.
    if (!node || Row(node)->DriveIndex < 0 || !FEngine || !FEngine->GetDrives()) return;
    TdmCommon* common = dmCommon();
    ShowDiskProperties(*FEngine->GetDrives(), Row(node)->DriveIndex, common ? common->HddImageList : nullptr);
}

// ---- layout ----

void TfrHddDrives::FrameResize(TComponent*) {
    const int32_t w = GetClientWidth(), h = GetClientHeight();
    int32_t lowest = 0;
    for (TTwButton* b : {StartButton, RefreshButton, OptionsButton, CopyDiskButton, OpenImageButton, RemoveButton})
        if (b->GetVisible()) lowest = std::max(lowest, b->GetTop() + b->GetHeight());
    const int32_t scroll = VertScrollBar.GetPosition();
    int32_t top = 0, height = h;
    // If the buttons do not fit, the content keeps their height plus 2 and is shifted up by the
    // scroll position. With the lowest button ending at 332, a frame 300 high and scrolled by 20
    // gives top -20 and height 334.
    if (h < lowest + 2) {
        top = -scroll;
        height = lowest + 2;
    }
    RightPanel->SetBounds(w - RightPanel->GetWidth(), top, RightPanel->GetWidth(), height);
    // The label keeps its place in the content; the list starts as far
    // below it as the label is below the top.
    const int32_t labelTop = MainTopLabel->GetTop() - top;
    const int32_t listTop = top + 2 * labelTop + MainTopLabel->GetHeight();
    // The limits at 0 matter for tiny frames. At a width of 150 the panel's left edge is -34, and
    // a list starting at 16 would otherwise get a width of -50.
    DrivesList->SetBounds(DrivesList->GetLeft(), listTop, std::max(0, RightPanel->GetLeft() - DrivesList->GetLeft()),
                          std::max(0, top + height - listTop));
}

}  // namespace diskmere
