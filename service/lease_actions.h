#pragma once

// The lease actions behind AnswerLeaseAction, each called with `lease.mutex` held.

#include <sys/types.h>

#include <string_view>

#include "managed/control/envelope.h"
#include "managed/controller/controller.h"
#include "service/lease.h"

namespace vorlyn::service {

machine::Reply AnswerClaim(Lease& lease, machine::Controller& controller, uid_t uid, pid_t pid,
                           std::string_view input);
machine::Reply AnswerPulse(Lease& lease, machine::Controller& controller, pid_t pid, std::string_view input);
machine::Reply AnswerRelease(Lease& lease, machine::Controller& controller, pid_t pid, std::string_view input);
// "login-peer" (`remember` true) and "recovery-peer".
machine::Reply AnswerPeer(Lease& lease, machine::Controller& controller, uid_t uid, pid_t pid,
                          std::string_view input, bool remember);

}  // namespace vorlyn::service
