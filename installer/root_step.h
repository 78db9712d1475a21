#pragma once

// The installer's privileged half: `guided-installer --root-step <folder>` started through pkexec. It trusts
// nothing the user could change: it copies the signed manifest and the package into a folder only root may
// enter, checks the copies, installs the copied package and checks the installed files. Its exit code is all
// the unprivileged side learns.

#include <filesystem>

namespace vorlyn::installer {

enum RootStepExit : int {
    kRootStepInstalled = 0,      // installed and every listed file as shipped
    kRootStepUsage = 64,         // no absolute folder given
    kRootStepRefused = 65,       // manifest, signature, package or architecture refused; nothing installed
    kRootStepInstallFailed = 66, // apt-get or dpkg failed
    kRootStepNotAsShipped = 67,  // installed, but a listed file differs from the manifest
    kRootStepFailed = 70,        // no private folder, or a tool could not be started
    kRootStepNotRoot = 77,
};

RootStepExit RunRootStep(const std::filesystem::path& folder);

}  // namespace vorlyn::installer
