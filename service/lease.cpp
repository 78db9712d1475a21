#include "service/lease.h"

#include <signal.h>

#include <array>

#include "managed/control/reply_codes.h"
#include "service/console.h"

namespace vorlyn::service {
namespace {

constexpr auto kLeaseLifetime = std::chrono::seconds(45);

}  // namespace

bool Alive(const Lease& lease) {
    if (lease.pid < 1) return false;
    const auto since = std::chrono::steady_clock::now() - lease.lastPulse;
    if (since < std::chrono::steady_clock::duration::zero() || since >= kLeaseLifetime) return false;
    if (::kill(lease.pid, 0) != 0) return false;
    return lease.uid == ConsoleUserUid();
}

bool IsLeaseAction(std::string_view action) {
    static constexpr std::array<std::string_view, 5> kActions{"claim", "pulse", "release", "login-peer",
                                                              "recovery-peer"};
    for (const std::string_view known : kActions) {
        if (action == known) return true;
    }
    return false;
}

machine::Reply AnswerLeaseAction(Lease& /*lease*/, std::string_view /*action*/, uid_t /*uid*/, pid_t /*pid*/,
                                 std::string_view /*input*/) {
    // The lease is not granted yet: every lease action is a temporary failure.
    return machine::Reply(machine::kReplyTemporaryFailure, machine::kEmptyBody);
}

}  // namespace vorlyn::service
