#pragma once

// The viewer's opening of a route: the secure handshake as initiator, the host's authorisation
// hello and, with hosts that answer it, the host check that proves the route reached the device
// the user dialled. Only a verified route may carry a password.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "net/opening_records.h"
#include "net/secure_channel.h"

namespace vorlyn {

enum class MacViewerHandshakeStatus : std::uint32_t {
    kSecureChannelFailed = 0,  // the time-outs could not be applied, or the handshake failed
    kNoAuthRequest = 1,        // the first record was missing, short or not tagged "AUTH"
    kNoValidDeviceId = 2,      // the host check could not be sent, or its answer was missing or mistagged
    kDifferentDevice = 3,      // another device answered the host check
    kVerified = 4,             // also when no host check was needed
    kHostKeyChanged = 5,       // the dialled ID answered with another key than the one trusted for it
    kHostUnproven = 6,         // a host that skips the host check, with a key not trusted for the ID
};

struct MacViewerHandshake {
    MacViewerHandshakeStatus status = MacViewerHandshakeStatus::kSecureChannelFailed;
    // Kept whatever the status; the caller registers it for the socket only when verified.
    std::unique_ptr<SecureChannel> channel;
    // The hello as received; "AUTH" and zeros until one arrives.
    AuthHello::Bytes hello = AuthHello{}.Encode();
    bool hostCheckPassed = false;  // the host answered the host check with the dialled ID
    // The host's key as its channel showed it (128 hex digits), once the handshake is done.
    std::string hostKey;
};

// fd: a connected TCP socket; dialledId: the 9-digit ID dialled, 0 for an address; timeoutMs bounds
// every send and receive of the call (below 1 fails at once). The socket's own send and receive
// time-outs are restored on every way out. With the installed known host keys, the first host that
// proves the dialled ID has its key remembered, and a later answer with another key is refused.
MacViewerHandshake PrepareMacViewerHandshake(int fd, unsigned dialledId, int timeoutMs);

// The user's text for a failed route (every status but kVerified); empty for any other status.
const char* MacViewerHandshakeFailureMessage(MacViewerHandshakeStatus status, bool viaServer);

}  // namespace vorlyn
