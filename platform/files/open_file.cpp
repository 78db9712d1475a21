/*
 * Opens regular files for transfers and returns a plain descriptor. Both openers go through
 * OpenRegular, which opens first and then checks the descriptor, so the checks hold for the very
 * file that was opened.
 */
#include "platform/files/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vorlyn::platform::files {

namespace {

// O_NONBLOCK keeps open from waiting on a FIFO that has no writer; OpenRegular clears it once the
// file has passed its checks.
constexpr int kCommonFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

int Refuse(int fd, int error) {
    ::close(fd);
    // Set after close, which may itself change errno.
    errno = error;
    return -1;
}

int OpenRegular(const std::string& path, int flags, Owner owner) {
    const int fd = ::open(path.c_str(), flags | kCommonFlags, 0644);
    if (fd < 0) return -1;
    struct stat info{};
    if (::fstat(fd, &info) != 0) return Refuse(fd, errno);
    if (S_ISDIR(info.st_mode)) return Refuse(fd, EISDIR);
    if (!S_ISREG(info.st_mode)) return Refuse(fd, EACCES);
    if (owner == Owner::Me && info.st_uid != ::geteuid()) return Refuse(fd, EACCES);
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return Refuse(fd, errno);
    return fd;
}

}  // namespace

int OpenForRead(const std::string& path) { return OpenRegular(path, O_RDONLY, Owner::Anyone); }

int OpenForReadWrite(const std::string& path, Owner owner) { return OpenRegular(path, O_RDWR | O_CREAT, owner); }

std::uint64_t FileSize(int fd) {
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace vorlyn::platform::files
