/*
 * Small drawing helpers for the room, built on the palette and the rounded-rectangle calls.
 * Circles are rounded rectangles whose corner radius is half their side.
 */
#include "calls/meetingroom/room_drawing.h"

#include "platform/ui/draw/drawing_context.h"
#include "platform/ui/draw/shapes.h"

namespace vorlyn::meetingroom {

// The radius comes from the width alone, so a rect that is not square gives a rounded box instead
// of a disc.
void DrawInitialsDisc(const ui::Rect& square, const std::string& initials, ui::FontRole role, ui::PackedColor ink) {
    const ui::Palette& p = ui::P();
    ui::FrameRoundRectAA(square, square.Width() / 2, p[ui::kAccentSoft], p[ui::kAccentLine]);
    ui::DrawLine(square, initials, role, ink, kCentred);
}

void DrawCountBadge(const ui::Rect& button, const std::string& count, ui::PackedColor fill) {
    // A 20 by 20 box that sticks out 6 above the button and 2 past its right edge.
    const ui::Rect badge{button.right - 18, button.top - 6, button.right + 2, button.top + 14};
    ui::FrameRoundRectAA(badge, 9, fill, fill);
    ui::DrawLine(badge, count, ui::FontRole::Small, ui::P()[ui::kOnAccent], kCentred);
}

void DrawMuteButton(const ui::Rect& rect, bool muted) {
    ui::DrawStyledButton(rect, muted ? "Unmute" : "Mute", muted ? ui::ButtonStyle::Danger : ui::ButtonStyle::Secondary,
                         false, true, true);
}

void StrokeCircle(double x, double y, double radius, ui::PackedColor color) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    // Written as a negated comparison so that a NaN radius is turned away along with zero and
    // negative ones.
    if (context == nullptr || !(radius > 0)) return;
    platform::ui::StrokeRoundedRect(*context, {x - radius, y - radius, 2 * radius, 2 * radius}, radius, ui::Col(color),
                                    1.0);
}

}  // namespace vorlyn::meetingroom
