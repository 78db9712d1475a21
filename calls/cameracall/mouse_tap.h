#pragma once

// The host end's mouse tap: every pointer event of the desktop makes the camera card let pointer events pass
// through when an injector posted it and take them when a person did. Main thread.

namespace vorlyn::remotecamera {

// True when the tap runs (already, or started now); false where the desktop cannot tell injected events apart.
bool InstallMouseTap();
void RemoveMouseTap();

}  // namespace vorlyn::remotecamera
