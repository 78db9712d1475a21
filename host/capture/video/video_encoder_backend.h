#pragma once

// The interface through which the encoder worker drives one encoder and the adapter onto the native encoder.
// host/capture/video/testing/video_backend_script.h holds a scripted stand-in for tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/capture/profile/plane_routing.h"
#include "host/capture/video/native_video_encoder.h"
#include "platform/nv12_buffer.h"

namespace vorlyn {

// One frame for the worker.
struct MacVideoInput {
    platform::Nv12BufferRef frame;
    std::int64_t pts = 0;  // 100-ns units
    std::uint64_t generation = 0;
    bool forceKeyframe = false;
    std::uint64_t recoveryToken = 0;  // the caller's identifier of a forced-keyframe request; 0 none
};

// One access unit from the worker.
struct MacVideoOutput {
    std::vector<std::uint8_t> data;  // Annex B
    bool keyframe = false;
    std::int64_t pts = 0;  // 100-ns units
    std::uint64_t generation = 0;
    std::uint64_t recoveryToken = 0;  // non-zero only on the keyframe that satisfied a forced-keyframe request
};

// Every call may block for as long as the codec takes; the worker watches each one.
class MacVideoBackend {
public:
    virtual ~MacVideoBackend() = default;
    virtual bool Open(const MacVideoOpen& open, int& verifiedMaxFrameDelay) = 0;
    virtual void Configure(std::uint32_t fps, std::uint32_t bitrateBps) = 0;
    virtual void Encode(const MacVideoInput& input) = 0;
    virtual bool Pop(MacVideoOutput& output) = 0;
    // True once after outputs were lost.
    virtual bool Dropped() = 0;
    virtual bool Failed(std::int64_t nowMs, bool admission) = 0;
    virtual void Flush() = 0;
};

using MacVideoBackendFactory = std::function<std::unique_ptr<MacVideoBackend>()>;

// The native encoder behind the backend interface.
class NativeBackend final : public MacVideoBackend {
public:
    ~NativeBackend() override;
    bool Open(const MacVideoOpen& open, int& verifiedMaxFrameDelay) override;
    void Configure(std::uint32_t fps, std::uint32_t bitrateBps) override;
    void Encode(const MacVideoInput& input) override;
    bool Pop(MacVideoOutput& output) override;
    bool Dropped() override { return encoder_.ConsumeDropFlag(); }
    bool Failed(std::int64_t nowMs, bool admission) override { return encoder_.Failed(nowMs, admission); }
    void Flush() override { encoder_.Flush(); }

private:
    MacNativeVideoEncoder encoder_;
    std::vector<MacVideoOutput> outputs_;  // taken from EncodeFrame, handed out before the encoder's own queue
};

// The factory that encoders use: the native backend, unless a ScopedVideoBackendOverride is alive.
MacVideoBackendFactory CurrentVideoBackendFactory();

// The plane routing of encoders that open now. The native backend encodes in software on this platform.
PlaneRouting CurrentPlaneRouting();

// Makes every encoder that opens while it lives use `factory` instead of the native backend. For tests; one at a
// time. The stand-in reports `routing`.
class ScopedVideoBackendOverride {
public:
    explicit ScopedVideoBackendOverride(MacVideoBackendFactory factory,
                                        PlaneRouting routing = PlaneRouting::HardwareEncoder);
    ~ScopedVideoBackendOverride();
    ScopedVideoBackendOverride(const ScopedVideoBackendOverride&) = delete;
    ScopedVideoBackendOverride& operator=(const ScopedVideoBackendOverride&) = delete;
};

}  // namespace vorlyn
