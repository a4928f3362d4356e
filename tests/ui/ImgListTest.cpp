// Image lists, change links, free notification, pictures and picture clips.
#include <gtest/gtest.h>

#include "PixelMap.h"
#include "UITestSupport.h"
#include "ui/ImgList.h"

namespace {

using qntest::Filled;
using qntest::PixelMap;
using Rows = std::vector<std::string>;

const qntest::TLegend KLegend = {{clWhite, '.'}, {clRed, 'r'}, {clBlue, 'b'}, {clFuchsia, 'f'},
                                 {clBtnShadow, 's'}, {clBlack, 'k'}};

// A 3 x 2 picture: fuchsia with a red and a blue pixel.
std::unique_ptr<TBitmap> Glyph() {
    auto glyph = Filled(3, 2, clFuchsia);
    glyph->GetCanvas()->SetPixel(0, 0, clRed);
    glyph->GetCanvas()->SetPixel(2, 1, clBlue);
    return glyph;
}

TEST(ImageListTest, MaskedImagesDrawOnlyTheirOtherPixels) {
    TImageList list(nullptr);
    list.SetSize(3, 2);
    auto glyph = Glyph();
    EXPECT_EQ(list.AddMasked(glyph.get(), clFuchsia), 0);
    // The bottom-left pixel (fuchsia) as the key, and a picture two images wide.
    auto strip = Filled(6, 2, clFuchsia);
    strip->GetCanvas()->SetPixel(4, 0, clBlue);
    EXPECT_EQ(list.AddMasked(strip.get(), clDefault), 1);
    EXPECT_EQ(list.GetCount(), 3);

    auto canvas = Filled(8, 3, clWhite);
    list.Draw(canvas->GetCanvas(), 0, 0, 0);
    list.Draw(canvas->GetCanvas(), 4, 1, 2);
    list.Draw(canvas->GetCanvas(), 0, 0, 3);   // out of range: nothing
    list.Draw(canvas->GetCanvas(), 0, 0, -1);
    EXPECT_EQ(PixelMap(*canvas, 8, 3, KLegend), (Rows{"r.......", "..b..b..", "........"}));

    // Disabled: the dark pixels (the black one, not the white one) embossed:
    // highlight one down and right, shadow in place.
    auto disabled = Filled(5, 3, clRed);
    auto dark = Filled(3, 2, clFuchsia);
    dark->GetCanvas()->SetPixel(0, 0, clBlack);
    dark->GetCanvas()->SetPixel(1, 0, clWhite);
    EXPECT_EQ(list.AddMasked(dark.get(), clFuchsia), 3);
    list.Draw(disabled->GetCanvas(), 1, 0, 3, false);
    EXPECT_EQ(PixelMap(*disabled, 5, 3, KLegend), (Rows{"rsrrr", "rr.rr", "rrrrr"}));

    // Unmasked, an image shows whole; a plain Add without a mask too.
    list.SetMasked(false);
    auto whole = Filled(3, 2, clWhite);
    list.Draw(whole->GetCanvas(), 0, 0, 0);
    EXPECT_EQ(PixelMap(*whole, 3, 2, KLegend), (Rows{"rff", "ffb"}));
    list.SetMasked(true);
    EXPECT_EQ(list.Add(glyph.get(), nullptr), 4);
    list.Draw(whole->GetCanvas(), 0, 0, 4);
    EXPECT_EQ(PixelMap(*whole, 3, 2, KLegend), (Rows{"rff", "ffb"}));

    // An icon's alpha-0 pixels are transparent.
    TIcon icon;
    icon.Image.SetSize(3, 2);
    icon.Image.GetCanvas()->SetPixel(1, 1, clBlue);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) icon.Image.ScanLine(y)[4 * x + 3] = (x == 1 && y == 1) ? 255 : 0;
    EXPECT_EQ(list.AddIcon(&icon), 5);
    auto iconed = Filled(3, 2, clWhite);
    list.Draw(iconed->GetCanvas(), 0, 0, 5);
    EXPECT_EQ(PixelMap(*iconed, 3, 2, KLegend), (Rows{"...", ".b."}));

    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.AddMasked(nullptr, clFuchsia), -1);
}

