// The host file server's file data: chunk reads, uploads into part files, and the descriptors it keeps open
// between the chunks of one file.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "filexfer/file_xfer_host.h"
#include "filexfer/fx_chunks.h"
#include "filexfer/fx_disk_ops.h"
#include "filexfer/fx_paths.h"
#include "filexfer/fx_wire_strings.h"
#include "foundation/logger.h"

namespace vorlyn::fx {

namespace {

// Largest offset a signed 64-bit off_t can hold. OnReadChunk compares against it before casting,
// because a larger unsigned value would turn negative.
constexpr std::uint64_t kMaxFileOffset = static_cast<std::uint64_t>(INT64_MAX);

FxError UploadIncomplete() { return {kErrorInvalidData, L"Upload incomplete - size does not match."}; }

// Writes all of `data` at `offset`; 0 or an errno.
int WriteAll(int fd, std::span<const std::uint8_t> data, std::uint64_t offset) {
    // pwrite may take fewer bytes than offered, so the loop goes on from `done`. A return of 0
    // becomes EIO, since retrying without progress could loop forever. Empty data returns 0
    // without touching the file.
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Uses lstat, so a dangling symbolic link counts as existing. Any lstat failure, a denied folder
// included, reads as absent.
bool Exists(const std::wstring& path) {
    struct stat info{};
    return ::lstat(disk::Native(path).c_str(), &info) == 0;
}

}  // namespace

// The four upload handlers start here, so no part path is built for a drive root or for a name
// that CheckNewName refuses.
std::expected<FileXferHost::Resolved, FxError> FileXferHost::ResolveUpload(const UploadPrefix& prefix) {
    auto target = Resolve(prefix.path);
    if (!target || target->driveRoot) return std::unexpected(InvalidUpload());
    if (auto named = CheckNewName(target->wire); !named) return std::unexpected(named.error());
    return target;
}

// Answers with up to `wanted` bytes, gathered over as many short reads as it takes. Reaching the
// end of the file is not an error: the reply is then shorter than asked, or empty.
void FileXferHost::OnReadChunk(const FxHeader& header, const Resolved& file) {
    // The minimum is taken in 64 bits before narrowing: a request for 200000 bytes is cut to
    // 65536.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(header.b, kMaxChunkBytes));
    const int fd = ReadFdFor(file.posix);
    if (fd < 0) return SendError(header.id, disk::FromErrno(L"Cannot open", file.posix, errno));
    chunk_.resize(kMaxChunkBytes);
    std::size_t got = 0;
    while (got < wanted) {
        // Written as a subtraction because header.a + got could wrap. `got` stays below 65536
        // here, so the right side cannot underflow. A refused offset takes the same error path as
        // a failed pread.
        if (header.a > kMaxFileOffset - got) {
            errno = EINVAL;
        } else {
            const ssize_t n = ::pread(fd, chunk_.data() + got, wanted - got, static_cast<off_t>(header.a + got));
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0) break;  // the end of the file
            if (errno == EINTR) continue;
        }
        // Saved first, because the close inside CloseRead may overwrite errno. Dropping the
        // descriptor makes the next request open the file afresh.
        const int error = errno;
        CloseRead();
        return SendError(header.id, disk::FromErrno(L"Cannot read", file.posix, error));
    }
    BuildChunkData(record_, header.id, header.a, std::span(chunk_.data(), got), frame_);
    if (SendRecord() && pace_) pace_();
}

// The chunk is checked before the part file is opened, so a damaged one neither creates nor
// changes anything on disk. `raw` may point into chunk_, which must therefore stay untouched until
// WriteAll is done.
void FileXferHost::OnWriteChunk(const FxRequest& request) {
    const FxHeader& header = request.header;
    const auto target = ResolveUpload(request.upload);
    if (!target) return SendError(header.id, target.error());
    const auto raw = OpenChunk(request.chunk, (header.flags & kFlagCompressed) != 0, header.b, chunk_);
    if (!raw) {
        return SendError(header.id, raw.error() == ChunkFault::kDamaged
                                        ? FxError{kErrorInvalidData, L"Damaged upload chunk."}
                                        : FxError{kErrorCrc, L"Upload chunk failed its integrity check."});
    }
    const std::wstring part = PartPath(target->posix, request.upload.tag);
    const int fd = WriteFdFor(part);
    int error = fd < 0 ? errno : 0;
    if (error == 0) {
        const std::uint64_t size = disk::FileSize(fd);
        // The part file is kept as one unbroken run of bytes. With 131072 bytes present, a chunk
        // at 131072 is appended, one at 65536 first cuts the file back to 65536, and one at 196608
        // is refused.
        if (header.a > size) {
            error = EINVAL;  // a gap would leave bytes nobody sent
        } else if (header.a < size && ::ftruncate(fd, static_cast<off_t>(header.a)) != 0) {
            error = errno;
        } else {
            error = WriteAll(fd, *raw, header.a);
        }
    }
    // Only the descriptor is dropped. The part file stays on disk, where OnQueryPartial can still
    // measure it.
    if (error != 0) {
        CloseWrite();
        return SendError(header.id, disk::FromErrno(L"Cannot write", target->posix, error));
    }
    // The reply carries the offset just past this chunk: 1000 raw bytes written at 65536 answer
    // 66536.
    SendOk(header.id, header.a + raw->size());
}

void FileXferHost::OnQueryPartial(const FxRequest& request) {
    const std::uint32_t id = request.header.id;
    const auto target = ResolveUpload(request.upload);
    if (!target) return SendError(id, target.error());
    const std::wstring part = PartPath(target->posix, request.upload.tag);
    // The part file may be unlinked below. WriteFdFor matches by path alone, so a descriptor left
    // open would send later chunks into the deleted file.
    CloseWriteIf(part);
    std::uint64_t present = 0;
    const int fd = disk::OpenRead(part);
    // errno must be read before another call can change it. A missing part file is no failure and
    // reports 0 bytes present.
    if (fd < 0 && errno != ENOENT) return SendError(id, disk::FromErrno(L"Cannot open", target->posix, errno));
    if (fd >= 0) {
        present = disk::FileSize(fd);
        ::close(fd);
        // A part file longer than header.b cannot be the start of data of that size. With header.b
        // at 65536, a part of 70000 bytes is deleted and reported as 0.
        if (present > request.header.b) {
            ::unlink(disk::Native(part).c_str());
            present = 0;
        }
    }
    BuildPartialSize(record_, id, present);
    SendRecord();
}

void FileXferHost::OnCommit(const FxRequest& request) {
    const FxHeader& header = request.header;
    const auto target = ResolveUpload(request.upload);
    if (!target) return SendError(header.id, target.error());
    const std::wstring part = PartPath(target->posix, request.upload.tag);
    // Must precede the rename: a descriptor kept under this part path would then refer to the
    // finished file, and a later upload with the same path and tag would write into it.
    CloseWriteIf(part);
    // An empty source sends no chunk: its part file is made here.
    if (header.a != 0 && !Exists(part)) return SendError(header.id, UploadIncomplete());
    // This open creates a missing file, which is why the check above turns away a non-empty upload
    // first; otherwise a stray empty part would be left behind.
    const int fd = disk::OpenReadWrite(part);
    if (fd < 0) return SendError(header.id, disk::FromErrno(L"Cannot write", target->posix, errno));
    // The time is set while the file still has its part name, so it appears at the target with the
    // right one. It has to follow the last write, which would change it again.
    const bool complete = disk::FileSize(fd) == header.a;
    if (complete) disk::SetMtime(fd, header.b);
    ::close(fd);
    // An incomplete part file is left on disk, so the upload can continue from it.
    if (!complete) return SendError(header.id, UploadIncomplete());
    const auto saved = disk::Rename(part, target->posix, (header.flags & kFlagReplace) != 0);
    if (!saved) {
        // Keeps the code of the failed rename but puts the target's name in front, since the inner
        // sentence names the part file.
        return SendError(header.id, {saved.error().code,
                                     L"Cannot save " + LeafName(target->posix) + L": " + saved.error().text});
    }
    common::Logger::GetCoreLogger()->info("{}: [FILES] received {} ({} bytes).", label_,
                                          ToUtf8(ShownName(target->posix)), header.a);
    SendOk(header.id);
}

void FileXferHost::OnAbort(const FxRequest& request) {
    const std::uint32_t id = request.header.id;
    const auto target = ResolveUpload(request.upload);
    if (!target) return SendError(id, target.error());
    const std::wstring part = PartPath(target->posix, request.upload.tag);
    CloseWriteIf(part);
    const std::string native = disk::Native(part);
    // An upload that has written nothing yet has no part file, so ENOENT counts as success and an
    // abort can be repeated.
    if (::unlink(native.c_str()) != 0 && errno != ENOENT) {
        return SendError(id, disk::FromErrno(L"Cannot delete", part, errno));
    }
    SendOk(id);
}

// Keeps one descriptor, keyed by path, so consecutive chunks of a file share one open. The old one
// is closed before the new open, so on failure errno is the one from opening, which OnReadChunk
// reports.
int FileXferHost::ReadFdFor(const std::wstring& posix) {
    if (readFd_ >= 0 && readPath_ == posix) return readFd_;
    CloseRead();
    const int fd = disk::OpenRead(posix);
    if (fd < 0) return fd;
    readFd_ = fd;
    readPath_ = posix;
    return fd;
}

// Works like ReadFdFor but with its own descriptor, so alternating reads and writes do not evict
// each other. The object owns the result; callers must not close it directly.
int FileXferHost::WriteFdFor(const std::wstring& part) {
    if (writeFd_ >= 0 && writePart_ == part) return writeFd_;
    CloseWrite();
    const int fd = disk::OpenReadWrite(part);
    if (fd < 0) return fd;
    writeFd_ = fd;
    writePart_ = part;
    return fd;
}

void FileXferHost::CloseRead() {
    // Resetting to -1 matters as much as the close: the system may reuse the number, and a second
    // close would hit an unrelated file.
    if (readFd_ >= 0) ::close(readFd_);
    readFd_ = -1;
    readPath_.clear();
}

void FileXferHost::CloseWrite() {
    if (writeFd_ >= 0) ::close(writeFd_);
    writeFd_ = -1;
    writePart_.clear();
}

// Leaves the descriptor alone when it belongs to a different upload.
void FileXferHost::CloseWriteIf(const std::wstring& part) {
    if (writePart_ == part) CloseWrite();
}

}  // namespace vorlyn::fx
