#pragma once

// The installation's link to a rendezvous server, started as the application starts it: the peer
// connection manager first, then the signaling client on a thread of its own.

#include <string>

namespace vorlyn::lanpeer {

// Points the process at the server `address` (default ports), creates and initialises the peer
// connection manager and starts the signaling client. Needs the device ID loaded. Reports
// "registered" (and "unregistered") as the server acknowledges or loses the registration; those
// reports arrive through the main queue, so they show while RunMainLoop runs.
void StartRendezvousLink(const std::string& address);

// True once the server acknowledged this installation's registration and it has not been lost since.
bool RendezvousRegistered();

}  // namespace vorlyn::lanpeer
