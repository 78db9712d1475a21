#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlyn::platform {

// Replaces `target` so that a reader or a crash sees either the old or the new content, never
// a mix: a temporary file beside it (created exclusively, never through a symlink) gets the
// bytes and exactly `mode`, is flushed to disk and renamed over the target, then the folder is
// flushed. The temporary is removed on every failure. A false result after the rename (the
// folder could not be flushed) means the new content is in place but may not survive a crash.
bool WriteFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> data, mode_t mode);
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text, mode_t mode);

enum class AtomicWriteResult { Written, TargetExists, Failed };

// The same inside an already opened folder. With `replace_existing` false an existing `name`
// is left alone and reported as TargetExists, decided atomically by the rename itself.
AtomicWriteResult WriteFileAtomicallyAt(int folder_fd, std::string_view name, std::span<const std::uint8_t> data,
                                        mode_t mode, bool replace_existing);

// The same with the temporary made in `staging_fd` and renamed from there into `folder_fd`, so
// that the bytes stay in the staging folder until they are in place. Both folders must be on one
// file system.
AtomicWriteResult WriteFileAtomicallyVia(int staging_fd, int folder_fd, std::string_view name,
                                         std::span<const std::uint8_t> data, mode_t mode, bool replace_existing);

// The temporary name that writes of `name` from the calling thread use: ".<name>.<pid>.<tid>.tmp".
// Thread ids are unique among live threads, so whatever already sits there is a leftover (or
// planted) and is unlinked before the exclusive create.
std::string TemporaryNameFor(std::string_view name);

// The process id that a name made by TemporaryNameFor carries; nullopt for any other name.
std::optional<pid_t> TemporaryWriterOf(std::string_view file_name);

enum class FileReadStatus {
    Ok,
    Missing,   // no such file
    TooLarge,  // longer than the limit; `bytes` holds the first max_bytes bytes
    Refused,   // a symlink (when not followed) or not a regular file
    Failed,    // any other error
};

struct FileContents {
    FileReadStatus status = FileReadStatus::Failed;
    std::vector<std::uint8_t> bytes;
    // The opened file's owner and mode, known once it was opened and found to be a regular file.
    uid_t owner = static_cast<uid_t>(-1);
    mode_t mode = 0;
};

// Reads a whole regular file of at most `max_bytes`. Buffers that held part of the file and
// were given up while growing are wiped, so the reader may hold secrets.
FileContents ReadFileBounded(const std::filesystem::path& path, std::size_t max_bytes, bool follow_symlink);
FileContents ReadFileBoundedAt(int folder_fd, std::string_view name, std::size_t max_bytes, bool follow_symlink);

}  // namespace vorlyn::platform
