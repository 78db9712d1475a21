/*
 * Converts an input packet between its struct and its 36 wire bytes; both directions walk the
 * fields in the same order, so a change to one has to be made in the other.
 */
#include "host/session/stream/input_packet.h"

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn::stream {

InputPacketBytes EncodeInputPacket(const InputPacket& packet) {
    InputPacketBytes bytes{};
    SpanWriter(bytes)
        .U32(kTagInput)
        .U32(packet.message)
        .U64(packet.wParam)
        .U64(packet.lParam)
        .U32(packet.extra0)
        .U32(packet.extra1)
        .U32(packet.extra2);
    return bytes;
}

InputPacket DecodeInputPacket(std::span<const std::uint8_t, kInputPacketBytes> bytes) {
    ByteReader in(bytes);
    // Steps over the tag so that the reads below start at offset 4, where the message number lies.
    in.Skip(kTagBytes);
    InputPacket packet;
    packet.message = in.U32();
    packet.wParam = in.U64();
    packet.lParam = in.U64();
    packet.extra0 = in.U32();
    packet.extra1 = in.U32();
    packet.extra2 = in.U32();
    return packet;
}

}  // namespace vorlyn::stream
