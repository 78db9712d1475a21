#pragma once

// Which account server the account calls go to: the deployment's file (root's, see
// account_server_format.h for its lines), read at every call, or the override a test sets.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "directory/account/account_server_format.h"

namespace vorlyn::account {

// <machine configuration folder>/account-server.conf (/etc/VorlYn-Remote/account-server.conf).
std::filesystem::path AccountServerConfigPath();

// The override when one is set, else the file's server, or why there is none. The file counts only when it
// is a regular file owned by root that neither group nor others may write.
std::expected<AccountServer, std::string> ConfiguredAccountServer();

// Replaces the deployment's file for every later call until reset with nullopt (tests).
void OverrideAccountServer(std::optional<AccountServer> server);

}  // namespace vorlyn::account
