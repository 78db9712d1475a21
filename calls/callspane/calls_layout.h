#pragma once

// Where the pane's cards and controls go for a width: side by side from 760 points on, one card at a time with two
// tabs below that. Points, origin top left.

#include <array>
#include <cstddef>

#include "app/ui/primitives.h"
#include "platform/ui/geometry.h"

namespace vorlyn::callspane {

inline constexpr double kWideFrom = 760;
inline constexpr double kContactRowHeight = 86;

struct CallsLayout {
    double margin = 0;
    double innerWidth = 0;
    bool wide = false;
    double cardWidth = 0;  // of the dial card
    double cardTop = 0;
    ui::Rect dialCard;
    ui::Rect contactsCard;
    double height = 0;  // of the whole pane
    platform::ui::ViewRect idField;
    platform::ui::ViewRect voice;
    platform::ui::ViewRect video;
    platform::ui::ViewRect resume;
    platform::ui::ViewRect keypadTab;
    platform::ui::ViewRect contactsTab;
    std::array<platform::ui::ViewRect, 12> keys;
};

CallsLayout LayOutCalls(double width, double minimumHeight, std::size_t contactCount);

// The voice and video buttons of contact `index`.
platform::ui::ViewRect ContactVoiceFrame(const CallsLayout& layout, std::size_t index);
platform::ui::ViewRect ContactVideoFrame(const CallsLayout& layout, std::size_t index);

}  // namespace vorlyn::callspane
