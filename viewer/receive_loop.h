#pragma once

#include <memory>
#include <string>

#include "net/viewer_handshake.h"
#include "viewer/viewer_session.h"

namespace vorlyn {

// Thread body for one verified route: takes over the socket and the secure channel, sends the
// viewer's identity and password records, reads the host's verdict and, when accepted, keeps the
// session in the viewer sessions registry until either side ends it. Closes the socket at the end.
void RunMacViewerReceiveLoop(std::shared_ptr<ViewerSession> session, std::string label,
                             MacViewerHandshake handshake);

}  // namespace vorlyn
