// Keyframe requests of the hardware video plane and the path of every unit from the encoder into the ring.

#include <utility>

#include "host/capture/video/video_plane.h"
#include "host/capture/video/video_plane_internal.h"

namespace vorlyn {

void VideoPlane::ForceKeyframe(bool coalesce) {
    using namespace videoplane;
    if (coalesce) {
        const std::int64_t last = lastKeyframeAt.load();
        if (last != 0 && NowNs() - last < kCoalescedKeyframeGapNs) {
            return;
        }
    }
    // A coalesced request finds a pending one enough: the same keyframe answers both.
    GrantKeyframe(coalesce);
}

void VideoPlane::AcceptUnitLocked(std::vector<std::uint8_t>& au, bool keyframe, std::int64_t pts,
                                  std::uint64_t serial, bool counted) {
    if (counted) {
        CountUnit(au.size(), keyframe);
    }
    if (keyframe) {
        CompleteKeyframe(gpuEncoder ? gpuEncoder->LastRecoveryToken() : 0);
        lastKeyframeAt.store(NowNs());
    }
    if (serial != 0) {
        NoteEncodedSerial(serial);
    }
    ring_.EnqueueVideoAu(std::move(au), keyframe, pts, serial);
    au.clear();
}

void VideoPlane::PopFurtherUnitsLocked(std::uint64_t fallbackSerial, bool counted) {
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
        const bool popped = gpuEncoder->PopNextAu(au, keyframe, &pts, &serial);
        NoteEncoderWarmthLocked();
        return popped;
    };
    while (pop()) {
        AcceptUnitLocked(au, keyframe, pts, serial != 0 ? serial : fallbackSerial, counted);
    }
}

void VideoPlane::DrainOutputLocked() {
    if (!gpuEncoder) {
        return;
    }
    PopFurtherUnitsLocked(0, true);
    if (gpuEncoder->ConsumeDropFlag()) {
        ForceKeyframe(false);
    }
}

}  // namespace vorlyn
