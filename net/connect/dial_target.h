#pragma once

#include <cstdint>
#include <string>

#include "net/lan_discovery_probe.h"
#include "net/mac_socket.h"

namespace vorlyn {

// Where dialling sends its traffic. The defaults are the production ones; tests point them at
// loopback ports and a loopback broadcast address.
struct DialOptions {
    std::uint16_t streamPort = kStreamPort;
    // The LAN search: discovery port, broadcast address, subnet broadcast of g_my_lan_ip.
    LanProbeOptions lanProbe;
};

// Replaces the process-wide dial options; dials that start afterwards use them.
void SetDialOptionsForTesting(DialOptions options);
DialOptions CurrentDialOptions();

// Turns what the user typed into a first connection attempt, on the calling (never the main)
// thread; blocks for seconds. An address ("." or ":" in it, or exactly "localhost") is dialled by
// TCP; otherwise the nine digits left after dropping every non-digit are searched on the LAN and,
// when nobody there answers, asked of the rendezvous server. Every outcome is reported through the
// activity log, the connect phase and the status line; a verified route starts the viewer session.
// Several dials may run at once: the newest one wins.
void DialTarget(const std::string& target);

}  // namespace vorlyn
