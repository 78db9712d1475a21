#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "host/capture/video/video_encoder_backend.h"

namespace vorlyn {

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
