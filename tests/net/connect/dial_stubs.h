#pragma once

// Loopback stand-ins for what a dial talks to: a host port that hangs up at once, a discovery
// port that records requests and may answer, and a registered signaling connection.

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/connect/rendezvous_request.h"
#include "tests/net/loopback_sockets.h"

namespace vorlyn::test {

inline constexpr int kStubPollMs = 20;

// Accepts TCP connections on a loopback port and closes each at once, so that any route check
// on it fails quickly.
class ClosingListener {
public:
    ClosingListener() : socket_(BoundLoopbackSocket(SOCK_STREAM)) {
        if (socket_.Valid() && ::listen(socket_.Get(), 8) != 0) socket_.Close();
        port_ = socket_.Valid() ? PortOf(socket_.Get()) : 0;
        thread_ = std::thread([this] { Serve(); });
    }
    ~ClosingListener() {
        stop_ = true;
        thread_.join();
    }
    ClosingListener(const ClosingListener&) = delete;
    ClosingListener& operator=(const ClosingListener&) = delete;

    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_.load(); }

private:
    void Serve() {
        while (!stop_ && socket_.Valid()) {
            pollfd waiting{socket_.Get(), POLLIN, 0};
            if (::poll(&waiting, 1, kStubPollMs) != 1) continue;
            const int fd = ::accept(socket_.Get(), nullptr, nullptr);
            if (fd < 0) continue;
            ++accepted_;
            ::close(fd);
        }
    }

    MacSocket socket_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// A UDP port on loopback that records every datagram and answers each with `reply`, if one is set.
class DiscoveryStub {
public:
    explicit DiscoveryStub(std::optional<std::string> reply = std::nullopt)
        : socket_(BoundLoopbackSocket(SOCK_DGRAM)), reply_(std::move(reply)) {
        port_ = socket_.Valid() ? PortOf(socket_.Get()) : 0;
        thread_ = std::thread([this] { Serve(); });
    }
    ~DiscoveryStub() {
        stop_ = true;
        thread_.join();
    }
    DiscoveryStub(const DiscoveryStub&) = delete;
    DiscoveryStub& operator=(const DiscoveryStub&) = delete;

    std::uint16_t port() const { return port_; }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Serve() {
        while (!stop_ && socket_.Valid()) {
            pollfd waiting{socket_.Get(), POLLIN, 0};
            if (::poll(&waiting, 1, kStubPollMs) != 1) continue;
            char buffer[512];
            sockaddr_in source{};
            socklen_t sourceLength = sizeof(source);
            const ssize_t n = ::recvfrom(socket_.Get(), buffer, sizeof(buffer), 0,
                                         reinterpret_cast<sockaddr*>(&source), &sourceLength);
            if (n < 0) continue;
            {
                std::lock_guard lock(mutex_);
                requests_.emplace_back(buffer, static_cast<std::size_t>(n));
            }
            if (reply_) {
                ::sendto(socket_.Get(), reply_->data(), reply_->size(), 0, reinterpret_cast<sockaddr*>(&source),
                         sourceLength);
            }
        }
    }

    MacSocket socket_;
    std::optional<std::string> reply_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// Sets a rendezvous server (a documentation address nothing is sent to) for the object's life, and
// none again afterwards.
class ScopedRendezvousServer {
public:
    ScopedRendezvousServer() { SetRendezvousServer({.host = "192.0.2.1"}); }
    ~ScopedRendezvousServer() { SetRendezvousServer({}); }
    ScopedRendezvousServer(const ScopedRendezvousServer&) = delete;
    ScopedRendezvousServer& operator=(const ScopedRendezvousServer&) = delete;
};

// Publishes one end of a socket pair as the registered signaling connection; the test reads what
// the viewer wrote on the other end. Without it, no signaling connection exists.
class FakeSignaling {
public:
    FakeSignaling() {
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0) return;
        std::lock_guard lock(g_signalingMutex);
        g_signalingSock = fds_[0];
        g_vpsConnected = true;
    }
    ~FakeSignaling() {
        {
            std::lock_guard lock(g_signalingMutex);
            g_signalingSock = -1;
            g_vpsConnected = false;
        }
        std::lock_guard lock(g_pendingRendezvousMutex);
        g_pendingRendezvousTargets.clear();
        for (const int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    FakeSignaling(const FakeSignaling&) = delete;
    FakeSignaling& operator=(const FakeSignaling&) = delete;

    // Everything written so far; does not wait.
    std::string Written() {
        std::string text;
        char buffer[256];
        ssize_t n = 0;
        while ((n = ::recv(fds_[1], buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) text.append(buffer, n);
        return text;
    }
    // The server stops reading: the connection's buffer is filled and writes on it time out.
    bool StallServer() {
        const timeval timeout{0, 100'000};
        if (::setsockopt(fds_[0], SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0) return false;
        const std::string filler(4096, 'x');
        while (::send(fds_[0], filler.data(), filler.size(), MSG_DONTWAIT) > 0) {
        }
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    // Reads the server's side empty; true when the viewer's end was shut down behind the data.
    bool ServerSeesEndOfStream() {
        char buffer[4096];
        for (;;) {
            pollfd waiting{fds_[1], POLLIN, 0};
            if (::poll(&waiting, 1, 1000) != 1) return false;
            const ssize_t n = ::recv(fds_[1], buffer, sizeof(buffer), 0);
            if (n == 0) return true;
            if (n < 0) return false;
        }
    }

private:
    int fds_[2] = {-1, -1};
};

}  // namespace vorlyn::test
