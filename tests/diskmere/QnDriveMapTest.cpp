// The drive map: its geometry for a screen size set by the test, the cells
// it shows on a grabbed form in both grid relations, range counting, a
// resize, the update batches, a partition table made by sfdisk, and the
// sector under a point.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "../ui/UITestSupport.h"
#include "diskmere/QnDriveMap.h"
#include "support/TestSupport.h"
#include "ui/Grab.h"

namespace {

using namespace qndrivemap;

constexpr TColor kCat1 = RGBColor(25, 107, 159);
constexpr TColor kCat2 = RGBColor(218, 37, 51);
constexpr TColor kCat5 = RGBColor(0, 188, 0);

// A form that counts the paint requests reaching it.
class TCountingForm : public TForm {
public:
    using TForm::TForm;
    void Invalidate() override {
        ++Requests;
        TForm::Invalidate();
    }
    int Requests = 0;
};

class DriveMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        qntest::Settle();
        Form = std::make_unique<TCountingForm>(nullptr);
        Form->SetBounds(0, 0, 320, 240);
        Form->SetColor(clWhite);
        Map = new TQnDriveMap(Form.get());
        Map->SetParent(Form.get());
        Form->Show();
        qntest::Settle();
    }
    void TearDown() override {
        Form.reset();
        Screen()->SetSize(0, 0);
        qntest::Settle();
    }
    // Sets the screen so that MaxCells = (W div CellWidth) x (H div (CellHeight + 1)) div 4.
    void Prepare(TQnDriveMap* M, int32_t ScreenW, int32_t ScreenH, int32_t Cell, int32_t W, int32_t H) {
        Screen()->SetSize(ScreenW, ScreenH);
        M->Stop();
        M->Clear();
        M->SetCellWidth(Cell);
        M->SetCellHeight(Cell);
        M->SetColor(ScanBackground);
        M->SetEmptyColor(ScanEmptyColor);
        M->SetBounds(0, 0, W, H);
        M->AddCategory(1, kCat1);
        M->AddCategory(2, kCat2);
        M->AddCategory(5, kCat5);
    }
    // The colour on the grabbed form at the middle of screen cell S, as a TColor.
    TColor Shown(const TGrabbedImage& Picture, int32_t S) const {
        const TRect r = Map->ScreenCellRect(S);
        return Pixel(Picture, (r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    }
    static TColor Pixel(const TGrabbedImage& Picture, int32_t X, int32_t Y) {
        const uint32_t p = Picture.Pixel(X, Y);
        return static_cast<TColor>(((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF));
    }
    TGrabbedImage Grab() {
        Form->Repaint();
        return GrabControl(Form.get());
    }

    std::unique_ptr<TCountingForm> Form;
    TQnDriveMap* Map = nullptr;
};

TEST_F(DriveMapTest, StartGeometry) {
    struct TCase {
        const char* Name;
        int32_t ScreenW, ScreenH;  // cells 2 x 2: MaxCells = W/2 * H/3 / 4
        int64_t Size;
        int32_t Cells;
        int64_t SectorsPerCell, Padded;
    };
    const TCase cases[] = {
        {"1000 sectors, MaxCells 5000", 200, 600, 1000, 1000, 1, 1000},
        {"powers of two stop at N <= MaxCells", 200, 600, 1 << 20, 4096, 256, 1 << 20},
        {"2 and 3 as factors", 200, 600, 2 * 59049, 2187, 54, 2 * 59049},
        {"a large prime is padded", 200, 600, 2147483647, 4096, 524288, 2147483648LL},
        {"twice an odd MaxCells 1251", 8, 3753, 2502, 626, 4, 2504},
        {"size 0", 200, 600, 0, 1, 1, 1},
        {"size -5", 200, 600, -5, 1, 1, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Prepare(Map, c.ScreenW, c.ScreenH, 2, 40, 30);
        Map->Start(c.Size);
        EXPECT_EQ(Map->GetCellsCount(), c.Cells);
        EXPECT_EQ(Map->GetSectorsPerCell(), c.SectorsPerCell);
        EXPECT_EQ(Map->GetPaddedSize(), c.Padded);
        EXPECT_EQ(Map->GetPaddedSize(), int64_t{Map->GetCellsCount()} * Map->GetSectorsPerCell());
        EXPECT_GE(Map->GetPaddedSize(), std::max<int64_t>(c.Size, 1));
        for (const TCategories& cat : Map->GetCategories())
            EXPECT_EQ(cat.Counters.size(), static_cast<size_t>(c.Cells) + 1);
        EXPECT_EQ(Map->GetScannedCell(), -1);
    }
    // The prime and twice-odd cases end below MaxCells.
    Prepare(Map, 8, 3753, 2, 40, 30);
    Map->Start(2502);
    EXPECT_LT(Map->GetCellsCount(), 1251);

    // Start again without Stop: the first geometry stays; Stop lets it run.
    Prepare(Map, 200, 600, 2, 40, 30);
    Map->Start(1000);
    Map->Start(1 << 20);
    EXPECT_EQ(Map->GetCellsCount(), 1000);
    // Cell sizes and categories are fixed while locked, until Clear.
    Map->SetCellWidth(10);
    Map->AddCategory(9, clRed);
    EXPECT_EQ(Map->GetCellWidth(), 2);
    EXPECT_EQ(Map->GetCategories().size(), 3u);
    Map->Stop();
    Map->Start(1 << 20);
    EXPECT_EQ(Map->GetCellsCount(), 4096);
    Map->Stop();
    Map->Clear();
    Map->SetCellWidth(10);
    EXPECT_EQ(Map->GetCellWidth(), 10);
    EXPECT_TRUE(Map->GetCategories().empty());
}

TEST_F(DriveMapTest, CellsOnAGrabbedFormInBothGridRelations) {
    struct TCase {
        const char* Name;
        int32_t W, H;
        int64_t Size;
        int64_t Finding;              // sector of the code-1 finding
        std::vector<int32_t> Cells;   // screen cells it colours
        int64_t Scanned;              // the scanned position
        int32_t LastScanned;          // the last screen cell turned EmptyColor
        int64_t TieSector;            // code 2 then code 1 once each
        std::vector<int32_t> TieCells;
    };
    const TCase cases[] = {
        // 100 map cells on 10 x 2 screen cells: screen cell s shows map cells 5s .. 5s + 4.
        {"100 on 20", 30, 9, 100, 57, {11}, 80, 16, 25, {5}},
        // 20 map cells on 10 x 10 screen cells: map cell c spans screen cells 5c .. 5c + 4.
        {"20 on 100", 30, 40, 20, 7, {35, 36, 37, 38, 39}, 12, 64, 3, {15, 16, 17, 18, 19}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Prepare(Map, 300, 400, 3, c.W, c.H);  // MaxCells 2500
        Map->Start(c.Size);
        ASSERT_EQ(Map->GetCellsCount(), c.Size);
        Map->MarkSector(1, c.Finding);
        TGrabbedImage picture = Grab();
        for (int32_t s : c.Cells) EXPECT_EQ(Shown(picture, s), kCat1) << s;  // before the scan reaches it
        EXPECT_EQ(Shown(picture, 0), ScanBackground);

        Map->SetScannedPosition(c.Scanned);
        EXPECT_EQ(Map->GetScannedScreenCell(), c.LastScanned);
        picture = Grab();
        for (int32_t s = 0; s <= c.LastScanned; ++s) {
            const bool finding = std::find(c.Cells.begin(), c.Cells.end(), s) != c.Cells.end();
            EXPECT_EQ(Shown(picture, s), finding ? kCat1 : ScanEmptyColor) << s;
        }
        EXPECT_EQ(Shown(picture, c.LastScanned + 1), ScanBackground);
        // The 1-pixel gap below the first row keeps the background.
        EXPECT_EQ(Pixel(picture, 1, 3), ScanBackground);

        Map->SetScannedPosition(c.Scanned / 2);  // backwards: nothing
        EXPECT_EQ(Map->GetScannedScreenCell(), c.LastScanned);

        Map->MarkSector(2, c.TieSector);
        picture = Grab();
        for (int32_t s : c.TieCells) EXPECT_EQ(Shown(picture, s), kCat2) << s;
        Map->MarkSector(1, c.TieSector);
        picture = Grab();
        for (int32_t s : c.TieCells) EXPECT_EQ(Shown(picture, s), kCat1) << s;  // a tie: the first registered

        // Unregistered codes and sectors off the disk count nothing.
        Map->MarkSector(7, c.Finding + 1);
        Map->MarkSector(1, -1);
        Map->MarkSector(1, Map->GetPaddedSize());
        uint64_t total = 0;
        for (const TCategories& cat : Map->GetCategories())
            for (uint32_t n : cat.Counters) total += n;
        EXPECT_EQ(total, 3u);
    }
}

TEST_F(DriveMapTest, MarkRange) {
    Prepare(Map, 40, 60, 2, 20, 9);  // MaxCells 100; 1000 sectors: 25 cells of 40
    Map->Start(1000);
    ASSERT_EQ(Map->GetSectorsPerCell(), 40);
    const std::vector<uint32_t>& counts = Map->GetCategories()[0].Counters;
    Map->MarkRange(1, 10, 70);  // ends on the boundary of cell 2
    EXPECT_EQ(counts[0], 30u);
    EXPECT_EQ(counts[1], 40u);
    EXPECT_EQ(counts[2], 0u);
    Map->MarkRange(1, 85, 100);  // 85..184: cells 2, 3 and 4
    EXPECT_EQ(counts[2], 35u);
    EXPECT_EQ(counts[3], 40u);
    EXPECT_EQ(counts[4], 25u);
    Map->MarkRange(1, 205, 3);  // within one cell
    EXPECT_EQ(counts[5], 3u);
    const std::vector<uint32_t> before = counts;
    Map->MarkRange(1, 900, 101);  // one sector past the disk: all ignored
    Map->MarkRange(1, 300, 0);
    Map->MarkRange(1, -1, 10);
    Map->MarkRange(1, 1000, 1);
    Map->MarkRange(9, 0, 10);  // no such category
    EXPECT_EQ(counts, before);
    Map->MarkRange(1, 960, 40);  // the last cell exactly
    EXPECT_EQ(counts[24], 40u);

    // Runs in 64 bits: cluster numbers shifted past 32 bits are not wrapped.
    Map->Stop();
    Map->Clear();
    Map->AddCategory(5, kCat5);
    Map->Start(int64_t{1} << 33);
    const int64_t spc = Map->GetSectorsPerCell();
    Map->MarkRuns(5, 0, 3, {{0x40000000u, 16}});  // 0x40000000 shl 3 = 2^33: past the disk, not sector 0
    Map->MarkRuns(5, 8, 3, {{0x3FFFFFFFu, 1}});   // 8 + 2^33 - 8: past the disk too
    uint64_t total = 0;
    for (uint32_t n : Map->GetCategories()[0].Counters) total += n;
    EXPECT_EQ(total, 0u);
    Map->MarkRuns(5, 0, 3, {{0x3FFFFFFEu, 1}});  // sectors 2^33 - 16 .. - 9
    EXPECT_EQ(Map->GetCategories()[0].Counters[((int64_t{1} << 33) - 16) / spc], 8u);

    // After a batch, Redraw shows the winners.
    Prepare(Map, 40, 60, 2, 20, 9);
    Map->Start(1000);
    Map->MarkRange(5, 40, 80);  // map cells 1 and 2; screen cell s shows map cell s x 25 div 30
    Map->Redraw();
    const TGrabbedImage picture = Grab();
    EXPECT_EQ(Shown(picture, 1), ScanBackground);
    EXPECT_EQ(Shown(picture, 2), kCat5);
    EXPECT_EQ(Shown(picture, 3), kCat5);
    EXPECT_EQ(Shown(picture, 4), ScanBackground);
}

TEST_F(DriveMapTest, AResizeRedrawsFromTheCounters) {
    auto feed = [](TQnDriveMap* M) {
        std::mt19937 random(7);
        for (int i = 0; i < 200; ++i) M->MarkSector(static_cast<uint8_t>(i % 3 == 0 ? 2 : 1), random() % 5000);
        M->MarkRange(5, 3000, 700);
        M->SetScannedPosition(2345);
        M->Redraw();
    };
    for (auto [w, h] : {std::pair{30, 9}, std::pair{150, 120}}) {
        SCOPED_TRACE(w);
        Prepare(Map, 300, 400, 3, 60, 40);  // 1250 map cells of 4 sectors
        Map->Start(5000);
        feed(Map);
        Map->SetBounds(0, 0, w, h);

        TQnDriveMap fresh(nullptr);
        Prepare(&fresh, 300, 400, 3, w, h);
        fresh.Start(5000);
        feed(&fresh);
        ASSERT_EQ(Map->GetVisibleCells(), fresh.GetVisibleCells());
        EXPECT_EQ(Map->GetScannedScreenCell(), fresh.GetScannedScreenCell());
        int differ = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                differ += reinterpret_cast<const uint32_t*>(Map->GetBuffer().ScanLine(y))[x] !=
                          reinterpret_cast<const uint32_t*>(fresh.GetBuffer().ScanLine(y))[x];
        EXPECT_EQ(differ, 0);
    }
}

TEST_F(DriveMapTest, AnUpdateBatchInvalidatesOnce) {
    Prepare(Map, 300, 400, 3, 90, 40);
    Map->Start(100000);
    qntest::Settle();
    Form->Requests = 0;
    Map->BeginUpdate();
    for (int i = 0; i < 1000; ++i) Map->MarkSector(1, i * 97);
    EXPECT_EQ(Form->Requests, 0);
    Map->EndUpdate();
    EXPECT_EQ(Form->Requests, 1);

    Form->Requests = 0;
    Map->BeginUpdate();
    Map->BeginUpdate();
    Map->SetScannedPosition(50000);
    Map->EndUpdate();
    EXPECT_EQ(Form->Requests, 0);
    Map->EndUpdate();
    EXPECT_EQ(Form->Requests, 1);
    Map->EndUpdate();  // unbalanced: nothing
    EXPECT_EQ(Form->Requests, 1);
}

TEST_F(DriveMapTest, APartitionTableMadeBySfdisk) {
    QN_REQUIRE_TOOL("sfdisk");
    qntest::TempDir dir;
    const std::string image = dir.File("disk.img");
    const int64_t sectors = 131072;  // 64 MiB
    qntest::RunOrFail("truncate -s 64M " + qntest::ShellQuote(image));
    qntest::RunOrFail("printf 'label: dos\\n2048,32768,L\\n40960,16384,L\\n65536,40960,L\\n' | sfdisk -q " + qntest::ShellQuote(image) +
                      " 2>&1");
    const std::string json = qntest::RunOrFail("sfdisk --json " + qntest::ShellQuote(image));
    std::vector<std::pair<int64_t, int64_t>> parts;  // start, size
    const std::regex entry(R"("start":\s*(\d+),\s*"size":\s*(\d+))");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), entry); it != std::sregex_iterator(); ++it)
        parts.emplace_back(std::stoll((*it)[1]), std::stoll((*it)[2]));
    ASSERT_EQ(parts.size(), 3u) << json;
    EXPECT_EQ(parts[0].first, 2048);

    Prepare(Map, 200, 300, 3, 120, 120);  // MaxCells 1237: 1024 cells of 128 sectors on 1200 screen cells
    Map->Start(sectors);
    ASSERT_EQ(Map->GetCellsCount(), 1024);
    Map->MarkSector(1, 0);
    for (auto [start, size] : parts) Map->MarkRange(5, start, size);
    Map->Redraw();
    const TGrabbedImage picture = Grab();
    EXPECT_TRUE(GrabControlToPNG(Form.get(), ::testing::TempDir() + "drivemap.png"));
    EXPECT_EQ(Shown(picture, 0), kCat1);

    // Runs of the partitions' colour, as map cells.
    const int32_t visible = Map->GetVisibleCells(), cells = Map->GetCellsCount();
    const int64_t spc = Map->GetSectorsPerCell();
    auto mapCell = [&](int32_t s) { return int64_t{s} * cells / visible; };
    std::vector<std::pair<int32_t, int32_t>> runs;  // first and last screen cell
    for (int32_t s = 0; s < visible; ++s) {
        if (Shown(picture, s) != kCat5) continue;
        if (!runs.empty() && runs.back().second == s - 1) runs.back().second = s;
        else runs.emplace_back(s, s);
    }
    ASSERT_EQ(runs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto [start, size] = parts[i];
        EXPECT_LE(std::abs(mapCell(runs[i].first) - start / spc), 1) << i;
        EXPECT_LE(std::abs(mapCell(runs[i].second) - (start + size - 1) / spc), 1) << i;
        const TRect r = Map->ScreenCellRect(runs[i].first);
        EXPECT_EQ(Map->SectorAtPoint(r.Left, r.Top) / spc, mapCell(runs[i].first)) << i;
    }
}

TEST_F(DriveMapTest, SectorAtPoint) {
    Prepare(Map, 300, 400, 3, 31, 10);  // 10 columns, 2 rows; one pixel right of the grid
    EXPECT_EQ(Map->SectorAtPoint(1, 1), -1);  // not started
    Map->Start(1000);
    const int64_t padded = Map->GetPaddedSize();
    struct {
        int32_t X, Y;
        int64_t Want;
    } cases[] = {
        {0, 0, 0},
        {2, 2, 0},
        {3, 0, padded * 1 / 20},
        {29, 0, padded * 9 / 20},
        {0, 3, 0},  // the gap row belongs to the row above it
        {0, 4, padded * 10 / 20},
        {29, 7, padded * 19 / 20},
        {30, 0, -1},  // right of the last column
        {0, 8, -1},   // below the last row
        {-1, 0, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(Map->SectorAtPoint(c.X, c.Y), c.Want) << c.X << ',' << c.Y;
    for (int32_t y = -2; y < 14; ++y)
        for (int32_t x = -2; x < 35; ++x) EXPECT_LT(Map->SectorAtPoint(x, y), padded);
}

}  // namespace
