#pragma once

// The hardware video plane's state: codec negotiation and plane mode, the encoder behind its two locks, the
// retained picture, the submission record, keyframe requests and the diagnostics counters.
//
// Locks (see the session's lock order): videoEncodeMutex serialises every use of the encoder; encoderMutex guards
// the pointer, so whoever replaces the encoder holds both and a holder of videoEncodeMutex may use it without
// encoderMutex. bitrateMutex is taken with videoEncodeMutex by whoever changes the rate; holders of
// videoEncodeMutex may read it. The keyframe mutex is inside and is a leaf.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "host/capture/source/capture_damage.h"
#include "host/capture/video/gpu_h264_encoder.h"
#include "platform/mutex.h"
#include "platform/nv12_buffer.h"
#include "platform/thread_annotations.h"

namespace vorlyn {

class VideoPlaneState {
public:
    // The diagnostics counters of one statistics round.
    struct UnitCounters {
        std::uint32_t units = 0;
        std::uint64_t bytes = 0;
        std::uint64_t encodeUs = 0;
        std::uint32_t keyframes = 0;
    };

    // ---- Codec negotiation and plane mode ----
    std::atomic<std::uint8_t> negotiatedCodec{1};  // 1 H.264, 4 HEVC
    std::atomic<bool> codecKnown{true};
    std::atomic<std::int64_t> codecWaitDeadline{0};  // steady ns
    std::atomic<bool> encoderOpenPending{false};
    std::atomic<bool> tilesOnly{false};
    std::atomic<bool> softwareVideo{false};
    // How changes are split between the planes: as the open encoder's backend reported.
    std::atomic<PlaneRouting> routing{PlaneRouting::HardwareEncoder};
    // Steady ns when the tile plane last handed a changing region to video; 0 = never. Software routing only.
    std::atomic<std::int64_t> motionHandedAt{0};
    // The capture serial the current motion began with; the tile plane keeps the region exact until an encode
    // reaches it.
    std::atomic<std::uint64_t> motionStartSerial{0};
    std::atomic<bool> h264Only{false};
    bool hardwareH264Tried = false;
    std::atomic<bool> videoFailed{false};
    std::int64_t nextGpuRetryAt = 0;  // steady ns
    std::atomic<bool> keyframePending{false};
    std::atomic<std::uint32_t> videoEpoch{1};
    std::mutex bitrateMutex;
    std::uint32_t videoBitrateBps = 3'000'000;
    std::uint32_t startBitrateBps = 3'000'000;  // the rate the session began with (under bitrateMutex)

    // The codec is settled once the viewer's choice is known or the wait for it has run out.
    bool CodecSettled(std::int64_t nowNs) const { return codecKnown.load() || nowNs >= codecWaitDeadline.load(); }
    // Settles on `codec` without waiting for the viewer any longer.
    void SettleCodec(std::uint8_t codec) {
        negotiatedCodec.store(codec);
        codecKnown.store(true);
    }

    // ---- Encoder ----
    std::mutex videoEncodeMutex;
    mutable std::mutex encoderMutex;
    std::unique_ptr<GpuH264Encoder> gpuEncoder;
    // The newest prepared video picture, for deferred sends and repeats (under the session's retainedMutex).
    platform::Nv12BufferRef retainedVideoFrame;
    std::uint64_t retainedVideoSerial = 0;
    std::atomic<std::int64_t> retainedVideoAt{0};    // steady ns; 0 = none
    std::atomic<std::int64_t> retainedVideoAtMs{0};  // steady ms
    // The retained picture still waits to be encoded: it came too soon after the last submission or without an
    // encoder ready.
    std::atomic<bool> deferredVideoFrame{false};
    // Under videoEncodeMutex: damage not yet given to an encoded frame, and the last submission.
    std::vector<RECT> pendingVideoDamage;
    std::int64_t lastVideoSubmitAt = 0;  // steady ns; 0 = never
    std::atomic<std::int64_t> lastVideoSubmitMs{0};
    std::atomic<std::uint64_t> encodedSerial{0};  // highest capture serial that reached the ring
    std::atomic<std::uint64_t> submittedSerial{0};  // capture serial of the last picture handed to the encoder
    // Software routing: the encoder has not yet encoded its first few frames, which are far slower than the rest.
    std::atomic<bool> encoderWarmingUp{false};
    std::int64_t lastVideoStateLogAt = 0;         // steady ns; capture worker only

    // Raises encodedSerial to `serial` when that is higher.
    void NoteEncodedSerial(std::uint64_t serial);

    // ---- Keyframe requests ----
    // Grants a request: one more token, a keyframe pending. A coalesced request finds a pending one enough and is
    // dropped (false).
    bool GrantKeyframe(bool coalesce);
    // The keyframe answering request `token` came out; one for an older request leaves a newer one pending.
    void CompleteKeyframe(std::uint64_t token);
    // The token of the pending request; 0 when none is pending.
    std::uint64_t PendingKeyframeToken() const;
    // The number of requests granted so far.
    std::uint64_t KeyframeToken() const;
    std::atomic<std::int64_t> lastKeyframeAt{0};  // steady ns of the last keyframe unit

    // ---- Diagnostics, read and zeroed by the tile plane's once-a-second statistics ----
    void CountUnit(std::size_t bytes, bool keyframe);
    void AddEncodeTime(std::uint64_t us) { encodeUs_.fetch_add(us, std::memory_order_relaxed); }
    UnitCounters Counters() const;
    UnitCounters TakeCounters();

private:
    mutable vorlyn::Mutex keyframeMutex_;
    std::uint64_t keyframeToken_ VORLYN_GUARDED_BY(keyframeMutex_) = 0;  // one more per granted request

    std::atomic<std::uint32_t> units_{0};
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> encodeUs_{0};
    std::atomic<std::uint32_t> keyframes_{0};
};

}  // namespace vorlyn
