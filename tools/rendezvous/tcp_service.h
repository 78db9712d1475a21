#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "tools/rendezvous/server_options.h"
#include "tools/rendezvous/socket_util.h"

namespace vorlyn::rendezvous {

// A TCP listener that runs each accepted connection on a thread of its own. A connection beyond the
// limits of the options is closed at once: `maxConnections` in all, `maxConnectionsPerAddress` from one
// address, and only addresses without an open connection get the last `newAddressReserve` slots. The
// handler gets the connected descriptor and the peer's address; it may shut the socket down but never
// closes it: the service closes it when the handler returns.
class TcpService {
public:
    using Handler = std::function<void(int fd, const sockaddr_storage& peer)>;

    TcpService(std::string name, const ServerOptions& options, Handler handler);
    ~TcpService();
    TcpService(const TcpService&) = delete;
    TcpService& operator=(const TcpService&) = delete;

    // Binds, listens and starts accepting; false (logged) when the address cannot be bound.
    bool Start(const std::string& address, std::uint16_t port);
    // The bound port; 0 before Start.
    std::uint16_t Port() const { return port_; }
    // Stops accepting, shuts every open connection down and waits for every handler to return. A handler
    // blocked elsewhere than on its socket must be woken by its owner first.
    void Stop();

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void AcceptLoop();
    void Admit(int fd, const sockaddr_storage& peer);
    // Why a new connection from `address` must be refused; empty when it may be admitted.
    std::string RefusalOf(const std::string& address) const VORLYN_REQUIRES(mutex_);
    void Forget(int fd, const std::string& address) VORLYN_REQUIRES(mutex_);

    const std::string name_;
    const std::size_t maxConnections_;
    const std::size_t maxPerAddress_;
    const std::size_t newAddressReserve_;
    const Handler handler_;
    Fd listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;

    vorlyn::Mutex mutex_;  // guards workers_, openFds_ and openPerAddress_
    std::vector<Worker> workers_ VORLYN_GUARDED_BY(mutex_);
    // Descriptors of running handlers. A descriptor leaves this set in the same locked step in which it
    // is closed, so Stop never shuts down a number that was already reused.
    std::set<int> openFds_ VORLYN_GUARDED_BY(mutex_);
    // Running handlers per peer address text; an address leaves when its count drops to zero.
    std::map<std::string, std::size_t> openPerAddress_ VORLYN_GUARDED_BY(mutex_);
};

}  // namespace vorlyn::rendezvous
