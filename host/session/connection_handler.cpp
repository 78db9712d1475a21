/*
 * Registers the host's viewer connection function as the handler for handed-over routes.
 */
#include "host/session/connection_handler.h"

#include "host/session/host_connection.h"
#include "net/connect/route_handoff.h"

namespace vorlyn {

void InstallHostConnectionHandler() { SetHostConnectionHandler(RunHostViewerConnection); }

}  // namespace vorlyn
