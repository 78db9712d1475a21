/*
 * Picks the rendezvous server from the deployment file or the user's preference and logs which
 * source won. The sources are not merged: once the file is accepted, the setting is not even read.
 * The choice is only returned, not stored; the copy that other threads read is the one set through
 * SetRendezvousServer.
 */
#include "net/connect/rendezvous_config.h"

#include <optional>
#include <string>

#include "foundation/logger.h"
#include "net/connect/rendezvous_config_format.h"
#include "platform/deployment_file.h"
#include "platform/paths.h"
#include "platform/preferences.h"

namespace vorlyn {

namespace {

const auto& RendezvousConfigLog() { return common::Logger::GetCoreLogger(); }

// The file's endpoints, or the reason it is not used.
std::expected<RendezvousEndpoints, std::string> FromFile(const std::filesystem::path& path) {
    // Reading and parsing can each fail, and both failures become one text, which
    // ConfiguredRendezvousServer puts into its log line.
    const auto text = platform::ReadDeploymentFile(path, kMaxRendezvousConfigBytes);
    if (!text) return std::unexpected(text.error());
    auto endpoints = ParseRendezvousConfig(*text);
    if (!endpoints) return std::unexpected(endpoints.error().message);
    return *endpoints;
}

std::optional<RendezvousEndpoints> FromSetting() {
    const std::optional<std::string> address = platform::Preferences::Standard().GetString(kRendezvousServerSetting);
    // An unset preference is an ordinary case and passes silently; only a value that is present
    // but malformed is worth a warning.
    if (!address) return std::nullopt;
    if (!IsNumericIpv4(*address)) {
        RendezvousConfigLog()->warn("[VPS] Ignoring the setting {}: not a numeric IPv4 address.",
                                    kRendezvousServerSetting);
        return std::nullopt;
    }
    // The setting carries an address alone, so the ports keep the defaults of RendezvousEndpoints.
    RendezvousEndpoints endpoints;
    endpoints.host = *address;
    return endpoints;
}

}  // namespace

std::filesystem::path RendezvousConfigPath() {
    return platform::MachineFolderPath(platform::MachineFolder::Configuration) / "rendezvous.conf";
}

RendezvousEndpoints ConfiguredRendezvousServer() {
    const std::filesystem::path path = RendezvousConfigPath();
    const auto fromFile = FromFile(path);
    if (fromFile) {
        RendezvousConfigLog()->info("[VPS] Rendezvous server {} (signaling {}, probe {}, relay {}) from {}.",
                                    fromFile->host, fromFile->signalingPort, fromFile->probePort, fromFile->relayPort,
                                    path.string());
        return *fromFile;
    }
    // A malformed file lands here just like an unreadable one, so a single bad line in it hands
    // the choice to the setting.
    RendezvousConfigLog()->info("[VPS] Not using {}: {}.", path.string(), fromFile.error());
    if (const auto fromSetting = FromSetting()) {
        RendezvousConfigLog()->info("[VPS] Rendezvous server {} (default ports) from the setting {}.",
                                    fromSetting->host, kRendezvousServerSetting);
        return *fromSetting;
    }
    RendezvousConfigLog()->warn(
        "[VPS] No rendezvous server is set (neither {} nor the setting {} names one): this installation "
        "does not register and is reachable on the local network or by its address only.",
        path.string(), kRendezvousServerSetting);
    // The empty host stands for "no server"; RequestRendezvousConnect tests for it before it waits
    // for a registration.
    return {};
}

}  // namespace vorlyn
