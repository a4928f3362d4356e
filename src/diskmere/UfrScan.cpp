/*
 * Drives the page shown while a device is scanned, turning progress reports into counters, a
 * coloured map, a bar and a time estimate. The page talks to the session through TScanClient,
 * which TQnClientScan puts over a TQnClient. AttachClient has to come first: it resets the
 * baselines and starts the map, and reports arriving without a client are dropped. UpdateProgress
 * then takes the quick-scan path, where map cells come separately through DriveMapCells, or the
 * whole-device path, where they are worked out from how far the counters grew since the last
 * position. Release unhooks the map callback.
 */
#include "diskmere/UfrScan.h"
#include "diskmere/ProgressLock.h"

#include <algorithm>

#include "diskmere/DiskmereArtwork.h"
#include "diskmere/UdmCommon.h"
#include "engine/base/QnEngineProgress.h"
#include "engine/drives/QnDrivesInterface.h"
#include "engine/hfsadapter/QnHFSAdapter.h"
#include "engine/QnEngine.h"
#include "engine/scan/QnScanResult.h"
#include "platform/FormatText.h"
#include "ui/Dialogs.h"
#include "ui/Input.h"
#include "ui/UIClock.h"

namespace diskmere {

namespace {

// The worker's kinds of drive-map cells.
constexpr uint8_t RunNTFSDeletedFile = 1;
constexpr uint8_t RunFATFile = 2;
constexpr uint8_t RunFATFolder = 3;

constexpr uint32_t MapRedrawInterval = 1000;  // ms

// Adapter that lets the page work against TScanClient alone. It keeps a plain pointer and does not
// own the session, so the TQnClient has to outlive it.
class TQnClientScan : public TScanClient {
public:
    explicit TQnClientScan(TQnClient* Client) : FClient(Client) {}
    int32_t ClientType() override { return FClient->ClientType(); }
    TQnClientScanCase GetLastScanType() override { return FClient->GetLastScanType(); }
    int32_t GetScanCounter(uint8_t Index) override { return FClient->GetScanCounter(Index); }
    int32_t GetAdapterScanCounter(int32_t AdapterId, int32_t Index) override {
        return FClient->GetAdapterScanCounter(AdapterId, Index);
    }
    bool GetSelectedDrive(std::string& Name, int64_t& Sectors) override {
        const int32_t index = FClient->GetSelectedDriveIndex();
        TEngine* engine = FClient->GetEngine();
        TDrives* drives = engine ? engine->GetDrives() : nullptr;
        // The engine may be absent and the index may be negative or past the end of the list. Name
        // and Sectors are written only after this test, so on false the caller keeps the values it
        // passed in.
        if (!drives || index < 0 || index >= drives->GetCount()) return false;
        Sectors = drives->GetSectorsCount(index);
        Name = drives->GetFriendlyName(index);
        return true;
    }
    void SetDriveMapCallback(TDriveMapCallback Callback) override {
        // Wrapping an empty Callback in the lambda below would give a hook that looks set but
        // throws when called, so the hook itself is cleared instead.
        if (!Callback) {
            FClient->OnQuickScanRunList = nullptr;
            return;
        }
        FClient->OnQuickScanRunList = [Callback](uint8_t Category, int32_t, const TRunList& RunList) {
            Callback(Category, RunList);
        };
    }
    void LockProgress() override { FClient->LockProgress(); }
    void UnlockProgress() override { FClient->UnlockProgress(); }
    void CancelOperation() override { FClient->CancelOperation(); }
    void SkipOperation() override { FClient->SkipOperation(); }

private:
    TQnClient* FClient;
};


std::string Text(int64_t Value) { return std::to_string(Value); }

// Pattern with its one "%s" made Name; the name is taken as it stands.
std::string WithName(const std::string& Pattern, const std::string& Name) {
    std::string text = Pattern;
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, Name);
    return text;
}

}  // namespace

// ---- findings of a whole-device scan event ----

