// The map of a disk being scanned: a grid of small cells, each standing for
// a run of sectors, that turn EmptyColor once the scan has passed them and
// take the colour of the finding category with the most findings inside.
// Findings are counted per map cell, whose number depends only on the screen
// and the disk size; the control shows them on the screen cells that fit its
// client area, painted into a back bitmap.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/ntfs/QnNTfsRunList.h"
#include "ui/Controls.h"
#include "ui/Graphics.h"

using TCellDimension = int32_t;  // 2..100

// One finding category: the caller's code, its colour and one count per map
// cell (plus one spare).
struct TCategories {
    uint8_t Code = 0;
    TColor Color = clBlack;
    std::vector<uint32_t> Counters;
};

// The scan page's look of the map.
namespace qndrivemap {
constexpr TColor RGBColor(int R, int G, int B) { return static_cast<TColor>(R | (G << 8) | (B << 16)); }
constexpr TColor ScanEmptyColor = RGBColor(208, 207, 214);
constexpr TColor ScanBackground = RGBColor(250, 250, 251);
constexpr TCellDimension ScanCellWidth = 3;
constexpr TCellDimension ScanCellHeight = 3;
struct TScanCategory {
    uint8_t Code;
    TColor Color;
};
constexpr std::array<TScanCategory, 5> ScanCategories{{{1, RGBColor(25, 107, 159)},
                                                       {2, RGBColor(218, 37, 51)},
                                                       {3, RGBColor(66, 160, 255)},
                                                       {4, RGBColor(255, 158, 0)},
                                                       {5, RGBColor(0, 188, 0)}}};
// Registered as well for Mac sessions.
constexpr std::array<TScanCategory, 3> ScanMacCategories{
    {{6, RGBColor(61, 60, 0)}, {7, RGBColor(170, 0, 207)}, {8, RGBColor(120, 0, 11)}}};
}  // namespace qndrivemap

class TQnDriveMap : public TGraphicControl {
public:
    explicit TQnDriveMap(TComponent* AOwner);
    ~TQnDriveMap() override;

    // Cell size in pixels (2..100); rows are CellHeight + 1 apart. Ignored
    // while locked; used from the next layout on.
    TCellDimension GetCellWidth() const { return FCellWidth; }
    void SetCellWidth(TCellDimension Value);
    TCellDimension GetCellHeight() const { return FCellHeight; }
    void SetCellHeight(TCellDimension Value);
    // Scanned cells without findings.
    TColor GetEmptyColor() const { return FEmptyColor; }
    void SetEmptyColor(TColor Value);

    // Marks are ignored afterwards; the categories stay.
    void Stop();
    // Unlocks and drops the categories.
    void Clear();
    // Ignored while locked.
    void AddCategory(uint8_t Code, TColor Color);
    // Sizes the map for a disk of Size sectors (at least 1) and locks the
    // categories; ignored while started.
    void Start(int64_t Size);

    // While an update is open, painting does not invalidate the control;
    // the outermost EndUpdate invalidates once.
    void BeginUpdate();
    void EndUpdate();

    // One finding at a sector; repaints what changes. Codes without a
    // category and sectors outside the disk are ignored.
    void MarkSector(uint8_t Code, int64_t Sector);
    // Count sectors from Start found for a category; nothing is painted
    // (Redraw after a batch). A range not wholly inside the disk is ignored.
    void MarkRange(uint8_t Code, int64_t Start, int64_t Count);
    // MarkRange for every run, as sectors Base + (first shl Shift), count shl
    // Shift, worked out in 64 bits.
    void MarkRuns(uint8_t Code, uint32_t Base, int32_t Shift, const TRunList& Runs);
    // The scan has reached Sector; it only moves forward.
    void SetScannedPosition(int64_t Sector);
    // Paints the whole back bitmap again from the counters.
    void Redraw();
    // The sector under a pixel; -1 before Start and outside the drawn grid.
    int64_t SectorAtPoint(int32_t X, int32_t Y) const;

    // The state, for the page and for tests.
    bool GetStarted() const { return FStarted; }
    bool GetLocked() const { return FLocked; }
    int32_t GetCellsCount() const { return FCellsCount; }
    int64_t GetPaddedSize() const { return FPaddedSize; }
    int64_t GetSectorsPerCell() const { return FSectorsPerCell; }
    int32_t GetColumns() const { return FColumns; }
    int32_t GetVisibleCells() const { return FVisibleCells; }
    int64_t GetScannedPosition() const { return FScannedPosition; }
    int32_t GetScannedCell() const { return FScannedCell; }
    int32_t GetScannedScreenCell() const { return FScannedScreenCell; }
    const std::vector<TCategories>& GetCategories() const { return FCategories; }
    const TBitmap& GetBuffer() const { return *FBuffer; }
    // The colour screen cell S shows and the winning code (255: none).
    TColor ScreenCellColor(int32_t S, uint8_t& Code) const;
    // Where screen cell S lies in the client area.
    TRect ScreenCellRect(int32_t S) const;

    void Paint() override;

protected:
    void Resize() override;

private:
    void UpdateLayout();
    void PaintScreenCell(int32_t S, TColor Color);
    void FillBuffer(const TRect& Rect, TColor Color);
    void Changed();
    TCategories* CategoryOf(uint8_t Code);
    // Map cells of a sector, of a screen cell, and screen cells of a map cell.
    int32_t CellOfSector(int64_t Sector) const;
    int32_t ScreenOfSector(int64_t Sector) const;
    void MapCellsOfScreen(int32_t S, int32_t& First, int32_t& Last) const;
    void ScreenCellsOfMap(int32_t C, int32_t& First, int32_t& Last) const;
    int32_t ClampCell(int64_t C) const;

    std::unique_ptr<TBitmap> FBuffer;
    TCellDimension FCellWidth = 2, FCellHeight = 2;
    TColor FEmptyColor = 0xFF0000;  // blue
    bool FStarted = false;
    bool FLocked = false;
    std::vector<TCategories> FCategories;
    std::array<uint8_t, 256> FCategoryIndex{};  // position + 1; 0: no category
    int32_t FCellsCount = 0;
    int64_t FPaddedSize = 0;
    int64_t FSectorsPerCell = 0;  // 64 bits: no overflow for any disk size
    double FCellsPerSector = 0;
    int32_t FColumns = 0;
    int32_t FVisibleCells = 0;
    double FScreenPerCell = 0;
    double FScreenPerSector = 0;
    int64_t FScannedPosition = -1;
    int32_t FScannedCell = -1;
    int32_t FScannedScreenCell = -1;
    int32_t FUpdateCount = 0;
    uint8_t FLastCode = 255;
    int32_t FLastCell = -1;
};
