// Keyboard and mouse state as the layer tracks it: window systems do not
// report it offscreen, so the layer keeps its own from the events it sees.
#pragma once

#include <cstdint>
#include <string>

#include "ui/Controls.h"

// The state of VK_SHIFT, VK_CONTROL or VK_MENU (also VK_LBUTTON,
// VK_RBUTTON, VK_MBUTTON): negative (top bit set) while the key is down.
int16_t GetKeyState(int32_t VirtKey);
// Sets the tracked state of a key, as a test does.
void SetKeyState(int32_t VirtKey, bool Down);

// The control that receives the mouse while a button is held on it, or null.
TControl* GetCaptureControl();
// The control under a screen point, windowless ones included; disabled
// controls only with AllowDisabled (otherwise their parent answers).
TControl* FindDragTarget(TPoint Pos, bool AllowDisabled);
// The control the mouse is over now, as the layer last saw it.
TControl* MouseControl();
// The cursor shown now: Screen's, or the one of the control under the mouse.
TCursor CurrentCursor();
// The tool tip shown now, empty when none.
std::string ShownToolTip();

// The mouse: the position the layer last saw and, for tests, a driver that
// sends the window system's events to the window under the point (or to
// the capturing one while a button is held).
class TMouse {
public:
    TPoint GetCursorPos() const;
    void MoveTo(TPoint ScreenPos);
    // Moves to the client point (X, Y) of Control.
    void MoveTo(const TControl* Control, int32_t X, int32_t Y);
    void Down(TMouseButton Button = mbLeft);
    void Up(TMouseButton Button = mbLeft);
    void Click(TMouseButton Button = mbLeft);
    void DoubleClick();
};
TMouse* Mouse();
