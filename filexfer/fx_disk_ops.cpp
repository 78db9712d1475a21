/*
 * Carries out the transfer's changes to local files by handing UTF-8 paths to the platform layer
 * and turning its errno values into a Failure. The opens are the exception: they return a
 * descriptor or -1 and leave errno to the caller. Rename tries the plain rename first and falls
 * back to MoveAcrossVolumes.
 */
#include "filexfer/fx_disk_ops.h"

#include <sys/stat.h>

#include <cerrno>

#include "filexfer/fx_disk_move.h"
#include "filexfer/fx_paths.h"
#include "filexfer/fx_times.h"
#include "platform/files/file_ops.h"
#include "platform/files/open_file.h"
#include "platform/files/trash.h"
#include "platform/files/volumes.h"

namespace vorlyn::fx::disk {

namespace {

namespace files = platform::files;

Failure DriveCannotBeDeleted() { return Failure{kErrorAccessDenied, L"A drive cannot be deleted."}; }

timespec ToTimespec(std::uint64_t fileTime) {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    FileTimeToUnix(fileTime, seconds, nanoseconds);
    return timespec{static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
}

}  // namespace

std::expected<void, Failure> MakeDir(std::wstring_view path) {
    const auto made = files::MakeFolder(Native(path));
    if (!made) return std::unexpected(FromErrno(L"Cannot create folder", path, made.error()));
    return {};
}

std::expected<void, Failure> Rename(std::wstring_view from, std::wstring_view to, bool replace) {
    const auto moved = files::Rename(Native(from), Native(to), replace);
    if (moved) return {};
    // Only EXDEV leads to the copying move. Other errors, such as an existing target, are final.
    if (moved.error() != EXDEV) return std::unexpected(FromErrno(L"Cannot move", from, moved.error()));
    return MoveAcrossVolumes(from, to, replace);
}

std::expected<void, Failure> Trash(std::wstring_view path) {
    const std::string native = Native(path);
    // Checked before the trash is involved; an empty path is refused with the same message as a
    // drive root.
    if (native.empty() || files::IsDriveRoot(native)) return std::unexpected(DriveCannotBeDeleted());
    const auto trashed = files::MoveToTrash(native);
    if (trashed) return {};
    // The sentence keeps the system's reason while the code is fixed.
    return std::unexpected(Failure{kErrorAccessDenied, FromErrno(L"Cannot delete", path, trashed.error()).text});
}

void SetMtime(std::wstring_view path, std::uint64_t fileTime) {
    if (fileTime == 0) return;
    (void)files::SetModificationTime(Native(path), ToTimespec(fileTime));
}

void SetMtime(int fd, std::uint64_t fileTime) {
    if (fileTime == 0) return;
    // futimens takes the access time first and the modification time second; UTIME_OMIT leaves the
    // first as it is.
    const timespec times[2] = {{0, UTIME_OMIT}, ToTimespec(fileTime)};
    (void)::futimens(fd, times);
}

int OpenRead(std::wstring_view path) { return files::OpenForRead(Native(path)); }

int OpenReadWrite(std::wstring_view path) { return files::OpenForReadWrite(Native(path), files::Owner::Me); }

// Since an unreadable size gives 0, OnWriteChunk then refuses any chunk past offset 0.
std::uint64_t FileSize(int fd) { return files::FileSize(fd); }

}  // namespace vorlyn::fx::disk
