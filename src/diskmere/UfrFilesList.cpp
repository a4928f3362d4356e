// The files page's list of the current folder: its rows, the eight columns
// and their texts, sorting and the header, the columns menu, typing a name,
// opening a row, and the page's layout.
#include <algorithm>

#include "diskmere/FileStateDisplay.h"
#include "diskmere/FilesListForm.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UdmResources.h"
#include "diskmere/UfrFiles.h"
#include "engine/QnEngine.h"
#include "engine/files/QnFilesNodes.h"
#include "platform/CodePages.h"
#include "platform/Collation.h"
#include "platform/FormatText.h"
#include "session/QnClientTypes.h"
#include "ui/WindowApi.h"

namespace diskmere {

namespace {

// Groups digits in threes and keeps at least one digit; the callers leave the cell blank for a
// count of zero before it is applied.
constexpr const char* CountPattern = "###,###,###,##0";

std::string SizeText(double Size) {
    std::string text;
    SizeToKBString(text, Size);
    return text;
}

// A zero time gives an empty cell rather than a formatted date.
std::string TimeText(TDateTime Value) { return Value == 0 ? std::string() : DateTimeToStr(Value); }

}  // namespace

// Columns 2 to 4 have text for folders only; a file leaves them empty. Folder figures are the
// filtered ones, so they follow the current filter, while a file shows its own size.
std::string FilesListCellText(TStaticLeaf* Item, TColumnIndex Column) {
    if (Column == 0) return ItemName(Item);
    if (auto* folder = dynamic_cast<TST_Folder*>(Item)) {
        switch (Column) {
            // A folder's size is written even when it is zero, unlike the counts and the size in
            // column 3, which go blank.
            case 1: return SizeText(static_cast<double>(folder->GetFilteredFilesSize()));
            case 2: {
                const uint32_t count = folder->GetFilteredFilesCount();
                return count == 0 ? std::string() : FormatFloat(CountPattern, static_cast<int64_t>(count));
            }
            case 3: {
                const int64_t size = folder->GetFilteredCFilesSize();
                return size > 0 ? SizeText(static_cast<double>(size)) : std::string();
            }
            case 4: {
                const uint32_t count = folder->GetFilteredCFilesCount();
                return count == 0 ? std::string() : FormatFloat(CountPattern, static_cast<int64_t>(count));
            }
            case 5: return TimeText(folder->GetMTime());
            case 6: return TimeText(folder->GetCTime());
            case 7: return TimeText(folder->GetATime());
            default: return {};
        }
    }
    if (auto* file = dynamic_cast<TSL_File*>(Item)) {
        switch (Column) {
            case 1: return SizeText(static_cast<double>(file->GetFileSize()));
            case 5: return TimeText(file->GetMTime());
            case 6: return TimeText(file->GetCTime());
            case 7: return TimeText(file->GetATime());
            default: return {};
        }
    }
    return {};
}

// Returns a negative, zero or positive order for the list's sort. Direction is 1 or -1 and matters
// here for keeping folders and files apart; the other columns hand it on to their own comparers.
int32_t FilesListCompareRows(const TFilesListRow& A, const TFilesListRow& B, TColumnIndex Column, int32_t Direction) {
    switch (Column) {
        case 0: {
            // Folder rows have negative keys and file rows do not, so equal signs mean the same
            // kind, and the keys alone decide.
            const bool sameKind = (A.OrderKey < 0) == (B.OrderKey < 0);
            if (sameKind) return A.OrderKey < B.OrderKey ? -1 : (A.OrderKey > B.OrderKey ? 1 : 0);
            const int32_t folderFirst = A.OrderKey < 0 ? -1 : 1;
            // A descending sort reverses the result, so the sign is turned beforehand and folders
            // stay above files. With keys -3 and 2 the answer is -1 ascending and 1 descending,
            // and the folder comes first both times.
            return Direction < 0 ? -folderFirst : folderFirst;
        }
        case 1: return CompareFileFolder_Size(A.Item, B.Item, Direction);
        case 2: return CompareFileFolder_FilesCount(A.Item, B.Item, Direction);
        case 5: return CompareFileFolder_MTime(A.Item, B.Item, Direction);
        case 6: return CompareFileFolder_CTime(A.Item, B.Item, Direction);
        case 7: return CompareFileFolder_ATime(A.Item, B.Item, Direction);
        // Columns 3 and 4 have no order of their own, which is why FilesListHeaderClick refuses
        // them.
        default: return 0;
    }
}

// Compares the name's beginning with the typed text, ignoring case. For "rep" and "Report.txt" the
// name is cut to "Rep", which counts as equal. A name shorter than the typed text cannot match.
bool FilesListNameMatches(const std::string& Name, const std::string& Text) {
    // Both are converted to UTF-16 before lengths are compared, because cutting UTF-8 by bytes
    // could split a character.
    const WideString typed = Utf8ToUtf16(Text);
    WideString start = Utf8ToUtf16(Name);
    if (start.size() < typed.size()) return false;
    start.resize(typed.size());
    // Starts as unequal, and the call's own success is tested too, so a failed collation is not
    // taken for a match.
    int32_t result = 1;
    return CollateIgnoreCase(start, typed, result) && result == 0;
}

// ---- rows ----

TFilesListRow* TfrFiles::Row(TVirtualNode* Node) const {
    // Gives null for a missing node and for one without data, so callers need a single test.
    if (!Node || !Node->Data) return nullptr;
    return FilesList->GetNodeData<TFilesListRow>(Node);
}

// Brings the list or the thumbnails to the folder of Node. A change of view alone also comes
// through here: the node is the same but FActiveView is not, so the view is filled again while
// history and the move-up action stay as they were.
void TfrFiles::ShowFolder(TVirtualNode* Node) {
    if (!FActiveClient) return;
    TWinControl* modeView = FListMode ? static_cast<TWinControl*>(FilesList) : ThumbsListView;
    if (Node == FCurrentNode && FActiveView == modeView) return;
    // Read before FCurrentNode changes, since both the history and the focus step below need the
    // folder being left.
    TST_Folder* previous = NodeFolder(FCurrentNode);
    if (Node != FCurrentNode) {
        TST_Folder* folder = NodeFolder(Node);
        AMoveUp->SetEnabled(folder && dynamic_cast<TST_Folder*>(folder->GetOwner()));
        UpdateHistory(previous, folder);
        FCurrentNode = Node;
    }
    if (!FListMode) {
        FillThumbs(Node, previous);
        return;
    }
    FActiveView = FilesList;
    FillList(Node);
    if (!previous) return;
    // After moving up, the folder just left is a row of the new list and gets the focus. In other
    // moves no row matches and the loop changes nothing.
    for (TVirtualNode* n = FilesList->GetFirst(); n; n = n->NextSibling)
        if (Row(n)->Item == previous) {
            FilesList->SetFocusedNode(n);
            FilesList->SetSelected(n, true);
            break;
        }
}

// Rebuilds the rows from the folder's children in stored order and then sorts them. For two client
// kinds filtered children are added as hidden rows, for the rest they are left out, so code that
// walks the list has to test GetIsVisible.
void TfrFiles::FillList(TVirtualNode* Node) {
    const bool all = FClientKind == CLIENT_TYPE_QN_CLIENT || FClientKind == CLIENT_TYPE_QN_MAC;
    Quietly(FilesList, [&] {
        FilesList->Clear();
        TST_Folder* folder = NodeFolder(Node);
        // The list is already cleared here, so a node without a folder leaves it empty.
        if (!folder) return;
        const int32_t count = folder->GetChildrensCount();
        for (int32_t i = 0; i < count; ++i) {
            TStaticLeaf* child = folder->GetChildren(i);
            auto* sub = dynamic_cast<TST_Folder*>(child);
            auto* file = sub ? nullptr : dynamic_cast<TSL_File*>(child);
            if (!sub && !file) continue;
            const bool visible = sub ? sub->GetFilteredVisible() : file->GetFilteredVisible();
            if (!all && !visible) continue;
            TVirtualNode* row = FilesList->AddChild(nullptr);
            *Row(row) = {FilesListOrderKey(sub != nullptr, i, count), -1, child};
            if (!visible) FilesList->SetIsVisible(row, false);
            if (sub) {
                // A folder can be partly selected and needs the third state; a file is only on or
                // off.
                FilesList->SetCheckType(row, ctTriStateCheckBox);
                const TFolderSelectionState state = sub->GetSelectedState();
                FilesList->SetCheckState(row, state == ssSelected            ? csCheckedNormal
                                              : state == ssPartiallySelected ? csMixedNormal
                                                                             : csUncheckedNormal);
            } else {
                FilesList->SetCheckType(row, ctCheckBox);
                FilesList->SetCheckState(row, file->GetSelected() ? csCheckedNormal : csUncheckedNormal);
            }
        }
        SortList();
    });
}

// Takes column and direction from the header, so a refilled list keeps the order the user chose.
void TfrFiles::SortList() {
    FilesList->Sort(nullptr, FilesList->Header.GetSortColumn(), FilesList->Header.GetSortDirection());
}

// The focused item counts, not the selected one. The thumbnail index is checked against the count
// because it can be -1 or out of range.
TStaticLeaf* TfrFiles::GetCurrentItem() {
    if (!FListMode) {
        const int32_t index = ThumbsListView->GetFocusedIndex();
        return index >= 0 && index < ThumbsListView->GetItemsCount()
                   ? static_cast<TStaticLeaf*>(ThumbsListView->GetItem(index))
                   : nullptr;
    }
    TFilesListRow* row = Row(FilesList->GetFocusedNode());
    return row ? row->Item : nullptr;
}

// A folder is opened by selecting its node under the current one in the tree, not by filling the
// list directly. Opened stays false if the tree has no such child node; for a file it turns true
// once ViewFile has been called.
void TfrFiles::OpenItem(TStaticLeaf* Item, bool& Opened) {
    Opened = false;
    if (!FActiveClient || !Item) return;
    if (auto* folder = dynamic_cast<TST_Folder*>(Item)) {
        if (!FCurrentNode) return;
        TVirtualNode* parent = FCurrentNode;
        // Expanded before the loop, which reads FirstChild and so can find only child nodes that
        // exist by then.
        FoldersList->SetExpanded(parent, true);
        for (TVirtualNode* n = parent->FirstChild; n; n = n->NextSibling)
            if (NodeFolder(n) == folder) {
                FoldersList->SetFocusedNode(n);
                FoldersList->SetSelected(n, true);
                Opened = true;
                break;
            }
        // Focus goes to the first row only after a folder was really opened; otherwise the user's
        // place in the list is kept.
        if (TVirtualNode* first = FilesList->GetFirstVisible(); Opened && first) {
            FilesList->SetFocusedNode(first);
            FilesList->SetSelected(first, true);
        }
    } else if (auto* file = dynamic_cast<TSL_File*>(Item)) {
        ViewFile(file);
        Opened = true;
    }
}

// ---- the list's events ----

void TfrFiles::FilesListGetText(TBaseVirtualTree*, TVirtualNode* Node, TColumnIndex Column, TVSTTextType,
                                std::string& CellText) {
    if (TFilesListRow* row = Row(Node)) CellText = FilesListCellText(row->Item, Column);
}

// Only column 0 carries images. Cases that set nothing leave ImageIndex as the tree passed it in,
// as for the state image of a folder.
void TfrFiles::FilesListGetImageIndex(TBaseVirtualTree*, TVirtualNode* Node, TVTImageKind Kind, TColumnIndex Column,
                                      bool&, int32_t& ImageIndex) {
    TFilesListRow* row = Row(Node);
    TdmResources* resources = dmResources();
    if (Column != 0 || !row || !resources) return;
    TTwSysImageList* images = resources->TwSysImageListSmall;
    switch (Kind) {
        case ikNormal:
        case ikSelected: ImageIndex = RowImageIndex(row->Item, *images, row->ImageIndex); break;
        case ikState:
            if (auto* file = dynamic_cast<TSL_File*>(row->Item)) ImageIndex = StateIndex(file);
            break;
        case ikOverlay:
            if (const int32_t extra = OverlayAdditionalIndex(row->Item, true); extra >= 0) {
                // Overlay slot 0 is pointed at the wanted image just before it is used, so rows
                // with different overlays can share one slot.
                images->Overlay(images->GetAdditionalImageIndex(extra), 0);
                ImageIndex = 0;
            }
            break;
    }
}

void TfrFiles::FilesListPaintText(TBaseVirtualTree*, TCanvas* TargetCanvas, TVirtualNode* Node, TColumnIndex Column,
                                  TVSTTextType) {
    TFilesListRow* row = Row(Node);
    if (!row) return;
    if (Column != 0) {
        TargetCanvas->Font.Color = clBlack;
        return;
    }
    // The colour depends on selection and on whether the list has the focus. A result of
    // clWindowText means no special colour, and the canvas keeps what the tree has set.
    const TColor colour = NameColor(row->Item, FilesList->GetSelected(Node), FilesList->Focused());
    if (colour != clWindowText) TargetCanvas->Font.Color = colour;
}

// Translates the header's direction to the 1 or -1 that FilesListCompareRows expects. Result is
// left alone if either row has no data.
void TfrFiles::FilesListCompareNodes(TBaseVirtualTree*, TVirtualNode* Node1, TVirtualNode* Node2, TColumnIndex Column,
                                     int32_t& Result) {
    TFilesListRow* a = Row(Node1);
    TFilesListRow* b = Row(Node2);
    if (!a || !b) return;
    Result = FilesListCompareRows(*a, *b, Column,
                                  FilesList->Header.GetSortDirection() == sdDescending ? -1 : 1);
}

// Only a left click on a sortable column counts. ToggleSortColumn has to run before SortList,
// which reads the new column and direction from the header.
void TfrFiles::FilesListHeaderClick(TVTHeader* Sender, const TVTHeaderHitInfo& HitInfo) {
    if (!FActiveClient || HitInfo.Button != mbLeft || HitInfo.Column == NoColumn || HitInfo.Column == 3 ||
        HitInfo.Column == 4)
        return;
    ToggleSortColumn(Sender, HitInfo.Column);
    FilesList->BeginUpdate();
    SortList();
    FilesList->EndUpdate();
    // Sorting can carry the selected row out of sight, so it is scrolled back into view.
    if (TVirtualNode* selected = FilesList->GetFirstSelected()) FilesList->ScrollIntoView(selected, true);
}

// Zero tells the tree that the row matches, anything else to go on. Hidden rows are refused so
// that typing cannot land on a filtered item.
void TfrFiles::FilesListIncrementalSearch(TBaseVirtualTree*, TVirtualNode* Node, const std::string& SearchText,
                                          int32_t& Result) {
    TFilesListRow* row = Row(Node);
    Result = row && FilesList->GetIsVisible(Node) && FilesListNameMatches(ItemName(row->Item), SearchText) ? 0 : 1;
}

void TfrFiles::FilesListDblClick(TComponent*) {
    TFilesListRow* row = Row(FilesList->GetFocusedNode());
    bool opened = false;
    if (row) OpenItem(row->Item, opened);
}

// Enter takes the double-click path, so both open the focused row in the same way.
void TfrFiles::FilesListKeyDown(TComponent* Sender, uint16_t& Key, uint32_t Shift) {
    if (TakePlainEnter(Key, Shift)) FilesListDblClick(Sender);
}

// ---- the columns menu ----

TMenuItem* TfrFiles::ColumnItem(int32_t Tag) const {
    // Looks through the top level of the menu for the item of a column. Separators and MThumbsSize
    // are ruled out because their tags may fall in the same 0 to 7 range.
    TMenuItem* root = ColumnsMenu->GetItems();
    for (int32_t i = 0; i < root->GetCount(); ++i) {
        TMenuItem* item = root->GetItem(i);
        if (item->Tag == Tag && !item->IsLine() && item != MThumbsSize && Tag >= 0 && Tag <= 7) return item;
    }
    return nullptr;
}

// Checks are read from the columns each time the menu opens, so they need no upkeep elsewhere. The
// loop starts at 1 because the name column cannot be hidden, and the items are greyed while
// thumbnails are shown.
void TfrFiles::ColumnsMenuPopup(TComponent*) {
    for (int32_t tag = 1; tag <= 7; ++tag)
        if (TMenuItem* item = ColumnItem(tag)) {
            item->Checked = FilesList->Header.Columns.GetItem(tag)->Visible();
            item->Enabled = FListMode;
        }
}

void TfrFiles::FilesShowHideColumnsClick(TComponent* Sender) {
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    if (!item || item->Tag < 1 || item->Tag > 7) return;
    TVirtualTreeColumn* column = FilesList->Header.Columns.GetItem(static_cast<TColumnIndex>(item->Tag));
    // Checked still holds the state from when the menu opened, so a checked item hides its column
    // and an unchecked one shows it.
    column->SetOptions(item->Checked ? column->GetOptions() & ~coVisible : column->GetOptions() | coVisible);
}

// ---- layout ----

void TfrFiles::ToolBarPanelResize(TComponent*) {
    // A resize can arrive before both buttons exist.
    if (!BackDropDownButton || !ForwardDropDownButton) return;
    BackDropDownButton->SetLeft(BackDDButton->GetLeft() + BackDDButton->GetWidth());
    ForwardDropDownButton->SetLeft(ForwardDDButton->GetLeft() + ForwardDDButton->GetWidth());
}

// Lays out the right panel at full height, the pages to its left and the bottom panel beneath
// them. For a 1000 by 700 frame with a right panel of 250, a bevel of 6 and a bottom of 40, the
// pages span 6 to 750 across and 8 to 660 down.
void TfrFiles::PlaceParts() {
    if (!RightPanel || !PageControl || !BottomPanel || !SpacingBevel) return;  // still being made
    const int32_t w = GetClientWidth(), h = GetClientHeight();
    const int32_t right = RightPanel->GetWidth(), bevel = SpacingBevel->GetWidth(), bottom = BottomPanel->GetHeight();
    const TRect places[3] = {{w - right, 0, w, h},
                             {bevel, 8, w - right, std::max(8, h - bottom)},
                             {0, h - bottom, w - right, h}};
    TWinControl* parts[3] = {RightPanel, PageControl, BottomPanel};
    // Deferred positioning works on window handles, so all of them must exist; until then the
    // bounds are set one by one.
    const bool windows = HandleAllocated() && std::all_of(std::begin(parts), std::end(parts),
                                                          [](TWinControl* c) { return c->HandleAllocated(); });
    if (!windows) {
        for (int32_t i = 0; i < 3; ++i)
            parts[i]->SetBounds(places[i].Left, places[i].Top, places[i].Width(), places[i].Height());
        return;
    }
    // The three windows move in one step, which avoids drawing them half arranged. Each call may
    // return a different handle, so batch is replaced every time, and the loop stops once it is
    // null.
    HDWP batch = BeginDeferWindowPos(3);
    for (int32_t i = 0; i < 3 && batch; ++i)
        batch = DeferWindowPos(batch, parts[i]->GetHandle(), nullptr, places[i].Left, places[i].Top,
                               places[i].Width(), places[i].Height(), SWP_NOZORDER | SWP_NOACTIVATE);
    EndDeferWindowPos(batch);
    ::RedrawWindow(GetHandle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
}

// The message is used up here and does not reach the base class. Windows sends WM_SIZE and WM_MOVE
// from the default handling of this message, so layout that depends on the frame's size belongs in
// PlaceParts.
void TfrFiles::Dispatch(TMessage& Message) {
    if (Message.Msg == WM_WINDOWPOSCHANGED) {
        PlaceParts();
        return;
    }
    TfrBaseFrame::Dispatch(Message);
}

}  // namespace diskmere
