#pragma once

// A viewer's request for administrator rights, asked of the person at this machine on a thread of its own: the
// prompt waits up to a minute for an answer while the connection's receiver goes on reading, so the link's
// inactivity watchdog never cuts a viewer whose request is being answered. While any prompt is open,
// g_elevationConsentActive is set and remote input and actions are dropped. An acceptance changes nothing further
// on this platform; a refusal is logged and told to the viewer with "NOTC" code 6.

#include <atomic>
#include <memory>
#include <string>

#include "host/session/connection_sender.h"

namespace vorlyn {

class ElevationConsent {
public:
    ElevationConsent(std::string label, std::shared_ptr<ConnectionSender> sender)
        : label_(std::move(label)), sender_(std::move(sender)) {}

    // Shows the prompt and returns at once; false, with nothing shown, while this connection's prompt is still open
    // or no thread could be started for it.
    bool Ask();
    bool Open() const { return open_->load(); }

private:
    const std::string label_;
    const std::shared_ptr<ConnectionSender> sender_;
    const std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vorlyn
