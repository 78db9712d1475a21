#include "net/host_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "foundation/process/app_running.h"

namespace vorlyn {

namespace {

constexpr int kBacklog = 8;
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(50);
// The wait is bounded only so that a cleared run flag is noticed without a new connection.
constexpr int kRunFlagPollMs = 200;

void EnableOption(int fd, int option) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, option, &on, sizeof(on));
}

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::uint16_t BoundPort(int fd, std::uint16_t fallback) {
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return fallback;
    return ntohs(bound.sin_port);
}

std::string PeerText(const sockaddr_in& peer) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text)) == nullptr) return "?";
    return text;
}

void RunConnection(const HostConnectionRunner& runner, int fd) {
    runner(fd, kDirectLanHostRoute, false, std::string());
    ::close(fd);
    AppendLog(L"[Host] Inbound connection ended.");
}

// Starts the connection's own thread; a connection that gets none is closed, and the listener goes on.
void HandOver(const HostConnectionRunner& runner, int fd, const std::string& peer) {
    try {
        std::thread(RunConnection, runner, fd).detach();
    } catch (const std::system_error& error) {
        common::Logger::GetCoreLogger()->warn("[HOST] No thread for the connection from {} ({}); closing it.", peer,
                                              error.what());
        ::close(fd);
    }
}

// Waits for the next connection; false when none is pending yet.
bool ConnectionPending(int listenFd) {
    pollfd waiting{listenFd, POLLIN, 0};
    return ::poll(&waiting, 1, kRunFlagPollMs) > 0;
}

}  // namespace

int OpenHostStreamingSocket(const HostListenerOptions& options) {
    const auto& log = common::Logger::GetCoreLogger();
    MacSocket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!socket.Valid()) {
        log->error("[HOST] Failed to create TCP socket for streaming listener");
        return -1;
    }
    EnableOption(socket.Get(), SO_REUSEADDR);
    EnableOption(socket.Get(), SO_REUSEPORT);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    if (::inet_pton(AF_INET, options.bindAddress.c_str(), &address.sin_addr) != 1 ||
        ::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        log->warn("[HOST] Could not bind TCP stream port {}", options.port);
        return -1;
    }
    if (::listen(socket.Get(), kBacklog) != 0) {
        log->warn("[HOST] Could not listen on TCP stream port {}", options.port);
        return -1;
    }
    // Non-blocking so that a connection reset between the wait and accept cannot stall the loop.
    const int flags = ::fcntl(socket.Get(), F_GETFL, 0);
    if (flags >= 0) ::fcntl(socket.Get(), F_SETFL, flags | O_NONBLOCK);
    const std::uint16_t port = BoundPort(socket.Get(), options.port);
    log->info("[HOST] Listening for incoming viewer sessions on port {}", port);
    AppendLog(L"[+] Host listener active on TCP port " + std::to_wstring(port));
    return socket.Release();
}

void ServeHostStreamingConnections(int listenFd, HostConnectionRunner runner) {
    MacSocket listener(listenFd);
    const auto& log = common::Logger::GetCoreLogger();
    if (!runner) {
        log->error("[HOST] No connection runner given; streaming listener stopped");
        return;
    }
    while (g_appRunning.load()) {
        if (!ConnectionPending(listener.Get())) continue;
        sockaddr_in peer{};
        socklen_t peerLength = sizeof(peer);
        const int fd = ::accept(listener.Get(), reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (fd < 0) {
            if (!g_appRunning.load()) break;
            std::this_thread::sleep_for(kAcceptRetryPause);
            continue;
        }
        const std::string peerText = PeerText(peer);
        log->info("[HOST] Accepted incoming connection from {}", peerText);
        AppendLog(L"[+] Inbound connection request from " + Widen(peerText));
        HandOver(runner, fd, peerText);
    }
}

void RunHostStreamingListener(HostConnectionRunner runner, const HostListenerOptions& options) {
    const int fd = OpenHostStreamingSocket(options);
    if (fd >= 0) ServeHostStreamingConnections(fd, std::move(runner));
}

}  // namespace vorlyn
