// The module's control tests run in the environment of the layer's tests: one
// offscreen application, a virtual clock and scripted message boxes.
#include "../ui/UITestMain.cpp"

#include "diskmere/UfrPath.h"
#include "support/TestSupport.h"

namespace {

// The module's ini file lives in a folder of the test program's own, never
// beside the test program, so that no run reads what an earlier one wrote.
struct TModuleIniInTemp {
    qntest::TempDir Dir;
    TModuleIniInTemp() { diskmere::SetModuleIniFileName(Dir.File("diskmere.ini")); }
};
const TModuleIniInTemp GModuleIni;

}  // namespace
