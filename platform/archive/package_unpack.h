#pragma once

// Unpacks a gzip-compressed tar package into an open folder. Only folders and regular files under checked
// relative paths are made, every path is resolved beneath the folder without following any link, files are
// created new (never over an existing one) with mode 0755 or 0644 and no set-id bit, and the number of
// entries, the bytes written and the time taken are bounded.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

namespace vorlyn::platform::archive {

struct UnpackLimits {
    std::size_t maxEntries = 0;
    std::uint64_t maxBytes = 0;  // all files together
    std::chrono::steady_clock::time_point deadline;
};

enum class UnpackFailure {
    Unreadable,  // not a gzip-compressed tar, or damaged
    Refused,     // an entry that may not be unpacked (see package_entry.h), or one that exists already
    TooLarge,    // more entries or bytes than the limits allow
    TimedOut,    // the deadline passed
    NotWritten,  // the folder refused a file or a folder
};

struct UnpackError {
    UnpackFailure failure = UnpackFailure::Unreadable;
    std::string entry;  // the entry concerned, printable and shortened; empty when none
};

// Reads the package from `packageFd` (from its current offset) into the folder `folderFd`. On failure what was
// unpacked so far stays in the folder for the caller to remove.
std::expected<void, UnpackError> UnpackGzipTar(int packageFd, int folderFd, const UnpackLimits& limits);

}  // namespace vorlyn::platform::archive