// Holds a list and lets go of it when it is freed.
class THolder : public TComponent {
public:
    using TComponent::TComponent;
    void SetImages(TCustomImageList* Value) {
        if (Images) Images->UnRegisterChanges(&Link);
        Images = Value;
        if (Images) {
            Images->RegisterChanges(&Link);
            Images->FreeNotification(this);
        }
    }
    TCustomImageList* Images = nullptr;
    TChangeLink Link;
    int Changes = 0;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override {
        TComponent::Notification(AComponent, Operation);
        if (Operation == opRemove && AComponent == Images) Images = nullptr;
    }
};

TEST(ImageListTest, ChangeLinksAndFreeNotification) {
    THolder holder(nullptr);
    holder.Link.OnChange = [&](TComponent* Sender) {
        EXPECT_EQ(Sender, holder.Images);
        ++holder.Changes;
    };
    auto* list = new TImageList(nullptr);
    list->SetSize(3, 2);
    holder.SetImages(list);
    EXPECT_EQ(holder.Link.Sender, list);
    auto glyph = Glyph();
    list->AddMasked(glyph.get(), clFuchsia);
    EXPECT_EQ(holder.Changes, 1);
    list->Clear();
    EXPECT_EQ(holder.Changes, 2);
    // A link that goes first leaves the list.
    {
        TChangeLink passing;
        list->RegisterChanges(&passing);
    }
    list->AddMasked(glyph.get(), clFuchsia);
    EXPECT_EQ(holder.Changes, 3);

    delete list;
    EXPECT_EQ(holder.Images, nullptr);
    EXPECT_EQ(holder.Link.Sender, nullptr);
}

TEST(PictureTest, PictureChangesAndClipCells) {
    TPicture picture;
    int changes = 0;
    picture.OnChange = [&](TComponent*) { ++changes; };
    EXPECT_EQ(picture.GetGraphic(), nullptr);
    EXPECT_EQ(picture.GetWidth(), 0);
    picture.GetBitmap()->SetSize(16, 2);
    EXPECT_EQ(changes, 1);
    TPicture copy;
    copy.Assign(picture);
    EXPECT_EQ(copy.GetWidth(), 16);
    picture.Clear();
    EXPECT_EQ(changes, 2);

    // Eight columns of two pixels, each its own colour; cell 3 is the fourth.
    TPictureClip clip(nullptr);
    TBitmap* strip = clip.GetPicture()->GetBitmap();
    strip->SetSize(16, 2);
    for (int col = 0; col < 8; ++col) {
        strip->GetCanvas()->Brush.Color = RGB(static_cast<uint8_t>(col * 30), 0, 0);
        strip->GetCanvas()->FillRect({col * 2, 0, col * 2 + 2, 2});
    }
    clip.SetCols(8);
    EXPECT_EQ(clip.GetCellWidth(), 2);
    EXPECT_EQ(clip.GetCellHeight(), 2);
    TBitmap* cell = clip.GetGraphicCell(3);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->GetWidth(), 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) EXPECT_EQ(cell->GetCanvas()->GetPixel(x, y), RGB(90, 0, 0));
    EXPECT_EQ(clip.GetGraphicCell(8), nullptr);
    // Two rows: cells go along the first row, then the second.
    clip.SetCols(4);
    clip.SetRows(2);
    strip->SetSize(8, 4);
    strip->GetCanvas()->Brush.Color = clBlue;
    strip->GetCanvas()->FillRect({2, 2, 4, 4});
    EXPECT_EQ(clip.GetGraphicCell(5)->GetCanvas()->GetPixel(0, 0), clBlue);
}

}  // namespace
