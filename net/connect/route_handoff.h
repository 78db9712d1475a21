#pragma once

// Where the connect road hands over what it found. The host side installs the handler that serves
// a connection it accepted through the relay; the viewer side installs the sink that turns a
// verified route into its session. Install them at start-up, before any route can arrive; they are
// published atomically, so a later change is safe and reaches the routes that come after it. A
// route that finds nothing installed is closed and logged.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "directory/connection_history.h"
#include "net/connect/dial_intent.h"
#include "net/host_listener.h"
#include "net/viewer_handshake.h"

namespace vorlyn {

// What a verified route carries into its session: the dial intent it took, and the route itself.
struct VerifiedViewerRoute : DialFlags {
    // The connected socket. The caller owns it until the sink returns true; from then on the
    // session does (and closes it when it ends).
    int socket = -1;
    std::string label;  // the address or relay label shown for the session
    ConnectionHistory::Outcome outcome = ConnectionHistory::kDirect;
    MacViewerHandshake handshake;  // verified
    std::uint64_t sessionId = 0;
};

// Starts the session of a verified route. True when it runs (its receive loop owns the socket from
// then on); false leaves the socket with the caller, which closes it.
using ViewerRouteSink = std::function<bool(VerifiedViewerRoute route)>;

// An empty function removes what was installed.
void SetHostConnectionHandler(HostConnectionRunner handler);
void SetViewerRouteSink(ViewerRouteSink sink);

// The installed handler or sink; nullopt when none is.
std::optional<HostConnectionRunner> InstalledHostConnectionHandler();
std::optional<ViewerRouteSink> InstalledViewerRouteSink();

}  // namespace vorlyn
