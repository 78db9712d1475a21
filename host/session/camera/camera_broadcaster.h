#pragma once

// This computer's camera as one VP8 stream that every local consumer shares (the host's call
// sender, a viewer's camera uplink, the camera call). The camera capture hands each picture to
// SubmitCapturedFrame; pictures are encoded only while someone subscribes. Each subscriber queues
// at most 5 frames: one that falls behind loses its whole queue and resumes at the next keyframe,
// which is asked for at once.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/mutex.h"

namespace vorlyn::codec {
class Vp8VideoEncoder;
}

namespace vorlyn::camera {

struct EncodedCameraFrame {
    std::uint32_t sequence = 0;       // from 0 over the life of the process
    std::uint64_t captureTimeUs = 0;  // steady clock, when it was encoded
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool keyframe = false;
    std::vector<std::uint8_t> bytes{};  // one VP8 frame
};

class CameraBroadcaster {
public:
    static constexpr std::size_t kQueueBound = 5;
    static constexpr std::uint32_t kInitialBitrateKbps = 1000;

    // The process-wide broadcaster, made on first use and never destroyed.
    static CameraBroadcaster& Instance();

    // 0 at once while the camera is switched off for calls. The next frame encoded is a keyframe.
    std::uint64_t Subscribe();
    void Unsubscribe(std::uint64_t id);
    // The subscriber's oldest frame, waiting up to `timeoutMs`; an unknown id sleeps out the time-out.
    bool WaitForFrame(std::uint64_t id, EncodedCameraFrame& frame, std::uint32_t timeoutMs);

    // Any thread, no lock: the next frame encoded is a keyframe.
    void RequestKeyframe();
    // Any thread, no lock: applied at the next frame encoded; 0 is ignored.
    void SetTargetBitrate(std::uint32_t kbps);
    // The camera's bit rate in kbit/s for a conversation of that many participants.
    static std::uint32_t BitrateForParticipants(std::size_t participants);

    // One picture of the camera: width x height x 4 bytes, rows without padding. On the camera's
    // delivery thread only (one thread at a time); malformed pictures and pictures while nobody
    // subscribes are dropped.
    void SubmitCapturedFrame(int width, int height, const std::uint8_t* pixels, std::size_t length);

    std::uint64_t FramesEncoded() const { return framesEncoded_.load(); }

    // Not for product code: a broadcaster of its own for a test.
    CameraBroadcaster();
    ~CameraBroadcaster();
    CameraBroadcaster(const CameraBroadcaster&) = delete;
    CameraBroadcaster& operator=(const CameraBroadcaster&) = delete;

private:
    struct Subscriber {
        std::deque<EncodedCameraFrame> queue;
        bool waitingForKeyframe = false;
    };

    bool EnsureEncoder(int width, int height);
    // Queues the frame for every subscriber under the 5-frame rule.
    void Distribute(EncodedCameraFrame&& frame);

    vorlyn::Mutex mutex_;
    std::condition_variable framesChanged_;
    std::map<std::uint64_t, Subscriber> subscribers_ VORLYN_GUARDED_BY(mutex_);
    std::uint64_t nextId_ VORLYN_GUARDED_BY(mutex_) = 1;

    std::atomic<bool> keyframeRequested_{true};
    std::atomic<std::uint32_t> targetBitrateKbps_{kInitialBitrateKbps};
    std::atomic<std::uint64_t> framesEncoded_{0};

    // The delivering thread's own.
    std::unique_ptr<codec::Vp8VideoEncoder> encoder_;
    int encoderWidth_ = 0;
    int encoderHeight_ = 0;
    std::uint32_t appliedBitrateKbps_ = kInitialBitrateKbps;
    std::uint32_t nextSequence_ = 0;
};

}  // namespace vorlyn::camera
