#include "platform/systemd/sleep_inhibitor.h"

#include <fcntl.h>

#include <string>

#include "platform/systemd/system_bus.h"

namespace vorlyn::platform {

UniqueFd InhibitSleep(std::string_view why) {
    const systemd::Bus bus = systemd::OpenSystemBus();
    if (!bus) return UniqueFd(-1);
    const std::string reason(why);
    systemd::BusError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Inhibit", error.get(), &raw, "ssss", "sleep:idle",
                           "VorlYn-Remote", reason.c_str(), "block") < 0) {
        return UniqueFd(-1);
    }
    const systemd::Message reply(raw);
    int fd = -1;
    if (sd_bus_message_read(reply.get(), "h", &fd) <= 0) return UniqueFd(-1);
    // The reply owns `fd` and closes it with the reply; the lock stays with the copy.
    return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

}  // namespace vorlyn::platform
