#pragma once

// One short-lived connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set) and owners for the
// sd-bus objects the calls in this folder hold.

#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>

namespace vorlyn::platform::systemd {

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageReleaser {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Message = std::unique_ptr<sd_bus_message, MessageReleaser>;

// A bus error freed at the end of its scope.
class BusError {
public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    sd_bus_error* get() { return &error_; }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// The time-out for calls that answer at once.
inline constexpr std::chrono::microseconds kQuickCallTimeout = std::chrono::seconds(2);

// A connection whose method calls time out after `timeout`; null when the bus is not reachable.
Bus OpenSystemBus(std::chrono::microseconds timeout = kQuickCallTimeout);

}  // namespace vorlyn::platform::systemd
