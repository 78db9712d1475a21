#pragma once

// The steps of session authorisation, shared by its files; not for use outside it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "net/session_auth.h"
#include "net/socket_io.h"
#include "net/unattended_password_store.h"

namespace vorlyn::sessionauth {

// A secret received from a viewer; wiped when replaced or destroyed.
class SecretText {
public:
    SecretText() = default;
    ~SecretText() { Wipe(); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    std::string& text() { return text_; }
    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }
    void Wipe();

private:
    std::string text_;
};

enum class Readiness { kReadable, kTimedOut, kFailed };

// Waits until a record can be read: plaintext already buffered in the socket's secure channel
// counts at once, since the socket alone would not show it. Interrupted polls are retried; a poll
// error or an error or invalid-descriptor event fails.
Readiness WaitForInput(int fd, std::chrono::milliseconds timeout);

// The time the viewer may take over its authorisation records, summed over the whole exchange:
// the opening window, waiting for the rest of a record it has begun, and for it to take the host's
// records. Each exchange runs against what is left and its time is taken off. Later waits for a
// record to begin are bounded on their own and not counted, so neither is the consent prompt's wait.
class RecordTime {
public:
    RecordTime(const char* tag, std::chrono::milliseconds allowance)
        : tag_(tag), allowance_(allowance), left_(allowance) {}

    // Runs `exchange` with the deadline of the time left and takes its time off; once no time is
    // left, fails without running it. Running out of time is logged, once.
    bool Spend(const std::function<bool(SocketDeadline)>& exchange);

private:
    const char* tag_;
    std::chrono::milliseconds allowance_;
    std::chrono::steady_clock::duration left_;
    bool reported_ = false;
};

enum class AuthRecord { kFailed, kIdentity, kHostCheck, kPassword };

// Reads one record of the viewer's opening within the time left in `time`. A host check is
// answered at once; an identity record is applied to the decision (a call request reserves the call
// slot); a password record fills `password`. Failed or late reads, malformed records and refusals
// give kFailed. `approved`: the person at this Mac has already let a desktop session in, so a late
// identity record may not ask for more.
AuthRecord ReadAuthRecord(int fd, const char* tag, Decision& decision, SecretText& password, RecordTime& time,
                          bool approved = false);

enum class SecretCheck { kAccepted = 0, kWrong = 1, kThrottled = 2, kSetupFailed = 3 };

// The attempt limiter first, so that a refused attempt costs no key derivation; then the temporary
// access code (not at the login window), then the unattended password.
SecretCheck CheckSecret(const std::string& secret, const StoredAuth& stored, const char* tag,
                        const std::string& limiterKey);

// "relay-fp:" and the fingerprint for relayed routes, else "ip:" and the peer label.
std::string LimiterKey(const std::string& peer, const std::string& fingerprint);

// Only for meeting requests: no meeting here or a banned device refuses; a request not approved
// yet asks with the meeting prompt; admitted guests only watch.
void ApplyMeetingRules(Decision& decision, const char* tag, const std::string& peer, bool alreadyApproved, bool banned);
// An accepted desktop session needs the screen-capture permission.
void ApplyHostCaptureRequirement(Decision& decision, const char* tag);
// The verdict record, unless managed access is blocked.
bool SendVerdict(int fd, const Decision& decision, std::uint8_t flags, RecordTime& time);

// The consent prompt for this decision's purpose; 0 to 3, anything else counted as 0. Always 0 at
// the login window.
int PromptLocalUser(const Decision& decision, const std::string& peer, bool passwordSet, std::uint64_t token);

// Asks the person at this Mac while still taking passwords from the viewer, and sends the verdict.
Decision AwaitApprovalOrPassword(int fd, const char* tag, const std::string& peer, const StoredAuth& stored,
                                 Decision decision, bool passwordBoxOpen, bool banned, const std::string& limiterKey,
                                 RecordTime& time);

}  // namespace vorlyn::sessionauth
