// Inside the layer only: the window that carries a control on Qt, the
// message queue of the user-interface thread and the guard that keeps
// exceptions of event handlers from crossing Qt.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>

#include "ui/Controls.h"

class TApplication;

namespace qnui {

// A control's Qt window. It tells its control when Qt frees it (a foreign
// parent window going first) and forwards paint, mouse, key and close.
class TLayerWidget : public QWidget {
public:
    TLayerWidget(TWinControl* Control, QWidget* Parent, Qt::WindowFlags Flags);
    ~TLayerWidget() override;
    TWinControl* Control = nullptr;
    // Paints Control on Canvas as on its screen: frame, erase, PaintWindow
    // and, with Children, its visible windowless children at their places.
    static void PaintTo(TWinControl* Control, TCanvas& Canvas, bool Children);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;
};

// Paints Control into Surface, a 32-bit image of its size.
void PaintSurface(TWinControl* Control, QImage& Surface);

// Runs Handler; an exception from it goes to Source's facade (or the
// current one) and is handled there.
void Guarded(const TComponent* Source, const std::function<void()>& Handler);

// Handle registry (user-interface thread).
HWND RegisterWindow(TWinControl* Control);
void UnregisterWindow(HWND Wnd);

// Queue of the user-interface thread.
bool RunOneQueued(TApplication* Stepping);
bool AnyQueued();
// Processes Qt's pending events without waiting, or waits for the next one.
void ProcessQtEvents(bool Wait);
// Steps of the loop that are the layer's own: the queue is theirs to run.
struct TLayerStep {
    TLayerStep();
    ~TLayerStep();
};
void StartLoop();
void StopLoop();
bool LoopRunning();
bool IsUIThread();
void WakeLoop();
// Arms the Qt timer that wakes the loop when the real clock's next timer is due.
void ArmClockTimer(uint64_t DelayMs);

// The facade stack of running handlers.
struct TCurrentFacade {
    explicit TCurrentFacade(TApplication* Facade);
    ~TCurrentFacade();
    TApplication* Previous;
};

TApplication* CurrentFacade();

}  // namespace qnui
