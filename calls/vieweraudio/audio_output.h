#pragma once

// Where a player's mix goes: the default output device, or a stand-in that tests drive.

#include <expected>
#include <functional>
#include <memory>

#include "calls/audio/audio_renderer.h"
#include "calls/audio/audio_types.h"
#include "foundation/error.h"

namespace vorlyn::vieweraudio {

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Starts asking `pull` for one mixed frame per buffer.
    virtual std::expected<void, common::Error> Start(const audio::AudioConfig& config, audio::PullFunction pull) = 0;
    virtual void Stop() = 0;
};

using AudioOutputFactory = std::function<std::unique_ptr<AudioOutput>()>;

// The default output device, through the renderer in pull mode.
std::unique_ptr<AudioOutput> DeviceOutput();

}  // namespace vorlyn::vieweraudio
