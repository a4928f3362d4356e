// The disk-image wizard's page for an image that does not open with its
// list of slices: the slices listed with whether each can be read, the list
// corrected by adding, removing and locating slices, and after every change
// whether the image opens now.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "controls/TwButton.h"
#include "diskmere/UfrImgBase.h"
#include "engine/images/QnDiskImages.h"
#include "ui/FileDialogs.h"
#include "ui/ImgList.h"

namespace diskmere {

constexpr const char* SliceOpenFilter = "Quillonade Disk Image slice (*.qnv)|*.qnv";
constexpr const char* SliceExt = "qnv";

// One row of the list: the entry of the slice list it shows, whether the
// slice's header can be read, and that header.
struct TSliceRow {
    int32_t Index = 0;
    bool Readable = false;
    TDiskImageVolumeInfo Info;
};

// The "#" text of a row: the slice number from its header, counted from 1,
// for a readable slice; nothing otherwise.
std::string SliceNumberText(const TSliceRow& Row);
// The "Slice" and "Location" texts: the file's name and its folder.
std::string SliceNameText(const std::string& FileName);
std::string SliceLocationText(const std::string& FileName);

class TfriwSelectSlices : public TfrImgSimple {
public:
    explicit TfriwSelectSlices(TComponent* AOwner);
    ~TfriwSelectSlices() override;

    TImage* WarningImage;
    TLabel* TopLabel;
    TLabel* ErrorLabel;
    TLabel* WhatToDoLabel;
    TVirtualStringTree* SlicesList;
    TTwButton* AddButton;
    TTwButton* RemoveButton;
    TTwButton* LocateButton;
    TCheckBox* IgnoreErrorsCB;
    TOpenDialog* OpenDialog;
    TImageList* SliceMarks;  // the mark of a slice that cannot be read

    // Told after every check of whether the image opens.
    std::function<void()> OnOpenableChanged;

    // Lists List as the slices of the image FileName and tries to open the
    // image with them, integrity errors ignored with IgnoreErrors.
    void Init(const std::string& FileName, const std::vector<std::string>& List, bool IgnoreErrors);

    const std::string& GetFileName() const { return FFileName; }
    const std::vector<std::string>& GetFilesList() const { return FFilesList; }
    bool GetOpenable() const { return FOpenable; }
    TSliceRow* Row(TVirtualNode* Node) const { return SlicesList->GetNodeData<TSliceRow>(Node); }

    void AddButtonClick(TComponent* Sender);
    void RemoveButtonClick(TComponent* Sender);
    void LocateButtonClick(TComponent* Sender);
    void IgnoreErrorsCBClick(TComponent* Sender);
    void SlicesListFocusChanged(TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column);
    void SlicesListGetText(TBaseVirtualTree* Sender, TVirtualNode* Node, TColumnIndex Column,
                           TVSTTextType TextType, std::string& CellText);
    void SlicesListGetImageIndex(TBaseVirtualTree* Sender, TVirtualNode* Node, TVTImageKind Kind,
                                 TColumnIndex Column, bool& Ghosted, int32_t& ImageIndex);

private:
    void UpdateSliceButtons();
    // Init again with the page's own list and box.
    void Recheck();

    std::string FFileName;
    std::vector<std::string> FFilesList;
    bool FOpenable = false;
    bool FInInit = false;
};

}  // namespace diskmere
