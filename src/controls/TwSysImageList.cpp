/*
 * Keeps an image list of shell icons: first the standard drive, folder and unknown-file icons,
 * then copies of the pictures of an optional additional list, then file-type icons added when
 * first asked for. The constructor reads the registered types into two tables, one of types and
 * one of extensions sorted for binary search. LoadImages empties and refills the list whenever the
 * size, transparent colour or additional list changes, so picture indexes handed out earlier no
 * longer hold after it. A file name leads through its extension to a type, and from there to a
 * cached picture index.
 */
#include "controls/TwSysImageList.h"

#include <algorithm>

#include "platform/CodePages.h"
#include "ui/ShellFileInfo.h"

namespace {

// The name the shell is asked about for a type that is not registered.
constexpr const char* UnknownFileName = "dummy.gmncvsgs";

// Picture Index of List as an icon: its masked pixels transparent, the
// others as they are (opaque where the list kept no alpha).
bool PictureAsIcon(const TCustomImageList& List, int32_t Index, TIcon& Icon) {
    TBitmap mask;
    if (!List.GetBitmap(Index, &Icon.Image) || !List.GetMask(Index, &mask)) return false;
    // The loop below reads each pixel as one 32-bit value with alpha in the top byte, so the
    // format must be set before any row is touched.
    Icon.Image.SetPixelFormat(pf32bit);
    for (int32_t y = 0; y < Icon.Image.GetHeight(); ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(Icon.Image.ScanLine(y));
        const uint8_t* bits = mask.ScanLine(y);
        for (int32_t x = 0; x < Icon.Image.GetWidth(); ++x) {
            // The mask holds one bit a pixel, leftmost in the highest bit: for x = 10 it is byte
            // 1, bit 0x80 >> 2 = 0x20. A set bit means transparent.
            const bool clear = List.GetMasked() && (bits[x >> 3] & (0x80 >> (x & 7))) != 0;
            if (clear) row[x] = 0;
            else if ((row[x] >> 24) == 0) row[x] |= 0xFF000000u;
        }
    }
    return true;
}

// The extension of the name's last part, with its dot; empty without one.
std::string ExtensionOf(const std::string& FileName) {
    // Separators are searched for along with the dot, so a dot in a folder name is not taken:
    // "C:\a.b\readme" stops at the last backslash and gives nothing, while "x.tar.gz" gives ".gz".
    const size_t at = FileName.find_last_of(".\\/:");
    if (at == std::string::npos || FileName[at] != '.') return {};
    return FileName.substr(at);
}

}  // namespace

TTwSysImageList::TTwSysImageList(TComponent* AOwner)
    : TCustomImageList(AOwner), FAdditionalLink(std::make_unique<TChangeLink>()) {
    FAdditionalLink->OnChange = [this](TComponent*) {
        // While loading, the rebuild is left to Loaded, which does it once for all properties.
        if (!IsLoading()) LoadImages();
    };
    BkColor = clNone;
    LoadFileTypes();
    LoadImages();
}

TTwSysImageList::~TTwSysImageList() {
    // Keeps the call below from rebuilding a list that is going away; it still unregisters the
    // link, which the other list must not keep.
    Destroying();
    SetAdditionalImages(nullptr);
}

// ---- properties -------------------------------------------------------------

void TTwSysImageList::SetIconSize(TTwSysImageListIconSize Value) {
    if (Value == FIconSize) return;
    FIconSize = Value;
    if (!IsLoading()) LoadImages();
}

void TTwSysImageList::SetAdditionalImages(TCustomImageList* Value) {
    if (Value == FAdditionalImages) return;
    // A list that copies this one, directly or through others, cannot be
    // copied by it: each would rebuild the other without end.
    std::vector<const TCustomImageList*> seen;
    for (const TCustomImageList* list = Value; list; ) {
        // The request is dropped silently and the present additional list stays. Value being this
        // very list is caught here too, on the first pass.
        if (list == this) return;
        // Ends the walk when the chain loops among other lists without reaching this one;
        // otherwise it would never finish.
        if (std::find(seen.begin(), seen.end(), list) != seen.end()) break;
        seen.push_back(list);
        const auto* sys = dynamic_cast<const TTwSysImageList*>(list);
        list = sys ? sys->FAdditionalImages : nullptr;
    }
    if (FAdditionalImages) {
        FAdditionalImages->UnRegisterChanges(FAdditionalLink.get());
        FAdditionalImages->RemoveFreeNotification(this);
    }
    FAdditionalImages = Value;
    if (FAdditionalImages) {
        FAdditionalImages->RegisterChanges(FAdditionalLink.get());
        FAdditionalImages->FreeNotification(this);
    }
    if (!IsLoading() && !IsDestroying()) LoadImages();
}

void TTwSysImageList::SetTransparentColor(TColor Value) {
    if (Value == FTransparentColor) return;
    FTransparentColor = Value;
    if (!IsLoading()) LoadImages();
}

