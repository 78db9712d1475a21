#pragma once

#include <atomic>

namespace vorlyn {

// The process run flag: true from start-up until termination begins, then false for good. The
// application shell owns it (it clears the flag at termination); it lives here until the shell has a
// library of its own. Service loops (listener, discovery, signaling, dialling, receive loops) end when
// they find it clear.
extern std::atomic<bool> g_appRunning;

}  // namespace vorlyn
