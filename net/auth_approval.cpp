// Asking the person at this Mac: the consent prompt, the approval wait that still takes passwords
// from the viewer, and the elevation prompt.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "app/prompt/consent_prompt.h"
#include "app/prompt/group_id.h"
#include "calls/registry/call_connection_hooks.h"
#include "calls/registry/call_registry.h"
#include "foundation/logger.h"
#include "managed/machine_client.h"
#include "net/opening_records.h"
#include "net/secure_channel.h"
#include "net/session_auth_steps.h"

namespace vorlyn::sessionauth {

namespace {

constexpr std::uint32_t kConsentTimeoutMs = 120000;
constexpr std::uint32_t kElevationTimeoutMs = 60000;
constexpr auto kApprovalPoll = std::chrono::milliseconds{200};
constexpr auto kDismissRetry = std::chrono::milliseconds{100};
constexpr auto kContinueWait = std::chrono::milliseconds{120000};

const std::shared_ptr<spdlog::logger>& ApprovalLog() { return common::Logger::GetCoreLogger(); }

std::atomic<std::uint64_t> g_nextPromptToken{1};

// Between the waiting thread and the prompt thread: the answer is stored before done is set.
struct Shared {
    std::atomic<std::uint32_t> answer{macprompt::kDeclined};
    std::atomic<bool> done{false};
};

// The modal prompt on a thread of its own. The waiting thread never touches the prompt itself: it
// dismisses it by token until it has answered, then joins the thread, on every way out.
class PromptThread {
public:
    PromptThread(const Decision& decision, const std::string& peer, bool passwordSet, std::uint64_t token)
        : token_(token), shared_(std::make_shared<Shared>()) {
        thread_ = std::thread([shared = shared_, decision, peer, passwordSet, token] {
            shared->answer.store(static_cast<std::uint32_t>(PromptLocalUser(decision, peer, passwordSet, token)));
            shared->done.store(true);
        });
    }
    ~PromptThread() { Close(); }
    PromptThread(const PromptThread&) = delete;
    PromptThread& operator=(const PromptThread&) = delete;

    bool Done() const { return shared_->done.load(); }
    int Answer() const { return static_cast<int>(shared_->answer.load()); }

