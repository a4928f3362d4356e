// The partitions page's list: the candidates' rows and their texts,
// colours and pictures, the options cell, the checking under the selection
// limit, and the layout of the checked candidates on the disk.
#include <algorithm>
#include <limits>
#include <string>

#include "diskmere/UdmCommon.h"
#include "diskmere/UfrPartitions.h"
#include "engine/base/QnUtils.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/files/QnFilesFSNodes.h"
#include "engine/hfsadapter/QnHFSPartitions.h"
#include "engine/partitions/QnPartitions.h"
#include "platform/FormatText.h"
#include "ui/CheckBoxDraw.h"
#include "ui/Dialogs.h"
#include "ui/Forms.h"

namespace diskmere {

namespace {

std::string SelectionLimitText(int32_t Max) {
    return "You can select up to " + std::to_string(Max) + " partitions.";
}

// The layer's value is a bit position in the candidate's layer set, so a candidate can be in
// several layers at once.
bool InLayer(const TSR_Partition& Partition, TPartitionsLayerType Layer) {
    return (Partition.Layer() & (1u << Layer)) != 0;
}

// Groups the digits by thousands; the final 0 of the pattern makes a weight of zero show as "0"
// instead of an empty cell.
std::string MatchText(uint32_t Value) { return FormatFloat("###,###,###,##0", int64_t{Value}); }

// The rank is a percentage; the "%" of a pattern multiplies by 100.
std::string RankText(const char* Pattern, const TSR_Partition& Partition) {
    return FormatFloat(Pattern, Partition.GetRank() / 100);
}

// The options a user switches per candidate. The recomputation of the
// candidates' parameters gives each its default options again, so that the
// page keeps them across it as it keeps the selection.
struct TCandidateChoice {
    bool Selected = false;
    // Indexed by TPartitionOption, so the size must follow that enumeration. An option that does
    // not apply to the candidate's class stays false.
    bool Options[4] = {};
};

// A RAW candidate is taken by the NTFS branch, as it derives from that class. FillPartitionsList
// needs the answer before the recomputation, RestoreOptions after it.
TCandidateChoice ChoiceOf(const TSR_Partition& Partition) {
    TCandidateChoice c;
    c.Selected = Partition.GetSelected();
    if (auto* fat = dynamic_cast<const TSR_FATPartition*>(&Partition)) {
        c.Options[poFirstFAT] = fat->GetUseFirstFAT();
        c.Options[poSecondFAT] = fat->GetUseSecondFAT();
    } else if (auto* ntfs = dynamic_cast<const TSR_NTFSPartition*>(&Partition)) {
        c.Options[poMFTOnly] = ntfs->GetUseMFTasFilesFilter();
    } else if (auto* hfs = dynamic_cast<const TSR_HFSPartition*>(&Partition)) {
        c.Options[poCatalogOnly] = hfs->GetFilesFromBTreeOnly();
    }
    return c;
}

// Compares the present options with the remembered ones and switches over just those that differ.
// If FAT1 was off and the recomputation turned it on, FAT1 alone is toggled. The selection is left
// to the caller.
void RestoreOptions(TSR_Partition& Partition, const TCandidateChoice& Choice) {
    const TCandidateChoice now = ChoiceOf(Partition);
    for (TPartitionOption o : {poFirstFAT, poSecondFAT, poMFTOnly, poCatalogOnly})
        if (now.Options[o] != Choice.Options[o]) TogglePartitionOption(Partition, o);
}

// The pressed form is what a box shows while the mouse is held on it; it counts as checked too.
bool IsCheckedState(TCheckState State) { return State == csCheckedNormal || State == csCheckedPressed; }

}  // namespace

// ---- what the page shows of a candidate ----

int64_t SectorsBytes(uint64_t Sectors, uint32_t BytesPerSector) {
    // Two limits apply. 2^55 sectors of 512 bytes overflow the unsigned product, and 2^54 sectors
    // give 2^63, which fits unsigned but not signed; both yield the largest signed value. 1000
    // sectors give 512000.
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(Sectors, uint64_t{BytesPerSector}, &bytes) ||
        bytes > uint64_t(std::numeric_limits<int64_t>::max()))
        return std::numeric_limits<int64_t>::max();
    return int64_t(bytes);
}

