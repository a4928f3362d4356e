// The module's resource data module: the system image lists of file icons
// with the state overlays, the file-state images, the group button style
// and the picture of files without a preview.
#pragma once

#include "controls/TwButtonStyle.h"
#include "controls/TwSysImageList.h"
#include "ui/Components.h"
#include "ui/ImgList.h"

namespace diskmere {

class TdmResources : public TDataModule {
public:
    explicit TdmResources(TComponent* AOwner);
    ~TdmResources() override;
    TTwSysImageList* TwSysImageListSmall;
    TTwSysImageList* TwSysImageListLarge;       // 32 x 32
    TTwSysImageList* TwSysImageListExtraLarge;  // 48 x 48
    // 16 x 16: 0 deleted, 1 lost folder, 2 raw-files root, 3 lost file.
    TImageList* ilQnOverlays;
    // 16 x 16: 0 none, 1 cross-linked with a normal file, 2 with a lost
    // one, 3 with a deleted one, 4 corrupted.
    TImageList* ilQnFilesStates;
    TTwButtonStyle* GroupStyle;
    TPictureClip* JvPicClipNoPreview;
};

// The module's one instance while it exists, else null.
TdmResources* dmResources();

}  // namespace diskmere