void TTwSysImageList::Loaded() {
    TCustomImageList::Loaded();
    LoadImages();
}

void TTwSysImageList::Notification(TComponent* AComponent, TOperation Operation) {
    TCustomImageList::Notification(AComponent, Operation);
    // The pictures already copied stay in the list with their indexes; the next rebuild simply
    // adds none.
    if (Operation == opRemove && AComponent == FAdditionalImages) FAdditionalImages = nullptr;
}

// ---- file types -------------------------------------------------------------

void TTwSysImageList::LoadFileTypes() {
    FFileTypes.clear();
    FExtensions.clear();
    struct TPair {
        std::string Key;  // the description, lower case
        std::string Description;
        std::string Extension;
    };
    std::vector<TPair> pairs;
    EnumShellFileTypes([&](const std::string& Description, const std::string& Extension) {
        // Skips entries that could not be shown or found: no description, or an extension that is
        // not a dot with at least one character after it.
        if (Description.empty() || Extension.size() < 2 || Extension[0] != '.') return;
        pairs.push_back({AnsiLowerCase(Description), Description, Extension});
    });
    if (pairs.empty()) return;
    std::stable_sort(pairs.begin(), pairs.end(), [](const TPair& A, const TPair& B) { return A.Key < B.Key; });
    for (const TPair& pair : pairs) {
        // Each pair is compared only with the type made last, so the sort has to come before. Two
        // neighbouring pairs described as "JPEG image", .jpg and .jpeg, become one type with two
        // extensions. The new type's picture index of -1 means not fetched yet.
        if (FFileTypes.empty() || FFileTypes.back().Description != pair.Description)
            FFileTypes.push_back({pair.Description, {}, -1});
        FFileTypes.back().Extensions.push_back(pair.Extension);
        FExtensions.push_back({AnsiLowerCase(pair.Extension), GetTypesCount() - 1});
    }
    // Stable: of two types claiming one extension, the first in order wins.
    std::stable_sort(FExtensions.begin(), FExtensions.end(),
                     [](const TExtension& A, const TExtension& B) { return A.Extension < B.Extension; });
}

int32_t TTwSysImageList::FindFileType(const std::string& FileName) const {
    const std::string extension = AnsiLowerCase(ExtensionOf(FileName));
    if (extension.empty()) return -1;
    // Needs FExtensions sorted by lower-case extension. The search lands on the first of equal
    // entries, which is what makes the first type win, or on the next greater one, hence the
    // comparison that follows.
    const auto it = std::lower_bound(FExtensions.begin(), FExtensions.end(), extension,
                                     [](const TExtension& A, const std::string& B) { return A.Extension < B; });
    if (it == FExtensions.end() || it->Extension != extension) return -1;
    return it->FileType;
}

int32_t TTwSysImageList::GetFileImageIndex(const std::string& FileName) {
    const int32_t type = FindFileType(FileName);
    // An unregistered extension gets the unknown-file picture, but a registered type whose icon
    // cannot be had gives -1. The call may add a picture to the list.
    return type < 0 ? FStandardImages[siUnknownFile] : GetTypeImageIndex(type);
}

std::string TTwSysImageList::GetFileTypeName(const std::string& FileName) const {
    const int32_t type = FindFileType(FileName);
    return type < 0 ? std::string() : FFileTypes[type].Description;
}

std::string TTwSysImageList::GetTypeName(int32_t TypeIndex) const {
    if (TypeIndex < 0 || TypeIndex >= GetTypesCount()) return {};
    return FFileTypes[TypeIndex].Description;
}

int32_t TTwSysImageList::GetTypeExtensionsCount(int32_t TypeIndex) const {
    if (TypeIndex < 0 || TypeIndex >= GetTypesCount()) return 0;
    return static_cast<int32_t>(FFileTypes[TypeIndex].Extensions.size());
}

std::string TTwSysImageList::GetTypeExtension(int32_t TypeIndex, int32_t ExtIndex) const {
    if (ExtIndex < 0 || ExtIndex >= GetTypeExtensionsCount(TypeIndex)) return {};
    return FFileTypes[TypeIndex].Extensions[ExtIndex];
}

int32_t TTwSysImageList::GetTypeImageIndex(int32_t TypeIndex) {
    if (TypeIndex < 0 || TypeIndex >= GetTypesCount()) return -1;
    TFileType& type = FFileTypes[TypeIndex];
    // Only a successful fetch is remembered; after a failure the index stays -1 and the next call
    // asks the shell again.
    if (type.ImageIndex >= 0) return type.ImageIndex;
    if (type.Extensions.empty()) return -1;
    // Adding the icon tells the list's change links.
    type.ImageIndex = AddShellIcon(type.Extensions.front(), FILE_ATTRIBUTE_NORMAL, SHGFI_USEFILEATTRIBUTES);
    return type.ImageIndex;
}