std::string PartitionFileSystemText(const TSR_Partition& Partition) {
    if (dynamic_cast<const TSR_RAWPartition*>(&Partition)) return "RAW";
    if (dynamic_cast<const TSR_NTFSPartition*>(&Partition)) return "NTFS";
    if (auto* hfs = dynamic_cast<const TSR_HFSPartition*>(&Partition)) return hfs->GetFSTypeStr();
    if (auto* fat = dynamic_cast<const TSR_FATPartition*>(&Partition)) return fat->GetFileSystemStr();
    return "Unknown";
}

std::string PartitionCellText(const TSR_Partition& Partition, TColumnIndex Column, uint32_t BytesPerSector) {
    switch (Column) {
        case 0:
            return "Partition " + std::to_string(Partition.PartitionNumber()) + " " + PartitionFileSystemText(Partition);
        case 1: return FormatByteSize(SectorsBytes(Partition.VolumeSize(), BytesPerSector));
        case 2: return RankText("##0.00%", Partition);
        case 4:
            // Both weight columns go by class. RAW candidates are served by the NTFS branch, and a
            // class without the weight gives an empty cell, as HFS does for folders in column 5.
            if (auto* fat = dynamic_cast<const TSR_FATPartition*>(&Partition)) return MatchText(fat->FFilesWeight);
            if (auto* ntfs = dynamic_cast<const TSR_NTFSPartition*>(&Partition)) return MatchText(ntfs->FFilesWeight);
            if (auto* hfs = dynamic_cast<const TSR_HFSPartition*>(&Partition)) return MatchText(hfs->FFilesMatch);
            return {};
        case 5:
            if (auto* fat = dynamic_cast<const TSR_FATPartition*>(&Partition)) return MatchText(fat->FFoldersWeight);
            if (auto* ntfs = dynamic_cast<const TSR_NTFSPartition*>(&Partition))
                return MatchText(ntfs->FFoldersWeight);
            return {};
        // Column 3 ends up here and has no text of its own: PartitionsListAfterCellPaint draws the
        // option boxes and their labels there.
        default: return {};
    }
}

TColor PartitionTextColor(const TSR_Partition& Partition, TColumnIndex Column, bool FocusedNode, bool ListFocused) {
    // The focused node is decided first, so the layer colours do not apply to it even in the first
    // column.
    if (FocusedNode) return ListFocused ? clWhite : clBlack;
    if (Column == 0) {
        // The first layer wins for a candidate that is in both: it is drawn green, not brown.
        if (InLayer(Partition, plLayer1)) return RGB(0, 160, 0);
        if (InLayer(Partition, plLayer2)) return RGB(160, 109, 0);
    }
    return clBlack;
}

uint8_t PartitionLayoutKind(const TSR_Partition& Partition) {
    // The class comes first because the FAT bits have a meaning on FAT candidates only. After that
    // FAT32 is 1, FAT16 is 2 and any remaining FAT is 3, while every other file system shares 0.
    if (!dynamic_cast<const TSR_FATPartition*>(&Partition)) return 0;
    if (Partition.Flags() & FAT_PRT_FAT32) return 1;
    if (Partition.Flags() & FAT_PRT_FAT16) return 2;
    return 3;
}

std::string PartitionLayoutHint(const TSR_Partition& Partition, uint32_t BytesPerSector) {
    return FormatByteSize(SectorsBytes(Partition.VolumeSize(), BytesPerSector)) + ", " +
           PartitionFileSystemText(Partition) + ",\r\n" + RankText("Rank: ##0.00%", Partition);
}

