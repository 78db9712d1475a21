#pragma once

// Records the computer's sound (what the default output plays) or a microphone, and hands it on
// in blocks of exactly one frame of 16-bit interleaved samples, with the time of each block.

#include <cstdint>
#include <expected>
#include <memory>

#include "calls/audio/audio_tap_state.h"
#include "calls/audio/audio_types.h"
#include "foundation/error.h"

namespace vorlyn::audio {

class WasapiLoopbackCapture {
public:
    WasapiLoopbackCapture();
    ~WasapiLoopbackCapture();
    WasapiLoopbackCapture(const WasapiLoopbackCapture&) = delete;
    WasapiLoopbackCapture& operator=(const WasapiLoopbackCapture&) = delete;

    // `config.loopback` chooses the computer's sound, else the microphone `config.deviceId` (the
    // default input when empty). The computer's sound always includes this process's own
    // playback here: a request to leave a process out (`processId`) fails. Success on a running
    // capture changes nothing.
    std::expected<void, common::Error> Start(const AudioConfig& config, CaptureCallback callback);
    // The callback is not called once Stop has returned (when called from the callback itself,
    // from the end of that call on).
    void Stop();
    bool IsRunning() const;
    AudioDeviceFormat DeviceFormat() const;

    std::uint64_t FramesCaptured() const;
    std::uint64_t DiscontinuityCount() const;
    std::uint64_t SilentFramesSkipped() const { return 0; }
    std::uint64_t OverrunDropCount() const { return 0; }

private:
    struct Private;
    std::shared_ptr<Private> private_;
};

}  // namespace vorlyn::audio
