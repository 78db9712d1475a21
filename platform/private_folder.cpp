/*
 * Opens per-user folders that must be closed to other users, and replaces secret files by way of
 * such a folder. OpenPrivateFolder does the checking; OpenAppSupportFolder adds one attempt at
 * tightening the mode, and WriteSecretFileAtomically uses the checked secrets folder to stage its
 * temporary when it can.
 */
#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace vorlyn::platform {

namespace {

constexpr mode_t kPrivateFolderMode = 0700;

// Closes its descriptor on scope exit. Copying is disabled because two owners would close the same
// number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A rename cannot cross file systems, so staging works only when both folders share a device. A
// failed fstat counts as different.
bool SameFileSystem(int a, int b) {
    struct stat first{};
    struct stat second{};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev;
}

}  // namespace

int OpenPrivateFolder(const std::filesystem::path& folder) {
    if (!EnsureFolder(folder, kPrivateFolderMode)) return -1;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info{};
    // Checked on the open descriptor, so the result holds for the very folder the caller receives.
    // Mode 0750 leaves 050 under the mask 077 and is refused.
    const bool safe = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
                      (info.st_mode & 077) == 0;
    if (!safe) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int OpenAppSupportFolder() {
    const auto folder = UserFolderPath(UserFolder::AppSupport);
    if (!folder) return -1;
    const int fd = OpenPrivateFolder(*folder);
    if (fd >= 0) return fd;
    Descriptor existing(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info{};
    if (existing.get() < 0 || ::fstat(existing.get(), &info) != 0 || info.st_uid != ::geteuid() ||
        ::fchmod(existing.get(), 0700) != 0) {
        return -1;
    }
    // Runs every check again after the mode change instead of returning `existing`, which closes
    // itself.
    return OpenPrivateFolder(*folder);
}

bool WriteSecretFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> data, mode_t mode) {
    // A bare file name has an empty parent, which open would reject; "." stands for the current
    // folder.
    const std::filesystem::path parent = target.parent_path().empty() ? "." : target.parent_path();
    Descriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return false;
    const auto app_support = UserFolderPath(UserFolder::AppSupport);
    const auto secrets = UserFolderPath(UserFolder::Secrets);
    const bool ours = app_support && secrets && parent.lexically_normal() == app_support->lexically_normal();
    Descriptor staging(ours ? OpenPrivateFolder(*secrets) : -1);
    // When staging is unavailable the target's own folder serves for both steps.
    const int staging_fd =
        staging.get() >= 0 && SameFileSystem(staging.get(), folder.get()) ? staging.get() : folder.get();
    return WriteFileAtomicallyVia(staging_fd, folder.get(), target.filename().native(), data, mode, true) ==
           AtomicWriteResult::Written;
}

}  // namespace vorlyn::platform
