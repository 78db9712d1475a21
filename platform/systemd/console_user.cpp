#include "platform/systemd/console_user.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/systemd/system_bus.h"

namespace vorlyn::platform {

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kSeat0 = "/org/freedesktop/login1/seat/seat0";
constexpr const char* kSeatInterface = "org.freedesktop.login1.Seat";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

// The object path of seat0's active session; empty when there is none.
std::string ActiveSessionPath(sd_bus* bus) {
    systemd::BusError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_get_property(bus, kLogin, kSeat0, kSeatInterface, "ActiveSession", error.get(), &raw, "(so)") < 0) {
        return {};
    }
    const systemd::Message reply(raw);
    const char* id = nullptr;
    const char* path = nullptr;
    if (sd_bus_message_read(reply.get(), "(so)", &id, &path) <= 0) return {};
    // logind names "no active session" with an empty id and the root path.
    if (std::string_view(id).empty() || std::string_view(path) == "/") return {};
    return path;
}

bool IsUserSession(sd_bus* bus, const std::string& session) {
    systemd::BusError error;
    char* raw = nullptr;
    if (sd_bus_get_property_string(bus, kLogin, session.c_str(), kSessionInterface, "Class", error.get(), &raw) < 0) {
        return false;
    }
    const std::unique_ptr<char, decltype(&std::free)> sessionClass(raw, &std::free);
    return std::string_view(sessionClass.get()) == "user";
}

uid_t SessionUser(sd_bus* bus, const std::string& session) {
    systemd::BusError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_get_property(bus, kLogin, session.c_str(), kSessionInterface, "User", error.get(), &raw, "(uo)") < 0) {
        return 0;
    }
    const systemd::Message reply(raw);
    std::uint32_t uid = 0;
    const char* userPath = nullptr;
    if (sd_bus_message_read(reply.get(), "(uo)", &uid, &userPath) <= 0) return 0;
    return uid == static_cast<std::uint32_t>(-1) ? 0 : static_cast<uid_t>(uid);
}

}  // namespace

uid_t ConsoleUser() {
    const systemd::Bus bus = systemd::OpenSystemBus();
    if (!bus) return 0;
    const std::string session = ActiveSessionPath(bus.get());
    if (session.empty() || !IsUserSession(bus.get(), session)) return 0;
    return SessionUser(bus.get(), session);
}

}  // namespace vorlyn::platform
