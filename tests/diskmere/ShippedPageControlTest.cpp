// The module's page control as its windows show it: the settings of each
// kind of window, the close-button strip of the files page, and the options
// dialog's four tabs in a real window.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../ui/UITestSupport.h"
#include "PageGrabs.h"
#include "diskmere/ShippedPageControl.h"
#include "ui/Grab.h"
#include "ui/Input.h"

using namespace diskmere;

// The control gets no parent and is not shown, so this test reads back property values alone and
// draws nothing. Styles are compared by address: the control must refer to the objects held by
// TdmCommon, not to equal copies, which is why common is declared first and outlives each control.
TEST(ShippedPageControl, SettingsOfEachWindow) {
    TdmCommon common(nullptr);
    struct TCase {
        TPageControlVariant Variant;
        int32_t TabHeight, BorderSpace, TextImageSpace, CloseWidth;
    };
    // Only these four columns differ between the kinds of window; the values checked in the loop
    // without c. must be the same for all three. A CloseWidth of 56 is the whole strip of four
    // 14-pixel cells, and 0 means the window has no strip.
    const TCase cases[] = {
        {pcvDialog, 22, 2, 2, 0},
        {pcvFileProperties, 22, 4, 2, 0},
        {pcvFilesPage, 20, 2, 6, 56},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Variant);
        // A new control for each case keeps a setting left by the previous variant from satisfying
        // the next one.
        TTWStyledPageControl control(nullptr);
        ApplyShippedPageControl(&control, &common, c.Variant);
        EXPECT_EQ(control.GetActiveTabStyle(), common.PageControlActiveTab);
        EXPECT_EQ(control.GetTabStyle(), common.PageControlInactiveTab);
        EXPECT_EQ(control.GetScrollBtnStyle(), common.PageControlScroll);
        EXPECT_EQ(control.GetBorderStyle(), common.PageControlPageArea);
        // With no style behind the tabs, the plain colour checked next is what shows there; the
        // window test below reads that same colour off the picture.
        EXPECT_EQ(control.GetTabsBkStyle(), nullptr);
        EXPECT_EQ(control.GetTabsBkColor(), RGB(233, 238, 246));
        EXPECT_EQ(control.GetColor(), RGB(207, 217, 233));
        EXPECT_EQ(control.GetStyle(), pvpcNormal);
        EXPECT_EQ(control.GetTabPosition(), ttpTop);
        EXPECT_EQ(control.GetTabBorderWidth(), 4);
        EXPECT_EQ(control.GetTabActiveSpace(), 4);
        EXPECT_EQ(control.GetTabActiveRaise(), 2);
        EXPECT_TRUE(control.GetStandardUI());
        EXPECT_EQ(control.GetScrollArrowColor(), RGB(0, 132, 255));
        EXPECT_EQ(control.GetScrollArrowDisabled(), RGB(169, 182, 203));
        EXPECT_EQ(control.GetScrollArrowColorHighlight(), clWhite);
        EXPECT_EQ(control.GetTabHeight(), c.TabHeight);
        EXPECT_EQ(control.GetTabBorderSpace(), c.BorderSpace);
        EXPECT_EQ(control.GetTabTextImageSpace(), c.TextImageSpace);
        EXPECT_EQ(control.GetCloseButton()->GetWidth(), c.CloseWidth);
    }
}

// The strip is 4 cells of 14 x 14 side by side, so pixel x of cell k lies at k * 14 + x; the
// middle column of cell 3, for example, is 3 * 14 + 7 = 49.
TEST(ShippedPageControl, CloseStripCellsHaveATransparentCorner) {
    TBitmap strip;
    MakeCloseButtonStrip(strip);
    ASSERT_EQ(strip.GetWidth(), 56);
    ASSERT_EQ(strip.GetHeight(), 14);
    TCanvas* canvas = strip.GetCanvas();
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(canvas->GetPixel(k * 14, 13), clFuchsia) << k;         // the bottom-left: transparent
        EXPECT_NE(canvas->GetPixel(k * 14 + 7, 2), clFuchsia) << k;      // the button's body
        EXPECT_EQ(canvas->GetPixel(k * 14 + 7, 7), k == 3 ? RGB(235, 238, 243) : clWhite) << k;  // the cross
    }
    // The files page test tells a hot button from a normal one by this very pixel, so its hover
    // check would prove nothing if the two cells agreed here.
    EXPECT_NE(canvas->GetPixel(7, 2), canvas->GetPixel(14 + 7, 2));  // normal and hot differ
}

