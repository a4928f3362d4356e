// The files page's properties commands: the items of the list's and the
// tree's popups and the properties dialog they open.
#include "diskmere/UfmFilePropertiesDlg.h"
#include "diskmere/UfrFiles.h"
#include "engine/files/QnFilesNodes.h"

namespace diskmere {

// Adds the preview and properties commands to the two popup menus and opens the properties dialog
// for the chosen item. Each popup sets its items' enabled state just before it shows, and the
// click handlers check again, as the state may have changed since. Both properties commands end in
// ShowItemProperties.
void TfrFiles::MakePropertiesMenus() {
    MFilePreview = new TMenuItem(this);
    MFilePreview->Caption = "File Preview";
    MFilePreview->ShortCut = ShortCut(VK_RETURN, ssCtrl);
    MFilePreview->OnClick = [this](TComponent* Sender) { AViewFileExecute(Sender); };
    FilesPopupMenu->GetItems()->Add(MFilePreview);
    MProperties = new TMenuItem(this);
    MProperties->Caption = "Properties";
    MProperties->OnClick = [this](TComponent* Sender) { MPropertiesClick(Sender); };
    FilesPopupMenu->GetItems()->Add(MProperties);
    FilesPopupMenu->OnPopup = [this](TComponent* Sender) { FilesPopupMenuPopup(Sender); };

    MFolderProperties = new TMenuItem(this);
    MFolderProperties->Caption = "Properties";
    MFolderProperties->OnClick = [this](TComponent* Sender) { MFolderPropertiesClick(Sender); };
    FoldersPopupMenu->GetItems()->Add(MFolderProperties);
    FoldersPopupMenu->OnPopup = [this](TComponent* Sender) { FoldersPopupMenuPopup(Sender); };
}

// Preview needs a file, while properties also work for a folder. Without an active client the item
// is null, which disables both.
void TfrFiles::FilesPopupMenuPopup(TComponent*) {
    TStaticLeaf* item = FActiveClient ? GetCurrentItem() : nullptr;
    MFilePreview->Enabled = dynamic_cast<TSL_File*>(item) != nullptr;
    MProperties->Enabled = item != nullptr;
}

void TfrFiles::FoldersPopupMenuPopup(TComponent*) {
    MFolderProperties->Enabled = FActiveClient && FoldersList->GetFocusedNode() != nullptr;
}

void TfrFiles::MPropertiesClick(TComponent*) {
    if (!FActiveClient) return;
    if (TStaticLeaf* item = GetCurrentItem()) ShowItemProperties(item);
}

void TfrFiles::MFolderPropertiesClick(TComponent*) {
    if (!FActiveClient) return;
    // Uses the focused node, which need not be the folder whose items are shown.
    if (TST_Folder* folder = NodeFolder(FoldersList->GetFocusedNode())) ShowItemProperties(folder);
}

void TfrFiles::ShowItemProperties(TStaticLeaf* Item) {
    if (!FActiveClient || !FEngine || !Item) return;
    // The dialog gets FindCrosslinks as a callback, so its cross-link search can open a result tab
    // on this page and report through Found whether it did.
    ShowFileProperties(FActiveClient, FEngine, Item,
                       [this](TForm* Dialog, TSL_File* File, bool& Found) { FindCrosslinks(Dialog, File, Found); });
}

}  // namespace diskmere
