/*
 * Holds the user's application-data folder open through a descriptor, and renames the device file
 * relative to a folder descriptor so that both names stay in that one folder.
 */
#include "directory/devices_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"
#include "platform/private_folder.h"

namespace vorlyn {

namespace {

constexpr int kMaxNameAttempts = 100;

}  // namespace

std::optional<std::filesystem::path> DevicesFolderPath() {
    return platform::UserFolderPath(platform::UserFolder::AppSupport);
}

DevicesFolder::DevicesFolder() : fd_(platform::OpenAppSupportFolder()) {}

DevicesFolder::~DevicesFolder() {
    if (fd_ >= 0) ::close(fd_);
}

MoveAsideResult MoveDevicesFileAside(int folderFd, std::uint64_t unixSeconds, std::string& movedTo) {
    const std::string from(kDevicesFileName);
    const std::string base = from + ".unreadable-" + std::to_string(unixSeconds);
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        // For second 50 the names tried are "devices.dat.unreadable-50", then the same with ".1",
        // and so on up to ".99".
        movedTo = attempt == 0 ? base : base + "." + std::to_string(attempt);
        // The kernel itself refuses a taken name with EEXIST, so there is no gap between a check
        // and the rename.
        if (::renameat2(folderFd, from.c_str(), folderFd, movedTo.c_str(), RENAME_NOREPLACE) == 0) {
            return MoveAsideResult::Moved;
        }
        if (errno == ENOENT) return MoveAsideResult::NoFile;
        if (errno != EEXIST) return MoveAsideResult::Failed;
    }
    return MoveAsideResult::Failed;
}

}  // namespace vorlyn
