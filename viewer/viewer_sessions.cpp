/*
 * Keeps an owning list of sessions and, under a separate mutex, a weak reference to one of them.
 * Listing and activating are independent: neither touches the other's state, so a caller that
 * wants both makes both calls. Lookups return shared_ptr copies, so a session removed from the
 * list lives on while a caller holds one.
 */
#include "viewer/viewer_sessions.h"

#include <algorithm>

#include "foundation/activity_log.h"
#include "platform/mutex.h"

namespace vorlyn {

namespace {

struct Registry {
    Mutex mutex;
    std::vector<std::shared_ptr<ViewerSession>> sessions VORLYN_GUARDED_BY(mutex);
};

struct ActiveSession {
    Mutex mutex;
    // Weak, so this slot keeps no session alive; removal from the registry does not clear it.
    std::weak_ptr<ViewerSession> session VORLYN_GUARDED_BY(mutex);
};

// Never destroyed: detached receive loops may still reach them while the process exits.
Registry& Sessions() {
    static Registry* registry = new Registry();
    return *registry;
}

ActiveSession& Active() {
    static ActiveSession* active = new ActiveSession();
    return *active;
}

}  // namespace

void AddViewerSession(const std::shared_ptr<ViewerSession>& session) {
    // Keeps null out of the list, since ViewerSessionById dereferences entries unchecked.
    if (!session) return;
    Registry& registry = Sessions();
    MutexLock lock(registry.mutex);
    if (std::ranges::find(registry.sessions, session) == registry.sessions.end()) registry.sessions.push_back(session);
}

void RemoveViewerSession(const ViewerSession* session) {
    Registry& registry = Sessions();
    MutexLock lock(registry.mutex);
    // Compares addresses without dereferencing the argument; an unlisted pointer removes nothing.
    std::erase_if(registry.sessions, [session](const auto& entry) { return entry.get() == session; });
}

std::vector<std::shared_ptr<ViewerSession>> ViewerSessionsSnapshot() {
    Registry& registry = Sessions();
    MutexLock lock(registry.mutex);
    return registry.sessions;
}

std::shared_ptr<ViewerSession> ViewerSessionById(std::uint64_t id) {
    Registry& registry = Sessions();
    MutexLock lock(registry.mutex);
    const auto entry = std::ranges::find_if(registry.sessions, [id](const auto& session) { return session->id == id; });
    return entry == registry.sessions.end() ? nullptr : *entry;
}

void SetActiveViewerSession(const std::shared_ptr<ViewerSession>& session) {
    ActiveSession& active = Active();
    MutexLock lock(active.mutex);
    // An empty pointer clears the slot.
    active.session = session;
}

std::shared_ptr<ViewerSession> ActiveViewerSession() {
    ActiveSession& active = Active();
    MutexLock lock(active.mutex);
    return active.session.lock();
}

std::string ViewerSessionLabel(const ViewerSession& session) {
    const std::wstring peer = session.PeerLabel();
    // Only the wide peer name needs converting; the label is returned unchanged.
    return peer.empty() ? session.label : WideToUtf8(peer);
}

}  // namespace vorlyn
