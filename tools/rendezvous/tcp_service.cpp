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
constexpr int kStopPollMs = 100;
// Pause after a failing accept (out of descriptors, say), so the loop does not spin.
constexpr auto kAcceptErrorPause = std::chrono::milliseconds(50);
}  // namespace

TcpService::TcpService(std::string name, std::size_t maxConnections, Handler handler)
    : name_(std::move(name)), maxConnections_(maxConnections), handler_(std::move(handler)) {}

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
        if (::poll(&waiting, 1, kStopPollMs) <= 0) continue;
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
    if (workers_.size() >= maxConnections_) {
        ::close(fd);
        common::Logger::GetCoreLogger()->warn("[RENDEZVOUS] {}: {} connections open; refused {}", name_,
                                              workers_.size(), AddressText(peer));
        return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.reserve(workers_.size() + 1);  // so that adding a started thread below cannot throw
    openFds_.insert(fd);
    try {
        std::thread thread([this, fd, peer, done] {
            handler_(fd, peer);
            {
                vorlyn::MutexLock closing(mutex_);
                openFds_.erase(fd);
                ::close(fd);
            }
            done->store(true);
        });
        workers_.push_back(Worker{std::move(thread), std::move(done)});
    } catch (const std::system_error& error) {
        openFds_.erase(fd);
        ::close(fd);
        common::Logger::GetCoreLogger()->error("[RENDEZVOUS] {}: no thread for a connection: {}", name_, error.what());
    }
}

}  // namespace vorlyn::rendezvous
