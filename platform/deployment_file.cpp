#include "platform/deployment_file.h"

#include <sys/stat.h>

#include "platform/atomic_file.h"

namespace vorlyn::platform {

std::expected<std::string, std::string> ReadDeploymentFile(const std::filesystem::path& path, std::size_t maxBytes) {
    const FileContents file = ReadFileBounded(path, maxBytes, true);
    switch (file.status) {
        case FileReadStatus::Ok:
            break;
        case FileReadStatus::Missing:
            return std::unexpected("there is no such file");
        case FileReadStatus::TooLarge:
            return std::unexpected("it is longer than " + std::to_string(maxBytes) + " bytes");
        case FileReadStatus::Refused:
            return std::unexpected("it is not a regular file");
        case FileReadStatus::Failed:
            return std::unexpected("it cannot be read");
    }
    if (file.owner != 0) return std::unexpected("it is not owned by root");
    if ((file.mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected("group or others may write it");
    return std::string(file.bytes.begin(), file.bytes.end());
}

}  // namespace vorlyn::platform
