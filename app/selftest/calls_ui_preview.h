#pragma once

#include <string>

namespace vorlyn {

// The offscreen calls UI self-test writing its pictures and log into `folder`: the main window's panes, tab strip
// and calls are driven through fixed states, each pictured, with the layout rules and the call registry's
// admission, consent and promotion rules checked along the way. 0 when every check passed, 1 at the first failed
// check (its text on standard error), 2 when the folder cannot be created (then nothing is written). Main thread;
// the application's launch never runs and the window is never shown.
int RunCallsUiPreview(const std::string& folder);

}  // namespace vorlyn
