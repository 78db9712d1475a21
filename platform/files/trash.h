#pragma once

#include <expected>
#include <string>

namespace vorlyn::platform::files {

// Moves `path` (a symbolic link itself, not what it points to) into the desktop's trash: the home
// trash ($XDG_DATA_HOME/Trash) when it lives on the same file system, else $topdir/.Trash-<uid> at
// the root of the path's own file system. A ".trashinfo" file in info/ records where the item came
// from and when; files/ holds the item under a name unique in that trash. Returns that name.
// `path` must be absolute without "." or ".." components (EINVAL); a drive root is never trashed
// (EACCES). Other errors are the errno of the step that failed; nothing is copied.
std::expected<std::string, int> MoveToTrash(const std::string& path);

}  // namespace vorlyn::platform::files
