#include "platform/crypto/file_hash.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace vorlyn::platform {

namespace {

constexpr std::size_t kHashBlock = 1024 * 1024;

}  // namespace

std::expected<FileHash, FileHashFailure> Sha256OfDescriptor(int fd, std::uint64_t maxBytes) {
    Sha256Hasher hasher;
    std::vector<std::uint8_t> block(kHashBlock);
    FileHash result;
    while (true) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(FileHashFailure::Unreadable);
        if (got == 0) break;
        result.size += static_cast<std::uint64_t>(got);
        if (result.size > maxBytes) return std::unexpected(FileHashFailure::TooLong);
        if (!hasher.Update(std::span(block.data(), static_cast<std::size_t>(got)))) {
            return std::unexpected(FileHashFailure::Unreadable);
        }
    }
    if (!hasher.Finish(result.digest)) return std::unexpected(FileHashFailure::Unreadable);
    return result;
}

std::string LowerHex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

}  // namespace vorlyn::platform
