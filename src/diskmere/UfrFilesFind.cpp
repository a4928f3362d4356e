// The files page's "Find file by name": the dialog, and the walk that finds
// the next matching file over the visible folders. Folders come in
// post-order: a folder's sub-folders before it, siblings in stored order,
// the volumes in the order of the tree's top-level nodes.
#include <algorithm>

#include "diskmere/FileStateDisplay.h"
#include "diskmere/UfmSearchByNameDlg.h"
#include "diskmere/UfrFiles.h"
#include "diskmere/UfrSearchResult.h"
#include "engine/base/QnUtils.h"
#include "engine/files/QnFilesNodes.h"
#include "platform/CodePages.h"
#include "ui/Dialogs.h"
#include "ui/Forms.h"
#include "ui/WindowApi.h"

namespace diskmere {

namespace {

// A visible file whose name matches the masks; null for anything else.
TSL_File* MatchingFile(TStaticLeaf* Item, const TFilterMasks* Masks) {
    // The cast gives null for a null item as well as for a folder, so callers can pass any child
    // or row item without testing it first.
    auto* file = dynamic_cast<TSL_File*>(Item);
    if (!file || !file->GetFilteredVisible()) return nullptr;
    WideString name;
    file->GetName(name);
    return MatchFilterMasks(Masks, name) ? file : nullptr;
}

}  // namespace

// The dialog is built on first use at the top left corner of the view then showing, and is kept
// for later searches. ShowModal blocks here while each press of its find button comes back through
// FindDialog1Find.
void TfrFiles::AFindByNameExecute(TComponent*) {
    if (!FActiveClient) return;
    if (!FFindDialog) {
        TWinControl* view = FListMode ? static_cast<TWinControl*>(FilesList) : ThumbsListView;
        const TPoint at = view->ClientToScreen(TPoint{0, 0});
        FFindDialog = CreateSearchByNameDlg(
            this, at.X, at.Y, [this](TComponent* Sender) { FindDialog1Find(Sender); }, this);
    }
    // Both markers are reset before every showing; otherwise a repeat of the last text could be
    // taken for the end of a round that belongs to an earlier session.
    FLastFindText.clear();
    FFirstFound = nullptr;
    FFindDialog->ShowModal();
}

// Each press goes on from the focused item and wraps at the end, so a full round shows itself by
// meeting the first hit again. With A and B matching, press one stores A in FFirstFound, press two
// finds B, and press three wraps to A and reports that no more files are left.
void TfrFiles::FindDialog1Find(TComponent*) {
    if (!FFindDialog || !FActiveClient) return;
    const std::string text = FFindDialog->FileNameEdit->GetText();
    PFilterMasks masks;
    try {
        masks = CreateFilterMasks(FFindDialog->GetMask(), FFindDialog->GetMatchCase());
    } catch (const Exception& E) {
        // A mask the matcher cannot take: said so, the dialog stays for a correction.
        Application()->MessageBox(E.Message(), Application()->Title, MB_OK | MB_ICONERROR);
        return;
    }
    // Stays null when neither a result page nor the files tab is active, which ends in the "No
    // files found." branch.
    TStaticLeaf* found = nullptr;
    if (TfrSearchResult* page = ResultPage(PageControl->GetActivePage())) {
        found = page->FindNext(masks.get());
    } else if (FilesTabActive()) {
        // Only the position of the view in use is read; the other one is passed as -1 or null,
        // which FindNextFile takes as no focused item.
        const int32_t index = FListMode ? -1 : ThumbsListView->GetFocusedIndex();
        TVirtualNode* row = FListMode ? FilesList->GetFocusedNode() : nullptr;
        found = FindNextFile(masks.get(), FCurrentNode, index, row);
        // The second try has no node and no position, so it starts from the first visible volume.
        // This is the wrap that brings the first hit round again.
        if (!found) found = FindNextFile(masks.get(), nullptr, -1, nullptr);
    }
    FreeFilterMasks(masks);
    if (found) {
        // A changed text starts a new round, with this hit as its end mark.
        if (text != FLastFindText) {
            FFirstFound = found;
        } else if (found == FFirstFound) {
            FFindDialog->Close();
            Application()->MessageBox("No more files found.", Application()->Title, MB_OK | MB_ICONINFORMATION);
        }
    } else {
        FFindDialog->Close();
        Application()->MessageBox("No files found.", Application()->Title, MB_OK | MB_ICONINFORMATION);
    }
    FLastFindText = text;
}

// Goes down through the first visible sub-folder at each level until there is none, which gives
// the folder that post-order visits first in this subtree. A folder without visible sub-folders is
// its own answer, and null gives null.
TST_Folder* TfrFiles::FirstLeaf(TST_Folder* Folder) const {
    for (bool deeper = Folder != nullptr; deeper;) {
        deeper = false;
        for (int32_t i = 0; i < Folder->GetChildrensCount(); ++i)
            if (auto* sub = dynamic_cast<TST_Folder*>(Folder->GetChildren(i)); sub && sub->GetFilteredVisible()) {
                Folder = sub;
                deeper = true;
                break;
            }
    }
    return Folder;
}

// Returns the next visible sibling, or Folder itself when no sibling is left; FindNextFile reads
// that as the order to climb to the owner. Null comes back only for a root with no visible volume
// after it. For children file, A, B, asking for A gives B, and asking for B gives B again.
TST_Folder* TfrFiles::NextFolder(TST_Folder* Folder) {
    if (auto* owner = dynamic_cast<TST_Folder*>(Folder->GetOwner())) {
        const int32_t count = owner->GetChildrensCount();
        auto known = FFindPositions.find(Folder);
        // The remembered index is used only if that slot still holds this folder. Otherwise all
        // sub-folders of the owner are indexed in one pass, which spares the walk a scan from the
        // start for each sibling.
        if (known == FFindPositions.end() || known->second >= count || owner->GetChildren(known->second) != Folder) {
            for (int32_t i = 0; i < count; ++i)
                if (auto* sub = dynamic_cast<TST_Folder*>(owner->GetChildren(i))) FFindPositions[sub] = i;
            known = FFindPositions.find(Folder);
            if (known == FFindPositions.end()) return Folder;
        }
        for (int32_t i = known->second + 1; i < count; ++i)
            if (auto* sub = dynamic_cast<TST_Folder*>(owner->GetChildren(i)); sub && sub->GetFilteredVisible()) {
                FFindPositions[sub] = i;
                return sub;
            }
        return Folder;
    }
    // A volume's root: the next visible top-level node's folder.
    TVirtualNode* n = FoldersList->GetFirstChild(nullptr);
    while (n && NodeFolder(n) != Folder) n = n->NextSibling;
    for (n = n ? n->NextSibling : nullptr; n; n = n->NextSibling)
        if (FoldersList->GetIsVisible(n) && NodeFolder(n)) return NodeFolder(n);
    return nullptr;
}

// Searches only the folder on show, in the order its rows are displayed, and moves focus to the
// hit so that the next press goes on from there. A null Row or a From of -1 means from the top.
TStaticLeaf* TfrFiles::FocusMatchInView(const TFilterMasks* Masks, TVirtualNode* Row, int32_t From) {
    if (FListMode) {
        for (TVirtualNode* n = Row ? Row->NextSibling : FilesList->GetFirst(); n; n = n->NextSibling) {
            // The parameter Row hides the method of that name, hence this->Row. Hidden rows are
            // skipped because a list may hold filtered items as invisible rows.
            if (!FilesList->GetIsVisible(n) || !MatchingFile(this->Row(n)->Item, Masks)) continue;
            FilesList->ClearSelection();
            FilesList->SetFocusedNode(n);
            FilesList->SetSelected(n, true);
            FilesList->ScrollIntoView(n, false);
            return this->Row(n)->Item;
        }
        return nullptr;
    }
    // Starts one past the focused item: From 4 gives 5, and From -1 gives 0.
    for (int32_t i = std::max(From + 1, 0); i < ThumbsListView->GetItemsCount(); ++i) {
        auto* item = static_cast<TStaticLeaf*>(ThumbsListView->GetItem(i));
        if (!MatchingFile(item, Masks)) continue;
        ThumbsListView->SetSelectedIndex(i);
        ThumbsListView->SetFocusedIndex(i);
        ThumbsListView->ScrollIntoView(i);
        return item;
    }
    return nullptr;
}

// For a volume R holding A, which holds A1, and B, a search from the top tests A1, A, B and then
// R. In the loop q is the folder being tested and p what NextFolder offers after it; p equal to q
// means the siblings are used up.
TStaticLeaf* TfrFiles::FindNextFile(const TFilterMasks* Masks, TVirtualNode* Node, int32_t ThumbIndex,
                                    TVirtualNode* Row) {
    if (!FActiveClient || !Masks) return nullptr;
    FFindPositions.clear();
    // Empties the index map on every way out, so its folder pointers do not outlive this walk.
    struct TForget {
        std::unordered_map<const TStaticLeaf*, int32_t>& Positions;
        ~TForget() { Positions.clear(); }
    } forget{FFindPositions};
    // ---- where the walk starts ----
    TStaticLeaf* focused = nullptr;
    if (FListMode) {
        if (TFilesListRow* row = this->Row(Row)) focused = row->Item;
    } else if (ThumbIndex >= 0 && ThumbIndex < ThumbsListView->GetItemsCount()) {
        focused = static_cast<TStaticLeaf*>(ThumbsListView->GetItem(ThumbIndex));
    }
    TST_Folder* p = nullptr;
    TST_Folder* q = nullptr;
    if (!focused) {
        TST_Folder* start = Node ? NodeFolder(Node) : nullptr;
        if (!Node)
            for (TVirtualNode* n = FoldersList->GetFirstChild(nullptr); n && !start; n = n->NextSibling)
                if (FoldersList->GetIsVisible(n)) start = NodeFolder(n);
        p = FirstLeaf(start);
    } else if (auto* folder = dynamic_cast<TST_Folder*>(focused)) {
        // A focused folder is entered at its first leaf, so its own files and those below it are
        // still ahead.
        p = FirstLeaf(folder);
    } else {
        // With a file in focus the rest of the shown folder comes first. Its sub-folders precede
        // it in post-order, so the walk then goes on to its next sibling or, failing that, its
        // owner.
        if (TStaticLeaf* hit = FocusMatchInView(Masks, Row, ThumbIndex)) return hit;
        q = NodeFolder(Node);
        if (!q) return nullptr;
        p = NextFolder(q);
    }
    // ---- the folders after it; every folder is tested once ----
    while (p) {
        if (p == q) {
            q = dynamic_cast<TST_Folder*>(p->GetOwner());
            if (!q) return nullptr;
        } else {
            q = FirstLeaf(p);
        }
        bool match = false;
        // Tested on the stored children first, so that only folders with a match are opened and
        // the user's view is not moved through the rest.
        for (int32_t i = 0; i < q->GetChildrensCount() && !match; ++i) match = MatchingFile(q->GetChildren(i), Masks);
        if (match) {
            OpenFolder(q);
            // A folder the tree cannot show (its path left out of it) is passed over.
            if (NodeFolder(FCurrentNode) == q)
                if (TStaticLeaf* hit = FocusMatchInView(Masks, nullptr, -1)) return hit;
        }
        p = NextFolder(q);
    }
    return nullptr;
}

}  // namespace diskmere
