#pragma once

// The host's reading of the viewer's wire paths: each mounted volume is a drive letter (C: the root file system),
// and a wire path names a POSIX path below that volume's mount point.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "filexfer/fx_errors.h"

namespace vorlyn::fx {

// A mounted volume as the server maps it.
struct MountedDrive {
    wchar_t letter = L'C';  // upper case
    std::wstring path;      // its mount point
};

// A wire path the host serves: 3 to 32000 characters and at most 65535 UTF-8 bytes; a drive root first; then
// components that are neither "." nor ".." nor empty (one trailing backslash aside), without control characters
// or "/".
bool IsServablePath(std::wstring_view wirePath);

// Whether the host may make an item at a servable wire path: its leaf must be a plain name, without a control or
// direction character that would make it read otherwise than it runs, in listings and in the host's log.
std::expected<void, FxError> CheckNewName(std::wstring_view wirePath);

// The POSIX path of a servable wire path below the mount point `mount`.
std::wstring ToPosix(std::wstring_view wirePath, std::wstring_view mount);

// The wire path of a POSIX path: the drive whose mount point is the longest one holding it (the later on a tie);
// empty when none holds it or a name contains "\".
std::wstring ToVirtual(std::wstring_view posixPath, std::span<const MountedDrive> drives);

}  // namespace vorlyn::fx
