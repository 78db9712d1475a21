#include "net/connect/signaling_hooks.h"

#include <utility>

#include "platform/main_queue.h"

namespace vorlyn {

constinit std::atomic<std::shared_ptr<const VpsStatusHook>> g_vpsStatusCallback;
constinit std::atomic<std::shared_ptr<const SessionsChangedHook>> g_sessionsChangedCallback;

namespace {

template <typename Hook>
void Install(std::atomic<std::shared_ptr<const Hook>>& slot, Hook hook) {
    slot.store(hook ? std::make_shared<const Hook>(std::move(hook)) : nullptr);
}

// Tested before posting so nothing queues up without a listener, and again on the main thread since
// the hook may have been removed meanwhile.
template <typename Hook, typename... Args>
void Post(const std::atomic<std::shared_ptr<const Hook>>& slot, Args... args) {
    if (!slot.load()) return;
    platform::MainQueue::Instance().Post([&slot, ... args = std::move(args)] {
        if (const std::shared_ptr<const Hook> hook = slot.load()) (*hook)(args...);
    });
}

}  // namespace

void SetVpsStatusCallback(VpsStatusHook hook) { Install(g_vpsStatusCallback, std::move(hook)); }

void SetSessionsChangedCallback(SessionsChangedHook hook) { Install(g_sessionsChangedCallback, std::move(hook)); }

void PostVpsStatus(bool online) { Post(g_vpsStatusCallback, online); }

void PostSessionsChanged() { Post(g_sessionsChangedCallback); }

}  // namespace vorlyn
