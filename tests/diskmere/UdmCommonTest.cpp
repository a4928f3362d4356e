// The shared data modules (every style with its shipped geometry, faces and
// glyph lists; the image lists at their sizes) and the text and inspector
// routines: the remaining-time text on a stepped clock, the kilobyte sizes,
// the yes/no texts and the read-only inspector items.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../ui/UITestSupport.h"
#include "controls/ShippedStyles.h"
#include "diskmere/UdmCommon.h"
#include "diskmere/UdmResources.h"
#include "ui/StdCtrls.h"

using namespace diskmere;

// Checks the two data modules against the shipped style table and fixed sizes, then the text and
// inspector routines against tables of inputs and expected texts. Creating a module also makes it
// the one that dmCommon or dmResources returns, so each module test builds its own on the stack.
// The time test moves a simulated clock instead of waiting. The inspector test builds a small grid
// on a form and compares its state, its editing behaviour and finally its full text dump.
TEST(DataModules, StylesCarryTheirShippedGeometryFacesAndLists) {
    TdmCommon common(nullptr);
    EXPECT_EQ(dmCommon(), &common);
    // Each name is the key for FindShippedStyle, whose result is dereferenced at once, so only
    // names that the table knows may stand here.
    const std::pair<const char*, TTwButtonStyle*> styles[] = {
        {"ButtonStyle", common.ButtonStyle},
        {"ButtonsBoldStyle", common.ButtonsBoldStyle},
        {"ProgressBarStyle", common.ProgressBarStyle},
        {"MinorButtonsStyle", common.MinorButtonsStyle},
        {"MinorButtonStyleDropDown", common.MinorButtonStyleDropDown},
        {"MinorButtonStyleDropDownArrow", common.MinorButtonStyleDropDownArrow},
        {"PageControlPageArea", common.PageControlPageArea},
        {"PageControlInactiveTab", common.PageControlInactiveTab},
        {"PageControlActiveTab", common.PageControlActiveTab},
        {"PageControlScroll", common.PageControlScroll},
        {"CheckboxStyle", common.CheckboxStyle},
    };
    for (const auto& [name, style] : styles) {
        // Adds the style's name to any failure in this pass, as the checks themselves would not
        // tell which style failed.
        SCOPED_TRACE(name);
        const TShippedStyle& shipped = *FindShippedStyle(name);
        EXPECT_EQ(style->GetFacesCount(), shipped.Faces);
        EXPECT_EQ(style->GetStateWidth(), shipped.CellWidth);
        EXPECT_EQ(style->GetStateHeight(), shipped.CellHeight);
        EXPECT_EQ(style->GetTransparentColor(), shipped.Transparent);
        EXPECT_EQ(style->GetFontNormal().Name, "MS Shell Dlg 2");
        // A negative height measures the characters without their inner leading: 8 points at 96
        // dots per inch are 8 x 96 / 72 = 10.67 pixels, hence -11.
        EXPECT_EQ(style->GetFontNormal().Height, -11);
        EXPECT_EQ(style->GetFontShadowColor(), clNone);
        EXPECT_EQ(style->GetFontShadowOffset(), 1);
        EXPECT_TRUE(style->GetShiftWhenDown());
        // The lists the shipped style names are the module's own.
        EXPECT_EQ(style->GetImages(), common.FindList(shipped.Images[0]));
        // Entry 0 of Images names the list for the normal state and entry 3 the one for the
        // disabled state.
        EXPECT_EQ(style->GetDisabledImages(), common.FindList(shipped.Images[3]));
    }
    EXPECT_EQ(common.ButtonsBoldStyle->GetHotImages(), common.ButtonsImagesHot);
    EXPECT_EQ(common.CheckboxStyle->GetFontHot().Style, fsBold | fsUnderline);

    // AtLeast is a lower bound, so pictures can be added to a list without breaking the test.
    // HddImageList alone must match its count exactly, which is checked after the loop.
    struct Row {
        TCustomImageList* List;
        int32_t W, H, AtLeast;
    };
    const Row lists[] = {
        {common.ButtonsImagesNormal, 30, 27, 6},  {common.ButtonsImagesDisabled, 30, 27, 6},
        {common.ilFilesToolBarNormal, 24, 18, 1}, {common.DropDownImageList, 5, 5, 1},
        {common.CheckboxHot, 24, 24, 2},          {common.HddImageList, 32, 32, HddPictures},
        {common.ImageList1, 64, 64, 1},
    };
    for (const Row& row : lists) {
        EXPECT_EQ(row.List->GetWidth(), row.W);
        EXPECT_EQ(row.List->GetHeight(), row.H);
        EXPECT_GE(row.List->GetCount(), row.AtLeast);
    }
    EXPECT_EQ(common.HddImageList->GetCount(), HddPictures);
    // The glyphs' fuchsia is their transparent part: a tool-bar glyph's corner shows what is under it.
    TBitmap mask;
    ASSERT_TRUE(common.ilFilesToolBarNormal->GetMask(0, &mask));
    TCanvas c;
    c.DrawOn(&mask);
    // In a mask, white marks the transparent pixels.
    EXPECT_EQ(c.GetPixel(0, 0), clWhite);
}

