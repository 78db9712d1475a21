/*
 * Sets up two secure channels in one process by running both handshake roles over local stream
 * sockets. The constructor opens the sockets, shakes hands and registers each channel under its
 * descriptor; ready_ turns true only after all of that. Teardown shuts the ends down, drops the
 * relay, unregisters and then closes.
 */
#include "bench/channel_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace vorlyn::bench {

bool ShakeHands(SecureChannel& initiator, int initiatorFd, SecureChannel& responder, int responderFd) {
    bool responderOk = false;
    // The roles wait for each other's messages, so they need two threads; the join makes
    // responderOk readable.
    std::thread thread([&] { responderOk = responder.Handshake(responderFd, false, "BENCH-HOST"); });
    const bool initiatorOk = initiator.Handshake(initiatorFd, true, "BENCH-VIEWER");
    thread.join();
    return initiatorOk && responderOk;
}

ChannelLink::ChannelLink(std::chrono::milliseconds delay) {
    if (delay == std::chrono::milliseconds{0}) {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends_.data()) != 0) return;
    } else {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, viewerSide_.data()) != 0 ||
            ::socketpair(AF_UNIX, SOCK_STREAM, 0, hostSide_.data()) != 0) {
            return;
        }
        ends_ = {viewerSide_[0], hostSide_[1]};
        relay_ = std::make_unique<DelayRelay>(viewerSide_[1], hostSide_[0], delay);
    }
    if (!ShakeHands(viewer_, ends_[0], host_, ends_[1])) return;
    RegisterSecureChannel(ends_[0], &viewer_);
    RegisterSecureChannel(ends_[1], &host_);
    ready_ = true;
}

ChannelLink::~ChannelLink() {
    Shutdown();
    relay_.reset();
    for (const int fd : ends_) UnregisterSecureChannel(fd);
    // With a delay, ends_ repeats two descriptors of the pairs, so closing just one set avoids a
    // double close.
    const bool relayed = viewerSide_[0] >= 0;
    for (const int fd : relayed ? std::array{viewerSide_[0], viewerSide_[1], hostSide_[0], hostSide_[1]}
                                : std::array{ends_[0], ends_[1], -1, -1}) {
        if (fd >= 0) ::close(fd);
    }
}

void ChannelLink::Shutdown() {
    for (const int fd : ends_) {
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
}

}  // namespace vorlyn::bench
