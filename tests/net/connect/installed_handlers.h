#pragma once

// The connect road's hand-overs as the application installs them at launch: relay legs to the host
// session, verified routes to the viewer. Removed again when the test ends.

#include "host/session/connection_handler.h"
#include "net/connect/route_handoff.h"
#include "viewer/session_start.h"

namespace vorlyn::test {

class InstalledHandlers {
public:
    InstalledHandlers() {
        InstallHostConnectionHandler();
        InstallViewerRouteSink();
    }
    ~InstalledHandlers() {
        SetHostConnectionHandler(nullptr);
        SetViewerRouteSink(nullptr);
    }
    InstalledHandlers(const InstalledHandlers&) = delete;
    InstalledHandlers& operator=(const InstalledHandlers&) = delete;
};

}  // namespace vorlyn::test
