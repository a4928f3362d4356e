// The status bar: a line of panels at the bottom of a window, each with its
// own text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/Controls.h"

class TStatusBar;

class TStatusPanel {
public:
    explicit TStatusPanel(TStatusBar* Owner) : FOwner(Owner) {}
    int32_t GetWidth() const { return FWidth; }
    void SetWidth(int32_t Value);
    const std::string& GetText() const { return FText; }
    void SetText(const std::string& Value);

private:
    TStatusBar* FOwner;
    int32_t FWidth = 50;
    std::string FText;
};

class TStatusPanels {
public:
    explicit TStatusPanels(TStatusBar* Owner) : FOwner(Owner) {}
    TStatusPanel* Add();
    void Clear();
    int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
    TStatusPanel* GetItem(int32_t Index) const { return FItems.at(Index).get(); }

private:
    TStatusBar* FOwner;
    std::vector<std::unique_ptr<TStatusPanel>> FItems;
};

// Aligned to the bottom, 19 pixels high. Each panel is a sunken part
// Width pixels wide, two pixels after the one before; the last one reaches
// the right edge. A panel shows its text on one line, clipped to its part.
class TStatusBar : public TCustomControl {
public:
    explicit TStatusBar(TComponent* AOwner);
    ~TStatusBar() override;
    TStatusPanels Panels{this};
    // Where panel Index lies in the client area; empty out of range.
    TRect GetPanelRect(int32_t Index) const;

protected:
    void Paint() override;
};
