#pragma once

// Which rendezvous server this installation uses, decided once at start-up from, in order: the deployment's
// file (root's, see rendezvous_config_format.h for its lines), the user's setting, and otherwise none. A
// source that cannot be used is skipped with a log line saying why.

#include <filesystem>
#include <string_view>

#include "net/connect/rendezvous_request.h"

namespace vorlyn {

// The user's preference (a string): the server's numeric IPv4 address, reached on the default ports.
inline constexpr std::string_view kRendezvousServerSetting = "VyRendezvousServer";

// <machine configuration folder>/rendezvous.conf (/etc/VorlYn-Remote/rendezvous.conf).
std::filesystem::path RendezvousConfigPath();

// The server from the first usable source; an empty host when none names one. The file counts only when
// it is a regular file owned by root that neither group nor others may write.
RendezvousEndpoints ConfiguredRendezvousServer();

}  // namespace vorlyn
