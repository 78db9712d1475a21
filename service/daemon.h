#pragma once

namespace vorlyn::service {

// The service proper, for root with "--serve": opens the machine store, listens on the control socket
// and serves it until SIGTERM or SIGINT. Returns the exit code: 0 after a stop, 74 when the store, the
// socket folder or the socket cannot be used or accept fails for good.
int RunService();

}  // namespace vorlyn::service
