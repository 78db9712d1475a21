/*
 * Tracks, for each viewer, how far decoding trails sending, and turns that into decisions on
 * encoding and bitrate. Sends, feedback and tile acknowledgements update one counter record per
 * connection under viewerVideoMutex, and they have no effect on a connection that was not
 * registered first. Counters are tied to a video epoch, so a record left on an older epoch is
 * skipped or restarted, not compared with new frame numbers. The queries reduce the records to
 * yes/no answers or to one summary. The bitrate adapter takes that summary, adds round-trip and
 * send-time figures, and moves the encoder's rate in delayed, bounded steps.
 */
#include "host/capture/video/viewer_video_delivery.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "foundation/logger.h"
#include "foundation/process/host_globals.h"
#include "host/capture/profile/adaptive_quality_controller.h"
#include "host/capture/profile/stream_profile_policy.h"

namespace vorlyn {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1'000'000'000;

// Frames a viewer may have outstanding before it holds back the encoder.
constexpr std::uint32_t kDecodedLagBudget = 8;
constexpr std::uint32_t kUndecodedLagBudget = 3;

void Call(const std::function<void()>& fn) {
    if (fn) {
        fn();
    }
}

bool Ask(const std::function<bool()>& fn) {
    return fn && fn();
}

// Saturates at 0 because the operands are unsigned: 5 - 7 would otherwise wrap to a huge lag.
std::uint32_t Diff(std::uint32_t a, std::uint32_t b) {
    return a > b ? a - b : 0;
}

// Zeroes `baselineSent` through `tileAckAt` and stamps `epoch`.
void RestartCounters(ViewerVideoState& s, std::uint32_t epoch) {
    s.baselineSent = 0;
    s.firstSent = 0;
    s.sentHigh = 0;
    s.decodedHigh = 0;
    s.lastFeedbackAt = 0;
    s.lastSentAt = 0;
    s.progressAt = 0;
    s.behindSince = 0;
    s.tileAck = 0;
    s.tileAckAt = 0;
    s.epoch = epoch;
}

// A baseline counts only if it was taken after frames went out in this epoch; 0 means the tab
// state has not changed since the first send.
bool UsableBaseline(const ViewerVideoState& s) {
    return s.baselineSent != 0 && s.baselineSent >= s.firstSent;
}

// Picks the budget by what is known about the viewer. After a decode, 8 outstanding frames are too
// many. Before one, 3 are, counted from the baseline if there is one: with firstSent 1,
// baselineSent 100 and sentHigh 102 the distance is 2 and the budget holds, while counting from
// firstSent would give 102.
bool LagBudgetExceeded(const ViewerVideoState& s) {
    if (s.decodedHigh != 0) {
        return ViewerVideoLag(s) >= kDecodedLagBudget;
    }
    if (UsableBaseline(s)) {
        return Diff(s.sentHigh, s.baselineSent) >= kUndecodedLagBudget;
    }
    return ViewerVideoLag(s) >= kUndecodedLagBudget;
}

// The half second runs from the later of the last decode progress and the moment the viewer first
// fell behind. Without behindSince, a viewer that was idle and fully caught up would count as late
// as soon as a burst of frames exceeded the budget.
bool IsLate(const ViewerVideoState& s, std::int64_t nowNs) {
    return LagBudgetExceeded(s) && nowNs - std::max(s.progressAt, s.behindSince) > kSecond / 2 - 1;
}

bool RecentWithinSecond(std::int64_t at, std::int64_t nowNs) {
    return at != 0 && nowNs - at < kSecond;
}

// Recent feedback is required so that a silent connection is not mistaken for a decoder that is
// stuck while its viewer still reports.
bool DecoderStalled(const ViewerVideoState& s, std::uint32_t lag, std::int64_t nowNs) {
    return lag >= 30 && RecentWithinSecond(s.lastFeedbackAt, nowNs) && nowNs - s.progressAt > kSecond - 1;
}

bool VideoStopped(const ViewerVideoState& s, std::uint32_t lag, std::int64_t nowNs) {
    // Before any decode the test is a distance of 60 from the first frame, which ViewerVideoLag
    // would report as 61. CanUseVideoPlane accepts up to 59, so the two limits meet without a gap.
    const bool farBehind = s.decodedHigh != 0
                               ? lag >= 13
                               : s.firstSent != 0 && s.sentHigh >= s.firstSent && s.sentHigh - s.firstSent >= 60;
    if (!farBehind || s.lastSentAt == 0 || s.progressAt == 0) {
        return false;
    }
    const bool silent = nowNs - s.progressAt > kSecond - 1 && nowNs - s.lastSentAt > kSecond - 1;
    // Either sign of life will do: accepted video feedback or a tile acknowledgement that advanced
    // within the last second.
    const bool talking = RecentWithinSecond(s.lastFeedbackAt, nowNs) || RecentWithinSecond(s.tileAckAt, nowNs);
    return silent && talking;
}

}  // namespace

