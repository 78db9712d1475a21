#pragma once

// The input shape of a window of the X display named by DISPLAY: empty, so that pointer events pass through the
// window to what lies beneath it, or back to the whole window. Any thread.

#include <cstdint>

namespace vorlyn::platform {

// True when the server took the change, which is in force when this returns.
bool SetWindowInputPassThrough(std::uint64_t window, bool passThrough);

}  // namespace vorlyn::platform
