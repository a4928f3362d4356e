/*
 * Builds the modal property dialog for one item of the drive tree and the texts it shows.
 * ShowDiskProperties creates the form and calls FillProperties, which paints the picture, sets the
 * description and passes the item to AddDeviceItemRows. That method chooses a layout by class
 * code, writes rows through a TRows helper and calls itself for related items with TopLevel false,
 * which keeps links that run both ways, such as disk to volume and back, from being followed
 * without end. The functions in diskprops turn raw codes into words and hold no state, so rows and
 * picture depend only on the tree and the index.
 */
#include "diskmere/UfmDiskProperties.h"

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "diskmere/UdmCommon.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/images/QnDiskCopy.h"
#include "platform/FormatText.h"

namespace diskprops {

namespace {

// One row of a code table. The code is stored beside its text because the codes need not be
// contiguous or start at 0.
struct TValueText {
    uint32_t Value;
    const char* Text;
};

// Searches from the first row and stops at the first match, so a duplicated code would yield the
// earlier text. Taking the array by reference lets N follow the table when rows are added. A code
// with no row gives null, and each caller picks its own fallback, so the result must be tested
// before it becomes a std::string.
template <size_t N>
const char* Lookup(const TValueText (&Table)[N], uint32_t Value) {
    for (const TValueText& row : Table)
        if (row.Value == Value) return row.Text;
    return nullptr;
}

// The codes jump from 3 to 20, so this table can't be indexed by value and has to be searched.
constexpr TValueText ComponentTypes[] = {
    {1, "Stripe set (RAID0)"},    {2, "Volume set"},           {3, "RAID5 backward dynamic"},
    {20, "RAID5 forward"},        {21, "RAID5 backward"},      {22, "RAID5 forward dynamic"},
    {23, "RAID5 backward delayed"}, {24, "RAID4"},
};

constexpr TValueText PartitionStates[] = {
    {0, "PART_STATE_Healthy"},      {1, "PART_STATE_Orphaned"},     {2, "PART_STATE_Regenerating"},
    {3, "PART_STATE_Initializing"}, {4, "PART_STATE_SyncWithCopy"},
};

constexpr TValueText VolumeTypes[] = {
    {0, "PART_TYPE_Mirror"},    {1, "PART_TYPE_Stripe"}, {2, "PART_TYPE_ParityStripe"},
    {3, "PART_TYPE_VolumeSet"}, {4, "PART_TYPE_NonFT"},  {5, "PART_TYPE_WholeDisk"},
};

constexpr TValueText VolumeStates[] = {
    {0, "VOL_STATE_FtStateOk"},
    {1, "VOL_STATE_FtHasOrphan (set is running, but one member is turned off)"},
    {2, "VOL_STATE_FtDisabled (set has been turned off - it cannot be used)"},
    {3, "VOL_STATE_FtRegenerating (member of set is being generated from check data)"},
    {4, "VOL_STATE_FtInitializing (set is being initialized)"},
    {5, "VOL_STATE_FtCheckParity (check data is not in sync)"},
    {6, "VOL_STATE_FtNoCheckData (parity has not been initialized)"},
};

// There is no row for 0, so a bus type of 0 falls through to the caller's "Unknown (0)".
constexpr TValueText AdapterBusTypes[] = {
    {1, "SCSI"}, {2, "ATAPI"}, {3, "ATA"}, {4, "1394"}, {5, "SSA"}, {6, "Fibre"}, {7, "USB"}, {8, "RAID"},
};

// Digits is a minimum width, padded with zeros: Hex(10, 2) gives "0A", while Hex(0x1234, 2) still
// gives all four digits. A 32-bit value needs at most eight digits, so the buffer is ample for the
// widths of 2 and 8 used here; snprintf would cut anything beyond 15 characters.
std::string Hex(uint32_t Value, int Digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", Digits, Value);
    return text;
}

}  // namespace

// An unlisted code stays visible in hex, so 25 reads "Unknown ($19)".
std::string ComponentTypeText(uint32_t Value) {
    const char* text = Lookup(ComponentTypes, Value);
    return text ? text : "Unknown ($" + Hex(Value, 2) + ")";
}

// Unlike the component type and bus type texts, the fallback here drops the code itself.
std::string PartitionStateText(uint32_t Value) {
    const char* text = Lookup(PartitionStates, Value);
    return text ? text : "Unknown";
}

std::string VolumeTypeText(uint32_t Value) {
    const char* text = Lookup(VolumeTypes, Value);
    return text ? text : "Unknown";
}

std::string VolumeStateText(uint32_t Value) {
    const char* text = Lookup(VolumeStates, Value);
    return text ? text : "Unknown";
}

// The fallback prints the code in decimal, so 9 reads "Unknown (9)".
std::string AdapterBusTypeText(uint32_t Value) {
    const char* text = Lookup(AdapterBusTypes, Value);
    return text ? text : "Unknown (" + std::to_string(Value) + ")";
}

// The null test comes first, so an index without an item gives 0 before its type is asked for.
// That is the same offset a fixed physical disk gets, and callers can't tell the two apart from
// the result.
int32_t PictureCode(const TDrives& Drives, int32_t Index) {
    const TStaticLeaf* item = Drives.GetItem(Index);
    if (item == nullptr) return 0;
    switch (Drives.GetItemType(Index)) {
        case INDEX_PHYSICAL: return Drives.GetIsRemovable(Index) ? 2 : 0;
        // A simple volume takes its picture from what holds it: 10 on a disk image, 9 on a disk
        // copy, otherwise 2 or 4 depending on whether it is removable.
        case INDEX_SIMPLE: {
            const auto* volume = dynamic_cast<const TSL_SimpleVolume*>(item);
            // DiskIndex is used only when DiskAssigned is set. A null disk makes both casts below
            // yield null, so the choice then rests on the removable flag alone.
            const TStaticLeaf* disk =
                volume != nullptr && volume->DiskAssigned ? Drives.GetItem(volume->DiskIndex) : nullptr;
            if (dynamic_cast<const TST_DiskImage*>(disk) != nullptr) return 10;
            if (dynamic_cast<const TAbstractDiskCopy*>(disk) != nullptr) return 9;
            return Drives.GetIsRemovable(Index) ? 2 : 4;
        }
        case INDEX_LDM:
        case INDEX_FTNT4: return 4;
        case INDEX_USER: return 5;
        case INDEX_LOST_VOLUME: return 6;
        case INDEX_DISK_IMAGE: return 1;
        case INDEX_DISK_COPY: return 8;
        default: return 0;
    }
}

// Three index types have fixed wording; the others use the description supplied by the item's own
// class.
std::string DescriptionText(const TDrives& Drives, int32_t Index) {
    const TStaticLeaf* item = Drives.GetItem(Index);
    if (item == nullptr) return std::string();
    switch (Drives.GetItemType(Index)) {
        case INDEX_SIMPLE: return "Logical Partition";
        case INDEX_USER: return "Virtual Volume";
        case INDEX_LOST_VOLUME: return "Lost Partition";
        default: return item->GetClassDescription();
    }
}

}  // namespace diskprops

