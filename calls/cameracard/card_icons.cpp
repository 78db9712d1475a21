/*
 * Strokes the two icons from fixed offsets around a centre point, with y growing downwards and one
 * shared line width. Both add the same slash for the off state, drawn last so that it crosses the
 * finished shape.
 */
#include "calls/cameracard/card_icons.h"

#include "platform/ui/draw/shapes.h"

namespace vorlyn::remotecamera {

namespace {

using platform::ui::LineCap;
using platform::ui::PointF;

constexpr double kLineWidth = 1.8;

void Line(platform::ui::DrawingContext& context, PointF from, PointF to, platform::ui::Color ink) {
    platform::ui::StrokeLine(context, from.x, from.y, to.x, to.y, ink, kLineWidth, LineCap::Round);
}

void Slash(platform::ui::DrawingContext& context, PointF c, platform::ui::Color ink) {
    Line(context, {c.x - 11, c.y - 11}, {c.x + 11, c.y + 11}, ink);
}

}  // namespace

void DrawMicrophoneIcon(platform::ui::DrawingContext& context, PointF c, platform::ui::Color ink, bool on) {
    // The radius of 4 is half the width of 8, which makes both ends of the capsule round.
    platform::ui::StrokeRoundedRect(context, {c.x - 4, c.y - 10, 8, 13}, 4, ink, kLineWidth);
    // With both control points 12 below the ends, the curve dips three quarters of that, 9, to c.y
    // + 7, where the stem begins.
    platform::ui::StrokeCurve(context, {c.x - 8, c.y - 2}, {c.x - 8, c.y + 10}, {c.x + 8, c.y + 10}, {c.x + 8, c.y - 2},
                              ink, kLineWidth, LineCap::Round);
    Line(context, {c.x, c.y + 7}, {c.x, c.y + 11}, ink);
    Line(context, {c.x - 4, c.y + 11}, {c.x + 4, c.y + 11}, ink);
    if (!on) Slash(context, c, ink);
}

void DrawSpeakerIcon(platform::ui::DrawingContext& context, PointF c, platform::ui::Color ink, bool on) {
    const PointF outline[] = {{c.x - 10, c.y - 4}, {c.x - 6, c.y - 4}, {c.x, c.y - 9},
                              {c.x, c.y + 9},      {c.x - 6, c.y + 4}, {c.x - 10, c.y + 4}};
    platform::ui::StrokePolygon(context, outline, ink, kLineWidth, platform::ui::LineJoin::Round);
    if (on) {
        // Three joined segments form the wave, clear of the outline, which ends at c.x.
        Line(context, {c.x + 5, c.y - 6}, {c.x + 8, c.y - 3}, ink);
        Line(context, {c.x + 8, c.y - 3}, {c.x + 8, c.y + 3}, ink);
        Line(context, {c.x + 8, c.y + 3}, {c.x + 5, c.y + 6}, ink);
    } else {
        Slash(context, c, ink);
    }
}

}  // namespace vorlyn::remotecamera