// Several device types share a picture: removable physical and simple devices both take 2, and an
// unlisted type takes 0 like a fixed physical disk. The code is an offset from the first gutter
// picture, so the order of those pictures must be kept.
int32_t PartitionsLayoutImageIndex(const TDrives& Drives, int32_t Index) {
    int32_t code = 0;
    switch (Drives.GetItemType(Index)) {
        case INDEX_PHYSICAL: code = Drives.GetIsRemovable(Index) ? 2 : 0; break;
        case INDEX_SIMPLE: code = Drives.GetIsRemovable(Index) ? 2 : 4; break;
        case INDEX_LDM:
        case INDEX_FTNT4: code = 4; break;
        case INDEX_USER: code = 5; break;
        case INDEX_LOST_VOLUME: code = 6; break;
        case INDEX_DISK_IMAGE: code = 1; break;
        default: code = 0; break;
    }
    return HddLayoutGutter + code;
}

// ---- the options cell ----

TRect OptionCheckBoxRect(TRect& Cell) {
    // For a cell at left 100 with height 20, the square spans 100 to 120, the cell then starts at
    // 120, and the inset of 4 leaves a box from 104 to 116. Below a height of 5 the inset rounds
    // to zero.
    const int32_t side = Cell.Height();
    TRect box{Cell.Left, Cell.Top, Cell.Left + side, Cell.Top + side};
    Cell.Left += side;
    const int32_t inset = side / 5;
    box.Left += inset;
    box.Top += inset;
    box.Right -= inset;
    box.Bottom -= inset;
    return box;
}

// Cell is a copy that shrinks from the left as boxes are added. From left 200 with height 20 and a
// FAT1 width of 28, the first box spans 204 to 216 with its label at 220, and the second spans 252
// to 264 with its label at 268. Painting and clicking both use this method, which keeps them in
// step.
std::vector<TPartitionOptionBox> PartitionOptionBoxes(const TSR_Partition& Partition, TRect Cell, int32_t FAT1Width) {
    std::vector<TPartitionOptionBox> boxes;
    auto add = [&](TPartitionOption Option, const char* Label, bool Checked) {
        TPartitionOptionBox b;
        b.Option = Option;
        b.Box = OptionCheckBoxRect(Cell);
        b.LabelRect = Cell;
        b.Label = Label;
        b.Checked = Checked;
        boxes.push_back(b);
    };
    if (auto* fat = dynamic_cast<const TSR_FATPartition*>(&Partition)) {
        if (fat->FFirstFat != 0) {
            add(poFirstFAT, "FAT1", fat->GetUseFirstFAT());
            // Makes room for the first label; without it the second box would be drawn over that
            // label. When there is no first FAT, the second takes its place at the cell's left.
            Cell.Left += FAT1Width;
        }
        if (fat->FSecondFat != 0) add(poSecondFAT, "FAT2", fat->GetUseSecondFAT());
    } else if (auto* ntfs = dynamic_cast<const TSR_NTFSPartition*>(&Partition)) {
        // A RAW candidate passes the NTFS cast as well, so it is ruled out here and gets no box.
        if (!dynamic_cast<const TSR_RAWPartition*>(&Partition) && ntfs->FMFT != 0)
            add(poMFTOnly, "$MFT Only", ntfs->GetUseMFTasFilesFilter());
    } else if (auto* hfs = dynamic_cast<const TSR_HFSPartition*>(&Partition)) {
        // The same four records that bring up the catalog option in the inspector; a wrapper MDB
        // or a partition record alone is not enough.
        const THFSPrtValidItems headers =
            (1u << viFirstMDB) | (1u << viLastMDB) | (1u << viFirstVH) | (1u << viLastVH);
        if (hfs->GetValidItems() & headers) add(poCatalogOnly, "Catalog only", hfs->GetFilesFromBTreeOnly());
    }
    return boxes;
}

// The label does not count as part of the box. Option is written on a hit alone, so the caller
// must not read it after false.
bool PartitionOptionAt(const std::vector<TPartitionOptionBox>& Boxes, TPoint P, TPartitionOption& Option) {
    for (const TPartitionOptionBox& b : Boxes)
        if (P.X >= b.Box.Left && P.X <= b.Box.Right && P.Y >= b.Box.Top && P.Y <= b.Box.Bottom) {
            Option = b.Option;
            return true;
        }
    return false;
}

