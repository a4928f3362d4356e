// What the files tab's list and a search result page's list have in common:
// the list's settings, its columns and header, the wiring of its events to
// the page's handlers, and the box a folder's row shows. Each page keeps its
// own column table and its own sort column.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "ui/VirtualTrees.h"

class TComponent;
class TMenuItem;
class TPopupMenu;
class TST_Folder;

namespace diskmere {

class TdmResources;

struct TFilesListColumnForm {
    const char* Caption;
    int32_t Width;
    TAlignment Alignment;
    bool Shown;
};

// List filling its parent as a report with check boxes and full-row
// selection, found by typing among the visible rows, Popup on its rows, and
// the small system icons and the file-state pictures of Resources (none
// without it).
void SetUpFilesList(TVirtualStringTree* List, TPopupMenu* Popup, TdmResources* Resources);

// List's columns in the order of Columns, a header that is shown, resized,
// dragged and drawn by the page's frame with sort glyphs, and Menu as the
// header's popup.
void SetUpFilesListHeader(TVirtualStringTree* List, std::span<const TFilesListColumnForm> Columns, TPopupMenu* Menu);

// List's events sent to Page's handlers of the same names.
template <class TPage>
void WireFilesListEvents(TPage* Page, TVirtualStringTree* List) {
    List->OnGetText = [Page](TBaseVirtualTree* S, TVirtualNode* N, TColumnIndex C, TVSTTextType T,
                             std::string& Text) { Page->FilesListGetText(S, N, C, T, Text); };
    List->OnGetImageIndex = [Page](TBaseVirtualTree* S, TVirtualNode* N, TVTImageKind K, TColumnIndex C, bool& G,
                                   int32_t& I) { Page->FilesListGetImageIndex(S, N, K, C, G, I); };
    List->OnPaintText = [Page](TBaseVirtualTree* S, TCanvas* Canvas, TVirtualNode* N, TColumnIndex C,
                               TVSTTextType T) { Page->FilesListPaintText(S, Canvas, N, C, T); };
    List->OnCompareNodes = [Page](TBaseVirtualTree* S, TVirtualNode* A, TVirtualNode* B, TColumnIndex C,
                                  int32_t& R) { Page->FilesListCompareNodes(S, A, B, C, R); };
    List->OnHeaderClick = [Page](TVTHeader* S, const TVTHeaderHitInfo& Hit) { Page->FilesListHeaderClick(S, Hit); };
    List->OnIncrementalSearch = [Page](TBaseVirtualTree* S, TVirtualNode* N, const std::string& Text, int32_t& R) {
        Page->FilesListIncrementalSearch(S, N, Text, R);
    };
    List->OnChecked = [Page](TBaseVirtualTree* S, TVirtualNode* N) { Page->FilesListChecked(S, N); };
    List->OnDblClick = [Page](TComponent* S) { Page->FilesListDblClick(S); };
    List->OnKeyDown = [Page](TComponent* S, uint16_t& Key, uint32_t Shift) { Page->FilesListKeyDown(S, Key, Shift); };
}

// After a click on Column of Header: the other direction for the column
// that sorts the list, else the column sorts it.
void ToggleSortColumn(TVTHeader* Header, TColumnIndex Column);

// Whether Key is Enter without Ctrl, Alt or Shift, the key that opens the
// focused row; it is then taken (Key 0).
bool TakePlainEnter(uint16_t& Key, uint32_t Shift);

// The box of a folder's row: checked when all of it is selected, mixed when
// part of it is, else unchecked.
TCheckState FolderCheckState(TST_Folder* Folder);

// A new item of Parent's menu, owned by Owner.
TMenuItem* MakeMenuItem(TComponent* Owner, TMenuItem* Parent, const std::string& Caption, intptr_t Tag);

}  // namespace diskmere
