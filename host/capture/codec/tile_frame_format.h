#pragma once

// Wire layout of the tile frame: a 56-byte FrameHeader, then `compressedSize` payload bytes that decompress to
// either a keyframe picture or a stream of tile records (14-byte record header + body). Little-endian throughout;
// pixels are BGRA words.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "host/session/stream/record_sizes.h"
#include "host/session/stream/stream_tags.h"

namespace vorlyn {

// The session stream frames the tile frame: its tag `VRLN`, its header size and its payload cap are the stream's.
inline constexpr std::uint32_t kFrameMagic = stream::kTagTileFrame;
inline constexpr std::size_t kFrameHeaderBytes = stream::kTileFrameHeaderBytes;
inline constexpr std::size_t kRecordHeaderBytes = 14;
inline constexpr std::uint16_t kFrameHeaderVersion = 600;
inline constexpr std::uint16_t kTileSide = 32;

// Limits every reader enforces on peer data.
inline constexpr std::uint32_t kMaxCanvasSide = 16384;
inline constexpr std::uint64_t kMaxCanvasPixels = 16777216;
inline constexpr std::uint32_t kMaxPayloadBytes = stream::kMaxTileFramePayloadBytes;  // compressed and raw
inline constexpr int kZstdWindowLogMax = 23;  // 8 MB
inline constexpr std::size_t kMaxYuvDeltaBytes = 1536;
inline constexpr std::size_t kRgb565Bytes = 2048;

// FrameHeader::flags bits.
inline constexpr std::uint8_t kFlagZstd = 0x01;
inline constexpr std::uint8_t kFlagZstdReset = 0x02;
inline constexpr std::uint8_t kFlagNewPicture = 0x08;
inline constexpr std::uint8_t kFlagPictureComplete = 0x10;
inline constexpr std::uint8_t kFlagRefinePending = 0x20;
inline constexpr std::uint8_t kFlagExactOnly = 0x40;

enum class KeyframeMode : std::uint8_t {
    FullRgb = 0,
    LowBandwidthYuv = 1,
    VideoPlane = 4,
    FullFrameVideo = 5,
};

// Every value other than 1, 4 and 5 reads as FullRgb.
KeyframeMode ReadKeyframeMode(std::uint8_t value);

enum class TileMode : std::uint8_t {
    Raw = 0,
    VideoHandoff = 1,
    Solid = 2,
    Bitmap2 = 3,
    Palette4 = 4,
    HalfYuv = 5,
    CopyRect = 6,
    Dpcm = 7,
    Cursor = 8,
    Palette16 = 9,
    Palette256 = 10,
    YuvDelta = 11,
    Rgb565 = 15,
    GenerationContext = 17,
    BarrierContext = 19,
    OwnershipWatermark = 20,
};

struct FrameHeader {
    std::uint32_t magic = kFrameMagic;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t tileCount = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t waitMicros = 0;
    std::uint32_t encodeMicros = 0;
    std::uint64_t frameNumber = 0;
    std::uint8_t keyframe = 0;
    std::uint8_t engine = 0;
    std::uint16_t version = kFrameHeaderVersion;
    std::uint8_t keyframeMode = 0;
    std::uint8_t flags = 0;
    std::uint16_t reserved = 0;
    std::uint64_t pictureGeneration = 0;

    // Any keyframe byte other than 1 is a delta frame.
    bool IsKeyframe() const { return keyframe == 1; }

    bool operator==(const FrameHeader&) const = default;
};

using FrameHeaderBytes = std::array<std::uint8_t, kFrameHeaderBytes>;
FrameHeaderBytes SerializeFrameHeader(const FrameHeader& header);
FrameHeader ParseFrameHeader(std::span<const std::uint8_t, kFrameHeaderBytes> bytes);

struct TileRect {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t w = 0;
    std::uint16_t h = 0;

    bool operator==(const TileRect&) const = default;
};

struct RecordHeader {
    TileRect rect;
    std::uint8_t mode = 0;  // a TileMode value, or an undefined kind that reads as Raw
    std::uint8_t aux = 0;   // Dpcm quantiser shift; 0 otherwise
    std::uint32_t length = 0;

    bool operator==(const RecordHeader&) const = default;
};

using RecordHeaderBytes = std::array<std::uint8_t, kRecordHeaderBytes>;
RecordHeaderBytes SerializeRecordHeader(const RecordHeader& header);
RecordHeader ParseRecordHeader(std::span<const std::uint8_t, kRecordHeaderBytes> bytes);

// CopyRect body; the record's rectangle is the destination rectangle.
inline constexpr std::size_t kCopyRectBodyBytes = 12;
struct CopyRectBody {
    std::uint16_t srcX = 0;
    std::uint16_t srcY = 0;
    std::uint16_t dstX = 0;
    std::uint16_t dstY = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    bool operator==(const CopyRectBody&) const = default;
};
std::array<std::uint8_t, kCopyRectBodyBytes> SerializeCopyRect(const CopyRectBody& body);
CopyRectBody ParseCopyRect(std::span<const std::uint8_t, kCopyRectBodyBytes> bytes);

// Cursor body (record rectangle all zero).
inline constexpr std::size_t kCursorBodyBytes = 7;
inline constexpr std::uint8_t kCursorPacketKind = 0x32;
struct CursorBody {
    std::uint8_t kind = kCursorPacketKind;
    std::uint8_t visible = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint8_t localMove = 0;

    bool operator==(const CursorBody&) const = default;
};
std::array<std::uint8_t, kCursorBodyBytes> SerializeCursor(const CursorBody& body);
CursorBody ParseCursor(std::span<const std::uint8_t, kCursorBodyBytes> bytes);

// Body of GenerationContext, OwnershipWatermark and the generation form of VideoHandoff.
inline constexpr std::size_t kGenerationBodyBytes = 8;
std::array<std::uint8_t, kGenerationBodyBytes> SerializeGeneration(std::uint64_t generation);
std::uint64_t ParseGeneration(std::span<const std::uint8_t, kGenerationBodyBytes> bytes);

// Minimum bytes of a w x h YUV 4:2:0 body: w*h + 2*ceil(w/2)*ceil(h/2).
std::size_t Yuv420MinimumBytes(std::size_t width, std::size_t height);

// Bytes a keyframe picture of the canvas needs: the halved canvas as YUV 4:2:0 for LowBandwidthYuv, BGRA otherwise.
std::size_t KeyframePictureBytes(KeyframeMode mode, std::uint32_t width, std::uint32_t height);

}  // namespace vorlyn
