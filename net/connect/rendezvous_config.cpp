#include "net/connect/rendezvous_config.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "foundation/logger.h"
#include "net/connect/rendezvous_config_format.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/preferences.h"

namespace vorlyn {

namespace {

const auto& Log() { return common::Logger::GetCoreLogger(); }

// The file's endpoints, or the reason it is not used.
std::expected<RendezvousEndpoints, std::string> FromFile(const std::filesystem::path& path) {
    const platform::FileContents file = platform::ReadFileBounded(path, kMaxRendezvousConfigBytes, true);
    switch (file.status) {
        case platform::FileReadStatus::Ok:
            break;
        case platform::FileReadStatus::Missing:
            return std::unexpected("there is no such file");
        case platform::FileReadStatus::TooLarge:
            return std::unexpected("it is longer than " + std::to_string(kMaxRendezvousConfigBytes) + " bytes");
        case platform::FileReadStatus::Refused:
            return std::unexpected("it is not a regular file");
        case platform::FileReadStatus::Failed:
            return std::unexpected("it cannot be read");
    }
    if (file.owner != 0) return std::unexpected("it is not owned by root");
    if ((file.mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected("group or others may write it");
    const std::string_view text(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    auto endpoints = ParseRendezvousConfig(text);
    if (!endpoints) return std::unexpected(endpoints.error().message);
    return *endpoints;
}

std::optional<RendezvousEndpoints> FromSetting() {
    const std::optional<std::string> address = platform::Preferences::Standard().GetString(kRendezvousServerSetting);
    if (!address) return std::nullopt;
    if (!IsNumericIpv4(*address)) {
        Log()->warn("[VPS] Ignoring the setting {}: not a numeric IPv4 address.", kRendezvousServerSetting);
        return std::nullopt;
    }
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
        Log()->info("[VPS] Rendezvous server {} (signaling {}, probe {}, relay {}) from {}.", fromFile->host,
                    fromFile->signalingPort, fromFile->probePort, fromFile->relayPort, path.string());
        return *fromFile;
    }
    Log()->info("[VPS] Not using {}: {}.", path.string(), fromFile.error());
    if (const auto fromSetting = FromSetting()) {
        Log()->info("[VPS] Rendezvous server {} (default ports) from the setting {}.", fromSetting->host,
                    kRendezvousServerSetting);
        return *fromSetting;
    }
    Log()->warn("[VPS] No rendezvous server is set (neither {} nor the setting {} names one): this installation "
                "does not register and is reachable on the local network or by its address only.",
                path.string(), kRendezvousServerSetting);
    return {};
}

}  // namespace vorlyn
