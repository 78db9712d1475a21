/*
 * Moves one item into a trash on its own file system, so that a rename is enough. MoveToTrash
 * checks the path, and TrashFor picks the home trash or one at the top of the item's mount. From
 * then on the work goes through the open info and files folders, not through their paths. For each
 * candidate name the info file is written first, which reserves the name, and then the item is
 * moved in; if the move fails, the info file is removed again.
 */
#include "platform/files/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/files/file_ops.h"
#include "platform/files/folder_listing.h"
#include "platform/files/volumes.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace vorlyn::platform::files {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr std::size_t kMaxNameBytes = 255;
constexpr int kMaxNameTries = 10000;

using Fd = UniqueFd;

// The info/ and files/ folders of one trash, open, and the folder Path= is relative to ("" for the
// home trash, whose paths are absolute).
struct TrashFolders {
    Fd info;
    Fd files;
    std::string relative_to;
};

bool HasDotComponent(std::string_view path) {
    for (const auto& part : fs::path(path)) {
        if (part == "." || part == "..") return true;
    }
    return false;
}

std::string Parent(std::string_view path) {
    // Works on the text of an absolute path: "/a/b" gives "/a", and both "/a" and "/" give "/".
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

// Makes `name` inside `folder` (unless there) and opens it; it must be a real folder owned by us,
// never a symbolic link, so that nobody else can read or redirect what is trashed.
std::expected<Fd, int> OwnFolderAt(int folder, const char* name) {
    // Whatever already has this name passes here and is judged by the open and the owner check
    // that follow.
    if (::mkdirat(folder, name, 0700) != 0 && errno != EEXIST) return std::unexpected(errno);
    Fd fd(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(errno == ELOOP ? EACCES : errno);
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
    if (info.st_uid != ::getuid()) return std::unexpected(EACCES);
    return fd;
}

std::expected<TrashFolders, int> OpenTrash(int parent, const char* trash_name, std::string relative_to) {
    auto trash = OwnFolderAt(parent, trash_name);
    if (!trash) return std::unexpected(trash.error());
    auto info = OwnFolderAt(trash->get(), "info");
    if (!info) return std::unexpected(info.error());
    auto files = OwnFolderAt(trash->get(), "files");
    if (!files) return std::unexpected(files.error());
    return TrashFolders{std::move(*info), std::move(*files), std::move(relative_to)};
}

// The device of the nearest existing folder at or above `path`.
std::optional<dev_t> DeviceOf(fs::path path) {
    for (;;) {
        struct stat info{};
        // The folder asked about may not exist yet; its nearest existing parent tells which file
        // system it would be created on.
        if (::stat(path.c_str(), &info) == 0) return info.st_dev;
        if (path == path.root_path() || !path.has_relative_path()) return std::nullopt;
        path = path.parent_path();
    }
}

std::expected<TrashFolders, int> TrashFor(const std::string& path, dev_t device) {
    const auto home = UserFolderPath(UserFolder::Trash);
    // Compared before anything is created, so an item on another device leaves the home trash
    // untouched. An empty result from DeviceOf equals no device and leads to the trash at the
    // mount's top.
    if (home && DeviceOf(*home) == device) {
        const fs::path data_home = home->parent_path();
        if (!EnsureFolder(data_home, 0700)) return std::unexpected(EACCES);
        Fd parent(::open(data_home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parent.get() < 0) return std::unexpected(errno);
        return OpenTrash(parent.get(), home->filename().c_str(), "");
    }
    // Climbs to the mount point that holds the item; "/" counts as a drive root, so the loop ends
    // there at the latest.
    std::string topdir = Parent(path);
    while (!IsDriveRoot(topdir)) topdir = Parent(topdir);
    Fd parent(::open(topdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return std::unexpected(errno);
    return OpenTrash(parent.get(), (".Trash-" + std::to_string(::getuid())).c_str(), topdir);
}

// Percent-encodes every byte but letters, digits, "-_.~" and "/".
std::string EscapePath(std::string_view path) {
    std::string escaped;
    for (const char c : path) {
        // A plain char may be negative from 0x80 on; as an unsigned byte 0xC3 prints as "%C3",
        // which with its NUL just fills the buffer.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            escaped.push_back(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            escaped += hex;
        }
    }
    return escaped;
}

std::string InfoText(const std::string& path, const std::string& relative_to) {
    std::string_view recorded = path;
    if (!relative_to.empty()) {
        // The recorded path must not start with a slash. Under "/mnt/usb" 8 + 1 bytes go, so
        // "/mnt/usb/a/b" becomes "a/b"; "/" already ends in the slash, so only one byte goes.
        recorded.remove_prefix(relative_to == "/" ? 1 : relative_to.size() + 1);
    }
    char date[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) != nullptr) std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + EscapePath(recorded) + "\nDeletionDate=" + date + "\n";
}

// The leaf, shortened at a character boundary so that a numbered copy of it with the info suffix
// still fits in a name.
std::string BaseName(std::string_view path) {
    std::string base = LeafName(path);
    // The 6 bytes hold a dot and up to five digits, as in ".10000". That leaves 255 - 10 - 6 = 239
    // bytes for the leaf.
    const std::size_t room = kMaxNameBytes - kInfoSuffix.size() - 6;
    if (base.size() > room) {
        // The cut may fall inside a UTF-8 character. Trailing continuation bytes (10xxxxxx) are
        // dropped, then the lead byte before them, so a last character beyond ASCII goes whether
        // it was complete or not.
        base.resize(room);
        while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80) base.pop_back();
        if (!base.empty() && static_cast<unsigned char>(base.back()) >= 0xC0) base.pop_back();
    }
    return base;
}

// Writes the whole info file, created exclusively so that it reserves `name` in this trash.
std::expected<void, int> WriteInfo(int info_folder, const std::string& info_name, const std::string& text) {
    const int fd = ::openat(info_folder, info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errno);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno and would keep the loop from advancing, so it
            // counts as EIO.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlinkat(info_folder, info_name.c_str(), 0);
            return std::unexpected(error);
        }
        written += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so the info file counts as written
    // only after that succeeds.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlinkat(info_folder, info_name.c_str(), 0);
        return std::unexpected(error);
    }
    return {};
}

}  // namespace

