#include "platform/systemd/system_bus.h"

namespace vorlyn::platform::systemd {

Bus OpenSystemBus(std::chrono::microseconds timeout) {
    sd_bus* raw = nullptr;
    if (sd_bus_open_system(&raw) < 0) return nullptr;
    Bus bus(raw);
    if (sd_bus_set_method_call_timeout(bus.get(), static_cast<std::uint64_t>(timeout.count())) < 0) return nullptr;
    return bus;
}

}  // namespace vorlyn::platform::systemd