TScanFindings SpreadScanFindings(int64_t Sectors, std::span<const TScanFinding> Findings) {
    TScanFindings result;
    // With no sectors the result has no entries, and WalkScanFindings then does nothing.
    if (Sectors <= 0) return result;
    // One event may cover millions of sectors: beyond the bound an entry
    // stands for a run of them.
    if (Sectors > MaxScanFindingEntries) result.Step = (Sectors + MaxScanFindingEntries - 1) / MaxScanFindingEntries;
    // Both divisions round up, so the entries cover the whole range. For 3,000,000 sectors Step
    // becomes 3 and there are 1,000,000 entries; up to 1,048,576 sectors Step stays 1.
    const int64_t d = (Sectors + result.Step - 1) / result.Step;
    result.Entries.assign(static_cast<size_t>(d), -1);
    int64_t f = 0;
    for (const TScanFinding& finding : Findings) {
        // A negative count writes nothing, and a count larger than the room left is cut. When an
        // event has more findings than entries, those listed first get the places. Categories are
        // stored as int8_t with -1 for empty, so they have to stay below 128.
        const int64_t n = std::min(std::max<int64_t>(finding.Count, 0), d - f);
        std::fill_n(result.Entries.begin() + f, n, static_cast<int8_t>(finding.Category));
        f += n;
    }
    if (f >= d) return result;
    std::vector<int8_t>& a = result.Entries;
    // The findings now sit packed in the first f entries and are moved apart in place, from the
    // back, with an integer error term instead of fractions. With d = 10 and f = 3, error starts
    // at 1: entry 2 goes to 9, error falls to -6 and climbs by 3 per empty entry until it is 3 at
    // target 5, where entry 1 lands. The findings end up at 0, 5 and 9.
    int64_t error = f / 2, source = f - 1, target = d - 1;
    // Entry 0 is never moved. Keeping target above source means a move cannot land on a finding
    // still waiting, nor erase itself when its old place is set to -1.
    while (source > 0 && target > source) {
        if (error > 0) {
            a[target] = a[source];
            a[source] = -1;
            --source;
            error -= d - f;
        } else {
            error += f;
        }
        --target;
    }
    return result;
}

// ---- the page ----

