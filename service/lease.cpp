/*
 * Decides whether a lease still stands and routes each lease action to its handler. Whether it
 * stands is worked out afresh on each call from the clock, the holder's process and the console,
 * so nothing has to run at the moment a lease lapses.
 */
#include "service/lease.h"

#include <array>

#include "managed/control/reply_codes.h"
#include "managed/control/wipe.h"
#include "service/console.h"
#include "service/lease_actions.h"
#include "service/lease_state.h"

namespace vorlyn::service {

Lease::~Lease() { machine::WipeText(token); }

bool Alive(const Lease& lease) {
    // A change of console user ends the lease despite a fresh pulse: a holder of uid 1000 is not
    // alive while 1001 is at the console.
    return Fresh(lease, Now(lease)) && HolderRunning(lease) && lease.uid == ConsoleUserUid();
}

bool IsLeaseAction(std::string_view action) {
    // Dispatch sends only these names to AnswerLeaseAction, so a new action belongs both here and
    // in the branches there.
    static constexpr std::array<std::string_view, 5> kActions{"claim", "pulse", "release", "login-peer",
                                                              "recovery-peer"};
    for (const std::string_view known : kActions) {
        if (action == known) return true;
    }
    return false;
}

machine::Reply AnswerLeaseAction(Lease& lease, machine::Controller& controller, std::string_view action, uid_t uid,
                                 pid_t pid, std::string_view input) {
    if (action == "claim") return AnswerClaim(lease, controller, uid, pid, input);
    if (action == "pulse") return AnswerPulse(lease, controller, pid, input);
    if (action == "release") return AnswerRelease(lease, controller, pid, input);
    if (action == "login-peer") return AnswerPeer(lease, controller, uid, pid, input, true);
    if (action == "recovery-peer") return AnswerPeer(lease, controller, uid, pid, input, false);
    return machine::Reply(machine::kReplyUsage, machine::kInvalidRequestBody);
}

}  // namespace vorlyn::service
