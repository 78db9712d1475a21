#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/connect/connect_phase.h"

namespace vorlyn {

// Hooks the user interface installs; worker threads reach them only through the main queue.
using ConnectPhaseHook = std::function<void(ConnectPhase phase, const std::string& text)>;
using StatusHook = std::function<void(const std::string& text, bool failure)>;
// Asks the person whether to trust `key` (128 hex digits) for host `id` from now on.
using HostKeyQuestionHook = std::function<void(std::uint32_t id, const std::string& key)>;

// The installed hooks, or empty. Install them with the setters below; readers load them without a lock.
extern std::atomic<std::shared_ptr<const ConnectPhaseHook>> g_connectPhaseCallback;
extern std::atomic<std::shared_ptr<const StatusHook>> g_statusCallback;
extern std::atomic<std::shared_ptr<const HostKeyQuestionHook>> g_hostKeyQuestionCallback;

// An empty function removes the hook. Blocks already posted see the hook current when they run.
void SetConnectPhaseCallback(ConnectPhaseHook hook);
void SetStatusCallback(StatusHook hook);
void SetHostKeyQuestionCallback(HostKeyQuestionHook hook);

// The connect card's phase. Posts to the main queue when the hook is installed; returns at once.
void PostConnectPhase(ConnectPhase phase, const std::string& text);
// The dashboard's status line; same rules.
void PostStatus(const std::string& text, bool failure);
// The question whether to trust a host's new key; same rules.
void PostHostKeyQuestion(std::uint32_t id, const std::string& key);

}  // namespace vorlyn