TfrScan::TfrScan(TComponent* AOwner) : TfrBaseFrame(AOwner) {
    DoubleBuffered = true;
    // This runs before OnResize is set, because FrameResize uses control pointers that have no
    // value until the constructor has created them.
    SetBounds(0, 0, 640, 440);
    TdmCommon* common = dmCommon();
    auto label = [](TWinControl* Parent, const std::string& Caption) {
        auto* l = new TLabel(Parent);
        l->SetTransparent(true);
        l->SetCaption(Caption);
        l->SetParent(Parent);
        return l;
    };
    auto picture = [this](TWinControl* Parent, uint8_t Category, int32_t X, int32_t Y) {
        auto* image = new TImage(this);
        image->SetBounds(X, Y, 11, 11);
        LoadArtwork(*image->GetPicture()->GetBitmap(), "ScanCategory" + std::to_string(Category) + ".png");
        image->SetParent(Parent);
        return image;
    };

    TopLabel = label(this, "");
    TFont bold = GetFont();
    bold.Style = fsBold;
    TopLabel->SetFont(bold);
    TopLabel->SetWordWrap(true);
    DataFoundLabel = label(this, "Data as its being found on disk:");

    DriveMapPanel = new TPanel(this);
    DriveMapPanel->DoubleBuffered = true;
    DriveMapPanel->BevelOuter = bvLowered;
    DriveMapPanel->BorderWidth = 3;
    DriveMapPanel->SetParent(this);
    QnDriveMap = new TQnDriveMap(this);
    QnDriveMap->SetCellWidth(qndrivemap::ScanCellWidth);
    QnDriveMap->SetCellHeight(qndrivemap::ScanCellHeight);
    QnDriveMap->SetColor(qndrivemap::ScanBackground);
    QnDriveMap->SetAlign(alClient);
    QnDriveMap->SetParent(DriveMapPanel);
    QnDriveMap->OnMouseMove = [this](TComponent* S, uint32_t Shift, int32_t X, int32_t Y) {
        QnDriveMapMouseMove(S, Shift, X, Y);
    };

    LegendPanel = new TPanel(this);
    LegendPanel->BevelOuter = bvNone;
    LegendPanel->SetBounds(0, 0, 200, 40);
    LegendPanel->SetParent(this);
    Image1 = picture(LegendPanel, 5, 4, 5);
    Label17 = label(LegendPanel, "Files data.");
    Label17->SetBounds(22, 4, 170, 13);
    Image8 = picture(LegendPanel, 2, 4, 24);
    Label18 = label(LegendPanel, "NTFS deleted files.");
    Label18->SetBounds(22, 23, 170, 13);

    CountersPanel = new TPanel(this);
    CountersPanel->DoubleBuffered = true;
    CountersPanel->BevelOuter = bvNone;
    CountersPanel->SetParent(this);
    const char* captions[8] = {"PartitionTables:", "FAT Boot Records:", "FAT Folders:", "FAT Folder Parts:",
                               "NTFS Boot Records:", "NTFS File Records:", "Files Identified:", "Total Files Found:"};
    constexpr int32_t rowHeight = 18, captionLeft = 20, captionWidth = 112, valueLeft = 138;
    TFont arial = GetFont();
    arial.Name = "Arial";
    arial.SetSize(8);
    // A right-aligned caption and its value label, "0", in row Row of Panel.
    auto counter = [&](TPanel* Panel, const char* Caption, int32_t Row, TLabel*& CaptionLabel) {
        CaptionLabel = label(Panel, Caption);
        CaptionLabel->SetFont(arial);
        CaptionLabel->SetAutoSize(false);
        CaptionLabel->SetAlignment(taRightJustify);
        CaptionLabel->SetBounds(captionLeft, 4 + Row * rowHeight, captionWidth, 14);
        TLabel* value = label(Panel, "0");
        value->SetBounds(valueLeft, 4 + Row * rowHeight, 60, 14);
        return value;
    };
    // The value labels are created in row order, but the label numbers do not follow it: row 6 is
    // Label16 and row 7 is Label14.
    std::array<TLabel*, 8> values{};
    for (int32_t i = 0; i < 8; ++i) values[i] = counter(CountersPanel, captions[i], i, Captions[i]);
    Label8 = values[0];
    Label9 = values[1];
    Label10 = values[2];
    Label11 = values[3];
    Label12 = values[4];
    Label13 = values[5];
    Label16 = values[6];
    Label14 = values[7];
    // Map categories of the first six rows. Folders and folder parts share category 3, just as
    // UpdateDiskScan marks them; the last two rows have no picture.
    const uint8_t pictured[6] = {1, 2, 3, 3, 4, 5};
    std::array<TImage*, 6> images{};
    for (int32_t i = 0; i < 6; ++i) images[i] = picture(CountersPanel, pictured[i], 4, 5 + i * rowHeight);
    Image2 = images[0];
    Image3 = images[1];
    Image4 = images[2];
    Image5 = images[3];
    Image6 = images[4];
    Image7 = images[5];
    CountersPanel->SetBounds(0, 0, 200, 8 + 8 * rowHeight);

    pnlMac = new TPanel(this);
    pnlMac->BevelOuter = bvNone;
    pnlMac->SetVisible(false);
    pnlMac->SetParent(this);
    const char* macCaptions[3] = {"Apple Partition Map:", "MDB && HFS+ Headers:", "B-Tree Sectors:"};
    std::array<TLabel*, 3> macValues{};
    for (int32_t i = 0; i < 3; ++i) macValues[i] = counter(pnlMac, macCaptions[i], i, MacCaptions[i]);
    lblHFSPM = macValues[0];
    lblHFSMDBVH = macValues[1];
    lblHFSBTree = macValues[2];
    pnlMac->SetBounds(0, 0, 200, 8 + 3 * rowHeight);

    ProgressBar = new TTwAreaSelector(this);
    ProgressBar->SetHeight(23);
    ProgressBar->SetReadOnly(true);
    ProgressBar->SetMin(0);
    ProgressBar->SetAreaMin(0);
    ProgressBar->SetAreaMax(0);
    if (common) ProgressBar->SetTwStyle(common->ProgressBarStyle);
    ProgressBar->OnMouseMove = [this](TComponent* S, uint32_t Shift, int32_t X, int32_t Y) {
        ProgressBarMouseMove(S, Shift, X, Y);
    };
    ProgressBar->SetParent(this);
    TimeLeftLabel = label(this, "");

    auto button = [this, common](const char* Caption, int32_t Image) {
        auto* b = new TTwButton(this);
        b->SetBounds(0, 0, 100, 28);
        b->SetCaption(Caption);
        // Buttons start disabled; AttachClient or a progress step enables them once there is
        // something to cancel or skip.
        b->SetEnabled(false);
        if (common) b->SetTwStyle(common->ButtonsBoldStyle);
        b->SetImageIndex(Image);
        b->SetParent(this);
        return b;
    };
    CancelButton = button("Cancel", 5);
    CancelButton->OnClick = [this](TComponent* Sender) { CancelButtonClick(Sender); };
    SkipButton = button("Skip", -1);
    SkipButton->SetVisible(false);
    SkipButton->OnClick = [this](TComponent* Sender) { SkipButtonClick(Sender); };

    // From here on a resize may lay out the page, since the controls FrameResize touches now
    // exist. The direct call gives the first layout.
    OnResize = [this](TComponent* Sender) { FrameResize(Sender); };
    FrameResize(this);
}

