/*
 * Chooses the process's exit code from a lease answer, using its code and, for two of the codes,
 * the error word in its body.
 */
#include "managed/lease_exit.h"

#include "managed/control/reply_codes.h"
#include "managed/lease_reply.h"

namespace vorlyn::macstartup {

bool IsSessionTransition(const machine::Reply& reply) {
    return reply.code == machine::kReplyNoPermission &&
           machineclient::ReplyError(reply.body) == "host_session_changed";
}

int LeaseFailureExit(const machine::Reply& reply) {
    // The session error counts only together with kReplyNoPermission; under kReplyConfiguration
    // the same word ends as a temporary failure.
    if (IsSessionTransition(reply)) return 0;
    if (reply.code != machine::kReplyNoPermission && reply.code != machine::kReplyConfiguration) {
        return machine::kReplyTemporaryFailure;
    }
    const std::string error = machineclient::ReplyError(reply.body);
    return error == "host_disabled_or_revoked" || error == "background_not_ready" ? 0
                                                                                  : machine::kReplyTemporaryFailure;
}

}  // namespace vorlyn::macstartup