namespace {

using namespace diskprops;

// The data module's texts and row rules.
std::string BoolToYesNo(bool Value) {
    // The data module's function fills an out parameter; returning the text instead lets YesNo
    // pass it on within one expression.
    std::string text;
    diskmere::BoolToYesNo(Value, text);
    return text;
}
using diskmere::SetInspectorItemsReadOnly;

// Sectors times the sector size; counts from a stored tree may be anything,
// so a product past 64 bits is shown rounded instead of wrapping.
std::string SizeText(int64_t Sectors, int64_t SectorSize) {
    // 2048 sectors of 512 bytes give 1048576. With 2^54 sectors of 512 the product is 2^63, one
    // more than int64_t holds, so the overflow branch is taken; there both factors become double
    // before they are multiplied, which avoids the integer overflow.
    int64_t bytes = 0;
    if (__builtin_mul_overflow(Sectors, SectorSize, &bytes))
        return FormatFloat("###,###,###,###,##0", static_cast<double>(Sectors) * static_cast<double>(SectorSize));
    return FormatFloat("###,###,###,###,##0", bytes);
}
// The uint8_t parameter guarantees exactly two digits after the sign: 7 gives "$07".
std::string DollarHex(uint8_t Value) { return "$" + Hex(Value, 2); }
std::string Hex8(uint32_t Value) { return Hex(Value, 8); }

// One category of rows being filled.
class TRows {
public:
    // Creates the category under Parent straight away. TRows keeps plain pointers and deletes
    // nothing, so a TRows can be copied or go out of scope while its rows stay in the inspector.
    TRows(TJvCustomInspectorItem* Parent, const std::string& Title)
        : FCategory(new TJvInspectorCustomCategoryItem(Parent, Title)) {}
    TJvCustomInspectorItem* Category() const { return FCategory; }

