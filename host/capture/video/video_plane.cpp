// The capture session's video entry points for the host connections: encoder facts, the stream configuration,
// viewer bookkeeping, the access-unit ring and the bitrate adaptation.

#include <vector>

#include "foundation/logger.h"
#include "host/capture/host_capture_session.h"
#include "host/capture/profile/adaptive_quality_controller.h"

namespace vorlyn {

bool HostCaptureSession::HardwareVideoExpected() const {
    std::lock_guard encoder(videoPlane.encoderMutex);
    return videoPlane.gpuEncoder != nullptr;
}

bool HostCaptureSession::SnapshotVideoConfig(std::vector<std::uint8_t>& paramSets, std::uint8_t& codec,
                                             std::uint8_t& range) const {
    std::lock_guard encoder(videoPlane.encoderMutex);
    if (!videoPlane.gpuEncoder) {
        return false;
    }
    videoPlane.gpuEncoder->GetSequenceHeader(paramSets);
    codec = videoPlane.gpuEncoder->Codec();
    range = videoPlane.gpuEncoder->Range();
    return true;
}

VideoDamageGrid HostCaptureSession::CurrentVideoDamageGrid() const {
    return VideoDamageGrid{config_.Width(), config_.Height(), config_.TilesX(), config_.TilesY()};
}

std::uint32_t HostCaptureSession::BeginNewVideoEpoch() { return videoAuRing.BeginNewVideoEpoch(); }

void HostCaptureSession::InvalidateVideoConfirmations(const char* reason) {
    const std::int64_t now = NowNs();
    const std::vector<std::uint64_t> confirmed = viewerVideoRegistry.WithViewerStates([](const ViewerVideoMap& map) {
        std::vector<std::uint64_t> ids;
        for (const auto& [id, viewer] : map) {
            if (viewer.decodedHigh != 0) {
                ids.push_back(id);
            }
        }
        return ids;
    });
    std::uint32_t dropped = 0;
    for (const std::uint64_t id : confirmed) {
        viewerVideoRegistry.WithViewerState(id, [&](ViewerVideoState& viewer) {
            if (viewer.decodedHigh == 0) {
                return;
            }
            viewer.decodedHigh = 0;
            viewer.firstSent = viewer.sentHigh + 1;
            viewer.lastFeedbackAt = 0;
            viewer.progressAt = now;
            ++dropped;
        });
    }
    if (dropped != 0) {
        common::Logger::GetCoreLogger()->info(
            "HostCaptureSession: dropped {} viewer video confirmation(s) ({}) - complete pixels resume until each "
            "viewer confirms the new video base.",
            dropped, reason);
    }
}

void HostCaptureSession::RegisterViewerVideo(std::uint64_t connId) { viewerVideoRegistry.RegisterViewerVideo(connId); }

void HostCaptureSession::RemoveViewerVideo(std::uint64_t connId) { viewerVideoRegistry.RemoveViewerVideo(connId); }

void HostCaptureSession::SetVideoAuNotify(std::function<void()> notify) {
    videoAuRing.SetVideoAuNotify(std::move(notify));
}

bool HostCaptureSession::HasVideoAuPending(std::uint64_t seq) const { return videoAuRing.HasVideoAuPending(seq); }

std::uint64_t HostCaptureSession::FindVideoKeyframe(std::uint64_t fromSeq) const {
    return videoAuRing.FindVideoKeyframe(fromSeq);
}

int HostCaptureSession::ReadVideoAu(std::uint64_t seq, VideoAu& out, std::uint64_t tileSeq, bool noTileFrameSent) {
    return videoAuRing.ReadVideoAu(seq, out, tileSeq, noTileFrameSent);
}

ViewerVideoDeliveryInfo HostCaptureSession::ViewerVideoDelivery(std::uint64_t connId) const {
    return viewerVideoRegistry.ViewerVideoDelivery(connId);
}

void HostCaptureSession::NoteViewerVideoSent(std::uint64_t connId, std::uint32_t frameNumber, std::uint32_t epoch) {
    viewerVideoRegistry.NoteViewerVideoSent(connId, frameNumber, epoch, NowNs());
}

bool HostCaptureSession::CanUseVideoPlane() const { return viewerVideoRegistry.CanUseVideoPlane(NowNs()); }

void HostCaptureSession::NoteViewerTileAck(std::uint64_t connId, std::uint64_t frameId) {
    viewerVideoRegistry.NoteViewerTileAck(connId, frameId, NowNs());
}

bool HostCaptureSession::OnViewerVideoFeedback(std::uint64_t connId, const VideoFeedbackHeader& header) {
    return viewerVideoRegistry.OnViewerVideoFeedback(connId, header, NowNs());
}

void HostCaptureSession::SetViewerVideoActive(std::uint64_t connId, bool active) {
    viewerVideoRegistry.SetViewerVideoActive(connId, active);
}

bool HostCaptureSession::VideoAdmissionOpen() const { return viewerVideoRegistry.VideoAdmissionOpen(); }

std::uint32_t HostCaptureSession::MaxViewerLag() const { return viewerVideoRegistry.MaxViewerLag(NowNs()); }

void HostCaptureSession::AdaptGpuEncoderBitrate() {
    GpuBitrateAdapter::Inputs in;
    in.nowNs = NowNs();
    in.telemetryGeneration = telemetry_.Generation();
    in.keyframePending = videoPlane.keyframePending.load();
    in.hevc = HardwareVideoCodec() == kVideoCodecHevc;
    in.softwareVideo = videoPlane.softwareVideo.load();
    in.captureWidth = config_.Width();
    in.captureHeight = config_.Height();
    in.smoothedRttMs = telemetry_.SmoothedRttMs();
    ReadProcessWideBitrateInputs(in);

    // The adapter calls these with bitrateMutex and videoEncodeMutex held, so the encoder pointer is stable.
    GpuBitrateAdapter::Actions act;
    act.encoderReady = [this] { return videoPlane.gpuEncoder && videoPlane.gpuEncoder->Ready(); };
    act.setBitrate = [this](std::uint32_t bps) {
        return videoPlane.gpuEncoder && videoPlane.gpuEncoder->SetBitrate(bps);
    };
    act.requestKeyframe = [this] { ForceVideoKeyframe(false); };
    act.resetAfterDecoderStall = [this] {
        analysis::AdaptiveQualityController::Instance().Reset();
        telemetry_.SetSmoothedRttMs(0.0f);
    };
    bitrateAdapter.AdaptGpuEncoderBitrate(in, act);
}

}  // namespace vorlyn
