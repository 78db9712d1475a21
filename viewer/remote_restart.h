#pragma once

// The viewer's side of a remote restart: the host's answers to a restart request. The restart
// dialog, the one-time credential store and the wait for the restarted computer are not built
// yet; the answers are logged and handed to an installable hook, from which they grow.

#include <cstdint>
#include <functional>

namespace vorlyn {

// Safe Mode needs a wired network on the remote computer.
inline constexpr std::uint32_t kRestartErrorSafeModeNeedsCable = 0xC0DE0001;

struct RestartAnswer {
    std::uint64_t session = 0;
    bool scheduled = false;  // otherwise failed with `error`
    std::uint32_t error = 0;
};
using RestartAnswerHook = std::function<void(const RestartAnswer&)>;

// Installs the hook (an empty function removes it); main thread.
void SetRestartAnswerHook(RestartAnswerHook hook);

// The host confirmed the restart of the session's computer; main thread.
void OnRestartScheduled(std::uint64_t session);
// The host could not restart; main thread.
void OnRestartFailed(std::uint64_t session, std::uint32_t error);

// Forgets the one-time restart credential once a host has read it (it works once).
void ForgetRestartPassword();

}  // namespace vorlyn
