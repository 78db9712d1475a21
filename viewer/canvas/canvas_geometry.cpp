/*
 * Works out where the host's picture lies in the canvas and turns canvas points back into
 * fractions of that picture. Content() settles the rectangle for the current mode, and both
 * RowsInView and MapPointToHost start from it, so repainting and pointer input agree on the
 * placement. Nothing is cached: a changed size, scale or mode counts from the next call.
 */
#include "viewer/canvas/canvas_geometry.h"

namespace vorlyn::viewer {

namespace {

double EffectiveScale(double scale) { return scale > 0 ? scale : 1.0; }

}  // namespace

bool CanvasGeometry::PixelToPixelFits() const {
    if (hostWidth == 0 || hostHeight == 0) return true;
    const double s = EffectiveScale(scale);
    // Half a point of slack: 1001 pixels at scale 2 need 500.5 points and still count as fitting a
    // 500-point view.
    return hostWidth / s <= viewWidth + 0.5 && hostHeight / s <= viewHeight + 0.5;
}

ContentRect CanvasGeometry::Content() const {
    if (viewWidth <= 0 || viewHeight <= 0 || hostWidth == 0 || hostHeight == 0) return {};
    if (mode == ScalingMode::Stretch) return {0, 0, viewWidth, viewHeight};
    if (DrawsUnscaled()) {
        const double s = EffectiveScale(scale);
        const double width = hostWidth / s;
        const double height = hostHeight / s;
        return {(viewWidth - width) / 2, (viewHeight - height) / 2, width, height};
    }
    // A 1920x1080 picture in a 1000x1000 canvas: 1.0 is not above 1.78, so the width rules, giving
    // height 562.5 and y 218.75.
    const double aspect = double(hostWidth) / hostHeight;
    if (viewWidth / viewHeight > aspect) {
        const double width = viewHeight * aspect;
        return {(viewWidth - width) / 2, 0, width, viewHeight};
    }
    const double height = viewWidth / aspect;
    return {0, (viewHeight - height) / 2, viewWidth, height};
}

ContentRect CanvasGeometry::RowsInView(std::uint32_t begin, std::uint32_t end) const {
    const ContentRect content = Content();
    if (content.height <= 0 || end <= begin) return {};
    const double rowHeight = content.height / hostHeight;
    return {0, content.y + begin * rowHeight, viewWidth, (end - begin) * rowHeight};
}

stream::PointerPosition CanvasGeometry::MapPointToHost(double x, double y) const {
    const ContentRect content = Content();
    if (content.width <= 0 || content.height <= 0) return {};
    return stream::PointerFromFractions((x - content.x) / content.width, (y - content.y) / content.height);
}

}  // namespace vorlyn::viewer
