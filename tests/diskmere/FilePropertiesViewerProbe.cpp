// What the file properties tests read of a viewer window the dialog opened.
#include <string>

#include "diskmere/viewer/UfmViewer.h"

namespace diskmeretest {

// The name the viewer shows its stream under; empty when Window is no viewer.
std::string ViewerFileName(TForm* Window) {
    auto* viewer = dynamic_cast<TfmViewer*>(Window);
    return viewer ? viewer->StatusBar->Panels.GetItem(0)->GetText() : std::string();
}

}  // namespace diskmeretest