    // The pointer to the new item is not kept; the category passed to the constructor is its only
    // tie to the inspector.
    void Text(const char* Name, std::string Value) { new TJvInspectorStringItem(FCategory, Name, std::move(Value)); }
    // The int64_t parameter lets 32-bit unsigned fields above 2^31 print as positive numbers.
    void Number(const char* Name, int64_t Value) { Text(Name, std::to_string(Value)); }
    void YesNo(const char* Name, bool Value) { Text(Name, BoolToYesNo(Value)); }
    void Size(const char* Name, int64_t Sectors, int64_t SectorSize) { Text(Name, SizeText(Sectors, SectorSize)); }
    void Guid(const char* Name, const TGUID& Value) { Text(Name, GUIDToString(Value)); }

    // Sub-categories are collapsed and display-only as well.
    TRows Sub(const char* Title) {
        // The pointer is remembered so that Finish on this object handles the sub-category after
        // the caller has filled it; the returned TRows needs no Finish of its own. Only direct
        // sub-categories are recorded: one made from the returned object would not be reached from
        // here.
        TRows sub(FCategory, Title);
        FSubs.push_back(sub.FCategory);
        return sub;
    }

    // Without dynamic disk data a single "No" row stands in for the whole sub-category, and the
    // other fields of Info are not read.
    void DynamicDisk(const TDynamicInfo& Info) {
        if (!Info.GotDynamicInfo) {
            YesNo("Dynamic disk", false);
            return;
        }
        TRows sub = Sub("Dynamic Disk Properies");
        sub.Guid("Disk Id", Info.DiskId);
        sub.Guid("Group Id", Info.GroupId);
        sub.Guid("Host Id", Info.HostId);
        sub.Text("Group Name", Info.GroupName);
        sub.Number("Logical start sector", Info.LogicalStart);
        sub.Number("Logical sectors count", Info.LogicalSize);
    }

    // The length and bus type are shown only when InfoOk is set; otherwise one "No" row replaces
    // both.
    void Adapter(bool InfoOk, uint32_t MaximumTransferLength, uint8_t BusType) {
        if (!InfoOk) {
            YesNo("Has adapter params", false);
            return;
        }
        Number("Adapter Max transfer length", MaximumTransferLength);
        Text("Adapter bus type", AdapterBusTypeText(BusType));
    }

    // Each case calls this once, after its last row and its nested items. TopLevel opens the
    // category of the item the dialog was asked for, while nested items start collapsed. Nested
    // items are not in FSubs, because their own call has already finished them.
    void Finish(bool TopLevel) {
        for (TJvInspectorCustomCategoryItem* sub : FSubs) {
            sub->SetExpanded(false);
            SetInspectorItemsReadOnly(sub);
        }
        FCategory->SetExpanded(TopLevel);
        SetInspectorItemsReadOnly(FCategory);
    }

private:
    TJvInspectorCustomCategoryItem* FCategory;
    std::vector<TJvInspectorCustomCategoryItem*> FSubs;
};

// Ends the inspector update on every path.
class TInspectorUpdate {
public:
    // AddDeviceItemRows creates one of these per call, so Begin and End pairs nest as deep as the
    // recursion and close in reverse order, also on early returns. Copying is deleted because a
    // copy would call EndUpdate a second time for one BeginUpdate.
    explicit TInspectorUpdate(TJvInspector* Inspector) : FInspector(Inspector) { FInspector->BeginUpdate(); }
    ~TInspectorUpdate() { FInspector->EndUpdate(); }
    TInspectorUpdate(const TInspectorUpdate&) = delete;
    TInspectorUpdate& operator=(const TInspectorUpdate&) = delete;

private:
    TJvInspector* FInspector;
};

// Design geometry at 96 pixels per inch.
constexpr int32_t Gap = 8;
constexpr int32_t ButtonWidth = 75, ButtonHeight = 25;
constexpr int32_t ImageWidth = 47, ImageHeight = 46;
constexpr TColor DialogColor = RGB(233, 238, 246);
constexpr TColor InspectorLineColor = 15325904;

}  // namespace

