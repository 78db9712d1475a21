#pragma once

// The sockets of every admitted host connection, from the end of its secure-channel handshake to
// its teardown, and the count of viewers by network path.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlyn {

// Adds the socket unless it is listed already.
void AddHostConnection(int socket);
// Removes every occurrence of the socket.
void RemoveHostConnection(int socket);
std::size_t ActiveHostConnectionCount();
std::vector<int> HostConnectionSockets();

// Removes the socket from the list when the connection's scope ends, whichever way it ends.
class HostConnScope {
public:
    explicit HostConnScope(int socket) : socket_(socket) {}
    ~HostConnScope() { RemoveHostConnection(socket_); }
    HostConnScope(const HostConnScope&) = delete;
    HostConnScope& operator=(const HostConnScope&) = delete;

private:
    const int socket_;
};

// Viewers connected over the local network (or loopback) and over a wide-area path. Counting one in
// or out also sets g_lanOnlyStream (foundation/process/host_globals.h).
extern std::atomic<std::int32_t> g_lanViewerCount;
extern std::atomic<std::int32_t> g_wanViewerCount;

enum class ViewerPath { kLan, kWan };
void CountViewerPath(ViewerPath path);
void UncountViewerPath(ViewerPath path);

}  // namespace vorlyn
