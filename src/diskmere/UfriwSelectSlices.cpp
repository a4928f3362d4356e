/*
 * Lets the user repair the slice list of a disk image and shows after each change whether the
 * image opens. Add, Remove, Locate and the check box all end in Recheck, which runs Init again: it
 * rebuilds the rows from FFilesList, reads the slice headers and then tries to construct a reader
 * over the whole list. The outcome goes into the labels and FOpenable, and OnOpenableChanged tells
 * the owner. A row stores an index into FFilesList instead of a name, so a change to the list must
 * be followed by a rebuild.
 */
#include "diskmere/UfriwSelectSlices.h"

#include <exception>
#include <memory>

#include "diskmere/DiskmereArtwork.h"
#include "diskmere/UdmCommon.h"

namespace diskmere {

namespace {

// The 40 clears the 32-pixel warning picture, which starts at ImgMargin, and leaves a gap of 8
// before the texts.
constexpr int32_t TextLeft = ImgMargin + 40;
constexpr int32_t ListTop = ImgHeaderHeight + 86;
constexpr int32_t ButtonWidth = 88, ButtonHeight = 25;
// What the frame leaves after both margins, the button column at the right and a gap of 8 between
// list and buttons.
constexpr int32_t ListWidth = ImgFrameWidth - 2 * ImgMargin - ButtonWidth - 8;
constexpr int32_t ListHeight = 138;

TTwButton* SideButton(TfriwSelectSlices* Page, const char* Caption, int32_t Top) {
    auto* b = new TTwButton(Page);
    b->SetParent(Page);
    b->SetBounds(ImgFrameWidth - ImgMargin - ButtonWidth, Top, ButtonWidth, ButtonHeight);
    b->SetCaption(Caption);
    if (TdmCommon* common = dmCommon()) b->SetTwStyle(common->ButtonStyle);
    return b;
}

TLabel* BodyLabel(TfriwSelectSlices* Page, int32_t Top, int32_t Height) {
    auto* label = new TLabel(Page);
    label->SetParent(Page);
    label->SetAutoSize(false);
    label->SetWordWrap(true);
    label->SetTransparent(true);
    label->ShowAccelChar = false;  // file names in the error text may hold "&"
    label->SetBounds(TextLeft, Top, ImgFrameWidth - TextLeft - ImgMargin, Height);
    return label;
}

}  // namespace

std::string SliceNumberText(const TSliceRow& Row) {
    // The number is the header's: a hostile one must not overflow.
    return Row.Readable ? std::to_string(int64_t{Row.Info.VolumeNumber} + 1) : std::string();
}

// "/img/a.qnv" gives "a.qnv". A name without a slash is returned whole, and one ending in a slash
// gives an empty text.
std::string SliceNameText(const std::string& FileName) {
    const size_t slash = FileName.find_last_of('/');
    return slash == std::string::npos ? FileName : FileName.substr(slash + 1);
}

// The final slash is kept, so "/img/a.qnv" gives "/img/", and location plus name spell the entry
// again. Without a slash the location is empty.
std::string SliceLocationText(const std::string& FileName) {
    const size_t slash = FileName.find_last_of('/');
    return slash == std::string::npos ? std::string() : FileName.substr(0, slash + 1);
}

TfriwSelectSlices::TfriwSelectSlices(TComponent* AOwner) : TfrImgSimple(AOwner) {
    SetTitle("Correct errors in Disk Image Configuration.", "");

    WarningImage = new TImage(this);
    WarningImage->SetParent(this);
    WarningImage->SetBounds(ImgMargin, ImgHeaderHeight + 10, 32, 32);
    LoadArtwork(*WarningImage->GetPicture()->GetBitmap(), "SlicesWarning.png");
    TopLabel = BodyLabel(this, ImgHeaderHeight + 10, 14);
    ErrorLabel = BodyLabel(this, ImgHeaderHeight + 26, 40);
    WhatToDoLabel = BodyLabel(this, ImgHeaderHeight + 68, 14);

    SliceMarks = GlyphList(this, 16, 16, "SliceMissing.png");
    SlicesList = new TVirtualStringTree(this);
    SlicesList->SetParent(this);
    SlicesList->SetBounds(ImgMargin, ListTop, ListWidth, ListHeight);
    SlicesList->SetColor(clWhite);
    // Row() reads the node data back as this same type; the two must agree.
    SlicesList->SetNodeDataType<TSliceRow>();
    SlicesList->Images = SliceMarks;
    SlicesList->TreeOptions.SelectionOptions |= toFullRowSelect;
    SlicesList->TreeOptions.PaintOptions = toShowHorzGridLines | toShowVertGridLines;
    SlicesList->Header.SetHeight(20);
    SlicesList->Header.SetOptions(hoVisible | hoColumnResize | hoAutoResize | hoOwnerDraw);
    // Column 2, Location, takes up the change when the list's width changes, as folders are the
    // longest texts here.
    SlicesList->Header.AutoSizeIndex = 2;
    struct TColumnSpec {
        const char* Text;
        int32_t Width;
        TAlignment Alignment;
    };
    // Location gets what the two fixed columns leave, less 4, so the three together stay narrower
    // than the list.
    for (const TColumnSpec& c : {TColumnSpec{"#", 44, taCenter}, TColumnSpec{"Slice", 150, taLeftJustify},
                                 TColumnSpec{"Location", ListWidth - 44 - 150 - 4, taLeftJustify}}) {
        TVirtualTreeColumn* column = SlicesList->Header.Columns.Add();
        column->Text = c.Text;
        column->Alignment = c.Alignment;
        column->SetWidth(c.Width);
    }
    SlicesList->OnHeaderDrawQueryElements = TfrImgSimple::ListHeaderDrawQueryElements;
    SlicesList->OnAdvancedHeaderDraw = TfrImgSimple::ListAdvancedHeaderDraw;
    SlicesList->OnFocusChanged = [this](TBaseVirtualTree* S, TVirtualNode* N, TColumnIndex C) {
        SlicesListFocusChanged(S, N, C);
    };
    SlicesList->OnGetText = [this](TBaseVirtualTree* S, TVirtualNode* N, TColumnIndex C, TVSTTextType T,
                                   std::string& Text) { SlicesListGetText(S, N, C, T, Text); };
    SlicesList->OnGetImageIndex = [this](TBaseVirtualTree* S, TVirtualNode* N, TVTImageKind K, TColumnIndex C,
                                         bool& G, int32_t& I) { SlicesListGetImageIndex(S, N, K, C, G, I); };

    AddButton = SideButton(this, "Add Slice", ListTop);
    // The buttons step by 25 + 6 = 31 pixels: they sit at 0, 31 and 62 below the top of the list.
    RemoveButton = SideButton(this, "Remove Slice", ListTop + ButtonHeight + 6);
    LocateButton = SideButton(this, "Locate Slice", ListTop + 2 * (ButtonHeight + 6));
    AddButton->OnClick = [this](TComponent* Sender) { AddButtonClick(Sender); };
    RemoveButton->OnClick = [this](TComponent* Sender) { RemoveButtonClick(Sender); };
    LocateButton->OnClick = [this](TComponent* Sender) { LocateButtonClick(Sender); };

    IgnoreErrorsCB = new TCheckBox(this);
    IgnoreErrorsCB->SetParent(this);
    IgnoreErrorsCB->SetBounds(ImgMargin, ListTop + ListHeight + 8, 400, 17);
    IgnoreErrorsCB->SetCaption("Ignore Disk Image integrity errors.");
    IgnoreErrorsCB->TabStop = true;
    IgnoreErrorsCB->OnClick = [this](TComponent* Sender) { IgnoreErrorsCBClick(Sender); };

    OpenDialog = new TOpenDialog(this);
    OpenDialog->Filter = SliceOpenFilter;
    OpenDialog->DefaultExt = SliceExt;
    // No row exists yet, so this starts Remove and Locate disabled.
    UpdateSliceButtons();
}

TfriwSelectSlices::~TfriwSelectSlices() {
    // The rows go while the page is whole.
    SlicesList->OnFocusChanged = nullptr;
    // With the handler already dropped, a focus change caused by the clearing cannot run
    // UpdateSliceButtons during destruction.
    SlicesList->Clear();
}

void TfriwSelectSlices::Init(const std::string& FileName, const std::vector<std::string>& List, bool IgnoreErrors) {
    // While this is set, IgnoreErrorsCBClick does nothing, so setting the box below cannot start a
    // second Init inside this one.
    FInInit = true;
    FFileName = FileName;
    // Recheck passes the page's own members here by reference; assigning a string or vector to
    // itself leaves it unchanged.
    FFilesList = List;
    SlicesList->BeginUpdate();
    SlicesList->Clear();
    for (size_t i = 0; i < FFilesList.size(); ++i) {
        TSliceRow* row = Row(SlicesList->AddChild(nullptr));
        row->Index = static_cast<int32_t>(i);
        // A header that cannot be read still gets a row, so the user can locate or remove that
        // entry. Its number text stays empty, whatever Info holds.
        row->Readable = TDiskImageReader::GetVolumeInfo(FFilesList[i], row->Info);
    }
    SlicesList->EndUpdate();
    UpdateSliceButtons();
    IgnoreErrorsCB->SetChecked(IgnoreErrors);
    FInInit = false;

    std::string error;
    try {
        // The reader is built just to see whether its constructor throws, and is destroyed when
        // the try block ends. FOpenable is set after it, so a throw skips that line.
        TDiskImageReader reader(FFilesList, IgnoreErrors);
        FOpenable = true;
    } catch (const std::bad_alloc&) {
        error = "Out of memory";
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (error.empty()) {
        ErrorLabel->SetCaption("");
        WhatToDoLabel->SetCaption("");
        TopLabel->SetCaption("Disk Image can be opened now, click Next to continue.");
        WarningImage->SetVisible(false);
    } else {
        // An earlier check may have left this true, and the failed constructor did not reset it.
        FOpenable = false;
        ErrorLabel->SetCaption(error);
        WhatToDoLabel->SetCaption("You may cancel wizard or correct error here:");
        TopLabel->SetCaption("Disk Image cannot be opened, the following error occured:");
        WarningImage->SetVisible(true);
    }
    // Called last, so that a listener asking GetOpenable sees the result of this check.
    if (OnOpenableChanged) OnOpenableChanged();
}

void TfriwSelectSlices::Recheck() { Init(FFileName, FFilesList, IgnoreErrorsCB->GetChecked()); }

void TfriwSelectSlices::UpdateSliceButtons() {
    TVirtualNode* node = SlicesList->GetFocusedNode();
    RemoveButton->SetEnabled(node != nullptr);
    // Locate serves a row whose header could not be read; a readable slice can still be removed.
    // The null test comes first because Row needs a node.
    LocateButton->SetEnabled(node != nullptr && !Row(node)->Readable);
}

void TfriwSelectSlices::AddButtonClick(TComponent*) {
    OpenDialog->FileName.clear();
    if (!OpenDialog->Execute()) return;
    // The new slice goes to the front: adding a to [b, c] gives [a, b, c]. The old rows' indexes
    // are then off by one until Recheck rebuilds them.
    FFilesList.insert(FFilesList.begin(), OpenDialog->FileName);
    Recheck();
}

void TfriwSelectSlices::RemoveButtonClick(TComponent*) {
    TVirtualNode* node = SlicesList->GetFocusedNode();
    if (!node) return;
    const size_t index = static_cast<size_t>(Row(node)->Index);
    if (index >= FFilesList.size()) return;
    // Erasing by index takes just the focused entry, even when the same file is listed twice.
    FFilesList.erase(FFilesList.begin() + static_cast<std::ptrdiff_t>(index));
    Recheck();
}

void TfriwSelectSlices::LocateButtonClick(TComponent*) {
    TVirtualNode* node = SlicesList->GetFocusedNode();
    if (!node) return;
    // The index is copied before the dialog opens, because a rebuild meanwhile would delete the
    // node it comes from.
    const size_t index = static_cast<size_t>(Row(node)->Index);
    if (index >= FFilesList.size()) return;
    OpenDialog->FileName = FFilesList[index];
    // The dialog ran the loop: the list may have been rebuilt meanwhile.
    if (!OpenDialog->Execute() || index >= FFilesList.size()) return;
    // The entry is replaced in place, so the order of the slices does not change.
    FFilesList[index] = OpenDialog->FileName;
    Recheck();
}

void TfriwSelectSlices::IgnoreErrorsCBClick(TComponent*) {
    if (!FInInit) Recheck();
}

void TfriwSelectSlices::SlicesListFocusChanged(TBaseVirtualTree*, TVirtualNode*, TColumnIndex) {
    UpdateSliceButtons();
}

void TfriwSelectSlices::SlicesListGetText(TBaseVirtualTree*, TVirtualNode* Node, TColumnIndex Column, TVSTTextType,
                                          std::string& CellText) {
    const TSliceRow* row = Row(Node);
    const size_t index = static_cast<size_t>(row->Index);
    // Between a change of FFilesList and the rebuild a row can point past the end: with one of
    // three entries erased, index 2 meets a list of size 2. Such a row gets empty texts instead of
    // reading out of range.
    const std::string file = index < FFilesList.size() ? FFilesList[index] : std::string();
    switch (Column) {
        case 0: CellText = SliceNumberText(*row); break;
        case 1: CellText = SliceNameText(file); break;
        case 2: CellText = SliceLocationText(file); break;
        default: CellText.clear(); break;
    }
}

void TfriwSelectSlices::SlicesListGetImageIndex(TBaseVirtualTree*, TVirtualNode* Node, TVTImageKind Kind,
                                                TColumnIndex Column, bool&, int32_t& ImageIndex) {
    // The mark belongs to the "#" column. For other columns and image kinds ImageIndex keeps the
    // value the tree passed in.
    if (Column != 0 || (Kind != ikNormal && Kind != ikSelected)) return;
    if (!Row(Node)->Readable) ImageIndex = 0;
}

}  // namespace diskmere
