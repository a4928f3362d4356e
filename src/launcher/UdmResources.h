// The launcher's data module: the shared button styles, the 29 x 29 glyph
// lists of the buttons and the strip of module logos.
#pragma once

#include "controls/TwButtonStyle.h"
#include "ui/Components.h"
#include "ui/ImgList.h"

namespace kestrune {

class TdmResources : public TDataModule {
public:
    explicit TdmResources(TComponent* AOwner);
    TTwButtonStyle* ButtonStyle;
    TTwButtonStyle* ButtonsBoldStyle;  // bold white captions
    TTwButtonStyle* ProgressBarStyle;
    TImageList* ButtonsImages;
    TImageList* ButtonsImagesHot;
    TImageList* ButtonsImagesDisabled;
    // The module logos, picked by a module's LogoIndex.
    TPictureClip* PicClipBigLogos;
};

// The launcher's one data module, made on first use and owned by its
// application facade.
TdmResources* dmResources();

}  // namespace kestrune
