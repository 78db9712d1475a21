/*
 * Encodes camera pictures once as VP8 and hands the result to a separate queue for each
 * subscriber. A picture enters through SubmitCapturedFrame on the delivery thread, which readies
 * the encoder, applies the wanted bit rate, encodes and distributes; consumers take frames out
 * with WaitForFrame. The mutex covers the subscribers and their queues but is not held while
 * encoding. Keyframe and bit rate requests travel through atomics and take effect at a later
 * picture, which leaves the encoder to the delivery thread alone.
 */
#include "host/session/camera/camera_broadcaster.h"

#include <chrono>
#include <thread>
#include <utility>

#include "calls/registry/local_media_sources.h"
#include "calls/registry/media_gate.h"
#include "foundation/logger.h"
#include "host/capture/codec/vp8_video_encoder.h"

namespace vorlyn::camera {

namespace {

// Configures the encoder only; nothing here paces the pictures to this rate.
constexpr std::uint32_t kEncoderFramesPerSecond = 60;
// The encoded-frame log line is written for the first frame and then once every this many.
constexpr std::uint64_t kLogEvery = 300;

auto Log() { return common::Logger::GetCoreLogger(); }

std::uint64_t SteadyMicroseconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

// The static local is initialised once even if several threads arrive together. As the object is
// never deleted, threads still running at process exit can go on using it.
CameraBroadcaster& CameraBroadcaster::Instance() {
    static CameraBroadcaster* const broadcaster = new CameraBroadcaster();
    return *broadcaster;
}

CameraBroadcaster::CameraBroadcaster() = default;

// Defined here because destroying the unique_ptr needs the complete Vp8VideoEncoder type, which
// the header only forward-declares.
CameraBroadcaster::~CameraBroadcaster() = default;

std::uint64_t CameraBroadcaster::Subscribe() {
    // 0 cannot be mistaken for a subscription, since ids start at 1.
    if (!media::MediaGate::Instance().cameraOn.load()) return 0;
    std::uint64_t id = 0;
    {
        vorlyn::MutexLock lock(mutex_);
        id = nextId_++;
        subscribers_.emplace(id, Subscriber{});
    }
    // Requested after the subscriber is in the map; the other way round, the keyframe could be
    // encoded and handed out before the new queue exists.
    keyframeRequested_.store(true);
    return id;
}

void CameraBroadcaster::Unsubscribe(std::uint64_t id) {
    {
        vorlyn::MutexLock lock(mutex_);
        subscribers_.erase(id);
    }
    // Wakes a WaitForFrame blocked on this id, which then finds no entry and returns false before
    // its deadline.
    framesChanged_.notify_all();
}

bool CameraBroadcaster::WaitForFrame(std::uint64_t id, EncodedCameraFrame& frame, std::uint32_t timeoutMs) {
    const std::chrono::milliseconds timeout(timeoutMs);
    vorlyn::MutexLock lock(mutex_);
    if (!subscribers_.contains(id)) {
        // A consumer polling with a stale id must not spin.
        lock.unlock();
        std::this_thread::sleep_for(timeout);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looked up again after each wake: waiting releases the mutex, and Unsubscribe may have
        // erased the entry in the meantime, so a kept reference could dangle.
        const auto found = subscribers_.find(id);
        if (found == subscribers_.end()) return false;
        auto& queue = found->second.queue;
        // Tested before the deadline, so a timeout of 0 still delivers a frame that is already
        // queued.
        if (!queue.empty()) {
            frame = std::move(queue.front());
            queue.pop_front();
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Each notification wakes the waiters of all subscribers, so a wake may bring nothing for
        // this one. The fixed deadline keeps such wakes from lengthening the wait.
        framesChanged_.wait_until(lock.native(), deadline);
    }
}

void CameraBroadcaster::RequestKeyframe() { keyframeRequested_.store(true); }

void CameraBroadcaster::SetTargetBitrate(std::uint32_t kbps) {
    if (kbps == 0) return;
    targetBitrateKbps_.store(kbps);
}

std::uint32_t CameraBroadcaster::BitrateForParticipants(std::size_t participants) {
    return hostcall::CameraBitrateForParticipants(participants);
}

void CameraBroadcaster::SubmitCapturedFrame(int width, int height, const std::uint8_t* pixels, std::size_t length) {
    if (width <= 0 || height <= 0 || pixels == nullptr) return;
    // Computed in 64 bits, where even two maximal ints times 4 still fit. A 1280x720 picture needs
    // 3,686,400 bytes.
    const std::uint64_t needed = std::uint64_t{static_cast<std::uint32_t>(width)} *
                                 static_cast<std::uint32_t>(height) * 4;
    if (length < needed) return;
    {
        vorlyn::MutexLock lock(mutex_);
        // The lock ends with this block, so consumers are not held up during the encode. If the
        // last subscriber leaves meanwhile, the frame simply reaches no queue.
        if (subscribers_.empty()) return;
    }
    if (!EnsureEncoder(width, height)) return;

    const std::uint32_t target = targetBitrateKbps_.load();
    // EnsureEncoder configures a new encoder with the target it reads, so this handles a target
    // that has moved since.
    if (target != appliedBitrateKbps_) {
        if (encoder_->SetBitrate(target)) {
            Log()->info("CameraBroadcaster: camera bitrate {} -> {} kbps.", appliedBitrateKbps_, target);
        } else {
            Log()->warn("CameraBroadcaster: could not set bitrate to {} kbps; staying at {}.", target,
                        appliedBitrateKbps_);
        }
        // A refused change is not retried until the target moves again.
        appliedBitrateKbps_ = target;
    }

    // Reads and clears in one step: a request arriving during the encode stays set for the next
    // picture.
    const bool forceKeyframe = keyframeRequested_.exchange(false);
    auto encoded = encoder_->EncodeRgba(pixels, width * 4, forceKeyframe);
    // An empty result is a frame the encoder dropped: nothing to hand out, and a pending keyframe stays pending.
    if (!encoded || encoded->size == 0) {
        if (forceKeyframe) keyframeRequested_.store(true);
        return;
    }

    // Numbered only after a successful encode, so pictures the encoder dropped leave no gap in the
    // sequence. The bytes are copied out of the encoder's result, since the frame may wait in
    // queues.
    EncodedCameraFrame frame{.sequence = nextSequence_++,
                             .captureTimeUs = SteadyMicroseconds(),
                             .width = static_cast<std::uint16_t>(width),
                             .height = static_cast<std::uint16_t>(height),
                             .keyframe = encoded->keyframe,
                             .bytes = std::vector<std::uint8_t>(encoded->data, encoded->data + encoded->size)};
    // Taken before Distribute, which may move the bytes away; the log line still needs the size.
    const std::size_t size = frame.bytes.size();
    Distribute(std::move(frame));
    framesChanged_.notify_all();

    const std::uint64_t count = framesEncoded_.fetch_add(1) + 1;
    if (count == 1 || count % kLogEvery == 0) {
        Log()->info("CameraBroadcaster: encoded {} camera frame(s) ({}x{}, {} bytes last, {}).", count, width, height,
                    size, forceKeyframe ? "keyframe" : "delta");
    }
}

// Keeps the encoder while the picture size stays the same and replaces it otherwise. When
// initialisation fails, encoder_ stays null, so the next picture tries again.
bool CameraBroadcaster::EnsureEncoder(int width, int height) {
    if (encoder_ && encoderWidth_ == width && encoderHeight_ == height) return true;
    if (encoder_) {
        Log()->info("CameraBroadcaster: camera resolution changed {}x{} -> {}x{}, rebuilding the encoder.",
                    encoderWidth_, encoderHeight_, width, height);
        encoder_.reset();
        encoderWidth_ = 0;
        encoderHeight_ = 0;
    }
    const std::uint32_t target = targetBitrateKbps_.load();
    auto encoder = std::make_unique<codec::Vp8VideoEncoder>();
    const codec::Vp8EncoderConfig config{.width = static_cast<std::uint32_t>(width),
                                         .height = static_cast<std::uint32_t>(height),
                                         .bitrateKbps = target,
                                         .fps = kEncoderFramesPerSecond};
    if (!encoder->Initialize(config)) {
        Log()->error("CameraBroadcaster: Vp8VideoEncoder init failed for {}x{}.", width, height);
        return false;
    }
    // The members are set only after Initialize succeeds, so a non-null encoder_ matches the
    // recorded size.
    encoder_ = std::move(encoder);
    encoderWidth_ = width;
    encoderHeight_ = height;
    appliedBitrateKbps_ = target;
    // A new encoder starts without the earlier pictures, so its first frame has to stand on its
    // own.
    keyframeRequested_.store(true);
    Log()->info("CameraBroadcaster: VP8 encoder ready at {}x{}.", width, height);
    return true;
}

void CameraBroadcaster::Distribute(EncodedCameraFrame&& frame) {
    bool queueThrownAway = false;
    {
        vorlyn::MutexLock lock(mutex_);
        // Every receiver but the last gets a copy; the last one takes the frame itself.
        std::deque<EncodedCameraFrame>* previous = nullptr;
        // Runs one receiver behind: with A, B and C, naming B copies the frame to A, naming C
        // copies it to B, and C gets the moved original after the loop. The frame must stay intact
        // until then.
        const auto receive = [&](std::deque<EncodedCameraFrame>& queue) {
            if (previous != nullptr) previous->push_back(frame);
            previous = &queue;
        };
        for (auto& [id, subscriber] : subscribers_) {
            if (subscriber.waitingForKeyframe && !frame.keyframe) continue;
            if (subscriber.queue.size() < kQueueBound) {
                if (frame.keyframe) subscriber.waitingForKeyframe = false;
                receive(subscriber.queue);
                continue;
            }
            // The queue is full. With 5 frames waiting, a delta leaves it empty and waiting, while
            // a keyframe becomes its only entry. Deltas after the lost frames could not be
            // decoded, hence the wait.
            subscriber.queue.clear();
            subscriber.waitingForKeyframe = true;
            queueThrownAway = true;
            if (frame.keyframe) {
                subscriber.waitingForKeyframe = false;
                receive(subscriber.queue);
            }
        }
        if (previous != nullptr) previous->push_back(std::move(frame));
    }
    // One request serves all subscribers that lost their queue in this pass.
    if (queueThrownAway) keyframeRequested_.store(true);
}

}  // namespace vorlyn::camera
