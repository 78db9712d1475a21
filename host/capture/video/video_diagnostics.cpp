// The video plane's once-a-second lines, logged with the tile plane's round: access-unit rate and size, the
// encoder's own view of its rate, its queue, and how far the viewers are behind. Counters are zeroed afterwards.

#include <algorithm>
#include <string>

#include "foundation/logger.h"
#include "host/capture/video/gpu_h264_encoder.h"
#include "host/capture/video/video_plane.h"

namespace vorlyn {

namespace {

// The larger rate must exceed the smaller by more than a tenth. With 5000 kbps asked, a reported
// 4500 warns (limit 4950), while 4600 does not (limit 5060).
constexpr double kBitrateMismatchFactor = 1.1;

}  // namespace

void VideoPlane::LogPeriodic(std::int64_t elapsedNs) {
    const auto [units, bytes, encodeUs, keyframes] = TakeCounters();
    // Keeps the divisions below away from zero; an interval without units logs nothing.
    if (units == 0 || elapsedNs <= 0) return;

    bool rateReadable = false;
    std::uint32_t reportedBps = 0;
    std::uint32_t rateMode = 0;
    int frameDelay = -1;
    std::size_t queued = 0;
    std::uint32_t targetBps = 0;
    {
        // The requested rate is written under videoEncodeMutex (and bitrateMutex, which this thread may not take).
        std::lock_guard encoding(videoEncodeMutex);
        targetBps = videoBitrateBps;
        // Values are copied into locals under the locks and logged after their release, so logging
        // never holds up encoding. Without an encoder the defaults show through: rate unreadable,
        // frame delay -1, queue 0.
        std::lock_guard lock(encoderMutex);
        if (gpuEncoder) {
            rateReadable = gpuEncoder->QueryRateControl(reportedBps, rateMode);
            frameDelay = gpuEncoder->VerifiedMaxFrameDelay();
            queued = gpuEncoder->PendingFrames();
        }
    }
    const double seconds = static_cast<double>(elapsedNs) / 1e9;
    const sharedvideo::FeedbackSummary summary = Summary();
    const auto& log = common::Logger::GetCoreLogger();
    // With 30 units, 625,000 bytes and 90,000 microseconds of encoding in one second, this prints
    // 5.00 Mbps, 20.3 KB per unit and 3.00 ms. Encoding time is averaged over units produced, not
    // over frames submitted.
    log->info("[VIDEO-HW 1s] hwFps={:.1f} hwMbps={:.2f} targetMbps={:.2f} auKB={:.1f} mftRate={} mftRcMode={} "
              "avgEnc={:.2f}ms kf={} hostSeq={} clientSeq={} lag={} conn={} viewers={} epoch={}",
              units / seconds, static_cast<double>(bytes) * 8.0 / 1e6 / seconds, targetBps / 1e6,
              static_cast<double>(bytes) / units / 1024.0,
              rateReadable ? std::to_string(reportedBps / 1000) : std::string("unreadable"),
              rateReadable ? std::to_string(rateMode) : std::string("unreadable"),
              static_cast<double>(encodeUs) / units / 1000.0, keyframes, summary.worstSent, summary.worstDecoded,
              summary.maxLag, summary.worstViewer, summary.activeViewers, videoEpoch.load());
    log->info("[VIDEO-ENCODER-LATENCY] verifiedMaxFrameDelay={} enqueueMs={:.2f} queuedFrames={} (native timing: "
              "MAC-VT)",
              frameDelay, static_cast<double>(encodeUs) / units / 1000.0, queued);
    const std::uint32_t askedKbps = targetBps / 1000;
    const std::uint32_t reportedKbps = reportedBps / 1000;
    // Both rates are cut to whole kbps first, so anything below 1000 bps becomes 0 and skips the
    // comparison. Comparing larger with smaller catches a deviation in either direction.
    if (rateReadable && askedKbps != 0 && reportedKbps != 0 &&
        std::max(askedKbps, reportedKbps) > kBitrateMismatchFactor * std::min(askedKbps, reportedKbps)) {
        log->warn("[VIDEO-HW] the MFT is not honouring the requested bitrate: asked={}kbps reports={}kbps -- the "
                  "picture is budgeted from the media type, not from AdaptGpuEncoderBitrate",
                  askedKbps, reportedKbps);
    }
}

}  // namespace vorlyn