// The cast in each case makes an option that does not fit the candidate's class a step without
// effect.
void TogglePartitionOption(TSR_Partition& Partition, TPartitionOption Option) {
    switch (Option) {
        case poFirstFAT:
            if (auto* fat = dynamic_cast<TSR_FATPartition*>(&Partition)) fat->SetUseFirstFAT(!fat->GetUseFirstFAT());
            break;
        case poSecondFAT:
            if (auto* fat = dynamic_cast<TSR_FATPartition*>(&Partition)) fat->SetUseSecondFAT(!fat->GetUseSecondFAT());
            break;
        case poMFTOnly:
            if (auto* ntfs = dynamic_cast<TSR_NTFSPartition*>(&Partition))
                ntfs->SetUseMFTasFilesFilter(!ntfs->GetUseMFTasFilesFilter());
            break;
        case poCatalogOnly:
            if (auto* hfs = dynamic_cast<TSR_HFSPartition*>(&Partition))
                hfs->SetFilesFromBTreeOnly(!hfs->GetFilesFromBTreeOnly());
            break;
    }
}

// ---- the list ----

TSR_Partition* TfrPartitions::NodePartition(TVirtualNode* Node) const {
    // The node stores a pointer to a candidate that belongs to the engine tree, not a copy. A null
    // node gives null, so callers can pass the focused or hit node unchecked.
    return Node ? *PartitionsList->GetNodeData<TSR_Partition*>(Node) : nullptr;
}

// The row's rectangle gives top and bottom, the header column gives left and width. The horizontal
// offset brings in scrolling: with an offset of -40, a column at 300 starts at 260.
TRect TfrPartitions::CellRectOf(TVirtualNode* Node, TColumnIndex Column) const {
    const TRect row = PartitionsList->GetDisplayRect(Node);
    const int32_t left = PartitionsList->GetOffsetX() + PartitionsList->Header.Columns.ColumnLeft(Column);
    return {left, row.Top, left + PartitionsList->Header.Columns.GetItem(Column)->GetWidth(), row.Bottom};
}

int32_t TfrPartitions::FAT1Width(TCanvas& Canvas) const { return Canvas.TextWidth("FAT1"); }

std::vector<TPartitionOptionBox> TfrPartitions::NodeOptionBoxes(TVirtualNode* Node) const {
    TSR_Partition* partition = NodePartition(Node);
    if (!partition) return {};
    TCanvas& canvas = *PartitionsList->GetCanvas();
    // The canvas may hold another font from earlier drawing. The width of "FAT1" has to be
    // measured in the list's font, as it is when painting, or the second box would be clicked
    // beside where it is drawn.
    canvas.Font = PartitionsList->GetFont();
    return PartitionOptionBoxes(*partition, CellRectOf(Node, 3), FAT1Width(canvas));
}

void TfrPartitions::AttachChecking() {
    PartitionsList->OnChecking = [this](TBaseVirtualTree* Sender, TVirtualNode* Node, TCheckState& NewState,
                                        bool& Allowed) { PartitionsListChecking(Sender, Node, NewState, Allowed); };
}

void TfrPartitions::FillPartitionsList() { FillPartitionsList(true); }

