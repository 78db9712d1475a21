/*
 * Reads records from a RecordSource in a fixed order: ReadTag, then ReadRecordHead, then the
 * payload, read or skipped. The caller must consume exactly payloadLength bytes before the next
 * ReadTag, or payload bytes are taken for a tag. Nothing rewinds the source after an error.
 */
#include "host/session/stream/record_reader.h"

#include <algorithm>

#include "foundation/byte_writer.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::stream {
namespace {

// Offsets count from the record's first byte, tag included. Width 0 yields 0, so an absent second
// length adds nothing to the sum.
std::uint64_t ReadField(std::span<const std::uint8_t> header, LengthField field) {
    ByteReader in(header);
    in.Skip(field.offset);
    switch (field.width) {
        case 1: return in.U8();
        case 2: return in.U16();
        case 4: return in.U32();
        case 8: return in.U64();
        default: return 0;
    }
}

}  // namespace

std::optional<std::uint32_t> ReadTag(RecordSource& source) {
    std::array<std::uint8_t, kTagBytes> tag{};
    if (!source.Read(tag)) return std::nullopt;
    return ByteReader(tag).U32();
}

std::expected<RecordHead, RecordError> ReadRecordHead(std::span<const RecordKind> kinds, std::uint32_t tag,
                                                      RecordSource& source) {
    const RecordKind* kind = FindRecordKind(kinds, tag);
    if (kind == nullptr) return std::unexpected(RecordError{.fault = RecordFault::UnknownTag});

    RecordHead head{.kind = kind};
    // Puts the consumed tag back in front, so that the table's offsets fit the buffer. For a
    // keep-alive, which is only a tag, the read below is empty.
    SpanWriter(head.bytes).U32(tag);
    if (!source.Read(std::span(head.bytes).subspan(kTagBytes, kind->headerBytes - kTagBytes))) {
        return std::unexpected(RecordError{.fault = RecordFault::ReadFailed, .kind = kind});
    }
    const std::span<const std::uint8_t> header = head.Header();
    const std::uint64_t announced = ReadField(header, kind->length) + ReadField(header, kind->secondLength);
    if (announced < kind->minLength || announced > kind->maxLength) {
        return std::unexpected(RecordError{.fault = RecordFault::LengthOutOfBounds, .kind = kind, .length = announced});
    }
    head.payloadLength = announced * kind->unitBytes;
    return head;
}

bool AppendPayload(RecordSource& source, std::uint64_t length, std::vector<std::uint8_t>& out) {
    while (length > 0) {
        const std::size_t at = out.size();
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, kPayloadPieceBytes));
        if (out.capacity() - at < piece) {
            // Doubles what is held, but stops at the announced end: for 5 MiB into an empty vector
            // the reserves are 1, 2, 4 and 5 MiB.
            const std::uint64_t growth = std::min(length, std::max<std::uint64_t>(piece, at));
            out.reserve(at + static_cast<std::size_t>(growth));
        }
        out.resize(at + piece);
        if (!source.Read(std::span(out).subspan(at))) return false;
        length -= piece;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> ReadPayload(RecordSource& source, std::uint64_t length) {
    std::vector<std::uint8_t> payload;
    if (!AppendPayload(source, length, payload)) return std::nullopt;
    return payload;
}

std::expected<RecordHead, RecordError> SkipRecord(std::span<const RecordKind> kinds, std::uint32_t tag,
                                                  RecordSource& source) {
    auto head = ReadRecordHead(kinds, tag, source);
    // A failed head is returned unchanged, with nothing skipped.
    if (head && !source.Skip(head->payloadLength)) {
        return std::unexpected(RecordError{.fault = RecordFault::ReadFailed, .kind = head->kind});
    }
    return head;
}

}  // namespace vorlyn::stream
