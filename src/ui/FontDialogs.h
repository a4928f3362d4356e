// The font dialog: family, style, size, the effects (underline, strike-out,
// colour), a sample, and OK, Cancel and Apply. Every dialog goes through one
// service: the real one shows the layer's own form, and tests script what
// the user applies and chooses and read back what was asked.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Components.h"
#include "ui/Controls.h"

enum TFontDialogOption : uint32_t {
    fdEffects = 0x01,         // the underline, strike-out and colour choices
    fdForceFontExist = 0x02,  // only the families installed can be chosen
    fdNoSimulations = 0x04,   // only the styles a family has, none made up
    fdApplyButton = 0x08,
};
using TFontDialogOptions = uint32_t;

// One dialog as it is shown.
struct TFontDialogRequest {
    TFont Font;
    TFontDialogOptions Options = fdEffects;
};

// Runs for each press of Apply with the font the dialog shows then.
using TFontApplyCall = std::function<void(const TFont& Font)>;

class TFontDialogService {
public:
    virtual ~TFontDialogService() = default;
    // The font chosen with OK; nothing when the dialog was cancelled.
    virtual std::optional<TFont> Show(const TFontDialogRequest& Request, const TFontApplyCall& Apply) = 0;
};

// One scripted dialog: the fonts applied in turn, then OK with Chosen or,
// without one, Cancel.
struct TFontDialogScript {
    std::vector<TFont> Applied;
    std::optional<TFont> Chosen;
};

// Plays the queued scripts (a cancel once the queue is empty) and keeps
// every request.
class TScriptedFontDialogs : public TFontDialogService {
public:
    std::optional<TFont> Show(const TFontDialogRequest& Request, const TFontApplyCall& Apply) override;
    std::deque<TFontDialogScript> Scripts;
    std::vector<TFontDialogRequest> Shown;
};

TFontDialogService& FontDialogService();
// Null restores the service that shows real dialogs.
void SetFontDialogService(std::shared_ptr<TFontDialogService> Service);

// The families the real dialog lists: the installed ones, sorted.
std::vector<std::string> InstalledFontFamilies();

using TFDApplyEvent = std::function<void(TComponent* Sender, HWND Wnd)>;

class TFontDialog : public TComponent {
public:
    explicit TFontDialog(TComponent* AOwner);

    // The font the dialog starts from; afterwards the one chosen (and,
    // while OnApply runs, the one applied).
    TFont Font;
    TFontDialogOptions Options = fdEffects;
    // Apply was pressed; Font holds the dialog's font. A handler shows the
    // Apply button as fdApplyButton does.
    TFDApplyEvent OnApply;

    // True with Font set when the user chose OK.
    bool Execute();
};
