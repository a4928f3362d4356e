// Controls: TControl (bounds, alignment, look, text, events), TGraphicControl
// (drawn by its parent, no window), TWinControl (a window with a handle and
// child controls) and TCustomControl (a window that paints itself).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/Components.h"
#include "ui/Messages.h"
#include "ui/WindowApi.h"

class QWidget;
class TCanvas;
class TWinControl;
class TPopupMenu;
class TBasicAction;
namespace qnui { class TLayerWidget; struct TInput; struct TWindowFrames; }

// Colours are BGR values; system colours have the top bit set.
using TColor = int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);
constexpr TColor clWindow = static_cast<TColor>(0x80000005);
// The BGR value of Color, system colours taken from one fixed classic table.
uint32_t ColorToRGB(TColor Color);

using TCursor = int16_t;
constexpr TCursor crDefault = 0;
constexpr TCursor crArrow = -2;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crSizeWE = -9;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TAnchorKind : uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = uint8_t;

struct TPoint {
    int32_t X = 0, Y = 0;
    bool operator==(const TPoint&) const = default;
};

// Number * Numerator / Denominator through 64 bits, rounded half away from
// zero; -1 when Denominator is 0.
int32_t MulDiv(int32_t Number, int32_t Numerator, int32_t Denominator);

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;
using TFontCharset = uint8_t;
constexpr TFontCharset ANSI_CHARSET = 0;
constexpr TFontCharset DEFAULT_CHARSET = 1;

struct TFont {
    std::string Name = "MS Shell Dlg 2";
    int32_t Height = -11;  // negative: character height in pixels
    TColor Color = clBlack;
    TFontStyles Style = 0;
    TFontCharset Charset = DEFAULT_CHARSET;
    // Points at the screen's pixels per inch: Height = -MulDiv(Size, PixelsPerInch, 72).
    int32_t GetSize() const;
    void SetSize(int32_t Value);
    bool operator==(const TFont&) const = default;
};

// 0 means no limit.
struct TSizeConstraints {
    int32_t MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
};

enum TMouseButton { mbLeft, mbRight, mbMiddle };
using TMouseEvent = std::function<void(TComponent* Sender, TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y)>;
using TMouseMoveEvent = std::function<void(TComponent* Sender, uint32_t Shift, int32_t X, int32_t Y)>;
using TKeyEvent = std::function<void(TComponent* Sender, uint16_t& Key, uint32_t Shift)>;
using TKeyPressEvent = std::function<void(TComponent* Sender, char16_t& Key)>;
using TMouseWheelEvent = std::function<void(TComponent* Sender, uint32_t Shift, int32_t WheelDelta, TPoint MousePos, bool& Handled)>;

// The parts of a hint "Short|Long": the text before the bar, and the text
// after it (the whole hint without a bar).
std::string GetShortHint(const std::string& Hint);
std::string GetLongHint(const std::string& Hint);

class TControl : public TComponent {
public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;

    TWinControl* GetParent() const { return FParent; }
    virtual void SetParent(TWinControl* AParent);

