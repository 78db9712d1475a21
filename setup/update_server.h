#pragma once

// The update and log server both the update check and the log upload talk to: the deployment's file
// "update-server.conf" in the machine's configuration folder (root's, not writable by others), key=value
// lines as the other deployment files:
//
//   origin=https://updates.example.com[:port]   the server's https origin (port 9881 when none is given)
//   ca_bundle=/etc/VorlYn-Remote/update-ca.pem   PEM file of authorities to trust instead of the system's
//   log_token=…                                   the token log uploads present (kDefaultLogToken when none)
//
// Read at every use; a test replaces it with OverrideUpdateServer.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorlyn::updates {

// The token agreed with the log server when the deployment names none.
inline constexpr std::string_view kDefaultLogToken = "vyl-upl-7c41e09b5d2a8f36";
inline constexpr std::size_t kMaxLogTokenBytes = 128;

struct UpdateServer {
    std::string origin;    // "https://host:port", the port always written out
    std::string caBundle;  // empty: the system's authorities
    std::string logToken = std::string(kDefaultLogToken);  // visible ASCII, no blank
};

inline constexpr std::size_t kMaxUpdateServerConfigBytes = 4096;
inline constexpr std::string_view kDefaultUpdatePort = "9881";

// The server the file's text names, or which line is wrong and how (without quoting the file's bytes). An
// unknown key, a key given twice, an origin that is not https://host[:port], a relative ca_bundle or a log
// token that is empty, longer than kMaxLogTokenBytes or not visible ASCII makes the whole file unusable.
std::expected<UpdateServer, std::string> ParseUpdateServerConfig(std::string_view text);

// The server, or why there is none (no file, an unsafe file, a malformed line).
std::expected<UpdateServer, std::string> ConfiguredUpdateServer();

// Whether the deployment names an update server at all: the file is there (usable or not) or a test
// replaced it. Without one the application checks for no updates.
bool UpdateServerConfigured();

// Replaces the deployment's file for every later call until reset with nullopt (tests).
void OverrideUpdateServer(std::optional<UpdateServer> server);

}  // namespace vorlyn::updates
