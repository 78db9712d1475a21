/*
 * Reads the pointer position from QCursor, after checking that Qt has a primary screen at all.
 */
#include "platform/ui/pointer.h"

#include <QCursor>
#include <QGuiApplication>

namespace vorlyn::platform::ui {

std::optional<ViewPoint> PointerScreenLocation() {
    if (QGuiApplication::primaryScreen() == nullptr) return std::nullopt;
    const QPoint position = QCursor::pos();
    return ViewPoint{double(position.x()), double(position.y())};
}

}  // namespace vorlyn::platform::ui
