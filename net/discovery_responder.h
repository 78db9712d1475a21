#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/mac_socket.h"

namespace vorlyn {

// Where the responder listens; the defaults are the production ones, tests pick loopback ports.
struct DiscoveryResponderOptions {
    std::string bindAddress = "0.0.0.0";
    std::uint16_t port = kLanDiscoveryPort;
};

// The answer to one discovery datagram: "OFFER:" + `myId` when the datagram, read as a C string (a
// NUL ends it), is exactly "DISCOVER:" + `myId`; nothing for any other datagram.
std::optional<std::string> DiscoveryAnswer(std::string_view datagram, const std::string& myId);

// Creates and binds the responder's UDP socket (broadcasts accepted) and logs that it is active.
// -1 when that fails (a bind failure is logged).
int OpenDiscoveryResponderSocket(const DiscoveryResponderOptions& options);

// Answers discovery datagrams that name g_my_device_id_str, back to their source, until g_appRunning
// is found clear (checked at least every 200 ms); then closes `fd`.
void ServeDiscoveryRequests(int fd);

// Thread body: open, then serve. Returns at once when the socket cannot be opened; the other routes
// keep working without it.
void RunHostDiscoveryResponder(const DiscoveryResponderOptions& options = {});

}  // namespace vorlyn
