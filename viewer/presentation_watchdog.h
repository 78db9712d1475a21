#pragma once

// The session's presentation watchdog: drives the renderer's presentation every few milliseconds while anything
// waits to be shown or a tile is held (and at once when the renderer has something new), re-arbitrates held tiles,
// and asks the host for a keyframe when tiles have waited too long for a video plane that stopped.
// The receive loop keeps the thread and joins it at the end.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "viewer/viewer_session.h"

namespace vorlyn {

inline constexpr std::uint16_t kNobodyPresents = 0xFFFF;

struct PresentationWatchdogSeams {
    std::function<std::int64_t()> nowMs;        // steady clock; empty: the real one
    std::function<std::uint16_t()> presenter;   // the call's presenting member; empty: nobody
    std::chrono::milliseconds tick{8};
};

// Runs until the application or the session stops running (then nothing further happens), or until the
// renderer's presentation fails or the session's presentation is stopped (then presentationStopped is set and,
// unless the session joins a conversation, its picture is reset).
void RunPresentationWatchdog(const std::shared_ptr<ViewerSession>& session, PresentationWatchdogSeams seams = {});

}  // namespace vorlyn
