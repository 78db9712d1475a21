/*
 * Converts the headers and small bodies of the tile frame format between structs and bytes, and
 * computes the size of a keyframe picture. A Serialize function and its Parse partner handle the
 * same fields in the same order and widths, so a change to one must be made in the other. The
 * parsers return values as read, leaving range checks to the caller.
 */
#include "host/capture/codec/tile_frame_format.h"

#include <algorithm>

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"

namespace vorlyn {
KeyframeMode ReadKeyframeMode(std::uint8_t value) {
    switch (value) {
        case 1: return KeyframeMode::LowBandwidthYuv;
        case 4: return KeyframeMode::VideoPlane;
        case 5: return KeyframeMode::FullFrameVideo;
        // Other values, such as 0, 2 and 3, read as full RGB, so an unknown mode is not reported
        // here.
        default: return KeyframeMode::FullRgb;
    }
}

// The fields take 56 bytes: eight U32 make 32, frameNumber ends at 40, the small fields at 48, and
// pictureGeneration fills the rest.
FrameHeaderBytes SerializeFrameHeader(const FrameHeader& header) {
    FrameHeaderBytes bytes{};
    SpanWriter(bytes)
        .U32(header.magic)
        .U32(header.width)
        .U32(header.height)
        .U32(header.tileCount)
        .U32(header.rawSize)
        .U32(header.compressedSize)
        .U32(header.waitMicros)
        .U32(header.encodeMicros)
        .U64(header.frameNumber)
        .U8(header.keyframe)
        .U8(header.engine)
        .U16(header.version)
        .U8(header.keyframeMode)
        .U8(header.flags)
        .U16(header.reserved)
        .U64(header.pictureGeneration);
    return bytes;
}

// Each read advances the reader, so the order of these statements is the layout.
FrameHeader ParseFrameHeader(std::span<const std::uint8_t, kFrameHeaderBytes> bytes) {
    ByteReader in(bytes);
    FrameHeader header;
    header.magic = in.U32();
    header.width = in.U32();
    header.height = in.U32();
    header.tileCount = in.U32();
    header.rawSize = in.U32();
    header.compressedSize = in.U32();
    header.waitMicros = in.U32();
    header.encodeMicros = in.U32();
    header.frameNumber = in.U64();
    header.keyframe = in.U8();
    header.engine = in.U8();
    header.version = in.U16();
    header.keyframeMode = in.U8();
    header.flags = in.U8();
    header.reserved = in.U16();
    header.pictureGeneration = in.U64();
    return header;
}

// Takes 14 bytes: four U16 for the rectangle, two single bytes and a U32 length.
RecordHeaderBytes SerializeRecordHeader(const RecordHeader& header) {
    RecordHeaderBytes bytes{};
    SpanWriter(bytes)
        .U16(header.rect.x)
        .U16(header.rect.y)
        .U16(header.rect.w)
        .U16(header.rect.h)
        .U8(header.mode)
        .U8(header.aux)
        .U32(header.length);
    return bytes;
}

// The length is only what the sender claims; it must be checked against the bytes that follow
// before a body is cut from them.
RecordHeader ParseRecordHeader(std::span<const std::uint8_t, kRecordHeaderBytes> bytes) {
    ByteReader in(bytes);
    RecordHeader header;
    header.rect.x = in.U16();
    header.rect.y = in.U16();
    header.rect.w = in.U16();
    header.rect.h = in.U16();
    header.mode = in.U8();
    header.aux = in.U8();
    header.length = in.U32();
    return header;
}

std::array<std::uint8_t, kCopyRectBodyBytes> SerializeCopyRect(const CopyRectBody& body) {
    std::array<std::uint8_t, kCopyRectBodyBytes> bytes{};
    SpanWriter(bytes).U16(body.srcX).U16(body.srcY).U16(body.dstX).U16(body.dstY).U16(body.width).U16(body.height);
    return bytes;
}

CopyRectBody ParseCopyRect(std::span<const std::uint8_t, kCopyRectBodyBytes> bytes) {
    ByteReader in(bytes);
    CopyRectBody body;
    body.srcX = in.U16();
    body.srcY = in.U16();
    body.dstX = in.U16();
    body.dstY = in.U16();
    body.width = in.U16();
    body.height = in.U16();
    return body;
}

// The position is signed, so a cursor left of or above the origin keeps its coordinates.
std::array<std::uint8_t, kCursorBodyBytes> SerializeCursor(const CursorBody& body) {
    std::array<std::uint8_t, kCursorBodyBytes> bytes{};
    SpanWriter(bytes).U8(body.kind).U8(body.visible).I16(body.x).I16(body.y).U8(body.localMove);
    return bytes;
}

CursorBody ParseCursor(std::span<const std::uint8_t, kCursorBodyBytes> bytes) {
    ByteReader in(bytes);
    CursorBody body;
    body.kind = in.U8();
    body.visible = in.U8();
    body.x = in.I16();
    body.y = in.I16();
    body.localMove = in.U8();
    return body;
}

std::array<std::uint8_t, kGenerationBodyBytes> SerializeGeneration(std::uint64_t generation) {
    std::array<std::uint8_t, kGenerationBodyBytes> bytes{};
    SpanWriter(bytes).U64(generation);
    return bytes;
}

std::uint64_t ParseGeneration(std::span<const std::uint8_t, kGenerationBodyBytes> bytes) {
    return ByteReader(bytes).U64();
}

// One full-size plane plus two at half size, rounded up, with no row padding: 5x3 takes 15 + 2 * 3
// * 2 = 27 bytes.
std::size_t Yuv420MinimumBytes(std::size_t width, std::size_t height) {
    return width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
}

std::size_t KeyframePictureBytes(KeyframeMode mode, std::uint32_t width, std::uint32_t height) {
    if (mode == KeyframeMode::LowBandwidthYuv) {
        // The picture has half the canvas size each way, rounded down but at least 1: a 1920x1080
        // canvas needs 960x540, which is 518400 + 2 * 480 * 270 = 777600 bytes.
        return Yuv420MinimumBytes(std::max<std::size_t>(width / 2, 1), std::max<std::size_t>(height / 2, 1));
    }
    // The other modes count four bytes per pixel. Widening first matters, as 65536 x 65536 would
    // wrap to 0 in 32 bits.
    return std::size_t{width} * height * 4;
}

}  // namespace vorlyn
