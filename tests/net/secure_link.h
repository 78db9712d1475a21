#pragma once

// A connected socket pair with an established secure channel on each end, as a host connection
// and a viewer have them after the handshake; the host's channel is registered for its socket.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <thread>
#include <vector>

#include "net/secure_channel.h"
#include "tests/net/loopback_stream.h"

namespace vorlyn::test {

class SecureLink {
public:
    SecureLink() {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_.data()), 0);
        for (const int fd : fds_) EXPECT_TRUE(SetSocketTimeouts(fd, kSocketTimeoutSeconds));
        bool hostReady = false;
        std::thread responder([&] { hostReady = host_.Handshake(hostFd(), false, "TEST-HOST"); });
        const bool viewerReady = viewer_.Handshake(viewerFd(), true, "TEST-VIEWER");
        responder.join();
        EXPECT_TRUE(hostReady && viewerReady) << "secure handshake";
        RegisterSecureChannel(hostFd(), &host_);
    }
    ~SecureLink() {
        UnregisterSecureChannel(hostFd());
        for (const int fd : fds_) ::close(fd);
    }
    SecureLink(const SecureLink&) = delete;
    SecureLink& operator=(const SecureLink&) = delete;

    int hostFd() const { return fds_[0]; }
    int viewerFd() const { return fds_[1]; }
    SecureChannel& host() { return host_; }
    SecureChannel& viewer() { return viewer_; }

    // The viewer's side of the conversation, through its own channel.
    bool ViewerSend(const std::vector<std::uint8_t>& bytes) { return viewer_.SendAll(bytes.data(), bytes.size()); }
    std::vector<std::uint8_t> ViewerReceive(std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        if (!viewer_.RecvAll(bytes.data(), bytes.size())) bytes.clear();
        return bytes;
    }

private:
    std::array<int, 2> fds_{-1, -1};
    SecureChannel host_;
    SecureChannel viewer_;
};

}  // namespace vorlyn::test
