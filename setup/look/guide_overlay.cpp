/*
 * Draws a highlight around a target widget and an arrow travelling towards it. Draw takes the
 * rectangle from TargetRect and the arrow's tip from PointerTip, both worked out from the target's
 * present place, so each redraw follows a target that has moved. The inline setters for origin and
 * fraction only store their values, so a redraw has to be requested separately.
 */
#include "setup/look/guide_overlay.h"

#include <array>

#include "platform/ui/draw/shapes.h"
#include "setup/look/setup_colours.h"

namespace vorlyn::setup {

namespace {

using platform::ui::PointF;

// The arrow's corners after its tip, pointing up and to the left with a short tail.
constexpr std::array<PointF, 6> kPointerOffsets{{{4, 27}, {11, 20}, {17, 32}, {23, 29}, {17, 17}, {27, 15}}};
constexpr double kHighlightMargin = 5;

}  // namespace

GuideOverlay::GuideOverlay() { SetTransparentForMouse(true); }

std::optional<platform::ui::ViewRect> GuideOverlay::TargetRect() const {
    platform::ui::Widget* target = target_.Get();
    if (target == nullptr || !target->IsShownInWindow()) return std::nullopt;
    return target->ConvertRect(target->Bounds(), *this);
}

std::optional<PointF> GuideOverlay::PointerTip() const {
    const std::optional<platform::ui::ViewRect> rect = TargetRect();
    if (!rect) return std::nullopt;
    const double f = fraction_;
    // Eases both ends of the way: 0.25 becomes 0.0625 * 2.5 = 0.15625, 0.5 stays 0.5, and 1 gives
    // exactly 1, which puts the tip on the target's centre.
    const double eased = f * f * (3 - 2 * f);
    const double centreX = rect->x + rect->width / 2;
    const double centreY = rect->y + rect->height / 2;
    return PointF{origin_.x + (centreX - origin_.x) * eased, origin_.y + (centreY - origin_.y) * eased};
}

void GuideOverlay::Draw(platform::ui::ViewRect) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    const std::optional<platform::ui::ViewRect> rect = TargetRect();
    const std::optional<PointF> tip = PointerTip();
    if (context == nullptr || !rect || !tip) return;

    // The margin counts on both sides: a target at x 100 and 80 wide gets a glow at x 95, 90 wide.
    const platform::ui::RectF glow{rect->x - kHighlightMargin, rect->y - kHighlightMargin,
                                   rect->width + 2 * kHighlightMargin, rect->height + 2 * kHighlightMargin};
    platform::ui::Color wash = kSetupGold;
    wash.alpha = 0.12;
    platform::ui::FillRoundedRect(*context, glow, 10, wash);
    platform::ui::StrokeRoundedRect(*context, glow, 10, kSetupGold, 2);

    std::array<PointF, kPointerOffsets.size() + 1> arrow;
    arrow[0] = *tip;
    for (std::size_t i = 0; i < kPointerOffsets.size(); ++i) {
        // Slot 0 holds the tip, so the offsets fill the slots from 1 on.
        arrow[i + 1] = {tip->x + kPointerOffsets[i].x, tip->y + kPointerOffsets[i].y};
    }
    platform::ui::FillPolygon(*context, arrow, kSetupNavy);
    platform::ui::StrokePolygon(*context, arrow, {255, 255, 255}, 2);
}

}  // namespace vorlyn::setup
