#pragma once

// Decodes H.264 / HEVC access units in Annex B form (as the encoder sessions produce them) into NV12 or BGRA.
// Streams of 8-bit 4:2:0 at even sizes up to 7680 x 4320 are accepted; anything else is an error.
// Errors are returned, never logged.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "platform/nv12_buffer.h"
#include "platform/pixel_buffer.h"
#include "platform/media/video_encoder.h"

namespace vorlyn::platform {

// One open decoder, with no frame delay. Not thread-safe: one thread drives a session.
class VideoDecoderSession {
public:
    static constexpr std::size_t kMaxAccessUnitBytes = 32u << 20;

    static std::expected<std::unique_ptr<VideoDecoderSession>, VideoCodecError> Open(VideoCodec codec);

    ~VideoDecoderSession();
    VideoDecoderSession(const VideoDecoderSession&) = delete;
    VideoDecoderSession& operator=(const VideoDecoderSession&) = delete;

    // Decodes one access unit (from a peer: empty or above kMaxAccessUnitBytes is refused). The result is the
    // picture it completed, or null when it completed none (for example parameter sets alone).
    std::expected<Nv12BufferRef, VideoCodecError> DecodeToNv12(std::span<const std::uint8_t> accessUnit);
    // The same with the picture converted to BGRA (alpha 255) with the stream's matrix and range.
    std::expected<PixelBufferRef, VideoCodecError> DecodeToBgra(std::span<const std::uint8_t> accessUnit);

private:
    struct Codec;
    VideoDecoderSession();

    // True when a new picture is in the decoded frame.
    std::expected<bool, VideoCodecError> Decode(std::span<const std::uint8_t> accessUnit);

    std::unique_ptr<Codec> codec_;
};

}  // namespace vorlyn::platform
