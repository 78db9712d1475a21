#pragma once

// The video encoder the host capture session holds. It never touches the codec on the caller's thread: the
// codec runs behind a worker (MacAsyncVideoEncoder) and this object submits frames, collects access units,
// tracks forced-keyframe requests by their recovery tokens and reports a worker that hung or failed so that the
// session can retire it. Not thread-safe: the session serialises every call under its encoder lock; the
// parameter-set extractors may run anywhere.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/capture/profile/plane_routing.h"
#include "host/capture/video/async_video_encoder.h"
#include "platform/nv12_buffer.h"

namespace vorlyn {

class GpuH264Encoder {
public:
    static constexpr std::uint8_t kVideoRange = 2;  // the range code of every stream this encoder makes

    GpuH264Encoder() = default;
    ~GpuH264Encoder() = default;
    GpuH264Encoder(const GpuH264Encoder&) = delete;
    GpuH264Encoder& operator=(const GpuH264Encoder&) = delete;

    // (Re)opens the encoder behind a fresh worker, waiting at most 2000 ms. fps 0 means 60, bitrate 0 means
    // 2500000; codec 4 is HEVC, anything else H.264; software exists for H.264 only. False when the size is 0, the
    // process's worker budget is spent, or the open fails or times out.
    bool Initialize(std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint32_t bitrateBps,
                    std::uint8_t codec, bool software);

    // Hands one NV12 frame of the opened size to the worker (pts in 100-ns units) and takes a finished access
    // unit if one is there. True when `au` holds a unit, of this frame or an earlier one.
    bool EncodeFrame(const platform::Nv12BufferRef& frame, std::int64_t pts, bool forceKeyframe,
                     std::vector<std::uint8_t>& au, bool& keyframe, std::int64_t* auPts, std::uint64_t generation,
                     std::uint64_t* auGeneration, std::uint64_t recoveryToken);
    bool PopNextAu(std::vector<std::uint8_t>& au, bool& keyframe, std::int64_t* pts, std::uint64_t* generation);
    bool DrainOutput(std::vector<std::uint8_t>& au, bool& keyframe) {
        return PopNextAu(au, keyframe, nullptr, nullptr);
    }

    // True once since the last call when units were lost; a keyframe is then already on its way.
    bool ConsumeDropFlag() { return worker_ && worker_->ConsumeDropFlag(); }
    // True when the worker failed (a call ran for 2000 ms or more by `nowMs`, or the codec's health gave out);
    // logged once per worker.
    bool Failed(std::int64_t nowMs, bool admission);
    std::size_t PendingFrames() const { return worker_ ? worker_->Pending() : 0; }
    // The recovery token of the unit popped last; 0 when it answered no request.
    std::uint64_t LastRecoveryToken() const { return worker_ ? worker_->LastRecoveryToken() : 0; }
    bool GetSequenceHeader(std::vector<std::uint8_t>& out) const;

    bool SetFrameRate(std::uint32_t fps);
    bool SetBitrate(std::uint32_t bitrateBps);
    bool QueryRateControl(std::uint32_t& bitrate, std::uint32_t& reserved) const;
    // Waits at most 2000 ms until the worker has flushed the codec.
    void Flush();
    // Abandons the worker; ready, the sequence header and the last pts are cleared.
    void Reset();

    static bool ExtractSpsPps(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);
    static bool ExtractVpsSpsPps(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);

    bool Ready() const { return ready_; }
    bool Software() const { return software_; }
    // How the planes route around this encoder, as its backend reported when it opened.
    PlaneRouting Routing() const { return routing_; }
    std::uint8_t Codec() const { return codec_; }
    std::uint8_t Range() const { return kVideoRange; }
    std::uint32_t Width() const { return width_; }
    std::uint32_t Height() const { return height_; }
    std::uint32_t Fps() const { return fps_; }
    std::uint32_t BitrateBps() const { return bitrateBps_; }
    int VerifiedMaxFrameDelay() const { return verifiedMaxFrameDelay_.load(); }
    // Frames encoded since the encoder opened (a frame the worker superseded before encoding it is not counted).
    std::uint32_t FramesSinceOpen() const { return framesSinceOpen_; }

private:
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t fps_ = 60;
    std::uint32_t bitrateBps_ = 6'000'000;
    std::uint8_t codec_ = kVideoCodecH264;
    bool ready_ = false;
    bool software_ = false;
    PlaneRouting routing_ = PlaneRouting::HardwareEncoder;
    std::vector<std::uint8_t> sequenceHeader_;
    std::int64_t lastPts_ = 0;
    std::uint32_t framesSinceOpen_ = 0;
    std::atomic<int> verifiedMaxFrameDelay_{-1};
    std::unique_ptr<MacAsyncVideoEncoder> worker_;
};

}  // namespace vorlyn
