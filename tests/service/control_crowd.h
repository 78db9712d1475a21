#pragma once

// The control client's crowding modes, for the tests that check one user cannot take the service's
// connections from everyone else. Both run until the process is killed.

namespace vorlyn::test {

// Opens `count` connections to the service's socket, sends each the first byte of a frame header and keeps
// them open. Prints "held N" once all are connected and "closed K" each time the service has closed K of them.
int HoldConnections(int count);

// Connects and closes at once, again and again. Prints "flooding 100" after the first hundred connections.
int FloodConnections();

}  // namespace vorlyn::test
