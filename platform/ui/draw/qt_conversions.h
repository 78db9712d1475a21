#pragma once

// Qt forms of the drawing layer's types, for the code that talks to Qt (this folder and platform/ui).

#include <QColor>
#include <QRectF>
#include <QString>

#include <string_view>

#include "platform/ui/draw/draw_types.h"

namespace vorlyn::platform::ui {

inline QColor ToQColor(Color color) {
    QColor result(color.red, color.green, color.blue);
    result.setAlphaF(static_cast<float>(color.alpha));
    return result;
}

inline QRectF ToQRectF(RectF rect) { return QRectF(rect.x, rect.y, rect.width, rect.height); }

inline QString ToQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace vorlyn::platform::ui
