#pragma once

// A logind inhibitor lock that keeps the machine from sleeping and idling while it is held.

#include <string_view>

#include "platform/unique_fd.h"

namespace vorlyn::platform {

// Takes a "sleep:idle" block lock from logind on the system bus with `why` as its reason. The returned
// descriptor holds the lock until it is closed; -1 inside when logind refused or was not reachable.
UniqueFd InhibitSleep(std::string_view why);

}  // namespace vorlyn::platform