// Creates the controls in code with the form as their owner. The positions given here are partly
// provisional: the two resize methods called at the end compute the final layout, and they take
// their margins from the left edges set here.
TfmDiskProperties::TfmDiskProperties(TComponent* AOwner) : TForm(AOwner) {
    SetCaption("Device Properties");
    BorderIcons = biSystemMenu;
    Position = poDesktopCenter;
    SetColor(DialogColor);
    SetBounds(0, 0, 368, 450);
    SetConstraints(TSizeConstraints{368, 450, 0, 0});

    PvPageControl1 = new TPvPageControl(this);
    PvPageControl1->SetParent(this);
    PvPageControl1->SetBounds(Gap, Gap, 344, 370);
    PropTabSheet = new TPvTabSheet(this);
    PropTabSheet->SetPageControl(PvPageControl1);
    PropTabSheet->SetCaption("Disk Properties");

    Image = new TImage(this);
    Image->SetParent(PropTabSheet);
    Image->SetBounds(Gap, Gap, ImageWidth, ImageHeight);
    DescriptionLabel = new TLabel(this);
    DescriptionLabel->SetParent(PropTabSheet);
    // The label starts at 8 + 47 + 8 = 63, and its 13 pixel height is centred on the image: 8 +
    // (46 - 13) / 2 = 24.
    DescriptionLabel->SetBounds(Gap + ImageWidth + Gap, Gap + (ImageHeight - 13) / 2, 200, 13);
    // This is a local copy of the font, so the bold style has no effect until SetFont hands it
    // back.
    TFont bold = DescriptionLabel->GetFont();
    bold.Style = fsBold;
    DescriptionLabel->SetFont(bold);
    Bevel1 = new TBevel(this);
    Bevel1->Shape = bsTopLine;
    Bevel1->SetParent(PropTabSheet);
    Bevel1->SetBounds(Gap, Gap + ImageHeight + Gap, 320, 2);

    JvInspector = new TJvInspector(this);
    JvInspector->SetParent(PropTabSheet);
    JvInspector->Painter.BackgroundColor = clWhite;
    JvInspector->Painter.CategoryColor = InspectorLineColor;
    JvInspector->Painter.DividerColor = InspectorLineColor;
    JvInspector->SetDividerPos(160);
    JvInspector->SetItemHeight(16);

    OkButton = new TTwButton(this);
    OkButton->SetParent(this);
    OkButton->SetCaption("Ok");
    OkButton->SetDefault(true);
    OkButton->ModalResult = mrOk;
    CancelButton = new TTwButton(this);
    CancelButton->SetParent(this);
    CancelButton->SetCaption("Cancel");
    CancelButton->Cancel = true;
    CancelButton->ModalResult = mrCancel;
    // Only the size matters at this point; FormResize reads it back and works out the positions.
    for (TTwButton* button : {OkButton, CancelButton}) button->SetBounds(0, 0, ButtonWidth, ButtonHeight);

    OnResize = [this](TComponent* Sender) { FormResize(Sender); };
    PropTabSheet->OnResize = [this](TComponent* Sender) { PropTabSheetResize(Sender); };
    // The bounds above were set before the handlers existed, so the first layout is done by hand.
    // The form goes first because it sets the size of the page control, and the sheet's layout is
    // measured afterwards.
    FormResize(this);
    PropTabSheetResize(PropTabSheet);
}

// Works from the bottom right corner: Cancel, then Ok to its left, then the pages in what remains.
// The page control's left edge serves as the gap and is written back unchanged, so repeated calls
// don't drift. With a client width of 360 and a gap of 8, Cancel lands at 360 - 8 - 75 = 277, Ok
// at 277 - 8 - 75 = 194, and the pages are 344 wide.
void TfmDiskProperties::FormResize(TComponent*) {
    const int32_t gap = PvPageControl1->GetLeft();
    const int32_t cancelLeft = GetClientWidth() - gap - CancelButton->GetWidth();
    const int32_t buttonsTop = GetClientHeight() - gap - CancelButton->GetHeight();
    CancelButton->SetBounds(cancelLeft, buttonsTop, CancelButton->GetWidth(), CancelButton->GetHeight());
    OkButton->SetBounds(cancelLeft - gap - OkButton->GetWidth(), buttonsTop, OkButton->GetWidth(),
                        OkButton->GetHeight());
    PvPageControl1->SetBounds(gap, PvPageControl1->GetTop(), GetClientWidth() - 2 * gap,
                              buttonsTop - gap - PvPageControl1->GetTop());
}

// Stretches the line and gives the inspector all the space below it. With the constructor's values
// the line is at 8 + 46 + 8 = 62, so the inspector starts at 62 + 2 + 8 = 72.
void TfmDiskProperties::PropTabSheetResize(TComponent*) {
    const int32_t gap = Bevel1->GetLeft();
    const int32_t width = PropTabSheet->GetClientWidth() - 2 * gap;
    Bevel1->SetBounds(gap, Bevel1->GetTop(), width, Bevel1->GetHeight());
    const int32_t top = Bevel1->GetTop() + Bevel1->GetHeight() + gap;
    JvInspector->SetBounds(gap, top, width, PropTabSheet->GetClientHeight() - gap - top);
}

