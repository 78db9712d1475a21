#pragma once

// One running capture of one RandR monitor: a private connection, the damage on the root window, and the
// shared-memory images the monitor's pixels are read into.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/screen_capture.h"

namespace vorlyn::platform {

class X11CaptureSession {
public:
    struct Outcome {
        std::optional<CaptureSample> sample;  // a frame to deliver
        std::optional<std::string> failure;   // the session cannot go on
    };

    // Null with `error` set when the display, its extensions, the monitor or its pixel format do not fit.
    // `onBufferReleased` runs on any thread whenever a handed-out buffer comes back.
    static std::unique_ptr<X11CaptureSession> Open(const std::string& displayName, std::uint32_t monitorId,
                                                   const StreamConfiguration& configuration,
                                                   std::function<void()> onBufferReleased, std::string& error);
    ~X11CaptureSession();

    // The connection's socket, to wait on.
    int fd() const;
    // Reads the server's events and takes a frame when one is due.
    Outcome Step();
    // Milliseconds to wait for the socket before stepping again; -1 until something happens.
    int TimeoutMs() const;

private:
    struct Impl;
    explicit X11CaptureSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlyn::platform
