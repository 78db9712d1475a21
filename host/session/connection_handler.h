#pragma once

namespace vorlyn {

// Installs RunHostViewerConnection as the connect road's host connection handler, which serves the
// host's relay legs; the application calls it once at start-up.
void InstallHostConnectionHandler();

}  // namespace vorlyn