TEST(ShippedPageControl, TheOptionsDialogsTabsInAWindow) {
    qntest::Settle();
    TdmCommon common(nullptr);
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(10, 10, 460, 200);
    TFont font;
    font.Name = "MS Shell Dlg 2";
    font.Height = -11;
    form->SetFont(font);
    // The form is the owner of the control and of the sheets, so form.reset() frees them and
    // nothing here deletes them. That happens while common, whose styles they use, is still alive.
    auto* control = new TTWStyledPageControl(form.get());
    control->SetParent(form.get());
    control->SetBounds(8, 8, 440, 180);
    ApplyShippedPageControl(control, &common, pcvDialog);
    for (const char* caption : {"FAT 12/16/32", "NTFS", "Common", "RAW"}) {
        auto* sheet = new TPvTabSheet(form.get());
        sheet->SetPageControl(control);
        sheet->SetCaption(caption);
    }
    form->Show();
    const TPoint mouseWas = Mouse()->GetCursorPos();
    // The control ends at x = 8 + 440 = 448 and y = 8 + 180 = 188, so this point is on the form
    // but off the control, and no tab is drawn as hovered in the grab.
    Mouse()->MoveTo(form.get(), 455, 195);
    qntest::Settle();
    diskmeretest::SaveGrab(form.get(), "shipped-page-control");
    ASSERT_TRUE(GrabControlToPNG(form.get(), ::testing::TempDir() + "shipped-page-control.png"));
    // Grabbing the control instead of the form makes picture coordinates relative to the control,
    // so the tab rectangles can be used without adding its offset of 8.
    const TGrabbedImage picture = GrabControl(control);
    // The picture keeps red in bits 16 to 23 while RGB() puts it in the lowest byte, so the
    // channels are unpacked and rebuilt: 0xE9EEF6 becomes RGB(233, 238, 246).
    auto rgb = [&](int32_t X, int32_t Y) {
        const uint32_t argb = picture.Pixel(X, Y);
        return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
    };
    const TRect last = control->GetPage(3)->GetTabRect();
    // Keeps the sample column inside the control: Right is at most 399, so Right + 10 is at most
    // 409 of 440. The rows 2, 10 and 20 lie within the tab height of 22.
    ASSERT_LT(last.Right, 400);
    for (int32_t y : {2, 10, 20}) EXPECT_EQ(rgb(last.Right + 10, y), RGB(233, 238, 246)) << y;

    // Under the active tab's caption: the active-tab face, as the style
    // draws it over the tab and one row more.
    const TRect active = control->GetPage(0)->GetTabRect();
    EXPECT_EQ(active.Top, 0);
    TBitmap face(active.Width(), active.Height() + 1);
    // The expected face is drawn by the same style object the control was given, so the check
    // follows a change of the style's colours and fails only when the control draws it
    // differently.
    common.PageControlActiveTab->DrawButton(face.GetCanvas(), nullptr, {0, 0, face.GetWidth(), face.GetHeight()},
                                            bfNormal, "", 0, blGlyphLeft, -1, -1, 0);
    // The points keep to the edges because the reference carries no caption. The last one, at y =
    // active.Height(), is in the extra row below the tab, for which the bitmap was made one pixel
    // taller.
    for (TPoint at : {TPoint{3, 2}, TPoint{active.Width() / 2, 1}, TPoint{active.Width() - 2, active.Height()}})
        EXPECT_EQ(rgb(active.Left + at.X, active.Top + at.Y), face.GetCanvas()->GetPixel(at.X, at.Y)) << at.X;
    Mouse()->MoveTo(mouseWas);
    form.reset();
    qntest::Settle();
}

TEST(ShippedPageControl, TheFilesPageTabsCarryTheStripsCloseButtons) {
    qntest::Settle();
    TdmCommon common(nullptr);
    auto form = std::make_unique<TForm>(nullptr);
    form->SetBounds(10, 10, 360, 120);
    auto* control = new TTWStyledPageControl(form.get());
    control->SetParent(form.get());
    control->SetBounds(0, 0, 360, 120);
    ApplyShippedPageControl(control, &common, pcvFilesPage);
    for (const char* caption : {"Files", "Search 1"}) {
        auto* sheet = new TPvTabSheet(form.get());
        sheet->SetPageControl(control);
        sheet->SetCaption(caption);
    }
    TPvTabSheet* result = control->GetPage(1);
    result->SetShowCloseButton(true);
    form->Show();
    const TPoint mouseWas = Mouse()->GetCursorPos();
    // Here the control fills the form, so the pointer is parked in the bottom right corner of the
    // page area, away from the tabs and the close button.
    Mouse()->MoveTo(form.get(), 355, 115);
    qntest::Settle();
    ASSERT_TRUE(GrabControlToPNG(form.get(), ::testing::TempDir() + "shipped-files-page-tabs.png"));
    TRect r;
    control->GetCloseButtonRect(result, r);
    // One button is as wide as one cell, 56 / 4 = 14, so an offset inside r is also the offset
    // inside the cell. The pixel comparisons below rely on this.
    ASSERT_EQ(r.Width(), 14);
    TBitmap strip;
    MakeCloseButtonStrip(strip);
    const TGrabbedImage picture = GrabControl(control);
    auto rgb = [&](int32_t X, int32_t Y) {
        const uint32_t argb = picture.Pixel(X, Y);
        return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
    };
    EXPECT_EQ(rgb(r.Left + 7, r.Top + 2), strip.GetCanvas()->GetPixel(7, 2));  // normal: cell 0
    EXPECT_NE(rgb(r.Left, r.Top), clFuchsia);                                  // the corner is transparent
    Mouse()->MoveTo(control, r.Left + 7, r.Top + 7);
    // The move has to be handled before the state is read; checking the state ahead of the grab
    // separates a missed hover from a wrong drawing.
    qntest::Settle();
    ASSERT_EQ(result->GetCloseState(), pvsHot);
    const TGrabbedImage hot = GrabControl(control);
    // The rgb helper reads the earlier picture, taken in the normal state, so the pixel of the new
    // grab is unpacked by hand.
    const uint32_t argb = hot.Pixel(r.Left + 7, r.Top + 2);
    EXPECT_EQ(RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF), strip.GetCanvas()->GetPixel(14 + 7, 2));
    Mouse()->MoveTo(mouseWas);
    form.reset();
    qntest::Settle();
}
