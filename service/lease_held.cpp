/*
 * Answers the requests of a process that already holds the lease: its pulse, its release and its
 * questions about peers. Each handler parses its input, then has Refusal check process, token and
 * age; the pulse and the peer questions also read the machine record again, so a host learns on
 * its next request that the machine was blocked or removed. The lease's own fields are written
 * only after these checks, so a refused request neither extends nor ends it.
 */
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "foundation/logger.h"
#include "managed/control/quote.h"
#include "managed/control/reply_codes.h"
#include "managed/control/wipe.h"
#include "managed/machine/record.h"
#include "platform/crypto/secure_memory.h"
#include "service/lease_actions.h"
#include "service/lease_input.h"
#include "service/lease_state.h"

namespace vorlyn::service {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The caller holds the lease and it has not expired; the answer that refuses it otherwise.
std::optional<machine::Reply> Refusal(const Lease& lease, pid_t pid, std::string_view given,
                                      std::chrono::steady_clock::time_point now) {
    // Process and token must both match: the right token from another pid is refused, and so is
    // the holder's pid with a token from before its latest claim. The empty token is ruled out
    // separately, because an empty `given` could otherwise match a released lease.
    if (lease.pid < 1 || lease.pid != pid || !HolderRunning(lease) || lease.token.empty() ||
        !platform::ConstantTimeEqual(Bytes(given), Bytes(lease.token))) {
        return machine::Reply(machine::kReplyNoPermission, R"({"error":"invalid_host_lease"})");
    }
    // Tested after identity, so only the holder is told that its lease ran out. A late pulse
    // cannot revive it; the same process has to claim again.
    if (!Fresh(lease, now)) return machine::Reply(machine::kReplyTemporaryFailure, R"({"error":"host_lease_expired"})");
    return std::nullopt;
}

// The record the holder serves, or nothing once it is gone, blocked, or no longer allows a background host.
std::optional<machine::Record> Serving(const Lease& lease, machine::Controller& controller) {
    std::optional<machine::Record> record = controller.Credentials();
    // The background permission binds only a lease claimed for the background; a foreground holder
    // keeps being served after it is turned off.
    if (!record || record->blocked || (lease.background && !record->background)) return std::nullopt;
    return record;
}

machine::Reply Revoked() {
    return machine::Reply(machine::kReplyNoPermission, R"({"error":"host_disabled_or_revoked"})");
}

machine::Reply Invalid() { return machine::Reply(machine::kReplyUsage, machine::kInvalidRequestBody); }

// {"salt":...,"verifier":...,"background":...}
machine::Reply Credentials(const machine::Record& record) {
    machine::Reply reply(machine::kReplyOk, "");
    // The fixed text takes at most 40 bytes (8, 12 and 20 with "false"), so 48 leaves room and the
    // body need not grow while the verifier is appended.
    reply.body.reserve(48 + machine::QuotedSize(record.salt) + machine::QuotedSize(record.verifier));
    reply.body += R"({"salt":)";
    machine::AppendQuoted(reply.body, record.salt);
    reply.body += R"(,"verifier":)";
    machine::AppendQuoted(reply.body, record.verifier);
    reply.body += record.background ? R"(,"background":true})" : R"(,"background":false})";
    return reply;
}

}  // namespace

machine::Reply AnswerPulse(Lease& lease, machine::Controller& controller, pid_t pid, std::string_view input) {
    const std::optional<PulseInput> pulse = ReadPulseInput(input);
    if (!pulse) return Invalid();
    const auto now = Now(lease);
    if (auto refusal = Refusal(lease, pid, pulse->lease, now)) return std::move(*refusal);
    const std::optional<machine::Record> record = Serving(lease, controller);
    if (!record) return Revoked();
    // Checked before any field changes: 10000 is accepted, while 10001 or -1 is refused without
    // renewing the lease. The range also makes the narrowing cast below lossless.
    if (pulse->active < 0 || pulse->active > kMaxActiveConnections) {
        return machine::Reply(machine::kReplyDataError, machine::kEmptyBody);
    }

    lease.activeConnections = static_cast<std::uint32_t>(pulse->active);
    lease.screenRecording = pulse->screen;
    lease.accessibility = pulse->input;
    lease.signallingRegistered = pulse->online;
    lease.lastPulse = now;
    // One missing permission or a lost registration makes the worker unready, yet the pulse still
    // counts and the lease lives on.
    controller.ReportWorkerReadiness(pulse->screen && pulse->input && pulse->online);
    return Credentials(*record);
}

machine::Reply AnswerRelease(Lease& lease, machine::Controller& controller, pid_t pid, std::string_view input) {
    const std::optional<HeldInput> release = ReadHeldInput(input, false);
    if (!release) return Invalid();
    // An expired lease is refused here too and keeps its fields until the next claim overwrites
    // them.
    if (auto refusal = Refusal(lease, pid, release->lease, Now(lease))) return std::move(*refusal);
    // The pulse-reported fields stay; without a holder the lease is no longer alive.
    lease.pid = 0;
    lease.holder = platform::UniqueFd(-1);
    machine::WipeText(lease.token);
    controller.ReportWorkerReadiness(false);
    common::Logger::GetCoreLogger()->info("[LEASE] Host {} released the lease.", pid);
    return machine::Reply(machine::kReplyOk, machine::kEmptyBody);
}

// Neither peer action moves `lastPulse`, so a host that only asks about peers still expires 45 s
// after its last pulse.
machine::Reply AnswerPeer(Lease& lease, machine::Controller& controller, uid_t uid, pid_t pid,
                          std::string_view input, bool remember) {
    const std::optional<HeldInput> request = ReadHeldInput(input, true);
    if (!request) return Invalid();
    const auto now = Now(lease);
    if (auto refusal = Refusal(lease, pid, request->lease, now)) return std::move(*refusal);
    if (!Serving(lease, controller)) return Revoked();
    if (remember) {
        if (lease.peers.Remember(uid, request->peer)) return machine::Reply(machine::kReplyOk, machine::kEmptyBody);
        return machine::Reply(machine::kReplyNoPermission, R"({"error":"invalid_login_peer"})");
    }
    return machine::Reply(machine::kReplyOk, lease.peers.RequiresPassword(uid, request->peer, now)
                                                 ? R"({"password_required":true})"
                                                 : R"({"password_required":false})");
}

}  // namespace vorlyn::service
