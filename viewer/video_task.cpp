#include "viewer/video_task.h"

#include <algorithm>
#include <mutex>
#include <span>
#include <string>

#include "foundation/activity_log.h"
#include "foundation/logger.h"
#include "host/session/stream/video_feedback_header.h"
#include "platform/clock.h"
#include "viewer/session_seams.h"

namespace vorlyn {

namespace {

constexpr std::int64_t kKeyframeRequestIntervalMs = 600;
constexpr std::int64_t kDropWarningIntervalMs = 500;
constexpr std::int64_t kInitialIdrWaitMs = 2000;
constexpr std::int64_t kIdrRecoveryIntervalMs = 1000;
constexpr std::int64_t kStatisticsWindowMs = 1000;
constexpr std::uint64_t kVideoLineEvery = 30;
constexpr std::uint64_t kPictureLineEvery = 30;
constexpr std::uint64_t kPictureHashSeed = 0x14650FB0739D0383ull;
constexpr std::uint64_t kPictureHashPrime = 0x100000001B3ull;
constexpr std::uint32_t kPictureHashSamples = 64;

const std::shared_ptr<spdlog::logger>& VideoTaskLog() { return common::Logger::GetCoreLogger(); }

std::int64_t VideoTaskSteadyMicroseconds() { return platform::SteadyNanoseconds() / 1'000; }

// The helpers of one task: the session, its video state and the time the task began.
class VideoWork {
public:
    VideoWork(ViewerSession& session, SessionVideoState& state) : session_(session), state_(state) {}

    void Configure(const VideoTask& task);
    void Frame(const VideoTask& task);

private:
    void SendFeedback(std::uint32_t epoch, std::uint8_t keyframeNeeded) {
        const VideoFeedbackBytes record = EncodeVideoFeedbackHeader(
            {.epoch = epoch, .lastDecodedSeq = state_.lastDecodedSequence, .keyframeRequest = keyframeNeeded});
        session_.SendBytes(record.data(), record.size());
    }

    void RequestKeyframe(std::uint32_t epoch) {
        const std::int64_t now = state_.NowMs();
        if (state_.lastKeyframeRequestMs != 0 && now - state_.lastKeyframeRequestMs < kKeyframeRequestIntervalMs) {
            return;
        }
        state_.lastKeyframeRequestMs = now;
        SendFeedback(epoch, 1);
    }

    void WarnDrop(std::string_view reason, std::uint32_t received) {
        const std::int64_t now = state_.NowMs();
        if (state_.lastDropWarningMs != 0 && now - state_.lastDropWarningMs < kDropWarningIntervalMs) return;
        state_.lastDropWarningMs = now;
        VideoTaskLog()->warn("[VIDEO-DROP] Waiting for an IDR: {} (last accepted seq {}, got {}).", reason,
                             state_.lastAcceptedSequence, received);
    }

    void NewPicture(std::uint64_t generation) {
        if (ClientD3D11Renderer* renderer = session_.renderer.get()) {
            renderer->BeginPicture(PictureTransition::Reset, generation);
        }
        if (!session_.joinsConversation) NotifyViewerPictureReset(session_.id);
    }

    void GiveUp(std::uint32_t epoch);
    void InstallDecoder();
    // False when the task ends here (recreated or given up).
    bool Recover(const VideoFrameHeader& frame, bool decoded, bool produced);
    void Statistics(const VideoTask& task);

    ViewerSession& session_;
    SessionVideoState& state_;
};

void VideoWork::GiveUp(std::uint32_t epoch) {
    state_.videoOff = true;
    if (session_.hostCapability20.load()) {
        session_.PostVideoFeedback(epoch, 0, 1, kVideoFeedbackWantsTiles);
        if (session_.decoder) {
            session_.decoder->RequestKeyframeResync("native decoder failed; requesting complete tile picture");
        }
        VideoTaskLog()->warn("[VIDEO-RECOVERY] Decoder exhausted; requesting connection-only tile fallback.");
        return;
    }
    session_.presentationStopped.store(true);
    if (!session_.joinsConversation) NotifyViewerPictureReset(session_.id);
    VideoTaskLog()->warn("[VIDEO-RECOVERY] Native decoder recovery exhausted; reconnect is required.");
}

void VideoWork::InstallDecoder() {
    state_.decoder = state_.seams.nativeSessions ? std::make_unique<MacVideoDecoder>(state_.seams.nativeSessions)
                                                 : std::make_unique<MacVideoDecoder>();
    ViewerSession* session = &session_;
    SessionVideoState* state = &state_;
    if (state_.surfacePathAvailable) {
        state_.decoder->SetPixelBufferSink([session, state](const platform::PixelBufferRef& buffer, std::uint32_t,
                                                            std::uint32_t, std::int64_t time) {
            ClientD3D11Renderer* renderer = session->renderer.get();
            if (renderer == nullptr) return false;
            const auto generation = static_cast<std::uint32_t>(time);
            std::lock_guard lock(renderer->Lock());
            ClientDecodeSession* tiles = session->decoder.get();
            // The picture is owed to the tile plane: taken, not shown.
            if (tiles != nullptr && !tiles->CanPresentPlatformVideo(generation)) return true;
            const std::uint64_t widened =
                tiles != nullptr ? WidenGeneration(generation, tiles->HighestGenerationSeen()) : generation;
            if (!renderer->UploadVideoPixelBuffer(buffer, widened)) return false;
            if (tiles != nullptr) tiles->NotePresentedVideoGeneration(generation);
            session->pictureReady.store(true);
            state->presentedPictures.fetch_add(1);
            return true;
        });
    }
    state_.decoder->SetFrameSink([session, state](const std::uint8_t* bgra, std::uint32_t width,
                                                  std::uint32_t height, std::int64_t time) {
        ClientD3D11Renderer* renderer = session->renderer.get();
        if (renderer == nullptr) return;
        const auto generation = static_cast<std::uint32_t>(time);
        std::lock_guard lock(renderer->Lock());
        ClientDecodeSession* tiles = session->decoder.get();
        if (tiles != nullptr && !tiles->CanPresentPlatformVideo(generation)) return;
        session->pictureReady.store(true);
        const std::uint64_t presented = state->presentedPictures.fetch_add(1) + 1;
        if (presented == 1) {
            VideoTaskLog()->info("[VIDEO] First decoded picture reached the shared compositor ({}x{}).", width, height);
        }
        const std::uint64_t hash = VideoPictureHash(bgra, width, height);
        if (hash != state->lastPictureHash) {
            ++state->distinctPictures;
            if (hash == state->previousPictureHash) ++state->wentBackwards;
        } else {
            ++state->repeatedPictures;
        }
        state->previousPictureHash = state->lastPictureHash;
        state->lastPictureHash = hash;
        if (presented % kPictureLineEvery == 0) {
            VideoTaskLog()->info("[PICTURE] distinct={} repeats={} went_backwards={} (of {} frames)",
                                 state->distinctPictures, state->repeatedPictures, state->wentBackwards, presented);
        }
        const std::uint64_t widened =
            tiles != nullptr ? WidenGeneration(generation, tiles->HighestGenerationSeen()) : generation;
        renderer->UploadVideoFrameBgra(width, height, bgra, std::size_t{width} * 4, widened);
        if (tiles != nullptr) tiles->NotePresentedVideoGeneration(generation);
    });
}

void VideoWork::Configure(const VideoTask& task) {
    const std::optional<VideoConfigHeader> parsed =
        ParseVideoConfigHeader(std::span(task.header).first(stream::kVideoConfigHeaderBytes));
    if (!parsed) return;
    const VideoConfigHeader& config = *parsed;
    // The receive loop read exactly the announced parameter bytes; anything else is not this record.
    if (task.payload.size() != config.parameterSetBytes) return;

    if (state_.lastWidth != 0 && state_.lastHeight != 0 &&
        (config.width != state_.lastWidth || config.height != state_.lastHeight)) {
        NewPicture(0);
    }
    state_.lastWidth = config.width;
    state_.lastHeight = config.height;
    if (!state_.hardwarePlaneAnnounced) {
        state_.hardwarePlaneAnnounced = true;
        VideoTaskLog()->info("[VIDEO] Host is driving the picture over the hardware plane (codec={}, {}x{}, epoch {}).",
                             config.codec, config.width, config.height, config.epoch);
    }
    if (!state_.decoder) InstallDecoder();
    if (!state_.decoder->Configure(config.codec, task.payload.data(), task.payload.size(), config.width,
                                   config.height, config.epoch, config.rangeFlag)) {
        GiveUp(config.epoch);
        AppendLog(L"[!] This host streams a video codec this build cannot decode.");
        return;
    }
    state_.lastConfig = config;
    state_.lastParameterSets = task.payload;
    if (session_.decoder) session_.decoder->DecodeVideoConfig(config.epoch, config.width, config.height);
    if (session_.renderer) session_.renderer->SetVideoEpoch(config.epoch);
    state_.currentEpoch = config.epoch;
    state_.lastAcceptedSequence = 0;
    state_.lastDecodedSequence = 0;
    state_.waitingForIdr = true;
    state_.waitingSinceMs = state_.NowMs();
    RequestKeyframe(config.epoch);
}

bool VideoWork::Recover(const VideoFrameHeader& frame, bool decoded, bool produced) {
    switch (state_.recovery.Observe(decoded, produced, state_.NowMs())) {
        case MacDecoderRecovery::kCarryOn:
            return true;
        case MacDecoderRecovery::kGiveUp:
            GiveUp(frame.epoch);
            return false;
        case MacDecoderRecovery::kRecreate:
            break;
    }
    VideoTaskLog()->warn("[VIDEO-RECOVERY] Recreating the native decoder once and requesting a fresh reference.");
    state_.decoder->Reset();
    if (ClientD3D11Renderer* renderer = session_.renderer.get()) {
        const std::uint64_t highest = session_.decoder ? session_.decoder->HighestGenerationSeen() : 0;
        renderer->BeginPicture(PictureTransition::Reset, WidenGeneration(frame.planeGeneration, highest));
    }
    NotifyViewerPictureReset(session_.id);
    const VideoConfigHeader& config = state_.lastConfig;
    if (!state_.decoder->Configure(config.codec, state_.lastParameterSets.data(), state_.lastParameterSets.size(),
                                   config.width, config.height, state_.currentEpoch, config.rangeFlag)) {
        GiveUp(frame.epoch);
        return false;
    }
    state_.waitingForIdr = true;
    state_.lastDecodedSequence = 0;
    state_.lastAcceptedSequence = 0;
    state_.waitingSinceMs = state_.NowMs();
    if (session_.decoder) session_.decoder->RequestKeyframeResync("native decoder recreated");
    RequestKeyframe(state_.currentEpoch);
    return false;
}

void VideoWork::Frame(const VideoTask& task) {
    const std::optional<VideoFrameHeader> parsed =
        ParseVideoFrameHeader(std::span(task.header).first(stream::kVideoFrameHeaderBytes));
    if (!parsed || task.payload.size() != parsed->accessUnitBytes) return;
    const VideoFrameHeader& frame = *parsed;
    if (task.payload.empty()) return;
    if (++state_.framesSeen == 1) {
        VideoTaskLog()->info("[VIDEO] First VFRM: {} bytes, keyframe={}, seq={}.", task.payload.size(), frame.keyframe,
                             frame.sequence);
    }
    if (!state_.decoder) {
        RequestKeyframe(frame.epoch);
        return;
    }
    if (frame.epoch != state_.currentEpoch) {
        ++state_.droppedOldEpoch;
        return;
    }
    const std::uint32_t accepted = state_.lastAcceptedSequence;
    if (!frame.keyframe) {
        if (accepted != 0 && frame.sequence > accepted + 1) {
            if (!state_.waitingForIdr) WarnDrop("sequence gap", frame.sequence);
            state_.waitingForIdr = true;
            ++state_.droppedWaitingIdr;
            RequestKeyframe(frame.epoch);
            return;
        }
        if (accepted != 0 && state_.waitingForIdr) {
            ++state_.droppedWaitingIdr;
            RequestKeyframe(frame.epoch);
            return;
        }
        if (accepted == 0) {
            state_.waitingForIdr = true;
            ++state_.droppedWaitingIdr;
            const std::int64_t now = state_.NowMs();
            if (now - state_.waitingSinceMs >= kInitialIdrWaitMs &&
                (state_.lastKeyframeRequestMs == 0 || now - state_.lastKeyframeRequestMs >= kIdrRecoveryIntervalMs)) {
                VideoTaskLog()->warn("[VIDEO] Initial IDR not received after {} ms - requesting IDR recovery.",
                                     now - state_.waitingSinceMs);
                state_.lastKeyframeRequestMs = now;
                SendFeedback(frame.epoch, 1);
            }
            return;
        }
    } else {
        state_.waitingForIdr = false;
        state_.lastAcceptedSequence = frame.sequence;
    }

    MacVideoDecoder& decoder = *state_.decoder;
    const std::uint64_t before = decoder.FramesDecoded();
    const bool decoded = decoder.Decode(task.payload.data(), task.payload.size(), frame.keyframe,
                                        static_cast<std::int64_t>(frame.planeGeneration));
    const bool produced = decoder.FramesDecoded() > before;
    if (decoded) {
        state_.lastAcceptedSequence = frame.sequence;
        if (produced) {
            state_.lastDecodedSequence = frame.sequence;
            if (session_.decoder) session_.decoder->NoteDecodedVideoSequence(frame.sequence);
        }
    } else {
        WarnDrop(frame.keyframe ? "keyframe did not decode" : "frame did not decode", frame.sequence);
        state_.waitingForIdr = true;
        RequestKeyframe(frame.epoch);
    }
    if (!Recover(frame, decoded, produced)) return;

    // A keyframe is confirmed at once; other progress goes through the pump, which paces it and always sends
    // the newest in the end.
    if (frame.keyframe) {
        SendFeedback(frame.epoch, 0);
    } else if (produced) {
        session_.PostDecodeProgress(frame.epoch, state_.lastDecodedSequence);
    }
    Statistics(task);
}

void VideoWork::Statistics(const VideoTask& task) {
    const std::int64_t now = state_.NowMs();
    if (task.enqueuedMicros != 0) {
        state_.videoWorkMicros += std::max<std::int64_t>(0, VideoTaskSteadyMicroseconds() - task.enqueuedMicros);
    }
    ++state_.windowFrames;
    if (state_.windowStartMs == 0) {
        // What the receive loop counted before video began is no part of any window.
        state_.windowStartMs = now;
        state_.loopIdleMicros.store(0);
        state_.payloadReadMicros.store(0);
    } else if (const std::int64_t window = now - state_.windowStartMs; window >= kStatisticsWindowMs) {
        const std::int64_t idleMs = state_.loopIdleMicros.exchange(0) / 1000;
        const std::int64_t workMs = (state_.videoWorkMicros + state_.payloadReadMicros.exchange(0)) / 1000;
        const double perFrame =
            state_.windowFrames == 0 ? 0.0 : static_cast<double>(workMs) / static_cast<double>(state_.windowFrames);
        VideoTaskLog()->info(
            "[RX] video={} dropped_waiting_idr={} dropped_old_epoch={} idle_waiting_for_host={}ms "
            "video_work={}ms other={}ms over {}ms -> per_frame_work={:.1f}ms",
            state_.windowFrames, state_.droppedWaitingIdr, state_.droppedOldEpoch, idleMs, workMs,
            window - idleMs - workMs, window, perFrame);
        state_.videoWorkMicros = 0;
        state_.windowFrames = 0;
        state_.droppedWaitingIdr = 0;
        state_.droppedOldEpoch = 0;
        state_.windowStartMs = now;
    }
    if (state_.averageStartMs == 0) state_.averageStartMs = now;
    if (state_.framesSeen == 1 || state_.framesSeen % kVideoLineEvery == 0) {
        const std::int64_t span = now - state_.averageStartMs;
        const double fps = state_.framesSeen < 2 || span <= 0
                               ? 0.0
                               : static_cast<double>(state_.framesSeen - 1) * 1000.0 / static_cast<double>(span);
        VideoTaskLog()->info("[VIDEO] seen={} decoded={} errors={} presented={} avg_fps={:.1f} bytes={}",
                             state_.framesSeen, state_.decoder->FramesDecoded(), state_.decoder->DecodeErrors(),
                             state_.presentedPictures.load(), fps, task.payload.size());
    }
}

}  // namespace

MacDecoderRecovery::Verdict MacDecoderRecovery::Observe(bool decoded, bool producedPicture, std::int64_t nowMs) {
    if (exhausted_) return kGiveUp;
    if (producedPicture) {
        consecutiveFailures_ = 0;
        tracking_ = false;
        stalledMs_ = 0;
        return kCarryOn;
    }
    if (tracking_ && nowMs > lastObservationMs_) stalledMs_ += std::min(nowMs - lastObservationMs_, kStallStepCapMs);
    tracking_ = true;
    lastObservationMs_ = nowMs;
    if (!decoded) ++consecutiveFailures_;
    if (consecutiveFailures_ <= kFailuresTolerated && stalledMs_ < kStallLimitMs) return kCarryOn;
    consecutiveFailures_ = 0;
    tracking_ = false;
    stalledMs_ = 0;
    if (!recreatedOnce_) {
        recreatedOnce_ = true;
        return kRecreate;
    }
    exhausted_ = true;
    return kGiveUp;
}

SessionVideoState::SessionVideoState(VideoTaskSeams taskSeams) : seams(std::move(taskSeams)) {}

std::int64_t SessionVideoState::NowMs() const {
    return seams.nowMs ? seams.nowMs() : platform::SteadyNanoseconds() / 1'000'000;
}

std::uint64_t VideoPictureHash(const std::uint8_t* bgra, std::uint32_t width, std::uint32_t height) {
    std::uint64_t hash = kPictureHashSeed;
    if (bgra == nullptr || width == 0 || height == 0) return hash;
    for (std::uint32_t r = 0; r < kPictureHashSamples; ++r) {
        const std::size_t y = std::size_t{r} * height / kPictureHashSamples;
        for (std::uint32_t c = 0; c < kPictureHashSamples; ++c) {
            const std::size_t x = std::size_t{c} * width / kPictureHashSamples;
            hash ^= bgra[(y * width + x) * 4 + 1];
            hash *= kPictureHashPrime;
        }
    }
    return hash;
}

void RunVideoTask(ViewerSession& session, SessionVideoState& state, const VideoTask& task) {
    if (state.videoOff) return;
    VideoWork work(session, state);
    switch (task.kind) {
        case VideoTaskKind::Configuration:
            work.Configure(task);
            return;
        case VideoTaskKind::Frame:
            work.Frame(task);
            return;
        case VideoTaskKind::Feedback:
            return;
    }
}

}  // namespace vorlyn
