// The base of every page the module's main window shows: the page look, the
// detach-and-free-later release that lets a handler of the old page run to
// its end, the engine hand-over operations and the header painting that the
// pages' lists share.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "ui/Forms.h"
#include "ui/VirtualTrees.h"

class TEngine;

namespace diskmere {

constexpr TColor PageColor = 0xF6EEE9;  // RGB(233, 238, 246)

// The header colours of the pages' lists.
constexpr TColor HeaderTopColor = 0xEFEFF0;     // RGB(240, 239, 239)
constexpr TColor HeaderBottomColor = 0xCBCFD7;  // RGB(215, 207, 203)
constexpr TColor HeaderLineColor = 0xBAC3C7;    // RGB(199, 195, 186)
constexpr TColor HeaderEdgeColor = 0xAAB2B6;    // RGB(182, 178, 170)

// Ends a list's update on every way out of the scope.
class TTreeUpdate {
public:
    explicit TTreeUpdate(TBaseVirtualTree* Tree) : FTree(Tree) { FTree->BeginUpdate(); }
    ~TTreeUpdate() { FTree->EndUpdate(); }
    TTreeUpdate(const TTreeUpdate&) = delete;
    TTreeUpdate& operator=(const TTreeUpdate&) = delete;

private:
    TBaseVirtualTree* FTree;
};

class TfrBaseFrame : public TFrame {
public:
    explicit TfrBaseFrame(TComponent* AOwner);

    // Detaches the page (closing any menu it has open) and frees it from a
    // posted message, so that a handler of the page that is running now
    // still finds it whole. Nothing once released or being destroyed.
    virtual void Release();
    // The engine may be read until EngineNotAvailable; empty here.
    virtual void EngineAvailable(int32_t JobPosition, TEngine* Engine);
    virtual void EngineNotAvailable();
    bool GetReleased() const { return FReleased; }

    // The pages' lists paint their header background here: Elements asks
    // for the background only; the drawing is a top-to-bottom gradient with
    // two lines at the bottom and, with the right border shown, two at the
    // right.
    static void VirtualTreeHeaderDrawQueryElements(TVTHeader* Sender, THeaderPaintInfo& PaintInfo,
                                                   uint32_t& Elements);
    static void VirtualTreeAdvancedHeaderDraw(TVTHeader* Sender, THeaderPaintInfo& PaintInfo, uint32_t Elements);

protected:
    // Without a parent the window sits under the owner's window, so that the
    // posted release still arrives after the detach.
    void CreateWnd() override;

private:
    bool FReleased = false;
};

// The header background of a list: a top-to-bottom gradient from Top to
// Bottom in 100 colour steps, Lines across the bottom (the last at Bottom - 1,
// each one before it a row higher) and, when the right border is shown, a
// line in HeaderEdgeColor at Right - 2 and a white one at Right - 1.
void DrawListHeaderBackground(THeaderPaintInfo& PaintInfo, TColor Top, TColor Bottom,
                              std::initializer_list<TColor> Lines);

}  // namespace diskmere
