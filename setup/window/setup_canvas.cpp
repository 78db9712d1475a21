/*
 * Paints the setup window's backgrounds and separator lines from the view's current bounds, so a
 * resized view needs no other update. The kind of a canvas is fixed when it is built; only the
 * success flag changes later, and Draw reads both.
 */
#include "setup/window/setup_canvas.h"

#include <cmath>

#include "platform/ui/draw/shapes.h"
#include "setup/look/setup_colours.h"

namespace vorlyn::setupwindow {

// Moves each channel the given share of its way to 255: at 0.82 a channel of 100 becomes 227. The
// fraction must stay within 0 to 1, or the result leaves the range of a byte.
platform::ui::Color LeafTowardsWhite(double fraction) {
    const auto towards = [fraction](std::uint8_t channel) {
        return static_cast<std::uint8_t>(std::lround(channel + (255 - channel) * fraction));
    };
    return {towards(setup::kSetupLeaf.red), towards(setup::kSetupLeaf.green), towards(setup::kSetupLeaf.blue)};
}

SetupCanvas::SetupCanvas(platform::ui::ViewRect frame, Kind kind) : kind_(kind) { SetFrame(frame); }

void SetupCanvas::SetSuccess(bool success) {
    if (success == success_) return;
    success_ = success;
    SetNeedsDisplay();
}

void SetupCanvas::Draw(platform::ui::ViewRect) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    const platform::ui::ViewRect b = Bounds();
    switch (kind_) {
        case Kind::Card: {
            // The inset of one leaves room for the outer half of the 2-wide success border, which
            // would otherwise be cut off at the view's edge.
            const platform::ui::RectF card{1, 1, b.width - 2, b.height - 2};
            if (success_) {
                platform::ui::FillRoundedRect(*context, card, 12, LeafTowardsWhite(0.82));
                platform::ui::StrokeRoundedRect(*context, card, 12, setup::kSetupLeaf, 2);
            } else {
                platform::ui::FillRoundedRect(*context, card, 12, kControlBackground);
                platform::ui::StrokeRoundedRect(*context, card, 12, kSeparator, 0.5);
            }
            break;
        }
        case Kind::Paper:
            platform::ui::FillRect(*context, {0, 0, b.width, b.height}, setup::kSetupPaper);
            break;
    }
}

SeparatorLine::SeparatorLine(platform::ui::ViewRect frame) { SetFrame(frame); }

void SeparatorLine::Draw(platform::ui::ViewRect) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    const platform::ui::ViewRect b = Bounds();
    // Fills the whole view, so the line's thickness and direction come from its frame.
    platform::ui::FillRect(*context, {0, 0, b.width, b.height}, kSeparator);
}

}  // namespace vorlyn::setupwindow
