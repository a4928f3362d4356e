// Pictures of windows, for tests and for looking at a page: a control's
// window grabbed to 32-bit pixels (0xAARRGGBB) or to a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/Messages.h"

class TWinControl;

struct TGrabbedImage {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint32_t> Pixels;  // rows top to bottom
    uint32_t Pixel(int32_t X, int32_t Y) const { return Pixels.at(static_cast<size_t>(Y) * Width + X); }
};

TGrabbedImage GrabControl(TWinControl* Control);
// Answers false when the file cannot be written.
bool GrabControlToPNG(TWinControl* Control, const std::string& FileName);

// A mouse click at (X, Y) of the control's window, delivered as the window
// system would: a disabled window or a window under a modal one ignores it.
void ClickControl(TWinControl* Control, int32_t X, int32_t Y);
// A turn of the wheel (Delta in 120ths of a notch, ssShift and ssCtrl held)
// at (X, Y) of the control's window.
void WheelControl(TWinControl* Control, int32_t X, int32_t Y, int32_t Delta, uint32_t Shift = 0);

// The parts of one of a window's own scroll bars, where a click lands on them.
enum TScrollBarPart { sbpLineUp, sbpLineDown, sbpPageUp, sbpPageDown, sbpThumb };
// Where Part of the window's bar (SB_HORZ, SB_VERT) lies now, in the
// control's window coordinates; empty when the bar is not shown.
TRect ScrollBarPartRect(TWinControl* Control, int32_t Bar, TScrollBarPart Part);

// A key pressed and released (a virtual key; ssShift, ssAlt, ssCtrl) at the
// control's window, with the text it types.
void PressKey(TWinControl* Control, uint16_t Key, uint32_t Shift = 0);

// Types Text at the control's window, a key press and release for each
// character (the characters of a US keyboard's main block).
void TypeText(TWinControl* Control, const std::string& Text);

// Presses Key in the next modal Qt window that opens (a dialog of Qt's own
// run by the layer), from inside its loop.
void PressKeyInNextModal(uint16_t Key);

// Clicks the push buttons of the next modal Qt window that opens, in turn,
// by their captions without the '&' marks, from inside its loop; grabs the
// window to PNG first when PngFile names one. A caption no button has is
// skipped.
void ClickButtonsInNextModal(const std::vector<std::string>& Captions, const std::string& PngFile = {});
