/*
 * Configures a virtual tree as a report of files and gives its page small helpers for header
 * clicks, the Enter key, folder check boxes and menu items. The two set-up functions only write
 * properties of the list, while the helpers work on what the handlers pass them; no state is kept
 * here.
 */
#include "diskmere/FilesListForm.h"

#include "diskmere/UdmResources.h"
#include "diskmere/UfrBaseFrame.h"
#include "engine/files/QnFilesNodes.h"
#include "ui/Forms.h"
#include "ui/Menus.h"

namespace diskmere {

void SetUpFilesList(TVirtualStringTree* List, TPopupMenu* Popup, TdmResources* Resources) {
    List->SetAlign(alClient);
    List->PopupMenu = Popup;
    List->TreeOptions.MiscOptions = toCheckSupport | toReportMode;
    List->TreeOptions.PaintOptions = 0;
    List->TreeOptions.SelectionOptions = toFullRowSelect | toRightClickSelect | toDisableRubberBand;
    List->IncrementalSearch = isVisibleOnly;
    if (Resources) {
        List->Images = Resources->TwSysImageListSmall;
        List->StateImages = Resources->ilQnFilesStates;
    }
}

void SetUpFilesListHeader(TVirtualStringTree* List, std::span<const TFilesListColumnForm> Columns, TPopupMenu* Menu) {
    for (const TFilesListColumnForm& c : Columns) {
        TVirtualTreeColumn* column = List->Header.Columns.Add();
        column->Text = c.Caption;
        column->SetWidth(c.Width);
        column->Alignment = c.Alignment;
        // A column that is not shown is still added, so column indexes match the positions in
        // Columns either way.
        column->SetOptions(c.Shown ? coVisible | coResizable : coResizable);
    }
    // hoOwnerDraw is what makes the tree call the two header handlers assigned below; without it
    // they stay silent.
    List->Header.SetOptions(hoVisible | hoColumnResize | hoDragMove | hoShowSortGlyphs | hoOwnerDraw);
    List->Header.PopupMenu = Menu;
    List->OnHeaderDrawQueryElements = &TfrBaseFrame::VirtualTreeHeaderDrawQueryElements;
    List->OnAdvancedHeaderDraw = &TfrBaseFrame::VirtualTreeAdvancedHeaderDraw;
}

void ToggleSortColumn(TVTHeader* Header, TColumnIndex Column) {
    // A repeated click flips ascending to descending and anything else to ascending. For a newly
    // chosen column no direction is set here.
    if (Header->GetSortColumn() == Column)
        Header->SetSortDirection(Header->GetSortDirection() == sdAscending ? sdDescending : sdAscending);
    else
        Header->SetSortColumn(Column);
}

bool TakePlainEnter(uint16_t& Key, uint32_t Shift) {
    if (Key != VK_RETURN || (Shift & (ssCtrl | ssAlt | ssShift))) return false;
    // A zero Key tells the control that the key has been handled, so the list does not act on
    // Enter as well.
    Key = 0;
    return true;
}

TCheckState FolderCheckState(TST_Folder* Folder) {
    switch (Folder->GetSelectedState()) {
        case ssSelected: return csCheckedNormal;
        case ssPartiallySelected: return csMixedNormal;
        default: return csUncheckedNormal;
    }
}

TMenuItem* MakeMenuItem(TComponent* Owner, TMenuItem* Parent, const std::string& Caption, intptr_t Tag) {
    auto* item = new TMenuItem(Owner);
    item->Caption = Caption;
    item->Tag = Tag;
    Parent->Add(item);
    return item;
}

}  // namespace diskmere
