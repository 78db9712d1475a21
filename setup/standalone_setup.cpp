/*
 * Answers setup requests without opening a window, and reads the pending flag from the
 * preferences.
 */
#include "setup/standalone_setup.h"

#include <cstdio>

#include "foundation/logger.h"
#include "platform/preferences.h"

namespace vorlyn::macsetup {

int RunStandalone(bool onlyIfNeeded, bool installation, const std::optional<std::string>& acceptedTerms) {
    (void)installation;
    (void)acceptedTerms;
    // This comes before the message, so an only-if-needed start succeeds silently.
    if (onlyIfNeeded) return 0;
    std::fputs("Setup is not available in this build.\n", stderr);
    return kSetupUnavailable;
}

void Show() { common::Logger::GetCoreLogger()->info("[SETUP] The setup window is not available in this build."); }

// A flag that was never stored counts as false.
bool InstallationPending() { return platform::Preferences::Standard().GetBool("GuidedInstallationPending").value_or(false); }

}  // namespace vorlyn::macsetup
