/*
 * Runs one platform encoder session synchronously: EncodeFrame checks a frame, adjusts its pts,
 * encodes it on the calling thread, queues the resulting units and takes out the oldest. Three
 * helpers share that path: the health object judges errors, stalls and slow calls, the output
 * queue holds units and the drop flag, and the generation map tracks submissions whose unit has
 * not been popped. Initialize must succeed before encoding or rate changes. The motion search and
 * pool thread options are read when a session is opened, so they have to be set earlier.
 */
#include "host/capture/video/native_video_encoder.h"

#include <algorithm>
#include <utility>

#include "foundation/logger.h"
#include "host/capture/video/parameter_sets.h"
#include "platform/clock.h"
#include "platform/media/video_encoder.h"

namespace vorlyn {

namespace {

// This limit and the next one only trigger log lines; the health check applies its own limit of
// 100 ms.
constexpr double kSlowSubmitWarnMs = 50.0;
constexpr double kSlowRateUpdateWarnMs = 50.0;
constexpr std::int64_t kStatisticsWindowMs = 1000;

// Stall times are recorded on this clock, so the nowMs given to Failed must come from the same
// clock for the difference to mean anything.
std::int64_t EncoderNowMs() {
    return platform::SteadyNanoseconds() / 1'000'000;
}

double MillisecondsSince(std::int64_t startNs) {
    return static_cast<double>(platform::SteadyNanoseconds() - startNs) / 1e6;
}

const char* EncoderCodecName(std::uint8_t codec) {
    return codec == kVideoCodecHevc ? "HEVC/H.265" : "H.264";
}

// Length of the start code at `i` (3 or 4 bytes), or 0.
std::size_t StartCodeLength(std::span<const std::uint8_t> data, std::size_t i) {
    // The two forms cannot be confused: the third byte is 1 in one and 0 in the other. A forward
    // scan meets 00 00 00 01 at its first zero and takes all four bytes, so no stray zero is left
    // on the NAL unit before it.
    if (i + 3 <= data.size() && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return 3;
    if (i + 4 <= data.size() && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) return 4;
    return 0;
}

// Where the next start code begins at or after `from`, or the end of the data.
std::size_t NextStartCode(std::span<const std::uint8_t> data, std::size_t from) {
    for (std::size_t i = from; i + 3 <= data.size(); ++i) {
        // With bytes 65 88 84 00 00 01 and i = 0, the byte 84 rules out offsets 0 to 2; adding 2
        // here and 1 in the loop header lands on offset 3, where the start code is.
        if (data[i + 2] > 1) {
            i += 2;  // none of the three windows covering byte i + 2 can hold a start code
            continue;
        }
        if (StartCodeLength(data, i) != 0) return i;
    }
    return data.size();
}

// Re-frames an Annex B unit so that every NAL unit stands behind 00 00 00 01. False on a unit that does not
// start with a start code or that holds an empty NAL unit.
bool ToFourByteAnnexB(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& out) {
    static constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};
    out.clear();
    // Each three-byte start code grows by one byte, so the extra 16 bytes cover sixteen of them
    // without a reallocation.
    out.reserve(data.size() + 16);
    std::size_t position = 0;
    if (data.empty() || StartCodeLength(data, 0) == 0) return false;
    while (position < data.size()) {
        const std::size_t payload = position + StartCodeLength(data, position);
        const std::size_t next = NextStartCode(data, payload);
        // Catches two start codes in a row as well as one at the very end: for 00 00 01 alone,
        // payload is 3 and next is the data size, also 3. `out` may be partly filled by then, so a
        // caller must discard it on false.
        if (next == payload) return false;
        out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(payload),
                   data.begin() + static_cast<std::ptrdiff_t>(next));
        // This is either the end of the data or the front of a start code, so StartCodeLength at
        // the top of the loop is not 0 and every round advances.
        position = next;
    }
    return true;
}

}  // namespace

// ---- MacVideoSubmissionHealth ----

