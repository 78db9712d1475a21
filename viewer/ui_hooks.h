#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace vorlyn {

// Hooks the user interface installs; worker threads reach them only through the main queue.
using ConnectPhaseHook = std::function<void(int phase, const std::string& text)>;
using StatusHook = std::function<void(const std::string& text, bool failure)>;

// The installed hooks, or empty. Install them with the setters below; readers load them without a lock.
extern std::atomic<std::shared_ptr<const ConnectPhaseHook>> g_connectPhaseCallback;
extern std::atomic<std::shared_ptr<const StatusHook>> g_statusCallback;

// An empty function removes the hook. Blocks already posted see the hook current when they run.
void SetConnectPhaseCallback(ConnectPhaseHook hook);
void SetStatusCallback(StatusHook hook);

// Connect-card phases: 1 searching the LAN, 2 connecting or trying the next route, 3 verifying
// the route, 4 signing in (with a progress text), 5 connected, 6 failed. Posts to the main queue
// when the hook is installed; returns at once.
void PostConnectPhase(int phase, const std::string& text);
// The dashboard's status line; same rules.
void PostStatus(const std::string& text, bool failure);

}  // namespace vorlyn
