#pragma once

namespace vorlyn::app {

// SIGTERM and SIGINT ask the process to end as a quit from the user interface would; the request is
// noted by the signal handler and picked up on the main thread.
void InstallStopSignalHandlers();
bool StopRequested();

}  // namespace vorlyn::app
