#pragma once

#include <functional>

namespace vorlyn {

// Runs the work on a detached thread of its own; false, with nothing run, when no thread could be
// started. The work must keep alive whatever it uses.
bool StartDetached(std::function<void()> work);

}  // namespace vorlyn