bool MacVideoSubmissionHealth::Observe(std::int64_t durationUs, std::int64_t nowMs) {
    // Once tripped, it stays so until MacVideoWorkHealth::Reset replaces the whole object.
    if (tripped_) return true;
    // After a pause the window starts over. Old values may remain in durations_, because all eight
    // slots are overwritten before count_ reaches kWindow again. The warm-up is not repeated.
    if (lastObservedMs_ != 0 && nowMs - lastObservedMs_ >= kGapResetMs) {
        count_ = 0;
        next_ = 0;
    }
    lastObservedMs_ = nowMs;
    // The first two durations are discarded, so the tenth observation is the earliest that can
    // trip.
    if (warmUp_ < kWarmUpObservations) {
        ++warmUp_;
        return false;
    }
    durations_[next_] = static_cast<std::uint64_t>(std::max<std::int64_t>(durationUs, 0));
    next_ = (next_ + 1) % kWindow;
    count_ = std::min(count_ + 1, kWindow);
    if (count_ < kWindow) return false;
    std::size_t slow = 0;
    std::uint64_t sum = 0;
    for (const std::uint64_t duration : durations_) {
        if (duration >= kSlowUs) ++slow;
        sum += duration;
    }
    // Both conditions must hold. Six calls of 100 ms and two near 0 give about 600 ms and do not
    // trip; six of 160 ms and two of 20 ms give exactly 1000 ms and do.
    tripped_ = slow >= kSlowNeeded && sum >= kSlowSumUs;
    return tripped_;
}

// ---- MacVideoWorkHealth ----

void MacVideoWorkHealth::SubmissionStarted(std::int64_t nowMs) {
    std::lock_guard lock(mutex_);
    // The stall clock starts only when work becomes pending from none; later submissions must not
    // push the start forward, or a steady flow of them would hide a stall.
    if (pending_++ == 0) stallSince_ = nowMs;
}

void MacVideoWorkHealth::CompleteOne() {
    // The caller holds mutex_. The floor at 0 matters when one submission yields several units,
    // since each of them completes one and the unsigned count would wrap.
    if (pending_ > 0) --pending_;
}

void MacVideoWorkHealth::SubmissionProduced(std::int64_t nowMs) {
    std::lock_guard lock(mutex_);
    CompleteOne();
    consecutiveFailures_ = 0;
    // Output is progress, so the clock restarts for whatever is still pending.
    stallSince_ = pending_ > 0 ? nowMs : 0;
}

void MacVideoWorkHealth::SubmissionFailed() {
    std::lock_guard lock(mutex_);
    CompleteOne();
    ++consecutiveFailures_;
    // With other work pending the clock runs on, because a failure is not progress.
    if (pending_ == 0) stallSince_ = 0;
}

void MacVideoWorkHealth::SubmissionSkipped() {
    std::lock_guard lock(mutex_);
    // The failure count is left alone: a skipped frame neither extends a run of failures nor ends
    // it.
    CompleteOne();
    if (pending_ == 0) stallSince_ = 0;
}

void MacVideoWorkHealth::CountFailure() {
    std::lock_guard lock(mutex_);
    ++consecutiveFailures_;
}

// Asking also changes state: with admission false and work pending, the stall clock moves to
// nowMs, so the encoder gets the full limit again once admission returns.
bool MacVideoWorkHealth::Failed(std::int64_t nowMs, bool admission) {
    std::lock_guard lock(mutex_);
    // Frames held back by the caller are not the encoder's stall.
    if (!admission && pending_ > 0) stallSince_ = nowMs;
    // Stands before the lateness test so that errors count under either setting.
    if (consecutiveFailures_ >= kMaxConsecutiveFailures) return true;
    if (!latenessIsFailure_) return false;
    if (submissions_.Tripped()) return true;
    // The limit itself still passes: work pending since 5000 is accepted at 6999 and fails at
    // 7000.
    return pending_ > 0 && stallSince_ != 0 && nowMs - stallSince_ > kStallLimitMs;
}

void MacVideoWorkHealth::SetLatenessIsFailure(bool counts) {
    std::lock_guard lock(mutex_);
    latenessIsFailure_ = counts;
}