void TfrPartitions::FillPartitionsList(bool KeepOptions) {
    // The handler is off while the list is filled: setting a check state must not run
    // PartitionsListChecking, which would change the count, show the limit message or redraw the
    // layout.
    PartitionsList->OnChecking = nullptr;
    // Puts the handler back on every way out, including the early return. Being declared before
    // the tree update, it is destroyed after it, so checking resumes once the update has ended.
    struct TReattach {
        TfrPartitions* Page;
        ~TReattach() { Page->AttachChecking(); }
    } reattach{this};
    TTreeUpdate update(PartitionsList);
    PartitionsList->Clear();
    TPartitions* partitions = Partitions();
    TSR_PartitionsList* list = partitions ? partitions->PartitionsList() : nullptr;
    // Without a client session or a list of partitions the page shows an empty list, and the count
    // must agree with it.
    if (!list) {
        FSelectedCount = 0;
        return;
    }
    // Collected afresh before and after the recomputation instead of keeping pointers across it.
    // Null entries are skipped in both rounds.
    auto candidates = [list] {
        std::vector<TSR_Partition*> out;
        for (int32_t i = 0; i < list->PartitionsCount(); ++i)
            if (TSR_Partition* p = list->GetPartitions(i)) out.push_back(p);
        return out;
    };
    // Choices are matched to candidates by position, so this relies on the recomputation keeping
    // their order. A candidate past the remembered ones has no earlier choice.
    std::vector<TCandidateChoice> remembered;
    bool noneSelected = true;
    for (TSR_Partition* p : candidates()) {
        remembered.push_back(ChoiceOf(*p));
        noneSelected = noneSelected && !p->GetSelected();
    }
    // Everything to be kept must have been read by now, because this call gives the candidates
    // their default options.
    partitions->RecalcLayersParams();
    FSelectedCount = 0;
    size_t k = 0;
    for (TSR_Partition* p : candidates()) {
        TVirtualNode* node = PartitionsList->AddChild(nullptr);
        *PartitionsList->GetNodeData<TSR_Partition*>(node) = p;
        const bool known = k < remembered.size();
        if (KeepOptions && known) RestoreOptions(*p, remembered[k]);
        // If nothing was selected before, the first layer is selected as a starting choice.
        // Otherwise each candidate gets back its own earlier state, and one without an earlier
        // state stays unselected.
        const bool selected = noneSelected ? InLayer(*p, plLayer1) : (known && remembered[k].Selected);
        ++k;
        p->SetSelected(selected);
        PartitionsList->SetCheckType(node, ctCheckBox);
        PartitionsList->SetCheckState(node, selected ? csCheckedNormal : csUncheckedNormal);
        if (selected) ++FSelectedCount;
    }
    // The limit grows to fit a selection that is already larger: with a limit of 6 and 8 selected,
    // it becomes 8. It does not shrink here when fewer are selected later.
    FMaxSelected = std::max(FMaxSelected, FSelectedCount);
}

void TfrPartitions::PartitionsListGetText(TBaseVirtualTree*, TVirtualNode* Node, TColumnIndex Column, TVSTTextType,
                                          std::string& CellText) {
    if (TSR_Partition* p = NodePartition(Node)) CellText = PartitionCellText(*p, Column, FBytesPerSector);
}

void TfrPartitions::PartitionsListPaintText(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, TVirtualNode* Node,
                                            TColumnIndex Column, TVSTTextType) {
    if (TSR_Partition* p = NodePartition(Node))
        TargetCanvas->Font.Color =
            PartitionTextColor(*p, Column, Node == Sender->GetFocusedNode(), Sender->Focused());
}

void TfrPartitions::PartitionsListGetImageIndex(TBaseVirtualTree* Sender, TVirtualNode*, TVTImageKind Kind,
                                                TColumnIndex Column, bool&, int32_t& ImageIndex) {
    // The picture stands in the first column; for other columns and other kinds of picture the
    // caller's index is left untouched.
    if (Column != 0) return;
    if (Kind == ikNormal) ImageIndex = 0;
    else if (Kind == ikSelected) ImageIndex = Sender->Focused() ? 1 : 0;
}

