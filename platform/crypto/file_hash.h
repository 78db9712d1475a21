#pragma once

// SHA-256 of a file's contents read from an open descriptor in bounded pieces, and its lower-case hex form.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/crypto/hash.h"

namespace vorlyn::platform {

enum class FileHashFailure {
    Unreadable,  // a read or the hash failed
    TooLong,     // more than maxBytes were read
};

struct FileHash {
    Sha256Digest digest{};
    std::uint64_t size = 0;  // the bytes read
};

// Everything left to read from `fd`; stops as soon as more than `maxBytes` arrived.
std::expected<FileHash, FileHashFailure> Sha256OfDescriptor(int fd, std::uint64_t maxBytes);

// Two lower-case hex digits per byte.
std::string LowerHex(std::span<const std::uint8_t> bytes);

}  // namespace vorlyn::platform
