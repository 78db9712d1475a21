/*
 * Cuts a content into chunks and builds the record of one chunk at a time; a sender takes the
 * number from ClipboardChunkCount and encodes the indexes from 0 up to it.
 */
#include "host/session/clipboard/clipboard_record.h"

#include <algorithm>

#include "foundation/byte_writer.h"
#include "host/session/stream/control_packets.h"
#include "host/session/stream/record_sizes.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn {

// Rounds up: 16384 bytes make 1 chunk, 16385 make 2. Empty content still makes 1, so that a record
// exists for it.
std::size_t ClipboardChunkCount(std::size_t size) {
    return std::max<std::size_t>(1, (size + stream::kClipboardChunkBytes - 1) / stream::kClipboardChunkBytes);
}

std::vector<std::uint8_t> EncodeClipboardRecord(std::uint8_t type, std::uint64_t hash,
                                                std::span<const std::uint8_t> content, std::size_t index) {
    const std::size_t chunks = ClipboardChunkCount(content.size());
    const std::size_t at = index * stream::kClipboardChunkBytes;
    // The index must be below the chunk count, or the start can lie past the end. Of 40000 bytes,
    // index 2 starts at 32768 and takes the remaining 7232.
    const std::span<const std::uint8_t> chunk =
        content.subspan(at, std::min(stream::kClipboardChunkBytes, content.size() - at));
    const std::uint32_t flags = chunks == 1           ? stream::kClipboardChunkSingle
                                : index + 1 < chunks ? stream::kClipboardChunkMore
                                                     : stream::kClipboardChunkLast;
    std::vector<std::uint8_t> record;
    record.reserve(stream::kClipboardHeaderBytes + chunk.size());
    ByteWriter(record)
        .U32(stream::kTagClipboard)
        .U8(type)
        .U8(static_cast<std::uint8_t>(flags))
        .U16(static_cast<std::uint16_t>(index))
        .U32(static_cast<std::uint32_t>(chunk.size()))
        .U64(hash)
        .Bytes(chunk);
    return record;
}

}  // namespace vorlyn
