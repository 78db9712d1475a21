#pragma once

// The host's synchronous wrapper around one platform encoder session: it turns prepared NV12 frames into H.264 or
// HEVC access units (Annex B, four-byte start codes, parameter sets in band on keyframes), queues at most eight of
// them and keeps the health figures from which the encoder worker decides that the native codec has failed.
// Used only from the encoder worker thread, through its backend adapter.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "host/capture/profile/plane_routing.h"
#include "host/session/stream/video_stream_headers.h"  // the codec numbers
#include "platform/nv12_buffer.h"

namespace vorlyn {

// Parameters of one encoder.
struct MacVideoOpen {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
    std::uint32_t bitrateBps = 0;
    std::uint8_t codec = kVideoCodecH264;
    bool software = false;
    // The planes' routing around this encoder. Under the hardware routing slow submissions and stalls count as the
    // encoder failing and scrolled pages reach it; under the software routing a late encoder is not broken (only
    // errors count) and the tile plane replays scrolls as moves.
    PlaneRouting routing = PlaneRouting::HardwareEncoder;
};

// Watches the duration of successful submissions; once most of a recent run is slow it stays tripped, and the
// worker retires the encoder.
class MacVideoSubmissionHealth {
public:
    static constexpr std::size_t kWindow = 8;
    static constexpr std::uint64_t kSlowUs = 100'000;
    static constexpr std::size_t kSlowNeeded = 6;
    static constexpr std::uint64_t kSlowSumUs = 1'000'000;
    static constexpr std::int64_t kGapResetMs = 2001;
    static constexpr std::uint32_t kWarmUpObservations = 2;

    // Returns whether the health has tripped (including by this observation).
    bool Observe(std::int64_t durationUs, std::int64_t nowMs);
    bool Tripped() const { return tripped_; }

private:
    std::uint64_t durations_[kWindow] = {};
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::uint32_t warmUp_ = 0;
    std::int64_t lastObservedMs_ = 0;
    bool tripped_ = false;
};

// Outstanding submissions, consecutive failures and the stall clock. Thread-safe.
class MacVideoWorkHealth {
public:
    static constexpr std::uint64_t kMaxConsecutiveFailures = 3;
    static constexpr std::int64_t kStallLimitMs = 1999;

    void SubmissionStarted(std::int64_t nowMs);
    void SubmissionProduced(std::int64_t nowMs);
    void SubmissionFailed();
    // The encoder dropped the frame on purpose: not a failure.
    void SubmissionSkipped();
    // Only a counted failure, for input refused before it reached the encoder.
    void CountFailure();
    // True when three failures came in a row or, while lateness counts, the submission health tripped (Observe
    // below) or work has been pending for more than kStallLimitMs. While frames are not admitted a pending stall does
    // not count.
    bool Failed(std::int64_t nowMs, bool admission);
    void SetLatenessIsFailure(bool counts);
    bool ObserveSubmission(std::int64_t durationUs, std::int64_t nowMs);
    void Reset();

private:
    void CompleteOne();

    std::mutex mutex_;
    std::uint64_t pending_ = 0;
    std::uint64_t consecutiveFailures_ = 0;
    std::int64_t stallSince_ = 0;
    bool latenessIsFailure_ = true;
    MacVideoSubmissionHealth submissions_;
};

// The (pts, generation) pairs of the last 16 submissions, in submission order; diagnostics only.
class VideoGenerationMap {
public:
    static constexpr std::size_t kCapacity = 16;

    struct Counters {
        std::uint64_t exactMatches = 0;
        std::uint64_t oldestFallbacks = 0;
        std::uint64_t misses = 0;
        std::uint64_t evictions = 0;
    };

    void Add(std::int64_t pts, std::uint64_t generation);
    // Removes the entry with this pts and every older one; without an exact match only the oldest.
    void Remove(std::int64_t pts);
    void Clear();
    std::size_t Size() const { return entries_.size(); }
    const Counters& Stats() const { return counters_; }

private:
    struct Entry {
        std::int64_t pts;
        std::uint64_t generation;
    };
    std::deque<Entry> entries_;
    Counters counters_;
};

// One finished access unit.
struct ReadyAu {
    std::vector<std::uint8_t> data;
    bool keyframe = false;
    std::int64_t pts = 0;
    std::uint64_t generation = 0;
};

// Finished access units waiting to be taken, at most eight; a ninth drops the oldest and raises the drop flag.
// Thread-safe.
class MacVideoOutputQueue {
public:
    static constexpr std::size_t kCapacity = 8;

