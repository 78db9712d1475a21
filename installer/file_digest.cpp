/*
 * Hashes or copies one named file, looked up relative to an already open folder. Both operations
 * get their source from OpenRegular, which examines the descriptor it has just opened, so the file
 * that was checked is the file that is read even if the name is replaced meanwhile. The caller's
 * byte limit applies to what is actually read. Failures come back as error values, and the
 * descriptors close themselves on each return path.
 */
#include "installer/file_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fmt/format.h>

#include "platform/crypto/file_hash.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace vorlyn::installer {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;

// O_NONBLOCK keeps a FIFO planted under the name from stalling the open; it changes nothing for a regular file.
std::expected<platform::UniqueFd, common::Error> OpenRegular(int folder, const char* name) {
    platform::UniqueFd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0) {
        return common::Fail<platform::UniqueFd>(common::ErrorCode::NotFound, fmt::format("cannot open {}", name), {},
                                                static_cast<std::uint32_t>(errno));
    }
    // Asks the descriptor, not the name, so there is no gap between the check and the use. A
    // directory or a FIFO can be opened with these flags and is turned away here.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return common::Fail<platform::UniqueFd>(common::ErrorCode::InvalidInput,
                                                fmt::format("{} is not a regular file", name));
    }
    return fd;
}

// Reads the next piece; 0 at the end, -1 on an error.
ssize_t ReadSome(int fd, std::span<std::uint8_t> buffer) {
    ssize_t got = 0;
    // A signal can interrupt a read before it delivers a byte; without the retry that would count
    // as a failed copy.
    do {
        got = ::read(fd, buffer.data(), buffer.size());
    } while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace

std::expected<FileDigest, common::Error> DigestFileAt(int folder, const std::filesystem::path& name,
                                                      std::uint64_t maxBytes) {
    auto fd = OpenRegular(folder, name.c_str());
    if (!fd) return std::unexpected(fd.error());
    const auto hash = platform::Sha256OfDescriptor(fd->get(), maxBytes);
    // A file over the limit gets InvalidInput, apart from the NotReady of a failed read, so
    // callers can tell a wrong file from a read that went wrong.
    if (!hash && hash.error() == platform::FileHashFailure::TooLong) {
        return common::Fail<FileDigest>(common::ErrorCode::InvalidInput,
                                        fmt::format("{} is longer than expected", name.c_str()));
    }
    if (!hash) return common::Fail<FileDigest>(common::ErrorCode::NotReady, "read failed");
    return FileDigest{platform::LowerHex(hash->digest), hash->size};
}

std::expected<void, common::Error> CopyFileBetween(int from, int to, const char* name, std::uint64_t maxBytes) {
    auto source = OpenRegular(from, name);
    if (!source) return std::unexpected(source.error());
    // O_EXCL makes an existing name fail, even a dangling symlink. A copy that fails later leaves
    // its partial file here, so the caller must remove it before trying the same folder again.
    const platform::UniqueFd target(::openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (target.get() < 0) return common::Fail(common::ErrorCode::NotReady, fmt::format("cannot create {}", name));
    std::array<std::uint8_t, kChunkBytes> buffer{};
    std::uint64_t copied = 0;
    for (;;) {
        const ssize_t got = ReadSome(source->get(), buffer);
        if (got < 0) return common::Fail(common::ErrorCode::NotReady, fmt::format("cannot read {}", name));
        if (got == 0) break;
        copied += static_cast<std::uint64_t>(got);
        // Tested before the write, so a piece that crosses the limit never reaches the target.
        // With a limit of 100000 and two full pieces, the first 65536 bytes are written and the
        // second piece, making 131072, is refused.
        if (copied > maxBytes) {
            return common::Fail(common::ErrorCode::InvalidInput, fmt::format("{} is longer than expected", name));
        }
        if (!platform::WriteAll(target.get(), std::span(buffer).first(static_cast<std::size_t>(got)))) {
            return common::Fail(common::ErrorCode::NotReady, fmt::format("cannot write {}", name));
        }
    }
    // Written data may still sit in the page cache; flushing brings a late write error to light
    // before success is reported.
    if (::fsync(target.get()) != 0) return common::Fail(common::ErrorCode::NotReady, "cannot flush the copy");
    return {};
}

}  // namespace vorlyn::installer
