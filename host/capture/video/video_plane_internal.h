#pragma once

// Constants and small helpers shared by the hardware video plane's source files.

#include <cstdint>

#include "host/capture/profile/plane_routing.h"
#include "host/capture/video/native_video_encoder.h"

namespace vorlyn::videoplane {

inline constexpr std::int64_t kNsPerMs = 1'000'000;
inline constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// Between attempts to return to the hardware encoder.
inline constexpr std::int64_t kGpuRetryNs = 30 * kNsPerSecond;
inline constexpr std::int64_t kCoalescedKeyframeGapNs = 500 * kNsPerMs;
inline constexpr std::uint32_t kSoftwareFps = 15;
inline constexpr std::uint32_t kSoftwareMaxBitrateBps = 3'000'000;
// In the automatic profile repeats never come faster than this.
inline constexpr std::uint32_t kAutomaticRepeatFloorMs = 34;
inline constexpr std::int64_t kMotionOwnedNs = kSoftwareMotionOwnedMs * kNsPerMs;
// A software encoder sets up its picture buffers over its first frames, each of which then takes it several frame
// intervals. They are spent on repeats of the still picture right after it opens, not on the first frames of a motion.
inline constexpr std::uint32_t kSoftwareWarmUpFrames = 4;
// Pending video damage is compacted onto the tile grid beyond this many rectangles.
inline constexpr std::size_t kMaxPendingVideoRects = 256;

// Shortest time between two submissions at `fps` frames a second.
inline std::int64_t SubmitGapNs(std::uint32_t fps) { return std::int64_t{1'000'000 / (fps == 0 ? 1 : fps)} * 1000; }

inline const char* CodecName(std::uint8_t codec) { return codec == kVideoCodecHevc ? "HEVC/H.265" : "H.264"; }

}  // namespace vorlyn::videoplane
