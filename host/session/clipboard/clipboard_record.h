#pragma once

// The host's clipboard record: a 20-byte header (tag "CLIP", u8 content type, u8 chunk flags, u16 chunk index,
// u32 chunk length, u64 content hash of the whole content), then the chunk. A content travels in chunks of
// stream::kClipboardChunkBytes, the last one shorter.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorlyn {

// The number of chunks a content of `size` bytes travels in (at least 1).
std::size_t ClipboardChunkCount(std::size_t size);

// The record of chunk `index` of `content`.
std::vector<std::uint8_t> EncodeClipboardRecord(std::uint8_t type, std::uint64_t hash,
                                                std::span<const std::uint8_t> content, std::size_t index);

}  // namespace vorlyn
