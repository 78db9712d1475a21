/*
 * Adapts the WASAPI renderer to the AudioOutput interface, so that a player can own, start and
 * stop a device stream; both calls go straight to the renderer.
 */
#include "calls/vieweraudio/audio_output.h"

namespace vorlyn::vieweraudio {

namespace {

class RendererOutput : public AudioOutput {
public:
    std::expected<void, common::Error> Start(const audio::AudioConfig& config, audio::PullFunction pull) override {
        return renderer_.Start(config, std::move(pull));
    }
    void Stop() override { renderer_.Stop(); }

private:
    audio::WasapiAudioRenderer renderer_;
};

}  // namespace

std::unique_ptr<AudioOutput> DeviceOutput() { return std::make_unique<RendererOutput>(); }

}  // namespace vorlyn::vieweraudio
