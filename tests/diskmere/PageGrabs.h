// Pictures of the pages for looking at them: written only when QN_UI_GRABS
// names a folder.
#pragma once

#include <cstdlib>
#include <string>

#include "ui/Grab.h"

namespace diskmeretest {

inline void SaveGrab(TWinControl* Control, const std::string& Name) {
    if (const char* dir = std::getenv("QN_UI_GRABS")) GrabControlToPNG(Control, std::string(dir) + "/" + Name + ".png");
}

}  // namespace diskmeretest
