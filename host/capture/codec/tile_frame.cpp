#include "host/capture/codec/tile_frame_format.h"

#include <algorithm>
#include <type_traits>

namespace vorlyn {
namespace {

// Little-endian field access at a fixed offset; the arrays are sized by the layout, so offsets never run past.
template <typename T>
void Put(std::uint8_t* out, std::size_t offset, T value) {
    const auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) out[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

template <typename T>
T Get(const std::uint8_t* in, std::size_t offset) {
    std::make_unsigned_t<T> bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bits |= static_cast<std::make_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(in[offset + i]) << (8 * i));
    }
    return static_cast<T>(bits);
}

}  // namespace

KeyframeMode ReadKeyframeMode(std::uint8_t value) {
    switch (value) {
        case 1: return KeyframeMode::LowBandwidthYuv;
        case 4: return KeyframeMode::VideoPlane;
        case 5: return KeyframeMode::FullFrameVideo;
        default: return KeyframeMode::FullRgb;
    }
}

FrameHeaderBytes SerializeFrameHeader(const FrameHeader& header) {
    FrameHeaderBytes bytes{};
    std::uint8_t* out = bytes.data();
    Put(out, 0, header.magic);
    Put(out, 4, header.width);
    Put(out, 8, header.height);
    Put(out, 12, header.tileCount);
    Put(out, 16, header.rawSize);
    Put(out, 20, header.compressedSize);
    Put(out, 24, header.waitMicros);
    Put(out, 28, header.encodeMicros);
    Put(out, 32, header.frameNumber);
    Put(out, 40, header.keyframe);
    Put(out, 41, header.engine);
    Put(out, 42, header.version);
    Put(out, 44, header.keyframeMode);
    Put(out, 45, header.flags);
    Put(out, 46, header.reserved);
    Put(out, 48, header.pictureGeneration);
    return bytes;
}

FrameHeader ParseFrameHeader(std::span<const std::uint8_t, kFrameHeaderBytes> bytes) {
    const std::uint8_t* in = bytes.data();
    FrameHeader header;
    header.magic = Get<std::uint32_t>(in, 0);
    header.width = Get<std::uint32_t>(in, 4);
    header.height = Get<std::uint32_t>(in, 8);
    header.tileCount = Get<std::uint32_t>(in, 12);
    header.rawSize = Get<std::uint32_t>(in, 16);
    header.compressedSize = Get<std::uint32_t>(in, 20);
    header.waitMicros = Get<std::uint32_t>(in, 24);
    header.encodeMicros = Get<std::uint32_t>(in, 28);
    header.frameNumber = Get<std::uint64_t>(in, 32);
    header.keyframe = Get<std::uint8_t>(in, 40);
    header.engine = Get<std::uint8_t>(in, 41);
    header.version = Get<std::uint16_t>(in, 42);
    header.keyframeMode = Get<std::uint8_t>(in, 44);
    header.flags = Get<std::uint8_t>(in, 45);
    header.reserved = Get<std::uint16_t>(in, 46);
    header.pictureGeneration = Get<std::uint64_t>(in, 48);
    return header;
}

RecordHeaderBytes SerializeRecordHeader(const RecordHeader& header) {
    RecordHeaderBytes bytes{};
    std::uint8_t* out = bytes.data();
    Put(out, 0, header.rect.x);
    Put(out, 2, header.rect.y);
    Put(out, 4, header.rect.w);
    Put(out, 6, header.rect.h);
    Put(out, 8, header.mode);
    Put(out, 9, header.aux);
    Put(out, 10, header.length);
    return bytes;
}

RecordHeader ParseRecordHeader(std::span<const std::uint8_t, kRecordHeaderBytes> bytes) {
    const std::uint8_t* in = bytes.data();
    RecordHeader header;
    header.rect = {Get<std::uint16_t>(in, 0), Get<std::uint16_t>(in, 2), Get<std::uint16_t>(in, 4),
                   Get<std::uint16_t>(in, 6)};
    header.mode = Get<std::uint8_t>(in, 8);
    header.aux = Get<std::uint8_t>(in, 9);
    header.length = Get<std::uint32_t>(in, 10);
    return header;
}

std::array<std::uint8_t, kCopyRectBodyBytes> SerializeCopyRect(const CopyRectBody& body) {
    std::array<std::uint8_t, kCopyRectBodyBytes> bytes{};
    Put(bytes.data(), 0, body.srcX);
    Put(bytes.data(), 2, body.srcY);
    Put(bytes.data(), 4, body.dstX);
    Put(bytes.data(), 6, body.dstY);
    Put(bytes.data(), 8, body.width);
    Put(bytes.data(), 10, body.height);
    return bytes;
}

CopyRectBody ParseCopyRect(std::span<const std::uint8_t, kCopyRectBodyBytes> bytes) {
    const std::uint8_t* in = bytes.data();
    return {Get<std::uint16_t>(in, 0), Get<std::uint16_t>(in, 2), Get<std::uint16_t>(in, 4),
            Get<std::uint16_t>(in, 6), Get<std::uint16_t>(in, 8), Get<std::uint16_t>(in, 10)};
}

std::array<std::uint8_t, kCursorBodyBytes> SerializeCursor(const CursorBody& body) {
    std::array<std::uint8_t, kCursorBodyBytes> bytes{};
    Put(bytes.data(), 0, body.kind);
    Put(bytes.data(), 1, body.visible);
    Put(bytes.data(), 2, body.x);
    Put(bytes.data(), 4, body.y);
    Put(bytes.data(), 6, body.localMove);
    return bytes;
}

CursorBody ParseCursor(std::span<const std::uint8_t, kCursorBodyBytes> bytes) {
    const std::uint8_t* in = bytes.data();
    return {Get<std::uint8_t>(in, 0), Get<std::uint8_t>(in, 1), Get<std::int16_t>(in, 2), Get<std::int16_t>(in, 4),
            Get<std::uint8_t>(in, 6)};
}

std::array<std::uint8_t, kGenerationBodyBytes> SerializeGeneration(std::uint64_t generation) {
    std::array<std::uint8_t, kGenerationBodyBytes> bytes{};
    Put(bytes.data(), 0, generation);
    return bytes;
}

std::uint64_t ParseGeneration(std::span<const std::uint8_t, kGenerationBodyBytes> bytes) {
    return Get<std::uint64_t>(bytes.data(), 0);
}

std::size_t Yuv420MinimumBytes(std::size_t width, std::size_t height) {
    return width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
}

std::size_t KeyframePictureBytes(KeyframeMode mode, std::uint32_t width, std::uint32_t height) {
    if (mode == KeyframeMode::LowBandwidthYuv) {
        return Yuv420MinimumBytes(std::max<std::size_t>(width / 2, 1), std::max<std::size_t>(height / 2, 1));
    }
    return std::size_t{width} * height * 4;
}

}  // namespace vorlyn
