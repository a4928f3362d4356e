/*
 * Builds the page that lists the partitions found on a disk and wires its controls to the session.
 * The constructor creates the controls disabled, hooks up the events last and then does one layout
 * pass by hand. AttachClient must follow before the page can show anything, because the engine,
 * its partitions and its drives are reached through the client. EngineAvailable then fills the
 * captions, the list and the disk layout and enables the buttons; EngineNotAvailable empties the
 * list and disables them again. The button handlers either move the session forward or back, or
 * copy changed options into the partitions and rebuild the view.
 */
#include "diskmere/UfrPartitions.h"

#include <algorithm>

#include "controls/ShippedStyles.h"
#include "diskmere/DiskmereArtwork.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UfmOptionsDlg.h"
#include "engine/QnEngine.h"
#include "engine/base/QnUtils.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/partitions/QnPartitions.h"
#include "session/QnClient.h"
#include "ui/Dialogs.h"
#include "ui/Forms.h"

namespace diskmere {

namespace {

// Starting geometry before alignment takes over. The left part gets 674 - 184 = 490 pixels of
// width, and the list above the layout gets 404 - 124 = 280 of height.
constexpr int32_t FrameWidth = 674;
constexpr int32_t FrameHeight = 404;
constexpr int32_t PanelWidth = 184;
constexpr int32_t BottomHeight = 124;

// Selection colours of the list (BGR).
constexpr TColor FocusedSelection = 10646870;
// The same value in all three channels (206), so the selection turns a neutral grey once the list
// loses focus.
constexpr TColor UnfocusedSelection = 13553358;

// The panel header's gradient (BGR), top to bottom.
constexpr TColor AdvHeaderTop = 13217695;
// Lighter than the top colour in each channel, so the header fades out downwards.
constexpr TColor AdvHeaderBottom = 16116967;
// The inspector's category bands and divider (BGR).
constexpr TColor InspectorLines = 15325904;

// The answer of the box is dropped, so this suits plain notices only. A question must call
// MessageBox itself, as BackButtonClick does.
void ShowBox(TApplication* Facade, const std::string& Text, uint32_t Flags) {
    Facade->MessageBox(Text, Facade->Title, Flags);
}

// One of the page's own styles: the shipped geometry over its face strip.
TTwButtonStyle* PageStyle(TComponent* Owner, const char* Name, TdmCommon* Common) {
    // The style is handed to Owner and not deleted here, while the strip bitmap lives only until
    // this function returns.
    auto* style = new TTwButtonStyle(Owner);
    TBitmap strip;
    LoadArtwork(strip, std::string(Name) + ".png");
    // Name serves twice, as the artwork file's stem and as the key of the shipped style. It must
    // have an entry there, since the result is dereferenced at once. Image lists are looked up by
    // name in Common; without Common the lookup yields null.
    ApplyShippedStyle(*style, *FindShippedStyle(Name), &strip, [Common](const std::string& List) -> TCustomImageList* {
        return Common ? Common->FindList(List) : nullptr;
    });
    return style;
}

}  // namespace

// Each control is created with the frame as owner and gets its parent separately. The parent
// decides where it is shown and aligned, the owner how long it lives.
TfrPartitions::TfrPartitions(TComponent* AOwner) : TfrBaseFrame(AOwner) {
    SetBounds(0, 0, FrameWidth, FrameHeight);
    // May be null; each use below then passes a null style or list instead of reading from it.
    TdmCommon* common = dmCommon();
    // Eight pixels at 96 per inch, scaled with the screen: 120 gives 10 and 144 gives 12.
    // Multiplying before dividing keeps the integer division from losing the scale.
    const int32_t margin = Screen()->PixelsPerInch * 8 / 96;

    SmallPrtImageList = GlyphList(this, 16, 16, "SmallPrtImageList.png");
    CollapseImageList = GlyphList(this, 5, 7, "CollapseImages.png");
    LayoutStyle = PageStyle(this, "LayoutStyle", common);
    LayoutHeaders = PageStyle(this, "LayoutHeaders", common);
    TwButtonStyle2 = PageStyle(this, "TwButtonStyle2", common);
    // Set by hand because PageStyle finds lists only in the common module, and this list belongs
    // to the frame. It therefore has to be created before the style.
    TwButtonStyle2->SetImages(CollapseImageList);

    // ---- the right panel: the hint and the buttons ----
    RightPanel = new TPanel(this);
    RightPanel->BevelOuter = bvNone;
    RightPanel->SetParentColor(true);
    RightPanel->SetBounds(FrameWidth - PanelWidth, 0, PanelWidth, FrameHeight);
    RightPanel->SetAlign(alRight);
    RightPanel->SetParent(this);

    TopHintLabel = new TLabel(this);
    TopHintLabel->SetBounds(8, margin, PanelWidth - 16, 65);
    TopHintLabel->SetAlignment(taCenter);
    TopHintLabel->SetTransparent(true);
    TopHintLabel->SetWordWrap(true);
    TopHintLabel->SetCaption(
        "Select partitions (place a check mark) that may contain your data and click \"Show Files\" to prepare list "
        "of files on them.");
    TopHintLabel->SetParent(RightPanel);

    // Makes a button 184 - 24 = 160 pixels wide and leaves it disabled until SetButtonsEnabled
    // turns it on. A null Style keeps the button's own look, and -1 as Image means no picture.
    auto addButton = [&](TWinControl* Parent, int32_t Top, const char* Caption, const char* Hint,
                         TTwButtonStyle* Style, int32_t Image) {
        auto* button = new TTwButton(this);
        button->SetBounds(12, Top, PanelWidth - 24, 28);
        button->SetCaption(Caption);
        button->Hint = Hint;
        button->ShowHint = true;
        if (Style) button->SetTwStyle(Style);
        button->SetImageIndex(Image);
        button->SetEnabled(false);
        button->SetParent(Parent);
        return button;
    };
    ProcessButton = addButton(RightPanel, 88, "Show Files",
                              "Click \"Show Files\" to prepare files list on the selected partitions.",
                              common ? common->ButtonsBoldStyle : nullptr, 7);
    OptionsButton = addButton(RightPanel, 136, "Advanced Settings",
                              "Tune recovery settings in \"Advanced Settings\" dialog.",
                              common ? common->MinorButtonsStyle : nullptr, -1);
    OptionsButton->TabStop = false;
    // This top is provisional: RightPanelResize ties the button to the bottom edge of the panel.
    BackButton = addButton(RightPanel, FrameHeight - margin - 28, "Back To Devices List",
                           "Click this button to return back to devices list.",
                           common ? common->ButtonStyle : nullptr, 8);

    // ---- the left part: the list over the layout ----
    auto* mainPanel = new TPanel(this);
    mainPanel->BevelOuter = bvNone;
    mainPanel->SetParentColor(true);
    mainPanel->SetBounds(0, 0, FrameWidth - PanelWidth, FrameHeight);
    // Takes the space RightPanel leaves. The list, the collapse button, the advanced panel and the
    // splitter align inside this panel, not in the frame.
    mainPanel->SetAlign(alClient);
    mainPanel->SetParent(this);

    BottomPanel = new TPanel(this);
    BottomPanel->BevelOuter = bvNone;
    BottomPanel->SetParentColor(true);
    BottomPanel->SetBounds(0, FrameHeight - BottomHeight, FrameWidth - PanelWidth, BottomHeight);
    BottomPanel->SetAlign(alBottom);
    BottomPanel->SetParent(mainPanel);

    PartitionsLayoutLabel = new TLabel(this);
    PartitionsLayoutLabel->SetBounds(margin, margin, FrameWidth - PanelWidth - 2 * margin, 13);
    PartitionsLayoutLabel->SetTransparent(true);
    PartitionsLayoutLabel->SetWordWrap(true);
    // With wrapping on, the label's height follows its text and width. BottomPanelResize reads
    // that height to place the layout below it.
    PartitionsLayoutLabel->SetAutoSize(true);
    PartitionsLayoutLabel->SetParent(BottomPanel);

    PartitionsLayout = new TQnDiskLayout(this);
    PartitionsLayout->SetBorderStyle(bsNone);
    PartitionsLayout->SetStyle(LayoutStyle);
    PartitionsLayout->SetItemHeaderStyle(LayoutHeaders);
    PartitionsLayout->SetImages(SmallPrtImageList);
    PartitionsLayout->SetItemHeight(60);
    PartitionsLayout->SetItemBorderWidth(6);
    PartitionsLayout->SetItemHeaderHeight(15);
    PartitionsLayout->SetGutterWidth(100);
    PartitionsLayout->SetMargin(2);
    PartitionsLayout->SetParent(BottomPanel);

    // The panel's button sits rightmost, the panel left of it, the splitter
    // left of the panel.
    CollapseButton = new TTwSpeedButton(this);
    CollapseButton->SetBounds(FrameWidth - PanelWidth - 9, 0, 9, FrameHeight - BottomHeight);
    CollapseButton->SetAlign(alRight);
    CollapseButton->SetStyle(TwButtonStyle2);
    CollapseButton->SetImageIndex(0);
    CollapseButton->Hint = "Click to Open/Close Advanced Partition properties.";
    CollapseButton->ShowHint = true;
    CollapseButton->SetParent(mainPanel);

    AdvPanel = new TPanel(this);
    AdvPanel->BevelOuter = bvNone;
    // Starts hidden and with zero width, as does its hidden splitter below; the width for the
    // opened panel is worked out in AttachClient.
    AdvPanel->SetVisible(false);
    AdvPanel->SetBounds(0, 0, 0, FrameHeight - BottomHeight);
    AdvPanel->SetAlign(alRight);
    AdvPanel->SetParent(mainPanel);

    AdvHeader = new TTwGradientBox(this);
    AdvHeader->SetBounds(0, 0, 250, 20);
    AdvHeader->SetAlign(alTop);
    AdvHeader->SetStartColor(AdvHeaderTop);
    AdvHeader->SetEndColor(AdvHeaderBottom);
    AdvHeader->SetGradient(goTopToBottom);
    AdvHeader->SetParent(AdvPanel);
    AdvHeaderLabel = new TLabel(this);
    AdvHeaderLabel->SetBounds(6, 3, 200, 13);
    // A copy of the frame's font, so that making it bold changes this label and not the rest of
    // the page.
    TFont bold = GetFont();
    bold.Style = fsBold;
    AdvHeaderLabel->SetFont(bold);
    AdvHeaderLabel->SetTransparent(true);
    AdvHeaderLabel->SetCaption("Advanced Properties");
    // Parented to the panel and not to the gradient box. Both start at the panel's top left, so
    // the label's 3 + 13 = 16 pixels fall within the header's 20.
    AdvHeaderLabel->SetParent(AdvPanel);

    ResetSettingsButton = addButton(AdvPanel, 0, "Reset All Changes",
                                    "Reset all parameters for all partitions to default values.",
                                    common ? common->MinorButtonsStyle : nullptr, -1);
    // The alignment replaces the position and width addButton gave; only the height of 28 still
    // counts.
    ResetSettingsButton->SetAlign(alBottom);

    JvInspector = new TJvInspector(this);
    JvInspector->SetDividerPos(160);
    JvInspector->SetItemHeight(16);
    JvInspector->SetReadOnly(false);
    JvInspector->Painter.BackgroundColor = clWhite;
    JvInspector->Painter.CategoryColor = InspectorLines;
    JvInspector->Painter.DividerColor = InspectorLines;
    JvInspector->Painter.SelectedColor = clSilver;
    JvInspector->Painter.ValueColor = clGreen;
    JvInspector->SetAlign(alClient);
    JvInspector->SetParent(AdvPanel);

    AdvPanelSplitter = new TSplitter(this);
    AdvPanelSplitter->MinSize = 50;
    AdvPanelSplitter->SetVisible(false);
    AdvPanelSplitter->SetBounds(0, 0, 3, FrameHeight - BottomHeight);
    AdvPanelSplitter->SetAlign(alRight);
    AdvPanelSplitter->SetParent(mainPanel);

    PartitionsList = new TVirtualStringTree(this);
    PartitionsList->SetBounds(margin, 0, 300, FrameHeight - BottomHeight);
    PartitionsList->SetAlign(alClient);
    PartitionsList->Hint = "Located partitions list.";
    PartitionsList->ShowHint = true;
    // A node stores a pointer to a partition, not a copy, so a node must not be used after its
    // partition is gone.
    PartitionsList->SetNodeDataType<TSR_Partition*>();
    PartitionsList->DefaultNodeHeight = 22;
    PartitionsList->Indent = 2;
    PartitionsList->Images = SmallPrtImageList;
    PartitionsList->TabStop = true;
    PartitionsList->CheckImageKind = ckXP;
    PartitionsList->TreeOptions.PaintOptions = toHideFocusRect;
    PartitionsList->TreeOptions.SelectionOptions = toFullRowSelect | toDisableRubberBand;
    PartitionsList->TreeOptions.MiscOptions = toReportMode | toCheckSupport;
    PartitionsList->Colors.FocusedSelectionColor = FocusedSelection;
    PartitionsList->Colors.FocusedSelectionBorderColor = FocusedSelection;
    PartitionsList->Colors.UnfocusedSelectionColor = UnfocusedSelection;
    PartitionsList->Colors.UnfocusedSelectionBorderColor = UnfocusedSelection;
    PartitionsList->Header.SetOptions(hoVisible | hoColumnResize | hoOwnerDraw);
    PartitionsList->Header.SetHeight(20);
    // The order here fixes the column indexes the cell handlers receive, from 0 for the partition
    // to 5 for the folders match. The widths add up to 532, more than the 490 of the left part at
    // its starting size.
    const struct {
        const char* Text;
        int32_t Width;
        TAlignment Alignment;
    } columns[] = {{"Partition", 150, taLeftJustify}, {"Size", 68, taRightJustify},
                   {"Suggested", 64, taCenter},       {"Options", 98, taLeftJustify},
                   {"Files Match", 76, taCenter},     {"Folders Match", 76, taCenter}};
    for (const auto& c : columns) {
        TVirtualTreeColumn* column = PartitionsList->Header.Columns.Add();
        column->Text = c.Text;
        column->SetWidth(c.Width);
        column->Alignment = c.Alignment;
    }
    PartitionsList->OnHeaderDrawQueryElements = &TfrBaseFrame::VirtualTreeHeaderDrawQueryElements;
    PartitionsList->OnAdvancedHeaderDraw = &TfrBaseFrame::VirtualTreeAdvancedHeaderDraw;
    // The lambdas in this constructor capture the frame itself, which works because the controls
    // they are attached to are owned by it.
    PartitionsList->OnGetText = [this](TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column,
                                       TVSTTextType TextType, std::string& CellText) {
        PartitionsListGetText(Sender, Node, Column, TextType, CellText);
    };
    PartitionsList->OnPaintText = [this](TBaseVirtualTree* Sender, TCanvas* Canvas, TVirtualNode* Node,
                                         TColumnIndex Column, TVSTTextType TextType) {
        PartitionsListPaintText(Sender, Canvas, Node, Column, TextType);
    };
    PartitionsList->OnGetImageIndex = [this](TBaseVirtualTree* Sender, TVirtualNode* Node, TVTImageKind Kind,
                                             TColumnIndex Column, bool& Ghosted, int32_t& ImageIndex) {
        PartitionsListGetImageIndex(Sender, Node, Kind, Column, Ghosted, ImageIndex);
    };
    PartitionsList->OnAfterCellPaint = [this](TBaseVirtualTree* Sender, TCanvas* Canvas, TVirtualNode* Node,
                                              TColumnIndex Column, const TRect& CellRect) {
        PartitionsListAfterCellPaint(Sender, Canvas, Node, Column, CellRect);
    };
    PartitionsList->OnMouseDown = [this](TComponent* Sender, TMouseButton Button, uint32_t Shift, int32_t X,
                                         int32_t Y) { PartitionsListMouseDown(Sender, Button, Shift, X, Y); };
    PartitionsList->OnFocusChanged = [this](TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column) {
        PartitionsListFocusChanged(Sender, Node, Column);
    };
    AttachChecking();
    PartitionsList->SetParent(mainPanel);

    CollapseTimer = new TTimer(this);
    CollapseTimer->SetInterval(10);
    // Stays off until something starts it; once enabled it ticks every 10 milliseconds.
    CollapseTimer->SetEnabled(false);

    // Hooked up only now that the controls exist: the resize handlers, for one, use buttons and
    // labels without testing them for null.
    ProcessButton->OnClick = [this](TComponent* Sender) { ProcessButtonClick(Sender); };
    BackButton->OnClick = [this](TComponent* Sender) { BackButtonClick(Sender); };
    OptionsButton->OnClick = [this](TComponent* Sender) { OptionsButtonClick(Sender); };
    ResetSettingsButton->OnClick = [this](TComponent* Sender) { ResetSettingsButtonClick(Sender); };
    CollapseButton->OnClick = [this](TComponent* Sender) { CollapseButtonClick(Sender); };
    CollapseTimer->SetOnTimer([this](TComponent* Sender) { CollapseTimerTimer(Sender); });
    AdvPanelSplitter->OnCanResize = [this](TComponent* Sender, int32_t& NewSize, bool& Accept) {
        AdvPanelSplitterCanResize(Sender, NewSize, Accept);
    };
    AdvHeader->OnPaint = [this](TComponent* Sender) { AdvHeaderPaint(Sender); };
    RightPanel->OnResize = [this](TComponent* Sender) { RightPanelResize(Sender); };
    BottomPanel->OnResize = [this](TComponent* Sender) { BottomPanelResize(Sender); };
    // The panels were sized before their handlers were attached, so the first layout has to be
    // asked for here.
    RightPanelResize(RightPanel);
    BottomPanelResize(BottomPanel);
}

// Nothing is deleted by hand: the controls go with the frame that owns them, and the client is not
// the page's to free.
TfrPartitions::~TfrPartitions() = default;

// Looked up afresh on each call instead of being cached, since the engine can come and go. Null
// when there is no client, no engine or no partitions, so callers must test the result.
TPartitions* TfrPartitions::Partitions() const {
    TEngine* engine = FClient ? FClient->GetEngine() : nullptr;
    return engine ? engine->GetPartitions() : nullptr;
}

void TfrPartitions::SetButtonsEnabled(bool Value) {
    // CollapseButton is not among these, so its state does not depend on the engine.
    for (TTwButton* button : {OptionsButton, BackButton, ProcessButton, ResetSettingsButton})
        button->SetEnabled(Value);
}

// Has to run before EngineAvailable, which asks this client for the engine and would otherwise
// show an empty disk name and a size of zero.
void TfrPartitions::AttachClient(TQnClient* Client) {
    FMaxSelected = 6;
    PartitionsLayout->DoubleBuffered = true;
    AdvPanel->DoubleBuffered = true;
    FClient = Client;
    // The width for the opened panel, 250 at 96 pixels per inch and 375 at 144. It is only
    // remembered here; the panel itself is set to zero width.
    FAdvPanelWidth = Screen()->PixelsPerInch * 250 / 96;
    AdvPanel->SetWidth(0);
    FAdvPanelState = 3;
}

// Both arguments are ignored and the engine is taken from the client, as in the page's other
// methods. A missing engine or missing partitions give zero sizes and an empty name.
void TfrPartitions::EngineAvailable(int32_t, TEngine*) {
    TEngine* engine = FClient ? FClient->GetEngine() : nullptr;
    TPartitions* partitions = engine ? engine->GetPartitions() : nullptr;
    FDiskSectors = partitions ? partitions->DiskSectors() : 0;
    FBytesPerSector = partitions ? partitions->BytesPerSector() : 0;
    PartitionsLayoutLabel->SetCaption("Partitions layout on the disk \"" +
                                      (partitions ? partitions->DiskFriendlyName() : std::string()) + "\":");
    PartitionsLayout->SetCaption("Size: " + FormatByteSize(SectorsBytes(FDiskSectors, FBytesPerSector)));
    TDrives* drives = engine ? engine->GetDrives() : nullptr;
    // Drives can be non-null only if the client was, so the client needs no test of its own here.
    PartitionsLayout->SetImageIndex(drives ? PartitionsLayoutImageIndex(*drives, FClient->GetSelectedDriveIndex())
                                           : HddLayoutGutter);
    // The new caption may wrap to a different number of lines, which moves the top of the layout,
    // so the panel is arranged again after the caption is set.
    BottomPanelResize(BottomPanel);
    FillPartitionsList();
    RefreshLayout();
    // Comes last, so the buttons are enabled only after the list and the layout have been filled.
    SetButtonsEnabled(true);
}

void TfrPartitions::EngineNotAvailable() {
    // The properties view is given no partition before the nodes holding the partition pointers
    // are cleared.
    ShowPartitionProperties(nullptr);
    // Lives until the function returns, so it spans the clearing of the list.
    TTreeUpdate update(PartitionsList);
    PartitionsList->Clear();
    SetButtonsEnabled(false);
}

// ---- the buttons ----

void TfrPartitions::ProcessButtonClick(TComponent*) {
    // With nothing selected the user gets a notice and the page stays; one selected partition is
    // enough to go on.
    if (FSelectedCount < 1) {
        ShowBox(GetApplication(), "Select partitions.", MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (FClient) FClient->MoveForward_ProcessPartitions();
}

void TfrPartitions::BackButtonClick(TComponent*) {
    TApplication* app = GetApplication();
    // Any answer but Yes, including closing the box, keeps the page as it is.
    if (app->MessageBox("Return back to devices list?", app->Title, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    if (FClient) FClient->MoveBackward();
}

void TfrPartitions::OptionsButtonClick(TComponent*) {
    TEngine* engine = FClient ? FClient->GetEngine() : nullptr;
    // A false result from the dialog leaves the partitions, the list and the layout untouched.
    if (!engine || !ShowOptionsDialog(*engine, true)) return;
    if (TPartitions* p = engine->GetPartitions()) {
        // The partitions object has its own setters for these options, so the engine's values are
        // passed on one by one. An option added to the dialog that matters to partitions needs a
        // line here too.
        p->SetUseBootRecords(engine->GetUseBootRecords());
        p->SetUseNTFilesForVolumeSizeDetection(engine->GetUseNTFilesForVolumeSizeDetection());
        p->SetUsePartTabsForVolumeSizeDetection(engine->GetUsePartTabsForVolumeSizeDetection());
        p->SetNeedToCheckDateOfFileDescriptors(engine->GetCheckDateOfFileDescriptors());
        p->SetNeedToCheckTimeOfFileDescriptors(engine->GetCheckTimeOfFileDescriptors());
        p->SetDefaultUseFAT1(engine->GetDefaultUseFAT1());
        p->SetDefaultUseFAT2(engine->GetDefaultUseFAT2());
        p->SetDefaultUseMFT(engine->GetDefaultUseMFT());
        p->SetDefaultUseMFTAsFilesFilter(engine->GetDefaultUseMFTAsFilesFilter());
    }
    FillPartitionsList();
    RefreshLayout();
    // The rows have just been rebuilt, so the properties view is reset rather than left on the
    // partition shown before.
    ShowPartitionProperties(nullptr);
}

// ---- resizing ----

void TfrPartitions::RightPanelResize(TComponent*) {
    // Keeps the button 8 pixels above the bottom edge: a client height of 404 and a button height
    // of 28 give a top of 368.
    BackButton->SetTop(RightPanel->GetClientHeight() - 8 - BackButton->GetHeight());
    // Placeholders to satisfy the handler's signature; its lasting effect is on the panel's
    // constraints, so the values are not read afterwards.
    int32_t minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    RightPanelConstrainedResize(RightPanel, minWidth, minHeight, maxWidth, maxHeight);
}

void TfrPartitions::RightPanelConstrainedResize(TComponent*, int32_t&, int32_t& MinHeight, int32_t&, int32_t&) {
    // Room for Advanced Settings, the back button and 8 pixels both between and below them. With a
    // top of 136 and heights of 28 this is 136 + 56 + 16 = 208: the first button ends at 164 and
    // the second starts at 172.
    MinHeight = OptionsButton->GetTop() + 2 * OptionsButton->GetHeight() + 16;
    TSizeConstraints c = RightPanel->GetConstraints();
    // Written back only on a change, so if setting the constraints brings another resize, the
    // second pass finds equal values and stops.
    if (c.MinHeight != MinHeight) {
        c.MinHeight = MinHeight;
        RightPanel->SetConstraints(c);
    }
}

void TfrPartitions::BottomPanelResize(TComponent*) {
    // Read back from the label, which the constructor placed at the scaled margin, so the scaling
    // is not repeated here.
    const int32_t margin = PartitionsLayoutLabel->GetLeft();
    // A panel 490 wide with margins of 8 gives 474; a panel narrower than its two margins gives 0
    // instead of a negative width.
    const int32_t width = std::max(0, BottomPanel->GetClientWidth() - 2 * margin);
    // Off and on again: the label wraps anew for its width.
    PartitionsLayoutLabel->SetAutoSize(false);
    PartitionsLayoutLabel->SetWidth(width);
    PartitionsLayoutLabel->SetAutoSize(true);
    // Must come after the label has taken its new height. A single line of 13 gives 8 + 13 + 4 =
    // 25, which leaves the layout 124 - 25 - 8 = 91 pixels; a second line of the same height
    // leaves 78.
    const int32_t top = PartitionsLayoutLabel->GetTop() + PartitionsLayoutLabel->GetHeight() + 4;
    PartitionsLayout->SetBounds(margin, top, width, std::max(0, BottomPanel->GetClientHeight() - top - margin));
}

}  // namespace diskmere
