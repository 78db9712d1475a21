#pragma once

#include <sys/types.h>

namespace vorlyn::service {

// Debian's first regular uid: below it sit system accounts and greeters.
inline constexpr uid_t kFirstUserUid = 1000;

// The console user's uid, or 0 when nobody, a greeter or a system account is at the console.
uid_t ConsoleUserUid();

}  // namespace vorlyn::service
