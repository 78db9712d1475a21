#pragma once

// The per-user socket through which a second copy hands its start over to the primary copy: one line,
// "activate" or "open <url>", answered "ok\n".

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorlyn::lifecycle {

inline constexpr std::size_t kMaxInstanceMessageBytes = 1024;  // the newline included
inline constexpr std::size_t kMaxInstanceConnections = 4;
inline constexpr std::chrono::milliseconds kInstanceExchangeLimit{1000};

struct InstanceMessage {
    enum class Kind { Activate, Open };
    Kind kind = Kind::Activate;
    std::string url;  // for Open: not empty, printable ASCII without spaces

    bool operator==(const InstanceMessage&) const = default;
};

// One received line: the bytes up to and including the first newline, at most kMaxInstanceMessageBytes.
// nullopt for anything that is not exactly one of the two messages.
std::optional<InstanceMessage> ParseInstanceMessage(std::string_view line);
std::string FormatInstanceMessage(const InstanceMessage& message);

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
