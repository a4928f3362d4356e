// What the files page's tests read of a viewer window the page opened; kept
// apart from the page's own controls.
#include <string>

#include "diskmere/viewer/UfmViewer.h"
#include "platform/CodePages.h"

namespace diskmeretest {

// Line Index of the viewer's text page in its current format; empty when
// Window is no viewer or the line is not there.
std::string ViewerLine(TForm* Window, int64_t Index, int32_t* Format) {
    auto* viewer = dynamic_cast<TfmViewer*>(Window);
    if (!viewer) return {};
    if (Format) *Format = viewer->GetCurFormat();
    if (Index >= viewer->UTV->GetLinesCount()) return {};
    return Utf16ToUtf8(viewer->UTV->GetLine(Index));
}

// Line Index of the viewer's "Hex" page, chosen as by its menu item.
std::string ViewerHexLine(TForm* Window, int64_t Index) {
    auto* viewer = dynamic_cast<TfmViewer*>(Window);
    if (!viewer) return {};
    viewer->SelectFormat(0);
    return ViewerLine(Window, Index, nullptr);
}

}  // namespace diskmeretest
