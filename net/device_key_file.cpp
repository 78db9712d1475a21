#include "net/device_key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "platform/private_folder.h"
#include "platform/stale_temporaries.h"
#include "platform/crypto/secure_memory.h"

namespace vorlyn::identity::detail {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kKeyFileMode = 0600;

// Opens an existing regular file without following a symlink at its name; -1 otherwise.
// O_NONBLOCK keeps a FIFO planted under the name from blocking the open.
int OpenRegularFile(const std::filesystem::path& path, int access) {
    const int fd = ::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WriteAllAt(int fd, std::span<const std::uint8_t> data, off_t offset) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data = data.subspan(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

}  // namespace

std::optional<std::filesystem::path> GetDeviceKeyPath() {
    const auto folder = platform::UserFolderPath(platform::UserFolder::AppSupport);
    if (!folder) return std::nullopt;
    platform::RemoveStaleUserTemporariesOnce();
    // A folder that cannot be made shows up as a failed read or write of the file.
    platform::EnsureFolder(*folder, kFolderMode);
    return *folder / kKeyFileName;
}

bool ReadKeyFile(const std::filesystem::path& path, DeviceKey& key) {
    // A longer file is accepted; only its first 32 bytes are ever read.
    platform::FileContents contents = platform::ReadFileBounded(path, key.size(), false);
    const bool complete = (contents.status == platform::FileReadStatus::Ok ||
                           contents.status == platform::FileReadStatus::TooLarge) &&
                          contents.bytes.size() == key.size();
    if (complete) std::copy(contents.bytes.begin(), contents.bytes.end(), key.begin());
    platform::SecureWipe(contents.bytes);
    return complete;
}

bool WriteKeyFile(const std::filesystem::path& path, const DeviceKey& key) {
    return platform::WriteSecretFileAtomically(path, std::span<const std::uint8_t>(key), kKeyFileMode);
}

void DeleteKeyFile(const std::filesystem::path& path) {
    const int fd = OpenRegularFile(path, O_WRONLY);
    if (fd >= 0) {
        // Zeroing the inode also clears the key from any other link to the file.
        const DeviceKey zeros{};
        if (WriteAllAt(fd, zeros, 0)) ::fsync(fd);
        ::close(fd);
    }
    ::unlink(path.c_str());
}

void RestrictKeyFile(const std::filesystem::path& path) {
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0) return;
    ::fchmod(fd, kKeyFileMode);
    ::close(fd);
}

}  // namespace vorlyn::identity::detail
