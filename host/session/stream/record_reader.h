#pragma once

// Reads session-stream records one boundary at a time: the tag, then the rest of the fixed header of its kind,
// whose length fields are checked against the kind's bounds before a byte of the payload is read; the payload is
// then read or skipped by the caller.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "foundation/byte_reader.h"
#include "host/session/stream/record_kinds.h"

namespace vorlyn::stream {

// Where the stream's bytes come from.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    // Fills `out` whole; false when the stream ended or failed first.
    virtual bool Read(std::span<std::uint8_t> out) = 0;
    virtual bool Skip(std::uint64_t count) = 0;
};

// A socket read through the caller's all-or-nothing read and discard functions (the secure channel's).
class SocketRecordSource final : public RecordSource {
public:
    using ReadFunction = bool (*)(int socket, void* data, std::size_t length);
    using SkipFunction = bool (*)(int socket, std::uint64_t length);

    SocketRecordSource(int socket, ReadFunction read, SkipFunction skip) : socket_(socket), read_(read), skip_(skip) {}
    bool Read(std::span<std::uint8_t> out) override { return read_(socket_, out.data(), out.size()); }
    bool Skip(std::uint64_t count) override { return skip_(socket_, count); }

private:
    int socket_;
    ReadFunction read_;
    SkipFunction skip_;
};

// Bytes already in memory.
class BufferRecordSource final : public RecordSource {
public:
    explicit BufferRecordSource(std::span<const std::uint8_t> bytes) : reader_(bytes) {}
    bool Read(std::span<std::uint8_t> out) override { return reader_.Bytes(out); }
    bool Skip(std::uint64_t count) override {
        return count <= reader_.Remaining() && reader_.Skip(static_cast<std::size_t>(count));
    }
    std::size_t Remaining() const { return reader_.Remaining(); }

private:
    ByteReader reader_;
};

// The tag of the next record, or nothing when the stream ended.
std::optional<std::uint32_t> ReadTag(RecordSource& source);

// A record whose fixed header has been read and whose payload has not.
struct RecordHead {
    const RecordKind* kind = nullptr;
    std::array<std::uint8_t, kLargestFixedHeader> bytes{};
    std::uint64_t payloadLength = 0;

    std::span<const std::uint8_t> Header() const { return std::span(bytes).first(kind->headerBytes); }
};

enum class RecordFault {
    UnknownTag,         // no row for the tag: the stream cannot be read past it
    LengthOutOfBounds,  // `length` is outside the kind's bounds; no payload byte was read
    ReadFailed,
};

struct RecordError {
    RecordFault fault = RecordFault::ReadFailed;
    const RecordKind* kind = nullptr;  // null for UnknownTag
    std::uint64_t length = 0;          // as announced, in the kind's units
};

// For a tag already read: its kind, the rest of its fixed header and the payload length it announces.
std::expected<RecordHead, RecordError> ReadRecordHead(std::span<const RecordKind> kinds, std::uint32_t tag,
                                                      RecordSource& source);

// A payload is read a piece of at most this size at a time, so an announced length reserves no memory before its
// bytes arrive.
inline constexpr std::size_t kPayloadPieceBytes = 1024 * 1024;

// Appends the next `length` bytes of `source` to `out` piece by piece; `out` grows with what has arrived (at most
// doubling it, never past the announced end). False when the stream ended or failed first, `out` then partly filled.
bool AppendPayload(RecordSource& source, std::uint64_t length, std::vector<std::uint8_t>& out);
// The next `length` bytes, read as AppendPayload reads them; nothing when the read failed.
std::optional<std::vector<std::uint8_t>> ReadPayload(RecordSource& source, std::uint64_t length);

// ReadRecordHead, then the payload skipped.
std::expected<RecordHead, RecordError> SkipRecord(std::span<const RecordKind> kinds, std::uint32_t tag,
                                                  RecordSource& source);

}  // namespace vorlyn::stream
