#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::platform::files {

enum class EntryKind { File, Folder, Other };

// One entry of a folder, symbolic links followed.
struct EntryInfo {
    std::string name;  // the bytes the file system holds, not decoded or normalised
    EntryKind kind = EntryKind::Other;
    std::uint64_t size = 0;  // 0 for a folder
    timespec mtime{};
    bool hidden = false;     // the name starts with "."
    bool read_only = false;  // the owner may not write, or the file is immutable
    // The entry's identity, so that a walk through linked folders can notice a loop.
    dev_t device = 0;
    ino_t inode = 0;
};

// The regular files and folders in `path`, in directory order. "." and "..", part files of unfinished
// transfers, entries that cannot be examined (a dangling link) and other kinds (FIFOs, devices,
// sockets) are left out. The error is the errno of opening the folder.
std::expected<std::vector<EntryInfo>, int> ListFolder(const std::string& path);

// `path` itself, symbolic links followed unless `followLinks` is false (a link is then of kind Other); `name` is its
// last component. The error is an errno.
std::expected<EntryInfo, int> Examine(const std::string& path, bool followLinks = true);

// The last component of `path`, trailing slashes ignored; "/" itself for "/".
std::string LeafName(std::string_view path);

// A name ending in ".vorlyn-part" (in any case) after at least one byte of its own.
bool IsPartFileName(std::string_view name);

struct KnownFolder {
    std::string label;  // "Desktop", "Documents" or "Downloads"
    std::string path;
};

// The user's Desktop, Documents and Downloads folders, in this order, each only when it exists.
std::vector<KnownFolder> KnownFolders();

}  // namespace vorlyn::platform::files
