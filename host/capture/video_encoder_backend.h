#pragma once

// The interface through which the encoder worker drives one encoder, the adapter onto the native encoder, and a
// scripted stand-in for tests (of this folder and of code that owns encoders through the facade).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "host/capture/native_video_encoder.h"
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

// Makes every encoder that opens while it lives use `factory` instead of the native backend. For tests; one at a
// time.
class ScopedVideoBackendOverride {
public:
    explicit ScopedVideoBackendOverride(MacVideoBackendFactory factory);
    ~ScopedVideoBackendOverride();
    ScopedVideoBackendOverride(const ScopedVideoBackendOverride&) = delete;
    ScopedVideoBackendOverride& operator=(const ScopedVideoBackendOverride&) = delete;
};

// A scripted backend for tests. A script is shared by the test and every backend its factory makes (on the
// worker thread); all of it is thread-safe. Each Encode yields `outputsPerEncode` units carrying the input's pts
// and generation; the first unit of a backend and of every honoured forced request is a keyframe with SPS and PPS
// in front (H.264 Annex B).
class VideoBackendScript : public std::enable_shared_from_this<VideoBackendScript> {
public:
    struct Encoded {
        std::int64_t pts = 0;
        std::uint64_t generation = 0;
        bool forceKeyframe = false;
    };
    struct Configured {
        std::uint32_t fps = 0;
        std::uint32_t bitrateBps = 0;
    };

    static std::shared_ptr<VideoBackendScript> Make();
    MacVideoBackendFactory Factory();

    // Behaviour.
    void SetOpenResult(bool opens, int verifiedMaxFrameDelay = 1);
    void HangOpen(bool hang);
    void HangEncodes(bool hang);  // Encode blocks until Release()
    void Release();               // ends every hang, now and later
    void SetFailed(bool failed);  // the answer of Failed()
    void ThrowOnEncode(bool throws);
    void DropOnce();                        // the next Dropped() answers true
    void IgnoreForcedKeyframes(int count);  // the next `count` forced frames come out as delta units
    void SetOutputsPerEncode(int count);

    // Observation.
    std::vector<Encoded> EncodedFrames() const;
    std::vector<Configured> Configurations() const;
    int Flushes() const;
    int BackendsAlive() const;
    // A call is blocked in a hang.
    bool WaitUntilHung(std::chrono::milliseconds limit);
    bool WaitUntilNoBackendAlive(std::chrono::milliseconds limit);
    // At least `count` frames were encoded.
    bool WaitForEncoded(std::size_t count, std::chrono::milliseconds limit);

private:
    class Backend;
    VideoBackendScript() = default;
    void BlockWhileHanging(std::unique_lock<std::mutex>& lock, bool VideoBackendScript::*hang);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool opens_ = true;
    int verifiedMaxFrameDelay_ = 1;
    bool hangOpen_ = false;
    bool hangEncodes_ = false;
    bool released_ = false;
    int hung_ = 0;
    bool failed_ = false;
    bool throwOnEncode_ = false;
    bool dropOnce_ = false;
    int ignoreForced_ = 0;
    int outputsPerEncode_ = 1;
    std::vector<Encoded> encoded_;
    std::vector<Configured> configured_;
    int flushes_ = 0;
    int alive_ = 0;
};

}  // namespace vorlyn
