#include "viewer/viewer_sessions.h"

#include <algorithm>
#include <mutex>

namespace vorlyn {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<ViewerSession>> sessions;
};

// Never destroyed: detached receive loops may still leave it while the process exits.
Registry& Sessions() {
    static Registry* registry = new Registry();
    return *registry;
}

}  // namespace

void AddViewerSession(const std::shared_ptr<ViewerSession>& session) {
    if (!session) return;
    Registry& registry = Sessions();
    std::lock_guard lock(registry.mutex);
    if (std::ranges::find(registry.sessions, session) == registry.sessions.end()) registry.sessions.push_back(session);
}

void RemoveViewerSession(const ViewerSession* session) {
    Registry& registry = Sessions();
    std::lock_guard lock(registry.mutex);
    std::erase_if(registry.sessions, [session](const auto& entry) { return entry.get() == session; });
}

std::vector<std::shared_ptr<ViewerSession>> ViewerSessionsSnapshot() {
    Registry& registry = Sessions();
    std::lock_guard lock(registry.mutex);
    return registry.sessions;
}

}  // namespace vorlyn
