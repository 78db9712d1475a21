#pragma once

#include <string>

namespace vorlyn {

// The offscreen calls UI self-test writing into `folder`: 0 when every check passed, 1 at the first
// failed check, 2 when the folder cannot be created. The calls views it checks are not built yet, so
// after creating the folder it reports that on standard error and returns 1.
int RunCallsUiPreview(const std::string& folder);

}  // namespace vorlyn
