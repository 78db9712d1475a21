#pragma once

// Remote actions: numbered requests of a viewer (message 1234) that the host carries out with key chords, typing,
// the display selection or by opening the system monitor.

#include <atomic>
#include <chrono>
#include <cstdint>

#include "host/session/interaction/input_injection.h"
#include "host/session/interaction/key_table.h"

namespace vorlyn {

// The shortcut modifier of this desktop, where a Mac would use Command.
inline constexpr std::uint64_t kFlagShortcut = kFlagControl;

struct ActionContext {
    InputInjection& injection;
    // Whether the action may post events (not for a viewer on this very machine).
    bool mayInject = true;
    // Between two typed pieces of text; typing stops early once `running` clears.
    std::chrono::milliseconds typingPause{2};
    const std::atomic<bool>* running = nullptr;
};

void ApplyAction(const ActionContext& context, std::uint64_t action);

}  // namespace vorlyn