// ---- pictures ---------------------------------------------------------------

int32_t TTwSysImageList::IconPixels() const {
    switch (FIconSize) {
        case ilLargeIcons: return 32;
        case ilExtraLargeIcons: return 48;
        default: return 16;
    }
}

// Must name the same size as IconPixels for each setting, since the list's cells are sized by one
// and the icons fetched by the other.
uint32_t TTwSysImageList::IconFlags() const {
    switch (FIconSize) {
        case ilLargeIcons: return SHGFI_ICON | SHGFI_LARGEICON;
        case ilExtraLargeIcons: return SHGFI_ICON | SHGFI_EXTRALARGEICON;
        default: return SHGFI_ICON | SHGFI_SMALLICON;
    }
}

int32_t TTwSysImageList::AddShellIcon(const std::string& Name, uint32_t Attributes, uint32_t Flags) {
    TIcon icon;
    if (!GetShellFileIcon(Name, Attributes, IconFlags() | Flags, icon)) return -1;
    return AddIcon(&icon);
}

int32_t TTwSysImageList::GetStandardImageIndex(int32_t Kind) const {
    // The kind is used directly as the array index, so anything outside siDrive to siUnknownFile
    // is turned away first.
    return Kind >= siDrive && Kind <= siUnknownFile ? FStandardImages[Kind] : -1;
}

int32_t TTwSysImageList::GetAdditionalImageIndex(int32_t Index) const {
    if (Index < 0 || Index >= static_cast<int32_t>(FAdditionalIndexes.size())) return -1;
    return FAdditionalIndexes[Index];
}

// Copies the additional pictures into this list and records where each went: entry n of
// FAdditionalIndexes is the place here of picture n there. One entry is added for every picture,
// so the positions keep matching.
void TTwSysImageList::AddAdditionalImages() {
    FAdditionalIndexes.clear();
    if (!FAdditionalImages) return;
    const int32_t size = IconPixels();
    const bool sameSize = FAdditionalImages->GetWidth() == size && FAdditionalImages->GetHeight() == size;
    const int32_t count = FAdditionalImages->GetCount();
    for (int32_t n = 0; n < count; ++n) {
        TIcon icon;
        if (sameSize) {
            PictureAsIcon(*FAdditionalImages, n, icon);
        } else {
            // Framed at the bottom-left corner of a cell of this list's size.
            TBitmap cell(size, size, pf24bit);
            // The cell starts out in the transparent colour, and AddMasked then masks whatever
            // still has it. Pixels of the picture in that same colour turn transparent as well.
            cell.GetCanvas()->Brush.Color = FTransparentColor;
            cell.GetCanvas()->FillRect({0, 0, size, size});
            // A picture 24 high in a 32 cell is drawn from y = 8. One 48 high in a 16 cell starts
            // at y = -32, so only its bottom 16 rows remain.
            FAdditionalImages->Draw(cell.GetCanvas(), 0, size - FAdditionalImages->GetHeight(), n);
            TCustomImageList framed(nullptr);
            framed.SetSize(size, size);
            framed.AddMasked(&cell, FTransparentColor);
            PictureAsIcon(framed, 0, icon);
        }
        FAdditionalIndexes.push_back(AddIcon(&icon));
    }
}

void TTwSysImageList::LoadImages() {
    // A change heard while rebuilding is this rebuild's own doing.
    if (FLoadingImages) return;
    FLoadingImages = true;
    // Clears the flag on every way out, an exception included; left set, it would block all later
    // rebuilds.
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FLoadingImages};

    // Saved and put back so that the rebuild leaves the background colour as it was, whatever
    // resizing and clearing do to it.
    const TColor background = BkColor;
    const int32_t size = IconPixels();
    SetSize(size, size);
    Clear();
    BkColor = background;

    const std::string root = ShellSystemDriveRoot();
    // Without SHGFI_USEFILEATTRIBUTES the shell looks at the real drive; the two folder calls
    // below use the same path only as a name for a directory.
    FStandardImages[siDrive] = AddShellIcon(root, 0, 0);
    FStandardImages[siClosedFolder] = AddShellIcon(root, FILE_ATTRIBUTE_DIRECTORY, SHGFI_USEFILEATTRIBUTES);
    FStandardImages[siOpenFolder] =
        AddShellIcon(root, FILE_ATTRIBUTE_DIRECTORY, SHGFI_USEFILEATTRIBUTES | SHGFI_OPENICON);
    FStandardImages[siUnknownFile] = AddShellIcon(UnknownFileName, FILE_ATTRIBUTE_NORMAL, SHGFI_USEFILEATTRIBUTES);

    AddAdditionalImages();

    // The cached indexes pointed into the contents just cleared. Resetting them makes
    // GetTypeImageIndex fetch each icon again, at the present size, when it is next wanted.
    for (TFileType& type : FFileTypes) type.ImageIndex = -1;
}