std::expected<std::string, int> MoveToTrash(const std::string& path) {
    // Parents are found by cutting the text at slashes, which a ".." would lead to the wrong
    // folder.
    if (!path.starts_with('/') || HasDotComponent(path)) return std::unexpected(EINVAL);
    // Trailing slashes have to go before lstat: "/a/link/" would reach the folder behind the link
    // instead of the link itself.
    std::string item = path;
    while (item.size() > 1 && item.ends_with('/')) item.pop_back();
    if (IsDriveRoot(item)) return std::unexpected(EACCES);
    struct stat info{};
    // The device is that of a link itself, not of its target, because the link is what gets moved.
    if (::lstat(item.c_str(), &info) != 0) return std::unexpected(errno);

    auto trash = TrashFor(item, info.st_dev);
    if (!trash) return std::unexpected(trash.error());
    const std::string text = InfoText(item, trash->relative_to);
    const std::string base = BaseName(item);
    for (int attempt = 1; attempt <= kMaxNameTries; ++attempt) {
        // Tries "notes", then "notes.2", "notes.3" and so on; the number follows the whole leaf,
        // so "a.txt" becomes "a.txt.2".
        const std::string name = attempt == 1 ? base : base + "." + std::to_string(attempt);
        const std::string info_name = name + std::string(kInfoSuffix);
        const auto reserved = WriteInfo(trash->info.get(), info_name, text);
        if (!reserved && reserved.error() == EEXIST) continue;
        if (!reserved) return std::unexpected(reserved.error());
        // The item's path is absolute, so AT_FDCWD plays no part. The move never replaces: a name
        // already taken in files/ gives EEXIST, and the next number is tried.
        const auto moved = RenameAt(AT_FDCWD, item, trash->files.get(), name, false);
        if (moved) return name;
        ::unlinkat(trash->info.get(), info_name.c_str(), 0);
        // An item left in files/ without its info file still holds this name.
        if (moved.error() != EEXIST) return std::unexpected(moved.error());
    }
    return std::unexpected(EEXIST);
}

}  // namespace vorlyn::platform::files
