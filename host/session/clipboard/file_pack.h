#pragma once

// The file pack: a u32 file count, then per file a u32 name length, the name (a UTF-8 relative path, "/" or "\"
// between components), a u64 size and the contents. Folders travel only as the leading components of their
// files' names.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "host/session/clipboard/receive_folder.h"

namespace vorlyn {

// The largest pack that is built.
inline constexpr std::uint64_t kMaxFilePackBytes = 64u * 1024 * 1024;
// The longest file name accepted from a peer.
inline constexpr std::uint32_t kMaxPackedNameBytes = 4096;

struct FilePack {
    std::vector<std::uint8_t> bytes;
    std::uint32_t fileCount = 0;
};

// Packs regular files, and the regular files below folders (named "<folder>/<path inside it>"), in the given
// order. Symbolic links are never followed, neither as the items themselves nor inside folders. None when
// nothing is found, a file cannot be read whole, or the pack would exceed kMaxFilePackBytes (with a warning).
std::optional<FilePack> PackFiles(std::span<const std::filesystem::path> items);

struct UnpackedFiles {
    std::size_t written = 0;
    std::vector<std::filesystem::path> topLevel;  // the folder's items that hold them, each once, in order
};

// Writes a peer's pack into `folder`. Names that are absolute, empty, hold "." or ".." or an empty component, or
// hold a control character are refused with a warning. A file never replaces anything: when the name is taken,
// "name (1).ext", "name (2).ext"... is used; nothing is written through a symbolic link. A pack cut short, or
// announcing more files than it holds, keeps what was written.
UnpackedFiles UnpackFiles(std::span<const std::uint8_t> pack, const ReceiveFolder& folder);

}  // namespace vorlyn
