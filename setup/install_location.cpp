#include "setup/install_location.h"

namespace vorlyn::installer {

bool RepointInstallIfMoved() { return false; }

bool MigrateLegacyBundleName() { return false; }

}  // namespace vorlyn::installer