    // Rebuilds an Annex B unit with four-byte start codes and queues it. False, with nothing queued, when the unit
    // is empty, does not begin with a start code or holds an empty NAL unit.
    bool Publish(std::span<const std::uint8_t> annexB, bool keyframe, std::int64_t pts, std::uint64_t generation);
    bool Take(ReadyAu& out);
    void RaiseDropFlag();
    bool ConsumeDropFlag();
    std::size_t Size() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::deque<ReadyAu> ready_;
    bool dropFlag_ = false;
};

class MacNativeVideoEncoder {
public:
    static constexpr std::uint32_t kDefaultFps = 60;
    static constexpr std::uint32_t kDefaultBitrateBps = 2'500'000;
    static constexpr std::uint32_t kKeyframeIntervalSeconds = 4;

    MacNativeVideoEncoder();
    ~MacNativeVideoEncoder();
    MacNativeVideoEncoder(const MacNativeVideoEncoder&) = delete;
    MacNativeVideoEncoder& operator=(const MacNativeVideoEncoder&) = delete;

    // Opens the encoder; software encoding exists for H.264 only. Any codec other than HEVC means H.264.
    bool Initialize(std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint32_t bitrateBps,
                    std::uint8_t codec, bool software);

    // Encodes one frame of the opened size (pts in 100-ns units, made strictly increasing by 1 microsecond steps).
    // True when an access unit (this frame's or an earlier one's) was taken into `au`.
    bool EncodeFrame(const platform::Nv12BufferRef& frame, std::int64_t pts, bool forceKeyframe,
                     std::vector<std::uint8_t>& au, bool& keyframe, std::int64_t* auPts, std::uint64_t generation,
                     std::uint64_t* auGeneration);
    bool PopNextAu(std::vector<std::uint8_t>& au, bool& keyframe, std::int64_t* pts, std::uint64_t* generation);
    bool DrainOutput(std::vector<std::uint8_t>& au, bool& keyframe) {
        return PopNextAu(au, keyframe, nullptr, nullptr);
    }
    bool ConsumeDropFlag() { return outputs_.ConsumeDropFlag(); }
    bool Failed(std::int64_t nowMs, bool admission) { return health_.Failed(nowMs, admission); }
    void SetLatenessIsFailure(bool counts) { health_.SetLatenessIsFailure(counts); }
    // Before Initialize: whether scrolled pages reach this encoder, so its motion search must reach far.
    void SetScrollsOnVideo(bool scrolls) { scrollsOnVideo_ = scrolls; }
    // Before Initialize: the threads of the encoder's pool, 0 for one per processor.
    void SetPoolThreads(std::uint32_t threads) { poolThreads_ = threads; }

    bool SetFrameRate(std::uint32_t fps);
    bool SetBitrate(std::uint32_t bitrateBps);
    bool QueryRateControl(std::uint32_t& bitrate, std::uint32_t& reserved) const;
    bool GetSequenceHeader(std::vector<std::uint8_t>& out) const;
    static bool ExtractSpsPps(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);
    static bool ExtractVpsSpsPps(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);

    // Completes every pending frame. The platform encoder holds none back, so there is nothing to wait for.
    void Flush() {}
    void Reset();

    bool Initialized() const { return initialized_; }
    std::uint32_t Fps() const { return fps_; }
    std::uint32_t BitrateBps() const { return bitrateBps_; }
    std::uint8_t Codec() const { return codec_; }
    int VerifiedMaxFrameDelay() const { return verifiedMaxFrameDelay_.load(); }
    const VideoGenerationMap& Generations() const { return generations_; }

private:
    struct Impl;

    bool ReopenSession(std::uint32_t fps, std::uint32_t bitrateBps);
    void TakeSequenceHeaderFrom(const std::vector<std::uint8_t>& keyframeAu);
    void NoteSubmissionTime(double submitMs, std::int64_t nowMs);

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t fps_ = kDefaultFps;
    std::uint32_t bitrateBps_ = 6'000'000;
    std::uint8_t codec_ = kVideoCodecH264;
    bool initialized_ = false;
    bool software_ = false;
    bool scrollsOnVideo_ = true;
    std::uint32_t poolThreads_ = 0;
    bool slowReported_ = false;
    std::vector<std::uint8_t> sequenceHeader_;
    VideoGenerationMap generations_;
    std::int64_t lastPts_ = 0;
    std::atomic<int> verifiedMaxFrameDelay_{-1};
    MacVideoWorkHealth health_;
    MacVideoOutputQueue outputs_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorlyn
