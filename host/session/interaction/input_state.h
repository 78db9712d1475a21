#pragma once

#include <cstdint>
#include <set>

#include "host/capture/source/display_plan.h"

namespace vorlyn {

// What remote input holds on this machine, so that events get their click counts and everything held can be let
// go at once.
struct InputState {
    bool leftDown = false;
    bool rightDown = false;
    bool middleDown = false;
    std::uint64_t flags = 0;             // modifier flags (key_table.h) that remote input holds
    std::set<std::uint32_t> heldKeys;    // keysyms held down by remote input
    macdisplay::Point lastMove;          // the last pointer event's point
    bool hasLastMove = false;
    std::int32_t clickCount = 0;
    macdisplay::Point lastClick;         // the last button-down's point
    std::int64_t lastClickTime = 0;      // steady-clock nanoseconds
    char16_t pendingHighSurrogate = 0;   // the first half of a typed character outside the 16-bit range
    std::set<std::uint64_t> holders;     // sources whose input pressed something that is still held

    bool HoldsAnything() const { return leftDown || rightDown || middleDown || !heldKeys.empty(); }
};

}  // namespace vorlyn