TfrScan::~TfrScan() = default;

void TfrScan::AttachClient(TQnClient* Client) {
    // Replacing the adapter frees the previous one while FClient may still point at it, so the
    // call below has to follow at once to set FClient anew. A null Client leaves the page unbound.
    FOwnClient = Client ? std::make_unique<TQnClientScan>(Client) : nullptr;
    AttachClient(FOwnClient.get());
}

void TfrScan::AttachClient(TScanClient* Client) {
    // The other overload passes the page's own adapter, which must be kept. Any other client makes
    // that adapter superfluous.
    if (Client != FOwnClient.get()) FOwnClient.reset();
    FClient = Client;
    if (!FClient) return;
    // The callback holds a weak reference to FAlive, which dies with the page, so a call that
    // comes after the page is gone is dropped before this is touched.
    std::weak_ptr<int> alive = FAlive;
    FClient->SetDriveMapCallback([this, alive](uint8_t Kind, const TRunList& Runs) {
        if (!alive.expired()) DriveMapCells(Kind, Runs);
    });
    FStartTick = UIGetTickCount();
    // Name and size are cleared first because GetSelectedDrive may fail; the page then shows an
    // empty name and starts the map with size 0.
    FDeviceName.clear();
    FDeviceSize = 0;
    FClient->GetSelectedDrive(FDeviceName, FDeviceSize);
    // The whole-device path measures growth against these baselines. Left over from an earlier
    // scan, they would hide new findings until the counters passed the old values.
    FLastPosition = 0;
    FLast.fill(0);
    FHFSTotals.fill(0);

    const bool mac = FClient->ClientType() == CLIENT_TYPE_QN_MAC;
    QnDriveMap->Stop();
    QnDriveMap->Clear();
    QnDriveMap->SetEmptyColor(qndrivemap::ScanEmptyColor);
    for (const qndrivemap::TScanCategory& c : qndrivemap::ScanCategories) QnDriveMap->AddCategory(c.Code, c.Color);
    if (mac)
        for (const qndrivemap::TScanCategory& c : qndrivemap::ScanMacCategories) QnDriveMap->AddCategory(c.Code, c.Color);
    QnDriveMap->Start(FDeviceSize);

    // In a quick scan Cancel is left as it is and the heading stays empty until UpdateQuickScan
    // sees a step that sets them. A whole-device scan can be cancelled at once.
    if (FClient->GetLastScanType() == scQuickScan) {
        const int32_t kind = FClient->ClientType();
        const bool deleted = kind == CLIENT_TYPE_QN_UNDELETE || kind == CLIENT_TYPE_QN_PHOTO;
        Image8->SetVisible(deleted);
        Label18->SetVisible(deleted);
        LegendPanel->SetVisible(true);
        // The quick scan marks the map with categories 2, 3 and 5 alone, and there 2 and 5 mean
        // what the legend says: deleted files and file data. The pictures of categories 1, 2, 4
        // and 5 beside the counters would contradict that, so just the two folder pictures stay.
        for (TImage* i : {Image2, Image3, Image6, Image7}) i->SetVisible(false);
        TopLabel->SetCaption("");
    } else {
        LegendPanel->SetVisible(false);
        pnlMac->SetVisible(mac);
        for (TImage* i : {Image2, Image3, Image6, Image7}) i->SetVisible(true);
        CancelButton->SetEnabled(true);
        SetTopText(
            "Drive \"%s\" is now being scanned for files and folders. Please wait till the end of scan, canceling "
            "the scan early may result in an incomplete file list.");
    }
    SkipButton->SetVisible(false);
    FrameResize(this);
}

int32_t TfrScan::HFSCounter(int32_t Index) {
    return FClient->GetAdapterScanCounter(static_cast<int32_t>(ADAPTER_ID_HFS), Index);
}

// The new text may wrap to another number of lines, so callers run FrameResize afterwards to move
// what lies below the heading.
void TfrScan::SetTopText(const char* Pattern) { TopLabel->SetCaption(WithName(Pattern, FDeviceName)); }

