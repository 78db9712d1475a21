#include "viewer/canvas/session_tab_host.h"

namespace vorlyn::viewer {
namespace {
// Touched on the main thread only.
SessionTabHost* g_host = nullptr;
}  // namespace

void SetSessionTabHost(SessionTabHost* host) { g_host = host; }

SessionTabHost* InstalledSessionTabHost() { return g_host; }

}  // namespace vorlyn::viewer
