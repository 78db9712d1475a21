/*
 * Moves an item to another file system by copying, renaming and deleting, in that order.
 * MoveAcrossVolumes has Copier build the whole copy under a temporary name beside the target,
 * renames it into place and lets RemoveItem delete the source. Until the rename succeeds the
 * source is untouched. The helpers pass plain errno values upward, and only the outer function
 * turns them into a Failure.
 */
#include "filexfer/fx_disk_move.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "filexfer/fx_paths.h"
#include "platform/files/file_ops.h"
#include "platform/unique_fd.h"

namespace vorlyn::fx::disk {

namespace {

constexpr std::size_t kCopyBufferBytes = 65536;
constexpr int kMaxTemporaryTries = 100;

using Fd = platform::UniqueFd;

// The names in a folder, "." and ".." left out; 0 or an errno.
int NamesIn(const std::string& folder, std::vector<std::string>& names) {
    // O_DIRECTORY and O_NOFOLLOW make the open fail if the folder has meanwhile become a file or a
    // link. Names are collected and the folder closed before callers act, so entries are not
    // deleted during a listing and deep trees hold no descriptor per level.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        // When fdopendir fails the descriptor is still ours to close; on success closedir closes
        // it too.
        const int error = errno;
        ::close(fd);
        return error;
    }
    for (;;) {
        // readdir returns null both at the end and on an error. Clearing errno before each call
        // tells them apart: 0 after the loop means the end.
        errno = 0;
        const dirent* item = ::readdir(listing);
        if (item == nullptr) break;
        const std::string_view name = item->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    const int error = errno;
    ::closedir(listing);
    return error;
}

// Copies items without following symbolic links; every call returns 0 or an errno.
class Copier {
public:
    // `made` tells whether `to` was created, so that a failure knows whether there is anything of ours to remove.
    int Top(const std::string& from, const std::string& to, bool& made) {
        // One Copier serves several attempts, and a folder copy that fails midway leaves depth_
        // raised, so both fields start over here.
        made_ = false;
        depth_ = 0;
        const int error = Item(from, to);
        made = made_;
        return error;
    }

private:
    int Item(const std::string& from, const std::string& to) {
        struct stat info{};
        if (::lstat(from.c_str(), &info) != 0) return errno;
        if (S_ISREG(info.st_mode)) return File(from, to, info);
        if (S_ISDIR(info.st_mode)) return Folder(from, to, info);
        if (S_ISLNK(info.st_mode)) return Link(from, to, info);
        return ENOTSUP;  // FIFOs, devices and sockets do not travel between volumes
    }

