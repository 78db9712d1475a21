#pragma once

// The wait for a host's verdict while someone at the host may still accept: the password prompt
// runs on a thread of its own, so the user can type the host's password meanwhile, and every
// refusal that announces another verdict asks again. Only the receive loop reads the socket.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "net/opening_records.h"
#include "platform/mutex.h"

namespace vorlyn {

struct PasswordWaitResult {
    std::optional<AuthVerdict> verdict;  // empty when the host closed or sent something else
    bool cancelled = false;              // the user closed the prompt
    // The password typed in the prompt when the accepting verdict answered it; empty otherwise.
    std::string acceptedPassword;
};

// Writes one password record on the session's socket; false when it could not.
using PasswordRecordSender = std::function<bool(const std::string& password)>;

// A dismiss token for one prompt: a process-wide counter with bit 62 set.
std::uint64_t NextPromptDismissToken();

// Runs the prompt thread and reads verdicts from `fd` until one decides. `shutdown` ends the
// pending read when the user cancels (it must shut the socket down both ways). The prompt starts
// with `initial` pre-filled.
PasswordWaitResult WaitWithPasswordPrompt(int fd, const PasswordRecordSender& send,
                                          const std::function<void()>& shutdown, const std::string& initial);

}  // namespace vorlyn
