/*
 * Lists found folders and files as flat rows whose texts, pictures and check marks are read from
 * the items they point to. A fill runs BeginFill, then AddItem for each item, then EndFill, which
 * closes the update and writes the summary line. A click on a box changes the item first, and the
 * boxes are then redrawn from the items, so the item is the authority and the box a copy. Changes
 * made by code go through Quietly, which keeps them from coming back as clicks. Commands act on
 * the focused row and leave through the callbacks.
 */
#include "diskmere/UfrSearchResult.h"

#include "diskmere/FileStateDisplay.h"
#include "diskmere/FilesListForm.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UdmResources.h"
#include "diskmere/UfrFiles.h"
#include "engine/files/QnFilesNodes.h"
#include "platform/CodePages.h"
#include "platform/FormatText.h"
#include "ui/WindowApi.h"

namespace diskmere {

namespace {

// The closing 0 forces a digit and the # places stay empty when unused, so 1234 shows with one
// group separator and no leading zeros.
constexpr const char* FolderCountPattern = "###,###,###,##0";
constexpr const char* LabelCountPattern = "###,###,###,###,##0";

std::string SizeText(double Size) {
    std::string text;
    SizeToKBString(text, Size);
    return text;
}

// A zero time counts as unset and gives an empty cell instead of the date that zero stands for.
std::string TimeText(TDateTime Value) { return Value == 0 ? std::string() : DateTimeToStr(Value); }

std::string Count(int64_t Value) { return FormatFloat(LabelCountPattern, Value); }

// An item that is neither a folder nor a file counts as hidden.
bool ItemVisible(TStaticLeaf* Item) {
    if (auto* folder = dynamic_cast<TST_Folder*>(Item)) return folder->GetFilteredVisible();
    if (auto* file = dynamic_cast<TSL_File*>(Item)) return file->GetFilteredVisible();
    return false;
}

// The path stays empty for an item of another type, so the cell is blank. Paths arrive as UTF-16,
// while the list takes UTF-8.
std::string LocationText(TStaticLeaf* Item) {
    WideString path;
    if (auto* folder = dynamic_cast<TST_Folder*>(Item))
        folder->GetPath(false, path);
    else if (auto* file = dynamic_cast<TSL_File*>(Item))
        file->GetPath(false, path);
    return Utf16ToUtf8(path);
}

// Parent is the control the button sits on, Owner the component it is created under. A null Style
// leaves the button's default look, which happens when the common module is not there.
TTwButton* MakeButton(TWinControl* Parent, TComponent* Owner, TTwButtonStyle* Style, const char* Hint, int32_t Left,
                      int32_t Width, int32_t Image) {
    auto* b = new TTwButton(Owner);
    b->SetParent(Parent);
    if (Style) b->SetTwStyle(Style);
    b->Hint = Hint;
    b->SetBounds(Left, 3, Width, 22);
    b->SetImageIndex(Image);
    b->SetHoldFocus(false);
    return b;
}

}  // namespace

// The sign follows the usual rule: below zero puts A before B. Columns 0 to 6 are in the order of
// the constructor's column table, so moving a column there means moving its case here, in the text
// handler and in the menu captions.
int32_t SearchResultCompareItems(TStaticLeaf* A, TStaticLeaf* B, TColumnIndex Column, int32_t Direction) {
    switch (Column) {
        case 0: {
            // With A a folder and B a file, ascending gives -1. Descending gives -1 * -1 = 1,
            // which the list turns back into -1, so the folder leads in both.
            const bool folderA = dynamic_cast<TST_Folder*>(A) != nullptr;
            const bool folderB = dynamic_cast<TST_Folder*>(B) != nullptr;
            // The list reverses the answer for a descending sort: a folder
            // against a file answers so that the folder stays first.
            if (folderA != folderB) return (folderA ? -1 : 1) * (Direction < 0 ? -1 : 1);
            return CompareFileFolder_Name(A, B);
        }
        case 1: return CompareFileFolder_Size(A, B, Direction);
        case 2: return CompareFileFolder_FilesCount(A, B, Direction);
        case 3: return CompareFileFolder_MTime(A, B, Direction);
        case 4: return CompareFileFolder_CTime(A, B, Direction);
        case 5: return CompareFileFolder_ATime(A, B, Direction);
        case 6: return CompareFileFolder_Path(A, B);
        // An unknown column, NoColumn included, makes all rows equal.
        default: return 0;
    }
}

// Builds the buttons, the menus and the list in code. The menus come before the list because the
// list setup takes both of them.
TfrSearchResult::TfrSearchResult(TComponent* AOwner) : TfrBaseFrame(AOwner) {
    SetAutoScroll(false);
    SetBounds(0, 0, 600, 400);
    TdmCommon* common = dmCommon();
    TdmResources* resources = dmResources();
    TTwButtonStyle* minor = common ? common->MinorButtonsStyle : nullptr;
    // Turns a member function into an event handler bound to this frame. The handler holds a bare
    // this, so it must not be called once the frame is gone.
    auto on = [this](void (TfrSearchResult::*Handler)(TComponent*)) {
        return [this, Handler](TComponent* Sender) { (this->*Handler)(Sender); };
    };

    Panel1 = new TPanel(this);
    Panel1->SetParent(this);
    Panel1->BevelOuter = bvNone;
    Panel1->SetParentColor(true);
    Panel1->SetAlign(alTop);
    Panel1->SetHeight(28);
    SynchronizeButton = MakeButton(Panel1, this, minor, "Locate selected item in the main files list.", 2, 28, 5);
    ColumnsButton = MakeButton(Panel1, this, minor, "Specify files list columns to display.", 34, 28, 2);
    SelectAllButton = MakeButton(Panel1, this, minor, "Select all.", 66, 28, 0);
    DeselectAllButton = MakeButton(Panel1, this, minor, "Deselect all.", 98, 28, 1);
    SynchronizeButton->OnClick = on(&TfrSearchResult::SynchronizeButtonClick);
    SelectAllButton->OnClick = on(&TfrSearchResult::SelectAllButtonClick);
    // Both buttons share one handler, which tells them apart by Sender.
    DeselectAllButton->OnClick = on(&TfrSearchResult::SelectAllButtonClick);
    Bevel1 = new TBevel(this);
    Bevel1->SetParent(Panel1);
    Bevel1->Shape = bsLeftLine;
    Bevel1->SetBounds(132, 3, 2, 22);
    FoundLabel = new THTMLLabel(this);
    FoundLabel->SetParent(Panel1);
    FoundLabel->SetBounds(140, 7, 450, 16);

    // ---- menus ----
    ColumnsMenu = new TPopupMenu(this);
    ColumnsMenu->OnPopup = on(&TfrSearchResult::ColumnsMenuPopup);
    const char* captions[7] = {"Files and Folders", "Size",          "Files Count", "Modification Time",
                               "Creation Time",     "Last Access Time", "Location"};
    // The tag is the column index, and ColumnsMenuPopup, Size1Click and ColumnItem rely on that
    // match with the list's columns.
    for (int32_t tag = 0; tag < 7; ++tag) {
        TMenuItem* item = MakeMenuItem(this, ColumnsMenu->GetItems(), captions[tag], tag);
        // The name column gets no click handler and is greyed out, so this menu cannot hide it.
        if (tag == 0) {
            item->Checked = true;
            item->Enabled = false;
        } else {
            item->OnClick = on(&TfrSearchResult::Size1Click);
        }
    }
    ColumnsButton->SetDropDownMenu(ColumnsMenu);
    FilesPopupMenu = new TPopupMenu(this);
    FilesPopupMenu->OnPopup = on(&TfrSearchResult::FilesPopupMenuPopup);
    MFilePreview = MakeMenuItem(this, FilesPopupMenu->GetItems(), "File Preview", 0);
    MFilePreview->ShortCut = ShortCut(VK_RETURN, ssCtrl);
    MFilePreview->OnClick = on(&TfrSearchResult::MFilePreviewClick);
    MLocate = MakeMenuItem(this, FilesPopupMenu->GetItems(), "Locate in the main list", 0);
    MLocate->OnClick = on(&TfrSearchResult::SynchronizeButtonClick);
    MakeMenuItem(this, FilesPopupMenu->GetItems(), "-", 0);
    MProperties = MakeMenuItem(this, FilesPopupMenu->GetItems(), "Properties", 0);
    MProperties->OnClick = on(&TfrSearchResult::MPropertiesClick);

    // ---- the list ----
    FilesList = new TVirtualStringTree(this);
    FilesList->SetParent(this);
    // Row reads the node data as this same type, so the two must change together.
    FilesList->SetNodeDataType<TSearchResultRow>();
    SetUpFilesList(FilesList, FilesPopupMenu, resources);
    // The position in this table is the column index used by the switches on Column.
    const TFilesListColumnForm columns[7] = {{"Files and Folders", 250, taLeftJustify, true},
                                            {"Size", 100, taRightJustify, true},
                                            {"Files Count", 80, taRightJustify, false},
                                            {"Modification Time", 100, taCenter, false},
                                            {"Creation Time", 100, taCenter, false},
                                            {"Last Access Time", 100, taCenter, false},
                                            {"Location", 200, taLeftJustify, true}};
    SetUpFilesListHeader(FilesList, columns, ColumnsMenu);
    // No column is marked as sorted at first; a header click picks one.
    FilesList->Header.SetSortColumn(NoColumn);
    WireFilesListEvents(this, FilesList);
    // Copied after the wiring, so that it holds the handler set up there. Quietly and EndFill put
    // this copy back; taken earlier, it would restore whatever was there before the wiring.
    FChecked = FilesList->OnChecked;
}

// The body runs before the members and the base class are torn down. The handlers test each
// callback before calling it, so once emptied here none of them is called.
TfrSearchResult::~TfrSearchResult() {
    OnSelectionChanged = nullptr;
    OnViewFile = nullptr;
    OnLocate = nullptr;
    OnProperties = nullptr;
}

// Setting a box from code could otherwise run FilesListChecked, which would toggle the item again.
// Calls must not be nested, nor made between BeginFill and EndFill: the inner restore would attach
// the handler while the outer work still goes on.
void TfrSearchResult::Quietly(const std::function<void()>& Body) {
    FilesList->OnChecked = nullptr;
    FilesList->BeginUpdate();
    // Restoring in a destructor keeps the update count balanced and the handler attached even when
    // Body throws. The update ends first, so whatever it raises still finds no handler.
    struct TRestore {
        TfrSearchResult* P;
        ~TRestore() {
            P->FilesList->EndUpdate();
            P->FilesList->OnChecked = P->FChecked;
        }
    } restore{this};
    Body();
}

// Answers null for no node or a node without data. The event handlers test for that; the loops
// over the list's own nodes use the result directly, since AddItem fills each row it creates.
TSearchResultRow* TfrSearchResult::Row(TVirtualNode* Node) const {
    if (!Node || !Node->Data) return nullptr;
    return FilesList->GetNodeData<TSearchResultRow>(Node);
}

TStaticLeaf* TfrSearchResult::FocusedItem() const {
    TSearchResultRow* row = Row(FilesList->GetFocusedNode());
    return row ? row->Item : nullptr;
}

TSL_File* TfrSearchResult::GetFocusedFile() { return dynamic_cast<TSL_File*>(FocusedItem()); }

// ---- filling ----

void TfrSearchResult::BeginFill(bool HiddenAreNormal) {
    // Opens an update and leaves OnChecked detached, so each call needs its EndFill; without it
    // the list would stay frozen and deaf to clicks. The totals start from zero because AddItem
    // only adds to them.
    FHiddenAreNormal = HiddenAreNormal;
    FFilesCount = 0;
    FFilesSize = 0;
    FHiddenCount = 0;
    FHiddenSize = 0;
    FilesList->BeginUpdate();
    FilesList->Clear();
    // Stays off until EndFill, so the check states AddItem sets are not taken for clicks.
    FilesList->OnChecked = nullptr;
}

void TfrSearchResult::AddItem(TStaticLeaf* Item) {
    auto* folder = dynamic_cast<TST_Folder*>(Item);
    auto* file = folder ? nullptr : dynamic_cast<TSL_File*>(Item);
    // Items of any other type are dropped without a row and without being counted.
    if (!folder && !file) return;
    // A null parent puts the row at the top level. The list stays flat, which is why the loops
    // elsewhere can walk it by NextSibling alone.
    TVirtualNode* node = FilesList->AddChild(nullptr);
    *Row(node) = {Item, -1};
    if (folder) {
        FilesList->SetIsVisible(node, folder->GetFilteredVisible());
        // A folder can be partly selected, so its box needs the third state. Folder rows end here
        // and stay out of the totals, which cover listed files only.
        FilesList->SetCheckType(node, ctTriStateCheckBox);
        FilesList->SetCheckState(node, FolderCheckState(folder));
        return;
    }
    const bool visible = file->GetFilteredVisible();
    FilesList->SetIsVisible(node, visible);
    FilesList->SetCheckType(node, ctCheckBox);
    FilesList->SetCheckState(node, file->GetSelected() ? csCheckedNormal : csUncheckedNormal);
    // Hidden files count in both pairs of totals. Ten files of which three are hidden give
    // FFilesCount 10 and FHiddenCount 3, and visible figures come from subtraction.
    ++FFilesCount;
    FFilesSize += file->GetFileSize();
    if (!visible) {
        ++FHiddenCount;
        FHiddenSize += file->GetFileSize();
    }
}

// The counterpart of BeginFill: the update ends before the handler returns, as in Quietly, and the
// label is written once the totals are complete.
void TfrSearchResult::EndFill() {
    FilesList->EndUpdate();
    FilesList->OnChecked = FChecked;
    UpdateFoundLabel();
}

// With ten files and three hidden, FHiddenAreNormal gives 7 files plus crosslinks with 3 normal
// files, and the size drops by the hidden part. Otherwise the text says 10 files, 3 of them hidden
// by the filter.
void TfrSearchResult::UpdateFoundLabel() {
    std::string text;
    if (FHiddenCount == 0)
        text = "Found <b>" + FormatByteSize(FFilesSize) + "</b> in <b>" + Count(FFilesCount) + "</b> files.";
    else if (FHiddenAreNormal)
        text = "Found <b>" + FormatByteSize(FFilesSize - FHiddenSize) + "</b> in <b>" +
               Count(FFilesCount - FHiddenCount) + "</b> files. Plus crosslinks with <b>" + Count(FHiddenCount) +
               "</b> normal files.";
    else
        text = "Found <b>" + FormatByteSize(FFilesSize) + "</b> in <b>" + Count(FFilesCount) + "</b> files. <b>" +
               Count(FHiddenCount) + "</b> files hidden, see Filter settings.";
    FoundLabel->SetCaption(text);
}

// Rows hold bare item pointers, so this has to run before the items are freed. The totals and the
// label keep their last values.
void TfrSearchResult::ClearList() {
    Quietly([&] { FilesList->Clear(); });
}

// ---- marks and filters ----

void TfrSearchResult::SetRowCheckState(TVirtualNode* Node) {
    // Copies the item's selection into the box, never the other way. Callers run it inside Quietly
    // so that it does not count as a click.
    TSearchResultRow* row = Row(Node);
    if (!row) return;
    if (auto* folder = dynamic_cast<TST_Folder*>(row->Item))
        FilesList->SetCheckState(Node, FolderCheckState(folder));
    else if (auto* file = dynamic_cast<TSL_File*>(row->Item))
        FilesList->SetCheckState(Node, file->GetSelected() ? csCheckedNormal : csUncheckedNormal);
}

// A file compares as checked or not, while a folder compares the full three-way state. A row
// without data, or with an item of another type, never differs.
bool TfrSearchResult::RowDiffers(TVirtualNode* Node) const {
    TSearchResultRow* row = Row(Node);
    if (!row) return false;
    const TCheckState state = FilesList->GetCheckState(Node);
    if (auto* folder = dynamic_cast<TST_Folder*>(row->Item)) return state != FolderCheckState(folder);
    if (auto* file = dynamic_cast<TSL_File*>(row->Item))
        return (state == csCheckedNormal) != file->GetSelected();
    return false;
}

// Looks for the first stale row before opening an update, so a list that already agrees is not
// touched.
void TfrSearchResult::RefreshChecks() {
    TVirtualNode* first = FilesList->GetFirst();
    while (first && !RowDiffers(first)) first = first->NextSibling;
    if (first)
        Quietly([&] {
            // Rows before the first stale one were just found to agree, so the pass starts there.
            for (TVirtualNode* n = first; n; n = n->NextSibling) SetRowCheckState(n);
        });
    FChecksDirty = false;
}

// Rows are shown or hidden, not added or removed, so only the hidden totals are counted again;
// FFilesCount and FFilesSize still hold.
void TfrSearchResult::ReapplyFilter() {
    FHiddenCount = 0;
    FHiddenSize = 0;
    Quietly([&] {
        for (TVirtualNode* n = FilesList->GetFirst(); n; n = n->NextSibling) {
            TStaticLeaf* item = Row(n)->Item;
            const bool visible = ItemVisible(item);
            FilesList->SetIsVisible(n, visible);
            if (auto* file = dynamic_cast<TSL_File*>(item); file && !visible) {
                ++FHiddenCount;
                FHiddenSize += file->GetFileSize();
            }
        }
    });
    // Called after the block has ended, because it may open a Quietly of its own.
    RefreshChecks();
    UpdateFoundLabel();
    FFilterDirty = false;
}

// The new mark is derived from the item's selection, not from the box the click has just changed.
void TfrSearchResult::FilesListChecked(TBaseVirtualTree*, TVirtualNode* Node) {
    TSearchResultRow* row = Row(Node);
    if (!row) return;
    Quietly([&] {
        if (auto* folder = dynamic_cast<TST_Folder*>(row->Item)) {
            // A partly selected folder is not ssSelected, so a click selects it fully; only a
            // fully selected one is cleared.
            folder->ChangeSelection(folder->GetSelectedState() != ssSelected, true);
            SetRowCheckState(Node);
        } else if (auto* file = dynamic_cast<TSL_File*>(row->Item)) {
            file->SetSelected(!file->GetSelected());
        }
    });
    // A folder's change reaches the files of it listed here too.
    RefreshChecks();
    // Raised once the items and the boxes agree, so a listener sees the finished state.
    if (OnSelectionChanged) OnSelectionChanged(this);
    FChecksDirty = false;
}

// Works on visible rows only, so a file hidden by the filter has no mark set through its own row.
// Any sender other than SelectAllButton means deselect.
void TfrSearchResult::SelectAllButtonClick(TComponent* Sender) {
    const bool target = Sender == SelectAllButton;
    // A partly selected folder differs from both targets, so either button acts on it.
    auto differs = [&](TStaticLeaf* Item) {
        if (auto* folder = dynamic_cast<TST_Folder*>(Item))
            return folder->GetSelectedState() != (target ? ssSelected : ssNotSelected);
        if (auto* file = dynamic_cast<TSL_File*>(Item)) return file->GetSelected() != target;
        return false;
    };
    // When no visible row differs, nothing is changed and OnSelectionChanged is not raised.
    TVirtualNode* first = FilesList->GetFirstVisible();
    while (first && !differs(Row(first)->Item)) first = FilesList->GetNextVisible(first);
    if (first) {
        Quietly([&] {
            for (TVirtualNode* n = first; n; n = FilesList->GetNextVisible(n)) {
                TStaticLeaf* item = Row(n)->Item;
                if (auto* file = dynamic_cast<TSL_File*>(item)) {
                    file->SetSelected(target);
                    SetRowCheckState(n);
                } else if (auto* folder = dynamic_cast<TST_Folder*>(item)) {
                    // Tested again because a row after the first differing one may already be in
                    // the target state. The box is rewritten either way.
                    if (differs(folder)) folder->ChangeSelection(target, true);
                    SetRowCheckState(n);
                }
            }
        });
        if (OnSelectionChanged) OnSelectionChanged(this);
    }
    FChecksDirty = false;
}

// Unlike the button, this also takes files hidden by the filter, and it does not raise
// OnSelectionChanged; a caller that needs others told must do so itself.
void TfrSearchResult::SelectAllFiles() {
    Quietly([&] {
        for (TVirtualNode* n = FilesList->GetFirst(); n; n = n->NextSibling)
            if (auto* file = dynamic_cast<TSL_File*>(Row(n)->Item); file && !file->GetSelected()) {
                file->SetSelected(true);
                FilesList->SetCheckState(n, csCheckedNormal);
            }
    });
    // Folder rows were skipped above; their boxes catch up here with the files just selected.
    RefreshChecks();
}

// The first loop covers the rows below the focus, the second starts again at the top. With row 3
// of 5 focused the order is 4, 5, then 1, 2, 3, so the focused row itself is found again when it
// is the only match.
TStaticLeaf* TfrSearchResult::FindNext(const TFilterMasks* Masks) {
    auto matches = [&](TVirtualNode* N) {
        return FilesList->GetIsVisible(N) && MatchFilterMasks(Masks, Utf8ToUtf16(ItemName(Row(N)->Item)));
    };
    TVirtualNode* focused = FilesList->GetFocusedNode();
    TVirtualNode* found = nullptr;
    for (TVirtualNode* n = focused ? focused->NextSibling : FilesList->GetFirst(); n && !found; n = n->NextSibling)
        if (matches(n)) found = n;
    for (TVirtualNode* n = FilesList->GetFirst(); n && !found; n = n->NextSibling)
        if (matches(n)) found = n;
    if (!found) return nullptr;
    // The old selection is cleared first, so the found row ends up as the only one selected.
    FilesList->ClearSelection();
    FilesList->SetFocusedNode(found);
    FilesList->SetSelected(found, true);
    FilesList->ScrollIntoView(found, false);
    return Row(found)->Item;
}

// ---- the list's events ----

void TfrSearchResult::FilesListGetText(TBaseVirtualTree*, TVirtualNode* Node, TColumnIndex Column, TVSTTextType,
                                       std::string& CellText) {
    // Nothing is cached in the row, so a cell shows the item's values at the time it is asked for.
    TSearchResultRow* row = Row(Node);
    if (!row) return;
    TStaticLeaf* item = row->Item;
    auto* folder = dynamic_cast<TST_Folder*>(item);
    auto* file = folder ? nullptr : dynamic_cast<TSL_File*>(item);
    switch (Column) {
        case 0: CellText = ItemName(item); break;
        case 1:
            if (folder) CellText = SizeText(static_cast<double>(folder->GetFilteredFilesSize()));
            if (file) CellText = SizeText(static_cast<double>(file->GetFileSize()));
            break;
        // Files and folders with a zero count show an empty cell rather than 0.
        case 2:
            if (folder && folder->GetFilteredFilesCount() > 0)
                CellText = FormatFloat(FolderCountPattern, static_cast<int64_t>(folder->GetFilteredFilesCount()));
            else
                CellText.clear();
            break;
        case 3: CellText = folder ? TimeText(folder->GetMTime()) : file ? TimeText(file->GetMTime()) : ""; break;
        case 4: CellText = folder ? TimeText(folder->GetCTime()) : file ? TimeText(file->GetCTime()) : ""; break;
        case 5: CellText = folder ? TimeText(folder->GetATime()) : file ? TimeText(file->GetATime()) : ""; break;
        case 6: CellText = LocationText(item); break;
        default: CellText.clear(); break;
    }
}

void TfrSearchResult::FilesListGetImageIndex(TBaseVirtualTree*, TVirtualNode* Node, TVTImageKind Kind,
                                             TColumnIndex Column, bool&, int32_t& ImageIndex) {
    TSearchResultRow* row = Row(Node);
    TdmResources* resources = dmResources();
    // Only the name and location columns carry pictures; for the others ImageIndex is left as it
    // came in.
    if (!row || !resources || (Column != 0 && Column != 6)) return;
    TTwSysImageList* images = resources->TwSysImageListSmall;
    // Column 6 shows the owner folder's picture, none for a volume's child.
    TStaticLeaf* item = row->Item;
    if (Column == 6) {
        item = dynamic_cast<TST_Folder*>(item->GetOwner());
        if (!item) return;
    }
    auto* folder = dynamic_cast<TST_Folder*>(item);
    switch (Kind) {
        case ikNormal:
        case ikSelected:
            if (folder) {
                // The row's cached icon belongs to the row's own item. In column 6 the folder
                // drawn is the owner, so its lookup gets a throwaway slot and cannot overwrite the
                // cache.
                int32_t unused = -1;
                // A folder whose owner exists but is not itself a folder takes its picture from
                // TreeImageIndex; other folders use the ordinary row lookup.
                ImageIndex = folder->GetOwner() && !dynamic_cast<TST_Folder*>(folder->GetOwner())
                                 ? TreeImageIndex(folder, true, false, *images)
                                 : RowImageIndex(folder, *images, unused);
            } else {
                // Only non-folder items reach this, and they pass the row's own slot so that the
                // icon can be kept.
                ImageIndex = RowImageIndex(item, *images, row->ImageIndex);
            }
            break;
        case ikState:
            // The state picture belongs to the name column, so the location column shows none.
            if (Column != 0) break;
            if (auto* file = dynamic_cast<TSL_File*>(item))
                ImageIndex = StateIndex(file);
            else
                ImageIndex = 0;
            break;
        case ikOverlay:
            // The picture is assigned to overlay slot 0 and the answer names that slot, not the
            // picture. The slot is shared by all rows, so it is set again on each request; a
            // negative index means no overlay.
            if (const int32_t extra = OverlayAdditionalIndex(item, false); extra >= 0) {
                images->Overlay(images->GetAdditionalImageIndex(extra), 0);
                ImageIndex = 0;
            }
            break;
    }
}

void TfrSearchResult::FilesListPaintText(TBaseVirtualTree*, TCanvas* TargetCanvas, TVirtualNode* Node,
                                         TColumnIndex Column, TVSTTextType) {
    TSearchResultRow* row = Row(Node);
    if (!row) return;
    // Sets the colour outright in the other columns, so that a name colour does not carry over.
    if (Column != 0) {
        TargetCanvas->Font.Color = clBlack;
        return;
    }
    const TColor colour = NameColor(row->Item, FilesList->GetSelected(Node), FilesList->Focused());
    // clWindowText means no special colour, and the font then keeps what the list has set.
    if (colour != clWindowText) TargetCanvas->Font.Color = colour;
}

// Without data on either side Result is left untouched. The direction comes from the header, so it
// must be set there before a sort starts.
void TfrSearchResult::FilesListCompareNodes(TBaseVirtualTree*, TVirtualNode* Node1, TVirtualNode* Node2,
                                            TColumnIndex Column, int32_t& Result) {
    TSearchResultRow* a = Row(Node1);
    TSearchResultRow* b = Row(Node2);
    if (!a || !b) return;
    Result = SearchResultCompareItems(a->Item, b->Item, Column,
                                      FilesList->Header.GetSortDirection() == sdDescending ? -1 : 1);
}

void TfrSearchResult::FilesListHeaderClick(TVTHeader* Sender, const TVTHeaderHitInfo& HitInfo) {
    if (HitInfo.Button != mbLeft || HitInfo.Column == NoColumn) return;
    // Must come before the sort, which reads column and direction back from the header, as does
    // the compare handler.
    ToggleSortColumn(Sender, HitInfo.Column);
    FilesList->BeginUpdate();
    FilesList->Sort(nullptr, Sender->GetSortColumn(), Sender->GetSortDirection());
    FilesList->EndUpdate();
    // Sorting can carry the selected row out of view, so it is scrolled back.
    if (TVirtualNode* selected = FilesList->GetFirstSelected()) FilesList->ScrollIntoView(selected, true);
}

// Answers like a comparison: 0 accepts the row, 1 makes the search go on. Hidden rows always give
// 1.
void TfrSearchResult::FilesListIncrementalSearch(TBaseVirtualTree*, TVirtualNode* Node, const std::string& SearchText,
                                                 int32_t& Result) {
    TSearchResultRow* row = Row(Node);
    Result = row && FilesList->GetIsVisible(Node) && FilesListNameMatches(ItemName(row->Item), SearchText) ? 0 : 1;
}

// Also serves the Enter key and the preview menu item. A focused folder, or no focus, does
// nothing.
void TfrSearchResult::FilesListDblClick(TComponent*) {
    if (!OnViewFile) return;
    if (TSL_File* file = GetFocusedFile()) OnViewFile(file);
}

void TfrSearchResult::FilesListKeyDown(TComponent* Sender, uint16_t& Key, uint32_t Shift) {
    if (TakePlainEnter(Key, Shift)) FilesListDblClick(Sender);
}

// Searches by tag rather than by position, and answers null when no item carries it.
TMenuItem* TfrSearchResult::ColumnItem(int32_t Tag) const {
    TMenuItem* root = ColumnsMenu->GetItems();
    for (int32_t i = 0; i < root->GetCount(); ++i)
        if (root->GetItem(i)->Tag == Tag) return root->GetItem(i);
    return nullptr;
}

// Checks are read from the columns at each opening, because Size1Click changes only the column and
// not the menu item.
void TfrSearchResult::ColumnsMenuPopup(TComponent*) {
    TMenuItem* root = ColumnsMenu->GetItems();
    for (int32_t i = 0; i < root->GetCount(); ++i) {
        TMenuItem* item = root->GetItem(i);
        item->Checked = FilesList->Header.Columns.GetItem(static_cast<TColumnIndex>(item->Tag))->Visible();
    }
}

void TfrSearchResult::Size1Click(TComponent* Sender) {
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    if (!item || item->Tag < 0 || item->Tag > 6) return;
    TVirtualTreeColumn* column = FilesList->Header.Columns.GetItem(static_cast<TColumnIndex>(item->Tag));
    // Checked still shows the state from when the menu opened, so a checked item hides its column
    // and an unchecked one shows it. Only the coVisible bit changes.
    column->SetOptions(item->Checked ? column->GetOptions() & ~coVisible : column->GetOptions() | coVisible);
}

// ---- commands ----

void TfrSearchResult::FilesPopupMenuPopup(TComponent*) {
    // With no focused row the item is null and all three commands are disabled. A folder can be
    // located and can show properties, but has no preview.
    TStaticLeaf* item = FocusedItem();
    MFilePreview->Enabled = dynamic_cast<TSL_File*>(item) != nullptr;
    MLocate->Enabled = item != nullptr;
    MProperties->Enabled = item != nullptr;
}

void TfrSearchResult::MFilePreviewClick(TComponent* Sender) { FilesListDblClick(Sender); }

// Serves both the toolbar button and the menu item. The button is not disabled without a focused
// row, hence the test here.
void TfrSearchResult::SynchronizeButtonClick(TComponent*) {
    if (TStaticLeaf* item = FocusedItem(); item && OnLocate) OnLocate(item);
}

void TfrSearchResult::MPropertiesClick(TComponent*) {
    if (TStaticLeaf* item = FocusedItem(); item && OnProperties) OnProperties(item);
}

}  // namespace diskmere
