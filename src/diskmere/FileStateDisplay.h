// How every list of found files shows a file's or folder's state: the name
// colour, the overlay on the icon (deleted, lost, raw), the state picture
// (corrupted, cross-linked) and the icons of rows and tree nodes. The files
// page, its thumbnails, the search dialog's location list and the search
// result page all follow these rules.
#pragma once

#include <cstdint>
#include <string>

#include "ui/Graphics.h"

class TStaticLeaf;
class TSL_File;
class TST_Folder;
class TTwSysImageList;

namespace diskmere {

// The colour of an item's name: for a selected row white when the list has
// the focus, else black; otherwise gray for a deleted or lost folder or
// file, blue for a compressed file, green for an encrypted one, else
// clWindowText (the list's own colour).
TColor NameColor(TStaticLeaf* Item, bool Selected, bool ListFocused);

// The picture of the overlays (an index into ilQnOverlays) drawn over the
// item's icon, -1 for none: deleted 0; a lost folder 1, a lost file 3 on
// the files page and 1 elsewhere; a raw folder inside a folder (not the
// raw-files root of a volume) 3.
int32_t OverlayAdditionalIndex(TStaticLeaf* Item, bool FilesPage);

// The state picture (an index into ilQnFilesStates) of a file: 4 corrupted,
// 1, 2, 3 cross-linked with a normal, a lost, a deleted file, else 0.
int32_t StateIndex(TSL_File* File);

// The icon of a folder-tree node: a top-level node shows the drive, or the
// raw-files root picture (additional 2) for a raw folder; a node below it
// the open folder when expanded or for the selected image, else the closed
// folder.
int32_t TreeImageIndex(TST_Folder* Folder, bool TopLevel, bool OpenImage, const TTwSysImageList& Images);

// The icon of a list row: the closed folder for a folder; for a file the
// icon of its name's type, looked up once and kept in Cached (-1 until then).
int32_t RowImageIndex(TStaticLeaf* Item, TTwSysImageList& Images, int32_t& Cached);

// The name of a row's item as UTF-8; the class description for an item
// that is neither a folder nor a file.
std::string ItemName(TStaticLeaf* Item);

}  // namespace diskmere