    int32_t GetLeft() const { return FLeft; }
    int32_t GetTop() const { return FTop; }
    int32_t GetWidth() const { return FWidth; }
    int32_t GetHeight() const { return FHeight; }
    void SetLeft(int32_t Value) { SetBounds(Value, FTop, FWidth, FHeight); }
    void SetTop(int32_t Value) { SetBounds(FLeft, Value, FWidth, FHeight); }
    void SetWidth(int32_t Value) { SetBounds(FLeft, FTop, Value, FHeight); }
    void SetHeight(int32_t Value) { SetBounds(FLeft, FTop, FWidth, Value); }
    TRect GetBoundsRect() const { return {FLeft, FTop, FLeft + FWidth, FTop + FHeight}; }
    virtual void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight);
    virtual int32_t GetClientWidth() const { return FWidth; }
    virtual int32_t GetClientHeight() const { return FHeight; }
    void SetClientWidth(int32_t Value) { SetClientSize(Value, GetClientHeight()); }
    void SetClientHeight(int32_t Value) { SetClientSize(GetClientWidth(), Value); }
    virtual void SetClientSize(int32_t AWidth, int32_t AHeight) { SetBounds(FLeft, FTop, AWidth, AHeight); }

    TAlign GetAlign() const { return FAlign; }
    void SetAlign(TAlign Value);
    TAnchors Anchors = akLeft | akTop;
    TSizeConstraints GetConstraints() const { return FConstraints; }
    void SetConstraints(const TSizeConstraints& Value);

    bool GetVisible() const { return FVisible; }
    virtual void SetVisible(bool Value);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Visible here and in every parent up to a window of its own.
    bool Showing() const;
    bool GetEnabled() const { return FEnabled; }
    virtual void SetEnabled(bool Value);

    TColor GetColor() const { return FColor; }
    void SetColor(TColor Value);
    bool GetParentColor() const { return FParentColor; }
    void SetParentColor(bool Value);
    const TFont& GetFont() const { return FFont; }
    void SetFont(const TFont& Value);
    bool GetParentFont() const { return FParentFont; }
    void SetParentFont(bool Value);

    const std::string& GetCaption() const { return FCaption; }
    virtual void SetCaption(const std::string& Value);
    std::string Hint;
    bool ShowHint = false;
    TCursor Cursor = crDefault;
    // Sets Cursor and shows it at once when the mouse is over the control.
    void SetCursor(TCursor Value);
    TPopupMenu* PopupMenu = nullptr;

    // Hands the message to this control's WindowProc at once and answers Result.
    LRESULT Perform(uint32_t Msg, WPARAM WParam, LPARAM LParam);
    // The message entry point; replaceable to subclass a control.
    std::function<void(TMessage&)> WindowProc;
    virtual void WndProc(TMessage& Message);
    // Hands the message to its handler; messages nobody handles reach DefaultHandler.
    virtual void Dispatch(TMessage& Message);
    virtual void DefaultHandler(TMessage&) {}

    virtual void Invalidate();
    virtual void Repaint();

    // Multiplies position, size and font height by M / D (MulDiv), and the
    // same in every child control.
    virtual void ScaleBy(int32_t M, int32_t D);

    TNotifyEvent OnClick;
    TNotifyEvent OnResize;
    // OnClick, or without one the linked action.
    virtual void Click();

    // Mouse events; X and Y are in the control's client area.
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TNotifyEvent OnDblClick;
    // The wheel: WheelDelta in 120ths of a notch, MousePos on the screen.
    TMouseWheelEvent OnMouseWheel;
    // OnMouseWheel; answers whether the wheel was taken (otherwise the
    // parent is asked next).
    virtual bool DoMouseWheel(uint32_t Shift, int32_t WheelDelta, TPoint MousePos);

    TPoint ClientToScreen(TPoint Point) const;
    TPoint ScreenToClient(TPoint Point) const;

    // The action the control shows (caption, hint, enabled) and runs when clicked.
    TBasicAction* GetAction() const { return FAction; }
    void SetAction(TBasicAction* Value);
    // Takes the action's properties; called when it changes.
    virtual void ActionChange(TBasicAction* Sender);

    TApplication* GetApplication() const override;
    // Runs Handler; an exception from it goes to this control's facade.
    void GuardEvent(const std::function<void()>& Handler);

protected:
    virtual void Resize();
    virtual void ChangeScale(int32_t M, int32_t D);
    virtual void VisibleChanged() {}
    virtual void EnabledChanged() {}
    virtual void BoundsChanged() {}
    virtual void AppearanceChanged() {}
    virtual void MouseDown(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y);
    virtual void MouseMove(uint32_t Shift, int32_t X, int32_t Y);
    virtual void MouseUp(TMouseButton Button, uint32_t Shift, int32_t X, int32_t Y);
    virtual void DblClick();
    void ParentAppearanceChanged();
    void ApplyConstraints(int32_t& AWidth, int32_t& AHeight) const;
    // Keeps the distances to the parent's right and bottom edges that the
    // anchors hold when the parent changes size.
    void RecordAnchorGaps();

    TWinControl* FParent = nullptr;
    int32_t FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;

private:
    friend class TWinControl;
    friend class TBasicAction;
    friend struct qnui::TInput;
    TBasicAction* FAction = nullptr;
    TAlign FAlign = alNone;
    TSizeConstraints FConstraints;
    bool FVisible = true;
    bool FEnabled = true;
    TColor FColor = clBtnFace;
    bool FParentColor = true;  // as VCL controls start; SetColor clears it
    TFont FFont;
    bool FParentFont = true;
    std::string FCaption;
    int32_t FRightGap = 0, FBottomGap = 0;
};

