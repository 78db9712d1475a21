/*
 * Decides whether an inbound connection is let in and tells the viewer the outcome. It sends the
 * host's hello, then takes one of two routes: a short opening window that falls through to local
 * approval, or a longer wait that admits a desktop session by password only. Both routes fill in
 * one Decision, which the caller gets back. Record exchanges draw on a single RecordTime, so
 * splitting them up gains a viewer no extra time. Some failures end without a verdict, leaving the
 * decision not accepted.
 */
#include "net/session_auth.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "calls/registry/call_registry.h"
#include "foundation/logger.h"
#include "managed/machine_client.h"
#include "managed/managed_access.h"
#include "net/inbound_limits.h"
#include "net/opening_records.h"
#include "net/secure_channel.h"
#include "net/session_auth_steps.h"
#include "platform/mutex.h"

namespace vorlyn::sessionauth {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kOpeningWindow = std::chrono::milliseconds{1000};
constexpr auto kPasswordOnlyWait = std::chrono::milliseconds{120000};
// Upper limit of one wait, so a silent viewer does not keep the loop from checking
// managedaccess::Blocked() several times a second.
constexpr auto kPasswordOnlyPoll = std::chrono::milliseconds{200};

const std::shared_ptr<spdlog::logger>& SessionAuthLog() { return common::Logger::GetCoreLogger(); }

// Gives the reserved call slot back unless the decision accepts, on every way out.
class ReservationGuard {
public:
    // Keeps a reference, so the destructor sees the decision as it finally stands and not as it
    // was on entry.
    explicit ReservationGuard(const Decision& decision) : decision_(decision) {}
    ~ReservationGuard() {
        // Token 0 means that there is no reservation to give back.
        if (!decision_.accepted && decision_.directCallToken != 0) {
            hostcall::CallRegistry::Instance().ReleaseDirectCall(decision_.directCallToken);
        }
    }
    ReservationGuard(const ReservationGuard&) = delete;
    ReservationGuard& operator=(const ReservationGuard&) = delete;

private:
    const Decision& decision_;
};

// What the connection knows before the viewer has said anything.
struct Connection {
    int fd;
    const char* tag;
    // Refers to the caller's string, which must outlive the connection record.
    const std::string& peer;
    StoredAuth stored;
    std::string limiterKey;
    // Stays empty when the socket has no registered channel.
    std::string recoveryKey;
    bool banned;
    RecordTime& recordTime;  // shared by every record exchanged during the authorisation
};

bool MeetingRefused(const Decision& decision, bool banned) {
    return decision.meeting && (banned || !hostcall::CallRegistry::Instance().HostMeetingActive());
}

// A call counts as refused as soon as its decision carries a reason; a reason on any other kind of
// request is not considered here.
bool CallRefused(const Decision& decision) {
    return (decision.call || decision.callRemote) && decision.reason != kReasonNone;
}

// A call or meeting request that its rules refuse is answered at once; anything else waits for
// the person at this Mac (or a password).
void RefuseOrAwaitApproval(const Connection& link, Decision& decision, bool passwordRecord) {
    if (CallRefused(decision)) {
        SendVerdict(link.fd, decision, 0, link.recordTime);
        return;
    }
    if (MeetingRefused(decision, link.banned)) {
        ApplyMeetingRules(decision, link.tag, link.peer, false, link.banned);
        SendVerdict(link.fd, decision, 0, link.recordTime);
        return;
    }
    // The whole decision is replaced, token included; the reservation guard refers to this same
    // object and so follows the new values.
    decision = AwaitApprovalOrPassword(link.fd, link.tag, link.peer, link.stored, decision, passwordRecord, link.banned,
                                       link.limiterKey, link.recordTime);
}

// The one-second window in which a viewer that has the password sends it. A non-empty password
// (not of a call) is decided at once, and a wrong one is final; anything else goes on to the
// person at this Mac.
void RunOpeningWindow(const Connection& link, Decision& decision) {
    using namespace std::chrono_literals;
    // Fixed once, so records that carry no password do not prolong the window.
    const auto deadline = Clock::now() + kOpeningWindow;
    SecretText password;
    bool authRecordSeen = false;
    for (;;) {
        // The cast rounds down: with 0.7 ms to go it yields 0 and the loop ends instead of polling
        // with a zero wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left < 1ms) break;
        // The window's waits are record time too, so the opening records end within the allowance.
        Readiness readiness = Readiness::kFailed;
        const bool waited = link.recordTime.Spend([&](SocketDeadline recordsEnd) {
            // Rounds up so that a remaining fraction still gives a real wait. With 600 ms of
            // window and 250.4 ms of allowance left, the wait is min(600, 251) = 251 ms.
            const auto until = std::chrono::ceil<std::chrono::milliseconds>(recordsEnd - Clock::now());
            readiness = WaitForInput(link.fd, std::min(left, until));
            return readiness != Readiness::kFailed;
        });
        // Either the wait failed or the allowance was already spent, in which case the lambda
        // never ran. No verdict is sent.
        if (!waited) return;
        // A timeout may come from the allowance and not the window; the next Spend then refuses
        // and ends the loop.
        if (readiness == Readiness::kTimedOut) continue;
        const AuthRecord record = ReadAuthRecord(link.fd, link.tag, decision, password, link.recordTime);
        if (record == AuthRecord::kFailed) return;
        if (record == AuthRecord::kPassword) {
            authRecordSeen = true;
            break;
        }
    }

    if (authRecordSeen && !password.empty() && !decision.call && !decision.callRemote) {
        const SecretCheck check = CheckSecret(password.text(), link.stored, link.tag, link.limiterKey);
        password.Wipe();
        if (check == SecretCheck::kSetupFailed) return;
        if (check == SecretCheck::kAccepted) decision.accepted = true;
        if (check == SecretCheck::kWrong) decision.reason = kReasonWrongPassword;
        if (check == SecretCheck::kThrottled) decision.reason = kReasonTooManyAttempts;
        ApplyMeetingRules(decision, link.tag, link.peer, false, link.banned);
        ApplyHostCaptureRequirement(decision, link.tag);
        SendVerdict(link.fd, decision, 0, link.recordTime);
        return;
    }
    // Reached when the window ran out, the password was empty or the request is a call. A password
    // sent with a call is dropped unchecked.
    password.Wipe();
    RefuseOrAwaitApproval(link, decision, authRecordSeen);
}

// A meeting, call or remote-access request in the password-only wait. Nobody can be asked at the
// login window; in login recovery the person at this Mac can.
void DecideConversationWithoutDesktop(const Connection& link, Decision& decision, bool passwordRecord) {
    if (machineclient::LoginWindow()) {
        hostcall::CallRegistry::Instance().ReleaseDirectCall(decision.directCallToken);
        // Cleared so that the reservation guard does not release the same token again.
        decision.directCallToken = 0;
        decision.reason = decision.meeting ? kReasonNoMeeting : kReasonCallUnavailable;
        SendVerdict(link.fd, decision, 0, link.recordTime);
        return;
    }
    RefuseOrAwaitApproval(link, decision, passwordRecord);
}

// The login window, or a remembered login-window viewer in recovery: only the unattended password
// admits a desktop session. A viewer that showed its password box may try again until the deadline.
void RunPasswordOnlyWait(const Connection& link, Decision& decision) {
    using namespace std::chrono_literals;
    // Without a usable stored password no attempt could succeed, so the viewer is answered now
    // instead of after two minutes.
    if (!link.stored.usable) {
        decision.reason = kReasonWrongPassword;
        SessionAuthLog()->warn("{}: login-screen access unavailable - no usable unattended password.", link.tag);
        SendVerdict(link.fd, decision, 0, link.recordTime);
        return;
    }
    SessionAuthLog()->info("{}: {} waiting for unattended password; local approval unavailable.", link.tag,
                           machineclient::LoginWindow() ? "login-screen host" : "login recovery");

    const auto deadline = Clock::now() + kPasswordOnlyWait;
    bool passwordBoxOpen = false;
    SecretText password;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (managedaccess::Blocked() || left < 1ms) {
            decision.reason = kReasonNoAnswer;
            SessionAuthLog()->warn("{}: login-screen password wait ended without authentication.", link.tag);
            SendVerdict(link.fd, decision, 0, link.recordTime);
            return;
        }
        // Unlike in the opening window, this wait is not charged to the record time, so a person
        // may take a while to type; only the exchanges themselves count.
        const Readiness readiness = WaitForInput(link.fd, std::min(left, kPasswordOnlyPoll));
        if (readiness == Readiness::kFailed) return;
        if (readiness == Readiness::kTimedOut) continue;
        const AuthRecord record = ReadAuthRecord(link.fd, link.tag, decision, password, link.recordTime);
        if (record == AuthRecord::kFailed) return;
        // Checked before the record's type, because a request for a conversation leaves this loop
        // whether or not it came with a password.
        if (decision.meeting || decision.call || decision.callRemote) {
            DecideConversationWithoutDesktop(link, decision, record == AuthRecord::kPassword);
            return;
        }
        if (record != AuthRecord::kPassword) continue;
        // An empty password is no attempt: it marks the viewer's password box as open, which is
        // what permits retries later.
        if (password.empty()) {
            passwordBoxOpen = true;
            continue;
        }

        const SecretCheck check = CheckSecret(password.text(), link.stored, link.tag, link.limiterKey);
        password.Wipe();
        if (check == SecretCheck::kSetupFailed) return;
        if (check == SecretCheck::kAccepted) {
            decision.accepted = true;
            // An earlier wrong attempt in this loop may have left its reason behind.
            decision.reason = kReasonNone;
            decision.viewOnly = false;
            ApplyHostCaptureRequirement(decision, link.tag);
            // Only a viewer admitted at the login window is remembered, and failing to do so does
            // not cost it the session.
            if (machineclient::LoginWindow() && !link.recoveryKey.empty() &&
                !machineclient::RememberLoginPeer(link.recoveryKey)) {
                SessionAuthLog()->warn("{}: could not retain the password-only login recovery route.", link.tag);
            }
            SendVerdict(link.fd, decision, 0, link.recordTime);
            return;
        }
        decision.reason = check == SecretCheck::kThrottled ? kReasonTooManyAttempts : kReasonWrongPassword;
        // With the box open, the verdict says that the host is still waiting and the loop goes on
        // under the same deadline. Without it, or if sending fails, this attempt was the last.
        if (!SendVerdict(link.fd, decision, passwordBoxOpen ? kVerdictStillWaiting : 0, link.recordTime) ||
            !passwordBoxOpen) {
            return;
        }
    }
}

