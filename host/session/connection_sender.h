#pragma once

// Writes whole records on one host connection for whoever holds a copy, also from other threads (the call
// registry's relays, support chat, the file server, an elevation prompt) that may outlive the connection: once
// closed, every send is refused without touching the connection.

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "host/session/connection_state.h"

namespace vorlyn {

class ConnectionSender {
public:
    explicit ConnectionSender(HostConnectionState& connection) : connection_(&connection) {}
    ConnectionSender(const ConnectionSender&) = delete;
    ConnectionSender& operator=(const ConnectionSender&) = delete;

    // One whole record under the connection's send mutex, with the refusals of SendAllBytes; false when nothing or
    // not everything was written, or after Close.
    bool Send(const std::uint8_t* bytes, std::size_t length);
    // Waits for a send under way; later sends are refused.
    void Close();

private:
    std::mutex mutex_;
    HostConnectionState* connection_;  // null once closed
};

}  // namespace vorlyn
