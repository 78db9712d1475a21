#pragma once

// Tests only: a host that tells each viewer it can restart and reconnect, as a PC host does, so that a viewer's
// restart question can be reached. Nothing restarts.

#include <memory>
#include <vector>

#include "host/session/registry/notice_channels.h"

namespace vorlyn::lanpeer {

class RestartOffer {
public:
    // Sends the offer notice, with Safe Mode available, to every connection that has not had it yet and reports
    // "restart-offered" for each. Main thread, from the main loop.
    void OfferToNewViewers();

private:
    std::vector<std::weak_ptr<NoticeChannel>> offered_;
};

}  // namespace vorlyn::lanpeer
