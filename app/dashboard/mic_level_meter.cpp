#include "app/dashboard/mic_level_meter.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/capture_stream.h"

namespace vorlyn::app {

std::int32_t MicLevel(std::span<const std::int16_t> samples) {
    if (samples.empty()) return 0;
    double sumOfSquares = 0;
    for (const std::int16_t sample : samples) {
        const double scaled = sample / 32768.0;
        sumOfSquares += scaled * scaled;
    }
    const double level = std::round(140.0 * std::pow(sumOfSquares / double(samples.size()), 0.25));
    return static_cast<std::int32_t>(std::clamp(level, 0.0, 100.0));
}

MicLevelMeter::MicLevelMeter() = default;

MicLevelMeter::~MicLevelMeter() { Stop(); }

bool MicLevelMeter::Start(LevelCallback level, const std::string& micId) {
    Stop();
    auto stream = std::make_unique<platform::audio::CaptureStream>();
    const platform::audio::PcmFormat format{.sampleRate = 48000, .channels = 1, .blockFrames = 960};
    const auto opened = stream->Open(platform::audio::CaptureStream::Source::Microphone, micId, format,
                                     [level = std::move(level)](std::span<const std::int16_t> samples) {
                                         if (level) level(MicLevel(samples));
                                     });
    if (!opened) return false;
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
