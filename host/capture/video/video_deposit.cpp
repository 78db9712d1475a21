// The video plane's share of a deposit: a new canvas, opening and switching the encoder, pacing and submission of
// the video picture.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "foundation/logger.h"
#include "host/capture/video/video_plane.h"
#include "host/capture/video/video_plane_internal.h"
#include "platform/clock.h"

namespace vorlyn {

namespace {

// Process-wide, so the sample line in SubmitDepositedFrame is logged once per run, not once per
// plane or canvas.
std::atomic<bool> g_dirtyRectSampleLogged{false};

}  // namespace

// Takes videoEncodeMutex before encoderMutex, the same order as the other methods that replace or
// re-initialize the encoder. Holding both keeps a submission out of the encoder while its
// dimensions change.
void VideoPlane::ReconfigureForCanvas() {
    const auto& log = common::Logger::GetCoreLogger();
    const VideoCanvas canvas = hooks_.canvas();
    std::lock_guard encode(videoEncodeMutex);
    std::lock_guard encoder(encoderMutex);
    {
        // The retained picture and the pending damage are in the old canvas's size and
        // coordinates, so both go. With no picture left to send, the deferred flag has to fall
        // too.
        MutexLock retained(retainedMutex_);
        retainedVideoFrame.reset();
        retainedVideoSerial = 0;
        hooks_.clearRetainedPixels();
    }
    pendingVideoDamage.clear();
    deferredVideoFrame.store(false);
    if (gpuEncoder) {
        const std::uint8_t codec = gpuEncoder->Codec();
        // Keeps the codec already in use and, unlike opening or switching, tries no H.264
        // fallback. On failure the encoder is dropped, so later deposits find none.
        if (gpuEncoder->Initialize(canvas.width, canvas.height, TargetFps(), videoBitrateBps, codec,
                                   softwareVideo.load())) {
            log->info("[CAPTURE] H.264 encoder reconfigured for {}x{}.", canvas.width, canvas.height);
        } else {
            log->warn("[CAPTURE] Hardware video encoder could not reconfigure for {}x{}; video plane disabled.",
                      canvas.width, canvas.height);
            gpuEncoder.reset();
            videoFailed.store(true);
        }
    }
}

// Records one handover of a moving region and tells whether the encoder has reached the current
// motion. A gap of at least kMotionOwnedNs, or no earlier handover, starts a new motion at this
// serial. If it starts at serial 40 while encodedSerial is 39, the result is false until
// encodedSerial reaches 40.
bool VideoPlane::TakeMotion(std::int64_t nowNs, std::uint64_t serial) {
    const std::int64_t previous = motionHandedAt.exchange(nowNs);
    const bool begins = previous == 0 || nowNs - previous >= videoplane::kMotionOwnedNs;
    if (begins) motionStartSerial.store(serial);
    // The retained picture goes out at once unless its deposit encoded it. One from before the motion (captures came
    // without their video picture while the plane rested) would only delay the first picture of it.
    bool retainedOwed = false;
    {
        MutexLock retained(retainedMutex_);
        retainedOwed = retainedVideoFrame && retainedVideoSerial != submittedSerial.load() &&
                       retainedVideoSerial >= motionStartSerial.load();
    }
    if (retainedOwed) deferredVideoFrame.store(true);
    if (begins) common::Logger::GetCoreLogger()->info("[VIDEO] The video plane takes a region that keeps moving.");
    return encodedSerial.load() >= motionStartSerial.load();
}

bool VideoPlane::EncodesCaptures(std::int64_t nowNs) const {
    if (routing.load() == PlaneRouting::HardwareEncoder || keyframePending.load()) {
        return true;  // a viewer waiting for a reference gets the next capture
    }
    // With software routing, captures are encoded only while a motion is owned. The strict
    // comparison mirrors the one in TakeMotion: at exactly kMotionOwnedNs ownership has ended and
    // the next handover begins a new motion.
    const std::int64_t handedAt = motionHandedAt.load();
    return handedAt != 0 && nowNs - handedAt < videoplane::kMotionOwnedNs;
}

// Only a software-routed plane can rest, and only with no keyframe, warm-up or deferred picture
// outstanding. A plane that was never handed motion counts as rested; otherwise one second must
// have passed since the last handover.
bool VideoPlane::Resting(std::int64_t nowNs) const {
    constexpr std::int64_t kRestAfterMotionNs = 1'000 * videoplane::kNsPerMs;
    const std::int64_t handedAt = motionHandedAt.load();
    return routing.load() == PlaneRouting::SoftwareEncoder && !keyframePending.load() && !encoderWarmingUp.load() &&
           !deferredVideoFrame.load() && (handedAt == 0 || nowNs - handedAt >= kRestAfterMotionNs);
}

std::int64_t VideoPlane::PacedSubmitGapNs(std::uint32_t fps) const {
    return PacedGapNs(videoplane::SubmitGapNs(fps), routing.load());
}

bool VideoPlane::WantsPreparedPicture(std::int64_t nowNs) const {
    if (tilesOnly.load()) return false;
    // Even a resting plane wants a picture while none is retained, so ReleaseRetainedPicture makes
    // this true again unless tilesOnly is set.
    if (!Resting(nowNs)) return true;
    MutexLock retained(retainedMutex_);
    return !retainedVideoFrame;
}

// Leaves retainedVideoSerial as it was; TakeMotion tests the picture before the serial, so the
// leftover number cannot make a picture look owed.
void VideoPlane::ReleaseRetainedPicture() {
    MutexLock retained(retainedMutex_);
    retainedVideoFrame.reset();
}

void VideoPlane::OpenPendingEncoder() {
    using namespace videoplane;
    const bool codecSettled = CodecSettled(NowNs());
    // The exchange stands last so that the pending request is consumed only when the other
    // conditions permit opening. A call made before the codec has settled leaves the request for a
    // later call.
    if (HardwareVideoExpected() || tilesOnly.load() || !codecSettled ||
        !encoderOpenPending.exchange(false)) {
        return;
    }
    const auto& log = common::Logger::GetCoreLogger();
    std::unique_lock encode(videoEncodeMutex);
    std::unique_lock encoder(encoderMutex);
    // Initialized in a local pointer, so gpuEncoder stays null when both the wanted codec and the
    // fallback fail.
    auto opened = std::make_unique<GpuH264Encoder>();
    if (!InitializeWithH264Fallback(*opened, TargetFps(), videoBitrateBps, CodecInForce(),
                                    "[CAPTURE] VideoToolbox HEVC encoder unavailable; falling back to H.264.")) {
        videoFailed.store(true);
        log->warn("[CAPTURE] VideoToolbox hardware video encoder init failed - fallback to tile engine");
        return;
    }
    gpuEncoder = std::move(opened);
    routing.store(gpuEncoder->Routing());
    // Read back from the encoder because the fallback may have opened a different codec from the
    // one asked for.
    const std::uint8_t codec = gpuEncoder->Codec();
    // Only encoderMutex is released here. videoEncodeMutex stays held, so no submission can use
    // the new encoder before its keyframe has been requested.
    encoder.unlock();
    ForceKeyframe(false);
    const VideoCanvas canvas = hooks_.canvas();
    log->info("[CAPTURE] VideoToolbox Hardware {} encoder ready ({}x{}, {} kbps) - opened for the viewer's codec.",
              CodecName(codec), canvas.width, canvas.height, videoBitrateBps / 1000);
}

void VideoPlane::SwitchCodecIfNeeded() {
    using namespace videoplane;
    const std::uint8_t codec = CodecInForce();
    const std::uint8_t current = HardwareVideoCodec();
    // A first check before taking the encode lock; 0 means there is no encoder to switch. It is
    // repeated under both locks because the encoder can change in between.
    if (softwareVideo.load() || current == 0 || current == codec) {
        return;
    }
    const auto& log = common::Logger::GetCoreLogger();
    std::lock_guard encode(videoEncodeMutex);
    std::unique_lock encoder(encoderMutex);
    if (!gpuEncoder || gpuEncoder->Codec() == codec) {
        return;  // recovery got there first
    }
    if (!InitializeWithH264Fallback(*gpuEncoder, TargetFps(), videoBitrateBps, codec,
                                    "[CAPTURE] HEVC encoder unavailable; selecting the H.264 fallback.")) {
        gpuEncoder.reset();
        videoFailed.store(true);
        log->warn("[CAPTURE] Negotiated codec and H.264 fallback could not initialize.");
        return;
    }
    const std::uint8_t opened = gpuEncoder->Codec();
    encoder.unlock();
    // The epoch, keyframe request and dropped confirmations change while videoEncodeMutex is held,
    // so no submission encodes with the new codec under the old epoch. Complete tiles are
    // requested because viewers have yet to confirm the new video base.
    const std::uint32_t epoch = BeginNewEpoch();
    ForceKeyframe(false);
    hooks_.requestCompleteTiles();
    InvalidateConfirmations("negotiated codec changed");
    log->info("[CAPTURE] Switched hardware video to {} (epoch {}).", CodecName(opened), epoch);
}

// Every deposit with a picture is retained and its damage gathered, whether or not it is encoded.
// Damage of skipped captures stays in pendingVideoDamage and is noted with the next submitted
// serial.
void VideoPlane::SubmitDepositedFrame(const VideoDeposit& frame, std::uint64_t serial) {
    using namespace videoplane;
    if (!frame.picture) {
        return;
    }
    const std::int64_t now = NowNs();
    bool submit = false;
    const bool encodes = EncodesCaptures(now);
    if (encodes && HasHardwareVideoEncoder() && viewers_.VideoAdmissionOpen()) {
        const std::int64_t gap = PacedSubmitGapNs(TargetFps());
        std::lock_guard encode(videoEncodeMutex);
        submit = lastVideoSubmitAt == 0 || now - lastVideoSubmitAt >= gap;
    }
    {
        std::lock_guard encode(videoEncodeMutex);
        pendingVideoDamage.insert(pendingVideoDamage.end(), frame.damage.begin(), frame.damage.end());
        // Damage piles up over captures that are not submitted, so the list goes through
        // UnionMacCaptureDamage once it passes the limit.
        if (pendingVideoDamage.size() > kMaxPendingVideoRects) {
            const VideoCanvas canvas = hooks_.canvas();
            UnionMacCaptureDamage(pendingVideoDamage, std::vector<RECT>{}, canvas.width, canvas.height);
        }
        if (!frame.damage.empty() && !g_dirtyRectSampleLogged.exchange(true)) {
            const RECT& r = frame.damage.front();
            common::Logger::GetCoreLogger()->info(
                "[CAPTURE] ScreenCaptureKit dirty rect sample: ({},{})-({},{}) in a {}x{} buffer.", r.left, r.top,
                r.right, r.bottom, frame.width, frame.height);
        }
        MutexLock retained(retainedMutex_);
        retainedVideoFrame = frame.picture;
        retainedVideoSerial = serial;
        retainedVideoAt.store(now);
        retainedVideoAtMs.store(now / kNsPerMs);
        // A picture skipped only by pacing, admission or a missing encoder is marked as owed. When
        // captures are not being encoded it is merely retained, and TakeMotion decides later
        // whether it is owed.
        if (!submit && encodes) {
            deferredVideoFrame.store(true);
        }
    }
    if (!submit) {
        return;
    }

    // Must run before videoEncodeMutex is taken, since the adapter acquires bitrateMutex and then
    // videoEncodeMutex itself.
    AdaptBitrate();
    std::lock_guard encode(videoEncodeMutex);
    if (!gpuEncoder || !gpuEncoder->Ready()) {
        deferredVideoFrame.store(true);  // the retained frame goes out once an encoder is back
        return;
    }
    std::uint32_t fps = TargetFps();
    if (softwareVideo.load()) {
        fps = std::min(fps, kSoftwareFps);
    }
    if (gpuEncoder->Fps() != fps) {
        gpuEncoder->SetFrameRate(fps);
    }
    // Pacing is checked again because the lock was free in between and the software cap may have
    // lowered fps. With a gap of 33 ms and the last submission 20 ms ago, the picture is deferred.
    if (lastVideoSubmitAt != 0 && now - lastVideoSubmitAt < PacedSubmitGapNs(fps)) {
        deferredVideoFrame.store(true);
        return;
    }
    deferredVideoFrame.store(false);
    lastVideoSubmitMs.store(now / kNsPerMs);
    const std::uint64_t token = PendingKeyframeToken();
    lastVideoSubmitAt = now;
    submittedSerial.store(serial);
    // Noted before encoding, so the damage is known to the ring by the time AcceptUnitLocked
    // enqueues a unit with this serial.
    ring_.NoteCapturedVideoDamage(pendingVideoDamage, serial, false, CurrentDamageGrid());
    pendingVideoDamage.clear();

    std::vector<std::uint8_t> au;
    bool keyframe = false;
    std::int64_t pts = 0;
    std::uint64_t unitSerial = 0;
    const std::int64_t encodeStart = platform::SteadyNanoseconds();
    bool produced = false;
    {
        std::lock_guard encoder(encoderMutex);
        // The encoder takes 100-ns units: 16,667 microseconds become 166,670. A non-zero token
        // forces a keyframe.
        produced = gpuEncoder->EncodeFrame(frame.picture, static_cast<std::int64_t>(frame.timestampUs) * 10,
                                           token != 0, au, keyframe, &pts, serial, &unitSerial, token);
        NoteEncoderWarmthLocked();
    }
    AddEncodeTime(static_cast<std::uint64_t>((platform::SteadyNanoseconds() - encodeStart) / 1000));
    if (produced) {
        // The unit can belong to an earlier frame, so its own serial is used, and this capture's
        // serial only when the encoder reports 0.
        AcceptUnitLocked(au, keyframe, pts, unitSerial != 0 ? unitSerial : serial, true);
        PopFurtherUnitsLocked(serial, true);
    }
    if (gpuEncoder->ConsumeDropFlag()) {
        common::Logger::GetCoreLogger()->warn(
            "[GPU-ENC] Output queue overflowed - forcing a keyframe to repair the viewer's reference chain.");
        ForceKeyframe(false);
    }
}

}  // namespace vorlyn
