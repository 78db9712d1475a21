#include "host/capture/video/video_encoder_backend.h"

#include <utility>

namespace vorlyn {

namespace {

// A software-routed encoder shares the processor with the capture and the tile plane while it encodes motion. With
// a thread per processor, handing a 1080p frame's rows between them cost about a fifth of the host's CPU for motion;
// four threads still encode a frame well within a 30 fps interval.
constexpr std::uint32_t kSoftwareRoutedPoolThreads = 4;

}  // namespace

// ---- NativeBackend ----

NativeBackend::~NativeBackend() {
    encoder_.Reset();
}

bool NativeBackend::Open(const MacVideoOpen& open, int& verifiedMaxFrameDelay) {
    const bool hardwareRouting = open.routing == PlaneRouting::HardwareEncoder;
    encoder_.SetScrollsOnVideo(hardwareRouting);
    encoder_.SetPoolThreads(hardwareRouting ? 0 : kSoftwareRoutedPoolThreads);
    const bool opened =
        encoder_.Initialize(open.width, open.height, open.fps, open.bitrateBps, open.codec, open.software);
    verifiedMaxFrameDelay = encoder_.VerifiedMaxFrameDelay();
    encoder_.SetLatenessIsFailure(hardwareRouting);
    return opened;
}

void NativeBackend::Configure(std::uint32_t fps, std::uint32_t bitrateBps) {
    if (fps != encoder_.Fps()) encoder_.SetFrameRate(fps);
    if (bitrateBps != encoder_.BitrateBps()) encoder_.SetBitrate(bitrateBps);
}

void NativeBackend::Encode(const MacVideoInput& input) {
    MacVideoOutput output;
    if (encoder_.EncodeFrame(input.frame, input.pts, input.forceKeyframe, output.data, output.keyframe, &output.pts,
                             input.generation, &output.generation)) {
        outputs_.push_back(std::move(output));
    }
}

bool NativeBackend::Pop(MacVideoOutput& output) {
    if (!outputs_.empty()) {
        output = std::move(outputs_.front());
        outputs_.erase(outputs_.begin());
        return true;
    }
    output = {};
    return encoder_.PopNextAu(output.data, output.keyframe, &output.pts, &output.generation);
}

// ---- factory override ----

namespace {

std::mutex& OverrideMutex() {
    static std::mutex mutex;
    return mutex;
}

MacVideoBackendFactory& OverrideFactory() {
    static MacVideoBackendFactory factory;
    return factory;
}

PlaneRouting& OverrideRouting() {
    static PlaneRouting routing = PlaneRouting::HardwareEncoder;
    return routing;
}

}  // namespace

MacVideoBackendFactory CurrentVideoBackendFactory() {
    {
        std::lock_guard lock(OverrideMutex());
        if (OverrideFactory()) return OverrideFactory();
    }
    return [] { return std::make_unique<NativeBackend>(); };
}

PlaneRouting CurrentPlaneRouting() {
    bool costsProcessor = true;  // libavcodec's encoders
    {
        std::lock_guard lock(OverrideMutex());
        if (OverrideFactory()) costsProcessor = OverrideRouting() == PlaneRouting::SoftwareEncoder;
    }
    return PlaneRoutingForEncoder(costsProcessor);
}

ScopedVideoBackendOverride::ScopedVideoBackendOverride(MacVideoBackendFactory factory, PlaneRouting routing) {
    std::lock_guard lock(OverrideMutex());
    OverrideFactory() = std::move(factory);
    OverrideRouting() = routing;
}

ScopedVideoBackendOverride::~ScopedVideoBackendOverride() {
    std::lock_guard lock(OverrideMutex());
    OverrideFactory() = nullptr;
    OverrideRouting() = PlaneRouting::HardwareEncoder;
}

}  // namespace vorlyn
