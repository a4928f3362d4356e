/*
 * Shows the properties of a found file, folder or partition on two tabs. Execute stores the item
 * and fills the first tab; the Advanced tab is filled when it is first opened, with rows chosen by
 * the dynamic type of the item. Check boxes only display state: TagValue reads it from the item
 * and a click is undone. The row selected in the inspector sets the Tag of the stream button,
 * which later picks the stream to open in a viewer. The item, client and engine are borrowed, so
 * they must outlive the dialog.
 */
#include "diskmere/UfmFilePropertiesDlg.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>

#include "diskmere/FileStateDisplay.h"
#include "diskmere/FilesViewerWindow.h"
#include "diskmere/PartitionRecordGroups.h"
#include "diskmere/ShippedPageControl.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UdmResources.h"
#include "diskmere/UfmDiskProperties.h"
#include "engine/QnEngine.h"
#include "engine/QnFilesProcessingRoot.h"
#include "engine/base/QnUtils.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/files/QnFilesFSNodes.h"
#include "engine/files/QnFilesNodes.h"
#include "engine/files/QnFilesStreams.h"
#include "engine/hfsadapter/QnHFSFiles.h"
#include "platform/CodePages.h"
#include "platform/FormatText.h"
#include "session/QnClient.h"
#include "session/QnClientTypes.h"
#include "ui/Dialogs.h"
#include "ui/Forms.h"

