#include "ui/Grab.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QWidget>

#include "ui/Controls.h"

TGrabbedImage GrabControl(TWinControl* Control) {
    TGrabbedImage out;
    Control->HandleNeeded();
    const QImage image = Control->Widget()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    out.Width = image.width();
    out.Height = image.height();
    out.Pixels.resize(static_cast<size_t>(out.Width) * out.Height);
    for (int y = 0; y < out.Height; ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        std::copy(line, line + out.Width, out.Pixels.begin() + static_cast<ptrdiff_t>(y) * out.Width);
    }
    return out;
}

bool GrabControlToPNG(TWinControl* Control, const std::string& FileName) {
    Control->HandleNeeded();
    return Control->Widget()->grab().toImage().save(QString::fromStdString(FileName), "PNG");
}

void ClickControl(TWinControl* Control, int32_t X, int32_t Y) {
    Control->HandleNeeded();
    QWidget* widget = Control->Widget();
    const QPointF local(X, Y);
    const QPointF global = widget->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}
