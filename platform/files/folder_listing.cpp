/*
 * Turns folder entries and single paths into EntryInfo records through one statx helper,
 * ExamineAt, which leaves the name and the hidden flag to its callers. ListFolder examines each
 * name against the descriptor it reads from, so the records belong to the folder opened even if
 * its path is renamed meanwhile. Examine does the same for one path and takes the name from
 * LeafName. KnownFolders is separate and keeps just those of the user's standard folders that
 * exist.
 */
#include "platform/files/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "platform/paths.h"

namespace vorlyn::platform::files {

namespace {

constexpr std::string_view kPartSuffix = ".vorlyn-part";
constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_INO;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Examines `name` inside `folder_fd` (or a whole path with AT_FDCWD), following symbolic links unless `flags` holds
// AT_SYMLINK_NOFOLLOW.
std::expected<EntryInfo, int> ExamineAt(int folder_fd, const char* name, int flags = 0) {
    struct statx info{};
    if (::statx(folder_fd, name, AT_STATX_SYNC_AS_STAT | flags, kWanted, &info) != 0) return std::unexpected(errno);
    EntryInfo entry;
    // What is neither a regular file nor a folder keeps kind Other and size 0; ListFolder drops
    // entries by that kind.
    if (S_ISREG(info.stx_mode)) {
        entry.kind = EntryKind::File;
        entry.size = info.stx_size;
    } else if (S_ISDIR(info.stx_mode)) {
        entry.kind = EntryKind::Folder;
    }
    entry.mtime = timespec{static_cast<time_t>(info.stx_mtime.tv_sec), static_cast<long>(info.stx_mtime.tv_nsec)};
    // The mask tells which attributes the file system supports, so the immutable bit counts only
    // when its mask bit is set too.
    const bool immutable = (info.stx_attributes_mask & STATX_ATTR_IMMUTABLE) != 0 &&
                           (info.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
    entry.read_only = (info.stx_mode & S_IWUSR) == 0 || immutable;
    entry.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    entry.inode = info.stx_ino;
    return entry;
}

}  // namespace

std::string LeafName(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    // "/a/b//" has become "/a/b" here and gives "b"; "///" has become "/" and is returned whole,
    // as is a name without a slash.
    const std::size_t slash = path.rfind('/');
    if (path == "/" || slash == std::string_view::npos) return std::string(path);
    return std::string(path.substr(slash + 1));
}

bool IsPartFileName(std::string_view name) {
    // The suffix has 12 bytes, so a name of exactly ".vorlyn-part" is an ordinary one, while
    // "a.VORLYN-Part" is a part file.
    if (name.size() <= kPartSuffix.size()) return false;
    const std::string_view tail = name.substr(name.size() - kPartSuffix.size());
    return std::equal(tail.begin(), tail.end(), kPartSuffix.begin(), [](char a, char b) { return Lower(a) == b; });
}

std::expected<std::vector<EntryInfo>, int> ListFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    // On success the stream owns the descriptor and closedir closes it; only after a failure is it
    // still ours to close.
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(error);
    }
    std::vector<EntryInfo> entries;
    for (;;) {
        // readdir returns null both at the end and on an error, and errno alone tells them apart.
        // It is cleared each round because examining a dangling link may have left a value there.
        errno = 0;
        const dirent* item = ::readdir(folder);
        if (item == nullptr) break;
        const std::string_view name = item->d_name;
        if (name == "." || name == ".." || IsPartFileName(name)) continue;
        auto entry = ExamineAt(fd, item->d_name);
        if (!entry || entry->kind == EntryKind::Other) continue;
        entry->name = name;
        entry->hidden = name.starts_with('.');
        entries.push_back(std::move(*entry));
    }
    // A folder that fails half-way is reported, not shown in part.
    const int error = errno;
    ::closedir(folder);
    if (error != 0) return std::unexpected(error);
    return entries;
}

std::expected<EntryInfo, int> Examine(const std::string& path, bool followLinks) {
    auto entry = ExamineAt(AT_FDCWD, path.c_str(), followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
    if (!entry) return entry;
    entry->name = LeafName(path);
    entry->hidden = entry->name.starts_with('.');
    return entry;
}

std::vector<KnownFolder> KnownFolders() {
    constexpr std::array<std::pair<UserFolder, const char*>, 3> kFolders = {{
        {UserFolder::Desktop, "Desktop"},
        {UserFolder::Documents, "Documents"},
        {UserFolder::Downloads, "Downloads"},
    }};
    std::vector<KnownFolder> folders;
    for (const auto& [folder, label] : kFolders) {
        const auto path = UserFolderPath(folder);
        struct stat info{};
        if (!path || ::stat(path->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        folders.push_back(KnownFolder{label, path->string()});
    }
    return folders;
}

}  // namespace vorlyn::platform::files
