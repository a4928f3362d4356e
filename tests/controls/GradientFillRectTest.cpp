// The banded gradient fill: which rows (columns) each of the bands covers at
// heights below, at and above the number of bands, the exact first and last
// colours, and the four directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../ui/UITestSupport.h"
#include "controls/TwXPToolBar.h"

namespace {

TColor PixelOf(TBitmap& Bitmap, int32_t X, int32_t Y) {
    TCanvas c;
    c.DrawOn(&Bitmap);
    return c.GetPixel(X, Y);
}

// From black to RGB(99, 198, 0) in 100 bands, band i is RGB(i, 2 i, 0): the
// red channel of a row names its band.
constexpr TColor kBegin = RGB(0, 0, 0);
constexpr TColor kEnd = RGB(99, 198, 0);

struct TBand {
    int32_t Band, First, Last;  // rows First .. Last - 1
};

}  // namespace

TEST(GradientFillRect, BandsCoverTheRowsOfTheirShareAndEndOnTheExactColours) {
    struct Row {
        int32_t Height;
        std::vector<TBand> Bands;  // spot checks, in order
        std::vector<int32_t> Empty;  // bands that cover no row
    };
    const Row rows[] = {
        // Fewer rows than bands: band i starts at round(0.24 i); bands 0 and
        // 1 (and the last, 99) round to nothing.
        {24, {{2, 0, 1}, {6, 1, 2}, {89, 21, 22}, {97, 23, 24}}, {0, 1, 3, 99}},
        {100, {{0, 0, 1}, {1, 1, 2}, {50, 50, 51}, {99, 99, 100}}, {}},
        // 2.5 rows a band, halves rounded up.
        {250, {{0, 0, 3}, {1, 3, 5}, {2, 5, 8}, {98, 245, 248}, {99, 248, 250}}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("height " + std::to_string(row.Height));
        TBitmap bitmap(3, row.Height + 2);
        bitmap.GetCanvas()->Brush.Color = clWhite;
        bitmap.GetCanvas()->FillRect({0, 0, 3, row.Height + 2});
        GradientFillRect(bitmap.GetCanvas(), {0, 1, 3, row.Height + 1}, kBegin, kEnd, fdTopToBottom, 100);
        // Nothing outside the rectangle.
        EXPECT_EQ(PixelOf(bitmap, 1, 0), clWhite);
        EXPECT_EQ(PixelOf(bitmap, 1, row.Height + 1), clWhite);
        std::vector<int32_t> bandOfRow;
        for (int32_t y = 0; y < row.Height; ++y) {
            const TColor c = PixelOf(bitmap, 1, y + 1);
            ASSERT_EQ(c, RGB(GetRValue(c), 2 * GetRValue(c), 0)) << "row " << y;
            bandOfRow.push_back(GetRValue(c));
        }
        for (const TBand& band : row.Bands) {
            for (int32_t y = band.First; y < band.Last; ++y) EXPECT_EQ(bandOfRow[y], band.Band) << "row " << y;
            if (band.First > 0) EXPECT_NE(bandOfRow[band.First - 1], band.Band);
            if (band.Last < row.Height) EXPECT_NE(bandOfRow[band.Last], band.Band);
        }
        for (int32_t band : row.Empty)
            EXPECT_EQ(std::count(bandOfRow.begin(), bandOfRow.end(), band), 0) << "band " << band;
        // Bands never go back.
        EXPECT_TRUE(std::is_sorted(bandOfRow.begin(), bandOfRow.end()));
    }
}

TEST(GradientFillRect, DirectionsStartFromTheirEdge) {
    struct Row {
        TFillDirection Direction;
        TPoint First, Last;  // the pixels of the first and the last band
    };
    const Row rows[] = {
        {fdTopToBottom, {2, 0}, {2, 99}},
        {fdBottomToTop, {2, 99}, {2, 0}},
        {fdLeftToRight, {0, 2}, {99, 2}},
        {fdRightToLeft, {99, 2}, {0, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Direction);
        TBitmap bitmap(100, 100);
        GradientFillRect(bitmap.GetCanvas(), {0, 0, 100, 100}, kBegin, kEnd, row.Direction, 100);
        EXPECT_EQ(PixelOf(bitmap, row.First.X, row.First.Y), kBegin);
        EXPECT_EQ(PixelOf(bitmap, row.Last.X, row.Last.Y), kEnd);
    }
    // One band is the first colour throughout; no band at all draws nothing.
    TBitmap bitmap(4, 4);
    bitmap.GetCanvas()->Brush.Color = clWhite;
    bitmap.GetCanvas()->FillRect({0, 0, 4, 4});
    GradientFillRect(bitmap.GetCanvas(), {0, 0, 4, 2}, kEnd, kBegin, fdTopToBottom, 1);
    GradientFillRect(bitmap.GetCanvas(), {0, 2, 4, 4}, kBegin, kEnd, fdTopToBottom, 0);
    EXPECT_EQ(PixelOf(bitmap, 0, 1), kEnd);
    EXPECT_EQ(PixelOf(bitmap, 0, 3), clWhite);
}
