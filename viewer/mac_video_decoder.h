#pragma once

// The viewer's decoder of the host's video plane: H.264 or HEVC access units in Annex B form (from "VFRM"
// records), configured by "VCFG" records, decoded one unit in and its picture out, each picture handed on as a
// BGRA pixel buffer. The native session behind it is libavcodec's software decoder; tests replace it through
// NativeSessionFactory.
//
// Configure, Decode and Reset come from the decode queue's worker. The session mutex is released before the
// native decode, so that the picture's hand-off can take the sink mutex; the sink mutex is never held while the
// session mutex is taken. The counters may be read from any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/media/video_decoder.h"
#include "platform/pixel_buffer.h"

namespace vorlyn {

// A native failure: the library's status number and its text.
struct NativeVideoFailure {
    int status = 0;
    std::string text;
};

// One decode of a sample: a BGRA picture, null when the unit completed none, or a failure.
using NativeDecodeResult = std::expected<platform::PixelBufferRef, NativeVideoFailure>;

// The platform decoder behind MacVideoDecoder, built from complete parameter sets.
class NativeVideoSession {
public:
    virtual ~NativeVideoSession() = default;
    // `sample`: the access unit's units other than parameter sets, each behind a 4-byte start code.
    virtual NativeDecodeResult Decode(std::span<const std::uint8_t> sample) = 0;
    // Whether the stream itself signals full range, as far as the session knows.
    virtual bool BitstreamFullRange() const = 0;
};

struct NativeSessionConfig {
    std::uint8_t codec = 1;                      // 1 H.264, 4 HEVC
    std::span<const std::uint8_t> parameterSets;  // Annex B: VPS (HEVC), SPS, PPS
    platform::ColourRange range = platform::ColourRange::Bitstream;
};

using NativeSessionFactory =
    std::function<std::expected<std::unique_ptr<NativeVideoSession>, NativeVideoFailure>(const NativeSessionConfig&)>;

// libavcodec in software, damaged pictures refused, BGRA pictures from a pool.
NativeSessionFactory SoftwareVideoSessionFactory();

// One NAL unit of an Annex B byte stream: a view into the caller's bytes.
struct NalUnit {
    const std::uint8_t* start = nullptr;
    std::size_t length = 0;
    std::uint8_t type = 0;
};

// Splits at 3- and 4-byte start codes; nothing for input shorter than 4 bytes or without a start code. A zero
// byte before a 4-byte start code is not part of the unit before it; empty units are skipped.
std::vector<NalUnit> SplitAnnexB(const std::uint8_t* bytes, std::size_t length, bool hevc);

class MacVideoDecoder {
public:
    // Packed BGRA rows (width x 4 bytes each), width, height and the unit's time value.
    using FrameSink = std::function<void(const std::uint8_t*, std::uint32_t, std::uint32_t, std::int64_t)>;
    // The decoded buffer, width, height and the time value; true when it took the picture.
    using PixelBufferSink =
        std::function<bool(const platform::PixelBufferRef&, std::uint32_t, std::uint32_t, std::int64_t)>;

    MacVideoDecoder();
    explicit MacVideoDecoder(NativeSessionFactory factory);
    ~MacVideoDecoder();
    MacVideoDecoder(const MacVideoDecoder&) = delete;
    MacVideoDecoder& operator=(const MacVideoDecoder&) = delete;

    // 1 (H.264) and 4 (HEVC) when this build has the decoder; anything else false.
    static bool SupportsHardwareCodec(std::uint8_t codec);

    // Stores the configuration and the parameter sets it carries (Annex B, may be empty) and builds the session
    // when they are complete. False only for a codec this decoder cannot take.
    bool Configure(std::uint8_t codec, const std::uint8_t* parameterSets, std::size_t length, std::uint16_t width,
                   std::uint16_t height, std::uint32_t epoch, std::uint8_t wireRange);

    void SetFrameSink(FrameSink sink);
    void SetPixelBufferSink(PixelBufferSink sink);

    bool Ready() const;

    // True when the unit decoded without a new decode error, or held only parameter sets.
    bool Decode(const std::uint8_t* data, std::size_t length, bool keyframe, std::int64_t time);

    std::uint64_t FramesDecoded() const;
    std::uint64_t DecodeErrors() const;

    // Drops the session and the stored parameter sets; the next configuration or in-band sets rebuild them.
    void Reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlyn
