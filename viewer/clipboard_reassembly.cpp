/*
 * Joins clipboard chunks into one buffer, in two steps per chunk. Place compares the head's hash
 * and index with the transfer in progress and keeps, restarts or drops it. Append relies on the
 * state Place left, so it must follow a Place of the same head that returned Append.
 */
#include "viewer/clipboard_reassembly.h"

#include <utility>

#include "foundation/byte_reader.h"

namespace vorlyn {

namespace {

constexpr std::uint8_t kChunked = 0x01;
constexpr std::uint8_t kLastChunk = 0x02;
constexpr std::uint8_t kChunkFlags = kChunked | kLastChunk;

// Without the chunked bit the index field is ignored and the record counts as chunk 0, which
// starts a new content.
std::uint32_t IndexOf(const ClipboardChunkHead& head) { return (head.flags & kChunked) != 0 ? head.index : 0; }

// Another chunk of the same content follows this one.
bool MoreFollow(const ClipboardChunkHead& head) { return (head.flags & kChunkFlags) == kChunked; }

}  // namespace

ClipboardChunkHead ParseClipboardChunkHead(std::span<const std::uint8_t> header) {
    ByteReader reader(header);
    ClipboardChunkHead head;
    reader.Skip(4);
    head.type = reader.U8();
    head.flags = reader.U8();
    head.index = reader.U16();
    head.length = reader.U32();
    head.hash = reader.U64();
    return head;
}

ClipboardReassembly::Placement ClipboardReassembly::Place(const ClipboardChunkHead& head) {
    const std::uint32_t index = IndexOf(head);
    const bool continues = inProgress_ && head.hash == hash_ && index == expectedIndex_;
    if (!continues) {
        if (index != 0) {
            inProgress_ = false;
            buffer_.clear();
            return Placement::Drop;
        }
        buffer_.clear();
        expectedIndex_ = 0;
        hash_ = head.hash;
        type_ = head.type;
    }
    // The sum is 64-bit, so a length near 2^32 cannot wrap below the limit; exactly 64 MiB still
    // passes.
    if (buffer_.size() + std::uint64_t{head.length} > kMaxContentBytes) return Placement::Overflow;
    return Placement::Append;
}

std::optional<RemoteClipboardContent> ClipboardReassembly::Append(const ClipboardChunkHead& head,
                                                                  std::span<const std::uint8_t> chunk) {
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    ++expectedIndex_;
    inProgress_ = MoreFollow(head);
    if (inProgress_) return std::nullopt;
    RemoteClipboardContent content{type_, hash_, std::move(buffer_)};
    // A moved-from vector has unspecified contents, so it is emptied explicitly.
    buffer_ = {};
    return content;
}

}  // namespace vorlyn
