// The window calls of windowed controls: scroll bars, the window frame
// (non-client area), position notifications, redrawing, the fixed system
// metrics and the wheel setting. Free of Qt; a handle's calls reach its
// control, and a handle that has no control answers failure.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/Messages.h"

class TCanvas;

constexpr uint32_t WM_WINDOWPOSCHANGING = 0x0046;
constexpr uint32_t WM_WINDOWPOSCHANGED = 0x0047;
// WParam 1, LParam an NCCALCSIZE_PARAMS*: rgrc[0] is the window rectangle
// in the parent's client coordinates; the handler moves it in to the
// client area.
constexpr uint32_t WM_NCCALCSIZE = 0x0083;
// WParam: the window canvas (a TCanvas*), over the whole window with the
// client area excluded from its clip.
constexpr uint32_t WM_NCPAINT = 0x0085;
// WParam: the SB_ code in the low word, the track position (16 bits) in the
// high word; LParam 0 (the window's own bar).
constexpr uint32_t WM_HSCROLL = 0x0114;
constexpr uint32_t WM_VSCROLL = 0x0115;
// WParam: the MK_ key state in the low word, the signed delta (120ths of a
// notch) in the high word; LParam: the screen point, X low and Y high.
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr int32_t WHEEL_DELTA = 120;

constexpr uint32_t MK_LBUTTON = 0x0001;
constexpr uint32_t MK_RBUTTON = 0x0002;
constexpr uint32_t MK_SHIFT = 0x0004;
constexpr uint32_t MK_CONTROL = 0x0008;
constexpr uint32_t MK_MBUTTON = 0x0010;

