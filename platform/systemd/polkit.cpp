#include "platform/systemd/polkit.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/systemd/process_start_time.h"
#include "platform/systemd/system_bus.h"

namespace vorlyn::platform {

namespace {

constexpr std::uint32_t kAllowUserInteraction = 1;
// The user may take a while to type a password.
constexpr std::chrono::microseconds kDialogTimeout = std::chrono::minutes(5);

ApprovalResult CheckAuthorization(pid_t pid, uid_t uid, std::uint32_t flags, std::chrono::microseconds timeout) {
    const auto startTime = systemd::ProcessStartTime(pid);
    if (!startTime) return ApprovalResult::Unavailable;
    const systemd::Bus bus = systemd::OpenSystemBus(timeout);
    if (!bus) return ApprovalResult::Unavailable;

    sd_bus_message* rawCall = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &rawCall, "org.freedesktop.PolicyKit1",
                                       "/org/freedesktop/PolicyKit1/Authority",
                                       "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization") < 0) {
        return ApprovalResult::Unavailable;
    }
    const systemd::Message call(rawCall);
    // Subject, action, details (none), flags, cancellation id (none).
    if (sd_bus_message_append(call.get(), "(sa{sv})sa{ss}us", "unix-process", 3, "pid", "u",
                              static_cast<std::uint32_t>(pid), "start-time", "t", *startTime, "uid", "i",
                              static_cast<std::int32_t>(uid), kAdministerAction, 0, flags, "") < 0) {
        return ApprovalResult::Unavailable;
    }
    systemd::BusError error;
    sd_bus_message* rawReply = nullptr;
    if (sd_bus_call(bus.get(), call.get(), 0, error.get(), &rawReply) < 0) return ApprovalResult::Unavailable;
    const systemd::Message reply(rawReply);

    // (is_authorized, is_challenge, details)
    int authorized = 0;
    int challenge = 0;
    if (sd_bus_message_enter_container(reply.get(), 'r', "bba{ss}") <= 0 ||
        sd_bus_message_read(reply.get(), "bb", &authorized, &challenge) <= 0 ||
        sd_bus_message_enter_container(reply.get(), 'a', "{ss}") <= 0) {
        return ApprovalResult::Unavailable;
    }
    bool dismissed = false;
    const char* key = nullptr;
    const char* value = nullptr;
    int read = 0;
    while ((read = sd_bus_message_read(reply.get(), "{ss}", &key, &value)) > 0) {
        if (std::string_view(key) == "polkit.dismissed" && std::string_view(value) == "true") dismissed = true;
    }
    if (read < 0 || sd_bus_message_exit_container(reply.get()) < 0 ||
        sd_bus_message_exit_container(reply.get()) < 0) {
        return ApprovalResult::Unavailable;
    }
    if (authorized) return ApprovalResult::Approved;
    return dismissed ? ApprovalResult::Cancelled : ApprovalResult::Refused;
}

}  // namespace

ApprovalResult RequestAdministratorApproval() {
    return CheckAuthorization(::getpid(), ::geteuid(), kAllowUserInteraction, kDialogTimeout);
}

bool ProcessHasAdministratorApproval(pid_t pid, uid_t uid) {
    return CheckAuthorization(pid, uid, 0, systemd::kQuickCallTimeout) == ApprovalResult::Approved;
}

}  // namespace vorlyn::platform
