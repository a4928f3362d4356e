/*
 * Builds the launcher's shared button styles, glyph lists and logo strip from artwork looked up by
 * name. The constructor fills the three glyph lists first, because applying a style resolves the
 * list names in it to those members. Everything is created with the data module as owner.
 */
#include "launcher/UdmResources.h"

#include "controls/ShippedStyles.h"
#include "launcher/LauncherArtwork.h"
#include "ui/Forms.h"

namespace kestrune {

namespace {

// Name serves twice, as the key of the shipped style and as the artwork's base name: "ButtonStyle"
// loads "ButtonStyle.bmp".
void ApplyStyle(TTwButtonStyle& Style, const char* Name, TdmResources& Owner) {
    const TShippedStyle* shipped = FindShippedStyle(Name);
    TBitmap strip;
    LoadArtwork(strip, std::string(Name) + ".bmp");
    // Turns a list name in the style into this module's list; an unknown name yields null.
    ApplyShippedStyle(Style, *shipped, &strip, [&](const std::string& List) -> TCustomImageList* {
        if (List == "ButtonsImagesNormal") return Owner.ButtonsImages;
        if (List == "ButtonsImagesHot") return Owner.ButtonsImagesHot;
        if (List == "ButtonsImagesDisabled") return Owner.ButtonsImagesDisabled;
        return nullptr;
    });
}

TImageList* GlyphList(TdmResources* Owner, const char* Artwork) {
    auto* list = new TImageList(Owner);
    list->SetSize(29, 29);
    TBitmap glyphs;
    LoadArtwork(glyphs, Artwork);
    list->Add(&glyphs, nullptr);
    return list;
}

}  // namespace

TdmResources::TdmResources(TComponent* AOwner) : TDataModule(AOwner) {
    ButtonsImages = GlyphList(this, "ButtonsImages.png");
    ButtonsImagesHot = GlyphList(this, "ButtonsImagesHot.png");
    ButtonsImagesDisabled = GlyphList(this, "ButtonsImagesDisabled.png");
    ButtonStyle = new TTwButtonStyle(this);
    ApplyStyle(*ButtonStyle, "ButtonStyle", *this);
    ButtonsBoldStyle = new TTwButtonStyle(this);
    ApplyStyle(*ButtonsBoldStyle, "ButtonsBoldStyle", *this);
    ProgressBarStyle = new TTwButtonStyle(this);
    ApplyStyle(*ProgressBarStyle, "ProgressBarStyle", *this);
    PicClipBigLogos = new TPictureClip(this);
    PicClipBigLogos->SetCols(8);
    LoadArtwork(*PicClipBigLogos->GetPicture()->GetBitmap(), "BigLogos.png");
    AfterConstruction();
}

TdmResources* dmResources() {
    // The static pointer is initialised once, on the first call, so the application object must be
    // usable by then.
    static TdmResources* module = new TdmResources(Application());
    return module;
}

}  // namespace kestrune
