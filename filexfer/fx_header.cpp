/*
 * Converts the fixed record header between its fields and 32 bytes, and builds a complete error
 * record on top of it. Writer and reader go through the fields in the same order, and that order
 * alone fixes the offsets. Parsing does not judge op, flags or length, so a parsed header may
 * carry an op that FxOp does not list.
 */
#include "filexfer/fx_header.h"

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"

namespace vorlyn::fx {

namespace {

constexpr std::uint32_t kFxTag = LittleEndianTag("FXFR");

}  // namespace

std::optional<FxHeader> ParseFxHeader(std::span<const std::uint8_t> bytes) {
    ByteReader in(bytes);
    // The size test comes first so that the tag is read only from a full header; that read also
    // moves the reader on to op at offset 4.
    if (bytes.size() < kFxHeaderBytes || in.U32() != kFxTag) return std::nullopt;
    FxHeader header;
    header.op = in.U16();
    header.flags = in.U16();
    header.id = in.U32();
    header.length = in.U32();
    header.a = in.U64();
    header.b = in.U64();
    return header;
}

std::array<std::uint8_t, kFxHeaderBytes> EncodeFxHeader(const FxHeader& header) {
    std::array<std::uint8_t, kFxHeaderBytes> bytes{};
    SpanWriter(bytes)
        .U32(kFxTag)
        .U16(header.op)
        .U16(header.flags)
        .U32(header.id)
        .U32(header.length)
        .U64(header.a)
        .U64(header.b);
    return bytes;
}

std::vector<std::uint8_t> ErrorReply(std::uint32_t id, std::uint32_t code, std::string_view message) {
    // length counts the 4-byte code and the message: 10 message bytes give 14, and a record of 46
    // bytes.
    const FxHeader header{.op = static_cast<std::uint16_t>(FxOp::kError),
                          .id = id,
                          .length = static_cast<std::uint32_t>(sizeof(code) + message.size())};
    std::vector<std::uint8_t> record;
    ByteWriter out(record);
    out.Bytes(EncodeFxHeader(header));
    out.U32(code);
    out.Bytes(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
    return record;
}

}  // namespace vorlyn::fx
