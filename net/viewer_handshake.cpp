/*
 * Opens a viewer's route over a connected socket and decides whether it reached the right host.
 * PrepareMacViewerHandshake puts temporary time-outs on the socket and hands over to VerifyRoute,
 * which runs the secure handshake, reads the host's hello and then compares device ID and key. The
 * steps fill in a shared result as they go, so a refused route still carries what was learnt
 * before it failed. The known host keys are consulted only when a nonzero ID was dialled, and a
 * key is stored only after the host check succeeded.
 */
#include "net/viewer_handshake.h"

#include <sys/socket.h>
#include <sys/time.h>

#include "foundation/logger.h"
#include "net/known_host_keys.h"

namespace vorlyn {

namespace {

constexpr const char* kLogTag = "CLIENT-PROBE";

// Applies one time-out to both directions of a socket and puts the earlier ones back when it ends,
// whichever way the handshake leaves.
class ScopedSocketTimeouts {
public:
    // The earlier values count as saved only when both reads succeed; with one missing, Apply
    // refuses and the destructor leaves the socket alone.
    explicit ScopedSocketTimeouts(int fd) : fd_(fd) {
        socklen_t receiveSize = sizeof savedReceive_;
        socklen_t sendSize = sizeof savedSend_;
        saved_ = ::getsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &savedReceive_, &receiveSize) == 0 &&
                 ::getsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &savedSend_, &sendSize) == 0;
    }
    ~ScopedSocketTimeouts() {
        if (!saved_) return;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &savedReceive_, sizeof savedReceive_);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &savedSend_, sizeof savedSend_);
    }
    ScopedSocketTimeouts(const ScopedSocketTimeouts&) = delete;
    ScopedSocketTimeouts& operator=(const ScopedSocketTimeouts&) = delete;

    bool Apply(int timeoutMs) {
        // A zero timeval would mean waiting without limit, hence the lower bound of 1 ms. A
        // time-out of 2500 ms becomes 2 s and 500000 µs.
        if (!saved_ || timeoutMs < 1) return false;
        const timeval timeout{timeoutMs / 1000, static_cast<suseconds_t>(timeoutMs % 1000) * 1000};
        return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0 &&
               ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0;
    }

private:
    int fd_;
    timeval savedReceive_{};
    timeval savedSend_{};
    bool saved_ = false;
};

bool AnswersHostCheck(const AuthHello& hello) {
    return (hello.platform == kPlatformMac || hello.platform == kPlatformPc) && hello.build >= kMinHostCheckBuild;
}

MacViewerHandshakeStatus VerifyRoute(int fd, unsigned dialledId, MacViewerHandshake& result) {
    using Status = MacViewerHandshakeStatus;
    result.channel = std::make_unique<SecureChannel>();
    SecureChannel& channel = *result.channel;
    if (!channel.Handshake(fd, true, kLogTag)) return Status::kSecureChannelFailed;

    result.hostKey = channel.PeerRecoveryKey();

    if (!channel.RecvAll(result.hello.data(), result.hello.size())) return Status::kNoAuthRequest;
    const std::optional<AuthHello> hello = AuthHello::Decode(result.hello);
    if (!hello) return Status::kNoAuthRequest;
    // An address names no device, so the hello is enough and neither the host check nor the known
    // keys are used.
    if (dialledId == 0) return Status::kVerified;
    const std::shared_ptr<KnownHostKeys> knownKeys = InstalledKnownHostKeys();
    const auto& log = common::Logger::GetCoreLogger();
    // A first-seen key is refused here just like a changed one, and nothing is remembered, since
    // the host gave no proof of its ID.
    if (!AnswersHostCheck(*hello)) {
        // Such a host cannot prove the ID; only the key trusted for it can.
        if (!knownKeys || knownKeys->Check(dialledId, result.hostKey) == HostKeyVerdict::kTrusted) {
            return Status::kVerified;
        }
        log->warn("[{}] Device {} states build {}, which skips the host check, and its key is not the one trusted "
                  "for it.",
                  kLogTag, dialledId, hello->build);
        return Status::kHostUnproven;
    }

    const HostCheckRecord::Bytes request = HostCheckRecord{dialledId}.Encode();
    HostCheckRecord::Bytes answer{};
    if (!channel.SendAll(request.data(), request.size()) || !channel.RecvAll(answer.data(), answer.size())) {
        return Status::kNoValidDeviceId;
    }
    const std::optional<HostCheckRecord> host = HostCheckRecord::Decode(answer);
    if (!host) return Status::kNoValidDeviceId;

    // This comes before the key lookup, so the key of a wrongly reached device is never stored
    // under the dialled ID.
    if (host->deviceId != dialledId) {
        log->warn("[{}] Dialled device {} but reached device {}.", kLogTag, dialledId, host->deviceId);
        return Status::kDifferentDevice;
    }
    // Stays true even when the key turns out to have changed: it speaks for the ID alone.
    result.hostCheckPassed = true;
    log->info("[{}] Host check passed: this is device {}.", kLogTag, dialledId);
    if (!knownKeys) return Status::kVerified;
    switch (knownKeys->Check(dialledId, result.hostKey)) {
        case HostKeyVerdict::kTrusted:
            return Status::kVerified;
        case HostKeyVerdict::kFirstSeen:
            // Failing to store the key does not fail the route, because the ID has just been
            // proven by the host check.
            if (const auto trusted = knownKeys->Trust(dialledId, result.hostKey); !trusted) {
                log->warn("[{}] The key of device {} could not be remembered: {}", kLogTag, dialledId,
                          trusted.error().ToString());
            } else {
                log->info("[{}] Remembered the key of device {}.", kLogTag, dialledId);
            }
            return Status::kVerified;
        // Trust is not called, so this path does not replace the earlier key with the new one.
        case HostKeyVerdict::kChanged:
            break;
    }
    log->warn("[{}] Device {} answered with another key than the one trusted for it.", kLogTag, dialledId);
    return Status::kHostKeyChanged;
}

}  // namespace

MacViewerHandshake PrepareMacViewerHandshake(int fd, unsigned dialledId, int timeoutMs) {
    MacViewerHandshake result;
    ScopedSocketTimeouts timeouts(fd);
    // The result still has its default status, kSecureChannelFailed, and no channel has been made.
    if (!timeouts.Apply(timeoutMs)) return result;
    result.status = VerifyRoute(fd, dialledId, result);
    return result;
}

// Only the text for a failed handshake depends on viaServer: a direct route suggests dialling the
// ID instead. The texts are literals, so the caller frees nothing.
const char* MacViewerHandshakeFailureMessage(MacViewerHandshakeStatus status, bool viaServer) {
    switch (status) {
        case MacViewerHandshakeStatus::kSecureChannelFailed:
            return viaServer
                       ? "The remote computer did not complete the secure connection through the server. Try again."
                       : "Could not secure that connection. Try the device ID for automatic fallback.";
        case MacViewerHandshakeStatus::kNoAuthRequest:
            return "The remote computer did not ask for authorization. No password was sent.";
        case MacViewerHandshakeStatus::kNoValidDeviceId:
            return "The remote computer did not return a valid device ID. No password was sent.";
        case MacViewerHandshakeStatus::kDifferentDevice:
            return "Reached a different computer than the one you dialled. No password was sent.";
        case MacViewerHandshakeStatus::kHostKeyChanged:
            return "The computer answering for this ID is not the one you connected to before. No password was sent.";
        case MacViewerHandshakeStatus::kHostUnproven:
            return "The computer answering for this ID could not prove it is that device. No password was sent.";
        default:
            return "";
    }
}

}  // namespace vorlyn
