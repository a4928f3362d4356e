/*
 * Holds a built-in table of button-style descriptions and copies one of them, with its face
 * artwork, onto a live style object. The table is built once, on the first request, and handed out
 * read-only, so pointers to its entries stay valid while the program runs. Entries are plain
 * values: one is filled and pushed as a copy, then sometimes serves as the base of the next, so
 * the order of the statements matters. Applying an entry checks the strip first and then sets
 * everything between a begin and an end of loading.
 */
#include "controls/ShippedStyles.h"

namespace {

// The content area starts as the whole cell, so code that changes CellWidth afterwards has to
// change ClientRight too.
TShippedStyle Make(const char* Name, const char* Where, int32_t W, int32_t H, int32_t Faces, int32_t CX, int32_t CY,
                   TColor Transparent = clNone) {
    TShippedStyle s;
    s.Name = Name;
    s.Where = Where;
    s.CellWidth = W;
    s.CellHeight = H;
    s.Faces = Faces;
    s.CenterX = CX;
    s.CenterY = CY;
    s.ClientRight = W;
    s.ClientBottom = H;
    s.Transparent = Transparent;
    return s;
}

void SetFonts(TShippedStyle& S, TShippedFont Normal, TShippedFont Hot, TShippedFont Pressed, TShippedFont PressedHot,
              TShippedFont Disabled) {
    S.Fonts[0] = Normal;
    S.Fonts[1] = Hot;
    S.Fonts[2] = Pressed;
    S.Fonts[3] = PressedHot;
    S.Fonts[4] = Disabled;
}

// There are four image slots against five fonts: pressed-and-hot has a font but no list of its
// own. An empty name means no list for that state.
void SetLists(TShippedStyle& S, const char* Normal, const char* Hot, const char* Pressed, const char* Disabled) {
    S.Images[0] = Normal;
    S.Images[1] = Hot;
    S.Images[2] = Pressed;
    S.Images[3] = Disabled;
}

std::vector<TShippedStyle> Build() {
    std::vector<TShippedStyle> all;
    const TShippedFont white{clWhite, 0}, grey{clGray, 0}, text{clWindowText, 0};

    TShippedStyle button = Make("ButtonStyle", "TdmCommon", 28, 28, 7, 14, 16);
    SetFonts(button, white, white, white, white, grey);
    SetLists(button, "ButtonsImagesNormal", "ButtonsImagesHot", "ButtonsImagesHot", "ButtonsImagesDisabled");
    all.push_back(button);

    // Copied once the fonts and lists are in place, so only the name and the weight differ; the
    // grey of the disabled state is kept.
    TShippedStyle bold = button;
    bold.Name = "ButtonsBoldStyle";
    for (TShippedFont& f : bold.Fonts) f.Style = fsBold;
    all.push_back(bold);

    TShippedStyle check = Make("CheckboxStyle", "TdmCommon", 28, 28, 7, 14, 16);
    const TShippedFont navy{clNavy, fsBold}, hot{clWhite, fsBold | fsUnderline};
    SetFonts(check, navy, hot, navy, hot, navy);
    SetLists(check, "CheckboxNormal", "CheckboxHot", "CheckboxHot", "ButtonsImagesDisabled");
    all.push_back(check);

    // Works on its own copy, so it can take the temporary that Make returns; all five states get
    // the same window-text font.
    const auto plain = [&](TShippedStyle S) {
        SetFonts(S, text, text, text, text, text);
        return S;
    };
    all.push_back(plain(Make("ProgressBarStyle", "TdmCommon", 8, 23, 2, 4, 4)));
    all.push_back(plain(Make("PageControlPageArea", "TdmCommon", 9, 9, 1, 4, 4)));
    all.push_back(plain(Make("PageControlInactiveTab", "TdmCommon", 13, 19, 3, 6, 17)));
    all.push_back(plain(Make("PageControlActiveTab", "TdmCommon", 13, 22, 1, 6, 21)));
    all.push_back(plain(Make("PageControlScroll", "TdmCommon", 23, 23, 5, 11, 11)));

    TShippedStyle minor = Make("MinorButtonsStyle", "TdmCommon", 22, 22, 5, 11, 11, clFuchsia);
    const TShippedFont black{clBlack, 0};
    SetFonts(minor, black, white, white, white, black);
    SetLists(minor, "ilFilesToolBarNormal", "ilFilesToolBarHot", "", "ilFilesToolBarDisabled");
    all.push_back(minor);

    TShippedStyle drop = minor;
    drop.Name = "MinorButtonStyleDropDown";
    // Make had set both widths to 22, so they change together; the height stays 22 and the centre
    // moves to half the new width, 18 / 2 = 9.
    drop.CellWidth = drop.ClientRight = 18;
    drop.CenterX = 9;
    drop.Transparent = clNone;
    all.push_back(drop);

    // Based on drop rather than minor, so it already has no transparent colour, while the fonts
    // are still those set for minor.
    TShippedStyle arrow = drop;
    arrow.Name = "MinorButtonStyleDropDownArrow";
    arrow.CellWidth = arrow.ClientRight = 8;
    arrow.CenterX = 4;
    SetLists(arrow, "DropDownImageList", "DropDownImageList", "DropDownImageList", "DropDownImageList");
    all.push_back(arrow);

    all.push_back(plain(Make("GroupStyle", "TdmResources", 20, 20, 1, 10, 10)));
    all.push_back(plain(Make("AreaStyles", "disk-image wizard frame", 36, 34, 8, 18, 20)));
    all.push_back(plain(Make("AreaSelectorStyle", "wizard disk-area frame", 13, 40, 2, 6, 20)));

    TShippedStyle layout = Make("LayoutStyle", "partitions page", 12, 10, 3, 6, 4);
    // Makes ApplyShippedStyle skip the fonts; otherwise the default entries in Fonts would replace
    // those of the style.
    layout.HasFonts = false;
    SetLists(layout, "HddImageList", "", "", "");
    all.push_back(layout);
    TShippedStyle headers = Make("LayoutHeaders", "partitions page", 14, 15, 4, 7, 7);
    headers.HasFonts = false;
    all.push_back(headers);
    TShippedStyle second = Make("TwButtonStyle2", "partitions page", 9, 7, 3, 4, 3);
    second.HasFonts = false;
    // Its Images list is the partitions page's own; the page sets it.
    all.push_back(second);
    return all;
}

}  // namespace

