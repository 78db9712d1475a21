#pragma once

// Remote restart: the question to the user, the request with its fresh one-time credential, the host's answers
// and the wait for the restarted PC (the recovery's restart mode). Main thread, except ForgetRestartPassword.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorlyn {

// Safe Mode needs a wired network on the remote computer.
inline constexpr std::uint32_t kRestartErrorSafeModeNeedsCable = 0xC0DE0001;

enum class RestartChoice { kCancel, kRestart, kRestartSafeMode };

// The modal warning: the buttons in order ("Cancel" the default, "Restart" destructive, "Restart in Safe Mode"
// only when the host offers it).
struct RestartQuestion {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;
};
using RestartDialog = std::function<RestartChoice(const RestartQuestion&)>;
// The window's layer installs the dialog; without one, nothing is asked and nothing restarts.
void SetRestartDialog(RestartDialog dialog);

// Asks the user and, when they agree, asks the session's host to restart (only where the host offered it).
void RequestRemoteRestart(std::uint64_t session);
// The host confirmed the restart of the session's computer.
void OnRestartScheduled(std::uint64_t session);
// The host could not restart.
void OnRestartFailed(std::uint64_t session, std::uint32_t error);

// Forgets the one-time restart credential once a host has read it (it works once). Any thread.
void ForgetRestartPassword();

}  // namespace vorlyn
