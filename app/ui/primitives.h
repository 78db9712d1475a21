#pragma once

#include <string_view>

#include "app/ui/theme.h"

namespace vorlyn::ui {

// Shapes, symbols and images of the kit, drawn into the drawing pass running on this thread
// (platform::ui::CurrentDrawingContext; nothing outside a pass). Coordinates are points, origin
// top left, y down. Every function draws nothing for an empty rect.

struct Rect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    double Width() const { return right - left; }
    double Height() const { return bottom - top; }
    bool Empty() const { return !(right > left) || !(bottom > top); }
};

struct Point {
    double x = 0;
    double y = 0;
};

// Half-open: left ≤ x < right and top ≤ y < bottom.
bool PtInRect(const Rect& rect, Point point);

// Copies the opaque colour into the rect, without blending.
void FillSolid(const Rect& rect, PackedColor color);
// An anti-aliased rounded rect; the radius is clamped to half the width and half the height.
void FillRoundRectAA(const Rect& rect, double radius, PackedColor color);
// Fill and a 1-point border, both on the rect inset by half a point (so the stroke lies inside the
// rect), the radius clamped to half the inset size; nothing when the inset rect has no size or the
// radius is negative.
void FrameRoundRectAA(const Rect& rect, double radius, PackedColor fill, PackedColor border);
// A filled circle; with glow first a halo 3 points wider all round at alpha 0.3.
void DrawGlowDot(double x, double y, double radius, PackedColor color, bool glow);
// The 1-point-high rect (x0, y, x1, y + 1).
void FillHairline(double x0, double x1, double y, PackedColor color);
// A system symbol by name at the point size, centred in the rect; an unknown name draws nothing.
void DrawSymbol(std::string_view name, const Rect& rect, PackedColor color, double pointSize);
// The citrus watermark in the rect's bottom-right corner, 0.36 of the rect's width held within 190
// to 330 points, clipped to the rect; at the opacity in the dark theme and 0.45 of it in the light.
void DrawCitrusWatermark(const Rect& rect, double opacity);
// The rounded frame behind a text field: inset fill, accent border when focused.
void DrawInputFrame(const Rect& rect, bool focused);

}  // namespace vorlyn::ui