bool MacVideoWorkHealth::ObserveSubmission(std::int64_t durationUs, std::int64_t nowMs) {
    std::lock_guard lock(mutex_);
    // Durations are recorded even while lateness does not count, so a trip from that time takes
    // effect as soon as it is made to count.
    return submissions_.Observe(durationUs, nowMs);
}

void MacVideoWorkHealth::Reset() {
    std::lock_guard lock(mutex_);
    pending_ = 0;
    consecutiveFailures_ = 0;
    stallSince_ = 0;
    // latenessIsFailure_ is a setting, not a measurement, and survives the reset.
    submissions_ = MacVideoSubmissionHealth{};
}

// ---- VideoGenerationMap ----

void VideoGenerationMap::Add(std::int64_t pts, std::uint64_t generation) {
    if (entries_.size() == kCapacity) {
        entries_.pop_front();
        ++counters_.evictions;
    }
    entries_.push_back({pts, generation});
}

void VideoGenerationMap::Remove(std::int64_t pts) {
    const auto match = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.pts == pts; });
    if (match != entries_.end()) {
        // Older entries go too, since their frames gave no unit that could still claim them in
        // order. From 10, 20, 30, removing 20 leaves 30, while removing 25 finds no match and
        // drops only 10.
        entries_.erase(entries_.begin(), match + 1);
        ++counters_.exactMatches;
    } else if (!entries_.empty()) {
        entries_.pop_front();
        ++counters_.oldestFallbacks;
    } else {
        ++counters_.misses;
    }
}

void VideoGenerationMap::Clear() {
    entries_.clear();
    counters_ = {};
}

// ---- MacVideoOutputQueue ----

bool MacVideoOutputQueue::Publish(std::span<const std::uint8_t> annexB, bool keyframe, std::int64_t pts,
                                  std::uint64_t generation) {
    ReadyAu unit{{}, keyframe, pts, generation};
    // The copy is made before the lock is taken, so a reader is not held up by it, and a malformed
    // unit leaves the queue untouched.
    if (!ToFourByteAnnexB(annexB, unit.data)) return false;
    std::lock_guard lock(mutex_);
    if (ready_.size() >= kCapacity) {
        // Dropping the oldest keeps the newest output, but later units may refer to the lost one,
        // hence the flag.
        ready_.pop_front();
        dropFlag_ = true;
    }
    ready_.push_back(std::move(unit));
    return true;
}

