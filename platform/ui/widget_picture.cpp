/*
 * Encodes a widget's current look as PNG bytes in memory, and runs a local event loop for a set
 * time.
 */
#include "platform/ui/widget_picture.h"

#include <QBuffer>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "platform/ui/widget.h"

namespace vorlyn::platform::ui {

std::vector<std::uint8_t> RenderWidgetPng(const Widget& widget) {
    QWidget* native = widget.native();
    if (native == nullptr) return {};
    const QPixmap picture = native->grab();
    if (picture.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) return {};
    return {bytes.begin(), bytes.end()};
}

void RunEventLoopFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    // The timer can fire only inside exec, so quit reaches a running loop even for a duration of
    // 0.
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace vorlyn::platform::ui