// Can be called again for another item, since the bitmap is repainted and the old rows are
// cleared. An index without an item leaves the description and the inspector empty.
void TfmDiskProperties::FillProperties(const TDrives& Drives, int32_t Index) {
    TBitmap* picture = Image->GetPicture()->GetBitmap();
    picture->SetSize(Image->GetWidth(), Image->GetHeight());
    TCanvas* canvas = picture->GetCanvas();
    // The whole bitmap is filled first, so nothing of an earlier picture remains around a smaller
    // one.
    canvas->Brush.Color = PropTabSheet->GetColor();
    canvas->Brush.Style = bsSolid;
    canvas->FillRect(TRect{0, 0, picture->GetWidth(), picture->GetHeight()});
    if (DeviceImages != nullptr) {
        // Centres the picture: one 32 pixels wide on a 47 pixel bitmap starts at (47 - 32) / 2 =
        // 7. The list index is the base plus the item's offset, so a disk image with code 1 uses
        // picture 23.
        DeviceImages->Draw(canvas, (picture->GetWidth() - DeviceImages->GetWidth()) / 2,
                           (picture->GetHeight() - DeviceImages->GetHeight()) / 2,
                           FirstDevicePicture + PictureCode(Drives, Index));
    }
    Image->Invalidate();

    DescriptionLabel->SetCaption(DescriptionText(Drives, Index));

    // AddDeviceItemRows only appends, so without this a second fill would follow the old rows.
    JvInspector->Clear();
    AddDeviceItemRows(JvInspector->Root(), Drives, true, Drives.GetItem(Index));
}

