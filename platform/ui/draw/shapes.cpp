/*
 * Paints filled and stroked shapes, and a blurred shadow, through the QPainter of a drawing
 * context. The anti-aliased shapes refuse input that has nothing to draw, then save the painter,
 * set it up, draw and restore it, so callers find its state unchanged. FillRect touches only the
 * composition mode and puts that back itself. The shadow is built in a scratch image: a black
 * rounded rectangle is filled, its alpha blurred twice, the result tinted and then drawn at its
 * offset.
 */
#include "platform/ui/draw/shapes.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ui/draw/qt_conversions.h"

namespace vorlyn::platform::ui {
namespace {

// A 100 x 20 rectangle with radius 30 gets 10, half its shorter side. A negative radius becomes 0
// and gives square corners.
double ClampedRadius(RectF rect, double radius) {
    return std::max(0.0, std::min({radius, rect.width / 2, rect.height / 2}));
}

// One horizontal and one vertical box-blur pass over the alpha channel (premultiplied ARGB32).
void BoxBlurAlpha(QImage& image, int radius) {
    if (radius < 1) return;
    const int width = image.width();
    const int height = image.height();
    // One buffer serves both directions, so it is as long as the longer side.
    std::vector<int> line(static_cast<std::size_t>(std::max(width, height)));
    const auto blurLine = [&](auto pixelAt, int length) {
        // The alpha values are copied out first, because the loop below overwrites pixels whose
        // old values later sums still need.
        for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = qAlpha(*pixelAt(i));
        int sum = 0;
        // The sum starts with the window around pixel 0. Positions outside the line count as 0, so
        // alpha fades out at the image's edges.
        for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < length) ? line[static_cast<std::size_t>(i)] : 0;
        const int span = 2 * radius + 1;
        for (int i = 0; i < length; ++i) {
            // With radius 1, the alphas 0 0 255 0 0 become 0 85 85 85 0, since three windows
            // contain the 255 and 255 / 3 = 85. The colour is written as black, which is valid
            // premultiplied data at any alpha.
            const int alpha = sum / span;
            QRgb* pixel = pixelAt(i);
            *pixel = qRgba(0, 0, 0, alpha);
            // Moving the window one pixel on drops one value and adds one, so the cost per pixel
            // does not grow with the radius.
            const int leaving = i - radius;
            const int entering = i + radius + 1;
            if (leaving >= 0) sum -= line[static_cast<std::size_t>(leaving)];
            if (entering < length) sum += line[static_cast<std::size_t>(entering)];
        }
    };
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        blurLine([row](int x) { return row + x; }, width);
    }
    // The columns work on the output of the rows; together the two passes average over a square.
    for (int x = 0; x < width; ++x) {
        blurLine([&image, x](int y) { return reinterpret_cast<QRgb*>(image.scanLine(y)) + x; }, height);
    }
}

QPolygonF ToQPolygon(std::span<const PointF> points) {
    QPolygonF polygon;
    polygon.reserve(static_cast<qsizetype>(points.size()));
    for (const PointF& point : points) polygon.append(QPointF(point.x, point.y));
    return polygon;
}

}  // namespace

void FillPolygon(DrawingContext& context, std::span<const PointF> points, Color color) {
    if (points.size() < 3) return;
    QPainter& painter = context.Painter();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Without this, drawPolygon would also draw an outline with whatever pen the painter holds.
    painter.setPen(Qt::NoPen);
    painter.setBrush(ToQColor(color));
    painter.drawPolygon(ToQPolygon(points));
    painter.restore();
}

void StrokePolygon(DrawingContext& context, std::span<const PointF> points, Color color, double lineWidth,
                   LineJoin join) {
    // Qt draws a pen of width 0 as a one-pixel hairline, so that width is refused here. The
    // negated comparison also catches NaN.
    if (points.size() < 3 || !(lineWidth > 0)) return;
    QPainter& painter = context.Painter();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(ToQColor(color), lineWidth, Qt::SolidLine, Qt::FlatCap,
                        join == LineJoin::Round ? Qt::RoundJoin : Qt::MiterJoin));
    // A brush left on the painter would otherwise fill the polygon.
    painter.setBrush(Qt::NoBrush);
    painter.drawPolygon(ToQPolygon(points));
    painter.restore();
}

void FillRect(DrawingContext& context, RectF rect, Color color, FillMode mode) {
    if (rect.Empty()) return;
    QPainter& painter = context.Painter();
    if (mode == FillMode::Copy) {
        // In Source mode a colour with alpha 0 erases what is there, which blending could not do.
        // The previous mode must come back, or later drawing would overwrite instead of blend.
        const QPainter::CompositionMode previous = painter.compositionMode();
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(ToQRectF(rect), ToQColor(color));
        painter.setCompositionMode(previous);
        return;
    }
    painter.fillRect(ToQRectF(rect), ToQColor(color));
}

