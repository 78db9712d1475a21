// The rules of session authorisation: secrets, meetings, the screen-capture permission, the verdict
// record and waiting for the viewer's next record.

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "app/prompt/consent_prompt.h"
#include "app/prompt/screen_permission.h"
#include "calls/registry/call_registry.h"
#include "foundation/logger.h"
#include "managed/machine_client.h"
#include "managed/managed_access.h"
#include "net/auth/password_attempt_limiter.h"
#include "net/auth/unattended_auth_manager.h"
#include "net/host_connection_slot.h"
#include "net/opening_records.h"
#include "net/secure_channel.h"
#include "net/session_auth_steps.h"
#include "platform/crypto/secure_memory.h"

namespace vorlyn::sessionauth {

namespace {

using Clock = std::chrono::steady_clock;
using auth::PasswordAttemptLimiter;
using auth::UnattendedAuthManager;

const std::shared_ptr<spdlog::logger>& AuthRulesLog() { return common::Logger::GetCoreLogger(); }

}  // namespace

void SecretText::Wipe() {
    // Overwritten before clear(), which only sets the length to 0 and leaves the characters in
    // memory. The wipe covers size() bytes, so shortening the text beforehand would leave its tail
    // behind.
    platform::SecureWipe(text_.data(), text_.size());
    text_.clear();
}

Readiness WaitForInput(int fd, std::chrono::milliseconds timeout) {
    // The channel may already hold decrypted bytes that it took from the socket earlier. poll()
    // sees only the socket and could time out although a record is waiting, so the buffer is asked
    // first.
    if (const SecureChannel* channel = SecureChannelFor(fd); channel != nullptr && channel->BufferedPlaintext() > 0) {
        return Readiness::kReadable;
    }
    // Fixed once, so a signal does not restart the wait: with a timeout of 500 ms and an
    // interruption after 200.3 ms, 299.7 ms are left and the next poll gets 300.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Rounded up, because a rest of 0.4 ms cut to 0 would make poll return at once, before the
        // deadline. The clamp below matters as well: a negative timeout would make poll wait
        // without limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Readiness::kFailed;
        if (ready == 0) return Readiness::kTimedOut;
        if ((entry.revents & (POLLERR | POLLNVAL)) != 0) return Readiness::kFailed;
        return Readiness::kReadable;  // data, or a hang-up that the read will report
    }
}

// Chooses whom wrong passwords are counted against. A peer text containing the marker is counted
// by key fingerprint, any other by the peer text itself: "x (via relay)" with fingerprint "ab12"
// gives "relay-fp:ab12", while "x" gives "ip:x". The prefixes keep the two kinds of key apart.
std::string LimiterKey(const std::string& peer, const std::string& fingerprint) {
    static constexpr std::string_view kRelayMarker = "(via relay)";
    if (peer.size() >= kRelayMarker.size() && peer.find(kRelayMarker) != std::string::npos) {
        return "relay-fp:" + fingerprint;
    }
    return "ip:" + peer;
}

// Tries the limiter, then the temporary access code, then the stored password. Either match
// reports a success to the limiter, and a secret that matches neither reports a failure, so a new
// way out of this method has to decide which of the two applies.
SecretCheck CheckSecret(const std::string& secret, const StoredAuth& stored, const char* tag,
                        const std::string& limiterKey) {
    auto& limiter = PasswordAttemptLimiter::Instance();
    // Asked before any comparison, so a throttled caller does not learn whether the secret was
    // right. The refused attempt is not recorded as another failure.
    const PasswordAttemptLimiter::Verdict allowed = limiter.Check(limiterKey, Clock::now());
    if (!allowed.allowed) {
        AuthRulesLog()->warn("{}: password attempt refused - {} (retry in {} ms).", tag,
                             allowed.lockedOut ? "this caller is locked out after repeated wrong passwords"
                                               : "too many recent wrong passwords",
                             allowed.retryInMs);
        return SecretCheck::kThrottled;
    }

    // At the login window the short circuit keeps the temporary code from being looked at, which
    // leaves only the stored password.
    if (!machineclient::LoginWindow() && ConsumeTemporaryAccessCode(secret)) {
        limiter.RecordSuccess(limiterKey);
        AuthRulesLog()->info("{}: accepted by temporary access code.", tag);
        return SecretCheck::kAccepted;
    }

    // With no usable stored password there is nothing left to compare, so the attempt counts as a
    // wrong secret and not as a setup failure.
    if (!stored.usable) {
        limiter.RecordFailure(limiterKey, Clock::now());
        AuthRulesLog()->warn("{}: refused - wrong access code.", tag);
        return SecretCheck::kWrong;
    }

    const auto manager = auth::CreateUnattendedAuthManager();
    const auth::UnattendedAuthConfig config{true, UnattendedAuthManager::kAllPermissions, stored.salt, stored.verifier};
    // A failed setup says nothing about the secret, so the limiter is told neither success nor
    // failure.
    if (auto initialised = manager->Initialize(config); !initialised) {
        AuthRulesLog()->error("{}: auth manager init failed: {}", tag, initialised.error().ToString());
        return SecretCheck::kSetupFailed;
    }
    const int verified = manager->VerifyPassword(secret);
    if (verified == UnattendedAuthManager::kVerified) {
        limiter.RecordSuccess(limiterKey);
        AuthRulesLog()->info("{}: accepted by unattended password.", tag);
        return SecretCheck::kAccepted;
    }
    // Recorded before the results are told apart, so an attempt that the manager itself throttles
    // counts against the caller too.
    limiter.RecordFailure(limiterKey, Clock::now());
    if (verified == UnattendedAuthManager::kTooSoon || verified == UnattendedAuthManager::kLockedOut) {
        AuthRulesLog()->warn("{}: refused - too many failed password attempts.", tag);
        return SecretCheck::kThrottled;
    }
    AuthRulesLog()->warn("{}: refused - wrong unattended password or access code.", tag);
    return SecretCheck::kWrong;
}

