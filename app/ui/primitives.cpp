/*
 * Wraps the platform's drawing calls for rectangles given by their edges and for packed colours.
 * The painters that reach the platform fetch the current drawing context themselves and return
 * quietly when there is none, so callers needn't check; an empty rectangle likewise draws nothing.
 * FillHairline and DrawInputFrame build on the fill and frame painters here. Only the watermark
 * sets a clip, inside a scoped graphics state.
 */
#include "app/ui/primitives.h"

#include <algorithm>

#include "app/ui/brand_images.h"
#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/image.h"
#include "platform/ui/draw/shapes.h"
#include "platform/ui/draw/symbols.h"

namespace vorlyn::ui {
namespace {

using platform::ui::DrawingContext;
using platform::ui::RectF;

constexpr double kHaloAlpha = 0.3;
constexpr double kWatermarkShare = 0.36;
constexpr double kWatermarkMinWidth = 190;
constexpr double kWatermarkMaxWidth = 330;
constexpr double kLightWatermarkDimming = 0.45;
constexpr double kInputFrameRadius = 7;
constexpr PackedColor kFocusBorder = 0x6AD39E;
constexpr PackedColor kRestBorder = 0x396F4D;

RectF ToRectF(const Rect& rect) { return RectF{rect.left, rect.top, rect.Width(), rect.Height()}; }

platform::ui::Color WithAlpha(PackedColor color, double alpha) {
    platform::ui::Color result = Col(color);
    result.alpha = alpha;
    return result;
}

}  // namespace

// Left and top edges count as inside, right and bottom do not, so a point on the shared edge of
// two neighbours hits just one, and a rectangle of no width is never hit.
bool PtInRect(const Rect& rect, Point point) {
    return rect.left <= point.x && point.x < rect.right && rect.top <= point.y && point.y < rect.bottom;
}

void FillSolid(const Rect& rect, PackedColor color) {
    DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr || rect.Empty()) return;
    platform::ui::FillRect(*context, ToRectF(rect), Col(color), platform::ui::FillMode::Copy);
}

void FillRoundRectAA(const Rect& rect, double radius, PackedColor color) {
    DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr || rect.Empty()) return;
    platform::ui::FillRoundedRect(*context, ToRectF(rect), radius, Col(color));
}

void FrameRoundRectAA(const Rect& rect, double radius, PackedColor fill, PackedColor border) {
    DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr || rect.Empty()) return;
    // A one-point stroke is centred on its path, so half a point of inset keeps it inside the
    // rectangle.
    const Rect inset{rect.left + 0.5, rect.top + 0.5, rect.right - 0.5, rect.bottom - 0.5};
    // A corner can't exceed half the shorter side: a 20 by 10 rectangle insets to 19 by 9, so a
    // radius of 7 becomes 4.5.
    const double r = std::min({radius, inset.Width() / 2, inset.Height() / 2});
    // A rectangle under one point wide or high turns inside out when inset, which makes r
    // negative.
    if (r < 0 || inset.Empty()) return;
    platform::ui::FillRoundedRect(*context, ToRectF(inset), r, Col(fill));
    platform::ui::StrokeRoundedRect(*context, ToRectF(inset), r, Col(border), 1.0);
}

void DrawGlowDot(double x, double y, double radius, PackedColor color, bool glow) {
    DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    if (glow) {
        // The halo reaches 3 points past the dot and goes down first, so that the full-strength
        // dot covers its middle.
        const double halo = radius + 3;
        platform::ui::FillEllipse(*context, RectF{x - halo, y - halo, 2 * halo, 2 * halo}, WithAlpha(color, kHaloAlpha));
    }
    platform::ui::FillEllipse(*context, RectF{x - radius, y - radius, 2 * radius, 2 * radius}, Col(color));
}

// y is the line's top edge, not its middle.
void FillHairline(double x0, double x1, double y, PackedColor color) { FillSolid(Rect{x0, y, x1, y + 1}, color); }

void DrawSymbol(std::string_view name, const Rect& rect, PackedColor color, double pointSize) {
    DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr || name.empty() || rect.Empty()) return;
    platform::ui::DrawSymbol(*context, name, ToRectF(rect), Col(color), pointSize);
}

void DrawCitrusWatermark(const Rect& rect, double opacity) {
    DrawingContext* context = platform::ui::CurrentDrawingContext();
    const platform::ui::Image* image = LoadCitrusDark();
    if (context == nullptr || rect.Empty() || image == nullptr) return;
    const double aspect = image->Height() > 0 ? double(image->Width()) / image->Height() : 1.0;
    // A rectangle 700 wide gives 252, one of 1000 is held to 330 and one of 400 is raised to 190.
    // The height follows from the image's aspect.
    const double width = std::clamp(kWatermarkShare * rect.Width(), kWatermarkMinWidth, kWatermarkMaxWidth);
    const double height = width / aspect;
    const double used = IsDark() ? opacity : kLightWatermarkDimming * opacity;
    // Scoped so that the clip set next ends with this function. The clip is needed because the
    // minimum width, or the height that follows from it, can exceed the rectangle.
    platform::ui::ScopedGraphicsState state(*context);
    context->ClipToRect(ToRectF(rect));
    platform::ui::DrawImage(*context, *image, RectF{rect.right - width, rect.bottom - height, width, height}, used);
}

void DrawInputFrame(const Rect& rect, bool focused) {
    FrameRoundRectAA(rect, kInputFrameRadius, P()[kInset], focused ? kFocusBorder : kRestBorder);
}

}  // namespace vorlyn::ui
