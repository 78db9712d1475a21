/*
 * Turns the service's status reply into one of three verdicts by parsing the body and testing its
 * members one after another. A missing or mistyped member leads to quitting, while a definite
 * false for the configuration or the terms leads to the setup window.
 */
#include "setup/window/setup_reminder.h"

#include <exception>
#include <optional>

#include "foundation/json.h"

namespace vorlyn::macstartup {

namespace {

// The member as a bool; nullopt when it is missing or not a bool.
std::optional<bool> BoolMember(const json::Json& object, const char* name) {
    const json::Json& member = object.At(name);
    // Index 1 must be the bool alternative of Json, or std::get below would throw.
    if (member.index() != 1) return std::nullopt;
    return std::get<bool>(member);
}

}  // namespace

std::int32_t CheckSetupReminder(const machine::Reply& reply) noexcept {
    if (reply.code != 0 && reply.code != 75 && reply.code != 78) return kSetupReminderQuit;
    try {
        json::Reader reader{.data = reply.body.data(), .size = reply.body.size()};
        const json::Json body = reader.Read();
        // An empty optional also differs from true, so missing and false both quit here.
        if (BoolMember(body, "installed") != true) return kSetupReminderQuit;
        if (BoolMember(body, "service_running") != true) return kSetupReminderQuit;
        const std::optional<bool> configured = BoolMember(body, "configured");
        if (!configured) return kSetupReminderQuit;
        if (!*configured) return kSetupReminderRunSetup;
        const std::optional<bool> terms = BoolMember(body, "terms_accepted");
        if (!terms) return kSetupReminderQuit;
        return *terms ? kSetupReminderGoOn : kSetupReminderRunSetup;
    } catch (const std::exception&) {
        // The function is noexcept, so an exception leaving it would end the process.
        return kSetupReminderQuit;
    }
}

}  // namespace vorlyn::macstartup
