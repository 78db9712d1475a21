#pragma once

// The service manager's readiness protocol.

namespace vorlyn::platform {

// Tells the service manager the service is ready to serve ("READY=1"); nothing without one.
void NotifyServiceReady();
// Tells the service manager the service is stopping ("STOPPING=1").
void NotifyServiceStopping();

}  // namespace vorlyn::platform