std::uint32_t ViewerVideoLag(const ViewerVideoState& s) {
    if (s.decodedHigh != 0) {
        return Diff(s.sentHigh, s.decodedHigh);
    }
    // The first frame itself is outstanding too, hence the + 1: firstSent 5 and sentHigh 7 give a
    // lag of 3.
    if (s.firstSent != 0 && s.sentHigh >= s.firstSent) {
        return s.sentHigh - s.firstSent + 1;
    }
    return 0;
}

namespace sharedvideo {

FeedbackSummary Summarize(const ViewerVideoMap& viewers, std::uint32_t epoch, std::int64_t nowNs) {
    FeedbackSummary out;
    for (const auto& [connId, s] : viewers) {
        if (!s.active) {
            continue;
        }
        if (s.epoch != epoch) {
            out.unconfirmed = true;
            continue;
        }
        // A viewer that has decoded nothing makes the summary unconfirmed but is still counted
        // below, whereas one that wants tiles is left out of the lag figures altogether.
        if (s.tilesRequested || s.decodedHigh == 0) {
            out.unconfirmed = true;
            if (s.tilesRequested) {
                continue;
            }
        }
        const bool first = out.activeViewers == 0;
        ++out.activeViewers;
        const bool late = IsLate(s, nowNs);
        // The first counted viewer seeds the value, so with no counted viewers allLagging stays
        // false and cannot trigger a bitrate cut.
        out.allLagging = first ? late : out.allLagging && late;

        const std::uint32_t lag = ViewerVideoLag(s);
        // The tie-break on connection id makes the result independent of the map's unspecified
        // iteration order.
        if (first || lag > out.maxLag || (lag == out.maxLag && connId < out.worstViewer)) {
            out.worstViewer = connId;
            out.worstSent = s.sentHigh;
            out.worstDecoded = s.decodedHigh;
            out.maxLag = lag;
        }
        out.decoderStalled = out.decoderStalled || DecoderStalled(s, lag, nowNs);
        out.videoStopped = out.videoStopped || VideoStopped(s, lag, nowNs);
    }
    return out;
}

}  // namespace sharedvideo

// Only a reference to the epoch counter is kept, so the counter must outlive the registry.
ViewerVideoRegistry::ViewerVideoRegistry(const std::atomic<std::uint32_t>& epoch, ViewerVideoHooks h)
    : videoEpoch(epoch), hooks(std::move(h)) {
    viewerVideo.max_load_factor(1.0f);
}

void ViewerVideoRegistry::RegisterViewerVideo(std::uint64_t connId) {
    const std::uint32_t epoch = videoEpoch.load(std::memory_order_acquire);
    std::lock_guard lock(viewerVideoMutex);
    // operator[] creates a missing record with its defaults, active and without a tile request. An
    // existing record keeps both of those settings.
    RestartCounters(viewerVideo[connId], epoch);
}

void ViewerVideoRegistry::RemoveViewerVideo(std::uint64_t connId) {
    std::lock_guard lock(viewerVideoMutex);
    viewerVideo.erase(connId);
}