// A control without a window: its parent draws it and hands it the clicks
// that land on it.
class TGraphicControl : public TControl {
public:
    explicit TGraphicControl(TComponent* AOwner);
    ~TGraphicControl() override;
    void Invalidate() override;
    virtual void Paint() {}
    // Draws on the parent's paint surface, at this control's place, while Paint runs.
    TCanvas* GetCanvas();

private:
    std::unique_ptr<TCanvas> FCanvas;
};

// Of a form; bsNone and bsSingle also of controls with a frame.
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };

// The frame the layer draws around a window's face: a sunken client edge
// (two pixels) or a flat one-pixel border; the face is painted inside it.
enum TWindowFrame { wfNone, wfClientEdge, wfBorder };

// The bevel of a windowed control's frame (its non-client area).
enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum TBevelKind { bkNone, bkTile, bkSoft, bkFlat };
enum TBevelEdge : uint8_t { beLeft = 1, beTop = 2, beRight = 4, beBottom = 8 };
using TBevelEdges = uint8_t;

// What the layer keeps of one of a window's own scroll bars.
struct TScrollBarState {
    SCROLLINFO Info;        // range, page, position
    bool Known = false;     // set at least once
    bool Shown = false;
    bool Enabled = true;
    bool Tracking = false;  // the thumb is being dragged
    int32_t TrackPos = 0;
};

class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* AOwner);
    ~TWinControl() override;

    // The control's window handle, made on first use.
    HWND GetHandle();
    bool HandleAllocated() const { return FHandle != nullptr; }
    void HandleNeeded() { GetHandle(); }
    // Gives the control a new window (and a new handle); the old handle
    // resolves to nothing afterwards.
    void RecreateWnd();

    int32_t GetControlCount() const { return static_cast<int32_t>(FControls.size()); }
    TControl* GetControl(int32_t Index) const { return FControls.at(Index); }
    bool ContainsControl(const TControl* Control) const;

    // A window of another control or another library to sit inside without
    // being one of its child controls.
    HWND GetParentWindow() const { return FParentWindow; }
    void SetParentWindow(HWND Value);

    bool TabStop = false;
    // The place among the parent's windowed controls in the Tab order.
    int32_t GetTabOrder() const;
    void SetTabOrder(int32_t Value);
    // Every windowed control inside this one, each followed by its own, in
    // Tab order.
    void GetTabOrderList(std::vector<TWinControl*>& List) const;
    // The control after (or before) CurControl in the Tab order that can
    // take the focus (and is a tab stop, with CheckTabStop; is a direct
    // child, with CheckParent), wrapping at the ends; null when none.
    TWinControl* FindNextControl(TWinControl* CurControl, bool GoForward, bool CheckTabStop, bool CheckParent) const;
    // Focuses the next control found without CheckParent when CheckTabStop is set.
    void SelectNext(TWinControl* CurControl, bool GoForward, bool CheckTabStop);
    TWindowFrame WindowFrame = wfNone;

    // The frame (non-client area), computed by WM_NCCALCSIZE whenever the
    // size changes and on SetWindowPos with SWP_FRAMECHANGED: by default
    // the bevel (BevelWidth a ring, on BevelEdges, when BevelKind is not
    // bkNone), BorderWidth and the visible scroll bars. Child controls sit in
    // the client area.
    TBevelEdges BevelEdges = beLeft | beTop | beRight | beBottom;
    TBevelCut BevelInner = bvRaised;
    TBevelCut BevelOuter = bvLowered;
    TBevelKind BevelKind = bkNone;
    int32_t BevelWidth = 1;
    int32_t BorderWidth = 0;
    // The client area inside the window rectangle (window coordinates).
    TRect GetClientInWindow() const;
    // (0, 0, ClientWidth, ClientHeight).
    TRect GetClientRect() const;
    int32_t GetClientWidth() const override;
    int32_t GetClientHeight() const override;
    void SetClientSize(int32_t AWidth, int32_t AHeight) override;
    // With WM_WINDOWPOSCHANGING before (its handler may change the
    // rectangle) and WM_WINDOWPOSCHANGED after the change; the default
    // handling of the latter lays out the child controls.
    void SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) override;
    // Whether this control has the keyboard focus.
    bool Focused() const;
    // Kept for the frames and pages that set it: every window already
    // paints through one off-screen surface, so it changes nothing visible.
    bool DoubleBuffered = false;
    // Visible and enabled here and in every parent.
    virtual bool CanFocus() const;
    // Gives the control the focus; a control that cannot take it is left as it is.
    void SetFocus();

    // Keys: the form's KeyPreview handlers run first, then these.
    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeyPress;
    virtual void KeyDown(uint16_t& Key, uint32_t Shift);
    virtual void KeyUp(uint16_t& Key, uint32_t Shift);
    virtual void KeyPress(char16_t& Key);
    // The focus left this control for another control of the same form.
    TNotifyEvent OnExit;

    // Key notifications (CN_), focus, dialog codes and focus-changed broadcasts.
    void Dispatch(TMessage& Message) override;

    // Redraw suspension: WM_SETREDRAW with 0 stops painting, with 1 resumes it.
    bool GetRedrawSuspended() const { return FRedrawSuspended; }
    // Repaints now, whether or not painting was suspended.
    void RedrawWindow();

    void SetVisible(bool Value) override;
    void SetEnabled(bool Value) override;
    void Invalidate() override;
    void Repaint() override;
    void DefaultHandler(TMessage& Message) override;
    void ScaleBy(int32_t M, int32_t D) override;

    // The client size its children's positions were designed for. Until
    // this control is first laid out with children in it (while it has no
    // size of its own yet), the anchors of a child placed in it measure
    // their gaps against this size instead of the current one. {0, 0}: the
    // current size always.
    TPoint DesignSize;

    // The Qt window, for the layer's own use.
    QWidget* Widget() const;
    // The Qt widget that fills the window of a control over a Qt widget, or null.
    QWidget* Face() const;