void TfrScan::UpdateProgress(int32_t Step, const std::string& Comment, int64_t Max, int64_t Position) {
    if (!FClient) return;
    if (Step == EP_DISK_SCAN)
        UpdateDiskScan(Position);
    else
        UpdateQuickScan(Step, Comment, Position);
    // This comes last because UpdateQuickScan may restart FStartTick, and the estimate of the same
    // report has to use the new start.
    ShowProgress(Max, Position);
}

void TfrScan::UpdateQuickScan(int32_t Step, const std::string& Comment, int64_t Position) {
    // Counters up to index 10 are read below, so SCAN_COUNTERS has to be at least 11.
    int32_t c[SCAN_COUNTERS];
    for (uint8_t i = 0; i < SCAN_COUNTERS; ++i) c[i] = Counter(i);
    Label8->SetCaption(Text(c[0]));
    Label9->SetCaption(Text(c[1]));
    Label10->SetCaption(Text(c[2]));
    Label11->SetCaption(Text(c[3]));
    Label12->SetCaption(Text(c[7]));
    Label16->SetCaption(Text(c[10]));
    const int32_t kind = FClient->ClientType();
    // Sums in 64 bits: counters near the top of their range add up.
    if (kind == CLIENT_TYPE_QN_UNDELETE) {
        Label13->SetCaption(Text(c[9]));
        Label14->SetCaption(Text(int64_t(c[5]) + c[9] + c[10]));
    } else if (kind == CLIENT_TYPE_QN_PHOTO) {
        Label13->SetCaption(Text(c[6]));
        Label14->SetCaption(Text(c[10]));
    } else if (kind == CLIENT_TYPE_QN_MAC) {
        int32_t h[5];
        for (int32_t i = 0; i < 5; ++i) h[i] = HFSCounter(i);
        Label13->SetCaption(Text(int64_t(c[6]) - c[9]));
        Label14->SetCaption(Text(int64_t(c[4]) + c[8] + c[10] + h[0] - c[5] - c[9]));
        lblHFSPM->SetCaption(Text(h[3]));
        lblHFSMDBVH->SetCaption(Text(int64_t(h[1]) + h[2]));
        lblHFSBTree->SetCaption(Text(h[4]));
    } else {
        Label13->SetCaption(Text(int64_t(c[6]) - c[9]));
        // Deleted files are taken off the total. With c[4] = 100, c[8] = 50, c[10] = 20, c[5] = 10
        // and c[9] = 5 the label shows 155.
        Label14->SetCaption(Text(int64_t(c[4]) + c[8] + c[10] - c[5] - c[9]));
    }

    // The listed steps change the heading and buttons on a report with Position 0, so a step that
    // never reports 0 keeps the previous face. A step not listed turns Cancel off.
    switch (Step) {
        case EP_FILES_FAT_READING_DISK_FAT:
            if (Position == 0) {
                CancelButton->SetEnabled(true);
                SetTopText("Searching lost files on the disk \"%s\": Now reading File Allocation Tables.");
                FrameResize(this);
            }
            break;
        case EP_QUICK_SCAN_NTFS_FILES:
        case EP_QUICK_SCAN_FAT_FOLDERS:
        case EP_QUICK_SCAN_HFS_FILES:
            if (Position == 0) {
                CancelButton->SetEnabled(true);
                SetTopText("Searching lost files on the disk \"%s\": Now reading file system information.");
                FrameResize(this);
            }
            break;
        case EP_QUICK_SCAN_FREE_SPACE:
            if (Position == 0) {
                // The photo client is not offered Skip; elsewhere the button appears with this
                // step and stays hidden before it.
                if (kind != CLIENT_TYPE_QN_PHOTO) {
                    SkipButton->SetVisible(true);
                    SkipButton->SetEnabled(true);
                }
                SetTopText(
                    "Searching lost files on the disk \"%s\": Now performing an exhaustive scan of the unused space "
                    "on the device.");
                // The time left is then estimated from this pass alone, without the time spent on
                // the steps before it.
                FStartTick = UIGetTickCount();
                CancelButton->SetEnabled(true);
                FrameResize(this);
                QnDriveMap->Redraw();
            }
            // Here a four-byte Comment is not text but a sector number, lowest byte first: the
            // bytes 10 27 00 00 in hex give 10000. Each byte is widened to uint32_t before
            // shifting, so a high top byte cannot overflow a signed int.
            if (Comment.size() == 4) {
                const auto* b = reinterpret_cast<const uint8_t*>(Comment.data());
                const uint32_t sector = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) |
                                        (uint32_t(b[3]) << 24);
                QnDriveMap->SetScannedPosition(sector);
            }
            break;
        default:
            CancelButton->SetEnabled(false);
            break;
    }
}

