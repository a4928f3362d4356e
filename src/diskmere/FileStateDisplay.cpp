/*
 * Turns the state flags of a found file or folder into name colours, picture indexes and display
 * names. The functions that take a TStaticLeaf find its kind by dynamic_cast, which yields null
 * for a null item as well, so a row without an item falls through to the defaults. The tests stand
 * in order of precedence, and the first that holds decides.
 */
#include "diskmere/FileStateDisplay.h"

#include "controls/TwSysImageList.h"
#include "engine/files/QnFilesNodes.h"
#include "platform/CodePages.h"

namespace diskmere {

TColor NameColor(TStaticLeaf* Item, bool Selected, bool ListFocused) {
    if (Selected) return ListFocused ? clWhite : clBlack;
    if (auto* folder = dynamic_cast<TST_Folder*>(Item)) {
        if (folder->GetDeleted() || folder->GetUnknown()) return clGray;
    } else if (auto* file = dynamic_cast<TSL_File*>(Item)) {
        // Deleted or unknown wins over compressed, and compressed over encrypted: a file that is
        // both compressed and encrypted shows blue.
        if (file->GetDeleted() || file->GetUnknown()) return clGray;
        if (file->GetCompressed()) return clBlue;
        if (file->GetEncrypted()) return clGreen;
    }
    return clWindowText;
}

int32_t OverlayAdditionalIndex(TStaticLeaf* Item, bool FilesPage) {
    if (auto* folder = dynamic_cast<TST_Folder*>(Item)) {
        if (folder->GetDeleted()) return 0;
        if (folder->GetUnknown()) return 1;
        if (folder->GetRaw() && dynamic_cast<TST_Folder*>(folder->GetOwner())) return 3;
    } else if (auto* file = dynamic_cast<TSL_File*>(Item)) {
        if (file->GetDeleted()) return 0;
        if (file->GetUnknown()) return FilesPage ? 3 : 1;
    }
    return -1;
}

int32_t StateIndex(TSL_File* File) {
    if (!File) return 0;
    if (File->GetCorrupted()) return 4;
    if (File->GetCrosslinkWithNormalFile()) return 1;
    if (File->GetCrosslinkWithUnknownFile()) return 2;
    if (File->GetCrosslinkWithDeletedFile()) return 3;
    return 0;
}

int32_t TreeImageIndex(TST_Folder* Folder, bool TopLevel, bool OpenImage, const TTwSysImageList& Images) {
    if (TopLevel)
        return Folder && Folder->GetRaw() ? Images.GetAdditionalImageIndex(2)
                                          : Images.GetStandardImageIndex(TTwSysImageList::siDrive);
    return Images.GetStandardImageIndex(OpenImage ? TTwSysImageList::siOpenFolder : TTwSysImageList::siClosedFolder);
}

int32_t RowImageIndex(TStaticLeaf* Item, TTwSysImageList& Images, int32_t& Cached) {
    if (dynamic_cast<TST_Folder*>(Item)) return Images.GetStandardImageIndex(TTwSysImageList::siClosedFolder);
    // The lookup runs only while Cached is negative, so a name that changes later keeps its old
    // icon until the caller sets Cached back to -1. An item that is neither folder nor file gets
    // Cached back untouched.
    if (Cached < 0 && dynamic_cast<TSL_File*>(Item)) Cached = Images.GetFileImageIndex(ItemName(Item));
    return Cached;
}

std::string ItemName(TStaticLeaf* Item) {
    WideString name;
    if (auto* folder = dynamic_cast<TST_Folder*>(Item)) folder->GetName(name);
    else if (auto* file = dynamic_cast<TSL_File*>(Item)) file->GetName(name);
    else return Item ? Item->GetClassDescription() : std::string();
    return Utf16ToUtf8(name);
}

}  // namespace diskmere
