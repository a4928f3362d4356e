// What the files page's tests of the list share: the module's ini file that
// keeps the list view and the form's "Medium" size for every client kind
// (without one the page starts in its thumbnail view at "Small").
#pragma once

#include <fstream>

#include "diskmere/UfrPath.h"

namespace diskmeretest {

inline void KeepFilesListView() {
    std::ofstream ini(diskmere::ModuleIniFileName(), std::ios::trunc);
    ini << "[UISETTINGS]\n";
    for (const char* kind : {"0", "1", "8", "9", "12"}) ini << "ThumbsView" << kind << "=0\nThumbsSize" << kind << "=1\n";
}

}  // namespace diskmeretest
