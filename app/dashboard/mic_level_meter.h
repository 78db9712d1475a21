#pragma once

// The microphone test's meter: records one microphone of the sound server and reports the loudness of every
// buffer it captures, as the media layer measures it (media::MicLevel).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vorlyn::platform::audio {
class CaptureStream;
}

namespace vorlyn::app {

class MicLevelMeter {
public:
    using LevelCallback = std::function<void(std::int32_t level)>;

    MicLevelMeter();
    ~MicLevelMeter();
    MicLevelMeter(const MicLevelMeter&) = delete;
    MicLevelMeter& operator=(const MicLevelMeter&) = delete;

    // Records the microphone (the default input for an empty ID) at 48 kHz; `level` runs on the stream's thread.
    // False when it could not be opened. A running meter is stopped first.
    bool Start(LevelCallback level, const std::string& micId);
    // The callback is not called once Stop has returned.
    void Stop();
    // Started and not ended by the server.
    bool Running() const;

private:
    std::unique_ptr<platform::audio::CaptureStream> stream_;
};

}  // namespace vorlyn::app
