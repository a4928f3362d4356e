// The shipped style geometry applied to strips, and the committed artwork.
#include <gtest/gtest.h>

#include "../ui/PixelMap.h"
#include "controls/ShippedStyles.h"

namespace {

TEST(ShippedStylesTest, EveryStyleTakesItsGeometryAndStacksItsStrip) {
    ASSERT_EQ(ShippedStyles().size(), 17u);
    for (const TShippedStyle& s : ShippedStyles()) {
        SCOPED_TRACE(s.Name);
        // The faces lie side by side, so the strip is Faces cells wide and one cell high.
        TBitmap strip(s.CellWidth * s.Faces, s.CellHeight);
        TTwButtonStyle style(nullptr);
        int changes = 0;
        TTwButtonStyleChangeLink link;
        link.OnChange = [&](TComponent*) { ++changes; };
        style.RegisterChanges(&link);
        ApplyShippedStyle(style, s, &strip);
        // Applying a style sets its size, centre, client rectangle, colours and graphics, yet a
        // registered link must hear of it in one notification, not one per property.
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(style.GetFacesCount(), s.Faces);
        EXPECT_EQ(style.GetStateWidth(), s.CellWidth);
        EXPECT_EQ(style.GetStateHeight(), s.CellHeight);
        EXPECT_EQ(style.GetCenter()->GetX(), s.CenterX);
        EXPECT_EQ(style.GetCenter()->GetY(), s.CenterY);
        EXPECT_EQ(style.GetClientRect()->GetRight(), s.CellWidth);
        EXPECT_EQ(style.GetClientRect()->GetBottom(), s.CellHeight);
        EXPECT_EQ(style.GetFacesOrientation(), foVertical);
        // The strip goes in horizontal but is kept stacked: 4 faces of height 28, for example,
        // would give a graphic 112 high.
        EXPECT_EQ(style.GetGraphics()->GetHeight(), s.CellHeight * s.Faces);
        EXPECT_EQ(style.GetTransparentColor(), s.Transparent);
        // The mask exists exactly when the style has a transparent colour; clNone means there is
        // none.
        EXPECT_EQ(style.GetGraphicsMask() != nullptr, s.Transparent != clNone);
    }
}

TEST(ShippedStylesTest, FontsAndImageListRolesFollowTheTable) {
    TImageList normal(nullptr), hot(nullptr), disabled(nullptr);
    std::vector<std::string> asked;
    // Turns a list name into an image list. Names other than the two compared here get the
    // disabled list.
    auto lists = [&](const std::string& Name) -> TCustomImageList* {
        asked.push_back(Name);
        if (Name == "ButtonsImagesNormal") return &normal;
        if (Name == "ButtonsImagesHot") return &hot;
        return &disabled;
    };
    const TShippedStyle* s = FindShippedStyle("ButtonsBoldStyle");
    ASSERT_NE(s, nullptr);
    // This size matches the table entry for ButtonsBoldStyle; a strip one pixel narrower is
    // refused at the end of the test.
    TBitmap strip(196, 28);
    TTwButtonStyle style(nullptr);
    ApplyShippedStyle(style, *s, &strip, lists);
    EXPECT_EQ(style.GetImages(), &normal);
    EXPECT_EQ(style.GetHotImages(), &hot);
    // The resolver hands out this list for "ButtonsImagesHot" alone, so the pressed role shares
    // the hot list.
    EXPECT_EQ(style.GetPressedImages(), &hot);
    EXPECT_EQ(style.GetDisabledImages(), &disabled);
    EXPECT_EQ(style.GetFontNormal().Color, clWhite);
    EXPECT_EQ(style.GetFontNormal().Style, fsBold);
    EXPECT_EQ(style.GetFontDisabled().Color, clGray);
    EXPECT_EQ(style.GetFontNormal().Name, "MS Shell Dlg 2");
    EXPECT_EQ(style.GetFontNormal().Height, -11);

    const TShippedStyle* check = FindShippedStyle("CheckboxStyle");
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->Fonts[0].Color, clNavy);
    EXPECT_EQ(check->Fonts[1].Style, fsBold | fsUnderline);
    const TShippedStyle* minor = FindShippedStyle("MinorButtonsStyle");
    ASSERT_NE(minor, nullptr);
    EXPECT_EQ(minor->Images[2], "");  // no pressed list
    EXPECT_EQ(FindShippedStyle("NoSuchStyle"), nullptr);

    // With 195 pixels instead of 196 the width no longer matches cell width times faces, and the
    // call must throw.
    TBitmap wrong(195, 28);
    EXPECT_THROW(ApplyShippedStyle(style, *s, &wrong), EInvalidGraphic);
}

TEST(ShippedStylesTest, TheCommittedArtworkFitsItsStyles) {
    for (const char* name : {"ButtonStyle", "ButtonsBoldStyle", "ProgressBarStyle"}) {
        SCOPED_TRACE(name);
        TBitmap strip;
        strip.LoadFromFile(std::string(QN_FACES_DIR) + "/" + name + ".bmp");
        EXPECT_EQ(strip.GetPixelFormat(), pf24bit);
        const TShippedStyle& shipped = *FindShippedStyle(name);
        // The centre is relative to a cell and the normal face is the first cell, so the point
        // needs no offset in the strip.
        const TColor centre = strip.GetCanvas()->GetPixel(shipped.CenterX, shipped.CenterY);
        TTwButtonStyle style(nullptr);
        ApplyShippedStyle(style, shipped, &strip);
        // A stretched normal face: its centre colour fills the middle.
        auto dc = qntest::Filled(120, 40, clBlack);
        // The target starts black and is drawn without text or glyph, so nothing covers its middle
        // at (60, 20).
        style.DrawButton(dc->GetCanvas(), nullptr, {0, 0, 120, 40}, bfNormal, "", 0, blGlyphLeft, -1, 0, 0);
        EXPECT_EQ(dc->GetCanvas()->GetPixel(60, 20), centre);
    }
}

}  // namespace
