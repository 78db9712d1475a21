#pragma once

// Secure channels for the benchmarks: a handshake between two ends, and two established, registered channels on a
// socket pair or on two pairs joined by a delay relay.

#include <array>
#include <chrono>
#include <memory>

#include "bench/delay_relay.h"
#include "net/secure_channel.h"

namespace vorlyn::bench {

// The whole handshake, the responder on a second thread; whether both ends established.
bool ShakeHands(SecureChannel& initiator, int initiatorFd, SecureChannel& responder, int responderFd);

// The viewer's end is the initiator and comes first.
class ChannelLink {
public:
    explicit ChannelLink(std::chrono::milliseconds delay = std::chrono::milliseconds{0});
    ~ChannelLink();
    ChannelLink(const ChannelLink&) = delete;
    ChannelLink& operator=(const ChannelLink&) = delete;

    bool ready() const { return ready_; }
    int viewer() const { return ends_[0]; }
    int host() const { return ends_[1]; }
    // Ends both directions: reads on either end meet the end of the stream, and the relay winds down.
    void Shutdown();

private:
    std::array<int, 2> ends_{-1, -1};
    std::array<int, 2> viewerSide_{-1, -1};
    std::array<int, 2> hostSide_{-1, -1};
    SecureChannel viewer_;
    SecureChannel host_;
    std::unique_ptr<DelayRelay> relay_;
    bool ready_ = false;
};

}  // namespace vorlyn::bench
