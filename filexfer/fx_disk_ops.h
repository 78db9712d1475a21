#pragma once

// Changes to this computer's files for the file transfer: folders, moves, the trash, modification times and the
// guarded opens of transfers.

#include <cstdint>
#include <expected>
#include <string_view>

#include "filexfer/fx_disk_failure.h"

namespace vorlyn::fx::disk {

// Creates one folder (0755 less the umask). A folder already there is success; a file there fails with 183.
std::expected<void, Failure> MakeDir(std::wstring_view path);

// Moves `from` to `to`. Without `replace` an existing `to` fails with 183; with it a file is replaced and a folder
// only when empty. A drive root is never moved nor replaced. Between volumes the item is copied to a temporary name
// beside `to`, flushed, renamed onto `to` and only then removed from `from`; a failure before that rename removes
// the temporary and leaves both originals as they were.
std::expected<void, Failure> Rename(std::wstring_view from, std::wstring_view to, bool replace);

// Moves `path` to the desktop's trash; a drive root fails with "A drive cannot be deleted.". Failures carry code 5.
std::expected<void, Failure> Trash(std::wstring_view path);

// Sets the modification time (a FILETIME; 0 does nothing), leaving the access time alone; errors are ignored.
// The path form follows symbolic links.
void SetMtime(std::wstring_view path, std::uint64_t fileTime);
void SetMtime(int fd, std::uint64_t fileTime);

// Opens of transfers: never through a symbolic link as the last component, only regular files (a FIFO or device
// fails with EACCES at once), close-on-exec. -1 with errno set on failure.
int OpenRead(std::wstring_view path);
// Read-write, created 0644 when missing, never truncated; the file must belong to this user: part files.
int OpenReadWrite(std::wstring_view path);
// 0 when the size cannot be read.
std::uint64_t FileSize(int fd);

}  // namespace vorlyn::fx::disk
