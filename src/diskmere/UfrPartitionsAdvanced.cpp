// The partitions page's advanced properties: the panel that slides open
// beside the list, the inspector of the focused candidate with its record
// groups, the rows that change the candidate, and the reset of every change.
#include <functional>
#include <string>

#include "diskmere/PartitionRecordGroups.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UfrPartitions.h"
#include "engine/QnEngine.h"
#include "engine/hfsadapter/QnHFSPartitions.h"
#include "engine/partitions/QnPartitions.h"
#include "platform/FormatText.h"
#include "session/QnClient.h"
#include "ui/Dialogs.h"
#include "ui/Forms.h"
#include "ui/Messages.h"
#include "ui/UIClock.h"
#include "ui/WindowApi.h"

namespace diskmere {

namespace {

// One animation, opening or closing, lasts this long (milliseconds).
constexpr uint32_t AnimationTime = 100;

// The stored values match the legend beside FAdvPanelState in the header, whose initial 3 is
// psClosed. The panel rests in psOpen and psClosed; psOpening and psClosing hold just while
// CollapseTimer runs.
enum : uint8_t { psOpen = 0, psOpening = 1, psClosing = 2, psClosed = 3 };

// Turns an item's position in the set into its mask, so that several items can be joined with |
// and tested against GetValidItems() in one step. An item numbered 3 gives 8.
constexpr THFSPrtValidItems Bit(THFSPrtValidItem Item) { return THFSPrtValidItems(1u << Item); }

// Read each time the row is shown: the candidate's parameters change when
// it recomputes them.
TJvCustomInspectorItem* AddNumberOf(TJvCustomInspectorItem* Parent, const std::string& Name,
                                    std::function<uint32_t()> Getter) {
    return new TJvInspectorCardinalItem(Parent, Name, std::move(Getter));
}

// The signed counterpart of AddNumberOf, used for the journal and B-tree weights of an HFS
// candidate. The getter is kept by the row, so whatever it captures must stay valid until the
// inspector is cleared.
TJvCustomInspectorItem* AddCountOf(TJvCustomInspectorItem* Parent, const std::string& Name,
                                   std::function<int32_t()> Getter) {
    return new TJvInspectorIntegerItem(Parent, Name, std::move(Getter));
}

// The setter runs when the user switches the row. The callers write the candidate there and then
// call PartitionOptionChanged, because the same option may also be drawn as a box in the list.
TJvInspectorBooleanItem* AddOption(TJvCustomInspectorItem* Parent, const std::string& Name,
                                   std::function<bool()> Getter, std::function<void(const bool&)> Setter) {
    auto* item = new TJvInspectorBooleanItem(Parent, Name, std::move(Getter), std::move(Setter));
    BoolToYesDash(true, item->TrueName);
    BoolToYesDash(false, item->FalseName);
    return item;
}

// The pattern's percent sign multiplies by 100, so the stored percentage is divided first: a rank
// of 87.5 goes in as 0.875 and comes out as 87.5%. The # places after the point drop trailing
// zeros, unlike the list's two fixed decimals.
std::string RankText(const TSR_Partition& Partition) { return FormatFloat("##0.###%", Partition.GetRank() / 100); }

bool IsWholeNumber(const std::string& Text) {
    // Without this test an empty text would pass, since the loop below would find no wrong
    // character in it.
    if (Text.empty()) return false;
    for (char c : Text)
        if (c < '0' || c > '9') return false;
    // Plain digits are all that gets here: "0" and "2048" pass, while "-5", "1,000" and " 7" are
    // refused.
    return true;
}

}  // namespace

// ---- the panel ----

void TfrPartitions::CollapseButtonClick(TComponent*) {
    // A click during the slide turns it round: a panel that is still opening counts as open and
    // begins to close, and the other way about.
    if (FAdvPanelState == psClosing || FAdvPanelState == psClosed) OpenAdvancedPanel();
    else CloseAdvancedPanel();
}

// From a standstill the animation starts now; reversing one under way
// starts it as far back as leaves the panel where it stands.
static uint32_t AnimationStart(bool Reversing, uint32_t Start) {
    // The clock is read once, so that the mirrored start and the test on it use the same moment.
    const uint32_t now = UIGetTickCount();
    if (!Reversing) return now;
    // The time already spent becomes the time still to go. Opening for 30 of 100 ms shows 30% of
    // the width; the new start lies 70 ms back, and closing at 70 ms shows 30% as well. When the
    // timer is late and 150 ms have passed, the result lies 50 ms ahead, and the start becomes
    // now, with the panel at its full extent.
    const uint32_t mirrored = 2 * now - Start - AnimationTime;
    // The tick count wraps: the sign of the difference tells the future.
    return int32_t(mirrored - now) > 0 ? now : mirrored;
}

void TfrPartitions::CloseAdvancedPanel() {
    // A call while the panel is closing or closed changes nothing, so a repeated call cannot
    // restart the slide.
    if (FAdvPanelState != psOpen && FAdvPanelState != psOpening) return;
    CollapseButton->SetImageIndex(0);
    // The splitter stays locked during the slide, because a drag would replace FAdvPanelWidth,
    // from which CollapseTimerTimer scales each step.
    AdvPanelSplitter->SetEnabled(false);
    // This has to come before the state is overwritten: the old state tells whether the panel
    // stood still or was on its way open, and the old start is needed to mirror the time.
    FAdvPanelStart = AnimationStart(FAdvPanelState != psOpen, FAdvPanelStart);
    FAdvPanelState = psClosing;
    CollapseTimer->SetEnabled(true);
}

void TfrPartitions::OpenAdvancedPanel() {
    // The mirror of the guard in CloseAdvancedPanel: together they let each method act from just
    // the two states the other one leads to.
    if (FAdvPanelState != psClosing && FAdvPanelState != psClosed) return;
    CollapseButton->SetImageIndex(1);
    AdvPanelSplitter->SetEnabled(false);
    FAdvPanelStart = AnimationStart(FAdvPanelState != psClosed, FAdvPanelStart);
    // Both are shown before the first tick, since the ticks of an opening change the width and
    // leave visibility alone. The splitter was hidden when the last closing ended.
    AdvPanel->SetVisible(true);
    AdvPanelSplitter->SetVisible(true);
    // Keeps the panel on the right of the splitter. If it has ended up on the left, it is put
    // directly behind the splitter's right edge before it begins to grow.
    if (AdvPanel->GetLeft() < AdvPanelSplitter->GetLeft())
        AdvPanel->SetLeft(AdvPanelSplitter->GetLeft() + AdvPanelSplitter->GetWidth());
    FAdvPanelState = psOpening;
    CollapseTimer->SetEnabled(true);
}

// Each tick works out the width from the time passed, not from the previous width, so late or lost
// ticks make the slide coarser but no longer. The end state is set here and not in the open and
// close methods.
void TfrPartitions::CollapseTimerTimer(TComponent*) {
    // Unsigned subtraction gives the right span even when the tick count has wrapped between the
    // start and now.
    const uint32_t elapsed = UIGetTickCount() - FAdvPanelStart;
    // Held in 64 bits so that the products below are computed in 64 bits before the division.
    const int64_t full = FAdvPanelWidth;
    int32_t width = 0;
    switch (FAdvPanelState) {
        case psClosing:
            // The elapsed time is compared first because the unsigned subtraction would wrap past
            // the end. With a full width of 300, 25 ms into closing gives 75 * 300 / 100 = 225.
            width = elapsed <= AnimationTime ? int32_t((AnimationTime - elapsed) * full / AnimationTime) : 0;
            // The division rounds down, so a narrow panel can reach zero a little before the time
            // is up: with a width of 50, 99 ms gives 1 * 50 / 100 = 0. The width is tested rather
            // than the time, so the slide ends there.
            if (width == 0) {
                AdvPanelSplitter->SetVisible(false);
                CollapseTimer->SetEnabled(false);
                FAdvPanelState = psClosed;
            }
            break;
        case psOpening:
            // With a full width of 300, 25 ms into opening gives 75. Past the time the width is
            // taken whole, so the panel ends exactly at FAdvPanelWidth.
            width = elapsed <= AnimationTime ? int32_t(elapsed * full / AnimationTime) : FAdvPanelWidth;
            if (width == FAdvPanelWidth) {
                CollapseTimer->SetEnabled(false);
                FAdvPanelState = psOpen;
                // The panel is at rest and the splitter may be dragged again; the drag then sets
                // the width for later slides.
                AdvPanelSplitter->SetEnabled(true);
            }
            break;
        // A tick that arrives in a resting state stops the timer and leaves the width as it is.
        default: CollapseTimer->SetEnabled(false); return;
    }
    // Drawing is held back while the width changes and the button moves, then the panel and its
    // children are redrawn at once, which avoids showing the steps between.
    AdvPanel->Perform(WM_SETREDRAW, 0, 0);
    AdvPanel->SetWidth(width);
    // The button is moved to the panel's right edge if the new width has left it short of that
    // edge.
    if (CollapseButton->GetLeft() < AdvPanel->GetLeft() + AdvPanel->GetWidth())
        CollapseButton->SetLeft(AdvPanel->GetLeft() + AdvPanel->GetWidth());
    AdvPanel->Perform(WM_SETREDRAW, 1, 0);
    ::RedrawWindow(AdvPanel->GetHandle(), nullptr, nullptr,
                   RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// The dragged width becomes the full width that later slides open to and close from. The
// acceptance flag is left as the caller set it.
void TfrPartitions::AdvPanelSplitterCanResize(TComponent*, int32_t& NewSize, bool&) { FAdvPanelWidth = NewSize; }

// Draws the top and left edges of the header in one stroke, from the top right corner through the
// origin to the bottom left.
void TfrPartitions::AdvHeaderPaint(TComponent*) {
    TCanvas* canvas = AdvHeader->GetCanvas();
    canvas->Pen.Color = clBlack;
    canvas->Pen.Width = 1;
    canvas->MoveTo(AdvHeader->GetWidth(), 0);
    canvas->LineTo(0, 0);
    canvas->LineTo(0, AdvHeader->GetHeight());
}

// ---- the inspector ----

TSR_Partition* TfrPartitions::FocusedPartition() const { return NodePartition(PartitionsList->GetFocusedNode()); }

// The early return means that passing the shown candidate again does not rebuild its rows. To
// force that, pass null first, as ResetSettingsButtonClick does.
void TfrPartitions::ShowPartitionProperties(TSR_Partition* Partition) {
    if (Partition == FShownPartition) return;
    JvInspector->BeginUpdate();
    // Ends the update on every way out of the method, also when building a row throws; otherwise
    // the inspector would stay locked in its update.
    struct TEnd {
        TJvInspector* Inspector;
        ~TEnd() { Inspector->EndUpdate(); }
    } end{JvInspector};
    JvInspector->Clear();
    // Nothing is shown until the rows are whole: a fill cut short leaves
    // the next call to build them again.
    FShownPartition = nullptr;
    if (Partition) AddPartitionCategory(*Partition);
    ShowBooleansAsCheckboxes(JvInspector->Root());
    FShownPartition = Partition;
}

// The rows hold plain pointers to the candidate and read it when shown, so the inspector must be
// cleared before the candidate goes away. Texts added with AddInspectorRow, such as the rank, are
// fixed when the category is built.
void TfrPartitions::AddPartitionCategory(TSR_Partition& Partition) {
    TJvCustomInspectorItem* root = JvInspector->Root();
    const std::string number = std::to_string(Partition.PartitionNumber());
    // Checked before it is written, followed by the list and the layout.
    auto totalClusters = [this](TJvCustomInspectorItem* Category, auto* P) {
        auto* item = new TJvInspectorCardinalItem(Category, "Total clusters", [P] { return P->FTotalClusters; },
                                                  [this, P](const uint32_t& V) {
                                                      P->SetTotalClusters(V);
                                                      TotalClustersChanged();
                                                  });
        item->OnValidateValue = [this](TJvCustomInspectorItem*, std::string& NewValue, bool& Allow) {
            ValidateTotalClusters(NewValue, Allow);
        };
    };
    // The helper itself captures by reference and lives for this call alone, but the getters it
    // creates outlive it. They therefore take the candidate's address by value.
    auto placement = [&](TJvCustomInspectorItem* Category) {
        AddNumberOf(Category, "Partition start sector", [p = &Partition] { return p->VolumeStart(); });
        AddNumberOf(Category, "Partition sectors count", [p = &Partition] { return p->VolumeSize(); });
    };

    // The exact class code decides which cast is valid. It also keeps a RAW candidate apart from
    // an NTFS one, which a dynamic cast to the NTFS class would not do. Any other code leaves the
    // inspector without a category.
    switch (Partition.ClassType().GetClassCode()) {
        case CLSCD_FATPartition: {
            auto* fat = static_cast<TSR_FATPartition*>(&Partition);
            TJvInspectorCustomCategoryItem* c = AddInspectorCategory(root, "FAT Partition " + number);
            AddInspectorRow(c, "Rank", RankText(*fat));
            AddInspectorRow(c, "File system", fat->GetFileSystemStr());
            AddFATFlagsGroup(c, fat->Flags());
            placement(c);
            AddNumberOf(c, "Data Area start ector", [fat] { return fat->FSecondClust; });
            AddNumberOf(c, "Sectors per cluster", [fat] { return fat->FSectPerClust; });
            AddNumberOf(c, "Sectors per FAT", [fat] { return fat->FFatSize; });
            AddOption(c, "Use first FAT", [fat] { return fat->GetUseFirstFAT(); },
                      [this, fat](const bool& V) { fat->SetUseFirstFAT(V); PartitionOptionChanged(); });
            AddOption(c, "Use second FAT", [fat] { return fat->GetUseSecondFAT(); },
                      [this, fat](const bool& V) { fat->SetUseSecondFAT(V); PartitionOptionChanged(); });
            // The sector rows also end in PartitionOptionChanged, because the list shows a FAT box
            // just while that FAT's sector is not zero.
            new TJvInspectorCardinalItem(c, "First FAT sector", [fat] { return fat->FFirstFat; },
                                         [this, fat](const uint32_t& V) { fat->SetFirstFAT(V); PartitionOptionChanged(); });
            new TJvInspectorCardinalItem(c, "Second FAT sector", [fat] { return fat->FSecondFat; },
                                         [this, fat](const uint32_t& V) { fat->SetSecondFat(V); PartitionOptionChanged(); });
            totalClusters(c, fat);
            AddNumberOf(c, "Folders match", [fat] { return fat->FFoldersWeight; });
            AddNumberOf(c, "Files match", [fat] { return fat->FFilesWeight; });
            // The record groups appear for records the candidate really has; the boot record of a
            // FAT candidate is also given its flags and the sector size.
            if (fat->GetHaveBootRecord()) AddFATBootRecordGroup(c, fat->FBoot, fat->Flags(), FBytesPerSector);
            if (fat->GetHavePartitionTable()) AddPartitionTableGroup(c, fat->PartTab());
            break;
        }
        case CLSCD_NTFSPartition: {
            auto* ntfs = static_cast<TSR_NTFSPartition*>(&Partition);
            TJvInspectorCustomCategoryItem* c = AddInspectorCategory(root, "NTFS Partition " + number);
            AddInspectorRow(c, "Rank", RankText(*ntfs));
            AddNTFSFlagsGroup(c, ntfs->Flags());
            placement(c);
            AddNumberOf(c, "Data Area start sector", [ntfs] { return ntfs->FZeroLCN; });
            AddNumberOf(c, "Sectors per cluster", [ntfs] { return ntfs->FSectPerClust; });
            totalClusters(c, ntfs);
            // Tested once, when the rows are built: a candidate without an $MFT sector gets
            // neither of the two options.
            if (ntfs->FMFT != 0) {
                AddOption(c, "Use $MFT", [ntfs] { return ntfs->GetUseMFT(); },
                          [this, ntfs](const bool& V) { ntfs->SetUseMFT(V); PartitionOptionChanged(); });
                AddOption(c, "Process files from $MFT only", [ntfs] { return ntfs->GetUseMFTasFilesFilter(); },
                          [this, ntfs](const bool& V) { ntfs->SetUseMFTasFilesFilter(V); PartitionOptionChanged(); });
            }
            AddNumberOf(c, "Folders match", [ntfs] { return ntfs->FFoldersWeight; });
            AddNumberOf(c, "Files match", [ntfs] { return ntfs->FFilesWeight; });
            AddNumberOf(c, "$LogFile match", [ntfs] { return ntfs->FLogWeight; });
            AddNumberOf(c, "$AttrDef match", [ntfs] { return ntfs->FAttrDefWeight; });
            AddNumberOf(c, "$UpCase match", [ntfs] { return ntfs->FUpCaseWeight; });
            // Pairs each label with a pointer to the member it shows, so one loop serves the four
            // sectors.
            const std::pair<const char*, uint32_t TSR_NTFSPartition::*> sectors[] = {
                {"$MFT sector", &TSR_NTFSPartition::FMFT},
                {"$LogFile sector", &TSR_NTFSPartition::FLogFile},
                {"$AttrDef sector", &TSR_NTFSPartition::FAttrDef},
                {"$UpCase sector", &TSR_NTFSPartition::FUpCase}};
            // A sector of zero gets no row. The getter copies the member pointer into itself,
            // because it is called long after the loop variable has gone.
            for (const auto& [name, field] : sectors)
                if (ntfs->*field != 0) AddNumberOf(c, name, [ntfs, field = field] { return ntfs->*field; });
            AddNumberOf(c, "Sectors per $MFT file record", [ntfs] { return ntfs->FSectPerFile; });
            AddNumberOf(c, "Sectors count from system files", [ntfs] { return ntfs->FVolumeSizeFromFiles; });
            if (ntfs->GetHaveBootRecord()) AddNTFSBootRecordGroup(c, ntfs->FBoot);
            if (ntfs->GetHavePartitionTable()) AddPartitionTableGroup(c, ntfs->PartTab());
            break;
        }
        case CLSCD_RawPartition: {
            auto* raw = static_cast<TSR_RAWPartition*>(&Partition);
            TJvInspectorCustomCategoryItem* c = AddInspectorCategory(root, "RAW Partition " + number);
            placement(c);
            AddNumberOf(c, "Data Area start sector", [raw] { return raw->FZeroLCN; });
            AddNumberOf(c, "Sectors per cluster", [raw] { return raw->FSectPerClust; });
            totalClusters(c, raw);
            break;
        }
        case CLSCD_HFSPartition: {
            auto* hfs = static_cast<TSR_HFSPartition*>(&Partition);
            // Read once for the whole category: the bits decide below which records get a group
            // and whether the catalog option is offered.
            const THFSPrtValidItems valid = hfs->GetValidItems();
            TJvInspectorCustomCategoryItem* c = AddInspectorCategory(root, hfs->GetFSTypeStr() + " Partition " + number);
            AddInspectorRow(c, "Rank", RankText(*hfs));
            AddHFSFlagsGroup(c, hfs->Flags(), hfs->FSType());
            AddInspectorRow(c, "Creation date", HFSDateText(hfs->FCreationDate));
            placement(c);
            AddNumberOf(c, "Data Area start sector", [hfs] { return hfs->FZeroLCN; });
            AddNumberOf(c, "Sectors per cluster", [hfs] { return hfs->FSPC; });
            if (valid & (Bit(viFirstMDB) | Bit(viLastMDB) | Bit(viFirstVH) | Bit(viLastVH)))
                AddOption(c, "Take files from catalog only", [hfs] { return hfs->GetFilesFromBTreeOnly(); },
                          [this, hfs](const bool& V) { hfs->SetFilesFromBTreeOnly(V); PartitionOptionChanged(); });
            totalClusters(c, hfs);
            AddNumberOf(c, "Files match", [hfs] { return hfs->FFilesMatch; });
            AddCountOf(c, "Journal weight", [hfs] { return hfs->FJournalCount; });
            AddCountOf(c, "B-Tree weight", [hfs] { return hfs->FBtreeCount; });
            AddNumberOf(c, "Max cluster number of file match", [hfs] { return hfs->FMaxFileLCN; });
            AddNumberOf(c, "Sectors count from boot record", [hfs] { return hfs->FVolumeSize_Boot; });
            AddNumberOf(c, "Sectors count from partitions map", [hfs] { return hfs->FVolumeSize_PrtTab; });
            AddNumberOf(c, "Sectors count from wrapper MDB", [hfs] { return hfs->FVolumeSize_WrapperMDB; });
            if (valid & Bit(viPrtRecord)) AddApplePartitionRecordGroup(c, hfs->FPartitionRecord);
            if (valid & Bit(viWrapperMDB)) AddMDBGroup(c, "MDB wrapper", hfs->FWrapperMDB);
            if (valid & Bit(viFirstMDB)) AddMDBGroup(c, "First MDB", hfs->FFirstMDB);
            if (valid & Bit(viLastMDB)) AddMDBGroup(c, "Last MDB", hfs->FLastMDB);
            if (valid & Bit(viFirstVH)) AddVolumeHeaderGroup(c, "First Volume Header", hfs->FFirstVH);
            if (valid & Bit(viLastVH)) AddVolumeHeaderGroup(c, "Last Volume Header", hfs->FLastVH);
            break;
        }
        default: break;
    }
}

// ---- the edits ----

void TfrPartitions::PartitionOptionChanged() { PartitionsList->Invalidate(); }

// The clusters count affects the volume's size, which both the size column and the layout show, so
// a repaint of the list alone would leave the layout behind.
void TfrPartitions::TotalClustersChanged() {
    PartitionsList->Invalidate();
    RefreshLayout();
}

// Judges the focused candidate, which is also the shown one as long as the inspector follows the
// focus. Without an engine or a focused candidate, just the whole number test applies.
void TfrPartitions::ValidateTotalClusters(std::string& NewValue, bool& Allow) {
    TEngine* engine = FClient ? FClient->GetEngine() : nullptr;
    TSR_Partition* p = FocusedPartition();
    if (engine && p) {
        auto* fat = dynamic_cast<TSR_FATPartition*>(p);
        auto* ntfs = dynamic_cast<TSR_NTFSPartition*>(p);
        auto* hfs = dynamic_cast<TSR_HFSPartition*>(p);
        // Zero for the other classes, so the bit tests below can be written without asking for HFS
        // again.
        const THFSPrtValidItems valid = hfs ? hfs->GetValidItems() : 0;
        // A wrapper MDB counts as a boot record here, although it does not bring up the catalog
        // option in the inspector.
        const bool bootRecord = (fat && fat->GetHaveBootRecord()) || (ntfs && ntfs->GetHaveBootRecord()) ||
                                (valid & (Bit(viWrapperMDB) | Bit(viFirstMDB) | Bit(viLastMDB) | Bit(viFirstVH) |
                                          Bit(viLastVH)));
        const bool partitionTable = p->GetHavePartitionTable() || (valid & Bit(viPrtRecord));
        const char* reason = nullptr;
        // The first reason that applies is the one shown. Each needs both the engine's option and
        // the matching evidence in the candidate: with the option off, a boot record does not hold
        // the count fixed.
        if (engine->GetUseBootRecords() && bootRecord)
            reason = "Cannot change Clusters count for this partition because it has boot record and \"Use Boot "
                     "Records\" option is enabled in \"Advanced Settings\".";
        else if (engine->GetUsePartTabsForVolumeSizeDetection() && partitionTable)
            reason = "Cannot change Clusters count for this partition because it is found in partition table and "
                     "\"Use Partition Tables\" option is enabled in \"Advanced Settings\".";
        else if (engine->GetUseNTFilesForVolumeSizeDetection() && ntfs && ntfs->FVolumeSizeFromFiles > 0)
            reason = "Cannot change Clusters count for this partition because \"Use NTFS Files for volume size "
                     "detection\" option is enabled in \"Advanced Settings\".";
        if (reason) {
            TApplication* app = GetApplication();
            app->MessageBox(reason, app->Title, MB_OK | MB_ICONINFORMATION);
            // The size these options fix would be replaced behind the
            // message that refuses it: the count stays.
            Allow = false;
            return;
        }
    }
    // Allow is lowered here but not raised, so a refusal already made by the caller stands.
    if (!IsWholeNumber(NewValue)) Allow = false;
}

// The order matters. The inspector is emptied first, so no row reads a candidate during the
// recomputation and the next focus builds fresh rows. The list is then refilled with default
// options but the same selection, and the layout comes last because it reads the list's nodes.
void TfrPartitions::ResetSettingsButtonClick(TComponent*) {
    ShowPartitionProperties(nullptr);
    FillPartitionsList(false);
    RefreshLayout();
}

}  // namespace diskmere
