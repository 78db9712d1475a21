/*
 * Picks the folder for received files and holds it open by descriptor. Open tries the named folder
 * in Downloads first and falls back to a freshly made private one if any step of that fails. Both
 * candidates must pass OpenWritableFolder. The object owns the descriptor from then on, and moving
 * it leaves -1 behind so that it is closed once.
 */
#include "host/session/clipboard/receive_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/paths.h"

namespace vorlyn {

namespace {

constexpr mode_t kReceiveFolderMode = 0777;  // less the umask
constexpr mode_t kPrivateMode = 0700;

// The folder at `path` when it is a real folder of this user (no symbolic link) that this process may write; -1
// otherwise.
int OpenWritableFolder(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info{};
    // Creating entries in a folder takes both write and search permission. AT_EACCESS tests with
    // the effective ids, in line with the geteuid comparison.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || ::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::filesystem::path> PrivateBase() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
        const std::filesystem::path folder(runtime);
        std::error_code error;
        // An empty or relative XDG_RUNTIME_DIR fails is_absolute, and the application's data
        // folder is used in its place.
        if (folder.is_absolute() && std::filesystem::is_directory(folder, error)) return folder;
    }
    return platform::UserFolderPath(platform::UserFolder::AppSupport);
}

}  // namespace

std::optional<ReceiveFolder> ReceiveFolder::Open(const std::optional<std::filesystem::path>& downloads,
                                                 const std::optional<std::filesystem::path>& privateBase) {
    const std::optional<std::filesystem::path> userDownloads =
        downloads ? downloads : platform::UserFolderPath(platform::UserFolder::Downloads);
    if (userDownloads) {
        const std::filesystem::path folder = *userDownloads / kReceiveFolderName;
        if (platform::EnsureFolder(folder, kReceiveFolderMode)) {
            if (const int fd = OpenWritableFolder(folder); fd >= 0) return ReceiveFolder(folder, fd);
        }
    }
    const std::optional<std::filesystem::path> base = privateBase ? privateBase : PrivateBase();
    if (!base || !platform::EnsureFolder(*base, kPrivateMode)) return std::nullopt;
    // mkdtemp overwrites the six X's in place, so the string must be writable and afterwards holds
    // the real path. The new folder has mode 0700.
    std::string pattern = (*base / (std::string(kReceiveFolderName) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    const int fd = OpenWritableFolder(pattern);
    if (fd < 0) return std::nullopt;
    return ReceiveFolder(pattern, fd);
}

ReceiveFolder::ReceiveFolder(ReceiveFolder&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

ReceiveFolder::~ReceiveFolder() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace vorlyn
