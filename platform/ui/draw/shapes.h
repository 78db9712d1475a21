#pragma once

#include <span>

#include "platform/ui/draw/draw_types.h"
#include "platform/ui/draw/drawing_context.h"

namespace vorlyn::platform::ui {

enum class FillMode {
    Blend,  // source-over with the colour's alpha
    Copy,   // the colour replaces the pixels, alpha included, without blending
};

// Every shape below draws nothing for an empty rectangle. Curved shapes are anti-aliased.
void FillRect(DrawingContext& context, RectF rect, Color color, FillMode mode = FillMode::Blend);
// The radius (same in x and y) is clamped to half the width and half the height.
void FillRoundedRect(DrawingContext& context, RectF rect, double radius, Color color);
// Strokes the rounded outline centred on the rectangle's edges.
void StrokeRoundedRect(DrawingContext& context, RectF rect, double radius, Color color, double lineWidth);
void FillEllipse(DrawingContext& context, RectF bounds, Color color);
enum class LineCap { Flat, Round };
enum class LineJoin { Miter, Round };
// A closed polygon through the points (anti-aliased); nothing for fewer than three points. The stroke is centred on
// the outline, its corners mitred or rounded.
void FillPolygon(DrawingContext& context, std::span<const PointF> points, Color color);
void StrokePolygon(DrawingContext& context, std::span<const PointF> points, Color color, double lineWidth,
                   LineJoin join = LineJoin::Miter);
void StrokeLine(DrawingContext& context, double x0, double y0, double x1, double y1, Color color, double lineWidth,
                LineCap cap = LineCap::Flat);
// A cubic Bézier curve from `from` to `to` with the two control points.
void StrokeCurve(DrawingContext& context, PointF from, PointF control1, PointF control2, PointF to, Color color,
                 double lineWidth, LineCap cap = LineCap::Flat);

// A soft shadow of a rounded rectangle: the shape in the colour, moved by (dx, dy) and blurred over
// `blur` pixels on every side. Draw it before the shape itself.
void DrawRoundedRectShadow(DrawingContext& context, RectF rect, double radius, Color color, double blur, double dx,
                           double dy);

}  // namespace vorlyn::platform::ui
