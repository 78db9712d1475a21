#include "net/connect/signaling_hooks.h"

#include <utility>

#include "platform/main_queue_hook.h"

namespace vorlyn {

constinit std::atomic<std::shared_ptr<const VpsStatusHook>> g_vpsStatusCallback;
constinit std::atomic<std::shared_ptr<const SessionsChangedHook>> g_sessionsChangedCallback;

void SetVpsStatusCallback(VpsStatusHook hook) { platform::InstallHook(g_vpsStatusCallback, std::move(hook)); }

void SetSessionsChangedCallback(SessionsChangedHook hook) {
    platform::InstallHook(g_sessionsChangedCallback, std::move(hook));
}

void PostVpsStatus(bool online) { platform::PostToHook(g_vpsStatusCallback, online); }

void PostSessionsChanged() { platform::PostToHook(g_sessionsChangedCallback); }

}  // namespace vorlyn
