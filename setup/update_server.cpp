#include "setup/update_server.h"

#include <filesystem>

#include "platform/deployment_file.h"
#include "platform/mutex.h"
#include "platform/paths.h"

namespace vorlyn::updates {

namespace {

vorlyn::Mutex g_overrideMutex;
std::optional<UpdateServer> g_override VORLYN_GUARDED_BY(g_overrideMutex);

}  // namespace

std::expected<UpdateServer, std::string> ConfiguredUpdateServer() {
    {
        const vorlyn::MutexLock lock(g_overrideMutex);
        if (g_override) return *g_override;
    }
    const std::filesystem::path path =
        platform::MachineFolderPath(platform::MachineFolder::Configuration) / "update-server.conf";
    const auto text = platform::ReadDeploymentFile(path, kMaxUpdateServerConfigBytes);
    if (!text) return std::unexpected(text.error());
    return ParseUpdateServerConfig(*text);
}

void OverrideUpdateServer(std::optional<UpdateServer> server) {
    const vorlyn::MutexLock lock(g_overrideMutex);
    g_override = std::move(server);
}

}  // namespace vorlyn::updates
