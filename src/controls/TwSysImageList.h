// The system image list: the desktop's icons for drives, folders and file
// types, so that recovered files show the icon and type name the user's
// system gives their extension although the files exist nowhere on disk.
// It holds four standard pictures, one icon per file type (fetched on first
// use) and copies of the pictures of another list (AdditionalImages, the
// state overlays).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/ImgList.h"

enum TTwSysImageListIconSize { ilSmallIcons, ilLargeIcons, ilExtraLargeIcons };

class TTwSysImageList : public TCustomImageList {
public:
    // Standard image kinds of GetStandardImageIndex.
    static constexpr int32_t siDrive = 0, siClosedFolder = 1, siOpenFolder = 2, siUnknownFile = 3;

    // Reads the file types and builds the pictures.
    explicit TTwSysImageList(TComponent* AOwner);
    ~TTwSysImageList() override;

    // A change of any of these rebuilds the pictures.
    TTwSysImageListIconSize GetIconSize() const { return FIconSize; }
    void SetIconSize(TTwSysImageListIconSize Value);
    TCustomImageList* GetAdditionalImages() const { return FAdditionalImages; }
    void SetAdditionalImages(TCustomImageList* Value);
    // The colour an additional picture smaller than this list is framed in
    // (and made transparent by).
    TColor GetTransparentColor() const { return FTransparentColor; }
    void SetTransparentColor(TColor Value);
    TDrawingStyle DrawingStyle = dsNormal;

    // The icon of the file name's type (its extension, case ignored); the
    // unknown-file picture for a name without a known extension.
    int32_t GetFileImageIndex(const std::string& FileName);
    // The description of the file name's type; empty when it is unknown.
    std::string GetFileTypeName(const std::string& FileName) const;

    // File types by index (0 .. GetTypesCount() - 1); an index out of range
    // answers empty text, no extensions and -1.
    int32_t GetTypesCount() const { return static_cast<int32_t>(FFileTypes.size()); }
    std::string GetTypeName(int32_t TypeIndex) const;
    int32_t GetTypeExtensionsCount(int32_t TypeIndex) const;
    // As registered, with the dot.
    std::string GetTypeExtension(int32_t TypeIndex, int32_t ExtIndex) const;
    // Fetched from the shell on first use; -1 when it gives none (asked
    // again on the next call).
    int32_t GetTypeImageIndex(int32_t TypeIndex);

    // siDrive .. siUnknownFile; -1 when that picture could not be made or
    // for another kind.
    int32_t GetStandardImageIndex(int32_t Kind) const;
    // Where picture Index of AdditionalImages is in this list; -1 out of range.
    int32_t GetAdditionalImageIndex(int32_t Index) const;

    void Reload() { LoadImages(); }

protected:
    void Loaded() override;
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    struct TFileType {
        std::string Description;
        std::vector<std::string> Extensions;
        int32_t ImageIndex = -1;
    };
    struct TExtension {
        std::string Extension;  // lower case, with the dot
        int32_t FileType = 0;
    };

    void LoadFileTypes();
    void LoadImages();
    int32_t IconPixels() const;
    uint32_t IconFlags() const;
    // Adds the shell's icon for the name, -1 when there is none.
    int32_t AddShellIcon(const std::string& Name, uint32_t Attributes, uint32_t Flags);
    void AddAdditionalImages();
    // The file type of the name's extension, -1 when unknown.
    int32_t FindFileType(const std::string& FileName) const;

    TTwSysImageListIconSize FIconSize = ilSmallIcons;
    TCustomImageList* FAdditionalImages = nullptr;
    TColor FTransparentColor = 0;
    std::unique_ptr<TChangeLink> FAdditionalLink;
    std::vector<TFileType> FFileTypes;
    std::vector<TExtension> FExtensions;  // sorted by Extension
    int32_t FStandardImages[4] = {-1, -1, -1, -1};
    std::vector<int32_t> FAdditionalIndexes;
    bool FLoadingImages = false;
};
