/*
 * Runs one microphone capture stream at a time and turns each captured block into a loudness value
 * for the caller's callback, with the open stream itself serving as the started state.
 */
#include "app/dashboard/mic_level_meter.h"

#include <span>

#include "calls/media/mic_preview.h"
#include "platform/audio/capture_stream.h"

namespace vorlyn::app {

MicLevelMeter::MicLevelMeter() = default;

MicLevelMeter::~MicLevelMeter() { Stop(); }

bool MicLevelMeter::Start(LevelCallback level, const std::string& micId) {
    Stop();
    auto stream = std::make_unique<platform::audio::CaptureStream>();
    // A block of 960 frames at 48000 per second is 20 ms, so a full block gives about 50 levels a
    // second.
    const platform::audio::PcmFormat format{.sampleRate = 48000, .channels = 1, .blockFrames = 960};
    const auto opened = stream->Open(platform::audio::CaptureStream::Source::Microphone, micId, format,
                                     [level = std::move(level)](std::span<const std::int16_t> samples) {
                                         if (level) level(media::MicLevel(samples));
                                     });
    if (!opened) return false;
    // Stored after a successful open, so a failed start leaves the meter stopped.
    stream_ = std::move(stream);
    return true;
}

void MicLevelMeter::Stop() {
    if (!stream_) return;
    stream_->Close();
    stream_.reset();
}

bool MicLevelMeter::Running() const { return stream_ != nullptr && !stream_->Failed(); }

}  // namespace vorlyn::app