TEST(DataModules, ResourcesHoldTheSystemListsWithTheOverlays) {
    TdmResources resources(nullptr);
    EXPECT_EQ(dmResources(), &resources);
    EXPECT_EQ(resources.TwSysImageListSmall->GetIconSize(), ilSmallIcons);
    EXPECT_EQ(resources.TwSysImageListLarge->GetIconSize(), ilLargeIcons);
    EXPECT_EQ(resources.TwSysImageListExtraLarge->GetIconSize(), ilExtraLargeIcons);
    EXPECT_EQ(resources.TwSysImageListLarge->GetWidth(), 32);
    EXPECT_EQ(resources.TwSysImageListExtraLarge->GetWidth(), 48);
    for (TTwSysImageList* list :
         {resources.TwSysImageListSmall, resources.TwSysImageListLarge, resources.TwSysImageListExtraLarge})
        EXPECT_EQ(list->GetTransparentColor(), clFuchsia);
    // The small and extra large lists share one overlay list; the large one has none, and its
    // pointer must stay null.
    EXPECT_EQ(resources.TwSysImageListSmall->GetAdditionalImages(), resources.ilQnOverlays);
    EXPECT_EQ(resources.TwSysImageListExtraLarge->GetAdditionalImages(), resources.ilQnOverlays);
    EXPECT_EQ(resources.TwSysImageListLarge->GetAdditionalImages(), nullptr);
    // Every overlay has its copy in the lists that take them.
    EXPECT_EQ(resources.ilQnOverlays->GetWidth(), 16);
    // The index is that of the overlay's copy within the system list; a negative one counts as
    // missing.
    for (int32_t i = 0; i < resources.ilQnOverlays->GetCount(); ++i)
        EXPECT_GE(resources.TwSysImageListSmall->GetAdditionalImageIndex(i), 0) << i;
    EXPECT_GE(resources.ilQnFilesStates->GetCount(), 5);
    EXPECT_EQ(resources.GroupStyle->GetFacesCount(), 1);
    EXPECT_EQ(resources.GroupStyle->GetStateWidth(), 20);
    EXPECT_FALSE(resources.JvPicClipNoPreview->GetPicture()->GetBitmap()->Empty());
}

TEST(TextRoutines, EstimatedTimeLeftFollowsTheClock) {
    const std::string calculating = "Estimated Time Left: calculating...";
    struct Row {
        uint32_t Elapsed;
        double Fraction;
        std::string Text;
    };
    // The time left is the elapsed time x (1 - fraction) / fraction, so at one half it equals the
    // time gone. Up to and including 4000 ms, and for fractions of 0, below 0 or above 1, the text
    // stays at "calculating". The last row stops at 2,147,483,647 seconds, the largest 32-bit
    // signed number: 596,523 hours take 2,147,482,800 of them, and the remaining 847 are 14:07.
    const Row rows[] = {
        {4000, 0.5, calculating},
        {4001, 0.5, "Estimated Time Left: 00:00:05"},  // 4.001 s more, rounded up
        {10000, 1.0, "Estimated Time Left: 00:00:00"},
        {10000, 0, calculating},
        {10000, -0.1, calculating},
        {10000, 1.5, calculating},
        {60000, 0.5, "Estimated Time Left: 00:01:00"},
        {3599000, 0.5, "Estimated Time Left: 00:59:59"},
        // 36,000 s left: the hour digits "10"; 360,000 s: three of them.
        {36000000, 0.5, "Estimated Time Left: 10:00:00"},
        {360000000, 0.5, "Estimated Time Left: 100:00:00"},
        // A fraction too small for any count of seconds stops at the largest.
        {3600000, 1e-300, "Estimated Time Left: 596523:14:07"},
    };
    for (const Row& row : rows) {
        // The clock runs on from row to row, so each row takes a new start and only its own
        // advance counts as elapsed.
        const uint32_t start = UIGetTickCount();
        qntest::Clock().Advance(row.Elapsed);
        // A filler that no row expects, so a call that leaves the text alone fails.
        std::string text = "unchanged";
        EstimatedTimeLeftText(start, text, row.Fraction);
        EXPECT_EQ(text, row.Text) << row.Elapsed << " ms, " << row.Fraction;
    }
}

