#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/geometry.h"
#include "platform/ui/key_codes.h"

namespace vorlyn::platform::ui {

enum class MouseButton { Left, Right, Other };

struct MouseEvent {
    ViewPoint location;   // in the receiving view's coordinates
    int clickCount = 1;   // 2 for the second press of a double click, and so on; 0 for moves
    unsigned modifiers = 0;  // Modifier flags
    MouseButton button = MouseButton::Left;
};

// What one notch of a mouse wheel (one line) scrolls, in points.
inline constexpr double kPointsPerWheelStep = 30.0;

struct ScrollEvent {
    ViewPoint location;
    // In points; positive deltaY scrolls towards the top of the content (the wheel turned away from the user).
    double deltaX = 0;
    double deltaY = 0;
    bool precise = false;  // a touchpad's pixel deltas rather than wheel steps
};

struct KeyEvent {
    std::uint16_t keyCode = key::kUnknown;  // one of key::
    std::string characters;                 // the UTF-8 text the key produces, may be empty
    unsigned modifiers = 0;                 // Modifier flags
    bool isRepeat = false;
};

}  // namespace vorlyn::platform::ui
