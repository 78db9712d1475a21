/*
 * Serialises pointer images, references and positions into byte vectors through ByteWriter and
 * wraps one such packet into a record for the stream, with no state kept between calls.
 */
#include "host/session/cursor/cursor_packets.h"

#include <xxhash.h>

#include "foundation/byte_writer.h"
#include "host/session/stream/record_sizes.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::hostcursor {

std::uint64_t ShapeId(const std::vector<std::uint8_t>& pixels) { return XXH3_64bits(pixels.data(), pixels.size()); }

// Adding 15 and clearing the lowest bit of the byte count rounds each row up to whole 16-bit
// words: width 33 gives 48 / 8 = 6 bytes, width 32 gives 47 / 8 = 5, cut to 4, so a 32 x 32 image
// needs 128 bytes.
std::size_t MaskBytes(std::uint16_t width, std::uint16_t height) {
    return ((std::size_t{width} + 15) / 8 & ~std::size_t{1}) * height;
}

std::vector<std::uint8_t> FullShapePacket(const CursorShape& shape) {
    const std::size_t mask = MaskBytes(shape.width, shape.height);
    std::vector<std::uint8_t> packet;
    packet.reserve(kFullShapeHeaderBytes + shape.pixels.size() + mask);
    ByteWriter(packet)
        .U8(kPacketFullShape)
        .U64(shape.id)
        .U16(shape.width)
        .U16(shape.height)
        .U16(shape.hotX)
        .U16(shape.hotY)
        .U32(static_cast<std::uint32_t>(shape.pixels.size()))
        .U32(static_cast<std::uint32_t>(mask))
        .Bytes(shape.pixels);
    // Appends the mask as zeros after the pixels, in the length already written to the header.
    packet.resize(packet.size() + mask, 0);
    return packet;
}

std::vector<std::uint8_t> ReferencePacket(std::uint64_t id, std::uint16_t hotX, std::uint16_t hotY) {
    std::vector<std::uint8_t> packet;
    ByteWriter(packet).U8(kPacketReference).U8(1).U16(hotX).U16(hotY).U64(id);
    return packet;
}

std::vector<std::uint8_t> PositionPacket(bool onDisplay, std::int16_t x, std::int16_t y, bool movedAtHost) {
    std::vector<std::uint8_t> packet;
    ByteWriter(packet).U8(kPacketPosition).U8(onDisplay ? 1 : 0).I16(x).I16(y).U8(movedAtHost ? 1 : 0);
    return packet;
}

std::vector<std::uint8_t> CursorRecord(const std::vector<std::uint8_t>& packet) {
    std::vector<std::uint8_t> record;
    record.reserve(stream::kCursorHeaderBytes + packet.size());
    ByteWriter(record).U32(stream::kTagCursor).U32(static_cast<std::uint32_t>(packet.size())).Bytes(packet);
    return record;
}

}  // namespace vorlyn::hostcursor
