// The user-interface tests' main, shared with tests/ui.
#include "ui/UITestMain.cpp"
