#pragma once

namespace vorlyn::macstartup {

// Shows the first-use terms window when needed; false when the user quits. No terms window is built
// yet, so nothing is asked and the application goes on.
bool PrepareFirstUse();

}  // namespace vorlyn::macstartup
