#pragma once

#include <time.h>

#include <expected>
#include <string>

namespace vorlyn::platform::files {

// Errors are errno values; Win32CodeFor turns them into the codes file transfer reports.

// Creates one folder with permissions 0755 (less the umask). A folder already there is success; any
// other entry of that name fails with EEXIST.
std::expected<void, int> MakeFolder(const std::string& path);

// Moves `from` to `to`. Without `replace` an existing `to` is never replaced (EEXIST), also on file
// systems that refuse an exclusive rename; with it a file is replaced and a folder only when empty.
// A drive root ("/" or any mount point) is never moved nor replaced (EACCES). Moves between file
// systems fail with EXDEV.
std::expected<void, int> Rename(const std::string& from, const std::string& to, bool replace);

// The same between paths relative to two open folders (AT_FDCWD for the working folder), without the
// drive-root check: for callers that hold folders they already checked.
std::expected<void, int> RenameAt(int from_folder, const std::string& from, int to_folder, const std::string& to,
                                  bool replace);

// The exclusive move RenameAt falls back to where the file system refuses RENAME_NOREPLACE: a file is
// hard-linked to its new name and unlinked from the old; a folder, or a file where hard links are
// refused, is renamed over an empty placeholder created exclusively.
std::expected<void, int> RenameWithoutFlag(int from_folder, const std::string& from, int to_folder,
                                           const std::string& to);

// Sets the modification time of `path` (symbolic links followed), leaving its access time alone.
std::expected<void, int> SetModificationTime(const std::string& path, const timespec& mtime);

}  // namespace vorlyn::platform::files
