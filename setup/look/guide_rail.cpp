/*
 * Paints the rail's fixed backdrop from back to front, so that the card, bar, separator and image
 * lie on top of the full fill.
 */
#include "setup/look/guide_rail.h"

#include "platform/ui/draw/shapes.h"
#include "setup/look/setup_colours.h"

namespace vorlyn::setup {

void GuideRail::Draw(platform::ui::ViewRect) {
    platform::ui::DrawingContext* context = platform::ui::CurrentDrawingContext();
    if (context == nullptr) return;
    const platform::ui::ViewRect bounds = Bounds();
    platform::ui::FillRect(*context, {0, 0, bounds.width, bounds.height}, kSetupNavy);
    platform::ui::FillRoundedRect(*context, {24, 250, 272, 160}, 12, {14, 28, 44});
    // Lies along the card's top edge, 20 in from its left and so clear of the corner of radius 12.
    platform::ui::FillRect(*context, {44, 250, 40, 3}, kSetupGold);
    platform::ui::FillRect(*context, {24, 516, 272, 1}, {36, 49, 63});
    if (mark_ != nullptr) platform::ui::DrawImage(*context, *mark_, {24, 28, 42, 42});
}

}  // namespace vorlyn::setup