void TfrScan::UpdateDiskScan(int64_t Position) {
    const bool mac = FClient->ClientType() == CLIENT_TYPE_QN_MAC;
    // Sectors covered since the last event. When this is zero or negative the structure counters
    // and their baselines are left alone, so what they gained is drawn with the next forward move.
    const int64_t d = Position - FLastPosition;
    if (d > 0) {
        // The order has to match FLast, the findings below and the labels in shown, all of which
        // use the same index.
        const int32_t now[6] = {Counter(scPartitionTables), Counter(scFATBootRecords), Counter(scFATFolders),
                                Counter(scFATFolderParts),  Counter(scNTFSBootRecords), Counter(scNTFSFileRecords)};
        // A counter read lower than before found nothing new.
        int64_t delta[6], e[5] = {};
        for (int32_t i = 0; i < 6; ++i) delta[i] = std::max<int64_t>(int64_t(now[i]) - FLast[i], 0);
        int32_t h[5] = {};
        if (mac)
            for (int32_t i = 0; i < 5; ++i) {
                h[i] = HFSCounter(i);
                e[i] = std::max<int64_t>(int64_t(h[i]) - FHFSTotals[i], 0);
            }
        // e[0] is left out because it has no map category; it is added to FHFSTotals[0] and shows
        // up in the total only.
        const int64_t drawn = delta[0] + delta[1] + delta[2] + delta[3] + delta[4] + delta[5] + e[1] + e[2] + e[3] + e[4];
        if (drawn < 1) {
            QnDriveMap->SetScannedPosition(Position);
        } else {
            // The order decides who keeps a place when findings outnumber entries. Categories 6 to
            // 8 get counts on a Mac client alone, which is also when AttachClient adds the Mac
            // categories.
            const TScanFinding findings[] = {{1, delta[0]}, {2, delta[1]},       {3, delta[2]},
                                             {3, delta[3]}, {4, delta[4]},       {5, delta[5]},
                                             {7, e[1] + e[2]}, {6, e[3]},        {8, e[4]}};
            const TScanFindings spread = SpreadScanFindings(d, findings);
            QnDriveMap->BeginUpdate();
            try {
                // For a move from 1000 to 1010 with three findings, sectors 1000, 1005 and 1009
                // are marked and the scanned position passes through 1004 and 1008.
                WalkScanFindings(spread, FLastPosition, Position, *QnDriveMap);
            } catch (...) {
                // BeginUpdate has to be matched even when marking throws. The baselines and
                // FLastPosition are then still unchanged, so the next event covers this range
                // again.
                QnDriveMap->EndUpdate();
                throw;
            }
            QnDriveMap->EndUpdate();
            // FLast follows the counter downwards too, while FHFSTotals only grows. If a counter
            // drops from 8 to 6 and returns to 8, FLast may count the last 2 as new; the HFS
            // totals would not.
            for (int32_t i = 0; i < 6; ++i) FLast[i] = now[i];
            for (int32_t i = 0; i < 5; ++i) FHFSTotals[i] = static_cast<int32_t>(FHFSTotals[i] + e[i]);
            for (int32_t i = 0; i < 6; ++i) {
                TLabel* shown[6] = {Label8, Label9, Label10, Label11, Label12, Label13};
                shown[i]->SetCaption(Text(FLast[i]));
            }
            if (mac) {
                lblHFSPM->SetCaption(Text(FHFSTotals[3]));
                lblHFSMDBVH->SetCaption(Text(int64_t(FHFSTotals[1]) + FHFSTotals[2]));
                lblHFSBTree->SetCaption(Text(FHFSTotals[4]));
            }
            ShowDiskScanTotal();
        }
    }
    // Identified files have no place on the map, so they are compared on every report, even when
    // the position has not moved.
    const int32_t identified = Counter(scFileSignatures);
    if (identified != FLast[6]) {
        FLast[6] = identified;
        Label16->SetCaption(Text(identified));
        ShowDiskScanTotal();
    }
    // The position never steps back, so a report with a lower one does not cause sectors to be
    // walked twice.
    if (d > 0) FLastPosition = Position;
}

