/*
 * Counts findings per map cell, a run of sectors fixed by Start, and shows them on a grid of
 * screen cells that follows the control's size. Categories come first, then Start sizes their
 * counters, and a further Start needs Stop before it. MarkSector counts and repaints at once,
 * while MarkRange and MarkRuns just count and leave the picture to Redraw. Several methods have
 * two branches: with more map cells than screen cells, a screen cell sums several map cells;
 * otherwise a map cell spreads over one or more screen cells. Colours come from the counters and
 * the scanned position, so the bitmap can be rebuilt after a resize.
 */
#include "diskmere/QnDriveMap.h"

#include <algorithm>
#include <limits>

#include "ui/Forms.h"

namespace {

using int128 = __int128;

// Start tries these divisors in rising order; its loop bound of 59 is the last index and must
// follow the length of this table.
constexpr uint32_t kPrimes[60] = {2,   3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,
                                  53,  59,  61,  67,  71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113,
                                  127, 131, 137, 139, 149, 151, 157, 163, 167, 173, 179, 181, 191, 193, 197,
                                  199, 211, 223, 227, 229, 233, 239, 241, 251, 257, 263, 269, 271, 277, 281};

// A >= 0, B > 0; products of cell numbers fit 64 bits, whose division is
// far cheaper than a 128-bit one.
int64_t FloorDiv(int128 A, int128 B) {
    constexpr int128 limit = std::numeric_limits<int64_t>::max() / 2;
    if (A <= limit && B <= limit) return static_cast<int64_t>(A) / static_cast<int64_t>(B);
    return static_cast<int64_t>(A / B);
}
// Adding B - 1 first rounds up: 10 / 4 becomes 13 / 4 = 3, while 8 / 4 becomes 11 / 4 = 2.
int64_t CeilDiv(int128 A, int128 B) { return FloorDiv(A + B - 1, B); }

// Sums in 64 bits and stops at the largest 32-bit value, so a very full cell keeps a high count
// instead of wrapping to a small one.
void AddCount(uint32_t& Counter, uint64_t Count) {
    const uint64_t sum = Counter + Count;
    Counter = static_cast<uint32_t>(std::min<uint64_t>(sum, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

TQnDriveMap::TQnDriveMap(TComponent* AOwner)
    : TGraphicControl(AOwner), FBuffer(std::make_unique<TBitmap>(0, 0, pf32bit)) {}

TQnDriveMap::~TQnDriveMap() = default;

// ---- properties and state ---------------------------------------------------

void TQnDriveMap::SetCellWidth(TCellDimension Value) {
    // Start derives the number of map cells from the cell size, so the size stays fixed until
    // Clear unlocks it.
    if (!FLocked) FCellWidth = std::clamp(Value, 2, 100);
}

void TQnDriveMap::SetCellHeight(TCellDimension Value) {
    if (!FLocked) FCellHeight = std::clamp(Value, 2, 100);
}

void TQnDriveMap::SetEmptyColor(TColor Value) {
    FEmptyColor = Value;
    Redraw();
}

// The lock, the counters and the scanned position stay, so Redraw can still show the finished map.
void TQnDriveMap::Stop() { FStarted = false; }

// FStarted is not touched: a Start after Clear is ignored unless Stop has run too. With the lock
// gone, Redraw paints the background alone.
void TQnDriveMap::Clear() {
    FLocked = false;
    FCategories.clear();
    FCategoryIndex.fill(0);
    FLastCell = -1;
    Redraw();
}

void TQnDriveMap::AddCategory(uint8_t Code, TColor Color) {
    // The limit is 255 because the index stores position + 1 in one byte and keeps 0 for no
    // category.
    if (FLocked || FCategories.size() >= 255) return;
    FCategories.push_back({Code, Color, {}});
    // The first category gets 1, the second 2. A code added twice points to its later entry, and
    // the earlier one gets no more counts.
    FCategoryIndex[Code] = static_cast<uint8_t>(FCategories.size());
}

// The pointer leads into FCategories and holds until that vector changes.
TCategories* TQnDriveMap::CategoryOf(uint8_t Code) {
    const uint8_t position = FCategoryIndex[Code];
    return position == 0 ? nullptr : &FCategories[position - 1];
}

void TQnDriveMap::Start(int64_t Size) {
    if (FStarted) return;
    if (Size <= 0) Size = 1;
    // A quarter of the cells the whole screen would hold; at least 2, so
    // that the halving below ends without a screen too.
    int64_t maxCells = static_cast<int64_t>(Screen()->GetWidth() / FCellWidth) *
                       (Screen()->GetHeight() / (FCellHeight + 1)) / 4;
    maxCells = std::max<int64_t>(maxCells, 2);
    int64_t n = Size, spc = 1;
    // From here on n * spc == FPaddedSize must hold after each step: dividing n by a factor
    // multiplies spc by the same factor.
    FPaddedSize = Size;
    // Small prime factors first, so that the padding stays small.
    for (int i = 0; i <= 59 && n > maxCells;) {
        if (n != 0 && n % kPrimes[i] == 0) {
            n /= kPrimes[i];
            spc *= kPrimes[i];
        } else {
            ++i;
        }
    }
    // Factors alone may not bring n below maxCells. An odd n is then rounded up by one cell, which
    // pads the size by spc sectors, and halved. With Size 1000003, a prime, and maxCells 43200
    // this ends at n = 31251 and spc = 32, so FPaddedSize is 1000032.
    if (n >= maxCells) {
        do {
            if (n % 2 == 0) {
                n /= 2;
                spc *= 2;
            } else {
                ++n;
                FPaddedSize += spc;
            }
        } while (n >= maxCells);
    }
    FCellsCount = static_cast<int32_t>(n);
    FSectorsPerCell = spc;
    FCellsPerSector = static_cast<double>(n) / static_cast<double>(FPaddedSize);
    // Categories outlive Stop, so this also wipes the counts of an earlier scan.
    for (TCategories& c : FCategories) c.Counters.assign(static_cast<size_t>(n) + 1, 0);
    FStarted = true;
    FLocked = true;
    // Reset before UpdateLayout, which would otherwise place the old scan position on the new
    // grid.
    FScannedPosition = -1;
    FScannedCell = -1;
    FScannedScreenCell = -1;
    UpdateLayout();
}

void TQnDriveMap::BeginUpdate() { ++FUpdateCount; }

void TQnDriveMap::EndUpdate() {
    // An EndUpdate without its BeginUpdate is ignored, so the counter cannot go below zero.
    if (FUpdateCount == 0) return;
    if (--FUpdateCount == 0) Invalidate();
}

void TQnDriveMap::Changed() {
    if (FUpdateCount == 0) Invalidate();
}

// ---- the two grids ----------------------------------------------------------

int32_t TQnDriveMap::ClampCell(int64_t C) const {
    // std::clamp needs a lower bound not above the upper one, so a map without cells gives the
    // range 0 to 0.
    return static_cast<int32_t>(std::clamp<int64_t>(C, 0, std::max(FCellsCount - 1, 0)));
}

// FSectorsPerCell is 0 until the first Start, so callers check FStarted or FLocked before they
// come here.
int32_t TQnDriveMap::CellOfSector(int64_t Sector) const { return ClampCell(Sector / FSectorsPerCell); }

int32_t TQnDriveMap::ScreenOfSector(int64_t Sector) const {
    const int64_t s = FloorDiv(static_cast<int128>(Sector) * FVisibleCells, FPaddedSize);
    // A scan that has reached FPaddedSize itself would give FVisibleCells, one past the last cell.
    return static_cast<int32_t>(std::min<int64_t>(s, FVisibleCells - 1));
}

// The range is the exact inverse of the floor mapping MarkSector uses. With 10 map cells on 4
// screen cells, S = 1 gives CeilDiv(10, 4) = 3 to CeilDiv(20, 4) - 1 = 4, and map cells 3 and 4
// both floor to screen cell 1.
void TQnDriveMap::MapCellsOfScreen(int32_t S, int32_t& First, int32_t& Last) const {
    if (FVisibleCells >= FCellsCount) {
        First = Last = ClampCell(FloorDiv(static_cast<int128>(S) * FCellsCount, FVisibleCells));
    } else {
        First = ClampCell(CeilDiv(static_cast<int128>(S) * FCellsCount, FVisibleCells));
        Last = ClampCell(CeilDiv(static_cast<int128>(S + 1) * FCellsCount, FVisibleCells) - 1);
    }
}

// Used when map cells are fewer than screen cells. With 4 map cells on 10 screen cells, C = 1
// gives 3 to 4, and MapCellsOfScreen leads from both of them back to map cell 1.
void TQnDriveMap::ScreenCellsOfMap(int32_t C, int32_t& First, int32_t& Last) const {
    First = static_cast<int32_t>(CeilDiv(static_cast<int128>(C) * FVisibleCells, FCellsCount));
    Last = static_cast<int32_t>(
        std::min<int64_t>(CeilDiv(static_cast<int128>(C + 1) * FVisibleCells, FCellsCount) - 1, FVisibleCells - 1));
}

TRect TQnDriveMap::ScreenCellRect(int32_t S) const {
    if (FColumns <= 0) return {};
    // The extra pixel per row leaves a line of background between rows. With 3 x 3 cells and 100
    // columns, S = 205 lies at x = 15, y = 8.
    const int32_t x = (S % FColumns) * FCellWidth, y = (S / FColumns) * (FCellHeight + 1);
    return {x, y, x + FCellWidth, y + FCellHeight};
}

// Adds up each category over the map cells behind S and takes the largest sum. On a tie the
// category added first wins, because a later one must be strictly larger. Without findings the
// colour tells whether the scan has passed the cell.
TColor TQnDriveMap::ScreenCellColor(int32_t S, uint8_t& Code) const {
    Code = 255;
    TColor color = S > FScannedScreenCell ? GetColor() : FEmptyColor;
    if (FCellsCount <= 0) return color;
    int32_t first = 0, last = 0;
    MapCellsOfScreen(S, first, last);
    uint64_t best = 0;
    for (const TCategories& c : FCategories) {
        // Skips a category whose counters Start has not sized yet.
        if (c.Counters.size() <= static_cast<size_t>(last)) continue;
        uint64_t sum = 0;
        for (int32_t i = first; i <= last; ++i) sum += c.Counters[i];
        if (sum > best) {
            best = sum;
            color = c.Color;
            Code = c.Code;
        }
    }
    return color;
}

// Derives the screen grid from the client size and carries the scan position over to it. Map cells
// and their counters stay, so a resize loses no findings.
void TQnDriveMap::UpdateLayout() {
    FColumns = GetClientWidth() / FCellWidth;
    FVisibleCells = (GetClientHeight() / (FCellHeight + 1)) * FColumns;
    FLastCell = -1;  // the cell painted last belongs to the old grid
    if (!FLocked || FCellsCount <= 0) return;
    FScreenPerCell = static_cast<double>(FVisibleCells) / FCellsCount;
    FScreenPerSector = static_cast<double>(FVisibleCells) / static_cast<double>(FPaddedSize);
    if (FScannedPosition > 0 && FVisibleCells > 0) {
        if (FCellsCount < FVisibleCells) {
            const int32_t s = ScreenOfSector(FScannedPosition);
            FScannedCell = ClampCell(FloorDiv(static_cast<int128>(s) * FCellsCount, FVisibleCells));
            // The last screen cell of that map cell, so that its whole stretch counts as scanned,
            // as in SetScannedPosition.
            FScannedScreenCell = static_cast<int32_t>(
                CeilDiv(static_cast<int128>(FScannedCell + 1) * FVisibleCells, FCellsCount) - 1);
        } else {
            FScannedCell = CellOfSector(FScannedPosition);
            FScannedScreenCell = static_cast<int32_t>(FloorDiv(static_cast<int128>(FScannedCell) * FVisibleCells, FCellsCount));
        }
    }
}

// ---- painting ---------------------------------------------------------------

void TQnDriveMap::FillBuffer(const TRect& Rect, TColor Color) {
    const int32_t left = std::max(Rect.Left, 0), top = std::max(Rect.Top, 0);
    const int32_t right = std::min(Rect.Right, FBuffer->GetWidth()), bottom = std::min(Rect.Bottom, FBuffer->GetHeight());
    // Leaves before ScanLine is asked for a row outside the bitmap, which also covers the 0 x 0
    // bitmap before the first Resize.
    if (left >= right || top >= bottom) return;
    // Red is the low byte here but the third byte of a pixel, so the two ends swap: 0xD6CFD0
    // becomes 0xFFD0CFD6.
    const uint32_t bgr = ColorToRGB(Color);
    // Bytes B, G, R, A of a 32-bit pixel, read as one little-endian word.
    const uint32_t pixel = 0xFF000000u | ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
    // 32-bit rows lie back to back, 4 bytes a pixel.
    const size_t stride = static_cast<size_t>(FBuffer->GetWidth());
    uint32_t* row = reinterpret_cast<uint32_t*>(FBuffer->ScanLine(top));
    for (int32_t y = top; y < bottom; ++y, row += stride) std::fill(row + left, row + right, pixel);
}

void TQnDriveMap::PaintScreenCell(int32_t S, TColor Color) {
    FillBuffer(ScreenCellRect(S), Color);
    Changed();
}

void TQnDriveMap::Redraw() {
    FillBuffer({0, 0, FBuffer->GetWidth(), FBuffer->GetHeight()}, GetColor());
    if (FLocked && FColumns > 0) {
        uint8_t code = 0;
        // Neighbours of one colour are filled as a single run. Runs end with their row, since a
        // taller rectangle would cover the background line between rows.
        for (int32_t rowStart = 0; rowStart < FVisibleCells; rowStart += FColumns) {
            const int32_t rowEnd = std::min(rowStart + FColumns, FVisibleCells);
            int32_t runStart = rowStart;
            TColor runColor = ScreenCellColor(rowStart, code);
            // The loop goes one step past the row, where no colour is read, to flush the last run.
            for (int32_t s = rowStart + 1; s <= rowEnd; ++s) {
                const TColor color = s < rowEnd ? ScreenCellColor(s, code) : runColor;
                if (s < rowEnd && color == runColor) continue;
                const TRect a = ScreenCellRect(runStart), b = ScreenCellRect(s - 1);
                FillBuffer({a.Left, a.Top, b.Right, b.Bottom}, runColor);
                runStart = s;
                runColor = color;
            }
        }
    }
    Changed();
}

void TQnDriveMap::Paint() { GetCanvas()->Draw(0, 0, FBuffer.get()); }

void TQnDriveMap::Resize() {
    TGraphicControl::Resize();
    // The new grid must be known before Redraw, which rebuilds the resized bitmap from the
    // counters.
    UpdateLayout();
    FBuffer->SetSize(0, 0);
    FBuffer->SetSize(GetClientWidth(), GetClientHeight());
    Redraw();
}

// ---- marks ------------------------------------------------------------------

void TQnDriveMap::MarkSector(uint8_t Code, int64_t Sector) {
    if (!FStarted || Sector < 0 || Sector >= FPaddedSize) return;
    TCategories* category = CategoryOf(Code);
    if (!category) return;
    // FLastCell holds a screen cell in this branch and a map cell in the other. UpdateLayout
    // resets it, so a number from one kind of grid is not compared with the other.
    if (FCellsCount >= FVisibleCells) {
        const int32_t c = CellOfSector(Sector);
        if (FVisibleCells <= 0) {
            AddCount(category->Counters[c], 1);
            return;
        }
        const int32_t s = static_cast<int32_t>(FloorDiv(static_cast<int128>(c) * FVisibleCells, FCellsCount));
        // FLastCode is the winning code of the cell marked last, not the code passed in. One more
        // finding for the winner leaves the colour as it is, so the painting work is skipped.
        if (s == FLastCell && Code == FLastCode) {
            AddCount(category->Counters[c], 1);  // the winner cannot change
            return;
        }
        const TRect r = ScreenCellRect(s);
        // Stays outside the 24-bit colour range when the cell lies off the bitmap, so it matches
        // no plain colour.
        uint32_t old = 0xFFFFFFFF;
        if (r.Left < FBuffer->GetWidth() && r.Top < FBuffer->GetHeight()) {
            const uint32_t p = reinterpret_cast<const uint32_t*>(FBuffer->ScanLine(r.Top))[r.Left];
            old = ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);  // back to BGR
        }
        AddCount(category->Counters[c], 1);
        const TColor color = ScreenCellColor(s, FLastCode);
        if (ColorToRGB(color) != old || s != FLastCell) PaintScreenCell(s, color);
        FLastCell = s;
    } else {
        // The finding counts for the map cell that holds the sector (going
        // through the screen cell would credit a neighbour near a boundary).
        const int32_t c = CellOfSector(Sector);
        int32_t first = 0, last = 0;
        ScreenCellsOfMap(c, first, last);
        // The screen cells first to last show the same map cell, so the colour of the first stands
        // for them all.
        const int32_t s = first;
        if (c == FLastCell && Code == FLastCode) {
            AddCount(category->Counters[c], 1);
            return;
        }
        uint8_t oldCode = 0;
        const TColor old = ScreenCellColor(s, oldCode);
        AddCount(category->Counters[c], 1);
        const TColor color = ScreenCellColor(s, FLastCode);
        if (color != old) {
            for (int32_t r = first; r <= last; ++r) PaintScreenCell(r, color);
        }
        FLastCell = c;
    }
}

void TQnDriveMap::MarkRange(uint8_t Code, int64_t Start, int64_t Count) {
    // Comparing Count with FPaddedSize - Start avoids the sum Start + Count, which could overflow
    // for large arguments.
    if (!FStarted || Start < 0 || Start >= FPaddedSize || Count <= 0 || Count > FPaddedSize - Start) return;
    TCategories* category = CategoryOf(Code);
    if (!category) return;
    const int64_t spc = FSectorsPerCell;
    const int32_t first = CellOfSector(Start);
    const int32_t last = CellOfSector(Start + Count - 1);
    if (first == last) {
        AddCount(category->Counters[first], static_cast<uint64_t>(Count));
    } else {
        // Splits the range into a head, whole cells and a tail. With 32 sectors per cell, Start 40
        // and Count 100, cell 1 gets 24, cells 2 and 3 get 32 each and cell 4 gets the remaining
        // 12.
        const int64_t head = (static_cast<int64_t>(first) + 1) * spc - Start;
        AddCount(category->Counters[first], static_cast<uint64_t>(head));
        for (int32_t c = first + 1; c < last; ++c) AddCount(category->Counters[c], static_cast<uint64_t>(spc));
        AddCount(category->Counters[last], static_cast<uint64_t>(Count - head - (static_cast<int64_t>(last) - first - 1) * spc));
    }
    // The counts may have changed the winner, so the shortcut in MarkSector must not rely on its
    // remembered cell.
    FLastCell = -1;
}

void TQnDriveMap::MarkRuns(uint8_t Code, uint32_t Base, int32_t Shift, const TRunList& Runs) {
    if (Shift < 0 || Shift > 31) return;  // no shift of a cluster number means that
    for (const TRunListRecord& run : Runs) {
        // With Base 63 and Shift 3, cluster 10 starts at sector 63 + 80 = 143. A start of 2^63 or
        // more turns negative in the cast below, and MarkRange drops it.
        const uint64_t start = static_cast<uint64_t>(Base) + (static_cast<uint64_t>(run.LCN) << Shift);
        const uint64_t count = static_cast<uint64_t>(run.Size) << Shift;
        MarkRange(Code, static_cast<int64_t>(start), static_cast<int64_t>(count));
    }
}

// Turns the cells between the old and the new position to the empty colour, including those
// skipped since the last call. Cells with findings keep their category's colour. Sector may equal
// FPaddedSize, which means the end of the disk.
void TQnDriveMap::SetScannedPosition(int64_t Sector) {
    if (!FStarted || FVisibleCells <= 0 || Sector > FPaddedSize) return;
    if (Sector < 0) return;
    FScannedPosition = std::max(FScannedPosition, Sector);
    uint8_t code = 0;
    if (FVisibleCells <= FCellsCount) {
        const int32_t c = CellOfSector(Sector);
        if (c <= FScannedCell) return;
        const int32_t s = static_cast<int32_t>(FloorDiv(static_cast<int128>(c) * FVisibleCells, FCellsCount));
        if (s <= FScannedScreenCell) return;
        const int32_t from = FScannedScreenCell + 1;
        // Moved before the loop because ScreenCellColor compares against it; with the old value
        // these cells would still come out as not scanned.
        FScannedScreenCell = s;
        FScannedCell = c;
        for (int32_t r = from; r <= s; ++r)
            if (ScreenCellColor(r, code) == FEmptyColor) PaintScreenCell(r, FEmptyColor);
    } else {
        const int32_t s = ScreenOfSector(Sector);
        if (s <= FScannedScreenCell) return;
        const int32_t c = ClampCell(FloorDiv(static_cast<int128>(s) * FCellsCount, FVisibleCells));
        if (c <= FScannedCell) return;
        const int32_t from = FScannedScreenCell + 1;
        FScannedCell = c;
        int32_t first = 0, last = 0;
        ScreenCellsOfMap(c, first, last);
        // With 4 map cells on 10 screen cells, reaching screen cell 3 means map cell 1, so screen
        // cells 3 and 4 turn together.
        FScannedScreenCell = last;
        for (int32_t r = from; r <= last; ++r)
            if (ScreenCellColor(r, code) == FEmptyColor) PaintScreenCell(r, FEmptyColor);
    }
}

int64_t TQnDriveMap::SectorAtPoint(int32_t X, int32_t Y) const {
    if (!FStarted || FCellWidth == 0 || FCellHeight == 0 || FPaddedSize <= 0) return -1;
    const int32_t rows = GetClientHeight() / (FCellHeight + 1);
    const int64_t cells = static_cast<int64_t>(rows) * FColumns;
    // Only points on the drawn grid name a sector, and none past the disk.
    if (cells <= 0 || X < 0 || Y < 0 || X >= FColumns * FCellWidth || Y >= rows * (FCellHeight + 1)) return -1;
    // The line under a row counts as part of that row. With 40 cells and 1000 sectors, index 3
    // gives sector 1000 * 3 / 40 = 75.
    const int64_t index = X / FCellWidth + static_cast<int64_t>(Y / (FCellHeight + 1)) * FColumns;
    return std::min(FloorDiv(static_cast<int128>(FPaddedSize) * index, cells), FPaddedSize - 1);
}
