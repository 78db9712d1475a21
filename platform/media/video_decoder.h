#pragma once

// Decodes H.264 / HEVC access units in Annex B form (as the encoder sessions produce them) into NV12 or BGRA.
// Streams of 8-bit 4:2:0 at even sizes up to 7680 x 4320 are accepted; anything else is an error. Decoding is in
// software on the calling thread, without frame threads. Errors are returned, never logged.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "platform/nv12_buffer.h"
#include "platform/pixel_buffer.h"
#include "platform/media/pixel_buffer_pool.h"
#include "platform/media/video_encoder.h"

namespace vorlyn::platform {

// How the luma and chroma samples map to RGB for BGRA output.
enum class ColourRange : std::uint8_t {
    Bitstream,  // the stream's own range flag and matrix (BT.709 when it names none)
    Full,       // full range, BT.709, whatever the stream says
    Studio,     // studio (video) range, BT.709, whatever the stream says
};

struct VideoDecoderOptions {
    // Annex B parameter sets (VPS, SPS, PPS) the decoder learns before its first access unit; may be empty.
    std::span<const std::uint8_t> parameterSets{};
    ColourRange range = ColourRange::Bitstream;
    // A picture the decoder had to conceal (damaged or missing data, a missing reference) is an error instead of
    // being handed out.
    bool refuseDamagedPictures = false;
};

// One open decoder, with no frame delay. Not thread-safe: one thread drives a session.
class VideoDecoderSession {
public:
    static constexpr std::size_t kMaxAccessUnitBytes = 32u << 20;

    static std::expected<std::unique_ptr<VideoDecoderSession>, VideoCodecError> Open(
        VideoCodec codec, const VideoDecoderOptions& options = {});

    ~VideoDecoderSession();
    VideoDecoderSession(const VideoDecoderSession&) = delete;
    VideoDecoderSession& operator=(const VideoDecoderSession&) = delete;

    // Decodes one access unit (from a peer: empty or above kMaxAccessUnitBytes is refused). The result is the
    // picture it completed, or null when it completed none (for example parameter sets alone).
    std::expected<Nv12BufferRef, VideoCodecError> DecodeToNv12(std::span<const std::uint8_t> accessUnit);
    // The same with the picture converted to BGRA (alpha 255) with the range and matrix of the options, into a
    // buffer of `pool` when one is given.
    std::expected<PixelBufferRef, VideoCodecError> DecodeToBgra(std::span<const std::uint8_t> accessUnit,
                                                                PixelBufferPool* pool = nullptr);

    // Whether the stream itself signals full range, as far as the decoder has seen it (false until it knows).
    bool BitstreamFullRange() const;

private:
    struct Codec;
    VideoDecoderSession();

    // True when a new picture is in the decoded frame.
    std::expected<bool, VideoCodecError> Decode(std::span<const std::uint8_t> accessUnit);

    std::unique_ptr<Codec> codec_;
    ColourRange range_ = ColourRange::Bitstream;
    bool refuseDamaged_ = false;
};

}  // namespace vorlyn::platform
