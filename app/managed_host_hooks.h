#pragma once

namespace vorlyn::app {

// Gives the per-user managed host what it reads from above its layer: the screen and input permissions,
// the device identity and the unattended password. Called before its command line runs.
void InstallManagedHostHooks();

}  // namespace vorlyn::app