TEST(TextRoutines, SizesInKilobytesAndYesNoTexts) {
    // A kilobyte is 1000 bytes here. 500 keeps a decimal as 0.5, and 999 rounds up to 1. From 1000
    // on the number is whole: 1234 gives 1, and 1,234,567 / 1000 = 1234.567 gives 1,235. The last
    // size checks a count of kilobytes beyond 32 bits.
    const std::pair<double, const char*> sizes[] = {
        {999, "1 KB"}, {500, "0.5 KB"}, {0, "0 KB"}, {1000, "1 KB"}, {1234567, "1,235 KB"},
        {1234.0, "1 KB"}, {5e12, "5,000,000,000 KB"},
    };
    for (const auto& [size, text] : sizes) {
        std::string s;
        SizeToKBString(s, size);
        EXPECT_EQ(s, text) << size;
    }
    std::string yes, no, dash, yes2;
    BoolToYesNo(true, yes);
    BoolToYesNo(false, no);
    // Differs from BoolToYesNo only for false, which becomes a dash.
    BoolToYesDash(false, dash);
    BoolToYesDash(true, yes2);
    EXPECT_EQ(yes + "/" + no + "/" + dash + "/" + yes2, "Yes/No/-/Yes");
}

TEST(InspectorRoutines, ItemsBecomeReadOnlyOrFixedAndTextsKeepTheirOrder) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 320, 200);
    auto* grid = new TJvInspector(&form);
    grid->SetBounds(0, 0, 320, 200);
    grid->SetParent(&form);
    auto* category = new TJvInspectorCustomCategoryItem(grid->Root(), "General");
    // Opened so that the items below it appear in the dump at the end.
    category->SetExpanded(true);
    auto* flag = new TJvInspectorBooleanItem(category, "Bootable", true);
    auto* text = new TJvInspectorStringItem(category, "Label", std::string("DATA"));
    auto* number = new TJvInspectorIntegerItem(category, "Sectors", int32_t(2048));
    // Treats the items by kind: the Boolean becomes read-only outright, while the text and the
    // number only get iifEditFixed, which still lets an edit open but not change anything.
    SetInspectorItemsReadOnly(category);
    EXPECT_TRUE(flag->GetReadOnly());
    for (TJvCustomInspectorItem* item : {static_cast<TJvCustomInspectorItem*>(text), static_cast<TJvCustomInspectorItem*>(number)}) {
        EXPECT_FALSE(item->GetReadOnly()) << item->GetName();
        EXPECT_NE(item->GetFlags() & iifEditFixed, 0u) << item->GetName();
    }
    // The text can be selected in a read-only edit; the Boolean opens none.
    grid->SetSelected(text);
    ASSERT_TRUE(grid->BeginEdit());
    ASSERT_NE(grid->GetEditCtrl(), nullptr);
    EXPECT_TRUE(grid->GetEditCtrl()->GetReadOnly());
    // Closes the open edit before another item is selected.
    grid->CancelEdit();
    grid->SetSelected(flag);
    EXPECT_FALSE(grid->BeginEdit());

    TJvInspectorStringItem* serial = AddInspectorText("Serial", category, "Serial number", "S-85");
    TJvInspectorStringItem* model = AddInspectorText("Model", category, "Model", "SessionDisk");
    // The three items made above hold the indexes 0 to 2, so the added texts follow at 3 and 4 in
    // the order of the calls.
    EXPECT_EQ(serial->GetIndex(), 3);
    EXPECT_EQ(model->GetIndex(), 4);
    EXPECT_TRUE(serial->GetReadOnly());
    grid->SetSelected(serial);
    // Unlike Label, an item from AddInspectorText is itself read-only, so no edit opens for it.
    EXPECT_FALSE(grid->BeginEdit());
    // Without a parent there is nowhere to put the text: the call answers null and adds nothing,
    // as the dump below confirms.
    EXPECT_EQ(AddInspectorText("None", nullptr, "None", "x"), nullptr);
    // The dump marks both kinds with (ro), so it cannot tell a read-only item from one with a
    // fixed edit; the checks above do that.
    EXPECT_EQ(grid->DumpText(),
              "[-] General\n"
              "  Bootable = True (ro)\n"
              "  Label = DATA (ro)\n"
              "  Sectors = 2048 (ro)\n"
              "  Serial number = S-85 (ro)\n"
              "  Model = SessionDisk (ro)\n");
}
