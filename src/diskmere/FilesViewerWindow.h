// The files page's way to the viewer window, kept apart from the page's own
// controls.
#pragma once

#include <string>

#include "engine/base/QnStreams64.h"
#include "ui/Forms.h"

namespace diskmere {

// A viewer window owned by Owner, shown on Stream (which it owns from this
// call on, whatever happens) under FileName.
TForm* OpenViewerWindow(TComponent* Owner, TStream64* Stream, const std::string& FileName);

}  // namespace diskmere
