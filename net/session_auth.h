#pragma once

// The host's decision whether an inbound viewer may start a session, and on what terms: a given
// secret is checked (attempt limiter, temporary access code, unattended password), or the person
// at this Mac is asked while the viewer may still type a password.

#include <cstdint>
#include <string>

namespace vorlyn::sessionauth {

// The host's verdict on one inbound viewer. Everything starts false, zero or empty.
struct Decision {
    bool accepted = false;
    // Approved at this Mac while the viewer's password box was still open: the first session-stream
    // read skips a password record that may still be on its way (ReadSessionMagic).
    bool drainLatePassword = false;
    bool meeting = false;        // purpose bit 0: join the meeting hosted here
    bool call = false;           // purpose bit 1: direct call
    bool video = false;          // purpose bit 2: the direct call is a video call
    bool callWithVideo = false;  // answered with video
    bool callRemote = false;     // purpose bit 3: remote access within the current direct call
    bool callRemoteStarted = false;
    std::uint64_t directCallToken = 0;  // the call slot reserved for a call request; 0 none
    std::uint64_t callRemoteToken = 0;  // the direct call running when remote access was asked for
    bool purposeKnown = false;          // an identity record was applied; a second is refused
    std::uint8_t reason = 0;            // refusal reason (AuthReason)
    bool viewOnly = false;
    bool fullControl = false;  // the person at this Mac chose full control
    std::string name;
    std::string organisation;
    bool identityReceived = false;  // an identity record arrived; a later host check is refused
    bool hostCheckDone = false;     // a host check was answered; a second is refused
};

// Runs on the connection's own thread right after the secure handshake, with the connection's
// secure channel registered for fd. `tag` starts every log line, `peer` is the connection's label
// (" (via relay)" for relayed routes) and `fingerprint` the channel's peer fingerprint. Blocks until
// a verdict: up to about 120 s for a prompt or a password-only wait, and up to another 120 s while
// an approved viewer has not continued, plus at most CurrentInboundLimits().authorisationRecords
// spent on the viewer's records, however it paces their bytes. A call slot reserved on the way is
// given back unless the decision accepts.
Decision AuthorizeInbound(int fd, const char* tag, const std::string& peer, const std::string& fingerprint);

// Asks the person at this Mac whether the viewer `who` may obtain administrator rights; true only
// for "Allow admin". Always false at the login window.
bool PromptElevationConsent(const std::string& who);

}  // namespace vorlyn::sessionauth