constexpr uint16_t LOWORD(uintptr_t V) { return static_cast<uint16_t>(V & 0xFFFF); }
constexpr uint16_t HIWORD(uintptr_t V) { return static_cast<uint16_t>((V >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(uint16_t Low, uint16_t High) { return static_cast<WPARAM>(Low) | (static_cast<WPARAM>(High) << 16); }

// ---- position notifications ---------------------------------------------------

constexpr uint32_t SWP_NOSIZE = 0x0001;
constexpr uint32_t SWP_NOMOVE = 0x0002;
constexpr uint32_t SWP_NOZORDER = 0x0004;
constexpr uint32_t SWP_NOREDRAW = 0x0008;
constexpr uint32_t SWP_NOACTIVATE = 0x0010;
constexpr uint32_t SWP_FRAMECHANGED = 0x0020;

// The rectangle of a position change (the parent's client coordinates).
// A WM_WINDOWPOSCHANGING handler may change it, or add SWP_NOMOVE or
// SWP_NOSIZE to keep the old place or size.
struct WINDOWPOS {
    HWND hwnd = nullptr;
    HWND hwndInsertAfter = nullptr;
    int32_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t flags = 0;
};

struct NCCALCSIZE_PARAMS {
    TRect rgrc[3];
    WINDOWPOS* lppos = nullptr;
};

// Moves and sizes the window (unless SWP_NOMOVE, SWP_NOSIZE) with the
// position notifications; SWP_FRAMECHANGED computes the frame again
// (WM_NCCALCSIZE) and repaints it. The z-order is not changed here.
bool SetWindowPos(HWND Wnd, HWND InsertAfter, int32_t X, int32_t Y, int32_t CX, int32_t CY, uint32_t Flags);

// Deferred placement: a batch of SetWindowPos calls applied together by
// EndDeferWindowPos, with painting of the windows' parents held until the
// last one is placed and one repaint of each parent after (none when every
// placement carries SWP_NOREDRAW).
struct TDeferredPositions;
using HDWP = TDeferredPositions*;
// A new batch; null when NumWindows is negative.
HDWP BeginDeferWindowPos(int32_t NumWindows);
// Adds a placement and answers the batch; a window without a control frees
// the batch and answers null.
HDWP DeferWindowPos(HDWP WinPosInfo, HWND Wnd, HWND InsertAfter, int32_t X, int32_t Y, int32_t CX, int32_t CY,
                    uint32_t Flags);
// Places every window of the batch that still exists and frees the batch.
bool EndDeferWindowPos(HDWP WinPosInfo);

// While a recorder is set, each applied batch adds its placements and the
// repaints it made.
struct TDeferRecorder {
    std::vector<std::vector<WINDOWPOS>> Batches;
    int32_t Repaints = 0;
};
void SetDeferRecorder(std::shared_ptr<TDeferRecorder> Recorder);

// The window rectangle in screen coordinates; the client rectangle in its
// own (left and top 0).
bool GetWindowRect(HWND Wnd, TRect& Rect);
bool GetClientRect(HWND Wnd, TRect& Rect);

constexpr uint32_t RDW_INVALIDATE = 0x0001;
constexpr uint32_t RDW_ERASE = 0x0004;
constexpr uint32_t RDW_ALLCHILDREN = 0x0080;
constexpr uint32_t RDW_UPDATENOW = 0x0100;
constexpr uint32_t RDW_FRAME = 0x0400;
constexpr uint32_t RDW_NOFRAME = 0x0800;
// Marks the window (with RDW_ALLCHILDREN every window inside it) for
// painting, frame included; RDW_UPDATENOW paints at once. Update is the
// part to repaint, or null for all (the layer repaints the whole window).
bool RedrawWindow(HWND Wnd, const TRect* Update, void* Region, uint32_t Flags);

// ---- scroll bars ----------------------------------------------------------------

constexpr int32_t SB_HORZ = 0;
constexpr int32_t SB_VERT = 1;
constexpr int32_t SB_BOTH = 3;

constexpr uint16_t SB_LINEUP = 0, SB_LINELEFT = 0;
constexpr uint16_t SB_LINEDOWN = 1, SB_LINERIGHT = 1;
constexpr uint16_t SB_PAGEUP = 2, SB_PAGELEFT = 2;
constexpr uint16_t SB_PAGEDOWN = 3, SB_PAGERIGHT = 3;
constexpr uint16_t SB_THUMBPOSITION = 4;
constexpr uint16_t SB_THUMBTRACK = 5;
constexpr uint16_t SB_TOP = 6, SB_LEFT = 6;
constexpr uint16_t SB_BOTTOM = 7, SB_RIGHT = 7;
constexpr uint16_t SB_ENDSCROLL = 8;

constexpr uint32_t SIF_RANGE = 0x0001;
constexpr uint32_t SIF_PAGE = 0x0002;
constexpr uint32_t SIF_POS = 0x0004;
constexpr uint32_t SIF_DISABLENOSCROLL = 0x0008;
constexpr uint32_t SIF_TRACKPOS = 0x0010;
constexpr uint32_t SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;

struct SCROLLINFO {
    uint32_t cbSize = sizeof(SCROLLINFO);
    uint32_t fMask = 0;
    int32_t nMin = 0;
    int32_t nMax = 0;
    uint32_t nPage = 0;
    int32_t nPos = 0;
    int32_t nTrackPos = 0;
};

// Sets the parts fMask names of the window's bar (SB_HORZ or SB_VERT) and
// answers the position. The position is clamped to nMin .. nMax - nPage + 1.
// A bar with nothing to scroll (nMax - nMin + 1 <= nPage) hides, and the
// client area takes its room; with SIF_DISABLENOSCROLL it stays, disabled.
// A bar that has something to scroll shows. Redraw repaints the bar.
int32_t SetScrollInfo(HWND Wnd, int32_t Bar, const SCROLLINFO& Info, bool Redraw);
// Fills the parts fMask names; nTrackPos is where the thumb is being
// dragged (the position when it is not). False when the bar was never set.
bool GetScrollInfo(HWND Wnd, int32_t Bar, SCROLLINFO& Info);
// Shows or hides a bar (SB_BOTH: both) whatever its range.
bool ShowScrollBar(HWND Wnd, int32_t Bar, bool Show);

// ---- metrics and settings -------------------------------------------------------

constexpr int32_t SM_CXVSCROLL = 2;
constexpr int32_t SM_CYHSCROLL = 3;
constexpr int32_t SM_CXBORDER = 5;
constexpr int32_t SM_CYBORDER = 6;
constexpr int32_t SM_CYVSCROLL = 20;
constexpr int32_t SM_CXHSCROLL = 21;
constexpr int32_t SM_CXEDGE = 45;
constexpr int32_t SM_CYEDGE = 46;
constexpr int32_t SM_CXSMSIZE = 52;
constexpr int32_t SM_CYSMSIZE = 53;

// From the layer's fixed table of classic metrics at 96 pixels per inch,
// scaled to the screen's PixelsPerInch; 0 for a metric it does not hold.
int32_t GetSystemMetrics(int32_t Index);

constexpr uint32_t SPI_GETWHEELSCROLLLINES = 0x0068;
// SPI_GETWHEELSCROLLLINES writes 3 to *(uint32_t*)Param; false for others.
bool SystemParametersInfo(uint32_t Action, uint32_t UIParam, void* Param, uint32_t WinIni);
