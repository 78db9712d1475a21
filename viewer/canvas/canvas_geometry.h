#pragma once

// Where the host's picture lies inside the canvas for each scaling mode, and how a point of the canvas maps to the
// 16-bit fractions of the host's picture that input packets carry.

#include <cstdint>

#include "host/session/stream/input_messages.h"

namespace vorlyn::viewer {

enum class ScalingMode : std::uint8_t {
    PixelToPixel = 0,  // 1:1, centred; scaled to fit when the picture is larger than the canvas
    Fit = 1,           // as large as fits, keeping the aspect ratio
    Stretch = 2,       // fills the canvas
};

struct ContentRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const ContentRect&) const = default;
};

// The picture (in pixels) shown in a canvas of the given size (in points) at `scale` pixels per point (not positive
// counts as 1).
struct CanvasGeometry {
    double viewWidth = 0;
    double viewHeight = 0;
    std::uint32_t hostWidth = 0;
    std::uint32_t hostHeight = 0;
    double scale = 1;
    ScalingMode mode = ScalingMode::Fit;

    // True while the picture size is unknown.
    bool PixelToPixelFits() const;
    // Whether the picture is drawn unscaled (mode 0 and it fits): nearest-neighbour, no filtering.
    bool DrawsUnscaled() const { return mode == ScalingMode::PixelToPixel && PixelToPixelFits(); }
    // Empty while either size is unknown.
    ContentRect Content() const;
    // Where picture rows [begin, end) are drawn: the canvas's whole width, those rows' height; empty while either
    // size is unknown.
    ContentRect RowsInView(std::uint32_t begin, std::uint32_t end) const;
    // The point (view coordinates, y down) as fractions of the picture, clamped to its edges; (0, 0) while
    // either size is unknown.
    stream::PointerPosition MapPointToHost(double x, double y) const;
};

}  // namespace vorlyn::viewer
