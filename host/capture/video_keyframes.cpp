// Keyframe requests of the hardware video plane and the path of every unit from the encoder into the ring.

#include <utility>

#include "host/capture/host_capture_session.h"
#include "host/capture/video_plane_internal.h"

namespace vorlyn {

using namespace videoplane;

void HostCaptureSession::ForceVideoKeyframe(bool coalesce) {
    if (coalesce) {
        const std::int64_t last = lastKeyframeAt.load();
        if (last != 0 && NowNs() - last < kCoalescedKeyframeGapNs) {
            return;
        }
    }
    std::lock_guard lock(keyframeMutex);
    if (coalesce && keyframePending.load()) {
        return;  // the pending request will be answered by the same keyframe
    }
    ++keyframeToken;
    keyframePending.store(true);
}

void HostCaptureSession::CompleteAppleKeyframe(std::uint64_t token) {
    std::lock_guard lock(keyframeMutex);
    // A keyframe for an older request leaves a newer one pending.
    if (token != 0 && token == keyframeToken) {
        keyframePending.store(false);
    }
}

std::uint64_t HostCaptureSession::ReadKeyframeToken() {
    std::lock_guard lock(keyframeMutex);
    return keyframePending.load() ? keyframeToken : 0;
}

void HostCaptureSession::AcceptVideoUnitLocked(std::vector<std::uint8_t>& au, bool keyframe, std::int64_t pts,
                                               std::uint64_t serial, bool counted) {
    if (counted) {
        videoAuCount.fetch_add(1, std::memory_order_relaxed);
        videoAuBytes.fetch_add(au.size(), std::memory_order_relaxed);
    }
    if (keyframe) {
        if (counted) {
            videoKeyframeCount.fetch_add(1, std::memory_order_relaxed);
        }
        CompleteAppleKeyframe(gpuEncoder ? gpuEncoder->LastRecoveryToken() : 0);
        lastKeyframeAt.store(NowNs());
    }
    if (serial != 0) {
        std::uint64_t seen = encodedSerial.load();
        while (seen < serial && !encodedSerial.compare_exchange_weak(seen, serial)) {
        }
    }
    videoAuRing.EnqueueVideoAu(std::move(au), keyframe, pts, serial);
    au.clear();
}

void HostCaptureSession::PopFurtherVideoUnitsLocked(std::uint64_t fallbackSerial, bool counted) {
    if (!gpuEncoder) {
        return;
    }
    std::vector<std::uint8_t> au;
    bool keyframe = false;
    std::int64_t pts = 0;
    std::uint64_t serial = 0;
    const auto pop = [&] {
        // Popping a keyframe refreshes the encoder's parameter sets, which readers copy under encoderMutex.
        std::lock_guard encoder(encoderMutex);
        return gpuEncoder->PopNextAu(au, keyframe, &pts, &serial);
    };
    while (pop()) {
        AcceptVideoUnitLocked(au, keyframe, pts, serial != 0 ? serial : fallbackSerial, counted);
    }
}

void HostCaptureSession::DrainAppleVideoOutputLocked() {
    if (!gpuEncoder) {
        return;
    }
    PopFurtherVideoUnitsLocked(0, true);
    if (gpuEncoder->ConsumeDropFlag()) {
        ForceVideoKeyframe(false);
    }
}

}  // namespace vorlyn
