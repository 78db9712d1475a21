#pragma once

namespace vorlyn::macprompt {

// Installs the real consent and password presenters (the panels of this folder) and the session
// banner's window. Call once at start-up on the main thread, after the user interface has started
// (platform/ui/application.h) and not in the login-window host.
void InstallPromptUi();

}  // namespace vorlyn::macprompt
