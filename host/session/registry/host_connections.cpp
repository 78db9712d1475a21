#include "host/session/registry/host_connections.h"

#include <algorithm>

#include "foundation/process/host_globals.h"
#include "platform/mutex.h"

namespace vorlyn {

std::atomic<std::int32_t> g_lanViewerCount{0};
std::atomic<std::int32_t> g_wanViewerCount{0};

namespace {

struct HostConnections {
    vorlyn::Mutex mutex;
    std::vector<int> sockets VORLYN_GUARDED_BY(mutex);
};

HostConnections& g_hostConns() {
    static auto& list = *new HostConnections;
    return list;
}

std::atomic<std::int32_t>& CounterOf(ViewerPath path) {
    return path == ViewerPath::kLan ? g_lanViewerCount : g_wanViewerCount;
}

void RecomputeLanOnly() { g_lanOnlyStream.store(g_wanViewerCount.load() == 0 && g_lanViewerCount.load() > 0); }

}  // namespace

void AddHostConnection(int socket) {
    auto& list = g_hostConns();
    vorlyn::MutexLock lock(list.mutex);
    if (std::ranges::find(list.sockets, socket) == list.sockets.end()) list.sockets.push_back(socket);
}

void RemoveHostConnection(int socket) {
    auto& list = g_hostConns();
    vorlyn::MutexLock lock(list.mutex);
    std::erase(list.sockets, socket);
}

std::size_t ActiveHostConnectionCount() {
    auto& list = g_hostConns();
    vorlyn::MutexLock lock(list.mutex);
    return list.sockets.size();
}

std::vector<int> HostConnectionSockets() {
    auto& list = g_hostConns();
    vorlyn::MutexLock lock(list.mutex);
    return list.sockets;
}

void CountViewerPath(ViewerPath path) {
    CounterOf(path).fetch_add(1);
    RecomputeLanOnly();
}

void UncountViewerPath(ViewerPath path) {
    CounterOf(path).fetch_sub(1);
    RecomputeLanOnly();
}

}  // namespace vorlyn
