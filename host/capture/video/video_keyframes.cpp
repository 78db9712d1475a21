// Keyframe requests of the hardware video plane and the path of every unit from the encoder into the ring.

#include <utility>

#include "host/capture/host_capture_session.h"
#include "host/capture/video_plane_internal.h"

namespace vorlyn {

using namespace videoplane;

void HostCaptureSession::ForceVideoKeyframe(bool coalesce) {
    if (coalesce) {
        const std::int64_t last = videoPlane.lastKeyframeAt.load();
        if (last != 0 && NowNs() - last < kCoalescedKeyframeGapNs) {
            return;
        }
    }
    // A coalesced request finds a pending one enough: the same keyframe answers both.
    videoPlane.GrantKeyframe(coalesce);
}

void HostCaptureSession::CompleteAppleKeyframe(std::uint64_t token) {
    videoPlane.CompleteKeyframe(token);
}

std::uint64_t HostCaptureSession::ReadKeyframeToken() {
    return videoPlane.PendingKeyframeToken();
}

void HostCaptureSession::AcceptVideoUnitLocked(std::vector<std::uint8_t>& au, bool keyframe, std::int64_t pts,
                                               std::uint64_t serial, bool counted) {
    if (counted) {
        videoPlane.CountUnit(au.size(), keyframe);
    }
    if (keyframe) {
        CompleteAppleKeyframe(videoPlane.gpuEncoder ? videoPlane.gpuEncoder->LastRecoveryToken() : 0);
        videoPlane.lastKeyframeAt.store(NowNs());
    }
    if (serial != 0) {
        videoPlane.NoteEncodedSerial(serial);
    }
    videoAuRing.EnqueueVideoAu(std::move(au), keyframe, pts, serial);
    au.clear();
}

void HostCaptureSession::PopFurtherVideoUnitsLocked(std::uint64_t fallbackSerial, bool counted) {
    if (!videoPlane.gpuEncoder) {
        return;
    }
    std::vector<std::uint8_t> au;
    bool keyframe = false;
    std::int64_t pts = 0;
    std::uint64_t serial = 0;
    const auto pop = [&] {
        // Popping a keyframe refreshes the encoder's parameter sets, which readers copy under encoderMutex.
        std::lock_guard encoder(videoPlane.encoderMutex);
        return videoPlane.gpuEncoder->PopNextAu(au, keyframe, &pts, &serial);
    };
    while (pop()) {
        AcceptVideoUnitLocked(au, keyframe, pts, serial != 0 ? serial : fallbackSerial, counted);
    }
}

void HostCaptureSession::DrainAppleVideoOutputLocked() {
    if (!videoPlane.gpuEncoder) {
        return;
    }
    PopFurtherVideoUnitsLocked(0, true);
    if (videoPlane.gpuEncoder->ConsumeDropFlag()) {
        ForceVideoKeyframe(false);
    }
}

}  // namespace vorlyn
