#pragma once

// SHA-256 of files read in full, in bounded pieces, never through a symlink.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "foundation/error.h"

namespace vorlyn::installer {

struct FileDigest {
    std::string sha256;  // 64 lower-case hex digits
    std::uint64_t size = 0;
};

// The digest of the regular file `name` in the open folder `folder` (a symlink or any other kind of file is
// refused); a file longer than `maxBytes` is refused before it is read to its end.
std::expected<FileDigest, common::Error> DigestFileAt(int folder, const std::filesystem::path& name,
                                                      std::uint64_t maxBytes);

// Copies the regular file `name` of `from` to a new file `name` in `to` (mode 0600, never replacing one),
// refusing a source longer than `maxBytes`.
std::expected<void, common::Error> CopyFileBetween(int from, int to, const char* name, std::uint64_t maxBytes);

}  // namespace vorlyn::installer
