// The files page's check marks and totals, the show filters, the folder
// history and the other ways between folders, the preview, and the hand-over
// to saving or back.
#include <algorithm>
#include <deque>

#include "diskmere/FileStateDisplay.h"
#include "diskmere/UfrFiles.h"
#include "diskmere/UfmSearchByNameDlg.h"
#include "diskmere/UfrSearchResult.h"
#include "diskmere/FilesViewerWindow.h"
#include "engine/QnEngine.h"
#include "engine/QnFilesProcessingRoot.h"
#include "engine/base/QnUtils.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/files/QnFilesNodes.h"
#include "engine/files/QnFilesStreams.h"
#include "engine/partitions/QnPartitions.h"
#include "platform/CodePages.h"
#include "platform/FormatText.h"
#include "session/QnClient.h"
#include "ui/Dialogs.h"
#include "ui/Forms.h"

namespace diskmere {

namespace {

// Marks live on the tree's items, not in the controls: a click changes the item first, then the
// folder nodes and rows are set from it and the totals are read again. Tabs that are not in front
// are only flagged dirty and catch up when they become active. Moves between folders focus a node
// of FoldersList, while FHistory and FHistoryIndex hold the steps behind and ahead. Previews read
// the source disk through a stream of their own, and their windows stay listed in FViewers until
// they are freed.
constexpr const char* CountPattern = "###,###,###,##0";
// Steps behind and ahead share this limit; when a new step would make 51 entries, the oldest one
// is dropped.
constexpr size_t HistoryLimit = 50;

std::string FolderName(TST_Folder* Folder) {
    WideString name;
    Folder->GetName(name);
    return Utf16ToUtf8(name);
}

// Puts Name in place of the first %s without reading Name as a pattern, so a folder called "100%s"
// comes out unchanged. Pattern must contain %s: without it the replace throws std::out_of_range.
std::string Quoted(const char* Pattern, const std::string& Name) {
    std::string text = Pattern;
    text.replace(text.find("%s"), 2, Name);
    return text;
}

int32_t Box(const std::string& Text, uint32_t Flags) {
    return Application()->MessageBox(Text, Application()->Title, Flags);
}

// Takes the items from the end, and out of the menu before deleting them, so the menu holds no
// pointer to a freed item.
void ClearMenu(TPopupMenu* Menu) {
    TMenuItem* root = Menu->GetItems();
    while (root->GetCount() > 0) {
        TMenuItem* item = root->GetItem(root->GetCount() - 1);
        root->Remove(item);
        delete item;
    }
}

}  // namespace

// ---- check marks ----

void TfrFiles::SetNodeCheckState(TVirtualStringTree* Tree, TVirtualNode* Node) {
    // The two trees carry different node data: a node of FoldersList leads straight to its folder,
    // a node of the files list to a row that holds the item. A node without an item keeps the
    // check state it has.
    TStaticLeaf* item = nullptr;
    if (Tree == FoldersList)
        item = NodeFolder(Node);
    else if (TFilesListRow* row = Row(Node))
        item = row->Item;
    if (auto* folder = dynamic_cast<TST_Folder*>(item)) {
        // Only folders can show the mixed state, for a folder whose contents are marked in part; a
        // file is either marked or not.
        switch (folder->GetSelectedState()) {
            case ssSelected: Tree->SetCheckState(Node, csCheckedNormal); break;
            case ssPartiallySelected: Tree->SetCheckState(Node, csMixedNormal); break;
            default: Tree->SetCheckState(Node, csUncheckedNormal); break;
        }
    } else if (auto* file = dynamic_cast<TSL_File*>(item)) {
        Tree->SetCheckState(Node, file->GetSelected() ? csCheckedNormal : csUncheckedNormal);
    }
}

// Sets the boxes of Node's descendants, unless PathOnly, and then those of Node and its ancestors,
// since a mark below can turn a parent mixed. A null Node stands for the whole tree. Returns
// whether the shown folder was among the nodes set, which tells the caller that the list needs
// refreshing too: with folder A shown, a click on its subfolder B reaches A on the way up, a click
// on a folder elsewhere does not.
bool TfrFiles::RefreshFolderChecks(TVirtualNode* Node, bool PathOnly) {
    bool current = false;
    TVirtualNode* top = FoldersList->GetRootNode();
    Quietly(FoldersList, [&] {
        auto set = [&](TVirtualNode* N) {
            SetNodeCheckState(FoldersList, N);
            current = current || N == FCurrentNode;
        };
        if (!PathOnly) {
            // A stack of its own instead of recursion, so deeply nested folders do not use up the
            // call stack.
            std::vector<TVirtualNode*> todo;
            for (TVirtualNode* c = FoldersList->GetFirstChild(Node); c; c = c->NextSibling) todo.push_back(c);
            while (!todo.empty()) {
                TVirtualNode* n = todo.back();
                todo.pop_back();
                set(n);
                for (TVirtualNode* c = n->FirstChild; c; c = c->NextSibling) todo.push_back(c);
            }
        }
        // Stops below the tree's hidden root node, which stands for no folder. With a null Node
        // this loop does not run.
        for (TVirtualNode* n = Node; n && n != top; n = n->Parent) set(n);
    });
    return current;
}

void TfrFiles::RefreshListChecks() {
    if (!FListMode) {
        // Thumbnails store no check state: ThumbsListViewGetItemCheckState reads it from the item
        // when asked, so a repaint is enough.
        ThumbsListView->Invalidate();
        return;
    }
    Quietly(FilesList, [&] {
        for (TVirtualNode* n = FilesList->GetFirst(); n; n = n->NextSibling) SetNodeCheckState(FilesList, n);
    });
}

// Flags each tab as showing old marks; PageControlActivePageChanged refreshes a flagged tab when
// it comes to the front. A handler that has already refreshed its own view clears its flag after
// this call, not before, or the flag would be set again.
void TfrFiles::MarkChecksDirty() {
    // Result tabs keep flags of their own; the files tab's is the page's.
    FChecksDirty = true;
    for (TfrSearchResult* page : ResultPages()) page->FChecksDirty = true;
}

// Answers a change of marks made on a result tab. The files tab keeps its flag here, because its
// tree and list have not been refreshed yet.
void TfrFiles::SelectionChanged(TComponent*) {
    MarkChecksDirty();
    UpdateTotals();
}

void TfrFiles::FoldersListChecked(TBaseVirtualTree*, TVirtualNode* Node) {
    TST_Folder* folder = NodeFolder(Node);
    if (!FActiveClient || !folder) return;
    // The new mark comes from the folder's state, not from the box just clicked. A partly marked
    // folder becomes fully marked; only a fully marked one is cleared.
    folder->ChangeSelection(folder->GetSelectedState() != ssSelected, true);
    if (RefreshFolderChecks(Node, false)) RefreshListChecks();
    MarkChecksDirty();
    UpdateTotals();
    FChecksDirty = false;
}

// Shared by the list and the thumbnails. Returns false for an item that is neither folder nor
// file, and the callers then leave the boxes and totals alone.
bool TfrFiles::ToggleItemMark(TStaticLeaf* Item) {
    if (auto* folder = dynamic_cast<TST_Folder*>(Item)) {
        folder->ChangeSelection(folder->GetSelectedState() != ssSelected, true);
        return true;
    }
    if (auto* file = dynamic_cast<TSL_File*>(Item)) {
        file->SetSelected(!file->GetSelected());
        return true;
    }
    return false;
}

// The marked item lies in the shown folder, so the refresh starts at FCurrentNode. A file can only
// change the folders above it, so the path is enough; a folder also changes the boxes of
// everything below it.
void TfrFiles::ItemMarkChanged(bool Folder) {
    RefreshFolderChecks(FCurrentNode, !Folder);
    MarkChecksDirty();
    UpdateTotals();
    FChecksDirty = false;
}

void TfrFiles::FilesListChecked(TBaseVirtualTree*, TVirtualNode* Node) {
    TFilesListRow* row = Row(Node);
    if (!FActiveClient || !row || !ToggleItemMark(row->Item)) return;
    // Only this row is set: marking one item leaves the marks of the other rows as they were.
    Quietly(FilesList, [&] { SetNodeCheckState(FilesList, Node); });
    ItemMarkChanged(dynamic_cast<TST_Folder*>(row->Item) != nullptr);
}

void TfrFiles::SelectAllButtonClick(TComponent* Sender) {
    TST_Folder* folder = NodeFolder(FCurrentNode);
    if (!FActiveClient || !folder) return;
    // Two buttons share this handler: SelectAllButton marks the shown folder with all it holds,
    // another sender clears it.
    folder->ChangeSelection(Sender == SelectAllButton, true);
    RefreshFolderChecks(FCurrentNode, false);
    RefreshListChecks();
    MarkChecksDirty();
    UpdateTotals();
    FChecksDirty = false;
}

// The first label counts the marked files even where the filters hide them, the second what the
// filters let through. So the selected figure can be larger than the total.
void TfrFiles::UpdateTotals() {
    TFiles* files = Files();
    if (!files) return;
    SelectedLabel->SetCaption(
        "Selected <b>" + FormatByteSize(files->GetCFilesSize()) + "</b> in <b>" +
        FormatFloat(CountPattern, static_cast<int64_t>(files->GetCFilesCount())) + "</b> files.");
    SelectedLabel->Hint = "Summary selected files size and count, independent from filter settings.";
    TotalLabel->SetCaption(
        "Total <b>" + FormatByteSize(files->GetFilteredFilesSize()) + "</b> in <b>" +
        FormatFloat(CountPattern, static_cast<int64_t>(files->GetFilteredFilesCount())) + "</b> files.");
    TotalLabel->Hint = "Summary files size and amount available for recovery with respect to filter settings.";
}

// ---- show filters ----

void TfrFiles::ApplyFilterButtonClick(TComponent*) {
    ApplyFilter(ShowNormalCB->GetChecked(), ShowDelCB->GetChecked(), ShowLostCB->GetChecked());
}

// The filters must be set on the files before a view asks for GetFilteredVisible. Then all tabs
// are flagged, but only the active one is worked through now; the others follow when they are
// opened. The history is cleared last, since reapplying may itself move to another folder.
void TfrFiles::ApplyFilter(bool ShowNormal, bool ShowDeleted, bool ShowLost) {
    TFiles* files = Files();
    if (!files) return;
    files->SetFilterShowNormal(ShowNormal);
    files->SetFilterShowDeleted(ShowDeleted);
    // "Show lost files" stands for both the unknown and the raw files.
    files->SetFilterShowUnknown(ShowLost);
    files->SetFilterShowRaw(ShowLost);
    FFilterDirty = true;
    for (TfrSearchResult* page : ResultPages()) page->FFilterDirty = true;
    if (TfrSearchResult* page = ResultPage(PageControl->GetActivePage()))
        page->ReapplyFilter();
    else if (FilesTabActive())
        ReapplyFilter();
    UpdateTotals();
    // A folder of the history may be hidden now.
    ClearHistory();
}

// Shows or hides each folder node, then settles which folder the page shows. If the shown folder
// is hidden now, its nearest visible ancestor takes the focus; otherwise the folder stays and only
// its items are filtered again.
void TfrFiles::ReapplyFilter() {
    if (!FActiveClient) return;
    bool currentHidden = false;
    Quietly(FoldersList, [&] {
        for (TVirtualNode* n = FoldersList->GetFirst(); n; n = FoldersList->GetNext(n)) {
            TST_Folder* folder = NodeFolder(n);
            const bool visible = folder && folder->GetFilteredVisible();
            FoldersList->SetIsVisible(n, visible);
            if (n == FCurrentNode && !visible) currentHidden = true;
        }
    });
    TVirtualNode* top = FoldersList->GetRootNode();
    if (currentHidden) {
        // For A > B > C with C shown and both B and C hidden, the climb ends at A. If no ancestor
        // is visible, the page is emptied.
        TVirtualNode* n = FCurrentNode->Parent;
        while (n && n != top && !FoldersList->GetIsVisible(n)) n = n->Parent;
        if (n && n != top) {
            FoldersList->SetFocusedNode(n);
            FoldersList->SetSelected(n, true);
        } else {
            ShowFolder(nullptr);
        }
    } else {
        TVirtualNode* focused = FoldersList->GetFocusedNode();
        if (focused != FCurrentNode) {
            ShowFolder(focused);
        } else if (FListMode) {
            Quietly(FilesList, [&] {
                // Rows are hidden, not removed, so a later filter can bring them back without
                // filling the list again.
                for (TVirtualNode* n = FilesList->GetFirst(); n; n = n->NextSibling) {
                    TStaticLeaf* item = Row(n)->Item;
                    bool visible = false;
                    if (auto* folder = dynamic_cast<TST_Folder*>(item))
                        visible = folder->GetFilteredVisible();
                    else if (auto* file = dynamic_cast<TSL_File*>(item))
                        visible = file->GetFilteredVisible();
                    FilesList->SetIsVisible(n, visible);
                }
            });
        } else {
            // FillThumbs leaves filtered items out altogether, so there is nothing to show or hide
            // in place and the folder has to be shown afresh.
            FCurrentNode = nullptr;
            ShowFolder(focused);
        }
    }
    if (TVirtualNode* focused = FoldersList->GetFocusedNode()) FoldersList->ScrollIntoView(focused, false);
    RefreshFolderChecks(nullptr, false);
    RefreshListChecks();
    FFilterDirty = false;
}

// ---- history and navigation ----

bool TfrFiles::FilesTabActive() const { return PageControl->GetActivePage() == FilesTabSheet; }

// FHistoryIndex points at the entry that Back opens, or is -1 for none; the entries after it lie
// ahead. The direction is not passed in but found by comparing Shown with the entries on both
// sides. The entries hold bare folder pointers, so they must not outlive the tree's folders.
void TfrFiles::UpdateHistory(TST_Folder* Previous, TST_Folder* Shown) {
    // A folder that the filters hide now is no place to go back to.
    if (Previous && FCurrentNode && FoldersList->GetIsVisible(FCurrentNode)) {
        const std::pair<std::string, TST_Folder*> entry{FolderName(Previous), Previous};
        const size_t next = static_cast<size_t>(FHistoryIndex + 1);
        // A step back: the folder just left takes the slot of the one opened and, with the index
        // lowered, becomes the first entry ahead. After going from A to B the history is [A] with
        // index 0; back to A makes it [B] with index -1.
        if (FHistoryIndex >= 0 && FHistory[FHistoryIndex].second == Shown) {
            FHistory[FHistoryIndex] = entry;
            --FHistoryIndex;
        } else if (next < FHistory.size() && FHistory[next].second == Shown) {
            ++FHistoryIndex;
            FHistory[next] = entry;
        } else {
            // A folder that is neither neighbour starts a new branch, so the entries ahead are
            // dropped.
            FHistory.erase(FHistory.begin() + static_cast<std::ptrdiff_t>(next), FHistory.end());
            FHistory.push_back(entry);
            // At the limit the front entry goes instead of the index rising: with 51 entries cut
            // to 50, index 49 already points at the new last one.
            if (FHistory.size() <= HistoryLimit)
                ++FHistoryIndex;
            else
                FHistory.erase(FHistory.begin());
        }
    }
    UpdateHistoryActions();
}

// The hints use the names stored with the entries, so the folders themselves are not read here.
void TfrFiles::UpdateHistoryActions() {
    const bool back = FHistoryIndex >= 0;
    const bool forward = static_cast<size_t>(FHistoryIndex + 1) < FHistory.size();
    AMoveBack->SetEnabled(back);
    BackDropDownButton->SetEnabled(back);
    AMoveBack->SetHint(back ? Quoted("Back to \"%s\"", FHistory[FHistoryIndex].first) : std::string());
    AMoveForward->SetEnabled(forward);
    ForwardDropDownButton->SetEnabled(forward);
    AMoveForward->SetHint(forward ? Quoted("Forward to \"%s\"", FHistory[FHistoryIndex + 1].first)
                                  : std::string());
}

void TfrFiles::ClearHistory() {
    FHistory.clear();
    FHistoryIndex = -1;
    UpdateHistoryActions();
}

// Leaves FHistoryIndex alone; UpdateHistory moves it once it sees that the folder shown is the
// entry behind.
void TfrFiles::AMoveBackExecute(TComponent*) {
    if (!FActiveClient || !FilesTabActive() || FHistoryIndex < 0) return;
    OpenFolder(FHistory[FHistoryIndex].second);
}

void TfrFiles::AMoveForwardExecute(TComponent*) {
    const size_t next = static_cast<size_t>(FHistoryIndex + 1);
    if (!FActiveClient || !FilesTabActive() || next >= FHistory.size()) return;
    OpenFolder(FHistory[next].second);
}

// Builds one item per history entry. A click sets the index so that Action's own entry is the
// chosen one, then runs Action. Back opens the entry at the index, so Shift is 0; Forward opens
// the one after it, so Shift is -1: choosing entry 2 sets the index to 1.
void TfrFiles::FillHistoryMenu(TPopupMenu* Menu, const std::vector<int32_t>& Entries, int32_t Shift,
                               TAction* Action) {
    ClearMenu(Menu);
    for (const int32_t i : Entries) {
        WideString path;
        FHistory[i].second->GetPath(true, path);
        auto* item = new TMenuItem(this);
        item->Caption = Utf16ToUtf8(path);
        item->Tag = i;
        item->OnClick = [this, i, Shift, Action](TComponent*) {
            // The click looks the entry up by number, so a number past the end of the present
            // history is ignored.
            if (!FilesTabActive() || i >= static_cast<int32_t>(FHistory.size())) return;
            FHistoryIndex = i + Shift;
            Action->Execute();
        };
        Menu->GetItems()->Add(item);
    }
}

void TfrFiles::BackPopupMenuPopup(TComponent*) {
    // The entries from the current one down; a click goes back to one.
    std::vector<int32_t> entries;
    for (int32_t i = FHistoryIndex; i >= 0; --i) entries.push_back(i);
    FillHistoryMenu(BackPopupMenu, entries, 0, AMoveBack);
}

void TfrFiles::ForwardPopupMenuPopup(TComponent*) {
    // The entries ahead, in order; a click goes forward to one.
    std::vector<int32_t> entries;
    for (int32_t i = FHistoryIndex + 1; i < static_cast<int32_t>(FHistory.size()); ++i) entries.push_back(i);
    FillHistoryMenu(ForwardPopupMenu, entries, -1, AMoveForward);
}

void TfrFiles::AMoveUpExecute(TComponent*) {
    if (!FActiveClient || !FilesTabActive() || !FCurrentNode) return;
    TVirtualNode* parent = FCurrentNode->Parent;
    // A top-level folder hangs from the tree's hidden root node, which is no folder to go up to.
    if (!parent || parent == FoldersList->GetRootNode()) return;
    FoldersList->SetFocusedNode(parent);
    FoldersList->SetSelected(parent, true);
}

// Looks at direct children only; a null Parent means the top level. Returns null if the folder has
// no node there.
TVirtualNode* TfrFiles::ChildNodeOf(TVirtualNode* Parent, TST_Folder* Folder) const {
    for (TVirtualNode* n = FoldersList->GetFirstChild(Parent); n; n = n->NextSibling)
        if (NodeFolder(n) == Folder) return n;
    return nullptr;
}

// Finds the folder's node by walking down from the top, then focuses it. If a folder on the path
// has no node, the focus stays where it was, though the nodes passed remain expanded.
void TfrFiles::OpenFolder(TST_Folder* Folder) {
    if (!FActiveClient || !Folder) return;
    std::deque<TST_Folder*> chain;
    // Owners lead upwards, so pushing each to the front gives the path from the top: for C in B in
    // A, the chain is A, B, C.
    for (TST_Folder* f = Folder; f; f = dynamic_cast<TST_Folder*>(f->GetOwner())) chain.push_front(f);
    TVirtualNode* node = nullptr;
    FoldersList->BeginUpdate();
    try {
        for (TST_Folder* f : chain) {
            TVirtualNode* found = ChildNodeOf(node, f);
            if (!found) {
                node = nullptr;
                break;
            }
            node = found;
            if (!FoldersList->GetExpanded(node)) FoldersList->SetExpanded(node, true);
        }
    } catch (...) {
        FoldersList->EndUpdate();
        throw;
    }
    FoldersList->EndUpdate();
    if (!node) return;
    FoldersList->SetFocusedNode(node);
    FoldersList->SetSelected(node, true);
    FoldersList->ScrollIntoView(node, false);
}

// Brings the files tab to the front, opens the folder that owns Item and selects Item there. An
// item without an owning folder is opened as a folder itself. The search for the item runs right
// after OpenFolder, so it relies on the focus change having filled the view by then.
void TfrFiles::LocateItem(TStaticLeaf* Item) {
    if (!FActiveClient || !Item) return;
    PageControl->SetActivePage(FilesTabSheet);
    auto* owner = dynamic_cast<TST_Folder*>(Item->GetOwner());
    if (!owner) {
        OpenFolder(dynamic_cast<TST_Folder*>(Item));
        return;
    }
    OpenFolder(owner);
    if (FListMode) {
        for (TVirtualNode* n = FilesList->GetFirst(); n; n = n->NextSibling)
            if (Row(n)->Item == Item) {
                FilesList->ClearSelection();
                FilesList->SetFocusedNode(n);
                FilesList->SetSelected(n, true);
                FilesList->ScrollIntoView(n, false);
                break;
            }
        return;
    }
    // The old selection goes first, so if the item is not among the thumbnails nothing stays
    // selected.
    ThumbsListView->SetSelectedIndex(-1);
    ThumbsListView->SetFocusedIndex(-1);
    for (int32_t i = 0; i < ThumbsListView->GetItemsCount(); ++i)
        if (ThumbsListView->GetItem(i) == static_cast<void*>(Item)) {
            ThumbsListView->SetSelectedIndex(i);
            ThumbsListView->SetFocusedIndex(i);
            ThumbsListView->ScrollIntoView(i);
            break;
        }
}

// ---- preview ----

void TfrFiles::AViewFileExecute(TComponent*) {
    if (!FActiveClient) return;
    TfrSearchResult* result = ResultPage(PageControl->GetActivePage());
    if (!result && !FilesTabActive()) return;
    // A result tab answers with its own focused file, the files tab with its current item; a
    // folder there fails the cast and brings up the message.
    auto* file = result ? result->GetFocusedFile() : dynamic_cast<TSL_File*>(GetCurrentItem());
    if (!file) {
        Box("Select file to preview from the list at left.", MB_OK | MB_ICONINFORMATION);
        return;
    }
    ViewFile(file);
}

void TfrFiles::ViewFile(TSL_File* File) {
    TFiles* files = Files();
    if (!files || !File) return;
    TDrives* drives = FEngine->GetDrives();
    const TItemID& disk = files->GetDiskId();
    const int32_t index = drives ? drives->GetItemIndexById(disk) : -1;
    // The disk may have gone since the scan, so it is looked up by its id and checked again for
    // each preview.
    if (index < 0 || !drives->IsDeviceAvailableForRead(disk)) {
        Box("Can't view files. Source device is not found.", MB_OK | MB_ICONERROR);
        return;
    }
    const int32_t sectorSize = drives->GetDeviceSectorSize(index);
    // The file's stream owns the disk stream from this call on, also when
    // it answers none.
    std::unique_ptr<TQnFileStream> stream =
        File->GetDataStream(DEFAULT_STREAM, new TDiskStream(drives, index), true, 0, 1,
                            sectorSize > 0 ? static_cast<uint32_t>(sectorSize) : 512u);
    if (!stream) return;
    stream->SetPosition(0);
    // The viewer window takes the stream over. FViewers lists the window so that FreeViewers can
    // close it with the page.
    FViewers.push_back(OpenViewerWindow(this, stream.release(), ItemName(File)));
}

void TfrFiles::FreeViewers() {
    while (!FViewers.empty()) {
        TForm* viewer = FViewers.back();
        // The window leaves the list before it is deleted: its deletion can call Notification,
        // which edits the same list.
        FViewers.pop_back();
        delete viewer;
    }
}

void TfrFiles::Notification(TComponent* AComponent, TOperation Operation) {
    TfrBaseFrame::Notification(AComponent, Operation);
    if (Operation == opRemove) {
        // A window that is closed on its own is dropped here, or FreeViewers would delete it a
        // second time. Only the pointers are compared.
        FViewers.erase(std::remove(FViewers.begin(), FViewers.end(), AComponent), FViewers.end());
        if (AComponent == FFindDialog) FFindDialog = nullptr;
    }
}

// ---- saving and back ----

void TfrFiles::ProcessButtonClick(TComponent*) {
    TFiles* files = Files();
    if (!files) return;
    // Empty files hold nothing to save: a selection of only those is none.
    if (files->GetCFilesSize() <= 0) {
        Box("Select files to save please.", MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (OnProcess) OnProcess(this);
}

void TfrFiles::BackButtonClick(TComponent*) {
    if (!FActiveClient || !FEngine) return;
    // This only picks the wording of the question; MoveBackward is called the same way in both
    // cases.
    const bool devices =
        FEngine->GetForceRAWRecovery() || (FEngine->GetPartitions() && FEngine->GetPartitions()->DoneQuickScan());
    const int32_t answer = Box(devices ? "Return back to devices list?" : "Return back to partitions list?",
                               MB_YESNO | MB_ICONQUESTION);
    if (answer != IDNO) FActiveClient->MoveBackward();
}

}  // namespace diskmere
