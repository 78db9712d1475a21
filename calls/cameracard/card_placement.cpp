/*
 * Works out card rectangles from plain numbers, without touching a window. DockedCardFrame picks a
 * side of the anchor and passes the result through ClampCardToScreen.
 */
#include "calls/cameracard/card_placement.h"

#include <algorithm>

namespace vorlyn::remotecamera {

using platform::ui::ViewRect;

namespace {

// The start of a span of `length` inside the screen's span, as the clamp places it.
double ClampStart(double start, double length, double screenStart, double screenLength) {
    if (start < screenStart) return screenStart;
    return std::min(start, screenStart + screenLength - length);
}

}  // namespace

ViewRect ClampCardToScreen(ViewRect card, ViewRect screen) {
    // The size is cut first, so that the far-edge start in ClampStart cannot fall before the
    // screen's own start.
    const double width = std::min(card.width, screen.width);
    const double height = std::min(card.height, screen.height);
    return {ClampStart(card.x, width, screen.x, screen.width), ClampStart(card.y, height, screen.y, screen.height),
            width, height};
}

bool AnchorMostlyVisible(ViewRect anchor, ViewRect visibleFrame) {
    const double left = std::max(anchor.x, visibleFrame.x);
    const double right = std::min(anchor.x + anchor.width, visibleFrame.x + visibleFrame.width);
    const double top = std::max(anchor.y, visibleFrame.y);
    const double bottom = std::min(anchor.y + anchor.height, visibleFrame.y + visibleFrame.height);
    // Without this, two negative extents would multiply to a positive area.
    if (right <= left || bottom <= top) return false;
    return (right - left) * (bottom - top) >= anchor.width * anchor.height / 2;
}

ViewRect DockedCardFrame(ViewRect anchor, ViewRect visibleFrame) {
    ViewRect card{anchor.x + anchor.width - kDockedWidth, anchor.y - kDockGap - kDockedHeight, kDockedWidth,
                  kDockedHeight};
    // For an anchor at (1000, 100) and a visible top of 0, the spot above has y = 100 - 8 - 140 =
    // -48, so the card goes to (756, 100).
    if (card.y < visibleFrame.y) card = {anchor.x - kDockGap - kDockedWidth, anchor.y, kDockedWidth, kDockedHeight};
    return ClampCardToScreen(card, visibleFrame);
}

}  // namespace vorlyn::remotecamera
