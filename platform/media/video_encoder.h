#pragma once

// Real-time H.264 / HEVC encoder sessions over NV12 input. Output is Annex B (00 00 00 01 start codes) with the
// parameter sets (VPS for HEVC, SPS, PPS) in band on every keyframe. No frame reordering and no look-ahead:
// every submitted frame yields its own access unit from the same call. Colour is signalled as BT.709
// matrix and primaries with the sRGB transfer function, video range. Errors are returned, never logged.

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/nv12_buffer.h"

namespace vorlyn::platform {

enum class VideoCodec : std::uint8_t {
    H264 = 1,
    Hevc = 4,
};

// Which encoder settings a session runs with. "Hardware" is the fast, low-latency configuration meant for a
// fixed-function encoder; "Software" spends more time per frame for fewer bits and exists for H.264 only.
enum class EncoderProfile : std::uint8_t {
    Hardware,
    Software,
};

enum class VideoCodecErrorKind : std::uint8_t {
    InvalidArgument,  // bad configuration, wrong frame size, empty or oversized input
    Unsupported,      // codec/profile combination or stream format this system does not handle
    OpenFailed,       // the codec library refused to open
    EncodeFailed,
    DecodeFailed,
};

struct VideoCodecError {
    VideoCodecErrorKind kind{};
    std::string detail;  // the codec library's reason, for the caller's log
};

inline constexpr std::uint32_t kMaxVideoFps = 240;
inline constexpr std::uint32_t kMaxVideoBitrateBps = 1'000'000'000;
inline constexpr std::uint32_t kMaxKeyframeIntervalFrames = 1'000'000;

struct VideoEncoderConfig {
    std::uint32_t width = 0;                   // even, 2..7680
    std::uint32_t height = 0;                  // even, 2..4320
    std::uint32_t fps = 60;                    // 0 means 60; at most kMaxVideoFps
    std::uint32_t bitrateBps = 2'500'000;      // average target; 0 means 2500000; at most kMaxVideoBitrateBps
    std::uint32_t keyframeIntervalFrames = 0;  // 0 means 4 seconds of frames
    VideoCodec codec = VideoCodec::H264;
    EncoderProfile profile = EncoderProfile::Hardware;
    // Scrolled pages reach the encoder: its motion search reaches far (HEVC only).
    bool wideMotionSearch = true;
    // Threads of the encoder's pool; 0: one per processor (HEVC only).
    std::uint32_t poolThreads = 0;
};

struct EncodedAccessUnit {
    std::vector<std::uint8_t> data;  // Annex B
    bool keyframe = false;
    std::int64_t pts = 0;  // as given with the frame
};

// True when a session of this codec and profile can be opened at all.
bool EncoderProfileSupported(VideoCodec codec, EncoderProfile profile);

// Any one second carries at most this many bits more than the average target (20 %).
inline constexpr std::uint64_t PerSecondBitCap(std::uint32_t bitrateBps) { return std::uint64_t{bitrateBps} * 6 / 5; }

// One open encoder. Not thread-safe: one thread drives a session.
class VideoEncoderSession {
public:
    static std::expected<std::unique_ptr<VideoEncoderSession>, VideoCodecError> Open(const VideoEncoderConfig& config);

    ~VideoEncoderSession();
    VideoEncoderSession(const VideoEncoderSession&) = delete;
    VideoEncoderSession& operator=(const VideoEncoderSession&) = delete;

    const VideoEncoderConfig& Config() const { return config_; }

    // Encodes one frame of the configured size; the frame is copied before the call returns. The result holds
    // the access units that came out, oldest first: normally exactly this frame's, none when the encoder
    // skipped it. The first frame, a forced one, and the first after a bitrate change that had to reopen the
    // encoder are keyframes.
    std::expected<std::vector<EncodedAccessUnit>, VideoCodecError> Encode(const Nv12Buffer& frame, std::int64_t pts,
                                                                          bool forceKeyframe);

    // Changes the average target (0 and values above kMaxVideoBitrateBps are refused). H.264 adjusts the running
    // encoder; HEVC reopens it, so its next access unit is a keyframe. On failure the session keeps its previous rate.
    std::expected<void, VideoCodecError> SetBitrate(std::uint32_t bitrateBps);

private:
    struct Codec;
    explicit VideoEncoderSession(const VideoEncoderConfig& config);

    VideoEncoderConfig config_;
    std::unique_ptr<Codec> codec_;
    std::int64_t nextInternalPts_ = 0;
    std::deque<std::pair<std::int64_t, std::int64_t>> pendingPts_;  // (encoder pts, caller pts) still inside
};

}  // namespace vorlyn::platform