    void Close() {
        if (!thread_.joinable()) return;
        while (!Done()) {
            macprompt::Dismiss(token_);
            std::this_thread::sleep_for(kDismissRetry);
        }
        thread_.join();
    }

private:
    std::uint64_t token_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

enum class Outcome { kPromptAnswered, kPasswordEntered, kWrongPassword, kCallerLeft };

// Polls the viewer while the prompt is open. A password ends the wait unless it is empty (the
// viewer shows its password box), belongs to a call, or admits a meeting guest (only the person
// here admits guests); a wrong one with the box open gets a refusal that keeps the viewer waiting.
Outcome WaitForPromptOrPassword(int fd, const char* tag, const StoredAuth& stored, const std::string& limiterKey,
                                const PromptThread& prompt, Decision& decision, bool& passwordBoxOpen,
                                bool& authRecordSeen, RecordTime& time) {
    while (!prompt.Done()) {
        const Readiness readiness = WaitForInput(fd, kApprovalPoll);
        if (readiness == Readiness::kFailed) return Outcome::kCallerLeft;
        if (readiness == Readiness::kTimedOut) continue;
        SecretText password;
        if (ReadAuthRecord(fd, tag, decision, password, time) != AuthRecord::kPassword) return Outcome::kCallerLeft;
        authRecordSeen = true;
        if (password.empty()) {
            passwordBoxOpen = true;
            continue;
        }
        if (decision.call || decision.callRemote) continue;
        const SecretCheck check = CheckSecret(password.text(), stored, tag, limiterKey);
        if (check == SecretCheck::kSetupFailed) return Outcome::kCallerLeft;
        if (check == SecretCheck::kAccepted) {
            if (decision.meeting) continue;
            return Outcome::kPasswordEntered;
        }
        decision.reason = check == SecretCheck::kThrottled ? kReasonTooManyAttempts : kReasonWrongPassword;
        if (!passwordBoxOpen) return Outcome::kWrongPassword;
        if (!SendVerdict(fd, decision, kVerdictStillWaiting, time)) return Outcome::kCallerLeft;
    }
    return Outcome::kPromptAnswered;
}

// An approved call starts here; remote access within a call is attached to the running call, and
// only for the peer of that call.
void StartApprovedCall(int fd, int answer, Decision& decision) {
    auto& calls = hostcall::CallRegistry::Instance();
    if (decision.call) {
        decision.callWithVideo = answer == macprompt::kAllowed && decision.video;
        decision.viewOnly = true;
        decision.fullControl = false;
        if (!calls.BeginDirectCall(decision.directCallToken, decision.callWithVideo)) {
            decision.accepted = false;
            decision.reason = kReasonCallUnavailable;
        }
    } else if (decision.callRemote) {
        const SecureChannel* channel = SecureChannelFor(fd);
        decision.callRemoteStarted =
            channel != nullptr &&
            hostcall::CallRemotePeerThroughHook(decision.callRemoteToken, channel->PeerFingerprint()) &&
            calls.BeginCallRemote(decision.callRemoteToken);
        decision.fullControl = false;
        if (!decision.callRemoteStarted) {
            decision.accepted = false;
            decision.reason = kReasonCallUnavailable;
        }
    }
}

void ApplyAnswer(const char* tag, int answer, Decision& decision) {
    if (answer == macprompt::kAllowed || answer == macprompt::kViewOnly) {
        decision.accepted = true;
        decision.reason = kReasonNone;
        decision.viewOnly = answer == macprompt::kViewOnly;
        decision.fullControl = answer == macprompt::kAllowed;
        ApprovalLog()->info("{}: accepted by the user at this PC ({}).", tag,
                            decision.fullControl ? "full control" : "view only");
    } else if (answer == macprompt::kTimedOut) {
        decision.reason = kReasonNoAnswer;
        ApprovalLog()->warn("{}: nobody at this PC answered the request.", tag);
    } else {
        decision.reason = kReasonDeclined;
        ApprovalLog()->warn("{}: refused by the user at this PC.", tag);
    }
}

// After an approval that came before the viewer sent any password record: waits for its next
// one. False when it never comes.
bool AwaitContinuation(int fd, const char* tag, Decision& decision, bool& passwordBoxOpen, RecordTime& time) {
    ApprovalLog()->info("{}: accepted before the caller answered its password box - waiting for it to continue.", tag);
    for (;;) {
        if (WaitForInput(fd, kContinueWait) != Readiness::kReadable) break;
        SecretText password;
        const AuthRecord record = ReadAuthRecord(fd, tag, decision, password, time, true);
        if (record == AuthRecord::kFailed) break;
        if (record == AuthRecord::kPassword) {
            passwordBoxOpen = password.empty();
            return true;
        }
    }
    ApprovalLog()->warn("{}: the caller never continued - dropping.", tag);
    return false;
}

}  // namespace

int PromptLocalUser(const Decision& decision, const std::string& peer, bool passwordSet, std::uint64_t token) {
    if (machineclient::LoginWindow()) return macprompt::kDeclined;
    macprompt::ConsentSpec spec;
    spec.title = "Allow this connection?";
    if (!decision.name.empty()) {
        spec.who = decision.name;
        if (!decision.organisation.empty()) spec.who += " - " + decision.organisation;
        spec.whoIsName = true;
        spec.sub = ui::GroupId(peer);
    } else {
        spec.who = ui::GroupId(peer);
    }
    spec.note = passwordSet ? "They do not have this computer's password and are asking you instead. Allow only if you "
                              "know who it is."
                            : "Full control lets them use your mouse, keyboard and clipboard. View only lets them "
                              "watch your screen - nothing else.";
    spec.declineLabel = "Decline";
    spec.viewOnlyLabel = "View only";
    spec.allowLabel = "Allow full control";
    spec.showViewOnly = true;
    spec.incomingCall = false;
    spec.timeout = kConsentTimeoutMs;
    spec.token = token;

    if (decision.meeting) {
        spec.title = "Meeting join request";
        spec.sub.clear();
        spec.whoIsName = true;
        spec.note = "Wants to join your meeting. Each person controls their own microphone and camera after joining.";
        spec.declineLabel = "No";
        spec.allowLabel = "Yes, admit";
        spec.showViewOnly = false;
    }
    if (decision.call) {
        spec.incomingCall = true;
        spec.title = decision.video ? "Incoming video call" : "Incoming voice call";
        spec.note =
            "Answer to talk. Your screen, mouse, keyboard and clipboard stay private. Each person controls "
            "their own microphone and camera.";
        spec.allowLabel = decision.video ? "Answer video" : "Answer";
        spec.viewOnlyLabel = "Answer audio";
        spec.showViewOnly = decision.video;
    } else if (decision.callRemote) {
        spec.title = "Remote access during your call";
        spec.note =
            "Allow this person to view or control your screen during this call? Calls screen sharing will "
            "stop; voice and camera remain available.";
    }

    const int answer = macprompt::AskConsent(spec);
    return answer >= macprompt::kAllowed && answer <= macprompt::kTimedOut ? answer : macprompt::kDeclined;
}

Decision AwaitApprovalOrPassword(int fd, const char* tag, const std::string& peer, const StoredAuth& stored,
                                 Decision decision, bool passwordBoxOpen, bool banned, const std::string& limiterKey,
                                 RecordTime& time) {
    const std::uint64_t token = g_nextPromptToken.fetch_add(1, std::memory_order_relaxed);
    ApprovalLog()->info(
        "{}: asking the user at this PC to allow the connection; the caller may still type the password.", tag);
    PromptThread prompt(decision, peer, stored.usable, token);
    bool authRecordSeen = passwordBoxOpen;
    const Outcome outcome =
        WaitForPromptOrPassword(fd, tag, stored, limiterKey, prompt, decision, passwordBoxOpen, authRecordSeen, time);
    prompt.Close();

    switch (outcome) {
        case Outcome::kPasswordEntered:
            decision.accepted = true;
            decision.reason = kReasonNone;
            decision.viewOnly = false;
            ApprovalLog()->info("{}: password entered - approval window closed.", tag);
            ApplyHostCaptureRequirement(decision, tag);
            SendVerdict(fd, decision, 0, time);
            return decision;
        case Outcome::kWrongPassword:
            SendVerdict(fd, decision, 0, time);
            return decision;
        case Outcome::kCallerLeft:
            ApprovalLog()->warn("{}: the caller left before being let in - approval window closed.", tag);
            decision.accepted = false;
            return decision;
        case Outcome::kPromptAnswered:
            break;
    }

    const int answer = prompt.Answer();
    ApplyAnswer(tag, answer, decision);
    ApplyHostCaptureRequirement(decision, tag);
    if (decision.accepted) StartApprovedCall(fd, answer, decision);
    ApplyMeetingRules(decision, tag, peer, decision.accepted, banned);
    SendVerdict(fd, decision, 0, time);

    if (decision.accepted && !authRecordSeen && !AwaitContinuation(fd, tag, decision, passwordBoxOpen, time)) {
        decision.accepted = false;
        return decision;
    }
    decision.drainLatePassword =
        decision.accepted && passwordBoxOpen && !decision.meeting && !decision.call && !decision.callRemote;
    return decision;
}

bool PromptElevationConsent(const std::string& who) {
    if (machineclient::LoginWindow()) return false;
    macprompt::ConsentSpec spec;
    spec.title = "Allow administrator rights?";
    spec.who = who;
    spec.whoIsName = true;
    spec.note = "The system will ask once more for your password on this screen. Saying no keeps the session as it is.";
    spec.declineLabel = "Deny";
    spec.viewOnlyLabel = "View only";
    spec.showViewOnly = false;
    spec.allowLabel = "Allow admin";
    spec.timeout = kElevationTimeoutMs;
    spec.token = 0;
    return macprompt::AskConsent(spec) == macprompt::kAllowed;
}

}  // namespace vorlyn::sessionauth