namespace diskmere {

namespace {

// Groups of three digits with at least one digit shown: 1234567 gives "1,234,567" and 0 gives "0",
// not an empty text.
constexpr const char* NumberPattern = "###,###,###,###,###,##0";

// Design geometry at 96 pixels per inch.
constexpr int32_t Gap = 8;
// Left edge of the value column on the Properties tab; the constructor and PropTabSheetResize both
// use it, so titles and values stay aligned when the dialog grows.
constexpr int32_t ValueLeft = 88;
constexpr int32_t ButtonWidth = 75, ButtonHeight = 25;
constexpr int32_t WideButtonWidth = 140;
constexpr int32_t LineHeight = 16;

// An item's ordinal becomes its bit in the set: ordinal 3 gives 1 << 3 = 8. AddVolumeCategory
// tests the volume's valid items with it.
constexpr THFSPrtValidItems Bit(THFSPrtValidItem Item) { return THFSPrtValidItems(1u << Item); }

std::string N(int64_t Value) { return FormatFloat(NumberPattern, Value); }
std::string Bytes(int64_t Value) { return N(Value) + " bytes"; }

std::string YesNo(bool Value) {
    std::string text;
    BoolToYesNo(Value, text);
    return text;
}

std::string Utf8(const WideString& Text) { return Utf16ToUtf8(Text); }

std::string Quoted(const std::string& Name) { return "\"" + Name + "\""; }

std::string PathOf(TSL_File* File) {
    WideString path;
    File->GetPath(false, path);
    return Utf8(path);
}

std::string PathOf(TST_Folder* Folder) {
    WideString path;
    Folder->GetPath(false, path);
    return Utf8(path);
}

// The Properties tab's time text: 0 is "n/a".
std::string TabTime(TDateTime Value) {
    // Zero is a real day in TDateTime, 30 December 1899, so without this test an unset time would
    // be shown as that date.
    if (Value == 0) return "n/a";
    const TFormatSettings settings = GetFormatSettings();
    return FormatDateTime(settings.LongDateFormat + " " + settings.LongTimeFormat, Value);
}

// A four-character code: its eight hexadecimal digits, a blank and its
// bytes in memory order as characters, in double quotes.
std::string FourCharCode(uint32_t Value) {
    std::string chars(4, ' ');
    static_assert(sizeof(Value) == 4);
    // Copying the bytes keeps their order in memory, so on a little-endian machine the characters
    // run opposite to the digits: 0x54455854 gives 54455854 "TXET".
    std::memcpy(chars.data(), &Value, 4);
    return HexDigits(Value, 8) + " " + Quoted(chars);
}

std::string StreamFlagsText(TStreamFlags Flags) {
    std::string text;
    // The words follow the order of this list, not the order of the bits: a compressed sparse
    // stream gives "Sparse, Compressed". No flag set gives an empty text.
    for (auto [flag, word] : {std::pair{sfResident, "Resident"}, std::pair{sfSparse, "Sparse"},
                              std::pair{sfCompressed, "Compressed"}, std::pair{sfEncrypted, "Encrypted"}})
        if (HasStreamFlag(Flags, flag)) text += (text.empty() ? "" : ", ") + std::string(word);
    return text;
}

// Climbs the owner chain beginning with the item itself, so a volume is its own answer. A null
// item or a chain without a volume gives null.
TSR_Volume* VolumeOf(TStaticLeaf* Item) {
    for (TStaticLeaf* node = Item; node; node = node->GetOwner())
        if (auto* volume = dynamic_cast<TSR_Volume*>(node)) return volume;
    return nullptr;
}

// A number bound to a field of the volume, read each time it is shown.
void AddField(TJvCustomInspectorItem* Category, const std::string& Name, const uint32_t* Field) {
    // The callback captures the address and not the number, so the volume has to stay alive as
    // long as the inspector can draw this row.
    auto* item = new TJvInspectorCardinalItem(Category, Name, [Field] { return *Field; });
    item->SetReadOnly(true);
}

void AddText(TJvInspectorCustomCategoryItem* Category, const std::string& Name, const std::string& Value) {
    AddInspectorText(Name, Category, Name, Value);
}

// Titles keep AutoSize. Value labels turn it off, because PropTabSheetResize gives them the width
// of the value column and a caption set later must not change it.
TLabel* MakeLabel(TWinControl* Parent, TComponent* Owner, const std::string& Caption, int32_t Left, int32_t Top,
                  bool AutoSize = true) {
    auto* label = new TLabel(Owner);
    label->SetParent(Parent);
    label->ShowAccelChar = false;  // found names may hold "&"
    label->SetAutoSize(AutoSize);
    label->SetBounds(Left, Top, 240, 13);
    label->SetCaption(Caption);
    return label;
}

// Tag is the key under which TagValue finds the state that the box shows, so a new box needs a new
// number there as well.
TCheckBox* MakeBox(TWinControl* Parent, TComponent* Owner, const std::string& Caption, intptr_t Tag, int32_t Left,
                   int32_t Top, int32_t Width) {
    auto* box = new TCheckBox(Owner);
    box->SetParent(Parent);
    box->SetBounds(Left, Top, Width, 17);
    box->SetCaption(Caption);
    box->Tag = Tag;
    return box;
}

TBevel* MakeBevel(TWinControl* Parent, TComponent* Owner, int32_t Top) {
    auto* bevel = new TBevel(Owner);
    bevel->Shape = bsTopLine;
    bevel->SetParent(Parent);
    bevel->SetBounds(Gap, Top, 320, 2);
    return bevel;
}

// Read-only edits stand where a label would cut a long text: the user can still scroll through it
// and copy it. Without a border the edit looks like the labels around it.
TEdit* MakeEdit(TWinControl* Parent, TComponent* Owner, int32_t Left, int32_t Top, bool Border) {
    auto* edit = new TEdit(Owner);
    edit->SetParent(Parent);
    edit->SetBounds(Left, Top, 240, Border ? 21 : 14);
    edit->SetReadOnly(true);
    if (!Border) edit->SetBorderStyle(bsNone);
    return edit;
}

}  // namespace

// A raw folder is excluded even directly below a volume, because it is shown as a folder of its
// own and not as the partition. Null gives false.
bool IsVolumeRootFolder(TST_Folder* Folder) {
    return Folder && dynamic_cast<TSR_Volume*>(Folder->GetOwner()) != nullptr && !Folder->GetRaw();
}

TfmFilePropertiesDlg::TfmFilePropertiesDlg(TComponent* AOwner) : TfmBaseDlg(AOwner) {
    SetCaption("Properties");
    SetBorderStyle(bsSizeable);
    BorderIcons = biSystemMenu;
    SetBounds(0, 0, 368, 450);
    SetConstraints(TSizeConstraints{368, 450, 0, 0});
    TdmCommon* common = dmCommon();

    PvPageControl1 = new TTWStyledPageControl(this);
    PvPageControl1->SetParent(this);
    // The shared settings are applied before the bounds, so the rectangle set on the next line is
    // the one that stands.
    ApplyShippedPageControl(PvPageControl1, common, pcvFileProperties);
    PvPageControl1->SetBounds(Gap, Gap, 344, 370);
    PropTabSheet = new TPvTabSheet(this);
    PropTabSheet->SetPageControl(PvPageControl1);
    PropTabSheet->SetCaption("Properties");
    AdvTabSheet = new TPvTabSheet(this);
    AdvTabSheet->SetPageControl(PvPageControl1);
    AdvTabSheet->SetCaption("Advanced");
    PvPageControl1->SetActivePage(PropTabSheet);

    // ---- Properties ----
    TPvTabSheet* p = PropTabSheet;
    Image1 = new TImage(this);
    Image1->SetParent(p);
    Image1->SetBounds(Gap + 8, Gap + 2, 36, 36);
    FileNameEdit = MakeEdit(p, this, ValueLeft, Gap + 10, true);
    Bevel1 = MakeBevel(p, this, 52);
    constexpr int32_t Step = 18;
    // y runs down the tab: Type at 60, Location at 78, Size at 96, Contains at 114, the second
    // bevel at 166, the three times from 174, the third bevel at 230, Attributes at 238 and File
    // state at 278. A row inserted above moves all that follow it.
    int32_t y = 60;
    TypeTitleLabel = MakeLabel(p, this, "Type:", Gap, y);
    FileTypeLabel = MakeLabel(p, this, "", ValueLeft, y, false);
    y += Step;
    LocationTitleLabel = MakeLabel(p, this, "Location:", Gap, y);
    LocationEdit = MakeEdit(p, this, ValueLeft, y, false);
    LocationEdit->SetColor(p->GetColor());
    y += Step;
    SizeTitleLabel = MakeLabel(p, this, "Size:", Gap, y);
    SizeLabel = MakeLabel(p, this, "", ValueLeft, y, false);
    y += Step;
    ContainsTitleLabel = MakeLabel(p, this, "Contains:", Gap, y);
    ContainsLabel = MakeLabel(p, this, "", ValueLeft, y, false);
    ContainsDelLabel = MakeLabel(p, this, "", ValueLeft, y + LineHeight, false);
    ContainsLostLabel = MakeLabel(p, this, "", ValueLeft, y + 2 * LineHeight, false);
    // The contents lines belong to folders and partitions; FillFolderProperties shows them again.
    // Their space stays reserved, so the rows below do not move for a file.
    for (TLabel* label : {ContainsTitleLabel, ContainsLabel, ContainsDelLabel, ContainsLostLabel})
        label->SetVisible(false);
    // Room for the three contents lines of 16 each and 4 more: 114 + 52 = 166.
    y += 3 * LineHeight + 4;
    Bevel2 = MakeBevel(p, this, y);
    y += 8;
    CreatedTitleLabel = MakeLabel(p, this, "Created:", Gap, y);
    CreatedAtLabel = MakeLabel(p, this, "", ValueLeft, y, false);
    y += Step;
    ModifiedTitleLabel = MakeLabel(p, this, "Modified:", Gap, y);
    ModifiedAtLabel = MakeLabel(p, this, "", ValueLeft, y, false);
    y += Step;
    AccessedTitleLabel = MakeLabel(p, this, "Accessed:", Gap, y);
    AccessedAtLabel = MakeLabel(p, this, "", ValueLeft, y, false);
    y += Step + 2;
    Bevel3 = MakeBevel(p, this, y);
    y += 8;
    AttributesTitleLabel = MakeLabel(p, this, "Attributes:", Gap, y + 2);
    cbDeleted = MakeBox(p, this, "Deleted", 1, ValueLeft, y, 110);
    cbLost = MakeBox(p, this, "Lost", 2, ValueLeft + 120, y, 110);
    y += Step;
    cbEncrypted = MakeBox(p, this, "Encrypted", 3, ValueLeft, y, 110);
    cbCompressed = MakeBox(p, this, "Compressed", 4, ValueLeft + 120, y, 110);
    y += Step + 4;
    FileStateTitleLabel = MakeLabel(p, this, "File state:", Gap, y + 2);
    cbCorrupted = MakeBox(p, this, "Corrupted", 5, ValueLeft, y, 240);
    cbCrosslinked = MakeBox(p, this, "Crosslinked with normal file", 6, ValueLeft, y + Step, 240);
    cbCrosslinkedDel = MakeBox(p, this, "Crosslinked with deleted file", 7, ValueLeft, y + 2 * Step, 240);
    cbCrosslinkedLost = MakeBox(p, this, "Crosslinked with lost file", 8, ValueLeft, y + 3 * Step, 240);
    FileStateTitleLabel->SetVisible(false);
    for (TCheckBox* box : {cbDeleted, cbLost, cbEncrypted, cbCompressed, cbCorrupted, cbCrosslinked, cbCrosslinkedDel,
                           cbCrosslinkedLost}) {
        // Tags 1 and 2, deleted and lost, apply to folders too and stay visible. The others are
        // for files, and FillFileProperties brings them back.
        if (box->Tag >= 3) box->SetVisible(false);
        box->OnClick = [this](TComponent* Sender) { cbDeletedClick(Sender); };
    }

    // ---- Advanced ----
    JvInspector = new TJvInspector(this);
    JvInspector->SetParent(AdvTabSheet);
    JvInspector->Painter.BackgroundColor = clWhite;
    JvInspector->Painter.CategoryColor = 15325904;
    JvInspector->Painter.DividerColor = 15325904;
    JvInspector->Painter.SelectedColor = clSilver;
    JvInspector->SetDividerPos(160);
    JvInspector->SetItemHeight(16);
    JvInspector->OnItemSelected = [this](TComponent* Sender) { JvInspectorItemSelected(Sender); };
    FindCrosslinksButton = new TTwButton(this);
    FindCrosslinksButton->SetParent(AdvTabSheet);
    FindCrosslinksButton->SetCaption("Find crosslinked files");
    ShowDataStreamButton = new TTwButton(this);
    ShowDataStreamButton->SetParent(AdvTabSheet);
    ShowDataStreamButton->SetCaption("Show data stream");
    // No stream chosen. ShowDataStreamButtonClick turns a negative tag into the default stream.
    ShowDataStreamButton->Tag = -1;
    for (TTwButton* button : {FindCrosslinksButton, ShowDataStreamButton}) {
        // The position is a placeholder; AdvTabSheetResize sets the real one.
        button->SetBounds(0, 0, WideButtonWidth, ButtonHeight);
        if (common) button->SetTwStyle(common->ButtonStyle);
    }
    FindCrosslinksButton->OnClick = [this](TComponent* Sender) { FindCrosslinksButtonClick(Sender); };
    ShowDataStreamButton->OnClick = [this](TComponent* Sender) { ShowDataStreamButtonClick(Sender); };

    OkButton = new TTwButton(this);
    OkButton->SetParent(this);
    OkButton->SetCaption("Ok");
    OkButton->SetDefault(true);
    OkButton->ModalResult = mrOk;
    CancelButton = new TTwButton(this);
    CancelButton->SetParent(this);
    CancelButton->SetCaption("Cancel");
    CancelButton->Cancel = true;
    CancelButton->ModalResult = mrCancel;
    for (TTwButton* button : {OkButton, CancelButton}) {
        button->SetBounds(0, 0, ButtonWidth, ButtonHeight);
        if (common) button->SetTwStyle(common->ButtonStyle);
    }

    OnResize = [this](TComponent* Sender) { FormResize(Sender); };
    PropTabSheet->OnResize = [this](TComponent* Sender) { PropTabSheetResize(Sender); };
    AdvTabSheet->OnResize = [this](TComponent* Sender) { AdvTabSheetResize(Sender); };
    PvPageControl1->OnActivePageChanged = [this](TComponent* Sender) { PvPageControl1ActivePageChanged(Sender); };
    // The handlers were attached only after the controls had been given their sizes, so each
    // placement is run once by hand.
    FormResize(this);
    PropTabSheetResize(PropTabSheet);
    AdvTabSheetResize(AdvTabSheet);
}

TfmFilePropertiesDlg::~TfmFilePropertiesDlg() {
    // The controls go after this part of the dialog: their events must not
    // reach it on the way.
    PvPageControl1->OnActivePageChanged = nullptr;
    JvInspector->OnItemSelected = nullptr;
    for (TCheckBox* box : {cbDeleted, cbLost, cbEncrypted, cbCompressed, cbCorrupted, cbCrosslinked, cbCrosslinkedDel,
                           cbCrosslinkedLost})
        box->OnClick = nullptr;
    OnResize = nullptr;
    PropTabSheet->OnResize = nullptr;
    AdvTabSheet->OnResize = nullptr;
}

// ---- placing ----

void TfmFilePropertiesDlg::FormResize(TComponent*) {
    // The left edge of the page control serves as the margin on every side, so the layout follows
    // that control. With a client width of 352, Cancel starts at 352 - 8 - 75 = 269 and Ok at 269
    // - 8 - 75 = 186.
    const int32_t gap = PvPageControl1->GetLeft();
    const int32_t cancelLeft = GetClientWidth() - gap - CancelButton->GetWidth();
    const int32_t buttonsTop = GetClientHeight() - gap - CancelButton->GetHeight();
    CancelButton->SetBounds(cancelLeft, buttonsTop, CancelButton->GetWidth(), CancelButton->GetHeight());
    OkButton->SetBounds(cancelLeft - gap - OkButton->GetWidth(), buttonsTop, OkButton->GetWidth(),
                        OkButton->GetHeight());
    // The page control takes what the button row leaves. The lower bound of 0 keeps a very small
    // window from asking for a negative size.
    PvPageControl1->SetBounds(gap, PvPageControl1->GetTop(), std::max(0, GetClientWidth() - 2 * gap),
                              std::max(0, buttonsTop - gap - PvPageControl1->GetTop()));
}

void TfmFilePropertiesDlg::PropTabSheetResize(TComponent*) {
    // Only widths change here; tops and heights stay as the constructor set them. At a client
    // width of 340 a bevel gets 324 and a value 340 - 88 - 8 = 244.
    const int32_t width = std::max(0, PropTabSheet->GetClientWidth() - 2 * Gap);
    for (TBevel* bevel : {Bevel1, Bevel2, Bevel3}) bevel->SetBounds(Gap, bevel->GetTop(), width, bevel->GetHeight());
    const int32_t valueWidth = std::max(0, PropTabSheet->GetClientWidth() - ValueLeft - Gap);
    for (TControl* c : std::initializer_list<TControl*>{FileNameEdit, LocationEdit, FileTypeLabel, SizeLabel,
                                                         ContainsLabel, ContainsDelLabel, ContainsLostLabel,
                                                         CreatedAtLabel, ModifiedAtLabel, AccessedAtLabel})
        c->SetBounds(c->GetLeft(), c->GetTop(), valueWidth, c->GetHeight());
}

void TfmFilePropertiesDlg::AdvTabSheetResize(TComponent*) {
    const int32_t width = AdvTabSheet->GetClientWidth(), height = AdvTabSheet->GetClientHeight();
    const int32_t top = height - Gap - ButtonHeight;
    FindCrosslinksButton->SetBounds(Gap, top, WideButtonWidth, ButtonHeight);
    // The right-hand button does not go further left than the margin. At a width of 340 it starts
    // at 340 - 8 - 140 = 192, clear of its neighbour, which ends at 148.
    ShowDataStreamButton->SetBounds(std::max(Gap, width - Gap - WideButtonWidth), top, WideButtonWidth, ButtonHeight);
    JvInspector->SetBounds(Gap, Gap, std::max(0, width - 2 * Gap), std::max(0, top - 2 * Gap));
}

// ---- the Properties tab ----

void TfmFilePropertiesDlg::Assign(TQnClient* Client, TEngine* Engine, TStaticLeaf* Item,
                                  const TFindCrosslinksEvent& FindCrosslinks) {
    // Only pointers to the client, engine and item are kept, without ownership. This has to run
    // before any filling, since the fill methods and TagValue read FItem.
    OnFindCrosslinks = FindCrosslinks;
    FClient = Client;
    FEngine = Engine;
    FItem = Item;
}

TModalResult TfmFilePropertiesDlg::Execute(TQnClient* Client, TEngine* Engine, TStaticLeaf* Item,
                                           const TFindCrosslinksEvent& FindCrosslinks) {
    // The item must be stored before FillProperties, which works from the members. The inspector
    // is left alone here, because it is filled when its tab is opened.
    Assign(Client, Engine, Item, FindCrosslinks);
    FillProperties();
    ShowDataStreamButton->Tag = -1;
    return ShowModal();
}

void TfmFilePropertiesDlg::FillProperties() {
    // An item that is neither a file nor a folder leaves the tab as the constructor built it.
    if (auto* file = dynamic_cast<TSL_File*>(FItem)) FillFileProperties(file);
    else if (auto* folder = dynamic_cast<TST_Folder*>(FItem)) FillFolderProperties(folder);
}

namespace {

// Image's picture: the sheet's colour with picture Index of Images centred.
void DrawIcon(TImage* Image, TColor Color, TCustomImageList* Images, int32_t Index) {
    TBitmap* picture = Image->GetPicture()->GetBitmap();
    // The bitmap gets the size of the control first, so that the fill covers all of it and the
    // centring has the right base: a 32 pixel icon in a 36 pixel image is drawn at offset 2.
    picture->SetSize(Image->GetWidth(), Image->GetHeight());
    TCanvas* canvas = picture->GetCanvas();
    canvas->Brush.Color = Color;
    canvas->Brush.Style = bsSolid;
    canvas->FillRect(TRect{0, 0, picture->GetWidth(), picture->GetHeight()});
    // Without a list or with index -1 only the background is painted, which also wipes a picture
    // drawn earlier.
    if (Images && Index >= 0)
        Images->Draw(canvas, (picture->GetWidth() - Images->GetWidth()) / 2,
                     (picture->GetHeight() - Images->GetHeight()) / 2, Index);
    Image->Invalidate();
}

TTwSysImageList* LargeIcons() {
    TdmResources* resources = dmResources();
    // Null when the resource module is absent. Callers then pass index -1 to DrawIcon and fall
    // back to plain type names.
    return resources ? resources->TwSysImageListLarge : nullptr;
}

}  // namespace

void TfmFilePropertiesDlg::FillFileProperties(TSL_File* File) {
    const std::string name = ItemName(File);
    TTwSysImageList* icons = LargeIcons();
    // The icon is looked up by the name alone, as the file itself exists only inside the scanned
    // disk.
    DrawIcon(Image1, PropTabSheet->GetColor(), icons, icons ? icons->GetFileImageIndex(name) : -1);
    for (TControl* c : std::initializer_list<TControl*>{cbEncrypted, cbCompressed, FileStateTitleLabel, cbCorrupted,
                                                         cbCrosslinked, cbCrosslinkedDel, cbCrosslinkedLost})
        c->SetVisible(true);
    FileNameEdit->SetText(name);
    const std::string type = icons ? icons->GetFileTypeName(name) : std::string();
    // The system may know no type for the extension, and without an icon list nobody is asked;
    // both cases end in "File".
    FileTypeLabel->SetCaption(type.empty() ? "File" : type);
    LocationEdit->SetText(PathOf(File));
    SizeLabel->SetCaption(N(File->GetFileSize()) + " bytes.");
    CreatedAtLabel->SetCaption(TabTime(File->GetCTime()));
    ModifiedAtLabel->SetCaption(TabTime(File->GetMTime()));
    AccessedAtLabel->SetCaption(TabTime(File->GetATime()));
    // The state comes from the same TagValue that the click handler compares with, so if setting a
    // box raises its click event, the handler finds nothing to undo.
    for (TCheckBox* box : {cbDeleted, cbLost, cbEncrypted, cbCompressed, cbCorrupted, cbCrosslinked, cbCrosslinkedDel,
                           cbCrosslinkedLost})
        box->SetChecked(TagValue(box->Tag));
}

void TfmFilePropertiesDlg::FillFolderProperties(TST_Folder* Folder) {
    TTwSysImageList* icons = LargeIcons();
    // A folder inside another folder, or a raw one at any level, is shown as a folder. What
    // remains, such as the root folder of a volume, stands for the partition.
    const bool ordinary = dynamic_cast<TST_Folder*>(Folder->GetOwner()) != nullptr || Folder->GetRaw();
    if (ordinary) {
        DrawIcon(Image1, PropTabSheet->GetColor(), icons,
                 icons ? icons->GetStandardImageIndex(TTwSysImageList::siClosedFolder) : -1);
        FileTypeLabel->SetCaption("Folder");
    } else {
        // A partition has no times or deleted and lost marks to show, so those rows go together
        // with the bevels that enclose them.
        for (TControl* c : std::initializer_list<TControl*>{AttributesTitleLabel, cbDeleted, cbLost, Bevel2, Bevel3,
                                                             CreatedTitleLabel, CreatedAtLabel, ModifiedTitleLabel,
                                                             ModifiedAtLabel, AccessedTitleLabel, AccessedAtLabel})
            c->SetVisible(false);
        DrawIcon(Image1, PropTabSheet->GetColor(), icons,
                 icons ? icons->GetStandardImageIndex(TTwSysImageList::siDrive) : -1);
        FileTypeLabel->SetCaption("Partition");
    }
    for (TLabel* label : {ContainsTitleLabel, ContainsLabel, ContainsDelLabel, ContainsLostLabel})
        label->SetVisible(true);
    FileNameEdit->SetText(ItemName(Folder));
    LocationEdit->SetText(PathOf(Folder));
    // The size line takes the total of all files, while the "Total" line below takes the filtered
    // counters, so the two can differ when a filter is active.
    SizeLabel->SetCaption(FormatByteSize(Folder->GetFilesSize()));
    ContainsLabel->SetCaption("Total " + N(Folder->GetFilteredFilesSize()) + " bytes in " +
                              N(Folder->GetFilteredFilesCount()) + " files.");
    ContainsDelLabel->SetCaption("Deleted " + N(Folder->GetDeletedFilesSize()) + " bytes in " +
                                 N(Folder->GetDeletedFilesCount()) + " files.");
    // Lost covers raw and unknown files together, as in TagValue. The counts are widened before
    // they are added, so the sum cannot overflow 32 bits.
    ContainsLostLabel->SetCaption(
        "Lost " + N(Folder->GetRawFilesSize() + Folder->GetUnknownFilesSize()) + " bytes in " +
        N(int64_t(Folder->GetRawFilesCount()) + int64_t(Folder->GetUnknownFilesCount())) + " files.");
    CreatedAtLabel->SetCaption(TabTime(Folder->GetCTime()));
    ModifiedAtLabel->SetCaption(TabTime(Folder->GetMTime()));
    AccessedAtLabel->SetCaption(TabTime(Folder->GetATime()));
    cbDeleted->SetChecked(TagValue(1));
    cbLost->SetChecked(TagValue(2));
}

// The single source for the check boxes: the fill methods set them from it and cbDeletedClick
// restores them from it. A folder answers only tags 1 and 2. Any unknown tag, and an item of
// another type, gives false.
bool TfmFilePropertiesDlg::TagValue(intptr_t Tag) const {
    if (auto* folder = dynamic_cast<TST_Folder*>(FItem)) {
        if (Tag == 1) return folder->GetDeleted();
        if (Tag == 2) return folder->GetRaw() || folder->GetUnknown();
        return false;
    }
    auto* file = dynamic_cast<TSL_File*>(FItem);
    if (!file) return false;
    switch (Tag) {
        case 1: return file->GetDeleted();
        case 2: return file->GetRaw() || file->GetUnknown();
        case 3: return file->GetEncrypted();
        case 4: return file->GetCompressed();
        case 5: return file->GetCorrupted();
        case 6: return file->GetCrosslinkWithNormalFile();
        case 7: return file->GetCrosslinkWithDeletedFile();
        case 8: return file->GetCrosslinkWithUnknownFile();
        default: return false;
    }
}

// Makes the boxes read-only without greying them out: a click that changed the state is reversed
// at once. Should SetChecked raise the event again, the second pass finds both values equal and
// stops.
void TfmFilePropertiesDlg::cbDeletedClick(TComponent* Sender) {
    auto* box = dynamic_cast<TCheckBox*>(Sender);
    if (!box) return;
    const bool value = TagValue(box->Tag);
    if (box->GetChecked() != value) box->SetChecked(value);
}

// ---- the Advanced tab ----

void TfmFilePropertiesDlg::PvPageControl1ActivePageChanged(TComponent*) {
    if (PvPageControl1->GetActivePage() != AdvTabSheet) return;
    // An empty inspector means that it was not filled yet. Later visits to the tab keep the rows,
    // the selection and the stream chosen with it.
    if (JvInspector->Root()->GetCount() == 0) FillInspector();
    auto* file = dynamic_cast<TSL_File*>(FItem);
    ShowDataStreamButton->SetEnabled(file != nullptr);
    // The search is offered only when the file has at least one of the three kinds of cross-link;
    // a folder gets neither button.
    FindCrosslinksButton->SetEnabled(file && (file->GetCrosslinkWithNormalFile() ||
                                              file->GetCrosslinkWithDeletedFile() ||
                                              file->GetCrosslinkWithUnknownFile()));
}

void TfmFilePropertiesDlg::FillInspector() {
    JvInspector->BeginUpdate();
    // The destructor ends the update on every way out, also when a row's data raises an exception.
    // Otherwise the inspector would be left inside BeginUpdate.
    struct TEnd {
        TJvInspector* Inspector;
        ~TEnd() { Inspector->EndUpdate(); }
    } end{JvInspector};
    JvInspector->Clear();
    // Clear removes the rows, so the pointer to the streams category must not survive it:
    // JvInspectorItemSelected compares parents with it. AddFileCategory sets it again if the file
    // has streams.
    FStreamsCategory = nullptr;
    if (auto* file = dynamic_cast<TSL_File*>(FItem)) AddFileCategory(file);
    else if (auto* folder = dynamic_cast<TST_Folder*>(FItem)) {
        // The root folder of a volume stands for the volume, so the volume's own data is listed in
        // place of folder rows.
        if (IsVolumeRootFolder(folder)) {
            if (TSR_Volume* volume = VolumeOf(folder)) AddVolumeCategory(volume);
        } else {
            AddFolderCategory(folder);
        }
    }
    // Has to come last, as it works on the rows that exist by now.
    ShowBooleansAsCheckboxes(JvInspector->Root());
}

void TfmFilePropertiesDlg::AddFileCategory(TSL_File* File) {
    const std::string name = ItemName(File);
    TJvInspectorCustomCategoryItem* c = AddInspectorCategory(JvInspector->Root(), "File " + Quoted(name));
    auto* ntfs = dynamic_cast<TSL_NTFSFile*>(File);
    auto* hfs = dynamic_cast<TSL_HFSFile*>(File);
    // Only the NTFS and HFS classes offer a sector here; for other files the row is left out.
    if (ntfs) AddText(c, "Sector", std::to_string(ntfs->GetSector()));
    else if (hfs) AddText(c, "Sector", std::to_string(hfs->GetSector()));
    AddText(c, "Name", name);
    AddText(c, "File size", Bytes(File->GetFileSize()));
    AddText(c, "Location", PathOf(File));
    AddText(c, "Deleted", YesNo(File->GetDeleted()));
    AddText(c, "Raw", YesNo(File->GetRaw()));
    // Raw files count as lost too, the same rule as tag 2 of TagValue, so both tabs agree.
    AddText(c, "Lost", YesNo(File->GetRaw() || File->GetUnknown()));
    if (ntfs) {
        AddText(c, "Compressed", YesNo(File->GetCompressed()));
        AddText(c, "Encrypted", YesNo(File->GetEncrypted()));
    }
    AddText(c, "Created", DateTimeToStr(File->GetCTime()));
    AddText(c, "Modified", DateTimeToStr(File->GetMTime()));
    AddText(c, "Accessed", DateTimeToStr(File->GetATime()));
    if (hfs) {
        AddText(c, "Backed up", DateTimeToStr(hfs->GetBackupDate()));
        AddText(c, "File Id", std::to_string(hfs->GetFileId()));
        AddText(c, "Parent Id", std::to_string(hfs->GetParentId()));
        AddText(c, "File type", FourCharCode(hfs->GetfileType()));
        AddText(c, "File creator", FourCharCode(hfs->GetfileCreator()));
    }
    AddText(c, "Crosslinked", YesNo(File->GetCrosslinkWithNormalFile()));
    AddText(c, "Crosslinked with deleted file", YesNo(File->GetCrosslinkWithDeletedFile()));
    AddText(c, "Crosslinked with lost file", YesNo(File->GetCrosslinkWithUnknownFile()));
    AddText(c, "Corruption detected", YesNo(File->GetCorrupted()));
    const int32_t count = File->GetStreamsRealCount();
    AddText(c, "Data streams count", std::to_string(count));
    // A file without streams gets no streams category, and FStreamsCategory stays null. The stream
    // button then keeps to the default stream.
    if (count < 1) return;
    TJvInspectorCustomCategoryItem* streams = AddInspectorCategory(c, "Data Streams");
    FStreamsCategory = streams;
    // One category is added for each stream, in order and with nothing between them. The position
    // of a category below "Data Streams" is therefore the stream index, which
    // JvInspectorItemSelected relies on; an extra row or a skipped stream would open the wrong
    // one.
    for (int32_t i = 0; i < count; ++i) {
        TStreamInfo info;
        File->GetRealDataStreamInfo(i, info);
        const std::string streamName = Utf8(info.Name);
        TJvInspectorCustomCategoryItem* s =
            AddInspectorCategory(streams, streamName.empty() ? "Main Stream" : "Stream " + Quoted(streamName));
        const bool resident = HasStreamFlag(info.Flags, sfResident);
        AddText(s, "Name", streamName);
        // A resident stream keeps its length in ResSize, any other in RealSize.
        AddText(s, "Size", Bytes(resident ? int64_t(info.ResSize) : info.RealSize));
        AddText(s, "Flags", StreamFlagsText(info.Flags));
        // Resident data has no clusters of its own, so it gets a sector and an offset in place of
        // a layout. An empty one has no place to name, and both rows are dropped.
        if (resident) {
            if (info.ResSize != 0) {
                AddText(s, "Sector", std::to_string(info.Sector));
                AddText(s, "Start offset", Bytes(info.ResOffs));
            }
            continue;
        }
        TJvInspectorCustomCategoryItem* layout = AddInspectorCategory(s, "Layout (Cluster; Count)");
        const bool sparse = HasStreamFlag(info.Flags, sfSparse);
        // Counts the clusters before the current run, so each row is named by its first cluster
        // within the stream. In a sparse stream, 8 clusters at 100 followed by 4 at 0 give the
        // rows "0" with "100; 8" and "8" with "-1; 4".
        uint64_t position = 0;
        for (const TRunListRecord& run : info.RunList) {
            // In a sparse stream LCN 0 marks a run without clusters on the disk and is shown as
            // -1. In other streams 0 is an ordinary cluster number.
            const std::string start = sparse && run.LCN == 0 ? "-1" : std::to_string(run.LCN);
            AddText(layout, std::to_string(position), start + "; " + std::to_string(run.Size));
            position += run.Size;
        }
    }
}

void TfmFilePropertiesDlg::AddFolderCategory(TST_Folder* Folder) {
    const std::string name = ItemName(Folder);
    TJvInspectorCustomCategoryItem* c = AddInspectorCategory(JvInspector->Root(), "Folder " + Quoted(name));
    AddText(c, "Sector", std::to_string(Folder->GetSector()));
    AddText(c, "Cluster", std::to_string(Folder->GetCluster()));
    AddText(c, "Name", name);
    AddText(c, "Location", PathOf(Folder));
    AddText(c, "Deleted", YesNo(Folder->GetDeleted()));
    AddText(c, "Raw", YesNo(Folder->GetRaw()));
    AddText(c, "Lost", YesNo(Folder->GetRaw() || Folder->GetUnknown()));
    AddText(c, "Created", DateTimeToStr(Folder->GetCTime()));
    AddText(c, "Modified", DateTimeToStr(Folder->GetMTime()));
    AddText(c, "Accessed", DateTimeToStr(Folder->GetATime()));
    if (auto* hfs = dynamic_cast<TST_HFSFolder*>(Folder)) {
        AddText(c, "Backed up", DateTimeToStr(hfs->GetBackupDate()));
        AddText(c, "Folder Id", std::to_string(hfs->GetFolderId()));
        AddText(c, "Parent Id", std::to_string(hfs->GetParentId()));
    }
    const int32_t kind = FClient ? FClient->ClientType() : 0;
    // For these two client types the totals count all files; for the rest, and without a client,
    // they follow the filter.
    const bool unfiltered = kind == CLIENT_TYPE_QN_CLIENT || kind == CLIENT_TYPE_QN_MAC;
    AddText(c, "Total files", N(unfiltered ? Folder->GetFilesCount() : Folder->GetFilteredFilesCount()));
    AddText(c, "Total size", Bytes(unfiltered ? Folder->GetFilesSize() : Folder->GetFilteredFilesSize()));
    AddText(c, "Total selected files", N(Folder->GetCFilesCount()));
    AddText(c, "Total selected size", Bytes(Folder->GetCFilesSize()));
    AddText(c, "Deleted files", N(Folder->GetDeletedFilesCount()));
    AddText(c, "Deleted files size", Bytes(Folder->GetDeletedFilesSize()));
    AddText(c, "Selected deleted files", N(Folder->GetCDeletedFilesCount()));
    AddText(c, "Selected deleted files size", Bytes(Folder->GetCDeletedFilesSize()));
    AddText(c, "Lost files", N(int64_t(Folder->GetRawFilesCount()) + int64_t(Folder->GetUnknownFilesCount())));
    AddText(c, "Lost files size", Bytes(Folder->GetRawFilesSize() + Folder->GetUnknownFilesSize()));
    // The counters with a C in their names supply the rows for selected files. Raw and unknown are
    // added as 64-bit numbers, as for the lost files above.
    AddText(c, "Selected lost files",
            N(int64_t(Folder->GetCRawFilesCount()) + int64_t(Folder->GetCUnknownFilesCount())));
    AddText(c, "Selected lost files size", Bytes(Folder->GetCRawFilesSize() + Folder->GetCUnknownFilesSize()));
}

uint32_t TfmFilePropertiesDlg::DiskSectorSize() const {
    TFiles* files = FEngine ? FEngine->GetFiles() : nullptr;
    TDrives* drives = FEngine ? FEngine->GetDrives() : nullptr;
    // The scan remembers its disk by id, while the drives are asked by index. A missing engine,
    // list or disk leads to -1, and then, as with a size that is not positive, to 512.
    const int32_t index = files && drives ? drives->GetItemIndexById(files->GetDiskId()) : -1;
    const int32_t size = index >= 0 ? drives->GetDeviceSectorSize(index) : 0;
    return size > 0 ? uint32_t(size) : 512u;
}

void TfmFilePropertiesDlg::AddSourceDisk(TJvInspectorCustomCategoryItem* Category) {
    TFiles* files = FEngine ? FEngine->GetFiles() : nullptr;
    TDrives* drives = FEngine ? FEngine->GetDrives() : nullptr;
    if (!files) return;
    const int32_t index = drives ? drives->GetItemIndexById(files->GetDiskId()) : -1;
    // The disk may have been unplugged since the scan. Its remembered name is shown then, so the
    // user can tell which one is wanted.
    if (index < 0 || !drives->GetItem(index)) {
        AddText(Category, "Source Disk", "Disk is not found in the system: " + files->GetDiskFriendlyName());
        return;
    }
    // The device dialog's rows, so that both show a drive alike.
    TfmDiskProperties rows(nullptr);
    rows.AddDeviceItemRows(Category, *drives, false, drives->GetItem(index));
}

void TfmFilePropertiesDlg::AddVolumeCategory(TSR_Volume* Volume) {
    TFiles* files = FEngine ? FEngine->GetFiles() : nullptr;
    // Rows that rate how well the partition was recognised are shown unless a quick scan supplied
    // the files. Without an engine or its files they are shown as well.
    const bool scan = !(files && files->GetDoneQuickScan());
    const std::string n = std::to_string(Volume->FPartitionNumber);
    const std::string rank = FormatFloat("##0.###%", Volume->FRank / 100);
    TJvCustomInspectorItem* root = JvInspector->Root();
    // Shared by the four kinds of volume, each of which calls it at its own place in the row
    // order.
    auto placement = [&](TJvInspectorCustomCategoryItem* c) {
        AddField(c, "Partition start sector", &Volume->FVolumeStart);
        AddField(c, "Partition sectors count", &Volume->FVolumeSize);
    };
    // The first cast that succeeds decides which rows are listed. If one of these classes derives
    // from another, the derived one has to be tested first. A volume of none of the four kinds
    // gets no category.
    if (auto* fat = dynamic_cast<TSR_FATVolume*>(Volume)) {
        TJvInspectorCustomCategoryItem* c = AddInspectorCategory(root, "FAT Partition " + n);
        AddText(c, "Rank", rank);
        AddText(c, "File system", fat->GetFileSystemStr());
        if (scan) AddFATFlagsGroup(c, fat->FFlags);
        placement(c);
        AddField(c, "Data Area start ector", &fat->FSecondCluster);
        AddField(c, "Sectors per cluster", &fat->FSectorsPerCluster);
        AddField(c, "Sectors per FAT", &fat->FFatSize);
        AddText(c, "Use First FAT", YesNo(fat->GetUseFirstFAT()));
        AddField(c, "First FAT sector", &fat->FFirstFat);
        AddField(c, "First FAT errors count", &fat->FFAT1ErrorsCount);
        AddText(c, "Use Second FAT", YesNo(fat->GetUseSecondFAT()));
        AddField(c, "Second FAT sector", &fat->FSecondFat);
        AddField(c, "Second FAT errors count", &fat->FFAT2ErrorsCount);
        AddField(c, "Total Clusters", &fat->FTotalClusters);
        if (scan) {
            AddField(c, "Folders match", &fat->FFoldersWeight);
            AddField(c, "Files match", &fat->FFilesWeight);
        }
        // The boot record and the partition table are shown only if the volume reports having
        // them; the structures exist in the object either way.
        if (fat->GetHaveBootRecord()) AddFATBootRecordGroup(c, fat->FBoot, fat->FFlags, DiskSectorSize());
        if (fat->GetHavePartitionTable()) AddPartitionTableGroup(c, fat->FPartTab);
        AddSourceDisk(c);
    } else if (auto* raw = dynamic_cast<TSR_RAWVolume*>(Volume)) {
        TJvInspectorCustomCategoryItem* c = AddInspectorCategory(root, "RAW Partition " + n);
        if (scan) {
            AddText(c, "Rank", rank);
            AddNTFSFlagsGroup(c, raw->FFlags);
        }
        placement(c);
        AddField(c, "Data Area start sector", &raw->FZeroLCN);
        AddField(c, "Sectors per cluster", &raw->FSectPerCluster);
        AddField(c, "Total clusters", &raw->FTotalClusters);
        AddSourceDisk(c);
    } else if (auto* ntfs = dynamic_cast<TSR_NTFSVolume*>(Volume)) {
        TJvInspectorCustomCategoryItem* c = AddInspectorCategory(root, "NTFS Partition " + n);
        if (scan) {
            AddText(c, "Rank", rank);
            AddNTFSFlagsGroup(c, ntfs->FFlags);
        }
        placement(c);
        AddField(c, "Data Area start sector", &ntfs->FZeroLCN);
        AddField(c, "Sectors per cluster", &ntfs->FSectPerCluster);
        AddField(c, "Total clusters", &ntfs->FTotalClusters);
        // Zero means that no $MFT is known, so the two settings about its use would say nothing.
        // The row with its sector further down follows the same test.
        if (ntfs->FMFT != 0) {
            AddText(c, "Use $MFT", YesNo(ntfs->GetUseMFT()));
            AddText(c, "Process files from $MFT only", YesNo(ntfs->GetUseMFTasFilesFilter()));
        }
        if (scan) {
            AddField(c, "Folders match", &ntfs->FFoldersWeight);
            AddField(c, "Files match", &ntfs->FFilesWeight);
            AddField(c, "$LogFile match", &ntfs->FLogWeight);
            AddField(c, "$AttrDef match", &ntfs->FAttrDefWeight);
            AddField(c, "$UpCase match", &ntfs->FUpCaseWeight);
        }
        if (ntfs->FMFT != 0) AddField(c, "$MFT sector", &ntfs->FMFT);
        if (ntfs->GetHaveBootRecord()) AddNTFSBootRecordGroup(c, ntfs->FBoot);
        if (ntfs->GetHavePartitionTable()) AddPartitionTableGroup(c, ntfs->FPartTab);
        AddSourceDisk(c);
    } else if (auto* hfs = dynamic_cast<TSR_HFSVolume*>(Volume)) {
        TJvInspectorCustomCategoryItem* c = AddInspectorCategory(root, hfs->GetFSTypeStr() + " Partition " + n);
        if (scan) {
            AddText(c, "Rank", rank);
            AddHFSFlagsGroup(c, hfs->FFlags, hfs->GetFSType());
        }
        AddText(c, "Creation date", HFSDateText(hfs->GetCreationDate()));
        placement(c);
        AddField(c, "Data Area start sector", &hfs->FZeroLCN);
        AddField(c, "Sectors per cluster", &hfs->FSPC);
        AddField(c, "Total clusters", &hfs->FTotalClusters);
        if (scan) {
            AddField(c, "Files match", &hfs->FFilesMatch);
            AddText(c, "Journal weight", std::to_string(hfs->GetJournalMatch()));
            AddText(c, "B-Tree weight", std::to_string(hfs->GetBTreeMatch()));
            AddField(c, "Max cluster number of file match", &hfs->FMaxFileLCN);
        }
        AddText(c, "Files from catalog only", YesNo(hfs->GetTakeFilesFromBTreeOnly()));
        // Each bit tells whether the matching record was found valid. Only those are fetched and
        // listed, so a volume may show the first header without the last or the reverse.
        const THFSPrtValidItems valid = hfs->GetValidItems();
        if (valid & Bit(viPrtRecord)) AddApplePartitionRecordGroup(c, hfs->GetPartitionRecord());
        if (valid & Bit(viWrapperMDB)) AddMDBGroup(c, "MDB wrapper", hfs->GetWrapperMDB());
        if (valid & Bit(viFirstMDB)) AddMDBGroup(c, "First MDB", hfs->GetFirstMDB());
        if (valid & Bit(viLastMDB)) AddMDBGroup(c, "Last MDB", hfs->GetLastMDB());
        if (valid & Bit(viFirstVH)) AddVolumeHeaderGroup(c, "First Volume Header", hfs->GetFirstVH());
        if (valid & Bit(viLastVH)) AddVolumeHeaderGroup(c, "Last Volume Header", hfs->GetLastVH());
        AddSourceDisk(c);
    }
}

// ---- streams and cross-links ----

void TfmFilePropertiesDlg::JvInspectorItemSelected(TComponent*) {
    auto* file = dynamic_cast<TSL_File*>(FItem);
    // Folders and volumes have no data streams, so the tag goes back to the default stream and the
    // button is disabled.
    if (!file) {
        ShowDataStreamButton->Tag = -1;
        ShowDataStreamButton->SetEnabled(false);
        return;
    }
    int32_t index = -1;
    // Climbs from the selected row until the parent is the streams category; the item reached is
    // the stream. For "Size" in the second stream the first step finds the stream as the parent,
    // the second finds the category, and the index is 1. A row outside the streams runs to the top
    // and leaves -1.
    if (FStreamsCategory)
        for (TJvCustomInspectorItem* item = JvInspector->GetSelected(); item; item = item->GetParent())
            if (item->GetParent() == FStreamsCategory) {
                index = item->GetIndex();
                break;
            }
    // The name is fetched again only when another stream is chosen, not for each move between the
    // rows of one stream.
    if (index != ShowDataStreamButton->Tag) {
        ShowDataStreamButton->Tag = index;
        WideString name;
        if (index >= 0) file->GetRealDataStreamName(index, name);
        // Both -1 and a stream without a name give the main stream's caption.
        ShowDataStreamButton->SetCaption(name.empty() ? std::string("Show main data stream")
                                                      : "Show stream " + Quoted(Utf8(name)));
    }
    // Enabled without a chosen stream too, since the click then opens the default one.
    ShowDataStreamButton->SetEnabled(true);
}

void TfmFilePropertiesDlg::ShowDataStreamButtonClick(TComponent*) {
    auto* file = dynamic_cast<TSL_File*>(FItem);
    TFiles* files = FEngine ? FEngine->GetFiles() : nullptr;
    TDrives* drives = FEngine ? FEngine->GetDrives() : nullptr;
    if (!file || !files) return;
    const TItemID& disk = files->GetDiskId();
    const int32_t index = drives ? drives->GetItemIndexById(disk) : -1;
    // A missing drive list gives index -1, so the first test also guards the call on the list in
    // the second. A listed disk may still be unreadable, hence both tests.
    if (index < 0 || !drives->IsDeviceAvailableForRead(disk)) {
        Application()->MessageBox("Can't view files. Source device is not found.", Application()->Title,
                                  MB_OK | MB_ICONERROR);
        return;
    }
    const int32_t sectorSize = drives->GetDeviceSectorSize(index);
    const intptr_t tag = ShowDataStreamButton->Tag;
    // The file's stream owns the disk stream from this call on, also when
    // it answers none.
    std::unique_ptr<TQnFileStream> stream =
        file->GetRealDataStream(tag < 0 ? DEFAULT_STREAM : int32_t(tag), new TDiskStream(drives, index), true, 0, 1,
                                sectorSize > 0 ? uint32_t(sectorSize) : 512u);
    if (!stream) return;
    // The viewer is to begin at the first byte, wherever opening the stream left the position.
    stream->SetPosition(0);
    const std::string streamName = Utf8(stream->GetStreamName());
    const std::string title = streamName.empty() ? ItemName(file) : streamName;
    // The stream is released into the call and no longer freed here. The window is remembered so
    // that Notification can strike it from the list when it goes.
    FViewers.push_back(OpenViewerWindow(this, stream.release(), title));
}

void TfmFilePropertiesDlg::FindCrosslinksButtonClick(TComponent*) {
    auto* file = dynamic_cast<TSL_File*>(FItem);
    if (!file || !OnFindCrosslinks) return;
    // Stays false unless the handler sets it. With a result the dialog closes with OK to make way
    // for it; otherwise it stays open.
    bool found = false;
    OnFindCrosslinks(this, file, found);
    if (found) ModalResult = mrOk;
}

void TfmFilePropertiesDlg::Notification(TComponent* AComponent, TOperation Operation) {
    TfmBaseDlg::Notification(AComponent, Operation);
    // A viewer can be closed while the dialog is still open. Its pointer is taken out then, so
    // FViewers holds no freed window; for components that are not viewers the list stays
    // unchanged.
    if (Operation == opRemove)
        FViewers.erase(std::remove(FViewers.begin(), FViewers.end(), AComponent), FViewers.end());
}

TModalResult ShowFileProperties(TQnClient* Client, TEngine* Engine, TStaticLeaf* Item,
                                const TFindCrosslinksEvent& OnFindCrosslinks) {
    auto dialog = std::make_unique<TfmFilePropertiesDlg>(Application());
    // Only the outer size is scaled from 96 pixels per inch: at 120 the width becomes 368 * 120 /
    // 96 = 460. The resize handlers then spread the controls over the larger area.
    dialog->SetBounds(dialog->GetLeft(), dialog->GetTop(), MulDiv(dialog->GetWidth(), Screen()->PixelsPerInch, 96),
                      MulDiv(dialog->GetHeight(), Screen()->PixelsPerInch, 96));
    // The dialog is freed on return, after the modal result has been taken.
    return dialog->Execute(Client, Engine, Item, OnFindCrosslinks);
}

}  // namespace diskmere
