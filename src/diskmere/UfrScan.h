// The scan page: while the session worker scans the chosen device, the
// device as a map of cells coloured by what the scan finds, the counters of
// found structures, a bar with the remaining time, Cancel, and Skip for the
// free-space pass of a quick scan. It has a face for the quick scan of a
// live file system and one for the whole-device scan.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "controls/TWAreaSelector.h"
#include "controls/TwButton.h"
#include "diskmere/QnDriveMap.h"
#include "diskmere/UfrBaseFrame.h"
#include "diskmere/UfrProgress.h"
#include "session/QnClient.h"
#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"

namespace diskmere {

// What the page asks of the session, besides the progress page's lock,
// cancel and skip.
class TScanClient : public TProgressClient {
public:
    using TDriveMapCallback = std::function<void(uint8_t Kind, const TRunList& Runs)>;
    virtual int32_t ClientType() = 0;
    virtual TQnClientScanCase GetLastScanType() = 0;
    virtual int32_t GetScanCounter(uint8_t Index) = 0;
    virtual int32_t GetAdapterScanCounter(int32_t AdapterId, int32_t Index) = 0;
    // The friendly name and the size in sectors of the selected drive; false
    // when the session has no such drive.
    virtual bool GetSelectedDrive(std::string& Name, int64_t& Sectors) = 0;
    // The worker's drive-map cells go to Callback; an empty one stops them.
    virtual void SetDriveMapCallback(TDriveMapCallback Callback) = 0;
};

// ---- the findings of one whole-device scan event ----

// Findings of one map category since the last event.
struct TScanFinding {
    uint8_t Category;
    int64_t Count;
};

// At most this many entries stand for the sectors of one event.
constexpr int64_t MaxScanFindingEntries = int64_t(1) << 20;

// One entry per Step sectors from the last position: a map category, or -1
// where nothing was found.
struct TScanFindings {
    std::vector<int8_t> Entries;
    int64_t Step = 1;
};

// The findings of an event that covered Sectors sectors (> 0), written in
// the order given (as many as there are entries) and spread over the range:
// the first stays at the first entry, the others move towards the end.
TScanFindings SpreadScanFindings(int64_t Sectors, std::span<const TScanFinding> Findings);

// Marks the findings from LastPosition on and moves the scanned position
// over the empty entries, up to Position after trailing ones. TMap has
// MarkSector(Code, Sector) and SetScannedPosition(Sector).
template <class TMap>
void WalkScanFindings(const TScanFindings& Findings, int64_t LastPosition, int64_t Position, TMap& Map) {
    int64_t empty = 0;
    for (size_t i = 0; i < Findings.Entries.size(); ++i) {
        const int8_t entry = Findings.Entries[i];
        if (entry < 0) {
            ++empty;
            continue;
        }
        const int64_t sector = LastPosition + static_cast<int64_t>(i) * Findings.Step;
        if (empty > 0) {
            Map.SetScannedPosition(sector - 1);
            empty = 0;
        }
        Map.MarkSector(static_cast<uint8_t>(entry), sector);
    }
    if (empty > 0) Map.SetScannedPosition(Position);
}

class TfrScan : public TfrBaseFrame {
public:
    explicit TfrScan(TComponent* AOwner);
    ~TfrScan() override;

    TLabel* TopLabel;
    TLabel* DataFoundLabel;
    TPanel* DriveMapPanel;
    TQnDriveMap* QnDriveMap;
    TPanel* LegendPanel;
    TImage* Image1;
    TLabel* Label17;  // "Files data."
    TImage* Image8;
    TLabel* Label18;
    TPanel* CountersPanel;
    std::array<TLabel*, 8> Captions;  // of Label8 .. Label13, Label16, Label14
    TLabel* Label8;
    TLabel* Label9;
    TLabel* Label10;
    TLabel* Label11;
    TLabel* Label12;
    TLabel* Label13;
    TLabel* Label16;
    TLabel* Label14;
    TImage* Image2;
    TImage* Image3;
    TImage* Image4;
    TImage* Image5;
    TImage* Image6;
    TImage* Image7;
    TPanel* pnlMac;
    std::array<TLabel*, 3> MacCaptions;
    TLabel* lblHFSPM;
    TLabel* lblHFSMDBVH;
    TLabel* lblHFSBTree;
    TTwAreaSelector* ProgressBar;
    TLabel* TimeLeftLabel;
    TTwButton* CancelButton;
    TTwButton* SkipButton;

    // Binds the page to the session (after the page is shown) and readies
    // the map for the selected drive. The client must outlive the page.
    void AttachClient(TQnClient* Client);
    void AttachClient(TScanClient* Client);
    // Every progress report of the session while the page is shown.
    void UpdateProgress(int32_t Step, const std::string& Comment, int64_t Max, int64_t Position);
    // The worker's drive-map cells.
    void DriveMapCells(uint8_t Kind, const TRunList& Runs);
    void Release() override;

    void CancelButtonClick(TComponent* Sender);
    void SkipButtonClick(TComponent* Sender);
    void QnDriveMapMouseMove(TComponent* Sender, uint32_t Shift, int32_t X, int32_t Y);
    void ProgressBarMouseMove(TComponent* Sender, uint32_t Shift, int32_t X, int32_t Y);
    void FrameResize(TComponent* Sender);

    const std::string& GetDeviceName() const { return FDeviceName; }
    int64_t GetDeviceSize() const { return FDeviceSize; }
    int64_t GetLastPosition() const { return FLastPosition; }

private:
    void UpdateQuickScan(int32_t Step, const std::string& Comment, int64_t Position);
    void UpdateDiskScan(int64_t Position);
    void ShowDiskScanTotal();
    void ShowProgress(int64_t Max, int64_t Position);
    void SetTopText(const char* Format);
    int32_t Counter(uint8_t Index) { return FClient->GetScanCounter(Index); }
    int32_t HFSCounter(int32_t Index);

    TScanClient* FClient = nullptr;
    std::unique_ptr<TScanClient> FOwnClient;  // over a TQnClient
    uint32_t FStartTick = 0;
    uint32_t FLastRedraw = 0;
    std::string FDeviceName;
    int64_t FDeviceSize = 0;
    // The whole-device scan so far.
    int64_t FLastPosition = 0;
    std::array<int32_t, 7> FLast{};  // C0, C1, C2, C3, C7, C6, C10
    std::array<int32_t, 5> FHFSTotals{};
    // The worker's callback reaches the page only while it lives.
    std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};

}  // namespace diskmere
