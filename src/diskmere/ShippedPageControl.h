// The page control every tabbed window of the module shows: the styles of
// the common data module, the colours and spacings, per kind of window.
#pragma once

#include "controls/TWStyledPageControl.h"
#include "diskmere/UdmCommon.h"

namespace diskmere {

enum TPageControlVariant {
    pcvDialog,          // the options and device properties dialogs
    pcvFileProperties,  // the file properties dialog
    pcvFilesPage,       // the files page, whose search-result tabs close
};

// The strip of the files page's close buttons: four cells of 14 x 14
// (normal, hot, pressed, disabled) on fuchsia, the transparent corner.
void MakeCloseButtonStrip(TBitmap& Strip);

void ApplyShippedPageControl(TTWStyledPageControl* Control, TdmCommon* dmCommon, TPageControlVariant Variant);

}  // namespace diskmere
