#pragma once

// The capture behind one stream: the plain shared-memory capture of the monitor while no window is to be left
// out, the composed one while some are.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen_capture.h"
#include "platform/x11/x11_capture_session.h"
#include "platform/x11/x11_composite_capture.h"

namespace vorlyn::platform {

class X11StreamCapture {
public:
    using Outcome = X11CaptureSession::Outcome;

    // Null with `error` set when the capture cannot start.
    static std::unique_ptr<X11StreamCapture> Open(const std::string& displayName, std::uint32_t monitorId,
                                                  const StreamConfiguration& configuration,
                                                  std::vector<std::uint32_t> excludedWindows,
                                                  std::function<void()> onBufferReleased, std::string& error);

    // Switches to the capture the new list needs; on failure (`error` set) the previous capture goes on.
    bool SetExcludedWindows(std::vector<std::uint32_t> excludedWindows, std::string& error);

    int fd() const;
    Outcome Step();
    int TimeoutMs() const;

private:
    X11StreamCapture(std::string displayName, std::uint32_t monitorId, StreamConfiguration configuration,
                     std::function<void()> onBufferReleased);
    bool Reopen(std::vector<std::uint32_t> excludedWindows, std::string& error);

    const std::string displayName_;
    const std::uint32_t monitorId_;
    const StreamConfiguration configuration_;
    const std::function<void()> onBufferReleased_;
    std::unique_ptr<X11CaptureSession> plain_;
    std::unique_ptr<X11CompositeCapture> composed_;
};

}  // namespace vorlyn::platform
