/*
 * Builds the system icon lists, the file-state images, the group style and the no-preview picture,
 * and remembers the first instance for dmResources(). The overlay list is made first because two
 * of the system lists take it as their additional images.
 */
#include "diskmere/UdmResources.h"

#include "controls/ShippedStyles.h"
#include "diskmere/DiskmereArtwork.h"

namespace diskmere {

namespace {

TdmResources* GResources = nullptr;

// The properties are set between BeginLoading and EndLoading, so the list gets them as one group.
// Overlays may be null, as for the large list.
TTwSysImageList* SystemList(TComponent* Owner, TTwSysImageListIconSize Size, TCustomImageList* Overlays) {
    auto* list = new TTwSysImageList(Owner);
    list->BeginLoading();
    list->SetIconSize(Size);
    list->SetTransparentColor(clFuchsia);
    list->SetAdditionalImages(Overlays);
    list->EndLoading();
    return list;
}

}  // namespace

TdmResources::TdmResources(TComponent* AOwner) : TDataModule(AOwner) {
    ilQnOverlays = GlyphList(this, 16, 16, "ilQnOverlays.png");
    ilQnFilesStates = GlyphList(this, 16, 16, "ilQnFilesStates.png");
    TwSysImageListSmall = SystemList(this, ilSmallIcons, ilQnOverlays);
    TwSysImageListLarge = SystemList(this, ilLargeIcons, nullptr);
    TwSysImageListExtraLarge = SystemList(this, ilExtraLargeIcons, ilQnOverlays);
    GroupStyle = new TTwButtonStyle(this);
    TBitmap strip;
    LoadArtwork(strip, "GroupStyle.bmp");
    ApplyShippedStyle(*GroupStyle, *FindShippedStyle("GroupStyle"), &strip);
    JvPicClipNoPreview = new TPictureClip(this);
    LoadArtwork(*JvPicClipNoPreview->GetPicture()->GetBitmap(), "NoPreview.png");
    // Only the first instance is published; its destructor withdraws it again.
    if (!GResources) GResources = this;
    AfterConstruction();
}

TdmResources::~TdmResources() {
    if (GResources == this) GResources = nullptr;
}

TdmResources* dmResources() { return GResources; }

}  // namespace diskmere
