#pragma once

#include <atomic>

namespace vorlyn {

// True once the offscreen calls UI self-test ("--calls-ui-preview") runs in this process; never cleared. While it
// is set the window does nothing that reaches outside the process: the Company pane is not activated, the
// screen-capture notice is not shown, and an answered call starts no devices and does not raise the window.
extern std::atomic<bool> g_callsPreview;

}  // namespace vorlyn
