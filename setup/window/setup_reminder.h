#pragma once

#include <cstdint>

#include "managed/control/envelope.h"

namespace vorlyn::macstartup {

inline constexpr std::int32_t kSetupReminderGoOn = 0;
inline constexpr std::int32_t kSetupReminderRunSetup = 1;
inline constexpr std::int32_t kSetupReminderQuit = 2;

// The verdict on the service's "status" reply: go on, run the setup window, or quit (exit 75). The
// members "installed", "service_running", "configured" and "terms_accepted" are read in that order
// and must be JSON bools; reading stops at the first verdict. Any failure gives kSetupReminderQuit.
std::int32_t CheckSetupReminder(const machine::Reply& reply) noexcept;

}  // namespace vorlyn::macstartup
