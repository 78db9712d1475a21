#pragma once

// A deployment's setting file that only root may write (under /etc/VorlYn-Remote).

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace vorlyn::platform {

// The file's text when it is a regular file of at most `maxBytes` owned by root that neither group nor
// others may write; otherwise why it is not used ("there is no such file", "it is not owned by root", …).
std::expected<std::string, std::string> ReadDeploymentFile(const std::filesystem::path& path, std::size_t maxBytes);

}  // namespace vorlyn::platform
