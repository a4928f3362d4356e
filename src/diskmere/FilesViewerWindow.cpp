/*
 * Creates a viewer window and passes it the stream, which a unique_ptr frees if constructing the
 * window throws.
 */
#include "diskmere/FilesViewerWindow.h"

#include <memory>

#include "diskmere/viewer/UfmViewer.h"

namespace diskmere {

TForm* OpenViewerWindow(TComponent* Owner, TStream64* Stream, const std::string& FileName) {
    std::unique_ptr<TStream64> owned(Stream);
    auto* viewer = new TfmViewer(Owner);
    viewer->Execute(owned.release(), FileName);
    return viewer;
}

}  // namespace diskmere
