#pragma once

namespace vorlyn::app {

// Asks the remote-restart question as an application-modal warning alert (Cancel the default and Escape
// answer). Main thread, once the user interface runs.
void InstallRestartDialog();

}  // namespace vorlyn::app
