// The module's common data module: the shared button styles of pages and
// dialogs with their glyph lists and the device pictures; and the small
// text and inspector routines the pages share.
#pragma once

#include <cstdint>
#include <string>

#include "controls/TwButtonStyle.h"
#include "ui/Components.h"
#include "ui/ImgList.h"
#include "ui/PropertyGrid.h"

namespace diskmere {

// Pictures of HddImageList (32 x 32): the kinds of a device row, the same
// selected with the focus (+ HddSelectedFocused) and without it
// (+ HddSelected, also the device properties' pictures), and the gutter
// pictures of the partitions layout from HddLayoutGutter on.
enum THddPicture : int32_t {
    hpFixedDisk = 0,
    hpDiskImage = 1,
    hpRemovableDisk = 2,
    hpPreviousSessionPartitions = 3,
    hpVolume = 4,
    hpUserVolume = 5,
    hpLostVolume = 6,
    hpPreviousSession = 7,
    hpDiskCopy = 8,
    hpVolumeOnDiskCopy = 9,
    hpVolumeOnDiskImage = 10,
};
constexpr int32_t HddKinds = 11;
constexpr int32_t HddSelectedFocused = 11;
constexpr int32_t HddSelected = 22;
constexpr int32_t HddLayoutGutter = 33;
constexpr int32_t HddPictures = 44;

class TdmCommon : public TDataModule {
public:
    explicit TdmCommon(TComponent* AOwner);
    ~TdmCommon() override;

    TTwButtonStyle* ButtonStyle;
    TTwButtonStyle* ButtonsBoldStyle;
    TTwButtonStyle* ProgressBarStyle;
    TTwButtonStyle* MinorButtonsStyle;
    TTwButtonStyle* MinorButtonStyleDropDown;
    TTwButtonStyle* MinorButtonStyleDropDownArrow;
    TTwButtonStyle* PageControlPageArea;
    TTwButtonStyle* PageControlInactiveTab;
    TTwButtonStyle* PageControlActiveTab;
    TTwButtonStyle* PageControlScroll;
    TTwButtonStyle* CheckboxStyle;

    TImageList* ButtonsImagesNormal;  // 30 x 27
    TImageList* ButtonsImagesHot;
    TImageList* ButtonsImagesDisabled;
    TImageList* ilFilesToolBarNormal;  // 24 x 18
    TImageList* ilFilesToolBarHot;
    TImageList* ilFilesToolBarDisabled;
    TImageList* DropDownImageList;  // 5 x 5
    TImageList* CheckboxNormal;     // 24 x 24
    TImageList* CheckboxHot;
    TImageList* CheckboxDisabled;
    TImageList* HddImageList;  // 32 x 32, THddPicture
    TImageList* ImageList1;    // 64 x 64

    // The list of that name among the above, or null.
    TCustomImageList* FindList(const std::string& Name) const;
};

// The module's one instance while it exists, else null.
TdmCommon* dmCommon();

// A button style owned by Owner with the shipped geometry of the style Name
// and the faces of the compiled-in strip Artwork; the image lists it names
// come from Lists (none without it).
TTwButtonStyle* ShippedButtonStyle(TComponent* Owner, const std::string& Name, const std::string& Artwork,
                                   const TdmCommon* Lists);

void BoolToYesNo(bool Value, std::string& Text);
void BoolToYesDash(bool Value, std::string& Text);
// The remaining time of work begun at StartTick (milliseconds of the UI
// clock) that is Fraction done, or the calculating text during the first
// four seconds and while Fraction is outside (0, 1].
void EstimatedTimeLeftText(uint32_t StartTick, std::string& Text, double Fraction);
// Size bytes in thousands: "1,235 KB" from 1000 bytes on, else "0.5 KB".
void SizeToKBString(std::string& Text, double Size);
// Booleans under Category become read-only, every other item a fixed edit
// (its text can be selected, not changed).
void SetInspectorItemsReadOnly(TJvInspectorCustomCategoryItem* Category);
// A read-only text item added last under Category.
TJvInspectorStringItem* AddInspectorText(const std::string& Name, TJvInspectorCustomCategoryItem* Category,
                                         const std::string& DisplayName, const std::string& Value);

}  // namespace diskmere