const std::vector<TShippedStyle>& ShippedStyles() {
    static const std::vector<TShippedStyle> styles = Build();
    return styles;
}

// The match is exact and case-sensitive. The result points into the shared table, so the caller
// must not delete it.
const TShippedStyle* FindShippedStyle(const std::string& Name) {
    for (const TShippedStyle& s : ShippedStyles())
        if (s.Name == Name) return &s;
    return nullptr;
}

void ApplyShippedStyle(TTwButtonStyle& Style, const TShippedStyle& Shipped, const TBitmap* Strip,
                       const std::function<TCustomImageList*(const std::string&)>& Lists) {
    // Checked before Style is touched, so a missing or wrong strip leaves it unchanged.
    // ButtonStyle, with 7 faces of 28 x 28, needs a strip of 196 x 28.
    if (!Strip || Strip->GetWidth() != Shipped.CellWidth * Shipped.Faces || Strip->GetHeight() != Shipped.CellHeight)
        throw EInvalidGraphic("The face strip of " + Shipped.Name + " must be " +
                              std::to_string(Shipped.Faces) + " cells of " + std::to_string(Shipped.CellWidth) +
                              " x " + std::to_string(Shipped.CellHeight));
    Style.BeginLoading();
    Style.SetPixelsPerInch(96);
    Style.SetFacesCount(Shipped.Faces);
    Style.SetTransparentColor(Shipped.Transparent);
    Style.SetGraphics(Strip);
    Style.GetCenter()->SetX(Shipped.CenterX);
    Style.GetCenter()->SetY(Shipped.CenterY);
    TClientRectangle* client = Style.GetClientRect();
    client->SetLeft(0);
    client->SetTop(0);
    client->SetRight(Shipped.ClientRight);
    client->SetBottom(Shipped.ClientBottom);
    if (Shipped.HasFonts) {
        // Only colour and style are overwritten; the face name and size stay those of a default
        // TFont.
        TFont fonts[5];
        for (int i = 0; i < 5; ++i) {
            fonts[i].Color = Shipped.Fonts[i].Color;
            fonts[i].Style = Shipped.Fonts[i].Style;
        }
        Style.SetFontNormal(fonts[0]);
        Style.SetFontHot(fonts[1]);
        Style.SetFontPressed(fonts[2]);
        Style.SetFontPressedHot(fonts[3]);
        Style.SetFontDisabled(fonts[4]);
    }
    if (Lists) {
        // A null result, whether from an empty name or from Lists itself, keeps the list the style
        // already has instead of clearing it.
        auto list = [&](int Index) { return Shipped.Images[Index].empty() ? nullptr : Lists(Shipped.Images[Index]); };
        if (TCustomImageList* l = list(0)) Style.SetImages(l);
        if (TCustomImageList* l = list(1)) Style.SetHotImages(l);
        if (TCustomImageList* l = list(2)) Style.SetPressedImages(l);
        if (TCustomImageList* l = list(3)) Style.SetDisabledImages(l);
    }
    Style.EndLoading();
}