void FillRoundedRect(DrawingContext& context, RectF rect, double radius, Color color) {
    if (rect.Empty()) return;
    QPainter& painter = context.Painter();
    const double r = ClampedRadius(rect, radius);
    QPainterPath path;
    path.addRoundedRect(ToQRectF(rect), r, r);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(path, ToQColor(color));
    painter.restore();
}

void StrokeRoundedRect(DrawingContext& context, RectF rect, double radius, Color color, double lineWidth) {
    if (rect.Empty() || !(lineWidth > 0)) return;
    QPainter& painter = context.Painter();
    const double r = ClampedRadius(rect, radius);
    QPainterPath path;
    path.addRoundedRect(ToQRectF(rect), r, r);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Half the line lies outside the rectangle: a 2-pixel line around a 100-pixel width covers
    // 102. Callers that must stay inside have to inset the rectangle by half the line width.
    painter.strokePath(path, QPen(ToQColor(color), lineWidth));
    painter.restore();
}

void FillEllipse(DrawingContext& context, RectF bounds, Color color) {
    if (bounds.Empty()) return;
    QPainter& painter = context.Painter();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ToQColor(color));
    painter.drawEllipse(ToQRectF(bounds));
    painter.restore();
}

void StrokeLine(DrawingContext& context, double x0, double y0, double x1, double y1, Color color, double lineWidth,
                LineCap cap) {
    if (!(lineWidth > 0)) return;
    QPainter& painter = context.Painter();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // A round cap reaches half the line width past each end point; a flat one stops at the point.
    painter.setPen(QPen(ToQColor(color), lineWidth, Qt::SolidLine, cap == LineCap::Round ? Qt::RoundCap : Qt::FlatCap));
    painter.drawLine(QPointF(x0, y0), QPointF(x1, y1));
    painter.restore();
}

void StrokeCurve(DrawingContext& context, PointF from, PointF control1, PointF control2, PointF to, Color color,
                 double lineWidth, LineCap cap) {
    if (!(lineWidth > 0)) return;
    QPainterPath path(QPointF(from.x, from.y));
    path.cubicTo(QPointF(control1.x, control1.y), QPointF(control2.x, control2.y), QPointF(to.x, to.y));
    QPainter& painter = context.Painter();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // strokePath paints only the outline, so the brush needs no reset as it does in StrokePolygon.
    painter.strokePath(path, QPen(ToQColor(color), lineWidth, Qt::SolidLine,
                                  cap == LineCap::Round ? Qt::RoundCap : Qt::FlatCap, Qt::RoundJoin));
    painter.restore();
}

void DrawRoundedRectShadow(DrawingContext& context, RectF rect, double radius, Color color, double blur, double dx,
                           double dy) {
    if (rect.Empty()) return;
    // Shadows of very large shapes are not worth a huge scratch image: the blur is capped too.
    constexpr double kMaxSide = 4096;
    // Beyond this size no shadow is drawn at all, not a smaller or coarser one.
    if (rect.width > kMaxSide || rect.height > kMaxSide) return;
    // The margin gives the blur room on every side: a blur of 7.5 gives 8, so a rectangle 100 wide
    // needs a mask 116 wide.
    const int margin = static_cast<int>(std::ceil(std::clamp(blur, 0.0, 64.0)));
    const int width = static_cast<int>(std::ceil(rect.width)) + 2 * margin;
    const int height = static_cast<int>(std::ceil(rect.height)) + 2 * margin;
    QImage mask(width, height, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        // The painter has its own block so that it is finished before the blur writes to the
        // image's pixels directly.
        QPainter maskPainter(&mask);
        DrawingContext maskContext(maskPainter);
        FillRoundedRect(maskContext, RectF{double(margin), double(margin), rect.width, rect.height}, radius,
                        Color{0, 0, 0, 1.0});
    }
    // Two box passes approach a Gaussian closely enough for a shadow.
    BoxBlurAlpha(mask, margin / 2);
    // Each call spreads alpha by margin / 2 rounded down, so both together stay within the margin:
    // 9 gives a radius of 4 and a reach of 8. A margin of 0 or 1 leaves the edge unblurred.
    BoxBlurAlpha(mask, margin / 2);
    {
        QPainter tint(&mask);
        // SourceIn multiplies the colour by the alpha already in the mask: half coverage with a
        // colour alpha of 0.4 gives 0.2.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(mask.rect(), ToQColor(color));
    }
    // The margin is subtracted so that the shape, not the mask's corner, lands at the offset: with
    // x = 10, dx = 2 and margin 8 the mask goes to 4 and the shape starts at 12.
    context.Painter().drawImage(QPointF(rect.x + dx - margin, rect.y + dy - margin), mask);
}

}  // namespace vorlyn::platform::ui
