#pragma once

// The video work the receive loop posts to the decode queue, one task per "VCFG", "VFRM" or "VFBK" record: it
// configures the session's video decoder per epoch, decides which access units are decoded, waits for an IDR
// after a configuration or a loss, asks the host for keyframes with "VFBK" records, recovers from decoder
// failures (MacDecoderRecovery) and hands decoded pictures to the renderer. Once native decoding is exhausted the
// session falls back to tiles for good.
//
// All tasks of a session run one at a time on its decode queue's worker, so SessionVideoState needs no lock; only
// the counters the receive thread and the picture sinks touch are atomics.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "host/session/stream/record_sizes.h"
#include "host/session/stream/video_stream_headers.h"
#include "viewer/mac_video_decoder.h"
#include "viewer/viewer_session.h"

namespace vorlyn {

enum class VideoTaskKind { Configuration, Frame, Feedback };

struct VideoTask {
    VideoTaskKind kind = VideoTaskKind::Frame;
    std::array<std::uint8_t, stream::kLargestFixedHeader> header{};
    std::vector<std::uint8_t> payload{};
    std::int64_t enqueuedMicros = 0;  // steady clock
};

// Failure bookkeeping of the native decoder: when to recreate it once and when to give up.
class MacDecoderRecovery {
public:
    enum Verdict : int { kCarryOn = 0, kRecreate = 1, kGiveUp = 2 };

    static constexpr std::uint32_t kFailuresTolerated = 2;
    static constexpr std::int64_t kStallLimitMs = 2000;
    static constexpr std::int64_t kStallStepCapMs = 100;

    Verdict Observe(bool decoded, bool producedPicture, std::int64_t nowMs);

private:
    std::uint32_t consecutiveFailures_ = 0;
    bool tracking_ = false;
    bool recreatedOnce_ = false;
    bool exhausted_ = false;
    std::int64_t lastObservationMs_ = 0;
    std::int64_t stalledMs_ = 0;
};

// What the tasks replace in tests: the clock and the native decoder.
struct VideoTaskSeams {
    std::function<std::int64_t()> nowMs;  // steady clock; empty: the real one
    NativeSessionFactory nativeSessions;  // empty: the software decoder
};

// The session's video state, owned by the receive loop for the whole session; the loop stops the decode queue
// before it goes.
struct SessionVideoState {
    explicit SessionVideoState(VideoTaskSeams taskSeams = {});

    VideoTaskSeams seams;

    bool videoOff = false;
    VideoConfigHeader lastConfig;
    std::vector<std::uint8_t> lastParameterSets;
    std::uint16_t lastWidth = 0;
    std::uint16_t lastHeight = 0;
    bool hardwarePlaneAnnounced = false;
    std::unique_ptr<MacVideoDecoder> decoder;
    bool surfacePathAvailable = false;  // the renderer composes through its compositor

    std::uint32_t currentEpoch = 0;
    std::uint32_t lastAcceptedSequence = 0;  // 0: none since the configuration
    std::uint32_t lastDecodedSequence = 0;
    bool waitingForIdr = false;
    std::int64_t waitingSinceMs = 0;
    std::int64_t lastKeyframeRequestMs = 0;  // 0: none
    std::int64_t lastDropWarningMs = 0;

    std::uint64_t framesSeen = 0;
    std::atomic<std::uint64_t> presentedPictures{0};
    std::uint64_t droppedWaitingIdr = 0;
    std::uint64_t droppedOldEpoch = 0;
    std::int64_t videoWorkMicros = 0;
    std::uint64_t windowFrames = 0;
    std::int64_t windowStartMs = 0;
    std::int64_t averageStartMs = 0;

    // Fed by the receive thread, taken by the statistics.
    std::atomic<std::int64_t> loopIdleMicros{0};
    std::atomic<std::int64_t> payloadReadMicros{0};

    MacDecoderRecovery recovery;

    // Touched by the frame sink under the renderer's lock.
    std::uint64_t lastPictureHash = 0;
    std::uint64_t previousPictureHash = 0;
    std::uint64_t distinctPictures = 0;
    std::uint64_t repeatedPictures = 0;
    std::uint64_t wentBackwards = 0;

    std::int64_t NowMs() const;
};

// On the decode queue's worker.
void RunVideoTask(ViewerSession& session, SessionVideoState& state, const VideoTask& task);

// The picture hash of the statistics: 64 x 64 samples of the green byte, FNV-1a style.
std::uint64_t VideoPictureHash(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height);

}  // namespace vorlyn
