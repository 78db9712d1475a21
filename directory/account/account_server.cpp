/*
 * Picks the account server for a call. An override held in memory under its own mutex goes first;
 * without one the configuration file is read and parsed afresh, so an edited file counts from the
 * next call.
 */
#include "directory/account/account_server.h"

#include <string_view>

#include "platform/deployment_file.h"
#include "platform/mutex.h"
#include "platform/paths.h"

namespace vorlyn::account {

namespace {

vorlyn::Mutex g_overrideMutex;
std::optional<AccountServer> g_override VORLYN_GUARDED_BY(g_overrideMutex);

std::expected<AccountServer, std::string> FromFile(const std::filesystem::path& path) {
    const auto text = platform::ReadDeploymentFile(path, kMaxAccountServerConfigBytes);
    // Reading and parsing fail with different error types; both are reduced to plain text here,
    // which RequestImpl's helper logs.
    if (!text) return std::unexpected(text.error());
    auto server = ParseAccountServerConfig(*text);
    if (!server) return std::unexpected(server.error().message);
    return *server;
}

}  // namespace

std::filesystem::path AccountServerConfigPath() {
    return platform::MachineFolderPath(platform::MachineFolder::Configuration) / "account-server.conf";
}

std::expected<AccountServer, std::string> ConfiguredAccountServer() {
    {
        // The inner block releases the lock before the file is read, so slow storage does not hold
        // up OverrideAccountServer. The caller gets a copy.
        const vorlyn::MutexLock lock(g_overrideMutex);
        if (g_override) return *g_override;
    }
    return FromFile(AccountServerConfigPath());
}

void OverrideAccountServer(std::optional<AccountServer> server) {
    const vorlyn::MutexLock lock(g_overrideMutex);
    g_override = std::move(server);
}

}  // namespace vorlyn::account