// For the photo client the total is the identified files alone. Otherwise deleted files are
// subtracted: 120 FAT files, 80 NTFS records and 30 signatures, less 15 and 5 deleted, give 210.
// FHFSTotals[0] stays 0 unless the client is the Mac one.
void TfrScan::ShowDiskScanTotal() {
    if (FClient->ClientType() == CLIENT_TYPE_QN_PHOTO) {
        Label14->SetCaption(Text(Counter(scFileSignatures)));
        return;
    }
    Label14->SetCaption(Text(int64_t(Counter(scFATFiles)) + Counter(scNTFSFileRecords) + Counter(scFileSignatures) +
                             FHFSTotals[0] - Counter(scFATDeletedFiles) - Counter(scNTFSDeletedFiles)));
}

void TfrScan::ShowProgress(int64_t Max, int64_t Position) {
    ProgressBar->SetMax(Max);
    ProgressBar->SetAreaMax(Position);
    std::string text;
    // Max 0 gives no fraction: the estimate keeps calculating.
    EstimatedTimeLeftText(FStartTick, text, Max > 0 ? static_cast<double>(Position) / static_cast<double>(Max) : 0);
    TimeLeftLabel->SetCaption(text);
}

void TfrScan::DriveMapCells(uint8_t Kind, const TRunList& Runs) {
    if (IsDestroying() || !FClient) return;
    try {
        // The worker's kinds are not map categories and need translating: 1 becomes 2, 2 becomes 5
        // and 3 stays 3. An unknown kind is drawn as file data, category 5.
        uint8_t category = 5;
        if (Kind == RunNTFSDeletedFile) {
            category = 2;
        } else if (Kind == RunFATFile) {
            category = 5;
        } else if (Kind == RunFATFolder) {
            category = 3;
        }
        // Partition recovery leaves the deleted files' data off the map.
        if (!(Kind == RunNTFSDeletedFile && FClient->ClientType() == CLIENT_TYPE_QN_CLIENT))
            QnDriveMap->MarkRuns(category, 0, 0, Runs);
        const uint32_t now = UIGetTickCount();
        // Runs can arrive quickly, so a redraw is asked for only after more than a second. The
        // unsigned difference survives a wrap of the tick counter: from 4294967000 to 800 it is
        // 1096.
        if (now - FLastRedraw > MapRedrawInterval) {
            QnDriveMap->Redraw();
            FLastRedraw = now;
        }
    } catch (...) {
        // The exception stops here instead of travelling back into the code that called the
        // callback; without an application object it is dropped.
        if (TApplication* facade = GetApplication()) facade->HandleException(this);
    }
}

void TfrScan::Release() {
    // The callback is removed while the page is still whole, and only on the first Release. The
    // client therefore has to be alive at that point.
    if (FClient && !GetReleased()) FClient->SetDriveMapCallback(nullptr);
    TfrBaseFrame::Release();
}

void TfrScan::CancelButtonClick(TComponent*) {
    if (!FClient) return;
    // The lock object lives until the method returns, so it spans both the question and the call
    // that follows from the answer.
    TProgressLock<TScanClient> lock(FClient);
    TApplication* facade = GetApplication();
    const int32_t answer =
        facade->MessageBox("Continue recovery using collected data?", facade->Title, MB_YESNOCANCEL | MB_ICONQUESTION);
    // Yes ends the scan through SkipOperation and goes on with what was found, No cancels the
    // whole operation, and any other answer leaves the scan and both buttons as they were.
    if (answer == IDYES)
        FClient->SkipOperation();
    else if (answer == IDNO)
        FClient->CancelOperation();
    else
        return;
    CancelButton->SetEnabled(false);
    SkipButton->SetEnabled(false);
}

