#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "net/mac_socket.h"

namespace vorlyn {

// Where the probe is sent and how long it waits; the defaults are the production ones.
struct LanProbeOptions {
    std::uint16_t port = kLanDiscoveryPort;
    std::string broadcastAddress = "255.255.255.255";
    // Also send to the /24 broadcast of g_my_lan_ip (read without a lock).
    bool includeSubnetBroadcast = true;
    std::chrono::milliseconds replyWait{200};
};

// The /24 broadcast of a dotted address: everything before its last "." followed by ".255";
// nothing when the text holds no ".".
std::optional<std::string> SubnetBroadcastOf(const std::string& address);

// Asks the local network which host carries the nine-digit device ID: "DISCOVER:" + ID to each
// broadcast address, then one datagram is read. Only that first datagram counts, and only when it
// is exactly "OFFER:" + ID; its source address is the answer. Nothing on a silent network, on any
// other first reply, on an error, or when `nineDigits` is not nine ASCII digits.
std::optional<std::string> FindDeviceOnLan(const std::string& nineDigits, const LanProbeOptions& options = {});

}  // namespace vorlyn
