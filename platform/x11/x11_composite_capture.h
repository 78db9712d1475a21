#pragma once

// Capture of one RandR monitor that leaves chosen top-level windows out. The top-level windows are redirected
// (Composite, automatic: the server still draws the screen), and where a left-out window lies the picture is
// composed from the root's background and the other windows' own pixmaps in stacking order; everywhere else it is
// the screen as shown. Damage is tracked on the root and on every window, so changes beneath a left-out window
// are seen too. Under a reparenting window manager a window is left out with the whole frame that holds it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen_capture.h"
#include "platform/x11/x11_capture_session.h"

namespace vorlyn::platform {

// Whether the display can redirect windows (Composite 0.2 or later).
bool CompositeCaptureAvailable(const std::string& displayName);

class X11CompositeCapture {
public:
    using Outcome = X11CaptureSession::Outcome;

    // Null with `error` set when the display, its extensions or the monitor do not fit.
    static std::unique_ptr<X11CompositeCapture> Open(const std::string& displayName, std::uint32_t monitorId,
                                                     const StreamConfiguration& configuration,
                                                     std::vector<std::uint32_t> excludedWindows,
                                                     std::function<void()> onBufferReleased, std::string& error);
    ~X11CompositeCapture();

    // The windows to leave out from the next frame on, which is then a whole one.
    void SetExcludedWindows(std::vector<std::uint32_t> excludedWindows);

    int fd() const;
    Outcome Step();
    int TimeoutMs() const;

private:
    struct Impl;
    explicit X11CompositeCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlyn::platform