void Authorize(int fd, const char* tag, const std::string& peer, const std::string& fingerprint, Decision& decision) {
    if (managedaccess::Blocked()) return;
    RecordTime recordTime(tag, CurrentInboundLimits().authorisationRecords);
    // The empty fields are filled in below; recordTime is declared first because the link refers
    // to it.
    Connection link{fd, tag, peer, {}, LimiterKey(peer, fingerprint), {}, false, recordTime};
    link.banned = hostcall::CallRegistry::Instance().IsBannedFromMeeting(fingerprint);
    {
        // The lock covers only the load. Password checks in this file use this copy, so the mutex
        // is not held while waiting for the viewer.
        vorlyn::MutexLock lock(AuthMutex());
        link.stored = LoadStored();
    }

    const bool loginWindow = machineclient::LoginWindow();
    if (const SecureChannel* channel = SecureChannelFor(fd)) link.recoveryKey = channel->PeerRecoveryKey();
    const bool passwordOnly = loginWindow || machineclient::RequiresRecoveryPassword(link.recoveryKey);
    const AuthHello hello{1, loginWindow ? kCapabilitiesLoginWindow : kCapabilitiesAll, kPlatformMac,
                          static_cast<std::uint8_t>(passwordOnly ? 0 : 1), kHostBuild};

    SessionAuthLog()->info(
        "{}: authorising {} - {}.", tag, peer,
        passwordOnly ? "unattended password required" : "password/access code, or approval at this PC");
    const AuthHello::Bytes helloBytes = hello.Encode();
    const auto sendHello = [&](SocketDeadline deadline) {
        return ChannelSendAll(fd, helloBytes.data(), helloBytes.size(), deadline);
    };
    // The hello goes out before any record is awaited, and its sending time is taken from the same
    // allowance.
    if (!link.recordTime.Spend(sendHello)) return;

    if (passwordOnly) {
        RunPasswordOnlyWait(link, decision);
    } else {
        RunOpeningWindow(link, decision);
    }
}

}  // namespace

Decision AuthorizeInbound(int fd, const char* tag, const std::string& peer, const std::string& fingerprint) {
    Decision decision;
    // Declared after the decision, so it is destroyed while the decision still exists. Early
    // returns in Authorize leave accepted unset and so release the slot; an accepted call keeps
    // its token for the caller.
    const ReservationGuard reservation(decision);
    Authorize(fd, tag, peer, fingerprint, decision);
    return decision;
}

}  // namespace vorlyn::sessionauth
