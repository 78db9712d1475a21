#include "managed/pulse_tolerance.h"

#include "managed/control/reply_codes.h"
#include "managed/lease_reply.h"

namespace vorlyn::machineclient {

namespace {

bool MayPass(const machine::Reply& reply) {
    if (reply.code == machine::kReplyIoError) return true;
    return reply.code == machine::kReplyTemporaryFailure && ReplyError(reply.body) != "host_lease_expired";
}

}  // namespace

bool PulseTolerance::Lost(const machine::Reply& reply, Clock::time_point now) {
    if (!MayPass(reply)) return true;
    if (!firstFailure_) firstFailure_ = now;
    return now - *firstFailure_ >= kPulseTolerance;
}

}  // namespace vorlyn::machineclient
