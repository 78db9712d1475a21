#pragma once

// A camera as the rest of the system sees it: opened by its id, it streams BGRA pictures (width x 4 bytes a row,
// rows back to back, top row first) to callbacks on a thread of its own until it is stopped.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vorlyn::platform::camera {

struct CameraDevice {
    std::string id;    // stable across reboots and replugging
    std::string name;  // for people
};

struct CameraError {
    enum class Kind {
        NotFound,
        AccessDenied,  // the device exists but this user may not open it
        Unsupported,   // not a capture device, or no picture format this system can read
        Failed,
    };
    Kind kind = Kind::Failed;
    std::string text;
};

struct CameraFrame {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> bgra;  // width x height x 4 bytes, valid only during the call
    std::uint64_t captureTimeUs = 0;     // steady clock
};

struct CameraCallbacks {
    std::function<void(const CameraFrame& frame)> frame{};
    // Frames the device lost or delivered unreadable, with why.
    std::function<void(std::uint64_t count, std::string_view reason)> dropped{};
    // Streaming ended on its own (the device went away); nothing follows.
    std::function<void(std::string_view reason)> ended{};
};

class CameraSource {
public:
    virtual ~CameraSource() = default;

    virtual const CameraDevice& Device() const = 0;
    // Starts streaming to `callbacks`; a running source refuses.
    virtual std::expected<void, CameraError> Start(CameraCallbacks callbacks) = 0;
    // Returns once the streaming thread has ended: no callback runs after it. Not from a callback.
    virtual void Stop() = 0;
};

}  // namespace vorlyn::platform::camera
