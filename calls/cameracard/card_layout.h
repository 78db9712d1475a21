#pragma once

// Where each part of the card sits in the card's bounds (origin top left, y down), and whether it is shown.

#include <array>

#include "calls/cameracard/card_state.h"
#include "platform/ui/geometry.h"

namespace vorlyn::remotecamera {

struct PlacedPart {
    platform::ui::ViewRect frame;
    bool shown = false;
};

struct CardLayout {
    PlacedPart video;
    PlacedPart controlBar;
    PlacedPart peerName;
    PlacedPart status;
    PlacedPart accept;
    PlacedPart end;
    PlacedPart mic;
    PlacedPart voice;
    PlacedPart volume;
    std::array<PlacedPart, 4> sizes;  // 100, 125, 150 and 200 percent
};

CardLayout LayoutCard(platform::ui::ViewSize bounds, const CardState& state);

}  // namespace vorlyn::remotecamera