// The class code selects the case and a dynamic_cast then confirms the type; if the two disagree,
// the item adds nothing. TopLevel is true only for the item the dialog was opened on, and besides
// opening the category it decides which links are followed. A new case that nests items must not
// follow a link back to its container when TopLevel is false, or the recursion will not end.
void TfmDiskProperties::AddDeviceItemRows(TJvCustomInspectorItem* Parent, const TDrives& Drives, bool TopLevel,
                                          const TStaticLeaf* Item) {
    TInspectorUpdate update(JvInspector);
    if (Item == nullptr) return;
    // The friendly name is looked up only for an assigned disk; otherwise the row is left out, and
    // DiskNo is not used.
    auto diskRow = [&](TRows& rows, bool Assigned, int32_t DiskNo) {
        if (Assigned) rows.Text("Disk", Drives.GetFriendlyName(DiskNo));
    };
    // Nested items go below the current category and always get TopLevel false. A null child is
    // fine, because the called method returns before it adds anything.
    auto nest = [&](TRows& rows, const TStaticLeaf* Child) { AddDeviceItemRows(rows.Category(), Drives, false, Child); };

    switch (Item->ClassType().GetClassCode()) {
        case CLSCD_LDMPartition: {
            const auto* p = dynamic_cast<const TSL_LDMPartition*>(Item);
            if (p == nullptr) return;
            TRows rows(Parent, "Partition");
            rows.Number("Object Id", p->Data.ObjectId);
            rows.Text("Name", p->Data.Name);
            rows.Number("Start sector", p->Data.Start);
            rows.Number("Sectors count", p->Data.Size);
            rows.Number("Volume offset", p->Data.VolumeOffset);
            rows.Number("Parent Id", p->Data.ParentId);
            rows.Number("Disk Id", p->Data.DiskId);
            rows.Number("Component index", p->Data.ComponentIndex);
            rows.Number("Disk Object Id", p->Disk.ObjectId);
            rows.Text("Disk Name", p->Disk.Name);
            rows.Guid("Disk GUID", p->Disk.DiskGUID);
            rows.Text("Disk Alternate name", p->Disk.AlternateName);
            // Good is inverted to match the label, so a sound structure reads "No".
            rows.YesNo("Errors in structure", !p->Good);
            rows.YesNo("Disk assigned", p->DiskAssigned);
            rows.YesNo("Disk assigned manually", p->UserLink);
            diskRow(rows, p->DiskAssigned, p->DiskNo);
            rows.Finish(TopLevel);
            return;
        }
        case CLSCD_LDMComponent: {
            const auto* c = dynamic_cast<const TST_LDMComponent*>(Item);
            if (c == nullptr) return;
            TRows rows(Parent, "Component");
            rows.Number("Object Id", c->Data.ObjectId);
            rows.Text("Name", c->Data.Name);
            rows.Text("Volume state", c->Data.VolumeState);
            rows.Text("Component type", ComponentTypeText(c->Data.ComponentType));
            rows.Number("Childrens count", c->Data.ChildrenCount);
            rows.Number("Parent Id (Volume)", c->Data.ParentId);
            rows.Number("Stripe size", c->Data.StripeSize);
            rows.Number("Number of columns", c->Data.NumberOfColumns);
            rows.YesNo("Errors in structure", !c->Good);
            for (int32_t i = 0; i < c->GetPartitionsCount(); ++i) nest(rows, c->GetPartitions(i));
            rows.Finish(TopLevel);
            return;
        }
        case CLSCD_LDMVolume: {
            const auto* v = dynamic_cast<const TST_LDMVolume*>(Item);
            if (v == nullptr) return;
            TRows rows(Parent, "Dynamic Volume " + Drives.GetFriendlyName(v->InternalIndex));
            rows.Text("Name", v->LogicalName);
            if (v->LogicalFound) rows.Text("Interface", v->GUIDName);
            rows.Text("File system", v->Sys);
            rows.Text("Volume label", v->VolLabel);
            // Data.Size counts sectors and is multiplied here, while "Internal Size" below shows
            // the raw count: 2048 sectors of 512 bytes appear as 1048576 and as 2048.
            rows.Size("Size", v->Data.Size, v->SectorSize);
            rows.Number("Bytes per sector", v->SectorSize);
            rows.Text("Serial number", Drives.GetSerialNumber(v->InternalIndex));
            rows.Number("Object Id", v->Data.ObjectId);
            rows.Text("Internal Name", v->Data.Name);
            rows.Text("Volume type", v->Data.VolumeType);
            rows.Text("Volume state", v->Data.VolumeState);
            rows.Text("Volume type byte", DollarHex(v->Data.VolumeTypeByte));
            rows.Text("Volume number", DollarHex(v->Data.VolumeNumber));
            rows.Text("Volume flags", DollarHex(v->Data.VolumeFlags));
            rows.Number("Childrens count", v->Data.ChildrenCount);
            rows.Number("Internal Size", v->Data.Size);
            rows.Text("Partition type", DollarHex(v->Data.PartitionType));
            rows.Guid("Volume GUID", v->Data.VolumeGUID);
            rows.Number("ExSize", v->Data.ExSize);
            rows.Text("Drive hint", v->Data.DriveHint);
            rows.YesNo("Errors in structure", !v->Good);
            rows.YesNo("All disks found", v->AllDisksFound);
            rows.DynamicDisk(v->ldmDynInfo);
            // The owner comes before the components, and a volume without one simply gets no such
            // category.
            nest(rows, v->GetOwner());
            for (int32_t i = 0; i < v->GetComponentsCount(); ++i) nest(rows, v->GetComponents(i));
            rows.Finish(TopLevel);
            return;
        }
        case CLSCD_LDMGroup: {
            const auto* g = dynamic_cast<const TST_LDMGroup*>(Item);
            if (g == nullptr) return;
            TRows rows(Parent, "Group Properties");
            rows.Guid("Group Id", g->GroupId);
            rows.Text("Group Name", g->GroupName);
            rows.Finish(TopLevel);
            return;
        }
        case CLSCD_NT4FTMember: {
            const auto* m = dynamic_cast<const TSL_NT4FTMember*>(Item);
            if (m == nullptr) return;
            TRows rows(Parent, "Member " + std::to_string(m->MemberIndex));
            rows.Text("Partition state", PartitionStateText(m->State));
            rows.Number("Partition start", m->Partition.Start);
            rows.Number("Partition size", m->Partition.Size);
            // Signatures are padded to eight digits, so 0x1234 reads "00001234".
            rows.Text("Disk MBR signature", Hex8(m->Partition.DiskSign));
            rows.YesNo("Disk assigned", m->Partition.DiskAssigned);
            rows.YesNo("Disk assigned manually", m->Partition.UserLink);
            diskRow(rows, m->Partition.DiskAssigned, m->Partition.DiskNo);
            rows.Finish(TopLevel);
            return;
        }
        case CLSCD_NT4FTVolume: {
            const auto* v = dynamic_cast<const TST_NT4FTVolume*>(Item);
            if (v == nullptr) return;
            TRows rows(Parent, "NT 4.0 Fault-tolerant volume " + Drives.GetFriendlyName(v->InternalIndex));
            rows.Text("Name", v->LogicalName);
            rows.Text("File system", v->Sys);
            rows.Text("Volume label", v->Name);
            // The factor of 1 shows Size as it is stored, whereas the other volume classes
            // multiply a sector count by their sector size.
            rows.Size("Size", v->Size, 1);
            rows.YesNo("Letter assigned", v->LetterAssigned);
            rows.YesNo("Logical found", v->LogicalFound);
            rows.Text("Volume type", VolumeTypeText(v->VolumeType));
            rows.Text("Volume state", VolumeStateText(v->VolumeState));
            rows.Number("Stripe size", v->StripeSz);
            rows.YesNo("Errors in structure", !v->Good);
            for (int32_t i = 0; i < v->GetMembersCount(); ++i) nest(rows, v->GetMembers(i));
            rows.Finish(TopLevel);
            return;
        }
        case CLSCD_SimpleVolume: {
            const auto* v = dynamic_cast<const TSL_SimpleVolume*>(Item);
            if (v == nullptr) return;
            TRows rows(Parent, "Volume " + Drives.GetFriendlyName(v->InternalIndex));
            rows.Text("Name", v->LogicalName);
            if (v->NTLogical) rows.Text("Interface", v->GUIDName);
            rows.Text("File system", v->Sys);
            rows.Text("Volume label", v->Name);
            rows.Size("Size", v->VolumeSize, v->SectorSize);
            rows.Number("Bytes per sector", v->SectorSize);
            rows.Number("Start sector", v->VolumeStart);
            rows.Number("Sectors count", v->VolumeSize);
            rows.YesNo("Mounted", !v->NotMounted);
            rows.Text("Serial number", Drives.GetSerialNumber(v->InternalIndex));
            // With no disk assigned, the volume's own adapter data is shown. With one, the disk's
            // category is nested instead, but only for the top-level item. The disk cases list
            // their volumes in turn, so without the TopLevel test volume, disk and volume would
            // nest forever. A nested volume on an assigned disk gets neither.
            if (!v->DiskAssigned) {
                rows.Adapter(v->ntAdapter_InfoOk, v->ntAdapter_MaximumTransferLength, v->ntAdapter_BusType);
                rows.YesNo("Removable", v->ntDevice_RemovableMedia);
            } else if (TopLevel) {
                nest(rows, Drives.GetItem(v->DiskIndex));
            }
            rows.Finish(TopLevel);
            return;
        }
        case CLSCD_PhysicalDrive: {
            const auto* d = dynamic_cast<const TST_PhysicalDrive*>(Item);
            if (d == nullptr) return;
            TRows rows(Parent, "Disk " + d->Name);
            rows.Text("Name", d->Name);
            // The size uses SectorSize; DeviceSectorSize is only displayed, in the hardware row
            // below.
            rows.Size("Size", d->SectCnt, d->SectorSize);
            rows.Number("Bytes per sector", d->SectorSize);
            rows.Number("Hardware bytes per sector", d->DeviceSectorSize);
            rows.Number("Sectors", d->SectCnt);
            rows.Number("Cylinders", d->C);
            rows.Number("Heads", d->H);
            rows.Number("Sectors per track", d->S);
            rows.Text("Serial number", Drives.GetSerialNumber(d->InternalIndex));
            rows.YesNo("MBR is valid", d->ValidMBR);
            rows.Text("MBR signature", Hex8(d->Signature));
            rows.DynamicDisk(d->DynInfo);
            rows.Adapter(d->ntAdapter_InfoOk, d->ntAdapter_MaximumTransferLength, d->ntAdapter_BusType);
            rows.YesNo("Removable", d->ntDevice_RemovableMedia);
            for (int32_t i = 0; i < d->GetVolumesCount(); ++i) nest(rows, d->GetVolumes(i));
            // Copies are listed only when the disk itself was asked for. A copy opened at top
            // level nests its parent disk, and this test keeps that disk from listing the same
            // copy again.
            if (TopLevel) {
                // The children may be of other classes; the cast picks out the copies and skips
                // the rest.
                for (int32_t i = 0; i < d->GetChildrensCount(); ++i)
                    if (auto* copy = dynamic_cast<const TAbstractDiskCopy*>(d->GetChildren(i))) nest(rows, copy);
            }
            rows.Finish(TopLevel);
            return;
        }
        case CLSCD_DiskImage: {
            const auto* image = dynamic_cast<const TST_DiskImage*>(Item);
            if (image == nullptr) return;
            TRows rows(Parent, "Disk Image");
            rows.Text("File name", image->FMainFile);
            rows.Text("Serial number", Drives.GetSerialNumber(image->FInternalIndex));
            // The sub-category is filled through its own TRows but collapsed by rows.Finish below.
            TRows files = rows.Sub("Files list");
            // File numbers start at 1, so entry 0 of the list is "File 1".
            for (size_t i = 0; i < image->FFilesList.size(); ++i)
                files.Text(("File " + std::to_string(i + 1)).c_str(), image->FFilesList[i]);
            rows.YesNo("Ignore integrity errors", image->FIgnoreIntegrityErrors);
            // Geometry, signature and dynamic disk rows depend on the image information; without
            // it one "No" row takes their place, while the file names above and the volumes below
            // are still added.
            if (image->FGotImageInfo) {
                rows.Text("Disk name", image->FDiskFriendlyName);
                rows.Size("Disk size", image->FDiskSectorsCount, image->FSectorSize);
                rows.Number("Disk sectors", image->FDiskSectorsCount);
                rows.Number("Disk cylinders", image->FDiskCylinders);
                rows.Number("Disk heads", image->FDiskHeads);
                rows.Number("Disk sectors per track", image->FDiskSectorsPerTrack);
                rows.Number("Bytes per sector", image->FSectorSize);
                rows.Number("Disk bytes per sector", image->FDiskBytesPerSector);
                rows.Number("Image start sector", image->FImageStartSector);
                rows.Number("Image sectors count", image->FImageSectorsCount);
                rows.Guid("Image Id", image->FImageGUID);
                rows.Text("MBR signature", Hex8(image->FSignature));
                rows.DynamicDisk(image->FDynInfo);
            } else {
                rows.YesNo("Got image info", false);
            }
            for (int32_t i = 0; i < image->GetVolumesCount(); ++i) nest(rows, image->GetVolumes(i));
            if (TopLevel) {
                for (int32_t i = 0; i < image->GetChildrensCount(); ++i)
                    if (auto* copy = dynamic_cast<const TAbstractDiskCopy*>(image->GetChildren(i))) nest(rows, copy);
            }
            rows.Finish(TopLevel);
            return;
        }
        case CLSCD_DiskCopy: {
            const auto* copy = dynamic_cast<const TST_DiskCopy*>(Item);
            if (copy == nullptr) return;
            TRows rows(Parent, "Disk Copy");
            rows.Text("Disk name", copy->GetFriendlyName());
            // A copy counts its source disk in 512-byte sectors whatever the parent's sector size.
            rows.Size("Disk size", copy->GetSectorsCount(), DISK_COPY_SECTOR_SIZE);
            rows.Number("Disk sectors", copy->GetSectorsCount());
            rows.Number("Copy start sector", copy->GetDataStartSector());
            rows.Number("Copy sectors count", copy->GetDataSectorsCount());
            rows.Guid("Copy Id", copy->GetDiskCopyGUID());
            rows.YesNo("MBR is valid", copy->ValidMBR);
            rows.Text("MBR signature", Hex8(copy->Signature));
            rows.DynamicDisk(copy->DynInfo);
            // Only simple volumes are nested; children of other classes are passed over.
            for (int32_t i = 0; i < copy->GetChildrensCount(); ++i)
                if (auto* volume = dynamic_cast<const TSL_SimpleVolume*>(copy->GetChildren(i))) nest(rows, volume);
            // A nested copy omits its parent, since following it would lead back to the disk or
            // image that listed the copy. At top level, an unassigned parent and an index that
            // yields no item both end in the "not found" row.
            if (TopLevel) {
                // A stored tree may name a parent position that holds no item any more.
                const TStaticLeaf* parent =
                    copy->GetParentDiskAssigned() ? Drives.GetItem(copy->GetParentDiskIndex()) : nullptr;
                if (parent != nullptr)
                    nest(rows, parent);
                else
                    rows.Text("Parent disk", "not found");
            }
            rows.Finish(TopLevel);
            return;
        }
        // A class without a case leaves the inspector unchanged; the update guard still closes its
        // pair.
        default: return;
    }
}

// DeviceImages has to be set before FillProperties, which draws the picture at once. The tree is
// read during the fill, before the modal loop starts.
void ShowDiskProperties(const TDrives& Drives, int32_t Index, TCustomImageList* Images) {
    auto dialog = std::make_unique<TfmDiskProperties>(Application());
    // Scales the outer size from 96 pixels per inch: at 120 the width of 368 becomes 460. At 96
    // the size is unchanged.
    dialog->SetBounds(dialog->GetLeft(), dialog->GetTop(), MulDiv(dialog->GetWidth(), Screen()->PixelsPerInch, 96),
                      MulDiv(dialog->GetHeight(), Screen()->PixelsPerInch, 96));
    dialog->DeviceImages = Images;
    dialog->FillProperties(Drives, Index);
    dialog->ShowModal();
}
