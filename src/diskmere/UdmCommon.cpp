/*
 * Builds the shared image lists and button styles and remembers the first instance, which
 * dmCommon() hands out. The constructor makes the lists before the styles, because applying a
 * style looks its lists up by name through FindList. The free functions do not use that instance:
 * they turn flags, sizes and elapsed time into text, replacing what the caller's string held, and
 * make inspector items read-only.
 */
#include "diskmere/UdmCommon.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "controls/ShippedStyles.h"
#include "diskmere/DiskmereArtwork.h"
#include "platform/FormatText.h"
#include "ui/UIClock.h"

namespace diskmere {

namespace {

TdmCommon* GCommon = nullptr;

// The artwork's name follows from the style's: "ButtonStyle" is drawn from "ButtonStyle.bmp".
// Owner serves both as the owner and as the source of the image lists, so its lists must exist
// before this is called.
TTwButtonStyle* Style(TdmCommon* Owner, const char* Name) {
    return ShippedButtonStyle(Owner, Name, std::string(Name) + ".bmp", Owner);
}

}  // namespace

TTwButtonStyle* ShippedButtonStyle(TComponent* Owner, const std::string& Name, const std::string& Artwork,
                                   const TdmCommon* Lists) {
    auto* style = new TTwButtonStyle(Owner);
    TBitmap strip;
    LoadArtwork(strip, Artwork);
    // Name must be one that FindShippedStyle knows, since its answer is dereferenced. The lambda
    // turns the list names of the style into lists; with a null Lists it answers null for each
    // name.
    ApplyShippedStyle(*style, *FindShippedStyle(Name), &strip, [Lists](const std::string& List) {
        return Lists ? Lists->FindList(List) : nullptr;
    });
    // Set after ApplyShippedStyle, so these three values hold whatever it wrote to them.
    style->SetFontShadowColor(clNone);
    style->SetFontShadowOffset(1);
    style->SetShiftWhenDown(true);
    return style;
}

TdmCommon::TdmCommon(TComponent* AOwner) : TDataModule(AOwner) {
    ButtonsImagesNormal = GlyphList(this, 30, 27, "ButtonsImagesNormal.png");
    ButtonsImagesHot = GlyphList(this, 30, 27, "ButtonsImagesHot.png");
    ButtonsImagesDisabled = GlyphList(this, 30, 27, "ButtonsImagesDisabled.png");
    ilFilesToolBarNormal = GlyphList(this, 24, 18, "ilFilesToolBarNormal.png");
    ilFilesToolBarHot = GlyphList(this, 24, 18, "ilFilesToolBarHot.png");
    ilFilesToolBarDisabled = GlyphList(this, 24, 18, "ilFilesToolBarDisabled.png");
    DropDownImageList = GlyphList(this, 5, 5, "DropDownImageList.png");
    CheckboxNormal = GlyphList(this, 24, 24, "CheckboxNormal.png");
    CheckboxHot = GlyphList(this, 24, 24, "CheckboxHot.png");
    CheckboxDisabled = GlyphList(this, 24, 24, "CheckboxDisabled.png");
    HddImageList = GlyphList(this, 32, 32, "HddImageList.png");
    ImageList1 = GlyphList(this, 64, 64, "ImageList1.png");

    ButtonStyle = Style(this, "ButtonStyle");
    ButtonsBoldStyle = Style(this, "ButtonsBoldStyle");
    ProgressBarStyle = Style(this, "ProgressBarStyle");
    MinorButtonsStyle = Style(this, "MinorButtonsStyle");
    MinorButtonStyleDropDown = Style(this, "MinorButtonStyleDropDown");
    MinorButtonStyleDropDownArrow = Style(this, "MinorButtonStyleDropDownArrow");
    PageControlPageArea = Style(this, "PageControlPageArea");
    PageControlInactiveTab = Style(this, "PageControlInactiveTab");
    PageControlActiveTab = Style(this, "PageControlActiveTab");
    PageControlScroll = Style(this, "PageControlScroll");
    CheckboxStyle = Style(this, "CheckboxStyle");
    // A second instance leaves the pointer alone, and the destructor clears it only for the
    // instance it points to.
    if (!GCommon) GCommon = this;
    AfterConstruction();
}

TdmCommon::~TdmCommon() {
    if (GCommon == this) GCommon = nullptr;
}

// Compares with the member names exactly, case included. A list added to the class must be added
// here too, or styles cannot find it.
TCustomImageList* TdmCommon::FindList(const std::string& Name) const {
    const std::pair<const char*, TImageList*> lists[] = {
        {"ButtonsImagesNormal", ButtonsImagesNormal}, {"ButtonsImagesHot", ButtonsImagesHot},
        {"ButtonsImagesDisabled", ButtonsImagesDisabled}, {"ilFilesToolBarNormal", ilFilesToolBarNormal},
        {"ilFilesToolBarHot", ilFilesToolBarHot}, {"ilFilesToolBarDisabled", ilFilesToolBarDisabled},
        {"DropDownImageList", DropDownImageList}, {"CheckboxNormal", CheckboxNormal},
        {"CheckboxHot", CheckboxHot}, {"CheckboxDisabled", CheckboxDisabled},
        {"HddImageList", HddImageList}, {"ImageList1", ImageList1}};
    for (const auto& [name, list] : lists)
        if (Name == name) return list;
    return nullptr;
}

TdmCommon* dmCommon() { return GCommon; }

void BoolToYesNo(bool Value, std::string& Text) { Text = Value ? "Yes" : "No"; }

void BoolToYesDash(bool Value, std::string& Text) { Text = Value ? "Yes" : "-"; }

void EstimatedTimeLeftText(uint32_t StartTick, std::string& Text, double Fraction) {
    // The tick count wraps; the difference does not.
    const uint32_t elapsed = UIGetTickCount() - StartTick;
    // The negated comparison also catches a NaN, which would pass a plain Fraction <= 0 test.
    if (elapsed <= 4000 || !(Fraction > 0) || Fraction > 1) {
        Text = "Estimated Time Left: calculating...";
        return;
    }
    // A tiny fraction of a long run would give more seconds than a count
    // can hold: the estimate stops at the largest.
    const double estimate = std::ceil((1 - Fraction) * elapsed / (Fraction * 1000));
    const int64_t seconds = estimate >= double(INT32_MAX) ? INT32_MAX : static_cast<int64_t>(estimate);
    char text[96];
    // Each digit is computed on its own: 3725 seconds give 01:02:05. From 100 hours on the first
    // field simply grows wider.
    std::snprintf(text, sizeof text, "Estimated Time Left: %d%d:%d%d:%d%d", int(seconds / 36000),
                  int(seconds / 3600 % 10), int(seconds % 3600 / 600), int(seconds % 3600 / 60 % 10),
                  int(seconds % 60 / 10), int(seconds % 60 % 10));
    Text = text;
}

void SizeToKBString(std::string& Text, double Size) {
    // A kilobyte is 1000 bytes here: 512 gives "0.51 KB" and 1234567 gives "1,235 KB".
    Text = FormatFloat(Size >= 1000 ? "###,###,###,##0 KB" : "0.## KB", Size / 1000);
}

void SetInspectorItemsReadOnly(TJvInspectorCustomCategoryItem* Category) {
    // The grid keeps its items in the order they were added: there is no
    // sorting to turn off.
    if (!Category) return;
    for (int32_t i = 0; i < Category->GetCount(); ++i) {
        TJvCustomInspectorItem* item = Category->GetItems(i);
        // Flags are added to those the item already has, so its other flags survive.
        if (item->IsBoolean())
            item->SetReadOnly(true);
        else
            item->SetFlags(item->GetFlags() | iifEditFixed);
    }
}

TJvInspectorStringItem* AddInspectorText(const std::string& Name, TJvInspectorCustomCategoryItem* Category,
                                         const std::string& DisplayName, const std::string& Value) {
    // Without a category no item is made, so callers must be ready for null.
    if (!Category) return nullptr;
    auto* item = new TJvInspectorStringItem(Category, Name, Value);
    item->SetDisplayName(DisplayName);
    item->SetReadOnly(true);
    return item;
}

}  // namespace diskmere
