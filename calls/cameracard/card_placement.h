#pragma once

// Where the card goes on the screen. Screen coordinates: origin top left, y grows downwards.

#include "platform/ui/geometry.h"

namespace vorlyn::remotecamera {

// The size of the card while it sits above a chat box, whatever size the user chose.
inline constexpr double kDockedWidth = 236;
inline constexpr double kDockedHeight = 140;
// The gap between the docked card and the chat box.
inline constexpr double kDockGap = 8;

// The card moved (and shrunk, when larger) into the screen's rectangle: each side no larger than the screen's; a card
// starting left of (above) the screen starts at its edge, else it ends at the screen's far edge at the latest.
platform::ui::ViewRect ClampCardToScreen(platform::ui::ViewRect card, platform::ui::ViewRect screen);

// Whether at least half of the anchor's area lies in the visible frame (and some of it does).
bool AnchorMostlyVisible(platform::ui::ViewRect anchor, platform::ui::ViewRect visibleFrame);

// The docked card: 8 points above the anchor with the right edges level; when its top would pass the top of the
// visible frame, 8 points left of the anchor with the top edges level. Clamped into the visible frame.
platform::ui::ViewRect DockedCardFrame(platform::ui::ViewRect anchor, platform::ui::ViewRect visibleFrame);

}  // namespace vorlyn::remotecamera
