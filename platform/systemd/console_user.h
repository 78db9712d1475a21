#pragma once

// Who sits at the machine's console, from logind on the system bus.

#include <sys/types.h>

namespace vorlyn::platform {

// The uid of the user whose session of class "user" is the active one on "seat0"; 0 when nobody is
// (no seat, no active session, a greeter, logind not reachable).
uid_t ConsoleUser();

}  // namespace vorlyn::platform