    // Only the topmost item counts, because removing it takes everything nested along. If its name
    // was already taken, made_ stays false and the item found there is not deleted.
    void Created() {
        if (depth_ == 0) made_ = true;
    }
    int File(const std::string& from, const std::string& to, const struct stat& info) {
        // O_NONBLOCK keeps the open from hanging should the path have become a FIFO since the
        // lstat; it does not affect reading a regular file.
        const Fd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (source.get() < 0) return errno;
        // O_EXCL makes a taken name fail with EEXIST, which the retry loop relies on. Mode 0600
        // keeps the contents private until the source's mode is applied.
        const Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (target.get() < 0) return errno;
        Created();
        buffer_.resize(kCopyBufferBytes);
        for (;;) {
            const ssize_t got = ::read(source.get(), buffer_.data(), buffer_.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return errno;
            if (got == 0) break;
            for (ssize_t written = 0; written < got;) {
                const ssize_t n = ::write(target.get(), buffer_.data() + written, static_cast<std::size_t>(got - written));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return errno;
                written += n;
            }
        }
        // Set after the last write, which would change the modification time. The mask drops the
        // setuid, setgid and sticky bits. The flush comes before success is reported, as the
        // source is deleted on the strength of it.
        const timespec times[2] = {info.st_atim, info.st_mtim};
        if (::fchmod(target.get(), info.st_mode & 0777) != 0 || ::futimens(target.get(), times) != 0 ||
            ::fsync(target.get()) != 0) {
            return errno;
        }
        return 0;
    }

    int Folder(const std::string& from, const std::string& to, const struct stat& info) {
        // Mode 0700 lets the folder be filled even when the source is read-only, such as 0555.
        if (::mkdir(to.c_str(), 0700) != 0) return errno;
        Created();
        std::vector<std::string> names;
        if (const int error = NamesIn(from, names); error != 0) return error;
        ++depth_;
        for (const std::string& name : names) {
            if (const int error = Item(from + "/" + name, to + "/" + name); error != 0) return error;
        }
        --depth_;
        // Mode and times wait until the contents are in, because adding entries needs write
        // permission and changes the folder's modification time.
        const timespec times[2] = {info.st_atim, info.st_mtim};
        if (::chmod(to.c_str(), info.st_mode & 0777) != 0 || ::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) {
            return errno;
        }
        return 0;
    }

    int Link(const std::string& from, const std::string& to, const struct stat& info) {
        char target[PATH_MAX];
        // readlink adds no terminator, so one byte is held back for it. The text is copied
        // unchanged, so a relative link now resolves from its new folder.
        const ssize_t length = ::readlink(from.c_str(), target, sizeof target - 1);
        if (length < 0) return errno;
        target[length] = '\0';
        if (::symlink(target, to.c_str()) != 0) return errno;
        Created();
        // Times on a link are best effort; failing to set them does not fail the copy.
        const timespec times[2] = {info.st_atim, info.st_mtim};
        (void)::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return 0;
    }

    std::vector<char> buffer_;
    int depth_ = 0;
    bool made_ = false;
};

// Removes an item and, for a folder, everything in it, never following a link; 0 or an errno.
int RemoveItem(const std::string& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) return ::unlink(path.c_str()) == 0 ? 0 : errno;
    std::vector<std::string> names;
    if (const int error = NamesIn(path, names); error != 0) return error;
    // The contents go first because rmdir needs an empty folder. The first failure stops the
    // removal and leaves the rest in place.
    for (const std::string& name : names) {
        if (const int error = RemoveItem(path + "/" + name); error != 0) return error;
    }
    return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

// "/a/b" gives "/a", "/b" gives "/" and "b" gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The process id keeps processes apart and the counter keeps attempts apart: process 4321 starts
// with ".vorlyn-move-4321-0". Staying in the target's folder lets the final rename work within one
// file system.
std::string TemporaryName(const std::string& folder) {
    static std::atomic<unsigned> counter{0};
    char name[64];
    std::snprintf(name, sizeof name, ".vorlyn-move-%d-%u", static_cast<int>(::getpid()), counter.fetch_add(1));
    return (folder == "/" ? folder : folder + "/") + name;
}

Failure CannotMove(std::wstring_view from, int error) {
    return Failure{kErrorAccessDenied, FromErrno(L"Cannot move", from, error).text};
}

}  // namespace

std::expected<void, Failure> MoveAcrossVolumes(std::wstring_view from, std::wstring_view to, bool replace) {
    const std::string source = Native(from);
    // Trailing slashes go because FolderOf("/b/docs/") would give "/b/docs", putting the temporary
    // inside the target.
    std::string target = Native(to);
    while (target.size() > 1 && target.ends_with('/')) target.pop_back();
    struct stat info{};
    if (::lstat(source.c_str(), &info) != 0) return std::unexpected(FromErrno(L"Cannot move", from, errno));
    // Refuses before any copying is done. RenameAt gets `replace` as well, for a target that
    // appears in the meantime.
    if (!replace && ::lstat(target.c_str(), &info) == 0) return std::unexpected(FromErrno(L"Cannot move", from, EEXIST));

    Copier copier;
    std::string temporary;
    // Starting with EEXIST enters the loop; another round follows only when the temporary name
    // itself was taken.
    int error = EEXIST;
    for (int attempt = 0; attempt < kMaxTemporaryTries && error == EEXIST; ++attempt) {
        temporary = TemporaryName(FolderOf(target));
        bool made = false;
        error = copier.Top(source, temporary, made);
        if (error != 0 && made) {
            RemoveItem(temporary);
            if (error == EEXIST) break;  // not a taken name: something inside failed
        }
    }
    if (error != 0) return std::unexpected(CannotMove(from, error));

    const auto placed = platform::files::RenameAt(AT_FDCWD, temporary, AT_FDCWD, target, replace);
    if (!placed) {
        RemoveItem(temporary);
        return std::unexpected(FromErrno(L"Cannot move", from, placed.error()));
    }
    // The target is complete by now, so an error from here means the move is half done: the copy
    // exists and a source folder may be partly removed.
    if (const int removed = RemoveItem(source); removed != 0) return std::unexpected(CannotMove(from, removed));
    return {};
}

}  // namespace vorlyn::fx::disk
