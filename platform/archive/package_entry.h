#pragma once

// Which entries of a package may be unpacked: folders and regular files under relative paths that stay
// inside the folder they are unpacked into.

#include <cstddef>
#include <string_view>

namespace vorlyn::platform::archive {

enum class EntryKind { Folder, File, Other };

enum class EntryVerdict {
    Accepted,
    BadPath,      // empty, absolute, too long, or with an empty, "." or ".." component or a control character
    NotPlain,     // a link, a device, a pipe or anything else but a folder or a regular file
};

inline constexpr std::size_t kMaxEntryPath = 1024;
inline constexpr std::size_t kMaxPathComponent = 255;

// `path` as the package names it; a single leading "./" and, for a folder, one trailing "/" are allowed.
EntryVerdict CheckEntry(std::string_view path, EntryKind kind);

// The path without its leading "./" and trailing "/"; only for an accepted entry.
std::string_view NormalisedEntryPath(std::string_view path);

}  // namespace vorlyn::platform::archive
