#pragma once

// The user's start-at-login choice and whether the administrator manages it.

namespace vorlyn::macstartup {

// User-defaults keys.
inline constexpr const char* kStartAtLoginKey = "StartAtLogin";
inline constexpr const char* kUpdatesManagedByItKey = "UpdatesManagedByIT";

// True when the administrator forces "StartAtLogin", otherwise the user default "UpdatesManagedByIT".
bool StartupManaged();
// The autostart entry is there but the desktop's startup settings turned it off.
bool StartupNeedsApproval();
// Stores the choice and marks the first-use decision as taken, unless start at login is managed.
void RecordStartupChoice(bool enabled);

}  // namespace vorlyn::macstartup