void TfrPartitions::PartitionsListAfterCellPaint(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, TVirtualNode* Node,
                                                 TColumnIndex Column, const TRect& CellRect) {
    if (Column != 3) return;
    TSR_Partition* p = NodePartition(Node);
    if (!p) return;
    // The font is set before the colour, since assigning it replaces the colour too, and before
    // the width is measured, so the boxes land where NodeOptionBoxes looks for them.
    TargetCanvas->Font = Sender->GetFont();
    TargetCanvas->Font.Color = PartitionTextColor(*p, Column, Node == Sender->GetFocusedNode(), Sender->Focused());
    for (TPartitionOptionBox& b : PartitionOptionBoxes(*p, CellRect, FAT1Width(*TargetCanvas))) {
        // The check box has a fixed size, so it is centred in the square, whose size follows the
        // row height.
        DrawCheckBox(TargetCanvas, b.Box.Left + (b.Box.Width() - KCheckBoxSize) / 2,
                     b.Box.Top + (b.Box.Height() - KCheckBoxSize) / 2, cblFlat,
                     b.Checked ? cbmChecked : cbmUnchecked, false);
        // With a clear brush the label is drawn over the cell's own background instead of on a
        // filled block.
        TargetCanvas->Brush.Style = bsClear;
        TargetCanvas->DrawText(b.Label, b.LabelRect, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    }
}

void TfrPartitions::PartitionsListMouseDown(TComponent*, TMouseButton, uint32_t, int32_t X, int32_t Y) {
    // The label bit is masked out before the comparison, so a hit on the item passes with or
    // without it, while any further position bit makes the click pass by.
    const THitInfo hit = PartitionsList->GetHitTestInfoAt(X, Y);
    // Only the plain cell: the row's check box and the other parts are the
    // list's own.
    if (!hit.HitNode || hit.HitColumn != 3 || (hit.HitPositions & ~uint32_t(hiOnItemLabel)) != hiOnItem) return;
    TSR_Partition* p = NodePartition(hit.HitNode);
    TPartitionOption option;
    if (!p || !PartitionOptionAt(NodeOptionBoxes(hit.HitNode), {X, Y}, option)) return;
    TogglePartitionOption(*p, option);
    // Both views show the option. The inspector's rows read the candidate through their getters,
    // so a repaint is enough and they need not be rebuilt.
    PartitionsList->Invalidate();
    JvInspector->Invalidate();
}

void TfrPartitions::PartitionsListChecking(TBaseVirtualTree*, TVirtualNode* Node, TCheckState& NewState,
                                           bool& Allowed) {
    const bool checked = IsCheckedState(NewState);
    // Checked before anything is changed, so a refusal leaves the candidate, the count and the
    // layout as they were. With a limit of 6 and 6 selected, one more is refused; unchecking is
    // not held back by the limit.
    if (checked && FSelectedCount >= FMaxSelected) {
        TApplication* app = GetApplication();
        app->MessageBox(SelectionLimitText(FMaxSelected), app->Title, MB_OK | MB_ICONINFORMATION);
        Allowed = false;
        return;
    }
    TSR_Partition* p = NodePartition(Node);
    if (!p) return;
    // The candidate is written before the layout is refreshed, because RefreshLayout goes by the
    // candidate's selection and not by the node's check state, which is still to change.
    p->SetSelected(checked);
    FSelectedCount += checked ? 1 : -1;
    RefreshLayout();
}

// With no focused node the candidate is null and the inspector is emptied.
void TfrPartitions::PartitionsListFocusChanged(TBaseVirtualTree*, TVirtualNode* Node, TColumnIndex) {
    ShowPartitionProperties(NodePartition(Node));
}

void TfrPartitions::RefreshLayout() {
    // The disk's size is unsigned and the layout takes a signed one, so it is capped at the
    // largest signed value instead of turning negative.
    PartitionsLayout->Clear(int64_t(std::min<uint64_t>(FDiskSectors, uint64_t(std::numeric_limits<int64_t>::max()))));
    // Following siblings from the first node reaches all the candidates, as FillPartitionsList
    // adds them at the top level.
    for (TVirtualNode* n = PartitionsList->GetFirst(); n; n = n->NextSibling) {
        TSR_Partition* p = NodePartition(n);
        if (!p || !p->GetSelected()) continue;
        PartitionsLayout->AddItem(PartitionLayoutKind(*p), "Partition " + std::to_string(p->PartitionNumber()),
                                  PartitionLayoutHint(*p, FBytesPerSector), p->VolumeStart(), p->VolumeSize(), 0);
    }
    // Called once after the last item, so the items are laid out together; with nothing selected
    // it arranges an empty disk.
    PartitionsLayout->Arrange();
}

}  // namespace diskmere
