#pragma once

// The per-user socket through which a later start hands itself over to the primary copy: one message line
// (setup/instance_message.h), answered "ok\n".

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "setup/instance_message.h"

namespace vorlyn::lifecycle {

inline constexpr std::size_t kMaxInstanceConnections = 4;
inline constexpr std::chrono::milliseconds kInstanceExchangeLimit{1000};

// "instance.sock" in the user's runtime folder; nullopt without one.
std::optional<std::filesystem::path> InstanceSocketPath();

// The primary's end: listens on `socketPath` (its folder made 0700, a stale socket replaced) on a thread of
// its own, accepts only peers of this process's uid, serves at most kMaxInstanceConnections at once, each
// within kInstanceExchangeLimit, and hands every message to `handler` on the main queue.
class InstanceListener {
public:
    using Handler = std::function<void(const InstanceMessage&)>;

    // Null when the socket cannot be made.
    static std::unique_ptr<InstanceListener> Start(const std::filesystem::path& socketPath, Handler handler);
    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

private:
    struct State;
    explicit InstanceListener(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The second copy's end: sends `message` and waits for "ok\n", all within kInstanceExchangeLimit.
bool SendInstanceMessage(const std::filesystem::path& socketPath, const InstanceMessage& message);

}  // namespace vorlyn::lifecycle
