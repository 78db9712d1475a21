/*
 * Paints UTF-8 text in a box with QPainter, and measures the size that text takes when wrapped.
 * Both paths take their font from ToQFont and lay out from the top with Qt's word wrap, so a
 * measured height can size the box of a later wrapped draw. A single process-wide observer sees
 * the text on its way to the painter.
 */
#include "platform/ui/draw/text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <utility>

#include "platform/ui/draw/qt_conversions.h"
#include "platform/ui/draw/qt_font.h"

namespace vorlyn::platform::ui {
namespace {

// Returned by reference so that DrawText reads the same function SetDrawnTextObserver replaces.
std::function<void(std::string_view)>& DrawnTextObserver() {
    static std::function<void(std::string_view)> observer;
    return observer;
}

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
    // Comes after the empty checks, so text that draws nothing is not reported, and before
    // eliding, so the observer gets the full string.
    if (const auto& observer = DrawnTextObserver()) observer(utf8);
    QPainter& painter = context.Painter();
    const QFont font = ToQFont(style.font, painter.device(), style.letterSpacing);
    QString text = ToQString(utf8);
    int flags = Qt::AlignTop | AlignmentFlags(style.align);
    if (style.wrap) {
        flags |= Qt::TextWordWrap;
    } else {
        flags |= Qt::TextSingleLine;
        // Measured for the painter's own device, so the cut fits the width the glyphs take there.
        text = QFontMetricsF(font, painter.device()).elidedText(text, Qt::ElideRight, box.width);
    }
    painter.save();
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(font);
    painter.setPen(ToQColor(style.color));
    // Intersecting keeps a clip the caller has already set; replacing it would let text out of
    // that area.
    if (style.wrap) painter.setClipRect(ToQRectF(box), Qt::IntersectClip);
    painter.drawText(ToQRectF(box), flags, text);
    painter.restore();
}

void SetDrawnTextObserver(std::function<void(std::string_view)> observer) { DrawnTextObserver() = std::move(observer); }

TextSize MeasureWrappedText(const FontSpec& font, std::string_view utf8, double maxWidth) {
    // Written as a negated comparison so that a NaN width is refused too.
    if (utf8.empty() || !(maxWidth > 0)) return {};
    // As tall as any text gets: the measure is not cut at the bottom.
    constexpr double kUnlimitedHeight = 1e7;
    const QFontMetricsF metrics(ToQFont(font, &MeasuringDevice()), &MeasuringDevice());
    const QRectF used = metrics.boundingRect(QRectF(0, 0, maxWidth, kUnlimitedHeight),
                                             Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap, ToQString(utf8));
    return {used.width(), used.height()};
}

}  // namespace vorlyn::platform::ui
