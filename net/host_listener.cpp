#include "net/host_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "foundation/process/app_running.h"
#include "net/host_connection_slot.h"
#include "net/inbound_limits.h"
#include "platform/mutex.h"

namespace vorlyn {

namespace {

constexpr int kBacklog = 8;
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(50);
// The wait is bounded only so that a cleared run flag is noticed without a new connection.
constexpr int kListenerPollMs = 200;

void EnableListenerOption(int fd, int option) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, option, &on, sizeof(on));
}

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::uint16_t ListenerBoundPort(int fd, std::uint16_t fallback) {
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

// Connections open per peer address. Shared with the connection threads, which may outlive the
// listener.
class AddressTally {
public:
    bool TryAdd(const std::string& address, std::size_t limit) {
        vorlyn::MutexLock lock(mutex_);
        std::size_t& open = open_[address];
        if (open >= limit) {
            if (open == 0) open_.erase(address);
            return false;
        }
        ++open;
        return true;
    }
    void Remove(const std::string& address) {
        vorlyn::MutexLock lock(mutex_);
        const auto entry = open_.find(address);
        if (entry != open_.end() && --entry->second == 0) open_.erase(entry);
    }

private:
    vorlyn::Mutex mutex_;
    std::map<std::string, std::size_t> open_ VORLYN_GUARDED_BY(mutex_);
};

// One connection's places: its address's count and its host connection slot, given back when the
// connection's thread is done with the descriptor (or never starts).
class ConnectionPlaces {
public:
    ConnectionPlaces(std::shared_ptr<AddressTally> tally, std::string address, HostConnectionSlot slot)
        : tally_(std::move(tally)), address_(std::move(address)), slot_(std::move(slot)) {}
    ConnectionPlaces(ConnectionPlaces&&) noexcept = default;
    ConnectionPlaces& operator=(ConnectionPlaces&&) = delete;
    ~ConnectionPlaces() { GiveBack(); }

    // Before the descriptor is closed: a newer connection may shut the slot's descriptor down.
    void GiveBack() {
        if (!tally_) return;
        slot_.GiveBack();
        tally_->Remove(address_);
        tally_.reset();
    }

private:
    std::shared_ptr<AddressTally> tally_;
    std::string address_;
    HostConnectionSlot slot_;
};

// Takes the connection's places; nothing, with a warning, when its address or the process has no
// room for another connection.
std::optional<ConnectionPlaces> TakePlaces(const std::shared_ptr<AddressTally>& tally, int fd,
                                           const std::string& peer) {
    const auto& log = common::Logger::GetCoreLogger();
    const std::size_t perAddress = CurrentInboundLimits().connectionsPerAddress;
    if (!tally->TryAdd(peer, perAddress)) {
        log->warn("[HOST] Refusing the connection from {}: it already has {} connections open.", peer, perAddress);
        return std::nullopt;
    }
    std::optional<HostConnectionSlot> slot = HostConnectionSlot::TryTake(fd, peer);
    if (!slot) {
        tally->Remove(peer);
        log->warn("[HOST] Refusing the connection from {}: {} authorised sessions hold every host connection slot.",
                  peer, CurrentInboundLimits().connectionThreads);
        return std::nullopt;
    }
    return ConnectionPlaces(tally, peer, std::move(*slot));
}

void RunConnection(const HostConnectionRunner& runner, int fd, ConnectionPlaces& places) {
    runner(fd, kDirectLanHostRoute, false, std::string());
    places.GiveBack();
    ::close(fd);
    AppendLog(L"[Host] Inbound connection ended.");
}

// Starts the connection's own thread; a connection that gets none is closed, and the listener goes on.
void HandOver(const HostConnectionRunner& runner, int fd, const std::string& peer, ConnectionPlaces places) {
    try {
        std::thread([runner, fd, places = std::move(places)]() mutable { RunConnection(runner, fd, places); }).detach();
    } catch (const std::system_error& error) {
        common::Logger::GetCoreLogger()->warn("[HOST] No thread for the connection from {} ({}); closing it.", peer,
                                              error.what());
        ::close(fd);
    }
}

// Waits for the next connection; false when none is pending yet.
bool ConnectionPending(int listenFd) {
    pollfd waiting{listenFd, POLLIN, 0};
    return ::poll(&waiting, 1, kListenerPollMs) > 0;
}

}  // namespace

int OpenHostStreamingSocket(const HostListenerOptions& options) {
    const auto& log = common::Logger::GetCoreLogger();
    MacSocket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!socket.Valid()) {
        log->error("[HOST] Failed to create TCP socket for streaming listener");
        return -1;
    }
    EnableListenerOption(socket.Get(), SO_REUSEADDR);
    EnableListenerOption(socket.Get(), SO_REUSEPORT);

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
    const std::uint16_t port = ListenerBoundPort(socket.Get(), options.port);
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
    const auto tally = std::make_shared<AddressTally>();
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
        std::optional<ConnectionPlaces> places = TakePlaces(tally, fd, peerText);
        if (!places) {
            ::close(fd);
            continue;
        }
        log->info("[HOST] Accepted incoming connection from {}", peerText);
        AppendLog(L"[+] Inbound connection request from " + Widen(peerText));
        HandOver(runner, fd, peerText, std::move(*places));
    }
}

void RunHostStreamingListener(HostConnectionRunner runner, const HostListenerOptions& options) {
    const int fd = OpenHostStreamingSocket(options);
    if (fd >= 0) ServeHostStreamingConnections(fd, std::move(runner));
}

}  // namespace vorlyn
