#pragma once

// Listings, single entries and the user's known folders, as the file transfer's entries.

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "filexfer/fx_disk_failure.h"
#include "filexfer/fx_entry.h"

namespace vorlyn::fx::disk {

// The regular files and folders of `path` in directory order, symbolic links followed. Part files of unfinished
// transfers, entries that cannot be examined and other kinds are left out, and so is a name that is not valid
// UTF-8 (it could not be named back on the wire); a listing that leaves such names out says how many in the log.
// Names are the bytes the file system holds, never normalised.
std::expected<std::vector<FxEntry>, Failure> List(std::wstring_view path);

// `path` itself, symbolic links followed: a Folder for a directory, a File for anything else, named by its leaf.
std::expected<FxEntry, Failure> Stat(std::wstring_view path);

// `path` itself when it is a regular file or a folder, named by its leaf; a symbolic link is not followed and, like
// every other kind and every failure, gives none.
std::optional<FxEntry> StatItem(std::wstring_view path);

// The user's Desktop, Documents and Downloads folders that exist, in this order: Folder entries named by their
// full path and labelled "Desktop", "Documents" or "Downloads".
std::vector<FxEntry> KnownFolders();

}  // namespace vorlyn::fx::disk
