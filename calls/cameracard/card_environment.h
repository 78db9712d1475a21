#pragma once

// What the card needs of the machine around it: the clock, the pointer, the capture that must leave the card's window
// out of the host's screen picture, and the pass-through of the pointer events injected for a viewer. The live
// environment uses the real ones; tests give the card an environment of their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/ui/geometry.h"

namespace vorlyn::remotecamera {

class CardEnvironment {
public:
    virtual ~CardEnvironment() = default;

    // Steady-clock milliseconds.
    virtual std::uint64_t NowMs() const = 0;
    // The pointer in screen coordinates; nullopt when the display cannot tell.
    virtual std::optional<platform::ui::ViewPoint> PointerLocation() const = 0;
    // The pointer events the card sees now are injected for a viewer, not the local user's.
    virtual bool PanelIgnoresMouse() const = 0;

    // The card's window while it is shown (0: none), which the host's capture leaves out.
    virtual void PublishPanelWindow(std::uint32_t windowId) = 0;
    // Makes the host's capture take the published window into account.
    virtual void RebuildCaptureFilter() = 0;
    // As RebuildCaptureFilter; `inForce` runs on the main thread once the capture leaves the window out.
    virtual void RebuildCaptureFilterThen(std::function<void()> inForce) = 0;
};

std::unique_ptr<CardEnvironment> MakeLiveCardEnvironment();

}  // namespace vorlyn::remotecamera
