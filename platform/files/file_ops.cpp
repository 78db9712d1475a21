/*
 * Creates, moves and time-stamps entries, handing each failure back as an errno value. A move by
 * path starts in Rename, which refuses drive roots, and goes on to RenameAt, which asks the kernel
 * to do it in one call. Only where the exclusive flag is refused does RenameWithoutFlag take over,
 * with a hard link for a file or else a rename over a placeholder. Both ways take several steps
 * and try to undo the first when a later one fails.
 */
#include "platform/files/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/volumes.h"

namespace vorlyn::platform::files {

namespace {

// A path inside an open folder.
struct At {
    int folder;
    const char* name;
};

std::expected<void, int> Done(int rc) {
    if (rc == 0) return {};
    return std::unexpected(errno);
}

// Reserves `to` with an empty entry of the source's kind, then renames over it: a folder replaces an
// empty folder and a file a file, so the rename itself cannot clobber anything but the placeholder.
std::expected<void, int> RenameOverPlaceholder(At from, At to, bool folder) {
    if (folder) {
        if (::mkdirat(to.folder, to.name, 0700) != 0) return std::unexpected(errno);
    } else {
        const int fd = ::openat(to.folder, to.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return std::unexpected(errno);
        ::close(fd);
    }
    if (::renameat(from.folder, from.name, to.folder, to.name) == 0) return {};
    // The cleanup below may overwrite errno, so the rename's own error is kept first.
    const int error = errno;
    ::unlinkat(to.folder, to.name, folder ? AT_REMOVEDIR : 0);
    return std::unexpected(error);
}

}  // namespace

// A hard link cannot replace anything, nor can a rename over a placeholder made with O_EXCL or mkdir.
std::expected<void, int> RenameWithoutFlag(int from_folder, const std::string& from_name, int to_folder,
                                           const std::string& to_name) {
    const At from{from_folder, from_name.c_str()};
    const At to{to_folder, to_name.c_str()};
    struct stat source{};
    if (::fstatat(from.folder, from.name, &source, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    const bool folder = S_ISDIR(source.st_mode);
    if (!folder) {
        // With flags 0 a symbolic link is itself linked, not its target, which matches the fstatat
        // above.
        if (::linkat(from.folder, from.name, to.folder, to.name, 0) == 0) {
            if (::unlinkat(from.folder, from.name, 0) == 0) return {};
            const int error = errno;
            ::unlinkat(to.folder, to.name, 0);
            return std::unexpected(error);
        }
        // These two mean that hard links are refused here, so the placeholder is tried; EEXIST,
        // EXDEV and the rest are final.
        if (errno != EPERM && errno != EOPNOTSUPP) return std::unexpected(errno);
    }
    return RenameOverPlaceholder(from, to, folder);
}

std::expected<void, int> MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0) return {};
    const int error = errno;
    struct stat info{};
    // stat follows links, so a symbolic link to a folder also counts as the folder being there.
    if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return std::unexpected(error);
}

std::expected<void, int> Rename(const std::string& from, const std::string& to, bool replace) {
    if (IsDriveRoot(from) || IsDriveRoot(to)) return std::unexpected(EACCES);
    return RenameAt(AT_FDCWD, from, AT_FDCWD, to, replace);
}

std::expected<void, int> RenameAt(int from_folder, const std::string& from, int to_folder, const std::string& to,
                                  bool replace) {
    const At source{from_folder, from.c_str()};
    const At target{to_folder, to.c_str()};
    if (replace) return Done(::renameat(source.folder, source.name, target.folder, target.name));
    if (::renameat2(source.folder, source.name, target.folder, target.name, RENAME_NOREPLACE) == 0) return {};
    // EINVAL also comes from moving a folder into itself; the fallback's plain rename then fails
    // the same way and its placeholder is removed.
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
    return RenameWithoutFlag(from_folder, from, to_folder, to);
}

std::expected<void, int> SetModificationTime(const std::string& path, const timespec& mtime) {
    const timespec times[2] = {{0, UTIME_OMIT}, mtime};
    return Done(::utimensat(AT_FDCWD, path.c_str(), times, 0));
}

}  // namespace vorlyn::platform::files