// Can only refuse or narrow a decision; it never turns a refusal into an acceptance. A missing
// meeting is checked before a ban, and either one replaces a reason set earlier.
void ApplyMeetingRules(Decision& decision, const char* tag, const std::string& peer, bool alreadyApproved,
                       bool banned) {
    if (!decision.meeting) return;
    if (!hostcall::CallRegistry::Instance().HostMeetingActive()) {
        decision.accepted = false;
        decision.reason = kReasonNoMeeting;
        AuthRulesLog()->warn("{}: meeting join refused - no meeting is running here.", tag);
        return;
    }
    if (banned) {
        decision.accepted = false;
        decision.reason = kReasonBannedFromMeeting;
        AuthRulesLog()->warn("{}: meeting join refused - this device was banned by the host.", tag);
        return;
    }
    // The person at this Mac is asked only if the guest would otherwise get in and has not been
    // approved yet, so a refused guest causes no prompt.
    if (decision.accepted && !alreadyApproved) {
        const int answer = PromptLocalUser(decision, peer, false, 0);
        if (answer != macprompt::kAllowed) {
            decision.accepted = false;
            decision.reason = answer == macprompt::kTimedOut ? kReasonNoAnswer : kReasonDeclined;
        }
    }
    if (decision.accepted) {
        decision.viewOnly = true;  // meeting guests only watch
        decision.fullControl = false;
    }
}

void ApplyHostCaptureRequirement(Decision& decision, const char* tag) {
    // Plain calls and meeting joins pass without the permission. A session with only callRemote
    // set is not exempt and is checked like a desktop session.
    if (!decision.accepted || decision.call || decision.meeting) return;
    if (macpermissions::ScreenCaptureAvailable()) return;
    decision.accepted = false;
    decision.reason = kReasonNoScreenRecording;
    decision.fullControl = false;
    AuthRulesLog()->warn("{}: desktop session refused - Screen Recording permission is missing.", tag);
    if (!machineclient::LoginWindow()) macpermissions::ShowScreenCaptureRequired();
}

// Returns false without sending anything when access is blocked, and the connection is then not
// marked as authorised either. The flags are a copy, so the call bits added here do not reach the
// caller. Those bits go out only with an acceptance: a refused call has its reason but no
// kVerdictCallAccepted.
bool SendVerdict(int fd, const Decision& decision, std::uint8_t flags, RecordTime& time) {
    if (managedaccess::Blocked()) return false;
    if (decision.accepted && decision.call) flags |= kVerdictCallAccepted;
    if (decision.accepted && decision.callRemote) flags |= kVerdictCallRemoteAccepted;
    // Marked before the viewer can learn it is in, so that no newer connection pushes it out after.
    if (decision.accepted) HostConnectionSlot::MarkAuthorised(fd);
    const AuthVerdict::Bytes verdict =
        AuthVerdict{decision.accepted ? std::uint8_t{1} : std::uint8_t{0}, decision.reason,
                    decision.viewOnly ? std::uint8_t{1} : std::uint8_t{0}, flags}
            .Encode();
    return time.Spend(
        [&](SocketDeadline deadline) { return ChannelSendAll(fd, verdict.data(), verdict.size(), deadline); });
}

}  // namespace vorlyn::sessionauth
