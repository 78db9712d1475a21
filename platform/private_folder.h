#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>

namespace vorlyn::platform {

// A descriptor of `folder` (created 0700 when missing) when it is a real folder of this user that
// nobody else may enter; -1 otherwise. The caller closes it.
int OpenPrivateFolder(const std::filesystem::path& folder);

// A descriptor of the user's application-data folder (UserFolder::AppSupport), created 0700 when missing. Secrets
// and the user's stores live in it, so a folder of this user that others may enter (an earlier version made it so)
// is closed to them first. -1 when the user has none or it is not this user's. The caller closes it.
int OpenAppSupportFolder();

// Replaces `target` like WriteFileAtomically. A file of the user's application-support folder has
// its temporary kept in the private secrets folder inside it (UserFolder::Secrets) until the
// rename, so that a write cut short leaves its bytes only where nobody else may look and where the
// start-up clean-up wipes them. Elsewhere, or when that folder cannot be used or lies on another
// file system, the temporary is made beside the target.
bool WriteSecretFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> data, mode_t mode);

}  // namespace vorlyn::platform
