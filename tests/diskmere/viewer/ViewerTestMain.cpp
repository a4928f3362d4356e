// The viewer's tests run in the environment of the layer's tests: one
// offscreen application, a virtual clock and scripted message boxes.
#include "../../ui/UITestMain.cpp"
