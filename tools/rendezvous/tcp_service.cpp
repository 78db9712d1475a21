#include "tools/rendezvous/tcp_service.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "foundation/logger.h"

namespace vorlyn::rendezvous {

namespace {
// The accept wait is bounded only so that Stop is noticed without a new connection.
constexpr int kTcpStopPollMs = 100;
// Pause after a failing accept (out of descriptors, say), so the loop does not spin.
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(50);
}  // namespace

TcpService::TcpService(std::string name, const ServerOptions& options, Handler handler)
    : name_(std::move(name)),
      maxConnections_(options.maxConnections),
      maxPerAddress_(options.maxConnectionsPerAddress),
      newAddressReserve_(options.newAddressReserve),
      handler_(std::move(handler)) {}

TcpService::~TcpService() { Stop(); }

bool TcpService::Start(const std::string& address, std::uint16_t port) {
    listener_ = OpenBoundSocket(address, port, SOCK_STREAM);
    if (!listener_.Valid()) {
        common::Logger::GetCoreLogger()->error("[RENDEZVOUS] {}: cannot listen on {} port {}: {}", name_, address, port,
                                               std::strerror(errno));
        return false;
    }
    port_ = LocalPort(listener_.Get());
    acceptor_ = std::thread(&TcpService::AcceptLoop, this);
    common::Logger::GetCoreLogger()->info("[RENDEZVOUS] {} listening on {} TCP port {}", name_, address, port_);
    return true;
}

void TcpService::Stop() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<Worker> workers;
    {
        vorlyn::MutexLock lock(mutex_);
        for (const int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
        workers.swap(workers_);
    }
    for (Worker& worker : workers) worker.thread.join();
    listener_.Reset();
}

void TcpService::AcceptLoop() {
    while (!stopping_) {
        pollfd waiting{listener_.Get(), POLLIN, 0};
        if (::poll(&waiting, 1, kTcpStopPollMs) <= 0) continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof(peer);
        const int fd = ::accept4(listener_.Get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
                common::Logger::GetCoreLogger()->warn("[RENDEZVOUS] {}: accept failed: {}", name_,
                                                      std::strerror(errno));
                std::this_thread::sleep_for(kAcceptErrorPause);
            }
            continue;
        }
        Admit(fd, peer);
    }
}

void TcpService::Admit(int fd, const sockaddr_storage& peer) {
    vorlyn::MutexLock lock(mutex_);
    std::erase_if(workers_, [](Worker& worker) {
        if (!worker.done->load()) return false;
        worker.thread.join();
        return true;
    });
    const std::string address = AddressText(peer);
    if (const std::string refusal = RefusalOf(address); !refusal.empty()) {
        ::close(fd);
        common::Logger::GetCoreLogger()->warn("[RENDEZVOUS] {}: {}; refused {}", name_, refusal, address);
        return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.reserve(workers_.size() + 1);  // so that adding a started thread below cannot throw
    openFds_.insert(fd);
    ++openPerAddress_[address];
    try {
        std::thread thread([this, fd, peer, address, done] {
            handler_(fd, peer);
            {
                vorlyn::MutexLock closing(mutex_);
                Forget(fd, address);
            }
            done->store(true);
        });
        workers_.push_back(Worker{std::move(thread), std::move(done)});
    } catch (const std::system_error& error) {
        Forget(fd, address);
        common::Logger::GetCoreLogger()->error("[RENDEZVOUS] {}: no thread for a connection: {}", name_, error.what());
    }
}

std::string TcpService::RefusalOf(const std::string& address) const {
    const std::size_t open = openFds_.size();
    const auto found = openPerAddress_.find(address);
    const std::size_t fromAddress = found == openPerAddress_.end() ? 0 : found->second;
    if (open >= maxConnections_) return std::to_string(open) + " connections open";
    if (fromAddress >= maxPerAddress_) return std::to_string(fromAddress) + " connections open from this address";
    if (fromAddress > 0 && open + newAddressReserve_ >= maxConnections_) {
        return std::to_string(open) + " connections open, the rest kept for new addresses";
    }
    return {};
}

void TcpService::Forget(int fd, const std::string& address) {
    openFds_.erase(fd);
    ::close(fd);
    if (const auto found = openPerAddress_.find(address); found != openPerAddress_.end() && --found->second == 0) {
        openPerAddress_.erase(found);
    }
}

}  // namespace vorlyn::rendezvous
