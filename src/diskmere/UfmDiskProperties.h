// The device properties dialog: the picture, a one-line description and an
// inspector with everything the drive tree knows about one item of the
// device index, nested with the items it is built from or belongs to. It
// only reads the tree, while the session worker waits at a page position.
#pragma once

#include <cstdint>
#include <string>

#include "controls/PvPageControl.h"
#include "controls/TwButton.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/PropertyGrid.h"
#include "ui/StdCtrls.h"

class TDrives;
class TStaticLeaf;

namespace diskprops {

// The texts of the value tables; each answers the table's fallback for a
// value it does not list.
std::string ComponentTypeText(uint32_t Value);
std::string PartitionStateText(uint32_t Value);
std::string VolumeTypeText(uint32_t Value);
std::string VolumeStateText(uint32_t Value);
std::string AdapterBusTypeText(uint32_t Value);

// The offset into the device pictures (the dialog draws picture 22 plus it)
// and the description line of item Index; 0 and "" for a position that names
// no item.
int32_t PictureCode(const TDrives& Drives, int32_t Index);
std::string DescriptionText(const TDrives& Drives, int32_t Index);

// The first device picture of the shared disk image list.
constexpr int32_t FirstDevicePicture = 22;

}  // namespace diskprops

class TfmDiskProperties : public TForm {
public:
    explicit TfmDiskProperties(TComponent* AOwner);

    TPvPageControl* PvPageControl1;
    TPvTabSheet* PropTabSheet;
    TImage* Image;
    TLabel* DescriptionLabel;
    TBevel* Bevel1;
    TJvInspector* JvInspector;
    TTwButton* OkButton;
    TTwButton* CancelButton;

    // The device pictures (the shared disk image list); without one the
    // picture stays the sheet's colour.
    TCustomImageList* DeviceImages = nullptr;

    void FillProperties(const TDrives& Drives, int32_t Index);
    // Adds Item's category below Parent, with the categories of the items it
    // nests; nothing for a null item or a class without rows.
    void AddDeviceItemRows(TJvCustomInspectorItem* Parent, const TDrives& Drives, bool TopLevel,
                           const TStaticLeaf* Item);

    void FormResize(TComponent* Sender);
    void PropTabSheetResize(TComponent* Sender);
};

// Shows the properties of item Index modally; the dialog goes on every path.
// Images: the device pictures (see TfmDiskProperties::DeviceImages).
void ShowDiskProperties(const TDrives& Drives, int32_t Index, TCustomImageList* Images = nullptr);
