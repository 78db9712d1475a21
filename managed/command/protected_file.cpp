/*
 * Walks an absolute path one component at a time, opening each name relative to the folder already
 * held open, so the folder that was checked is the one used for the next step. The file is checked
 * through its own descriptor, read, and removed before its secret is accepted. ProtectedFile wipes
 * after any failure, which lets Consume return from any step without cleaning up.
 */
#include "managed/command/protected_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "managed/control/wipe.h"
#include "platform/unique_fd.h"

namespace vorlyn::machine {

namespace {

using platform::UniqueFd;

// O_NOFOLLOW guards only the last component of a path, which is why folders are opened singly.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK keeps a FIFO in the file's place from blocking the open; it is refused as not regular.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Mode 0755 passes and 0775 does not; a sticky folder such as one of mode 1777 is refused too.
bool SafeFolder(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0 &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// An empty name comes from a doubled or trailing slash; ".." would step back out of the folder
// just checked.
bool ValidComponent(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

// Reads exactly `size` bytes; false on an error or an early end.
bool ReadExactly(int fd, char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool Consume(const std::string& path, std::string& secret, std::size_t maxBytes) {
    if (::getuid() != 0 || path.empty() || path.front() != '/') return false;

    std::optional<UniqueFd> folder(std::in_place, ::open("/", kFolderFlags));
    if (folder->get() < 0 || !SafeFolder(folder->get())) return false;
    std::string_view rest = std::string_view(path).substr(1);
    std::size_t slash = rest.find('/');
    // For "/root/keys/code" the loop opens "root", then "keys", and leaves "code" as the file's
    // name.
    while (slash != std::string_view::npos) {
        const std::string name(rest.substr(0, slash));
        if (!ValidComponent(name)) return false;
        UniqueFd next(::openat(folder->get(), name.c_str(), kFolderFlags));
        if (next.get() < 0 || !SafeFolder(next.get())) return false;
        folder.emplace(std::move(next));
        rest.remove_prefix(slash + 1);
        slash = rest.find('/');
    }
    const std::string name(rest);
    if (!ValidComponent(name)) return false;

    UniqueFd file(::openat(folder->get(), name.c_str(), kFileFlags));
    if (file.get() < 0) return false;
    struct stat info {};
    // A second link would keep the secret alive after the unlink. The size is tested for at least
    // 1 before the cast, so a negative one is never converted.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0 || info.st_nlink != 1 || info.st_size < 1 ||
        static_cast<std::size_t>(info.st_size) > maxBytes + 1) {
        return false;
    }
    secret.resize(static_cast<std::size_t>(info.st_size));
    if (!ReadExactly(file.get(), secret.data(), secret.size())) return false;
    // Removal comes before the secret is judged: a file holding just a line feed is removed and
    // still refused.
    if (::unlinkat(folder->get(), name.c_str(), 0) != 0 || ::fsync(folder->get()) != 0) return false;

    if (secret.back() == '\n') secret.pop_back();
    return !secret.empty() && secret.size() <= maxBytes;
}

}  // namespace

bool ProtectedFile(const std::string& path, std::string& secret, std::size_t maxBytes) {
    WipeText(secret);
    if (Consume(path, secret, maxBytes)) return true;
    WipeText(secret);
    return false;
}

}  // namespace vorlyn::machine
