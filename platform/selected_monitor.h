#pragma once

// The display the user chose for capture, as a position in the display list (main display first); negative
// means the main display. Whoever shares one display clamps it to the list it has.

#include <atomic>

namespace vorlyn {

inline std::atomic<int> g_selectedMonitor{0};

}  // namespace vorlyn
