#pragma once

// Hooks of the dashboard that the signaling client reaches through the main queue: the online flag and
// the "sessions changed" notice (the connection history got a row).

#include <atomic>
#include <functional>
#include <memory>

namespace vorlyn {

using VpsStatusHook = std::function<void(bool online)>;
using SessionsChangedHook = std::function<void()>;

extern std::atomic<std::shared_ptr<const VpsStatusHook>> g_vpsStatusCallback;
extern std::atomic<std::shared_ptr<const SessionsChangedHook>> g_sessionsChangedCallback;

// An empty function removes the hook. Blocks already posted see the hook current when they run.
void SetVpsStatusCallback(VpsStatusHook hook);
void SetSessionsChangedCallback(SessionsChangedHook hook);

// Post to the main queue when the hook is installed; return at once.
void PostVpsStatus(bool online);
void PostSessionsChanged();

}  // namespace vorlyn
