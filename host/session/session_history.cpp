/*
 * Holds the running viewer sessions in one process-wide map behind a mutex and writes each one's
 * length to the connection history when it ends. The constructor adds an entry and keeps its id;
 * End and the quit both write and remove entries while holding the lock, so whichever reaches an
 * entry first writes it and the other finds nothing. Destruction without End removes the entry and
 * writes nothing.
 */
#include "host/session/session_history.h"

#include <algorithm>
#include <limits>
#include <map>

#include "directory/connection_history.h"
#include "foundation/logger.h"
#include "foundation/activity_log.h"
#include "net/connect/signaling_hooks.h"
#include "platform/mutex.h"

namespace vorlyn {

namespace {

struct Registry {
    Mutex mutex;
    std::uint64_t nextId VORLYN_GUARDED_BY(mutex) = 1;
    std::map<std::uint64_t, ServedSession> running VORLYN_GUARDED_BY(mutex);
};

Registry& TheRegistry() {
    static auto* registry = new Registry;  // never destroyed: connection threads may outlive static destruction
    return *registry;
}

void Write(const ServedSession& session, const std::string& viewerId, std::chrono::steady_clock::time_point end) {
    std::string name = session.peerId;
    if (name.empty()) name = viewerId;
    if (name.empty()) name = session.peer;
    // A session without any name leaves no row, yet both callers still drop its entry.
    if (name.empty()) return;
    const std::wstring target = Utf8ToWideBounded(name.c_str(), name.size());
    auto& history = ConnectionHistory::Instance();
    if (!session.rowWritten) {
        history.Record(target,
                       session.viaRelay ? ConnectionHistory::kIncomingServer : ConnectionHistory::kIncomingDirect);
    }
    // The cast drops the fraction, so 59.9 seconds count as 59, and the clamp comes before the
    // narrowing so that an oversized value cannot wrap.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(end - session.start).count();
    history.RecordDuration(target, static_cast<std::uint32_t>(std::clamp<std::int64_t>(
                                       seconds, 0, std::numeric_limits<std::uint32_t>::max())));
}

}  // namespace

ServedSessionHistory::ServedSessionHistory(ServedSession session) {
    Registry& registry = TheRegistry();
    MutexLock lock(registry.mutex);
    id_ = registry.nextId++;
    registry.running.emplace(id_, std::move(session));
}

ServedSessionHistory::~ServedSessionHistory() {
    Registry& registry = TheRegistry();
    MutexLock lock(registry.mutex);
    registry.running.erase(id_);
}

void ServedSessionHistory::End(const std::string& viewerId) {
    {
        Registry& registry = TheRegistry();
        MutexLock lock(registry.mutex);
        const auto found = registry.running.find(id_);
        if (found == registry.running.end()) return;
        Write(found->second, viewerId, std::chrono::steady_clock::now());
        registry.running.erase(found);
    }
    // Posted after the inner scope has released the registry lock.
    PostSessionsChanged();
}

void RecordServedSessionsEnded() {
    std::size_t count = 0;
    {
        Registry& registry = TheRegistry();
        MutexLock lock(registry.mutex);
        const auto now = std::chrono::steady_clock::now();
        // No viewer id is at hand here, so a session with an empty peerId goes under its peer
        // text.
        for (const auto& [id, session] : registry.running) Write(session, {}, now);
        count = registry.running.size();
        registry.running.clear();
    }
    if (count == 0) return;
    common::Logger::GetCoreLogger()->info("[HOST] Application quits - {} running session(s) recorded as ended.", count);
    PostSessionsChanged();
}

}  // namespace vorlyn