protected:
    friend class TControl;
    friend class qnui::TLayerWidget;
    friend struct qnui::TWindowFrames;
    virtual void CreateWnd();
    virtual void DestroyWnd();
    // A control over a Qt widget makes it here, as a child of Parent, each
    // time its window is made; the layer sizes it and routes its keys.
    virtual QWidget* CreateFace(QWidget*) { return nullptr; }
    // Painting of the window's face; the default fills it with Color.
    virtual void PaintWindow();
    // The Qt window to sit in: the parent's, the parent window's, or none.
    QWidget* ParentWidget();
    virtual bool IsTopLevelWindow() const { return false; }
    void DestroyHandle();
    void BoundsChanged() override;
    void AppearanceChanged() override;
    void EnabledChanged() override;
    void UpdateShowing();
    void InsertControl(TControl* AControl);
    void RemoveControl(TControl* AControl);
    void AlignControls();
    void ApplyAnchors();
    // A child control came, went, moved, changed size or was shown or hidden
    // (after the layout, when one runs).
    virtual void ControlsChanged() {}

private:
    void WidgetGone();
    void KeyMessage(TMessage& Message);
    std::vector<TWinControl*> FTabList;
    HWND FHandle = nullptr;
    HWND FParentWindow = nullptr;
    std::vector<TControl*> FControls;
    qnui::TLayerWidget* FWidget = nullptr;  // Qt may free it with a foreign parent: it tells us
    bool FRedrawSuspended = false;
    bool FLayingOut = false;  // children's bounds are the layout's, not their own
    int32_t FLaidOutWidth = 0, FLaidOutHeight = 0;
    TRect FClientInWindow;     // from the last WM_NCCALCSIZE
    bool FFrameKnown = false;
    uint32_t FPosFlags = 0;  // SWP_ flags of the position change under way
    TScrollBarState FScrollBars[2];  // SB_HORZ, SB_VERT
    bool FChildrenLaidOut = false;  // the anchors of children were applied once
};

// A window that paints itself (Paint is called in the window's paint).
class TCustomControl : public TWinControl {
public:
    explicit TCustomControl(TComponent* AOwner);
    ~TCustomControl() override;
    // Draws on the window's paint surface while Paint runs.
    TCanvas* GetCanvas();

protected:
    virtual void Paint() {}
    void PaintWindow() override;

private:
    std::unique_ptr<TCanvas> FCanvas;
};

// The control whose window has this handle, or null.
TWinControl* FindControl(HWND Wnd);
