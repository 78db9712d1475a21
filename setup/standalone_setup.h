#pragma once

// The standalone setup window and the guided-installation marker. The setup assistant is not built
// yet: the window answers as on a machine where nothing can be installed.

#include <optional>
#include <string>

namespace vorlyn::macsetup {

// The exit code of a setup that cannot run here.
inline constexpr int kSetupUnavailable = 69;

// Runs the standalone setup window and returns the process exit code: 0 for `onlyIfNeeded` (nothing
// needs setting up), otherwise it says on standard error that setup is not available and returns
// kSetupUnavailable.
int RunStandalone(bool onlyIfNeeded, bool installation, const std::optional<std::string>& acceptedTerms);

// Brings the setup window to the front. Not built yet: it only logs that the window is not available.
void Show();

// The user-defaults flag "GuidedInstallationPending".
bool InstallationPending();

}  // namespace vorlyn::macsetup
