#pragma once

namespace vorlyn::installer {

// True when the application was moved, or carries a legacy name, and a relaunch of the right copy was
// arranged, so the caller must end. This build is run from where it was built or installed and never
// relaunches itself: both answer false.
bool RepointInstallIfMoved();
bool MigrateLegacyBundleName();

}  // namespace vorlyn::installer
