#include "platform/stale_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace vorlyn::platform {

namespace {

// Far beyond any file the product writes atomically; a larger one is not ours and is only unlinked.
constexpr off_t kMaxWipeBytes = 4 * 1024 * 1024;

constexpr std::array kUserFolders = {UserFolder::AppSupport, UserFolder::Preferences, UserFolder::Secrets};

bool WriterIsGone(pid_t pid) {
    if (pid == ::getpid()) return false;
    // EPERM: the process lives under another user.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Zeros over the file's bytes, flushed, so that the unlink leaves nothing to recover from the blocks.
void Wipe(int fd, off_t size) {
    static constexpr std::array<std::uint8_t, 4096> kZeros{};
    off_t offset = 0;
    while (offset < size) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(size - offset, kZeros.size()));
        const ssize_t n = ::pwrite(fd, kZeros.data(), chunk, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        offset += n;
    }
    ::fsync(fd);
}

// Takes the temporary under a name of this process first: should its writer live after all (in another pid
// namespace), either its rename or this one fails, and wiped bytes never land at the target's name.
bool WipeAndRemove(int folder_fd, const char* name) {
    const std::string claimed = TemporaryNameFor("stale");
    if (::renameat(folder_fd, name, folder_fd, claimed.c_str()) != 0) return false;
    // Never through a symlink, never blocking on a FIFO planted under the name.
    const int fd = ::openat(folder_fd, claimed.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat info{};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid() &&
            info.st_size <= kMaxWipeBytes) {
            Wipe(fd, info.st_size);
        }
        ::close(fd);
    }
    return ::unlinkat(folder_fd, claimed.c_str(), 0) == 0;
}

std::vector<std::string> StaleNames(int folder_fd) {
    std::vector<std::string> names;
    const int listing_fd = ::dup(folder_fd);
    if (listing_fd < 0) return names;
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        ::close(listing_fd);
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::optional<pid_t> writer = TemporaryWriterOf(entry->d_name);
        if (writer && WriterIsGone(*writer)) names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return names;
}

}  // namespace

std::size_t RemoveStaleTemporaries(const std::filesystem::path& folder) {
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder_fd < 0) return 0;
    std::size_t removed = 0;
    for (const std::string& name : StaleNames(folder_fd)) {
        if (WipeAndRemove(folder_fd, name.c_str())) ++removed;
    }
    if (removed != 0) ::fsync(folder_fd);
    ::close(folder_fd);
    return removed;
}

void RemoveStaleUserTemporaries() {
    for (const UserFolder folder : kUserFolders) {
        if (const auto path = UserFolderPath(folder)) RemoveStaleTemporaries(*path);
    }
}

void RemoveStaleUserTemporariesOnce() {
    std::string key;
    for (const UserFolder folder : kUserFolders) {
        if (const auto path = UserFolderPath(folder)) key += path->native();
        key += '\0';
    }
    // Stores may be first used from threads that are still running at exit.
    static auto& mutex = *new std::mutex;
    static auto& cleaned = *new std::set<std::string>;
    {
        std::lock_guard lock(mutex);
        if (!cleaned.insert(key).second) return;
    }
    RemoveStaleUserTemporaries();
}

}  // namespace vorlyn::platform
