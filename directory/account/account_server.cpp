#include "directory/account/account_server.h"

#include <sys/stat.h>

#include <string_view>

#include "platform/atomic_file.h"
#include "platform/mutex.h"
#include "platform/paths.h"

namespace vorlyn::account {

namespace {

vorlyn::Mutex g_overrideMutex;
std::optional<AccountServer> g_override VORLYN_GUARDED_BY(g_overrideMutex);

std::expected<AccountServer, std::string> FromFile(const std::filesystem::path& path) {
    const platform::FileContents file = platform::ReadFileBounded(path, kMaxAccountServerConfigBytes, true);
    switch (file.status) {
        case platform::FileReadStatus::Ok:
            break;
        case platform::FileReadStatus::Missing:
            return std::unexpected("there is no such file");
        case platform::FileReadStatus::TooLarge:
            return std::unexpected("it is longer than " + std::to_string(kMaxAccountServerConfigBytes) + " bytes");
        case platform::FileReadStatus::Refused:
            return std::unexpected("it is not a regular file");
        case platform::FileReadStatus::Failed:
            return std::unexpected("it cannot be read");
    }
    if (file.owner != 0) return std::unexpected("it is not owned by root");
    if ((file.mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected("group or others may write it");
    const std::string_view text(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    auto server = ParseAccountServerConfig(text);
    if (!server) return std::unexpected(server.error().message);
    return *server;
}

}  // namespace

std::filesystem::path AccountServerConfigPath() {
    return platform::MachineFolderPath(platform::MachineFolder::Configuration) / "account-server.conf";
}

std::expected<AccountServer, std::string> ConfiguredAccountServer() {
    {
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
