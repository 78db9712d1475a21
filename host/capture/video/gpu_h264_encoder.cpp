/*
 * Passes frames and rate changes to an asynchronous encoder worker and hands finished access units
 * back to the caller. Initialize builds a new worker and must succeed before frames or rate
 * changes are accepted. EncodeFrame submits one frame and then polls once, so the unit it returns
 * can belong to an earlier frame. Popping a keyframe also refreshes the parameter sets that
 * GetSequenceHeader copies out. Reset destroys the worker and the state tied to its stream, while
 * size, codec and rates stay stored until the next Initialize.
 */
#include "host/capture/video/gpu_h264_encoder.h"

#include <utility>

#include "foundation/logger.h"
#include "host/capture/video/parameter_sets.h"

namespace vorlyn {

bool GpuH264Encoder::Initialize(std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint32_t bitrateBps,
                                std::uint8_t codec, bool software) {
    // Runs before the checks, so a refused call also ends the previous worker and leaves the
    // encoder not ready.
    Reset();
    if (width == 0 || height == 0) return false;
    // Tests the raw codec number, before the mapping below turns unknown numbers into H.264, so
    // software with an unknown number is refused.
    if (software && codec != kVideoCodecH264) return false;
    width_ = width;
    height_ = height;
    fps_ = fps == 0 ? MacNativeVideoEncoder::kDefaultFps : fps;
    bitrateBps_ = bitrateBps == 0 ? MacNativeVideoEncoder::kDefaultBitrateBps : bitrateBps;
    codec_ = codec == kVideoCodecHevc ? kVideoCodecHevc : kVideoCodecH264;
    software_ = software;

    worker_ = std::make_unique<MacAsyncVideoEncoder>();
    // Read once, so that Routing() and the worker's open parameters carry the same value.
    routing_ = CurrentPlaneRouting();
    const MacVideoOpen open{width_, height_, fps_, bitrateBps_, codec_, software_, routing_};
    ready_ = worker_->Start(open, CurrentVideoBackendFactory(),
                            software_ ? SoftwareVideoWorkerBudget() : HardwareVideoWorkerBudget(),
                            MacAsyncVideoEncoder::kDefaultCallTimeoutMs);
    verifiedMaxFrameDelay_ = worker_->VerifiedMaxFrameDelay();
    // A failed start leaves worker_ in place: EncodeFrame and the rate setters refuse because of
    // ready_, while PopNextAu, Failed and Flush still reach the worker.
    if (!ready_) {
        common::Logger::GetCoreLogger()->warn(
            "[MAC-VIDEO-WORKER] Encoder open failed, timed out or worker budget exhausted (software={}).", software_);
    }
    return ready_;
}

bool GpuH264Encoder::EncodeFrame(const platform::Nv12BufferRef& frame, std::int64_t pts, bool forceKeyframe,
                                 std::vector<std::uint8_t>& au, bool& keyframe, std::int64_t* auPts,
                                 std::uint64_t generation, std::uint64_t* auGeneration, std::uint64_t recoveryToken) {
    if (!ready_ || !worker_ || !frame) return false;
    // Whole microseconds, strictly increasing.
    pts = pts / 10 * 10;
    // For example, 12345 is cut to 12340; a following 12347 is cut to the same value and goes out
    // as 12350. A first pts of 0 goes out as 10, because lastPts_ starts at 0.
    if (pts <= lastPts_) pts = lastPts_ + 10;
    lastPts_ = pts;
    worker_->Submit({frame, pts, generation, forceKeyframe, recoveryToken});
    // False here means that no unit was waiting, not that the frame was refused.
    return PopNextAu(au, keyframe, auPts, auGeneration);
}

bool GpuH264Encoder::PopNextAu(std::vector<std::uint8_t>& au, bool& keyframe, std::int64_t* pts,
                               std::uint64_t* generation) {
    if (!worker_) return false;
    MacVideoOutput output;
    if (!worker_->Pop(output)) return false;
    // Counts units as they are popped, so frames still inside the worker are not included yet.
    ++framesSinceOpen_;
    if (output.keyframe) {
        common::Logger::GetCoreLogger()->info("[MAC-IDR] output harvested obligation={} gen={} pts={}",
                                              output.recoveryToken, output.generation, output.pts);
        // Every keyframe refreshes the copy: a frame-rate change reopens the codec with new parameter sets.
        std::vector<std::uint8_t> parameterSets;
        // Has to read output.data before it is moved out below. When no parameter sets are found,
        // the previous header stays.
        const bool found = codec_ == kVideoCodecHevc
                               ? ExtractVpsSpsPps(output.data.data(), output.data.size(), parameterSets)
                               : ExtractSpsPps(output.data.data(), output.data.size(), parameterSets);
        if (found) sequenceHeader_ = std::move(parameterSets);
    }
    au = std::move(output.data);
    keyframe = output.keyframe;
    if (pts != nullptr) *pts = output.pts;
    if (generation != nullptr) *generation = output.generation;
    return true;
}

bool GpuH264Encoder::Failed(std::int64_t nowMs, bool admission) {
    if (!worker_ || !worker_->Failed(nowMs, admission)) return false;
    // Limits only the log line; the return value does not depend on it.
    if (worker_->TakeFailureReport()) {
        common::Logger::GetCoreLogger()->warn(
            "[MAC-VIDEO-WORKER] {} failed: {}; admission={}; native state retained until worker returns.",
            software_ ? "software encoder" : "hardware encoder",
            worker_->CallTimedOut() ? "native call exceeded 2000ms"
                                    : "native codec health failure (see MAC-VT-SLOW / callback diagnostics)",
            admission);
    }
    return true;
}

bool GpuH264Encoder::GetSequenceHeader(std::vector<std::uint8_t>& out) const {
    // Overwrites `out` even when no header is known yet, leaving it empty.
    out = sequenceHeader_;
    return !out.empty();
}

bool GpuH264Encoder::SetFrameRate(std::uint32_t fps) {
    if (!ready_ || fps == 0 || !worker_) return false;
    if (fps != fps_) framesSinceOpen_ = 0;  // the codec reopens for a new frame rate
    fps_ = fps;
    // Both rates travel together, so each setter passes the stored value of the other one.
    worker_->SetRates(fps_, bitrateBps_);
    return true;
}

bool GpuH264Encoder::SetBitrate(std::uint32_t bitrateBps) {
    if (!ready_ || bitrateBps == 0 || !worker_) return false;
    if (bitrateBps != bitrateBps_ && codec_ == kVideoCodecHevc) framesSinceOpen_ = 0;  // HEVC reopens for a new rate
    bitrateBps_ = bitrateBps;
    worker_->SetRates(fps_, bitrateBps_);
    return true;
}

bool GpuH264Encoder::QueryRateControl(std::uint32_t& bitrate, std::uint32_t& reserved) const {
    bitrate = bitrateBps_;
    reserved = 0;
    return true;
}

void GpuH264Encoder::Flush() {
    if (worker_) worker_->Flush();
}

void GpuH264Encoder::Reset() {
    worker_.reset();
    ready_ = false;
    sequenceHeader_.clear();
    // Without this, a new stream with lower timestamps would have its frames pushed past the last
    // pts of the old stream.
    lastPts_ = 0;
    framesSinceOpen_ = 0;
    verifiedMaxFrameDelay_ = -1;
}

bool GpuH264Encoder::ExtractSpsPps(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
    // The qualifier selects the free function; an unqualified name would find this member and
    // recurse.
    return vorlyn::ExtractSpsPps(data, size, out);
}

bool GpuH264Encoder::ExtractVpsSpsPps(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
    return vorlyn::ExtractVpsSpsPps(data, size, out);
}

}  // namespace vorlyn
