#include "tools/rendezvous/relay_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "foundation/logger.h"
#include "tools/rendezvous/safe_text.h"

namespace vorlyn::rendezvous {

namespace {

constexpr std::size_t kCopyChunk = 16384;

// The pairing line, read one byte at a time so that no byte of the session behind it is consumed.
// Empty when it is not a safe session id followed by a line feed within `timeoutMs` in all.
std::optional<std::string> ReadPairingLine(int fd, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    while (line.size() <= kMaxTokenBytes) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) == 0) return std::nullopt;
        char byte;
        const ssize_t received = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        if (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (received <= 0) return std::nullopt;
        if (byte == '\n') return IsSafeToken(line) ? std::optional(line) : std::nullopt;
        line.push_back(byte);
    }
    return std::nullopt;
}

}  // namespace

RelayServer::RelayServer(const ServerOptions& options, SessionBook& sessions)
    : options_(options),
      sessions_(sessions),
      service_("Relay", options, [this](int fd, const sockaddr_storage& peer) { Serve(fd, peer); }) {}

RelayServer::~RelayServer() { Stop(); }

bool RelayServer::Start() { return service_.Start(options_.bindAddress, options_.relayPort); }

void RelayServer::Stop() {
    {
        vorlyn::MutexLock lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    service_.Stop();
}

void RelayServer::Serve(int fd, const sockaddr_storage& peer) {
    const auto& log = common::Logger::GetCoreLogger();
    const std::string address = AddressText(peer);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));

    const auto sessionId = ReadPairingLine(fd, options_.firstLineTimeoutMs);
    if (!sessionId) {
        log->warn("[RENDEZVOUS] Relay leg from {} sent no valid pairing line; closing", address);
        return;
    }
    const auto admission = sessions_.Claim(*sessionId, address);
    if (!admission) {
        log->warn("[RENDEZVOUS][session {}] Relay leg from {} refused: {}; closing", *sessionId, address,
                  admission.error() == SessionBook::Refusal::NotIssued ? "no such session open"
                                                                       : "no side of the session left for it");
        return;
    }
    // A side that stops reading ends the pair instead of blocking the copy forever.
    SetTimeout(fd, SO_SNDTIMEO, options_.idleTimeoutMs);

    vorlyn::MutexLock lock(mutex_);
    if (stopping_) return;
    if (const auto found = waiting_.find(*sessionId); found != waiting_.end()) {
        const std::shared_ptr<WaitingLeg> partner = found->second;
        waiting_.erase(found);
        partner->paired = true;
        lock.unlock();
        changed_.notify_all();
        log->info("[RENDEZVOUS][session {}] Relay paired ({} joined)", *sessionId, address);
        Pump(*sessionId, partner->fd, fd);
        lock.lock();
        partner->finished = true;
        lock.unlock();
        changed_.notify_all();
        return;
    }

    const auto me = std::make_shared<WaitingLeg>(WaitingLeg{fd});
    waiting_[*sessionId] = me;
    log->info("[RENDEZVOUS][session {}] Relay leg from {} waiting for its partner", *sessionId, address);
    changed_.wait_until(lock.native(), admission->expires,
                        [&]() VORLYN_REQUIRES(mutex_) { return me->paired || stopping_; });
    if (!me->paired) {
        if (const auto found = waiting_.find(*sessionId); found != waiting_.end() && found->second == me) {
            waiting_.erase(found);
        }
        log->info("[RENDEZVOUS][session {}] Relay leg from {} closed unpaired", *sessionId, address);
        return;
    }
    // The partner's thread copies through this descriptor; it must stay open until that ends. Stop shuts
    // both sockets down, which ends the copy.
    changed_.wait(lock.native(), [&] { return me->finished; });
}

void RelayServer::Pump(const std::string& sessionId, int first, int second) const {
    pollfd legs[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    std::uint64_t copied[2] = {0, 0};
    char chunk[kCopyChunk];
    bool open = true;
    while (open) {
        const int ready = ::poll(legs, 2, options_.idleTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            common::Logger::GetCoreLogger()->info("[RENDEZVOUS][session {}] Relay idle for {} ms", sessionId,
                                                  options_.idleTimeoutMs);
        }
        if (ready <= 0) break;
        for (int from = 0; from < 2 && open; ++from) {
            if (legs[from].revents == 0) continue;
            const ssize_t received = ::recv(legs[from].fd, chunk, sizeof(chunk), 0);
            if (received < 0 && errno == EINTR) continue;
            open =
                received > 0 && SendAll(legs[1 - from].fd, std::string_view(chunk, static_cast<std::size_t>(received)));
            if (open) copied[from] += static_cast<std::uint64_t>(received);
        }
    }
    ::shutdown(first, SHUT_RDWR);
    ::shutdown(second, SHUT_RDWR);
    common::Logger::GetCoreLogger()->info("[RENDEZVOUS][session {}] Relay ended ({} and {} bytes copied)", sessionId,
                                          copied[0], copied[1]);
}

}  // namespace vorlyn::rendezvous