void TfrScan::SkipButtonClick(TComponent*) {
    if (!FClient) return;
    TProgressLock<TScanClient> lock(FClient);
    TApplication* facade = GetApplication();
    if (facade->MessageBox("Skip free space scan?\r\n\r\nWarning: less files may be found if free space is not scanned.",
                           facade->Title, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    FClient->SkipOperation();
    // Once the request is made both buttons are turned off, so it cannot be repeated from here; a
    // later step may enable Cancel again.
    CancelButton->SetEnabled(false);
    SkipButton->SetEnabled(false);
}

void TfrScan::QnDriveMapMouseMove(TComponent*, uint32_t Shift, int32_t X, int32_t Y) {
    TApplication* facade = GetApplication();
    // The sector hint shows only while Shift is held; moving the mouse without it clears the hint.
    if (!(Shift & ssShift)) {
        QnDriveMap->Hint.clear();
        if (facade) facade->CancelHint();
        return;
    }
    const int64_t sector = QnDriveMap->SectorAtPoint(X, Y);
    if (sector < 0) return;
    QnDriveMap->Hint = FormatFloat("###,###,###,###,##0", sector);
    QnDriveMap->ShowHint = true;
    if (facade) facade->ActivateHint(QnDriveMap->ClientToScreen({X, Y}));
}

void TfrScan::ProgressBarMouseMove(TComponent*, uint32_t Shift, int32_t X, int32_t Y) {
    TApplication* facade = GetApplication();
    if (!(Shift & ssShift)) {
        ProgressBar->Hint.clear();
        if (facade) facade->CancelHint();
        return;
    }
    // Before the first report with a size there is no fraction to show, and this keeps the
    // division below from a zero divisor. With 50 of 200 done the hint reads 25%.
    if (ProgressBar->GetMax() <= 0) return;
    // The pattern's "%" writes the fraction a hundred times over.
    ProgressBar->Hint =
        FormatFloat("0%", static_cast<double>(ProgressBar->GetAreaMax()) / static_cast<double>(ProgressBar->GetMax()));
    ProgressBar->ShowHint = true;
    if (facade) facade->ActivateHint(ProgressBar->ClientToScreen({X, Y}));
}

void TfrScan::FrameResize(TComponent*) {
    // The margin is 16 pixels at 96 dpi and 20 at 120. Multiplying before dividing keeps the
    // whole-number result from being cut to a multiple of 16.
    const int32_t m = Screen()->PixelsPerInch * 16 / 96;
    const int32_t w = GetClientWidth(), h = GetClientHeight();
    TopLabel->SetLeft(m);
    TopLabel->SetTop(m);
    // The width is set before the height is read below, since a wrapping label's height depends on
    // it.
    TopLabel->SetWidth(std::max(w - 2 * m, 1));
    TopLabel->SetWordWrap(true);
    DataFoundLabel->SetLeft(m);
    DataFoundLabel->SetTop(TopLabel->GetTop() + TopLabel->GetHeight() + m / 2);

    // At most one panel sits above the counters, and the legend wins if both are visible.
    TPanel* side = LegendPanel->GetVisible() ? LegendPanel : pnlMac->GetVisible() ? pnlMac : nullptr;
    const int32_t mapTop = DataFoundLabel->GetTop() + DataFoundLabel->GetHeight() + m / 2;
    const int32_t buttonH = CancelButton->GetHeight(), barH = ProgressBar->GetHeight();
    const int32_t minH = CountersPanel->GetHeight() + (side ? side->GetHeight() : 0);
    // The map takes the height left over by the margins, bar and buttons: with h = 440, m = 16,
    // mapTop = 60, a 23-pixel bar and 28-pixel buttons that is 297. It never gets lower than the
    // side column, so on a short page the bar and buttons slide past the bottom edge instead of
    // overlapping the counters.
    const int32_t mapH = std::max(h - m - buttonH - m / 2 - barH - m / 2 - mapTop, minH);
    const int32_t mapW = std::max(w - CountersPanel->GetWidth() - m - m / 2, 1);
    DriveMapPanel->SetBounds(m, mapTop, mapW, mapH);

    const int32_t sideLeft = m + mapW + m / 2;
    int32_t top = mapTop;
    if (side) {
        side->SetBounds(sideLeft, top, side->GetWidth(), side->GetHeight());
        top += side->GetHeight();
    }
    CountersPanel->SetBounds(sideLeft, top, CountersPanel->GetWidth(), CountersPanel->GetHeight());

    const int32_t barTop = mapTop + mapH + m / 2;
    ProgressBar->SetBounds(m, barTop, std::max(w - 2 * m, 1), barH);
    const int32_t buttonTop = barTop + barH + m / 2;
    CancelButton->SetBounds(w - m - CancelButton->GetWidth(), buttonTop, CancelButton->GetWidth(), buttonH);
    SkipButton->SetBounds(CancelButton->GetLeft() - m / 2 - SkipButton->GetWidth(), buttonTop, SkipButton->GetWidth(),
                          buttonH);
    TimeLeftLabel->SetLeft(m);
    TimeLeftLabel->SetTop(buttonTop);
}

}  // namespace diskmere
