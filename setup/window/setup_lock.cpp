/*
 * Takes the per-user lock in three stages: open the file, check the opened file, then try to lock
 * it. The first stage that fails ends the attempt with an empty descriptor, so a lock object owns
 * the file only when its outcome is Held.
 */
#include "setup/window/setup_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/logger.h"
#include "platform/paths.h"

namespace vorlyn::setupwindow {

namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// Looks at the open descriptor, not the path, so the file checked is the one that gets locked.
// Mode 0644 fails, as 0644 & 077 is 044.
bool Trusted(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1 &&
           (info.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::filesystem::path> SetupLockPath() {
    const auto folder = platform::UserFolderPath(platform::UserFolder::Runtime);
    if (!folder) return std::nullopt;
    return *folder / kSetupLockName;
}

SetupLock SetupLock::Take(const std::filesystem::path& path) {
    const auto& log = common::Logger::GetCoreLogger();
    platform::EnsureFolder(path.parent_path(), kFolderMode);
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (fd.get() < 0) {
        log->warn("[SETUP] Could not open the setup lock {} (errno {}).", path.string(), errno);
        return {platform::UniqueFd(-1), Outcome::Refused};
    }
    if (!Trusted(fd.get())) {
        log->warn("[SETUP] The setup lock {} is not a private file of this user; it is left as it is.", path.string());
        return {platform::UniqueFd(-1), Outcome::Refused};
    }
    int locked;
    do {
        locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        // errno is read before logging, which may change it. EWOULDBLOCK means the lock is held
        // through another open of the file.
        const bool elsewhere = errno == EWOULDBLOCK;
        if (!elsewhere) log->warn("[SETUP] Could not lock {} (errno {}).", path.string(), errno);
        return {platform::UniqueFd(-1), elsewhere ? Outcome::HeldElsewhere : Outcome::Refused};
    }
    return {std::move(fd), Outcome::Held};
}

}  // namespace vorlyn::setupwindow