bool MacVideoOutputQueue::Take(ReadyAu& out) {
    std::lock_guard lock(mutex_);
    if (ready_.empty()) return false;
    out = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

void MacVideoOutputQueue::RaiseDropFlag() {
    std::lock_guard lock(mutex_);
    dropFlag_ = true;
}

bool MacVideoOutputQueue::ConsumeDropFlag() {
    std::lock_guard lock(mutex_);
    // Reads and clears in one step under the lock; several losses before a call are reported as
    // one.
    return std::exchange(dropFlag_, false);
}

std::size_t MacVideoOutputQueue::Size() const {
    std::lock_guard lock(mutex_);
    return ready_.size();
}

void MacVideoOutputQueue::Clear() {
    std::lock_guard lock(mutex_);
    ready_.clear();
    // Units discarded here are not reported as a loss.
    dropFlag_ = false;
}

// ---- MacNativeVideoEncoder ----

struct MacNativeVideoEncoder::Impl {
    std::unique_ptr<platform::VideoEncoderSession> session;
    // The one-second window of submission times.
    std::int64_t windowStartMs = 0;
    std::uint32_t submissions = 0;
    double submitSumMs = 0.0;
    double submitMaxMs = 0.0;
};

MacNativeVideoEncoder::MacNativeVideoEncoder() : impl_(std::make_unique<Impl>()) {}

MacNativeVideoEncoder::~MacNativeVideoEncoder() {
    Reset();
}

bool MacNativeVideoEncoder::ExtractSpsPps(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
    return vorlyn::ExtractSpsPps(data, size, out);
}

bool MacNativeVideoEncoder::ExtractVpsSpsPps(const std::uint8_t* data, std::size_t size,
                                             std::vector<std::uint8_t>& out) {
    return vorlyn::ExtractVpsSpsPps(data, size, out);
}

bool MacNativeVideoEncoder::Initialize(std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                                       std::uint32_t bitrateBps, std::uint8_t codec, bool software) {
    Reset();
    if (width == 0 || height == 0) return false;
    if (software && codec != kVideoCodecH264) return false;
    width_ = width;
    height_ = height;
    fps_ = fps == 0 ? kDefaultFps : fps;
    bitrateBps_ = bitrateBps == 0 ? kDefaultBitrateBps : bitrateBps;
    codec_ = codec == kVideoCodecHevc ? kVideoCodecHevc : kVideoCodecH264;
    software_ = software;
    // Reset does not touch this value, so it is set here and stays -1 if the open fails.
    verifiedMaxFrameDelay_ = -1;

    if (!ReopenSession(fps_, bitrateBps_)) return false;
    // Every submission hands out its own unit from the same call: no frame is held back.
    verifiedMaxFrameDelay_ = 0;
    const auto& logger = common::Logger::GetCoreLogger();
    logger->info("[MAC-VT-CONFIG] input=NV12 noReorder=true verifiedMaxDelay={} fps={} keyframeInterval={}",
                 verifiedMaxFrameDelay_.load(), fps_, fps_ * kKeyframeIntervalSeconds);
    initialized_ = true;
    logger->info("[GPU-ENC] Native {} encoder ready (hardware={}, {}x{} @ {} fps, requested={} kbps effective={} kbps)",
                 EncoderCodecName(codec_), !software_, width_, height_, fps_, bitrateBps_ / 1000,
                 impl_->session->Config().bitrateBps / 1000);
    return true;
}

// The rates are arguments rather than read from the members, so that SetFrameRate can try a new
// rate before storing it.
bool MacNativeVideoEncoder::ReopenSession(std::uint32_t fps, std::uint32_t bitrateBps) {
    platform::VideoEncoderConfig config;
    config.width = width_;
    config.height = height_;
    config.fps = fps;
    config.bitrateBps = bitrateBps;
    // Counted in frames: 60 fps gives 240, one keyframe every four seconds at that rate.
    config.keyframeIntervalFrames = fps * kKeyframeIntervalSeconds;
    config.codec = codec_ == kVideoCodecHevc ? platform::VideoCodec::Hevc : platform::VideoCodec::H264;
    config.profile = software_ ? platform::EncoderProfile::Software : platform::EncoderProfile::Hardware;
    config.wideMotionSearch = scrollsOnVideo_;
    config.poolThreads = poolThreads_;
    auto session = platform::VideoEncoderSession::Open(config);
    if (!session) {
        common::Logger::GetCoreLogger()->error("[GPU-ENC] Encoder session open failed: {}", session.error().detail);
        return false;
    }
    // Replaced only after a successful open; on failure the old session, if there is one, remains
    // usable.
    impl_->session = std::move(*session);
    return true;
}

bool MacNativeVideoEncoder::EncodeFrame(const platform::Nv12BufferRef& frame, std::int64_t pts, bool forceKeyframe,
                                        std::vector<std::uint8_t>& au, bool& keyframe, std::int64_t* auPts,
                                        std::uint64_t generation, std::uint64_t* auGeneration) {
    if (!initialized_ || !impl_->session || !frame) return false;
    const auto& logger = common::Logger::GetCoreLogger();
    if (frame->width != width_ || frame->height != height_ || frame->y == nullptr || frame->uv == nullptr) {
        logger->warn("[GPU-ENC] Rejected unprepared input surface; expected NV12 {}x{}.", width_, height_);
        // The frame was never counted as pending, so SubmissionFailed would complete somebody
        // else's entry. Three such frames in a row make Failed return true.
        health_.CountFailure();
        return false;
    }
    if (forceKeyframe) logger->info("[MAC-IDR] native forced submission gen={} pts={}", generation, pts);

    // A lastPts_ of 0 means that no frame has been accepted yet, so the first pts is not bumped.
    // After 12345, a pts of 12340 becomes 12355.
    if (lastPts_ != 0 && pts <= lastPts_) pts = lastPts_ + 10;
    lastPts_ = pts;
    // Presentation times travel in whole microseconds.
    const std::int64_t presentationPts = pts / 10 * 10;

    // Stored under the rounded value, because that is the one the session receives and the one
    // removed again if the call fails.
    generations_.Add(presentationPts, generation);
    // Comes before Encode so that each outcome below has a pending entry to complete.
    health_.SubmissionStarted(EncoderNowMs());
    const std::int64_t startNs = platform::SteadyNanoseconds();
    auto units = impl_->session->Encode(*frame, presentationPts, forceKeyframe);
    const double submitMs = MillisecondsSince(startNs);
    const std::int64_t nowMs = EncoderNowMs();
    // Placed before the error check, so failed calls count in the one-second statistics too.
    NoteSubmissionTime(submitMs, nowMs);
    if (submitMs >= kSlowSubmitWarnMs) {
        logger->warn("[MAC-VT-SUBMIT] gen={} keyframe={} submit={:.1f}ms status={}", generation, forceKeyframe,
                     submitMs, units ? 0 : static_cast<int>(units.error().kind));
    }
    if (!units) {
        health_.SubmissionFailed();
        logger->warn("[GPU-ENC] Encoder submission failed: {}", units.error().detail);
        // A failed call returns no unit, so no later pop would match this entry.
        generations_.Remove(presentationPts);
        return false;
    }

    // The generation entry stays for now; popping a later unit removes it along with the other
    // older ones.
    if (units->empty()) health_.SubmissionSkipped();
    for (const platform::EncodedAccessUnit& unit : *units) {
        if (outputs_.Publish(unit.data, unit.keyframe, unit.pts, generation)) {
            health_.SubmissionProduced(nowMs);
            continue;
        }
        // A lost unit breaks the viewers' reference chain: the worker answers the drop flag with a keyframe.
        health_.SubmissionFailed();
        outputs_.RaiseDropFlag();
        logger->warn("[GPU-ENC] Encoder returned a malformed access unit ({} bytes); requesting keyframe recovery.",
                     unit.data.size());
    }

    // Failed calls have already returned, so only successful ones enter the slow-call window, in
    // microseconds. slowReported_ keeps the warning to one until the next Reset.
    if (health_.ObserveSubmission(static_cast<std::int64_t>(submitMs * 1000.0), nowMs) && !slowReported_) {
        slowReported_ = true;
        logger->warn(
            "[MAC-VT-SLOW] Sustained slow successful native submissions: at least 6 of 8 >=100ms, average "
            ">=125ms; requesting bounded encoder recovery (codec={}, software={}).",
            codec_, software_);
    }
    return PopNextAu(au, keyframe, auPts, auGeneration);
}

void MacNativeVideoEncoder::NoteSubmissionTime(double submitMs, std::int64_t nowMs) {
    Impl& impl = *impl_;
    if (impl.windowStartMs == 0) impl.windowStartMs = nowMs;
    ++impl.submissions;
    impl.submitSumMs += submitMs;
    impl.submitMaxMs = std::max(impl.submitMaxMs, submitMs);
    const std::int64_t windowMs = nowMs - impl.windowStartMs;
    // A window closes on the first submission at or past 1000 ms, so its real length can be longer
    // and is logged. The division below is defined because submissions was just incremented.
    if (windowMs < kStatisticsWindowMs) return;
    common::Logger::GetCoreLogger()->info(
        "[MAC-VT 1s] codec={} software={} submissions={} avgSubmit={:.2f}ms maxSubmit={:.2f}ms windowMs={}", codec_,
        software_, impl.submissions, impl.submitSumMs / impl.submissions, impl.submitMaxMs, windowMs);
    impl.windowStartMs = nowMs;
    impl.submissions = 0;
    impl.submitSumMs = 0.0;
    impl.submitMaxMs = 0.0;
}

bool MacNativeVideoEncoder::PopNextAu(std::vector<std::uint8_t>& au, bool& keyframe, std::int64_t* pts,
                                      std::uint64_t* generation) {
    ReadyAu ready;
    if (!outputs_.Take(ready)) return false;
    generations_.Remove(ready.pts);
    // Must come before the move below, which takes the bytes away.
    if (ready.keyframe) TakeSequenceHeaderFrom(ready.data);
    au = std::move(ready.data);
    keyframe = ready.keyframe;
    if (pts != nullptr) *pts = ready.pts;
    if (generation != nullptr) *generation = ready.generation;
    return true;
}

void MacNativeVideoEncoder::TakeSequenceHeaderFrom(const std::vector<std::uint8_t>& keyframeAu) {
    // Every keyframe refreshes the copy: a reopened session (new frame rate) may carry different parameter sets.
    std::vector<std::uint8_t> parameterSets;
    const bool found = codec_ == kVideoCodecHevc ? ExtractVpsSpsPps(keyframeAu.data(), keyframeAu.size(), parameterSets)
                                                 : ExtractSpsPps(keyframeAu.data(), keyframeAu.size(), parameterSets);
    // A keyframe without complete parameter sets leaves the previous header in force.
    if (found) sequenceHeader_ = std::move(parameterSets);
}

bool MacNativeVideoEncoder::SetFrameRate(std::uint32_t fps) {
    if (!initialized_ || fps == 0 || !impl_->session) return false;
    // Avoids a needless reopen and the keyframe that comes with it.
    if (fps == fps_) return true;
    // The rate control spends its budget per frame, so a new rate needs a new session; its first unit is a
    // keyframe.
    if (!ReopenSession(fps, bitrateBps_)) {
        common::Logger::GetCoreLogger()->warn("[MAC-VT-CONFIG] ExpectedFrameRate={} rejected: session reopen failed",
                                              fps);
        return false;
    }
    // Stored only once the new session is open. The output queue, health figures and lastPts_
    // carry over, so finished units can still be popped and timestamps do not restart.
    fps_ = fps;
    return true;
}

bool MacNativeVideoEncoder::SetBitrate(std::uint32_t bitrateBps) {
    if (!initialized_ || bitrateBps == 0 || !impl_->session) return false;
    const std::int64_t startNs = platform::SteadyNanoseconds();
    auto changed = impl_->session->SetBitrate(bitrateBps);
    const double updateMs = MillisecondsSince(startNs);
    const auto& logger = common::Logger::GetCoreLogger();
    if (!changed) {
        logger->warn("[MAC-VT-RATE] bitrate={} rejected: {}", bitrateBps, changed.error().detail);
        return false;
    }
    // Stored only after acceptance, so a later reopen for a new frame rate uses the last accepted
    // bitrate.
    bitrateBps_ = bitrateBps;
    if (updateMs >= kSlowRateUpdateWarnMs)
        logger->warn("[MAC-VT-RATE] bitrate={} update={:.1f}ms", bitrateBps, updateMs);
    return true;
}

bool MacNativeVideoEncoder::QueryRateControl(std::uint32_t& bitrate, std::uint32_t& reserved) const {
    // This is the accepted request; the session's own configuration may hold a different effective
    // rate.
    bitrate = bitrateBps_;
    reserved = 0;
    return true;
}

bool MacNativeVideoEncoder::GetSequenceHeader(std::vector<std::uint8_t>& out) const {
    out = sequenceHeader_;
    return !out.empty();
}

// Initialize begins with this call, so the options set beforehand (scrolling, pool threads,
// lateness) are deliberately not cleared; clearing them would undo the caller's setup.
void MacNativeVideoEncoder::Reset() {
    impl_->session.reset();
    impl_->windowStartMs = 0;
    impl_->submissions = 0;
    impl_->submitSumMs = 0.0;
    impl_->submitMaxMs = 0.0;
    initialized_ = false;
    slowReported_ = false;
    sequenceHeader_.clear();
    generations_.Clear();
    lastPts_ = 0;
    health_.Reset();
    outputs_.Clear();
}

}  // namespace vorlyn