void ViewerVideoRegistry::NoteViewerVideoSent(std::uint64_t connId, std::uint32_t frameNumber, std::uint32_t epoch,
                                              std::int64_t nowNs) {
    if (epoch != videoEpoch.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard lock(viewerVideoMutex);
    auto it = viewerVideo.find(connId);
    if (it == viewerVideo.end()) {
        return;
    }
    ViewerVideoState& s = it->second;
    // The first send in a new epoch moves the record over, so old frame numbers never mix with new
    // ones even if no reset came before.
    if (s.epoch != epoch) {
        RestartCounters(s, epoch);
    }
    // Must run before sentHigh is raised: equality here means the viewer had decoded everything,
    // so this frame starts a new period of being behind. Later frames of the same backlog leave
    // the time untouched.
    if (frameNumber > s.sentHigh && s.sentHigh == s.decodedHigh) {
        s.behindSince = nowNs;
    }
    // The first send also starts the progress clock, giving the viewer its full grace period
    // before the lateness checks apply.
    if (s.firstSent == 0) {
        s.firstSent = frameNumber;
        s.progressAt = nowNs;
    }
    s.sentHigh = std::max(s.sentHigh, frameNumber);
    s.lastSentAt = nowNs;
}

void ViewerVideoRegistry::NoteViewerTileAck(std::uint64_t connId, std::uint64_t frameId, std::int64_t nowNs) {
    std::lock_guard lock(viewerVideoMutex);
    auto it = viewerVideo.find(connId);
    // Repeated or reordered acknowledgements do not refresh tileAckAt, so only advancing tiles
    // count as a sign of life.
    if (it != viewerVideo.end() && frameId > it->second.tileAck) {
        it->second.tileAck = frameId;
        it->second.tileAckAt = nowNs;
    }
}

void ViewerVideoRegistry::SetViewerVideoActive(std::uint64_t connId, bool active) {
    bool activated = false;
    {
        std::lock_guard lock(viewerVideoMutex);
        auto it = viewerVideo.find(connId);
        if (it == viewerVideo.end()) {
            return;
        }
        ViewerVideoState& s = it->second;
        // Repeating the current state changes nothing and requests no keyframe. On a real change,
        // decodedHigh returns to 0 and sentHigh becomes the baseline: after a switch at frame 100,
        // feedback for 100 is refused and 101 is the first that counts.
        if (s.active != active) {
            s.baselineSent = s.sentHigh;
            s.decodedHigh = 0;
            activated = active;
        }
        s.active = active;
        if (activated) {
            s.digestSerial = 0;
            s.digestAdvancedAt = 0;
        }
    }
    if (activated) {
        Call(hooks.requestKeyframe);
    }
}

ViewerVideoDeliveryInfo ViewerVideoRegistry::ViewerVideoDelivery(std::uint64_t connId) const {
    std::lock_guard lock(viewerVideoMutex);
    auto it = viewerVideo.find(connId);
    if (it == viewerVideo.end()) {
        return {};
    }
    const ViewerVideoState& s = it->second;
    // The values are matched by position, so this list must follow the field order of
    // ViewerVideoDeliveryInfo.
    return ViewerVideoDeliveryInfo{s.active,     s.tilesRequested, s.baselineSent,   s.epoch,
                                   s.firstSent,  s.sentHigh,       s.decodedHigh,    s.lastFeedbackAt,
                                   s.lastSentAt, s.progressAt,     s.behindSince,    s.tileAck,
                                   s.tileAckAt};
}

bool ViewerVideoRegistry::OnViewerVideoFeedback(std::uint64_t connId, const VideoFeedbackHeader& header,
                                                std::int64_t nowNs) {
    const std::uint32_t epoch = videoEpoch.load(std::memory_order_acquire);
    {
        std::lock_guard lock(viewerVideoMutex);
        auto it = viewerVideo.find(connId);
        // Once a viewer has asked for tiles all its later feedback is refused here, so the request
        // fires its hook and log line once per record.
        if (it == viewerVideo.end() || header.epoch != epoch || it->second.tilesRequested) {
            return false;
        }
        ViewerVideoState& s = it->second;
        if ((header.flags & kVideoFeedbackWantsTiles) != 0) {
            s.tilesRequested = true;
            s.decodedHigh = 0;
        } else {
            const std::uint32_t decoded = header.lastDecodedSeq;
            // Accepts only decode numbers that can belong to frames sent since the baseline in
            // this epoch. A value of 0 passes while there is no baseline: it shows the viewer is
            // alive and may carry a keyframe request, but is no progress. A refused report's
            // keyframe request is dropped with it.
            if (!s.active || (s.baselineSent != 0 && decoded <= s.baselineSent) || header.epoch != s.epoch ||
                decoded > s.sentHigh || (decoded != 0 && decoded < s.firstSent)) {
                return false;
            }
            if (decoded > s.decodedHigh) {
                s.decodedHigh = decoded;
                s.progressAt = nowNs;
            }
            s.lastFeedbackAt = nowNs;
        }
    }
    if ((header.flags & kVideoFeedbackWantsTiles) != 0) {
        Call(hooks.requestCompleteTiles);
        common::Logger::GetCoreLogger()->warn(
            "[VIDEO-RECOVERY] Viewer {} requested complete tiles; other viewers retain video.", connId);
        return true;
    }
    if (header.keyframeRequest != 0) {
        Call(hooks.requestCoalescedKeyframe);
    }
    return true;
}

// One usable viewer is enough. An empty registry also allows video, but if every viewer is
// inactive or on tiles the answer is no.
bool ViewerVideoRegistry::CanUseVideoPlane(std::int64_t nowNs) const {
    if (!Ask(hooks.videoPlaneReady)) {
        return false;
    }
    std::lock_guard lock(viewerVideoMutex);
    if (viewerVideo.empty()) {
        return true;
    }
    for (const auto& [connId, s] : viewerVideo) {
        if (!s.active || s.tilesRequested) {
            continue;
        }
        if (s.decodedHigh != 0) {
            const std::uint32_t lag = ViewerVideoLag(s);
            const bool feedbackStale = s.lastFeedbackAt == 0 || nowNs - s.lastFeedbackAt >= 150 * kMs;
            // A lag of 13 to 30 is tolerated only while feedback is at least 150 ms old, since the
            // lag may then just reflect missing reports. With fresh feedback, 13 already rules the
            // viewer out.
            if (lag < 13 || (lag <= 30 && feedbackStale)) {
                return true;
            }
        } else if (s.firstSent == 0 || s.sentHigh < s.firstSent || s.sentHigh - s.firstSent <= 59) {
            return true;
        }
    }
    return false;
}

// Stricter than CanUseVideoPlane: a single active viewer that is on tiles, on another epoch or
// without a decode is enough to refuse, and so is having no active viewer.
bool ViewerVideoRegistry::VideoPlaneConfirmed(std::int64_t nowNs) const {
    if (!Ask(hooks.videoPlaneReady)) {
        return false;
    }
    const std::uint32_t epoch = videoEpoch.load(std::memory_order_acquire);
    std::lock_guard lock(viewerVideoMutex);
    bool anyActive = false;
    for (const auto& [connId, s] : viewerVideo) {
        if (!s.active) {
            continue;
        }
        anyActive = true;
        if (s.epoch != epoch || s.tilesRequested || s.decodedHigh == 0) {
            return false;
        }
        // A viewer that has decoded everything sent passes however long ago that was, so a still
        // picture does not lose confirmation. One that is behind has four seconds to make
        // progress.
        if (s.sentHigh != s.decodedHigh && nowNs - std::max(s.progressAt, s.behindSince) > 4 * kSecond - 1) {
            return false;
        }
    }
    return anyActive;
}

// One active viewer within budget keeps the encoder running, so a slow viewer cannot hold back the
// others. With no record in the current epoch the answer is yes; otherwise no frame could start
// the epoch and move the records over.
bool ViewerVideoRegistry::VideoAdmissionOpen() const {
    const bool keyframePending = Ask(hooks.keyframePending);
    const std::uint32_t epoch = videoEpoch.load(std::memory_order_acquire);
    std::lock_guard lock(viewerVideoMutex);
    bool anyInEpoch = false;
    for (const auto& [connId, s] : viewerVideo) {
        if (s.epoch != epoch) {
            continue;
        }
        anyInEpoch = true;
        if (!s.active || s.tilesRequested) {
            continue;
        }
        // A pending keyframe must reach the encoder whatever the viewers' lag.
        if (keyframePending || !LagBudgetExceeded(s)) {
            return true;
        }
    }
    return !anyInEpoch;
}

sharedvideo::FeedbackSummary ViewerVideoRegistry::ViewerVideoSummary(std::int64_t nowNs) const {
    const std::uint32_t epoch = videoEpoch.load(std::memory_order_acquire);
    std::lock_guard lock(viewerVideoMutex);
    return sharedvideo::Summarize(viewerVideo, epoch, nowNs);
}

std::uint32_t ViewerVideoRegistry::MaxViewerLag(std::int64_t nowNs) const {
    return ViewerVideoSummary(nowNs).maxLag;
}

void ViewerVideoRegistry::ResetViewersForEpoch(std::uint32_t epoch) {
    std::lock_guard lock(viewerVideoMutex);
    for (auto& [connId, s] : viewerVideo) {
        ViewerVideoState fresh;
        fresh.active = s.active;
        fresh.tilesRequested = s.tilesRequested;
        fresh.lastDigestTraceAt = s.lastDigestTraceAt;
        fresh.epoch = epoch;
        s = fresh;
    }
}

void QueueDelayFloor::Reset() {
    *this = QueueDelayFloor{};
}

// Moves forward one bucket per elapsed second, emptying each one it enters. The first sample, or a
// gap of five seconds or more, empties all five. A sample of 12 ms in second 10 therefore sets the
// minimum, unless a lower one arrives, until second 15 reuses its bucket.
void QueueDelayFloor::Update(float delayMs, std::int64_t second) {
    std::int64_t advance = 0;
    if (!bucketValid) {
        advance = kBuckets;
    } else if (second > bucketSecond) {
        advance = std::min<std::int64_t>(second - bucketSecond, kBuckets);
    }
    for (std::int64_t i = 0; i < advance; ++i) {
        bucketIndex = (bucketIndex + 1) % kBuckets;
        buckets[bucketIndex] = kEmpty;
    }
    bucketSecond = second;
    bucketValid = true;
    buckets[bucketIndex] = std::min(buckets[bucketIndex], delayMs);
}

float QueueDelayFloor::Minimum() const {
    return *std::min_element(std::begin(buckets), std::end(buckets));
}

float QueueDelayFloor::FloorMs() const {
    const float minimum = Minimum();
    return minimum >= kEmpty ? 0.0f : std::min(minimum, 30.0f);
}

GpuBitrateAdapter::GpuBitrateAdapter(Links l) : links(l) {}

void GpuBitrateAdapter::AdaptGpuEncoderBitrate(const Inputs& in, const Actions& act) {
    std::lock_guard bitrateLock(links.bitrateMutex);
    // A new telemetry generation makes earlier timers and delay samples meaningless, so all are
    // dropped and pacing starts again.
    if (in.telemetryGeneration != seenTelemetryGeneration) {
        seenTelemetryGeneration = in.telemetryGeneration;
        lastSharedIdrAt = 0;
        lastBitrateAdaptAt = 0;
        bitrateUpSince = 0;
        bitrateDownSince = 0;
        queueDelayFloor.Reset();
    }
    std::lock_guard encodeLock(links.videoEncodeMutex);
    if (!Ask(act.encoderReady)) {
        return;
    }
    const std::int64_t now = in.nowNs;
    // The first call with a ready encoder only starts the clock, so the first adaptation comes at
    // least 500 ms later.
    if (lastBitrateAdaptAt == 0) {
        lastBitrateAdaptAt = now;
        return;
    }
    if (now - lastBitrateAdaptAt < 500 * kMs) {
        return;
    }

    const sharedvideo::FeedbackSummary s = links.viewers.ViewerVideoSummary(now);
    const std::uint32_t lag = s.maxLag;

    // Shared keyframes are limited to one per second, and none is requested while another is
    // pending, because each one goes to all viewers.
    if (!in.keyframePending && (s.decoderStalled || s.videoStopped) &&
        (lastSharedIdrAt == 0 || now - lastSharedIdrAt >= kSecond)) {
        common::Logger::GetCoreLogger()->warn(
            "[VIDEO-RECOVERY] viewer video stopped while feedback/tiles still arrive; requesting shared IDR "
            "(viewer={}, sent={}, decoded={}, maxLag={}, activeViewers={}).",
            s.worstViewer, s.worstSent, s.worstDecoded, lag, s.activeViewers);
        Call(act.requestKeyframe);
        if (s.decoderStalled) {
            Call(act.resetAfterDecoderStall);
        }
        lastSharedIdrAt = now;
    }

    float queueDelay = 0;
    // Only a positive excess over the baseline is recorded. A zero sample would pull the floor to
    // 0 and make a constant delay look like congestion.
    if (in.baselineRttMs > 0 && in.latestRttMs - in.baselineRttMs > 0) {
        queueDelay = in.latestRttMs - in.baselineRttMs;
        queueDelayFloor.Update(queueDelay, now / kSecond);
    }
    const float floorMinimum = queueDelayFloor.Minimum();
    const float floorPart = floorMinimum >= QueueDelayFloor::kEmpty ? 0.0f : std::min(floorMinimum, 30.0f);
    // A steady delay is forgiven up to 30 ms. With a current delay of 50 ms and a five-second
    // minimum of 10, congestion is 40; a constant 100 ms still leaves 70.
    const float congestion = std::max(queueDelay - floorPart, 0.0f);

    const float send = in.smoothedSendUs;
    // Send time is in microseconds, so the limits are 25 ms and 12 ms.
    const bool severe = congestion >= 80 || send >= 25'000;
    const bool moderate = congestion >= 45 || send >= 12'000;

    const std::uint32_t cap = in.hevc ? 24'000'000 : 16'000'000;
    const std::uint32_t current = links.videoBitrateBps;
    const double pixels = static_cast<double>(std::max<std::uint32_t>(in.captureWidth, 1)) *
                          static_cast<double>(std::max<std::uint32_t>(in.captureHeight, 1));

    std::uint32_t target = current;
    if (s.allLagging) {
        target = std::max<std::uint32_t>(current / 2, 600'000);
    } else {
        // A factor left at 0 keeps the current rate, as with congestion from 15 up to 25 ms or a
        // lag of 16 to 19 without other trouble.
        double factor = 0;
        if (lag > 29 || severe) {
            factor = 0.015;
        } else if (lag > 19 || moderate) {
            factor = 0.025;
        } else if (congestion >= 25) {
            factor = in.lanOnlyStream ? 0.06 : 0.035;
        } else if (congestion < 15 && lag <= 15) {
            factor = in.lanOnlyStream ? 0.2 : (in.hevc ? 0.12 : 0.07);
        }
        if (factor > 0) {
            // Amounts to pixels * 30 * factor. 1920x1080 with HEVC at 0.12 gives 7,464,960 bps;
            // 3840x2160 gives 29,859,840, which the cap cuts to 24,000,000.
            const double raw = pixels / 1'000'000.0 * 30.0 * factor * 1'000'000.0;
            target = raw < 600'000.0 ? 600'000u : static_cast<std::uint32_t>(std::min(raw, static_cast<double>(cap)));
        }
    }

    std::uint32_t proposed = target;
    // Raising the rate needs a round-trip estimate and confirmation from all active viewers;
    // lowering it needs neither.
    if (target > current && !(in.smoothedRttMs > 0 && links.viewers.VideoPlaneConfirmed(now))) {
        proposed = current;
    }

    const bool hard = severe || s.allLagging || lag > 29;
    const bool unstable = congestion >= 15 || lag > 7 || moderate || hard;
    if (proposed < current) {
        bitrateUpSince = 0;
        if (bitrateDownSince == 0) {
            bitrateDownSince = now;
        }
        // A cut must stay wanted for 750 or 1500 ms. The timer keeps running after the cut, so if
        // all viewers stay late, 8 Mbps checked every 500 ms drops to 4 on the third check and to
        // 2 on the fourth.
        const std::int64_t hold = (hard ? 750 : 1500) * kMs;
        if (now - bitrateDownSince < hold) {
            proposed = current;
        }
    } else if (proposed == current) {
        bitrateDownSince = 0;
        // Stable time at an unchanged rate already counts towards the one second needed for a
        // raise.
        if (unstable) {
            bitrateUpSince = 0;
        } else if (bitrateUpSince == 0) {
            bitrateUpSince = now;
        }
    } else {
        bitrateDownSince = 0;
        if (unstable) {
            bitrateUpSince = 0;
            proposed = current;
        } else {
            if (bitrateUpSince == 0) {
                bitrateUpSince = now;
            }
            if (now - bitrateUpSince > kSecond - 1) {
                // Each raise is at most 1.6 times the current rate and restarts the wait:
                // 3,000,000 goes to 4,800,000 first, and to a target of 7,464,960 at the earliest
                // a second later.
                const auto step = static_cast<std::uint32_t>(std::floor(static_cast<double>(current) * 1.6));
                proposed = std::min(proposed, step);
                bitrateUpSince = now;
            } else {
                proposed = current;
            }
        }
    }

    // The limits from here on come after the hold logic, so the software limit and the byte budget
    // can lower the rate at once.
    if (in.softwareVideo) {
        proposed = std::min<std::uint32_t>(proposed, 3'000'000);
    }
    if (in.rateCeilingBps != 0) {
        // The ceiling blocks raises but never forces a cut: with a ceiling of 4 Mbps and a current
        // rate of 5, a proposal of 6 becomes 5.
        proposed = std::min(proposed, std::max(in.rateCeilingBps, current));
    }
    if (in.maxBytesPerSecond != 0) {
        // 32 / 5 is 6.4 bits per byte, or 80 percent of the byte budget: 1,000,000 bytes per
        // second allow 6,400,000 bps. Being last, this limit can go below the 600,000 minimum.
        const std::uint64_t budgetBps = in.maxBytesPerSecond * 32 / 5;
        proposed = static_cast<std::uint32_t>(std::min<std::uint64_t>(proposed, budgetBps));
    }

    // The stored rate changes only if the encoder accepts the new one. After a refusal the next
    // attempt still waits 500 ms.
    if (proposed != current && act.setBitrate && act.setBitrate(proposed)) {
        common::Logger::GetCoreLogger()->info(
            "HostCaptureSession: Dynamic HW video rate adapted {} -> {} bps (qDelay={:.1f}ms floor={:.1f}ms "
            "congestion={:.1f}ms send={:.1f}ms lag={})",
            current, proposed, queueDelay, queueDelayFloor.FloorMs(), congestion, send / 1000.0f, lag);
        links.videoBitrateBps = proposed;
    }
    lastBitrateAdaptAt = now;
}

// The remaining inputs are left for the caller to fill. The relaxed loads are independent of each
// other, so the latest and baseline round trips may come from different updates.
void ReadProcessWideBitrateInputs(GpuBitrateAdapter::Inputs& in) {
    in.lanOnlyStream = g_lanOnlyStream.load(std::memory_order_relaxed);
    const auto policy = CreateStreamProfilePolicy(g_networkProfile.load(std::memory_order_relaxed));
    in.maxBytesPerSecond = policy ? policy->GetMaxBytesPerSecond() : 0;
    const auto& quality = analysis::AdaptiveQualityController::Instance();
    in.latestRttMs = quality.lastRttMs.load(std::memory_order_relaxed);
    in.baselineRttMs = quality.baselineRttMs.load(std::memory_order_relaxed);
    in.smoothedSendUs = quality.smoothedSendUs.load(std::memory_order_relaxed);
}

}  // namespace vorlyn
