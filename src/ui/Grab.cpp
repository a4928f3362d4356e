/*
 * Renders a control's Qt widget to pixels or a PNG file, and feeds made-up mouse, wheel and key
 * input to controls and to modal windows. The functions that take a control call HandleNeeded
 * first and ask for its widget after that. Their events go through QApplication::sendEvent, so the
 * handlers have run by the time the call returns. The two modal helpers work the other way round:
 * they leave a polling timer behind and return at once, so they have to be called before the code
 * that opens the dialog and blocks in its loop.
 */
#include "ui/Grab.h"

#include <QTimer>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QWheelEvent>
#include <QWidget>

#include "ui/Forms.h"

TGrabbedImage GrabControl(TWinControl* Control) {
    TGrabbedImage out;
    Control->HandleNeeded();
    // ARGB32 makes a pixel one 32-bit 0xAARRGGBB value, which the row copy below relies on. On a
    // scaled screen grab() yields device pixels, so the size can exceed the widget's own.
    const QImage image = Control->Widget()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    out.Width = image.width();
    out.Height = image.height();
    out.Pixels.resize(static_cast<size_t>(out.Width) * out.Height);
    for (int y = 0; y < out.Height; ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        // Pixels is packed without gaps: with a Width of 100, pixel (5, 2) lands at index 205.
        std::copy(line, line + out.Width, out.Pixels.begin() + static_cast<ptrdiff_t>(y) * out.Width);
    }
    return out;
}

bool GrabControlToPNG(TWinControl* Control, const std::string& FileName) {
    Control->HandleNeeded();
    // The format is named outright, so the extension of FileName does not matter.
    return Control->Widget()->grab().toImage().save(QString::fromStdString(FileName), "PNG");
}

namespace {

// Where the window system sends a control's input: its Qt widget, if it has one.
QWidget* InputWidget(TWinControl* Control) {
    Control->HandleNeeded();
    // Click coordinates are therefore relative to the face where there is one, while the grabs and
    // WheelControl use Widget().
    return Control->Face() ? Control->Face() : Control->Widget();
}

}  // namespace

void ClickControl(TWinControl* Control, int32_t X, int32_t Y) {
    QWidget* widget = InputWidget(Control);
    const QPointF local(X, Y);
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // Qt reports the buttons still held after the event: left during the press, none at the
    // release.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

void WheelControl(TWinControl* Control, int32_t X, int32_t Y, int32_t Delta, uint32_t Shift) {
    Control->HandleNeeded();
    QWidget* widget = Control->Widget();
    const QPointF local(X, Y);
    Qt::KeyboardModifiers mods;
    if (Shift & ssShift) mods |= Qt::ShiftModifier;
    if (Shift & ssCtrl) mods |= Qt::ControlModifier;
    // The turn goes in as the vertical angle delta, where 120 is one notch; the pixel delta stays
    // empty.
    QWheelEvent wheel(local, widget->mapToGlobal(local), QPoint(), QPoint(0, Delta), Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &wheel);
}

void PressKey(TWinControl* Control, uint16_t Key, uint32_t Shift) {
    QWidget* widget = InputWidget(Control);
    int key = 0;
    if ((Key >= 'A' && Key <= 'Z') || (Key >= '0' && Key <= '9')) key = Key;  // Qt's codes agree here
    else if (Key >= VK_F1 && Key < VK_F1 + 24) key = Qt::Key_F1 + (Key - VK_F1);
    else
        switch (Key) {
            case VK_BACK: key = Qt::Key_Backspace; break;
            case VK_TAB: key = Qt::Key_Tab; break;
            case VK_RETURN: key = Qt::Key_Return; break;
            case VK_ESCAPE: key = Qt::Key_Escape; break;
            case VK_SPACE: key = Qt::Key_Space; break;
            case VK_LEFT: key = Qt::Key_Left; break;
            case VK_UP: key = Qt::Key_Up; break;
            case VK_RIGHT: key = Qt::Key_Right; break;
            case VK_DOWN: key = Qt::Key_Down; break;
            case VK_DELETE: key = Qt::Key_Delete; break;
            case VK_HOME: key = Qt::Key_Home; break;
            case VK_END: key = Qt::Key_End; break;
            case VK_PRIOR: key = Qt::Key_PageUp; break;
            case VK_NEXT: key = Qt::Key_PageDown; break;
            case VK_ADD: key = Qt::Key_Plus; break;
            case VK_SUBTRACT: key = Qt::Key_Minus; break;
            case VK_MULTIPLY: key = Qt::Key_Asterisk; break;
            // A key without a mapping sends nothing at all, neither press nor release.
            default: return;
        }
    Qt::KeyboardModifiers mods;
    if (Shift & ssShift) mods |= Qt::ShiftModifier;
    if (Shift & ssAlt) mods |= Qt::AltModifier;
    if (Shift & ssCtrl) mods |= Qt::ControlModifier;
    // These three codes belong to the numeric pad, which Qt tells apart by this modifier.
    if (Key == VK_ADD || Key == VK_SUBTRACT || Key == VK_MULTIPLY) mods |= Qt::KeypadModifier;
    // The text a key types: letters (capitals with Shift), digits, a blank.
    QString text;
    if (Key >= 'A' && Key <= 'Z' && !(Shift & (ssCtrl | ssAlt)))
        text = QChar((Shift & ssShift) ? Key : Key - 'A' + 'a');
    else if (((Key >= '0' && Key <= '9') || Key == VK_SPACE || Key == VK_TAB || Key == VK_RETURN ||
              Key == VK_BACK || Key == VK_ESCAPE) &&
             !(Shift & (ssCtrl | ssAlt)))
        text = QChar(Key);
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods, text);
    QApplication::sendEvent(widget, &release);
}

void PressKeyInNextModal(uint16_t Key) {
    auto* timer = new QTimer(qApp);
    // Polls every 10 ms until a modal window is active. The timer is also the connection's
    // context, so the lambda goes when the timer does.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, Key] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        // Stopped before the key is sent, as the key may start a nested event loop in which the
        // timer would fire again. deleteLater, because the timer's own signal is still being
        // handled.
        timer->stop();
        timer->deleteLater();
        const int key = Key == VK_ESCAPE ? Qt::Key_Escape : Key == VK_RETURN ? Qt::Key_Return : Key;
        QWidget* target = modal->focusWidget() ? modal->focusWidget() : modal;
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    });
    timer->start(10);
}

void ClickButtonsInNextModal(const std::vector<std::string>& Captions, const std::string& PngFile) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, Captions, PngFile] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        // Grabbed before the clicks, since one of them may close the window.
        if (!PngFile.empty()) modal->grab().save(QString::fromStdString(PngFile), "PNG");
        for (const std::string& caption : Captions)
            for (QPushButton* button : modal->findChildren<QPushButton*>())
                if (button->text().remove('&').toStdString() == caption) {
                    // The first button with the caption wins: "&Yes" matches "Yes". Buttons are
                    // looked up anew for the next caption, so it sees what this click changed.
                    button->click();
                    break;
                }
    });
    timer->start(10);
}

void TypeText(TWinControl* Control, const std::string& Text) {
    QWidget* widget = InputWidget(Control);
    for (const char c : Text) {
        // Qt's key codes of the printable ASCII characters are their capitals' codes.
        const int key = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : static_cast<unsigned char>(c);
        // The text carries the case of a letter, as no Shift modifier goes with a capital.
        const QString text(QChar(static_cast<unsigned char>(c)));
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(widget, &release);
    }
}
