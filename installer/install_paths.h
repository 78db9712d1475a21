#pragma once

// Where the package installs and which program the installer hands over to. Fixed in a product build; tests
// point them at a temporary dpkg root and a stand-in application.

#include <filesystem>

namespace vorlyn::installer {

// "/" in the product: the package is installed with apt-get (dpkg when apt-get is missing). Any other root is
// installed into with dpkg --root.
std::filesystem::path InstallRoot();

// The installed application started for the hand-over.
std::filesystem::path ApplicationPath();

#ifdef VORLYN_INSTALLER_TESTING
void SetInstallRootForTesting(std::filesystem::path root);
void SetApplicationForTesting(std::filesystem::path application);
#endif

}  // namespace vorlyn::installer
