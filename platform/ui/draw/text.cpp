#include "platform/ui/draw/text.h"

#include <QFontMetricsF>
#include <QPainter>

#include "platform/ui/draw/qt_conversions.h"
#include "platform/ui/draw/qt_font.h"

namespace vorlyn::platform::ui {
namespace {

int AlignmentFlags(TextAlign align) {
    switch (align) {
        case TextAlign::Center: return Qt::AlignHCenter;
        case TextAlign::Right: return Qt::AlignRight;
        case TextAlign::Left: break;
    }
    return Qt::AlignLeft;
}

}  // namespace

void DrawText(DrawingContext& context, RectF box, std::string_view utf8, const TextStyle& style) {
    if (utf8.empty() || box.Empty()) return;
    QPainter& painter = context.Painter();
    const QFont font = ToQFont(style.font, painter.device(), style.letterSpacing);
    QString text = ToQString(utf8);
    int flags = Qt::AlignTop | AlignmentFlags(style.align);
    if (style.wrap) {
        flags |= Qt::TextWordWrap;
    } else {
        flags |= Qt::TextSingleLine;
        text = QFontMetricsF(font, painter.device()).elidedText(text, Qt::ElideRight, box.width);
    }
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(font);
    painter.setPen(ToQColor(style.color));
    if (style.wrap) painter.setClipRect(ToQRectF(box), Qt::IntersectClip);
    painter.drawText(ToQRectF(box), flags, text);
    painter.restore();
}

}  // namespace vorlyn::platform::ui
