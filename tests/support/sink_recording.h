#pragma once

// What plays on a sound server's output, recorded from the output's monitor: the tests' ear on a private server.
// Header-only: the including test links the platform's audio layer.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/capture_stream.h"
#include "tests/support/pcm_signals.h"

namespace vorlyn::test {

// About a second of what plays on output `sink` (48 kHz mono, as samples scaled to -1..1); empty when it cannot be
// recorded.
inline std::vector<double> RecordSinkOutput(const std::string& sink) {
    std::mutex mutex;
    std::vector<std::int16_t> samples;
    platform::audio::CaptureStream stream;
    const auto opened = stream.Open(platform::audio::CaptureStream::Source::Microphone, sink + ".monitor",
                                    {.sampleRate = 48000, .channels = 1, .blockFrames = 960},
                                    [&](std::span<const std::int16_t> block) {
                                        std::lock_guard lock(mutex);
                                        samples.insert(samples.end(), block.begin(), block.end());
                                    });
    if (!opened) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    stream.Close();
    std::lock_guard lock(mutex);
    return Channel(samples, 1, 0);
}

}  // namespace vorlyn::test
